/*
 * Steps envelopes and modulators one control tick at a time and checks tick counts, levels and
 * output shapes. Settings go into a params object as normalised values, a state is started with
 * that object's address, and advance() or tick() then moves it on. Expected counts are seconds
 * times the tick rate, so the timing tests set the rate before they start a state. The last group
 * hands setShape() raw byte blocks, sound and malformed, and looks at which points and loop bounds
 * result.
 */
#include "engine/core/dsp/Envelope.h"
#include "engine/core/dsp/Modulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Vesk::Z6;

namespace {

// 1378.125 ticks per second: a second is not a whole number of ticks, so the counts below carry a
// tolerance.
constexpr float kTickRate = 44100.0f / 32.0f; // the synthesizers step once per 32 samples

// Steps until the stage changes; answers the number of steps taken.
int stepsInStage(EnvelopeState& e, int limit = 1000000)
{
    // The loop ends on a change to whichever stage comes next. For a stage that does not end by
    // itself it stops at limit, and the answer is then limit.
    const int32_t stage = e.stage;
    int n = 0;
    while (e.stage == stage && n < limit) {
        e.advance();
        ++n;
    }
    return n;
}

} // namespace

TEST(Envelope, StageTimesFollowTheTimeScaleInTicks)
{
    // Normalised time t: 4 t^2 s below 0.5, 1 s at 0.5, 100 s at 1.
    const struct {
        float time;
        double seconds;
    } cases[] = {
        {0.25f, 0.25}, {0.5f, 1.0}, {0.1f, 0.04}, {0.75f, std::exp((0.25 * 12.42068 + 3) * 0.25 - 4.60517) * 100}};
    for (const auto& c : cases) {
        EnvelopeParams p;
        p.sampleRate = kTickRate;
        p.setParameter(c.time, 1); // attack
        p.setParameter(0.5f, 3);   // linear attack curve
        EnvelopeState e;
        e.start(&p, 1.0f, 0.0f);
        ASSERT_EQ(e.stage, EnvelopeState::Attack);
        const double ticks = c.seconds * kTickRate;
        const int steps = stepsInStage(e);
        // A stage ends on the first whole tick past its length: 0.25 s is 344.53 ticks, so 345
        // steps.
        EXPECT_NEAR(steps, std::floor(ticks) + 1, 1.0) << "attack time " << c.time;
    }
}

// One state walks through all its stages, so each group of checks starts where the one before it
// stopped and the order cannot change.
TEST(Envelope, AttackDecaySustainReleaseInTicks)
{
    EnvelopeParams p;
    p.sampleRate = kTickRate;
    p.setParameter(0.5f, 1);  // attack 1 s
    p.setParameter(0.5f, 3);  // linear
    p.setParameter(0.0f, 5);  // no hold
    p.setParameter(0.5f, 6);  // hold velocity amount 0: the hold is skipped
    p.setParameter(0.25f, 9); // decay 0.25 s
    p.setParameter(0.5f, 11); // linear decay
    // Levels are squared, 0.5 * 0.5 = 0.25, whereas times follow 4 t^2.
    p.setParameter(0.5f, 12); // sustain 0.5 -> level 0.25
    p.setParameter(0.5f, 13); // no sustain velocity
    p.setParameter(0.1f, 14); // release 0.04 s
    p.setParameter(0.5f, 15); // no release velocity
    p.setParameter(0.5f, 19); // velocity sensitivity
    EnvelopeState e;
    EXPECT_EQ(e.start(&p, 1.0f, 0.0f), 0.0f);
    EXPECT_EQ(e.gate, 1.0f);

    const int attack = stepsInStage(e);
    EXPECT_NEAR(attack, 1378, 1);
    // A skipped hold takes no tick of its own: the step that ends the attack already leaves the
    // state in Decay.
    EXPECT_EQ(e.stage, EnvelopeState::Decay) << "hold skipped";
    EXPECT_NEAR(e.value(), 1.0f, 0.01f);

    const int decay = stepsInStage(e);
    EXPECT_NEAR(decay, 345, 1);
    EXPECT_EQ(e.stage, EnvelopeState::Sustain);
    // Sustain has no length, so it is stepped a fixed number of times; stepsInStage() would run to
    // its limit here.
    for (int i = 0; i < 1000; ++i)
        EXPECT_FLOAT_EQ(e.advance(), 0.25f);

    // The gate drops at once, but the level has to go on from 0.25, because a jump would be heard
    // as a click.
    e.enterStage(EnvelopeState::Release);
    EXPECT_EQ(e.gate, 0.0f);
    EXPECT_FLOAT_EQ(e.value(), 0.25f);
    const int release = stepsInStage(e);
    EXPECT_NEAR(release, 56, 1);
    EXPECT_EQ(e.stage, EnvelopeState::Off);
    EXPECT_EQ(e.advance(), 0.0f);
}

