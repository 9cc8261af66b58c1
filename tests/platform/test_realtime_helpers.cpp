/*
 * Checks that the scoped guard flushes denormal results to zero only while it lives, and that the
 * monotonic clock advances in nanosecond ticks across a sleep.
 */
#include "platform/Denormals.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <thread>

namespace {
// Kept out of reach of constant folding.
volatile float g_smallest = FLT_MIN;
volatile float g_half = 0.5f;
} // namespace

TEST(ScopedNoDenormals, FlushesInsideTheScopeAndRestoresAfter)
{
    const bool before = platform::ScopedNoDenormals::active();
    {
        platform::ScopedNoDenormals guard;
        EXPECT_TRUE(platform::ScopedNoDenormals::active());
        // FLT_MIN is the smallest normal float, so half of it is nonzero only as a denormal.
        const float product = g_smallest * g_half; // a denormal result
        EXPECT_EQ(product, 0.0f);
    }
    EXPECT_EQ(platform::ScopedNoDenormals::active(), before);
    // A thread that already flushed on entry still flushes here.
    if (!before) {
        const float product = g_smallest * g_half;
        EXPECT_GT(product, 0.0f) << "denormals are back outside the scope";
    }
}

TEST(MonotonicClock, RunsForwardInNanoseconds)
{
    const int64_t a = platform::monotonicTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int64_t b = platform::monotonicTicks();
    // 5 ms is 5,000,000 ticks; the bound leaves a fifth as slack.
    EXPECT_GE(b - a, 4000000);
    EXPECT_LT(platform::ticksToSeconds(b - a), 5.0);
}
