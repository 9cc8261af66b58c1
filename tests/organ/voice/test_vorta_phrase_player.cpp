// The phrase player driven as the organ part drives it: blocks of samples, asking for the
// next event's offset and handing events on. Checked: arpeggio orders, sample offsets at a
// tempo, swing, tempo changes, phrases that loop and stop, transposition and scripts, scale
// correction, and the bounds of its rings.

#include "organ/voice/VQVortaPhrasePlayer.h"
#include "framework/DSPInterfaces.h"
#include "organ/voice/VQVorta.h"
#include "organ/voice/VortaGlobalIds.h"

#include "tests/support/organ/VortaDoubles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vorta_phrase_player_unit {

namespace {

namespace Global = vorta::Global;

constexpr float kRate = 44100.0f;

float rateValue(int32_t entry) { return (static_cast<float>(entry) + 0.5f) / 20.9f; }
// The same for a parameter with choices 0 to steps: choice 9 of 15 gives 9.5 / 15.9, which scales
// back to 9.5 and truncates to 9.
float choice(int32_t c, int32_t steps) { return (static_cast<float>(c) + 0.5f) / (static_cast<float>(steps) + 0.9f); }

struct Out {
    int64_t at; // absolute sample
    uint8_t e[4];
    // Drops the channel in the low four bits, so 0x90 and 0x9E both read as note-on.
    int32_t status() const { return e[0] & 0xF0; }
};

// Index of global g in the player's parameters.
constexpr int32_t P(int32_t global) { return global - Global::PhraseOn; }

// Stands in for the organ part: it keeps a sample clock and a song position, and run() moves both
// forward together while it asks the player for events. A test that starts elsewhere in the song
// sets beat itself and must give the same position to transport().
class Player {
public:
    Player()
    {
        // The rate comes first because the tempo is turned into samples with it: at 120 bpm a beat
        // is 44100 x 60 / 120 = 22050 samples.
        p.prepare(kRate);
        p.transport(120.0, 0.0, 0);
        p.setParameter(P(Global::PhraseStepLength), rateValue(16)); // quarter beats
        p.setParameter(P(Global::PhraseGateLength), 0.5f);
    }
    // Sets mode and octaves before switching the player on, so that it starts with them. octaves
    // counts from 1, the parameter from 0.
    void on(int32_t mode, int32_t octaves = 1)
    {
        p.setParameter(P(Global::PhrasePlayMode), choice(mode, 15));
        p.setParameter(P(Global::PhraseOctaves), choice(octaves - 1, 3));
        p.setParameter(P(Global::PhraseOn), 1.0f);
    }
    // Answers whether the player consumed the note. Arpeggio modes do; a script phrase lets it
    // through.
    bool key(int32_t k, int32_t velocity = 100)
    {
        const uint8_t ev[4] = {0x90, static_cast<uint8_t>(k), static_cast<uint8_t>(velocity), 0};
        bool answer = false;
        return p.handleMidi(ev, &answer);
    }
    bool release(int32_t k)
    {
        const uint8_t ev[4] = {0x80, static_cast<uint8_t>(k), 0, 0};
        bool answer = false;
        return p.handleMidi(ev, &answer);
    }
    // Runs frames samples in blocks, collecting the player's events with their positions.
    std::vector<Out> run(int64_t frames, int32_t block = 512)
    {
        std::vector<Out> got;
        int64_t end = now + frames;
        while (now < end) {
            // The last block is cut to what is left, so run() covers exactly the frames asked for.
            int32_t remaining = static_cast<int32_t>(std::min<int64_t>(block, end - now));
            uint8_t ev[4];
            int32_t guard = 0;
            for (;;) {
                // The answer is the offset of the next event from the current position. An offset
                // of remaining or more means that this block has no further event, and ev is then
                // not used.
                const int32_t at = p.nextEvent(remaining, beat, ev);
                if (at >= remaining)
                    break;
                // Both clocks move to the event before the next question, because the next offset
                // counts from there. Several events on one sample then come back with offset 0.
                now += at;
                beat += at * p.beatsPerSample;
                remaining -= at;
                Out o{now, {}};
                std::memcpy(o.e, ev, 4);
                got.push_back(o);
                if (++guard > 10000)
                    ADD_FAILURE() << "no progress";
            }
            // Covers the stretch after the block's last event; without it the clocks would fall
            // behind at each block.
            now += remaining;
            beat += remaining * p.beatsPerSample;
        }
        return got;
    }
    // A note-on with velocity 0 is a note-off in MIDI, so it is left out.
    static std::vector<int32_t> noteOns(const std::vector<Out>& events)
    {
        std::vector<int32_t> keys;
        for (const Out& o : events)
            if (o.status() == 0x90 && o.e[2] > 0)
                keys.push_back(o.e[1]);
        return keys;
    }

