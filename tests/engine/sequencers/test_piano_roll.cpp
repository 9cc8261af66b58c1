// The piano-roll sequencer: trigger keys and event times to the sample, transposition and
// scale, latch and release, double-trigger protection, malformed pattern blocks, editing
// commands with undo, the randomizer's series, and MIDI file exchange.
#include "SequencerBlocks.h"
#include "engine/midi/MidiModuleRig.h"

#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"
#include "engine/sequencers/pianoroll/PianoRollMidiExchange.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace piano_roll_unit {

using namespace miditest;
using namespace seqtest;

namespace {

PianoRollEvent note(float start, float length, int32_t n, float velocity = 1.0f, int32_t flags = 0)
{
    PianoRollEvent e;
    e.start = start;
    e.length = length;
    e.note = n;
    e.velocity = velocity;
    e.flags = flags;
    return e;
}

std::vector<uint8_t> command(int32_t c, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0)
{
    std::vector<uint8_t> b(16);
    const int32_t v[4] = {c, a1, a2, a3};
    std::memcpy(b.data(), v, 16);
    return b;
}

float listValue(int32_t step, int32_t steps) { return static_cast<float>(step) / static_cast<float>(steps); }

class PianoRoll : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(rig.load("MonoPianoRoll"), nullptr);
        roll = rig.moduleAs<MonoPianoRoll>();
        ASSERT_NE(roll, nullptr);
        set(MonoPianoRoll::Sync, listValue(3, 3)); // "Off": from the loop start
    }
    void set(int32_t index, float value) { roll->setParameter(index, value); }
    bool setPattern(int32_t i, float loopEnd, float loopStart, const std::vector<PianoRollEvent>& events)
    {
        const std::vector<uint8_t> b = block(loopEnd, loopStart, events);
        return roll->setData(MonoPianoRoll::Phrase1 + i, b.data(), static_cast<int32_t>(b.size()));
    }
    bool edit(int32_t c, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0)
    {
        const std::vector<uint8_t> b = command(c, a1, a2, a3);
        return roll->setData(MonoPianoRoll::EditCommandId, b.data(), 16);
    }
    std::vector<uint8_t> blockOf(int32_t i)
    {
        int32_t length = 0;
        const auto* p = static_cast<const uint8_t*>(roll->getData(MonoPianoRoll::Phrase1 + i, &length));
        return p ? std::vector<uint8_t>(p, p + length) : std::vector<uint8_t>();
    }
    std::vector<std::pair<int64_t, int32_t>> noteOns() const
    {
        std::vector<std::pair<int64_t, int32_t>> out;
        for (const Received& r : recording().noteOns())
            out.push_back({r.time, r.key()});
        return out;
    }
    MidiRig rig{48000.0f};
    MonoPianoRoll* roll = nullptr;
};

TEST_F(PianoRoll, TriggerKeyPlaysThePatternToTheSample)
{
    ASSERT_TRUE(setPattern(0, 8.0f, 0.0f, {note(0.0f, 0.5f, 12), note(1.0f, 0.5f, 15)}));
    rig.noteOn(0, 35); // below the trigger octave: swallowed
    rig.noteOn(0, 36);
    rig.run(30000, 512);
    const std::vector<Received>& events = recording().events;
    ASSERT_GE(events.size(), 4u);
    // The note-off of the output key comes first, then the extended note-on.
    EXPECT_EQ(events[0].status(), 0x80);
    EXPECT_EQ(events[0].key(), 60);
    EXPECT_EQ(events[0].time, 0);
    EXPECT_EQ(events[1].status(), EventKind::ExtendedNoteOn);
    EXPECT_EQ(events[1].key(), 60);
    EXPECT_EQ(events[1].velocity(), 127);
    EXPECT_EQ(events[1].time, 0);
    EXPECT_FLOAT_EQ(events[1].readFloat(32), 0.5f) << "pan 0 sent as 0.5";
    std::vector<int64_t> offs;
    for (const Received& r : recording().noteOffs())
        if (r.key() == 60 && r.velocity() == 0)
            offs.push_back(r.time);
    EXPECT_EQ(offs, (std::vector<int64_t>{0, 11995}));
    EXPECT_EQ(noteOns(), (std::vector<std::pair<int64_t, int32_t>>{{0, 60}, {24000, 63}}));
    for (const Received& r : recording().events)
        EXPECT_NE(r.key(), 35) << "key 35 reached the children";
}