TEST(Envelope, TimingScalesWithTheTickRate)
{
    // Time 0.5 is 1 s, so the step count should match the rate itself: 1378.125, 1500 and 3000.
    for (float rate : {44100.0f / 32, 48000.0f / 32, 96000.0f / 32}) {
        EnvelopeParams p;
        p.sampleRate = rate;
        p.setParameter(0.5f, 1);
        p.setParameter(0.5f, 3);
        EnvelopeState e;
        e.start(&p, 1.0f, 0.0f);
        EXPECT_NEAR(stepsInStage(e), rate, 1.0f);
    }
}

TEST(Envelope, CurvesReachTheirTargetInTheSameTimeFastOrSlowFirst)
{
    for (float curve : {0.0f, 0.2f, 0.5f, 0.8f, 1.0f}) {
        EnvelopeParams p;
        p.sampleRate = kTickRate;
        p.setParameter(0.5f, 1);
        p.setParameter(curve, 3);
        EnvelopeState e;
        e.start(&p, 1.0f, 0.0f);
        std::vector<float> v;
        // The step that leaves Attack is stored too, so the size counts steps just as
        // stepsInStage() does.
        while (e.stage == EnvelopeState::Attack)
            v.push_back(e.advance());
        // Single-precision steps land within a few ticks of the exact length.
        EXPECT_NEAR(static_cast<double>(v.size()), 1379, 4) << "curve " << curve;
        // Length alone does not show the bend, so the level a quarter of the way in is compared
        // with the 0.25 of a straight line.
        const float quarter = v[v.size() / 4];
        if (curve < 0.45f) {
            EXPECT_GT(quarter, 0.4f) << "fast first";
        } else if (curve > 0.55f) {
            EXPECT_LT(quarter, 0.1f) << "slow first";
        } else {
            EXPECT_NEAR(quarter, 0.25f, 0.01f);
        }
    }
}

TEST(Envelope, VelocityCurvesAndSensitivity)
{
    EnvelopeParams p;
    p.setParameter(1.0f, 19); // full sensitivity
    p.setParameter(0.0f, 20); // curve 0: inverse
    EXPECT_EQ(p.velCurve, EnvelopeParams::Inverse);
    EnvelopeState e;
    e.start(&p, 0.3f, 0.0f);
    // Inverse at full sensitivity is 1 - v^2, here 1 - 0.09 = 0.91.
    EXPECT_NEAR(e.velocityFactor, 1.0f - 0.09f, 1e-3f) << "quiet notes louder";
    p.setParameter(0.5f, 20);
    EXPECT_EQ(p.velCurve, EnvelopeParams::Normal);
    p.setParameter(0.6f, 20);
    EXPECT_EQ(p.velCurve, EnvelopeParams::Squared);
    p.setParameter(1.0f, 20);
    EXPECT_EQ(p.velCurve, EnvelopeParams::Decibels);
    e.start(&p, 0.5f, 0.0f);
    // The exponent is 0.5 * -11.0524 = -5.53, a factor of about 0.004 or -48 dB.
    EXPECT_NEAR(e.velocityFactor, std::exp(0.5f * -11.0524f), 1e-5f);
    p.setParameter(0.0f, 19); // no sensitivity: factor 1 whatever the velocity
    p.setParameter(0.3f, 20);
    e.start(&p, 0.1f, 0.0f);
    EXPECT_FLOAT_EQ(e.velocityFactor, 1.0f);
}

