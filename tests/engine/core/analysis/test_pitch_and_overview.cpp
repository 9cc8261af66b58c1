// The pitch analysis measured on tones, its jump marks and stored block, and the waveform
// overview's envelope and columns.
#include "engine/core/analysis/PitchEstimator.h"
#include "engine/core/analysis/WaveformOverview.h"

#include "engine/loops/LoopSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace pitch_and_overview_unit {

using namespace Vesk::Z6;
using namespace loopsignals;

TEST(PitchAnalysis, A441HzToneHasAPeriodOf100EverywhereItWasAnalysed)
{
    const auto x = sine(441.0, 44100.0, 2 * 44100);
    std::unique_ptr<PitchAnalysis> pitch(analysePitch(x.data(), static_cast<int32_t>(x.size()), 44100.0f, nullptr));
    ASSERT_EQ(pitch->count, static_cast<int32_t>(x.size()) / 256 + 1);
    for (int32_t b = 0; b <= pitch->count; ++b) {
        ASSERT_NEAR(pitch->pairs[2 * b], 100.0f, 0.1f) << b;
        ASSERT_GT(pitch->pairs[2 * b + 1], 0.9f) << b;
    }
    EXPECT_NEAR(pitch->periodAt(12345.6), 100.0f, 0.1f);
}

TEST(PitchAnalysis, LowRatesUseTheDirectPath)
{
    const auto x = sine(110.25, 11025.0, 3 * 11025);
    std::unique_ptr<PitchAnalysis> pitch(analysePitch(x.data(), static_cast<int32_t>(x.size()), 11025.0f, nullptr));
    for (int32_t b = 2; b < pitch->count - 2; ++b)
        EXPECT_NEAR(pitch->pairs[2 * b], 100.0f, 0.5f) << b;
}

TEST(PitchAnalysis, AnOctaveJumpMarksTheBlockBeforeIt)
{
    const double rate = 44100.0;
    const size_t half = 256 * 80;
    auto x = sine(220.5, rate, half);
    const auto up = sine(441.0, rate, half);
    x.insert(x.end(), up.begin(), up.end());
    std::unique_ptr<PitchAnalysis> pitch(analysePitch(x.data(), static_cast<int32_t>(x.size()), 44100.0f, nullptr));
    int negatives = 0, jumpBlock = -1;
    for (int32_t b = 0; b < pitch->count; ++b)
        if (pitch->pairs[2 * b + 1] < 0.0f) {
            ++negatives;
            jumpBlock = b;
        }
    EXPECT_EQ(negatives, 1);
    ASSERT_GE(jumpBlock, 0);
    // No interpolation across the jump: up to its boundary the period is the block's own.
    const float before = pitch->pairs[2 * jumpBlock];
    EXPECT_FLOAT_EQ(pitch->periodAt(256.0 * jumpBlock + 255.0), before);
    EXPECT_NEAR(pitch->periodAt(0.0), 200.0f, 0.5f);
    EXPECT_NEAR(pitch->periodAt(256.0 * (pitch->count - 4)), 100.0f, 0.5f);
}

TEST(PitchAnalysis, SilenceAndShortSamplesGiveUsablePeriods)
{
    for (int32_t frames : {0, 100, 1000, 44100}) {
        std::vector<float> silent(static_cast<size_t>(frames) + 1, 0.0f);
        for (float rate : {44100.0f, 8000.0f, 0.0f, std::nanf("")}) {
            std::unique_ptr<PitchAnalysis> pitch(analysePitch(silent.data(), frames, rate, nullptr));
            for (int32_t b = 0; b <= pitch->count; ++b) {
                ASSERT_GE(pitch->pairs[2 * b], PitchAnalysis::kMinimumPeriod) << frames << " " << rate;
                ASSERT_TRUE(std::isfinite(pitch->pairs[2 * b]));
            }
        }
    }
    // A thousand frames give five pairs: a 40-byte block.
    std::vector<float> x(1000, 0.0f);
    std::unique_ptr<PitchAnalysis> pitch(analysePitch(x.data(), 1000, 44100.0f, nullptr));
    int32_t tag = 0, size = 0;
    pitch->getBlock(tag, size);
    EXPECT_EQ(size, 40);
    EXPECT_EQ(tag, PitchAnalysis::kTag);
}

