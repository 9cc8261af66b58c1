#pragma once
// Rate conversion of short, finite responses (impulse responses recorded at one rate and
// played at another), done once, off the audio thread: it allocates. Output sample i stands
// at time i / toRate, input sample j at j / fromRate; each output sample is a Kaiser-windowed
// sinc interpolation of the input, low-passed just below the lower of the two Nyquist
// frequencies: flat within 0.01 dB up to 0.44 of the lower rate, 90 dB down from its Nyquist
// on, so nothing folds back and no image is added. The result is scaled by
// fromRate / toRate: a response spread over more samples would otherwise pass more level, and
// so its gain at every frequency of the band stays as it was. Input beyond either end of a
// response is silence.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

// The length at toRate of length samples at fromRate, at least 1.
inline int32_t resampledLength(int32_t length, double fromRate, double toRate)
{
    return std::max<int32_t>(1, static_cast<int32_t>(std::lround(length * toRate / fromRate)));
}

// Resamples count responses of length samples at fromRate, stored one after another in in,
// to outLength samples each at toRate, stored one after another in out. Both rates must be
// positive. The cost is about 100 x max(1, fromRate / toRate) multiplications per output
// sample.
inline void resampleResponses(const float* in, int32_t length, int32_t count, double fromRate, double toRate,
                              float* out, int32_t outLength)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kZeroCrossings = 48.0; // each side, in periods of the cut-off
    constexpr double kBeta = 9.0;           // a Kaiser window with sidelobes 90 dB down
    constexpr double kCutoff = 0.94;        // of the lower Nyquist: the stopband starts at it
    const auto besselI0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60 && term > 1e-14 * sum; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    // The window over r = 0 .. 1 (its centre to its edge), read between table entries: within
    // 1e-7 of its peak, far below the stopband.
    constexpr size_t kTable = 4096;
    std::vector<double> window(kTable + 2);
    for (size_t k = 0; k <= kTable; ++k) {
        const double r = static_cast<double>(k) / kTable;
        window[k] = besselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r)));
    }
    window[kTable + 1] = window[kTable];
    const double step = fromRate / toRate;                     // input samples per output sample
    const double cutoff = kCutoff * std::min(1.0, 1.0 / step); // over the input's Nyquist
    const double halfWidth = kZeroCrossings / cutoff;          // input samples each side
    // The kernel's weights for one output position serve every response.
    const double scale = cutoff * step / besselI0(kBeta);
    std::vector<double> weights(static_cast<size_t>(2.0 * halfWidth) + 2);
    for (int32_t i = 0; i < outLength; ++i) {
        const double x = i * step;
        const auto first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(x - halfWidth)));
        const auto last = std::min<int64_t>(length - 1, static_cast<int64_t>(std::floor(x + halfWidth)));
        if (last < first) {
            for (int32_t k = 0; k < count; ++k)
                out[static_cast<size_t>(k) * static_cast<size_t>(outLength) + static_cast<size_t>(i)] = 0.0f;
            continue;
        }
        for (int64_t j = first; j <= last; ++j) {
            const double u = x - static_cast<double>(j);
            const double r = std::fabs(u) / halfWidth * kTable;
            const auto at = static_cast<size_t>(r);
            const double a = kPi * cutoff * u;
            const double sinc = a == 0.0 ? 1.0 : std::sin(a) / a;
            const double w = at < kTable ? window[at] + (window[at + 1] - window[at]) * (r - static_cast<double>(at))
                                         : 0.0;
            weights[static_cast<size_t>(j - first)] = sinc * w * scale;
        }
        for (int32_t k = 0; k < count; ++k) {
            const float* response = in + static_cast<size_t>(k) * static_cast<size_t>(length);
            double sum = 0.0;
            for (int64_t j = first; j <= last; ++j)
                sum += static_cast<double>(response[j]) * weights[static_cast<size_t>(j - first)];
            out[static_cast<size_t>(k) * static_cast<size_t>(outLength) + static_cast<size_t>(i)] = static_cast<float>(
                sum);
        }
    }
}

} // namespace Vesk::Z6
