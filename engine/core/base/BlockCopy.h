#pragma once
// Data blocks that modules keep a private copy of (curves, presets, texts an editor sends).

#include <cstdint>

namespace Vesk::Z6 {

// Makes target a fresh copy of length bytes of data, then frees old (normally the block
// target held before; allocated with new uint8_t[]). A length of 0 or less, or no data,
// leaves target null. Allocates: never on the audio thread.
void assignBlockCopy(uint8_t*& target, const void* data, int32_t length, uint8_t* old);

} // namespace Vesk::Z6
