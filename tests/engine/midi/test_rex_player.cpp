// The REX loop player: variation blocks in and out, the loop's notes on their samples with
// the key's velocity and transposition, split keys, pass length, mutes, latch, the display
// table, editing commands, the randomizer and the import of REX loops through the patch.
#include "engine/midi/MidiModuleRig.h"

#include "engine/core/content/rex/RexLoader.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/midi/players/RexPlayer.h"
#include "../core/content/rex/RexLoops.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <tuple>

using namespace miditest;

namespace {

using Times = std::vector<std::tuple<int64_t, uint8_t, uint8_t>>; // time, status, key

// Turns a variation into the raw bytes setData takes, which are the record's own memory layout,
// header first and events after it. By default the bytes are cut to the length its count needs, so
// 4 events give 4 x 32 + 8 = 136 bytes. An explicit length leaves the count as it is, so a test
// can build a block whose length and count disagree; bytes past the record come out zero.
std::vector<uint8_t> block(const RexVariation& v, int32_t length = -1)
{
    std::vector<uint8_t> b(reinterpret_cast<const uint8_t*>(&v),
                           reinterpret_cast<const uint8_t*>(&v) + RexVariation::kBytes);
    b.resize(static_cast<size_t>(length < 0 ? v.blockLength() : length));
    return b;
}

// count events, one every `step` beats, slices 0..count-1.
RexVariation evenly(int32_t count, float step, float loopEnd)
{
    RexVariation v;
    v.count = count;
    v.loopEnd = loopEnd;
    // Slice i sits on note 24 + i in this player, so a test can tell from the key of a recorded
    // note which event was struck. The loop end is independent of the spacing, and events may lie
    // past it or stop well short of it.
    for (int32_t i = 0; i < count; ++i)
        v.events[i] = RexPattern::sliceEvent(i, step * static_cast<float>(i));
    return v;
}

// Fixture with a RexPlayer running at 48 kHz and 120 bpm, so one beat is 24000 samples. The first
// variation holds four slices a beat apart in a loop of four beats, and a full pass therefore
// takes 96000 samples. Tests drive keys through the rig, change the player directly through
// setParameter and setData, and read the result from the shared recording.
class Rex : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(rig.load("RexPlayer"), nullptr);
        rex = rig.moduleAs<RexPlayer>();
        ASSERT_NE(rex, nullptr);
        // With the original length the pass ends where the variation's loop end says, which is
        // what lets the tests count on 4 beats.
        rex->setParameter(RexPlayer::Length, 0.0f); // "Original"
        setVariation(0, evenly(4, 1.0f, 4.0f));
        // A short run lets the player take up the setting and the variation before a test begins.
        // The recording is emptied afterwards, and because the rig's clock has moved on, tests
        // measure from nowSample() and not from 0.
        rig.run(100, 100);
        recording().clear();
    }
    // Goes through setData, so the block passes the same checks as any other and lands in both the
    // live and the stored copy; a later Revert comes back to it. The assertion leaves this helper
    // only, not the test that called it.
    void setVariation(int32_t i, const RexVariation& v)
    {
        const auto b = block(v);
        ASSERT_TRUE(rex->setData(RexPlayer::Variation1 + i, b.data(), static_cast<int32_t>(b.size())));
    }
    // Note-ons and note-offs in the order they were recorded, with controllers left out. The
    // status is normalized to 0x10 for on and 0x80 for off, so expected lists don't depend on the
    // recorded status byte. Order matters at equal times: an off listed before an on at the same
    // sample was sent first.
    Times notes(int64_t from = 0) const
    {
        Times out;
        for (const Received& r : recording().events)
            if ((r.isNoteOn() || r.isNoteOff()) && r.time >= from)
                out.emplace_back(r.time, r.isNoteOn() ? 0x10 : 0x80, r.key());
        return out;
    }
    // Reads an answer of exactly four bytes. No answer or another size gives 0, so an expected
    // value other than 0 also proves that the answer came.
    int32_t answerInt(int32_t id)
    {
        int32_t n = 0;
        const void* p = rex->getData(id, &n);
        int32_t v = 0;
        if (p && n == 4)
            std::memcpy(&v, p, 4);
        return v;
    }
    MidiRig rig{48000.0f, 120.0};
    RexPlayer* rex = nullptr;
};

