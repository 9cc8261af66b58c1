#pragma once
// The synthesizer base's shared parameter records (indices 3..194 of every subclass) and
// the value types its descriptor substitutes.

#include "engine/core/modules/EngineValueTypes.h"
#include "framework/DSPInterfaces.h"
#include "framework/ParameterType.h"

namespace Vesk::Z6 {

extern const vqParameterInfo kSynthSharedParameters[192];

namespace SynthTypes {
extern const vqParameterTypeOnOff s_onOff;
extern const Z6EnvelopeTime s_envelopeTime;
extern const Z6EnvelopeTimeSync s_envelopeTimeSync;
extern const vqParameterTypeBiSquared s_cents;
extern const vqParameterTypeFloat s_bipolarPercent;
extern const vqParameterTypeFloat s_invertedPercent;
extern const vqParameterTypeLfoRate s_lfoRate;
extern const vqParameterTypeString s_lfoRateSynced;
} // namespace SynthTypes

} // namespace Vesk::Z6
