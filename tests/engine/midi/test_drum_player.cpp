// The drum-file player: one drum phrase per key of the trigger octave, each looping on its
// own, notes on their samples, latch, and the ends of notes when a slot stops or changes.
#include "engine/midi/MidiModuleRig.h"
#include "engine/sequencers/SequencerBlocks.h"

#include "engine/midi/players/DrumPlayer.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace miditest;
using seqtest::midiFile;

namespace {

using Times = std::vector<std::tuple<int64_t, uint8_t, uint8_t>>; // time, status, key

class Drums : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(rig.load("DrumPlayer"), nullptr);
        drums = rig.moduleAs<DrumPlayer>();
        ASSERT_NE(drums, nullptr);
        // Slot 1: kick at 0 and 1.0; slot 2: hat at 0.5. Controllers are not taken.
        load(0,
             midiFile(
                 {{0, 0x99, 36, 100}, {0, 0xB9, 7, 100}, {120, 0x89, 36, 0}, {480, 0x99, 36, 90}, {600, 0x99, 36, 0}}));
        load(1, midiFile({{240, 0x90, 42, 70}, {360, 0x80, 42, 0}}));
        rig.run(1000, 256);
        recording().clear();
    }
    void load(int32_t slot, const std::vector<uint8_t>& file)
    {
        ASSERT_TRUE(drums->setData(DrumPlayer::Phrase1 + slot, file.data(), static_cast<int32_t>(file.size())));
    }
    Times notes(int64_t from = 0) const
    {
        Times out;
        for (const Received& r : recording().events)
            if ((r.isNoteOn() || r.isNoteOff()) && r.time >= from)
                out.emplace_back(r.time, r.isNoteOn() ? 0x90 : 0x80, r.key());
        return out;
    }
    MidiRig rig{48000.0f, 120.0};
    DrumPlayer* drums = nullptr;
};

TEST_F(Drums, TheTriggerOctaveSelectsTheSlots)
{
    EXPECT_EQ(drums->triggerBase(), 36) << "C1 by default";
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 36);
    rig.noteOn(t0, 47);
    rig.noteOn(t0, 48);
    rig.run(10, 10);
    EXPECT_TRUE(drums->slotPlaying(0));
    EXPECT_TRUE(drums->slotPlaying(11)) << "an empty slot plays nothing but is marked playing";
    // Key 48 passes through at once; slot 1 plays its kick (key 36) at 0; 36 and 47 are
    // not passed on.
    EXPECT_EQ(notes(), (Times{{t0, 0x90, 48}, {t0, 0x90, 36}}));
    for (const auto& [v, base] : std::vector<std::pair<float, int32_t>>{{0.0f, 0}, {1.0f, 108}, {0.85f, 96}}) {
        drums->setParameter(DrumPlayer::TriggerOctave, v);
        rig.run(1, 1);
        EXPECT_EQ(drums->triggerBase(), base) << v;
    }
}

TEST_F(Drums, SlotsInterleaveOnTheirSamplesForAnyBlockSize)
{
    drums->setParameter(DrumPlayer::Latch, 0.0f);
    for (int32_t block : {1, 100, 512, 4096}) {
        SCOPED_TRACE(block);
        const int64_t t0 = rig.nowSample();
        rig.noteOn(t0, 36);
        rig.noteOn(t0, 37);
        rig.run(100000, block);
        const Times expected = {{t0, 0x90, 36},         {t0 + 6000, 0x80, 36},  {t0 + 12000, 0x90, 42},
                                {t0 + 18000, 0x80, 42}, {t0 + 24000, 0x90, 36}, {t0 + 30000, 0x80, 36},
                                {t0 + 96000, 0x90, 36}};
        EXPECT_EQ(notes(), expected);
        rig.noteOff(rig.nowSample(), 36);
        rig.noteOff(rig.nowSample(), 37);
        rig.run(100, 100);
        recording().clear();
    }
}

