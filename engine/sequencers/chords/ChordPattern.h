#pragma once
// The chord sequencer's pattern: up to 512 timed note-on and note-off events whose keys are
// playing commands (strum, bass, arpeggio step...) rather than pitches, with a loop range.
// The 6,156-byte block is what editors, saved states and the bank exchange. Here: the checked
// block reader, the notes view the editing operations work on, the bar and phrase macros,
// and the import of a Standard MIDI File.

#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

class MidiFileReader;

struct ChordEvent {
    uint8_t status = 0x90; // 0x90 note-on, 0x80 note-off
    uint8_t key = 0;       // the playing command
    uint8_t velocity = 0;
    uint8_t strum = 0; // 0..2
    float time = 0.0f; // beats
    int32_t flags = 0; // bit 0 muted

    bool noteOn() const { return status == 0x90; }
    bool noteOff() const { return status == 0x80; }
    // A note-on with a command; key 0 counts as no event.
    bool playable() const { return status == 0x90 && key != 0; }
    bool muted() const { return (flags & 1) != 0; }
};
static_assert(sizeof(ChordEvent) == 12, "chord events are 12 bytes");

struct ChordPatternBlock {
    static constexpr int32_t kEvents = 512;
    static constexpr int32_t kBytes = 12 + kEvents * 12;

    int32_t count = 0;
    float loopStart = 0.0f;
    float loopEnd = 4.0f;
    ChordEvent events[kEvents];

    int32_t blockLength() const { return 12 + count * 12; }
};
static_assert(sizeof(ChordPatternBlock) == ChordPatternBlock::kBytes, "the pattern block is 6,156 bytes");

// One chord of the notes view: a note-on with the note-off that ends it.
struct ChordNote {
    float start = 0.0f;
    float length = 0.0f;
    uint8_t key = 0;
    uint8_t velocity = 0;
    uint8_t strum = 0;
    int32_t flags = 0;
};

namespace ChordPattern {

// Commands are 0..126: events of key 127 have no command and are dropped.
constexpr int32_t kCommands = 127;
constexpr int32_t kMacroNotes = 128;

// An empty pattern over 0..4 beats.
void clear(ChordPatternBlock& p);
// Takes a pattern block: a count of 0..512 whose events lie within the block (a header-only
// block holds no events; a block of 20 bytes or less with events is no pattern). False, with
// the pattern emptied, for anything else. Events of key 127, events whose time is no
// number and events that are neither note-ons nor note-offs are dropped; times and the loop
// are kept within 0..16, velocities within 1..127 (a note-off's 0..127), strum types within
// 0..2, the flags to bit 0.
bool read(const void* data, int32_t length, ChordPatternBlock& out);

// The first playable event, with the loop-start condition or without: -1 for none.
int32_t firstPlayable(const ChordPatternBlock& p, bool fromLoopStart);
// The first note-off of event i's key after it, or -1.
int32_t noteOffAfter(const ChordPatternBlock& p, int32_t i);
// Event index of the n-th note-on, or -1.
int32_t noteOnIndex(const ChordPatternBlock& p, int32_t n);
// The number of note-ons before event i.
int32_t noteOnOrdinal(const ChordPatternBlock& p, int32_t i);

std::vector<ChordNote> notes(const ChordPatternBlock& p);
// Writes the notes back as note-on and note-off pairs in time order; limitEnd keeps every
// note-off before beat 16.
void write(ChordPatternBlock& p, const std::vector<ChordNote>& notes, bool limitEnd);
void sort(ChordPatternBlock& p);

// The editing operations; each answers as the pattern model does.
int32_t insertChord(ChordPatternBlock& p, float start, uint8_t key, uint8_t velocity);
void deleteChord(ChordPatternBlock& p, int32_t cell);
void setChord(ChordPatternBlock& p, int32_t note, float start, uint8_t key);
void fill(ChordPatternBlock& p);
void copyBar(const ChordPatternBlock& p, int32_t bar, std::vector<ChordNote>& clipboard);
void pasteBar(ChordPatternBlock& p, int32_t bar, const std::vector<ChordNote>& clipboard);

// A Standard MIDI File's merged events as the pattern (loop 0 to the bar after the last
// note, at most 16 beats); an unreadable file gives an empty pattern of one bar.
void importMidi(const MidiFileReader& reader, double barLength, ChordPatternBlock& p);

} // namespace ChordPattern

} // namespace Vesk::Z6
