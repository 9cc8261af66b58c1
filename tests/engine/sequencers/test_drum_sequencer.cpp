// The simple drum sequencer: factory patterns and sparse blocks (with their length checks),
// lane timing to the sample, swing, levels and dynamics, the double-trigger guard, pattern
// keys, latch, play and stop, chaining, live drum keys, lane states, and the editor models.
#include "engine/midi/MidiModuleRig.h"

#include "engine/sequencers/drumseq/SimpleDrumSequencer.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <map>

namespace drum_sequencer_unit {

using namespace miditest;
using namespace Vesk::Z6::DrumSeq;

namespace {

using Seq = SimpleDrumSequencer;

// Loads the sequencer into a MIDI rig and plays it with pattern keys, where key 60 selects pattern
// 0, key 61 pattern 1 and so on. Tests put their own patterns in through setPattern, run the rig
// for a number of samples and compare what the children recorded. Times are absolute rig samples,
// so tests that play several rounds subtract their own start.
class DrumSequencer : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests use seq without checking
    // it again.
    void SetUp() override
    {
        ASSERT_NE(rig.load("SimpleDrumSequencer"), nullptr);
        seq = rig.moduleAs<Seq>();
        ASSERT_NE(seq, nullptr);
    }
    // Goes through the encoded block and setData like any outside caller, so the length check and
    // the limits on values apply here too. False means the block was refused.
    bool setPattern(int32_t p, const Pattern& pattern)
    {
        const std::vector<uint8_t> b = encode(pattern);
        return seq->setData(Seq::Patt1 + p, b.data(), static_cast<int32_t>(b.size()));
    }
    // A pattern with the given (lane, step, level) steps on.
    static Pattern with(std::initializer_list<std::array<int32_t, 3>> steps)
    {
        Pattern p;
        for (const auto& s : steps) {
            // The lane must be switched on along with the step. Everything not listed keeps the
            // defaults of a new Pattern.
            p.lanes[s[0]].steps[s[1]].flags = 1;
            p.lanes[s[0]].steps[s[1]].level = s[2];
            p.lanes[s[0]].on = 1;
        }
        return p;
    }
    // Drum notes the children received: (time, key, velocity).
    std::vector<std::array<int64_t, 3>> drums() const
    {
        std::vector<std::array<int64_t, 3>> out;
        // Steps of the pattern arrive with status 0x60. Live keys and auditions use 0x10 and
        // note-offs 0x80, so neither is counted here.
        for (const Received& r : recording().events)
            if ((r.status() & 0xF0) == 0x60)
                out.push_back({r.time, r.key(), r.velocity()});
        return out;
    }
    // Brings the module back to rest between the rounds of one test. The order matters: keys are
    // released first, then the stop is requested, then a block of one sample carries it out, and
    // only then is the recording cleared of what that produced.
    void stopAll()
    {
        // Keys 60 to 75 are the sixteen pattern keys, so this releases them whichever ones the
        // test pressed.
        for (uint8_t key = 60; key < 76; ++key)
            rig.noteOff(rig.nowSample(), key);
        seq->setData(Seq::StopId, nullptr, 0);
        rig.run(1, 1);
        recording().clear();
    }
    // At 48 kHz and 120 quarter notes per minute a beat is 24000 samples, a sixteenth 6000 and a
    // pattern of four beats 96000. The expected times in the tests are built from these.
    MidiRig rig{48000.0f, 120.0};
    Seq* seq = nullptr;
};

// The velocity expected for a step: level 2 is 127 whatever the dynamics, level 1 loses up to 63
// and level 0 up to 126. The cast cuts the fraction off, so at dynamics 0.5 level 1 loses 31 of
// 31.5 and gives 96, and level 0 gives 64.
int32_t velocityOf(int32_t level, float dynamics)
{
    return level == 0 ? 127 - static_cast<int32_t>(126.0f * dynamics)
                      : (level == 1 ? 127 - static_cast<int32_t>(63.0f * dynamics) : 127);
}

TEST(DrumPatternBlocks, FactoryPatternsTravelAsSparseBlocks)
{
    const std::vector<uint8_t> first = encode(factoryPattern(0));
    // Pattern 1: 33 steps on (none at the default level 2 and off), so 8 + 10 x 14 + 8 x 33.
    int32_t on = 0;
    for (const Lane& lane : factoryPattern(0).lanes)
        for (const Step& s : lane.steps)
            on += s.on() ? 1 : 0;
    // 8 bytes of pattern header, then for each of the ten lanes 12 bytes of header and two mask
    // bytes, then 8 bytes for each step sent: 8 + 140 + 264 = 412.
    EXPECT_EQ(first.size(), 8u + 140u + 8u * static_cast<size_t>(on));
    // The kick lane: masks 0x11 and 0x11, four steps of level 2.
    EXPECT_EQ(first[8 + 12], 0x11);
    // The first step's level lies behind the pattern header, the lane header, the mask byte and
    // the step's flags, at offset 25. That is not aligned for an int32_t, hence the memcpy.
    int32_t level = 0;
    std::memcpy(&level, first.data() + 8 + 12 + 1 + 4, 4);
    EXPECT_EQ(level, 2);
    // Each mask is followed directly by its own steps: 0x11 announces two steps of 8 bytes, so the
    // mask of the upper eight steps comes 16 bytes after the first one's end.
    EXPECT_EQ(first[8 + 12 + 1 + 16], 0x11);
    for (int32_t p = 0; p < kPatterns; ++p) {
        Pattern back;
        // The temporary vector behind data() lives until the end of the full expression, so the
        // pointer stays valid while decode reads it.
        ASSERT_TRUE(
            decode(encode(factoryPattern(p)).data(), static_cast<int32_t>(encode(factoryPattern(p)).size()), back));
        // Patterns are compared through their encoded bytes, which covers the headers and each
        // step that differs from the default.
        EXPECT_EQ(encode(back), encode(factoryPattern(p))) << p;
    }
}

TEST(DrumPatternBlocks, BlocksShorterThanTheirMasksAreRefused)
{
    const Pattern full = factoryPattern(12);
    const std::vector<uint8_t> block = encode(full);
    // Starts from another pattern than the block's, so a decode that writes part of its result
    // before refusing would show in the comparison.
    Pattern out = factoryPattern(3);
    const std::vector<uint8_t> before = encode(out);
    // 0 and 7 end inside the pattern header, 20 just before the first mask, and 147 one byte short
    // of the 148 that even a pattern without steps needs. The last two break off among the steps.
    for (size_t cut : {size_t{0}, size_t{7}, size_t{20}, size_t{147}, block.size() / 2, block.size() - 1}) {
        EXPECT_FALSE(decode(block.data(), static_cast<int32_t>(cut), out)) << cut;
        EXPECT_EQ(encode(out), before);
    }
    // A negative length and a null pointer are refused as well, the null pointer even with a
    // generous length.
    EXPECT_FALSE(decode(block.data(), -5, out));
    EXPECT_FALSE(decode(nullptr, 1000, out));
    // Every mask announcing all steps, with only the lane headers behind them.
    std::vector<uint8_t> greedy(8, 0);
    // This makes 8 + 10 x 14 = 148 bytes, enough for the headers and masks alone, while the masks
    // announce 8 + 10 x 142 = 1428.
    for (int32_t l = 0; l < kLanes; ++l) {
        greedy.insert(greedy.end(), 12, 0);
        greedy.push_back(0xFF);
        greedy.push_back(0xFF);
    }
    EXPECT_FALSE(decode(greedy.data(), static_cast<int32_t>(greedy.size()), out));
    EXPECT_EQ(encode(out), before);
}

TEST(DrumPatternBlocks, AllZeroMasksClearTheStepsButKeepTheHeaders)
{
    // Built by hand instead of with encode, because it carries an off step of level 0 and a
    // reserved value, both of which decoding must not keep.
    std::vector<uint8_t> block(8, 0);
    const float length = 8.0f;
    // Present in the block but not taken over: the decoded pattern answers 0.
    const int32_t reserved = 77;
    std::memcpy(block.data(), &length, 4);
    std::memcpy(block.data() + 4, &reserved, 4);
    for (int32_t l = 0; l < kLanes; ++l) {
        // The lane header in its order in the block: step length, step count and the on flag, four
        // bytes each.
        const float step = 0.25f;
        const int32_t count = 12, on = 1;
        block.insert(block.end(), reinterpret_cast<const uint8_t*>(&step), reinterpret_cast<const uint8_t*>(&step) + 4);
        block.insert(block.end(), reinterpret_cast<const uint8_t*>(&count),
                     reinterpret_cast<const uint8_t*>(&count) + 4);
        block.insert(block.end(), reinterpret_cast<const uint8_t*>(&on), reinterpret_cast<const uint8_t*>(&on) + 4);
        block.push_back(0);
        // Bit 0 of the second mask is step 8, so one step of 8 bytes has to follow for lane 3.
        block.push_back(l == 3 ? 0x01 : 0);
        if (l == 3) {
            const int32_t flags = 0, level = 0; // an off step: its level becomes 2
            block.insert(block.end(), reinterpret_cast<const uint8_t*>(&flags),
                         reinterpret_cast<const uint8_t*>(&flags) + 4);
            block.insert(block.end(), reinterpret_cast<const uint8_t*>(&level),
                         reinterpret_cast<const uint8_t*>(&level) + 4);
        }
    }
    // The target starts with the steps of pattern 1 switched on, so finding only default steps
    // afterwards proves that decoding cleared them.
    Pattern out = factoryPattern(0);
    ASSERT_TRUE(decode(block.data(), static_cast<int32_t>(block.size()), out));
    EXPECT_EQ(out.length, 8.0f);
    EXPECT_EQ(out.reserved, 0);
    for (const Lane& lane : out.lanes) {
        EXPECT_EQ(lane.stepCount, 12);
        EXPECT_EQ(lane.on, 1);
        for (const Step& s : lane.steps)
            EXPECT_TRUE(s.isDefault());
    }
}

TEST_F(DrumSequencer, AModuleAnswersItsPatternsAndRefusesShortBlocks)
{
    int32_t length = 0;
    const auto* block = static_cast<const uint8_t*>(seq->getData(Seq::Patt1, &length));
    ASSERT_NE(block, nullptr);
    // The answer is copied into a vector right away, so the comparison does not lean on the
    // module's buffer beyond this line.
    EXPECT_EQ(std::vector<uint8_t>(block, block + length), encode(factoryPattern(0)));
    const std::vector<uint8_t> other = encode(factoryPattern(5));
    // One byte short is enough to be refused, and the next line checks that the old pattern is
    // still in place.
    EXPECT_FALSE(seq->setData(Seq::Patt1, other.data(), static_cast<int32_t>(other.size()) - 1));
    EXPECT_EQ(encode(seq->pattern(0)), encode(factoryPattern(0)));
    EXPECT_TRUE(seq->setData(Seq::Patt1, other.data(), static_cast<int32_t>(other.size())));
    EXPECT_EQ(encode(seq->pattern(0)), other);
    EXPECT_EQ(seq->getData(vesk::fourCC("none"), &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(seq->setData(vesk::fourCC("none"), nullptr, 0));
    // The 3 is a marker: asked for the current position while stopped, the module answers null and
    // leaves the length alone, whereas an unknown id sets it to 0.
    length = 3;
    EXPECT_EQ(seq->getData(vesk::fourCC("curp"), &length), nullptr) << "stopped";
    EXPECT_EQ(length, 3);
}

// A block with values no pattern holds. A length or step length that is no number refuses
// the block, the pattern kept; a length of 10^9 beats, a step count of 2^31 - 1, levels of
// 99 and -7 and stray flag bits are held to what playback takes of them: the pattern keeps
// and answers only that, and plays it.
TEST_F(DrumSequencer, ABlocksValuesAreHeldToWhatThePatternPlays)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Lane 0 gets levels beyond both ends of the range, lane 1 a valid one. All three steps are
    // on, so they are also heard in the playback below.
    Pattern wild = with({{0, 0, 99}, {0, 8, -7}, {1, 4, 1}});
    // -1 puts the NaN into the pattern's length, 0 and 9 into the step length of the first and the
    // last lane.
    for (int32_t lane : {-1, 0, 9}) {
        Pattern p = wild;
        (lane < 0 ? p.length : p.lanes[lane].stepLength) = nan;
        EXPECT_FALSE(setPattern(0, p)) << lane;
        EXPECT_EQ(encode(seq->pattern(0)), encode(factoryPattern(0))) << lane;
    }

    wild.length = 1e9f;
    wild.lanes[0].stepCount = std::numeric_limits<int32_t>::max();
    wild.lanes[3].stepCount = -4;
    wild.lanes[2].on = 5;
    // All of the bits but the sign are set. Only bit 0 says that the step is on, so 1 is kept.
    wild.lanes[1].steps[4].flags = 0x7FFFFFFF;
    wild.lanes[5].steps[2].flags = 6; // off, with bits that mean nothing
    wild.lanes[5].steps[2].level = 40;
    ASSERT_TRUE(setPattern(0, wild));
    int32_t length = 0;
    const auto* block = static_cast<const uint8_t*>(seq->getData(Seq::Patt1, &length));
    Pattern held;
    // Decoding what the module answers shows what it stored, not merely what it would make of the
    // values during playback.
    ASSERT_TRUE(decode(block, length, held));
    EXPECT_EQ(held.length, 4.0f);
    EXPECT_EQ(held.lanes[0].stepCount, kSteps);
    EXPECT_EQ(held.lanes[3].stepCount, 1);
    EXPECT_EQ(held.lanes[2].on, 1);
    // 99 comes down to 2 and -7 up to 0, the nearest ends of the levels 0 to 2.
    EXPECT_EQ(held.lanes[0].steps[0].level, 2);
    EXPECT_EQ(held.lanes[0].steps[8].level, 0);
    EXPECT_EQ(held.lanes[1].steps[4].flags, 1);
    // An off step does not keep its level: the 40 is dropped along with the stray bits, and the
    // step is back at its default.
    EXPECT_TRUE(held.lanes[5].steps[2].isDefault());
    EXPECT_EQ(encode(seq->pattern(0)), encode(held));

    // Played from key 60: the loud and the soft kick and the medium snare, again after 4 beats.
    const int64_t start = rig.nowSample() + 5;
    rig.noteOn(start, 60);
    recording().clear();
    // The run ends one sample before start + 2 x 96000, so the kick opening a third round is left
    // out.
    rig.run(5 + 2 * 96000 - 1, 512);
    std::vector<std::array<int64_t, 3>> got;
    for (const auto& d : drums())
        got.push_back({d[0] - start, d[1], d[2]});
    // Step 4 falls at 4 x 6000 = 24000 and step 8 at 48000, and the second round adds 96000. At
    // dynamics 0.5 the snare has velocity 96 and the soft kick 64.
    const std::vector<std::array<int64_t, 3>> expected = {
        {0, 48, 127},     {24000, 49, velocityOf(1, 0.5f)},  {48000, 48, velocityOf(0, 0.5f)},
        {96000, 48, 127}, {120000, 49, velocityOf(1, 0.5f)}, {144000, 48, velocityOf(0, 0.5f)}};
    EXPECT_EQ(got, expected);
}

// Pattern 1 from key 60 at 120 quarter notes per minute, 48 kHz: every step of every lane on
// its sixteenth to the sample (kicks on beats 0..3), with the velocity of its level.
TEST_F(DrumSequencer, PatternOnePlaysEveryStepOnItsSample)
{
    // None of these sizes divides the 6000 samples of a sixteenth, so the steps fall at changing
    // places within the blocks, and the result must be the same for each.
    for (int32_t block : {441, 64, 4096}) {
        SCOPED_TRACE(block);
        const int64_t start = rig.nowSample() + 17;
        rig.noteOn(start, 60);
        recording().clear();
        // Stops one sample before step 0 comes round again, so each step is due just once.
        rig.run(17 + 96000 - 1, block);
        // Keyed by time and note, since several lanes can strike on the same sample and their
        // order among themselves does not matter.
        std::map<std::pair<int64_t, int64_t>, int64_t> got;
        for (const auto& d : drums())
            got[{d[0] - start, d[1]}] = d[2];
        const Pattern p = factoryPattern(0);
        size_t expected = 0;
        for (int32_t l = 0; l < kLanes; ++l)
            for (int32_t s = 0; s < kSteps; ++s)
                if (p.lanes[l].steps[s].on()) {
                    ++expected;
                    // Lane l sounds as key 48 + l, so the kick is 48 and the last lane 57.
                    const auto it = got.find({6000 * s, 48 + l});
                    ASSERT_NE(it, got.end()) << "lane " << l << " step " << s;
                    EXPECT_EQ(it->second, velocityOf(p.lanes[l].steps[s].level, 0.5f));
                }
        // The loop finds each expected step; the equal count then shows that nothing else was
        // played at another time or key.
        EXPECT_EQ(got.size(), expected);
        for (int64_t beat = 0; beat < 4; ++beat)
            EXPECT_TRUE(got.count({24000 * beat, 48}));
        stopAll();
    }
}

// Pattern 1 at 120 quarter notes per minute; the host's tempo halves at sample 61000
// (beat 2.5417), when the sixteenth of beat 2.75 is already queued. Every step from there
// on sounds on its sixteenth at the new tempo (71000 + 12000 k), the kick of beat 3 at 83000.
TEST_F(DrumSequencer, ATempoChangeMovesTheQueuedStepsToTheirBeat)
{
    rig.noteOn(0, 60);
    // Beat 2.75 was due at 66000. From 61000 there are 0.2083 beats left, which take 10000 samples
    // at 48000 per beat, hence 71000.
    rig.run(61000, 500);
    rig.setTempo(60.0);
    rig.run(60000, 500);
    bool kickOnThree = false;
    for (const auto& d : drums()) {
        // Before the change the steps lie on the old grid of 6000 samples, after it on the new one
        // of 12000 counted from 71000. A step left at its old 66000 would fail the second check.
        if (d[0] < 61000)
            EXPECT_EQ(d[0] % 6000, 0) << d[0];
        else
            EXPECT_EQ((d[0] - 71000) % 12000, 0) << d[0];
        kickOnThree = kickOnThree || (d[0] == 83000 && d[1] == 48);
    }
    EXPECT_TRUE(kickOnThree);
}

TEST_F(DrumSequencer, DynamicsScalesTheSofterLevels)
{
    // Lane, step and level carry the same number, so the drums arrive in the order of their levels
    // and the index below is also the level.
    ASSERT_TRUE(setPattern(0, with({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}})));
    for (float dynamics : {0.0f, 0.5f, 1.0f}) {
        seq->setParameter(Seq::Dynamics, dynamics);
        rig.noteOn(rig.nowSample(), 60);
        recording().clear();
        // Step 2 falls on sample 12000, so one sample more is needed to hear it.
        rig.run(12001, 441);
        const auto d = drums();
        ASSERT_EQ(d.size(), 3u);
        for (int32_t level = 0; level < 3; ++level)
            EXPECT_EQ(d[static_cast<size_t>(level)][2], velocityOf(level, dynamics)) << dynamics;
        stopAll();
    }
    // The ends of the scale: even at full dynamics the softest level keeps velocity 1.
    EXPECT_EQ(velocityOf(0, 1.0f), 1);
    EXPECT_EQ(velocityOf(1, 1.0f), 64);
}

TEST_F(DrumSequencer, SwingAndTripletsMoveTheSteps)
{
    Pattern hats;
    for (int32_t s = 0; s < kSteps; ++s)
        hats.lanes[4].steps[s].flags = 1;
    hats.lanes[4].on = 1;
    ASSERT_TRUE(setPattern(0, hats));
    struct Case {
        bool triplets;
        float groove;
        std::vector<int64_t> times;
    };
    // Swing: the off-beat sixteenth 1/12 beat (2000 samples) late. Triplets: 12 steps of 8000
    // samples, then the pattern starts over at 4 beats.
    const Case cases[] = {
        {false, 1.0f, {0, 8000, 12000, 20000, 24000}},
        {false, 0.0f, {0, 6000, 12000, 18000, 24000}},
        {true, 0.0f, {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 72000, 80000, 88000, 96000}},
    };
    for (const Case& c : cases) {
        seq->setParameter(Seq::Triplets, c.triplets ? 1.0f : 0.0f);
        seq->setParameter(Seq::GrooveDepth, c.groove);
        rig.noteOn(rig.nowSample(), 60);
        const int64_t start = rig.nowSample();
        recording().clear();
        // The additional sample takes in the last expected time, which is where the run must end
        // for the counts to match.
        rig.run(c.times.back() + 1, 441);
        const auto d = drums();
        ASSERT_EQ(d.size(), c.times.size());
        // A tolerance of one sample, because thirds and twelfths of a beat have no exact binary
        // value and may round to the neighbouring sample.
        for (size_t i = 0; i < d.size(); ++i)
            EXPECT_NEAR(static_cast<double>(d[i][0] - start), static_cast<double>(c.times[i]), 1.0) << i;
        stopAll();
    }
}

// A pattern switch that lands on a step the lane has just played would play it twice: the
// second trigger of the same lane within the window is blocked, or with another velocity
// becomes a note-off.
TEST_F(DrumSequencer, TheDoubleTriggerGuardHolds)
{
    // Level 2 repeats the velocity 127 of the first hit and is blocked outright. Level 0 would
    // come with velocity 64 and turns into a note-off.
    struct Case {
        int32_t level;
        bool blocked;
    };
    // With chaining off the second key replaces the running pattern instead of joining it in a
    // chain.
    seq->setParameter(Seq::PattChaining, 0.0f);
    seq->setParameter(Seq::Sync, 1.0f); // "Off": a new pattern takes over the running position
    for (const Case c : {Case{2, true}, Case{0, false}}) {
        ASSERT_TRUE(setPattern(0, with({{0, 0, 2}})));
        ASSERT_TRUE(setPattern(1, with({{0, 0, c.level}})));
        rig.noteOn(rig.nowSample(), 60);
        const int64_t start = rig.nowSample();
        recording().clear();
        rig.run(100, 100);
        rig.noteOn(rig.nowSample(), 61); // 100 samples into step 0: the new pattern plays it again
        rig.run(400, 100);
        EXPECT_EQ(seq->currentPattern(), 1);
        const auto d = drums();
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d[0][0], start);
        // One drum in both cases: whatever becomes of the second trigger, it must not sound as
        // another hit.
        EXPECT_EQ(d.size(), 1u);
        int32_t offs = 0;
        // The note-off must be for the kick's key 48; this is where the two cases differ.
        for (const Received& r : recording().events)
            offs += r.status() == 0x80 && r.key() == 48 ? 1 : 0;
        EXPECT_EQ(offs, c.blocked ? 0 : 1);
        // The next time round, far outside the window, the step plays again.
        recording().clear();
        // 500 samples have passed since the start, so this run reaches 96500 and takes in step 0
        // of the next round at 96000.
        rig.run(96000, 441);
        ASSERT_EQ(drums().size(), 1u);
        EXPECT_EQ(drums()[0][0], start + 96000);
        stopAll();
    }
}

