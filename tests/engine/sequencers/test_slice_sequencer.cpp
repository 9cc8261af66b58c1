// The slice sequencer: variation blocks, slice notes on their samples with level, pitch, pan,
// filter, decay and reverse length, variation and transpose keys, double-trigger blocking,
// editing commands with undo, the randomizer, MIDI import and export, loop import,
// recording and the slice list commands.
#include "SequencerBlocks.h"
#include "engine/midi/MidiModuleRig.h"

#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/sequencers/slices/SliceSequencer.h"
#include "framework/FourCC.h"

#include "../loops/LoopSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace slice_sequencer_unit {

using namespace miditest;
using namespace seqtest;

namespace {

// The default level 0.78 is heard as velocity 99, since 127 x 0.78 = 99.06 is cut to an integer.
// Fields not set here keep the defaults of SliceEvent.
SliceEvent slice(float time, int32_t s, float level = 0.78f)
{
    SliceEvent e;
    e.time = time;
    e.slice = s;
    e.level = level;
    return e;
}

// The events are taken in the order given, so callers list them by time. The list has to fit the
// record's event array; the longest one used here has 105 entries.
SliceVariation variation(float loopEnd, const std::vector<SliceEvent>& events, float loopStart = 0.0f)
{
    SliceVariation v;
    v.loopEnd = loopEnd;
    v.loopStart = loopStart;
    v.count = static_cast<int32_t>(events.size());
    for (size_t i = 0; i < events.size(); ++i)
        v.events[i] = events[i];
    return v;
}

// The block holds the count at byte 0, the loop end at 4, 48 bytes an event from 8 on, and the
// loop start in the last 4. Two events make 8 + 96 + 4 = 108 bytes. Tests below patch bytes at
// these offsets.
std::vector<uint8_t> blockOf(const SliceVariation& v)
{
    std::vector<uint8_t> b(static_cast<size_t>(v.blockLength()));
    v.writeBlock(b.data());
    return b;
}

// Turns a list entry into the 0 to 1 value that setParameter takes. Here steps is the highest
// index, not the number of entries: entry 2 of twelve variations is 2 / 11.
float listValue(int32_t step, int32_t steps) { return static_cast<float>(step) / static_cast<float>(steps); }

class Slices : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use seq without
    // checking it for null.
    void SetUp() override
    {
        ASSERT_NE(rig.load("SliceSequencer"), nullptr);
        seq = rig.moduleAs<SliceSequencer>();
        ASSERT_NE(seq, nullptr);
        seq->setParameter(SliceSequencer::Sync, listValue(3, 3)); // "Off": from the loop start
    }
    // The ASSERT leaves this helper only, not the test that called it: a refused block is reported
    // and the test runs on.
    void setVariation(int32_t i, const SliceVariation& v)
    {
        const auto b = blockOf(v);
        ASSERT_TRUE(seq->setData(SliceSequencer::Variation1 + i, b.data(), static_cast<int32_t>(b.size())));
    }
    // Returns a copy, so that a result can be compared after further calls on the module. A null
    // answer becomes an empty vector.
    std::vector<uint8_t> getBlock(int32_t id)
    {
        int32_t n = 0;
        const auto* p = static_cast<const uint8_t*>(seq->getData(id, &n));
        return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
    }
    // Packs the 20-byte command: op, event, x, y and flags, 4 bytes each. What x and y mean
    // depends on the op; for op 4 they are the time and the slice. A true result means that the
    // command was taken, not that something changed: an insert too near the loop end also returns
    // true.
    bool edit(int32_t op, int32_t event, float x = 0.0f, float y = 0.0f, int32_t flags = 0)
    {
        uint8_t b[20];
        std::memcpy(b, &op, 4);
        std::memcpy(b + 4, &event, 4);
        std::memcpy(b + 8, &x, 4);
        std::memcpy(b + 12, &y, 4);
        std::memcpy(b + 16, &flags, 4);
        return seq->setData(SliceSequencer::EditId, b, 20);
    }
    // Slice notes are told from ordinary notes by the status kind 0x60. With from, a test looks at
    // one run alone without clearing the recording; a note exactly at from is included.
    std::vector<Received> sliceNotes(int64_t from = 0) const
    {
        std::vector<Received> out;
        for (const Received& r : recording().events)
            if ((r.status() & 0xF0) == 0x60 && r.time >= from)
                out.push_back(r);
        return out;
    }
    // At 48000 Hz and 120 quarter notes a minute one beat is 24000 samples. The sample times
    // expected in the tests rest on this.
    MidiRig rig{48000.0f, 120.0};
    SliceSequencer* seq = nullptr;
};

