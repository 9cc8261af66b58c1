// Linear prediction, the lattice filter and the overlapped FFT engine, measured.
#include "engine/dsp/LatticeFilter.h"
#include "engine/dsp/OverlapFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace Vesk::Z6;

TEST(Levinson, WhiteSpectrumGivesNoReflection)
{
    float r[49] = {1.0f};
    float k[48];
    // Filled with a value that is not zero, so the zeros below must have been written by the
    // function.
    std::fill(k, k + 48, 7.0f);
    const float gain = computeReflectionCoefficients(k, r);
    for (float v : k)
        EXPECT_EQ(v, 0.0f);
    // The gain is not exactly 1 because the function raises r[0] by a thousandth before solving.
    EXPECT_NEAR(gain, std::sqrt(1.001f), 1e-6f);
}

TEST(Levinson, AFirstOrderProcessNeedsOneCoefficient)
{
    float r[49];
    // The autocorrelation of a one-pole process with its pole at 0.9, which a single coefficient
    // predicts fully.
    for (int j = 0; j < 49; ++j)
        r[j] = std::pow(0.9f, static_cast<float>(j));
    float k[48];
    computeReflectionCoefficients(k, r);
    // With r[0] raised to 1.001 this is -0.9 / 1.001 = -0.8991. The same change leaves a small
    // remainder in the later coefficients, about 0.004 in the second, hence their tolerance.
    EXPECT_NEAR(k[0], -0.899f, 0.001f);
    for (int i = 1; i < 48; ++i)
        EXPECT_NEAR(k[i], 0.0f, 0.01f) << i;
}

TEST(Levinson, SilenceStopsWithZeroGain)
{
    // With r[0] at zero there is no energy to divide by, so the function has to stop early and
    // still fill in the coefficients.
    float r[49] = {};
    float k[48];
    EXPECT_EQ(computeReflectionCoefficients(k, r), 0.0f);
    for (float v : k)
        EXPECT_EQ(v, 0.0f);
}

TEST(LatticeFilter, OrderZeroPassesTheInputTimesTheGain)
{
    LatticeFilter lattice;
    const float gain = 0.5f;
    // At order 0 no coefficients are read, so null is accepted for them.
    ASSERT_TRUE(lattice.configure(nullptr, 0, &gain, 1));
    EXPECT_FLOAT_EQ(lattice.process(3.0f), 1.5f);
    EXPECT_FLOAT_EQ(lattice.state()[0], 1.5f);
}

TEST(LatticeFilter, InterleavedSetsSeeEveryThirdSample)
{
    const float k[4] = {-0.5f, 0.3f, -0.2f, 0.1f};
    const float gain = 1.0f;
    LatticeFilter lattice;
    ASSERT_TRUE(lattice.configure(k, 4, &gain, 3));
    std::vector<float> out;
    for (int n = 0; n < 30; ++n)
        out.push_back(lattice.process(n == 0 ? 1.0f : 0.0f));
    // Zeros between the multiples of 3 would also come from a filter without memory, so a later
    // response on a multiple of 3 is required too.
    bool someLater = false;
    for (int n = 0; n < 30; ++n) {
        if (n % 3 != 0)
            EXPECT_EQ(out[static_cast<size_t>(n)], 0.0f) << n;
        else if (n > 0 && out[static_cast<size_t>(n)] != 0.0f)
            someLater = true;
    }
    EXPECT_NE(out[0], 0.0f);
    EXPECT_TRUE(someLater);
}

TEST(LatticeFilter, RebuildsTheEnvelopeOfItsAnalysis)
{
    // A strongly coloured block (a resonance at 1/8 of the rate): the all-pole model's
    // response must peak near that frequency.
    std::vector<float> x(720);
    uint32_t seed = 1;
    float y1 = 0, y2 = 0;
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        const float e = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        // A pole pair of radius 0.99 at an eighth of the rate; 0.9801 is 0.99 squared. The noise
        // comes from a fixed seed, so each run sees the same block.
        const float y = e + 2.0f * 0.99f * std::cos(2.0f * 3.14159265f / 8.0f) * y1 - 0.9801f * y2;
        y2 = y1;
        y1 = y;
        v = y;
    }
    float r[49];
    // An order of 48 needs 49 lags, from 0 to 48.
    for (int lag = 0; lag < 49; ++lag) {
        double s = 0;
        for (size_t i = 0; i + static_cast<size_t>(lag) < x.size(); ++i)
            s += static_cast<double>(x[i]) * x[i + static_cast<size_t>(lag)];
        r[lag] = static_cast<float>(s);
    }
    float k[48];
    const float gain = computeReflectionCoefficients(k, r);
    ASSERT_GT(gain, 0.0f);
    LatticeFilter lattice;
    ASSERT_TRUE(lattice.configure(k, 48, &gain, 1));
    std::vector<float> impulse(720, 0.0f);
    impulse[0] = 1.0f;
    lattice.processBlock(impulse.data());
    // Magnitude of the impulse response at a frequency given in cycles per sample.
    auto level = [&](double f) {
        std::complex<double> sum = 0;
        for (size_t n = 0; n < impulse.size(); ++n)
            sum += static_cast<double>(impulse[n]) * std::polar(1.0, -2.0 * 3.14159265358979 * f * n);
        return std::abs(sum);
    };
    EXPECT_GT(level(1.0 / 8.0), 10.0 * level(0.4));
    EXPECT_GT(level(1.0 / 8.0), 10.0 * level(0.01));
}

