// The filters and the drive effects measured: the vintage filter's cutoff limit, its
// resonance tracking and its changes under a cutoff pulled shut, the saturation filter's
// click-free switches, the enhancer's transparency and its parts' gains, the tube drive's
// silence and curve, the diode clipper's wet wave and where its tail ends, the amp
// simulator's cabinet models and the fuzz-wah's bypass and parking.
#include "../ModuleDriver.h"
#include "engine/effects/tone/drive/AmpSimulator.h"
#include "engine/effects/tone/drive/DiodeClip.h"
#include "engine/effects/tone/drive/FuzzWah.h"
#include "engine/effects/tone/drive/TubeDrive.h"
#include "engine/effects/tone/filters/VintageFilter.h"
#include "engine/support/Measure.h"
#include "framework/ParameterType.h"
#include "platform/Denormals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace filters_and_drive_unit {

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

constexpr float kRate = 48000.0f;

float expValue(double display, double minimum, double maximum)
{
    return static_cast<float>(std::log(display / minimum) / std::log(maximum / minimum));
}

// The largest step between neighbouring samples in [from, to).
float largestStep(const std::vector<float>& x, size_t from, size_t to)
{
    float m = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
}

// Frequency (Hz) of the strongest component of x[from, to) on a log grid of 1/24 octave.
double strongestFrequency(const std::vector<float>& x, size_t from, size_t to, double low, double high)
{
    double best = low, level = -1.0;
    for (double f = low; f <= high; f *= std::pow(2.0, 1.0 / 24.0)) {
        const double a = measure::amplitudeAt(x, f, kRate, from, to);
        if (a > level) {
            level = a;
            best = f;
        }
    }
    return best;
}

} // namespace

// A level text moves the output by the dB it shows: the same sine rendered at two texts of
// one level parameter, the rest at their defaults.
struct LevelTextCase {
    const char* type;
    const char* parameter;
    const char* from;
    const char* to;
    double change;     // dB
    const char* alone; // a switch set on that leaves the level's path alone in the output, or null
};

class LevelTexts : public ::testing::TestWithParam<LevelTextCase> {};

TEST_P(LevelTexts, MoveTheOutputByTheDecibelsTheyShow)
{
    const LevelTextCase c = GetParam();
    double level[2] = {};
    for (int k = 0; k < 2; ++k) {
        ModuleDriver d(c.type, kRate);
        ASSERT_NE(d.module, nullptr) << c.type;
        const int32_t i = d.index(c.parameter);
        d.module->setParameter(i, d.module->getParameterInfo(i)->type->parseText(k ? c.to : c.from, 0.5f));
        if (c.alone)
            d.set(c.alone, 1.0f);
        d.prepare();
        auto l = measure::sine(500.0, kRate, 24000, 0.05);
        auto r = l;
        d.run(l, r, 480);
        level[k] = measure::rms(l, 12000);
    }
    EXPECT_NEAR(measure::toDb(level[1] / level[0]), c.change, 0.2) << c.type << " " << c.parameter;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, LevelTexts,
    ::testing::Values(LevelTextCase{"SaturationFilter", "OutputGain", "0 dB", "-12 dB", -12.0, nullptr},
                      LevelTextCase{"DiodeClip", "Level", "+8 dB", "-4 dB", -12.0, "Solo"},
                      LevelTextCase{"Distortion", "Output", "+6 dB", "-6 dB", -12.0, nullptr}),
    [](const ::testing::TestParamInfo<LevelTextCase>& p) { return std::string(p.param.type) + p.param.parameter; });