    VQVortaPhrasePlayer p;
    int64_t now = 0;
    double beat = 0.0;
};

TEST(PhrasePlayer, RateAndGateGiveTheStepAndGateLengths)
{
    Player t;
    t.p.setParameter(P(Global::PhraseStepLength), 0.55f); // entry 11: 0.75 beats
    t.p.setParameter(P(Global::PhraseGateLength), 0.5f);
    EXPECT_DOUBLE_EQ(t.p.stepLength, 0.75);
    // The gate is the fraction of the step plus 0.001 beats: 0.5 x 0.75 + 0.001 = 0.376.
    EXPECT_NEAR(t.p.gateLength, 0.376, 1e-9);
}

// The name is also used as the test's suffix, where GoogleTest accepts letters, digits and
// underscores.
struct ArpCase {
    const char* name;
    int32_t mode;
    int32_t octaves;
    std::vector<int32_t> press;
    std::vector<int32_t> expected;
};

class Arpeggio : public ::testing::TestWithParam<ArpCase> {};

TEST_P(Arpeggio, PlaysTheHeldNotesInItsOrder)
{
    const ArpCase& c = GetParam();
    Player t;
    t.on(c.mode, c.octaves);
    for (int32_t k : c.press)
        EXPECT_TRUE(t.key(k)); // consumed
    // A step is 5512.5 samples. Taking off 2000 ends the run between the last expected note and
    // the one after: for four notes it stops at 20052, past the fourth at about 16560 and before
    // the fifth at about 22072.
    const std::vector<int32_t> keys = Player::noteOns(t.run(static_cast<int64_t>(c.expected.size()) * 5513 - 2000));
    EXPECT_EQ(keys, c.expected) << c.name;
}

// Each list runs past the end of its pattern to show the wrap. With two octaves the chord repeats
// 12 keys higher before it starts over, and up and down plays its turning notes once: 60 64 67 64
// 60 64, not 67 67.
INSTANTIATE_TEST_SUITE_P(Modes, Arpeggio,
                         ::testing::Values(ArpCase{"up_two_octaves", 0, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60}},
                                           ArpCase{"down", 1, 1, {60, 64, 67}, {67, 64, 60, 67}},
                                           ArpCase{"up_and_down", 2, 1, {60, 64, 67}, {60, 64, 67, 64, 60, 64}},
                                           ArpCase{"as_played", 3, 1, {67, 60, 64}, {67, 60, 64, 67}}),
                         [](const ::testing::TestParamInfo<ArpCase>& i) { return std::string(i.param.name); });

TEST(PhrasePlayer, StepsLandOnTheTempoGridAndEachNoteEndsAfterItsGate)
{
    Player t;
    t.on(0);
    t.key(60);
    const std::vector<Out> ev = t.run(44100);
    // 120 bpm: 22050 samples a beat; the grid starts 0.001 beats in, steps every quarter beat.
    std::vector<int64_t> ons, offs;
    for (const Out& o : ev) {
        if (o.status() == 0x90)
            ons.push_back(o.at);
        if (o.status() == 0x80)
            offs.push_back(o.at);
    }
    ASSERT_GE(ons.size(), 7u);
    // 0.001 beats are 22.05 samples, and a quarter beat is 5512.5.
    for (size_t i = 0; i < ons.size(); ++i)
        EXPECT_NEAR(static_cast<double>(ons[i]), 22.05 + 5512.5 * static_cast<double>(i), 1.5) << "step " << i;
    // Gate 0.5 of a quarter beat (+0.001): the note-off 0.126 beats after its note-on.
    ASSERT_GE(offs.size(), 6u);
    // 0.126 beats are about 2778 samples, shorter than a step, so notes do not overlap and the
    // i-th note-off belongs to the i-th note-on.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(static_cast<double>(offs[i] - ons[i]), 0.126 * 22050.0, 2.0) << "note " << i;
}

