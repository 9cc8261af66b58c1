#pragma once
// One monophonic piano-roll pattern: up to 64 notes with per-note velocity, pan, filter,
// decay and glide, sorted by start, over a loop of whole beats within 16 beats. The record
// is also the pattern block the sequencer stores in the patch state and exchanges with its
// editor (little-endian, 2316 bytes at most), so its layout is fixed.
//
// The operations keep a pattern monophonic: an inserted or moved note wins over the notes
// it overlaps. None allocates.

#include <cstdint>

namespace Vesk::Z6 {

struct PianoRollEvent {
    enum Flag : int32_t { Muted = 1, Glide = 2, HeldWhileRecording = 4 };

    float start = 0.0f;   // beats from the pattern start
    float length = 0.25f; // beats
    int32_t note = 0;     // MIDI note - 48
    float velocity = 1.0f;
    int32_t reserved = 0;
    float pan = 0.0f;    // -1..1
    float filter = 1.0f; // 0..1
    float decay = 1.0f;  // 0..1
    int32_t flags = 0;
};
static_assert(sizeof(PianoRollEvent) == 36, "36-byte events");

struct PianoRollPattern {
    static constexpr int32_t kMaxEvents = 64;
    static constexpr int32_t kHeaderSize = 12;

    int32_t count = 0;
    float loopEnd = 8.0f;
    float loopStart = 0.0f;
    PianoRollEvent events[kMaxEvents] = {};

    // Bytes of the block up to the last event in use.
    int32_t blockLength() const { return kHeaderSize + count * static_cast<int32_t>(sizeof(PianoRollEvent)); }
};
static_assert(sizeof(PianoRollPattern) == 2316, "2316-byte pattern blocks");

namespace PianoRoll {

constexpr int32_t kPatterns = 12;
constexpr int32_t kNameSize = 128;
constexpr int32_t kMaxNameLength = 125;

// A pattern block as it arrives from the patch state or an editor: 0 <= count <= 64, the
// events it counts inside the block, a loop 0 <= start < end <= 16, and every time and value
// a finite number; notes, velocity, pan, filter and decay outside their ranges are clamped
// into them, flag bits that mean nothing are cleared and the reserved field is 0. Blocks longer than a pattern are read
// up to the pattern's size. On success the block is copied over the start of out (event slots past the block keep what
// they held); on failure out is untouched.
bool readBlock(const void* data, int32_t length, PianoRollPattern& out);
// A note from outside (a block, an editing command) held to the keyboard, MIDI 0..127: notes
// are stored relative to MIDI note 48.
inline int32_t keyboardNote(int32_t note) { return note < -48 ? -48 : (note > 127 - 48 ? 127 - 48 : note); }

// Moves event index to its place by start (an exchange sort over the whole pattern, not
// stable for equal starts); answers its new index. tracked, when given, follows its event.
int32_t sortIntoPlace(PianoRollPattern& p, int32_t index, int32_t* tracked = nullptr);
// Deletes event i; tracked, when given, follows its event (-1 when it was the one deleted).
void deleteEvent(PianoRollPattern& p, int32_t i, int32_t* tracked = nullptr);
// Makes event index win over every note it overlaps: notes starting inside it go, notes
// reaching into it are cut where it starts (or go when less than a grid step would be
// left). Answers the event's new index; tracked follows its event.
int32_t resolveOverlaps(PianoRollPattern& p, int32_t index, float grid, int32_t* tracked = nullptr);
// Appends e, sorts it in and resolves its overlaps; answers its index, -1 when the pattern
// is full.
int32_t insert(PianoRollPattern& p, const PianoRollEvent& e, float grid, int32_t* tracked = nullptr);
// The first event starting at or after the loop start, when it starts more than 0.05 beats
// before the loop end; else -1.
int32_t firstLoopEvent(const PianoRollPattern& p);
// Moves every note to the nearest tone of the minor (or major) triad on the pattern's
// lowest note: root before third before fifth on equal distance.
void fitToTriad(PianoRollPattern& p, bool minor);
// The lowest stored note, or fallback for an empty pattern.
int32_t lowestNote(const PianoRollPattern& p, int32_t fallback);

} // namespace PianoRoll

} // namespace Vesk::Z6
