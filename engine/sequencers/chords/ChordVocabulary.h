#pragma once
// The chord sequencer's musical vocabulary: 26 chord types with their intervals and names,
// the major and minor scale rows, the recognition table that names the chord a set of keys
// forms, the table that builds a chord from one key of a scale, and the nearest chord that
// fits the scale. Constant data and pure functions; the nearest-chord table is computed once.

#include <cstdint>

namespace Vesk::Z6 {

struct ChordState {
    int32_t type = 0;   // 0..25
    int32_t root = 0;   // pitch class
    int32_t octave = 0; // key / 12
};

namespace ChordVocabulary {

constexpr int32_t kTypes = 26;
constexpr int32_t kLowKey = 36; // keys below start nothing; 36..47 select patterns

// The intervals of a type, ending at the first negative entry.
const int8_t* intervals(int32_t type);
int32_t intervalCount(int32_t type);
const char* suffix(int32_t type);
// 0 in the scale, else the shift to the chosen scale tone; by pitch class from the key root.
int32_t scaleShift(int32_t row, int32_t degree);
bool blackKey(int32_t pitchClass);

// "C", "D#min7": root name (a blank for root -1) and the type's suffix, into 16 bytes.
void chordName(int32_t root, int32_t type, char (&text)[16]);

struct Scale {
    int32_t row = 1;  // 0 major, 1 minor
    int32_t root = 0; // key root
};

// The chord of the held keys (keys below 48 are ignored); chord keeps its root and type when
// no key counts. correct: map the result to the nearest chord of the scale.
void detect(const uint8_t* keys, int32_t count, bool correct, const Scale& scale, ChordState& chord);
// The chord of one key in the scale (column = Add76 level x 4 + Add9 level); false for a key
// below 48, which leaves chord alone.
bool create(int32_t key, const Scale& scale, int32_t column, ChordState& chord);
// The chord moved to the nearest one that fits the scale.
void correct(const Scale& scale, ChordState& chord);
// The cost of taking type t shifted by s for a chord of type o on degree r.
int32_t distance(int32_t degree, int32_t candidate, int32_t shift, int32_t source, int32_t row);

} // namespace ChordVocabulary

} // namespace Vesk::Z6
