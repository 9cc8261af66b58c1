#pragma once
// Four-character codes: chunk ids, data tags and notice tags are 32-bit values with the
// first character in the highest byte ('chnk' = 0x63686E6B), compared as integers.

#include <cstdint>

namespace vesk {

constexpr int32_t fourCC(const char (&code)[5])
{
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24)
                                | (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16)
                                | (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8)
                                | static_cast<uint32_t>(static_cast<unsigned char>(code[3])));
}

} // namespace vesk