TEST(PhrasePlayer, TheGridDoesNotDependOnTheBlockSize)
{
    std::vector<int64_t> reference;
    // The first size gives the reference. A block of 1 asks at each sample, and 333 puts block
    // ends at odd places between the steps.
    for (int32_t block : {1536, 64, 1, 333}) {
        Player t;
        t.on(2);
        t.key(60);
        t.key(67);
        std::vector<int64_t> at;
        // Position and key are packed into one number; keys stay below 1000, so two different
        // events cannot give the same value.
        for (const Out& o : t.run(30000, block))
            at.push_back(o.at * 1000 + o.e[1]);
        if (reference.empty())
            reference = at;
        else
            EXPECT_EQ(at, reference) << "block " << block;
    }
}

TEST(PhrasePlayer, RestartMode2StartsOnTheSongsGridWhileTheHostPlays)
{
    // Quarter-beat steps; the key goes down at these song positions while the host plays
    // (the organ part adds bit 0 to the transport word). Every note then starts 0.001 beats
    // after a line of the grid, the first at the next line.
    for (const double start : {10.1, 10.25, 10.2499, -3.9}) {
        Player t;
        t.p.setParameter(P(Global::PhraseRestartMode), choice(2, 7));
        // run() passes this position to the player, so it has to match the one given to
        // transport().
        t.beat = start;
        t.p.transport(120.0, start, veskPlugin::TransportFlag::Started | 1u);
        t.on(0);
        t.key(60);
        std::vector<double> at;
        for (const Out& o : t.run(22050))
            if (o.status() == 0x90)
                at.push_back(start + static_cast<double>(o.at) / 22050.0);
        ASSERT_GE(at.size(), 3u) << start;
        // From 10.1 the next line is 10.25, so the first note comes at 10.251. Waiting longer than
        // one step would mean that a line was missed.
        EXPECT_LT(at[0] - start, 0.25 + 0.002) << start;
        for (const double beat : at) {
            // floor keeps this right before the song's start: -3.749 lies 0.001 after the line at
            // -3.75, where cutting towards zero would pick -3.5 and give a negative distance.
            const double past = beat - 0.25 * std::floor(beat / 0.25);
            EXPECT_NEAR(past, 0.001, 0.0001) << "from " << start << ", a note at " << beat;
        }
    }
}

TEST(PhrasePlayer, SwingDelaysEveryOddStepByAThird)
{
    Player t;
    t.p.setParameter(P(Global::PhraseSwing), 1.0f);
    t.on(0);
    t.key(60);
    std::vector<int64_t> ons;
    for (const Out& o : t.run(30000))
        if (o.status() == 0x90)
            ons.push_back(o.at);
    ASSERT_GE(ons.size(), 4u);
    const double step = 5512.5;
    // The odd step comes late, 7350 samples after the even one, and the next even step follows
    // after 3675. Together they are still two steps, 11025 samples, so swing does not shift the
    // grid.
    EXPECT_NEAR(static_cast<double>(ons[1] - ons[0]), step * 4.0 / 3.0, 2.0);
    EXPECT_NEAR(static_cast<double>(ons[2] - ons[1]), step * 2.0 / 3.0, 2.0);
}

