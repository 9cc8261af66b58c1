// The filter group as a patch runs it: filtering, trigger modes with decaying release
// notes, re-sent controllers and bends, its output strip and a patch import.
#include "MidiModuleRig.h"

#include "engine/midi/groups/FilterGroup.h"

#include <gtest/gtest.h>

#include <cmath>

namespace filter_group_unit {

using namespace miditest;

namespace {

// A recorder that also sounds: a constant on both channels while it runs.
class SoundingRecorder : public MidiRecorder {
public:
    using MidiRecorder::MidiRecorder;
    // Records first, then adds the constant on top of what the buffers hold, within the offset and
    // frame count of this call. OutputSilent is cleared last, because the block now carries sound
    // and must not be marked silent.
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        MidiRecorder::process(inputs, outputs, frames, flags, offset);
        for (int c = 0; c < 2; ++c)
            for (int32_t k = 0; k < frames; ++k)
                outputs[c][offset + k] += 0.25f;
        *flags &= ~ProcessFlag::OutputSilent;
    }
};

// Normalised value of a list entry. Here steps is the index of the last entry, not the number of
// entries: Octave runs over 0..8 with 4 as no shift, so entry 5 is 5/8 = 0.625 and means +1.
float listValue(int32_t step, int32_t steps) { return static_cast<float>(step) / static_cast<float>(steps); }

// Loads one FilterGroup whose child is the recorder, so recording() shows what the group lets
// through. Events reach the group in two ways: through the rig, at a sample time and during run(),
// or through feed(), which calls the handler at once and needs no run() before the recording is
// checked.
class Group : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(rig.load("FilterGroup"), nullptr);
        fg = rig.moduleAs<FilterGroup>();
        ASSERT_NE(fg, nullptr);
    }
    void set(int32_t index, float value) { fg->setParameter(index, value); }
    // Condition 0 is the one that the ConditionATrue trigger mode watches.
    void setCondition(int32_t c, int32_t field, float value) { set(FilterGroup::parameterOf(c, field), value); }
    // Taken by value so that it can be padded with zeros to a full 32-byte event.
    void feed(std::vector<uint8_t> bytes)
    {
        bytes.resize(32, 0);
        fg->handleMidiEvent(bytes.data(), 0, true);
    }
    MidiRig rig{48000.0f};
    FilterGroup* fg = nullptr;
};

TEST_F(Group, FilteringOffPassesEverythingTransposedAndFineTuned)
{
    set(FilterGroup::Octave, listValue(5, 8));      // +1
    set(FilterGroup::Transpose, listValue(14, 24)); // +2
    set(FilterGroup::FineTune, 0.75f);              // +50 cents
    // Takes the new settings in a block of their own. A changed FineTune can send a pitch event,
    // which the clear then keeps out of the checks.
    rig.run(64, 64);
    recording().clear();
    rig.noteOn(rig.nowSample(), 60);
    rig.at(rig.nowSample(), {0xE0, 0x00, 0x60});
    rig.noteOff(rig.nowSample() + 10, 60);
    rig.run(64, 64);
    const auto ons = recording().noteOns();
    ASSERT_EQ(ons.size(), 1u);
    // One octave and two semitones: 12 + 2.
    EXPECT_EQ(ons[0].transpose(), 14);
    bool bend = false;
    for (const Received& r : recording().events)
        if (r.status() == EventKind::Pitch) {
            bend = true;
            // Half a semitone for the +50 cents, carried as a float at byte 8 of the pitch event.
            // The flag is needed because the loop would also pass if no pitch event came.
            EXPECT_FLOAT_EQ(r.readFloat(8), 0.5f);
        }
    EXPECT_TRUE(bend);
    EXPECT_EQ(recording().noteOffs().size(), 1u);
}

// Velocity 40 is below the range start of 64, so the note-on at 0 is dropped, yet its note-off at
// 100 still goes out. A group that dropped releases too could leave a note hanging if the
// conditions changed while it sounded.
TEST_F(Group, AVelocityConditionKeepsSoftNotesOutButLetsTheirReleasesThrough)
{
    set(FilterGroup::Filtering, 1.0f);
    setCondition(0, FilterGroup::Type, listValue(1, 15));
    setCondition(0, FilterGroup::RangeLow, 64.0f / 127.0f);
    // Switched off so that it has no say in the result.
    setCondition(1, FilterGroup::Active, 0.0f);
    rig.noteOn(0, 60, 40);
    rig.noteOff(100, 60);
    rig.noteOn(200, 62, 100);
    rig.run(512, 512);
    const auto& ev = recording().events;
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].status(), 0x80);
    EXPECT_EQ(ev[0].key(), 60);
    EXPECT_EQ(ev[0].time, 100);
    EXPECT_EQ(ev[1].status(), EventKind::NoteOn);
    EXPECT_EQ(ev[1].key(), 62);
    EXPECT_FLOAT_EQ(ev[1].gain(), 1.0f);
    // An ordinary attack; release notes carry trigger 1.
    EXPECT_EQ(ev[1].trigger(), 0);
}