TEST(VintageFilter, TheCutoffCoefficientNeverExceedsItsLimit)
{
    ModuleDriver d("VintageFilter", kRate);
    auto* filter = dynamic_cast<VintageFilter*>(d.module);
    ASSERT_NE(filter, nullptr);
    d.set("Cutoff", 1.0f);
    d.set("EnvDepth", 1.0f);
    d.set("LfoDepth", 1.0f);
    d.set("LfoRate", 1.0f);
    d.set("Attack", 0.0f);
    d.prepare();
    auto l = measure::noise(48000, 5, 1.0f), r = measure::noise(48000, 6, 1.0f);
    float highest = 0.0f;
    for (size_t done = 0; done < l.size(); done += 16) {
        d.block(l.data() + done, r.data() + done, 16);
        highest = std::max(highest, filter->cutoffCoefficient());
    }
    EXPECT_LE(highest, VintageFilter::kMaximumCutoff);
    EXPECT_GT(highest, 0.4f) << "the modulation reaches the limit";
    EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r));
}

TEST(VintageFilter, TheResonantPeakTracksTheCutoff)
{
    double last = 0.0;
    for (double cutoff : {400.0, 1000.0, 2500.0}) {
        ModuleDriver d("VintageFilter", kRate);
        d.set("Cutoff", expValue(cutoff, 20.0, 20000.0));
        d.set("Resonance", 0.95f);
        d.set("Fat", 0.0f);
        d.prepare();
        auto l = measure::noise(48000, 9, 0.05f), r = l;
        d.run(l, r, 480);
        const double peak = strongestFrequency(l, 4800, 48000, 100.0, 8000.0);
        EXPECT_NEAR(peak / cutoff, 1.0, 0.25) << cutoff;
        EXPECT_GT(peak, last);
        last = peak;
    }
}

TEST(VintageFilter, ASyncedSweepInACountInIsTheSweepOfTheBarsAfterIt)
{
    // A sweep every two quarter notes at full depth over a 110 Hz sawtooth, from two bars
    // before the song start (a host's count-in: the position negative, the bar grid from 0)
    // to two bars after it. The cutoff, read as the output's RMS frequency, must be the same
    // at each point of the bar before 0 as at that point of the second bar after it.
    ModuleDriver d("VintageFilter", kRate);
    d.set("LfoSync", 1.0f);
    d.set("LfoRate", 0.4f); // "2": half a cycle a quarter note
    d.set("LfoDepth", 1.0f);
    d.set("EnvDepth", 0.5f); // none
    d.prepare();
    const size_t bar = 96000; // 4 quarter notes at 120 bpm, 220 cycles of 110 Hz
    std::vector<float> l(4 * bar), r;
    for (size_t n = 0; n < l.size(); ++n)
        l[n] = static_cast<float>(0.3 * (2.0 * std::fmod(110.0 * static_cast<double>(n) / kRate, 1.0) - 1.0));
    r = l;
    d.info.setPlaying(true);
    d.info.setBarStart(0.0);
    d.info.setPosition(-8.0);
    for (size_t done = 0; done < l.size(); done += 480) {
        d.block(l.data() + done, r.data() + done, 480);
        d.info.advance(480);
    }
    auto rmsHz = [&](size_t from) {
        double slope = 0.0, square = 0.0;
        for (size_t n = from; n < from + 2048; ++n) {
            const double x = l[n] - l[n - 1];
            slope += x * x;
            square += static_cast<double>(l[n]) * l[n];
        }
        return std::sqrt(slope / square) * kRate / (2.0 * measure::kPi);
    };
    for (size_t w = 0; w + 2048 < bar; w += 9600) {
        const double countIn = rmsHz(bar + w), after = rmsHz(3 * bar + w);
        EXPECT_NEAR(countIn / after, 1.0, 0.03)
            << "at " << w << ": " << countIn << " Hz, two bars on " << after << " Hz";
    }
}

