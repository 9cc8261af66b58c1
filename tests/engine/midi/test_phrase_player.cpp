// The phrase player: phrases read from Standard MIDI Files, played to the sample while keys
// are held, transposed per key, looped on the bar after the last event, with tempo changes,
// latch, swing and the ends of notes when keys go.
#include "engine/midi/MidiModuleRig.h"
#include "engine/sequencers/SequencerBlocks.h"

#include "engine/midi/players/PhrasePlayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

using namespace miditest;
using seqtest::FileEvent;
using seqtest::midiFile;

namespace {

using Times = std::vector<std::tuple<int64_t, uint8_t, uint8_t>>; // time, status, key

TEST(PhraseFileReading, EventsLengthsAndBends)
{
    // Channel 3 throughout: the channel is dropped.
    const std::vector<uint8_t> file = midiFile({{0, 0x92, 60, 100},
                                                {0, 0xA2, 60, 5}, // key pressure: not taken
                                                {120, 0xB2, 7, 90},
                                                {240, 0xE2, 0, 127},
                                                {480, 0x92, 60, 0},     // note-on velocity 0: a note-off
                                                {1680, 0x82, 62, 40}}); // at 3.5 quarter notes
    const FilePhrase slot = PhraseFile::load(file.data(), static_cast<int32_t>(file.size()), false, 4.0);
    // Six events go in and the key pressure is dropped, which moves each later event one index
    // down.
    ASSERT_EQ(slot.events.size(), 5u);
    EXPECT_EQ(slot.events[0].bytes[0], EventKind::NoteOn);
    EXPECT_EQ(slot.events[0].bytes[1], 60);
    EXPECT_EQ(slot.events[0].bytes[2], 100);
    float gain = 0.0f;
    // The gain is a float inside a byte array; memcpy reads it without relying on alignment.
    std::memcpy(&gain, slot.events[0].bytes + 12, 4);
    EXPECT_EQ(gain, 1.0f);
    EXPECT_EQ(slot.events[1].bytes[0], 0xB0);
    EXPECT_FLOAT_EQ(slot.events[1].time, 0.25f);
    EXPECT_EQ(slot.events[2].bytes[0], EventKind::Pitch);
    // In a pitch event byte 1 is the upward bend range in semitones; a bend read from a file gets
    // 12.
    EXPECT_EQ(slot.events[2].bytes[1], 12);
    // A note-on with velocity 0 is stored as a real note-off with velocity 0, while the true
    // note-off after it keeps its release velocity of 40.
    EXPECT_EQ(slot.events[3].bytes[0], 0x80);
    EXPECT_EQ(slot.events[3].bytes[2], 0);
    EXPECT_EQ(slot.events[4].bytes[2], 40);
    EXPECT_FLOAT_EQ(slot.length, 4.0f) << "last event at 3.5: one bar";

    const std::vector<uint8_t> onTheLine = midiFile({{0, 0x90, 36, 100}, {1920, 0x80, 36, 0}});
    // Tick 1920 is 4.0 quarter notes, exactly one bar of the length given as the last argument.
    // The length goes to the next bar line after the last event, never the one it stands on, so
    // this phrase lasts 8.0.
    EXPECT_FLOAT_EQ(PhraseFile::load(onTheLine.data(), static_cast<int32_t>(onTheLine.size()), false, 4.0).length, 8.0f)
        << "last event on the bar line: a whole bar more";
    const FilePhrase notes = PhraseFile::load(file.data(), static_cast<int32_t>(file.size()), true, 4.0);
    // The note-on and the two note-offs remain; controller and bend are left out.
    EXPECT_EQ(notes.events.size(), 3u) << "notes only";

    // The arguments are the low and high data bytes. The centre is 64 * 128 = 8192 and the scale
    // 8064, the distance up to (0, 127), so a high byte of 96 gives 12288 - 8192 = 4096 over 8064.
    // The lowest value lies 8192 below the centre, more than the scale, and must still read as -1.
    EXPECT_FLOAT_EQ(PhraseFile::bendValue(0, 127), 1.0f);
    EXPECT_FLOAT_EQ(PhraseFile::bendValue(0, 0), -1.0f);
    EXPECT_FLOAT_EQ(PhraseFile::bendValue(0, 64), 0.0f);
    EXPECT_FLOAT_EQ(PhraseFile::bendValue(0, 96), 4096.0f / 8064.0f);

    // A header cut off inside its length field; it must give an empty phrase, as must a null
    // pointer whatever length comes with it.
    const uint8_t junk[] = {'M', 'T', 'h', 'd', 0, 0};
    EXPECT_TRUE(PhraseFile::load(junk, sizeof junk, false, 4.0).events.empty());
    EXPECT_TRUE(PhraseFile::load(nullptr, 10, false, 4.0).events.empty());
}

// Note 60 at 0.1 quarter notes to 0.5, controller 7 and note 62 at 1.0 to 1.5: one bar.
std::vector<uint8_t> fixture()
{
    return midiFile(
        {{48, 0x90, 60, 100}, {240, 0x80, 60, 0}, {480, 0xB0, 7, 90}, {480, 0x90, 62, 80}, {720, 0x80, 62, 0}});
}

// Each test starts with the fixture phrase in the first slot at 48000 Hz and 120 beats per minute.
// A quarter note is then 24000 samples and a tick 50, so tick 48 falls on sample 2400.
class Player : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(rig.load("PhrasePlayer"), nullptr);
        player = rig.moduleAs<PhrasePlayer>();
        ASSERT_NE(player, nullptr);
        const std::vector<uint8_t> file = fixture();
        ASSERT_TRUE(player->setData(PhrasePlayer::Phrase1, file.data(), static_cast<int32_t>(file.size())));
        // Runs past the loading and then clears the recording, so the tests see only what their
        // own keys cause.
        rig.run(1000, 256);
        recording().clear();
    }
    // Keeps notes and controllers from the given absolute sample on and leaves out pitch events.
    // Note-ons are written as 0x90 whatever status byte they carry, so expected lists can use
    // plain MIDI values.
    Times events(int64_t from = 0) const
    {
        Times out;
        for (const Received& r : recording().events)
            if ((r.isNoteOn() || r.isNoteOff() || (r.status() & 0xF0) == 0xB0) && r.time >= from)
                out.emplace_back(r.time, r.isNoteOn() ? 0x90 : r.status(), r.key());
        return out;
    }
    MidiRig rig{48000.0f, 120.0};
    PhrasePlayer* player = nullptr;
};