TEST_F(PianoRoll, TheSameTimesInAnyBlockSize)
{
    ASSERT_TRUE(setPattern(0, 4.0f, 0.0f, {note(0.0f, 0.5f, 12), note(1.25f, 0.25f, 14), note(3.5f, 1.0f, 15)}));
    std::vector<std::vector<std::pair<int64_t, int32_t>>> runs;
    for (int32_t block : {1, 7, 64, 1000, 4096}) {
        MidiRig r(48000.0f);
        ASSERT_NE(r.load("MonoPianoRoll"), nullptr);
        auto* m = r.moduleAs<MonoPianoRoll>();
        m->setParameter(MonoPianoRoll::Sync, 1.0f);
        const std::vector<uint8_t> b = blockOf(0);
        ASSERT_TRUE(m->setData(MonoPianoRoll::Phrase1, b.data(), static_cast<int32_t>(b.size())));
        r.noteOn(0, 36);
        r.run(200000, block);
        runs.push_back(noteOns());
    }
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_EQ(runs[i], runs[0]) << "block size run " << i;
    // Loop of 4 beats = 96000 samples: the pattern comes round again.
    ASSERT_GE(runs[0].size(), 6u);
    EXPECT_EQ(runs[0][3].first, 96000);
    EXPECT_EQ(runs[0][1].first, 30000); // 1.25 beats
}

// Notes on beats 0 to 3 at 120 quarter notes per minute; the host's tempo halves at
// sample 61000 (beat 2.5417), when the note of beat 3 is already queued. That note and the
// next loop's first come on their beats at the new tempo: 83000 and 131000.
TEST_F(PianoRoll, ATempoChangeMovesTheQueuedNoteToItsBeat)
{
    ASSERT_TRUE(setPattern(0, 4.0f, 0.0f,
                           {note(0.0f, 0.5f, 0), note(1.0f, 0.5f, 1), note(2.0f, 0.5f, 2), note(3.0f, 0.5f, 3)}));
    rig.noteOn(0, 36);
    rig.run(61000, 500);
    rig.setTempo(60.0);
    rig.run(80000, 500);
    EXPECT_EQ(noteOns(),
              (std::vector<std::pair<int64_t, int32_t>>{{0, 48}, {24000, 49}, {48000, 50}, {83000, 51}, {131000, 48}}));
}

TEST_F(PianoRoll, TransposeKeysAndScale)
{
    ASSERT_TRUE(setPattern(0, 4.0f, 0.0f, {note(0.0f, 0.5f, 13), note(1.0f, 0.5f, 13)}));
    set(MonoPianoRoll::NoteRange, listValue(1, 2)); // "Transpose Phrase"
    rig.noteOn(0, 36);
    rig.noteOn(100, 62); // transposition 2: the note just started is struck again, transposed
    rig.run(30000, 256);
    EXPECT_EQ(noteOns(), (std::vector<std::pair<int64_t, int32_t>>{{0, 61}, {100, 63}, {24000, 63}}));
    EXPECT_EQ(roll->transposition(), 2);
    // C major: the C# of the pattern moves to D (C# and D share a degree), transposed by 2.
    set(MonoPianoRoll::Scale, listValue(1, 24));
    rig.run(100000, 256);
    EXPECT_EQ(noteOns().back().second, 64);
    set(MonoPianoRoll::NoteRange, 0.0f);
    rig.run(10, 10);
    EXPECT_EQ(roll->transposition(), 0) << "any range but Transpose Phrase resets it";
}

