// The band-limited step tables the build generates, and the step routine that reads them:
// their shape as the oscillators rely on it, and the aliasing a sawtooth made with the
// 16-tap table keeps.
#include "engine/dsp/BandLimitedStep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using namespace Vesk::Z6;

namespace {

constexpr double kPi = 3.14159265358979323846;

double phaseSum(const float* table, int taps, int phase)
{
    double s = 0.0;
    for (int t = 0; t < taps; ++t)
        s += table[64 * t + phase];
    return s;
}

} // namespace

TEST(BandLimitedStep, SymmetricTableHasItsShape)
{
    const float* h = kBandLimitedStep16;
    EXPECT_EQ(h[0], 0.0f);
    EXPECT_EQ(h[1023], 0.0f);
    EXPECT_EQ(h[1024], 0.0f);
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR(h[i], h[1023 - i], 1e-6f) << i;
    for (int d = 0; d < 64; ++d)
        ASSERT_NEAR(phaseSum(h, 16, d), 0.9751, 2e-3) << "phase " << d;
    const auto peak = std::max_element(h, h + 1024) - h;
    EXPECT_NEAR(static_cast<double>(peak), 511.5, 2.0);
    EXPECT_NEAR(h[peak], 0.9081, 0.004);
    const auto low = std::min_element(h, h + 1024) - h;
    EXPECT_NEAR(h[low], -0.181, 0.006);
    EXPECT_NEAR(std::fabs(static_cast<double>(low) - 511.5), 100.5, 4.0); // 1.57 samples from the centre
    // The first zero crossing, about 1.1 samples after the centre.
    int zero = 512;
    while (zero < 1023 && h[zero + 1] > 0.0f)
        ++zero;
    EXPECT_NEAR((zero - 511.5) / 64.0, 1.10, 0.06);
}

TEST(BandLimitedStep, MinimumPhaseTableComesEarlyAndEndsAtZero)
{
    const float* h = kBandLimitedStep32;
    for (int d = 0; d < 64; ++d)
        ASSERT_NEAR(phaseSum(h, 32, d), 1.0, 1e-3) << "phase " << d;
    const auto peak = std::max_element(h, h + 2048) - h;
    EXPECT_EQ(peak / 64, 3);
    EXPECT_NEAR(static_cast<double>(peak % 64), 7.0, 2.0);
    EXPECT_NEAR(h[peak], 0.807, 0.005);
    EXPECT_EQ(h[2048], 0.0f);
    EXPECT_NEAR(h[2047], 0.0f, 1e-6f);
    // Most of the energy lies in the first eight taps.
    double early = 0.0, all = 0.0;
    for (int i = 0; i < 2048; ++i) {
        all += static_cast<double>(h[i]) * h[i];
        if (i < 8 * 64)
            early += static_cast<double>(h[i]) * h[i];
    }
    EXPECT_GT(early / all, 0.85);
}

TEST(BandLimitedStep, PositionsOutsideASampleStayInsideTheTable)
{
    // Position 1 is an edge exactly one sample back: the last phase at its far end, the
    // same as position 0 one sample later.
    for (float position : {0.0f, 0.5f, 1.0f, 1.5f, -3.0f, std::nanf("")}) {
        BandLimitedStepBuffer ring;
        addBandLimitedStep(ring, position, 1.0f);
        double sum = 0.0;
        for (int i = 0; i < 16; ++i)
            sum += ring.take();
        EXPECT_NEAR(sum, 0.9751, 2e-3) << position;
        BandLimitedStepBuffer32 ring32;
        addBandLimitedStep32(ring32, position, 2.0f);
        sum = 0.0;
        for (int i = 0; i < 32; ++i)
            sum += ring32.take();
        EXPECT_NEAR(sum, 2.0, 2e-3) << position;
    }
    BandLimitedStepBuffer a, b;
    addBandLimitedStep(b, 0.0f, 1.0f);
    b.take();
    a.take();
    addBandLimitedStep(a, 1.0f, 1.0f);
    for (int i = 0; i < 15; ++i)
        EXPECT_NEAR(a.take(), b.take(), 1e-5f) << i;
}

TEST(BandLimitedStep, SawtoothFoldsItsPartialsFiftyDecibelsDown)
{
    // A 5 kHz sawtooth at 44.1 kHz made as the basslines make theirs: a unit step where the
    // phase wraps, a falling ramp, one leaky integrator. Every partial above the Nyquist
    // frequency folds onto a multiple of 100 Hz that is not a harmonic of 5 kHz.
    const double rate = 44100.0, f0 = 5000.0;
    const size_t n = 44100;
    const float inc = static_cast<float>(f0 / rate);
    BandLimitedStepBuffer ring;
    float phase = 0.5f, y = 0.0f;
    std::vector<float> out(n + 4410);
    for (float& v : out) {
        phase -= inc;
        if (phase < 0.0f) {
            addBandLimitedStep(ring, -phase / inc, 1.0f);
            phase += 1.0f;
        }
        y = ring.take() - inc - y * static_cast<float>(440.0 / rate) + y;
        v = y;
    }
    auto amplitude = [&](double frequency) {
        std::complex<double> s = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
            s += w * out[i + 4410] * std::polar(1.0, -2.0 * kPi * frequency * static_cast<double>(i) / rate);
        }
        return 4.0 * std::abs(s) / static_cast<double>(n);
    };
    const double fundamental = amplitude(f0);
    double worst = 0.0, worstAt = 0.0;
    for (int k = 5; k <= 60; ++k) {
        double f = std::fmod(k * f0, rate);
        if (f > rate / 2.0)
            f = rate - f;
        if (std::fmod(f, f0) == 0.0)
            continue;
        const double a = amplitude(f);
        if (a > worst) {
            worst = a;
            worstAt = f;
        }
    }
    const double margin = 20.0 * std::log10(fundamental / worst);
    RecordProperty("FoldedPartialMarginDb", std::to_string(margin));
    std::printf("folded partials: %.1f dB under the fundamental (worst at %.0f Hz)\n", margin, worstAt);
    EXPECT_GE(margin, 50.0);
}
