// The chorus and the vintage tremolo measured: the chorus's tap delay, its LFO flag and
// silence; the tremolo's rates free and synced to the bar, and its swing at every rate.
#include "../ModuleDriver.h"
#include "engine/effects/time/Chorus.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

// Times (in samples) where x rises through its mean, interpolated.
std::vector<double> risingCrossings(const std::vector<float>& x, size_t from)
{
    double mean = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        mean += x[i];
    mean /= static_cast<double>(x.size() - from);
    std::vector<double> at;
    for (size_t i = from + 1; i < x.size(); ++i)
        if (x[i - 1] < mean && x[i] >= mean)
            at.push_back(static_cast<double>(i - 1) + (mean - x[i - 1]) / (x[i] - x[i - 1]));
    return at;
}

double measuredRate(const std::vector<float>& x, size_t from, double rate)
{
    const auto at = risingCrossings(x, from);
    if (at.size() < 2)
        return 0.0;
    return rate * static_cast<double>(at.size() - 1) / (at.back() - at.front());
}

} // namespace

TEST(Chorus, WithoutDepthTheTapSitsAtThePreDelay)
{
    ModuleDriver d("Chorus", 48000.0f);
    ASSERT_NE(d.module, nullptr);
    d.set("Depth", 0.0f);
    d.set("PreDelay", 0.5f); // 6 ms
    d.set("Mix", 1.0f);
    d.prepare();
    std::vector<float> warm(4800, 0.0f), warmR(4800, 0.0f);
    d.run(warm, warmR, 480); // the wet gain fades in after prepare
    auto l = measure::impulse(4800, 100), r = measure::impulse(4800, 100);
    d.run(l, r, 480);
    const size_t at = measure::argPeak(l);
    EXPECT_NEAR(static_cast<double>(at), 100.0 + 288.0, 1.0);
    EXPECT_EQ(measure::argPeak(r), at) << "no depth: both taps at the same place";
}

TEST(Chorus, TheLfoFlagTogglesEveryHalfCycle)
{
    ModuleDriver d("Chorus", 48000.0f);
    d.set("Rate", 0.5f); // 1 Hz
    d.prepare();
    std::vector<float> l(480), r(480);
    float last = -1.0f;
    std::vector<int> toggles;
    for (int b = 0; b < 400; ++b) {
        l.assign(480, 0.1f);
        r.assign(480, 0.1f);
        d.block(l.data(), r.data(), 480);
        int32_t length = 0;
        const float flag = *static_cast<const float*>(d.module->getData(Chorus::kLfoTag, &length));
        ASSERT_EQ(length, 4);
        if (last >= 0.0f && flag != last)
            toggles.push_back(b);
        last = flag;
    }
    ASSERT_GE(toggles.size(), 6u);
    for (size_t i = 1; i < toggles.size(); ++i)
        EXPECT_NEAR((toggles[i] - toggles[i - 1]) * 480, 24000, 480);
}

// At its slowest rate (0.01 Hz) at 192 kHz the LFO's step is under half the spacing of
// floats at the end of its cycle: it must still wrap there and sweep on, cycle after cycle.
// A sweeping tap changes the wet output of a steady sine between two moments a whole number
// of the sine's periods apart; a tap at rest leaves them equal.
TEST(Chorus, TheSlowestSweepGoesOnPastItsFirstCycleAt192kHz)
{
    constexpr float kRate = 192000.0f;
    ModuleDriver d("Chorus", kRate);
    ASSERT_NE(d.module, nullptr);
    d.set("Rate", 0.0f);
    d.set("Depth", 1.0f);
    d.set("Mix", 1.0f);
    d.prepare();
    // 1 kHz: 192 samples a period. Windows of 0.1 s at 10, 20 s (first cycle) and at 110,
    // 120 s (second cycle, after the 100 s the first one takes).
    const auto taken = d.sineWindows(192, {10, 20, 110, 120}, static_cast<size_t>(kRate / 10), 1536, false);
    const double first = measure::changeDb(taken[0], taken[1]);
    const double later = measure::changeDb(taken[2], taken[3]);
    EXPECT_GT(first, -20.0) << "the tap moves in the first cycle";
    EXPECT_GT(later, -20.0) << "and still moves in the second (dB of change relative to the level)";
}

TEST(Chorus, SilenceEndsInAnUntouchedOutputUnlessAGlideIsPending)
{
    ModuleDriver d("Chorus", 48000.0f);
    auto l = measure::noise(9600, 1), r = measure::noise(9600, 2);
    d.run(l, r, 480);
    std::vector<float> sl(480), sr(480);
    uint32_t flags = 0;
    int blocks = 0;
    for (; blocks < 200; ++blocks) {
        sl.assign(480, 0.0f);
        sr.assign(480, 0.0f);
        flags = d.block(sl.data(), sr.data(), 480, ProcessFlag::InputSilent);
        if (flags & ProcessFlag::OutputSilent)
            break;
    }
    ASSERT_TRUE(flags & ProcessFlag::OutputSilent);
    EXPECT_GE(blocks * 480, 9600) << "0.2 s of tail";
    sl.assign(480, 0.5f);
    d.block(sl.data(), sr.data(), 480, ProcessFlag::InputSilent);
    EXPECT_EQ(sl[0], 0.5f);
    d.set("Depth", 0.9f); // a change: one processed block finishes the glides
    sl.assign(480, 0.5f);
    flags = d.block(sl.data(), sr.data(), 480, ProcessFlag::InputSilent);
    EXPECT_FALSE(flags & ProcessFlag::OutputSilent);
    EXPECT_NE(sl[0], 0.5f);
}

