// The phrase sequencer: the default phrase to the sample, velocity shaping, note repeat,
// trigger and transpose keys, hold by pedal and latch, malformed pattern blocks, the pattern
// model and bank, MIDI file exchange and the randomize series.
#include "SequencerBlocks.h"
#include "engine/midi/MidiModuleRig.h"

#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/phrase/PolyPhraseSeq.h"
#include "engine/sequencers/phrase/PolyPhraseSeqModels.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

#include <cmath>

namespace phrase_sequencer_unit {

using namespace miditest;
using namespace seqtest;

namespace {

// Drives the phrase sequencer as a host would and compares the notes it sends with times worked
// out by hand. Tests put pattern blocks in through setData, play keys on a MIDI rig, run it for a
// number of samples and read the shared recording. Others edit through the pattern model and bank
// and compare the stored bytes, or call the list, import and randomize functions directly on a
// pattern. Parameter changes, recording and pattern selection are followed by a run before their
// effect is read.
PhraseEvent event(float start, float length, int32_t note, float level = 1.0f, uint32_t flags = 0)
{
    PhraseEvent e;
    e.start = start;
    e.length = length;
    e.note = note;
    e.level = level;
    e.flags = flags;
    return e;
}

// A note at 0 for a beat with one of its values set.
PhraseEvent eventWith(float PhraseEvent::*field, float value)
{
    PhraseEvent e = event(0, 1, 0);
    e.*field = value;
    return e;
}

// Gives the 0 to 1 parameter value that picks an entry of a list: entry 2 with 7 steps is 2/7,
// about 0.286.
float listValue(int32_t step, int32_t steps) { return static_cast<float>(step) / static_cast<float>(steps); }

// Takes the whole struct, slots past count included: a 12-byte header and 1024 events of 32 bytes
// make 32780. Comparing these is stricter than comparing blocks, which carry only the events in
// use.
std::vector<uint8_t> bytesOf(const PhrasePattern& p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&p);
    return std::vector<uint8_t>(b, b + sizeof p);
}

// Gives each test a newly loaded sequencer at 48000 Hz. At 120 quarter notes per minute a beat is
// 24000 samples, and most of the times expected below are multiples of that.
class PhraseSeq : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(rig.load("PolyPhraseSeq"), nullptr);
        seq = rig.moduleAs<PolyPhraseSeq>();
        ASSERT_NE(seq, nullptr);
    }
    void set(int32_t index, float value) { seq->setParameter(index, value); }
    // Goes through the same block check as outside data, so false means the block was refused.
    // Patterns count from 0 here.
    bool setPattern(int32_t i, float loopEnd, float loopStart, const std::vector<PhraseEvent>& events)
    {
        const std::vector<uint8_t> b = block(loopEnd, loopStart, events);
        return seq->setData(PolyPhraseSeq::Phrase1 + i, b.data(), static_cast<int32_t>(b.size()));
    }
    // Copies the block out, so that it can be compared with a later state after the pattern has
    // changed. No answer gives an empty vector.
    std::vector<uint8_t> blockOf(int32_t i)
    {
        int32_t length = 0;
        const auto* p = static_cast<const uint8_t*>(seq->getData(PolyPhraseSeq::Phrase1 + i, &length));
        return p ? std::vector<uint8_t>(p, p + length) : std::vector<uint8_t>();
    }
    // Reads the shared recording, not this fixture's rig, so it also serves tests that make a rig
    // of their own. The tuples hold time, key and velocity.
    std::vector<std::tuple<int64_t, int32_t, int32_t>> noteOns() const
    {
        std::vector<std::tuple<int64_t, int32_t, int32_t>> out;
        for (const Received& r : recording().noteOns())
            out.emplace_back(r.time, r.key(), r.velocity());
        return out;
    }
    MidiRig rig{48000.0f};
    PolyPhraseSeq* seq = nullptr;
};

TEST_F(PhraseSeq, DefaultPhraseAtWholeNoteSpeedToTheSample)
{
    set(PolyPhraseSeq::Speed, 0.0f); // "1/1 Note": four phrase beats per quarter note
    rig.noteOn(0, 35);               // below the trigger zone: swallowed
    rig.noteOn(0, 36);
    // Stops short of sample 48000, where the eight-beat loop comes round and would add a ninth
    // note.
    rig.run(47000, 500);
    // At this speed a phrase beat lasts 24000 / 4 = 6000 samples. The phrase climbs in threes from
    // key 48 to 69, one note on each beat.
    std::vector<std::tuple<int64_t, int32_t, int32_t>> expected;
    for (int32_t i = 0; i < 8; ++i)
        expected.emplace_back(6000 * i, 48 + 3 * i, 88);
    EXPECT_EQ(noteOns(), expected);
    const Received first = recording().noteOns()[0];
    EXPECT_EQ(first.status(), EventKind::ExtendedNoteOn);
    EXPECT_FLOAT_EQ(first.readFloat(32), 0.5f) << "pan";
    EXPECT_FLOAT_EQ(first.readFloat(36), 1.0f) << "cutoff";
    // Each note ends 5 samples before its end: 2 phrase beats later.
    int64_t firstOff = -1;
    // Skips note-offs at sample 0, which cannot end the note that has just started there.
    for (const Received& r : recording().noteOffs())
        if (r.key() == 48 && r.time > 0) {
            firstOff = r.time;
            break;
        }
    // Two phrase beats are 2 x 6000 = 12000 samples, less the 5 by which the note ends early.
    EXPECT_EQ(firstOff, 12000 - 5);
    for (const Received& r : recording().events)
        EXPECT_NE(r.key(), 35);
}