TEST_F(PianoRoll, ReleasingTheLastKeyStopsUnlessLatched)
{
    ASSERT_TRUE(setPattern(0, 4.0f, 0.0f, {note(0.0f, 0.5f, 12), note(1.0f, 0.5f, 15)}));
    rig.noteOn(0, 36);
    rig.noteOff(1000, 36);
    rig.run(48000, 256);
    EXPECT_FALSE(roll->playing());
    EXPECT_EQ(noteOns().size(), 1u);
    bool allOff = false;
    for (const Received& r : recording().events)
        allOff = allOff || r.isController(123);
    EXPECT_TRUE(allOff);

    recording().clear();
    set(MonoPianoRoll::Latch, 1.0f);
    rig.noteOn(rig.nowSample(), 37); // the empty pattern 2: nothing to play
    rig.noteOn(rig.nowSample() + 10, 36);
    rig.noteOff(rig.nowSample() + 100, 36);
    rig.run(48000, 256);
    EXPECT_TRUE(roll->playing());
    EXPECT_EQ(noteOns().size(), 2u);
}

TEST_F(PianoRoll, ASecondTriggerOfTheSameNoteWithinFiftyMillisecondsIsDropped)
{
    ASSERT_TRUE(setPattern(0, 4.0f, 0.0f, {note(0.0f, 0.5f, 12), note(1.0f, 0.5f, 15)}));
    rig.noteOn(0, 36);
    rig.noteOn(240, 36); // 5 ms later: relocates onto the event just played
    rig.run(20000, 128);
    EXPECT_EQ(noteOns(), (std::vector<std::pair<int64_t, int32_t>>{{0, 60}}));
}

TEST_F(PianoRoll, ANoteIsCutAtTheLoopEndOnlyWhenTheLoopStartsSooner)
{
    // 3.5 + 1.0 runs 0.5 past the loop end; the first event starts 0.25 after the loop
    // start: sooner than the overhang, so the note ends at the loop end.
    ASSERT_TRUE(setPattern(0, 4.0f, 0.0f, {note(0.25f, 0.25f, 12), note(3.5f, 1.0f, 14)}));
    rig.noteOn(0, 36);
    rig.run(100000, 512);
    std::vector<int64_t> offs;
    for (const Received& r : recording().noteOffs())
        if (r.key() == 62 && r.velocity() == 0 && r.time > 84000) // after the note starts
            offs.push_back(r.time);
    ASSERT_FALSE(offs.empty());
    EXPECT_EQ(offs[0], 96000 - 5);
}

TEST_F(PianoRoll, MalformedBlocksAreRefusedAndThePatternKept)
{
    ASSERT_TRUE(setPattern(0, 4.0f, 0.0f, {note(0.0f, 0.5f, 12), note(1.0f, 0.5f, 15)}));
    const std::vector<uint8_t> before = blockOf(0);
    std::vector<PianoRollEvent> many(65, note(0.0f, 0.25f, 0));
    std::vector<uint8_t> negative = block(4.0f, 0.0f, std::vector<PianoRollEvent>{note(0, 1, 0)});
    const int32_t minusOne = -1;
    std::memcpy(negative.data(), &minusOne, 4);
    std::vector<uint8_t> overlong = block(4.0f, 0.0f, std::vector<PianoRollEvent>{note(0, 1, 0), note(1, 1, 0)});
    overlong.resize(overlong.size() - 1); // the last event is cut short
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"count 65", block(4.0f, 0.0f, many)},
        {"count -1", negative},
        {"loop end at the start", block(4.0f, 4.0f, std::vector<PianoRollEvent>{note(0, 1, 0)})},
        {"loop end before the start", block(2.0f, 6.0f, std::vector<PianoRollEvent>{note(0, 1, 0)})},
        {"loop end past 16", block(17.0f, 0.0f, std::vector<PianoRollEvent>{note(0, 1, 0)})},
        {"loop end not a number", block(NAN, 0.0f, std::vector<PianoRollEvent>{note(0, 1, 0)})},
        {"event start not a number", block(4.0f, 0.0f, std::vector<PianoRollEvent>{note(NAN, 1, 0)})},
        {"count beyond the bytes", overlong},
        {"no header", std::vector<uint8_t>(11, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(roll->setData(MonoPianoRoll::Phrase1, c.bytes.data(), static_cast<int32_t>(c.bytes.size())))
            << c.what;
        EXPECT_EQ(blockOf(0), before) << c.what;
    }
    // Playback goes on as before: no hang, no crash.
    rig.noteOn(rig.nowSample(), 36);
    rig.run(60000, 333);
    EXPECT_EQ(noteOns().size(), 2u);
    // A block of count 0 is a valid empty pattern with its own loop.
    const std::vector<uint8_t> empty = header(0, 12.0f, 4.0f);
    EXPECT_TRUE(roll->setData(MonoPianoRoll::Phrase1 + 3, empty.data(), 12));
    EXPECT_EQ(blockOf(3), empty);
}