// An envelope pulling the cutoff all the way down under a loud input (Env Depth at -100 %,
// or -76 % with the Cutoff at its bottom) leaves the filter open by a few hertz, not shut: a
// Mode or Cutoff change made there then moves the output no more than 12 dB over the louder
// of the two settings held throughout. Shut near 1e-7, the stages froze holding what they
// had when the cutoff fell, hidden by the DC blocker, and the change let it out: a thump of
// -19 .. -39 dBFS, 67 .. 70 dB over the settings, and 51 dB for the Cutoff opened.
TEST(VintageFilter, AChangeUnderACutoffPulledShutStaysWithinTheSettingsLevels)
{
    constexpr size_t kChange = 48000, kLength = 72000;
    struct Case {
        const char* parameter;
        float from, to;
        float envDepth;
    };
    // The peak from `from` on with the parameter at before, then after from kChange on.
    auto peak = [](const Case& c, float before, float after, size_t from) {
        ModuleDriver d("VintageFilter", kRate);
        d.set("EnvDepth", c.envDepth);
        d.set("Attack", 0.0f);
        d.set(c.parameter, before);
        d.prepare();
        auto l = measure::sine(110.0, kRate, kLength, 0.8), r = measure::sine(165.0, kRate, kLength, 0.8);
        for (size_t at = 0; at < kLength; at += 480) {
            if (at == kChange)
                d.set(c.parameter, after);
            d.block(l.data() + at, r.data() + at, 480);
        }
        EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r));
        return std::max(measure::peak(l, from), measure::peak(r, from));
    };
    for (const Case& c :
         {Case{"Mode", 0.0f, 0.5f, 0.0f}, Case{"Mode", 0.0f, 0.75f, 0.0f}, Case{"Mode", 0.5f, 0.0f, 0.0f},
          Case{"Cutoff", 0.5f, 1.0f, 0.0f}, Case{"Cutoff", 0.0f, 1.0f, 0.12f}, Case{"Cutoff", 0.0f, 1.0f, 0.16f}}) {
        SCOPED_TRACE(std::string(c.parameter) + " " + std::to_string(c.from) + " -> " + std::to_string(c.to)
                     + ", Env Depth " + std::to_string(c.envDepth));
        const float louder = std::max(peak(c, c.from, c.from, kChange / 2), peak(c, c.to, c.to, kChange / 2));
        EXPECT_LT(measure::toDb(peak(c, c.from, c.to, kChange) / louder), 12.0);
    }
}

TEST(SaturationFilter, ModelAndTypeChangesFadeWithoutClicks)
{
    ModuleDriver d("SaturationFilter", kRate);
    ASSERT_NE(d.module, nullptr);
    d.set("CutoffFrequency", expValue(3000.0, 55.0, 20000.0));
    d.set("DistortionGain", 0.6f);
    d.prepare();
    const size_t frames = 48000;
    auto l = measure::sine(110.0, kRate, frames, 0.5), r = l;
    for (size_t done = 0; done < frames; done += 480) {
        if (done == 12000)
            d.set("FilterType", 1.0f); // DCF to VCF
        if (done == 24000)
            d.set("DistortionMode", 0.8f); // Overdrive to Hard Clip
        if (done == 36000)
            d.set("FilterType", 0.0f);
        d.block(l.data() + done, r.data() + done, 480);
    }
    // A steady sine's own largest step, before any change and long after the last fade.
    const float steady = std::max(largestStep(l, 4800, 12000), largestStep(l, 45000, 48000));
    for (size_t change : {12000u, 24000u, 36000u}) {
        EXPECT_LE(largestStep(l, change, change + 4800), 1.5f * steady) << "change at " << change;
        EXPECT_LT(measure::peak(l, change + 200, change + 600), 0.5f * measure::peak(l, 4800, 12000))
            << "the output dips while it switches at " << change;
    }
}

TEST(Enhancer, DefaultsAreTransparentAndHarmonicsAddHighs)
{
    ModuleDriver d("Enhancer", kRate);
    ASSERT_NE(d.module, nullptr);
    auto l = measure::noise(9600, 1), r = measure::noise(9600, 2);
    const auto original = l;
    d.run(l, r, 480);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_NEAR(l[i], original[i], 2e-7f) << i;

    ModuleDriver h("Enhancer", kRate);
    h.set("Harmonics", 1.0f);
    h.set("HighFreq", 0.0f); // harmonics above 1 kHz
    h.prepare();
    auto sl = measure::sine(2000.0, kRate, 19200), sr = sl;
    h.run(sl, sr, 480);
    EXPECT_GT(measure::amplitudeAt(sl, 4000.0, kRate, 9600), 0.01) << "a rectified 2 kHz sine gains 4 kHz";
}

