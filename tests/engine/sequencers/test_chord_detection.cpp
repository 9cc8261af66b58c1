// Chord recognition: the chord of held keys, the chord text, one root note per trigger
// window to the sample, phrases bent onto the chord, and phrase lengths.
#include "SequencerBlocks.h"
#include "engine/midi/MidiModuleRig.h"

#include "engine/sequencers/chords/ChordDetection.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace chord_detection_unit {

using namespace miditest;
using namespace seqtest;

namespace {

using Chord = ChordDetection::Chord;

TEST(ChordRecognition, HeldKeysNameTheChord)
{
    struct Row {
        const char* what;
        std::vector<uint8_t> keys;
        int32_t type, root;
    };
    const std::vector<Row> rows = {
        {"C E G", {60, 64, 67}, 0, 0},
        {"E G C: the same pitch classes", {64, 67, 72}, 0, 0},
        {"A C E G, A lowest: A min7", {57, 60, 64, 67}, 3, 9},
        {"C E G A, C lowest: C 6", {60, 64, 67, 69}, 4, 0},
        {"E F: no shape, span 1, white lowest: 7 on F", {64, 65}, 2, 5},
        {"D# E: black lowest: min on E", {63, 64}, 1, 4},
        {"D D# E: min7 on E", {62, 63, 64}, 3, 4},
        {"a fifth: no shape, the lowest key's class", {60, 67}, 0, 0},
        {"C E G B D: maj9", {60, 64, 67, 71, 74}, 24, 0},
        {"doubled C: counts, adds nothing", {48, 60, 64, 67}, 0, 0},
    };
    for (const Row& r : rows) {
        const Chord c = ChordDetection::detectChord(r.keys.data(), static_cast<int32_t>(r.keys.size()));
        EXPECT_EQ(c.type, r.type) << r.what;
        EXPECT_EQ(c.root, r.root) << r.what;
    }
    const Chord none = ChordDetection::detectChord(nullptr, 0);
    EXPECT_EQ(none.type, -1);
    char text[16];
    ChordDetection::chordText(none, text);
    EXPECT_STREQ(text, "          ") << "a blank and nine blanks";
    Chord dSharpMin7;
    dSharpMin7.type = 3;
    dSharpMin7.root = 3;
    ChordDetection::chordText(dSharpMin7, text);
    EXPECT_STREQ(text, "D#min7     ");
}

TEST(ChordRecognition, PhraseKeysBendOntoTheChord)
{
    Chord g;
    g.type = 0;
    g.root = 7;
    EXPECT_EQ(ChordDetection::mapKeyToChord(60, g), 67) << "C4 over G sounds G4";
    EXPECT_EQ(ChordDetection::mapKeyToChord(64, g), 71) << "E4: B4";
    EXPECT_EQ(ChordDetection::mapKeyToChord(67, g), 62) << "G4: D4, the octave block stays";
    EXPECT_EQ(ChordDetection::mapKeyToChord(120, g), 120) << "above 119 untransposed";
    Chord cMinor;
    cMinor.type = 1;
    cMinor.root = 0;
    EXPECT_EQ(ChordDetection::mapKeyToChord(64, cMinor), 63) << "the third becomes minor";
    EXPECT_EQ(ChordDetection::mapKeyToChord(64, Chord()), 64) << "no chord: unchanged";
}

class Detection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(rig.load("ChordDetection"), nullptr);
        det = rig.moduleAs<ChordDetection>();
        ASSERT_NE(det, nullptr);
    }
    std::vector<std::pair<int64_t, int32_t>> noteOns() const
    {
        std::vector<std::pair<int64_t, int32_t>> out;
        for (const Received& r : recording().noteOns())
            out.push_back({r.time, r.key()});
        return out;
    }
    // A phrase over C: C4 E4 G4 a quarter note each, in a bar of four.
    static std::vector<uint8_t> phraseOverC()
    {
        return midiFile({{0, 0x90, 60, 100},
                         {240, 0x80, 60, 0},
                         {480, 0x90, 64, 100},
                         {720, 0x80, 64, 0},
                         {960, 0x90, 67, 100},
                         {1200, 0x80, 67, 0}});
    }
    MidiRig rig{48000.0f};
    ChordDetection* det = nullptr;
};

