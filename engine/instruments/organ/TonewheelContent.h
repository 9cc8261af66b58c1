#pragma once
// The content file of the engine's tonewheel organ module, checked: a 112-byte header
// (bytes 4..7 the natural logarithm of the content's rate over 44100 Hz, 16..63 twelve
// group starts and 64..111 twelve loop lengths, both in 16-bit values from the file's
// start) and per group a loop of frames of eight interleaved 16-bit values.
//
// A file is taken only when every group's loop lies inside it, starts after the header on a
// 16-bit boundary, is a whole number of frames long and not empty, and the rate is within
// 1/16 .. 16 times 44.1 kHz: a render then never reads outside the file nor divides by 0.

#include <cstddef>
#include <cstdint>

namespace Vesk::Z6 {

struct TonewheelContent {
    static constexpr int32_t kGroups = 12;
    static constexpr int32_t kSlots = 8;
    static constexpr int32_t kHeaderBytes = 112;

    float logRate = 0.0f;
    int32_t start[kGroups] = {};  // in 16-bit values
    int32_t length[kGroups] = {}; // in 16-bit values, a multiple of 8
    const uint8_t* data = nullptr;

    // The value v (0..7) of frame position p (16-bit values from the group's start, a multiple of 8).
    int16_t value(int32_t group, int32_t position, int32_t v) const
    {
        const uint8_t* at =
            data + 2 * (static_cast<size_t>(start[group]) + static_cast<size_t>(position) + static_cast<size_t>(v));
        return static_cast<int16_t>(static_cast<uint16_t>(at[0] | at[1] << 8));
    }
};

// False (and out untouched) for a file that does not hold what the header says.
bool parseTonewheelContent(const uint8_t* data, size_t size, TonewheelContent& out);

} // namespace Vesk::Z6
