#pragma once
// Whether an event a sequencer hears on its MIDI input starts a key or ends one. Engine
// and MIDI note-ons count alike; a note-on at velocity 0 ends its key, as in MIDI.

#include "engine/core/modules/NoteEvent.h"

#include <cstdint>

namespace Vesk::Z6 {

// An engine or MIDI note-on with a velocity above 0.
inline bool startsKey(const uint8_t* bytes)
{
    const uint8_t kind = bytes[0] & 0xF0;
    return (kind == EventKind::NoteOn || kind == EventKind::MidiNoteOn) && bytes[2] > 0;
}

// A MIDI note-off, or an engine or MIDI note-on at velocity 0.
inline bool endsKey(const uint8_t* bytes)
{
    const uint8_t kind = bytes[0] & 0xF0;
    return kind == EventKind::MidiNoteOff
           || ((kind == EventKind::NoteOn || kind == EventKind::MidiNoteOn) && bytes[2] == 0);
}

} // namespace Vesk::Z6