TEST_F(Slices, VariationBlocksRoundTripAndOddOnesAreIgnored)
{
    EXPECT_EQ(getBlock(SliceSequencer::Variation1).size(), 12u) << "count 0, end 4, start 0";
    SliceVariation v = variation(8.0f, {slice(0.0f, 0), slice(1.5f, 3, 0.5f)}, 2.0f);
    v.events[1].flags = SliceEvent::Reverse | SliceEvent::Muted;
    setVariation(4, v);
    const auto back = getBlock(SliceSequencer::Variation1 + 4);
    EXPECT_EQ(back, blockOf(v));
    // The comparison covers the whole record, unused events included, so loading a block must
    // leave those as a fresh record has them.
    EXPECT_EQ(std::memcmp(&seq->storedVariation(4), &v, sizeof v), 0);

    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        float loopStart; // expected
    };
    // Overwrites the last four bytes, where the loop start is, and leaves the rest of the block
    // valid. The start is then the one thing each case tests.
    auto withStart = [&](float start) {
        SliceVariation w = variation(8.0f, {slice(0.0f, 1)}, 0.0f);
        auto b = blockOf(w);
        std::memcpy(b.data() + b.size() - 4, &start, 4);
        return b;
    };
    // Eight bytes are the count and the loop end without a loop start. Such a block is accepted
    // and the start becomes 0.
    auto header = blockOf(variation(4.0f, {}));
    header.resize(8);
    for (const Case& c : {Case{"eight bytes empty it", header, 0.0f}, Case{"start 0.05", withStart(0.05f), 0.0f},
                          Case{"start 20", withStart(20.0f), 0.0f}, Case{"start 2.5", withStart(2.5f), 2.5f}}) {
        // A start of 20 lies past the loop end of 8 and falls back to 0, as does 0.05, while 2.5
        // is kept.
        ASSERT_TRUE(seq->setData(SliceSequencer::Variation1 + 1, c.block.data(), static_cast<int32_t>(c.block.size())));
        EXPECT_FLOAT_EQ(seq->variation(1).loopStart, c.loopStart) << c.what;
    }
    // The last case's block stands here, with its one event; the empty variation of the first case
    // has been replaced.
    EXPECT_EQ(seq->variation(1).count, 1);

    // Blocks outside the record leave the variation as it was.
    auto tooMany = blockOf(v);
    const int32_t count = 209;
    std::memcpy(tooMany.data(), &count, 4);
    auto shortOfEvents = blockOf(v);
    // The count still says two events, but the block ends one byte before the first one's 48 bytes
    // are complete.
    shortOfEvents.resize(8 + 47);
    auto noNumber = blockOf(v);
    const float nan = std::nanf("");
    std::memcpy(noNumber.data() + 8 + 48 + 16, &nan, 4); // the second event's level
    // A full block of 208 events has 8 + 208 x 48 + 4 = 9996 bytes, so 10001 is longer than a
    // valid block can be. Its zero count would otherwise pass as an empty variation.
    std::vector<uint8_t> huge(10001, 0);
    for (const auto& bad : {tooMany, shortOfEvents, noNumber, huge}) {
        // setData answers true for a rejected block as well, so the rejection shows only in the
        // block read back. Each bad block must leave the variation of the round trip in place.
        EXPECT_TRUE(seq->setData(SliceSequencer::Variation1 + 4, bad.data(), static_cast<int32_t>(bad.size())));
        EXPECT_EQ(getBlock(SliceSequencer::Variation1 + 4), blockOf(v));
    }

    // Integers outside their ranges are held to them: a source index to 0..207, the flags to
    // muted and reverse (an audition mark is the module's own), the reserved words to 0.
    SliceVariation odd = variation(8.0f, {slice(0.0f, 0), slice(1.0f, 1)}, 0.0f);
    odd.events[0].source = -9;
    // In -1 all bits are set, so this one value shows that no bit besides muted and reverse gets
    // through.
    odd.events[0].flags = -1;
    odd.events[1].source = 1 << 30;
    odd.events[1].flags = SliceEvent::AuditionPending | SliceEvent::Reverse;
    odd.events[1].reserved[1] = 77;
    setVariation(5, odd);
    const SliceVariation& held = seq->storedVariation(5);
    EXPECT_EQ(held.events[0].source, 0);
    EXPECT_EQ(held.events[0].flags, SliceEvent::Muted | SliceEvent::Reverse);
    EXPECT_EQ(held.events[1].source, Vesk::Z6::SlicePattern::kHighestSlice);
    EXPECT_EQ(held.events[1].flags, SliceEvent::Reverse);
    EXPECT_EQ(held.events[1].reserved[1], 0);

    // The block read back includes the closing zero: 127 characters make 128 bytes, the longest
    // name that is taken.
    const std::string name127(127, 'n'), name128(128, 'm');
    seq->setData(SliceSequencer::VariationName1 + 2, name127.data(), 127);
    EXPECT_EQ(getBlock(SliceSequencer::VariationName1 + 2).size(), 128u);
    seq->setData(SliceSequencer::VariationName1 + 2, name128.data(), 128);
    EXPECT_EQ(getBlock(SliceSequencer::VariationName1 + 2).size(), 128u) << "a name of 128 bytes is ignored";
    // A name that was never set reads as a default, numbered from 1, so index 11 is "Variation
    // 12". The length pointer may be null here because the text ends with a zero.
    EXPECT_STREQ(static_cast<const char*>(seq->getData(SliceSequencer::VariationName1 + 11, nullptr)), "Variation 12");
}