TEST_F(Player, EventsOnTheirSamplesLoopingOnTheBarForAnyBlockSize)
{
    // 24000 samples per quarter note; the phrase loops after 96000.
    const int64_t t0 = rig.nowSample();
    // One full round and the events of the second. A run of 150000 samples reaches the last of
    // them at 132000 and stops well before the third round at 192000.
    const Times expected = {{t0 + 2400, 0x90, 60},          {t0 + 12000, 0x80, 60},
                            {t0 + 24000, 0xB0, 7},          {t0 + 24000, 0x90, 62},
                            {t0 + 36000, 0x80, 62},         {t0 + 96000 + 2400, 0x90, 60},
                            {t0 + 96000 + 12000, 0x80, 60}, {t0 + 96000 + 24000, 0xB0, 7},
                            {t0 + 96000 + 24000, 0x90, 62}, {t0 + 96000 + 36000, 0x80, 62}};
    for (int32_t block : {1, 63, 256, 1000, 4096}) {
        SCOPED_TRACE(block);
        const int64_t start = rig.nowSample();
        rig.noteOn(start, 36);
        rig.run(150000, block);
        Times shifted;
        // All-notes-off, controller 123, is no part of the phrase and is left out of the
        // comparison.
        for (const auto& [t, s, k] : events(start))
            if (!(s == 0xB0 && k == 123))
                shifted.emplace_back(t - start + t0, s, k);
        // Each block size starts at a later sample, so its times were moved back to the common t0
        // and one expected list serves them all.
        EXPECT_EQ(shifted, expected);
        rig.noteOff(rig.nowSample(), 36);
        // The release needs some blocks to take effect; only then is the player idle and the
        // recording clean for the next block size.
        rig.run(1000, 256);
        recording().clear();
        EXPECT_FALSE(player->playing());
    }
}

