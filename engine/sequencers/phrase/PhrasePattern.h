#pragma once
// A polyphonic phrase: up to 1024 timed note events with per-note level, pan, cutoff and
// decay, sorted by start, over a loop of at most 16 beats. The record is also the pattern
// block the phrase sequencer stores in the patch state (little-endian, 32780 bytes at most),
// so its layout is fixed. The list operations here are the ones the sequencer, its pattern
// model, its bank and its randomizer share; none allocates.

#include "engine/sequencers/common/PhraseNoteRecord.h"

#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

class MidiFileReader;
class MidiFileWriter;

struct PhraseEvent {
    enum Flag : uint32_t { Muted = 1, Legato = 2, Recording = 4, Edited = 0x80 };
    enum Controller : int32_t { ModWheel = 128, Sustain = 129, PitchBend = 130 };
    static constexpr int32_t kHighestNote = 79; // MIDI 127

    float start = 0.0f;   // beats
    float length = 0.25f; // beats
    int32_t note = 0;     // 0..79: MIDI 48 + note; 128..130: controller events
    float level = 1.0f;   // velocity 0..1; a controller's value
    float pan = 0.5f;     // 0..1
    float cutoff = 1.0f;
    float decay = 1.0f;
    uint32_t flags = 0;

    bool isController() const { return note >= ModWheel; }
};
static_assert(sizeof(PhraseEvent) == 32, "32-byte events");

struct PhrasePattern {
    static constexpr int32_t kMaxEvents = 1024;
    static constexpr int32_t kHeaderSize = 12;

    int32_t count = 0;
    float loopEnd = 8.0f;
    float loopStart = 0.0f;
    PhraseEvent events[kMaxEvents];

    int32_t blockLength() const { return kHeaderSize + count * static_cast<int32_t>(sizeof(PhraseEvent)); }
};
static_assert(sizeof(PhrasePattern) == 32780, "32780-byte pattern blocks");

namespace Phrase {

constexpr int32_t kPatterns = 12;
constexpr int32_t kNameSize = 128;
constexpr int32_t kMaxNameLength = 125;

// The eight-note phrase a new sequencer holds in pattern 1.
void defaultPhrase(PhrasePattern& p);

// A pattern block: 0 <= count <= 1024, count events inside the block, a loop
// 0 <= start < end <= 16, finite times and values, and every event a note 0..79 or a
// controller 128..130. On success count, loop and events go into out, flag bits that mean
// nothing cleared; on failure out is untouched.
bool readBlock(const void* data, int32_t length, PhrasePattern& out);

// Sorts by start (an exchange sort, not stable); answers the tracked event's new index.
int32_t sortEvents(PhrasePattern& p, int32_t tracked);
// Deletes event i; the trackers given follow their events (-1 for the deleted one).
void deleteEvent(PhrasePattern& p, int32_t i, int32_t* trackA = nullptr, int32_t* trackB = nullptr);
// Removes same-note overlaps: a protected event, a note being recorded or an edited one
// cuts or removes the other; answers the protected event's new index. Afterwards no event
// ends past beat 16 and no event carries the edited mark.
int32_t repairOverlaps(PhrasePattern& p, int32_t protectedIndex);
void removeControllerEvents(PhrasePattern& p);
// Every note an octave up (or down) where it stays within 0..79.
void shiftOctave(PhrasePattern& p, bool down);
// Every note to the nearest tone of the minor (or major) triad on the lowest note.
void snapToTriad(PhrasePattern& p, bool minor);
// Adds the transposition to every note, through the scale correction of kind and root
// (kind 0: none); a note that would leave 0..79 stays.
void bakeTransposition(PhrasePattern& p, int32_t transposition, int32_t scaleKind, int32_t root);
// Repeats the loop until the phrase fills 16 beats; false when it would pass 1024 events.
bool extendToFourBars(PhrasePattern& p);
// The first event at or after the loop start when it starts 0.05 beats or more before the
// loop end, else -1.
int32_t findLoopStartEvent(const PhrasePattern& p);
// Appends an event; with sort it is sorted in and overlaps are repaired around it, else it
// is marked edited. Answers its index, -1 when the pattern is full.
int32_t addEvent(PhrasePattern& p, float start, int32_t note, float level, bool sort, float length);

// Fills out from the merged track 0 of a parsed file. The records are used when there is
// one per note-on, and are consumed.
void importMidi(const MidiFileReader& reader, float grid, std::vector<PhraseNoteRecord>& records, PhrasePattern& out);
// The pattern's unmuted notes inside the loop as a two-track file; null when the writer
// holds nothing.
const uint8_t* writeMidiFile(MidiFileWriter& writer, const PhrasePattern& p, double beatsPerMinute, int32_t& length);
// One record per unmuted event inside the loop.
std::vector<PhraseNoteRecord> noteRecords(const PhrasePattern& p, float grid);

} // namespace Phrase
} // namespace Vesk::Z6
