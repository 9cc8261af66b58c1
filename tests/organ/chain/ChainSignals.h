#pragma once
// Measuring helpers for the signal-chain tests: test signals in; levels, envelopes,
// modulation frequencies and phases out.

#include "engine/core/SignalMeasure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace chainsignal {

using testsignal::kPi;

// Uniform white noise in -amplitude..amplitude from a fixed sequence.
inline std::vector<float> noise(size_t count, uint32_t seed, float amplitude = 0.5f)
{
    std::vector<float> out(count);
    uint32_t state = seed;
    for (float& s : out) {
        state = state * 1664525u + 1013904223u;
        s = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

// Noise with most of its power below about 700 Hz (a one-pole low-pass over white noise),
// closer to an organ's spectrum than white noise.
inline std::vector<float> lowNoise(size_t count, uint32_t seed)
{
    std::vector<float> out = noise(count, seed);
    float low = 0.0f;
    for (float& s : out) {
        low += (s - low) * 0.1f;
        s = 3.0f * low;
    }
    return out;
}

inline double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t n = from; n < to; ++n)
        sum += static_cast<double>(x[n]) * x[n];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

inline double peak(const std::vector<float>& x, size_t from = 0)
{
    double p = 0.0;
    for (size_t n = from; n < x.size(); ++n)
        p = std::max(p, std::fabs(static_cast<double>(x[n])));
    return p;
}

// RMS over consecutive windows of the given length, from sample from on.
inline std::vector<double> rmsEnvelope(const std::vector<float>& x, size_t window, size_t from = 0)
{
    std::vector<double> env;
    for (size_t n = from; n + window <= x.size(); n += window)
        env.push_back(rms(x, n, n + window));
    return env;
}

// Complex amplitude of a sequence's component at frequency (sequence rate `rate`), after
// removing its mean and applying a Hann window.
inline std::complex<double> component(const std::vector<double>& x, double frequency, double rate)
{
    double mean = 0.0;
    for (double v : x)
        mean += v;
    mean /= static_cast<double>(x.size());
    std::complex<double> sum = 0.0;
    const double n = static_cast<double>(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (static_cast<double>(i) + 0.5) / n);
        sum += (x[i] - mean) * w * std::polar(1.0, -2.0 * kPi * frequency * static_cast<double>(i) / rate);
    }
    return sum * (4.0 / n); // a Hann window passes half the amplitude
}

// The frequency between low and high where the sequence's spectrum peaks, scanned on a fine
// grid.
inline double dominantFrequency(const std::vector<double>& x, double rate, double low, double high,
                                double resolution = 0.01)
{
    double best = low, bestMagnitude = -1.0;
    for (double f = low; f <= high; f += resolution) {
        const double m = std::abs(component(x, f, rate));
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    return best;
}

// Phase difference b - a at a frequency, in degrees within -180..180.
inline double phaseDifference(const std::vector<double>& a, const std::vector<double>& b, double frequency, double rate)
{
    const double d = std::arg(component(b, frequency, rate)) - std::arg(component(a, frequency, rate));
    double degrees = d * 180.0 / kPi;
    while (degrees > 180.0)
        degrees -= 360.0;
    while (degrees < -180.0)
        degrees += 360.0;
    return degrees;
}

// Instantaneous frequency from the upward zero crossings (linearly interpolated): one value
// per period, and the time of each in samples.
struct Crossings {
    std::vector<double> frequency;
    std::vector<double> time;
};
inline Crossings upwardCrossings(const std::vector<float>& x, double sampleRate, size_t from = 0)
{
    Crossings c;
    double last = -1.0;
    for (size_t n = std::max<size_t>(from, 1); n < x.size(); ++n) {
        if (x[n - 1] < 0.0f && x[n] >= 0.0f) {
            const double t = static_cast<double>(n - 1) + x[n - 1] / (static_cast<double>(x[n - 1]) - x[n]);
            if (last >= 0.0) {
                c.frequency.push_back(sampleRate / (t - last));
                c.time.push_back(t);
            }
            last = t;
        }
    }
    return c;
}

// Power of a windowed stretch of signal at a frequency (Blackman-Harris window), as an
// amplitude.
inline double windowedAmplitude(const std::vector<float>& x, double frequency, double sampleRate, size_t from,
                                size_t count)
{
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double p = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(count);
        const double w = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
        windowSum += w;
        sum += static_cast<double>(x[from + i]) * w
               * std::polar(1.0, -2.0 * kPi * frequency * static_cast<double>(i) / sampleRate);
    }
    return 2.0 * std::abs(sum) / windowSum;
}