TEST_F(Detection, OneRootNoteAtTheEndOfTheTriggerWindow)
{
    det->setParameter(ChordDetection::SequencerOn, 0.0f);
    det->setParameter(ChordDetection::Latency, 0.5f); // 100 ms: 4800 samples at 48 kHz
    rig.run(10000, 512);                              // longer than the window: it starts anew
    recording().clear();
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 57, 90);
    rig.noteOn(t0 + 300, 60, 100);
    rig.noteOn(t0 + 1500, 64, 80);
    rig.noteOn(t0 + 2000, 67, 70);
    rig.run(20000, 256);
    ASSERT_EQ(noteOns(), (std::vector<std::pair<int64_t, int32_t>>{{t0 + 4800, 57}})) << "A min7 on A3";
    const Received root = recording().noteOns()[0];
    EXPECT_EQ(root.velocity(), 100) << "the highest velocity";
    EXPECT_EQ(root.bytes[24], 3) << "the chord type travels with the root";
    int32_t length = 0;
    EXPECT_STREQ(static_cast<const char*>(det->getData(ChordDetection::kChordTextId, &length)), "Amin7     ");
    EXPECT_EQ(length, 16);
    // Releasing every key ends the root.
    for (uint8_t k : {57, 60, 64, 67})
        rig.noteOff(rig.nowSample(), k);
    rig.run(100, 100);
    bool released = false;
    for (const Received& r : recording().noteOffs())
        released = released || r.key() == 57;
    EXPECT_TRUE(released);
}

TEST_F(Detection, AChordChangedOnTheLastSampleOfTheWindowSoundsAtItsEnd)
{
    // The window of 4800 samples ends at 4800, where the root is due. A key struck there, or in
    // NoteOn/NoteOff mode a key let go there, still belongs to the chord: its root sounds at
    // 4800, as for a change one sample sooner, and not a whole window later.
    det->setParameter(ChordDetection::SequencerOn, 0.0f);
    det->setParameter(ChordDetection::Latency, 0.5f);
    struct Row {
        const char* what;
        float mode;
        bool strike; // else let go
        int32_t root;
    };
    const std::vector<Row> rows = {{"A struck onto C E G", 0.0f, true, 57},
                                   {"A struck onto C E G, NoteOn/NoteOff", 1.0f, true, 57},
                                   {"G let go of A C E G, NoteOn/NoteOff", 1.0f, false, 57}};
    for (const Row& row : rows)
        for (const int64_t at : {4799, 4800})
            for (const int32_t block : {1, 256, 1024}) {
                SCOPED_TRACE(testing::Message() << row.what << " at " << at << ", block " << block);
                det->setParameter(ChordDetection::TriggerMode, row.mode);
                rig.run(10000, 512);
                recording().clear();
                const int64_t t0 = rig.nowSample();
                for (uint8_t k : {60, 64, 67})
                    rig.noteOn(t0, k);
                if (row.strike)
                    rig.noteOn(t0 + at, 57);
                else {
                    rig.noteOn(t0, 57);
                    rig.noteOff(t0 + at, 67);
                }
                rig.run(12000, block);
                std::vector<std::pair<int64_t, int32_t>> roots;
                for (const Received& r : recording().noteOns())
                    roots.push_back({r.time - t0, r.key()});
                EXPECT_EQ(roots, (std::vector<std::pair<int64_t, int32_t>>{{4800, row.root}}));
                for (uint8_t k : {57, 60, 64, 67})
                    rig.noteOff(rig.nowSample(), k);
                rig.run(100, 100);
            }
}

