#pragma once
// Entries of the engine's live-value block: values the globals, the controllers and the
// transport write once and every part and voice reads (a part reads entry k as the
// controller of its controller-scaled ids, Live::KnobOffsets + k as that knob offset).

#include <cstdint>

namespace vorta {

namespace Live {
enum : int32_t {
    Controllers = 0,      // 0..9: globals ControllerSlot0..9 as 2v - 1
    GlideControl = 11,    // 2v - 1 of global GlideControl
    KnobOffsets = 15,     // 15..29: knob target t writes 15 + t
    MonoEngineMode = 30,  // global MonoEngineMode
    AlternativeMode = 31, // global AlternativeMode
    Expression = 32,      // expression gain
    TempoFactor = 33,     // 120 / tempo
    Tempo = 34,
    QuarterNotesPerSample = 35,
    LfoRouting = 36,  // 1 when bit 2 of the LFO routing is set
    TopKeyPitch = 38, // the insert effects' control link points here (and at 39)
    RotorPosition = 39,
    VelocityBalance = 40, // global VelocityBalance - 0.375
    ScaleMode = 41,
    ContentChanged = 42,
    Controller130 = 43,
};

// The controller slots among entries 0..14: a part reads slot k as the controller of the
// ids it scales, and Live::KnobOffsets + k as their knob offset. Globals ControllerSlot0..9
// write slots 0..9 and GlideControl slot 11; knob target k sets slot k again. Slot 12
// scales nothing (knob target 12 detunes or turns the rotary instead).
enum : int32_t {
    WaveValueSlot = 0, // a sample map's key offset in its place
    LfoRateSlot = 1,   // the global LFOs' rates too while the LFO routing sends them here
    CutoffSlot = 2,
    ResonanceSlot = 3,
    FilterEnvAmountSlot = 4,
    FilterAttackSlot = 5,
    FilterDecaySlot = 6, // the filter's decay and release
    AmpAttackSlot = 7,
    AmpDecaySlot = 8,
    AmpReleaseSlot = 9,
    StartPositionSlot = 10,
    GlideRateSlot = GlideControl,
    AmpSustainSlot = 13,
    FilterSustainSlot = 14,
};
}

} // namespace vorta
