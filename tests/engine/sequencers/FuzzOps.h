#pragma once
// Splits a fuzz input into operations: {operation byte, 16-bit little-endian length, bytes}.
// A length running past the input takes what is left.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace seqfuzz {

struct Operation {
    uint8_t code;
    std::vector<uint8_t> bytes;
};

inline std::vector<Operation> operations(const uint8_t* data, size_t size, size_t maximum = 64)
{
    std::vector<Operation> ops;
    size_t at = 0;
    while (at + 3 <= size && ops.size() < maximum) {
        const uint8_t code = data[at];
        size_t length = static_cast<size_t>(data[at + 1]) | static_cast<size_t>(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = size - at;
        ops.push_back({code, std::vector<uint8_t>(data + at, data + at + length)});
        at += length;
    }
    return ops;
}

} // namespace seqfuzz
