#pragma once
// Scale tunings as the scale tuning module reads them: one fixed 648-byte block made from
// a Scala scale (".scl") or a tuning text (".tun").

#include <cstdint>

namespace Vesk::Z6 {

// Little-endian on disk and in memory (the engine runs on little-endian hosts only).
struct TuningBlock {
    int32_t count;         // scale degrees (Scala) or highest note given (tuning text)
    int32_t reserved;      // 0
    float offsets[128];    // for note k: its pitch in semitones minus k
    char description[128]; // zero-terminated
};
static_assert(sizeof(TuningBlock) == 648, "the tuning block is a fixed 648-byte layout");

// Both readers take text (allocated with new uint8_t[]), free it and return a new block
// (new uint8_t[648]) with length set to 648, or null when the text cannot be a tuning
// (length is then left alone).
uint8_t* readScalaText(uint8_t* text, uint32_t& length);
uint8_t* readTuningText(uint8_t* text, uint32_t& length);

} // namespace Vesk::Z6