// Notes on beats 0 to 3 at 120 quarter notes per minute; the host's tempo halves at
// sample 61000 (beat 2.5417), when the note of beat 3 is already queued. That note and the
// next loop's first come on their beats at the new tempo: 83000 and 131000.
TEST_F(PhraseSeq, ATempoChangeMovesTheQueuedNoteToItsBeat)
{
    ASSERT_TRUE(
        setPattern(0, 4.0f, 0.0f, {event(0, 0.5f, 0), event(1, 0.5f, 1), event(2, 0.5f, 2), event(3, 0.5f, 3)}));
    rig.noteOn(0, 36);
    // 61000 is a multiple of 500, so the new tempo begins exactly at a block boundary.
    rig.run(61000, 500);
    rig.setTempo(60.0);
    rig.run(80000, 500);
    std::vector<std::pair<int64_t, int32_t>> got;
    for (const auto& n : noteOns())
        got.push_back({std::get<0>(n), std::get<1>(n)});
    // At sample 61000, 0.4583 beat is left before beat 3. A beat now lasts 48000 samples, so the
    // note comes 22000 later at 83000, and the loop's first note one beat after that at 131000.
    EXPECT_EQ(got,
              (std::vector<std::pair<int64_t, int32_t>>{{0, 48}, {24000, 49}, {48000, 50}, {83000, 51}, {131000, 48}}));
}

TEST_F(PhraseSeq, SameTimesInAnyBlockSize)
{
    std::vector<std::vector<std::tuple<int64_t, int32_t, int32_t>>> runs;
    // From one sample at a time to blocks that span a sixth of a beat: event times have to follow
    // the song position, not the block edges.
    for (int32_t block : {1, 13, 480, 4096}) {
        MidiRig r(48000.0f);
        ASSERT_NE(r.load("PolyPhraseSeq"), nullptr);
        r.noteOn(0, 36);
        r.run(200000, block);
        runs.push_back(noteOns());
    }
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_EQ(runs[i], runs[0]) << i;
    // 200000 samples reach just past beat 8 at 8 x 24000 = 192000, so the return of the loop is
    // part of the comparison.
    ASSERT_EQ(runs[0].size(), 9u) << "eight notes, then the loop comes round at 8 beats";
    EXPECT_EQ(std::get<0>(runs[0][8]), 192000);
}

TEST_F(PhraseSeq, TransposeAndPlayNotes)
{
    ASSERT_TRUE(setPattern(0, 4.0f, 0.0f, {event(0.0f, 0.5f, 12), event(1.0f, 0.5f, 12)}));
    // Pattern notes count from key 48. Note 12 is key 60, and the transposition of 2 makes it 62,
    // the key checked below.
    rig.noteOn(0, 62); // "Transpose Phrase": T = 2, and the key starts the current phrase
    rig.run(30000, 256);
    EXPECT_EQ(seq->transposition(), 2);
    int32_t length = 0;
    EXPECT_STREQ(static_cast<const char*>(seq->getData(PolyPhraseSeq::RootNameId, &length)), "D");
    ASSERT_FALSE(noteOns().empty());
    EXPECT_EQ(std::get<1>(noteOns()[0]), 62);
    set(PolyPhraseSeq::NoteRange, 0.0f); // "Trigger Phrase" resets T
    // A short run comes between the parameter change and the check, since the new range takes
    // effect while processing.
    rig.run(10, 10);
    EXPECT_EQ(seq->transposition(), 0);
    set(PolyPhraseSeq::NoteRange, 1.0f); // "Play Notes": key 64 goes through unchanged
    rig.run(10, 10);
    // Drops the phrase's own notes, so that the single event expected below can only be key 64.
    recording().clear();
    rig.noteOn(rig.nowSample(), 64);
    rig.run(10, 10);
    ASSERT_EQ(recording().events.size(), 1u);
    EXPECT_EQ(recording().events[0].key(), 64);
}

TEST_F(PhraseSeq, SustainHoldsTheLatchKeepsAndReleaseStops)
{
    // The pedal goes down before the key, so the key's release at sample 100 does not stop the
    // phrase.
    rig.controller(0, 64, 127);
    rig.noteOn(0, 36);
    rig.noteOff(100, 36);
    rig.run(30000, 256);
    EXPECT_TRUE(seq->playing()) << "held by the pedal";
    // With the key long released, the pedal was the last thing holding the phrase.
    rig.controller(rig.nowSample(), 64, 0);
    rig.run(100, 100);
    EXPECT_FALSE(seq->playing());

    set(PolyPhraseSeq::Latch, 1.0f);
    rig.noteOn(rig.nowSample(), 36);
    rig.noteOff(rig.nowSample() + 100, 36);
    rig.run(30000, 256);
    EXPECT_TRUE(seq->playing()) << "latched";
    set(PolyPhraseSeq::Latch, 0.0f);
    // Switching the latch off stops a phrase that only the latch kept going; no further key event
    // is needed.
    rig.run(100, 100);
    EXPECT_FALSE(seq->playing()) << "latch off with no key held";

    set(PolyPhraseSeq::Active, 0.0f);
    // Clears the notes played so far, so that exactly one event, the key itself, remains to be
    // seen.
    recording().clear();
    rig.noteOn(rig.nowSample(), 36);
    rig.run(100, 100);
    ASSERT_EQ(recording().events.size(), 1u) << "inactive: the key goes straight through";
    EXPECT_EQ(recording().events[0].key(), 36);
}