// Notes from outside are held to the keyboard where they enter, whether in a block or in an
// editing command (insert, copy, move), so that the randomizer and the octave and triad
// operations only ever see notes of MIDI 0..127; a block's flag bits that mean nothing are
// cleared and its reserved word is 0.
TEST_F(PianoRoll, NotesFromOutsideAreHeldToTheKeyboard)
{
    PianoRollEvent flagged = note(2.0f, 0.5f, 500, 1.0f, 0x7FFFFFF0 | PianoRollEvent::Glide);
    flagged.reserved = 99;
    ASSERT_TRUE(setPattern(0, 8.0f, 0.0f, {note(0.0f, 0.5f, INT32_MIN), flagged}));
    EXPECT_EQ(roll->pattern(0).events[0].note, -48);
    EXPECT_EQ(roll->pattern(0).events[1].note, 79);
    EXPECT_EQ(roll->pattern(0).events[1].flags, PianoRollEvent::Glide);
    EXPECT_EQ(roll->pattern(0).events[1].reserved, 0);

    const PianoRollPattern& p = roll->pattern(0);
    auto onTheKeyboard = [&] {
        for (int32_t k = 0; k < p.count; ++k)
            if (p.events[k].note < -48 || p.events[k].note > 79)
                return false;
        return true;
    };
    // Inserts at grid steps 16 and 20; then, each in a drag (whose start keeps the pattern
    // to restore), a copy of event 0 to step 24 and event 1 moved to step 28.
    const int32_t commands[][4] = {{0, 16, INT32_MIN, 0}, {0, 20, INT32_MAX, 0}, {9, 0, 0, 0},
                                   {1, 24, INT32_MIN, 0}, {9, 1, 0, 0},          {4, 1, 28, INT32_MAX}};
    for (const auto& c : commands) {
        ASSERT_TRUE(edit(c[0], c[1], c[2], c[3]));
        EXPECT_TRUE(onTheKeyboard()) << "command " << c[0];
    }
    EXPECT_EQ(p.count, 5);

    roll->seedRandom(3);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(edit(18));
        EXPECT_TRUE(onTheKeyboard()) << "randomized " << i;
    }
}

TEST_F(PianoRoll, PatternsAndNamesSurviveThePatchState)
{
    ASSERT_TRUE(setPattern(2, 12.0f, 4.0f, {note(4.0f, 0.5f, 3, 0.5f, 2), note(5.0f, 2.0f, 7)}));
    const char name[] = "Bass line";
    ASSERT_TRUE(roll->setData(MonoPianoRoll::PhraseName1 + 2, name, sizeof name));
    EXPECT_FALSE(roll->setData(MonoPianoRoll::PhraseName1, std::string(126, 'x').c_str(), 127));
    const std::vector<uint8_t> blockBefore = blockOf(2);
    int32_t length = 0;
    const void* state = rig.patch->getData(vesk::fourCC("chnk"), &length);
    ASSERT_NE(state, nullptr);
    const std::string text(static_cast<const char*>(state), static_cast<size_t>(length));
    MidiRig other(48000.0f);
    other.patch = other.instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    ASSERT_NE(other.patch, nullptr);
    other.instance->setPatch(0, other.patch); // the instance owns it
    auto* copy = dynamic_cast<MonoPianoRoll*>(other.patch->getPartModule(0));
    ASSERT_NE(copy, nullptr);
    int32_t n = 0;
    const auto* b = static_cast<const uint8_t*>(copy->getData(MonoPianoRoll::Phrase1 + 2, &n));
    EXPECT_EQ(std::vector<uint8_t>(b, b + n), blockBefore);
    EXPECT_STREQ(static_cast<const char*>(copy->getData(MonoPianoRoll::PhraseName1 + 2, &n)), name);
}

