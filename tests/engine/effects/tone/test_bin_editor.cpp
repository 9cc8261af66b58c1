// The spectral editor measured as sound: its latency and dry path, its delayed sound heard
// to its end after the input falls silent, the unedited engine gain, band keep and stop,
// harmonize after a note-on, and the attack, release and dissolve rate times at every rate.
#include "engine/effects/tone/vocal/BinEditor.h"

#include "../ModuleDriver.h"
#include "engine/support/EngineModuleRig.h"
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

// In a patch, as a host plays it: the last 2048 samples of a tone come out after the input
// has fallen silent, as loud as the tone was while it played.
TEST(Spectral, TheDelayedSoundIsHeardToItsEndAfterTheInputFallsSilent)
{
    EngineModuleRig rig("Spectral", {static_cast<float>(kRate), 512});
    ASSERT_TRUE(rig.ok());
    rig.set("Mix", 0.0f);
    rig.processSilence(2048, 512);
    const auto in = measure::sine(1000.0, kRate, 8192, 0.03);
    auto heard = rig.process(in, in, 512).host[0];
    const auto after = rig.processSilence(4096, 512).host[0];
    heard.insert(heard.end(), after.begin(), after.end());
    // Windows of ten periods: one while the tone plays, the last of its delayed end.
    const double playing = measure::rms(heard, 4800, 5280);
    ASSERT_GT(playing, 0.01);
    EXPECT_NEAR(measure::toDb(measure::rms(heard, 9760, 10240) / playing), 0.0, 0.5);
    EXPECT_LT(measure::peak(heard, 10240 + 512), 1e-6f) << "silent again once the delayed tone is out";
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

// The attack and release texts are the time constants with which a tone gated by the minimum
// level comes in and fades, at every rate: a tone on bin 43 at -26 dB (bin power 0.64, passed
// by the threshold at 0.001) after silence, then at -66 dB (6.4e-5, gated). Read in windows
// of 2048 samples, three frames, each an exact number of the tone's periods, its level moves
// towards the end by e^(-t / time).
struct SpectralTimeCase {
    float rate;
    const char* text;
    double seconds;
};

class SpectralTimes : public ::testing::TestWithParam<SpectralTimeCase> {};

// The time constant of the readings' approach to end, read between readings a and b.
double approachTime(const std::vector<double>& readings, double end, size_t a, size_t b, double perReading)
{
    return static_cast<double>(b - a) * perReading
           / std::log(std::fabs(readings[a] - end) / std::fabs(readings[b] - end));
}

TEST_P(SpectralTimes, AttackAndReleaseTextsAreTheTimeConstantsHeard)
{
    const SpectralTimeCase c = GetParam();
    const double rate = c.rate, tone = 43.0 * rate / 2048.0;
    constexpr size_t kWindow = 2048, kChange = 20; // the change after 20 windows
    const double perReading = kWindow / rate;
    const size_t readings = kChange + 4 + static_cast<size_t>(10.0 * c.seconds / perReading);
    // From two windows after the change reaches the output (2048 samples late), over two times.
    const size_t a = kChange + 3, b = a + static_cast<size_t>(std::lround(2.0 * c.seconds / perReading));
    auto heard = [&](const char* attack, const char* release, double before, double after) {
        ModuleDriver d("Spectral", c.rate);
        d.set("MinLev", 0.7f); // a bin power of e^(-6.9)
        d.setText("Attack", attack);
        d.setText("Release", release);
        d.prepare();
        auto l = measure::sine(tone, rate, readings * kWindow, after);
        for (size_t i = 0; i < kChange * kWindow; ++i)
            l[i] *= static_cast<float>(before / after);
        auto r = l;
        d.run(l, r, 256);
        std::vector<double> levels;
        for (size_t k = 0; k < readings; ++k)
            levels.push_back(measure::amplitudeAt(l, tone, rate, k * kWindow, (k + 1) * kWindow));
        return levels;
    };
    const auto rise = heard(c.text, "0 ms", 0.0, 0.05);
    EXPECT_NEAR(approachTime(rise, rise.back(), a, b, perReading), c.seconds, 0.03 * c.seconds)
        << "attack " << c.text << " at " << rate << " Hz";
    const auto fall = heard("0 ms", c.text, 0.05, 0.0005);
    EXPECT_NEAR(approachTime(fall, 0.0, a, b, perReading), c.seconds, 0.03 * c.seconds)
        << "release " << c.text << " at " << rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SpectralTimes,
    ::testing::Values(SpectralTimeCase{44100.0f, "100 ms", 0.1}, SpectralTimeCase{48000.0f, "100 ms", 0.1},
                      SpectralTimeCase{96000.0f, "100 ms", 0.1}, SpectralTimeCase{44100.0f, "400 ms", 0.4},
                      SpectralTimeCase{48000.0f, "400 ms", 0.4}, SpectralTimeCase{96000.0f, "400 ms", 0.4}));

// The free rate's text is the time between redraws of the dissolve pattern, at every rate:
// with half the bins dropped a redraw changes the pattern, read after each 64 samples.
class SpectralDissolveRate : public ::testing::TestWithParam<SpectralTimeCase> {};

TEST_P(SpectralDissolveRate, TheFreeRateTextIsTheTimeBetweenRedraws)
{
    const SpectralTimeCase c = GetParam();
    ModuleDriver d("Spectral", c.rate);
    d.set("Dissolve", 0.1f); // a chance of 1 - e^(-0.69), one half
    d.setText("Rate", c.text);
    d.prepare();
    const auto& engine = static_cast<Spectral*>(d.module)->engine(0);
    constexpr int32_t kBlock = 64;
    std::vector<float> l(kBlock), r(kBlock);
    std::vector<bool> last(std::begin(engine.marks), std::end(engine.marks));
    std::vector<double> redraws;
    const int32_t blocks = static_cast<int32_t>(c.rate * 20.0 * c.seconds) / kBlock;
    for (int32_t k = 1; k <= blocks; ++k) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        d.block(l.data(), r.data(), kBlock);
        const std::vector<bool> now(std::begin(engine.marks), std::end(engine.marks));
        if (now != last)
            redraws.push_back(k * kBlock / static_cast<double>(c.rate));
        last = now;
    }
    ASSERT_GE(redraws.size(), 10u) << c.text << " at " << c.rate << " Hz";
    const double period = (redraws.back() - redraws.front()) / static_cast<double>(redraws.size() - 1);
    EXPECT_NEAR(period, c.seconds, 0.02 * c.seconds) << c.text << " at " << c.rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SpectralDissolveRate,
    ::testing::Values(SpectralTimeCase{44100.0f, "50 ms", 0.05}, SpectralTimeCase{48000.0f, "50 ms", 0.05},
                      SpectralTimeCase{96000.0f, "50 ms", 0.05}, SpectralTimeCase{44100.0f, "500 ms", 0.5},
                      SpectralTimeCase{48000.0f, "500 ms", 0.5}, SpectralTimeCase{96000.0f, "500 ms", 0.5}));

} // namespace bin_editor_unit
