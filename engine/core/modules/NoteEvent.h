#pragma once
// Engine events as they travel to a part's MIDI input. The first byte tells them apart:
// below 0x80 an engine event whose kind is the high nibble, from 0x80 on a plain
// three-byte MIDI message with its channel nibble cleared.
//
// The note record is read by byte position across the module library, so its layout is
// fixed. Its first 32 bytes are the note-on the patch builds; the extended note-on (kind
// 0x60) that players and sequencers send carries five more floats after them, so the
// record is sized for the longest reader.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vesk::Z6 {

namespace EventKind {
enum : uint8_t {
    NoteOn = 0x10,         // engine note-on (low nibble: channel, 0 from the patch)
    KeyPitchOffset = 0x20, // per-note tune
    Pitch = 0x30,          // the patch's pitch event
    ExtendedNoteOn = 0x60, // note-on followed by pan, brightness, decay, length, 1.0
    MidiNoteOff = 0x80,
    MidiNoteOn = 0x90,
    MidiController = 0xB0,
};
}

struct Z6NoteEvent {
    uint8_t kind = 0;      // 0: kind (high nibble) and channel
    uint8_t key = 0;       // 1: key as received, not transposed
    uint8_t velocity = 0;  // 2
    uint8_t flags = 0;     // 3
    int32_t transpose = 0; // 4: semitones; receivers add it to the key
    union {                // 8: the patch writes a time; generators a fine pitch
        int32_t time;      //    samples from the start of the block
        float pitchOffset; //    semitones
    };
    float gain = 1.0f;          // 12: product of the range gains
    uint8_t trigger = 0;        // 16: generator flag (one-shot, retrigger, grouping)
    uint8_t reserved17[3] = {}; // 17
    int32_t sliceIndex = 0;     // 20: explicit slice + 1, 0 = by key
    uint8_t byte24 = 0;         // 24
    uint8_t reserved25[3] = {}; // 25
    int32_t alternation = 0;    // 28: alternation + 1, 0 none
    // Extended note-on only.
    float pan = 0.5f;        // 32: 0..1, 0.5 centre
    float brightness = 1.0f; // 36: cutoff factor
    float decay = 1.0f;      // 40: decay factor
    float length = 0.0f;     // 44: quarter notes (reverse length or start offset)
    float extra = 1.0f;      // 48

    Z6NoteEvent() : time(0) {}

    static Z6NoteEvent noteOn(uint8_t key, uint8_t velocity, int32_t transpose = 0, float gain = 1.0f)
    {
        Z6NoteEvent e;
        e.kind = EventKind::NoteOn;
        e.key = key;
        e.velocity = velocity;
        e.transpose = transpose;
        e.gain = gain;
        return e;
    }

    uint8_t kindNibble() const { return kind & 0xF0; }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
};

static_assert(offsetof(Z6NoteEvent, kind) == 0);
static_assert(offsetof(Z6NoteEvent, key) == 1);
static_assert(offsetof(Z6NoteEvent, velocity) == 2);
static_assert(offsetof(Z6NoteEvent, flags) == 3);
static_assert(offsetof(Z6NoteEvent, transpose) == 4);
static_assert(offsetof(Z6NoteEvent, time) == 8);
static_assert(offsetof(Z6NoteEvent, pitchOffset) == 8);
static_assert(offsetof(Z6NoteEvent, gain) == 12);
static_assert(offsetof(Z6NoteEvent, trigger) == 16);
static_assert(offsetof(Z6NoteEvent, sliceIndex) == 20);
static_assert(offsetof(Z6NoteEvent, byte24) == 24);
static_assert(offsetof(Z6NoteEvent, alternation) == 28);
static_assert(offsetof(Z6NoteEvent, pan) == 32);
static_assert(offsetof(Z6NoteEvent, brightness) == 36);
static_assert(offsetof(Z6NoteEvent, decay) == 40);
static_assert(offsetof(Z6NoteEvent, length) == 44);
static_assert(offsetof(Z6NoteEvent, extra) == 48);
static_assert(sizeof(Z6NoteEvent) == 52);

// The patch's pitch event (kind 0x30), 12 bytes used.
struct Z6PitchEvent {
    uint8_t kind = EventKind::Pitch;
    uint8_t bendRangeUp = 2;   // semitones
    uint8_t bendRangeDown = 2; // semitones
    uint8_t zero = 0;
    float bend = 0.0f;        // -1..1
    float pitchOffset = 0.0f; // semitones
};
static_assert(offsetof(Z6PitchEvent, bend) == 4);
static_assert(offsetof(Z6PitchEvent, pitchOffset) == 8);
static_assert(sizeof(Z6PitchEvent) == 12);

} // namespace Vesk::Z6
