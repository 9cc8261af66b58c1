#pragma once
// The phrases of the MIDI-file players: a Standard MIDI File turned once, on the loading
// side, into a time-ordered list of prepared 32-byte engine events, so that playback only
// copies them into the event queue.

#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

// One phrase event: the engine event (note-on record, a three-byte MIDI message, or a pitch
// event) and its time in quarter notes from the phrase start.
struct FilePhraseEvent {
    uint8_t bytes[32] = {};
    float time = 0.0f;
};

struct FilePhrase {
    std::vector<FilePhraseEvent> events;
    float length = 0.0f; // quarter notes; 0 for an empty slot
};

namespace PhraseFile {
// The bend value of a file's pitch-bend data bytes: 1.0 at the top, else the 14-bit value
// about the centre over 8064 above it and 8192 below.
float bendValue(uint8_t data1, uint8_t data2);

// Reads the file from memory (any bytes: a malformed file gives an empty slot). Notes are
// always taken; controllers and pitch bends only when notesOnly is false. The length ends
// on the bar line after the last event, a whole bar later when it lies on one; barLength
// must be positive.
FilePhrase load(const uint8_t* bytes, int32_t length, bool notesOnly, double barLength);
} // namespace PhraseFile

} // namespace Vesk::Z6
