#pragma once
// Mixing packed 24-bit samples into float buffers.

#include <cstdint>

namespace Vesk::Z6 {

// Adds each of count packed signed 24-bit samples x 2^-23 to output, stepping output by
// stride floats; bigEndian selects the byte order of input.
void accumulate24Bit(float* output, const uint8_t* input, int32_t count, bool bigEndian, int32_t stride);

} // namespace Vesk::Z6