namespace {

class Untouched : public OverlapFFT {
protected:
    // Leaves the spectrum as it is, so what the engine puts out shows its windowing and overlap
    // alone.
    void processFrame(float*, int32_t) override { ++frames; }

public:
    int frames = 0;
};

} // namespace

TEST(ComplexFFT, AnImpulseHasAFlatSpectrumAndComesBackScaledByN)
{
    const int32_t n = 2048;
    std::vector<float> data(2 * n, 0.0f);
    data[0] = 1.0f;
    // Data is interleaved as real and imaginary parts, so bin k lies at 2k and 2k + 1. Neither
    // direction divides by the length, and a round trip therefore multiplies by n.
    complexFFT(data.data(), n, false);
    for (int32_t k = 0; k < n; ++k) {
        ASSERT_NEAR(data[2 * k], 1.0f, 1e-5f) << k;
        ASSERT_NEAR(data[2 * k + 1], 0.0f, 1e-5f) << k;
    }
    complexFFT(data.data(), n, true);
    EXPECT_NEAR(data[0], static_cast<float>(n), 1e-2f);
    for (int32_t i = 2; i < 2 * n; ++i)
        ASSERT_NEAR(data[i], 0.0f, 1e-2f) << i;
}

TEST(ComplexFFT, ASinusoidLandsInItsBin)
{
    const int32_t n = 256;
    std::vector<float> data(2 * n, 0.0f);
    for (int32_t i = 0; i < n; ++i)
        data[2 * i] = std::cos(2.0f * 3.14159265f * 10.0f * i / n);
    complexFFT(data.data(), n, false);
    // A real cosine splits evenly between bin 10 and its mirror, bin 246, with 256 / 2 = 128 in
    // each.
    EXPECT_NEAR(data[20], n / 2.0f, 1e-2f); // bin 10
    EXPECT_NEAR(data[2 * (n - 10)], n / 2.0f, 1e-2f);
    EXPECT_NEAR(data[22], 0.0f, 1e-2f);
}

TEST(ComplexFFT, PhaseOffsetsTurnOnlyTheLowerHalfAboveTheMinimumIndex)
{
    const int32_t n = 8;
    std::vector<float> table(n, 3.14159265f / 2.0f);
    std::vector<float> data(2 * n, 0.0f);
    for (int32_t k = 0; k < n; ++k)
        data[2 * k] = 1.0f; // every bin 1 + 0i
    std::vector<float> turned = data;
    // A quarter turn on the bins with float index 3 < i < 8 (bins 2 and 3); the inverse
    // then mixes them, so compare with turning by hand first.
    std::vector<float> byHand = data;
    // Turning 1 + 0i by a quarter gives 0 + 1i. Float indexes 4 and 6 are bins 2 and 3; the bins
    // from index 8 up are the upper half and stay unturned.
    for (int32_t i = 4; i < n; i += 2) {
        byHand[i] = 0.0f;
        byHand[i + 1] = 1.0f;
    }
    complexFFT(turned.data(), n, true, table.data(), 1.0f, 3);
    complexFFT(byHand.data(), n, true);
    for (int32_t i = 0; i < 2 * n; ++i)
        EXPECT_NEAR(turned[i], byHand[i], 1e-5f) << i;

    std::vector<float> none = data, plain = data;
    // A minimum index of 6 leaves no even index between it and 8, so the result must match the
    // plain inverse exactly.
    complexFFT(none.data(), n, true, table.data(), 1.0f, n - 2);
    complexFFT(plain.data(), n, true);
    EXPECT_EQ(none, plain) << "no bin lies above the minimum index";
}

TEST(OverlapFFT, AnUntouchedSpectrumDelaysByExactlyOneFrame)
{
    Untouched engine;
    ASSERT_TRUE(engine.reset());
    const int32_t total = 3 * 2048;
    std::vector<float> in(total, 0.0f), out(total, 0.0f);
    in[100] = 1.0f;
    for (int32_t i = 2500; i < total; ++i)
        in[i] = std::sin(0.05f * static_cast<float>(i)); // a steady tone later
    engine.process(in.data(), out.data(), nullptr, total);
    for (int32_t i = 0; i < 2048; ++i)
        ASSERT_NEAR(out[static_cast<size_t>(i)], 0.0f, 1e-6f) << i; // only rounding of empty frames
    // The impulse comes back at 100 + 2048 and nowhere else before the tone.
    size_t peak = 0;
    // The tone starts at 2500 and comes out 2048 later, so the search stops before it can hide the
    // impulse.
    for (size_t i = 0; i < 2500 + 2048; ++i)
        if (std::fabs(out[i]) > std::fabs(out[peak]))
            peak = i;
    EXPECT_EQ(peak, 2148u);
    EXPECT_NEAR(out[2148], 2.25f, 0.2f);
    // The tone: output = about 2.25 x input delayed by 2048.
    double num = 0, den = 0;
    // Least-squares gain between the output and the input one frame earlier; the first 100 samples
    // of the delayed tone are skipped.
    for (int32_t i = 2500 + 2048 + 100; i < total; ++i) {
        num += static_cast<double>(out[static_cast<size_t>(i)]) * in[static_cast<size_t>(i - 2048)];
        den += static_cast<double>(in[static_cast<size_t>(i - 2048)]) * in[static_cast<size_t>(i - 2048)];
    }
    EXPECT_NEAR(num / den, 2.25, 0.1);
    // 6144 samples hold just three frames end to end, so more than five shows that the frames
    // overlap.
    EXPECT_GT(engine.frames, 5);
}