TEST_F(Player, APhraseLoadedJustAfterANoteGoesOnFromItsNextNote)
{
    // Another slot is loaded a few samples after the note on the second beat: the playing
    // phrase finds its place again and goes on from the note after it, not a whole loop later.
    const std::vector<uint8_t> other = midiFile({{0, 0x90, 64, 100}, {240, 0x80, 64, 0}});
    for (const int64_t late : {1, 10, 23, 30})
        for (const int32_t block : {1, 256, 1024}) {
            SCOPED_TRACE(testing::Message() << late << " samples after the note, block " << block);
            const int64_t t0 = rig.nowSample();
            rig.noteOn(t0, 36);
            rig.run(24000 + late, block);
            ASSERT_TRUE(player->setData(PhrasePlayer::Phrase1 + 1, other.data(), static_cast<int32_t>(other.size())));
            // Ends one sample after the note at 96000 + 2400, whatever the value of late, so that
            // note is just included and nothing later is.
            rig.run(96000 + 2400 - 24000 - late + 1, block);
            std::vector<int64_t> starts;
            for (const Received& r : recording().noteOns())
                starts.push_back(r.time - t0);
            // The exact list catches both faults a wrong place would cause: a second start at
            // 24000 or a missing note in the next round.
            EXPECT_EQ(starts, (std::vector<int64_t>{2400, 24000, 96000 + 2400}));
            rig.noteOff(rig.nowSample(), 36);
            rig.run(1000, 256);
            recording().clear();
        }
}

TEST_F(Player, APhraseFoundAgainBetweenASwungNotesPlaceAndItsSoundStillPlaysIt)
{
    // Eighth notes swung by a whole third of an eighth: the note written at half a beat
    // (12000) sounds at 16000. Another slot loaded at 13200 makes the phrase find its place
    // between the two; the swung note has not sounded yet and must still sound.
    std::vector<FileEvent> written;
    // Four eighth notes, written 12000 samples apart and 3000 long; the last event is in the first
    // bar, so no loop falls within the 48000 samples tested.
    for (uint32_t i = 0; i < 4; ++i) {
        written.push_back({240 * i, 0x90, 60, 100});
        written.push_back({240 * i + 60, 0x80, 60, 0});
    }
    const std::vector<uint8_t> file = midiFile(written);
    ASSERT_TRUE(player->setData(PhrasePlayer::Phrase1, file.data(), static_cast<int32_t>(file.size())));
    player->setParameter(PhrasePlayer::SwingMode, 2.0f / 3.0f); // 1/8
    player->setParameter(PhrasePlayer::SwingDepth, 1.0f);
    rig.run(100, 100);
    for (const int32_t block : {1, 256, 1024}) {
        SCOPED_TRACE(block);
        recording().clear();
        const int64_t t0 = rig.nowSample();
        rig.noteOn(t0, 36);
        rig.run(13200, block);
        // The same file goes into the neighbouring slot; its contents do not matter, only that a
        // load happens while the first slot plays.
        ASSERT_TRUE(player->setData(PhrasePlayer::Phrase1 + 1, file.data(), static_cast<int32_t>(file.size())));
        rig.run(48000 - 13200, block);
        std::vector<int64_t> starts;
        for (const Received& r : recording().noteOns())
            starts.push_back(r.time - t0);
        // Exactly four: the swung note is neither lost nor played twice when the phrase finds its
        // place.
        ASSERT_EQ(starts.size(), 4u);
        EXPECT_EQ(starts[0], 0);
        EXPECT_NEAR(static_cast<double>(starts[1]), 16000.0, 1.0);
        EXPECT_EQ(starts[2], 24000);
        // Only the second eighth of each pair is delayed: 36000 + 4000 = 40000, while the notes on
        // the beat stay on their samples.
        EXPECT_NEAR(static_cast<double>(starts[3]), 40000.0, 1.0);
        rig.noteOff(rig.nowSample(), 36);
        rig.run(1000, 256);
    }
}

