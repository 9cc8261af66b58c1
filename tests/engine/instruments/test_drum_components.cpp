// The drum voice's sound components rendered on their own and measured: pitch sweeps and
// their end points, the character of the attacks, resonator partials and their stereo spread.

#include "engine/instruments/DrumMeasure.h"
#include "engine/instruments/drums/DrumKettle.h"
#include "engine/instruments/drums/DrumKick.h"
#include "engine/instruments/drums/DrumNoiseGenerator.h"
#include "engine/instruments/drums/DrumSamplePlayer.h"
#include "engine/instruments/drums/DrumWaveTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Vesk::Z6::Drums;
using namespace drumtest;

namespace {

constexpr float kSr = static_cast<float>(kRate);

// Default values of a group's rows (row 0, the switch, is left out).
const float kKickDefaults[28] = {1, 0.7f, 0.25f, 0.5f, 0, 0.3f, 1,    0.5f, 1,    0.6f, 0.7f, 0, 0,    0,
                                 0, 0,    0.3f,  0.5f, 1, 0.9f, 0.2f, 0.5f, 0.5f, 0,    0,    0, 0.5f, 1};
const float kSecondKickDefaults[28] = {1,    0.7f, 0.7f, 0.25f, 0.5f, 0.3f, 0.1f,        1, 0.5f, 1,
                                       0.6f, 0.7f, 0.5f, 0.5f,  0.5f, 0.5f, 0.2f,        0, 0.5f, 0.4f,
                                       0.5f, 0.5f, 0,    0,     0.5f, 1,    1.0f / 3.0f, 0};
const float kKettleDefaults[35] = {0,    0.5f, 0.1f, 0,     0.45f, 0.5f, 0.5f, 0, 0.2f, 0.8f, 0.7f, 0.7f,
                                   0.5f, 0,    0,    0.15f, 0.3f,  0,    0.2f, 0, 1,    0,    0,    0.2f,
                                   0,    1,    0,    0,     0,     1,    0,    0, 0,    0.5f, 1};

template <class C, size_t N>
C withDefaults(const float (&defaults)[N], float sr = kSr)
{
    C c;
    for (int row = 1; row < int(N); ++row)
        c.set(row, defaults[row], sr);
    return c;
}

std::vector<float> renderKick(const KickCoefficients& k, float ratio, size_t n, const DrumSampleView& noise = {})
{
    KickVoice v;
    v.start(k, kSr, ratio, noise);
    std::vector<float> out(n);
    for (auto& s : out)
        s = v.step();
    return out;
}

} // namespace

// ---- kick ----

struct KickPitchCase {
    float ratio;
    float baseValue;  // "KFreq"
    float startValue; // "KStartFreq"
};

class DrumKickPitch : public ::testing::TestWithParam<KickPitchCase> {};

