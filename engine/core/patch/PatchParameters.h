#pragma once
// The patch's own 129 parameters: their indices, their constant table and the value types
// that the patch chooses at run time (LFO rate by its sync switch, LFO depth by its
// destination, Smart Knob display by its display mode).

#include "framework/DSPInterfaces.h"
#include "framework/ParameterType.h"

#include <cstdint>

namespace Vesk::Z6 {

class Z6Patch;

namespace PatchParam {
enum : int32_t {
    Mute = 0,
    Solo,
    LevelTrim,
    Level,
    Pan,
    OutputBus,
    Send1On,
    Send1Pre,
    Send1Level,
    Send2On,
    Send2Pre,
    Send2Level,
    Send3On,
    Send3Pre,
    Send3Level,
    Send4On,
    Send4Pre,
    Send4Level,
    PartSends,
    PartOutputs,
    MidiChannel,
    MidiBus,
    Octave,
    Transpose,
    LiveTranspose,
    FineTune,
    BendRangeUp,
    BendRangeDown,
    KeyLow,
    KeyLowFade,
    KeyHigh,
    KeyHighFade,
    VelLow,
    VelLowFade,
    VelHigh,
    VelHighFade,
    MonoMode,
    GlideMode,
    GlideTime,
    MaxPoly,
    Priority,
    Edit1,
    Edit2,
    Edit3,
    Edit4,
    Edit5,
    Edit6,
    Mod1On,
    Mod1Mode,
    Mod1Sync,
    Mod1Rate,
    Mod1Trig,
    Mod1Delay,
    Mod1Fade,
    Mod1RandomRate,
    Mod1RandomDepth,
    Mod1RandomStart,
    Mod1Source,
    Mod1Dest,
    Mod1Depth,
    Mod2On,
    Mod2Mode,
    Mod2Sync,
    Mod2Rate,
    Mod2Trig,
    Mod2Delay,
    Mod2Fade,
    Mod2RandomRate,
    Mod2RandomDepth,
    Mod2RandomStart,
    Mod2Source,
    Mod2Dest,
    Mod2Depth,
    MasterVolume,
    MasterTranspose,
    MasterFineTune,
    AutomationChannel,
    SendAllCCsToParts,
    KeyswitchStartNote,
    KeyswitchMidiEnable,
    CurrentKeyswitch,
    SoloSafe,
    AuxEffectPatch,
    AuxMasterSend,
    BypassAllFX,
    Disabled,
    SoloActive,
    Edit1Display,
    Edit2Display,
    Edit3Display,
    Edit4Display,
    Edit5Display,
    Edit6Display,
    MuteGroup1Poly,
    MuteGroup2Poly,
    MuteGroup3Poly,
    MuteGroup4Poly,
    MuteGroup5Poly,
    MuteGroup6Poly,
    MuteGroup7Poly,
    MuteGroup8Poly,
    Mod1Name,
    Mod1Data,
    Mod2Name,
    Mod2Data,
    Comment,
    Keywords,
    Author,
    Name,
    MetaData,
    LogoBitmap,
    UiRef,
    UiGroup,
    SFFiltMode,
    SFCutoff,
    SFReso,
    SFFiltEnvDepth,
    SFFiltAttack,
    SFFiltHold,
    SFFiltDecay,
    SFFiltSustain,
    SFFiltRelease,
    SFAmpAttack,
    SFAmpHold,
    SFAmpDecay,
    SFAmpSustain,
    SFAmpRelease,
    SFAmpVel,
    SFPartParamTable,
    Count,
};
constexpr int32_t kPublic = MasterVolume; // 0..72 are public and have slots in the patch's own record
constexpr int32_t kLfoParams = Mod2On - Mod1On;
} // namespace PatchParam
static_assert(PatchParam::Count == 129 && PatchParam::kPublic == 73 && PatchParam::kLfoParams == 13);

// The constant table, in index order.
const vqParameterInfo* patchParameterTable();

// The value types getParameterInfo swaps in for a call.
namespace PatchValueTypes {
const vqParameterType& lfoRateHz();
const vqParameterType& lfoRateSynced();
const vqParameterType& depthBipolar();
const vqParameterType& depthPlain();
const vqParameterType& knobBipolar();
const vqParameterType& outputBus(); // "None", "Out 1" .. "Out 32"
} // namespace PatchValueTypes

// "%d:%d" of (100 - a, a) with a the percentage of the value; no unit.
class vqParameterTypeModSourceMix : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeModSourceMix(const char* format_, const char* unit_, float minimum_, float maximum_)
        : vqParameterTypeFloat(format_, unit_, minimum_, maximum_)
    {
    }
    void formatValue(char* text, float value) const override;
    void formatUnit(char* text, float value) const override;
};

// Shows a Smart Knob as the current value of the parameter its first assignment drives,
// through that parameter's own value type. One per knob of a patch.
class vqParameterTypeMacroKnobDisplay : public vqParameterTypeFloat {
public:
    vqParameterTypeMacroKnobDisplay(Z6Patch* patch, int32_t knob)
        : vqParameterTypeFloat(nullptr, "", 0.0f, 1.0f), m_patch(patch), m_knob(knob)
    {
    }
    void formatValue(char* text, float value) const override;
    void formatUnit(char* text, float value) const override;
    void formatValueWithUnit(char* text, float value) const override;

private:
    Z6Patch* m_patch;
    int32_t m_knob;
};

} // namespace Vesk::Z6