TEST_F(Player, EveryHeldKeyTransposesThePhrase)
{
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 36);
    rig.noteOn(t0, 43);
    // Stops before 24000, where the controller and the second note would join the list.
    rig.run(20000, 512);
    // Key 36 plays the phrase as written, and key 43, seven semitones higher, turns note 60 into
    // 67.
    EXPECT_EQ(events(),
              (Times{{t0 + 2400, 0x90, 60}, {t0 + 2400, 0x90, 67}, {t0 + 12000, 0x80, 60}, {t0 + 12000, 0x80, 67}}));

    // Monophonic: only the last key plays.
    player->setParameter(PhrasePlayer::Polyphonic, 0.0f);
    rig.noteOff(rig.nowSample(), 36);
    rig.noteOff(rig.nowSample(), 43);
    rig.run(1000, 512);
    recording().clear();
    const int64_t t1 = rig.nowSample();
    rig.noteOn(t1, 36);
    rig.noteOn(t1, 43);
    rig.run(3000, 512);
    EXPECT_EQ(events(), (Times{{t1 + 2400, 0x90, 67}}));
}

TEST_F(Player, AKeyThatGoesEndsWhatItStarted)
{
    // Two keys; 43 goes while both notes sound: its note ends at once, the other's on time.
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 36);
    rig.noteOn(t0, 43);
    // At 5000 both notes sound, from 2400 to 12000. Note 67 must end here and must not get a
    // second note-off at 12000.
    rig.noteOff(t0 + 5000, 43);
    rig.run(20000, 512);
    EXPECT_EQ(events(),
              (Times{{t0 + 2400, 0x90, 60}, {t0 + 2400, 0x90, 67}, {t0 + 5000, 0x80, 67}, {t0 + 12000, 0x80, 60}}));

    // Monophonic: a new key while a note sounds ends the old key's note, which its phrase
    // note-off (now sent for the new key) would never reach.
    player->setParameter(PhrasePlayer::Polyphonic, 0.0f);
    // Key 43 has already gone, so releasing 36 leaves no key held before the monophonic part.
    rig.noteOff(rig.nowSample(), 36);
    rig.run(1000, 512);
    recording().clear();
    const int64_t t1 = rig.nowSample();
    rig.noteOn(t1, 36);
    rig.noteOn(t1 + 5000, 48);
    rig.run(40000, 512);
    // The new key takes over the running phrase instead of restarting it: the next events stay at
    // 24000 from t1, with 62 raised by 12 to 74. The phrase's note-off at 12000 sends nothing, as
    // key 48 never started that note.
    EXPECT_EQ(events(), (Times{{t1 + 2400, 0x90, 60},
                               {t1 + 5000, 0x80, 60},
                               {t1 + 24000, 0xB0, 7},
                               {t1 + 24000, 0x90, 74},
                               {t1 + 36000, 0x80, 74}}));
}

TEST_F(Player, LatchKeepsThePhraseUntilItIsTurnedOff)
{
    player->setParameter(PhrasePlayer::Latch, 1.0f);
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 36);
    rig.noteOff(t0 + 30000, 36);
    rig.run(100000, 512);
    EXPECT_TRUE(player->playing());
    // The key went at 30000, so an event after 96000 can only come from the latched phrase.
    EXPECT_EQ(std::get<0>(events(t0 + 96000).at(0)), t0 + 96000 + 2400) << "the second round plays";
    recording().clear();
    // The key was released while Latch was on, so turning it off leaves nothing to hold the phrase
    // and it must stop by itself.
    player->setParameter(PhrasePlayer::Latch, 0.0f);
    rig.run(200000, 512);
    EXPECT_FALSE(player->playing());
    for (const Received& r : recording().events)
        EXPECT_FALSE(r.isNoteOn()) << "nothing plays after Latch goes off with no key held";
}