TEST_F(Drums, LatchAndReleases)
{
    // Latch on: a released key's slot plays on until Latch goes off with no key held.
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 36);
    rig.noteOff(t0 + 100, 36);
    rig.run(100000, 512);
    EXPECT_TRUE(drums->slotPlaying(0));
    drums->setParameter(DrumPlayer::Latch, 0.0f);
    rig.run(10, 10);
    EXPECT_FALSE(drums->slotPlaying(0));
    rig.run(1000, 512);
    recording().clear();

    // Latch off: releasing 37 while its hat sounds ends it at once; slot 1 goes on.
    const int64_t t1 = rig.nowSample();
    rig.noteOn(t1, 36);
    rig.noteOn(t1, 37);
    rig.noteOff(t1 + 15000, 37);
    rig.run(30000, 512);
    EXPECT_EQ(notes(), (Times{{t1, 0x90, 36},
                              {t1 + 6000, 0x80, 36},
                              {t1 + 12000, 0x90, 42},
                              {t1 + 15000, 0x80, 42},
                              {t1 + 24000, 0x90, 36}}));
    EXPECT_TRUE(drums->slotPlaying(0));
    EXPECT_FALSE(drums->slotPlaying(1));

    // The octave moves while 36 is held: its release still stops slot 1.
    drums->setParameter(DrumPlayer::TriggerOctave, 0.4f);
    rig.run(10, 10);
    rig.noteOff(rig.nowSample(), 36);
    rig.run(10, 10);
    EXPECT_FALSE(drums->slotPlaying(0));
}

TEST_F(Drums, ReplacingAPlayingPhraseEndsItsNotes)
{
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 36);
    rig.run(3000, 512); // the kick sounds
    load(0, midiFile({{960, 0x90, 40, 100}, {1200, 0x80, 40, 0}}));
    rig.run(60000, 512);
    const Times got = notes();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(std::get<1>(got[1]), 0x80);
    EXPECT_EQ(std::get<2>(got[1]), 36) << "the old kick is ended";
    EXPECT_LT(std::get<0>(got[1]), t0 + 6000);
    EXPECT_EQ(got[2], (std::tuple<int64_t, uint8_t, uint8_t>{t0 + 48000, 0x90, 40})) << "the new phrase from its place";
}

TEST_F(Drums, AbuttingNotesOfOneKeyPlayWholeInEitherFileOrder)
{
    // Two kicks of a beat each, the second struck as the first ends: files list that note-off
    // before or after the new note-on. Either way each kick sounds its beat, none for no time.
    const std::vector<std::vector<seqtest::FileEvent>> files = {
        {{0, 0x90, 36, 100}, {480, 0x80, 36, 0}, {480, 0x90, 36, 90}, {960, 0x80, 36, 0}},
        {{0, 0x90, 36, 100}, {480, 0x90, 36, 90}, {480, 0x80, 36, 0}, {960, 0x80, 36, 0}},
        {{0, 0x90, 36, 100}, {480, 0x90, 36, 90}, {480, 0x90, 36, 0}, {960, 0x90, 36, 0}},
    };
    drums->setParameter(DrumPlayer::Latch, 0.0f);
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(f);
        load(2, midiFile(files[f]));
        rig.run(10, 10);
        recording().clear();
        const int64_t t0 = rig.nowSample();
        rig.noteOn(t0, 38);
        rig.run(60000, 256);
        EXPECT_EQ(notes(),
                  (Times{{t0, 0x90, 36}, {t0 + 24000, 0x80, 36}, {t0 + 24000, 0x90, 36}, {t0 + 48000, 0x80, 36}}));
        rig.noteOff(rig.nowSample(), 38);
        rig.run(100, 100);
    }
}

