#pragma once
// Small numeric helpers of the engine.

#include "engine/core/base/Random15.h"

#include <cstdint>

namespace Vesk::Z6 {

// A value in 0..1 from a folded normal distribution (standard deviation 0.6); the rare
// draw above 1 is replaced by a uniform one.
float gaussianRandom(Random15& random);

// Reverses the byte order of count 32-bit words in place.
void byteSwap32Array(void* data, int32_t count);

} // namespace Vesk::Z6