TEST(PeriodEstimator, NeverAnswersInsideTheFirstLobe)
{
    AutocorrelationPeriodEstimator e;
    e.setup(85, 75);
    std::vector<float> ramp(200);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 1.0f; // correlation never turns negative
    float clarity = -1.0f;
    EXPECT_FLOAT_EQ(e.estimate(ramp.data(), 75, &clarity), 75.0f);
    EXPECT_EQ(clarity, 0.0f);
}

TEST(WaveformOverview, FullScaleAndSilentSamples)
{
    auto loud = monoSample(sine(100.0, 44100.0, 4410, 1.0), 44100.0f);
    loud->data[0] = 0; // keep the float layout; the first sample is 0 anyway
    WaveformOverview full(loud.get(), nullptr);
    EXPECT_NEAR(full.displayGain(), 1.0f, 1e-4f);
    int16_t top = 0;
    for (int32_t i = 0; i < full.itemCount(); ++i)
        top = std::max(top, full.items()[i].maximum);
    EXPECT_GE(top, 32760);

    auto silent = monoSample(std::vector<float>(4000, 0.0f), 44100.0f);
    WaveformOverview quiet(silent.get(), nullptr);
    EXPECT_NEAR(quiet.displayGain(), 1.0f / std::sqrt(0.001f), 1e-2f);
    for (int32_t i = 0; i < quiet.itemCount(); ++i) {
        EXPECT_EQ(quiet.items()[i].minimum, 0);
        EXPECT_EQ(quiet.items()[i].maximum, 0);
    }
}

TEST(WaveformOverview, StereoStepsTakeTheNextStepsFirstSample)
{
    std::vector<float> x(160, 0.0f); // 80 stereo frames
    x[80] = 0.5f;                    // first sample of the second step
    auto sample = monoSample(x, 44100.0f);
    sample->channels = 2;
    sample->frames = 80;
    WaveformOverview overview(sample.get(), nullptr);
    ASSERT_EQ(overview.itemCount(), 2);
    const int16_t shown = static_cast<int16_t>(
        std::trunc(static_cast<int16_t>(0.5f * 32767.0f) * overview.displayGain()));
    EXPECT_EQ(overview.items()[0].maximum, shown) << "the first window reaches sample 80";
    EXPECT_EQ(overview.items()[1].maximum, shown);
}

TEST(WaveformOverview, ColumnsFromTheDataRoundSmallValues)
{
    std::vector<float> x(40 * 100, 0.0f);
    auto sample = monoSample(x, 44100.0f);
    sample->channels = 1;
    // Values chosen so that with displayGain g and height 2 the scaled extremes are 0.6 and -0.6.
    WaveformOverview overview(sample.get(), nullptr);
    const float g = overview.displayGain();
    float* d = reinterpret_cast<float*>(sample->data);
    // Width 0: more columns than items in view, so the data itself is read, each column the
    // start frame alone; with height 2 a value v shows as v x g.
    const struct {
        float scaled;
        int16_t shown;
    } cases[] = {{0.6f, 1}, {-0.6f, -1}, {0.4f, 0}, {-0.4f, 0}, {1.5f, 1}, {-1.5f, -1}};
    WaveformOverview::MinMaxPair columns[4];
    for (const auto& c : cases) {
        d[0] = c.scaled / g;
        overview.getColumns(0.0f, 0.0f, 2, 4, columns);
        EXPECT_EQ(columns[0].maximum, c.shown) << c.scaled;
        EXPECT_EQ(columns[3].minimum, c.shown) << c.scaled;
    }
    // Absurd fractions stay inside the sample.
    overview.getColumns(-5.0f, 40.0f, 100, 4, columns);
    overview.getColumns(std::nanf(""), std::nanf(""), 100, 4, columns);
    overview.getColumns(0.99f, 0.5f, 100, 4, columns);
}

} // namespace pitch_and_overview_unit
