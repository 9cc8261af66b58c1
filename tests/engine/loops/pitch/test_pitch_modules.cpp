// The pitch modules measured as sound: the detector's note text and tuning value on steady
// tones, its silence and range behaviour; the shifter's output pitch, mix gains and its
// mode and direction changes.
#include "engine/loops/pitch/AutoTune.h"
#include "engine/loops/pitch/AutoTuneVoice.h"
#include "engine/loops/pitch/PeriodFinder.h"
#include "engine/loops/pitch/PitchDetector.h"
#include "engine/loops/pitch/PitchShifter.h"

#include "../../effects/ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pitch_modules_unit {

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

std::vector<float> saw(double frequency, double rate, size_t frames, double amplitude = 0.5)
{
    std::vector<float> out(frames);
    for (size_t n = 0; n < frames; ++n) {
        const double phase = std::fmod(frequency * static_cast<double>(n) / rate, 1.0);
        out[n] = static_cast<float>(amplitude * (2.0 * phase - 1.0));
    }
    return out;
}

std::string text(vqDSP* m)
{
    int32_t length = 0;
    const auto* t = static_cast<const char*>(m->getData(PitchDetector::kTextTag, &length));
    if (!t || length != static_cast<int32_t>(std::strlen(t)) + 1)
        return "<bad length>";
    return t;
}

float tune(vqDSP* m)
{
    int32_t length = 0;
    const auto* v = static_cast<const float*>(m->getData(PitchDetector::kTuneTag, &length));
    return v && length == 4 ? *v : -1.0f;
}

// The frequency printed in the note text's parentheses.
double printedFrequency(const std::string& t)
{
    const size_t open = t.find('(');
    return open == std::string::npos ? -1.0 : std::atof(t.c_str() + open + 1);
}

} // namespace

struct DetectorCase {
    double frequency;
    const char* note;
    float tune;
};

class PitchDetectorTone : public ::testing::TestWithParam<DetectorCase> {};

