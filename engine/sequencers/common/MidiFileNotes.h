#pragma once
// Whether an event read from a Standard MIDI File starts a note or ends one, as the
// sequencers' MIDI imports read them: a note-on at velocity 0 ends its note, as in MIDI.

#include "engine/core/content/midi/MidiFileEvent.h"

namespace Vesk::Z6 {

inline bool isNoteOn(const MidiFileEvent& e) { return (e.status & 0xF0) == 0x90 && e.data2 > 0; }
inline bool isNoteOff(const MidiFileEvent& e)
{
    return (e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.data2 == 0);
}

} // namespace Vesk::Z6
