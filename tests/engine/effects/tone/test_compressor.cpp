// The compressor measured: gain reduction against the ratio, unity below it, the mode
// presets, the meter and the ratio's texts.
#include "engine/effects/tone/Compressor.h"
#include "framework/ParameterType.h"

#include "../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>

namespace compressor_unit {

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

float readMeter(vqDSP* m)
{
    int32_t length = 0;
    const auto* v = static_cast<const float*>(m->getData(Compressor::kMeterTag, &length));
    return v && length == 4 ? *v : -1.0f;
}

// The gain reduction in dB that a steady 1 kHz sine of level dB (relative to full scale)
// settles at, read from the meter.
double reductionAt(ModuleDriver& d, double levelDb)
{
    const double amplitude = std::pow(10.0, levelDb / 20.0);
    auto l = measure::sine(1000.0, 48000.0, 3 * 48000, amplitude);
    auto r = l;
    d.run(l, r, 480);
    readMeter(d.module); // only the last block counts
    auto tailL = measure::sine(1000.0, 48000.0, 4800, amplitude);
    auto tailR = tailL;
    d.run(tailL, tailR, 480);
    return -measure::toDb(readMeter(d.module));
}

} // namespace

struct RatioCase {
    float ratio;
    double over;     // dB above the threshold
    double expected; // dB of reduction
};

class CompressorRatio : public ::testing::TestWithParam<RatioCase> {};

// Knee 0 % (the hard knee), threshold -20 dB: x dB above the threshold is reduced by
// ratio x x dB.
TEST_P(CompressorRatio, ReducesByTheRatioTimesTheExcess)
{
    const auto [rho, over, expected] = GetParam();
    ModuleDriver d("Compressor");
    ASSERT_NE(d.module, nullptr);
    d.set("Knee", 0.5f);
    d.set("Threshold", 0.5f);
    d.set("Ratio", rho);
    EXPECT_NEAR(reductionAt(d, -20.0 + over), expected, 0.5) << "ratio " << rho << ", " << over << " dB over";
}

INSTANTIATE_TEST_SUITE_P(Curve, CompressorRatio,
                         ::testing::Values(RatioCase{0.25f, 12.0, 3.0}, RatioCase{0.5f, 6.0, 3.0},
                                           RatioCase{0.5f, 12.0, 6.0}, RatioCase{0.75f, 18.0, 13.5},
                                           RatioCase{1.0f, 9.0, 9.0}, RatioCase{0.5f, -6.0, 0.0}));

TEST(Compressor, RatioZeroLeavesEveryLevelAlone)
{
    ModuleDriver d("Compressor");
    d.set("Ratio", 0.0f);
    for (float knee : {0.0f, 0.5f, 1.0f}) {
        d.set("Knee", knee);
        auto l = measure::sine(200.0, 48000.0, 48000, 0.9);
        auto r = l;
        const auto in = l;
        d.run(l, r, 512);
        for (size_t i = 0; i < l.size(); i += 97)
            ASSERT_NEAR(l[i], in[i], 1e-5f) << knee;
    }
}

TEST(Compressor, ModesPresetPunchAndAdaptAndPrepareRestoresThem)
{
    ModuleDriver d("Compressor");
    RecordingObserver* observer = new RecordingObserver;
    ASSERT_TRUE(d.module->installObserver(observer));
    d.set("Mode", 0.5f); // RMS
    EXPECT_FLOAT_EQ(d.module->getParameter(Compressor::Punch), 0.4f);
    EXPECT_FLOAT_EQ(d.module->getParameter(Compressor::Adapt), 0.0f);
    bool heardPunch = false, heardAdapt = false;
    for (const auto& c : observer->changes) {
        heardPunch |= c.index == Compressor::Punch && c.value == 0.4f;
        heardAdapt |= c.index == Compressor::Adapt && c.value == 0.0f;
    }
    EXPECT_TRUE(heardPunch);
    EXPECT_TRUE(heardAdapt);
    d.module->setParameter(Compressor::Punch, 0.9f);
    d.prepare();
    EXPECT_FLOAT_EQ(d.module->getParameter(Compressor::Punch), 0.4f);
}

TEST(Compressor, TheMeterHoldsItsLastAnswerUntilABlockRuns)
{
    ModuleDriver d("Compressor");
    d.set("Ratio", 1.0f);
    auto l = measure::sine(1000.0, 48000.0, 48000, 0.9);
    auto r = l;
    d.run(l, r, 480);
    const float first = readMeter(d.module);
    EXPECT_LT(first, 0.5f);
    EXPECT_FLOAT_EQ(readMeter(d.module), first);
}

TEST(Compressor, SilenceAfterTheTailIsReportedAndTheGainRecovers)
{
    ModuleDriver d("Compressor");
    d.set("Ratio", 1.0f);
    d.set("Release", 0.0f); // fast release
    auto l = measure::sine(1000.0, 48000.0, 24000, 0.9);
    auto r = l;
    d.run(l, r, 480);
    ASSERT_LT(readMeter(d.module), 0.5f);
    std::vector<float> sl(480, 0.0f), sr(480, 0.0f);
    uint32_t flags = 0;
    for (int b = 0; b < 40; ++b) {
        std::fill(sl.begin(), sl.end(), 0.25f); // sentinel: a silent block must not write
        std::fill(sr.begin(), sr.end(), 0.25f);
        flags = d.block(sl.data(), sr.data(), 480, ProcessFlag::InputSilent);
    }
    EXPECT_TRUE(flags & ProcessFlag::OutputSilent);
    EXPECT_EQ(sl[100], 0.25f);
    readMeter(d.module); // the lowest gain since the loud part
    d.block(sl.data(), sr.data(), 480, ProcessFlag::InputSilent);
    EXPECT_NEAR(readMeter(d.module), 1.0f, 0.01f) << "recovered by the release law";
}