TEST_F(PhraseSeq, DataAnswersOfANewModule)
{
    int32_t length = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(seq->getData(PolyPhraseSeq::TotalSizeId, &length)), 400);
    const uint8_t three[3] = {1, 0, 0};
    // The short block is answered with true although it is ignored, so the checks after the run
    // are what show that nothing started.
    EXPECT_TRUE(seq->setData(vesk::fourCC("patt"), three, 3)) << "a short 'patt' block changes nothing";
    rig.run(100, 100);
    EXPECT_FALSE(seq->playing());
    EXPECT_EQ(seq->currentPattern(), 0);
    const auto* transport = static_cast<const int32_t*>(seq->getData(PolyPhraseSeq::TransportId, &length));
    ASSERT_EQ(length, 28);
    EXPECT_EQ(transport[1], 0);
    EXPECT_STREQ(static_cast<const char*>(seq->getData(PolyPhraseSeq::NameDisplayId, &length)), "Pattern 1");
}

// The groove the editor draws ('grve'): each sixteenth's offset times the depth; a sixteenth
// swing moves every second sixteenth by a third of its length, and the "Master" mode draws
// a flat line while no master groove answers.
TEST_F(PhraseSeq, TheGrooveDisplayFollowsModeAndDepth)
{
    // The first row expects a third of a quarter-beat sixteenth, 0.0833 beat; half depth halves it
    // to 0.0417. Mode 0 stays flat even at full depth, because no master groove answers in this
    // rig.
    const struct {
        int32_t mode;
        float depth;
        float odd; // offset of every second sixteenth, in beats
    } cases[] = {{2, 1.0f, 0.25f / 3.0f}, {2, 0.5f, 0.125f / 3.0f}, {0, 1.0f, 0.0f}};
    for (const auto& c : cases) {
        set(PolyPhraseSeq::GrooveMode, listValue(c.mode, 7));
        set(PolyPhraseSeq::GrooveDepth, c.depth);
        int32_t length = 0;
        const auto* display = static_cast<const float*>(seq->getData(vesk::fourCC("grve"), &length));
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(length, 64);
        // Even sixteenths stay on the grid in every case; only the odd ones carry the swing.
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_NEAR(display[i], i % 2 ? c.odd : 0.0f, 1e-4f) << "mode " << c.mode << " step " << i;
    }
}

TEST_F(PhraseSeq, MalformedBlocksAreRefusedAndThePatternKept)
{
    const std::vector<uint8_t> before = blockOf(0);
    std::vector<uint8_t> minusOne = block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, 1, 0)});
    const int32_t negative = -1;
    // The event count is the block's first four bytes, so only that field of an otherwise good
    // block is spoiled.
    std::memcpy(minusOne.data(), &negative, 4);
    std::vector<uint8_t> tooMany = header(1025, 8.0f, 0.0f);
    // A pattern holds 1024 events. The block is given room for all 1025, so the count alone is the
    // reason to refuse it.
    tooMany.resize(12 + 1025 * 32);
    std::vector<uint8_t> shortOfEvents = block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, 1, 0), event(1, 1, 3)});
    // The header still promises two events, but the second now lacks its last four bytes.
    shortOfEvents.resize(shortOfEvents.size() - 4);
    // Each block breaks a rule on size, loop or event values. A loop must end after it starts, so
    // 4 to 4 is refused. Starts, levels and the other per-note values may reach 4096 either way
    // and lengths 16384, so 4097 and 16385 lie just outside. Notes end at 79, since 48 + 80 would
    // be key 128.
    const std::vector<std::vector<uint8_t>> cases = {
        minusOne,
        tooMany,
        shortOfEvents,
        block(4.0f, 4.0f, std::vector<PhraseEvent>{event(0, 1, 0)}),
        block(4.0f, 8.0f, std::vector<PhraseEvent>{event(0, 1, 0)}),
        block(20.0f, 0.0f, std::vector<PhraseEvent>{event(0, 1, 0)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(INFINITY, 1, 0)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, NAN, 0)}),
        // Finite but absurd values: quantising such a start overflowed to infinity and NaN, and
        // so did note repeat on such a level.
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(-1.7e38f, -0.13f, 0)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, 1, 0), event(4097.0f, 1, 3)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, 3e38f, 0)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, -16385.0f, 0)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, 1, 0, 2.49e38f)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, 1, PhraseEvent::ModWheel, -4097.0f)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{eventWith(&PhraseEvent::pan, 1e30f)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{eventWith(&PhraseEvent::cutoff, -1e30f)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{eventWith(&PhraseEvent::decay, NAN)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, 1, -1)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, 1, PhraseEvent::PitchBend + 1)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, 1, 3), event(1, 1, 80)}), // above the keyboard
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, 1, 127)}),
        block(8.0f, 0.0f, std::vector<PhraseEvent>{event(0, 1, INT32_MIN)}),
    };
    // A refusal must also leave the stored pattern byte for byte as it was, even if the fault sits
    // in a later event.
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_FALSE(seq->setData(PolyPhraseSeq::Phrase1, cases[i].data(), static_cast<int32_t>(cases[i].size()))) << i;
        EXPECT_EQ(blockOf(0), before) << i;
    }
    rig.noteOn(0, 36);
    rig.run(30000, 300);
    // 30000 samples cover beats 0 and 1 of the default phrase, and so two notes.
    EXPECT_EQ(noteOns().size(), 2u) << "the default phrase plays on";

    // 41 bytes with count 0: an empty pattern with the block's loop.
    std::vector<uint8_t> empty = header(0, 12.0f, 4.0f);
    // 29 bytes follow the 12-byte header, fewer than one event needs. With a count of 0 they are
    // ignored, and reading back gives the header alone.
    empty.resize(41);
    EXPECT_TRUE(seq->setData(PolyPhraseSeq::Phrase1 + 1, empty.data(), 41));
    EXPECT_EQ(blockOf(1), header(0, 12.0f, 4.0f));
    // Controller events are stripped.
    EXPECT_TRUE(setPattern(2, 8.0f, 0.0f, {event(0, 1, 3), event(0.5f, 1, PhraseEvent::ModWheel), event(1, 1, 5)}));
    // The mod wheel event in the middle is dropped and the two notes on either side of it stay.
    EXPECT_EQ(seq->pattern(2).count, 2);
    // Flag bits that mean nothing are cleared; muted, legato, recording and edited stay.
    PhraseEvent flagged = event(0, 1, 3);
    // Sets all the high bits as well, so the check below shows that only the two flags with a
    // meaning survive.
    flagged.flags = 0xFFFFFF00u | PhraseEvent::Muted | PhraseEvent::Legato;
    PhraseEvent edited = event(1, 1, 5);
    edited.flags = 0x70u | PhraseEvent::Edited | PhraseEvent::Recording;
    EXPECT_TRUE(setPattern(3, 8.0f, 0.0f, {flagged, edited}));
    EXPECT_EQ(seq->pattern(3).events[0].flags, PhraseEvent::Muted | PhraseEvent::Legato);
    EXPECT_EQ(seq->pattern(3).events[1].flags, PhraseEvent::Edited | PhraseEvent::Recording);
}

