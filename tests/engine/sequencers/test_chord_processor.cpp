// The chord sequencer: chord recognition, creation and correction in a scale, the voicing
// layouts, playing commands on their samples, pattern keys, speed and release, pattern
// blocks (with keys that have no command), the pattern model's editing, macros, undo and
// randomizer, the bank, and MIDI import and export.
#include "SequencerBlocks.h"
#include "engine/midi/MidiModuleRig.h"

#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/sequencers/chords/ChordProcessor.h"
#include "engine/sequencers/chords/ChordVoicing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace chord_processor_unit {

using namespace miditest;
using namespace seqtest;

namespace {

struct Held {
    std::vector<uint8_t> keys;
    bool correct;
    int32_t row; // scale row for correction, key root C
    const char* name;
};

std::string nameOf(const ChordState& c)
{
    char text[16];
    ChordVocabulary::chordName(c.root, c.type, text);
    return text;
}

TEST(ChordVocabularyTest, DetectNamesTheHeldChord)
{
    // C4 = 60.
    const std::vector<Held> rows = {
        {{60, 64, 67}, false, 0, "C"},
        {{64, 67, 72}, false, 0, "C"},
        {{60, 63, 67, 70}, false, 0, "Cmin7"},
        {{63, 67, 70, 72}, false, 0, "D#6"},
        {{62, 64}, false, 0, "E7"},
        {{61, 63}, false, 0, "D#min"},
        {{60, 69}, false, 0, "C"},
        {{60, 61, 62}, false, 0, "Dmin7"},
        {{62, 66, 69}, true, 0, "Dmin"},
        {{64, 68, 71}, true, 0, "Emin"},
        {{60, 63, 67}, true, 0, "C"},
        {{71, 75, 78}, true, 0, "Bdim"},
        {{69, 73, 76, 79}, true, 0, "Amin7"},
        {{61, 65, 68}, true, 0, "Dsus4"},
        {{66, 70, 73}, true, 0, "Gsus4"},
        {{67, 71, 74, 77}, true, 0, "G7"},
        {{60, 64, 67}, true, 1, "Cmin"},
    };
    for (const Held& h : rows) {
        ChordState c;
        ChordVocabulary::Scale scale;
        scale.row = h.row;
        scale.root = 0;
        ChordVocabulary::detect(h.keys.data(), static_cast<int32_t>(h.keys.size()), h.correct, scale, c);
        EXPECT_EQ(nameOf(c), h.name) << "keys starting " << int(h.keys[0]) << (h.correct ? " corrected" : "");
    }
    // Keys below 48 leave the chord as it was.
    ChordState c{3, 5, 4};
    const uint8_t low[2] = {40, 47};
    ChordVocabulary::detect(low, 2, false, ChordVocabulary::Scale{}, c);
    EXPECT_EQ(c.type, 3);
    EXPECT_EQ(c.root, 5);
    char text[16];
    ChordVocabulary::chordName(-1, 1, text);
    EXPECT_STREQ(text, " min");
}

TEST(ChordVocabularyTest, CreateBuildsTheChordOfAScaleDegree)
{
    struct Row {
        int32_t row, key, column;
        const char* name;
    };
    for (const Row& r : {Row{0, 62, 0, "Dmin"}, Row{0, 71, 0, "Bdim"}, Row{0, 67, 4, "G7"}, Row{0, 60, 15, "Cmaj9"},
                         Row{1, 63, 5, "D#(add9)"}, Row{1, 60, 0, "Cmin"}}) {
        ChordVocabulary::Scale scale;
        scale.row = r.row;
        ChordState c;
        ASSERT_TRUE(ChordVocabulary::create(r.key, scale, r.column, c));
        EXPECT_EQ(nameOf(c), r.name);
    }
    ChordState c{2, 7, 5};
    EXPECT_FALSE(ChordVocabulary::create(47, ChordVocabulary::Scale{}, 0, c)) << "pattern keys make no chord";
    EXPECT_EQ(c.type, 2);
}

TEST(ChordVoicingTest, LayoutsHoldChordTonesInRisingOrder)
{
    const int32_t* octaves = ChordVoicing::row(ChordVoicing::Octaves, 14, 0);
    EXPECT_EQ(std::vector<int32_t>(octaves, octaves + 4), (std::vector<int32_t>{36, 48, 60, -1}));
    const int32_t* wide = ChordVoicing::row(ChordVoicing::Wide, 2, 1);
    EXPECT_EQ(std::vector<int32_t>(wide, wide + 8), (std::vector<int32_t>{36, 43, 52, 64, 72, 82, 88, -1}));
    const int32_t* brass = ChordVoicing::row(ChordVoicing::Brass, 25, 0);
    EXPECT_EQ(std::vector<int32_t>(brass, brass + 6), (std::vector<int32_t>{43, 46, 48, 49, 52, -1}));
    EXPECT_EQ(ChordVoicing::row(ChordVoicing::Guitar, 0, 2)[0], -1);
    for (int32_t layout = 0; layout < ChordVoicing::kLayouts; ++layout)
        for (int32_t type = 0; type < ChordVocabulary::kTypes; ++type) {
            const int8_t* iv = ChordVocabulary::intervals(type);
            std::set<int32_t> tones(iv, iv + ChordVocabulary::intervalCount(type));
            for (int32_t inv = 0; inv < ChordVoicing::kInversions; ++inv) {
                const int32_t* row = ChordVoicing::row(layout, type, inv);
                SCOPED_TRACE(testing::Message() << "layout " << layout << " type " << type << " inversion " << inv);
                if (inv == 0) {
                    EXPECT_GT(row[0], 0) << "every layout voices every type";
                }
                int32_t n = 0;
                // The short layouts are written out as tuned, colour tones included.
                const bool built = layout <= ChordVoicing::Strings;
                while (n < ChordVoicing::kEntries && row[n] > 0) {
                    EXPECT_TRUE(!built || tones.count(row[n] % 12)) << row[n] << " is a chord tone";
                    if (n > 0) {
                        EXPECT_GT(row[n], row[n - 1]);
                    }
                    ++n;
                }
                ASSERT_LT(n, ChordVoicing::kEntries) << "a row ends with -1";
                EXPECT_EQ(row[n], -1);
                EXPECT_TRUE(n == 0 || (row[0] >= 36 && row[n - 1] <= 96));
            }
        }
}

std::vector<uint8_t> patternBlock(float loopStart, float loopEnd, const std::vector<ChordEvent>& events)
{
    std::vector<uint8_t> b(12 + 12 * events.size());
    const auto count = static_cast<int32_t>(events.size());
    std::memcpy(b.data(), &count, 4);
    std::memcpy(b.data() + 4, &loopStart, 4);
    std::memcpy(b.data() + 8, &loopEnd, 4);
    if (!events.empty())
        std::memcpy(b.data() + 12, events.data(), 12 * events.size());
    return b;
}

ChordEvent on(float t, uint8_t key, uint8_t velocity = 90, uint8_t strum = 0)
{
    return {0x90, key, velocity, strum, t, 0};
}
ChordEvent off(float t, uint8_t key) { return {0x80, key, 0, 0, t, 0}; }

class Chords : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(rig.load("ChordProcessor"), nullptr);
        chords = rig.moduleAs<ChordProcessor>();
        ASSERT_NE(chords, nullptr);
        chords->setParameter(ChordProcessor::Sync, 1.0f); // "Off": from the loop start
        chords->setParameter(ChordProcessor::HumanizeDepth, 0.0f);
    }
    void setPattern(int32_t i, float loopStart, float loopEnd, const std::vector<ChordEvent>& events)
    {
        const auto b = patternBlock(loopStart, loopEnd, events);
        ASSERT_TRUE(chords->setData(ChordProcessor::Phrase1 + i, b.data(), static_cast<int32_t>(b.size())));
    }
    std::vector<std::pair<int64_t, int32_t>> noteOns(int64_t from = 0) const
    {
        std::vector<std::pair<int64_t, int32_t>> out;
        for (const Received& r : recording().noteOns())
            if (r.time >= from)
                out.push_back({r.time, r.soundingKey()});
        return out;
    }
    MidiRig rig{48000.0f, 120.0};
    ChordProcessor* chords = nullptr;
};