TEST_F(Detection, AKeyShiftedByThePatchIsReleasedByItsOwnKey)
{
    det->setParameter(ChordDetection::SequencerOn, 0.0f);
    Z6NoteEvent shifted = Z6NoteEvent::noteOn(60, 100, 5); // sounds as 65
    EXPECT_TRUE(det->handleMidiEvent(shifted.bytes(), 0, false));
    const uint8_t off[3] = {0x80, 60, 0};
    EXPECT_TRUE(det->handleMidiEvent(off, 0, false));
    int32_t length = 0;
    EXPECT_STREQ(static_cast<const char*>(det->getData(ChordDetection::kChordTextId, &length)), "F         ")
        << "note-on mode keeps the last chord";
    // Nothing stays held: a new key alone makes a single-key chord of its own.
    const uint8_t on[3] = {0x90, 62, 100};
    det->handleMidiEvent(on, 0, false);
    EXPECT_STREQ(static_cast<const char*>(det->getData(ChordDetection::kChordTextId, &length)), "D         ");
}

TEST_F(Detection, PhraseBentOntoTheHeldChord)
{
    const std::vector<uint8_t> file = phraseOverC();
    ASSERT_TRUE(det->setData(ChordDetection::Phrase1, file.data(), static_cast<int32_t>(file.size())));
    rig.noteOn(0, 55); // G3 B3 D4: G major
    rig.noteOn(0, 59);
    rig.noteOn(0, 62);
    rig.run(100000, 333);
    // Each key of the chord re-locates the phrase in place: the first note sounds once,
    // bent onto the whole chord.
    const std::vector<std::pair<int64_t, int32_t>> played = noteOns();
    ASSERT_GE(played.size(), 4u);
    EXPECT_EQ(played[0], (std::pair<int64_t, int32_t>{0, 67}));
    EXPECT_EQ(played[1], (std::pair<int64_t, int32_t>{24000, 71}));
    EXPECT_EQ(played[2], (std::pair<int64_t, int32_t>{48000, 62}));
    EXPECT_EQ(played[3], (std::pair<int64_t, int32_t>{96000, 67})) << "the phrase is one bar long";
    // Phrase 13 names no slot: playback stops, nothing breaks.
    det->setParameter(ChordDetection::CurPhrase, 1.0f);
    rig.run(48000, 256);
    EXPECT_FALSE(det->phrasePlaying());
}

TEST_F(Detection, NotesOfOneBeatSoundTogetherAtAnyBlockSize)
{
    // A triad struck on the second and the fourth beat: the phrase position is summed block by
    // block, and no note of a chord may slip a whole phrase behind its neighbours.
    std::vector<FileEvent> events;
    for (const uint32_t tick : {480u, 1440u}) {
        for (const uint8_t k : {60, 64, 67})
            events.push_back({tick, 0x90, k, 100});
        for (const uint8_t k : {60, 64, 67})
            events.push_back({tick + 240, 0x80, k, 0});
    }
    const std::vector<uint8_t> file = midiFile(events);
    ASSERT_TRUE(det->setData(ChordDetection::Phrase1, file.data(), static_cast<int32_t>(file.size())));
    for (const int32_t block : {1, 32, 64, 256, 333, 1024}) {
        SCOPED_TRACE(block);
        recording().clear();
        const int64_t t0 = rig.nowSample();
        for (uint8_t k : {60, 64, 67})
            rig.noteOn(t0, k);
        rig.run(90000, block);
        std::vector<std::tuple<int64_t, bool, int32_t>> got;
        for (const Received& r : recording().events)
            if (r.isNoteOn() || r.isNoteOff())
                got.emplace_back(r.time - t0, r.isNoteOn(), r.key());
        std::vector<std::tuple<int64_t, bool, int32_t>> expected;
        for (const int64_t at : {24000, 72000}) {
            for (const int32_t k : {60, 64, 67})
                expected.emplace_back(at, true, k);
            for (const int32_t k : {60, 64, 67})
                expected.emplace_back(at + 12000, false, k);
        }
        EXPECT_EQ(got, expected);
        for (uint8_t k : {60, 64, 67})
            rig.noteOff(rig.nowSample(), k);
        rig.run(100, 100);
    }
}

