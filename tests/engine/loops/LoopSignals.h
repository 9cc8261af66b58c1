#pragma once
// Signals and samples for the loop and analysis tests.

#include "engine/core/content/audio/Sample.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace loopsignals {

// A mono float sample holding the values (the sample owns a copy).
inline std::unique_ptr<Vesk::Z6::Sample> monoSample(const std::vector<float>& values, float rate, float tempo = 0.0f)
{
    auto* bytes = new uint8_t[values.size() * sizeof(float) + 1];
    std::memcpy(bytes, values.data(), values.size() * sizeof(float));
    auto sample = std::make_unique<Vesk::Z6::Sample>("loop.wav", bytes, static_cast<uint32_t>(values.size() * 4),
                                                     nullptr);
    sample->channels = 1;
    sample->frames = static_cast<int32_t>(values.size());
    sample->dataCode = 32;
    sample->bitsShown = 32;
    sample->sampleRate = rate;
    sample->tempo = tempo;
    return sample;
}

// Drum-like hits: a 5 ms burst of decaying noise at each start.
inline std::vector<float> hits(size_t frames, const std::vector<size_t>& starts, float rate, float level = 0.8f,
                               uint32_t seed = 7)
{
    std::vector<float> out(frames, 0.0f);
    const size_t length = static_cast<size_t>(0.005f * rate);
    for (size_t s : starts)
        for (size_t i = 0; i < length * 8 && s + i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            out[s + i] += level * noise * std::exp(-static_cast<float>(i) / static_cast<float>(length));
        }
    return out;
}

inline std::vector<float> sine(double frequency, double rate, size_t frames, double amplitude = 0.5)
{
    std::vector<float> out(frames);
    for (size_t n = 0; n < frames; ++n)
        out[n] = static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979323846 * frequency * n / rate));
    return out;
}

// The frequency of x over [from, to) from its rising zero crossings, each placed between its
// two samples; 0 with fewer than two crossings.
inline double crossingFrequency(const std::vector<float>& x, size_t from, size_t to, double rate)
{
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = double(i - 1) + x[i - 1] / double(x[i - 1] - x[i]);
            if (first < 0)
                first = t;
            last = t;
            ++count;
        }
    return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

} // namespace loopsignals