TEST_F(Rex, AFullVariationBlockRoundTripsAndBadBlocksAreRefused)
{
    // 92 events fill the record: 92 x 32 + 8 = 2952 bytes. At an eighth of a beat the last one
    // starts at 11.5, inside the loop end of 12. The fields changed below make the comparison
    // notice a flag, kind or velocity lost on the way.
    RexVariation full = evenly(92, 0.125f, 12.0f);
    full.events[7].flags = 1;
    full.events[9].kind = 0x80;
    full.events[3].velocity = 77;
    const auto b = block(full);
    ASSERT_EQ(b.size(), 2952u);
    ASSERT_TRUE(rex->setData(RexPlayer::Variation1 + 2, b.data(), 2952));
    int32_t n = 0;
    const auto* back = static_cast<const uint8_t*>(rex->getData(RexPlayer::Variation1 + 2, &n));
    ASSERT_EQ(n, 2952);
    EXPECT_EQ(std::vector<uint8_t>(back, back + n), b);
    EXPECT_EQ(std::memcmp(&rex->storedVariation(2), b.data(), 2952), 0) << "the stored copy is the block";

    // A short variation answers count x 32 + 8 bytes; a fresh live variation is empty.
    rex->getData(RexPlayer::Variation1, &n);
    EXPECT_EQ(n, 4 * 32 + 8);
    rex->getData(RexPlayer::Variation1 + 3, &n);
    EXPECT_EQ(n, 8);

    // Rows are laid over a valid block of two events, which needs 2 x 32 + 8 = 72 bytes. The
    // second row is short by a single byte: 5 events need 168 and 167 are given.
    struct Bad {
        const char* what;
        int32_t count;
        int32_t length;
        float loopEnd;
        uint8_t kind;
        float time;
    };
    const float nan = std::nanf("");
    for (const Bad& bad :
         {Bad{"shorter than the header", 0, 7, 4.0f, 0x10, 0.0f},
          Bad{"events past the block", 5, 5 * 32 + 7, 4.0f, 0x10, 0.0f},
          Bad{"count above 92", 93, 2952, 4.0f, 0x10, 0.0f}, Bad{"negative count", -1, 2952, 4.0f, 0x10, 0.0f},
          Bad{"longer than the record", 92, 2953, 4.0f, 0x10, 0.0f}, Bad{"loop end no number", 2, 72, nan, 0x10, 0.0f},
          Bad{"unknown kind", 2, 72, 4.0f, 0x30, 0.0f}, Bad{"time no number", 2, 72, 4.0f, 0x10, nan},
          Bad{"time beyond any loop", 2, 72, 4.0f, 0x10, 1e9f}}) {
        RexVariation v = evenly(2, 1.0f, 4.0f);
        v.loopEnd = bad.loopEnd;
        v.events[1].kind = bad.kind;
        v.events[1].time = bad.time;
        // The buffer holds at least the 8 header bytes, so the count can be written even for the
        // row that announces 7. The count goes in after the block is cut, since block() would
        // otherwise size the bytes by it; setData still gets the row's own length.
        auto raw = block(v, std::max(bad.length, 8));
        std::memcpy(raw.data(), &bad.count, 4);
        EXPECT_FALSE(rex->setData(RexPlayer::Variation1 + 2, raw.data(), bad.length)) << bad.what;
        // The 92 events stored above must still answer in full, so a refused block may not leave a
        // partly written variation behind.
        rex->getData(RexPlayer::Variation1 + 2, &n);
        EXPECT_EQ(n, 2952) << bad.what << ": nothing changed";
    }
    // The variation block may carry the whole record behind fewer events.
    RexVariation two = evenly(2, 1.0f, 4.0f);
    // All 2952 bytes are sent with a count of 2. The answer shrinks to 72 bytes because its length
    // follows the count, not the length that was received.
    const auto padded = block(two, 2952);
    EXPECT_TRUE(rex->setData(RexPlayer::Variation1 + 2, padded.data(), 2952));
    rex->getData(RexPlayer::Variation1 + 2, &n);
    EXPECT_EQ(n, 72);
}

