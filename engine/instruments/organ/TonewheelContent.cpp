#include "engine/instruments/organ/TonewheelContent.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

int32_t read32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8
                                | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

bool parseTonewheelContent(const uint8_t* data, size_t size, TonewheelContent& out)
{
    if (!data || size < static_cast<size_t>(TonewheelContent::kHeaderBytes))
        return false;
    TonewheelContent c;
    const int32_t bits = read32(data + 4);
    std::memcpy(&c.logRate, &bits, 4);
    if (!std::isfinite(c.logRate) || std::fabs(c.logRate) > 2.7726f) // ln 16
        return false;
    const int64_t units = static_cast<int64_t>(size / 2);
    for (int32_t g = 0; g < TonewheelContent::kGroups; ++g) {
        const int64_t start = read32(data + 16 + 4 * g);
        const int64_t length = read32(data + 64 + 4 * g);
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