// Values at the far limits a block may carry stay within them through the finest quantise,
// the overlap repair and the extension to four bars, play under the finest note repeat, and
// the edited block is taken back.
TEST_F(PhraseSeq, ValuesAtTheFarLimitsStayWithinThemThroughEditsAndPlay)
{
    PhraseEvent loud = event(0.3f, 1.0f, 7, 4096.0f);
    loud.pan = -4096.0f;
    loud.cutoff = 4096.0f;
    loud.decay = -4096.0f;
    // Places starts, lengths and levels exactly on the limits, where they are still accepted. An
    // edit that pushed one further out would make the block unacceptable.
    ASSERT_TRUE(setPattern(0, 8.0f, 0.0f,
                           {event(-4096.0f, 16384.0f, 0), event(-4095.9f, -16384.0f, 3), loud,
                            event(4095.99f, 16384.0f, 5), event(4096.0f, -16384.0f, 9)}));
    set(PolyPhraseSeq::Grid, listValue(11, 12)); // 2/3 beat
    PolyPhraseSeqPatternModel& model = seq->patternModel();
    // The coarse grid comes first because rounding to it moves a start furthest, which is where a
    // value on the limit is most likely to be carried past it.
    for (const int32_t macro : {0, 1, 7}) // quantise, repair overlaps, extend to four bars
        model.performMacro(macro, 0.0f);
    set(PolyPhraseSeq::Grid, 0.0f); // 1/64 beat
    model.performMacro(0, 0.0f);
    set(PolyPhraseSeq::NoteRepeat, 0.0f);                // "1/32T"
    set(PolyPhraseSeq::NoteRepeatMode, listValue(1, 4)); // "Decrease"
    set(PolyPhraseSeq::NoteRepeatModeDepth, 0.0f);
    rig.noteOn(0, 36);
    rig.run(30000, 300);
    EXPECT_FALSE(noteOns().empty());
    const std::vector<uint8_t> edited = blockOf(0);
    // Feeding the edited block back uses the sequencer's own range check: it is accepted only if
    // every value stayed within the limits.
    EXPECT_TRUE(seq->setData(PolyPhraseSeq::Phrase1 + 1, edited.data(), static_cast<int32_t>(edited.size())));
    EXPECT_EQ(blockOf(1), edited);
}

TEST_F(PhraseSeq, NoteRepeatDecreasesTheLevelOverTheRepeats)
{
    // A single note one beat long gives four repeats a quarter of a beat, or 6000 samples, apart.
    ASSERT_TRUE(setPattern(0, 4.0f, 0.0f, {event(1.0f, 1.0f, 12, 0.9f)}));
    set(PolyPhraseSeq::NoteRepeat, listValue(3, 8));     // "1/16": a quarter of a beat
    set(PolyPhraseSeq::NoteRepeatMode, listValue(1, 4)); // "Decrease"
    set(PolyPhraseSeq::NoteRepeatModeDepth, 1.0f);
    rig.noteOn(0, 36);
    rig.run(60000, 256);
    const auto ons = noteOns();
    // v, 2v/3, v/3 and 0, which does not sound.
    ASSERT_EQ(ons.size(), 3u);
    // 0.9 x 127 = 114.3 is sent as 114. Two thirds of it is 76.2 and one third 38.1, sent as 76
    // and 38.
    EXPECT_EQ(ons[0], std::make_tuple(int64_t{24000}, 60, 114));
    EXPECT_EQ(ons[1], std::make_tuple(int64_t{30000}, 60, 76));
    EXPECT_EQ(ons[2], std::make_tuple(int64_t{36000}, 60, 38));
}

