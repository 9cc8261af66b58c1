#pragma once
// The drawbar organ rig of tests/support/organ/VortaOrganRig.h with the spectral measurements the
// sound tests take.

#include "tests/support/organ/VortaOrganRig.h"

#include "../../engine/core/SignalMeasure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace rig {

// ---------------------------------------------------------------------------------------
// Measurements

using testsignal::fft;

// Magnitude spectrum of count samples from first (Hann window, zero-padded to a power of
// two of at least count), in linear amplitude per bin.
struct Spectrum {
    std::vector<double> magnitude;
    double binHz = 0.0;

    Spectrum(const std::vector<float>& x, size_t first, size_t count, double rate, size_t minSize = 0)
    {
        size_t n = 1;
        while (n < std::max(count, minSize))
            n <<= 1;
        std::vector<std::complex<double>> a(n);
        for (size_t i = 0; i < count && first + i < x.size(); ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(count));
            a[i] = x[first + i] * w;
        }
        fft(a);
        magnitude.resize(n / 2);
        for (size_t i = 0; i < n / 2; ++i)
            magnitude[i] = std::abs(a[i]);
        binHz = rate / static_cast<double>(n);
    }
    // The largest magnitude within +-width bins of hz.
    double at(double hz, int32_t width = 3) const
    {
        const int64_t c = std::llround(hz / binHz);
        double m = 0.0;
        for (int64_t i = c - width; i <= c + width; ++i)
            if (i >= 0 && i < static_cast<int64_t>(magnitude.size()))
                m = std::max(m, magnitude[static_cast<size_t>(i)]);
        return m;
    }
    // Frequency of the largest bin between lo and hi Hz, refined by a parabola.
    double peakHz(double lo, double hi) const
    {
        size_t best = 0;
        for (size_t i = static_cast<size_t>(lo / binHz); i < magnitude.size() && i * binHz <= hi; ++i)
            if (magnitude[i] > magnitude[best])
                best = i;
        if (best == 0 || best + 1 >= magnitude.size())
            return best * binHz;
        const double a = std::log(magnitude[best - 1] + 1e-30), b = std::log(magnitude[best] + 1e-30),
                     c = std::log(magnitude[best + 1] + 1e-30);
        const double d = 0.5 * (a - c) / (a - 2.0 * b + c);
        return (static_cast<double>(best) + d) * binHz;
    }
    // Energy of the bins above hz.
    double energyAbove(double hz) const
    {
        double e = 0.0;
        for (size_t i = static_cast<size_t>(hz / binHz) + 1; i < magnitude.size(); ++i)
            e += magnitude[i] * magnitude[i];
        return e;
    }
};

inline double dB(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

// Amplitude of the component at hz in the window of count samples from first (a single
// DFT bin with a Hann window, scaled to the sine's amplitude).
inline double toneAmplitude(const std::vector<float>& x, size_t first, size_t count, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    double wsum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(count));
        const double phase = -2.0 * kPi * hz * static_cast<double>(first + i) / rate;
        sum += std::complex<double>(std::cos(phase), std::sin(phase)) * (static_cast<double>(x[first + i]) * w);
        wsum += w;
    }
    return 2.0 * std::abs(sum) / wsum;
}

// A fourth-order Butterworth high-pass (two biquads) at hz, from rest.
inline std::vector<float> highPass(const std::vector<float>& x, double hz, double rate)
{
    std::vector<float> y = x;
    for (double q : {0.5411961, 1.3065630}) {
        const double w = 2.0 * kPi * hz / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
        const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& v : y) {
            const double in = v;
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            v = static_cast<float>(out);
        }
    }
    return y;
}

inline double energy(const std::vector<float>& x, size_t first, size_t count)
{
    double e = 0.0;
    for (size_t i = first; i < x.size() && i - first < count; ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}

inline float peak(const std::vector<float>& x, size_t first = 0, size_t count = SIZE_MAX)
{
    float m = 0.0f;
    for (size_t i = first; i < x.size() && i - first < count; ++i)
        m = std::max(m, std::fabs(x[i]));
    return m;
}

} // namespace rig
