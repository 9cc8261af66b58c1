#pragma once
// What the delays share beyond the stereo delay's line: the one-pole step of their cut and
// damping filters, and the 20-step division list with the half-time value type of the
// resonant and compact ping-pong delays. The tail rule of the delays that keep working while
// a change is pending is every effect's (engine/effects/EffectShared.h).

#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/ParameterType.h"

#include <cmath>
#include <cstdint>

namespace veskPlugin {
class vqStreamInfo;
}

namespace Vesk::Z6::Delays {

// The step c of a one-pole low-pass s += (x - s) c for a frequency given as a fraction f of
// the sample rate (the engine's warped step, held at Nyquist).
inline float onePole(float f) { return warpedOnePole(f); }

// The step of a high cut at the stored value x of EffectTypes::highFrequency, open (1) above
// 99 % (19.4 kHz); highCutShown is the corner it applies, kOwnCurve where it is open.
inline float highCutStep(float x, float rate)
{
    return x > 0.99f ? 1.0f : onePole(EffectTypes::highFrequency.toDisplayValue(x) / rate);
}
inline float highCutShown(float x) { return x > 0.99f ? kOwnCurve : EffectTypes::highFrequency.toDisplayValue(x); }

// The division list of the resonant and compact ping-pong delays: 20 steps "32" .. "8/4",
// step min(int(19 v + 0.5), 19). The stored lengths are twice the note values in quarter
// notes; the resonant delay halves them, the ping-pong delay's time law takes them whole
// (its first echo comes after half of it).
constexpr int32_t kNoteDivisionCount = 20;
extern const char* const kNoteDivisionNames;
constexpr double kNoteDivisionDoubleLengths[kNoteDivisionCount] = {
    0.25,      1.0 / 3.0, 0.375, 0.5, 2.0 / 3.0, 0.75, 1.0, 4.0 / 3.0, 1.5,  2.0,
    8.0 / 3.0, 3.0,       4.0,   5.0, 6.0,       7.0,  8.0, 10.0,      12.0, 16.0};
int32_t noteDivisionStep(float value);

// The free time law of the delays, 1 + 3999 x^2 ms, in samples.
inline double freeTime(float x, float rate) { return (1.0 + 3999.0 * x * x) * 0.001 * rate; }

// A synced length in samples halved until a frame of it fits a stereo line of size floats
// (as it is for a size of 0).
inline double halvedToFit(double b, int32_t size)
{
    if (size > 0)
        while (2.0 * std::floor(b) > size)
            b *= 0.5;
    return b;
}

// The time in samples of the delays that list the 20 note divisions: while synced, scale
// times the stored double length of the division (halved to fit), else the free law.
double noteDivisionTime(bool sync, veskPlugin::vqStreamInfo* info, float rate, float x, double scale, int32_t size);

// Half of a free time law 1 + 3999 v^2 ms: the ping-pong delay's echo time. Below 999.5 ms
// "%.0f" (anything under 1.5 ms reads "1"), from there "%.2f" seconds with the unit "s".
class vqParameterTypeHalfDelayTime : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeHalfDelayTime() : vqParameterTypeFloat("%.0f", "ms", 1.0f, 4000.0f) {}
    float toDisplayValue(float value) const override;
    void formatValue(char* text, float value) const override;
    void formatUnit(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
};

} // namespace Vesk::Z6::Delays