TEST_F(Slices, SliceNotesCarryTheEventsValuesOnTheirSamples)
{
    SliceVariation v = variation(4.0f, {slice(0.0f, 0), slice(1.0f, 5, 0.5f), slice(2.0f, 2), slice(3.0f, 7)});
    v.events[0].pan = -1.0f;
    v.events[1].pan = 0.5f;
    v.events[1].pitch = 0.5f;
    v.events[1].filter = 0.25f;
    v.events[1].decay = 0.75f;
    v.events[1].flags = SliceEvent::Reverse;
    v.events[3].flags = SliceEvent::Reverse; // the last: its reverse runs to the first of the next pass
    v.events[2].pitch = -1.0f;
    setVariation(0, v);
    // The same notes must come at the same samples whether the host asks for one sample at a time
    // or for 4096, a block in which no beat may be rounded to the block's edge.
    for (int32_t block : {1, 64, 4096}) {
        SCOPED_TRACE(block);
        recording().clear();
        // The rig's clock runs on from round to round, so note times are compared relative to the
        // key press.
        const int64_t t0 = rig.nowSample();
        rig.noteOn(t0, 36);
        // One pass of four beats takes 96000 samples. 100000 therefore reach the first slice of
        // the second pass but not its next one at 120000, which makes five notes.
        rig.run(100000, block);
        const auto notes = sliceNotes(t0);
        ASSERT_EQ(notes.size(), 5u);
        const int64_t times[5] = {0, 24000, 48000, 72000, 96000};
        // A slice sounds on key 48 plus its number: slices 0, 5, 2 and 7 give 48, 53, 50 and 55,
        // then 48 again.
        const int32_t keys[5] = {48, 53, 50, 55, 48};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(notes[i].time - t0, times[i]) << i;
            EXPECT_EQ(notes[i].key(), keys[i]) << i;
        }
        EXPECT_EQ(notes[0].velocity(), 99) << "int(127 x 0.78)";
        // 127 x 0.5 = 63.5 is cut to 63, not rounded up to 64.
        EXPECT_EQ(notes[1].velocity(), 63);
        EXPECT_FLOAT_EQ(notes[0].readFloat(32), 0.0f) << "pan (p + 1) / 2";
        EXPECT_FLOAT_EQ(notes[1].readFloat(32), 0.75f);
        // A pitch of 1 stands for 24 semitones, so 0.5 is 12 up.
        EXPECT_FLOAT_EQ(notes[1].fineTune(), 12.0f);
        EXPECT_FLOAT_EQ(notes[2].fineTune(), -24.0f) << "two octaves down, not 23 semitones";
        EXPECT_FLOAT_EQ(notes[1].readFloat(36), 0.25f);
        EXPECT_FLOAT_EQ(notes[1].readFloat(40), 0.75f);
        EXPECT_NEAR(notes[1].readFloat(44), 1.0f, 1e-4f) << "reverse: one beat to the next event";
        EXPECT_NEAR(notes[3].readFloat(44), 1.0f, 1e-4f) << "the last runs to the next pass";
        // An event that is not reversed carries a reverse length of 0.
        EXPECT_FLOAT_EQ(notes[0].readFloat(44), 0.0f);
        EXPECT_EQ(notes[0].trigger(), 1);
        EXPECT_FLOAT_EQ(notes[0].readFloat(48), 1.0f);
        rig.noteOff(rig.nowSample(), 36);
        // The release takes effect when the rig runs, so a few samples have to pass before
        // playing() is checked and before the next round starts from rest.
        rig.run(10, 10);
        EXPECT_FALSE(seq->playing());
    }
}

// Slices on beats 0 to 3 at 120 quarter notes per minute; the host's tempo halves at
// sample 61000 (beat 2.5417), when the slice of beat 3 is already queued. That slice and the
// next pass's first come on their beats at the new tempo: 83000 and 131000.
TEST_F(Slices, ATempoChangeMovesTheQueuedSliceToItsBeat)
{
    // At the change 2 + 13000 / 24000 = 2.5417 beats have passed. The remaining 0.4583 beat lasts
    // 22000 samples at 48000 a beat, so slice 3 comes at 61000 + 22000 = 83000, and the next pass
    // one beat later at 131000.
    setVariation(0, variation(4.0f, {slice(0.0f, 0), slice(1.0f, 1), slice(2.0f, 2), slice(3.0f, 3)}));
    rig.noteOn(0, 36);
    // 61000 is a whole number of 500-sample blocks, so the new tempo begins exactly on a block
    // edge.
    rig.run(61000, 500);
    rig.setTempo(60.0);
    rig.run(80000, 500);
    std::vector<std::pair<int64_t, int32_t>> got;
    for (const Received& r : sliceNotes())
        got.push_back({r.time, r.key()});
    EXPECT_EQ(got,
              (std::vector<std::pair<int64_t, int32_t>>{{0, 48}, {24000, 49}, {48000, 50}, {83000, 51}, {131000, 48}}));
}

