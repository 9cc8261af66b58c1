#pragma once
// A resizable block of floats that modules embed for delay lines and scratch channels.
// Allocation happens only in resize, which runs off the audio thread (prepare).

#include <cstdint>

namespace Vesk::Z6 {

struct FloatBuffer {
    float* data = nullptr;
    int32_t length = 0;
    int32_t guard = 0;    // extra samples kept beyond length (wrap-around reads)
    int32_t position = 0; // free for the user (a write index); resize clears it

    FloatBuffer() = default;
    ~FloatBuffer();
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;
    FloatBuffer(FloatBuffer&& other) noexcept;
    FloatBuffer& operator=(FloatBuffer&& other) noexcept;

    // Reallocates only when length + guard changes, then zero-fills all of it and clears
    // the position. Nothing is allocated for a total of 0 or less. False when memory ran
    // out (the buffer is then empty).
    bool resize(int32_t newLength, int32_t newGuard = 0);
    void clear();

    int32_t total() const { return length + guard; }
};

static_assert(sizeof(FloatBuffer) == 24, "modules embed the buffer record by layout");

} // namespace Vesk::Z6
