#pragma once
// The MIDI controller numbers the organ's engine and its phrase player act on, and the
// engine's own numbers above 127 that the phrase player sends it.

#include <cstdint>

namespace vorta {

namespace Cc {
enum : int32_t {
    ModWheel = 1,
    Breath = 2,
    Controller3 = 3,
    Foot = 4,
    PortamentoTime = 5,
    DataEntry = 6,
    Expression = 11,
    Sustain = 64,
    PortamentoOn = 65,
    Sostenuto = 66,
    SoftPedal = 67,
    PortamentoControl = 84, // the glide source's pitch, in semitones from key 60
    RpnLsb = 100,
    RpnMsb = 101,
    AllSoundOff = 120,
    ResetControllers = 121,
    AllNotesOff = 123,
    MonoOn = 126,
    PolyOn = 127,
    // The engine's own, from the phrase player's step table.
    StepControllerA = 128,
    StepControllerB = 129,
    StepRow = 130,
};
}

} // namespace vorta