// An event's first 32 bytes travel on as the children's note: what its zero fields, velocity,
// slice and flags carry in a block is held to their ranges when it is read, so no child ever
// gets a transposition of 2^31 - 1; a note above 127 refuses the block.
TEST_F(Rex, ABlocksFieldsAreHeldToTheirRangesBeforeTheyPlay)
{
    RexVariation wild = evenly(2, 1.0f, 4.0f);
    // Overwrites the whole record, but the count stays 2, so the block sent carries the first two
    // events.
    for (RexEvent& e : wild.events) {
        std::fill(std::begin(e.zero), std::end(e.zero), uint8_t{0x7F});
        e.zero[0] = 0xFF;
        e.zero16 = -1;
        e.velocity = 200;
        e.slice = -5;
        // Sets the bits between the sign and the lowest one, which is the mute. The 0 expected
        // below shows that the extra bits are dropped; clamping the number to 1 would have muted
        // the event.
        e.flags = 0x7FFFFFFE;
    }
    // One slice below the range and one above it: -5 must come back as 0 and 1000 as the last
    // slice a variation can hold.
    wild.events[1].slice = 1000;
    setVariation(0, wild);
    const RexVariation& held = rex->storedVariation(0);
    for (int32_t i = 0; i < 2; ++i) {
        const RexEvent& e = held.events[i];
        EXPECT_EQ(std::vector<uint8_t>(std::begin(e.zero), std::end(e.zero)), std::vector<uint8_t>(5, 0)) << i;
        EXPECT_EQ(e.zero16, 0);
        EXPECT_EQ(e.velocity, 127);
        EXPECT_EQ(e.flags, 0);
    }
    EXPECT_EQ(held.events[0].slice, 0);
    EXPECT_EQ(held.events[1].slice, RexVariation::kEvents - 1);

    // Key 60 transposes by 60 - 36 - 24 = 0, so a pitch other than zero could come only from the
    // block's fields. 30000 samples take in the beats at 0 and 24000, hence two notes.
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 60);
    rig.run(30000, 256);
    const auto ons = recording().noteOns();
    ASSERT_EQ(ons.size(), 2u);
    for (const Received& on : ons) {
        EXPECT_EQ(on.readInt(4), 0) << "no transposition but the key's, as pitch";
        EXPECT_EQ(on.bytes[3], 0);
        EXPECT_EQ(on.bytes[16], 0);
    }
    rig.noteOff(rig.nowSample(), 60);
    rig.run(10, 10);

    // The first event is fine and the second is not, and the block is refused as a whole. Unlike
    // velocity and slice, a note out of range is not clamped.
    RexVariation high = evenly(2, 1.0f, 4.0f);
    high.events[1].note = 200;
    const auto b = block(high);
    EXPECT_FALSE(rex->setData(RexPlayer::Variation1, b.data(), static_cast<int32_t>(b.size())));
    EXPECT_EQ(rex->storedVariation(0).events[0].zero16, 0) << "the variation stays";
}

TEST_F(Rex, TheLoopPlaysOnItsSamplesWithTheKeysVelocityAndPitch)
{
    // The same samples are expected for every block size, from one sample per block to blocks in
    // which an event lies far from the start.
    for (int32_t blockSize : {1, 64, 1000, 4096}) {
        SCOPED_TRACE(blockSize);
        const int64_t t0 = rig.nowSample();
        rig.noteOn(t0, 62, 90); // split C1 (36): transposition 62 - 36 - 24 = 2
        // Runs 4000 samples past the pass of 96000, so that the first slice of the second pass is
        // recorded too and shows that the loop comes round without a gap.
        rig.run(100000, blockSize);
        // 120 bpm at 48 kHz: 24000 samples a beat; each note ends the one before.
        const Times expected = {{t0, 0x10, 24},         {t0 + 24000, 0x80, 24}, {t0 + 24000, 0x10, 25},
                                {t0 + 48000, 0x80, 25}, {t0 + 48000, 0x10, 26}, {t0 + 72000, 0x80, 26},
                                {t0 + 72000, 0x10, 27}, {t0 + 96000, 0x80, 27}, {t0 + 96000, 0x10, 24}};
        EXPECT_EQ(notes(t0), expected);
        const auto ons = recording().noteOns();
        ASSERT_FALSE(ons.empty());
        EXPECT_EQ(ons[0].velocity(), 90);
        EXPECT_FLOAT_EQ(ons[0].fineTune(), 2.0f) << "the transposition as the event's pitch";
        EXPECT_FLOAT_EQ(ons[0].gain(), 1.0f);
        EXPECT_EQ(ons[0].readInt(20), 0) << "the child chooses the slice by the note";
        // The slice struck at 96000 still sounds here, so the stop has a note to end.
        rig.noteOff(rig.nowSample(), 62);
        rig.run(10, 10);
        EXPECT_FALSE(rex->playing());
        const auto& events = recording().events;
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const Received& r) { return r.isController(123); }))
            << "the stop ends every note";
        recording().clear();
    }
    // Key 66 lies 66 - 36 - 24 = 6 semitones up, and half tracking leaves 3. At double speed a
    // beat takes 12000 samples, so the 30000 run below hold the slices at 0, 12000 and 24000.
    rex->setParameter(RexPlayer::Keytrack, 0.5f);
    rex->setParameter(RexPlayer::Speed, 1.0f); // "Double"
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 66);
    rig.run(30000, 256);
    const auto ons = recording().noteOns();
    ASSERT_GE(ons.size(), 3u);
    EXPECT_FLOAT_EQ(ons[0].fineTune(), 3.0f) << "half of 6 semitones";
    EXPECT_EQ(ons[1].time - t0, 12000) << "double speed halves the beat";
}

