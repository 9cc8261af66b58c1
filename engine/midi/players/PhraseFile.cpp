/*
 * Turns a Standard MIDI File image into the time-ordered event list that the players loop over,
 * with its length rounded up to whole bars. Events of other kinds are dropped, and a file that
 * yields none gives length 0.
 */
#include "engine/midi/players/PhraseFile.h"

#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/SameTimeNotes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace Vesk::Z6 {

// The combined value runs from -8192 to 8191. Dividing by 8064 above the centre lets a wheel that
// sends only the high byte reach the top: data2 127 with data1 0 gives 63 * 128 = 8064, so 1.0.
float PhraseFile::bendValue(uint8_t data1, uint8_t data2)
{
    const int32_t e = (data1 & 0x7F) + ((data2 & 0x7F) - 64) * 128;
    if (e > 8064)
        return 1.0f;
    return e > 0 ? static_cast<float>(e) / 8064.0f : static_cast<float>(e) / 8192.0f;
}

FilePhrase PhraseFile::load(const uint8_t* bytes, int32_t length, bool notesOnly, double barLength)
{
    FilePhrase slot;
    if (!bytes || length <= 0)
        return slot;
    // The reader may modify the image it parses: it gets its own copy.
    std::vector<uint8_t> image(bytes, bytes + length);
    MidiFileReader reader(image.data(), length);
    reader.mergeTracks();
    const MidiFileEvent* events = reader.events(0);
    const int32_t n = events ? reader.eventCount(0) : 0;
    for (int32_t i = 0; i < n; ++i) {
        const MidiFileEvent& in = events[i];
        const uint8_t kind = in.status & 0xF0;
        if (!std::isfinite(in.time) || in.status < 0x80 || in.status > 0xEF)
            continue;
        FilePhraseEvent e;
        e.time = static_cast<float>(in.time);
        if (kind == 0x90 && (in.data2 & 0x7F) > 0) {
            const Z6NoteEvent note = Z6NoteEvent::noteOn(in.data1 & 0x7F, in.data2 & 0x7F);
            std::memcpy(e.bytes, note.bytes(), 32);
        } else if (kind == 0x80 || kind == 0x90) {
            // A note-on with velocity 0 ends a note and gets release velocity 0.
            e.bytes[0] = 0x80;
            e.bytes[1] = in.data1 & 0x7F;
            e.bytes[2] = kind == 0x80 ? in.data2 & 0x7F : 0;
        } else if (kind == 0xB0 && !notesOnly) {
            e.bytes[0] = 0xB0;
            e.bytes[1] = in.data1 & 0x7F;
            e.bytes[2] = in.data2 & 0x7F;
        } else if (kind == 0xE0 && !notesOnly) {
            Z6PitchEvent bend;
            // PhrasePlayer replaces these ranges with the live bend's when it plays the event.
            bend.bendRangeUp = 12;
            bend.bendRangeDown = 12;
            bend.bend = bendValue(in.data1, in.data2);
            bend.pitchOffset = 0.0f;
            std::memcpy(e.bytes, &bend, sizeof bend);
        } else {
            continue;
        }
        slot.events.push_back(e);
    }
    endSoundingNotesFirst(slot.events);
    const double bar = barLength > 0.0 && std::isfinite(barLength) ? barLength : 4.0;
    const double last = slot.events.empty() ? 0.0 : slot.events.back().time;
    // With bars of 4, a last event at 3.5 gives length 4 and one at 4.0 gives 8.
    slot.length = static_cast<float>((std::floor(last / bar) + 1.0) * bar);
    if (slot.events.empty())
        slot.length = 0.0f;
    return slot;
}

} // namespace Vesk::Z6
