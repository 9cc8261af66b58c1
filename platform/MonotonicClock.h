#pragma once
// The load measurement's clock: CLOCK_MONOTONIC in nanoseconds. On Linux this is read
// through the vDSO without entering the kernel, so the audio thread may call it.

#include <cstdint>
#include <ctime>

namespace platform {

constexpr int64_t kMonotonicTicksPerSecond = 1000000000;

// Nanoseconds since an arbitrary fixed point; never goes backwards. Inline: the audio
// thread reads it twice a block, and the call of a wrapper of its own would cost as much as
// the conversion.
inline int64_t monotonicTicks() noexcept
{
    timespec ts; // filled by the call: CLOCK_MONOTONIC is always there
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kMonotonicTicksPerSecond + ts.tv_nsec;
}

inline double ticksToSeconds(int64_t ticks) noexcept
{
    return static_cast<double>(ticks) / static_cast<double>(kMonotonicTicksPerSecond);
}

} // namespace platform
