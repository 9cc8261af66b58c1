#pragma once
// Files of the REX stand-in's own format, for the loader and REX sample tests and the
// fuzz seeds.

#include "engine/core/content/rex/RexApi.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace rexfixtures {

struct Slice {
    int32_t position; // ticks, 15360 a quarter note
    int32_t length;   // frames
};

inline std::vector<uint8_t> loop(const RexInfo& info, const std::vector<Slice>& slices, int32_t result = 0)
{
    std::vector<uint8_t> b(8 + sizeof(RexInfo) + slices.size() * 8);
    std::memcpy(b.data(), "SRX1", 4);
    std::memcpy(b.data() + 4, &result, 4);
    std::memcpy(b.data() + 8, &info, sizeof info);
    for (size_t i = 0; i < slices.size(); ++i)
        std::memcpy(b.data() + 8 + sizeof info + 8 * i, &slices[i], 8);
    return b;
}

// A 4/4 loop at 44.1 kHz, tempo 120, with the slices given.
inline RexInfo info(int32_t slices, int32_t channels = 2, int32_t loopTempo = 120000)
{
    return RexInfo{channels, 44100, slices, 120000, loopTempo, 0, 4, 4, 16};
}

} // namespace rexfixtures