// The sweep ends on the note's multiple of the base; a start below that base plays the base
// from the very first sample, and the note never moves the start itself.
TEST_P(DrumKickPitch, EndsOnTheNotesBaseAndNeverStartsBelowIt)
{
    const KickPitchCase c = GetParam();
    auto k = withDefaults<KickCoefficients>(kKickDefaults);
    k.set(5, c.baseValue, kSr);
    k.set(6, c.startValue, kSr);
    k.set(8, 0.0f, kSr); // exponent 1: an exponential fall, ~10 ms
    k.set(9, 1.0f, kSr);
    k.set(10, 1.0f, kSr);
    const float base = c.ratio * (30.0f + 50.0f * c.baseValue);
    const float start = 80.0f * std::pow(14000.0f / 80.0f, c.startValue);

    KickVoice v;
    v.start(k, kSr, c.ratio, {});
    v.step();
    if (start <= base)
        EXPECT_FLOAT_EQ(v.frequency(), base);
    else
        EXPECT_GT(v.frequency(), 0.9f * start) << "the note must not scale the start";

    const auto x = renderKick(k, c.ratio, 48000);
    const size_t from = start <= base ? 0 : 9600; // after 200 ms the sweep has settled
    EXPECT_NEAR(peakFrequency(x, 0.9 * base, 1.1 * base, from, from + 19200), base, 0.005 * base);
    if (start <= base) {
        // The first stretch already sits on the base: a full cycle of W0 from phase 0.5.
        EXPECT_NEAR(instrumenttest::fundamental(x, kRate, base, 0, 2400), base, 0.01 * base);
    } else {
        // ...while the opening 2 ms carry far more crossings than the base would.
        EXPECT_GT(zeroCrossings(x, 0, 96), 2 * int(2.0 * base * 96 / kRate) + 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Notes, DrumKickPitch,
                         ::testing::Values(KickPitchCase{1.0f, 0.3f, 0.6f}, KickPitchCase{2.0f, 0.3f, 0.6f},
                                           KickPitchCase{0.5f, 1.0f, 0.6f}, KickPitchCase{2.0f, 1.0f, 0.0f},
                                           KickPitchCase{1.0f, 1.0f, 0.0f}));

TEST(DrumKick, ClickStartsOnTheCyclesPeakAndHarmonicsFollowTheNote)
{
    auto k = withDefaults<KickCoefficients>(kKickDefaults);
    k.set(6, 0.0f, kSr); // start 80 Hz, below the 2 x 45 Hz base: no sweep
    const auto plain = renderKick(k, 2.0f, 24000);
    EXPECT_NEAR(plain[0], 0.0f, 1e-3f);
    k.set(4, 1.0f, kSr);
    const auto click = renderKick(k, 2.0f, 24000);
    EXPECT_GT(std::fabs(click[0]), 0.3f * k.level);

    // Second and third harmonics of the (doubled) base, absent without their amounts.
    const double f = 90.0;
    EXPECT_LT(instrumenttest::hannAmplitude(plain, 2 * f, kRate, 0, 9600),
              0.03 * instrumenttest::hannAmplitude(plain, f, kRate, 0, 9600));
    k.set(14, 1.0f, kSr);
    k.set(23, 1.0f, kSr);
    k.set(16, 1.0f, kSr); // slow harmonic decay
    const auto rich = renderKick(k, 2.0f, 24000);
    const double a1 = instrumenttest::hannAmplitude(rich, f, kRate, 0, 9600);
    EXPECT_GT(instrumenttest::hannAmplitude(rich, 2 * f, kRate, 0, 9600), 0.3 * a1);
    EXPECT_GT(instrumenttest::hannAmplitude(rich, 3 * f, kRate, 0, 9600), 0.3 * a1);
}

TEST(DrumKick, RumbleWobblesThePitchOnlyWithNoise)
{
    auto k = withDefaults<KickCoefficients>(kKickDefaults);
    k.set(6, 0.0f, kSr);
    k.set(11, 1.0f, kSr);
    const auto noise = noiseFrames(88200, 1, 7);
    const auto dry = renderKick(k, 1.0f, 24000);
    const auto wet = renderKick(k, 1.0f, 24000, view(noise, 1));
    double diff = 0.0;
    for (size_t i = 0; i < dry.size(); ++i)
        diff = std::max(diff, double(std::fabs(dry[i] - wet[i])));
    EXPECT_GT(diff, 0.01);
    EXPECT_LT(peakOf(wet, 0, wet.size()), 1.2 * k.level + 1e-3);
}

// ---- second kick ----

struct NineModeCase {
    float value;
    bool oscillatesInAttack;
};

class DrumSecondKickModes : public ::testing::TestWithParam<NineModeCase> {};

// "80old" and "808" open with a smooth bump; "909" and "90old" run the oscillator at once.
TEST_P(DrumSecondKickModes, AttackIsABumpOrAnOscillation)
{
    const NineModeCase c = GetParam();
    auto k = withDefaults<SecondKickCoefficients>(kSecondKickDefaults);
    k.set(26, c.value, kSr);
    k.set(19, 1.0f, kSr); // 5 ms attack
    k.set(14, 0.0f, kSr); // no noise
    k.set(20, 0.0f, kSr); // no pulse
    k.set(24, 0.0f, kSr); // pure sine body
    SecondKickVoice v;
    v.start(k, kSr, 1.0f, {});
    std::vector<float> x(24000);
    for (auto& s : x)
        s = v.step();
    const size_t attack = 240;
    if (c.oscillatesInAttack) {
        EXPECT_GT(zeroCrossings(x, 0, attack), 10);
    } else {
        EXPECT_EQ(zeroCrossings(x, 1, attack - 2), 0);
        EXPECT_GT(peakOf(x, 0, attack), 0.05);
    }
    // Either way the tail settles on the base frequency.
    EXPECT_NEAR(peakFrequency(x, 40.0, 50.0, 9600, 24000), 45.0, 0.005 * 45.0);
}

INSTANTIATE_TEST_SUITE_P(Characters, DrumSecondKickModes,
                         ::testing::Values(NineModeCase{0.0f, false}, NineModeCase{1.0f / 3.0f, false},
                                           NineModeCase{2.0f / 3.0f, true}, NineModeCase{1.0f, true}));

TEST(DrumSecondKick, NoAttackTimeSkipsTheAttackAndGlideMovesTheBase)
{
    auto k = withDefaults<SecondKickCoefficients>(kSecondKickDefaults);
    k.set(19, 0.0f, kSr);
    k.set(22, 0.0f, kSr);
    k.set(14, 0.0f, kSr);
    k.set(6, 0.0f, kSr);
    SecondKickVoice v;
    v.start(k, kSr, 1.0f, {});
    v.step();
    EXPECT_FALSE(v.inAttack());
    v.glideTo(2.0f * v.startedFrequency(), 0.001f);
    std::vector<float> x(48000);
    for (auto& s : x)
        s = v.step();
    EXPECT_NEAR(peakFrequency(x, 80.0, 100.0, 24000, 48000), 90.0, 0.005 * 90.0);
}

// ---- kettle ----

struct KettlePitchCase {
    float frequencyValue;
    bool range10;
    float ratio;
    bool partials;
};

class DrumKettlePitch : public ::testing::TestWithParam<KettlePitchCase> {};

TEST_P(DrumKettlePitch, FundamentalIsTheNotesMultipleOfItsFrequency)
{
    const KettlePitchCase c = GetParam();
    auto k = withDefaults<KettleCoefficients>(kKettleDefaults);
    k.set(3, c.range10 ? 1.0f : 0.0f, kSr);
    k.set(2, c.frequencyValue, kSr);
    if (!c.partials)
        k.set(9, 0.0f, kSr);
    const double expected = c.ratio * (c.range10 ? 300.0 + 9700.0 * c.frequencyValue : 30.0 + 970.0 * c.frequencyValue);
    KettleVoice v;
    v.start(k, kSr, c.ratio);
    std::vector<float> l(24000), r(24000);
    for (size_t i = 0; i < l.size(); ++i) {
        v.step(l[i], r[i]);
        if (i % 64 == 63)
            v.endBlock();
    }
    // The pitch sweep has settled after 100 ms.
    EXPECT_NEAR(peakFrequency(l, 0.9 * expected, 1.1 * expected, 4800, 24000), expected, 0.005 * expected);
}

INSTANTIATE_TEST_SUITE_P(Notes, DrumKettlePitch,
                         ::testing::Values(KettlePitchCase{0.1f, false, 1.0f, false},
                                           KettlePitchCase{0.1f, false, 2.0f, true},
                                           KettlePitchCase{0.3f, false, 0.5f, true},
                                           KettlePitchCase{0.05f, true, 1.0f, false},
                                           KettlePitchCase{0.5f, false, 1.0594631f, true}));

TEST(DrumKettle, CongaPartialsStayInharmonicUntilHarmonized)
{
    for (const float speed : {0.0f, 1.0f}) {
        auto k = withDefaults<KettleCoefficients>(kKettleDefaults);
        k.set(13, 1.0f, kSr);  // "Conga"
        k.set(14, speed, kSr); // harmonize
        k.set(12, 0.0f, kSr);  // mono
        k.set(10, 1.0f, kSr);  // slow damping
        k.set(15, 0.0f, kSr);  // no sweep
        KettleVoice v;
        v.start(k, kSr, 1.0f);
        std::vector<float> l(19200), r(19200);
        for (size_t i = 0; i < l.size(); ++i)
            v.step(l[i], r[i]);
        const double f = 30.0 + 970.0 * 0.1;
        const double inharmonic = instrumenttest::hannAmplitude(l, 1.6255506 * f, kRate, 0, l.size());
        const double harmonic = instrumenttest::hannAmplitude(l, 1.5 * f, kRate, 0, l.size());
        if (speed == 0.0f)
            EXPECT_GT(inharmonic, 10.0 * harmonic);
        else
            EXPECT_GT(harmonic, 10.0 * inharmonic);
    }
}

TEST(DrumKettle, WidthSpreadsTheChannelsAndAttackShapesTheOnset)
{
    for (const float width : {0.0f, 1.0f}) {
        auto k = withDefaults<KettleCoefficients>(kKettleDefaults);
        k.set(12, width, kSr);
        KettleVoice v;
        v.start(k, kSr, 1.0f);
        double diff = 0.0;
        for (int i = 0; i < 4800; ++i) {
            float l, r;
            v.step(l, r);
            diff = std::max(diff, double(std::fabs(l - r)));
        }
        if (width == 0.0f) {
            EXPECT_EQ(diff, 0.0);
            EXPECT_NE(v.stage(), KettleVoice::Full);
            EXPECT_NE(v.stage(), KettleVoice::FullNoFm);
        } else {
            EXPECT_GT(diff, 0.01);
        }
    }

    // "MKtAttack" 0: the oscillation starts on W0's peak at once; 1: a 0.9 ms bump, then a
    // 50 ms ramp of the oscillation.
    auto k = withDefaults<KettleCoefficients>(kKettleDefaults);
    k.set(9, 0.0f, kSr);
    k.set(15, 0.0f, kSr);
    k.set(6, 0.0f, kSr);
    KettleVoice v;
    v.start(k, kSr, 1.0f);
    float l, r;
    v.step(l, r);
    EXPECT_NEAR(l, k.level, 1e-4f);
    k.set(6, 1.0f, kSr);
    v.start(k, kSr, 1.0f);
    std::vector<float> x(4800);
    for (auto& s : x)
        v.step(s, r);
    EXPECT_EQ(zeroCrossings(x, 0, 43), 0);
    EXPECT_LT(rmsOf(x, 48, 480), 0.25 * rmsOf(x, 2640, 3120));
}

TEST(DrumKettle, ModulatorsWidenTheSpectrumAndDieAway)
{
    auto k = withDefaults<KettleCoefficients>(kKettleDefaults);
    k.set(9, 0.0f, kSr);
    k.set(12, 0.0f, kSr);
    k.set(15, 0.0f, kSr);
    k.set(17, 0.6f, kSr); // FM 1 depth: an index of about 2
    k.set(18, 0.3f, kSr); // at about the fundamental
    k.set(20, 0.3f, kSr); // FM gone within the second
    KettleVoice v;
    v.start(k, kSr, 1.0f);
    EXPECT_EQ(v.stage(), KettleVoice::FundamentalFm);
    std::vector<float> x(48000);
    float r;
    for (size_t i = 0; i < x.size(); ++i) {
        v.step(x[i], r);
        if (i % 64 == 63)
            v.endBlock();
    }
    EXPECT_EQ(v.stage(), KettleVoice::Fundamental);
    const double f = 127.0;
    // Early on energy sits away from the fundamental; at the end it is a clean tone again.
    const double earlyOff = rmsOf(x, 0, 1200);
    const double earlyTone = instrumenttest::hannAmplitude(x, f, kRate, 0, 1200) / std::sqrt(2.0);
    EXPECT_LT(earlyTone, 0.8 * earlyOff);
    const double lateTone = instrumenttest::hannAmplitude(x, f, kRate, 24000, 48000) / std::sqrt(2.0);
    EXPECT_NEAR(lateTone, rmsOf(x, 24000, 48000), 0.02 * lateTone);
}

// ---- noise generator ----

namespace {

// Band sets 0 and 1 standing in for the loaded noise, recorded at 44.1 kHz: band j is a stereo sine
// that plays at 500 (j + 1) Hz at the generator's 1.2 x tune 1 (right channel a quarter-cycle on).
struct BandContent {
    std::vector<int16_t> data[kBandsPerSet];
    DrumNoiseContent content;
    BandContent()
    {
        for (int j = 0; j < kBandsPerSet; ++j) {
            const int32_t frames = kBandSets[0].frames;
            data[j].resize(size_t(frames) * 2);
            const double cycles = 500.0 * (j + 1) / (1.2 * 44100.0);
            for (int32_t i = 0; i < frames; ++i) {
                const double ph = 2.0 * 3.14159265358979 * cycles * i;
                data[j][size_t(i) * 2] = static_cast<int16_t>(12000.0 * std::sin(ph));
                data[j][size_t(i) * 2 + 1] = static_cast<int16_t>(12000.0 * std::cos(ph));
            }
            content.bands[0][j] = view(data[j], 2);
            // Set 1, which does not loop, plays the first frames of the same bands.
            content.bands[1][j] = {data[j].data(), kBandSets[1].frames, 2};
        }
        content.loaded = true;
    }
};

const BandContent& bandContent()
{
    static const BandContent c;
    return c;
}

const float kNoiseDefaults[30] = {0, 0.5f, 1, 0.25f, 0.5f,  0.5f, 0.5f, 1,    0,    0.5f, 0, 0, 0.5f, 1,    0.5f,
                                  0, 0.5f, 1, 0,     0.75f, 0.5f, 0,    0.3f, 0.5f, 0.5f, 0, 0, 0,    0.5f, 0.5f};

// A steady train of grains through no filter: "BP Mix" with bandwidth 0 mixes in nothing of
// the filter, grains barely decay, mode "Env".
NoiseCoefficients steadyNoise(float sr = kSr)
{
    auto k = withDefaults<NoiseCoefficients>(kNoiseDefaults, sr);
    k.set(27, 1.0f, sr); // "BP Mix"
    k.set(7, 0.0f, sr);
    k.set(12, 1.0f, sr);
    k.set(29, 1.0f, sr); // "Env"
    k.set(21, 1.0f, sr); // anti-boost 1
    return k;
}

void renderNoise(const NoiseCoefficients& k, std::vector<float>& l, std::vector<float>& r, uint32_t seed = 5,
                 float sr = kSr)
{
    Vesk::Z6::Random15 rng(seed);
    NoiseGeneratorVoice v;
    v.start(k, sr, bandContent().content, rng);
    for (size_t i = 0; i < l.size(); ++i)
        v.step(l[i], r[i]);
}

// Rising edges of the 10 ms level: grain starts.
int grainStarts(const std::vector<float>& x)
{
    int n = 0;
    double previous = 0.0;
    for (size_t at = 0; at + 480 <= x.size(); at += 480) {
        const double level = rmsOf(x, at, at + 480);
        if (level > 3.0 * previous && level > 1e-3)
            ++n;
        previous = level;
    }
    return n;
}

} // namespace

TEST(DrumNoiseGenerator, DensityCrossfadesBetweenNeighbouringBands)
{
    struct Row {
        float density;
        double low, high; // the bands heard, equally when both are given
    };
    for (const Row row : {Row{0.0f, 500.0, 0.0}, Row{1.0f, 6000.0, 0.0}, Row{0.5f, 3000.0, 3500.0}}) {
        auto k = steadyNoise();
        k.set(17, row.density, kSr);
        std::vector<float> l(9600), r(9600);
        renderNoise(k, l, r);
        const double a = instrumenttest::hannAmplitude(l, row.low, kRate, 2400, 9600);
        if (row.high == 0.0) {
            for (double other : {1000.0, 5500.0, 3000.0}) {
                if (other != row.low) {
                    EXPECT_LT(instrumenttest::hannAmplitude(l, other, kRate, 2400, 9600), 0.01 * a) << row.density;
                }
            }
        } else {
            EXPECT_NEAR(instrumenttest::hannAmplitude(l, row.high, kRate, 2400, 9600) / a, 1.0, 0.05);
        }
    }
}

TEST(DrumNoiseGenerator, TheClapsSpectrumIsTheSameAtEveryRate)
{
    // The clap's filters on the 3 kHz band: its strongest component sits where it does at
    // 44.1 kHz at any rate, and the reading stays finite from 22.05 to 192 kHz.
    auto strongestAt = [](float sr) {
        auto k = steadyNoise(sr);
        k.set(27, 0.6f, sr);                 // "Clap"
        k.set(7, 1.0f, sr);                  // its low-pass wide open
        k.set(17, 5.0f / 11.0f + 1e-4f, sr); // band 5 alone
        const auto n = static_cast<size_t>(0.15f * sr);
        std::vector<float> l(n), r(n);
        renderNoise(k, l, r, 5, sr);
        EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float x) { return std::isfinite(x); })) << sr;
        EXPECT_GT(rmsOf(l, n / 3, n), 1e-4) << sr;
        double best = 0.0, strongest = -1.0;
        for (double f = 1000.0; f <= std::min(0.45 * sr, 16000.0); f += 20.0) {
            const double a = instrumenttest::hannAmplitude(l, f, sr, n / 3, n);
            if (a > strongest) {
                strongest = a;
                best = f;
            }
        }
        return best;
    };
    const double reference = strongestAt(44100.0f);
    EXPECT_NEAR(reference, 3000.0, 30.0);
    for (const float sr : {22050.0f, 48000.0f, 96000.0f, 192000.0f})
        EXPECT_NEAR(strongestAt(sr) / reference, 1.0, 0.02) << sr;
}

