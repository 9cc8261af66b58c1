/*
 * Decodes packed 24-bit integers and adds them, scaled to the range from -1 to just below 1, to
 * what output already holds.
 */
#include "engine/core/content/audio/Accumulate24Bit.h"

namespace Vesk::Z6 {

void accumulate24Bit(float* output, const uint8_t* input, int32_t count, bool bigEndian, int32_t stride)
{
    constexpr float kScale = 1.0f / 8388608.0f;
    for (int32_t i = 0; i < count; ++i, input += 3, output += stride) {
        const uint32_t u = bigEndian ? (uint32_t(input[0]) << 16) | (uint32_t(input[1]) << 8) | input[2]
                                     : (uint32_t(input[2]) << 16) | (uint32_t(input[1]) << 8) | input[0];
        // Shifting up and back extends the sign bit: 0xFFFFFF becomes -1.
        const int32_t v = static_cast<int32_t>(u << 8) >> 8;
        *output += static_cast<float>(v) * kScale;
    }
}

} // namespace Vesk::Z6
