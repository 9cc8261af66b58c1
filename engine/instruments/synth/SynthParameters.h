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
extern const Z6EnvelopeTime s_envelopeTime;   // 0..100 s
extern const Z6EnvelopeTime s_envelopeTime30; // 0..30 s
extern const Z6EnvelopeTimeSync s_envelopeTimeSync;
extern const vqParameterTypeBiSquared s_cents;
extern const vqParameterTypeFloat s_bipolarPercent;
extern const vqParameterTypeFloat s_invertedPercent;
extern const vqParameterTypeLfoRate s_lfoRate;
extern const vqParameterTypeString s_lfoRateSynced;

// The synthesizer family's value types, in their order of definition: the synthesizers'
// shared table, the rows of the modulation matrix and the other instruments that show the
// same kinds point at these objects rather than defining their own. A few of them (the
// output lists, the send level, the LFO shapes) no record of this family points at yet.
constexpr int kCatalogueSize = 38;
extern const vqParameterType* const kCatalogue[kCatalogueSize];
} // namespace SynthTypes

} // namespace Vesk::Z6