TEST_F(Detection, AKeyStruckJustAfterAPhraseNoteLetsThePhraseGoOn)
{
    // Eighth notes over C; a second key of the chord comes a few samples after the note on the
    // second beat. The phrase goes on from there: every later note on its own beat, none twice.
    std::vector<FileEvent> events;
    for (uint32_t i = 0; i < 8; ++i) {
        events.push_back({240 * i, 0x90, 60, 100});
        events.push_back({240 * i + 120, 0x80, 60, 0});
    }
    const std::vector<uint8_t> file = midiFile(events);
    ASSERT_TRUE(det->setData(ChordDetection::Phrase1, file.data(), static_cast<int32_t>(file.size())));
    for (const int64_t late : {1, 10, 23, 30})
        for (const int32_t block : {1, 256, 1024}) {
            SCOPED_TRACE(testing::Message() << late << " samples late, block " << block);
            recording().clear();
            const int64_t t0 = rig.nowSample();
            rig.noteOn(t0, 60);
            rig.noteOn(t0 + 24000 + late, 64);
            rig.run(96000, block);
            std::vector<int64_t> starts;
            for (const Received& r : recording().noteOns())
                starts.push_back(r.time - t0);
            std::vector<int64_t> expected;
            for (int64_t i = 0; i < 8; ++i)
                expected.push_back(12000 * i);
            EXPECT_EQ(starts, expected);
            rig.noteOff(rig.nowSample(), 60);
            rig.noteOff(rig.nowSample(), 64);
            rig.run(100, 100);
        }
}

TEST_F(Detection, AKeyStruckBetweenASwungNotesPlaceAndItsSoundLetsItPlay)
{
    // Eighth notes swung by a whole third of an eighth: the note written at half a beat
    // (12000) sounds at 16000. A second key at 13200 places the phrase anew between the two;
    // the swung note has not sounded yet and must still sound.
    std::vector<FileEvent> events;
    for (uint32_t i = 0; i < 4; ++i) {
        events.push_back({240 * i, 0x90, 60, 100});
        events.push_back({240 * i + 60, 0x80, 60, 0});
    }
    const std::vector<uint8_t> file = midiFile(events);
    ASSERT_TRUE(det->setData(ChordDetection::Phrase1, file.data(), static_cast<int32_t>(file.size())));
    det->setParameter(ChordDetection::SwingMode, 2.0f / 3.0f); // 1/8
    det->setParameter(ChordDetection::SwingDepth, 1.0f);
    for (const int32_t block : {1, 256, 1024}) {
        SCOPED_TRACE(block);
        recording().clear();
        const int64_t t0 = rig.nowSample();
        rig.noteOn(t0, 60);
        rig.noteOn(t0 + 13200, 64);
        rig.run(48000, block);
        std::vector<int64_t> starts;
        for (const Received& r : recording().noteOns())
            starts.push_back(r.time - t0);
        ASSERT_EQ(starts.size(), 4u);
        EXPECT_EQ(starts[0], 0);
        EXPECT_NEAR(static_cast<double>(starts[1]), 16000.0, 1.0);
        EXPECT_EQ(starts[2], 24000);
        EXPECT_NEAR(static_cast<double>(starts[3]), 40000.0, 1.0);
        rig.noteOff(rig.nowSample(), 60);
        rig.noteOff(rig.nowSample(), 64);
        rig.run(100, 100);
    }
}

