/*
 * Gives a float array a single owner that can be moved, resized and zeroed. resize is the one
 * place that obtains memory; it keeps the block while the sum of length and guard stays the same,
 * and reports a failed allocation by its result instead of throwing. A moved-from buffer is left
 * empty and can be resized again.
 */
#include "engine/core/dsp/FloatBuffer.h"
#include "platform/MemoryPages.h"

#include <cstring>
#include <new>
#include <utility>

namespace Vesk::Z6 {

FloatBuffer::~FloatBuffer() { delete[] data; }

FloatBuffer::FloatBuffer(FloatBuffer&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      length(std::exchange(other.length, 0)),
      guard(std::exchange(other.guard, 0)),
      position(std::exchange(other.position, 0))
{
}

FloatBuffer& FloatBuffer::operator=(FloatBuffer&& other) noexcept
{
    // Without this test a self-move would free the block and keep pointing at it.
    if (this != &other) {
        delete[] data;
        data = std::exchange(other.data, nullptr);
        length = std::exchange(other.length, 0);
        guard = std::exchange(other.guard, 0);
        position = std::exchange(other.position, 0);
    }
    return *this;
}

bool FloatBuffer::resize(int32_t newLength, int32_t newGuard)
{
    const int64_t wanted = static_cast<int64_t>(newLength) + newGuard;
    position = 0;
    if (wanted > 0 && wanted != static_cast<int64_t>(length) + guard) {
        delete[] data;
        data = nullptr;
        length = 0;
        guard = 0;
        // total() is an int32_t, so a larger sum is refused; adding in 64 bits is what lets it be
        // seen.
        if (wanted > INT32_MAX)
            return false;
        data = new (std::nothrow) float[static_cast<size_t>(wanted)];
        if (!data)
            return false;
        // The fresh pages in one request, not a fault each as the clearing below reaches them.
        platform::backPagesForWriting(data, static_cast<size_t>(wanted) * sizeof(float));
        length = newLength;
        guard = newGuard;
    } else if (wanted <= 0) {
        // No samples wanted: a block already held is not freed here.
        length = newLength;
        guard = newGuard;
        return true;
    } else {
        length = newLength;
        guard = newGuard;
    }
    std::memset(data, 0, static_cast<size_t>(wanted) * sizeof(float));
    return true;
}

void FloatBuffer::clear()
{
    if (data && total() > 0)
        std::memset(data, 0, static_cast<size_t>(total()) * sizeof(float));
    position = 0;
}

} // namespace Vesk::Z6