// Each of the enhancer's parts shows the gain it adds: the part alone (the output less the
// input) at a text 12 dB under the top lies 12 dB under the part at the top.
TEST(Enhancer, EachPartMovesByTheDecibelsItShows)
{
    struct Row {
        const char* gain;
        double frequency;
        float highFreq;
    };
    for (const Row& row :
         {Row{"LowGain", 100.0, 0.5f}, Row{"HighGain", 5000.0, 0.5f}, Row{"Harmonics", 2000.0, 0.0f}}) {
        auto partLevel = [&row](const std::string& text) {
            ModuleDriver d("Enhancer", kRate);
            d.setText(row.gain, text.c_str());
            d.set("HighFreq", row.highFreq);
            d.prepare();
            auto l = measure::sine(row.frequency, kRate, 19200, 0.05);
            auto r = l;
            const auto dry = l;
            d.run(l, r, 480);
            for (size_t i = 0; i < l.size(); ++i)
                l[i] -= dry[i];
            return measure::rms(l, 9600);
        };
        ModuleDriver probe("Enhancer", kRate);
        const float top = probe.module->getParameterInfo(probe.index(row.gain))->type->toDisplayValue(1.0f);
        const double atTop = partLevel(std::to_string(top) + " dB");
        ASSERT_GT(atTop, 1e-4) << row.gain;
        EXPECT_NEAR(measure::toDb(partLevel(std::to_string(top - 12.0f) + " dB") / atTop), -12.0, 0.2) << row.gain;
    }
}

TEST(TubeDrive, SilenceGivesSilenceFromTheFirstSample)
{
    for (float drive : {0.0f, 0.5f, 1.0f}) {
        ModuleDriver d("TubeDrive", kRate);
        ASSERT_NE(d.module, nullptr);
        d.set("Drive", drive);
        d.prepare();
        std::vector<float> l(4800, 0.0f), r(4800, 0.0f);
        d.run(l, r, 480);
        EXPECT_LT(measure::peak(l), 1e-6f) << "drive " << drive;
        EXPECT_LT(measure::peak(r), 1e-6f) << "drive " << drive;
    }
}

TEST(TubeDrive, TheCurveLimitsAtTwoToItsPeak)
{
    EXPECT_NEAR(TubeDrive::curve(2.0f), 1.2733f, 1e-4f);
    EXPECT_NEAR(TubeDrive::curve(7.0f), 1.2733f, 1e-4f);
    EXPECT_NEAR(TubeDrive::curve(-7.0f), -1.2733f, 1e-4f);
    EXPECT_NEAR(TubeDrive::curve(0.0f), 0.0f, 1e-7f);
    // Driven hard, a loud sine comes out bounded by the curve's peak and the gains after it.
    ModuleDriver d("TubeDrive", kRate);
    d.set("Drive", 1.0f);
    d.set("Headroom", 1.0f);
    d.prepare();
    auto l = measure::sine(200.0, kRate, 19200, 1.0), r = l;
    d.run(l, r, 480);
    EXPECT_TRUE(measure::allFinite(l));
    EXPECT_LT(measure::peak(l, 4800), 4.0f);
}

// A jump of Headroom or Drive while a sine sounds moves the input gain one way and its output
// compensation the other: the output passes from one steady level to the other without a
// burst above the loudest setting between them.
struct TubeJumpCase {
    const char* parameter;
    float from, to;
    float others; // Drive (or Headroom) and Output
};

class TubeDriveJumps : public ::testing::TestWithParam<TubeJumpCase> {};