TEST_F(Slices, KeysChooseVariationsTransposeAndPlaySlices)
{
    // Variation i holds just slice i, so the key of the note heard tells which variation played.
    for (int32_t i = 0; i < 12; ++i)
        setVariation(i, variation(4.0f, {slice(0.0f, i)}));
    // Key 36 starts the first variation and 47 the twelfth: 47 - 36 = 11.
    rig.noteOn(rig.nowSample(), 47);
    rig.run(100, 100);
    EXPECT_TRUE(seq->playing());
    EXPECT_EQ(seq->playingVariation(), 11);
    EXPECT_EQ(seq->editVariation(), 11) << "the edit variation follows";
    ASSERT_EQ(sliceNotes().size(), 1u);
    EXPECT_EQ(sliceNotes()[0].key(), 48 + 11);
    rig.noteOff(rig.nowSample(), 47);
    rig.run(100, 100);
    EXPECT_FALSE(seq->playing());

    seq->setParameter(SliceSequencer::NoteRange, listValue(1, 2)); // "Transp.Loop"
    // Key 60 plays the loop untransposed and each key away from it adds a semitone, so 48 gives
    // -12. The shift travels as fine tune; the slice note's own key still names the slice.
    for (const auto& [key, semitones] : std::vector<std::pair<uint8_t, float>>{{60, 0.0f}, {61, 1.0f}, {48, -12.0f}}) {
        recording().clear();
        rig.noteOn(rig.nowSample(), key);
        rig.run(100, 100);
        ASSERT_EQ(sliceNotes().size(), 1u) << int(key);
        EXPECT_FLOAT_EQ(sliceNotes()[0].fineTune(), semitones) << int(key);
        rig.noteOff(rig.nowSample(), key);
        rig.run(100, 100);
    }
    seq->setParameter(SliceSequencer::NoteRange, 1.0f); // "Play Slices"
    recording().clear();
    // In this range a key is passed on as an ordinary note-on, 0x90 with its key unchanged, and
    // the sequencer does not start.
    rig.noteOn(rig.nowSample(), 50);
    rig.run(100, 100);
    EXPECT_FALSE(seq->playing());
    ASSERT_EQ(recording().noteOns().size(), 1u);
    EXPECT_EQ(recording().noteOns()[0].status(), 0x90);
    EXPECT_EQ(recording().noteOns()[0].key(), 50);
}

TEST_F(Slices, ARetriggerWithinFiftyMillisecondsIsBlocked)
{
    // One event in a short loop. Every blocked retrigger renews the window, so a loop
    // shorter than 50 ms sounds once; one of 62.5 ms sounds on every pass.
    struct Case {
        // At 24000 samples a beat, 0.0625 beat is 1500 samples (31.25 ms) and 0.125 beat is 3000
        // (62.5 ms). The window of 50 ms is 2400 samples. Were it not renewed by blocked triggers,
        // the short loop would sound again at 3000.
        float loopBeats;
        std::vector<int64_t> times;
    };
    for (const Case& c : {Case{0.0625f, {0}}, Case{0.125f, {0, 3000, 6000}}}) {
        SCOPED_TRACE(c.loopBeats);
        setVariation(0, variation(c.loopBeats, {slice(0.0f, 2)}));
        recording().clear();
        const int64_t t0 = rig.nowSample();
        rig.noteOn(t0, 36);
        rig.run(6500, 256);
        std::vector<int64_t> times;
        for (const Received& r : sliceNotes(t0))
            times.push_back(r.time - t0);
        EXPECT_EQ(times, c.times);
        rig.noteOff(rig.nowSample(), 36);
        // 4800 samples are 100 ms, twice the window, so the first case's last trigger cannot block
        // the first slice of the second.
        rig.run(4800, 256);
    }
}

TEST_F(Slices, TheExportIsAFormatOneFileOfTheUnmutedEventsInTheLoop)
{
    SliceVariation v = variation(4.0f, {slice(0.0f, 0, 1.0f), slice(1.0f, 1, 0.5f), slice(2.0f, 2), slice(3.5f, 3)},
                                 0.5f);
    v.events[2].flags = SliceEvent::Muted;
    setVariation(0, v);
    // One tag byte for each of the 208 slices. In the export a slice's tag appears as controller
    // 119 at the time of its note, just ahead of the note-on.
    uint8_t tags[208] = {};
    tags[1] = 9;
    tags[3] = 4;
    ASSERT_TRUE(seq->setData(SliceSequencer::SliceTags, tags, 208));
    auto file = getBlock(SliceSequencer::ExportId);
    ASSERT_FALSE(file.empty());
    MidiFileReader reader(file.data(), static_cast<int32_t>(file.size()));
    EXPECT_EQ(reader.format(), 1);
    EXPECT_EQ(reader.ticksPerQuarter(), 480);
    ASSERT_EQ(reader.trackCount(), 2);
    EXPECT_STREQ(reader.firstTrackName(), "Grooviant");
    std::vector<std::tuple<double, int, int, int>> events;
    for (int32_t i = 0; i < reader.eventCount(1); ++i) {
        const MidiFileEvent& e = reader.events(1)[i];
        // Leaves out what is not a channel message, such as the end-of-track mark, so that the
        // list can be compared entry by entry.
        if (e.status >= 0x80 && e.status < 0xF0)
            events.emplace_back(e.time, e.status, e.data1, e.data2);
    }
    // Event 0 lies before the loop start and event 2 is muted.
    const std::vector<std::tuple<double, int, int, int>> expected = {{1.0, 0xB0, 119, 9}, {1.0, 0x90, 49, 63},
                                                                     {2.0, 0x80, 49, 0},  {3.5, 0xB0, 119, 4},
                                                                     {3.5, 0x90, 51, 99}, {3.99, 0x80, 51, 0}};
    // Slice 1's note ends at beat 2, where the muted event stands, and slice 3's at 3.99, just
    // before the loop end. The sizes are compared first because the loop below indexes both lists.
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        // Times in the file are whole ticks of 1 / 480 = 0.0021 beat, so 0.003 allows the rounding
        // of one tick.
        EXPECT_NEAR(std::get<0>(events[i]), std::get<0>(expected[i]), 0.003) << i;
        EXPECT_EQ(std::get<1>(events[i]), std::get<1>(expected[i])) << i;
        EXPECT_EQ(std::get<2>(events[i]), std::get<2>(expected[i])) << i;
        EXPECT_EQ(std::get<3>(events[i]), std::get<3>(expected[i])) << i;
    }
}

