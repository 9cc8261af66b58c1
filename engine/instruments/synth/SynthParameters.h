#pragma once
// The value types of the synthesizer base's shared parameters (indices 3..194 of every
// subclass; their declarations are in Z6SynthParameters.h) and those its descriptor
// substitutes.

#include "engine/core/modules/EngineValueTypes.h"
#include "framework/DSPInterfaces.h"
#include "framework/ParameterType.h"

namespace Vesk::Z6 {

namespace SynthTypes {
// The voices' cutoff, 20 e^(7.6 x) Hz; "Open" from where the filter stops rising at 44.1 kHz
// (its coefficient at its limit), since no higher setting is heard there.
class CutoffType : public vqParameterTypeExp {
public:
    static constexpr float kOpenFrom = 18941.2f; // Hz
    using vqParameterTypeExp::vqParameterTypeExp;
    void formatValue(char* text, float value) const override;
    void formatUnit(char* text, float value) const override;
};

// The value types of the synthesizer base's shared rows (Z6SynthParameters.h).
extern const vqParameterTypeOnOff s_onOff;
extern const vqParameterTypeNote s_note;
extern const vqParameterTypeInt s_int127;
extern const vqParameterTypeInt s_velocity;
extern const vqParameterTypeString s_offOn;
extern const vqParameterTypeString s_monoMode;
extern const vqParameterTypeString s_keyPoly;
extern const vqParameterTypeOff123 s_maxPoly;
extern const vqParameterTypeString s_priority;
extern const vqParameterTypeOff123 s_unisonVoices;
extern const vqParameterTypeSquared s_unisonDetune;
extern const Z6EnvelopeTime s_envelopeTime;   // 0..100 s
extern const Z6EnvelopeTime s_envelopeTime30; // 0..30 s
extern const Z6EnvelopeTimeSync s_envelopeTimeSync;
extern const vqParameterTypeInt s_octave;
extern const vqParameterTypeInt s_semitones;
extern const vqParameterTypeBiSquared s_cents;
extern const vqParameterTypeFloat s_pitchKeytrack;
extern const vqParameterTypeString s_glideMode;
extern const vqParameterTypeString s_filterMode;
extern const CutoffType s_cutoff;
extern const vqParameterTypeFloat s_filterKeytrack;
extern const vqParameterTypeFloat s_bipolarPercent;
extern const vqParameterTypeFloat s_invertedPercent;
extern const vqParameterTypeSquared s_velSens;
extern const Z6SwitchedList s_velCurve;
extern const vqParameterTypeSquared s_overlap;
extern const vqParameterTypeString s_lfoMode;
extern const vqParameterTypeLfoRate s_lfoRate;
extern const vqParameterTypeString s_lfoRateSynced;
extern const vqParameterTypeString s_lfoTrigger;
extern const vqParameterTypeLfoRate s_lfoTime;
extern const vqParameterTypeFloat s_randomDepth;
extern const vqParameterTypedB s_level0;

// The synthesizer family's value types, in their order of definition: the synthesizers'
// shared table, the rows of the modulation matrix and the other instruments that show the
// same kinds point at these objects rather than defining their own. A few of them (the
// output lists, the send level, the LFO shapes) no record of this family points at yet.
constexpr int kCatalogueSize = 38;
extern const vqParameterType* const kCatalogue[kCatalogueSize];
} // namespace SynthTypes

} // namespace Vesk::Z6
