#pragma once
// The engine's file interface: everything that reads or writes content goes through it, so
// readers can be fed from disk or from memory alike. Positions and sizes are int32: the
// engine refuses files of 2 GiB and more.

#include <cstdint>

namespace Vesk::Z6 {

class Z6File {
public:
    virtual ~Z6File() = default;
    virtual int32_t size() = 0;
    virtual int32_t position() = 0;
    // False for a position outside 0..size or when the stream refuses.
    virtual bool seek(int32_t position) = 0;
    // Reads at most count bytes (never past the end); answers the bytes delivered.
    virtual int32_t read(void* buffer, int32_t count) = 0;
    // True when every byte was written.
    virtual bool write(const void* buffer, int32_t count) = 0;
};

} // namespace Vesk::Z6