TEST_F(Slices, MidiImportFindsTheLoopAndTheSlices)
{
    // The loop is fitted to the length of the notes: 1632 ticks are 3.4 beats and give a loop of
    // 4, while 9600 ticks are 20 beats and are held to 16.
    struct Case {
        std::vector<FileEvent> events;
        float loopEnd;
        int32_t count;
    };
    // 480 ticks a quarter note.
    const std::vector<Case> cases = {
        {{{0, 0x90, 48, 127}, {480, 0x90, 50, 64}, {1632, 0x80, 50, 0}}, 4.0f, 2},      // spans 3.4 beats
        {{{0, 0x90, 60, 100}, {9600, 0x80, 60, 0}}, 16.0f, 1},                          // 20 beats
        {{{1920, 0x90, 52, 100}, {2400, 0x90, 53, 100}, {2880, 0x80, 53, 0}}, 4.0f, 2}, // from bar 2
    };
    for (const Case& c : cases) {
        auto file = midiFile(c.events);
        ASSERT_TRUE(seq->setData(SliceSequencer::ImportMidiId, file.data(), static_cast<int32_t>(file.size())));
        const SliceVariation& v = seq->variation(0);
        EXPECT_FLOAT_EQ(v.loopEnd, c.loopEnd);
        ASSERT_EQ(v.count, c.count);
        // An import also replaces the stored variation, so the working and the stored one must be
        // identical afterwards.
        EXPECT_EQ(std::memcmp(&seq->storedVariation(0), &v, sizeof v), 0);
    }
    // These lines look at the last case. Its first note is at tick 1920, beat 4, which becomes
    // beat 0, and key 52 is slice 52 - 48 = 4.
    EXPECT_EQ(seq->variation(0).events[0].slice, 4);
    EXPECT_FLOAT_EQ(seq->variation(0).events[0].time, 0.0f) << "moved to the start of its bar";
    EXPECT_FLOAT_EQ(seq->variation(0).events[1].time, 1.0f);

    // Kept event parameters come back on the notes, two notes on one slot keep the first.
    // Three notes with velocity, three records; the second note shares the first's slot.
    SliceParameterRecord records[3];
    // Only records 0 and 1 are given values. The note on key 49 is the third in the file but the
    // second accepted, so it must get record 1; counting dropped notes too would give it the
    // untouched record 2.
    records[0].pitch = 0.25f;
    records[1].pan = -0.5f;
    records[1].reverse = 1.0f;
    ASSERT_TRUE(seq->setData(SliceSequencer::ParameterListId, records, sizeof records));
    auto file = midiFile({{0, 0x90, 48, 127}, {0, 0x90, 55, 127}, {240, 0x90, 49, 64}, {480, 0x80, 49, 0}});
    seq->setData(SliceSequencer::ImportMidiId, file.data(), static_cast<int32_t>(file.size()));
    const SliceVariation& v = seq->variation(0);
    ASSERT_EQ(v.count, 2);
    EXPECT_EQ(v.events[0].slice, 0);
    EXPECT_FLOAT_EQ(v.events[0].level, 1.0f);
    EXPECT_FLOAT_EQ(v.events[1].time, 0.5f);
    EXPECT_FLOAT_EQ(v.events[1].level, 64.0f / 127.0f);
    EXPECT_FLOAT_EQ(v.events[0].pitch, 0.25f);
    EXPECT_FLOAT_EQ(v.events[1].pan, -0.5f) << "records count the accepted notes";
    EXPECT_TRUE(v.events[1].reversed());

    // Two-channel mode: the second channel plays slices from 128; variation 1 goes to all.
    file = midiFile(
        {{0, 0xB0, 119, 7}, {0, 0x90, 48, 100}, {480, 0x91, 50, 100}, {960, 0x92, 51, 100}, {1440, 0x80, 48, 0}});
    // The second channel's key 50 becomes 128 + 50 - 48 = 130. The note on the third channel is
    // not taken, so the count stays 2. Controller 119 ahead of the first note tags its slice, 0,
    // with 7.
    seq->setData(vesk::fourCC("imai"), file.data(), static_cast<int32_t>(file.size()));
    for (int32_t k = 0; k < 12; ++k) {
        ASSERT_EQ(seq->variation(k).count, 2) << k;
        EXPECT_EQ(seq->variation(k).events[1].slice, 130) << k;
    }
    EXPECT_EQ(seq->sliceTags()[0], 7);

    const std::vector<uint8_t> junk = {'M', 'T', 'h', 'x', 1, 2, 3};
    // A copy, not a reference: variation() returns the live record, and comparing that with itself
    // would prove nothing.
    const SliceVariation before = seq->variation(0);
    seq->setData(SliceSequencer::ImportMidiId, junk.data(), static_cast<int32_t>(junk.size()));
    EXPECT_EQ(std::memcmp(&seq->variation(0), &before, sizeof before), 0)
        << "a file that does not parse changes nothing";
}

