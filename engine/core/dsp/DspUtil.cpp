/*
 * Draws folded normal values by the polar rejection method and reverses the bytes of words in a
 * buffer.
 */
#include "engine/core/dsp/DspUtil.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

float gaussianRandom(Random15& random)
{
    float u, s;
    do {
        u = random.bipolar();
        const float v = random.bipolar();
        // Above 1 the root below would be of a negative number, and at 0 the logarithm is not
        // finite.
        s = u * u + v * v;
    } while (s >= 1.0f || s == 0.0f);
    const float r = std::fabs(static_cast<float>(std::sqrt(-2.0 * std::log(static_cast<double>(s)) / s)) * u * 0.6f);
    if (r > 1.0f)
        return random.unit();
    return r;
}

void byteSwap32Array(void* data, int32_t count)
{
    auto* bytes = static_cast<uint8_t*>(data);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t word;
        // Going through memcpy lets data have any alignment.
        std::memcpy(&word, bytes + 4 * i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(bytes + 4 * i, &word, 4);
    }
}

} // namespace Vesk::Z6