TEST_F(Rex, ASettingTurnedJustAfterASliceStartsDoesNotStrikeItAgain)
{
    // The quantize depth turned a few samples after the slice on the second beat: the loop
    // finds its place again and goes on, each slice struck once, on its beat.
    for (const int64_t late : {1, 10, 23, 30})
        for (const int32_t blockSize : {1, 256, 1024}) {
            SCOPED_TRACE(testing::Message() << late << " samples after the slice, block " << blockSize);
            // Puts the depth back from the round before, so that the change to 0.5 further down is
            // a real change in every round.
            rex->setParameter(RexPlayer::HQDepth, 0.0f);
            rig.run(10, 10);
            recording().clear();
            const int64_t t0 = rig.nowSample();
            rig.noteOn(t0, 62, 90);
            // Stops a few samples into the second slice. With the larger blocks the run need not
            // end on a multiple of the block size, so the change falls at different places in the
            // stream of blocks.
            rig.run(24000 + late, blockSize);
            rex->setParameter(RexPlayer::HQDepth, 0.5f); // the slices lie on the grid: no move
            // Ends exactly one pass after the key. The slice that opens the next pass, at 96000,
            // falls just outside, which leaves four notes to compare.
            rig.run(96000 - 24000 - late, blockSize);
            std::vector<std::pair<int64_t, int32_t>> struck;
            for (const Received& r : recording().noteOns())
                struck.push_back({r.time - t0, r.key()});
            EXPECT_EQ(struck,
                      (std::vector<std::pair<int64_t, int32_t>>{{0, 24}, {24000, 25}, {48000, 26}, {72000, 27}}));
            rig.noteOff(rig.nowSample(), 62);
            rig.run(10, 10);
        }
}

TEST_F(Rex, SplitKeysStartTheLoopOrPlaySingleSlices)
{
    // 24 slices take the notes 24 to 47. Key 47 is therefore the last that plays a slice, while 23
    // and 127 lie on either side and must stay silent when they are below the split.
    setVariation(0, evenly(24, 0.125f, 4.0f));
    struct Case {
        float split;
        uint8_t key;
        bool loop;
        int32_t slice; // note sent at once, -1 none
    };
    // Split list: 0, 24, 36, 48, 60, 72, 84, 128 at steps of 1/7.
    for (const Case& c :
         {Case{3.0f / 7, 47, false, 47}, Case{3.0f / 7, 23, false, -1}, Case{3.0f / 7, 48, true, -1},
          Case{1.0f, 127, false, -1}, Case{1.0f, 30, false, 30}, Case{0.0f, 30, true, -1}, Case{0.0f, 0, true, -1}}) {
        SCOPED_TRACE(testing::Message() << "split " << c.split << " key " << int(c.key));
        rex->setParameter(RexPlayer::SplitMode, c.split);
        const int64_t t0 = rig.nowSample();
        rig.noteOn(t0, c.key);
        rig.run(10, 10);
        EXPECT_EQ(rex->playing(), c.loop);
        const auto ons = recording().noteOns();
        // A key that starts the loop gets no check of its notes, because the loop's own first
        // slice is in the recording as well.
        if (c.slice >= 0) {
            ASSERT_EQ(ons.size(), 1u);
            EXPECT_EQ(ons[0].key(), c.slice);
        } else if (!c.loop) {
            EXPECT_TRUE(ons.empty());
        }
        rig.noteOff(rig.nowSample(), c.key);
        rig.run(10, 10);
        EXPECT_FALSE(rex->playing());
        if (c.slice >= 0) {
            const auto offs = recording().noteOffs();
            ASSERT_FALSE(offs.empty());
            EXPECT_EQ(offs.back().key(), c.slice) << "the single slice's note-off goes through";
        }
        recording().clear();
    }
}

