#pragma once
// The ids of an engine part: setParameter(part, id, value) with part 1..68 writes params[id]
// of that part. The numbers are those of stored patch records (256 values a part), of the
// controller map and of the organ part's writes, so they never change. Ids 0..15 and
// 49..171 mean the same on every part type; 16..48 mean what the part's type says (the
// enums per type below); 172..251 are the modulation slots. Ids not named here are stored
// only.

#include <cstdint>

namespace vorta {

namespace PartId {
enum : int32_t {
    Muted = 0,
    PartType = 1,
    ControllerScaling = 2,
    AlternativeGlide = 3, // with the engine's alternative mode: the part's alternative item
    KnobModeA = 4,
    KnobModeB = 5,
    KnobTarget0 = 6,      // 6, 8, 10, 12: the id knob target 0..3 modulates
    KnobTargetRange0 = 7, // 7, 9, 11, 13: its range
    KnobTarget1 = 8,
    KnobTargetRange1 = 9,
    KnobTarget2 = 10,
    KnobTargetRange2 = 11,
    KnobTarget3 = 12,
    KnobTargetRange3 = 13,
    KnobInputA = 14,
    KnobInputB = 15,
    FirstTypeId = 17, // 17..48: the part type's own ids
    ContentBank = 18, // 18, 19 of the types with content: its bank and item, 1.0 for none
    ContentItem = 19,
    LastTypeId = 48,