// With Sync "Beat" a second pattern key continues at the host bar's position; the steps stay
// on their grid across the switch.
TEST_F(DrumSequencer, ASwitchedPatternKeepsTheBarPosition)
{
    seq->setParameter(Seq::PattChaining, 0.0f);
    ASSERT_TRUE(setPattern(0, with({{4, 0, 2}, {4, 4, 2}, {4, 8, 2}, {4, 12, 2}})));
    ASSERT_TRUE(setPattern(1, with({{1, 2, 2}, {1, 6, 2}, {1, 10, 2}, {1, 14, 2}})));
    rig.noteOn(0, 60);
    // Sample 31000 lies between step 5 at 30000 and step 6 at 36000. The new pattern goes on with
    // its step 6 and does not make up for its step 2, while the old one's hit at 48000 no longer
    // comes.
    rig.noteOn(31000, 61);
    rig.run(96000, 441);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const auto& d : drums())
        got.push_back({d[0], d[1]});
    const std::vector<std::pair<int64_t, int64_t>> expected{
        {0, 52}, {24000, 52}, {36000, 49}, {60000, 49}, {84000, 49}};
    EXPECT_EQ(got, expected);
}

TEST_F(DrumSequencer, ReleasingTheLastKeyStopsAtTheNextBlock)
{
    seq->setParameter(Seq::PattChaining, 0.0f);
    rig.noteOn(0, 60);
    rig.run(1000, 1000);
    EXPECT_TRUE(seq->running());
    // The release only asks for a stop: the next block's start carries it out.
    const uint8_t off[8] = {0x80, 60, 0};
    // Sent straight to the instance instead of through rig.noteOff, so that the state between the
    // event and the next block can be looked at.
    rig.instance->midiEvent(off, 0, true);
    EXPECT_TRUE(seq->running());
    rig.run(1, 1);
    EXPECT_FALSE(seq->running());
    // Latch keeps it running after the release.
    seq->setParameter(Seq::Latch, 1.0f);
    // Key 62 is pattern 2, which is also what currentPattern must answer once the key is up.
    rig.noteOn(rig.nowSample(), 62);
    rig.noteOff(rig.nowSample() + 10, 62);
    rig.run(5000, 441);
    EXPECT_TRUE(seq->running());
    EXPECT_EQ(seq->currentPattern(), 2);
    // With latch on no key release will stop the pattern; this message does, again only once the
    // next block has run.
    seq->setData(vesk::fourCC("Z6zz"), nullptr, 0);
    rig.run(1, 1);
    EXPECT_FALSE(seq->running());
}