TEST_F(Rex, ALengthOfOneBarPlaysTheEventsStartingBeforeIt)
{
    // Eight beats of events cut down to a bar of four. The events at 0, 1 and 2 remain; the one at
    // 3.96 is as good as on the bar line and falls out with those from beat 4 on, which gives
    // three per pass.
    RexVariation v = evenly(8, 1.0f, 8.0f);
    v.events[3].time = 3.96f; // within 0.05 of beat 4: not in the pass
    setVariation(0, v);
    rex->setParameter(RexPlayer::Length, 0.25f); // "1 Bar"
    // One sample is enough for the player to take up the new length before its pass is read.
    rig.run(1, 1);
    EXPECT_DOUBLE_EQ(rex->loopLengthPlayed(), 4.0);
    EXPECT_EQ(rex->eventsPerPassPlayed(), 3);
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 60);
    rig.run(100000, 512);
    Times ons;
    for (const auto& e : notes(t0))
        if (std::get<1>(e) == 0x10)
            ons.push_back(e);
    EXPECT_EQ(ons, (Times{{t0, 0x10, 24}, {t0 + 24000, 0x10, 25}, {t0 + 48000, 0x10, 26}, {t0 + 96000, 0x10, 24}}));
}

TEST_F(Rex, MutedEventsLetTheNoteBeforeSoundOn)
{
    // A command is four integers, of which the first is the event, the second the kind of edit and
    // the third its value.
    const int32_t mute[4] = {1, 1, 1, 0};
    ASSERT_TRUE(rex->setData(RexPlayer::EditEvent, mute, 16)); // toggle event 1's mute flag
    EXPECT_FALSE(rex->setData(RexPlayer::EditEvent, mute, 15)) << "a command needs 16 bytes";
    const int64_t t0 = rig.nowSample();
    rig.noteOn(t0, 60);
    // 80000 samples are 3.33 beats, so the run ends while the event at beat 3 sounds. Slice 24
    // gets no note-off at 24000: the muted event neither starts a note nor ends the one before it,
    // which therefore lasts two beats.
    rig.run(80000, 300);
    EXPECT_EQ(notes(t0), (Times{{t0, 0x10, 24},
                                {t0 + 48000, 0x80, 24},
                                {t0 + 48000, 0x10, 26},
                                {t0 + 72000, 0x80, 26},
                                {t0 + 72000, 0x10, 27}}));
    // The answer is the event's index in the variation, not its note, which is 27.
    EXPECT_EQ(answerInt(RexPlayer::SoundingEvent), 3);
    int32_t n = 0;
    float position = 0.0f;
    std::memcpy(&position, rex->getData(RexPlayer::Position, &n), 4);
    // The pass wrapped at its last event: the position is already a loop back.
    EXPECT_NEAR(position, 80000.0 / 24000.0 - 4.0 + 8.0, 1e-3);
}

TEST_F(Rex, LatchKeepsPlayingUntilAStopRequestAndTheLastRelease)
{
    rex->setParameter(RexPlayer::Latch, 1.0f);
    rig.noteOn(rig.nowSample(), 60);
    rig.run(1000, 100);
    rig.noteOff(rig.nowSample(), 60);
    rig.run(1000, 100);
    EXPECT_TRUE(rex->playing()) << "latched";
    // A stop request with no key held stops at once; with a key held it waits for the
    // release of the last key.
    rex->setData(PartTag::StopAndClear, nullptr, 0);
    // The request takes effect when the next block runs, so playing() is asked only after it.
    rig.run(10, 10);
    EXPECT_FALSE(rex->playing());
    rig.noteOn(rig.nowSample(), 60);
    rig.noteOn(rig.nowSample(), 61);
    rig.run(100, 100);
    rex->setData(PartTag::StopAndClear, nullptr, 0);
    rig.run(100, 100);
    EXPECT_TRUE(rex->playing());
    rig.noteOff(rig.nowSample(), 61);
    rig.run(100, 100);
    EXPECT_TRUE(rex->playing());
    rig.noteOff(rig.nowSample(), 60);
    rig.run(100, 100);
    EXPECT_FALSE(rex->playing());
    // Latch off while playing with no key held stops.
    rig.noteOn(rig.nowSample(), 60);
    // The key goes up in the middle of the block that also starts the loop, so latch has to hold a
    // loop whose key is already gone when the block ends.
    rig.noteOff(rig.nowSample() + 50, 60);
    rig.run(100, 100);
    EXPECT_TRUE(rex->playing());
    rex->setParameter(RexPlayer::Latch, 0.0f);
    rig.run(10, 10);
    EXPECT_FALSE(rex->playing());
}

