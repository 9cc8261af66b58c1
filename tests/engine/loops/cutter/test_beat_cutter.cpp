// The beat cutter measured on the song grid (48 kHz, 120 bpm: a 1/16 step is 6000 samples,
// cuts fall one millisecond, 48 samples, before the grid lines): plain cuts pass the input,
// "Repeat" replays the step before, gated steps sound for their share and alternate sides,
// octave scratches double or halve the pitch, freezes loop grains, weights of 0 mute the
// dice but not the buttons, triplets make 12-step cycles, and silence or broken transports
// keep every block bounded.
#include "engine/loops/cutter/BeatCutter.h"

#include "../../effects/ModuleDriver.h"
#include "engine/loops/LoopSignals.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

using loopsignals::crossingFrequency;

constexpr size_t kStep = 6000;
constexpr size_t kEarly = 48;

BeatCutter& cutter(ModuleDriver& d) { return *static_cast<BeatCutter*>(d.module); }

struct Cut {
    std::vector<float> inL, inR, outL, outR;
};

// The input through the cutter with the host playing from position 0.
Cut run(ModuleDriver& d, std::vector<float> l, std::vector<float> r, int32_t block = 480)
{
    Cut out{l, r, {}, {}};
    d.info.setPlaying(true);
    for (size_t done = 0; done < l.size(); done += static_cast<size_t>(block)) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), l.size() - done));
        d.block(l.data() + done, r.data() + done, n);
        d.info.advance(n);
    }
    out.outL = std::move(l);
    out.outR = std::move(r);
    return out;
}

double correlation(const std::vector<float>& a, size_t fromA, const std::vector<float>& b, size_t fromB, size_t n)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += double(a[fromA + i]) * b[fromB + i];
        aa += double(a[fromA + i]) * a[fromA + i];
        bb += double(b[fromB + i]) * b[fromB + i];
    }
    return ab / std::sqrt(aa * bb + 1e-30);
}

// Step k's samples, cuts coming a millisecond early, without the crossfades.
size_t stepStart(size_t k) { return k * kStep - (k ? kEarly : 0) + 96; }
size_t stepEnd(size_t k) { return (k + 1) * kStep - kEarly - 48; }

} // namespace

TEST(BeatCutter, PlainCutsPassTheInputThroughTheirCrossfades)
{
    ModuleDriver d("BeatCutter", 48000.0f);
    ASSERT_NE(d.module, nullptr);
    auto l = measure::sine(1000.0, 48000.0, 48000, 0.5);
    auto r = measure::sine(700.0, 48000.0, 48000, 0.3);
    const Cut o = run(d, l, r);
    EXPECT_EQ(cutter(d).cutCount(), 9); // at 0, then a millisecond before each of the 8 grid lines
    float worst = 0.0f;
    for (size_t i = 2400; i < o.inL.size(); ++i) {
        worst = std::max(worst, std::fabs(o.outL[i] - o.inL[i]));
        worst = std::max(worst, std::fabs(o.outR[i] - o.inR[i]));
    }
    EXPECT_LT(worst, 0.02f); // the 16 Hz blocker's phase shift, nothing else
    EXPECT_EQ(cutter(d).lastCut().offsetFrames, 0);
    EXPECT_EQ(cutter(d).lastCut().mode, 0);
}

// "Repeat" held: every odd step of the cycle replays the step before it, never twice in a row.
TEST(BeatCutter, RepeatButtonReplaysEveryOddStep)
{
    ModuleDriver d("BeatCutter", 48000.0f);
    d.set("RepeatNow", 1.0f);
    d.prepare();
    const auto noise = measure::noise(kStep * 9, 3, 0.5f);
    const Cut o = run(d, noise, noise);
    // (Step 1 follows the first cut, made at 0 rather than a millisecond early.)
    for (size_t k = 2; k < 9; ++k) {
        const size_t from = stepStart(k), n = stepEnd(k) - from;
        if (k & 1) {
            EXPECT_GT(correlation(o.outL, from, o.inL, from - kStep, n), 0.98) << k;
            EXPECT_LT(std::fabs(correlation(o.outL, from, o.inL, from, n)), 0.2) << k;
        } else {
            EXPECT_GT(correlation(o.outL, from, o.inL, from, n), 0.98) << k;
        }
    }
    int32_t length = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(d.module->getData(BeatCutter::CurrentStep, &length)), 9);
    EXPECT_EQ(length, 4);
}

