/*
 * Exercises the base classes for parts, effects and MIDI parts with hand-built process flags,
 * stream settings and child lists instead of a real patch. A MIDI part must first receive its
 * child list through setData; after that, handleMidiEvent passes events to the modules of its
 * direct children and process hands each of them to the patch. FakePatch records those process
 * calls and Listener records the MIDI, so the tests check who was reached and with what. The child
 * list is one flat array in which nested parts follow their parent, and most delivery tests depend
 * on skipping or entering those nested runs correctly.
 */
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/TestArp.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/core/modules/Z6MidiPart.h"
#include "engine/core/modules/Z6Part.h"
#include "framework/StreamInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vesk::Z6;

namespace {

// Stands in for the patch: answers 'Z6pp' with its part-host side and records processPart.
class FakePatch : public vqDSP_Parent,
                  public Z6PartHost {
public:
    const void* getData(int32_t id, int32_t* length) override
    {
        if (id == PartTag::Patch) {
            if (length)
                *length = 8;
            // The cast matters because the result travels as a void pointer. With two base
            // classes, the Z6PartHost part of the object need not start at the object's own
            // address, and the receiver can only cast back to the type that went in.
            return static_cast<Z6PartHost*>(this);
        }
        return vqDSP_Parent::getData(id, length);
    }
    void processPart(float**, int32_t frames, uint32_t*, int32_t offset, PartEntry* entry) override
    {
        // Names pile up in call order, while frames and offset keep just the last call. The entry
        // needs a record, so the list's closing null entry must not get here.
        processed.push_back(entry->record->partName);
        lastFrames = frames;
        lastOffset = offset;
    }
    // Hands out the address of the flag, so a test can switch solo on after the part has been
    // built.
    const bool* soloActiveFlag() override { return &soloActive; }
    PatchVoices* patchVoices() override { return nullptr; }
    Z6StreamManager* streamManager() override { return nullptr; }

    bool soloActive = false;
    std::vector<std::string> processed;
    int32_t lastFrames = 0, lastOffset = 0;
};

// A part that records the MIDI it receives.
class Listener : public vqDSP {
public:
    Listener() : vqDSP(nullptr, nullptr) {}
    bool handleMidiEvent(const uint8_t* bytes, int32_t, bool) override
    {
        // Copies the first two bytes, as the caller's buffer may be changed or gone by the time a
        // test looks.
        received.push_back({bytes[0], bytes[1]});
        return true;
    }
    std::vector<std::pair<uint8_t, uint8_t>> received;
};

// The record points at the module inside the same object, so a Part has to stay where it was
// built; a copy's record would still refer to the original.
struct Part {
    Listener module;
    PartRecord record;
    std::string name;
    Part(const char* n, int32_t category, bool mute = false, bool solo = false) : name(n)
    {
        record.module = &module;
        record.partName = name.data();
        record.category = category;
        // Depends on the numeric order of the categories: everything up to and including
        // MidiEffect gets MIDI, anything above it does not.
        record.receivesMidi = category <= PartCategory::MidiEffect;
        record.mute = mute;
        record.solo = solo;
    }
};

} // namespace