TEST(DrumNoiseGenerator, AStartPointLeavesTheSameLengthOfBandAtEveryRate)
{
    // Set 1 from 200 ms on: the rest of its 45061 frames at 1.2 frames a 44.1 kHz sample.
    const double expected = (45061.0 - 0.2 * 44100.0) / (1.2 * 44100.0);
    for (const float sr : {44100.0f, 96000.0f, 192000.0f}) {
        auto k = steadyNoise(sr);
        k.set(25, 0.2f, sr); // "OH909"
        k.set(26, 1.0f, sr); // 200 ms
        std::vector<float> l(static_cast<size_t>(sr)), r(l.size());
        renderNoise(k, l, r, 5, sr);
        size_t last = 0;
        for (size_t i = 0; i < l.size(); ++i)
            if (std::fabs(l[i]) > 1e-4f)
                last = i;
        EXPECT_NEAR(static_cast<double>(last) / sr, expected, 0.005) << sr;
    }
}

TEST(DrumSecondKick, ItsNoiseBandSoundsTheSameAtEveryRate)
{
    // Noise only, from a band that plays at 2 kHz at 44.1 kHz: heard there at any rate.
    const DrumSampleView band = bandContent().content.bands[0][3];
    for (const float sr : {44100.0f, 96000.0f, 192000.0f}) {
        auto k = withDefaults<SecondKickCoefficients>(kSecondKickDefaults, sr);
        k.set(2, 0.0f, sr);  // no body
        k.set(20, 0.0f, sr); // no pulse
        k.set(19, 0.0f, sr); // no attack
        k.set(14, 0.5f, sr); // the noise
        k.set(15, 1.0f, sr); // its low-pass open
        k.set(18, 1.0f, sr); // decaying slowly
        SecondKickVoice v;
        v.start(k, sr, 1.0f, band);
        std::vector<float> x(static_cast<size_t>(0.1f * sr));
        for (auto& s : x)
            s = v.step();
        const size_t from = x.size() / 4;
        const double heard = instrumenttest::hannAmplitude(x, 2000.0, sr, from, x.size());
        const double moved = instrumenttest::hannAmplitude(x, 2000.0 * sr / 44100.0, sr, from, x.size());
        EXPECT_GT(heard, 1e-4) << sr;
        if (sr != 44100.0f) {
            EXPECT_GT(heard, 10.0 * moved) << sr;
        }
    }
}