TEST_F(Slices, EditCommandsChangeTheEditVariationWithUndo)
{
    setVariation(0, variation(4.0f, {slice(0.0f, 0), slice(1.0f, 1)}));
    seq->setParameter(SliceSequencer::AutoGrid, listValue(1, 6)); // 1/64
    // The loop ends at 4, so the last insert position is 3.95. A step of the 1/64 grid is 0.0625
    // beat, and 3.95 falls back to step 63: 63 x 0.0625 = 3.9375.
    ASSERT_TRUE(edit(4, 0, 3.96f, 5.0f));
    EXPECT_EQ(seq->variation(0).count, 2) << "inside the last 0.05 beat nothing is inserted";
    ASSERT_TRUE(edit(4, 0, 3.95f, 5.0f));
    ASSERT_EQ(seq->variation(0).count, 3);
    EXPECT_FLOAT_EQ(seq->variation(0).events[2].time, 3.9375f) << "on the 1/64 edit grid";
    EXPECT_EQ(seq->variation(0).events[2].slice, 5);
    ASSERT_TRUE(edit(10, 1));
    EXPECT_TRUE(seq->variation(0).events[1].muted());
    // Edit op 3 writes the parameter that is in view, so the view has to be set before the
    // command.
    seq->setParameter(SliceSequencer::ViewParam, listValue(4, 5)); // "Pan"
    ASSERT_TRUE(edit(3, 0, 0.5f, 1.0f));                           // all events: event 0's pan to 0.5
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(seq->variation(0).events[i].pan, 0.5f) << i;
    ASSERT_TRUE(edit(5, 2));
    EXPECT_EQ(seq->variation(0).count, 2);

    // A burst of edits within two seconds is one undo step.
    SliceSequencerPatternModel& model = seq->patternModel();
    // One undo must take back the insert, mute, pan and delete together. The count is 2 before and
    // after it, since insert and delete cancel out, so the mute and the pan are what show the
    // step.
    ASSERT_TRUE(model.canUndo());
    model.undo();
    EXPECT_EQ(seq->variation(0).count, 2);
    EXPECT_FALSE(seq->variation(0).events[1].muted());
    EXPECT_FLOAT_EQ(seq->variation(0).events[0].pan, 0.0f);
    // Loading a variation block leaves no undo step of its own, so nothing remains after this
    // single one.
    EXPECT_FALSE(model.canUndo());
    ASSERT_TRUE(model.canRedo());
    model.redo();
    EXPECT_TRUE(seq->variation(0).events[1].muted());
    EXPECT_FLOAT_EQ(seq->variation(0).events[0].pan, 0.5f);

    // Doubling: 105 events do nothing; 104 looping 0..8 become 208 ending at 16.
    for (int32_t n : {105, 104}) {
        // 105 comes first and 104 last on purpose: the clipboard and revert steps after the loop
        // need the doubled variation of 208 events and the 104 of the block it came from. Twice
        // 105 is 210, more than the 208 a variation holds.
        std::vector<SliceEvent> events;
        for (int32_t i = 0; i < n; ++i)
            events.push_back(slice(8.0f * static_cast<float>(i) / 105.0f, i % 16));
        setVariation(0, variation(8.0f, events));
        // The command is taken in both cases; when the doubled events do not fit, the variation
        // and its loop end stay as they were.
        ASSERT_TRUE(edit(9, 9));
        EXPECT_EQ(seq->variation(0).count, n == 105 ? 105 : 208) << n;
        EXPECT_FLOAT_EQ(seq->variation(0).loopEnd, n == 105 ? 8.0f : 16.0f) << n;
    }
    // Copy, clear, paste and revert need no data, so null with length 0 is a complete command.
    ASSERT_TRUE(seq->setData(SliceSequencer::CopyId, nullptr, 0));
    ASSERT_TRUE(seq->setData(SliceSequencer::ClearId, nullptr, 0));
    EXPECT_EQ(seq->variation(0).count, 0);
    ASSERT_TRUE(seq->setData(SliceSequencer::PasteId, nullptr, 0));
    EXPECT_EQ(seq->variation(0).count, 208);
    // Edits change the working variation only. The stored one still has the block that
    // setVariation sent, with 104 events and the loop end at 8.
    ASSERT_TRUE(seq->setData(SliceSequencer::RevertId, nullptr, 0));
    EXPECT_EQ(seq->variation(0).count, 104) << "back to the last block received";
    // The loop ends at 8 before this command, so 0.25 is not a factor on the present end: that
    // would give 2, not 4.
    ASSERT_TRUE(edit(12, 0, 0.25f));
    EXPECT_FLOAT_EQ(seq->variation(0).loopEnd, 4.0f);
}

