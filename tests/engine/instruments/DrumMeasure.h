#pragma once
// Measuring the drum components: rendering one for a while, the strongest frequency near an
// expectation, zero crossings and stretch levels, and a seeded 16-bit noise sample standing in
// for the loaded noise content.

#include "engine/instruments/InstrumentMeasure.h"
#include "engine/instruments/drums/DrumContent.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace drumtest {

constexpr double kRate = 48000.0;

// The frequency of the strongest component within [low, high] Hz of the stretch [from, to):
// a Hann-windowed single-bin scan at 0.5 Hz, refined to 0.01 Hz around the best.
inline double peakFrequency(const std::vector<float>& x, double low, double high, size_t from, size_t to,
                            double rate = kRate)
{
    double best = low, bestAmp = -1.0;
    for (double f = low; f <= high; f += 0.5) {
        const double a = instrumenttest::hannAmplitude(x, f, rate, from, to);
        if (a > bestAmp) {
            bestAmp = a;
            best = f;
        }
    }
    const double centre = best;
    for (double f = centre - 0.5; f <= centre + 0.5; f += 0.01) {
        const double a = instrumenttest::hannAmplitude(x, f, rate, from, to);
        if (a > bestAmp) {
            bestAmp = a;
            best = f;
        }
    }
    return best;
}

inline int zeroCrossings(const std::vector<float>& x, size_t from, size_t to)
{
    int n = 0;
    for (size_t i = from + 1; i < to && i < x.size(); ++i)
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f))
            ++n;
    return n;
}

inline double rmsOf(const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0.0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i)
        s += double(x[i]) * x[i];
    return to > from ? std::sqrt(s / double(to - from)) : 0.0;
}

inline double peakOf(const std::vector<float>& x, size_t from, size_t to)
{
    double p = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        p = std::max(p, double(std::fabs(x[i])));
    return p;
}

// Seeded white noise, 16-bit, interleaved with channels channels.
inline std::vector<int16_t> noiseFrames(int32_t frames, int32_t channels, uint32_t seed)
{
    std::vector<int16_t> out(size_t(frames) * size_t(channels));
    uint32_t s = seed;
    for (auto& v : out) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(s >> 16) - 32768);
        v = static_cast<int16_t>(v / 2);
    }
    return out;
}

inline Vesk::Z6::Drums::DrumSampleView view(const std::vector<int16_t>& data, int32_t channels)
{
    return {data.data(), static_cast<int32_t>(data.size() / size_t(channels)), channels};
}

} // namespace drumtest
