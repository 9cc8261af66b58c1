#pragma once
// The REX loop player's pattern: a variation of up to 92 slice events in time order, with
// the loop end in beats. The 2,952-byte record is what editors and saved states exchange;
// the reader checks a block against it before anything is taken. The timing rules the
// player and its display share (quantize shift, pass length) and the randomizer live here
// too, so that both threads compute them alike.

#include "engine/core/base/Random15.h"

#include <cstdint>

namespace Vesk::Z6 {

struct RexEvent {
    uint8_t kind = 0x10; // 0x10 note, 0x80 note-off
    uint8_t note = 24;   // 24 + slice when imported
    uint8_t velocity = 100;
    uint8_t zero[5] = {};
    float pitch = 0.0f;
    float gain = 1.0f;
    int32_t zero16 = 0;
    int32_t slice = 0;
    float time = 0.0f; // beats
    int32_t flags = 0; // bit 0 muted

    bool muted() const { return (flags & 1) != 0; }
};
static_assert(sizeof(RexEvent) == 32, "the event record is 32 bytes");

struct RexVariation {
    static constexpr int32_t kEvents = 92;
    static constexpr int32_t kHeader = 8;
    static constexpr int32_t kBytes = kHeader + kEvents * 32;

    int32_t count = 0;
    float loopEnd = 4.0f;
    RexEvent events[kEvents];

    int32_t blockLength() const { return kHeader + count * 32; }
    bool empty() const { return count <= 0; }
};
static_assert(sizeof(RexVariation) == RexVariation::kBytes, "the variation record is 2,952 bytes");

namespace RexPattern {

// Loop ends and event times beyond this many beats are no loop anyone made.
constexpr float kLongestLoop = 1024.0f;

// Takes a variation block: count x 32 + 8 bytes (up to the full 2,952-byte record), a count
// of 0..92, a loop end and event times that are finite and within the longest loop, and
// only note and note-off kinds with notes 0..127. False, with out untouched, for anything
// else. The zero fields are made 0, velocities held to 0..127, slices to 0..91 and the
// flags to bit 0.
bool read(const void* data, int32_t length, RexVariation& out);

// The slice i, note 24 + i event at time t the import and the defaults make.
RexEvent sliceEvent(int32_t i, float time);

// Quantize shift of time t on grid g (beats): towards the nearer grid line; 0 below a
// 0.1-beat grid.
double quantizeShift(double t, double grid);

// The loop length: variation 1's loop end, cut to `bars` bars when that is shorter.
double loopLength(const RexVariation& first, int32_t bars, double barLength);

// Events from the start that begin more than 0.05 beat before the loop length.
int32_t eventsPerPass(const RexVariation& v, double loopLength);

struct Shape {
    float swingDepth = 0.0f;
    float swingStep = 0.25f;
    float quantizeDepth = 0.0f;
    float quantizeGrid = 0.125f;
};

// Where an event plays: its time quantized and swung.
double playedTime(double time, const Shape& shape);

// The editor's display table (1,480 bytes): events per pass, loop length, then per event
// the played time, the duration to the next unmuted sound, the slice and 1 for unmuted.
constexpr int32_t kDisplayBytes = 8 + 4 * RexVariation::kEvents * 4;
void buildDisplay(const RexVariation& v, double loopLength, int32_t perPass, const Shape& shape,
                  uint8_t out[kDisplayBytes]);

// One randomize step of a variation against its stored copy; counter 0..9 selects the
// scheme and is advanced.
void randomize(RexVariation& live, const RexVariation& stored, double loopLength, int32_t& counter, Random15& random);

} // namespace RexPattern

} // namespace Vesk::Z6
