#pragma once
// How the chord sequencer spreads a chord over the keyboard: eight layouts ("Wide",
// "Piano", "Guitar", "Strings", "Brass", "3-Note", "2-Note", "Octaves") of up to three
// inversions for each of the 26 chord types, as note numbers over a root of C; and the step
// orders of its arpeggio commands by voice count. The voicing table is built once in code:
// the short layouts are written out, the four wide ones follow their shapes from the chord
// tones, with the rows the sound was tuned on written out.

#include <cstdint>

namespace Vesk::Z6::ChordVoicing {

constexpr int32_t kLayouts = 8;
constexpr int32_t kInversions = 3;
constexpr int32_t kEntries = 10;
enum Layout : int32_t { Wide, Piano, Guitar, Strings, Brass, ThreeNote, TwoNote, Octaves };

// The ten entries of a layout, type and inversion: notes above 0, the row ended by -1; an
// inversion whose first entry is -1 is empty.
const int32_t* row(int32_t layout, int32_t type, int32_t inversion);

// The four voice indexes of an arpeggio order for n voices (1..10): the first table has
// kinds 0..3, the second kinds 0..1.
const int8_t* firstOrder(int32_t voices, int32_t kind);
const int8_t* secondOrder(int32_t voices, int32_t kind);

} // namespace Vesk::Z6::ChordVoicing
