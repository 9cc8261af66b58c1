// The sample-rate and bit-depth reducer measured: how long each value is held (and the
// ceiling modulation cannot pass), the clean pass at the defaults, the quantiser's levels,
// the clipper, the rectifier, the two-valued Morse LFO, the tempo-synced LFO following the
// song position, the anti-alias mode's smaller images, absurd input, and a clip jump without
// a burst.
#include "engine/effects/tone/lofi/Decimator.h"

#include "../../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

Decimator& decimator(ModuleDriver& d) { return *static_cast<Decimator*>(d.module); }

// A rising sawtooth: every held value differs from the one before by its hold length.
std::vector<float> saw(size_t frames, size_t period = 1000)
{
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(i % period) / static_cast<float>(period) - 0.5f;
    return x;
}

// Where the output takes a new held value (the DC blocker drifts far less between them).
std::vector<size_t> holdStarts(const std::vector<float>& y, float threshold = 0.02f)
{
    std::vector<size_t> starts;
    for (size_t i = 1; i < y.size(); ++i)
        if (std::fabs(y[i] - y[i - 1]) > threshold)
            starts.push_back(i);
    return starts;
}

} // namespace

TEST(Decimator, SampleRate500HoldsEachValueFor88Point2Samples)
{
    ModuleDriver d("Decimator", 44100.0f);
    d.set("SampleRate", 0.0f);
    d.prepare();
    auto l = saw(44100), r = l;
    d.run(l, r, 441);
    const auto starts = holdStarts(l);
    ASSERT_GT(starts.size(), 400u);
    for (size_t i = 1; i < starts.size(); ++i) {
        const size_t length = starts[i] - starts[i - 1];
        ASSERT_TRUE(length == 88 || length == 89) << i << ": " << length;
    }
    const double mean = static_cast<double>(starts.back() - starts.front()) / static_cast<double>(starts.size() - 1);
    EXPECT_NEAR(mean, 88.2, 0.02);
    EXPECT_NEAR(decimator(d).holdStep(), 88.2f, 1e-3f);
}

TEST(Decimator, ModulationNeverHoldsLongerThanFsOver440)
{
    for (float lfoDepth : {0.0f, 1.0f}) {
        for (float envDepth : {0.0f, 1.0f}) {
            ModuleDriver d("Decimator", 44100.0f);
            d.set("SampleRate", 0.0f);
            d.set("LfoDepth", lfoDepth);
            d.set("EnvDepth", envDepth);
            d.set("LfoRate", 1.0f); // 10 Hz: many LFO cycles
            d.prepare();
            auto l = saw(88200), r = l;
            float longest = 0.0f;
            for (size_t at = 0; at < l.size(); at += 32) {
                const auto n = static_cast<int32_t>(std::min<size_t>(32, l.size() - at));
                d.block(l.data() + at, r.data() + at, n);
                longest = std::max(longest, decimator(d).holdStep());
            }
            EXPECT_LE(longest, 44100.0f / 440.0f + 1e-3f);
            EXPECT_TRUE(measure::allFinite(l));
        }
    }
}

TEST(Decimator, DefaultsPassTheInputLessTheDcBlocker)
{
    ModuleDriver d("Decimator", 44100.0f);
    d.prepare();
    auto l = measure::sine(1000.0, 44100.0, 44100, 0.5), r = l;
    const auto in = l;
    d.run(l, r, 512);
    EXPECT_FLOAT_EQ(decimator(d).holdStep(), 1.0f);
    EXPECT_NEAR(measure::amplitudeAt(l, 1000.0, 44100.0, 22050) / 0.5, 1.0, 0.002);
    // 16 Hz one-pole high-pass: at 50 Hz the gain is about 0.95.
    ModuleDriver low("Decimator", 44100.0f);
    low.prepare();
    auto a = measure::sine(50.0, 44100.0, 88200, 0.5), b = a;
    low.run(a, b, 512);
    const double gain = measure::amplitudeAt(a, 50.0, 44100.0, 44100) / 0.5;
    EXPECT_GT(gain, 0.93);
    EXPECT_LT(gain, 0.97);
}