TEST_F(Drums, APhraseLoadedJustAfterANoteGoesOnFromItsNextNote)
{
    // Eighth-note kicks; the slot's phrase is loaded anew a few samples after the kick on the
    // second beat. The slot goes on from its next kick, none lost and none twice.
    std::vector<seqtest::FileEvent> events;
    for (uint32_t i = 0; i < 8; ++i) {
        events.push_back({240 * i, 0x90, 36, 100});
        events.push_back({240 * i + 120, 0x80, 36, 0});
    }
    const std::vector<uint8_t> file = midiFile(events);
    for (const int64_t late : {1, 10, 23, 30})
        for (const int32_t block : {1, 256, 1024}) {
            SCOPED_TRACE(testing::Message() << late << " samples after the kick, block " << block);
            load(0, file);
            rig.run(10, 10);
            recording().clear();
            const int64_t t0 = rig.nowSample();
            rig.noteOn(t0, 36);
            rig.run(24000 + late, block);
            load(0, file);
            rig.run(72000 - late, block);
            std::vector<int64_t> starts;
            for (const Received& r : recording().noteOns())
                starts.push_back(r.time - t0);
            EXPECT_EQ(starts, (std::vector<int64_t>{0, 12000, 24000, 36000, 48000, 60000, 72000, 84000}));
            drums->setParameter(DrumPlayer::Latch, 0.0f);
            rig.noteOff(rig.nowSample(), 36);
            rig.run(10, 10);
            drums->setParameter(DrumPlayer::Latch, 1.0f);
            rig.run(10, 10);
        }
}

TEST_F(Drums, APhraseLoadedBetweenASwungNotesPlaceAndItsSoundStillPlaysIt)
{
    // Eighth-note kicks swung by a whole third of an eighth: the kick written at half a beat
    // (12000) sounds at 16000. The slot's phrase loaded anew at 13200, between the two, still
    // lets that kick sound.
    std::vector<seqtest::FileEvent> events;
    for (uint32_t i = 0; i < 4; ++i) {
        events.push_back({240 * i, 0x90, 36, 100});
        events.push_back({240 * i + 60, 0x80, 36, 0});
    }
    const std::vector<uint8_t> file = midiFile(events);
    drums->setParameter(DrumPlayer::SwingMode, 2.0f / 3.0f); // 1/8
    drums->setParameter(DrumPlayer::SwingDepth, 1.0f);
    drums->setParameter(DrumPlayer::Latch, 0.0f);
    for (const int32_t block : {1, 256, 1024}) {
        SCOPED_TRACE(block);
        load(0, file);
        rig.run(10, 10);
        recording().clear();
        const int64_t t0 = rig.nowSample();
        rig.noteOn(t0, 36);
        rig.run(13200, block);
        load(0, file);
        rig.run(48000 - 13200, block);
        std::vector<int64_t> starts;
        for (const Received& r : recording().noteOns())
            starts.push_back(r.time - t0);
        ASSERT_EQ(starts.size(), 4u);
        EXPECT_EQ(starts[0], 0);
        EXPECT_NEAR(static_cast<double>(starts[1]), 16000.0, 1.0);
        EXPECT_EQ(starts[2], 24000);
        EXPECT_NEAR(static_cast<double>(starts[3]), 40000.0, 1.0);
        rig.noteOff(rig.nowSample(), 36);
        rig.run(10, 10);
    }
}

TEST_F(Drums, LengthsEndOnTheBar)
{
    const std::vector<uint8_t> a = midiFile({{0, 0x90, 36, 100}, {3792, 0x80, 36, 0}}); // 7.9
    const std::vector<uint8_t> b = midiFile({{0, 0x90, 36, 100}, {3840, 0x80, 36, 0}}); // 8.0
    EXPECT_FLOAT_EQ(PhraseFile::load(a.data(), static_cast<int32_t>(a.size()), true, 4.0).length, 8.0f);
    EXPECT_FLOAT_EQ(PhraseFile::load(b.data(), static_cast<int32_t>(b.size()), true, 4.0).length, 12.0f);
}

} // namespace
