#pragma once
// The value types of the effect base: shared by the parameter tables of the audio effect
// modules (a module file points its records at these instead of defining its own). Static
// objects that live from load to unload; never changed after construction.

#include "engine/core/modules/EngineValueTypes.h"
#include "framework/ParameterType.h"

namespace Vesk::Z6::EffectTypes {

extern const vqParameterTypeOnOff onOff;
extern const vqParameterTypeString outIn;          // "Out|In"
extern const vqParameterTypePercent percent;       // 0..100 %
extern const vqParameterTypeBiPercent biPercent;   // -100..100 %
extern const vqParameterTypeFloat percent200;      // 0..200 %
extern const vqParameterTypedB level0;             // -100..0 dB
extern const vqParameterTypedB level12;            // -100..+12 dB
extern const vqParameterTypeCutBoost cutBoost20;   // -20..+20 dB
extern const vqParameterTypeDelayRatio delayRatio; // 50:100 .. 100:50
extern const vqParameterTypeFloat phaseDegrees;    // -180..+180 deg
extern const vqParameterTypePan pan;               // L 100 .. R 100
extern const vqParameterTypeLfoRate lfoRate;       // 0.01..10 Hz
extern const vqParameterTypeExp lowFrequency;      // 20..1000 Hz
extern const vqParameterTypeExp highFrequency;     // 1000..20000 Hz

} // namespace Vesk::Z6::EffectTypes

namespace Vesk::Z6 {

// A level in dB whose normalised value is a linear gain: 20 log10(value) + maximum (maximum
// the dB of the gain's scale); below the minimum the text is belowMinimumText. For laws that
// take the value itself as a gain, where vqParameterTypedB's 40 log10 would show twice the dB.
class vqParameterTypeLinearGain : public vqParameterTypedB {
public:
    using vqParameterTypedB::vqParameterTypedB;
    float toDisplayValue(float value) const override;
    float fromDisplayValue(float displayValue) const override;
};

// A continuous value shown through a curve of its own: show(x) is the display value at the
// normalised x, read(v) the normalised value that shows v (clamped to 0 .. 1); minimum and
// maximum are show(0) and show(1). For a law whose quantity no stock curve follows.
class vqParameterTypeCurve : public vqParameterTypeFloat {
public:
    using Map = float (*)(float);
    constexpr vqParameterTypeCurve(const char* format_, const char* unit_, float minimum_, float maximum_, Map show_,
                                   Map read_, uint8_t flags_ = 1)
        : vqParameterTypeFloat(format_, unit_, minimum_, maximum_, flags_), show(show_), read(read_)
    {
    }
    float toDisplayValue(float value) const override;
    float parseText(const char* text, float current) const override;

    const Map show;
    const Map read;
};

} // namespace Vesk::Z6