TEST_F(DrumSequencer, PlayAndStopAreButtonsThatActAtTheNextBlock)
{
    seq->setParameter(Seq::Play, 1.0f);
    // The parameter reads 0 again at once, before the start it asked for has happened, so it can
    // be pressed again.
    EXPECT_EQ(seq->getParameter(Seq::Play), 0.0f);
    EXPECT_FALSE(seq->running());
    rig.run(100, 100);
    EXPECT_TRUE(seq->running());
    int32_t length = 0;
    const auto* transport = static_cast<const int32_t*>(seq->getData(Seq::TransportId, &length));
    // Seven int32_t values. The entries at 1 and 3 are the ones followed below: both are 1 while
    // playing and 0 once stopped.
    ASSERT_EQ(length, 28);
    EXPECT_EQ(std::vector<int32_t>(transport, transport + 7), (std::vector<int32_t>{-1, 1, -1, 1, -1, -1, -1}));
    ASSERT_FALSE(drums().empty());
    // The block that carries out the start also plays step 0 on its first sample.
    EXPECT_EQ(drums()[0][0], 0);
    rig.run(24000, 441);
    // 24100 samples have run by now, just past the first beat at 24000, so the beat counted from 0
    // is 1.
    const auto* beat = static_cast<const int32_t*>(seq->getData(vesk::fourCC("beat"), &length));
    EXPECT_EQ(*beat, 1);
    EXPECT_NE(seq->getData(vesk::fourCC("curp"), &length), nullptr);
    seq->setParameter(Seq::Stop, 1.0f);
    EXPECT_EQ(seq->getParameter(Seq::Stop), 0.0f);
    rig.run(10, 10);
    EXPECT_FALSE(seq->running());
    transport = static_cast<const int32_t*>(seq->getData(vesk::fourCC("tran"), &length));
    EXPECT_EQ(transport[1], 0);
    EXPECT_EQ(transport[3], 0);
    // Latch shows in the transport even while stopped: entry 3 goes from 0 to 2.
    seq->setParameter(Seq::Latch, 1.0f);
    rig.run(10, 10);
    transport = static_cast<const int32_t*>(seq->getData(Seq::TransportId, &length));
    EXPECT_EQ(transport[3], 2);
}