TEST_P(TubeDriveJumps, StayWithinTheLoudestSteadyLevelOnTheWay)
{
    const TubeJumpCase c = GetParam();
    const char* other = std::strcmp(c.parameter, "Headroom") == 0 ? "Drive" : "Headroom";
    auto render = [&](float before, float after) {
        ModuleDriver d("TubeDrive", kRate);
        d.set(other, c.others);
        d.set("Output", c.others);
        d.set(c.parameter, before);
        d.prepare();
        auto l = measure::sine(220.0, kRate, 48000, 0.35), r = l;
        for (size_t done = 0; done < l.size(); done += 64) {
            if (done == 24000)
                d.set(c.parameter, after);
            d.block(l.data() + done, r.data() + done, 64);
        }
        return l;
    };
    // Drive's own path is louder in the middle than at its ends: the bound is the loudest of
    // the settings on the way.
    float louder = 0.0f;
    for (int k = 0; k <= 8; ++k) {
        const float v = c.from + (c.to - c.from) * static_cast<float>(k) / 8.0f;
        louder = std::max(louder, measure::peak(render(v, v), 12000));
    }
    ASSERT_GT(louder, 1e-3f);
    const auto jump = render(c.from, c.to);
    EXPECT_LT(measure::toDb(measure::peak(jump, 24000) / louder), 1.0)
        << c.parameter << " " << c.from << " -> " << c.to;
}

INSTANTIATE_TEST_SUITE_P(
    TubeDrive, TubeDriveJumps,
    ::testing::Values(TubeJumpCase{"Headroom", 0.0f, 1.0f, 0.0f}, TubeJumpCase{"Headroom", 1.0f, 0.0f, 0.0f},
                      TubeJumpCase{"Headroom", 0.0f, 1.0f, 0.5f}, TubeJumpCase{"Headroom", 0.2f, 0.8f, 0.8f},
                      TubeJumpCase{"Drive", 0.0f, 1.0f, 1.0f}, TubeJumpCase{"Drive", 1.0f, 0.0f, 1.0f},
                      TubeJumpCase{"Drive", 0.0f, 1.0f, 0.5f}));

TEST(DiodeClip, SoloWideAndTheHoldPeriod)
{
    ModuleDriver d("DiodeClip", kRate);
    ASSERT_NE(d.module, nullptr);
    d.set("Solo", 1.0f);
    d.set("Wide", 1.0f);
    d.prepare();
    auto l = measure::sine(300.0, kRate, 9600, 0.5), r = l;
    d.run(l, r, 480);
    // Without dry signal and with the right wet wave inverted, the sides are mirror images.
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_NEAR(l[i], -r[i], 1e-5f) << i;
    EXPECT_GT(measure::rms(l, 4800), 0.01);
    EXPECT_FLOAT_EQ(dynamic_cast<DiodeClip*>(d.module)->holdPeriod(), 1.0f);

    ModuleDriver fast("DiodeClip", 96000.0f);
    std::vector<float> sl(4800, 0.1f), sr = sl;
    fast.run(sl, sr, 480);
    EXPECT_NEAR(dynamic_cast<DiodeClip*>(fast.module)->holdPeriod(), 96000.0f / 50000.0f, 1e-4f);
}

// Where the clipper's sound ends after its input stops does not depend on the host's block.
// With a slow envelope the wave keeps its level after the input and sounds once more at the
// comparator's last edge, as the input's last trace (here the slow return of a DC blocker, as
// the patch's audio input hands it on) crosses the reference. The reference's denormal guard,
// taken once per block, moved that edge by the block: at 44.1 kHz and Env Speed 100 % a 2 kHz
// sine ended 13 ms after it stopped in blocks of 1 and 26 ms after it, with a click at
// -9 dBFS, in blocks of 7.
struct DiodeTailCase {
    float rate;
    double pitch;
    float amplitude;
    float envSpeed;
};

class DiodeClipTail : public ::testing::TestWithParam<DiodeTailCase> {};