TEST_F(Rex, TheDisplayTableShowsQuantizedSwungTimesAndSoundingLengths)
{
    // Event 1 lies off the grid to show the quantizing, and event 2 is muted to show the length of
    // the note before it. In thirds of a beat 1.1 is 3.3 steps, which goes to 3 and so to beat 1.
    RexVariation v = evenly(4, 1.0f, 4.0f);
    v.events[1].time = 1.1f;
    v.events[2].flags = 1;
    setVariation(0, v);
    rex->setParameter(RexPlayer::HQDepth, 1.0f);
    rex->setParameter(RexPlayer::HQGrid, 1.0f); // 1/16T: a third of a beat
    int32_t n = 0;
    // No block runs between the settings and this read, so the table has to follow the settings
    // without the loop being played. Its size is two header words and four arrays of 92 words: 8 +
    // 4 x 92 x 4 = 1480 bytes.
    const auto* t = static_cast<const uint8_t*>(rex->getData(RexPlayer::Display, &n));
    ASSERT_EQ(n, 1480);
    // Reads a word of one of the four arrays behind the header. Array 0 holds the start times and
    // 1 the sounding lengths, both as floats. The integer reader below serves array 2, which gives
    // 3 for the event on slice 3, and array 3, which is 0 for a muted event and 1 for one that
    // sounds.
    auto word = [t](int32_t array, int32_t i) {
        float f;
        std::memcpy(&f, t + 8 + (array * 92 + i) * 4, 4);
        return f;
    };
    auto integer = [t](int32_t array, int32_t i) {
        int32_t k;
        std::memcpy(&k, t + 8 + (array * 92 + i) * 4, 4);
        return k;
    };
    int32_t perPass;
    float length;
    std::memcpy(&perPass, t, 4);
    std::memcpy(&length, t + 4, 4);
    EXPECT_EQ(perPass, 4);
    EXPECT_FLOAT_EQ(length, 4.0f);
    EXPECT_NEAR(word(0, 1), 1.0f, 1e-5f) << "1.1 quantized to the nearer third";
    EXPECT_NEAR(word(1, 0), 1.0f, 1e-5f);
    EXPECT_NEAR(word(1, 1), 2.0f, 1e-5f) << "the unmuted event sounds on over the muted one";
    EXPECT_NEAR(word(1, 3), 1.0f, 1e-5f) << "the last runs to the loop end";
    EXPECT_EQ(integer(2, 3), 3);
    EXPECT_EQ(integer(3, 2), 0);
    EXPECT_EQ(integer(3, 1), 1);
}

TEST(RexPatternTest, QuantizeShiftMovesToTheNearerGridLine)
{
    // The shift is what has to be added to the time: 0.4 on a grid of 0.25 goes up 0.1 to 0.5. A
    // time exactly halfway, 0.125, goes down to 0. Times already on a line must not move, even for
    // a grid such as 0.05 that has no exact binary value.
    const std::vector<std::tuple<double, double, double>> rows = {{0.3, 0.25, -0.05},    {0.4, 0.25, 0.1},
                                                                  {0.125, 0.25, -0.125}, {1.1, 1.0 / 3, -0.1},
                                                                  {0.5, 0.05, 0.0},      {0.0, 0.125, 0.0}};
    for (const auto& [t, grid, shift] : rows)
        EXPECT_NEAR(RexPattern::quantizeShift(t, grid), shift, 1e-9) << t << " on " << grid;
}