TEST(DrumNoiseGenerator, GrainModesGiveOneTenOrEndlessGrains)
{
    struct Row {
        float mode, depth;
        int starts; // 0: keeps starting grains to the end
    };
    for (const Row row : {Row{0.0f, 0.0f, 1}, Row{0.0f, 1.0f, 10}, Row{1.0f, 0.0f, 0}}) {
        auto k = steadyNoise();
        k.set(29, row.mode, kSr);
        k.set(15, row.depth, kSr);
        k.set(12, 0.5f, kSr);    // a grain fades within about 60 ms
        k.set(13, 0.2591f, kSr); // 10 grains a second
        k.set(14, 0.0f, kSr);    // without variation
        k.set(16, 0.0f, kSr);
        std::vector<float> l(72000), r(72000);
        renderNoise(k, l, r);
        if (row.starts > 0) {
            EXPECT_EQ(grainStarts(l), row.starts) << row.depth;
            EXPECT_LT(rmsOf(l, 62400, 72000), 0.01 * rmsOf(l, 0, 2400));
        } else {
            EXPECT_GE(grainStarts(l), 10);
            EXPECT_GT(rmsOf(l, 62400, 72000), 0.1 * rmsOf(l, 0, 2400));
        }
    }
}

TEST(DrumNoiseGenerator, EnvRepeatsItsPatternWhileEnvRandVaries)
{
    for (const float mode : {1.0f, 0.5f}) { // "Env", "Env-Rand"
        auto k = steadyNoise();
        k.set(29, mode, kSr);
        k.set(12, 0.5f, kSr);
        k.set(13, 0.5f, kSr);
        k.set(14, 1.0f, kSr); // grain times fully randomised
        std::vector<float> a(24000), b(24000), r(24000);
        renderNoise(k, a, r, 5);
        renderNoise(k, b, r, 77);
        double diff = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            diff = std::max(diff, double(std::fabs(a[i] - b[i])));
        if (mode == 1.0f) {
            EXPECT_EQ(diff, 0.0);
        } else {
            EXPECT_GT(diff, 0.01);
        }
    }
}