TEST(Z6EffectTest, PrepareSetsRateRampAndTail)
{
    // The tail is a fifth of a second, so 48000 gives 9600 samples. The ramp step is the smaller
    // of 1 / block and 32 / rate: at 48000 the second equals 1 / 1500, so a block of 1536 uses its
    // own length and a block of 512 uses the rate.
    const struct {
        float rate;
        int32_t block;
        int32_t tail;
        float ramp;
    } cases[] = {
        {48000, 1536, 9600, 1.0f / 1536}, {48000, 512, 9600, 32.0f / 48000}, {44100, 1024, 8820, 32.0f / 44100}};
    for (const auto& c : cases) {
        veskPlugin::vqStreamInfo info;
        info.setSampleRate(c.rate);
        info.setMaxBlockSize(c.block);
        Z6Effect effect(nullptr, &info);
        EXPECT_EQ(effect.tailSamples, c.tail);
        EXPECT_FLOAT_EQ(effect.rampStep, c.ramp);
        EXPECT_FLOAT_EQ(effect.samplePeriod, 1.0f / c.rate);
        EXPECT_EQ(effect.tailCounter, 0);
        EXPECT_EQ(effect.getStreamInfo(), &info);
    }
    // Without stream settings the effect falls back to 44100, and the tail and ramp follow from
    // that rate.
    Z6Effect bare(nullptr, nullptr);
    EXPECT_EQ(bare.sampleRate, 44100.0f);
    EXPECT_EQ(bare.tailSamples, 8820);
    EXPECT_FLOAT_EQ(bare.rampStep, 32.0f / 44100.0f);
    EXPECT_FALSE(bare.handleMidiEvent(nullptr, 0, false));
}

TEST(Z6EffectTest, TailRunsOutAfterTheInputFallsSilent)
{
    // Makes tailHasEnded callable from the test and inherits the constructors.
    struct Tail : Z6Effect {
        using Z6Effect::tailHasEnded;
        using Z6Effect::Z6Effect;
    };
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(1000.0f); // a 200-sample tail
    Tail effect(nullptr, &info);
    // Each block starts as the patch starts it: both flags set, InputSilent cleared where
    // sound comes in. OutputSilent left set means the block is not heard.
    constexpr uint32_t kBlockStart = ProcessFlag::InputSilent | ProcessFlag::OutputSilent;
    // A block with sound comes first so that the silent blocks after it have a full tail to run
    // down.
    uint32_t flags = kBlockStart & ~ProcessFlag::InputSilent;
    EXPECT_FALSE(effect.tailHasEnded(&flags, 64));
    EXPECT_EQ(flags & ProcessFlag::OutputSilent, 0u);
    int blocks = 0;
    // The flags are set afresh for every block because the call clears OutputSilent while the tail
    // lasts. The call that ends the loop skips this reset, so the check after the loop sees its
    // flags.
    for (flags = kBlockStart; !effect.tailHasEnded(&flags, 64); flags = kBlockStart) {
        ++blocks;
        EXPECT_EQ(flags & ProcessFlag::OutputSilent, 0u) << "the tail is heard in silent block " << blocks;
    }
    // Three blocks of 64 make 192, still below 200, and the fourth brings the count to 256.
    EXPECT_EQ(blocks, 3) << "200 samples of tail: silent in the fourth silent block";
    EXPECT_NE(flags & ProcessFlag::OutputSilent, 0u);
}

TEST(Z6PartTest, OutputSilenceFollowsTheInput)
{
    Z6Part part(nullptr, nullptr);
    // Three cases: with silent input the flags stay as they are, whether OutputSilent was set or
    // not, and with sounding input OutputSilent is cleared. The part never sets OutputSilent
    // itself.
    uint32_t flags = ProcessFlag::InputSilent | ProcessFlag::OutputSilent;
    part.process(nullptr, nullptr, 64, &flags, 0);
    EXPECT_EQ(flags, ProcessFlag::InputSilent | ProcessFlag::OutputSilent);
    flags = ProcessFlag::InputSilent;
    part.process(nullptr, nullptr, 64, &flags, 0);
    EXPECT_EQ(flags, ProcessFlag::InputSilent) << "left as it was found";
    flags = ProcessFlag::OutputSilent;
    part.process(nullptr, nullptr, 64, &flags, 0);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(part.getParameterCount(true), 0);
}