TEST(Envelope, ReleaseFromZeroTurnsOffAndRefreshFollowsChangesWithoutAJump)
{
    EnvelopeParams p;
    p.sampleRate = kTickRate;
    p.setParameter(0.0f, 4); // attack level 0
    p.setParameter(0.5f, 1);
    EnvelopeState e;
    e.start(&p, 1.0f, 0.0f);
    EXPECT_EQ(e.value(), 0.0f);
    // The level is 0, so there is nothing to fade: the state has to reach Off within this call,
    // without an advance().
    e.enterStage(EnvelopeState::Release);
    EXPECT_EQ(e.stage, EnvelopeState::Off);

    EnvelopeParams q;
    q.sampleRate = kTickRate;
    q.setParameter(0.0f, 1); // instant attack
    q.setParameter(0.0f, 9); // instant decay
    q.setParameter(0.8f, 12);
    EnvelopeState s;
    s.start(&q, 1.0f, 0.0f);
    while (s.stage != EnvelopeState::Sustain)
        s.advance();
    const float before = s.value();
    EXPECT_NEAR(before, 0.64f, 1e-5f);
    q.setParameter(0.5f, 9);  // decay 1 s
    q.setParameter(0.4f, 12); // new sustain 0.16
    // refresh() applies edited parameters to a sounding note. It goes back from Sustain to Decay
    // and heads from the present 0.64 to 0.4 * 0.4 = 0.16 over the new 1 s; the level must not
    // move at the call itself.
    s.refresh();
    EXPECT_EQ(s.stage, EnvelopeState::Decay);
    EXPECT_NEAR(s.value(), before, 1e-5f) << "no jump";
    const int steps = stepsInStage(s);
    EXPECT_NEAR(steps, 1378, 2);
    EXPECT_NEAR(s.value(), 0.16f, 1e-4f);
}

TEST(Envelope, MinimumTimeRaisesOnlyTheNextStage)
{
    EnvelopeParams p;
    p.sampleRate = 1000.0f;
    p.minimumTime = 0.5f;
    // minimumTime uses the normalised scale too: 0.5 is 1 s, or 1000 samples at this rate. The
    // first call uses it up, so the same question then answers 0 and the order of these calls
    // matters.
    EXPECT_NEAR(p.stageSamples(0.0f), 1000.0f, 0.01f);
    EXPECT_EQ(p.stageSamples(0.0f), 0.0f);
    // A time beyond 1 counts as 1: 100 s * 1000 = 100000 samples.
    EXPECT_NEAR(p.stageSamples(2.0f), 100000.0f, 1.0f);
}

namespace {

// Overwrites rate, trigger, delay and fade, so a test sets its own delay or fade after this call.
// The shape is left alone.
ModulatorParams& tickedParams(ModulatorParams& p)
{
    p.setTickRate(44100.0f, 32);
    p.setParameter(ModulatorParams::On, 1.0f);
    p.setParameter(ModulatorParams::Rate, 0.5f); // 1 Hz
    p.setParameter(ModulatorParams::Trig, 1.0f); // On: every note starts at phase 0
    p.setParameter(ModulatorParams::Delay, 0.0f);
    p.setParameter(ModulatorParams::Fade, 0.0f);
    return p;
}

} // namespace

TEST(Modulator, DefaultRampStartedAtHalfwayIsInTheSecondSegment)
{
    ModulatorParams p;
    p.setParameter(ModulatorParams::On, 1.0f);
    p.setParameter(ModulatorParams::Trig, 0.0f); // Off: free-running phase
    p.freePhase = 0.5;
    ModulatorState s;
    s.start(&p, false);
    // Segment 1 falls from the peak at a quarter cycle to the trough at three quarters; from phase
    // 0.5 that leaves 0.25 of a cycle.
    EXPECT_EQ(s.segment, 1);
    EXPECT_FLOAT_EQ(s.timeLeft, 0.25f);
    EXPECT_FLOAT_EQ(s.value + s.slope * s.timeLeft, 0.0f) << "halfway down from 1 to -1";
}

