/*
 * Reads the system's monotonic clock as a single 64-bit count of nanoseconds.
 */
#include "platform/MonotonicClock.h"

#include <ctime>

namespace platform {

int64_t monotonicTicks() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kMonotonicTicksPerSecond + ts.tv_nsec;
}

} // namespace platform
