#pragma once
// The engine's global ids: setParameter(0, id, value) writes globals[id]. The numbers are
// those of stored patch records, of the controller map and of the organ part's writes, so
// they never change; ids not named here are stored only.

#include <cstdint>

namespace vorta {

namespace Global {
enum : int32_t {
    NotesIgnored = 0,
    AlternativeMode = 1, // copied into the live values; re-applies part id AlternativeGlide
    GlideFlag = 2,
    GlideMode = 3,
    Knob1 = 14,
    Knob2 = 15,

    // The phrase player's settings, handed to it as (id - PhraseOn).
    PhraseOn = 17,
    PhraseLatch = 18,
    PhrasePlayMode = 19,
    PhraseOctaves = 20,
    PhraseStepCount = 21,
    PhraseRestartMode = 22,
    PhraseStepLength = 23,
    PhraseGateLength = 24,
    PhraseSwing = 25,
    PhraseBank = 26, // with PhraseItem: the phrase the player is asked to load
    PhraseItem = 27,
    PhraseTranspose = 28,
    PhraseSplitKey = 29,
    PhraseStored30 = 30, // set at patch load, read by no sound
    PhraseScaleRoot = 33,
    PhraseLastSetting = 33,

    KeyZoneLow = 49,
    KeyZoneHigh = 50,
    KeyZoneFade = 51,
    VelocityZoneLow = 52,
    VelocityZoneHigh = 53,
    VelocityZoneFade = 54,
    Transpose = 55,
    FineTune = 56,
    MonoEngineMode = 57, // copied into the live values; re-applies part id MonoMode
    Polyphony = 58,
    MasterGain = 59,
    MasterPan = 60,
    OutputPairs = 61,
    MixFlag = 62,
    AuxLevel1 = 63, // 63..66: the four aux levels
    AuxLevel2 = 64,
    AuxLevel3 = 65,
    AuxLevel4 = 66,
    Level = 67,
    ControllerMode = 68,
    SustainCatch = 69,
    LfoRouting = 70,
    VelocityBalance = 71,
    VariationUpper = 72, // 72, 75, 84: the sample maps' variation (live value ScaleMode)
    BendUpRange = 73,
    BendDownRange = 74,
    VariationStep = 75,
    TuningABank = 76,
    TuningAItem = 77,
    TuningAOffset = 78,
    TuningBBank = 80,
    TuningBItem = 81,
    TuningBOffset = 82,
    TuningBAmount = 83,
    VariationGroup = 84,
    LfoAShape = 85,
    LfoASync = 86,
    LfoARate = 87,
    LfoAPhase = 88,
    LfoBShape = 89,
    LfoBSync = 90,
    LfoBRate = 91,
    LfoBPhase = 92,
    LfoADepth = 93,
    LfoBDepth = 94,
    LfoADelay = 95,
    LfoBDelay = 96,
    Knob3 = 103,
    Knob4 = 105,
    Knob5 = 107,
    Knob6 = 109,
    Knob1Target = 112,
    Knob1Offset = 113,
    Knob1Scale = 114,
    Knob2Target = 115,
    Knob2Offset = 116,
    Knob2Scale = 117,
    Knob3Target = 118,
    Knob3Offset = 119,
    Knob3Scale = 120,
    Knob6Target = 123,
    Knob6Offset = 124,
    Knob6Scale = 125,
    ControllerSlot0 = 126, // 126..135: live values 0..9 as 2v - 1
    ControllerSlot1 = 127,
    ControllerSlot2 = 128,
    ControllerSlot3 = 129,
    ControllerSlot4 = 130,
    ControllerSlot5 = 131,
    ControllerSlot6 = 132,
    ControllerSlot7 = 133,
    ControllerSlot8 = 134,
    ControllerSlot9 = 135,
    Knob4Target = 138,
    Knob4Offset = 139,
    Knob4Scale = 140,
    Knob5Target = 141,
    Knob5Offset = 142,
    Knob5Scale = 143,
    GlideControl = 148, // live value GlideControl as 2v - 1; re-applies part id GlideRate
    PatchEnd149 = 149,  // 149..151: set at patch load, stored only
    PatchEnd150 = 150,
    PatchEnd151 = 151,
    MonoModeOverride = 152,
    FineTuneTrim = 153,
    PercussionGain = 154,
    // 172..251: the phrase player's step table, row (id - PhraseStepFirst) / 5, field
    // (id - PhraseStepFirst) % 5.
    PhraseStepFirst = 172,
    PhraseStepLast = 251,
};
}

// The globals of one edit knob: its value, the offset and scale that map it, and the
// live value it targets.
struct KnobGlobalIds {
    int32_t value, offset, scale, target;
};
constexpr KnobGlobalIds kKnobGlobals[6] = {
    {Global::Knob1, Global::Knob1Offset, Global::Knob1Scale, Global::Knob1Target},
    {Global::Knob2, Global::Knob2Offset, Global::Knob2Scale, Global::Knob2Target},
    {Global::Knob3, Global::Knob3Offset, Global::Knob3Scale, Global::Knob3Target},
    {Global::Knob4, Global::Knob4Offset, Global::Knob4Scale, Global::Knob4Target},
    {Global::Knob5, Global::Knob5Offset, Global::Knob5Scale, Global::Knob5Target},
    {Global::Knob6, Global::Knob6Offset, Global::Knob6Scale, Global::Knob6Target},
};

} // namespace vorta