TEST_F(Player, ATempoChangeTimesTheFollowingEvents)
{
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 36);
    rig.run(10000, 500);
    rig.setTempo(60.0); // 48000 samples per quarter note
    rig.run(60000, 500);
    const Times got = events();
    // Guards the indexing below: note on, note off, controller and second note must all have
    // arrived.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(std::get<0>(got[1]), t0 + 12000) << "already queued at the old tempo";
    // Position at 12000: 10000 / 24000 + 2000 / 48000 = 0.458 quarter notes; 1.0 is
    // 0.542 quarter notes on at the new tempo.
    EXPECT_NEAR(static_cast<double>(std::get<0>(got[2])), static_cast<double>(t0 + 12000 + 26000), 1.0);
    EXPECT_EQ(std::get<2>(got[3]), 62);
}

TEST_F(Player, ASwungStepIsDelayed)
{
    // A note at 0.5 with the eighth-note swing at 100%: a third of a step later, 1/6 quarter.
    const std::vector<uint8_t> file = midiFile({{240, 0x90, 60, 100}, {300, 0x80, 60, 0}});
    player->setData(PhrasePlayer::Phrase1 + 1, file.data(), static_cast<int32_t>(file.size()));
    // The parameter is the slot's index divided by 12, so 1/12 picks the second slot, loaded just
    // above.
    player->setParameter(PhrasePlayer::CurPhrase, 1.0f / 12.0f);
    player->setParameter(PhrasePlayer::SwingMode, 2.0f / 3.0f);
    player->setParameter(PhrasePlayer::SwingDepth, 1.0f);
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 36);
    rig.run(20000, 256);
    const Times got = events();
    ASSERT_FALSE(got.empty());
    EXPECT_NEAR(static_cast<double>(std::get<0>(got[0]) - t0), 12000.0 + 4000.0, 1.0);
}

TEST_F(Player, KeysOffTheKeyboardAndEmptyPhrasesPlayNothing)
{
    // Key 127 would play note 60 as 151: dropped, and the phrase goes on for the next key.
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 127);
    rig.noteOn(t0 + 30000, 36);
    rig.run(120000, 512);
    // Key 127 lies 91 semitones above 36, which puts both phrase notes, at 151 and 153, past the
    // highest MIDI key. The first thing to come out is therefore the controller.
    EXPECT_EQ(events(t0).at(0), (std::tuple<int64_t, uint8_t, uint8_t>{t0 + 24000, 0xB0, 7}))
        << "no note sounds for key 127 alone; the controller goes out";
    // Key 36 comes at 30000, after both note-ons of the first round, so its first possible note is
    // at 96000 + 2400; other events come before it, hence the search.
    bool secondRound = false;
    for (const auto& [t, s, k] : events(t0))
        secondRound = secondRound || (t == t0 + 96000 + 2400 && s == 0x90 && k == 60);
    EXPECT_TRUE(secondRound) << "key 36, struck later, plays from the next round";
    rig.noteOff(rig.nowSample(), 36);
    rig.noteOff(rig.nowSample(), 127);
    rig.run(1000, 512);

    // Slot 13 does not exist and slot 12 is empty: a key starts nothing.
    for (float v : {1.0f, 11.0f / 12.0f}) {
        // 1.0 gives index 12, one past the last slot, and 11/12 gives index 11, the empty last
        // slot.
        player->setParameter(PhrasePlayer::CurPhrase, v);
        recording().clear();
        rig.noteOn(rig.nowSample(), 36);
        rig.run(100000, 512);
        // Checked while the key is still held: the player must not count as playing when it has no
        // phrase to play.
        EXPECT_FALSE(player->playing());
        for (const Received& r : recording().events)
            EXPECT_FALSE(r.isNoteOn());
        rig.noteOff(rig.nowSample(), 36);
        rig.run(100, 100);
    }
}