TEST_F(Detection, ANoteEndsOnTheKeyItStartedAfterTheChordChanges)
{
    // Three phrase notes held over a beat; a fourth key turns C major into A min7 half-way
    // through them. Each note must end on the key it sounds, on its own beat, with Latch off
    // (where the last key-up sends All Notes Off a beat later) and with Latch on (where
    // nothing else would end them).
    const std::vector<uint8_t> file = midiFile({{0, 0x90, 60, 100},
                                                {0, 0x90, 64, 100},
                                                {0, 0x90, 67, 100},
                                                {480, 0x80, 60, 0},
                                                {480, 0x80, 64, 0},
                                                {480, 0x80, 67, 0}});
    ASSERT_TRUE(det->setData(ChordDetection::Phrase1, file.data(), static_cast<int32_t>(file.size())));
    for (const float latch : {0.0f, 1.0f})
        for (const int32_t block : {1, 256, 1024}) {
            SCOPED_TRACE(testing::Message() << "latch " << latch << ", block " << block);
            det->setParameter(ChordDetection::Latch, latch);
            rig.run(100, 100);
            recording().clear();
            const int64_t t0 = rig.nowSample();
            for (uint8_t k : {60, 64, 67})
                rig.noteOn(t0, k);
            rig.noteOn(t0 + 12000, 57);
            rig.run(25000, block);
            for (uint8_t k : {57, 60, 64, 67})
                rig.noteOff(rig.nowSample(), k);
            rig.run(2000, block);
            std::map<int32_t, int64_t> sounding;
            std::vector<std::pair<int32_t, int64_t>> lengths;
            for (const Received& r : recording().events) {
                if (r.isController(123)) {
                    for (const auto& [key, start] : sounding)
                        lengths.push_back({key, r.time - start});
                    sounding.clear();
                } else if (r.isNoteOn())
                    sounding[r.key()] = r.time;
                else if (r.isNoteOff() && sounding.count(r.key())) {
                    lengths.push_back({r.key(), r.time - sounding[r.key()]});
                    sounding.erase(r.key());
                }
            }
            EXPECT_TRUE(sounding.empty())
                << sounding.size() << " notes left sounding, the first on key " << sounding.begin()->first;
            EXPECT_EQ(lengths, (std::vector<std::pair<int32_t, int64_t>>{{60, 24000}, {64, 24000}, {67, 24000}}));
            det->setParameter(ChordDetection::Latch, 0.0f);
            rig.noteOn(rig.nowSample(), 60);
            rig.noteOff(rig.nowSample() + 10, 60);
            rig.run(100, 100);
        }
}

TEST_F(Detection, ChangingThePhraseEndsTheNotesTheOldOneSounds)
{
    // Phrase 1 holds C4 and E4 for two beats; half a beat in, phrase 2 takes over. The old
    // notes end there, with Latch off and with Latch on (where no All Notes Off follows).
    const std::vector<uint8_t> one = midiFile(
        {{0, 0x90, 60, 100}, {0, 0x90, 64, 100}, {960, 0x80, 60, 0}, {960, 0x80, 64, 0}});
    const std::vector<uint8_t> two = midiFile({{1200, 0x90, 67, 100}, {1440, 0x80, 67, 0}});
    ASSERT_TRUE(det->setData(ChordDetection::Phrase1, one.data(), static_cast<int32_t>(one.size())));
    ASSERT_TRUE(det->setData(ChordDetection::Phrase1 + 1, two.data(), static_cast<int32_t>(two.size())));
    for (const float latch : {0.0f, 1.0f})
        for (const int32_t block : {1, 256, 1024}) {
            SCOPED_TRACE(testing::Message() << "latch " << latch << ", block " << block);
            det->setParameter(ChordDetection::Latch, latch);
            det->setParameter(ChordDetection::CurPhrase, 0.0f);
            rig.run(100, 100);
            recording().clear();
            const int64_t t0 = rig.nowSample();
            rig.noteOn(t0, 60);
            rig.run(12000, block);
            det->setParameter(ChordDetection::CurPhrase, 1.0f / 12.0f);
            rig.run(60000, block);
            rig.noteOff(rig.nowSample(), 60);
            rig.run(2000, block);
            std::map<int32_t, int64_t> sounding;
            std::vector<std::pair<int32_t, int64_t>> ends;
            for (const Received& r : recording().events) {
                if (r.isController(123)) {
                    for (const auto& [key, start] : sounding)
                        ends.push_back({key, r.time - t0});
                    sounding.clear();
                } else if (r.isNoteOn()) {
                    sounding[r.key()] = r.time;
                } else if (r.isNoteOff() && sounding.erase(r.key())) {
                    ends.push_back({r.key(), r.time - t0});
                }
            }
            EXPECT_TRUE(sounding.empty()) << sounding.size() << " notes never end";
            EXPECT_EQ(ends, (std::vector<std::pair<int32_t, int64_t>>{{60, 12000}, {64, 12000}, {67, 72000}}));
            det->setParameter(ChordDetection::Latch, 0.0f);
            rig.run(100, 100);
        }
}