TEST_P(PitchDetectorTone, ReadsTheNoteAndTheTuningValue)
{
    const auto c = GetParam();
    ModuleDriver d("PitchDetector", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    auto in = saw(c.frequency, 44100.0, 44100);
    auto l = in, r = in;
    d.run(l, r, 512);
    EXPECT_EQ(l, in) << "the audio passes unchanged";
    const std::string t = text(d.module);
    EXPECT_EQ(t.rfind(c.note, 0), 0u) << t;
    EXPECT_NEAR(printedFrequency(t), c.frequency, c.frequency * 0.01) << t;
    EXPECT_NEAR(tune(d.module), c.tune, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Tones, PitchDetectorTone,
                         ::testing::Values(DetectorCase{220.0, "A3 +", 0.24f}, DetectorCase{440.0, "A4 +", 0.68f},
                                           DetectorCase{261.63, "C4 +", 0.3233f}, DetectorCase{150.0, "D3 +", 0.1f}));

// A steady tone reads within a few cents of its pitch, on every octave and at any host block
// (the detector analyses once a block): a search that favours the last lag must centre that
// favour on the lag itself, not on its whole part, or it holds the reading below the next
// whole lag (A4 read 12 cents sharp).
TEST(PitchDetector, SteadyTonesReadWithinAFewCents)
{
    const struct {
        bool sine;
        double tolerance; // cents; a sawtooth's difference function has a rougher minimum
    } shapes[] = {{true, 3.5}, {false, 8.0}};
    for (const auto& shape : shapes)
        for (int32_t block : {64, 512, 2048})
            for (double f : {110.0, 165.0, 220.0, 330.0, 440.0, 660.0, 880.0}) {
                ModuleDriver d("PitchDetector", 44100.0f);
                d.module->setParameter(PitchDetector::Range, f < 150.0 ? 0.0f : (f < 500.0 ? 0.5f : 1.0f));
                const auto in = shape.sine ? measure::sine(f, 44100.0, 44100, 0.5) : saw(f, 44100.0, 44100);
                auto l = in, r = in;
                d.run(l, r, block);
                const std::string t = text(d.module);
                EXPECT_NEAR(1200.0 * std::log2(printedFrequency(t) / f), 0.0, shape.tolerance)
                    << (shape.sine ? "sine " : "saw ") << f << " Hz, block " << block << ": " << t;
            }
}

TEST(PitchDetector, SilenceReadsNoPitch)
{
    ModuleDriver d("PitchDetector", 44100.0f);
    std::vector<float> l(44100, 0.0f), r(44100, 0.0f);
    d.run(l, r, 512);
    EXPECT_EQ(text(d.module), "--");
    EXPECT_EQ(tune(d.module), 0.5f);
    // A tone, then silence again: the pitch is gone.
    auto tone = saw(220.0, 44100.0, 22050), toneR = tone;
    d.run(tone, toneR, 512);
    EXPECT_NE(text(d.module), "--");
    d.run(l, r, 512);
    EXPECT_EQ(text(d.module), "--");
}

// The audio passes through, so do the silence flags: a silent input leaves the output
// marked silent, a sounding one clears the mark.
TEST(PitchDetector, PassesTheSilenceFlagsOn)
{
    ModuleDriver d("PitchDetector", 44100.0f);
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    const uint32_t silent = ProcessFlag::InputSilent | ProcessFlag::OutputSilent;
    EXPECT_EQ(d.block(l.data(), r.data(), 512, silent) & ProcessFlag::OutputSilent, ProcessFlag::OutputSilent);
    auto tone = saw(220.0, 44100.0, 512), toneR = tone;
    EXPECT_EQ(d.block(tone.data(), toneR.data(), 512, ProcessFlag::OutputSilent) & ProcessFlag::OutputSilent, 0u);
}

TEST(PitchDetector, NoPeriodBeyondTheRangeIsReported)
{
    // 60 Hz is below "Mid" (108 Hz): never reported as such, whatever the finder makes of it.
    ModuleDriver d("PitchDetector", 44100.0f);
    for (int b = 0; b < 86; ++b) {
        auto l = saw(60.0, 44100.0, 512), r = l;
        d.run(l, r, 512);
        const std::string t = text(d.module);
        if (t != "--") {
            ASSERT_GT(printedFrequency(t), 44100.0 / (3.6 * 44100.0 / (4.0 * 108.0))) << t;
        }
    }
    // The range "Very Low" (55..300 Hz) takes it.
    for (double f : {70.0, 80.0, 100.0}) { // reported from 0.9 of 200 lags up: 61.25 Hz
        ModuleDriver low("PitchDetector", 44100.0f);
        low.set("Range", 0.0f);
        auto l = saw(f, 44100.0, 44100), r = l;
        low.run(l, r, 512);
        EXPECT_NEAR(printedFrequency(text(low.module)), f, f * 0.01) << text(low.module);
    }
}

TEST(PitchDetector, NoteTextsFollowTheNamingRules)
{
    char t[64];
    PitchDetector::noteText(220.0f, t, 64);
    EXPECT_STREQ(t, "A3 +0.0 (220.000 Hz)") << "a rounded zero loses its sign";
    PitchDetector::noteText(440.0f * std::pow(2.0f, -0.2f / 12.0f), t, 64);
    EXPECT_EQ(std::string(t).rfind("A4 +-20.0", 0), 0u) << t;
    PitchDetector::noteText(130.81f, t, 64);
    EXPECT_EQ(std::string(t).rfind("C3 +", 0), 0u) << t;
    PitchDetector::noteText(123.47f, t, 64);
    EXPECT_EQ(std::string(t).rfind("B2 +", 0), 0u) << t;
}

TEST(PeriodFinder, FindsTheLagOfATrainAndIgnoresItsSubharmonics)
{
    PeriodFinder f;
    f.setup(48000.0f, true);
    f.setRange(55.0f, 300.0f);
    f.maxLag = f.rangeMaxLag;
    f.minLag = f.rangeMinLag;
    // A 100 Hz pulse train: the period is 480 samples, lag 120 decimated samples.
    for (int n = 0; n < 9600; ++n)
        f.push(n % 480 < 24 ? 0.5f : 0.0f);
    EXPECT_NEAR(f.analyse(48000.0f * 0.025f, -1), 120.0f, 0.6f);
}

// ---------------------------------------------------------------------------------------
// Pitch shifter

namespace {

float shiftValue(double semitones) { return static_cast<float>((semitones + 48.0) / 96.0); }

// The level in dB of frequency f in the second half of out, relative to the input's level.
double levelAt(const std::vector<float>& out, double f, double rate)
{
    return measure::toDb(measure::amplitudeAt(out, f, rate, out.size() / 2) / 0.5);
}

} // namespace

struct ShiftCase {
    const char* mode; // normalised mode value as text for the message
    float modeValue;
    double semitones, input;
};

class PitchShifterTone : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(PitchShifterTone, MovesASteadyToneByTheShift)
{
    const auto c = GetParam();
    ModuleDriver d("PitchShifter", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    d.set("Shift", shiftValue(c.semitones));
    d.set("Mode", c.modeValue);
    d.prepare();
    auto l = measure::sine(c.input, 44100.0, 44100, 0.5), r = l;
    d.run(l, r, 512);
    const double shifted = c.input * std::pow(2.0, c.semitones / 12.0);
    const double atShift = levelAt(l, shifted, 44100.0);
    EXPECT_GT(atShift, -9.0) << c.mode << ": the shifted tone carries the level";
    EXPECT_GT(atShift - levelAt(l, c.input, 44100.0), 20.0) << c.mode << ": the input's pitch is gone";
}

INSTANTIATE_TEST_SUITE_P(Shifts, PitchShifterTone,
                         ::testing::Values(ShiftCase{"Vocal", 0.0f, 12.0, 220.0},
                                           ShiftCase{"Vocal", 0.0f, -12.0, 220.0}, ShiftCase{"Vocal", 0.0f, 7.0, 220.0},
                                           ShiftCase{"Instrument", 1.0f / 6.0f, 5.0, 330.0},
                                           ShiftCase{"Chords", 4.0f / 6.0f, 12.0, 220.0},
                                           ShiftCase{"FSU", 1.0f, -7.0, 440.0}));

TEST(PitchShifter, MixGainsAndShiftZeroClosesTheDelay)
{
    {
        ModuleDriver d("PitchShifter", 44100.0f);
        d.set("Mix", 0.0f);
        d.set("Shift", shiftValue(7.0));
        d.prepare();
        const auto in = measure::sine(300.0, 44100.0, 8820, 0.5);
        auto l = in, r = in;
        d.run(l, r, 441);
        for (size_t i = 441; i < in.size(); i += 7)
            ASSERT_FLOAT_EQ(l[i], in[i]) << "Mix 0: the dry input at unity after the 10 ms fade-in";
    }
    ModuleDriver d("PitchShifter", 44100.0f);
    d.set("Mix", 0.5f);
    d.prepare();
    auto l = std::vector<float>(8820, 0.1f), r = l;
    d.run(l, r, 441);
    EXPECT_NEAR(l.back(), 0.1f * (0.75f + 0.375f * 2.0f), 1e-5f) << "dry 0.75, wet 0.375 of the doubled read";
}

TEST(PitchShifter, AModeChangeMutesThenFadesIn)
{
    ModuleDriver d("PitchShifter", 44100.0f);
    d.set("Shift", shiftValue(12.0));
    d.prepare();
    auto l = measure::sine(220.0, 44100.0, 22050, 0.5), r = l;
    d.run(l, r, 441);
    d.set("Mode", 4.0f / 6.0f); // "Chords"
    auto after = measure::sine(220.0, 44100.0, 22050, 0.5), afterR = after;
    d.run(after, afterR, 441);
    // The fade-out reaches silence only after 10 ms; silence lasts at least the rest of a block.
    EXPECT_GT(measure::peak(after, 0, 300), 0.05f);
    size_t firstSilent = 0;
    while (firstSilent < after.size() && after[firstSilent] != 0.0f)
        ++firstSilent;
    EXPECT_GE(firstSilent, 440u);
    EXPECT_LE(firstSilent, 442u);
    EXPECT_EQ(measure::peak(after, firstSilent, 882), 0.0f) << "silent until the block ends";
    EXPECT_GT(levelAt(after, 440.0, 44100.0), -9.0) << "back, shifted, in the new mode";
}

TEST(PitchShifter, ASignChangeBlendsThroughTheDrySignal)
{
    ModuleDriver d("PitchShifter", 44100.0f);
    d.set("Shift", shiftValue(5.0));
    d.prepare();
    auto l = measure::sine(300.0, 44100.0, 22050, 0.5), r = l;
    d.run(l, r, 441);
    EXPECT_GT(levelAt(l, 300.0 * std::pow(2.0, 5.0 / 12.0), 44100.0) - levelAt(l, 300.0, 44100.0), 20.0);
    d.set("Shift", shiftValue(-5.0));
    const auto in = measure::sine(300.0, 44100.0, 44100, 0.5);
    auto out = in, outR = in;
    d.run(out, outR, 441);
    // Once the glide has crossed zero, 25 ms into the blend the output is the dry input at
    // the wet gain (0.5 at full mix): find that moment within the first 0.2 s.
    float closest = 1.0f;
    for (size_t i = 20; i < 8820; ++i) {
        float worst = 0.0f;
        for (size_t j = i - 20; j < i + 20; ++j)
            worst = std::max(worst, std::fabs(out[j] - 0.5f * in[j]));
        closest = std::min(closest, worst);
    }
    EXPECT_LT(closest, 0.02f);
    std::vector<float> late(out.begin() + 22050, out.end());
    EXPECT_GT(levelAt(late, 300.0 * std::pow(2.0, -5.0 / 12.0), 44100.0) - levelAt(late, 300.0, 44100.0), 20.0)
        << "then shifted down";
}

// ---------------------------------------------------------------------------------------
// Pitch corrector and its voice

namespace {

// The strongest frequency between low and high (0.1 Hz steps) in x from sample from on.
double strongestBetween(const std::vector<float>& x, double low, double high, double rate, size_t from)
{
    double best = low, level = -1.0;
    for (double f = low; f <= high; f += 0.1) {
        const double a = measure::amplitudeAt(x, f, rate, from);
        if (a > level) {
            level = a;
            best = f;
        }
    }
    return best;
}

float autoTuneTune(vqDSP* m)
{
    int32_t length = 0;
    const auto* v = static_cast<const float*>(m->getData(AutoTune::kTuneTag, &length));
    return v && length == 4 ? *v : -1.0f;
}

} // namespace

TEST(AutoTune, ChromaticPulls446HzTo440)
{
    ModuleDriver d("AutoTune", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    d.set("Scale", 9.0f / 13.0f); // "Chromatic"
    d.prepare();
    auto l = saw(446.0, 44100.0, 88200, 0.4), r = l;
    d.run(l, r, 512);
    EXPECT_NEAR(strongestBetween(l, 430.0, 456.0, 44100.0, 44100), 440.0, 1.0);
    const auto* tuner = static_cast<AutoTune*>(d.module);
    EXPECT_NEAR(tuner->correction(), -0.2345f, 0.02f);
    EXPECT_NEAR(autoTuneTune(d.module), 0.27f, 0.02f);
}

TEST(AutoTune, AMajorPullsCUpToCSharp)
{
    ModuleDriver d("AutoTune", 44100.0f);
    d.set("Scale", 0.0f);      // "Major", key "A"
    d.set("RetuneTime", 0.0f); // 1 ms
    d.prepare();
    const double c4 = 261.63, cSharp4 = 277.18;
    auto l = saw(c4, 44100.0, 88200, 0.4), r = l;
    d.run(l, r, 512);
    EXPECT_NEAR(strongestBetween(l, 250.0, 290.0, 44100.0, 44100), cSharp4, 1.5);
    EXPECT_NEAR(static_cast<AutoTune*>(d.module)->correction(), 1.0f, 0.03f);
    EXPECT_EQ(autoTuneTune(d.module), 1.0f) << "half a semitone up or more";
}

TEST(AutoTune, NoiseAndSilencePassWithoutAPitch)
{
    ModuleDriver d("AutoTune", 44100.0f);
    auto l = measure::noise(44100, 5, 0.3f), r = l;
    const auto in = l;
    d.run(l, r, 512);
    EXPECT_GT(measure::rms(l, 22050), 0.5 * measure::rms(in, 22050)) << "the input passes";
    std::vector<float> silence(44100, 0.0f), silenceR = silence;
    d.run(silence, silenceR, 512);
    EXPECT_LT(measure::peak(silence, 22050), 1e-4f);
    EXPECT_EQ(autoTuneTune(d.module), 0.5f) << "no pitch in silence: no correction shown";
}

TEST(AutoTune, ScaleTableAndHysteresis)
{
    EXPECT_EQ(AutoTune::scaleOffset(0, 3), 1);   // Major: C in A major goes up to C#
    EXPECT_EQ(AutoTune::scaleOffset(13, 6), -6); // Root
    EXPECT_EQ(AutoTune::scaleOffset(9, 11), 0);  // Chromatic
    // The voice's callback directly: a quarter-tone above A moves no further than the
    // remaining distance, and retune 1 ms gets there within a few periods.
    ModuleDriver d("AutoTune", 44100.0f);
    d.set("Scale", 9.0f / 13.0f);
    d.set("RetuneTime", 0.0f);
    d.prepare();
    auto* tuner = static_cast<AutoTune*>(d.module);
    const float f = 440.0f * std::pow(2.0f, 0.25f / 12.0f);
    float answer = 0.0f;
    for (int i = 0; i < 4; ++i)
        answer = tuner->targetFrequency(0, true, f, 2.27f);
    EXPECT_NEAR(answer, 440.0f, 0.01f);
    EXPECT_NEAR(tuner->correction(), -0.25f, 1e-4f);
    EXPECT_EQ(tuner->targetFrequency(0, false, -1.0f, 2.27f), -1.0f) << "unvoiced: the frequency passed";
    EXPECT_NEAR(tuner->correction(), -0.125f, 1e-4f) << "and the correction halves";
}

TEST(AutoTuneVoice, FormantModeKeepsModerateShiftsAtCapturedSpeed)
{
    AutoTuneVoice v;
    v.setup(44100.0f, true, 0.0f);
    v.formantMode = true;
    EXPECT_EQ(v.stepFor(1.5f), 1.0f);
    EXPECT_NEAR(v.stepFor(4.0f), 4.0f, 1e-5f);
    v.formantMode = false;
    EXPECT_EQ(v.stepFor(1.5f), 1.5f);
}

} // namespace pitch_modules_unit