TEST_P(DiodeClipTail, TheSoundEndsAtTheSameTimeAndLevelAtEveryBlockSize)
{
    const auto c = GetParam();
    const auto at = [&c](double seconds) { return static_cast<size_t>(seconds * c.rate); };
    auto input = measure::sine(c.pitch, c.rate, at(1.0), c.amplitude);
    std::fill(input.begin() + static_cast<std::ptrdiff_t>(at(0.5)), input.end(), 0.0f);
    float dc = 1e-8f;
    for (float& x : input) {
        dc += (x - dc) * (125.0f / c.rate);
        x -= dc;
    }
    struct Ending {
        double seconds; // after the input stopped, of the last sample above -60 dBFS
        double lateDb;  // the peak from 20 ms after the input stopped on
    };
    auto ending = [&](int32_t block) {
        ModuleDriver d("DiodeClip", c.rate);
        d.set("EnvRate", c.envSpeed);
        d.prepare();
        auto l = input, r = input;
        {
            // As the plug-ins process: decaying filters flush to zero instead of turning denormal.
            const platform::ScopedNoDenormals noDenormals;
            d.run(l, r, block);
        }
        size_t last = at(0.5);
        for (size_t i = at(0.5); i < l.size(); ++i)
            if (std::fabs(l[i]) > 1e-3f)
                last = i;
        return Ending{static_cast<double>(last - at(0.5)) / c.rate, measure::toDb(measure::peak(l, at(0.52)))};
    };
    const Ending one = ending(1);
    for (int32_t block : {7, 64, 512}) {
        const Ending e = ending(block);
        const auto where = [&] {
            return std::to_string(c.rate) + " Hz, a " + std::to_string(c.pitch) + " Hz sine, blocks of "
                   + std::to_string(block) + " against blocks of 1";
        };
        EXPECT_NEAR(e.seconds, one.seconds, 0.0005) << where();
        EXPECT_NEAR(e.lateDb, one.lateDb, 1.0) << where();
    }
}

INSTANTIATE_TEST_SUITE_P(RatesPitchesAndEnvelopeSpeeds, DiodeClipTail,
                         ::testing::Values(DiodeTailCase{44100.0f, 2000.0, 0.5f, 1.0f},
                                           DiodeTailCase{44100.0f, 1000.0, 0.5f, 1.0f},
                                           DiodeTailCase{44100.0f, 770.0, 0.5f, 0.8f},
                                           DiodeTailCase{48000.0f, 1210.0, 0.25f, 1.0f},
                                           DiodeTailCase{48000.0f, 550.0, 0.5f, 0.8f}));

TEST(AmpSimulator, EachCabinetModelWritesItsShapingValues)
{
    // LowF, LowQ, MidF, MidQ, MidG, MidShelf, Comb1, Comb2, CombMix, HighF, HighQ, Trim.
    const float kRows[11][12] = {
        {0, 0.5f, 1, 0, 0.477f, 0.758f, 1, 1, 0.5f, 0.697f, 0.636f, 0.386f},
        {0.152f, 0.47f, 0.455f, 0.106f, 0.492f, 0.515f, 0.303f, 0.886f, 0.621f, 0.394f, 0.4f, 0.5f},
        {0.235f, 0.886f, 0.318f, 0.409f, 0, 0.477f, 0.735f, 0.705f, 0.697f, 0.477f, 0.697f, 0.55f},
        {0.212f, 0.818f, 0.477f, 0.348f, 0.076f, 0.53f, 0.614f, 0.258f, 0.333f, 0.402f, 0.652f, 0.5f},
        {0.242f, 0.886f, 0.591f, 0.894f, 0.439f, 0.5f, 0.848f, 0.818f, 0.833f, 0.5f, 0.303f, 0.5f},
        {0.205f, 0.689f, 0.455f, 0, 0.379f, 0.561f, 0.697f, 0.598f, 0.697f, 0.5f, 0.303f, 0.5f},
        {0.167f, 0.886f, 0.227f, 0.545f, 0.515f, 0.47f, 0.629f, 0.826f, 0.379f, 0.5f, 0.879f, 0.5f},
        {0.333f, 0.886f, 0.477f, 0.455f, 0.371f, 0.515f, 0.735f, 0.75f, 0.735f, 0.402f, 0.78f, 0.5f},
        {0.212f, 0.6f, 0.045f, 0.523f, 0.53f, 0.386f, 0.659f, 0.326f, 0.53f, 0.417f, 0.182f, 1},
        {0.288f, 0.386f, 0.045f, 0.523f, 0.53f, 0.386f, 0.644f, 0.242f, 0.545f, 0, 0, 1},
        {0.947f, 0.545f, 0.318f, 0.409f, 0.485f, 0.477f, 0.682f, 0.652f, 0.402f, 0.5f, 0.553f, 0.5f},
    };
    const char* const names[11] = {"D.I.",   "Brit",   "1x8\"",       "1x12\"",      "2x10\"", "2x12\"",
                                   "4x10\"", "4x12\"", "1x15\" Bass", "4x10\" Bass", "Radio"};
    ModuleDriver d("AmpSimulator", kRate);
    ASSERT_NE(d.module, nullptr);
    EXPECT_EQ(d.module->getParameterCount(false), 12);
    EXPECT_FLOAT_EQ(d.module->getParameter(AmpSimulator::LowF), kRows[1][0]) << "the default model is Brit";
    const vqParameterType* type = d.module->getParameterInfo(AmpSimulator::CabModel)->type;
    for (int m = 0; m < 11; ++m) {
        const float v = static_cast<float>(m) / 10.0f;
        char text[vqParameterType::TextCapacity];
        type->formatValue(text, v);
        EXPECT_STREQ(text, names[m]);
        d.module->setParameter(AmpSimulator::CabModel, v);
        for (int k = 0; k < 12; ++k)
            EXPECT_FLOAT_EQ(d.module->getParameter(AmpSimulator::LowF + k), kRows[m][k]) << names[m] << " value " << k;
        auto l = measure::noise(4800, static_cast<uint32_t>(m + 1), 0.3f), r = l;
        d.run(l, r, 480);
        EXPECT_TRUE(measure::allFinite(l)) << names[m];
    }
}