// Gated steps sound for "GateTime" of the step and swing from side to side; at 100 % there
// is no gate and no panning.
TEST(BeatCutter, GatedStepsSoundForTheirShareAndAlternateSides)
{
    struct Row {
        float gateTime;
        bool gated;
    };
    for (const Row row : {Row{0.33f, true}, Row{0.5f, true}, Row{1.0f, false}}) {
        ModuleDriver d("BeatCutter", 48000.0f);
        d.set("GateNow", 1.0f);
        d.set("GateTime", row.gateTime);
        d.prepare();
        const auto tone = measure::sine(1000.0, 48000.0, kStep * 9, 0.5);
        const Cut o = run(d, tone, tone);
        double leftMinusRight = 0.0;
        for (size_t k = 1; k < 8; ++k) {
            const size_t from = stepStart(k);
            const size_t open = from - 96 + static_cast<size_t>(row.gated ? row.gateTime * kStep : kStep - 96);
            const double sounding = measure::rms(o.outL, from, open - 96) + measure::rms(o.outR, from, open - 96);
            EXPECT_GT(sounding, 0.2) << row.gateTime << " step " << k;
            if (row.gated) {
                EXPECT_LT(measure::rms(o.outL, open + 96, stepEnd(k)) + measure::rms(o.outR, open + 96, stepEnd(k)),
                          1e-3)
                    << row.gateTime << " step " << k;
                const double side = measure::rms(o.outL, from, open - 96) - measure::rms(o.outR, from, open - 96);
                if (k > 2) {
                    EXPECT_LT(side * leftMinusRight, 0.0) << "step " << k << " on the same side as the one before";
                }
                leftMinusRight = side;
            } else {
                EXPECT_NEAR(measure::rms(o.outL, from, stepEnd(k)), measure::rms(o.inL, from, stepEnd(k)), 0.01);
            }
        }
    }
}

// Octave scratches read at twice or half the speed; the types 1..6 fall in speed over the cut.
TEST(BeatCutter, OctaveScratchesDoubleOrHalveThePitch)
{
    struct Row {
        float type; // "ScratchType" value
        int32_t mode;
        double ratio;
    };
    for (const Row row : {Row{0.875f, 7, 2.0}, Row{1.0f, 8, 0.5}}) {
        ModuleDriver d("BeatCutter", 48000.0f);
        d.set("ScratchNow", 1.0f);
        d.set("ScratchType", row.type);
        d.prepare();
        const auto tone = measure::sine(500.0, 48000.0, kStep * 6, 0.5);
        const Cut o = run(d, tone, tone);
        EXPECT_EQ(cutter(d).lastCut().mode, row.mode);
        for (size_t k = 2; k < 5; ++k) {
            EXPECT_NEAR(crossingFrequency(o.outL, stepStart(k), stepStart(k) + 4000, 48000.0), 500.0 * row.ratio, 2.0)
                << row.mode << " step " << k;
        }
    }
    // Type 3: the speed falls by 1.52 over the cut, so the pitch of its first part is about
    // 1 - 1.52/8 of the input's.
    ModuleDriver d("BeatCutter", 48000.0f);
    d.set("ScratchNow", 1.0f);
    d.set("ScratchType", 2.0f / 8.0f);
    d.prepare();
    const auto tone = measure::sine(500.0, 48000.0, kStep * 4, 0.5);
    const Cut o = run(d, tone, tone);
    const size_t from = stepStart(2);
    EXPECT_EQ(cutter(d).lastCut().mode, 3);
    EXPECT_NEAR(crossingFrequency(o.outL, from, from + 1500, 48000.0) / 500.0, 1.0 - 1.52 * (750.0 + 96.0) / 6000.0,
                0.03);
    EXPECT_NEAR(crossingFrequency(o.outL, from + 1500, from + 3000, 48000.0) / 500.0,
                1.0 - 1.52 * (2250.0 + 96.0) / 6000.0, 0.03);
}

// Freeze loops grains of the step's start: 35 ms at "Rate" 50 %, 1680 samples at 48 kHz.
TEST(BeatCutter, FreezeLoopsGrainsOfTheStep)
{
    ModuleDriver d("BeatCutter", 48000.0f);
    d.set("FreezeNow", 1.0f);
    d.prepare();
    const auto noise = measure::noise(kStep * 5, 9, 0.5f);
    const Cut o = run(d, noise, noise);
    EXPECT_EQ(cutter(d).lastCut().mode, -1);
    const size_t from = stepStart(2) + 200;
    EXPECT_GT(correlation(o.outL, from, o.outL, from + 1680, 1400), 0.9);
    EXPECT_LT(std::fabs(correlation(o.outL, from, o.outL, from + 840, 700)), 0.3);
}

