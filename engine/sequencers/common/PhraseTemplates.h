#pragma once
// The one-bar material the sequencers' randomizers compose new phrases from: 22 rhythm
// cells (note starts and lengths within a bar of 4 beats) and 32 melody contours (an
// interval in semitones for each sixteenth of the bar).

#include <cstdint>

namespace Vesk::Z6::PhraseTemplates {

constexpr int32_t kRhythmCount = 22;
constexpr int32_t kContourCount = 32;
constexpr int32_t kMaxCellNotes = 16;

struct CellNote {
    float start;
    float length;
};
struct RhythmCell {
    int32_t count;
    CellNote notes[kMaxCellNotes];
};

extern const RhythmCell kRhythms[kRhythmCount];
extern const int8_t kContours[kContourCount][16];

// Features for choosing a cell or contour that resembles a pattern.
float rhythmDensity(int32_t r);    // notes / 16
float rhythmHalfLength(int32_t r); // half the mean note length
float contourMovement(int32_t c);  // sum of the 15 neighbour steps / 180
// (highest - lowest of the first `steps` steps) / 15
float contourRange(int32_t c, int32_t steps = 15);

} // namespace Vesk::Z6::PhraseTemplates
