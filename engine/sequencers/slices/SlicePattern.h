#pragma once
// The slice sequencer's pattern: a variation of up to 208 slice events in time order, each
// naming the slice of a cut loop that sounds then and how (level, pitch, pan, filter,
// decay, direction), with the variation's loop end and loop start. The 9,996-byte record is
// the unit of variation blocks, undo states, randomize snapshots and the clipboard.
//
// What both threads and the editor need of a variation lives here: the checked block
// reader, the restart and end indexes, the display table, the imports from a Standard MIDI
// File and from a loop's slices, the export, and the randomizer.

#include "engine/core/base/Random15.h"

#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

class MidiFileReader;
class MidiFileWriter;

struct SliceEvent {
    enum Flag : int32_t { Muted = 1, Reverse = 4, AuditionPending = 8 };
    static constexpr float kImportLevel = 0.78f;

    float time = 0.0f;  // beats from the start of the variation
    int32_t slice = 0;  // the child note is slice + 48
    int32_t source = 0; // the slice's index in the material it came from
    int32_t flags = 0;
    float level = kImportLevel;
    float pitch = 0.0f; // -1..1, x 24 semitones
    float pan = 0.0f;   // -1..1
    float filter = 1.0f;
    float decay = 1.0f;
    int32_t reserved[3] = {};

    bool muted() const { return (flags & Muted) != 0; }
    bool reversed() const { return (flags & Reverse) != 0; }
};
static_assert(sizeof(SliceEvent) == 48, "slice events are 48 bytes");

struct SliceVariation {
    static constexpr int32_t kEvents = 208;
    static constexpr int32_t kBytes = 8 + kEvents * 48 + 4;
    static constexpr float kLongest = 16.0f; // beats

    int32_t count = 0;
    float loopEnd = 4.0f;
    SliceEvent events[kEvents];
    float loopStart = 0.0f;

    bool empty() const { return count <= 0; }
    double loopLength() const { return static_cast<double>(loopEnd) - loopStart; }
    // The variation block: count x 48 + 8 bytes of count, loop end and events, then the loop
    // start (12 bytes more than the events in all).
    int32_t blockLength() const { return count * 48 + 12; }
    void writeBlock(uint8_t* out) const;
};
static_assert(sizeof(SliceVariation) == SliceVariation::kBytes, "the variation record is 9,996 bytes");

// The 44-byte per-event record an editor keeps across a MIDI export and import.
struct SliceParameterRecord {
    float pitch = 0.0f;
    float decay = 1.0f;
    float filter = 1.0f;
    float one = 1.0f;
    float pan = 0.0f;
    float reverse = 0.0f;
    float zero24 = 0.0f;
    float unused = 0.0f;
    float grid = 0.25f;
    float zero36 = 0.0f;
    float zero40 = 0.0f;
};
static_assert(sizeof(SliceParameterRecord) == 44, "44-byte records");

namespace SlicePattern {

// Slice numbers a slice note can carry (note = slice + 48, 0..255).
constexpr int32_t kLowestSlice = -48;
constexpr int32_t kHighestSlice = 207;

// Takes a variation block: count x 48 + 8 bytes, optionally the loop start behind them
// (taken when 0.1..16, else 0), up to the whole 9,996-byte record. The count must be
// 0..208, the loop end and every time and value finite; times are kept within 0..16, slices
// within -48..207, source indexes within 0..207, values within their ranges, the flags to
// muted and reverse and the reserved words 0. False, out untouched, for anything else.
bool readBlock(const void* data, int32_t length, SliceVariation& out);

// The first event at or after the loop start (within 0.01 beat) that begins more than 0.05
// beat before the loop end, or -1.
int32_t restartIndex(const SliceVariation& v);
// The first event later than loop end - 0.05 beat (the count when there is none).
int32_t endIndex(const SliceVariation& v);

// Orders the events by time (stable).
void sort(SliceVariation& v);
// A default event: level as given, pitch 0, pan 0, filter 1, decay 1, no flags.
SliceEvent defaultEvent(float time, int32_t slice, float level);
// Removes event i.
void erase(SliceVariation& v, int32_t i);
// Inserts e in time order; its index, or -1 when the variation is full.
int32_t insert(SliceVariation& v, const SliceEvent& e);

// The display table (4,180 bytes) of a variation; view selects the value shown (0 level,
// 1 pitch, 2 filter, 3 decay, 4 pan, 5 reverse).
constexpr int32_t kDisplayBytes = 20 + 5 * SliceVariation::kEvents * 4;
void buildDisplay(const SliceVariation& v, int32_t view, uint8_t out[kDisplayBytes]);

// A loop's slices (positions in beats; tags: each slice's source value) as a variation:
// the loop end on whole bars up to 16 beats, one event per slice before it. False with no
// change when there are more than 208 slices.
bool fromSlices(const std::vector<float>& beats, const std::vector<int32_t>& sources, SliceVariation& v,
                uint8_t tags[SliceVariation::kEvents]);

// A Standard MIDI File's merged events as a variation; records: kept event parameters
// (used when they match the note count). twoChannels: only the first two channels, the
// second playing slices from 128, its tags written to tags.
void fromMidi(const MidiFileReader& reader, double barLength, bool twoChannels,
              const std::vector<SliceParameterRecord>& records, SliceVariation& v,
              uint8_t tags[SliceVariation::kEvents]);

// The variation as a Standard MIDI File image (format 1, two tracks), or null.
const uint8_t* toMidi(MidiFileWriter& writer, const SliceVariation& v, const uint8_t tags[SliceVariation::kEvents],
                      double beatsPerMinute, int32_t& length);

// The event parameter records of the unmuted events within the loop.
std::vector<SliceParameterRecord> parameterRecords(const SliceVariation& v, float grid);

struct RandomSettings {
    float depth = 0.3f;
    bool reorder = true;
    bool level = false, pitch = false, filter = false, decay = false, pan = false, reverse = false;
};

// One randomize step: first is the pattern before the series began; counter 0..9 selects
// the scheme and is advanced.
void randomize(SliceVariation& v, const SliceVariation& first, const RandomSettings& s, int32_t& counter,
               Random15& random);

} // namespace SlicePattern

} // namespace Vesk::Z6