// A weight of 0 switches the dice off for a step; the buttons still act.
TEST(BeatCutter, StepWeightsScaleTheDiceButNotTheButtons)
{
    const uint8_t none[16] = {};
    for (const bool button : {false, true}) {
        ModuleDriver d("BeatCutter", 48000.0f);
        ASSERT_TRUE(d.module->setData(BeatCutter::Steps, none, 16));
        d.set("Gate", 1.0f);
        d.set("Repeat", 1.0f);
        d.set("GateNow", button ? 1.0f : 0.0f);
        d.prepare();
        const auto tone = measure::sine(1000.0, 48000.0, kStep * 5, 0.5);
        const Cut o = run(d, tone, tone);
        EXPECT_EQ(cutter(d).lastCut().gated, button);
        EXPECT_EQ(cutter(d).lastCut().offsetFrames, 0);
    }
    ModuleDriver d("BeatCutter", 48000.0f);
    const uint8_t ramp[16] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240};
    EXPECT_FALSE(d.module->setData(BeatCutter::Steps, ramp, 15));
    EXPECT_FALSE(d.module->setData(19, ramp, 16));
    ASSERT_TRUE(d.module->setData(BeatCutter::Steps, ramp, 16));
    int32_t length = 0;
    const auto* back = static_cast<const uint8_t*>(d.module->getData(BeatCutter::Steps, &length));
    ASSERT_EQ(length, 16);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(ramp, ramp + 16));
}

// "1/8 triplet": steps of two thirds of a quarter note, 12 to a cycle of two bars.
TEST(BeatCutter, TripletStepsMakeTwelveStepCycles)
{
    ModuleDriver d("BeatCutter", 48000.0f);
    d.set("Speed", 0.67f);
    d.prepare();
    const size_t step = 16000; // 2/3 of 24000
    std::vector<int32_t> seen;
    d.info.setPlaying(true);
    std::vector<float> l(480), r(480);
    for (size_t done = 0; done + 480 < step * 13; done += 480) {
        d.block(l.data(), r.data(), 480);
        d.info.advance(480);
        int32_t length = 0;
        const int32_t now = *static_cast<const int32_t*>(d.module->getData(BeatCutter::CurrentStep, &length));
        if (seen.empty() || seen.back() != now)
            seen.push_back(now);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}));
}

// Silence past the tail stops the work; a host that keeps its position, broken tempos and
// bar starts leave every block with a bounded number of cuts and finite output.
TEST(BeatCutter, SilenceAndBrokenTransportsStayBounded)
{
    ModuleDriver d("BeatCutter", 48000.0f);
    d.set("Repeat", 1.0f);
    d.set("Reorder", 1.0f);
    d.set("Freeze", 0.5f);
    d.prepare();
    d.info.setPlaying(true);
    std::vector<float> l(512), r(512);
    // A minute of silence: every cut missed meanwhile would otherwise be caught up at once.
    for (int b = 0; b < 6000; ++b) {
        const uint32_t flags = d.block(l.data(), r.data(), 512, ProcessFlag::InputSilent);
        d.info.advance(512);
        if (b > 100) {
            ASSERT_TRUE(flags & ProcessFlag::OutputSilent);
        }
    }
    const int32_t before = cutter(d).cutCount();
    auto tone = measure::sine(1000.0, 48000.0, 512, 0.5);
    d.block(tone.data(), tone.data(), 512);
    EXPECT_LE(cutter(d).cutCount() - before, 2);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double tempo, barStart, position;
    };
    for (const Row row : {Row{0.0, 0.0, 0.0}, Row{nan, nan, nan}, Row{1e9, -1e15, 1e15}, Row{-4.0, 3.0, -7.0}}) {
        ModuleDriver b("BeatCutter", 44100.0f, 4096);
        for (const char* name : {"Repeat", "Reorder", "Gate", "Scratch", "Freeze", "RandomRate", "RandomSweep"})
            b.set(name, 1.0f);
        b.set("Rate", 1.0f);
        b.set("Sweep", 1.0f);
        b.prepare();
        b.info.setTempoValue(row.tempo);
        b.info.setBarStart(row.barStart);
        b.info.setPosition(row.position);
        auto x = measure::noise(44100, 4, 0.9f), y = x;
        for (const int32_t n : {4096, 1, 333, 4096}) {
            std::vector<float> bl(x.begin(), x.begin() + n), br = bl;
            b.block(bl.data(), br.data(), n);
            for (float v : bl)
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 20.0f);
        }
    }
}