TEST_F(Player, PhraseBendsAddToTheLiveBendAndAreUndoneOnStop)
{
    // Half-way up at 0.25 quarter notes.
    const std::vector<uint8_t> file = midiFile({{0, 0x90, 60, 100}, {120, 0xE0, 0, 96}, {240, 0x80, 60, 0}});
    player->setData(PhrasePlayer::Phrase1 + 2, file.data(), static_cast<int32_t>(file.size()));
    player->setParameter(PhrasePlayer::CurPhrase, 2.0f / 12.0f);
    Z6PitchEvent live;
    live.bendRangeUp = 7;
    live.bendRangeDown = 5;
    live.bend = 0.75f;
    // The live bend goes straight to the player as raw event bytes; the short run and the clearing
    // after it keep it out of the bends counted below.
    player->handleMidiEvent(reinterpret_cast<const uint8_t*>(&live), 0, false);
    rig.run(10, 10);
    recording().clear();
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 36);
    // Released before the phrase's note-off at 12000, so the stop itself has to undo the phrase's
    // bend.
    rig.noteOff(t0 + 10000, 36);
    rig.run(12000, 512);
    std::vector<std::pair<int64_t, float>> bends;
    for (const Received& r : recording().events)
        if (r.status() == EventKind::Pitch) {
            bends.emplace_back(r.time, r.readFloat(4));
            EXPECT_EQ(r.bytes[1], 7);
            EXPECT_EQ(r.bytes[2], 5) << "the live bend's ranges";
        }
    ASSERT_EQ(bends.size(), 2u);
    // Tick 120 is a quarter of a beat, 6000 samples.
    EXPECT_EQ(bends[0].first, t0 + 6000);
    // The phrase's bend is 4096/8064 = 0.51, and the sum of 1.26 is held at the top of the range.
    EXPECT_FLOAT_EQ(bends[0].second, 1.0f) << "0.75 + 0.51, clamped";
    EXPECT_EQ(bends[1].first, t0 + 10000);
    EXPECT_FLOAT_EQ(bends[1].second, 0.75f) << "the stop returns to the live bend";
}

TEST_F(Player, FilesAndNamesComeBack)
{
    const std::vector<uint8_t> file = fixture();
    int32_t length = -1;
    const auto* bytes = static_cast<const uint8_t*>(player->getData(PhrasePlayer::Phrase1, &length));
    ASSERT_EQ(length, static_cast<int32_t>(file.size()));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), file);
    // A slot that was never loaded returns null and also sets the length to 0, so no caller is
    // left with the length of an earlier read.
    EXPECT_EQ(player->getData(PhrasePlayer::Phrase1 + 5, &length), nullptr);
    EXPECT_EQ(length, 0);

    // With its terminator this name takes 126 bytes, the longest accepted here; one character more
    // is refused.
    const std::string longest(125, 'x');
    EXPECT_TRUE(player->setData(PhrasePlayer::PhraseName1 + 2, longest.c_str(), 126));
    EXPECT_FALSE(player->setData(PhrasePlayer::PhraseName1 + 2, std::string(126, 'y').c_str(), 127));
    const char* name = static_cast<const char*>(player->getData(PhrasePlayer::PhraseName1 + 2, &length));
    // The whole 128-byte slot comes back, however short the name in it.
    EXPECT_EQ(length, 128);
    EXPECT_EQ(std::string(name), longest) << "a refused name keeps the one before";
    char slot[128];
    // Copied out first, so the next call does not read through a pointer the player handed out. A
    // full slot of 128 bytes must load although 127 bytes were refused above, or saved states
    // could not be restored.
    std::memcpy(slot, name, 128);
    EXPECT_TRUE(player->setData(PhrasePlayer::PhraseName1 + 3, slot, 128)) << "a saved slot loads back";
}

} // namespace