TEST_F(Group, KeyUpPlaysTheReleaseNoteDecayedByTheHoldTime)
{
    set(FilterGroup::Filtering, 1.0f);
    set(FilterGroup::SendNoteOn, listValue(2, 3));
    set(FilterGroup::HoldTimeToLevel, 0.5f);    // 1 s
    set(FilterGroup::HoldTimeToVelocity, 0.5f); // 1 s
    // Both settings are 1 s. Velocity falls in a straight line to 0 over that time, so 100 held
    // for 0.5 s becomes 50. Gain falls by a factor of 5 per second: 5^-0.5 = 0.447 after 0.5 s and
    // 5^-1 = 0.2 after 1 s. The second row also shows that a release note decayed to velocity 0 is
    // still sent as a note-on.
    const struct {
        int64_t hold;
        int expectedVelocity;
        float expectedGain;
    } rows[] = {{24000, 50, 0.4472136f}, {48000, 0, 0.2f}};
    for (const auto& row : rows) {
        recording().clear();
        const int64_t t = rig.nowSample();
        rig.noteOn(t, 60, 100);
        rig.noteOff(t + row.hold, 60);
        // The extra block carries the run past the release, which would otherwise fall on the
        // first sample of the next run.
        rig.run(row.hold + 480, 480);
        const auto ons = recording().noteOns();
        ASSERT_EQ(ons.size(), 1u) << "the note-on is swallowed; the release plays";
        EXPECT_EQ(ons[0].time, t + row.hold);
        EXPECT_EQ(ons[0].key(), 60);
        EXPECT_EQ(ons[0].trigger(), 1);
        EXPECT_NEAR(ons[0].velocity(), row.expectedVelocity, 1);
        EXPECT_NEAR(ons[0].gain(), row.expectedGain, 1e-3f);
    }
    recording().clear();
    rig.noteOff(rig.nowSample(), 61); // never started in this mode: dropped
    rig.run(64, 64);
    EXPECT_TRUE(recording().events.empty());
}

TEST_F(Group, NoteOffModeWaitsForThePedalAndTheHoldTimeGoesOn)
{
    set(FilterGroup::Filtering, 1.0f);
    set(FilterGroup::SendNoteOn, listValue(1, 3));
    set(FilterGroup::HoldTimeToLevel, 0.5f); // 1 s
    // Fed directly, so the pedal is down before the queued notes are handled.
    fg->handleMidiEvent(std::vector<uint8_t>{0xB0, 64, 127, 0}.data(), 0, true);
    rig.noteOn(0, 60, 100);
    rig.noteOff(12000, 60);
    rig.run(24000, 480);
    EXPECT_TRUE(recording().noteOns().empty()) << "released under the pedal: nothing yet";
    // The pedal comes up at sample 24000, while the key was released at 12000. Counting to the
    // pedal gives 0.5 s and 5^-0.5 = 0.447; counting only to the key release would give 5^-0.25 =
    // 0.669.
    feed({0xB0, 64, 0});
    const auto ons = recording().noteOns();
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].key(), 60);
    EXPECT_NEAR(ons[0].gain(), std::pow(5.0f, -0.5f), 1e-3f) << "held 0.5 s counting the time under the pedal";
}

// The replay happens on the change of condition A from false to true, not for as long as it is
// true. Values 10, 100 and 120 against a range start of 64 give false, a change, and no change, so
// only the second replays the held keys, here in ascending order.
TEST_F(Group, ConditionATrueReplaysEveryHeldKeyOnce)
{
    set(FilterGroup::Filtering, 1.0f);
    set(FilterGroup::SendNoteOn, 1.0f);
    setCondition(0, FilterGroup::Type, listValue(ConditionType::ModWheel, 15));
    setCondition(0, FilterGroup::RangeLow, 64.0f / 127.0f);
    for (uint8_t k : {60, 64, 67})
        rig.noteOn(0, k);
    rig.run(64, 64);
    recording().clear();
    feed({0xB0, 1, 10});
    EXPECT_TRUE(recording().noteOns().empty());
    feed({0xB0, 1, 100});
    const auto ons = recording().noteOns();
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[0].key(), 60);
    EXPECT_EQ(ons[2].key(), 67);
    recording().clear();
    feed({0xB0, 1, 120});
    EXPECT_TRUE(recording().noteOns().empty()) << "A was already true";

    // Makes A false again, so that the last value of 100 is a fresh change and only the emptied
    // key table can explain the silence.
    feed({0xB0, 1, 0});
    feed({0xB0, 123, 0});
    EXPECT_EQ(fg->heldCount(), 0);
    recording().clear();
    feed({0xB0, 1, 100});
    EXPECT_TRUE(recording().noteOns().empty()) << "all notes off emptied the table";
}