TEST_F(Chords, OctavesOnDPlayCommand74AsThreeOctaves)
{
    chords->setParameter(ChordProcessor::ChordLayout, 1.0f); // "Octaves"
    setPattern(0, 0.0f, 4.0f, {on(0.0f, 74), off(1.0f, 74), on(2.0f, 8), off(3.0f, 8)});
    for (int32_t block : {1, 256, 4096}) {
        SCOPED_TRACE(block);
        recording().clear();
        const int64_t t0 = rig.nowSample();
        rig.noteOn(t0, 62); // D4 alone: D major
        rig.run(80000, block);
        EXPECT_EQ(noteOns(t0),
                  (std::vector<std::pair<int64_t, int32_t>>{{t0, 62}, {t0, 74}, {t0, 86}, {t0 + 48000, 62}}));
        std::vector<std::pair<int64_t, int32_t>> offs;
        for (const Received& r : recording().noteOffs())
            if (r.time >= t0)
                offs.push_back({r.time, r.key()});
        ASSERT_GE(offs.size(), 3u);
        EXPECT_EQ(offs[0], (std::pair<int64_t, int32_t>{t0 + 24000, 62}));
        EXPECT_TRUE(chords->running());
        rig.noteOff(rig.nowSample(), 62);
        rig.run(200, 50);
        EXPECT_FALSE(chords->running()) << "released without latch: stopped after 100 samples";
    }
}

