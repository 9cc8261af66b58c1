// The slicer measured: "AABB" at 1/16 replaying half-steps 0-1 in 2-3 (and 4-5 in 6-7) of
// each cycle, a fade pattern's gains, a start or a jump of the transport starting a
// half-step on the song grid (and a reversed run starting afresh there), the dry pass at
// Mix 0, and reads held inside the lines when the tempo slows below the prepared one or
// "<<<<" runs backwards for a long time.
#include "engine/loops/buffer/Slicer.h"

#include "../../effects/ModuleDriver.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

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

namespace {

// How the transport reaches the position a test plays from: Play after a lead with the
// transport stopped there (the host keeps calling process meanwhile), or a jump there after
// a lead played from 0.
struct Restart {
    bool jump;
    double at;     // quarter notes
    int32_t lead;  // frames before the start or the jump
    int32_t block; // the host's block, before and after
    std::string name() const
    {
        char text[96];
        std::snprintf(text, sizeof text, "%s %.1f after %d frames, blocks of %d", jump ? "jump to" : "play from", at,
                      static_cast<int>(lead), static_cast<int>(block));
        return text;
    }
};

// Runs lead (frames before) then after (frames from the start or the jump) through a slicer
// at 120 bpm and 48 kHz set up by setUp; answers the left output from the start or the jump.
template <typename SetUp>
std::vector<float> restarted(const Restart& r, const std::vector<float>& lead, const std::vector<float>& after,
                             SetUp setUp)
{
    EngineModuleRig rig("Slicer", {48000.0f, 4096});
    setUp(rig);
    if (r.jump)
        rig.setPlaying(true);
    else
        rig.setPosition(r.at);
    rig.process(lead, lead, r.block);
    if (r.jump)
        rig.setPosition(r.at);
    else
        rig.setPlaying(true);
    return rig.process(after, after, r.block).left;
}

std::vector<Restart> restarts(std::initializer_list<int32_t> leads, double at)
{
    std::vector<Restart> all;
    for (const bool jump : {false, true})
        for (const int32_t block : {1, 64, 512, 4096})
            for (const int32_t lead : leads)
                all.push_back({jump, at, lead, block});
    return all;
}

} // namespace

TEST(Slicer, StartAndJumpOfTheTransportStartAHalfStepOnTheSongGrid)
{
    // "A...C..." at 1/16 sounds in half-steps 0 and 4 of each cycle and is silent between.
    // Over a steady input of 0.5 the output is the pattern's gain, crossfading over 4 ms (192
    // samples) at the boundaries. From the start or the jump on, past the crossfade from the
    // half-step the slicer was in, that is the song grid's, whatever came before and whatever
    // the host's block.
    constexpr float kIn = 0.5f;
    constexpr double kHalf = 3000.0, kFade = 192.0;
    const float gains[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    for (const double at : {0.0, 2.3}) {
        std::vector<float> first;
        std::string firstName;
        for (const Restart& r : restarts({1, 700, 4000, 9000}, at)) {
            const std::vector<float> lead(static_cast<size_t>(r.lead), kIn), after(18000, kIn);
            const auto out = restarted(r, lead, after, [](EngineModuleRig& rig) {
                rig.set("StepLength", kSixteenth);
                rig.set("Pattern", 6.0f / 19.0f);
            });
            // The half-step the song is in at frame n (a cycle of 8 half-steps a quarter note
            // long), and the gain the grid gives there.
            const double start = at * 8.0 * kHalf;
            auto gridGain = [&](size_t n) {
                const double x = start + static_cast<double>(n);
                const auto h = static_cast<int64_t>(std::floor(x / kHalf));
                const double into = x - static_cast<double>(h) * kHalf;
                const float now = gains[h % 8], before = gains[(h + 7) % 8];
                const double progress = std::min((into + 1.0) / kFade, 1.0);
                return before + (now - before) * progress;
            };
            double worst = 0.0;
            size_t where = 0;
            for (size_t n = static_cast<size_t>(kFade) + 8; n < out.size(); ++n) {
                const double miss = std::fabs(out[n] / kIn - gridGain(n));
                if (miss > worst) {
                    worst = miss;
                    where = n;
                }
            }
            EXPECT_LT(worst, 0.01) << r.name() << ": " << worst << " off at frame " << where;
            if (first.empty()) {
                first = out;
                firstName = r.name();
                continue;
            }
            float apart = 0.0f;
            for (size_t n = 200; n < out.size(); ++n)
                apart = std::max(apart, std::fabs(out[n] - first[n]));
            EXPECT_LT(apart, 1e-4f) << r.name() << " against " << firstName;
        }
    }
}

TEST(Slicer, AReversedRunDoesNotCarryItsTravelAcrossAStartOrAJump)
{
    // "<<<<" at 1/16 plays every cycle backwards; half-step 7 carries on the run of the half-
    // steps before it. Entered at 0.9 quarter notes, in half-step 7, that run belongs to the
    // time before the start or the jump: the half-step plays what came in before it, backwards
    // from that moment on (the read at distance 2 + 2t), not material from long ago.
    const size_t kLongest = 9000;
    const auto stream = measure::noise(kLongest + 3000, 21, 0.5f);
    for (const Restart& r : restarts({4000, 9000}, 0.9)) {
        const auto played = stream.begin() + static_cast<std::ptrdiff_t>(kLongest);
        const std::vector<float> lead(played - r.lead, played), after(played, stream.end());
        const auto out = restarted(r, lead, after, [](EngineModuleRig& rig) {
            rig.set("StepLength", kSixteenth);
            rig.set("Pattern", 16.0f / 19.0f);
        });
        // Half-step 7 lasts until the cycle's end at 1.0 quarter note: 2400 frames.
        double xy = 0, xx = 0, yy = 0;
        for (size_t t = 200; t < 2400; ++t) {
            const double x = played[-static_cast<std::ptrdiff_t>(t) - 2], y = out[t];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        EXPECT_GT(xy / std::sqrt(xx * yy + 1e-30), 0.9) << r.name();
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