TEST_F(Group, SettingsThatChangeWhatTheChildrenHearAreSentAgain)
{
    set(FilterGroup::Filtering, 1.0f);
    // The group stores the value here, while condition 0 does not yet look at the wheel. When its
    // type changes to ModWheel, that stored 77 is what the children get, without a new wheel
    // movement.
    feed({0xB0, 1, 77});
    rig.run(64, 64);
    recording().clear();
    setCondition(0, FilterGroup::Type, listValue(ConditionType::ModWheel, 15));
    rig.run(64, 64);
    ASSERT_EQ(recording().events.size(), 1u);
    EXPECT_TRUE(recording().events[0].isController(1));
    // For a controller event velocity() reads its value byte.
    EXPECT_EQ(recording().events[0].velocity(), 77);

    recording().clear();
    set(FilterGroup::FineTune, 0.75f);
    rig.run(64, 64);
    ASSERT_EQ(recording().events.size(), 1u);
    EXPECT_EQ(recording().events[0].status(), EventKind::Pitch) << "the patch's pitch event, stored";
    EXPECT_FLOAT_EQ(recording().events[0].readFloat(8), 0.5f) << "with the fine tuning added";
}

// A constant of 0.25 makes the strip's gain readable straight from the last sample: an unchanged
// 0.25 means a gain of 1 through level and pan.
TEST_F(Group, OutputStripMixesTheChildrenIntoThePatch)
{
    // Must come before the load, since the patch text names the type.
    registerModuleType("SoundingRec", makeModule<SoundingRecorder>, PartCategory::Instrument);
    const std::string text =
        "<Z6Patch Version=\"1.0\"><Z6Part Type=\"FilterGroup\" id=\"m\" Name=\"m\" Children=\"1\"/>"
        "<Z6Part Type=\"SoundingRec\" id=\"tone\" Name=\"tone\"/></Z6Patch>";
    Z6Patch* patch = rig.instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    ASSERT_NE(patch, nullptr);
    rig.instance->setPatch(0, patch);
    rig.run(4800, 480);
    EXPECT_NEAR(rig.lastLeft().back(), 0.25f, 1e-3f) << "level 0 dB, pan centre";
    // Looked up anew, because fg still refers to the group of the patch that SetUp loaded.
    auto* group = dynamic_cast<FilterGroup*>(patch->getPartModule(0));
    ASSERT_NE(group, nullptr);
    group->setParameter(FilterGroup::Level, 0.0f);
    // One second of audio gives the glide time to settle before the last sample is read.
    rig.run(48000, 480);
    EXPECT_NEAR(rig.lastLeft().back(), 0.0f, 1e-5f) << "the strip's level applies, with a glide";
}

TEST_F(Group, ImportTakesThePatchRangesAsConditions)
{
    Z6Patch* patch = rig.patch;
    const int32_t keyLow = patch->findParameterIndex("KeyLow", 0);
    const int32_t keyHigh = patch->findParameterIndex("KeyHigh", 0);
    // The lookup must succeed before its result is used as an index.
    ASSERT_GE(keyLow, 0);
    ASSERT_GE(keyHigh, 0);
    patch->setParameter(keyLow, 36.0f / 127.0f);
    patch->setParameter(keyHigh, 84.0f / 127.0f);
    ASSERT_TRUE(fg->setData(FilterGroup::kImportId, static_cast<vqDSP*>(patch), 8));
    PartEntry* entry = fg->childEntry();
    ASSERT_TRUE(fg->setData(PartTag::ChildList, entry, sizeof(PartEntry)));
    // Visible through getParameter at once, unlike the conditions below, which need a block to run
    // first.
    EXPECT_GE(fg->getParameter(FilterGroup::Filtering), 0.5f);
    rig.run(480, 480); // the audio thread takes the imported settings at its next block
    // The narrowed key range, 36 to 84, becomes condition 0. A range left whole filters nothing,
    // so it takes up no condition.
    EXPECT_EQ(fg->condition(0).active, 1);
    EXPECT_EQ(fg->condition(0).type, ConditionType::Key);
    EXPECT_FLOAT_EQ(fg->condition(0).low, patch->getParameter(keyLow));
    EXPECT_FLOAT_EQ(fg->condition(0).high, patch->getParameter(keyHigh));
    EXPECT_EQ(fg->condition(1).active, 0) << "the velocity range was the whole range";
    // An import without a source is refused and reported by the return value.
    EXPECT_FALSE(fg->setData(FilterGroup::kImportId, nullptr, 0));
    int32_t length = 0;
    EXPECT_EQ(length, 0);
    EXPECT_NE(fg->getData(FilterGroup::kDisplayId, &length), nullptr);
    EXPECT_EQ(length, 12);
}

} // namespace

} // namespace filter_group_unit
