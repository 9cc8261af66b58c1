// The integrated fractional delay read and the anti-aliased clipper against their worked
// values.
#include "engine/dsp/AntialiasedClipper.h"
#include "engine/dsp/DelayRead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vesk::Z6;

namespace {

// A line of lastIndex + 1 entries plus the two guard entries, filled by the writer.
struct Line {
    explicit Line(int32_t last) : lastIndex(last), buffer(static_cast<size_t>(last) + 3, 0.0f) {}
    void write(float x) { writeDelaySample(x, writeIndex, buffer.data(), lastIndex); }
    float read(float position, float width) const
    {
        return readDelayIntegrated(position, width, writeIndex, buffer.data(), lastIndex);
    }
    int32_t lastIndex;
    int32_t writeIndex = 0;
    std::vector<float> buffer;
};

} // namespace

TEST(DelayRead, WorkedValues)
{
    Line line(15);
    // Newest last: the sample n behind the newest is 100 + n.
    for (int n = 40; n >= 0; --n)
        line.write(100.0f + static_cast<float>(n));
    const float s0 = 102.0f, s1 = 103.0f; // 2 and 3 behind
    const struct {
        float position, width, expected;
    } cases[] = {
        {0.0f, 0.0f, 2.0f * 100.0f},                                      // twice the newest
        {2.25f, 0.5f, s0 + s1},                                           // within one interval
        {3.75f, 0.5f, 0.25f * 103.0f + 1.5f * 104.0f + 0.25f * 105.0f},   // crossing
        {5.5f, 0.0f, 2.0f * 105.5f},                                      // width 0: twice the interpolation
        {2.0f, 8.0f, (1.0f) * 102.0f + (-6.0f) * 103.0f + 7.0f * 104.0f}, // a fast reader: weights sum to 2
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(line.read(c.position, c.width), c.expected) << c.position << " " << c.width;
}

TEST(DelayRead, ReadsAcrossTheWrapFromTheGuardEntries)
{
    Line line(7);
    for (int n = 0; n < 30; ++n) {
        line.write(static_cast<float>(n));
        // Whatever the write index, k + 1 and k + 2 are the two older samples.
        for (int back = 0; back + 2 <= 7 && back <= n - 2; ++back) {
            const float older = static_cast<float>(n - back - 1);
            const float expected = 2.0f * static_cast<float>(n - back) + 0.5f * (older - static_cast<float>(n - back));
            ASSERT_FLOAT_EQ(line.read(static_cast<float>(back), 0.5f), expected) << n << " " << back;
        }
    }
}

TEST(AntialiasedClipper, FollowsTheWorkedSequence)
{
    AntialiasedClipper clipper(0.25f);
    const float inputs[] = {0.1f, 0.1f, 1.0f, 1.0f, -1.0f, -1.0f};
    const float expected[] = {0.05f, 0.1f, 0.2375f, 0.25f, -0.15f, -0.25f};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(clipper.process(inputs[i]), expected[i], 1e-6f) << i;
}

TEST(AntialiasedClipper, StaysWithinTheThresholdOnAnyInput)
{
    AntialiasedClipper clipper(0.25f);
    uint32_t x = 12345;
    for (int i = 0; i < 100000; ++i) {
        x = x * 1664525u + 1013904223u;
        const float in = (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 40.0f;
        const float y = clipper.process(in);
        ASSERT_LE(std::fabs(y), 0.25f + 1e-6f) << i;
    }
}