TEST_F(PhraseSeq, AccentsAndDynamics)
{
    ASSERT_TRUE(setPattern(0, 8.0f, 0.0f, {event(1.0f, 0.5f, 12, 0.5f), event(4.0f, 0.5f, 14, 0.5f)}));
    set(PolyPhraseSeq::Accentuate, 1.0f); // "Bar": beat 4 gets x1.9, beat 1 /1.9
    rig.noteOn(0, 36);
    // Five beats are enough for the notes on beats 1 and 4, and too few for the loop to repeat
    // them.
    rig.run(120000, 256);
    const auto ons = noteOns();
    ASSERT_EQ(ons.size(), 2u);
    // The level 0.5 first becomes a whole velocity, 63 of 127, and the accent works on that. Beat
    // 4 gets 63 x 1.9 = 119.7, cut to 119, and beat 1 gets 63 / 1.9 = 33.2, cut to 33.
    const float v = 63.0f / 127.0f;
    EXPECT_EQ(std::get<2>(ons[0]), static_cast<int32_t>(v / 1.9f * 127.0f + 0.01f));
    EXPECT_EQ(std::get<2>(ons[1]), static_cast<int32_t>(std::min(1.0f, v * 1.9f) * 127.0f + 0.01f));
}

TEST(PhraseSeqDynamics, ShowsTheChangeOfTheVelocitiesSpread)
{
    // Two notes a spread of velocities apart, played at each typed Dynamics: the spread
    // changes by the share shown.
    auto spreadAt = [](const char* text) {
        // A new rig for each text keeps one setting from leaking into the next. The answer -1
        // stands for a failed load or a wrong number of notes.
        MidiRig rig{48000.0f};
        if (!rig.load("PolyPhraseSeq"))
            return -1.0;
        auto* seq = rig.moduleAs<PolyPhraseSeq>();
        // The levels lie 0.2 apart, about 25 velocity steps, which leaves room to see the spread
        // halved, doubled and tripled before it meets 0 or 127.
        const std::vector<PhraseEvent> events = {event(1.0f, 0.5f, 12, 0.6f), event(4.0f, 0.5f, 14, 0.4f)};
        const std::vector<uint8_t> b = block(8.0f, 0.0f, events);
        seq->setData(PolyPhraseSeq::Phrase1, b.data(), static_cast<int32_t>(b.size()));
        // The typed text goes through the parameter's own parser, so this checks that what the
        // user reads agrees with what is played.
        seq->setParameter(PolyPhraseSeq::Dynamics,
                          seq->getParameterInfo(PolyPhraseSeq::Dynamics)->type->parseText(text, 0.5f));
        rig.noteOn(0, 36);
        rig.run(120000, 256);
        const auto ons = recording().noteOns();
        if (ons.size() != 2u)
            return -1.0;
        return static_cast<double>(ons[0].velocity() - ons[1].velocity());
    };
    const double played = spreadAt("0 %");
    // Also catches the -1 of a failed run before it is used as a divisor.
    ASSERT_GT(played, 20.0);
    // Velocities are whole numbers, so a spread may be off by a step or two; the tolerance allows
    // two steps of the undisturbed spread.
    for (const auto& [text, factor] : {std::pair{"-50 %", 0.5}, {"+100 %", 2.0}, {"+200 %", 3.0}, {"-100 %", 0.0}})
        EXPECT_NEAR(spreadAt(text) / played, factor, 2.0 / played) << text;
}

TEST_F(PhraseSeq, ExportStartsWithTheFileHeaderAndReimportKeepsTheNotes)
{
    PolyPhraseSeqMultiPatternModel& bank = seq->bank();
    int32_t length = 0;
    const uint8_t* image = bank.exportMidi(0, &length);
    ASSERT_NE(image, nullptr);
    const uint8_t head[14] = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x02, 0x01, 0xE0};
    ASSERT_GE(length, 14);
    EXPECT_EQ(std::vector<uint8_t>(image, image + 14), std::vector<uint8_t>(head, head + 14));
    // Takes a copy, so that the import does not read from memory the bank handed out.
    const std::vector<uint8_t> file(image, image + length);
    bank.importMidiData(3, file.data(), static_cast<int32_t>(file.size()));
    const PhrasePattern& original = seq->pattern(0);
    const PhrasePattern& back = seq->pattern(3);
    ASSERT_EQ(back.count, original.count);
    for (int32_t i = 0; i < back.count; ++i) {
        EXPECT_FLOAT_EQ(back.events[i].start, original.events[i].start) << i;
        EXPECT_EQ(back.events[i].note, original.events[i].note) << i;
        EXPECT_FLOAT_EQ(back.events[i].length, original.events[i].length) << i;
        // The level passes through a whole MIDI velocity and may come back up to 1/127 away, while
        // start, note and length return exactly or within float rounding.
        EXPECT_NEAR(back.events[i].level, original.events[i].level, 1.0f / 127.0f) << i;
    }
    // An empty pattern exports its two named tracks and the tempo.
    EXPECT_NE(bank.exportMidi(5, &length), nullptr);
}