TEST_F(DrumSequencer, ChainedPatternsFollowEachOther)
{
    ASSERT_TRUE(setPattern(2, with({{0, 0, 2}})));
    ASSERT_TRUE(setPattern(4, with({{1, 0, 2}})));
    // Chaining is left at its default here, so the second key, 10 samples later, lines its pattern
    // up behind the first instead of cutting it off.
    rig.noteOn(0, 62);
    rig.noteOn(10, 64);
    // Three whole patterns and one sample, enough to hear the fourth begin at 288000 and so to see
    // the chain go round twice.
    rig.run(3 * 96000 + 1, 441);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const auto& d : drums())
        got.push_back({d[0], d[1]});
    const std::vector<std::pair<int64_t, int64_t>> expected{{0, 48}, {96000, 49}, {192000, 48}, {288000, 49}};
    EXPECT_EQ(got, expected);
    int32_t count = 0;
    const int32_t* active = seq->multiPatternModel().activePatterns(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(active[0], 2);
    EXPECT_EQ(active[1], 4);
}

TEST_F(DrumSequencer, LiveKeysPlayTheLanesThatPlay)
{
    struct Case {
        uint8_t key;
        int32_t note; // -1: nothing
    };
    seq->setParameter(Seq::Mute1 + 6, 1.0f); // Hi Tom muted
    // The notes do not follow the keys in order: 37 gives 50 but 38 gives 49. A row with -1 must
    // leave no event at all, neither for the press nor for the release.
    const Case cases[] = {{36, 48}, {37, 50}, {38, 49}, {42, 52}, {46, 53}, {49, 57},
                          {51, 56}, {45, -1}, {35, -1}, {55, -1}, {80, -1}};
    for (const Case& c : cases) {
        recording().clear();
        rig.noteOn(rig.nowSample(), c.key, 77);
        rig.noteOff(rig.nowSample() + 5, c.key);
        rig.run(10, 10);
        if (c.note < 0) {
            EXPECT_TRUE(recording().events.empty()) << int(c.key);
            continue;
        }
        ASSERT_EQ(recording().events.size(), 1u) << int(c.key) << ": the note-off waits for NoteOffResponse";
        const Received& r = recording().events[0];
        // A live key is passed on at once with status 0x10 and the velocity it was played with,
        // untouched by the level scale of the steps.
        EXPECT_EQ(r.status(), 0x10);
        EXPECT_EQ(r.key(), c.note);
        EXPECT_EQ(r.velocity(), 77);
        EXPECT_EQ(r.trigger(), 0);
    }
    // With this on, the release reaches the child too, translated to the same key 49 as the press.
    seq->setParameter(Seq::NoteOffResponse, 1.0f);
    recording().clear();
    rig.noteOn(rig.nowSample(), 38, 77);
    rig.noteOff(rig.nowSample() + 5, 38);
    rig.run(10, 10);
    ASSERT_EQ(recording().events.size(), 2u);
    EXPECT_EQ(recording().events[1].status(), 0x80);
    EXPECT_EQ(recording().events[1].key(), 49);
    // An audition plays its lane at the medium level, marked as one.
    recording().clear();
    const int32_t lane = 3;
    // The lane travels as the address of a four-byte integer. Lane 3 sounds as key 51 with
    // velocity 96, and trigger 1 sets it apart from a live key's 0.
    seq->setData(Seq::AuditionId, &lane, 4);
    rig.run(10, 10);
    ASSERT_EQ(recording().events.size(), 1u);
    EXPECT_EQ(recording().events[0].key(), 51);
    EXPECT_EQ(recording().events[0].velocity(), velocityOf(1, 0.5f));
    EXPECT_EQ(recording().events[0].trigger(), 1);
}