TEST(PhrasePlayer, ATempoChangeMidwayChangesTheStepSpacing)
{
    Player t;
    t.on(0);
    t.key(60);
    std::vector<Out> first = t.run(22050);
    // The position reached so far is passed along with the new tempo, so the song goes on from
    // there and does not jump.
    t.p.transport(60.0, t.beat, 0); // half the tempo: a beat is now 44100 samples
    std::vector<Out> second = t.run(44100);
    std::vector<int64_t> ons;
    for (const Out& o : second)
        if (o.status() == 0x90)
            ons.push_back(o.at);
    ASSERT_GE(ons.size(), 3u);
    // A quarter of 44100 samples. Both gaps are taken after the change, so the step that straddles
    // it does not count.
    EXPECT_NEAR(static_cast<double>(ons[1] - ons[0]), 11025.0, 1.5);
    EXPECT_NEAR(static_cast<double>(ons[2] - ons[1]), 11025.0, 1.5);
    // Notes at about 22, 5535, 11047 and 16560; the fifth would fall just after the run's end.
    EXPECT_EQ(Player::noteOns(first).size(), 4u);
}

TEST(PhrasePlayer, AZeroTempoKeepsTheLastOne)
{
    Player t;
    t.p.transport(0.0, 0.0, 0);
    // 22050 is what the constructor's 120 bpm gave. Dividing by a tempo of 0 would leave no usable
    // beat length.
    EXPECT_DOUBLE_EQ(t.p.samplesPerBeat, 22050.0);
}

TEST(PhrasePlayer, ReleasingTheLastKeyStopsWithNoteOffsAndExpression)
{
    Player t;
    t.on(0);
    t.key(60);
    // The second note starts at about 5535 and its gate lasts 2778 samples, so at 6000 it is
    // sounding, while the first has already ended.
    t.run(6000); // inside the second note's gate
    EXPECT_TRUE(t.p.playing());
    t.release(60);
    const std::vector<Out> ev = t.run(2000);
    EXPECT_FALSE(t.p.playing());
    int32_t offs = 0, expression = 0;
    for (const Out& o : ev) {
        // Just the sounding note may be ended, so one note-off is expected; the first note's came
        // in the earlier run.
        offs += o.status() == 0x80 && o.e[1] == 60;
        // Controller 11 at 127 puts the expression back to full, in case a phrase left it lower.
        expression += o.status() == 0xB0 && o.e[1] == 11 && o.e[2] == 127;
        EXPECT_NE(o.status(), 0x90);
    }
    EXPECT_EQ(offs, 1);
    EXPECT_EQ(expression, 1);
    EXPECT_EQ(t.p.pendingCount(), 0);
}

TEST(PhrasePlayer, LatchKeepsPlayingAfterTheKeysAreReleased)
{
    Player t;
    // The latch is set before the keys go down. Both are then released before the run, so the four
    // notes come from the latched chord alone.
    t.p.setParameter(P(Global::PhraseLatch), 1.0f);
    t.on(0);
    t.key(60);
    t.key(64);
    t.release(60);
    t.release(64);
    EXPECT_EQ(Player::noteOns(t.run(22050)), (std::vector<int32_t>{60, 64, 60, 64}));
}

// ---------------------------------------------------------------------------------------
// Phrases

struct PhraseEvent {
    double time, length;
    uint8_t status, d1, d2, d3;
};

// Lays out a phrase: a float length and an int count, then 24 bytes an event, made of time and
// length as doubles, four event bytes and 4 bytes left at 0. A count of 0 or more replaces the
// true number, so a test can announce events that are not there.
std::vector<uint8_t> phraseBytes(float length, const std::vector<PhraseEvent>& events, int32_t count = -1)
{
    std::vector<uint8_t> b(8 + 24 * events.size(), 0);
    const int32_t n = count < 0 ? static_cast<int32_t>(events.size()) : count;
    std::memcpy(b.data(), &length, 4);
    std::memcpy(b.data() + 4, &n, 4);
    for (size_t i = 0; i < events.size(); ++i) {
        uint8_t* e = b.data() + 8 + 24 * i;
        std::memcpy(e, &events[i].time, 8);
        std::memcpy(e + 8, &events[i].length, 8);
        e[16] = events[i].status;
        e[17] = events[i].d1;
        e[18] = events[i].d2;
        e[19] = events[i].d3;
    }
    return b;
}