TEST_F(Detection, AbuttingNotesOfOneKeyPlayWholeInEitherFileOrder)
{
    // Two notes of a beat each on C4, the second struck as the first ends; files list that
    // note-off before or after the new note-on. Either way each note sounds its beat.
    const std::vector<std::vector<FileEvent>> files = {
        {{0, 0x90, 60, 100}, {480, 0x80, 60, 0}, {480, 0x90, 60, 90}, {960, 0x80, 60, 0}},
        {{0, 0x90, 60, 100}, {480, 0x90, 60, 90}, {480, 0x80, 60, 0}, {960, 0x80, 60, 0}},
    };
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(f);
        const std::vector<uint8_t> file = midiFile(files[f]);
        ASSERT_TRUE(det->setData(ChordDetection::Phrase1, file.data(), static_cast<int32_t>(file.size())));
        recording().clear();
        const int64_t t0 = rig.nowSample();
        rig.noteOn(t0, 60);
        rig.run(60000, 256);
        std::vector<std::tuple<int64_t, bool, int32_t>> got;
        for (const Received& r : recording().events)
            if (r.isNoteOn() || r.isNoteOff())
                got.emplace_back(r.time - t0, r.isNoteOn(), r.key());
        EXPECT_EQ(got, (std::vector<std::tuple<int64_t, bool, int32_t>>{
                           {0, true, 60}, {24000, false, 60}, {24000, true, 60}, {48000, false, 60}}));
        rig.noteOff(rig.nowSample(), 60);
        rig.run(100, 100);
    }
}

TEST_F(Detection, LoadingThePlayingPhraseEndsTheNotesTheOldOneSounds)
{
    // The playing phrase holds C4 and E4 for two beats; half a beat in, a phrase of G4 on the
    // third beat is loaded into its slot. The old notes end there and the new phrase goes on
    // from its place, with Latch off and with Latch on (where no All Notes Off follows).
    const std::vector<uint8_t> one = midiFile(
        {{0, 0x90, 60, 100}, {0, 0x90, 64, 100}, {960, 0x80, 60, 0}, {960, 0x80, 64, 0}});
    const std::vector<uint8_t> two = midiFile({{1200, 0x90, 67, 100}, {1440, 0x80, 67, 0}});
    for (const float latch : {0.0f, 1.0f})
        for (const int32_t block : {1, 256, 1024}) {
            SCOPED_TRACE(testing::Message() << "latch " << latch << ", block " << block);
            ASSERT_TRUE(det->setData(ChordDetection::Phrase1, one.data(), static_cast<int32_t>(one.size())));
            det->setParameter(ChordDetection::Latch, latch);
            rig.run(100, 100);
            recording().clear();
            const int64_t t0 = rig.nowSample();
            rig.noteOn(t0, 60);
            rig.run(12000, block);
            ASSERT_TRUE(det->setData(ChordDetection::Phrase1, two.data(), static_cast<int32_t>(two.size())));
            rig.run(60000, block);
            rig.noteOff(rig.nowSample(), 60);
            rig.run(2000, block);
            std::map<int32_t, int64_t> sounding;
            std::vector<std::pair<int32_t, int64_t>> ends;
            for (const Received& r : recording().events) {
                if (r.isController(123)) {
                    for (const auto& [key, start] : sounding)
                        ends.push_back({key, r.time - t0});
                    sounding.clear();
                } else if (r.isNoteOn()) {
                    sounding[r.key()] = r.time;
                } else if (r.isNoteOff() && sounding.erase(r.key())) {
                    ends.push_back({r.key(), r.time - t0});
                }
            }
            EXPECT_TRUE(sounding.empty()) << sounding.size() << " notes never end";
            EXPECT_EQ(ends, (std::vector<std::pair<int32_t, int64_t>>{{60, 12000}, {64, 12000}, {67, 72000}}));
            det->setParameter(ChordDetection::Latch, 0.0f);
            rig.run(100, 100);
        }
}