// The bit depth text is the quantiser's: b bits are 2^b steps over full scale, each 2^(1 - b)
// high. The held values come back from the output by undoing the DC blocker (coefficient
// 100 / fs, from silence); every change between them is a whole number of steps.
TEST(Decimator, TheBitDepthTextIsTheQuantisersSteps)
{
    for (int bits : {4, 6, 8}) {
        ModuleDriver d("Decimator", 44100.0f);
        const int32_t i = d.index("BitDepth");
        const std::string text = std::to_string(bits) + " bit";
        d.module->setParameter(i, d.module->getParameterInfo(i)->type->parseText(text.c_str(), 0.5f));
        d.prepare();
        auto l = measure::sine(100.0, 44100.0, 22050, 0.9), r = l;
        d.run(l, r, 441);
        const double c = 100.0 / 44100.0;
        std::vector<double> held(l.size());
        double dc = 0.0;
        for (size_t k = 0; k < l.size(); ++k) {
            held[k] = l[k] / (1.0 - c) + dc;
            dc = held[k] - l[k];
        }
        const double step = std::ldexp(1.0, 1 - bits);
        bool sawOne = false;
        for (size_t k = 1; k < held.size(); ++k) {
            const double steps = (held[k] - held[k - 1]) / step;
            ASSERT_NEAR(steps, std::round(steps), 0.02) << text << " at " << k;
            sawOne = sawOne || std::fabs(std::round(steps)) == 1.0;
        }
        EXPECT_TRUE(sawOne) << text;
    }
}

// The envelope's attack and release texts are its time constants at every rate, read off
// the hold length it bends: ln(hold) moves with the envelope (depth -3.3 per unit), from a
// hold of 8 kHz, under a steady level and after it.
class DecimatorEnvelope : public ::testing::TestWithParam<float> {};

TEST_P(DecimatorEnvelope, AttackAndReleaseTextsAreItsTimeConstants)
{
    const float rate = GetParam();
    ModuleDriver d("Decimator", rate);
    d.set("SampleRate", 0.602f); // 8 kHz
    d.set("EnvDepth", 0.2f);
    d.setText("EnvAttack", "50 ms");
    d.setText("EnvRelease", "500 ms");
    d.prepare();
    // Readings every 8 samples, each led by the one before the first block.
    const double perReading = 8.0 / rate;
    auto follow = [&](float level, double seconds) {
        auto logHold = [&d] { return std::log(decimator(d).holdStep()); };
        std::vector<double> x{logHold()};
        const auto after = d.readings(level, 8, static_cast<size_t>(seconds / perReading), logHold);
        x.insert(x.end(), after.begin(), after.end());
        return x;
    };
    follow(0.0f, 0.1);
    const auto attack = follow(0.25f, 1.0);
    ASSERT_GT(attack.back() - attack.front(), 1.0) << "the envelope lengthens the hold";
    EXPECT_NEAR(measure::timeConstant(attack, perReading), 0.050, 0.0015) << rate << " Hz";
    // The peak the envelope follows falls within 7 ms: the release's own constant dominates.
    const auto release = follow(0.0f, 8.0);
    EXPECT_NEAR(measure::timeConstant(release, perReading), 0.5, 0.02) << rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, DecimatorEnvelope, ::testing::Values(44100.0f, 48000.0f, 96000.0f));

TEST(Decimator, BitDepthZeroQuantisesToQuarterSteps)
{
    ModuleDriver d("Decimator", 44100.0f);
    d.set("BitDepth", 0.0f);
    d.prepare();
    auto l = measure::sine(1000.0, 44100.0, 22050, 0.9), r = l;
    d.run(l, r, 441);
    // Consecutive outputs differ by whole quarters (q = 1, output scale 0.25), up to the
    // blocker's drift; a level 2 quarters wide marks the rounding offset's level set.
    bool sawStep = false;
    for (size_t i = 1; i < l.size(); ++i) {
        const float steps = (l[i] - l[i - 1]) / 0.25f;
        ASSERT_NEAR(steps, std::round(steps), 0.02f) << i;
        sawStep = sawStep || std::round(steps) != 0.0f;
    }
    EXPECT_TRUE(sawStep);
    // Three levels (floor with the 0.126 offset of a sine within +-0.9): two quarters wide.
    float lo = l[11025], hi = l[11025];
    for (size_t i = 11025; i < l.size(); ++i) {
        lo = std::min(lo, l[i]);
        hi = std::max(hi, l[i]);
    }
    EXPECT_NEAR(hi - lo, 0.5f, 0.02f);
}