// The tone stack's knobs do what they show: a quiet sine (where the stages are all but
// linear) at one setting against another of the same knob, the rest at their defaults.
TEST(AmpSimulator, TheToneStackShowsWhatItApplies)
{
    struct Row {
        const char* parameter;
        const char* from;
        const char* to;
        double frequency;
        double change; // dB
        double tolerance;
    };
    const Row rows[] = {
        // The mid band at its centre (1 kHz), and the lows well under the 150 Hz shelf.
        {"Mid", "-6 dB", "+6 dB", 1000.0, 12.0, 0.3},
        {"Mid", "0 dB", "-12 dB", 1000.0, -12.0, 0.3},
        {"Bass", "+0.0 dB", "+6 dB", 30.0, 5.9, 0.3},
        // The cut takes 3 dB at its corner.
        {"Bass", "+0.0 dB", "Cut 200 Hz", 200.0, -3.0, 0.3},
        {"Bass", "+0.0 dB", "Cut 100 Hz", 100.0, -3.0, 0.3},
        // The stack's low-pass, of Q 1: twice above its corner against 0.57 of it, 11.1 dB under
        // and 1.1 dB over in the analogue form (the loop's sampled form lies within a dB).
        {"Treble", "7000 Hz", "2000 Hz", 4000.0, -12.2, 1.0},
    };
    for (const Row& row : rows) {
        double level[2] = {};
        for (int k = 0; k < 2; ++k) {
            ModuleDriver d("AmpSimulator", kRate);
            d.setText(row.parameter, k ? row.to : row.from);
            d.prepare();
            auto l = measure::sine(row.frequency, kRate, 48000, 0.001);
            auto r = l;
            d.run(l, r, 480);
            level[k] = measure::rms(l, 24000);
        }
        EXPECT_NEAR(measure::toDb(level[1] / level[0]), row.change, row.tolerance)
            << row.parameter << " " << row.from << " to " << row.to;
    }
}