TEST(ProcessFlagsTest, LayoutBitsGiveTheChannelCount)
{
    // No layout bit at all means stereo.
    EXPECT_EQ(layoutChannelCount(ProcessFlag::InputSilent), 2);
    EXPECT_EQ(layoutChannelCount(ProcessFlag::Layout4 | ProcessFlag::OutputSilent), 4);
    EXPECT_EQ(layoutChannelCount(0x00200000u), 5);
    EXPECT_EQ(layoutChannelCount(0x00400000u), 6);
    EXPECT_EQ(layoutChannelCount(0x00800000u), 8);
    uint32_t flags = 0;
    // Both bits are set after this, so the count has to be decided from the widest layout down;
    // testing 5 first would give the wrong answer.
    flags |= ProcessFlag::Layout6;
    flags |= ProcessFlag::Layout5; // producers OR their layouts: the widest wins
    EXPECT_EQ(layoutChannelCount(flags), 6);
}

class MidiPartTest : public ::testing::Test {
protected:
    // The group: [midi part] instrument, group(cat 0, 1 child: synth2), fx, muted processor(cat 1: synth3)
    MidiPartTest()
    {
        // The last number in an entry counts all entries nested below it, at any depth. The next
        // sibling is therefore at index + 1 + count: from the group at 2 with one child, that is
        // 4. The null record closes the list.
        entries[0] = {&self, 0, 7};
        entries[1] = {&instrument.record, 0, 0};
        entries[2] = {&group.record, 0, 1};
        entries[3] = {&groupChild.record, 0, 0};
        entries[4] = {&effect.record, 0, 0};
        entries[5] = {&processor.record, 0, 1};
        entries[6] = {&processorChild.record, 0, 0};
        entries[7] = {&mutedInstrument.record, 0, 0};
        entries[8] = {nullptr, 0, 0};
    }
    // Names come out in the fixed order of this array, not in order of arrival, so this shows who
    // got MIDI but not when.
    std::vector<std::string> heard()
    {
        std::vector<std::string> names;
        for (Part* p : {&instrument, &group, &groupChild, &effect, &processor, &processorChild, &mutedInstrument})
            if (!p->module.received.empty())
                names.push_back(p->name);
        return names;
    }

    FakePatch patch;
    PartRecord self;
    Part instrument{"instrument", PartCategory::Instrument};
    Part group{"group", PartCategory::MidiGroup};
    Part groupChild{"groupChild", PartCategory::Instrument};
    Part effect{"effect", PartCategory::Effect};
    Part processor{"processor", PartCategory::MidiProcessor, true};
    Part processorChild{"processorChild", PartCategory::Instrument};
    Part mutedInstrument{"mutedInstrument", PartCategory::Instrument, true};
    PartEntry entries[9];
    const uint8_t noteOn[3] = {0x90, 60, 100};
};

TEST_F(MidiPartTest, NothingIsDeliveredBeforeTheChildList)
{
    Z6MidiPart part(&patch, nullptr);
    EXPECT_EQ(part.patch(), &patch);
    EXPECT_FALSE(part.handleMidiEvent(noteOn, 0, false));
    // A different tag with the same data is refused, and only the ChildList tag makes delivery
    // start.
    EXPECT_FALSE(part.setData(vesk::fourCC("Z6ps"), entries, 16));
    EXPECT_TRUE(part.setData(PartTag::ChildList, entries, 16));
    EXPECT_TRUE(part.handleMidiEvent(noteOn, 0, false));
}

TEST_F(MidiPartTest, MutedProcessorsPassMidiOnAndOthersFollowMuteAndSolo)
{
    Z6MidiPart part(&patch, nullptr);
    part.setData(PartTag::ChildList, entries, 16);
    // The group's child hears nothing here because passing MIDI on is the group's own task. A
    // muted processor does not do that task, so its child is served directly in its place.
    part.handleMidiEvent(noteOn, 0, false);
    EXPECT_EQ(heard(), (std::vector<std::string>{"instrument", "group", "processorChild"}))
        << "direct children only; the effect takes no MIDI; the muted processor forwards; the muted instrument drops";

    for (Part* p : {&instrument, &group, &groupChild, &effect, &processor, &processorChild, &mutedInstrument})
        p->module.received.clear();
    // The part already exists and has delivered once, so it has to pick up the change at the next
    // event.
    patch.soloActive = true;
    part.handleMidiEvent(noteOn, 0, false);
    EXPECT_EQ(heard(), (std::vector<std::string>{"group", "processorChild"}))
        << "during a solo an unsoloed instrument gets nothing, a MIDI group still does";
    instrument.record.solo = 1;
    part.handleMidiEvent(noteOn, 0, false);
    // The previous event was withheld from the instrument, so the single entry comes from this
    // call, after it was soloed.
    EXPECT_EQ(instrument.module.received.size(), 1u);
}