TEST_F(PianoRoll, InsertingCutsOrDeletesWhatItOverlaps)
{
    ASSERT_TRUE(setPattern(0, 8.0f, 0.0f, {note(0.0f, 2.0f, 12), note(4.1f, 1.0f, 14)}));
    ASSERT_TRUE(edit(0, 4, 20)); // a note at beat 1 (grid 1/16)
    const PianoRollPattern& p = roll->pattern(0);
    ASSERT_EQ(p.count, 3);
    EXPECT_FLOAT_EQ(p.events[0].length, 1.0f) << "the old note ends where the new one starts";
    EXPECT_FLOAT_EQ(p.events[1].start, 1.0f);
    ASSERT_TRUE(edit(0, 16, 20)); // at beat 4 over the note at 4.1: that note goes
    EXPECT_EQ(p.count, 3);
    EXPECT_FLOAT_EQ(p.events[2].start, 4.0f);
    // Command 3: a length below one grid step changes nothing.
    ASSERT_TRUE(edit(9, 2));
    ASSERT_TRUE(edit(3, 2, 16)); // end at 4.0 = start: below a grid step
    EXPECT_FLOAT_EQ(p.events[2].length, 0.25f);
    ASSERT_TRUE(edit(8));
    // Undo through the pattern model goes back to the pattern before the edits.
    MonoPianoRollPatternModel& model = roll->patternModel();
    ASSERT_TRUE(model.canUndo());
    while (model.canUndo())
        model.undo();
    EXPECT_EQ(p.count, 2);
    EXPECT_FLOAT_EQ(p.events[0].length, 2.0f);
    EXPECT_TRUE(model.canRedo());
    // Out-of-range event indexes touch nothing.
    const std::vector<uint8_t> before = blockOf(0);
    ASSERT_TRUE(edit(25)); // a drag begins: its updates restore this state first
    for (int32_t c : {1, 2, 3, 4, 5, 6, 7})
        ASSERT_TRUE(edit(c, 999, 4, 999));
    ASSERT_TRUE(edit(8));
    EXPECT_EQ(blockOf(0), before);
}

TEST_F(PianoRoll, LoopSettersKeepTheLoopValid)
{
    const float end = 0.0f, start = 0.9f;
    ASSERT_TRUE(roll->setData(MonoPianoRoll::LoopEndId, &end, 4));
    EXPECT_FLOAT_EQ(roll->pattern(0).loopEnd, 1.0f) << "at least one beat after the start";
    ASSERT_TRUE(roll->setData(MonoPianoRoll::LoopStartId, &start, 4));
    EXPECT_FLOAT_EQ(roll->pattern(0).loopStart, 0.0f) << "at most one beat before the end";
    const float length = 7.0f;
    ASSERT_TRUE(roll->setData(MonoPianoRoll::ResetPatternsId, &length, 4));
    for (int32_t i = 0; i < 12; ++i) {
        EXPECT_FLOAT_EQ(roll->pattern(i).loopEnd, 8.0f);
        EXPECT_EQ(roll->pattern(i).count, 1);
    }
}