TEST(Modulator, OneHertzTriangleRunsInTicks)
{
    ModulatorParams p;
    tickedParams(p);
    EXPECT_FLOAT_EQ(ModulatorParams::freeRateHz(0.5f), 1.0f);
    ModulatorState s;
    s.start(&p, true);
    const double ticksPerCycle = 44100.0 / 32.0;
    std::vector<float> out;
    for (int i = 0; i < 3 * 1378; ++i)
        out.push_back(s.tick(1.0f));
    // Peak after a quarter cycle, trough after three quarters, back to 0 after a cycle.
    const auto peak = std::max_element(out.begin(), out.begin() + 1000) - out.begin();
    const auto trough = std::min_element(out.begin(), out.begin() + 1378) - out.begin();
    // Index i holds the output after i + 1 ticks, hence the + 1. The peak is due at 344.5 ticks
    // and the trough at 1033.6, and both search ranges end before the next cycle brings another.
    EXPECT_NEAR(peak + 1, ticksPerCycle / 4, 1.0);
    EXPECT_NEAR(trough + 1, 3 * ticksPerCycle / 4, 1.0);
    EXPECT_NEAR(out[344], 1.0f, 0.01f);
    // Rising zero crossings one cycle apart: the loop repeats the shape.
    std::vector<int> rising;
    // The start at 0 is not counted, since a crossing needs a negative value before it. Crossings
    // are due near ticks 1378, 2756 and 4134; the last falls at the very end of the buffer, so two
    // are enough.
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] < 0.0f && out[i] >= 0.0f)
            rising.push_back(static_cast<int>(i));
    ASSERT_GE(rising.size(), 2u);
    EXPECT_NEAR(rising[1] - rising[0], ticksPerCycle, 1.0);
}

TEST(Modulator, DelayThenFadeIn)
{
    ModulatorParams p;
    tickedParams(p);
    p.setParameter(ModulatorParams::Delay, 0.05f); // 0.1 s
    p.setParameter(ModulatorParams::Fade, 0.05f);  // 0.1 s
    ModulatorParams ref;
    tickedParams(ref);
    ModulatorState s, plain;
    EXPECT_EQ(s.start(&p, true), 0.0f);
    plain.start(&ref, true);
    const double delayTicks = 0.1 * 44100 / 32;
    std::vector<float> delayed, full;
    for (int i = 0; i < 800; ++i) {
        delayed.push_back(s.tick(1.0f));
        full.push_back(plain.tick(1.0f));
    }
    // Nothing moves during the delay: the shape starts after it, then fades in.
    int silent = 0;
    while (delayed[silent] == 0.0f)
        ++silent;
    EXPECT_NEAR(silent, delayTicks, 1.5);
    for (int i = silent; i < 800; ++i) {
        // The delayed shape lags by the measured silence of about 138 ticks, so tick i belongs to
        // reference tick i - silent.
        const float reference = full[i - silent];
        // The fade takes another 138 ticks, after which both outputs must agree. Its edges and
        // references near 0 are left out of the strict comparison, as the two are too close there.
        if (i > silent + delayTicks + 2) {
            ASSERT_NEAR(delayed[i], reference, 1e-5f) << i;
        } else if (i > silent + 5 && i < silent + delayTicks - 2 && std::fabs(reference) > 0.05f) {
            ASSERT_LT(std::fabs(delayed[i]), std::fabs(reference)) << "fading in at " << i;
        }
    }
}

TEST(Modulator, SyncedRateFollowsTheTempoDivision)
{
    ModulatorParams p;
    // This gives 1500 ticks per second. speed is in cycles per tick, so 2 Hz is 2 / 1500.
    p.setTickRate(48000.0f, 32);
    p.setParameter(ModulatorParams::Sync, 1.0f);
    p.setParameter(ModulatorParams::Rate, 9.0f / 15.0f); // "4": one cycle per beat
    EXPECT_DOUBLE_EQ(p.cyclesPerBeat, 1.0);
    // Without stream information the tempo is 120: 2 cycles per second.
    EXPECT_NEAR(p.speed * (48000.0 / 32), 2.0, 1e-9);
    p.setParameter(ModulatorParams::Rate, 0.0f);
    EXPECT_DOUBLE_EQ(p.cyclesPerBeat, 1.0 / 8);
}

namespace {

// Builds an 8-byte header followed by a float pair, time and level, for each point. count is
// written as given and not taken from points, so a test can claim more points than it supplies.
std::vector<uint8_t> shapeBlock(uint8_t count, uint8_t loopStart, uint8_t loopEnd,
                                const std::vector<std::pair<float, float>>& points, bool swapped = false)
{
    std::vector<uint8_t> b(8 + 8 * points.size());
    b[0] = 1;
    b[1] = swapped ? 1 : 0;
    b[2] = 33;
    b[3] = count;
    b[4] = loopStart;
    b[5] = loopEnd;
    for (size_t i = 0; i < points.size(); ++i) {
        float pair[2] = {points[i].first, points[i].second};
        std::memcpy(&b[8 + 8 * i], pair, 8);
        if (swapped)
            for (size_t k = 0; k < 8; k += 4) {
                std::swap(b[8 + 8 * i + k], b[8 + 8 * i + k + 3]);
                std::swap(b[8 + 8 * i + k + 1], b[8 + 8 * i + k + 2]);
            }
    }
    return b;
}

} // namespace