TEST_F(Detection, ASavedPatchKeepsThePhrasesAndTheirNames)
{
    const std::vector<uint8_t> file = phraseOverC();
    ASSERT_TRUE(det->setData(ChordDetection::Phrase1 + 2, file.data(), static_cast<int32_t>(file.size())));
    const char name[] = "Walk up";
    ASSERT_TRUE(det->setData(ChordDetection::PhraseName1 + 2, name, sizeof name));
    // A file with a track name: the reader marks the end of a text in the image it parses,
    // over the next event's first byte, and the patch must save the file as it came.
    const std::vector<uint8_t> named = {'M',  'T',  'h',  'd',  0,   0,   0,    6,    0,    0,    0,
                                        1,    0x01, 0xE0, 'M',  'T', 'r', 'k',  0,    0,    0,    21,
                                        0x00, 0xFF, 0x03, 0x04, 'W', 'a', 'l',  'k',  0x60, 0x90, 60,
                                        100,  0x83, 0x60, 0x80, 60,  0,   0x00, 0xFF, 0x2F, 0x00};
    ASSERT_TRUE(det->setData(ChordDetection::Phrase1 + 3, named.data(), static_cast<int32_t>(named.size())));
    det->setParameter(ChordDetection::CurPhrase, 2.0f / 12.0f);
    int32_t length = 0;
    const char* text = rig.patch->writeState(&length);
    ASSERT_NE(text, nullptr);
    const std::string saved(text, static_cast<size_t>(length));

    MidiRig other{48000.0f};
    other.patch = other.instance->loadPatchFromState(saved.data(), static_cast<int32_t>(saved.size()));
    ASSERT_NE(other.patch, nullptr);
    other.instance->setPatch(0, other.patch);
    other.run(1, 1);
    auto* back = other.moduleAs<ChordDetection>();
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(static_cast<const char*>(back->getData(ChordDetection::PhraseName1 + 2, &length)), name);
    const auto* kept = static_cast<const uint8_t*>(back->getData(ChordDetection::Phrase1 + 3, &length));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(kept, kept + length), named) << "the file came back changed";
    // The phrase plays from the loaded patch, bent onto G major.
    recording().clear();
    const int64_t t0 = other.nowSample();
    for (uint8_t key : {55, 59, 62})
        other.noteOn(t0, key);
    other.run(50000, 333);
    std::vector<std::pair<int64_t, int32_t>> played;
    for (const Received& r : recording().noteOns())
        played.push_back({r.time - t0, r.key()});
    ASSERT_GE(played.size(), 3u) << "the loaded patch lost the phrase";
    EXPECT_EQ(played[0], (std::pair<int64_t, int32_t>{0, 67}));
    EXPECT_EQ(played[1], (std::pair<int64_t, int32_t>{24000, 71}));
    EXPECT_EQ(played[2], (std::pair<int64_t, int32_t>{48000, 62}));
}

TEST_F(Detection, PhraseLengthRunsToTheNextBarLine)
{
    for (const auto& [tick, bars] : std::vector<std::pair<uint32_t, int>>{{1915, 1}, {1920, 2}}) {
        const std::vector<uint8_t> file = midiFile({{0, 0x90, 60, 100}, {tick, 0x80, 60, 0}});
        ASSERT_TRUE(det->setData(ChordDetection::Phrase1, file.data(), static_cast<int32_t>(file.size())));
        recording().clear();
        rig.noteOn(rig.nowSample(), 60);
        const int64_t t0 = rig.nowSample();
        rig.run(24000 * 4 * bars + 100, 512);
        std::vector<int64_t> starts;
        for (const auto& n : noteOns())
            starts.push_back(n.first - t0);
        ASSERT_EQ(starts.size(), 2u) << tick;
        EXPECT_EQ(starts[1], 96000 * bars) << tick;
        rig.noteOff(rig.nowSample(), 60);
        rig.run(10, 10);
    }
}

} // namespace

} // namespace chord_detection_unit