TEST_F(PianoRoll, RandomizeSeriesStartsFromThePatternBeforeIt)
{
    ASSERT_TRUE(setPattern(0, 8.0f, 0.0f,
                           {note(0.0f, 0.5f, 12), note(0.5f, 0.25f, 15), note(1.0f, 0.5f, 19), note(2.0f, 1.0f, 14),
                            note(3.0f, 0.5f, 12), note(4.5f, 0.5f, 17)}));
    roll->seedRandom(7);
    const std::vector<uint8_t> original = blockOf(0);
    std::vector<std::vector<uint8_t>> variations;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(edit(18));
        variations.push_back(blockOf(0));
        for (const PianoRollEvent& e :
             std::vector<PianoRollEvent>(roll->pattern(0).events, roll->pattern(0).events + roll->pattern(0).count))
            EXPECT_LT(e.start, 8.0f) << "inside the loop";
    }
    EXPECT_NE(variations[0], original);
    ASSERT_TRUE(edit(19)); // back: the second variation
    EXPECT_EQ(blockOf(0), variations[1]);
    int32_t length = 0;
    int32_t steps = *static_cast<const int32_t*>(roll->getData(MonoPianoRoll::RandomizeStepsId, &length));
    EXPECT_EQ(steps, 3) << "back and forward both possible";
    ASSERT_TRUE(edit(18)); // a fourth: from the state before the series; forward is gone
    steps = *static_cast<const int32_t*>(roll->getData(MonoPianoRoll::RandomizeStepsId, &length));
    EXPECT_EQ(steps & 2, 0);

    // Every switch off: a randomize gives the pre-series pattern back exactly.
    for (int32_t i = MonoPianoRoll::RandParamReorder; i <= MonoPianoRoll::RandParamGlide; ++i)
        set(i, 0.0f);
    ASSERT_TRUE(edit(18));
    EXPECT_EQ(blockOf(0), original);
    // An edit ends the series: the next one starts from the edited pattern.
    ASSERT_TRUE(edit(5, 0));
    EXPECT_FALSE(roll->randomizeRunning());
}

TEST_F(PianoRoll, ExportAndImportKeepNotesAndTheirExtraValues)
{
    PianoRollEvent a = note(0.0f, 0.5f, 12, 0.5f, PianoRollEvent::Glide);
    a.pan = -0.5f;
    a.filter = 0.25f;
    a.decay = 0.75f;
    PianoRollEvent b = note(0.5f, 1.0f, 14, 1.0f);
    b.pan = 0.5f;
    PianoRollEvent c = note(1.5f, 0.5f, 19, 0.25f);
    ASSERT_TRUE(setPattern(0, 4.0f, 0.0f, {a, b, c}));
    int32_t length = 0;
    const auto* image = static_cast<const uint8_t*>(roll->getData(MonoPianoRoll::ExportId, &length));
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> file(image, image + length);
    const uint8_t head[14] = {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    EXPECT_EQ(std::memcmp(file.data(), head, sizeof head), 0);
    const auto* records = static_cast<const uint8_t*>(roll->getData(MonoPianoRoll::NoteRecordsId, &length));
    ASSERT_EQ(length, 3 * 44);
    const std::vector<uint8_t> list(records, records + length);

    // Into pattern 5 with the stored list: every value comes back.
    set(MonoPianoRoll::ViewPhrase, listValue(5, 11));
    ASSERT_TRUE(roll->setData(MonoPianoRoll::NoteRecordsId, list.data(), static_cast<int32_t>(list.size())));
    ASSERT_TRUE(roll->setData(MonoPianoRoll::ImportId, file.data(), static_cast<int32_t>(file.size())));
    const PianoRollPattern& p = roll->pattern(5);
    ASSERT_EQ(p.count, 3);
    EXPECT_FLOAT_EQ(p.loopEnd, 4.0f);
    const PianoRollEvent expected[3] = {a, b, c};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(p.events[i].start, expected[i].start) << i;
        EXPECT_FLOAT_EQ(p.events[i].length, expected[i].length) << i;
        EXPECT_EQ(p.events[i].note, expected[i].note) << i;
        EXPECT_NEAR(p.events[i].velocity, expected[i].velocity, 1.0f / 127.0f) << i;
        EXPECT_EQ(p.events[i].pan, expected[i].pan) << i;
        EXPECT_EQ(p.events[i].filter, expected[i].filter) << i;
        EXPECT_EQ(p.events[i].decay, expected[i].decay) << i;
        EXPECT_EQ(p.events[i].flags & PianoRollEvent::Glide, expected[i].flags & PianoRollEvent::Glide) << i;
    }
    // Without the list: the notes only, on a 1/8 grid.
    ASSERT_TRUE(roll->setData(MonoPianoRoll::ImportId, file.data(), static_cast<int32_t>(file.size())));
    EXPECT_EQ(p.count, 3);
    EXPECT_EQ(p.events[0].flags & PianoRollEvent::Glide, 0);
    EXPECT_FLOAT_EQ(p.events[0].pan, 0.0f);
}