    KeyZoneLow = 49,
    KeyZoneHigh = 50,
    KeyZoneFade = 51,
    VelocityZoneLow = 52,
    VelocityZoneHigh = 53,
    VelocityZoneFade = 54,
    TriggerMode = 55,
    Group = 56,
    MonoMode = 57,
    VoiceLimit = 58,
    SameKeyRetrigger = 59,
    UnisonCount = 60,
    UnisonDetune = 61,
    UnisonSpread = 62,
    DelayMode = 63,
    DelayTime = 64,
    DelayVelocity = 65,
    DelayRandom = 66,
    StartPosition = 67, // 67..69: where a voice starts in its sample or wave, read at
    StartVelocity = 68, // the start as position - velocity depth x velocity + random
    StartRandom = 69,
    Octave = 70,
    Semitone = 71,
    FineTune = 72,
    KeyTracking = 73,
    RandomDetune = 74,
    BendOn = 75,
    GlideMode = 76,
    GlideFromCurrent = 77,
    GlideRate = 78,
    GlideVelocity = 79,
    GlideStartOffset = 80,
    GlideStartVelocity = 81,
    ReleasePitchOffset = 82,
    Legato = 83,
    MonoReleaseRetrigger = 84,
    LfoShape = 85,
    LfoSync = 86,
    LfoRate = 87,
    LfoPhase = 88,
    EnvLevel1 = 89, // 89, 91, 93, 95, 97: envelope levels 1..5
    EnvTime1 = 90,  // 90, 92, 94, 96: envelope times 1..4
    EnvLevel2 = 91,
    EnvTime2 = 92,
    EnvLevel3 = 93,
    EnvTime3 = 94,
    EnvLevel4 = 95,
    EnvTime4 = 96,
    EnvLevel5 = 97,
    WaveValue = 98,
    WaveKeyFollow = 99,
    WaveVelocity = 100,
    WaveRandom = 101,
    Wave2Value = 102,
    FilterType = 103,
    Resonance = 104,
    ResonanceVelocity = 105,
    Cutoff = 106,
    CutoffKeyFollow = 107,
    CutoffVelocity = 108,
    CutoffRandom = 109,
    FilterEnvAmount = 110,
    FilterAttack = 111,
    FilterDecay = 112,
    FilterSustain = 113,
    FilterSustainSlope = 114,
    FilterRelease = 115,
    FilterDecayCurve = 116,
    FilterPeakVelocity = 117,
    FilterAttackVelocity = 118,
    FilterDecayVelocity = 119, // also writes FilterReleaseVelocity
    FilterDecayKey = 120,      // also writes FilterReleaseKey
    FilterReleaseVelocity = 121,
    FilterReleaseKey = 122,
    ModTempoScaling = 123,
    FastReleaseTime = 124,
    InstantAttack = 125,
    AmpAttack = 126,
    AmpDecay = 127,
    AmpSustain = 128,
    AmpSustainSlope = 129,
    AmpRelease = 130,
    AmpDecayCurve = 131,
    AmpPeakVelocity = 132,
    AmpAttackVelocity = 133,
    AmpDecayVelocity = 134, // and the release velocity
    AmpDecayKey = 135,
    AmpReleaseKey = 137,
    VelocityOn = 138,
    Level = 139,
    Pan = 140,
    PanKeyFollow = 141,
    PanRandom = 142,
    PanAlternate = 143,
    Priority = 144,
    KnobSourceA = 145,
    KnobSourceB = 146,
    Flag147 = 147, // stored as a flag; no sound reads it
    ReleaseKeyThreshold = 148,
    Flag149 = 149, // stored as a flag; no sound reads it
    LfoDepth = 150,
    LfoDelay = 151,
    SampleKind = 152,
    ModSlotFirst = 172, // 172..251: 16 slots of five ids (VortaModIds.h)
};
}

// Type 0, the effect part.
namespace EffectPartId {
enum : int32_t {
    InsertType = 19,
    OutputSelect = 20,
    Send1 = 21, // 21..24: the four sends
    Send2 = 22,
    Send3 = 23,
    Send4 = 24,
    InsertParam0 = 25, // 25..36: the insert effect's parameters 0..11
    ScannerMode = 25,  // parameters 0, 2, 3, 4 and 5 of the scanner effect
    ScannerRate = 27,
    ScannerDepth = 28,
    ScannerGrit = 29,
    ScannerAmpMod = 30,
};
}

// Type 1, the drawbar part.
namespace DrawbarId {
enum : int32_t {
    ToneBank = 18,
    ToneSet = 19,
    PercussionMode = 20,
    PercussionOn = 21,
    PercussionLevel = 22,
    PercussionDecay = 23,
    PercussionThird = 24,
    Drawbar1 = 25, // 25..33: drawbars 1..9 (16' first)
    Drawbar2 = 26,
    Drawbar3 = 27,
    Drawbar4 = 28,
    Drawbar5 = 29,
    Drawbar6 = 30,
    Drawbar7 = 31,
    Drawbar8 = 32,
    Drawbar9 = 33,
    ClickLevel = 34,
    ClickLength = 35,
    ReleaseClickLevel = 36,
};
}

// Type 2, the sample map.
namespace SampleMapId {
enum : int32_t {
    VariationMode = 17,
    Bank = 18,
    Map = 19,
    ForceMono = 20, // a stereo zone plays as mono
    KeyOffset = 22,
    VelocityToKey = 23,
    KeyRandom = 24,
    LegatoStartOffset = 28, // added to the start position while mono legato keys overlap
    LegatoAmpAttack = 29,
    LegatoFilterAttack = 30,
    VelocityOffset = 33,
    VelocityDepth = 34,
    VelocityRandom = 35,
};
}

// Type 3, the wavetable tone (type 5 shares PitchA*, ShapeMode and Mix).
namespace WavetableId {
enum : int32_t {
    Bank = 18,
    WaveSet = 19,
    Sync = 21,
    PitchACoarse = 22,
    PitchAFine = 23,
    WaveMask = 24,
    ShapeMode = 28,
    Mix = 29,
};
}

// The eight values of one operator set of type 4, by their offset from the set's first id.
namespace FmField {
enum : int32_t {
    Ratio = 0,
    Detune = 1,
    MixOrKeyFollow = 2, // operator 1's mix, operator 2's key follow
    AmountOrLevel = 3,  // operator 1's amount, operator 2's level
    Velocity = 4,
    ScalingBelow = 5,
    BreakKey = 6,
    ScalingAbove = 7,
};
}

// Type 4, two sets of eight operator values.
namespace FmId {
enum : int32_t {
    // 17..24: operator 1's ratio, detune, mix, amount, velocity, scaling below the break
    // key, break key, scaling above it; 25..32 operator 2's, with key follow and level in
    // place of mix and amount.
    Operator1First = 17,
    Operator1Mix = 19,
    Operator1Last = 24,
    Operator2First = 25,
    Operator2Last = 32,
    Operator2Smoothing = 33,
    Operator2LevelStart = 34,
    FixedFrequency = 35,
    SmoothingVelocity = 36, // how far velocity shortens operator 2's smoothing
};
}

// Type 5, the analogue-style tone.
namespace AnalogId {
enum : int32_t {
    LadderFilter = 17,
    OscSign = 18,
    Osc2Mode = 19,
    Leak = 20,
    Osc2Level = 21,
    ShapeAmount = 24,
    PitchBCoarse = 25,
    PitchBFine = 26,
    Osc3Mode = 27,
    SubOffset = 30,
    NoiseLevel = 31,
    CutoffModulation = 32,
    Osc3Level = 33,
    Wave = 34,
    Drive = 35,
    WaveMask = 36,
    Osc1Off = 37, // above 0.5: oscillator 1 is silent
};
}

} // namespace vorta
