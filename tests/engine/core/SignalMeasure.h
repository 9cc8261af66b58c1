#pragma once
// Measuring helpers for the DSP tests: tones in, amplitude at a frequency out.

#include <cmath>
#include <complex>
#include <utility>
#include <vector>

namespace testsignal {

constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> sine(double frequency, double sampleRate, size_t count, double amplitude = 1.0,
                               double phase = 0.0)
{
    std::vector<float> out(count);
    for (size_t n = 0; n < count; ++n)
        out[n] = static_cast<float>(amplitude * std::sin(2.0 * kPi * frequency * n / sampleRate + phase));
    return out;
}

// Amplitude of the component at frequency over samples [from, end): a single DFT bin.
inline double amplitudeAt(const std::vector<float>& x, double frequency, double sampleRate, size_t from)
{
    std::complex<double> sum = 0.0;
    const size_t count = x.size() - from;
    for (size_t n = from; n < x.size(); ++n)
        sum += static_cast<double>(x[n]) * std::polar(1.0, -2.0 * kPi * frequency * n / sampleRate);
    return 2.0 * std::abs(sum) / static_cast<double>(count);
}

inline double toDb(double gain) { return 20.0 * std::log10(gain); }

// In-place radix-2 FFT (forward, unscaled); the size is a power of two.
inline void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    std::vector<std::complex<double>> twiddle(n / 2);
    for (size_t k = 0; k < n / 2; ++k)
        twiddle[k] = std::polar(1.0, -2.0 * kPi * static_cast<double>(k) / static_cast<double>(n));
    for (size_t length = 2; length <= n; length <<= 1) {
        const size_t stride = n / length;
        for (size_t i = 0; i < n; i += length) {
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + length / 2] * twiddle[k * stride];
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
}

} // namespace testsignal