TEST_F(Rex, CommandsEditRevertCopyAndPasteTheCurrentVariation)
{
    // Edit 0 sets the note counted from 24, so 7 gives 31. The refused commands below name event 4
    // of four, event -1, a value of 104 that would make note 128, and an edit 9 that doesn't
    // exist.
    const int32_t setNote[4] = {2, 0, 7, 0};
    ASSERT_TRUE(rex->setData(RexPlayer::EditEvent, setNote, 16));
    EXPECT_EQ(rex->liveVariation(0).events[2].note, 31);
    for (const auto& bad : {std::array<int32_t, 4>{4, 0, 1, 0}, std::array<int32_t, 4>{-1, 1, 0, 0},
                            std::array<int32_t, 4>{0, 0, 104, 0}, std::array<int32_t, 4>{0, 9, 0, 0}})
        EXPECT_FALSE(rex->setData(RexPlayer::EditEvent, bad.data(), 16)) << bad[0] << " " << bad[1] << " " << bad[2];
    const int32_t audition[4] = {2, 2, 0, 0};
    ASSERT_TRUE(rex->setData(RexPlayer::EditEvent, audition, 16));
    rig.run(10, 10);
    ASSERT_EQ(recording().noteOns().size(), 1u);
    EXPECT_EQ(recording().noteOns()[0].key(), 31) << "auditioned at the next block";

    // The order matters: the copy is taken with the edited note 31, and the revert then brings the
    // live variation back to 26. Pasting 31 afterwards proves that the clipboard is a copy of its
    // own and not a view of the variation.
    ASSERT_TRUE(rex->setData(RexPlayer::Copy, nullptr, 0));
    ASSERT_TRUE(rex->setData(RexPlayer::Revert, nullptr, 0));
    EXPECT_EQ(rex->liveVariation(0).events[2].note, 26);
    // The setting spreads four variations over 0 to 1, so 1.0 selects index 3 and 2/3, further
    // down, index 2.
    rex->setParameter(RexPlayer::CurVariation, 1.0f);
    ASSERT_TRUE(rex->setData(RexPlayer::Paste, nullptr, 0));
    EXPECT_EQ(rex->liveVariation(3).count, 4);
    EXPECT_EQ(rex->liveVariation(3).events[2].note, 31);
    // A fresh module's stored variations are 16 sixteenths, so revert fills an empty live one.
    rex->setParameter(RexPlayer::CurVariation, 2.0f / 3.0f);
    ASSERT_TRUE(rex->setData(RexPlayer::Revert, nullptr, 0));
    EXPECT_EQ(rex->liveVariation(2).count, 16);
    EXPECT_FLOAT_EQ(rex->liveVariation(2).events[5].time, 1.25f);

    const char name[] = "Fills";
    // The length includes the terminating zero, and so does the answer: five letters and the zero
    // make 6. A variation without a name of its own answers a default that counts from 1, so index
    // 3 is "Variation 4".
    EXPECT_TRUE(rex->setData(RexPlayer::VariationName1 + 1, name, sizeof name));
    int32_t n = 0;
    EXPECT_STREQ(static_cast<const char*>(rex->getData(RexPlayer::VariationName1 + 1, &n)), "Fills");
    EXPECT_EQ(n, 6);
    EXPECT_STREQ(static_cast<const char*>(rex->getData(RexPlayer::VariationName1 + 3, &n)), "Variation 4");
    const std::string tooLong(128, 'x');
    EXPECT_FALSE(rex->setData(RexPlayer::VariationName1, tooLong.data(), 128));
    EXPECT_EQ(answerInt(vesk::fourCC("trig")), 36);
}

TEST_F(Rex, RandomizeReordersSlicesWithinThePassAndRevertUndoesIt)
{
    RexVariation v = evenly(16, 0.25f, 4.0f);
    v.events[5].flags = 1;
    setVariation(0, v);
    // Gathered over all rounds, since a single round may happen to leave the order as it was.
    bool anyChange = false;
    for (int32_t round = 0; round < 20; ++round) {
        // Rounds build on each other with no revert between them, so the limits checked below must
        // also hold for a variation that has already been shuffled.
        ASSERT_TRUE(rex->setData(RexPlayer::Randomize, nullptr, 0));
        const RexVariation& live = rex->liveVariation(0);
        ASSERT_EQ(live.count, 16);
        int32_t muted = 0;
        for (int32_t i = 0; i < 16; ++i)
            muted += live.events[i].muted() ? 1 : 0;
        EXPECT_EQ(muted, 1) << "the mute goes with its event";
        float smallest = 1.0f;
        for (int32_t i = 0; i < 16; ++i) {
            EXPECT_GE(live.events[i].note, 24);
            EXPECT_LT(live.events[i].note, 40) << "only slices of the pass";
            if (i > 0) {
                EXPECT_GE(live.events[i].time, live.events[i - 1].time) << "in time order";
                // Evenly spaced sixteenths start 0.25 apart, and neighbours may come no closer
                // than 0.7 of that, 0.175 beats. The tiny allowance in the check covers float
                // rounding.
                smallest = std::min(smallest, live.events[i].time - live.events[i - 1].time);
            }
            anyChange = anyChange || live.events[i].note != 24 + i || live.events[i].time != 0.25f * i;
        }
        EXPECT_GE(smallest, 0.7f * 0.25f - 1e-6f) << "the spacing test holds";
    }
    EXPECT_TRUE(anyChange);
    ASSERT_TRUE(rex->setData(RexPlayer::Revert, nullptr, 0));
    // Compares the whole record, so the unused events behind the 16 must match as well as the ones
    // that play.
    EXPECT_EQ(std::memcmp(&rex->liveVariation(0), &v, sizeof v), 0);
}