// A four-beat loop whose command 8 sounds for the first half of every beat (a beat is 24000
// samples at 120 quarter notes a minute), started by a C major held from sample 0.
ChordProcessor* beatLoop(MidiRig& rig)
{
    if (!rig.load("ChordProcessor"))
        return nullptr;
    auto* m = rig.moduleAs<ChordProcessor>();
    m->setParameter(ChordProcessor::Sync, 1.0f); // "Off": from the loop start
    m->setParameter(ChordProcessor::HumanizeDepth, 0.0f);
    const auto b = patternBlock(
        0.0f, 4.0f,
        {on(0.0f, 8), off(0.5f, 8), on(1.0f, 8), off(1.5f, 8), on(2.0f, 8), off(2.5f, 8), on(3.0f, 8), off(3.5f, 8)});
    if (!m->setData(ChordProcessor::Phrase1, b.data(), static_cast<int32_t>(b.size())))
        return nullptr;
    for (uint8_t key : {60, 64, 67})
        rig.noteOn(0, key);
    return m;
}

// The samples, from `from` on, at which the parts below heard All Notes Off and note-ons.
std::vector<int64_t> allNotesOffFrom(int64_t from)
{
    std::vector<int64_t> out;
    for (const Received& r : recording().events)
        if (r.time >= from && r.isController(123))
            out.push_back(r.time);
    return out;
}
std::vector<int64_t> noteOnsFrom(int64_t from)
{
    std::vector<int64_t> out;
    for (const Received& r : recording().noteOns())
        if (r.time >= from)
            out.push_back(r.time);
    return out;
}

constexpr int64_t kGrace = 100; // samples the sequence plays on after the last key-up

// The keys come up 50 samples before the command of beat 1 (it still sounds, inside the
// grace) or 150 samples before it (the sequence has stopped by then); either way the
// sequence stops, and All Notes Off goes out, 100 samples after the key-up, whatever the
// host's block.
TEST(ChordRelease, TheSequenceStopsAHundredSamplesAfterTheLastKeyUpAtAnyBlockSize)
{
    struct Case {
        int64_t before; // samples from the key-up to beat 1
        bool sounds;    // whether the command of beat 1 plays
    };
    for (int32_t block : {1, 64, 512, 4096})
        for (const Case& c : {Case{50, true}, Case{150, false}}) {
            SCOPED_TRACE(testing::Message() << "block " << block << ", key-up " << c.before << " before beat 1");
            MidiRig rig{48000.0f, 120.0};
            ChordProcessor* chords = beatLoop(rig);
            ASSERT_NE(chords, nullptr);
            const int64_t release = 24000 - c.before;
            for (uint8_t key : {60, 64, 67})
                rig.noteOff(release, key);
            rig.run(40000, block);
            const auto stops = allNotesOffFrom(release);
            ASSERT_EQ(stops.size(), 1u);
            EXPECT_NEAR(static_cast<double>(stops[0] - release), static_cast<double>(kGrace), 1.0);
            EXPECT_EQ(noteOnsFrom(release), c.sounds ? std::vector<int64_t>{24000} : std::vector<int64_t>{});
            EXPECT_FALSE(chords->running());
        }
}

