// The spectral editor measured as sound: its latency and dry path, the unedited engine
// gain, band keep and stop, and harmonize after a note-on.
#include "engine/effects/tone/vocal/BinEditor.h"

#include "../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace bin_editor_unit {

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

constexpr double kRate = 48000.0;

float frequencyValue(double hz) { return static_cast<float>(std::log(hz / 20.0) / 6.90776); }

// Level (amplitude) of frequency f in the left output after the engine has filled.
double levelOf(const std::vector<float>& out, double f) { return measure::amplitudeAt(out, f, kRate, 8192); }

std::vector<float> tones(std::initializer_list<double> frequencies, double amplitude, size_t frames)
{
    std::vector<float> sum(frames, 0.0f);
    for (double f : frequencies) {
        const auto s = measure::sine(f, kRate, frames, amplitude);
        for (size_t i = 0; i < frames; ++i)
            sum[i] += s[i];
    }
    return sum;
}

} // namespace

TEST(Spectral, LatencyIs2048AndMixZeroIsTheDelayedDrySignal)
{
    ModuleDriver d("Spectral");
    ASSERT_NE(d.module, nullptr);
    int32_t length = 0;
    const auto* latency = static_cast<const int32_t*>(d.module->getData(Spectral::kLatencyTag, &length));
    ASSERT_EQ(length, 4);
    EXPECT_EQ(*latency, 2048);
    d.set("Mix", 0.0f);
    d.prepare();
    auto l = measure::impulse(8192, 100, 0.7f), r = l;
    d.run(l, r, 441);
    EXPECT_EQ(measure::argPeak(l), 2148u);
    EXPECT_FLOAT_EQ(l[2148], 0.7f);
}

TEST(Spectral, DefaultsPassAQuietToneDelayedAtTheEngineGain)
{
    ModuleDriver d("Spectral");
    const auto in = measure::sine(1000.0, kRate, 24000, 0.03);
    auto l = in, r = in;
    d.run(l, r, 512);
    EXPECT_NEAR(levelOf(l, 1000.0) / 0.03, 1.125, 0.06) << "2.25 x 0.5";
    // Delayed by 2048: the output lines up with the input shifted.
    double error = 0.0;
    for (size_t i = 12000; i < 20000; ++i)
        error = std::max(error, std::fabs(l[i] / 1.125 - in[i - 2048]));
    EXPECT_LT(error, 0.003);
}

// The gain text moves the wet tone by the dB it shows, on either side of the middle.
TEST(Spectral, TheGainTextIsTheWetGain)
{
    const auto in = measure::sine(1000.0, kRate, 24000, 0.01);
    auto levelAt = [&in](const char* text) {
        ModuleDriver d("Spectral");
        const int32_t i = d.index("Gain");
        d.set("Gain", d.module->getParameterInfo(i)->type->parseText(text, 0.5f));
        d.prepare();
        auto l = in, r = in;
        d.run(l, r, 512);
        return levelOf(l, 1000.0);
    };
    const double unity = levelAt("0 dB");
    for (const char* text : {"-18 dB", "-12 dB", "-6 dB", "+6 dB", "+12 dB", "+18 dB"})
        EXPECT_NEAR(measure::toDb(levelAt(text) / unity), std::atof(text), 0.1) << text;
}

TEST(Spectral, MaxLevelPullsLoudBinsDown)
{
    ModuleDriver d("Spectral");
    auto l = measure::sine(1000.0, kRate, 24000, 0.8), r = l;
    d.run(l, r, 512);
    EXPECT_LT(levelOf(l, 1000.0), 0.1) << "a bin of power p > 1 is scaled by 1/p";
}

TEST(Spectral, MinAboveMaxStopsTheBandBetween)
{
    ModuleDriver d("Spectral");
    d.set("MinFreq", frequencyValue(2000.0));
    d.set("MaxFreq", frequencyValue(500.0));
    d.prepare();
    auto l = tones({200.0, 1000.0, 5000.0}, 0.02, 24000), r = l;
    d.run(l, r, 512);
    const double kept = levelOf(l, 200.0);
    EXPECT_NEAR(kept / 0.02, 1.125, 0.1);
    EXPECT_NEAR(levelOf(l, 5000.0) / 0.02, 1.125, 0.1);
    EXPECT_LT(measure::toDb(levelOf(l, 1000.0) / kept), -40.0);
}

TEST(Spectral, HarmonizeKeepsTheHarmonicsOfTheLastNote)
{
    ModuleDriver d("Spectral");
    d.set("Harm", 0.5f); // width 0.2575 of the fundamental around each harmonic
    d.set("HarmOn", 1.0f);
    d.prepare();
    const uint8_t noteOn[3] = {0x90, 57, 100}; // A3, 220 Hz
    EXPECT_TRUE(d.module->handleMidiEvent(noteOn, 0, true));
    auto l = tones({440.0, 330.0}, 0.02, 24000), r = l;
    d.run(l, r, 512);
    const double kept = levelOf(l, 440.0);
    EXPECT_GT(kept / 0.02, 0.5);
    EXPECT_LT(measure::toDb(levelOf(l, 330.0) / kept), -30.0) << "330 Hz is 1.5 x 220 Hz";
}

} // namespace bin_editor_unit