TEST(PhrasePlayer, APhraseLoopsTransposedByTheHeldNote)
{
    Player t; // rate entry 16: a length scale of 1, so phrase times are beats
    const std::vector<uint8_t> phrase = phraseBytes(1.0f, {{0.0, 0.25, 0x90, 60, 64, 0}, {0.5, 0.25, 0x90, 67, 64, 0}});
    t.p.setPendingPhrase(phrase.data(), static_cast<int32_t>(phrase.size()));
    t.run(64); // the player takes the phrase at its next call
    // The player is switched on after the phrase has been taken, since this mode does not start
    // without one.
    t.on(9);
    // Phrase keys are counted from 60, so a held 62 moves them up by 2: 60 becomes 62 and 67
    // becomes 69.
    t.key(62, 64);
    const std::vector<Out> ev = t.run(22050 * 3);
    std::vector<std::pair<int64_t, int32_t>> ons;
    for (const Out& o : ev)
        if (o.status() == 0x90)
            ons.emplace_back(o.at, o.e[1]);
    ASSERT_GE(ons.size(), 6u);
    const int64_t start = ons[0].first;
    // The phrase is one beat long with notes at 0 and 0.5, so notes come 11025 samples apart,
    // across the loop point too. Three beats hold three passes, or six notes.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(ons[i].second, i % 2 == 0 ? 62 : 69) << "note " << i;
        EXPECT_NEAR(static_cast<double>(ons[i].first - start), 11025.0 * static_cast<double>(i), 1.5) << "note " << i;
    }
    // Velocity: 64 x the held 64 / 64.
    for (const Out& o : ev) {
        if (o.status() == 0x90) {
            EXPECT_EQ(o.e[2], 64);
        }
    }
    // Turning the player on first sent all notes off.
    EXPECT_EQ(ev.front().status(), 0xB0);
    EXPECT_EQ(ev.front().e[1], 123);
}

TEST(PhrasePlayer, APhraseNoteBelowTheKeyRangeFoldsUpByOctaves)
{
    Player t;
    const std::vector<uint8_t> phrase = phraseBytes(1.0f, {{0.0, 0.25, 0x90, 0, 64, 0}});
    t.p.setPendingPhrase(phrase.data(), static_cast<int32_t>(phrase.size()));
    t.run(64);
    t.on(9);
    t.key(40);
    const std::vector<int32_t> keys = Player::noteOns(t.run(4000));
    ASSERT_FALSE(keys.empty());
    // Held key 40 shifts the phrase down by 20, so key 0 becomes -20. Octaves are added until it
    // is in range: -20, -8, 4.
    EXPECT_EQ(keys[0], 4);
}

TEST(PhrasePlayer, AScriptPhraseWalksTheHeldChord)
{
    Player t;
    // "$" cursor to 0, "<" play, "(" up one, "<" play, "J" all: 60, 64, then 60 64 67.
    const std::vector<uint8_t> phrase = phraseBytes(1.0f, {{0.0, 0.1, 0x9E, '$', 64, 1},
                                                           {0.1, 0.1, 0x9E, '<', 64, 0},
                                                           {0.2, 0.1, 0x9E, '(', 64, 0},
                                                           {0.3, 0.1, 0x9E, '<', 64, 0},
                                                           {0.4, 0.1, 0x9E, 'J', 64, 0}});
    t.p.setPendingPhrase(phrase.data(), static_cast<int32_t>(phrase.size()));
    t.run(64);
    t.on(9);
    EXPECT_FALSE(t.key(60)); // a script phrase lets the notes through
    // The whole chord is down before the run starts, so the first script event already finds three
    // keys to walk through.
    t.key(64);
    t.key(67);
    // 22050 samples are one beat, a single pass of the phrase; a longer run would start it again.
    EXPECT_EQ(Player::noteOns(t.run(22050)), (std::vector<int32_t>{60, 64, 60, 64, 67}));
}

