/*
 * Turns the rotation controls into a position on the speaker circle, and a position into five
 * speaker gains. The clock keeps a phase from -1 to 1, which advance moves by a step and follow
 * takes from the song position; fieldTurn adds it to the turn by hand, in the whole-turn units
 * panOnCircle reads. The clock needs prepare first, then its sync flag, then setRate, because
 * prepare clears the flag and setRate chooses its law by it.
 */
#include "engine/effects/tone/utility/SurroundShared.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6::Surround {

const char* const kTempoNames = "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16";

const vqParameterTypeString rearOrderType("LR|RL");
const vqParameterTypeString autoType("Off|Left|Right");
const vqParameterTypeString tempoType(kTempoNames);

float autoDirection(float v)
{
    const int32_t step = autoType.toStep(v);
    return step == 1 ? -0.5f : step == 2 ? 0.5f : 0.0f;
}

float freeRate(float v)
{
    // The two branches meet at 1 Hz with the same slope: u = -0.5 gives 0.01 and u = 0.5 gives 1 +
    // 0.5 * 18 = 10.
    const float u = v - 0.5f;
    return u < 0.0f ? 1.0f + 1.98f * u : 1.0f + u * (1.98f + 64.08f * u * u);
}

float fieldTurn(float byHand, float direction, RotationClock& clock)
{
    float u = byHand * 0.01f;
    // A direction of 0.5 maps the phase -1 .. 1 to 0 .. 1 turn. While off, the phase rests at 1, a
    // whole turn, so switching on starts without a jump.
    if (direction != 0.0f)
        u += (clock.phase + 1.0f) * direction;
    else
        clock.phase = 1.0f;
    return u;
}

int32_t tempoStep(float value)
{
    // The negated test also sends NaN to step 0, before the cast to an integer.
    if (!(value > 0.0f))
        return 0;
    return std::min(static_cast<int32_t>(15.0f * std::min(value, 1.0f) + 0.5f), 15);
}

float weight(float x)
{
    const float t = x * x;
    return t >= 1.0f ? 0.0f : 1.0f - 1.225f * t + 0.225f * t * t;
}

void panOnCircle(float p, float gain, float r[5])
{
    // For p <= 0 the fraction lands in (0, 1]: p = 0 gives f = 1, so s = 4 and u = 1, which puts
    // the whole gain on r[0], just as p = 1 does.
    float whole = std::trunc(p);
    if (p <= 0.0f)
        whole -= 1.0f;
    const float f = p - whole;
    for (int k = 0; k < 5; ++k)
        r[k] = 1e-15f;
    const int s = f < 0.2f ? 0 : f < 0.4f ? 1 : f < 0.6f ? 2 : f < 0.8f ? 3 : 4;
    const float u = 5.0f * (f - 0.2f * static_cast<float>(s));
    r[s] = gain * weight(u) + 1e-15f;
    r[(s + 1) % 5] = gain * weight(u - 1.0f) + 1e-15f;
}

void RotationClock::prepare(float rate)
{
    countdown = 1;
    sync = false;
    tempoFactor = 0.0f;
    interval = std::max(static_cast<int32_t>(rate * 0.0014512471f), 1);
    phaseStep = 0.0f;
    phase = 1.0f;
}

void RotationClock::setRate(float v, veskPlugin::vqStreamInfo* info, float rate)
{
    tempoFactor = 2.0f * kTempoCycles[tempoStep(v)];
    double increment;
    if (sync) {
        increment = tempoFactor * quarterNotesPerSample(info, rate);
    } else {
        increment = 2.0 * freeRate(v) / rate;
    }
    phaseStep = static_cast<float>(interval * increment);
}

void RotationClock::skip(int32_t frames)
{
    if (sync)
        return;
    phase += static_cast<float>(frames) * phaseStep / static_cast<float>(interval);
    if (!std::isfinite(phase))
        phase = 1.0f;
    // Folds a jump of any finite length at once: 3.5 becomes -0.5. A result of -1 is moved to 1,
    // the end of the range that advance also keeps.
    phase -= 2.0f * std::floor((phase + 1.0f) / 2.0f);
    if (phase <= -1.0f)
        phase += 2.0f;
}

void RotationClock::follow(veskPlugin::vqStreamInfo* info)
{
    if (!sync)
        return;
    phase = static_cast<float>(std::fmod(positionInBar(info) * tempoFactor + 1.0, 2.0)) - 1.0f;
}

void RotationClock::advance()
{
    phase += phaseStep;
    if (phase > 1.0f)
        phase -= 2.0f;
}

} // namespace Vesk::Z6::Surround