// The keys come up at beat 1.25 and go down again 50 samples later (inside the grace: the
// loop plays on in its place, beats 2 and 3) or 150 samples later (the sequence stopped 100
// samples after the key-up, and starts again from the loop start on the new key-down).
TEST(ChordRelease, AKeyDownInsideTheGraceKeepsTheSequenceGoingAtAnyBlockSize)
{
    const int64_t release = 30011;
    for (int32_t block : {1, 64, 512, 4096})
        for (int64_t again : {50, 150}) {
            SCOPED_TRACE(testing::Message() << "block " << block << ", keys down again " << again << " later");
            MidiRig rig{48000.0f, 120.0};
            ChordProcessor* chords = beatLoop(rig);
            ASSERT_NE(chords, nullptr);
            for (uint8_t key : {60, 64, 67}) {
                rig.noteOff(release, key);
                rig.noteOn(release + again, key);
            }
            rig.run(80000, block);
            const int64_t down = release + again;
            if (again < kGrace) {
                EXPECT_EQ(allNotesOffFrom(release), std::vector<int64_t>{});
                EXPECT_EQ(noteOnsFrom(release), (std::vector<int64_t>{48000, 72000}));
            } else {
                const auto stops = allNotesOffFrom(release);
                ASSERT_EQ(stops.size(), 1u);
                EXPECT_NEAR(static_cast<double>(stops[0] - release), static_cast<double>(kGrace), 1.0);
                EXPECT_EQ(noteOnsFrom(release), (std::vector<int64_t>{down, down + 24000, down + 48000}));
            }
            EXPECT_TRUE(chords->running());
        }
}

TEST_F(Chords, PatternKeysSpeedAndLowKeys)
{
    setPattern(2, 0.0f, 4.0f, {on(0.0f, 8), off(0.5f, 8), on(2.0f, 8), off(2.5f, 8)});
    chords->setParameter(ChordProcessor::Speed, 0.25f); // "1/2 Note": factor 2
    rig.noteOn(rig.nowSample(), 38);                    // pattern 3
    rig.run(10, 10);
    chords->idle();
    int32_t n = 0;
    EXPECT_STREQ(static_cast<const char*>(chords->getData(ChordProcessor::PatternNameId, &n)), "Pattern 3");
    recording().clear();
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 60);
    rig.noteOn(t0, 64);
    rig.noteOn(t0, 67);
    rig.run(30000, 128);
    const auto ons = noteOns(t0);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0], (std::pair<int64_t, int32_t>{t0, 36 + 24}));
    EXPECT_EQ(ons[1].first, t0 + 24000) << "pattern beat 2 is one host beat at half speed";
    chords->setData(vesk::fourCC("Z6zz"), nullptr, 0);
    rig.run(10, 10);
    EXPECT_FALSE(chords->running());

    recording().clear();
    rig.noteOn(rig.nowSample(), 30);
    rig.run(100, 100);
    EXPECT_TRUE(recording().events.empty()) << "keys below 36 are swallowed";
    rig.noteOn(rig.nowSample(), 47);
    rig.run(10, 10);
    chords->idle();
    EXPECT_STREQ(static_cast<const char*>(chords->getData(ChordProcessor::PatternNameId, &n)), "Pattern 12");
}

