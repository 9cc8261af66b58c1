#pragma once
// The drum synthesizer's parameter indices and value types: 16 public parameters
// (instrument, model, volume, velocity, glide, eight macro knobs) and 265 component
// parameters in ten groups. The module declares them (DrumSynth.cpp); the model list of
// each instrument is the type "Model" shows while that instrument plays.

#include "framework/DSPInterfaces.h"
#include "engine/core/modules/EngineValueTypes.h"
#include "framework/ParameterType.h"

#include <cstdint>

namespace Vesk::Z6::Drums {

inline constexpr int32_t kInstrumentCount = 8;

// Parameter indices the module itself acts on.
enum DrumParameter : int32_t {
    Instrument = 0,
    Model,
    Volume,
    Velo,
    Velo2,
    Velo2Target,
    Oneshot,
    GlideTime,
    Macro1,
    KOn = 16,
    KFreq = 21,
    MKtOn = 44,
    MKtFreq = 46,
    MKtFreqX10 = 47,
    MGnOn = 79,
    MGnGrainMode = 108,
    MKt2On = 109,
    MKt2Freq = 111,
    MKt2FreqX10 = 112,
    MGn2On = 144,
    MGn2GrainMode = 173,
    MSm1On = 174,
    MSm2On = 193,
    MSm3On = 212,
    MRmOn = 231,
    MRmFreq1 = 232,
    MK9On = 253,
    MK9Freq = 258,
    kDrumParameters = 281
};

// The module's table of records (DrumSynth::parameters(), declared in DrumSynth.cpp).
const vqParameterInfo* drumParameterTable();
// The model list of instrument i (0..7), the value type "Model" shows for it.
const vqParameterType* drumModelType(int32_t instrument);
// The instrument's name as the content folders use it, and the name of model m of it (null
// outside the lists).
const char* drumInstrumentName(int32_t instrument);
const char* drumModelName(int32_t instrument, int32_t model);
int32_t drumModelCount(int32_t instrument);

// Glide time: exponential 1..2000 ms, "Off" (no unit) below 0.001.
class GlideType : public vqParameterTypeExp {
public:
    using vqParameterTypeExp::vqParameterTypeExp;
    void formatValue(char* text, float value) const override;
    void formatUnit(char* text, float value) const override;
};

// The value types the records show.
namespace DrumTypes {
extern const vqParameterTypePercent s_percent;
extern const vqParameterTypeBiPercent s_bi;
extern const vqParameterTypedB s_dB;
extern const vqParameterTypedB s_noiseDB;
extern const vqParameterTypedB s_sampleDB;
extern const GlideType s_glide;
extern const vqParameterTypeFloat s_ms500;
extern const vqParameterTypeFloat s_ms100;
extern const vqParameterTypeFloat s_ms50;
extern const vqParameterTypeFloat s_ms200;
extern const vqParameterTypeFloat s_kickFreq;
extern const vqParameterTypeExp s_startFreq;
extern const vqParameterTypeFloat s_kettleFreq;
extern const vqParameterTypeFloat s_kettleFreq10;
extern const vqParameterTypeFloat s_attack;
extern const vqParameterTypeExp s_ratio;
extern const vqParameterTypeExp s_grainSpeed;
extern const vqParameterTypeExp s_fadeIn;
extern const vqParameterTypeFloat s_metalFreq;
extern const vqParameterTypeFloat s_factor;
extern const vqParameterTypeFloat s_us;
extern const vqParameterTypeString s_instrument;
extern const vqParameterTypeString s_velo2Target;
extern const vqParameterTypeString s_spectrum;
extern const vqParameterTypeString s_spektrum;
extern const vqParameterTypeString s_bandpass;
extern const vqParameterTypeString s_grainMode;
extern const vqParameterTypeString s_sample;
extern const Z6SwitchedList s_clip;
extern const vqParameterTypeString s_lpMode;
extern const Z6SwitchedList s_nineMode;
extern const vqParameterTypeString s_models[kInstrumentCount];
} // namespace DrumTypes

} // namespace Vesk::Z6::Drums
