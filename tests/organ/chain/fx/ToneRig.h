#pragma once
// A small rig for the insert-effect tests: build an effect as the engine part does, run
// stereo signals through it in host-sized blocks, and measure levels and spectra.

#include "engine/core/SignalMeasure.h"
#include "organ/chain/ChainSignals.h"
#include "organ/chain/fx/FXFactory.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tonerig {

using chainsignal::noise;
using chainsignal::peak;
using chainsignal::rms;
using testsignal::kPi;

using Settings = std::vector<std::pair<int32_t, float>>;

// createFx, tempo, init and the stored values in the engine's order, then the settings.
inline std::unique_ptr<organ::FX> make(int32_t type, float rate = 44100.0f, const Settings& settings = {},
                                       float beatsPerMinute = 120.0f)
{
    std::unique_ptr<organ::FX> fx(organ::createFx(type));
    if (!fx)
        return fx;
    fx->setTempo(beatsPerMinute, beatsPerMinute / 60.0f / rate);
    fx->init(rate);
    for (int32_t i = 0; i < organ::FX::kParameterCount; ++i)
        fx->setParameter(i, fx->getParameter(i));
    for (const auto& [slot, value] : settings)
        fx->setParameter(slot, value);
    return fx;
}

struct Stereo {
    std::vector<float> left, right;
};

inline std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> out(2 * left.size());
    for (size_t n = 0; n < left.size(); ++n) {
        out[2 * n] = left[n];
        out[2 * n + 1] = right[n];
    }
    return out;
}

inline Stereo split(const std::vector<float>& frames)
{
    Stereo s;
    s.left.resize(frames.size() / 2);
    s.right.resize(frames.size() / 2);
    for (size_t n = 0; n < s.left.size(); ++n) {
        s.left[n] = frames[2 * n];
        s.right[n] = frames[2 * n + 1];
    }
    return s;
}

// Runs interleaved frames through the effect in blocks, input flagged as carrying signal.
inline void run(organ::FX& fx, std::vector<float>& frames, int32_t block = 128, double songPosition = 0.0)
{
    const int32_t total = static_cast<int32_t>(frames.size() / 2);
    for (int32_t at = 0; at < total; at += block) {
        const int32_t n = std::min(block, total - at);
        bool silent = false;
        fx.process(frames.data() + 2 * at, n, songPosition, &silent);
    }
}

inline Stereo runStereo(organ::FX& fx, const std::vector<float>& left, const std::vector<float>& right,
                        int32_t block = 128)
{
    std::vector<float> frames = interleave(left, right);
    run(fx, frames, block);
    return split(frames);
}

inline std::vector<float> sine(double frequency, double rate, size_t count, double amplitude)
{
    return testsignal::sine(frequency, rate, count, amplitude);
}

// Gain of a channel at a frequency: a sine of that frequency through the effect on both
// channels, amplitude measured over the second half.
inline double gainAt(organ::FX& fx, double frequency, double rate, double amplitude = 0.1, size_t count = 32768,
                     bool leftChannel = true)
{
    const std::vector<float> x = sine(frequency, rate, count, amplitude);
    const Stereo out = runStereo(fx, x, x);
    const std::vector<float>& y = leftChannel ? out.left : out.right;
    return testsignal::amplitudeAt(y, frequency, rate, count / 2) / amplitude;
}

// Amplitude at a frequency over [from, from + count) with a Hann window.
inline double windowedAmplitude(const std::vector<float>& x, double frequency, double rate, size_t from, size_t count)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (static_cast<double>(i) + 0.5) / static_cast<double>(count));
        sum += static_cast<double>(x[from + i]) * w
               * std::polar(1.0, -2.0 * kPi * frequency * static_cast<double>(i) / rate);
    }
    return 4.0 * std::abs(sum) / static_cast<double>(count);
}

// The frequency in low..high where the windowed spectrum of x peaks, refined to `step` Hz.
inline double peakFrequency(const std::vector<float>& x, double rate, size_t from, size_t count, double low,
                            double high, double step = 0.25)
{
    double best = low, bestAmplitude = -1.0;
    for (double f = low; f <= high; f += 4.0 * step) {
        const double a = windowedAmplitude(x, f, rate, from, count);
        if (a > bestAmplitude) {
            bestAmplitude = a;
            best = f;
        }
    }
    const double centre = best;
    for (double f = centre - 4.0 * step; f <= centre + 4.0 * step; f += step) {
        const double a = windowedAmplitude(x, f, rate, from, count);
        if (a > bestAmplitude) {
            bestAmplitude = a;
            best = f;
        }
    }
    return best;
}

inline bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

inline double toDb(double gain) { return testsignal::toDb(gain); }

} // namespace tonerig
