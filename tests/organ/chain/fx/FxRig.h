#pragma once
// A small rig for the insert-effect tests: builds a member the way an engine part does
// (tempo, control link, parameters, rate), runs interleaved stereo through it in blocks,
// and measures what comes out.

#include "organ/chain/fx/FXFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace fxrig {

constexpr double kPi = 3.14159265358979323846;

using organ::FX;
using Settings = std::vector<std::pair<int32_t, float>>;

// The engine's two live values an effect may link to: top-key pitch, then rotor position.
struct Link {
    float values[2] = {-10.0f, 0.0f};
};

// A member of the family, configured like an engine part does it: tempo, link, the stored
// values, then the rate (which applies them all).
inline std::unique_ptr<FX> make(int32_t type, float rate, const Settings& settings = {}, Link* link = nullptr,
                                float bpm = 120.0f)
{
    std::unique_ptr<FX> fx(organ::createFx(type));
    if (!fx)
        return fx;
    fx->setTempo(bpm, bpm / 60.0f / rate);
    if (link)
        fx->setControlLink(link->values);
    for (const auto& s : settings)
        fx->setParameter(s.first, s.second);
    fx->init(rate);
    return fx;
}

// Interleaved stereo: frames of (left, right).
struct Stereo {
    std::vector<float> data;
    explicit Stereo(size_t frames = 0) : data(2 * frames, 0.0f) {}
    size_t frames() const { return data.size() / 2; }
    float& left(size_t n) { return data[2 * n]; }
    float& right(size_t n) { return data[2 * n + 1]; }
    float left(size_t n) const { return data[2 * n]; }
    float right(size_t n) const { return data[2 * n + 1]; }
    std::vector<float> channel(int32_t c) const
    {
        std::vector<float> out(frames());
        for (size_t n = 0; n < out.size(); ++n)
            out[n] = data[2 * n + static_cast<size_t>(c)];
        return out;
    }
};

// Runs the whole signal through in blocks of the given size, flagging nothing silent.
inline void run(FX& fx, Stereo& s, int32_t block = 256)
{
    for (size_t at = 0; at < s.frames(); at += static_cast<size_t>(block)) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), s.frames() - at));
        bool silent = false;
        fx.process(s.data.data() + 2 * at, n, 0.0, &silent);
    }
}

inline Stereo impulse(size_t frames, float left = 1.0f, float right = 1.0f)
{
    Stereo s(frames);
    s.left(0) = left;
    s.right(0) = right;
    return s;
}

inline Stereo sine(size_t frames, double leftHz, double rightHz, double rate, float amplitude = 0.5f)
{
    Stereo s(frames);
    for (size_t n = 0; n < frames; ++n) {
        s.left(n) = amplitude * static_cast<float>(std::sin(2.0 * kPi * leftHz * static_cast<double>(n) / rate));
        s.right(n) = amplitude * static_cast<float>(std::sin(2.0 * kPi * rightHz * static_cast<double>(n) / rate));
    }
    return s;
}

inline Stereo noise(size_t frames, uint32_t seed, float amplitude = 0.5f)
{
    Stereo s(frames);
    uint32_t state = seed;
    for (float& x : s.data) {
        state = state * 1664525u + 1013904223u;
        x = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return s;
}

inline double rms(const std::vector<float>& x, size_t from, size_t to)
{
    to = std::min(to, x.size());
    double sum = 0.0;
    for (size_t n = from; n < to; ++n)
        sum += static_cast<double>(x[n]) * x[n];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Index of the largest magnitude in from..to.
inline size_t peakIndex(const std::vector<float>& x, size_t from, size_t to)
{
    to = std::min(to, x.size());
    size_t best = from;
    for (size_t n = from; n < to; ++n)
        if (std::fabs(x[n]) > std::fabs(x[best]))
            best = n;
    return best;
}

// Amplitude of a sinusoid at hz in x[from..to) (Hann window, corrected for its gain).
inline double amplitudeAt(const std::vector<float>& x, double hz, double rate, size_t from, size_t to)
{
    to = std::min(to, x.size());
    const double n = static_cast<double>(to - from);
    std::complex<double> sum = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double t = static_cast<double>(i - from);
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (t + 0.5) / n);
        sum += static_cast<double>(x[i]) * w * std::polar(1.0, -2.0 * kPi * hz * t / rate);
    }
    return std::abs(sum) * 4.0 / n;
}

// The frequency in low..high where x[from..to) has the most energy (grid of step hz).
inline double dominant(const std::vector<float>& x, double rate, double low, double high, double step, size_t from,
                       size_t to)
{
    double best = low, bestAmplitude = -1.0;
    for (double f = low; f <= high; f += step) {
        const double a = amplitudeAt(x, f, rate, from, to);
        if (a > bestAmplitude) {
            bestAmplitude = a;
            best = f;
        }
    }
    return best;
}

// RMS over consecutive windows: an amplitude envelope sampled every window frames.
inline std::vector<float> envelope(const std::vector<float>& x, size_t window, size_t from = 0)
{
    std::vector<float> out;
    for (size_t n = from; n + window <= x.size(); n += window)
        out.push_back(static_cast<float>(rms(x, n, n + window)));
    return out;
}

inline bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

inline double peak(const std::vector<float>& x)
{
    double p = 0.0;
    for (float v : x)
        p = std::max(p, std::fabs(static_cast<double>(v)));
    return p;
}

// Time for a decaying level to fall by 60 dB (RT60), from a straight-line fit to the dB
// envelope between 5 and 35 dB below its loudest window (seconds; 0 when it cannot tell).
inline double decayTime(const std::vector<float>& x, double rate, size_t window)
{
    const std::vector<float> env = envelope(x, window);
    if (env.empty())
        return 0.0;
    const size_t top = static_cast<size_t>(std::max_element(env.begin(), env.end()) - env.begin());
    if (env[top] <= 0.0f)
        return 0.0;
    const double topDb = 20.0 * std::log10(static_cast<double>(env[top]));
    std::vector<std::pair<double, double>> points;
    for (size_t i = top; i < env.size(); ++i) {
        if (env[i] <= 0.0f)
            break;
        const double db = 20.0 * std::log10(static_cast<double>(env[i])) - topDb;
        if (db < -35.0)
            break;
        if (db <= -5.0)
            points.emplace_back(static_cast<double>(i) * static_cast<double>(window) / rate, db);
    }
    if (points.size() < 3)
        return 0.0;
    double st = 0, sd = 0, stt = 0, sdt = 0;
    for (const auto& p : points) {
        st += p.first;
        sd += p.second;
        stt += p.first * p.first;
        sdt += p.first * p.second;
    }
    const double n = static_cast<double>(points.size());
    const double slope = (n * sdt - st * sd) / (n * stt - st * st);
    return slope < 0.0 ? -60.0 / slope : 1e9;
}

} // namespace fxrig
