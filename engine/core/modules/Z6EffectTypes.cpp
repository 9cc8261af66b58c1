/*
 * Holds the shared parameter value types and the conversions of two further ones. One shows a
 * value that is itself a linear gain in dB, the other shows and reads a value through two
 * functions given at construction.
 */
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6::EffectTypes {

const vqParameterTypeOnOff onOff;
const vqParameterTypeString outIn("Out|In");
const vqParameterTypePercent percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercent("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeFloat percent200("%.0f", "%", 0.0f, 200.0f);
const vqParameterTypedB level0("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const vqParameterTypedB level12("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const vqParameterTypeCutBoost cutBoost20("%+.1f", "dB", -20.0f, 20.0f);
const vqParameterTypeDelayRatio delayRatio("%.2f", "", 0.0f, 100.0f);
const vqParameterTypeFloat phaseDegrees("%+.0f", "deg", -180.0f, 180.0f);
const vqParameterTypePan pan("LCR", "", 200.0f);
const vqParameterTypeLfoRate lfoRate(0.01f, 10.0f, "Hz");
const vqParameterTypeExp lowFrequency(nullptr, "Hz", 20.0f, 1000.0f);
const vqParameterTypeExp highFrequency(nullptr, "Hz", 1000.0f, 20000.0f);

} // namespace Vesk::Z6::EffectTypes

namespace Vesk::Z6 {

float vqParameterTypeLinearGain::toDisplayValue(float value) const
{
    // The negated test also catches NaN and keeps zero out of the logarithm. With a maximum of 12,
    // a value of 0.5 shows as about 5.98 dB.
    if (!(value >= 1e-20f))
        return -400.0f;
    return 20.0f * std::log10(value) + maximum;
}

float vqParameterTypeLinearGain::fromDisplayValue(float displayValue) const
{
    // Below the minimum the gain is exactly 0, not a very small number, so the bottom of the range
    // is true silence.
    if (!(displayValue >= minimum))
        return 0.0f;
    const float v = std::min(displayValue, maximum);
    return static_cast<float>(std::pow(10.0, (static_cast<double>(v) - maximum) * 0.05));
}

float vqParameterTypeCurve::toDisplayValue(float value) const { return show(value); }

float vqParameterTypeCurve::parseText(const char* text, float current) const
{
    const float v = readNumber(text, toDisplayValue(current));
    const float x = read(v);
    // The comparison is false for NaN too, so a curve that has no answer for the typed number
    // gives 0.
    return settleTypedText(text, x >= 0.0f ? std::min(x, 1.0f) : 0.0f);
}

} // namespace Vesk::Z6