TEST_F(PhraseSeq, RandomizeThenBackRestoresThePatternExactly)
{
    PolyPhraseSeqPatternModel& model = seq->patternModel();
    // A fixed seed makes the random phrases the same in each run, so the expected difference from
    // the original does not hang on chance.
    seq->editRandom().seed(11);
    const std::vector<uint8_t> original = bytesOf(seq->pattern(0));
    model.randomize();
    EXPECT_NE(bytesOf(seq->pattern(0)), original) << "a new phrase";
    // One randomize leaves one step in the series, and going back along it restores the stored
    // bytes rather than computing a reverse edit.
    EXPECT_EQ(model.randomizeSteps(false), 1);
    model.randomizeBack();
    EXPECT_EQ(bytesOf(seq->pattern(0)), original) << "all 32780 bytes";
    // Goes forward again and adds two more phrases, so that the undo below has several edits to
    // pass through.
    model.randomizeForward();
    model.randomize();
    model.randomize();
    ASSERT_TRUE(model.canUndo());
    // Undoes until nothing is left, so the test does not depend on how many undo steps a randomize
    // makes.
    while (model.canUndo())
        model.undo();
    EXPECT_EQ(bytesOf(seq->pattern(0)), original) << "undo goes back to the same bytes";
    // With depth 0 the note switches change nothing.
    seq->setParameter(PolyPhraseSeq::RandDepth, 0.0f);
    // Switches off the first field, "Phrase", and turns the other four on. With the depth at 0
    // they have no room to move a note, so the bytes must stay equal.
    for (int32_t i = 0; i < 5; ++i)
        model.setRandomizeField(i, i == 0 ? 0.0f : 1.0f);
    model.randomize();
    EXPECT_EQ(bytesOf(seq->pattern(0)), original);
}

TEST_F(PhraseSeq, PatternModelEditsAndLoop)
{
    PolyPhraseSeqPatternModel& model = seq->patternModel();
    EXPECT_EQ(model.valueColumn(6), -1);
    EXPECT_EQ(model.cellCount(0), 8);
    // The range is given as fractions of 16 beats, so a loop from 0 to 8 reads 0 to 0.5.
    EXPECT_EQ(model.loopRange(), (std::vector<float>{0.0f, 0.5f}));
    // 0.53 x 16 + 0.5 = 8.98 gives beat 8, which is the loop end itself, so the start is held one
    // beat earlier at 7.
    model.setLoopStart(0.53f);
    EXPECT_FLOAT_EQ(seq->pattern(0).loopStart, 7.0f) << "floor(8.98) = 8, one beat before the end";
    model.setLoopStart(0.0f);
    // The end is held in the same way, at least one beat after the start: asking for 0 with the
    // start at 0 gives 1.
    model.setLoopEnd(0.0f);
    EXPECT_FLOAT_EQ(seq->pattern(0).loopEnd, 1.0f);
    model.setLoopEnd(0.5f);
    EXPECT_EQ(model.setCellValue(0, 0, 0, 0.5f), 0);
    EXPECT_EQ(seq->pattern(0).events[0].note, 63);
    model.setCellLength(0, 1, 0.1f); // below the 1/16 grid: unchanged
    EXPECT_FLOAT_EQ(seq->pattern(0).events[1].length, 2.0f);
    // The default notes rise by 3, so event 1 goes from 3 to 15 and event 7 from 21 to 33.
    model.performMacro(2, 0.0f); // an octave up where it fits
    EXPECT_EQ(seq->pattern(0).events[1].note, 15);
    EXPECT_EQ(seq->pattern(0).events[7].note, 33);
    const int32_t count = seq->pattern(0).count;
    // The new cell is number 1, so it went in between existing events and those after it moved up.
    EXPECT_EQ(model.insertCell(0, 0.5f, 40.0f), 1);
    EXPECT_EQ(seq->pattern(0).count, count + 1);
    std::vector<RandomizeField> fields = model.randomizeFields();
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0].name, "Phrase");
    EXPECT_EQ(fields[0].on, 1.0f);
    EXPECT_EQ(fields[1].on, 0.0f);
}

TEST_F(PhraseSeq, BankCopiesPastesClearsAndLoadsBlocks)
{
    PolyPhraseSeqMultiPatternModel& bank = seq->bank();
    // Pasting before anything was copied leaves the pattern empty instead of failing.
    bank.pastePattern(4); // nothing copied yet
    EXPECT_EQ(seq->pattern(4).count, 0);
    bank.copyPattern(0);
    bank.pastePattern(5);
    EXPECT_EQ(bytesOf(seq->pattern(5)), bytesOf(seq->pattern(0)));
    ASSERT_TRUE(setPattern(2, 12.0f, 4.0f, {event(4, 1, 3)}));
    // Clearing takes the events but keeps the loop, which is why the pattern was given a loop
    // unlike the default one.
    bank.clearPattern(2);
    EXPECT_EQ(seq->pattern(2).count, 0);
    EXPECT_FLOAT_EQ(seq->pattern(2).loopStart, 4.0f);
    EXPECT_FLOAT_EQ(seq->pattern(2).loopEnd, 12.0f);
    const std::vector<uint8_t> defaults = blockOf(0);
    // Loads the default phrase with 12 added to the notes and the levels halved: 0 becomes 12, 21
    // becomes 33, and level 0.7 becomes 0.35.
    bank.loadPatternBlock(7, defaults.data(), static_cast<int32_t>(defaults.size()), "Up", 12, 0.5f);
    ASSERT_EQ(seq->pattern(7).count, 8);
    EXPECT_EQ(seq->pattern(7).events[0].note, 12);
    EXPECT_EQ(seq->pattern(7).events[7].note, 33);
    EXPECT_FLOAT_EQ(seq->pattern(7).events[0].level, 0.35f);
    EXPECT_STREQ(bank.patternName(7), "Up");
    int32_t length = 0;
    EXPECT_NE(bank.exportEventList(0, &length), nullptr);
    EXPECT_EQ(length, 352);
    bank.selectPattern(3, 0);
    bank.selectPattern(99, 0); // no pattern: nothing
    // The selection takes effect while processing. Pattern 3 is still the current one afterwards,
    // so the request for 99 did not replace it.
    rig.run(64, 64);
    EXPECT_EQ(seq->currentPattern(), 3);
}