TEST_F(Slices, RandomizeKeepsItsSeriesAndDepthZeroOnlyClearsReverse)
{
    std::vector<SliceEvent> events;
    for (int32_t i = 0; i < 16; ++i)
        events.push_back(slice(0.25f * static_cast<float>(i), i, 0.6f));
    // v is kept unchanged as the reference for the step back, which has to restore the whole
    // record bit for bit.
    SliceVariation v = variation(4.0f, events);
    v.events[3].flags = SliceEvent::Reverse;
    setVariation(0, v);
    // The six amounts are at full while the depth is 0, so slice order, level and pitch must not
    // move. Event 3's reverse flag is cleared all the same.
    seq->setParameter(SliceSequencer::RandParamDepth, 0.0f);
    for (int32_t p : {SliceSequencer::RandParamLev, SliceSequencer::RandParamPit, SliceSequencer::RandParamFil,
                      SliceSequencer::RandParamDec, SliceSequencer::RandParamPan, SliceSequencer::RandParamRev})
        seq->setParameter(p, 1.0f);
    ASSERT_TRUE(seq->setData(SliceSequencer::RandomizeId, nullptr, 0));
    for (int32_t i = 0; i < 16; ++i) {
        const SliceEvent& e = seq->variation(0).events[i];
        EXPECT_EQ(e.slice, i);
        EXPECT_FLOAT_EQ(e.level, 0.6f);
        EXPECT_FLOAT_EQ(e.pitch, 0.0f);
        EXPECT_FALSE(e.reversed()) << i;
    }
    seq->setData(SliceSequencer::RandomizeBackId, nullptr, 0);
    EXPECT_EQ(std::memcmp(&seq->variation(0), &v, sizeof v), 0) << "back to before the series";

    seq->setParameter(SliceSequencer::RandParamDepth, 1.0f);
    seq->setParameter(SliceSequencer::RandParamRev, 0.0f);
    bool reordered = false, levels = false;
    // Ten rounds build one series, each starting from the last one's result, so values must stay
    // in range however often they are changed.
    for (int32_t round = 0; round < 10; ++round) {
        ASSERT_TRUE(seq->setData(SliceSequencer::RandomizeId, nullptr, 0));
        const SliceVariation& r = seq->variation(0);
        ASSERT_EQ(r.count, 16);
        for (int32_t i = 0; i < 16; ++i) {
            EXPECT_GE(r.events[i].slice, 0);
            EXPECT_LT(r.events[i].slice, 16);
            EXPECT_GE(r.events[i].level, 0.0f);
            EXPECT_LE(r.events[i].level, 1.0f);
            EXPECT_GE(r.events[i].pan, -1.0f);
            EXPECT_LE(r.events[i].pan, 1.0f);
            // Events must stay in time order after each round; equal times are allowed.
            if (i > 0) {
                EXPECT_GE(r.events[i].time, r.events[i - 1].time);
            }
            // Collected over all rounds, since a single random round may happen to leave an order
            // or a level as it was.
            reordered = reordered || r.events[i].slice != i;
            levels = levels || r.events[i].level != 0.6f;
        }
    }
    EXPECT_TRUE(reordered);
    EXPECT_TRUE(levels);
    int32_t n = 0;
    int32_t steps = 0;
    std::memcpy(&steps, seq->getData(SliceSequencer::RandomizeStepsId, &n), 4);
    // The answer is a set of bits: 1 for a step back and 2 for a step forward. After one step back
    // from the tenth round both are possible, which gives 3.
    EXPECT_EQ(steps, 1) << "a step back, none forward";
    seq->setData(SliceSequencer::RandomizeBackId, nullptr, 0);
    std::memcpy(&steps, seq->getData(SliceSequencer::RandomizeStepsId, &n), 4);
    EXPECT_EQ(steps, 3);
}

TEST_F(Slices, TransportCommandsAndRecording)
{
    setVariation(2, variation(4.0f, {slice(0.0f, 0), slice(2.0f, 1)}));
    // Play takes the variation in view, so the view is set to index 2 first and playingVariation()
    // must match it.
    seq->setParameter(SliceSequencer::ViewVari, listValue(2, 11));
    rig.run(10, 10);
    ASSERT_TRUE(seq->setData(vesk::fourCC("play"), nullptr, 0));
    rig.run(100, 100);
    EXPECT_TRUE(seq->playing());
    EXPECT_EQ(seq->playingVariation(), 2);
    int32_t n = 0;
    int32_t transport[7];
    // The transport answer is seven 4-byte integers, 28 bytes. Entry 1 is the playing state, and
    // entry 3 tells that the play command started it.
    std::memcpy(transport, seq->getData(SliceSequencer::TransportId, &n), 28);
    EXPECT_EQ(transport[1], 1);
    EXPECT_EQ(transport[3], 1) << "started by the play command";

    // Recording: key 50 at beat 1 adds slice 2 there (edit grid 1/32).
    const uint8_t on[1] = {1};
    ASSERT_TRUE(seq->setData(SliceSequencer::RecordId, on, 1));
    // The rig has run 10 + 100 samples, so this brings it to sample 24000, within a few samples of
    // beat 1. A 1/32 step is 3000 samples, so the note still lands on beat 1.
    rig.run(24000 - 110, 256);
    rig.noteOn(rig.nowSample(), 50);
    rig.run(100, 100);
    // The note is recorded while the rig runs and enters the variation in idle(), so idle() has to
    // come before the count is read.
    seq->idle();
    const SliceVariation& v = seq->variation(2);
    ASSERT_EQ(v.count, 3);
    EXPECT_FLOAT_EQ(v.events[1].time, 1.0f);
    // Key 50 is slice 50 - 48 = 2. The new event stands between the old ones, as the events are
    // kept in time order.
    EXPECT_EQ(v.events[1].slice, 2);
    // Key 47 arms: the next due event is deleted instead of played.
    rig.noteOn(rig.nowSample(), 47);
    // These 24000 samples carry playback past beat 2, where the event of slice 1 is due; it is
    // removed, and the recorded event stays.
    rig.run(24000, 256);
    seq->idle();
    EXPECT_EQ(seq->variation(2).count, 2);

    ASSERT_TRUE(seq->setData(vesk::fourCC("stop"), nullptr, 0));
    rig.run(10, 10);
    EXPECT_FALSE(seq->playing());
    // Stop ends recording as well; nothing else here switches it off.
    EXPECT_FALSE(seq->recording());
    std::memcpy(transport, seq->getData(SliceSequencer::TransportId, &n), 28);
    EXPECT_EQ(transport[1], 0);
    EXPECT_EQ(transport[3], 0);
}

