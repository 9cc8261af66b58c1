/*
 * Copies before it frees, so data may lie inside the old block, and a throwing allocation leaves
 * target and old untouched.
 */
#include "engine/core/base/BlockCopy.h"

#include <cstring>

namespace Vesk::Z6 {

void assignBlockCopy(uint8_t*& target, const void* data, int32_t length, uint8_t* old)
{
    uint8_t* copy = nullptr;
    if (data && length > 0) {
        copy = new uint8_t[static_cast<size_t>(length)];
        std::memcpy(copy, data, static_cast<size_t>(length));
    }
    target = copy;
    if (old != copy)
        delete[] old;
}

} // namespace Vesk::Z6