// ---------------------------------------------------------------------------------------
// List operations

TEST(PhraseListOperations, OverlapsOctavesTriadsAndLoops)
{
    auto p = std::make_unique<PhrasePattern>();
    p->count = 0;
    p->events[p->count++] = event(1.0f, 1.0f, 5);
    // Starts 0.00005 beat after the first event on the same note, near enough to count as the same
    // note played twice.
    p->events[p->count++] = event(1.00005f, 1.0f, 5);
    // Would end at beat 18, two beats past the sixteen a pattern covers, so its length is cut from
    // 4 to 2.
    p->events[p->count++] = event(14.0f, 4.0f, 7);
    Phrase::repairOverlaps(*p, -1);
    ASSERT_EQ(p->count, 2) << "the later same-note event goes";
    EXPECT_FLOAT_EQ(p->events[1].length, 2.0f) << "ends at beat 16";

    p->count = 0;
    p->events[p->count++] = event(0, 1, 70);
    p->events[p->count++] = event(1, 1, 60);
    // An octave up would take 70 to 82, above the highest note 79, so that note stays while 60
    // moves to 72.
    Phrase::shiftOctave(*p, false);
    EXPECT_EQ(p->events[0].note, 70);
    EXPECT_EQ(p->events[1].note, 72);

    p->count = 0;
    // The right side of an assignment is evaluated first, so the start uses the count before it is
    // raised: the events land on beats 0, 1 and 2.
    for (int32_t n : {0, 1, 6})
        p->events[p->count++] = event(static_cast<float>(p->count), 1, n);
    // Moves each note to the nearest one of the triad 0, 4, 7: 1 falls to 0, and 6 rises to 7.
    Phrase::snapToTriad(*p, false);
    EXPECT_EQ(p->events[1].note, 0);
    EXPECT_EQ(p->events[2].note, 7);

    p->count = 0;
    p->loopStart = 0.0f;
    p->loopEnd = 3.0f;
    // 100 events repeated eight times make 800, which fits into the 1024 slots. The starts run
    // from 0 to 2.97, and the 33 from index 67 on lie past beat 2.
    for (int32_t i = 0; i < 100; ++i)
        p->events[p->count++] = event(i * 0.03f, 0.01f, i % 80);
    EXPECT_TRUE(Phrase::extendToFourBars(*p));
    EXPECT_FLOAT_EQ(p->loopEnd, 16.0f);
    // Every event repeated at 2, 4, .. 14; the copies that would start at beat 16 or later
    // (those of the 33 events from beat 2 on, at offset 14) are left out.
    EXPECT_EQ(p->count, 800 - 33);
    for (int32_t i = 0; i < p->count; ++i)
        ASSERT_LT(p->events[i].start, 16.0f);
    p->count = 150;
    p->loopEnd = 3.0f;
    // The size is checked before anything is copied, so a pattern that would not fit keeps its
    // count unchanged.
    EXPECT_FALSE(Phrase::extendToFourBars(*p)) << "8 x 150 = 1200 would not fit";
    EXPECT_EQ(p->count, 150);

    p->count = 1;
    p->loopStart = 0.0f;
    p->loopEnd = 4.0f;
    // An event just before the loop's end is not taken for one at its start; -1 means that none
    // was found.
    p->events[0] = event(3.99f, 0.5f, 0);
    EXPECT_EQ(Phrase::findLoopStartEvent(*p), -1);
}

TEST(PhraseListOperations, ScaleCorrection)
{
    struct Row {
        int32_t p, t, kind, root, expected;
    };
    // Kind 0 only adds the transposition, taking 60 to 62. Kind 1 on root 0 lifts 61, 63 and 66 by
    // a semitone and leaves 60 alone. Kind 2 can go either way: 61 up to 62, but 64 down to 63 and
    // 59 down to 58.
    const Row rows[] = {
        {61, 0, 1, 0, 62}, {63, 0, 1, 0, 64}, {66, 0, 1, 0, 67}, {60, 0, 1, 0, 60},
        {60, 2, 0, 0, 62}, {64, 0, 2, 0, 63}, {61, 0, 2, 0, 62}, {59, 0, 2, 0, 58},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SequencerTiming::scaleCorrect(r.p, r.t, r.kind, r.root), r.expected) << r.p << " kind " << r.kind;
}

TEST(PhraseListOperations, ImportedLoopEndsOnWholeBars)
{
    // The two note lengths lie on either side of the point where the loop grows from one bar of
    // four beats to two.
    for (const auto& [ticks, loopEnd] : std::vector<std::pair<uint32_t, float>>{{2544, 8.0f}, {2112, 4.0f}}) {
        std::vector<uint8_t> image = midiFile({{0, 0x90, 60, 100}, {ticks, 0x80, 60, 0}});
        MidiFileReader reader(image.data(), static_cast<int32_t>(image.size()));
        reader.mergeTracks();
        auto p = std::make_unique<PhrasePattern>();
        std::vector<PhraseNoteRecord> none;
        Phrase::importMidi(reader, 0.25f, none, *p);
        EXPECT_FLOAT_EQ(p->loopEnd, loopEnd) << ticks;
        EXPECT_EQ(p->count, 1);
    }
    // A file that does not parse: empty with loop end 1.
    uint8_t junk[5] = {1, 2, 3, 4, 5};
    MidiFileReader reader(junk, 5);
    reader.mergeTracks();
    auto p = std::make_unique<PhrasePattern>();
    std::vector<PhraseNoteRecord> none;
    // An unreadable file still leaves a usable pattern: no events, but a loop one beat long rather
    // than zero.
    Phrase::importMidi(reader, 0.25f, none, *p);
    EXPECT_EQ(p->count, 0);
    EXPECT_FLOAT_EQ(p->loopEnd, 1.0f);
}

