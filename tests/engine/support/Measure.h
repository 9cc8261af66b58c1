#pragma once
// Measuring rendered sound: levels, peaks, tones and decay, for the library's tests.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace measure {

constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> sine(double frequency, double rate, size_t frames, double amplitude = 0.5)
{
    std::vector<float> out(frames);
    for (size_t n = 0; n < frames; ++n)
        out[n] = static_cast<float>(amplitude * std::sin(2.0 * kPi * frequency * n / rate));
    return out;
}

inline std::vector<float> impulse(size_t frames, size_t at = 0, float height = 1.0f)
{
    std::vector<float> out(frames, 0.0f);
    if (at < frames)
        out[at] = height;
    return out;
}

// Seeded white noise in -amplitude..amplitude.
inline std::vector<float> noise(size_t frames, uint32_t seed, float amplitude = 0.5f)
{
    std::vector<float> out(frames);
    for (float& v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

inline double rms(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    if (from >= to)
        return 0.0;
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(to - from));
}

inline float peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

// Index of the largest magnitude in [from, to).
inline size_t argPeak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    size_t best = from;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        if (std::fabs(x[i]) > std::fabs(x[best]))
            best = i;
    return best;
}

// Amplitude of the component at frequency over [from, to): one DFT bin.
inline double amplitudeAt(const std::vector<float>& x, double frequency, double rate, size_t from = 0,
                          size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    std::complex<double> sum = 0.0;
    for (size_t n = from; n < to; ++n)
        sum += static_cast<double>(x[n]) * std::polar(1.0, -2.0 * kPi * frequency * static_cast<double>(n) / rate);
    return to > from ? 2.0 * std::abs(sum) / static_cast<double>(to - from) : 0.0;
}

inline double toDb(double gain) { return 20.0 * std::log10(std::max(gain, 1e-30)); }

inline bool allFinite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v))
            return false;
    return true;
}

// How far b differs from a, in dB of a's level: far below 0 when they are alike.
inline double changeDb(const std::vector<float>& a, const std::vector<float>& b)
{
    double d2 = 0.0, a2 = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        d2 += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
        a2 += static_cast<double>(a[i]) * a[i];
    }
    return 10.0 * std::log10(d2 / a2 + 1e-30);
}

// RMS level in consecutive windows of size window.
inline std::vector<double> envelope(const std::vector<float>& x, size_t window)
{
    std::vector<double> out;
    for (size_t i = 0; i + window <= x.size(); i += window)
        out.push_back(rms(x, i, i + window));
    return out;
}

// The time constant of an exponential approach read at equal intervals: the time after which
// the readings have gone 1 - 1/e of their way from the first to the last; -1 when never.
inline double timeConstant(const std::vector<double>& readings, double secondsPerReading)
{
    const double from = readings.front(), to = readings.back();
    for (size_t k = 0; k < readings.size(); ++k)
        if ((readings[k] - from) / (to - from) >= 1.0 - std::exp(-1.0))
            return static_cast<double>(k) * secondsPerReading;
    return -1.0;
}

} // namespace measure
