#pragma once
// The load measurement's clock: CLOCK_MONOTONIC in nanoseconds. On Linux this is read
// through the vDSO without entering the kernel, so the audio thread may call it.

#include <cstdint>

namespace platform {

constexpr int64_t kMonotonicTicksPerSecond = 1000000000;

// Nanoseconds since an arbitrary fixed point; never goes backwards.
int64_t monotonicTicks() noexcept;

inline double ticksToSeconds(int64_t ticks) noexcept
{
    return static_cast<double>(ticks) / static_cast<double>(kMonotonicTicksPerSecond);
}

} // namespace platform
