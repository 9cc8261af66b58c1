#pragma once
// The drum synthesizer's parameter table: 16 public parameters (instrument, model, volume,
// velocity, glide, eight macro knobs) and 265 component parameters in ten groups, plus the
// records whose value type follows the module's state (the model list of each instrument,
// the kettles' frequency in either range). Built once, read-only afterwards.

#include "framework/DSPInterfaces.h"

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

const vqParameterInfo* drumParameterTable();
// "Model" with the model list of instrument i (0..7) as its value type.
const vqParameterInfo* drumModelRecord(int32_t instrument);
// A kettle's frequency record (kettle 0 or 1) in the 30..1000 Hz or the 300..10000 Hz range.
const vqParameterInfo* drumKettleFrequencyRecord(int32_t kettle, bool range10);
// The instrument's name as the content folders use it, and the name of model m of it (null
// outside the lists).
const char* drumInstrumentName(int32_t instrument);
const char* drumModelName(int32_t instrument, int32_t model);
int32_t drumModelCount(int32_t instrument);

} // namespace Vesk::Z6::Drums