TEST_F(DrumSequencer, SoloAndMuteGiveTheLaneStates)
{
    struct Case {
        std::vector<int32_t> solos, mutes;
        // One state per lane: 0 plays, 1 is soloed, 2 is muted, 3 is not soloed while another lane
        // is, 4 is soloed and muted at once. In the last case lane 5 answers 2 and not 3, so its
        // own mute counts before the solo of others.
        std::vector<int32_t> states;
    };
    const Case cases[] = {
        {{}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{}, {2}, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
        {{1}, {1}, {3, 4, 3, 3, 3, 3, 3, 3, 3, 3}},
        {{0, 9}, {9, 5}, {1, 3, 3, 3, 3, 2, 3, 3, 3, 4}},
    };
    for (const Case& c : cases) {
        // The module is the same for all cases, so each one starts by clearing the solos and mutes
        // of the one before.
        for (int32_t l = 0; l < 10; ++l) {
            seq->setParameter(Seq::Solo1 + l, 0.0f);
            seq->setParameter(Seq::Mute1 + l, 0.0f);
        }
        for (int32_t l : c.solos)
            seq->setParameter(Seq::Solo1 + l, 1.0f);
        for (int32_t l : c.mutes)
            seq->setParameter(Seq::Mute1 + l, 1.0f);
        int32_t length = 0;
        const auto* states = static_cast<const int32_t*>(seq->getData(Seq::LaneStatesId, &length));
        // Ten int32_t values, one for each lane.
        ASSERT_EQ(length, 40);
        EXPECT_EQ(std::vector<int32_t>(states, states + 10), c.states);
    }
}

TEST_F(DrumSequencer, TheGridModelReadsAndEditsTheCurrentPattern)
{
    int32_t length = 0;
    // getData answers a pointer to const, but the grid model is meant for editing, so the const is
    // cast away. The check after it confirms that this is the module's own model.
    auto* model = static_cast<SimpleDrumSeqPatternModel*>(
        const_cast<void*>(seq->getData(Seq::PatternModelId, &length)));
    ASSERT_EQ(model, &seq->patternModel());
    PatternCell c = model->cell(0, 0);
    EXPECT_EQ(c.start, 0.0f);
    EXPECT_EQ(c.length, 0.25f);
    EXPECT_EQ(c.state, 1);
    ASSERT_EQ(c.values.size(), 1u);
    // The cell's value is a fraction, not the level: level 2 reads as 1, and further down level 0
    // reads as one third.
    EXPECT_FLOAT_EQ(c.values[0], 1.0f);
    EXPECT_EQ(model->cell(0, 1).state, 0);
    // A start of -1 marks an answer without a cell, which callers have to check before using the
    // rest.
    EXPECT_EQ(model->cell(0, 16).start, -1.0f) << "outside the grid";
    EXPECT_EQ(model->cell(-1, 0).start, -1.0f);
    EXPECT_EQ(model->rowCount(), 10);
    EXPECT_EQ(model->cellCount(0), 16);

    model->setCellValue(0, 1, 0, 1.0f / 3.0f);
    EXPECT_EQ(seq->pattern(0).lanes[0].steps[1].level, 0);
    EXPECT_FLOAT_EQ(model->cell(0, 1).values[0], 1.0f / 3.0f);
    // The same call twice: the flag is set to the value given, not toggled, so a repeated edit
    // changes nothing more.
    model->setCellFlag(0, 3, 1, false);
    model->setCellFlag(0, 3, 1, false);
    EXPECT_FALSE(seq->pattern(0).lanes[0].steps[3].on());
    model->setCellFlag(5, 7, 1, true);
    model->setCellFlag(5, 7, 1, true);
    EXPECT_TRUE(seq->pattern(0).lanes[5].steps[7].on());
    // Switching on a step must leave its lane on as well.
    EXPECT_EQ(seq->pattern(0).lanes[5].on, 1);
    model->setCellFlag(99, 7, 1, true); // no such row: nothing

    EXPECT_EQ(model->playCell(0).start, -1.0f);
    rig.noteOn(0, 60);
    // 6100 samples are just past step 1 at 6000, so the playing cell starts at 0.25 beats.
    rig.run(6100, 441);
    c = model->playCell(0);
    EXPECT_EQ(c.start, 0.25f);
    EXPECT_EQ(c.values, std::vector<float>{100.0f});
    seq->setParameter(Seq::Triplets, 1.0f);
    // In triplets four beats hold twelve steps, so the grid shows that many cells instead of 16.
    EXPECT_EQ(model->cellCount(0), 12);
}

TEST_F(DrumSequencer, TheBankModelSelectsChainsCopiesAndNames)
{
    int32_t length = 0;
    auto* bank = static_cast<SimpleDrumSeqMultiPatternModel*>(
        const_cast<void*>(seq->getData(Seq::MultiPatternModelId, &length)));
    ASSERT_EQ(bank, &seq->multiPatternModel());
    // A name is the pattern's number from 1 and its key. Pattern 0 lies on key 60, written C3, so
    // pattern 12 an octave higher is C4.
    EXPECT_STREQ(bank->patternName(0), "1 - C3");
    EXPECT_STREQ(bank->patternName(12), "13 - C4");
    EXPECT_STREQ(bank->patternName(15), "16 - D#4");
    EXPECT_STREQ(bank->patternName(16), "");
    EXPECT_STREQ(bank->patternName(-1), "");

    // Chaining on while pattern 1 runs: a toggle adds pattern 4 without switching; again removes it.
    rig.noteOn(0, 60);
    rig.noteOff(100, 60);
    // Set before anything has run, so the release at sample 100 already finds it on and the
    // pattern plays on without a key.
    seq->setParameter(Seq::Latch, 1.0f);
    rig.run(200, 100);
    ASSERT_TRUE(seq->running());
    seq->chain().count();
    // The selection is carried out while a block runs, so the chain is looked at only after
    // rig.run.
    bank->selectPattern(3, 1);
    rig.run(10, 10);
    EXPECT_EQ(seq->currentPattern(), 0);
    EXPECT_TRUE(seq->chain().contains(3));
    bank->selectPattern(3, 1);
    rig.run(10, 10);
    EXPECT_FALSE(seq->chain().contains(3));

    // Keys of patterns 5 then 2: the list comes ascending, the chain keeps its order.
    stopAll();
    rig.noteOn(rig.nowSample(), 64);
    rig.noteOn(rig.nowSample() + 1, 61);
    rig.run(10, 10);
    int32_t count = 0;
    const int32_t* active = bank->activePatterns(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(active[0], 1);
    EXPECT_EQ(active[1], 4);
    // With two entries each is followed by the other: 4 goes to 1, and 1 wraps round to 4.
    EXPECT_EQ(seq->chain().next(4), 1);
    EXPECT_EQ(seq->chain().next(1), 4);

    bank->copyPattern(6);
    bank->pastePattern(9);
    EXPECT_EQ(encode(seq->pattern(9)), encode(factoryPattern(6)));
    // Clearing pattern 9 gives the same pattern as Pattern::cleared with 16, not the factory
    // pattern it held before the paste.
    bank->clearPattern(9);
    EXPECT_EQ(encode(seq->pattern(9)), encode(Pattern::cleared(16)));
    bank->pastePattern(99); // no such pattern: nothing
}

// Tests the chain on its own, without a module: patterns follow in the order they were appended,
// and the last leads back to the first.
TEST(PatternChains, OrderAndWrap)
{
    PatternChain chain;
    EXPECT_EQ(chain.next(7), 7) << "empty: stays";
    chain.append(4);
    chain.append(1);
    chain.append(9);
    EXPECT_EQ(chain.count(), 3);
    EXPECT_EQ(chain.next(4), 1);
    EXPECT_EQ(chain.next(1), 9);
    EXPECT_EQ(chain.next(9), 4);
    EXPECT_EQ(chain.next(0), 4) << "outside the chain: its first";
    // The chain is now 1, 9, 4, so the next check finds 4 after 9, and after that 4 wraps to 1.
    chain.append(4); // moves to the end
    EXPECT_EQ(chain.next(9), 4);
    EXPECT_EQ(chain.next(4), 1);
    chain.remove(1);
    EXPECT_EQ(chain.next(9), 4);
    int32_t list[16];
    // What is left runs 9, 4, but the list is given in ascending order; only next follows the
    // order of the chain.
    EXPECT_EQ(chain.chained(list), 2);
    EXPECT_EQ(list[0], 4);
    EXPECT_EQ(list[1], 9);
    // Numbers outside the sixteen patterns are ignored, so the count stays at 2.
    chain.append(99);
    chain.append(-1);
    EXPECT_EQ(chain.count(), 2);
    chain.clear();
    EXPECT_EQ(chain.count(), 0);
}

} // namespace

} // namespace drum_sequencer_unit