TEST(DrumNoiseGenerator, AntiBoostSpikeFadeAndWidthShapeTheOutput)
{
    // Anti-boost 0 drives the noise 600 times and holds its first peak at full scale.
    auto k = steadyNoise();
    k.set(21, 0.0f, kSr);
    k.set(1, 1.0f, kSr);
    k.set(28, std::sqrt(0.5f), kSr); // level x trim = 1
    std::vector<float> l(24000), r(24000);
    renderNoise(k, l, r);
    EXPECT_NEAR(peakOf(l, 0, l.size()), 1.0, 1e-3);
    EXPECT_GT(peakOf(l, 0, 480), 0.999);

    // "MGnSpike" 1: a 132 ms fade-in; 0: a start 32 times louder than what follows.
    k = steadyNoise();
    k.set(23, 1.0f, kSr);
    renderNoise(k, l, r);
    EXPECT_LT(rmsOf(l, 0, 480), 0.1 * rmsOf(l, 6816, 7296));
    EXPECT_NEAR(rmsOf(l, 3168, 3648) / rmsOf(l, 6816, 7296), 0.5, 0.1); // halfway at 66 ms
    k.set(23, 0.0f, kSr);
    renderNoise(k, l, r);
    EXPECT_GT(rmsOf(l, 5, 20), 15.0 * rmsOf(l, 9600, 14400));

    // Width 0: both channels carry the left result.
    k = steadyNoise();
    k.set(2, 0.0f, kSr);
    k.set(27, 0.0f, kSr); // three filters in a row
    k.set(21, 0.0f, kSr); // made up for by the anti-boost drive
    renderNoise(k, l, r);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_EQ(l[i], r[i]) << i;
    EXPECT_GT(rmsOf(l, 0, l.size()), 1e-3);
}