TEST_F(Slices, SliceListChangesRenumberTheVariations)
{
    setVariation(0, variation(4.0f, {slice(0.0f, 0), slice(1.0f, 1), slice(2.0f, 2)})); // plain order
    setVariation(1, variation(4.0f, {slice(0.0f, 2), slice(1.0f, 0), slice(3.0f, 1)}));
    // The command names the new slice's place in the list and its beat: slice 1 at beat 0.5.
    // Slices from 1 on move up by one.
    const float add[2] = {1.0f, 0.5f};
    ASSERT_TRUE(seq->setData(vesk::fourCC("adds"), add, 8));
    // Variation 0 plays the slices in plain order, so it also gains an event for the new slice.
    ASSERT_EQ(seq->variation(0).count, 4);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(seq->variation(0).events[i].slice, i);
    EXPECT_FLOAT_EQ(seq->variation(0).events[1].time, 0.5f);
    // Variation 1 has its own order and is only renumbered: slices 2, 0, 1 become 3, 0, 2, so its
    // events sound the same material as before.
    EXPECT_EQ(seq->variation(1).events[0].slice, 3);
    EXPECT_EQ(seq->variation(1).events[1].slice, 0);
    EXPECT_EQ(seq->variation(1).events[2].slice, 2);

    const int32_t del = 0;
    // Deleting slice 0 removes its event from both variations and moves the higher numbers down,
    // so 3 becomes 2.
    ASSERT_TRUE(seq->setData(vesk::fourCC("dels"), &del, 4));
    EXPECT_EQ(seq->variation(0).count, 3);
    EXPECT_EQ(seq->variation(1).count, 2);
    EXPECT_EQ(seq->variation(1).events[0].slice, 2);

    const float move[2] = {1.0f, 1.2f};
    setVariation(2, variation(4.0f, {slice(0.0f, 0), slice(1.0f, 1)}));
    // The slice moves from beat 1.0 to 1.2. That is 0.2 beat, under the quarter-beat limit, so the
    // event goes with it; the next move, to 3.0, is 1.8 beats.
    ASSERT_TRUE(seq->setData(vesk::fourCC("movs"), move, 8));
    EXPECT_FLOAT_EQ(seq->variation(2).events[1].time, 1.2f);
    const float far[2] = {1.0f, 3.0f};
    ASSERT_TRUE(seq->setData(vesk::fourCC("movs"), far, 8));
    EXPECT_FLOAT_EQ(seq->variation(2).events[1].time, 1.2f) << "moves of a quarter beat or more are not followed";
}

// A loop file through the patch's content manager and its beat analysis.
TEST_F(Slices, ALoopImportMakesOneEventPerSliceOnWholeBars)
{
    const float rate = 44100.0f;
    // Four hits half a second apart in a file of two seconds: 120 quarter notes a minute, four
    // beats, one bar. The file's rate differs from the rig's 48000, but event times are in beats
    // and do not depend on it.
    std::vector<size_t> starts = {0, 22050, 44100, 66150};
    const std::vector<float> mono = loopsignals::hits(88200, starts, rate);
    std::vector<uint8_t> wav(44 + mono.size() * 2);
    // Fields are copied in the machine's own byte order, which must be little-endian, as WAV is.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(wav.data() + at, &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(wav.data() + at, &v, 2); };
    std::memcpy(wav.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes, the tag and the size itself.
    put32(4, static_cast<uint32_t>(wav.size() - 8));
    std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 44100);
    // Bytes a second: 44100 frames of one 16-bit channel, 2 bytes each, make 88200.
    put32(28, 88200);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(wav.data() + 36, "data", 4);
    put32(40, static_cast<uint32_t>(mono.size() * 2));
    for (size_t i = 0; i < mono.size(); ++i)
        put16(44 + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(std::lround(mono[i] * 32767.0f))));
    const std::string path = (std::filesystem::temp_directory_path() / "zuna_slice_loop.wav").string();
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(wav.data(), 1, wav.size(), f);
    // Closing writes out what is still buffered, so it has to come before the import opens the
    // file.
    std::fclose(f);

    // The length counts the closing zero of the path.
    ASSERT_TRUE(seq->setData(SliceSequencer::ImportRexFile, path.c_str(), static_cast<int32_t>(path.size() + 1)));
    // The file can go at once because the import is complete when setData returns; the checks
    // below read its result without running the rig.
    std::remove(path.c_str());
    const SliceVariation& v = seq->variation(0);
    EXPECT_FLOAT_EQ(v.loopEnd, 4.0f);
    ASSERT_EQ(v.count, 4);
    for (int32_t i = 0; i < 4; ++i) {
        // The positions come from the analysis of the sound, so they are near the beats rather
        // than on them, while the loop end is exactly one bar.
        EXPECT_NEAR(v.events[i].time, static_cast<float>(i), 0.05f) << i;
        EXPECT_EQ(v.events[i].slice, i);
        EXPECT_FLOAT_EQ(v.events[i].level, 0.78f);
    }
    EXPECT_EQ(std::memcmp(&seq->storedVariation(0), &v, sizeof v), 0);
}

} // namespace

} // namespace slice_sequencer_unit