TEST_F(MidiPartTest, ProcessRunsThePatchStepOnEachDirectChild)
{
    Z6MidiPart part(&patch, nullptr);
    part.setData(PartTag::ChildList, entries, 16);
    uint32_t flags = 0;
    part.process(nullptr, nullptr, 128, &flags, 32);
    // Muted parts and the effect are handed over too: this step does not filter by mute or MIDI
    // category. Only the nested children are skipped, as their parents process them.
    EXPECT_EQ(patch.processed,
              (std::vector<std::string>{"instrument", "group", "effect", "processor", "mutedInstrument"}));
    EXPECT_EQ(patch.lastFrames, 128);
    EXPECT_EQ(patch.lastOffset, 32);
}

TEST_F(MidiPartTest, TestArpMirrorsKeysForItsChildrenOnly)
{
    TestArp arp(&patch, nullptr);
    arp.setData(PartTag::ChildList, entries, 16);
    Z6NoteEvent event = Z6NoteEvent::noteOn(60, 100);
    EXPECT_TRUE(arp.handleMidiEvent(event.bytes(), 0, false));
    ASSERT_EQ(instrument.module.received.size(), 1u);
    // Keys are mirrored as 127 - key, so 60 becomes 67, and in the note-off below 10 becomes 117.
    EXPECT_EQ(instrument.module.received[0], (std::pair<uint8_t, uint8_t>{0x10, 67}));
    EXPECT_EQ(event.key, 60) << "the caller's event comes back unchanged";

    const uint8_t off[3] = {0x80, 10, 0};
    const uint8_t controller[3] = {0xB0, 10, 5};
    arp.handleMidiEvent(off, 0, false);
    arp.handleMidiEvent(controller, 0, false);
    ASSERT_EQ(instrument.module.received.size(), 3u);
    EXPECT_EQ(instrument.module.received[1], (std::pair<uint8_t, uint8_t>{0x80, 117}));
    // A controller's second byte is its number and not a key, so 10 must pass through unmirrored.
    EXPECT_EQ(instrument.module.received[2], (std::pair<uint8_t, uint8_t>{0xB0, 10}));
}

TEST(ForwardMidi, ReachesNestedChildrenOfMutedProcessorsWithoutSoloTests)
{
    Part top("top", PartCategory::MidiProcessor, true);
    Part inner("inner", PartCategory::MidiProcessor, true);
    Part leaf("leaf", PartCategory::Instrument, false, false);
    Part mutedLeaf("mutedLeaf", PartCategory::Instrument, true);
    PartRecord owner;
    // The counts include grandchildren: top has 3 entries below it although only inner is its
    // direct child, and the owner has all 4.
    PartEntry list[] = {{&owner, 0, 4},       {&top.record, 0, 3},       {&inner.record, 0, 2},
                        {&leaf.record, 0, 0}, {&mutedLeaf.record, 0, 0}, {nullptr, 0, 0}};
    const uint8_t note[3] = {0x90, 1, 1};
    // The call gets no patch and so cannot ask about solo. It has to go down through two muted
    // processors to reach the leaf, while mute still applies to the instrument at the end.
    forwardMidiToChildParts(&list[0], note, 0, false);
    EXPECT_EQ(leaf.module.received.size(), 1u);
    EXPECT_TRUE(mutedLeaf.module.received.empty());
}