// ---- sample players and metal ----

namespace {

// Seven recorded hits standing in for the loaded ones: each a stereo 441 Hz sine recorded
// at 44.1 kHz, a second long (the once-only hits 5 and 6 a tenth of that).
struct CymbalContent {
    std::vector<int16_t> data[kCymbalCount];
    DrumNoiseContent content;
    CymbalContent()
    {
        for (int i = 0; i < kCymbalCount; ++i) {
            const int32_t frames = i < 5 ? 44100 : 4410;
            data[i].resize(size_t(frames) * 2);
            for (int32_t f = 0; f < frames; ++f) {
                const double ph = 2.0 * 3.14159265358979 * 441.0 * f / 44100.0;
                data[i][size_t(f) * 2] = data[i][size_t(f) * 2 + 1] = static_cast<int16_t>(16000.0 * std::sin(ph));
            }
            content.cymbals[i] = view(data[i], 2);
        }
        content.loaded = true;
    }
};

const CymbalContent& cymbals()
{
    static const CymbalContent c;
    return c;
}

const float kSampleDefaults[19] = {0,    0, 0.5f, 0.5f, 0,    0, 0.5f, 0.5f,        0.5f, 0.5f,
                                   0.5f, 1, 0,    0,    0.5f, 0, 0,    1.0f / 3.0f, 1};

std::vector<float> renderSample(const SampleCoefficients& k, size_t n)
{
    SamplePlayerVoice v;
    v.start(k, kSr, cymbals().content);
    std::vector<float> out(n);
    float r;
    for (auto& s : out)
        v.step(1.0f, s, r);
    return out;
}

} // namespace