TEST(Decimator, Clip40dBGivesASquareOfAQuarter)
{
    ModuleDriver d("Decimator", 44100.0f);
    d.set("Clip", 1.0f);
    d.prepare();
    auto l = measure::sine(441.0, 44100.0, 44100, 0.3), r = l;
    d.run(l, r, 441);
    const float p = measure::peak(l, 22050);
    EXPECT_GT(p, 0.24f);
    EXPECT_LT(p, 0.27f); // the DC blocker's droop over a half period adds a little
    const double h1 = measure::amplitudeAt(l, 441.0, 44100.0, 22050);
    const double h3 = measure::amplitudeAt(l, 1323.0, 44100.0, 22050);
    EXPECT_NEAR(h1, 4.0 / M_PI * 0.25, 0.01);
    EXPECT_NEAR(h3 / h1, 1.0 / 3.0, 0.02);
}

TEST(Decimator, Rectify100DoublesTheMagnitude)
{
    ModuleDriver d("Decimator", 44100.0f);
    d.set("Rectify", 1.0f);
    d.prepare();
    auto l = measure::sine(1000.0, 44100.0, 44100, 0.5), r = l;
    d.run(l, r, 441);
    // 2|x| of a 0.5 sine: its 2 kHz term is (8 / 3pi) x 0.5, no fundamental.
    const double h1 = measure::amplitudeAt(l, 1000.0, 44100.0, 22050);
    const double h2 = measure::amplitudeAt(l, 2000.0, 44100.0, 22050);
    EXPECT_NEAR(h2, 8.0 / (3.0 * M_PI) * 0.5, 0.01);
    EXPECT_LT(h1, 0.01 * h2);
}

TEST(Decimator, MorseLfoJumpsBetweenTwoRates)
{
    ModuleDriver d("Decimator", 44100.0f);
    d.set("SampleRate", 0.5f); // 5 kHz: 8.82 samples
    d.set("LfoWave", 4.0f / 6.0f);
    d.set("LfoDepth", 1.0f); // +100 %
    d.set("LfoRate", 1.0f);  // 10 Hz, doubled for Morse
    d.prepare();
    std::vector<float> l(32), r(32);
    int slow = 0, fast = 0;
    for (int i = 0; i < 2756; ++i) { // 2 s in control periods
        for (size_t k = 0; k < 32; ++k)
            l[k] = r[k] = 0.1f;
        d.block(l.data(), r.data(), 32);
        const float h = decimator(d).holdStep();
        if (std::fabs(h - 8.82f) < 1e-3f)
            ++slow;
        else if (h == 1.0f)
            ++fast;
        else
            FAIL() << "hold step " << h;
    }
    EXPECT_GT(slow, 2756 / 5);
    EXPECT_GT(fast, 2756 / 5);
}

TEST(Decimator, SyncedLfoFollowsTheSongPosition)
{
    // A synced saw at "4" (one cycle per quarter note): the hold length tells the phase.
    for (double position : {0.0, 0.25, 0.6, 2.75}) {
        ModuleDriver d("Decimator", 48000.0f, 1536, 120.0);
        d.set("SampleRate", 0.5f);
        d.set("LfoSync", 1.0f);
        d.set("LfoRate", 9.0f / 15.0f);
        d.set("LfoWave", 2.0f / 6.0f);
        d.set("LfoDepth", 0.75f); // 4.60517 / 8
        d.info.setPosition(position);
        d.info.setBarStart(0.0);
        d.prepare();
        std::vector<float> l(16, 0.1f), r(16, 0.1f);
        d.block(l.data(), r.data(), 16); // one control step, first sample
        const double phase = position - std::floor(position) + 35.0 / 24000.0;
        const double expected = 48000.0 / 5000.0 * std::exp(-phase * 4.60517 / 8.0);
        EXPECT_NEAR(decimator(d).holdStep(), expected, expected * 2e-3) << position;
    }
}