// Command 74 sounds D in three octaves from beat 0 to its note-off at beat 1; at beat 0.5
// the sequence is placed anew: the host jumps forward past the note-off, the host loops
// back to beat 0 (74 plays again and keeps its whole beat), or pattern 2, which never
// plays 74, takes over. Each three-note chord ends on its own note-off, and nothing is
// left sounding two beats after the last note-off.
TEST_F(Chords, AChordEndsOnItsNoteOffWhenTheSequenceIsPlacedAnew)
{
    struct Case {
        const char* name;
        double jumpTo;                                  // beats; below 0: switch to pattern 2 instead
        std::vector<std::pair<int64_t, int64_t>> spans; // (start, end) of each chord, samples
    };
    const Case cases[] = {
        {"jump forward", 2.5, {{0, 24000}, {48000, 72000}}},
        {"loop back", 0.0, {{0, 12000}, {12000, 36000}}},
        {"pattern switch", -1.0, {{0, 24000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiRig r{48000.0f, 120.0};
        ASSERT_NE(r.load("ChordProcessor"), nullptr);
        auto* m = r.moduleAs<ChordProcessor>();
        m->setParameter(ChordProcessor::Sync, 0.0f); // "Bar": the host's position places it
        m->setParameter(ChordProcessor::HumanizeDepth, 0.0f);
        m->setParameter(ChordProcessor::ChordLayout, 1.0f); // "Octaves"
        for (int32_t i : {0, 1}) {
            const auto b = i == 0 ? patternBlock(0.0f, 4.0f, {on(0.0f, 74), off(1.0f, 74), on(2.0f, 8), off(3.0f, 8)})
                                  : patternBlock(0.0f, 4.0f, {on(2.0f, 8), off(3.0f, 8)});
            ASSERT_TRUE(m->setData(ChordProcessor::Phrase1 + i, b.data(), static_cast<int32_t>(b.size())));
        }
        r.start();
        r.noteOn(0, 36); // pattern 1
        r.noteOn(0, 62); // D major
        r.run(12000, 500);
        if (c.jumpTo >= 0.0) {
            const double from = r.info.getPosition();
            r.info.setPosition(c.jumpTo);
            r.instance->transportChanged(veskPlugin::TransportFlag::PositionJumped, c.jumpTo - from);
        } else {
            r.noteOn(r.nowSample(), 37);
        }
        r.run(84000, 500);

        // Each run of note-ons of 62, 74 and 86 and the note-offs that end them.
        std::map<int32_t, int64_t> started;
        std::vector<std::pair<int64_t, int64_t>> spans;
        for (const Received& e : recording().events) {
            const int32_t key = e.isNoteOn() ? e.soundingKey() : e.key();
            if (key != 74 && key != 86)
                continue; // 62 is also what command 8 plays
            if (e.isNoteOn()) {
                started[key] = e.time;
            } else if (e.isNoteOff() && started.count(key)) {
                if (key == 74)
                    spans.push_back({started[key], e.time});
                started.erase(key);
            }
        }
        EXPECT_EQ(spans, c.spans);
        EXPECT_TRUE(started.empty()) << started.size() << " notes of command 74 still sound";
    }
}

// Command 74 on beats 0 to 1 and command 8 on beats 2 to 3 of a four-beat loop at 120
// quarter notes per minute; the host's tempo halves at sample 61000 (beat 2.5417), when
// the loop's next command 74 is already queued. It comes on its beat at the new tempo:
// beat 4 at 131000, and ends a beat later, at 179000.
TEST_F(Chords, ATempoChangeMovesTheQueuedCommandToItsBeat)
{
    chords->setParameter(ChordProcessor::ChordLayout, 1.0f); // "Octaves"
    setPattern(0, 0.0f, 4.0f, {on(0.0f, 74), off(1.0f, 74), on(2.0f, 8), off(3.0f, 8)});
    rig.noteOn(0, 62);
    rig.run(61000, 500);
    rig.setTempo(60.0);
    rig.run(129000, 500);
    std::vector<std::pair<int64_t, int32_t>> ons, offs;
    for (const Received& r : recording().events)
        if (r.isNoteOn() && r.soundingKey() == 86)
            ons.push_back({r.time, 86});
        else if (r.isNoteOff() && r.key() == 86)
            offs.push_back({r.time, 86});
    EXPECT_EQ(ons, (std::vector<std::pair<int64_t, int32_t>>{{0, 86}, {131000, 86}}));
    EXPECT_EQ(offs, (std::vector<std::pair<int64_t, int32_t>>{{24000, 86}, {179000, 86}}));
}

TEST_F(Chords, PatternBlocksAreCheckedAndKeysWithoutCommandDropped)
{
    // Twenty bytes cannot hold a header and an event: the pattern is emptied to 0..4.
    setPattern(0, 1.0f, 8.0f, {on(1.0f, 8), off(2.0f, 8)});
    auto b = patternBlock(0.0f, 8.0f, {on(0.0f, 8)});
    EXPECT_FALSE(chords->setData(ChordProcessor::Phrase1, b.data(), 20));
    int32_t n = 0;
    const auto* back = static_cast<const uint8_t*>(chords->getData(ChordProcessor::Phrase1, &n));
    ASSERT_EQ(n, 12);
    float loop[2];
    std::memcpy(loop, back + 4, 8);
    EXPECT_FLOAT_EQ(loop[0], 0.0f);
    EXPECT_FLOAT_EQ(loop[1], 4.0f);

    for (int32_t count : {-1, 513, 3}) {
        auto bad = patternBlock(0.0f, 4.0f, {on(0.0f, 8), off(1.0f, 8)});
        std::memcpy(bad.data(), &count, 4);
        EXPECT_FALSE(chords->setData(ChordProcessor::Phrase1 + 1, bad.data(), static_cast<int32_t>(bad.size())))
            << count;
        EXPECT_EQ(chords->editPattern(1).count, 0);
    }
    setPattern(1, 0.0f, 4.0f, {on(0.0f, 127), on(0.5f, 8), off(1.0f, 127), off(1.5f, 8)});
    EXPECT_EQ(chords->editPattern(1).count, 2) << "key 127 has no command";
    EXPECT_EQ(chords->loadedPattern(1).count, 2);
    const std::vector<uint8_t> round(static_cast<const uint8_t*>(chords->getData(ChordProcessor::Phrase1 + 1, &n)),
                                     static_cast<const uint8_t*>(chords->getData(ChordProcessor::Phrase1 + 1, &n)) + n);
    EXPECT_EQ(round, patternBlock(0.0f, 4.0f, {on(0.5f, 8), off(1.5f, 8)}));

    // Values outside their ranges are held to them; an event that is neither a note-on nor a
    // note-off is dropped.
    ChordEvent wild = on(0.0f, 8, 200, 9);
    wild.flags = 0x7FFFFFF0 | 1;
    ChordEvent other = on(0.25f, 9);
    other.status = 0xA0;
    ChordEvent quiet = on(0.5f, 10, 0);
    ChordEvent loudOff = off(1.0f, 8);
    loudOff.velocity = 255;
    setPattern(2, 0.0f, 4.0f, {wild, other, quiet, loudOff, off(1.0f, 10)});
    const ChordPatternBlock& held = chords->editPattern(2);
    ASSERT_EQ(held.count, 4);
    EXPECT_EQ(held.events[0].velocity, 127);
    EXPECT_EQ(held.events[0].strum, 2);
    EXPECT_EQ(held.events[0].flags, 1);
    EXPECT_EQ(held.events[1].key, 10);
    EXPECT_EQ(held.events[1].velocity, 1);
    EXPECT_EQ(held.events[2].velocity, 127);
}

TEST_F(Chords, ThePatternModelEditsChordsWithUndoAndMacros)
{
    ChordSeqPatternModel& m = chords->patternModel();
    setPattern(0, 0.0f, 4.0f, {on(0.0f, 8, 100), off(1.0f, 8), on(2.0f, 5, 80), off(3.0f, 5)});
    ASSERT_EQ(m.cellCount(0), 2);
    const PatternCell c = m.cell(0, 0);
    EXPECT_FLOAT_EQ(c.start, 0.0f);
    EXPECT_FLOAT_EQ(c.length, 1.0f);
    EXPECT_EQ(c.values, (std::vector<float>{0.0f, 100.0f / 127.0f, 0.0f}));
    EXPECT_EQ(m.cell(0, 1).values[0], 3.0f / 127.0f);

    EXPECT_EQ(m.insertCell(0, 2.5f, 3.0f), -1) << "inside the key-5 chord at 2..3";
    EXPECT_EQ(m.insertCell(0, 1.0f, 3.0f), 1);
    const ChordPatternBlock& p = chords->editPattern(0);
    ASSERT_EQ(p.count, 6);
    EXPECT_EQ(p.events[2].key, 5);
    EXPECT_EQ(p.events[2].velocity, 127) << "no default velocity answered";
    EXPECT_FLOAT_EQ(p.events[3].time, 1.249f);
    m.setCellValue(0, 1, 2, 1.0f);
    EXPECT_EQ(p.events[2].strum, 2);
    m.setCellFlag(0, 0, 2, true);
    EXPECT_EQ(p.events[0].flags & 1, 1);
    EXPECT_EQ(p.events[1].flags & 1, 1) << "the note-off follows";
    EXPECT_EQ(m.cell(0, 0).state, 2);
    m.deleteCell(0, 2);
    EXPECT_EQ(m.cellCount(0), 2);
    ASSERT_TRUE(m.canUndo());
    m.undo();
    EXPECT_EQ(chords->editPattern(0).count, 4) << "one burst of edits is one undo step";

    // Copy phrase to 4 bars: a loop of 3 beats gives six copies, the last cut at 16.
    setPattern(0, 0.0f, 3.0f, {on(0.0f, 8), off(1.0f, 8)});
    m.performMacro(0, 0.0f);
    EXPECT_EQ(chords->editPattern(0).count, 12);
    EXPECT_FLOAT_EQ(chords->editPattern(0).loopEnd, 16.0f);
    EXPECT_FLOAT_EQ(chords->editPattern(0).events[10].time, 15.0f);
    EXPECT_FLOAT_EQ(chords->editPattern(0).events[11].time, 15.9999f);
    // Copy bar 1, paste bar 3.
    setPattern(0, 0.0f, 16.0f,
               {on(1.0f, 8), off(2.0f, 8), on(5.0f, 14, 70), off(6.5f, 14), on(13.0f, 10), off(14.0f, 10)});
    m.performMacro(1, 1.0f);
    m.performMacro(2, 3.0f);
    const auto notes = ChordPattern::notes(chords->editPattern(0));
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_FLOAT_EQ(notes[2].start, 13.0f);
    EXPECT_EQ(notes[2].key, 14);
    EXPECT_FLOAT_EQ(notes[2].length, 1.5f);
    m.revertToImported();
    EXPECT_EQ(chords->editPattern(0).events[4].key, 10);
}

TEST_F(Chords, RandomizeRegeneratesAndStepsBack)
{
    ChordSeqPatternModel& m = chords->patternModel();
    std::vector<ChordEvent> events;
    for (int32_t i = 0; i < 8; ++i) {
        events.push_back(on(0.5f * static_cast<float>(i), i % 2 ? 10 : 14, 100));
        events.push_back(off(0.5f * static_cast<float>(i) + 0.25f, i % 2 ? 10 : 14));
    }
    setPattern(0, 0.0f, 4.0f, events);
    const ChordPatternBlock before = chords->editPattern(0);
    m.randomize();
    const ChordPatternBlock& p = chords->editPattern(0);
    ASSERT_GT(p.count, 0);
    EXPECT_EQ(p.count % 2, 0);
    for (int32_t i = 0; i < p.count; ++i) {
        if (i > 0) {
            EXPECT_GE(p.events[i].time, p.events[i - 1].time);
        }
        EXPECT_GE(ChordSeqRandomize::chordLaneOf(p.events[i].key), 0);
        EXPECT_LT(p.events[i].time, 16.0f + 1.5f);
    }
    EXPECT_EQ(m.randomizeSteps(false), 1);
    m.randomizeBack();
    EXPECT_EQ(std::memcmp(&chords->editPattern(0), &before, sizeof before), 0);
}

TEST(ChordRandomizeTest, GeneratedVelocitiesFollowThePatterns)
{
    // Mean 100 and no spread: every generated chord has velocity 100; at full depth the old
    // lanes are replaced by generated ones, all within whole bars.
    ChordSeqRandomize r;
    r.setDepth(1.0f);
    ChordPatternBlock p;
    ChordPattern::clear(p);
    const ChordEvent events[4] = {on(0.0f, 8, 100), off(0.5f, 8), on(1.0f, 14, 100), off(1.5f, 14)};
    for (const ChordEvent& e : events)
        p.events[p.count++] = e;
    for (int32_t round = 0; round < 5; ++round) {
        ChordPatternBlock q = p;
        r.regeneratePattern(q);
        for (int32_t i = 0; i < q.count; ++i) {
            if (q.events[i].noteOn()) {
                EXPECT_EQ(q.events[i].velocity, 100);
            }
            EXPECT_LT(q.events[i].time, 4.0f + 1.5f) << "a pattern in bar 1 stays in bar 1";
        }
    }
}

TEST_F(Chords, MidiImportTakesCommandsLoopAndStrokes)
{
    struct Case {
        std::vector<FileEvent> events;
        float loopEnd;
    };
    for (const Case& c :
         {Case{{{0, 0x90, 8, 100}, {1920, 0x80, 8, 0}}, 4.0f}, Case{{{0, 0x90, 8, 100}, {2160, 0x80, 8, 0}}, 8.0f}}) {
        const auto file = midiFile(c.events);
        ASSERT_TRUE(chords->setData(ChordProcessor::ImportId, file.data(), static_cast<int32_t>(file.size())));
        EXPECT_FLOAT_EQ(chords->editPattern(0).loopEnd, c.loopEnd);
    }
    const auto file = midiFile({{0, 0x90, 6, 90},
                                {480, 0x80, 6, 0},
                                {480, 0x90, 127, 90},
                                {960, 0x80, 127, 0},
                                {960, 0x90, 10, 60},
                                {1440, 0x80, 10, 0}});
    ASSERT_TRUE(chords->setData(ChordProcessor::ImportId, file.data(), static_cast<int32_t>(file.size())));
    const ChordPatternBlock& p = chords->editPattern(0);
    // Key 127 is dropped; with keys below 14 in the file, its last release is dropped too.
    ASSERT_EQ(p.count, 3);
    EXPECT_EQ(p.events[0].velocity, 30);
    EXPECT_FLOAT_EQ(p.events[1].time, 0.03f);
    EXPECT_EQ(p.events[2].key, 10);
    EXPECT_TRUE(p.events[2].noteOn());
}

TEST_F(Chords, TheExportPlaysThePatternOnTheChordInPlay)
{
    setPattern(0, 0.0f, 4.0f, {on(0.0f, 8, 90), off(1.0f, 8), on(2.0f, 14, 90, 1), off(3.0f, 14)});
    rig.noteOn(rig.nowSample(), 60);
    rig.noteOn(rig.nowSample(), 64);
    rig.noteOn(rig.nowSample(), 67);
    rig.run(100, 100);
    int32_t length = 0;
    const uint8_t* file = chords->bankModel().exportMidi(0, &length);
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> image(file, file + length);
    MidiFileReader reader(image.data(), length);
    EXPECT_EQ(reader.format(), 1);
    ASSERT_EQ(reader.trackCount(), 2);
    EXPECT_EQ(reader.ticksPerQuarter(), 480);
    std::vector<std::tuple<double, int, int>> notes;
    for (int32_t i = 0; i < reader.eventCount(1); ++i) {
        const MidiFileEvent& e = reader.events(1)[i];
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
            notes.emplace_back(e.time, e.data1, 1);
        else if ((e.status & 0xF0) == 0x80 || (e.status & 0xF0) == 0x90)
            notes.emplace_back(e.time, e.data1, 0);
    }
    ASSERT_GE(notes.size(), 4u);
    EXPECT_EQ(notes[0], (std::tuple<double, int, int>{0.0, 36, 1}));
    EXPECT_EQ(notes[1], (std::tuple<double, int, int>{1.0, 36, 0}));
    // The strum of type 1: each voice one strum step (2 ms at the shortest Chord Time) later.
    EXPECT_NEAR(std::get<0>(notes[2]), 2.0, 1e-6);
    EXPECT_EQ(std::get<1>(notes[2]), 36);
    EXPECT_NEAR(std::get<0>(notes[3]) - 2.0, 0.002 * 2.0, 2.0 / 480.0);
}

TEST_F(Chords, ChordTimeShowsTheTimeBetweenStrummedNotes)
{
    // A strum of type 1 over a held C major: each voice sounds the typed time after the one
    // before it.
    setPattern(0, 0.0f, 4.0f, {on(0.0f, 14, 90, 1), off(1.0f, 14)});
    for (const auto& [text, seconds] : {std::pair{"50 ms", 0.05}, {"2 ms", 0.002}, {"0.2 s", 0.2}}) {
        chords->setParameter(ChordProcessor::ChordTime,
                             chords->getParameterInfo(ChordProcessor::ChordTime)->type->parseText(text, 0.0f));
        recording().clear();
        const int64_t t0 = rig.nowSample();
        for (uint8_t key : {60, 64, 67})
            rig.noteOn(t0, key);
        rig.run(24000, 128);
        const auto ons = noteOns(t0);
        ASSERT_GE(ons.size(), 3u) << text;
        for (size_t k = 1; k < ons.size(); ++k)
            EXPECT_NEAR(static_cast<double>(ons[k].first - ons[k - 1].first), seconds * 48000.0, 1.0)
                << text << " voice " << k;
        for (uint8_t key : {60, 64, 67})
            rig.noteOff(rig.nowSample(), key);
        rig.run(4800, 128);
    }
}

TEST_F(Chords, TheBankCopiesPastesAndClears)
{
    ChordSeqMultiPatternModel& bank = chords->bankModel();
    setPattern(4, 0.0f, 8.0f, {on(0.0f, 8), off(1.0f, 8)});
    bank.copyPattern(3); // empty
    bank.pastePattern(4);
    EXPECT_EQ(chords->editPattern(4).count, 0);
    setPattern(4, 0.0f, 8.0f, {on(0.0f, 8), off(1.0f, 8)});
    bank.copyPattern(4);
    bank.pastePattern(5);
    EXPECT_EQ(chords->editPattern(5).count, 2);
    bank.clearPattern(5);
    EXPECT_EQ(chords->editPattern(5).count, 0);
    EXPECT_FLOAT_EQ(chords->editPattern(5).loopEnd, 8.0f) << "the loop stays";
    EXPECT_STREQ(bank.patternName(7), "");
    bank.selectPattern(6, 0);
    rig.run(10, 10);
    EXPECT_EQ(chords->currentPattern(), 6);
    int32_t count = 0;
    EXPECT_EQ(*bank.activePatterns(&count), 6);
    EXPECT_EQ(count, 1);
}

} // namespace

} // namespace chord_processor_unit