TEST(PhrasePlayer, APhraseThatCountsMoreEventsThanItHoldsPlaysAsEmpty)
{
    Player t;
    // 900 events would need 8 + 24 x 900 = 21608 bytes, and the phrase has 32, so the count has to
    // be checked against the size before events are read.
    const std::vector<uint8_t> phrase = phraseBytes(1.0f, {{0.0, 0.25, 0x90, 60, 64, 0}}, 900);
    t.p.setPendingPhrase(phrase.data(), static_cast<int32_t>(phrase.size()));
    t.run(64);
    t.on(9);
    t.key(60);
    EXPECT_FALSE(t.p.playing()); // no phrase: the mode does not start
    EXPECT_TRUE(Player::noteOns(t.run(22050)).empty());
}

TEST(PhrasePlayer, ScaleCorrectionRaisesKeysOffTheScale)
{
    Player t;
    t.p.setParameter(P(Global::PhraseScaleRoot), choice(1, 12)); // root C
    t.on(0);
    t.key(61);
    t.key(66);
    // 61 and 66 each move up a semitone to the next key of the scale. Two steps fit into 11025
    // samples, so each key is heard once.
    EXPECT_EQ(Player::noteOns(t.run(11025)), (std::vector<int32_t>{62, 67}));
}

TEST(PhrasePlayer, ManyHeldNotesWithLongGatesNeitherOverflowNorHang)
{
    Player t;
    t.p.setParameter(P(Global::PhraseStepLength), rateValue(20)); // sixteenth of a beat
    // Short steps, long gates and sixteen keys together put many note-offs in waiting. Two beats
    // make 32 steps of about 1378 samples.
    t.on(5);
    for (int32_t r = 0; r < 16; ++r) {
        t.p.setStepField(r, 1, 2.0f); // full velocity scale
        t.p.setStepField(r, 2, 1.0f); // gates of a whole step
    }
    for (int32_t k = 40; k < 56; ++k)
        t.key(k);
    std::vector<Out> ev = t.run(44100);
    // Note-offs wait in a ring of fixed size, so the number pending may not exceed it, however
    // many notes are held.
    EXPECT_LE(t.p.pendingCount(), VQVortaPhrasePlayer::kRingSize);
    for (int32_t k = 40; k < 56; ++k)
        t.release(k);
    // One more beat after the keys are up gives the last gates time to end, and the note-offs are
    // added to the same list.
    std::vector<Out> tail = t.run(22050);
    ev.insert(ev.end(), tail.begin(), tail.end());
    // Every note that started has ended.
    int32_t balance[128] = {};
    for (const Out& o : ev) {
        if (o.status() == 0x90 && o.e[2] > 0)
            ++balance[o.e[1]];
        if (o.status() == 0x80)
            --balance[o.e[1]];
    }
    // A balance above 0 is a hanging note. Below 0 is accepted, since an extra note-off does no
    // harm to a key that is already silent.
    for (int32_t k = 0; k < 128; ++k)
        EXPECT_LE(balance[k], 0) << "key " << k;
    EXPECT_EQ(t.p.pendingCount(), 0);
}

TEST(PhrasePlayer, TheEngineHandsHeldNotesToThePlayerOnlyWhileItIsOn)
{
    doubles::FakeContent store;
    VQVorta e(&store);
    store.prepare(256);
    e.prepare(kRate, 256);
    const uint8_t note[4] = {0x90, 60, 100, 0};
    // The same note-on goes in twice, before and after the player is switched on, so the
    // difference in playing() comes from the switch.
    e.handleEvent(note, false);
    EXPECT_FALSE(e.phrasePlayer->playing());
    e.setParameter(0, Global::PhraseOn, 1.0f);
    // The key was not released in between, so the player has to start on a note that the engine
    // already knows as held.
    e.handleEvent(note, false);
    EXPECT_TRUE(e.phrasePlayer->playing());
}

} // namespace

} // namespace vorta_phrase_player_unit