TEST(Decimator, AntiAliasFiltersWhatTheHoldWouldFold)
{
    // Held at 5 kHz, a 9 kHz tone folds to 1 kHz; the anti-alias pre-filter (0.5 of the held
    // rate) takes it down first, while a 1 kHz tone passes.
    auto measureAt = [](float antiAlias, double input, double at) {
        ModuleDriver d("Decimator", 44100.0f);
        d.set("SampleRate", 0.5f); // 5 kHz
        d.set("AntiAlias", antiAlias);
        d.prepare();
        auto l = measure::sine(input, 44100.0, 44100, 0.5), r = l;
        d.run(l, r, 441);
        EXPECT_TRUE(measure::allFinite(l));
        return measure::amplitudeAt(l, at, 44100.0, 22050) / 0.5;
    };
    const double plainFold = measureAt(0.0f, 9000.0, 1000.0), smoothFold = measureAt(1.0f, 9000.0, 1000.0);
    const double plainPass = measureAt(0.0f, 1000.0, 1000.0), smoothPass = measureAt(1.0f, 1000.0, 1000.0);
    EXPECT_NEAR(plainPass, 1.0, 0.1);
    EXPECT_NEAR(smoothPass, 1.0, 0.25);
    EXPECT_GT(plainFold, 0.1);
    EXPECT_LT(measure::toDb(smoothFold / smoothPass), measure::toDb(plainFold / plainPass) - 20.0);
}

TEST(Decimator, AbsurdInputLeavesTheStateSound)
{
    for (float antiAlias : {0.0f, 1.0f}) {
        ModuleDriver d("Decimator", 44100.0f);
        d.set("AntiAlias", antiAlias);
        d.set("SampleRate", 0.3f);
        d.set("Clip", 0.5f);
        d.set("EnvDepth", 1.0f);
        d.prepare();
        std::vector<float> bad = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.0f, NAN, 1e38f};
        std::vector<float> badR = bad;
        d.run(bad, badR, 8);
        auto l = measure::sine(440.0, 44100.0, 22050, 0.5), r = l;
        d.run(l, r, 441);
        ASSERT_TRUE(measure::allFinite(l)) << antiAlias;
        EXPECT_LT(measure::peak(l, 11025), 2.0f);
        EXPECT_GT(measure::rms(l, 11025), 0.05);
    }
}

// The clipper switched from no clip to 40 dB and back by automation while noise sounds moves
// there without a burst: the output stays within the levels of the settings on the way (the
// clip gain and its compensation glided apart and drove the clipper ten times harder than
// either setting, up to 13 dB above both).
TEST(Decimator, AClipJumpedWhileSoundingStaysWithinTheLevelsOnTheWay)
{
    constexpr size_t kJump = 24000, kLength = 48000;
    struct Case {
        float from, to, bitDepth;
    };
    // The peak from `from` on, with the clip at before and from the jump at after.
    auto peak = [](const Case& c, float before, float after, size_t from) {
        ModuleDriver d("Decimator", 48000.0f);
        d.set("BitDepth", c.bitDepth);
        d.set("Clip", before);
        d.prepare();
        auto l = measure::noise(kLength, 5, 0.3f), r = measure::noise(kLength, 6, 0.3f);
        for (size_t at = 0; at < kLength; at += 64) {
            if (at == kJump)
                d.set("Clip", after);
            d.block(l.data() + at, r.data() + at, 64);
        }
        EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r));
        return std::max(measure::peak(l, from), measure::peak(r, from));
    };
    for (const Case& c :
         {Case{0.0f, 1.0f, 1.0f}, Case{1.0f, 0.0f, 1.0f}, Case{0.0f, 1.0f, 0.25f}, Case{1.0f, 0.0f, 0.25f}}) {
        SCOPED_TRACE("bit depth " + std::to_string(c.bitDepth));
        float loudest = 0.0f;
        for (int k = 0; k <= 4; ++k) {
            const float v = c.from + (c.to - c.from) * static_cast<float>(k) / 4.0f;
            loudest = std::max(loudest, peak(c, v, v, kJump / 2));
        }
        EXPECT_LT(measure::toDb(peak(c, c.from, c.to, kJump) / loudest), 2.0) << c.from << " -> " << c.to;
    }
}