class TremoloRate : public ::testing::TestWithParam<std::pair<float, double>> {};

TEST_P(TremoloRate, TheGainSwingsAtTheRateShown)
{
    const auto [value, hz] = GetParam();
    ModuleDriver d("VintageTremolo", 48000.0f);
    ASSERT_NE(d.module, nullptr);
    d.set("Shape", 0.0f); // sine
    d.set("Depth", 1.0f);
    d.set("Rate", value);
    d.prepare();
    const size_t frames = static_cast<size_t>(48000.0 * std::max(4.0, 3.0 / hz));
    std::vector<float> l(frames, 1.0f), r(frames, 1.0f);
    d.run(l, r, 441);
    EXPECT_NEAR(measuredRate(l, 4800, 48000.0), hz, hz * 0.01);
}

INSTANTIATE_TEST_SUITE_P(FreeRates, TremoloRate,
                         ::testing::Values(std::pair{0.0f, 0.25}, std::pair{0.78f, 5.45}, std::pair{1.0f, 13.0}));

// The sine's gain follows its wave through a glide of a few milliseconds, which rounds the
// wave and takes a little off its swing, the more the faster it runs. The glide takes the
// same time at any rate, so the swing is the one heard at 48 kHz at 96 and 192 kHz, and the
// one heard at 44.1 kHz at 22.05. Measured is the gain's swing on a steady input, peak over
// trough, at the default depth, at the top rate and at the default one.
TEST(VintageTremolo, TheSineSwingsAsDeepAtEveryRate)
{
    auto swing = [](float rate, float rateValue) {
        ModuleDriver d("VintageTremolo", rate);
        d.set("Shape", 0.0f);
        d.set("Depth", 0.75f);
        d.set("Rate", rateValue);
        d.prepare();
        const auto frames = static_cast<size_t>(rate * 3.0f);
        std::vector<float> l(frames, 1.0f), r(frames, 1.0f);
        d.run(l, r, 256);
        const auto from = l.begin() + static_cast<std::ptrdiff_t>(rate); // after a second
        return measure::toDb(*std::max_element(from, l.end()) / *std::min_element(from, l.end()));
    };
    for (const float rateValue : {1.0f, 0.78f}) {
        const double at44 = swing(44100.0f, rateValue), at48 = swing(48000.0f, rateValue);
        ASSERT_GT(at44, 9.0) << rateValue;
        EXPECT_NEAR(swing(22050.0f, rateValue), at44, 0.1) << "Rate " << rateValue << " at 22.05 kHz";
        for (const float rate : {96000.0f, 192000.0f})
            EXPECT_NEAR(swing(rate, rateValue), at48, 0.1) << "Rate " << rateValue << " at " << rate << " Hz";
    }
}

TEST(VintageTremolo, SyncedToAQuarterItRunsAtTwoHertzFromTheBar)
{
    EngineModuleRig rig("VintageTremolo", {48000.0f, 1536, 120.0, 4.0, true});
    ASSERT_TRUE(rig.ok());
    rig.set("Sync", 1.0f);
    rig.set("Rate", 0.6f); // "4": one cycle a beat
    rig.set("Shape", 1.0f);
    rig.set("Depth", 1.0f);
    rig.setPosition(0.0);
    const std::vector<float> ones(4 * 48000, 1.0f);
    auto out = rig.process(ones, ones, 480);
    EXPECT_NEAR(measuredRate(out.left, 9600, 48000.0), 2.0, 0.02);
    // A jump to a quarter past a later bar: the gain falls at the duty point of each beat,
    // counted from that bar, not from where the LFO happened to be.
    rig.setPosition(16.25);
    out = rig.process(ones, ones, 480);
    // The square gain starts to fall at phase 0.58 of a beat, (0.58 - 0.25) / 2 s after the
    // jump, and its square passes 0.5 after ln 2 / (2 x 16.4) s of the "Trem" fall.
    size_t fall = 0;
    for (size_t i = 1; i < out.left.size(); ++i)
        if (out.left[i - 1] > 0.5f && out.left[i] <= 0.5f) {
            fall = i;
            break;
        }
    EXPECT_NEAR(static_cast<double>(fall) / 48000.0, (0.58 - 0.25) / 2.0 + std::log(2.0) / 32.8, 0.002);
}
