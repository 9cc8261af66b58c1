/*
 * Checks a content file's header and copies its rate and group table out. The result points into
 * the caller's bytes instead of copying them, so those bytes must outlive it.
 */
#include "engine/instruments/organ/TonewheelContent.h"

#include "engine/core/base/ByteOrder.h"

#include <cmath>

namespace Vesk::Z6 {

using ByteOrder::f32le;
using ByteOrder::i32le;

bool parseTonewheelContent(const uint8_t* data, size_t size, TonewheelContent& out)
{
    if (!data || size < static_cast<size_t>(TonewheelContent::kHeaderBytes))
        return false;
    TonewheelContent c;
    c.logRate = f32le(data + 4);
    if (!std::isfinite(c.logRate) || std::fabs(c.logRate) > 2.7726f) // ln 16
        return false;
    const int64_t units = static_cast<int64_t>(size / 2);
    for (int32_t g = 0; g < TonewheelContent::kGroups; ++g) {
        // Both are widened to 64 bits so that start + length cannot overflow before it is compared
        // with the file's size in whole 16-bit values.
        const int64_t start = i32le(data + 16 + 4 * g);
        const int64_t length = i32le(data + 64 + 4 * g);
        if (start < TonewheelContent::kHeaderBytes / 2 || length <= 0 || length % TonewheelContent::kSlots != 0
            || start + length > units)
            return false;
        c.start[g] = static_cast<int32_t>(start);
        c.length[g] = static_cast<int32_t>(length);
    }
    c.data = data;
    out = c;
    return true;
}

} // namespace Vesk::Z6