// The Kaiser window of LineSpectrum (beta 20), count samples; the last one asked for is
// kept (a test thread's own).
inline const std::vector<double>& kaiserWindow(size_t count)
{
    thread_local std::vector<double> w;
    if (w.size() == count)
        return w;
    constexpr double beta = 20.0;
    const double norm = std::cyl_bessel_i(0.0, beta);
    w.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const double r = 2.0 * static_cast<double>(i) / static_cast<double>(count - 1) - 1.0;
        w[i] = std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    }
    return w;
}

// Amplitude of the component at exactly hz in count samples from first, under that window:
// anything more than a few bins away counts 170 dB less.
inline double kaiserAmplitude(const std::vector<float>& x, size_t first, size_t count, double hz, double sampleRate)
{
    const std::vector<double>& w = kaiserWindow(count);
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * kPi * hz / sampleRate);
    std::complex<double> turn = 1.0;
    for (size_t i = 0; i < count; ++i) {
        sum += static_cast<double>(x[first + i]) * w[i] * turn;
        windowSum += w[i];
        turn *= step;
        if ((i & 1023) == 1023)
            turn /= std::abs(turn);
    }
    return 2.0 * std::abs(sum) / windowSum;
}

// Magnitude spectrum of count samples from first under a Kaiser window (beta 20: side lobes
// below -170 dB, so lines 150 dB apart are told apart), zero-padded to a power of two of at
// least twice count. A sine of amplitude a peaks at about a.
struct LineSpectrum {
    std::vector<double> magnitude;
    double binHz = 0.0;

    LineSpectrum(const std::vector<float>& x, size_t first, size_t count, double sampleRate)
    {
        size_t n = 1;
        while (n < 2 * count)
            n <<= 1;
        std::vector<std::complex<double>> a(n);
        const std::vector<double>& w = kaiserWindow(count);
        double windowSum = 0.0;
        for (size_t i = 0; i < count; ++i) {
            windowSum += w[i];
            a[i] = static_cast<double>(x[first + i]) * w[i];
        }
        testsignal::fft(a);
        magnitude.resize(n / 2);
        for (size_t i = 0; i < n / 2; ++i)
            magnitude[i] = 2.0 * std::abs(a[i]) / windowSum;
        binHz = sampleRate / static_cast<double>(n);
    }

    // The frequency of the strongest line from lo to hi Hz, refined between bins by a
    // parabola through the log magnitudes (the window's main lobe is near Gaussian).
    double peakHz(double lo, double hi) const
    {
        double at = 0.0;
        strongest(lo, hi, &at);
        const size_t i = static_cast<size_t>(std::lround(at / binHz));
        if (i == 0 || i + 1 >= magnitude.size())
            return at;
        const double a = std::log(magnitude[i - 1] + 1e-300), b = std::log(magnitude[i] + 1e-300),
                     c = std::log(magnitude[i + 1] + 1e-300);
        const double d = a - 2.0 * b + c;
        return (static_cast<double>(i) + (d < 0.0 ? 0.5 * (a - c) / d : 0.0)) * binHz;
    }

    // The strongest bin from lo to hi Hz, and where it lies.
    double strongest(double lo, double hi, double* at = nullptr) const
    {
        double best = 0.0;
        const size_t from = static_cast<size_t>(std::max(0.0, lo / binHz));
        for (size_t i = from; i < magnitude.size() && static_cast<double>(i) * binHz <= hi; ++i) {
            if (magnitude[i] > best) {
                best = magnitude[i];
                if (at)
                    *at = static_cast<double>(i) * binHz;
            }
        }
        return best;
    }
};

} // namespace chainsignal