TEST(ModulatorShape, ShortOrForeignBlocksKeepTheDefaultShape)
{
    ModulatorParams p;
    // Sixteen bytes hold the header and one pair, yet the header claims two points. The block is
    // refused whole and the default shape stays.
    const uint8_t sixteen[16] = {1, 0, 33, 2, 0, 1, 0, 0};
    p.setShape(sixteen, 16);
    EXPECT_EQ(p.pointCount(), 4);
    EXPECT_EQ(p.points[1].level, 1.0f);
    auto block = shapeBlock(3, 0, 2, {{0, 0}, {0.5f, 1}, {1, 0}});
    block[0] = 2;
    p.setShape(block.data(), static_cast<int32_t>(block.size()));
    EXPECT_EQ(p.pointCount(), 4);
}

TEST(ModulatorShape, ByteSwappedBlocksReadLikeNativeOnes)
{
    const std::vector<std::pair<float, float>> pts = {{0, 0.5f}, {0.3f, -1}, {1, 0.25f}};
    ModulatorParams a, b;
    auto native = shapeBlock(3, 0, 2, pts);
    auto swapped = shapeBlock(3, 0, 2, pts, true);
    a.setShape(native.data(), static_cast<int32_t>(native.size()));
    b.setShape(swapped.data(), static_cast<int32_t>(swapped.size()));
    for (int i = 0; i < 3; ++i) {
        // Exact equality is right here, because reversing bytes twice loses nothing.
        EXPECT_EQ(a.points[i].time, b.points[i].time);
        EXPECT_EQ(a.points[i].level, b.points[i].level);
    }
    EXPECT_EQ(b.header[1], 0) << "stored in host order";
    EXPECT_EQ(a.points[3].time, 1.0f) << "points beyond the new count end at time 1";
}

TEST(ModulatorShape, CountsBeyondTheBlockOrTheStorageAreCutDown)
{
    // A preset claims 200 points but holds 40: only the 33 that fit are read.
    std::vector<std::pair<float, float>> pts;
    for (int i = 0; i < 40; ++i)
        pts.push_back({i / 39.0f, (i % 2) ? 1.0f : -1.0f});
    // The loop bounds also lie past the points and in reverse order. They must come down to the
    // last index, 32, or playback would index outside the points.
    auto block = shapeBlock(200, 250, 240, pts);
    ModulatorParams p;
    p.setShape(block.data(), static_cast<int32_t>(block.size()));
    EXPECT_EQ(p.pointCount(), 33);
    EXPECT_LE(p.loopEnd(), 32);
    EXPECT_LE(p.loopStart(), 32);
    // A block shorter than its own count: only the pairs present.
    auto shortBlock = shapeBlock(10, 0, 5, {{0, 0}, {0.5f, 1}, {1, 0}});
    p.setShape(shortBlock.data(), static_cast<int32_t>(shortBlock.size()));
    EXPECT_EQ(p.pointCount(), 3);
    EXPECT_EQ(p.loopEnd(), 2);
    ModulatorState s;
    p.setParameter(ModulatorParams::On, 1.0f);
    s.start(&p, true);
    // Nothing is asserted on the output: the run has to complete on the cut-down shape.
    for (int i = 0; i < 5000; ++i)
        s.tick(1.0f);
}

TEST(ModulatorShape, ALoopWithoutLengthHoldsInsteadOfSpinning)
{
    // Points 1 to 3 share time 0.5, so the loop between them lasts no time. A tick that used up
    // its time segment by segment would circle there for ever and this test would hang.
    auto block = shapeBlock(4, 1, 3, {{0, 0}, {0.5f, 1}, {0.5f, -1}, {0.5f, 0.5f}});
    ModulatorParams p;
    p.setShape(block.data(), static_cast<int32_t>(block.size()));
    tickedParams(p);
    ModulatorState s;
    s.start(&p, true);
    float last = 0;
    for (int i = 0; i < 3000; ++i)
        last = s.tick(1.0f);
    EXPECT_TRUE(std::isfinite(last));
}
