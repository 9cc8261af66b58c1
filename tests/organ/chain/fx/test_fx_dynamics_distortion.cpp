// Dynamics measured as steady-state gains and time constants; distortion as harmonic
// content against drive, with bounded output.
#include "ToneRig.h"
#include "organ/chain/fx/FX_Dynamics.h"
#include "organ/chain/fx/FX_Distortion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace fx_dynamics_distortion_unit {

namespace {

using organ::FX_Compressor;
using organ::FX_Degrade;
using organ::FX_Distort;
using organ::FX_Gate;
using organ::FX_Limiter;
using organ::FX_Maximizer;
using organ::FX_MultiBand;
using organ::FX_Overdrive;
using organ::FX_TubeDrive;
using organ::FX_Waveshaper;
using tonerig::toDb;
constexpr double kRate = 44100.0;

// A square wave: its peak level stays put, so a peak detector settles on it exactly.
std::vector<float> square(double frequency, size_t count, float level)
{
    std::vector<float> x(count);
    for (size_t n = 0; n < count; ++n)
        x[n] = std::fmod(static_cast<double>(n) * frequency / kRate, 1.0) < 0.5 ? level : -level;
    return x;
}

float thresholdSlot(double threshold) { return static_cast<float>((std::log(threshold) + 3.5) / 4.6); }

// Gain applied to a steady square of the given level, once settled.
double steadyGain(organ::FX& fx, float level)
{
    const auto x = square(100.0, 44100, level);
    const tonerig::Stereo out = tonerig::runStereo(fx, x, x);
    return std::fabs(out.left.back()) / level;
}

TEST(Compressor, SteadyStateGainFollowsThresholdAndRatio)
{
    struct Case {
        double threshold;
        float ratio; // slot: r = 1.2 v^3
        float level;
    } cases[] = {{0.1, 1.0f, 0.5f}, {0.1, 0.6f, 0.5f}, {0.2, 0.8f, 0.9f}, {0.05, 0.4f, 0.3f}};
    for (const Case& c : cases) {
        auto fx = tonerig::make(91, kRate,
                                {{FX_Compressor::Output, 0.5f},
                                 {FX_Compressor::Thresh, thresholdSlot(c.threshold)},
                                 {FX_Compressor::Ratio, c.ratio}});
        const double r = 1.2 * c.ratio * c.ratio * c.ratio;
        const double expected = 1.0 / (r * c.level / c.threshold + 1.0 - r);
        EXPECT_NEAR(steadyGain(*fx, c.level), expected, 0.02 * expected) << c.threshold << " " << c.ratio;
    }
    // Below the threshold the level passes at the output gain (unity at 0.5).
    auto quiet = tonerig::make(91, kRate, {{FX_Compressor::Thresh, thresholdSlot(0.2)}, {FX_Compressor::Ratio, 1.0f}});
    EXPECT_NEAR(steadyGain(*quiet, 0.1f), 1.0, 0.01);
    // At full ratio a level far above the threshold comes out below it.
    auto hard = tonerig::make(91, kRate, {{FX_Compressor::Thresh, thresholdSlot(0.05)}, {FX_Compressor::Ratio, 1.0f}});
    EXPECT_LT(steadyGain(*hard, 0.9f) * 0.9, 0.05);
}

// Envelope reconstructed from the gain the compressor applies to a steady square.
std::vector<double> envelopeTrack(const std::vector<float>& in, const std::vector<float>& out, double threshold,
                                  double r)
{
    std::vector<double> env(in.size());
    for (size_t n = 0; n < in.size(); ++n) {
        const double g = std::fabs(out[n] / in[n]);
        env[n] = g >= 0.9999 ? threshold : threshold * (1.0 / g - 1.0 + r) / r;
    }
    return env;
}

TEST(Compressor, AttackAndReleaseTimeConstants)
{
    for (float attack : {0.25f, 0.5f, 0.75f}) {
        for (float release : {0.0f, 0.5f, 1.0f}) {
            const double threshold = 0.05;
            auto fx = tonerig::make(91, kRate,
                                    {{FX_Compressor::Thresh, thresholdSlot(threshold)},
                                     {FX_Compressor::Ratio, 1.0f},
                                     {FX_Compressor::Attack, attack},
                                     {FX_Compressor::Release, release}});
            // Quiet, then a step up to 0.8 for 0.5 s, then back to quiet.
            std::vector<float> x = square(50.0, 44100, 0.01f);
            const size_t step = 4410, fall = step + 22050;
            for (size_t n = step; n < fall; ++n)
                x[n] = x[n] > 0 ? 0.8f : -0.8f;
            const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
            const auto env = envelopeTrack(x, out.left, threshold, 1.2);

            // Attack: a one-pole rise toward 0.8 with time constant 1 / (1 - exp(-exp(9 - 4a)/sr)).
            const double tauAttack = 1.0 / (1.0 - std::exp(-std::exp(9.0 - 4.0 * attack) / kRate));
            size_t n = step;
            while (n < fall && env[n] < 0.8 * (1.0 - std::exp(-1.0)))
                ++n;
            EXPECT_NEAR(static_cast<double>(n - step), tauAttack, 0.1 * tauAttack + 2.0) << attack;

            // Release: the decay starts flat and speeds up toward its rate: after t samples
            // ln(env / 0.8) = -t / tau + 1 - exp(-t / tau).
            const double tauRelease = kRate / std::exp(3.6 - 2.6 * release);
            const size_t t = 8000;
            const double expected = -static_cast<double>(t) / tauRelease + 1.0
                                    - std::exp(-static_cast<double>(t) / tauRelease);
            if (expected > std::log(threshold / 0.8) + 0.2) {
                EXPECT_NEAR(std::log(env[fall + t] / 0.8), expected, 0.1 * std::fabs(expected) + 0.02) << release;
            }
        }
    }
}

TEST(Limiter, HoldsLoudInputAtItsCeiling)
{
    // Output 0.5: the ceiling is 0.498 once the envelope has caught the level; the slowest
    // release keeps it from sagging between the peaks.
    for (float drive : {0.0f, 0.5f, 1.0f}) {
        auto fx = tonerig::make(90, kRate,
                                {{FX_Limiter::Drive, drive}, {FX_Limiter::Attack, 1.0f}, {FX_Limiter::Release, 1.0f}});
        const auto x = tonerig::sine(200.0, kRate, 88200, 0.9);
        const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
        EXPECT_LT(tonerig::peak(out.left, 44100), 0.53) << drive;
        EXPECT_GT(tonerig::peak(out.left, 44100), 0.45) << drive;
    }
    // Quiet input passes at unity overall (drive 2 x output 0.498).
    auto fx = tonerig::make(90, kRate, {{FX_Limiter::Drive, 0.0f}});
    const auto x = tonerig::sine(200.0, kRate, 8192, 0.2);
    EXPECT_NEAR(tonerig::peak(tonerig::runStereo(*fx, x, x).left, 4096), 0.2, 0.01);
}

TEST(Maximizer, LooksAheadSoNoPeakPassesTheCeiling)
{
    for (float lookAhead : {0.0f, 0.5f, 1.0f}) {
        // Output slot 0.7 shows a ceiling of -6.0 dB; drive 30 dB.
        auto fx = tonerig::make(
            94, kRate,
            {{FX_Maximizer::Drive, 1.0f}, {FX_Maximizer::Output, 0.7f}, {FX_Maximizer::LookAhead, lookAhead}});
        const double ceiling = std::pow(10.0, -6.0 / 20.0);
        std::vector<float> x = tonerig::noise(44100, 17u, 0.3f);
        for (size_t n = 10000; n < 10010; ++n)
            x[n] = 1.0f; // a sudden transient
        const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
        EXPECT_LT(tonerig::peak(out.left), ceiling * 1.02) << lookAhead;
        EXPECT_GT(tonerig::peak(out.left), ceiling * 0.5) << lookAhead;
    }
}

TEST(Maximizer, LoudInputPeaksAtTheOutputItsTextShows)
{
    // Driven 30 dB into it, noise peaks at the ceiling the Output slot shows, across its range.
    for (float output : {0.0f, 0.25f, 0.5f, 0.95f, 1.0f}) {
        auto fx = tonerig::make(
            94, kRate, {{FX_Maximizer::Drive, 1.0f}, {FX_Maximizer::Output, output}, {FX_Maximizer::LookAhead, 0.5f}});
        char text[organ::FX::kTextCapacity];
        fx->getParameterDisplay(FX_Maximizer::Output, text);
        const double shownDb = std::atof(text);
        const auto x = tonerig::noise(22050, 5u, 0.5f);
        const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
        EXPECT_NEAR(toDb(tonerig::peak(out.left, 4410)), shownDb, 0.05) << text;
    }
}

TEST(Maximizer, DelaysBySevenSegments)
{
    for (float lookAhead : {0.0f, 0.5f, 1.0f}) {
        auto fx = tonerig::make(
            94, kRate,
            {{FX_Maximizer::Drive, 0.0f}, {FX_Maximizer::Output, 1.0f}, {FX_Maximizer::LookAhead, lookAhead}});
        std::vector<float> x(8192, 0.0f);
        x[100] = 0.5f;
        const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
        size_t at = 0;
        for (size_t n = 0; n < out.left.size(); ++n)
            if (std::fabs(out.left[n]) > 0.25f) {
                at = n;
                break;
            }
        const int32_t segment = std::max(static_cast<int32_t>(kRate * 0.02 * lookAhead * lookAhead) / 8, 1);
        EXPECT_EQ(static_cast<int32_t>(at) - 100, 7 * segment) << lookAhead;
        EXPECT_EQ(static_cast<organ::FX_Maximizer*>(fx.get())->lookAhead(), 7 * segment);
    }
}

TEST(Gate, OpensAboveTheThresholdAndHoldsBeforeClosing)
{
    // Threshold -20 dB (0.1), range 1 (closed is silent), fast attack and release.
    auto fx = tonerig::make(
        95, kRate,
        {{FX_Gate::Thresh, 0.5f}, {FX_Gate::Range, 1.0f}, {FX_Gate::Attack, 0.3f}, {FX_Gate::Release, 0.2f}});
    std::vector<float> x = tonerig::sine(500.0, kRate, 44100, 0.02);
    for (size_t n = 11025; n < 22050; ++n)
        x[n] *= 20.0f; // 0.4, above the threshold
    const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
    EXPECT_LT(tonerig::rms(out.left, 4000, 11000), 0.002);                                        // closed
    EXPECT_NEAR(tonerig::rms(out.left, 13000, 22000) / tonerig::rms(x, 13000, 22000), 1.0, 0.05); // open
    // Held for 50 ms after the level drops, then closed again.
    EXPECT_GT(tonerig::rms(out.left, 22100, 22100 + 1500), 0.5 * tonerig::rms(x, 22100, 22100 + 1500));
    EXPECT_LT(tonerig::rms(out.left, 35000, 44100), 0.002);
}

TEST(PunchAndMultiband, LouderInputGetsLessGain)
{
    for (int32_t type : {92, 93}) {
        auto quiet = tonerig::make(type, kRate, {{2, 0.6f}, {3, 0.7f}});
        auto loud = tonerig::make(type, kRate, {{2, 0.6f}, {3, 0.7f}});
        const auto q = tonerig::sine(1000.0, kRate, 22050, 0.02);
        const auto l = tonerig::sine(1000.0, kRate, 22050, 0.6);
        const double gq = tonerig::rms(tonerig::runStereo(*quiet, q, q).left, 11025, 22050)
                          / tonerig::rms(q, 11025, 22050);
        const double gl = tonerig::rms(tonerig::runStereo(*loud, l, l).left, 11025, 22050)
                          / tonerig::rms(l, 11025, 22050);
        EXPECT_GT(toDb(gq) - toDb(gl), 3.0) << type;
    }
}

// The multiband compressor splits off its high band as what a one-pole low-pass leaves; the
// two halves are equally loud at the split, near 5 kHz as voiced at 44.1 kHz and 4.7 kHz at 48.
// The split sits there at any rate: at 96 and 192 kHz where it sits at 48, at 22.05 kHz where
// it sits at 44.1. Without drive nothing compresses and the bands' gain is 2; Lo/Hi at the top
// passes the high band alone, at the bottom with Mid at the top the low band at 2 and the mid
// band at 1, which together are the low-pass half (the low band's own 40 Hz corner far below).
TEST(PunchAndMultiband, TheBandSplitSitsAtTheSameFrequencyAtEveryRate)
{
    auto split = [](float rate) {
        auto level = [rate](double hz, float loHi, float mid) {
            auto fx = tonerig::make(92, rate,
                                    {{FX_MultiBand::Output, 0.5f},
                                     {FX_MultiBand::Drive, 0.0f},
                                     {FX_MultiBand::LoHi, loHi},
                                     {FX_MultiBand::Mid, mid}});
            return tonerig::gainAt(*fx, hz, rate);
        };
        // The high band over the low half rises with frequency; where it passes 1 is the split.
        auto highOverLow = [&](double hz) { return level(hz, 1.0f, 0.0f) / 2.0 / level(hz, 0.0f, 1.0f); };
        double low = 500.0, high = std::min(15000.0, 0.45 * rate);
        if (highOverLow(high) < 1.0)
            return high;
        for (int i = 0; i < 24; ++i) {
            const double mid = std::sqrt(low * high);
            (highOverLow(mid) < 1.0 ? low : high) = mid;
        }
        return std::sqrt(low * high);
    };
    const double at44 = split(44100.0f), at48 = split(48000.0f);
    ASSERT_NEAR(at44, 4950.0, 100.0);
    EXPECT_NEAR(split(22050.0f) / at44, 1.0, 0.02) << "at 22.05 kHz";
    for (const float rate : {96000.0f, 192000.0f})
        EXPECT_NEAR(split(rate) / at48, 1.0, 0.02) << "at " << rate << " Hz";
}

// Power of harmonics 2..12 against the fundamental, of the left output for a sine input.
double distortionRatio(organ::FX& fx, double amplitude)
{
    const double f0 = 187.5; // whole cycles in the window
    const auto x = tonerig::sine(f0, kRate, 32768, amplitude);
    const tonerig::Stereo out = tonerig::runStereo(fx, x, x);
    const double fundamental = tonerig::windowedAmplitude(out.left, f0, kRate, 16384, 16384);
    double harmonics = 0.0;
    for (int32_t h = 2; h <= 12; ++h) {
        const double a = tonerig::windowedAmplitude(out.left, h * f0, kRate, 16384, 16384);
        harmonics += a * a;
    }
    return std::sqrt(harmonics) / fundamental;
}

TEST(Distortion, HarmonicsRiseWithDriveAndOutputStaysBounded)
{
    struct Case {
        int32_t type;
        int32_t driveSlot;
        tonerig::Settings base;
        double bound;
    } cases[] = {
        {100,
         2,
         {{FX_Distort::Mix, 1.0f}, {FX_Distort::Out, 1.0f}},
         1.1}, // Distortion, output at most 0.5 x (|bias| + 1)
        {101, 2, {{FX_Overdrive::Mix, 1.0f}, {FX_Overdrive::Bias, 0.0f}, {FX_Overdrive::Out, 1.0f}}, 2.0}, // Overdrive
        {104,
         2,
         {{FX_TubeDrive::Mix, 1.0f}, {FX_TubeDrive::Clip, 1.0f}, {FX_TubeDrive::Mode, 1.0f}},
         2.0}, // Tube Drive, soft
        {105,
         2,
         {{FX_Waveshaper::Mix, 1.0f}, {FX_Waveshaper::Rate, 0.3f}, {FX_Waveshaper::Out, 1.0f}},
         2.0}, // Waveshaper, follower near 8 ms
    };
    for (const Case& c : cases) {
        double previous = -1.0;
        for (float drive : {0.1f, 0.5f, 0.9f}) {
            tonerig::Settings s = c.base;
            s.emplace_back(c.driveSlot, drive);
            auto fx = tonerig::make(c.type, kRate, s);
            const double thd = distortionRatio(*fx, 0.5);
            EXPECT_GT(thd, previous) << "type " << c.type << " drive " << drive;
            previous = thd;
            auto loud = tonerig::make(c.type, kRate, s);
            const auto x = tonerig::sine(187.5, kRate, 16384, 1.0);
            EXPECT_LT(tonerig::peak(tonerig::runStereo(*loud, x, x).left, 4096), c.bound) << "type " << c.type;
        }
    }
}

TEST(Overdrive, WithoutBiasTheHarmonicsAreEven)
{
    auto fx = tonerig::make(101, kRate,
                            {{FX_Overdrive::Mix, 1.0f},
                             {FX_Overdrive::Drive, 0.3f},
                             {FX_Overdrive::Bias, 0.0f},
                             {FX_Overdrive::Out, 1.0f}});
    const double f0 = 187.5;
    const auto x = tonerig::sine(f0, kRate, 32768, 0.3);
    const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
    const double second = tonerig::windowedAmplitude(out.left, 2 * f0, kRate, 16384, 16384);
    const double third = tonerig::windowedAmplitude(out.left, 3 * f0, kRate, 16384, 16384);
    EXPECT_GT(toDb(second) - toDb(third), 20.0);
}

TEST(TubeDrive, MonoFollowsTheLeftInputOnBothSides)
{
    auto fx = tonerig::make(104, kRate, {{FX_TubeDrive::Mode, 0.0f}});
    const auto x = tonerig::sine(300.0, kRate, 8192, 0.5);
    const std::vector<float> zero(x.size(), 0.0f);
    const tonerig::Stereo out = tonerig::runStereo(*fx, zero, x);
    EXPECT_LT(tonerig::peak(out.right, 4096), 0.01);
    EXPECT_EQ(out.left, out.right);
}

TEST(TubeDrive, SilenceInGivesSilenceOutFromTheFirstSampleAndAcrossSwitches)
{
    // Built as an engine part builds it (init on the stored values, then the settings), and
    // again after an init on the settings (a rate change); half a second in, the clip shape
    // and the bias switch while the input stays silent.
    struct Case {
        float clip, bias, nextClip, nextBias, mode;
    } cases[] = {
        {0.0f, 0.5f, 1.0f, 0.5f, 0.0f}, {1.0f, 0.5f, 0.0f, 0.5f, 1.0f}, {0.0f, 0.2f, 0.0f, 1.0f, 1.0f},
        {1.0f, 1.0f, 1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f, 0.7f, 1.0f}, {0.0f, 1.0f, 1.0f, 0.3f, 0.0f},
    };
    for (const Case& c : cases) {
        for (bool reinit : {false, true}) {
            auto fx = tonerig::make(
                104, kRate, {{FX_TubeDrive::Clip, c.clip}, {FX_TubeDrive::Bias, c.bias}, {FX_TubeDrive::Mode, c.mode}});
            if (reinit)
                fx->init(static_cast<float>(kRate));
            std::vector<float> frames(2 * 22050, 0.0f);
            tonerig::run(*fx, frames);
            fx->setParameter(FX_TubeDrive::Clip, c.nextClip);
            fx->setParameter(FX_TubeDrive::Bias, c.nextBias);
            std::vector<float> after(2 * 22050, 0.0f);
            tonerig::run(*fx, after);
            frames.insert(frames.end(), after.begin(), after.end());
            const tonerig::Stereo out = tonerig::split(frames);
            for (const std::vector<float>* side : {&out.left, &out.right}) {
                const auto loud = std::find_if(side->begin(), side->end(),
                                               [](float v) { return std::fabs(v) > 1e-4f; });
                EXPECT_EQ(loud, side->end())
                    << "clip " << c.clip << " bias " << c.bias << " then " << c.nextClip << ", " << c.nextBias
                    << (reinit ? " after init" : "") << ": " << *loud << " at frame " << loud - side->begin();
            }
        }
    }
}

TEST(BitReduction, FewerBitsRaiseTheErrorFloor)
{
    double previous = 0.0;
    for (float depth : {0.05f, 0.4f, 0.9f}) {
        // Mix 1, fastest hold, no slew limit, Linear.
        auto fx = tonerig::make(102, kRate,
                                {{FX_Degrade::Mix, 1.0f},
                                 {FX_Degrade::Rate, 1.0f},
                                 {FX_Degrade::Depth, depth},
                                 {FX_Degrade::SlewRate, 1.0f},
                                 {FX_Degrade::Mode, 0.0f}});
        const auto x = tonerig::sine(187.5, kRate, 16384, 0.5);
        const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
        // Error against the input delayed by the one-sample hold.
        double error = 0.0;
        for (size_t n = 8192; n < x.size(); ++n)
            error += std::pow(out.left[n] - x[n - 1], 2.0);
        error = std::sqrt(error / 8192.0);
        EXPECT_GT(error, previous) << depth;
        previous = error;
    }
}

} // namespace

} // namespace fx_dynamics_distortion_unit