TEST(PhraseRandomizer, ScalesLayersAndLines)
{
    auto p = std::make_unique<PhrasePattern>();
    p->count = 0;
    // Folded into one octave, 12 and 16 are 0 and 4 again, so only three different notes are left
    // to judge the scale by.
    for (int32_t n : {0, 4, 7, 12, 16})
        p->events[p->count++] = event(static_cast<float>(p->count), 0.5f, n);
    // Starts from values that are not among the expected results, so a detection that wrote
    // nothing would fail.
    int32_t scale = -1, root = -1;
    PolyPhraseRandomize::detectScale(*p, scale, root);
    EXPECT_EQ(scale, 2) << "C, E and G: the triad, not the major scale";
    EXPECT_EQ(root, 0);

    // Four-note chords on every beat: three chord layers and one line.
    p->count = 0;
    for (int32_t beat = 0; beat < 4; ++beat)
        for (int32_t n : {0, 4, 7, 11})
            p->events[p->count++] = event(static_cast<float>(beat), 0.5f, n);
    auto layer = std::make_unique<PhrasePattern>();
    int32_t layers = 0, lines = 0;
    // Each call takes a layer out of the pattern and returns false once no chord is left, which
    // ends the loop. Three layers reduce the four-note chords to one note per beat, and that
    // remainder is the line peeled next, so chords have to go first.
    while (PolyPhraseRandomize::peelChordLayer(*p, *layer))
        ++layers;
    while (PolyPhraseRandomize::peelLine(*p, *layer))
        ++lines;
    EXPECT_EQ(layers, 3);
    EXPECT_EQ(lines, 1);

    // A note pushed past key 91 drops an octave.
    p->count = 1;
    p->events[0] = event(0, 1, 91);
    // 91 is class 7, and the next key of class 1 is 97. That lies above 91, so it drops twelve to
    // 85, which is class 1 again.
    PolyPhraseRandomize::fitToScale(*p, 0.0f, 0, 1); // only the root class 1
    EXPECT_EQ(p->events[0].note, 85) << "up 6 to the root class, past 91, down an octave";
}

} // namespace

namespace {

TEST_F(PhraseSeq, RecordingEntersAndGrowsTheHeldNote)
{
    ASSERT_TRUE(setPattern(0, 8.0f, 0.0f, {}));
    const uint8_t on = 1;
    ASSERT_TRUE(seq->setData(PolyPhraseSeq::RecordId, &on, 1));
    // Lets the record switch take effect before the key arrives; the start time is read only
    // afterwards.
    rig.run(64, 64);
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 60);
    rig.noteOff(t0 + 12000, 60); // half a beat
    rig.run(20000, 128);
    EXPECT_TRUE(seq->playing());
    // The audio run is over before the recorded note is read from the pattern, and idle() gives
    // the editing side its turn in between.
    seq->idle();
    const PhrasePattern& p = seq->pattern(0);
    ASSERT_EQ(p.count, 1);
    // Stored relative to key 48, so key 60 becomes note 12.
    EXPECT_EQ(p.events[0].note, 12);
    EXPECT_FLOAT_EQ(p.events[0].start, 0.0f);
    EXPECT_NEAR(p.events[0].length, 0.5f, 1.0f / 64.0f) << "grown to the release, on the 1/64 quantum";
    // The recording mark set while a note is held must be gone once it has been released.
    EXPECT_EQ(p.events[0].flags, 0u);
}

TEST_F(PhraseSeq, AutoFillPlaysOnceAndReturns)
{
    ASSERT_TRUE(setPattern(0, 4.0f, 0.0f, {event(0.0f, 0.5f, 12), event(2.0f, 0.5f, 12)}));
    ASSERT_TRUE(setPattern(1, 4.0f, 0.0f, {event(0.0f, 0.5f, 24), event(1.0f, 0.5f, 24)}));
    set(PolyPhraseSeq::FillMode1 + 1, 0.5f); // pattern 2: "Auto Fill"
    set(PolyPhraseSeq::Latch, 1.0f);
    rig.noteOn(0, 36);
    rig.noteOff(100, 36);
    // The fill is asked for at beat 1 but waits until the four-beat loop ends at 4 x 24000 =
    // 96000. Its second note follows a beat later at 120000.
    rig.noteOn(24000, 37); // one beat in: the fill starts at the next loop start
    rig.noteOff(24100, 37);
    // 12.5 beats leave time for the fill from beat 4 to 8 and for the first pattern to return
    // after it.
    rig.run(300000, 256);
    std::vector<int64_t> fill, main;
    // The patterns are told apart by key: the fill's note 24 sounds as 48 + 24 = 72, and the main
    // pattern's note 12 as 60.
    for (const auto& [time, key, velocity] : noteOns())
        (key == 72 ? fill : main).push_back(time);
    EXPECT_EQ(fill, (std::vector<int64_t>{96000, 120000})) << "the fill's two notes, once";
    ASSERT_GE(main.size(), 3u);
    EXPECT_EQ(main[0], 0);
    EXPECT_EQ(main[1], 48000);
    EXPECT_GE(main[2], 168000) << "back to the first pattern after the fill";
}

} // namespace

} // namespace phrase_sequencer_unit