TEST(DrumSamplePlayer, TunePlaysAtTheRecordedRateOrAnOctaveAway)
{
    struct Row {
        float tune;
        double hertz;
    };
    for (const Row row : {Row{0.5f, 441.0}, Row{1.0f, 882.0}, Row{0.0f, 220.5}}) {
        auto k = withDefaults<SampleCoefficients>(kSampleDefaults);
        k.set(2, row.tune, kSr);
        const auto x = renderSample(k, 24000);
        EXPECT_NEAR(peakFrequency(x, 0.9 * row.hertz, 1.1 * row.hertz, 2400, 24000), row.hertz, 0.005 * row.hertz);
    }
}

TEST(DrumSamplePlayer, OnceOnlyHitsEndInDitherWhileOthersLoop)
{
    auto k = withDefaults<SampleCoefficients>(kSampleDefaults);
    k.set(1, 5.0f / 15.0f, kSr); // "909-CL"
    const auto once = renderSample(k, 24000);
    EXPECT_GT(rmsOf(once, 0, 4000), 0.1);
    EXPECT_LT(peakOf(once, 5000, 24000), 1e-6);
    k.set(1, 0.0f, kSr); // "808-1"
    const auto loop = renderSample(k, 96000);
    EXPECT_NEAR(rmsOf(loop, 72000, 96000) / rmsOf(loop, 0, 24000), 1.0, 0.02);
    k.set(1, 7.0f / 15.0f, kSr); // "8": no such hit
    EXPECT_LT(peakOf(renderSample(k, 4800), 0, 4800), 1e-6);
}

TEST(DrumSamplePlayer, ClipModesReshapeTheHit)
{
    auto k = withDefaults<SampleCoefficients>(kSampleDefaults);
    k.set(16, 1.0f, kSr); // clip low-pass open
    k.set(18, 0.0f, kSr);
    struct Row {
        float clip, swing;
        double thirdAtLeast, thirdAtMost; // third harmonic against the fundamental
    };
    for (const Row row : {Row{0.0f, 0.5f, 0.0, 0.01}, Row{0.5f, 0.5f, 0.2, 0.5}, Row{1.0f, 0.3f, 0.02, 1.0}}) {
        k.set(15, row.clip, kSr);
        k.set(10, row.swing, kSr);
        const auto x = renderSample(k, 24000);
        const double f = instrumenttest::hannAmplitude(x, 441.0, kRate, 2400, 24000);
        const double third = instrumenttest::hannAmplitude(x, 1323.0, kRate, 2400, 24000) / f;
        EXPECT_GT(f, 0.01) << row.clip;
        EXPECT_GE(third, row.thirdAtLeast) << row.clip;
        EXPECT_LE(third, row.thirdAtMost) << row.clip;
    }
    // A swing level of 0 is the curve's limit: silence, not a division by zero.
    k.set(15, 1.0f, kSr);
    k.set(10, 0.0f, kSr);
    const auto x = renderSample(k, 4800);
    for (float s : x)
        ASSERT_TRUE(std::isfinite(s));
    EXPECT_LT(peakOf(x, 0, x.size()), 1e-6);
}