// REX files through the patch's content manager, decoded by the stand-in library.
class RexImport : public Rex {
protected:
    void SetUp() override
    {
        Rex::SetUp();
        // The library folder is set through a free function and outlives this fixture, which is
        // why TearDown sets it again for the tests that follow.
        ASSERT_TRUE(setRexLibraryFolder(ZUNA_REX_STANDINS "/good"));
        // mkdtemp writes the name it chose over the X's, so the pattern has to be an array that
        // can be written, not a pointer to a literal.
        char pattern[] = "/tmp/zuna_rexplayer_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
    }
    void TearDown() override
    {
        setRexLibraryFolder("");
        // With an error code remove_all doesn't throw, so a folder that can't be deleted doesn't
        // fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = scratch + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // Closing flushes the bytes to disk before the path is handed on, so the import reads the
        // complete file.
        std::fclose(f);
        return path;
    }
    // The path is sent with its terminating zero counted in the length. The answer says whether
    // the file was taken as a REX loop, which is not the same as whether the variations changed.
    bool import(const std::string& path)
    {
        return rex->setData(RexPlayer::ImportRexFile, path.c_str(), static_cast<int32_t>(path.size() + 1));
    }
    std::string scratch;
};

TEST_F(RexImport, SlicesBecomeTheVariationsAndTheLoopEndsOnAWholeBar)
{
    using rexfixtures::loop;
    struct Case {
        int32_t numerator;
        std::vector<int32_t> beats; // slice positions in quarter notes
        float loopEnd;
    };
    // The decoder ends a loop on whole bars; 3/4 bars end at 3 or 6 beats, raised to 4 and 8.
    for (const Case& c : {Case{4, {0, 1, 2, 3}, 4.0f}, Case{3, {0, 1, 2}, 4.0f}, Case{3, {0, 2, 4, 5}, 8.0f},
                          Case{4, {0, 2, 5, 7}, 8.0f}}) {
        SCOPED_TRACE(c.numerator);
        std::vector<rexfixtures::Slice> slices;
        // Positions in the file are in ticks, 15360 to a quarter note, so beat 2 is written as
        // 30720.
        for (int32_t b : c.beats)
            slices.push_back({b * 15360, 300});
        RexInfo info = rexfixtures::info(static_cast<int32_t>(slices.size()));
        info.timeSignatureNumerator = c.numerator;
        ASSERT_TRUE(import(
            write("loop" + std::to_string(c.numerator) + std::to_string(c.beats.back()) + ".rx2", loop(info, slices))));
        EXPECT_EQ(rexLibraryUseCount(), 0) << "each import gives its use of the library back";
        // One import fills all four variations alike, in the live and the stored copies, so a
        // revert after it comes back to the imported loop and not to what was there before.
        for (int32_t k = 0; k < 4; ++k) {
            const RexVariation& v = rex->liveVariation(k);
            ASSERT_EQ(v.count, static_cast<int32_t>(c.beats.size()));
            EXPECT_FLOAT_EQ(v.loopEnd, c.loopEnd);
            for (int32_t i = 0; i < v.count; ++i) {
                EXPECT_EQ(v.events[i].note, 24 + i);
                EXPECT_EQ(v.events[i].slice, i);
                EXPECT_EQ(v.events[i].velocity, 100);
                EXPECT_NEAR(v.events[i].time, static_cast<float>(c.beats[static_cast<size_t>(i)]), 1e-3f);
            }
            EXPECT_EQ(std::memcmp(&rex->storedVariation(k), &v, sizeof v), 0);
        }
    }
    // Too many slices, a file that is no REX loop and a missing file change nothing.
    const RexVariation before = rex->liveVariation(0);
    // One slice more than the 92 a variation can hold, each a sixteenth after the last. The import
    // still answers true, so the comparison at the end is what shows that the variation was left
    // alone.
    std::vector<rexfixtures::Slice> many;
    for (int32_t i = 0; i < 93; ++i)
        many.push_back({i * 3840, 100});
    EXPECT_TRUE(import(write("many.rx2", loop(rexfixtures::info(93), many)))) << "a REX loop still sets the length";
    EXPECT_FALSE(import(write("plain.txt", {'h', 'e', 'l', 'l', 'o'})));
    EXPECT_FALSE(import(scratch + "/missing.rx2"));
    EXPECT_EQ(std::memcmp(&rex->liveVariation(0), &before, sizeof before), 0);
    EXPECT_EQ(rexLibraryUseCount(), 0);
}

} // namespace
