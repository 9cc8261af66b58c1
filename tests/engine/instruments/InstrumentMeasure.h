#pragma once
// Measuring what the instruments play: the fundamental of a periodic tone, partial
// levels through a windowed single-bin transform, and engine note events for a module's
// MIDI input.

#include "engine/core/modules/NoteEvent.h"
#include "engine/support/Measure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace instrumenttest {

// Normalised correlation of x with itself lag samples later, over [0, n - lag).
inline double correlation(const std::vector<double>& x, size_t lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = 0; i + lag < x.size(); ++i) {
        xy += x[i] * x[i + lag];
        xx += x[i] * x[i];
        yy += x[i + lag] * x[i + lag];
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// The fundamental in Hz of a periodic stretch [from, to), searched within 4 % of expected:
// the period first from one cycle, then refined over twice as many cycles at a time, up to
// half the stretch (parabolic interpolation of each correlation peak).
inline double fundamental(const std::vector<float>& signal, double rate, double expected, size_t from = 0,
                          size_t to = SIZE_MAX)
{
    to = std::min(to, signal.size());
    if (from >= to || expected <= 0.0)
        return 0.0;
    std::vector<double> x(signal.begin() + static_cast<std::ptrdiff_t>(from),
                          signal.begin() + static_cast<std::ptrdiff_t>(to));
    double mean = 0.0;
    for (double v : x)
        mean += v;
    mean /= static_cast<double>(x.size());
    for (double& v : x)
        v -= mean;
    auto best = [&](size_t low, size_t high) {
        double peak = -2.0;
        size_t at = low;
        std::vector<double> r(high - low + 1);
        for (size_t lag = low; lag <= high; ++lag) {
            r[lag - low] = correlation(x, lag);
            if (r[lag - low] > peak) {
                peak = r[lag - low];
                at = lag;
            }
        }
        double fine = static_cast<double>(at);
        if (at > low && at < high) {
            const double a = r[at - low - 1], b = r[at - low], c = r[at - low + 1];
            const double d = a - 2.0 * b + c;
            if (d < 0.0)
                fine += 0.5 * (a - c) / d;
        }
        return fine;
    };
    const double nominal = rate / expected;
    const auto low = static_cast<size_t>(std::max(1.0, nominal * 0.96));
    const auto high = std::min(static_cast<size_t>(nominal * 1.04) + 1, x.size() / 2);
    if (low >= high)
        return 0.0;
    double period = best(low, high);
    const double half = static_cast<double>(x.size()) / 2.0;
    for (double cycles = 2.0; cycles * period < half; cycles *= 2.0) {
        const double window = 0.05 * cycles + 2.0;
        if (window >= period / 2.0)
            break;
        const double centre = cycles * period;
        period = best(static_cast<size_t>(centre - window), static_cast<size_t>(centre + window) + 1) / cycles;
    }
    return rate / period;
}

inline double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

// Amplitude of the component at frequency over [from, to) under a Hann window (2 / sum of
// the window scales a sine of amplitude a to a).
inline double hannAmplitude(const std::vector<float>& x, double frequency, double rate, size_t from, size_t to)
{
    to = std::min(to, x.size());
    const double n = static_cast<double>(to - from);
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double k = static_cast<double>(i - from);
        const double w = 0.5 - 0.5 * std::cos(2.0 * measure::kPi * k / n);
        const double phase = 2.0 * measure::kPi * frequency * k / rate;
        re += w * x[i] * std::cos(phase);
        im -= w * x[i] * std::sin(phase);
        wsum += w;
    }
    return wsum > 0.0 ? 2.0 * std::sqrt(re * re + im * im) / wsum : 0.0;
}

// Engine events for a module's MIDI input.
inline Vesk::Z6::Z6NoteEvent note(uint8_t key, uint8_t velocity, int32_t transpose = 0, float pitch = 0.0f)
{
    Vesk::Z6::Z6NoteEvent e = Vesk::Z6::Z6NoteEvent::noteOn(key, velocity, transpose);
    e.pitchOffset = pitch;
    return e;
}

inline Vesk::Z6::Z6NoteEvent extendedNote(uint8_t key, uint8_t velocity, float pan, float brightness, float decay,
                                          float length = 0.0f)
{
    Vesk::Z6::Z6NoteEvent e = Vesk::Z6::Z6NoteEvent::noteOn(key, velocity);
    e.kind = Vesk::Z6::EventKind::ExtendedNoteOn;
    e.pitchOffset = 0.0f;
    e.pan = pan;
    e.brightness = brightness;
    e.decay = decay;
    e.length = length;
    return e;
}

inline Vesk::Z6::Z6PitchEvent pitchEvent(float bend, float offset = 0.0f, uint8_t up = 2, uint8_t down = 2)
{
    Vesk::Z6::Z6PitchEvent e;
    e.bend = bend;
    e.pitchOffset = offset;
    e.bendRangeUp = up;
    e.bendRangeDown = down;
    return e;
}

inline const uint8_t* bytes(const Vesk::Z6::Z6PitchEvent& e) { return reinterpret_cast<const uint8_t*>(&e); }

} // namespace instrumenttest
