#pragma once
// Builds groove template blocks as the master groove part reads them, in the little- or
// big-endian form: entries of (window start, window end, played time) in beats and a
// velocity, after a variable part of a given length.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace groovetest {

struct Entry {
    double windowStart, windowEnd, played;
    uint8_t velocity;
};

inline void putInt(std::vector<uint8_t>& b, std::size_t at, int32_t v, bool big)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(u >> (big ? 24 - 8 * i : 8 * i));
}

inline std::vector<uint8_t> grooveBlock(double loopBeats, const std::vector<Entry>& entries, bool big, uint8_t skip = 0)
{
    const double ticks = 960000.0;
    std::vector<uint8_t> b(86 + skip + 43 * entries.size(), 0);
    b[39] = 0xAB;
    b[40] = 0xCD;
    putInt(b, big ? 57 : 53, static_cast<int32_t>(loopBeats * ticks), big);
    b[big ? 68 : 61] = static_cast<uint8_t>(entries.size());
    b[72] = skip;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t e = 86 + skip + 43 * i + (big ? 4 : 0);
        putInt(b, e, static_cast<int32_t>(entries[i].windowStart * ticks), big);
        putInt(b, e + 8, static_cast<int32_t>(entries[i].windowEnd * ticks), big);
        putInt(b, e + 16, static_cast<int32_t>(entries[i].played * ticks), big);
        b[86 + skip + 43 * i + (big ? 33 : 32)] = entries[i].velocity;
    }
    return b;
}

} // namespace groovetest