TEST(AmpSimulator, MonoFeedsBothOutputsAndTheStopTagEndsTheFeedback)
{
    ModuleDriver d("AmpSimulator", kRate);
    d.set("Feedback", 1.0f);
    d.set("Drive", 0.6f);
    d.prepare();
    auto l = measure::noise(9600, 3, 0.3f), r = measure::noise(9600, 4, 0.3f);
    d.run(l, r, 480);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_EQ(l[i], r[i]) << i;
    EXPECT_TRUE(d.module->setData(0x5A367A7A, nullptr, 0));
    EXPECT_FALSE(d.module->setData(0x12345678, nullptr, 0));
    std::vector<float> sl(48000, 0.0f), sr(48000, 0.0f);
    d.run(sl, sr, 480);
    EXPECT_LT(measure::peak(sl, 24000), 1e-4f) << "nothing recirculates after the stop";
}

// Turning the drive down lets the power stage's compensation rise while its cubic glides
// away: the stage must stay clamped until the cubic is gone, or the loud signal folds into a
// burst far above either setting's level.
TEST(AmpSimulator, TurningTheDriveDownGlidesWithoutABurst)
{
    struct Case {
        const char* mode;
        float from, to;
    };
    for (const Case& c : {Case{"Mono", 1.0f, 0.0f}, Case{"Stereo", 1.0f, 0.0f}, Case{"Mono", 0.5f, 0.005f}}) {
        SCOPED_TRACE(std::string(c.mode) + " drive " + std::to_string(c.from) + " to " + std::to_string(c.to));
        ModuleDriver d("AmpSimulator", kRate);
        d.set("Stereo", std::strcmp(c.mode, "Stereo") == 0 ? 1.0f : 0.0f);
        d.set("Drive", c.from);
        d.prepare();
        const auto second = static_cast<size_t>(kRate);
        std::vector<float> l(3 * second);
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = (i / 218) % 2 ? -0.9f : 0.9f; // a loud square of 110 Hz
        std::vector<float> r = l;
        for (size_t at = 0; at < l.size(); at += 240) {
            if (at == second)
                d.set("Drive", c.to);
            d.block(l.data() + at, r.data() + at, 240);
        }
        const float before = std::max(measure::peak(l, second / 2, second), measure::peak(r, second / 2, second));
        const float after = std::max(measure::peak(l, 2 * second), measure::peak(r, 2 * second));
        const float step = std::max(measure::peak(l, second, 2 * second), measure::peak(r, second, 2 * second));
        EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r));
        EXPECT_LT(step, 1.5f * std::max(before, after)) << "held " << before << ", then " << after;
    }
}

TEST(FuzzWah, BothSectionsOffPassTheInputAndThePedalParksTheWah)
{
    ModuleDriver d("FuzzWah", kRate);
    ASSERT_NE(d.module, nullptr);
    d.set("Wah", 0.0f);
    d.prepare();
    auto l = measure::noise(4800, 4), r = measure::noise(4800, 5);
    const auto original = l;
    d.run(l, r, 480);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_FLOAT_EQ(l[i], original[i]) << i;

    ModuleDriver p("FuzzWah", kRate);
    p.set("Pedal", 0.0f);
    p.prepare();
    auto pl = measure::noise(4800, 6), pr = pl;
    p.run(pl, pr, 480);
    const float w = 428.0f / kRate; // "Min Freq" at its default
    EXPECT_NEAR(dynamic_cast<FuzzWah*>(p.module)->wahCoefficient(), (6.283f - 18.849f * w * w) * w, 2e-4f);
}

TEST(FuzzWah, TheEnvelopeTagSwitchesTheModulationAndItsDescriptor)
{
    ModuleDriver d("FuzzWah", kRate);
    char text[vqParameterType::TextCapacity];
    d.module->getParameterInfo(FuzzWah::ModRate)->type->formatValue(text, 0.75f);
    EXPECT_STREQ(text, "4T");
    EXPECT_TRUE(d.module->setData(FuzzWah::kEnvelopeTag, nullptr, 0));
    EXPECT_FLOAT_EQ(d.module->getParameter(FuzzWah::ModMode), 1.0f);
    d.module->getParameterInfo(FuzzWah::ModRate)->type->formatValue(text, 0.75f);
    EXPECT_STREQ(text, "75");
}

} // namespace filters_and_drive_unit
