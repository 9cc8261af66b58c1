/*
 * Turns normalised knob values into displayed reverb times and back, and into the matrix gains and
 * filter coefficient that the parameter laws hand to the audio code.
 */
#include "engine/effects/time/reverbs/ReverbShared.h"

#include "engine/effects/time/reverbs/LateReverb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Vesk::Z6::Reverbs {

const vqParameterTypeSquared delay("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeRevTime revTime;
const vqParameterTypeExp highFrequency(nullptr, "Hz", 2000.0f, 20000.0f);
const vqParameterTypeExp lowFrequency(nullptr, "Hz", 20.0f, 2000.0f);

float vqParameterTypeRevTime::toDisplayValue(float value) const
{
    // The guard avoids dividing by zero at 1.
    return value >= 1.0f ? maximum : (value + 0.45f) / (1.0f - value);
}

void vqParameterTypeRevTime::formatValue(char* text, float value) const
{
    if (value > 0.99f)
        std::snprintf(text, TextCapacity, "+inf");
    else
        std::snprintf(text, TextCapacity, "%.1f", static_cast<double>(toDisplayValue(value)));
}

float vqParameterTypeRevTime::parseText(const char* text, float current) const
{
    if (!text)
        return current;
    char* end = nullptr;
    const float s = std::strtof(text, &end);
    // "+inf" is a text the type shows, not a number it reads.
    if (end == text || !std::isfinite(s))
        return settleTypedText(text, current);
    if (s < 0.45f)
        return settleTypedText(text, 0.0f);
    if (s > 144.0f)
        return settleTypedText(text, 1.0f);
    // Inverts toDisplayValue: 1.9 s gives 1.45 / 2.9 = 0.5, and 144 s gives 0.99.
    return settleTypedText(text, (s - 0.45f) / (s + 1.0f));
}

void widthPair(float x, float& d, float& c)
{
    // The cubic leaves 0 and 1 in place but bends 0.5 to about 0.314, so b lands near 0.4993 and
    // the two curves almost cancel in c.
    const float a = x - (x - x * x * x) * 0.49558f;
    const float b = 0.730056f * a + 0.269944f;
    const float g = 1.0f - 0.40440202f * a;
    d = (1.0f - reverbMixCurve(b) + reverbMixCurve(1.0f - b)) * g;
    c = (reverbMixCurve(b) - reverbMixCurve(1.0f - b)) * g;
}

float highCutCoefficient(float hz, float rate)
{
    // Fraction of Nyquist, kept below 1 so that the coefficient stays above -1 and the filter
    // stable; 12 kHz at 48 kHz gives 0.5 and a coefficient near 0.
    const float f = std::clamp(2.0f * hz / rate, 0.0004f, 0.999f);
    const float theta = f * 1.5707964f;
    return (std::cos(theta) - std::sin(theta)) / (std::cos(theta) + std::sin(theta));
}

} // namespace Vesk::Z6::Reverbs