TEST(PianoRollImport, GridLoopAndShortNotes)
{
    struct Row {
        const char* what;
        std::vector<FileEvent> events;
        float loopEnd;
        int32_t count;
    };
    const std::vector<Row> rows = {
        {"0, 0.5, 1.5 on a 1/8 grid",
         {{0, 0x90, 60, 100}, {240, 0x90, 62, 100}, {720, 0x90, 64, 100}, {960, 0x80, 64, 0}},
         4.0f,
         3},
        {"a note 0.05 beats long is dropped", {{0, 0x90, 60, 100}, {24, 0x80, 60, 0}, {480, 0x90, 62, 100}}, 4.0f, 1},
        {"a note-on at exactly 4 beats falls outside a loop of 4",
         {{0, 0x90, 60, 100}, {1920, 0x90, 62, 100}},
         4.0f,
         1},
        {"a note-on past 16 beats", {{0, 0x90, 60, 100}, {480 * 20, 0x90, 62, 100}}, 16.0f, 1},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> image = midiFile(row.events);
        MidiFileReader reader(image.data(), static_cast<int32_t>(image.size()));
        reader.mergeTracks();
        PianoRollPattern p;
        Vesk::Z6::PianoRoll::importMidi(reader, 4.0, 0.25f, {}, p);
        EXPECT_FLOAT_EQ(p.loopEnd, row.loopEnd) << row.what;
        EXPECT_EQ(p.count, row.count) << row.what;
    }
}

} // namespace

namespace {

TEST_F(PianoRoll, RecordingEntersTheHeldNoteOnTheGrid)
{
    const uint8_t on = 1;
    ASSERT_TRUE(roll->setData(MonoPianoRoll::RecordId, &on, 1));
    rig.run(64, 64);
    ASSERT_TRUE(roll->recording());
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 60, 127);     // stopped: playback starts at the loop start with the note
    rig.noteOff(t0 + 12000, 60); // half a beat later
    rig.run(13000, 256);
    EXPECT_TRUE(roll->playing());
    roll->idle(); // the recorded pattern comes over to the editing side
    const PianoRollPattern& p = roll->pattern(0);
    ASSERT_EQ(p.count, 1);
    EXPECT_FLOAT_EQ(p.events[0].start, 0.0f);
    EXPECT_FLOAT_EQ(p.events[0].length, 0.5f);
    EXPECT_EQ(p.events[0].note, 12);
    EXPECT_EQ(p.events[0].flags & PianoRollEvent::HeldWhileRecording, 0);
    // The played key also went through to the children.
    bool through = false;
    for (const Received& r : recording().events)
        through = through || ((r.status() & 0xF0) == 0x90 && r.key() == 60);
    EXPECT_TRUE(through);
    const uint8_t off = 0;
    ASSERT_TRUE(roll->setData(MonoPianoRoll::RecordId, &off, 1));
    rig.run(64, 64);
    EXPECT_FALSE(roll->recording());
    EXPECT_TRUE(roll->undoHistory(0).canUndo()) << "the recording is one undo step";
}

} // namespace

} // namespace piano_roll_unit
