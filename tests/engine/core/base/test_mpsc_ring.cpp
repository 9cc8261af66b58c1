// The hand-over ring: a drain takes what is published, in order, and never more than one
// ring's length, so a producer that keeps refilling cannot hold the consumer in it.
#include "engine/core/base/MpscRing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Ring = Vesk::Z6::MpscRing<int, 8>;

TEST(MpscRing, ADrainTakesThePublishedRecordsInOrderAndAFullRingRefuses)
{
    Ring ring;
    for (int k = 0; k < 8; ++k)
        ASSERT_TRUE(ring.tryPush([k](int& r) { r = k; }));
    EXPECT_FALSE(ring.tryPush([](int& r) { r = 99; }));
    std::vector<int> seen;
    EXPECT_EQ(ring.drain([&](int& r) { seen.push_back(r); }), 8);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(ring.drain([](int&) {}), 0);
}

TEST(MpscRing, ADrainEndsAfterARingsLengthWhileTheProducerRefillsAsFastAsItDrains)
{
    Ring ring;
    int next = 0;
    for (; next < 8; ++next)
        ASSERT_TRUE(ring.tryPush([next](int& r) { r = next; }));
    // While each record is taken, the "audio thread" fills every cell the drain has freed.
    std::vector<int> seen;
    const int taken = ring.drain([&](int& r) {
        seen.push_back(r);
        while (next < 1000 && ring.tryPush([value = next](int& cell) { cell = value; }))
            ++next;
    });
    EXPECT_EQ(taken, 8);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 7);
    // What came in meanwhile waits for the next drain, still in order.
    std::vector<int> later;
    ring.drain([&](int& r) { later.push_back(r); });
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.front(), 8);
}

} // namespace