// The swing clip at its default high-pass (0 Hz) and any resonance, at every rate: the
// curve's offset settles away and the hit keeps its level, with no noise or runaway
// growing out of the section beneath it.
TEST(DrumSamplePlayer, SwingAtTheLowestHighPassKeepsTheHitsLevelAtEveryRate)
{
    for (float sr : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
        for (float resonance : {0.0f, 1.0f}) {
            auto k = withDefaults<SampleCoefficients>(kSampleDefaults, sr);
            k.set(15, 1.0f, sr); // "Swing"
            k.set(13, resonance, sr);
            SamplePlayerVoice v;
            v.start(k, sr, cymbals().content);
            std::vector<float> x(size_t(2.0f * sr));
            float r;
            for (auto& s : x)
                v.step(1.0f, s, r);
            const size_t half = x.size() / 2;
            const double fundamental = instrumenttest::hannAmplitude(x, 441.0, sr, half, x.size());
            EXPECT_GT(fundamental, 0.05) << sr << " Hz, resonance " << resonance;
            EXPECT_LT(peakOf(x, half, x.size()), 2.0 * fundamental) << sr << " Hz, resonance " << resonance;
        }
}

namespace {

const float kMetalDefaults[22] = {0,      0.0305f, 0.067f, 0.1865f, 0, 0.51f, 0.56f, 0.7f, 0.375f, 0.345f, 0.115f,
                                  0.185f, 0.67f,   0.215f, 0.5f,    0, 0,     0,     0,    1,      0.5f,   0.5f};

std::vector<float> renderMetal(const MetalCoefficients& k, float ratio, size_t n)
{
    MetalVoice v;
    v.start(k, kSr, ratio, {});
    std::vector<float> out(n);
    for (auto& s : out)
        s = v.step();
    return out;
}

} // namespace

TEST(DrumMetal, PartialsSitOnTheirFrequenciesAndTheHalvingSwitch)
{
    for (const float halve : {0.0f, 1.0f}) {
        auto k = withDefaults<MetalCoefficients>(kMetalDefaults);
        k.set(11, 0.0f, kSr); // no drive into the limiter
        k.set(12, 1.0f, kSr); // low-pass open
        k.set(14, 0.0f, kSr);
        for (int row = 8; row <= 10; ++row)
            k.set(row, 1.0f, kSr); // slow decays
        k.set(18, halve, kSr);
        const double f1 = (100.0 + 3900.0 * 0.0305) * (halve > 0.5f ? 0.5 : 1.0);
        const double f2 = f1 * (1.0 + 19.0 * 0.067), f3 = f1 * (1.0 + 19.0 * 0.1865);
        const auto x = renderMetal(k, 1.0f, 24000);
        for (double f : {f1, f2, f3})
            EXPECT_NEAR(peakFrequency(x, 0.97 * f, 1.03 * f, 0, 24000), f, 0.005 * f) << halve;
    }
}

TEST(DrumMetal, FlamDelaysTheFirstPartialAndClipDrivesTheLimiter)
{
    auto k = withDefaults<MetalCoefficients>(kMetalDefaults);
    k.set(6, 0.0f, kSr);
    k.set(7, 0.0f, kSr);
    k.set(17, 1.0f, kSr); // 50 ms flam
    k.set(12, 1.0f, kSr);
    MetalVoice v;
    v.start(k, kSr, 1.0f, {});
    std::vector<float> x(4800);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = v.step();
        if (i == 2390) {
            EXPECT_FALSE(v.attackOver());
        }
    }
    EXPECT_TRUE(v.attackOver());
    EXPECT_LT(peakOf(x, 0, 2390), 1e-5);
    EXPECT_GT(rmsOf(x, 2420, 4800), 0.01);

    // "MRmClip" 1 drives the partials 10001 times into the limiter: a square-like wave of
    // bounded level, rich in odd harmonics.
    k = withDefaults<MetalCoefficients>(kMetalDefaults);
    k.set(6, 0.0f, kSr);
    k.set(7, 0.0f, kSr);
    k.set(8, 1.0f, kSr);
    k.set(12, 1.0f, kSr);
    k.set(14, 0.0f, kSr);
    k.set(11, 1.0f, kSr);
    const auto y = renderMetal(k, 1.0f, 24000);
    const double f1 = 100.0 + 3900.0 * 0.0305;
    const double a1 = instrumenttest::hannAmplitude(y, f1, kRate, 0, 24000);
    EXPECT_NEAR(instrumenttest::hannAmplitude(y, 3 * f1, kRate, 0, 24000) / a1, 1.0 / 3.0, 0.08);
    EXPECT_LT(peakOf(y, 0, y.size()), 3.0);
}
