#pragma once
// Measuring helpers for the DSP tests: tones in, amplitude at a frequency out.

#include <cmath>
#include <complex>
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

} // namespace testsignal