TEST(Compressor, AttackBelowOnePercentFollowsAtOnce)
{
    ModuleDriver d("Compressor");
    d.set("Ratio", 1.0f);
    d.set("Attack", 0.0f);
    d.set("Mode", 0.0f);
    std::vector<float> l(480, 0.0f), r(480, 0.0f);
    d.run(l, r, 480);
    // A step to a loud level: the first loud sample is already reduced.
    std::vector<float> step(8, 0.9f), stepR(8, 0.9f);
    d.block(step.data(), stepR.data(), 8);
    EXPECT_LT(step[0], 0.9f * 0.3f);
}

TEST(Compressor, RatioTextsAndCurveReadOut)
{
    ModuleDriver d("Compressor");
    const vqParameterType* ratio = d.module->getParameterInfo(Compressor::Ratio)->type;
    EXPECT_NEAR(ratio->parseText("4:1", 0.5f), 0.7576f, 1e-4f);
    EXPECT_EQ(ratio->parseText("0.5", 0.5f), 0.0f);
    EXPECT_EQ(ratio->parseText("200", 0.5f), 1.0f);
    char text[64];
    ratio->formatValue(text, 0.505f);
    EXPECT_STREQ(text, "2.0:1");
    ratio->formatValue(text, 1.0f);
    EXPECT_STREQ(text, "100:1");

    d.set("Knee", 0.5f);
    d.set("Ratio", 0.0f);
    int32_t length = 0;
    const auto* curve = static_cast<const float*>(d.module->getData(Compressor::kCurveTag, &length));
    ASSERT_EQ(length, 68);
    for (int i = 0; i < 17; ++i)
        EXPECT_FLOAT_EQ(curve[i], -18.0f + 3.0f * i) << "ratio 0: the identity";
    d.set("Ratio", 1.0f);
    curve = static_cast<const float*>(d.module->getData(Compressor::kCurveId, &length));
    EXPECT_NEAR(curve[16], 0.0f, 0.01f) << "full ratio, hard knee: flat above the threshold";
}

// The attack and release texts are the time constants the gain follows, at every rate: a
// step of level read off the output for the attack, the recovery in silence for the release.
class CompressorTimes : public ::testing::TestWithParam<float> {};

float typedValue(ModuleDriver& d, const char* name, const char* text)
{
    const vqParameterType* type = d.module->getParameterInfo(d.index(name))->type;
    return type->parseText(text, 0.5f);
}

TEST_P(CompressorTimes, AttackTextIsTheGainsTimeConstant)
{
    const float rate = GetParam();
    ModuleDriver d("Compressor", rate);
    d.set("Mode", 0.0f);
    d.set("Ratio", 1.0f);
    d.set("Attack", typedValue(d, "Attack", "10 ms"));
    d.silence(4800, 480, false);
    // A steady level: the detector holds it, so the gain falls from 1 to one target.
    const size_t n = static_cast<size_t>(rate); // 100 time constants
    std::vector<float> l(n, 0.5f), r(n, 0.5f);
    d.run(l, r, 480);
    std::vector<double> gain(n);
    for (size_t i = 0; i < n; ++i)
        gain[i] = l[i] / 0.5;
    const double target = gain.back();
    ASSERT_LT(target, 0.5);
    size_t k = 0;
    while (k < n && (gain[k] - target) / (1.0 - target) > std::exp(-1.0))
        ++k;
    EXPECT_NEAR(static_cast<double>(k) / rate, 0.010, 0.0002) << rate << " Hz";
}

TEST_P(CompressorTimes, ReleaseTextIsTheRecoverysTimeConstant)
{
    const float rate = GetParam();
    ModuleDriver d("Compressor", rate, 16384);
    d.set("Ratio", 1.0f);
    d.set("Attack", 0.0f);
    d.set("Release", typedValue(d, "Release", "2 s"));
    auto l = measure::sine(1000.0, rate, static_cast<size_t>(rate / 2), 0.9);
    auto r = l;
    d.run(l, r, 480);
    // Past the tail the gain recovers block by block, as released.
    std::vector<float> sl(480, 0.0f), sr(480, 0.0f);
    for (int b = 0;
         b < 1000 && !(d.block(sl.data(), sr.data(), 480, ProcessFlag::InputSilent) & ProcessFlag::OutputSilent); ++b) {
    }
    readMeter(d.module);
    const int32_t frames = static_cast<int32_t>(rate / 10);
    std::vector<float> bl(static_cast<size_t>(frames), 0.0f), br(bl);
    d.block(bl.data(), br.data(), frames, ProcessFlag::InputSilent);
    const double first = readMeter(d.module);
    d.block(bl.data(), br.data(), frames, ProcessFlag::InputSilent);
    const double second = readMeter(d.module);
    ASSERT_LT(first, 0.9);
    const double tau = (frames / rate) / std::log((1.0 - first) / (1.0 - second));
    EXPECT_NEAR(tau, 2.0, 0.02) << rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, CompressorTimes, ::testing::Values(44100.0f, 48000.0f, 96000.0f));

} // namespace compressor_unit
