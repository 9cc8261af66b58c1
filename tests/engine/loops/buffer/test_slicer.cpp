// The slicer measured: "AABB" at 1/16 replaying half-steps 0-1 in 2-3 (and 4-5 in 6-7) of
// each cycle, a fade pattern's gains, the dry pass at Mix 0, and
// reads held inside the lines when the tempo slows below the prepared one or "<<<<" runs
// backwards for a long time.
#include "engine/loops/buffer/Slicer.h"

#include "../../effects/ModuleDriver.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {
constexpr float kSixteenth = 0.4f; // "1/16": a cycle of one quarter note in 8 half-steps
}

TEST(Slicer, AabbReplaysTheFirstHalfStepsOfEachPair)
{
    // 120 bpm at 48 kHz: a cycle is 24000 samples, a half-step S = 3000.
    EngineModuleRig rig("Slicer");
    ASSERT_TRUE(rig.ok());
    rig.set("StepLength", kSixteenth);
    rig.setPlaying(true);
    const auto in = measure::noise(24000 * 4, 11, 0.5f);
    const auto out = rig.process(in, in, 480);
    // The integrated read at normal speed: 0.75 of a sample and 0.25 of the one before,
    // times the wet gain 0.5 and the read's gain 2.
    auto replay = [&](size_t n, size_t back) { return 0.75f * in[n - back] + 0.25f * in[n - back - 1]; };
    for (size_t cycle = 1; cycle < 4; ++cycle) {
        const size_t c = cycle * 24000;
        for (size_t half = 0; half < 8; ++half) {
            const size_t back = (half == 2 || half == 3 || half == 6 || half == 7) ? 6000 : 0;
            // Past the 192-sample crossfade of each boundary.
            for (size_t n = c + half * 3000 + 200; n < c + (half + 1) * 3000; n += 3)
                ASSERT_NEAR(out.left[n], replay(n, back), 1e-4f) << "cycle " << cycle << " half " << half << " " << n;
        }
    }
    // Half-steps 2-3 of the output equal half-steps 0-1 of the input.
    const size_t c = 2 * 24000;
    double xy = 0, xx = 0, yy = 0;
    for (size_t k = 200; k < 6000; ++k) {
        const double x = 0.75 * in[c + k] + 0.25 * in[c + k - 1], y = out.left[c + 6000 + k];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    EXPECT_GT(xy / std::sqrt(xx * yy), 0.99);
}

TEST(Slicer, FadePatternGainsApplyOverTwoCycles)
{
    EngineModuleRig rig("Slicer");
    rig.set("StepLength", kSixteenth);
    rig.set("Pattern", 18.0f / 19.0f); // "AABB Fd2": 1 down to 0.0625 over two cycles
    rig.setPlaying(true);
    const auto in = measure::sine(1000.0, 48000.0, 24000 * 4, 0.5);
    const auto out = rig.process(in, in, 480);
    // Two-cycle spans count from the bar start: quarter note 2 begins one.
    const double full = 0.3536;
    for (size_t n = 0; n < 16; ++n) {
        const size_t from = 48000 + n * 3000 + 300;
        EXPECT_NEAR(measure::rms(out.left, from, from + 2600), full * (1.0 - n / 16.0), 0.01) << n;
    }
}

TEST(Slicer, MixZeroPassesTheInput)
{
    ModuleDriver d("Slicer");
    d.set("Mix", 0.0f);
    d.prepare();
    auto l = measure::noise(24000, 1), r = measure::noise(24000, 2);
    const auto inL = l, inR = r;
    d.run(l, r, 480);
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);
}

TEST(Slicer, ReadsStayInsideTheLinesWhenTheTempoSlowsOrRunsReverse)
{
    for (double later : {10.0, 0.0, -1.0, 2000.0}) {
        EngineModuleRig rig("Slicer", {48000.0f, 1536, 240.0});
        rig.set("StepLength", 1.0f);       // "1/2": a cycle of eight quarter notes
        rig.set("Pattern", 16.0f / 19.0f); // "<<<<"
        rig.setPlaying(true);
        const auto in = measure::noise(48000 * 2, 5);
        auto out = rig.process(in, in, 512);
        rig.setTempo(later);
        out = rig.process(measure::noise(48000 * 8, 6), measure::noise(48000 * 8, 7), 512);
        EXPECT_TRUE(measure::allFinite(out.left)) << later;
        EXPECT_LT(measure::peak(out.left), 4.0f) << later;
    }
}
