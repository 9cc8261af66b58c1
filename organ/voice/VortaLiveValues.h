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
}

} // namespace vorta
