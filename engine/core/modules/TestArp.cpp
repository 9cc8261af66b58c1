/*
 * Mirrors the key of plain note-ons and note-offs, so 60 becomes 67, and lets the base class
 * deliver the result.
 */
#include "engine/core/modules/TestArp.h"

#include "engine/core/modules/NoteEvent.h"

#include <cstring>

namespace Vesk::Z6 {

bool TestArp::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    const uint8_t kind = bytes[0] & 0xF0;
    // Other kinds pass on unmirrored, and the answer is true whatever the base says.
    if (kind != EventKind::NoteOn && kind != EventKind::MidiNoteOff && kind != EventKind::MidiNoteOn) {
        Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
        return true;
    }
    // The children get a mirrored copy; the caller's event stays as it was.
    alignas(Z6NoteEvent) uint8_t mirrored[sizeof(Z6NoteEvent)];
    // An engine note-on is copied as the whole record, so the caller's buffer must hold all 52
    // bytes; a MIDI message has three.
    const size_t length = kind == EventKind::NoteOn ? sizeof(Z6NoteEvent) : 3;
    std::memcpy(mirrored, bytes, length);
    mirrored[1] = static_cast<uint8_t>(127 - bytes[1]);
    Z6MidiPart::handleMidiEvent(mirrored, offset, fromHost);
    return true;
}

vqDSP* TestArp::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new TestArp(parent, streamInfo);
}

} // namespace Vesk::Z6
