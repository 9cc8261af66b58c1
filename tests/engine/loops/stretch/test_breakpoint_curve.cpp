// The stretching player's level and pan curves: the blocks the editor sends, and the values
// voices read from them as they move through the sample.
#include "engine/loops/stretch/BreakpointCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Vesk::Z6;

namespace {

std::vector<uint8_t> block(const std::vector<CurvePoint>& points)
{
    std::vector<uint8_t> bytes(points.size() * 8);
    std::memcpy(bytes.data(), points.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> swapped(std::vector<uint8_t> bytes)
{
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
    return bytes;
}

const std::vector<CurvePoint> kRamp = {{2, 0.5f}, {44100, 1.0f}};

} // namespace

TEST(BreakpointCurve, BlocksTakenOrRefused)
{
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool taken;
        size_t points; // after the call (a refusal keeps the ramp assigned first)
    };
    std::vector<uint8_t> twelve = block(kRamp);
    twelve.resize(12);
    std::vector<uint8_t> wrongCount = block({{3, 0.5f}, {100, 1.0f}});
    std::vector<uint8_t> tooLong(8008, 0);
    std::memcpy(tooLong.data(), "\xe9\x03\0\0", 4); // 1001 records
    const std::vector<Row> rows = {
        {"little-endian ramp", block(kRamp), true, 2},
        {"byte-swapped ramp", swapped(block(kRamp)), true, 2},
        {"one record", block({{1, 0.25f}}), true, 1},
        {"empty block", {}, true, 1},
        {"12 bytes", twelve, false, 2},
        {"4 bytes", std::vector<uint8_t>(4, 1), false, 2},
        {"count mismatched both ways", wrongCount, false, 2},
        {"count mismatched after swapping", swapped(wrongCount), false, 2},
        {"1001 records", tooLong, false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BreakpointCurve curve(0.5f);
        ASSERT_TRUE(curve.assign(block(kRamp).data(), 16));
        EXPECT_EQ(curve.assign(row.bytes.empty() ? nullptr : row.bytes.data(), int32_t(row.bytes.size())), row.taken);
        ASSERT_EQ(curve.points().size(), row.points);
        EXPECT_EQ(curve.points()[0].position, int32_t(row.points));
        curve.update();
        EXPECT_EQ(curve.active().size(), row.points);
    }
}

TEST(BreakpointCurve, NullAndResetGiveTheDefaultPoint)
{
    BreakpointCurve curve(0.5f);
    ASSERT_TRUE(curve.assign(block(kRamp).data(), 16));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0)
            EXPECT_TRUE(curve.assign(nullptr, 16));
        else
            curve.reset();
        curve.update();
        ASSERT_EQ(curve.active().size(), 1u);
        EXPECT_EQ(curve.active()[0].position, 1);
        EXPECT_FLOAT_EQ(curve.active()[0].value, 0.5f);
    }
}

TEST(BreakpointCurve, AbsurdValuesAreHeldToTheRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    BreakpointCurve curve(0.5f);
    ASSERT_TRUE(curve.assign(block({{4, std::nanf("")}, {10, inf}, {20, -3.0f}, {30, 1e30f}}).data(), 32));
    const auto& p = curve.points();
    EXPECT_FLOAT_EQ(p[0].value, 0.5f);
    EXPECT_FLOAT_EQ(p[1].value, 0.5f);
    EXPECT_FLOAT_EQ(p[2].value, 0.0f);
    EXPECT_FLOAT_EQ(p[3].value, BreakpointCurve::kMaxValue);
    curve.update();
    CurveCursor cursor;
    cursor.start(curve);
    for (double x : {-1e300, -5.0, 0.0, 15.0, 25.0, 1e300, std::nan(""), double(inf)}) {
        const float v = cursor.valueAt(x);
        EXPECT_TRUE(std::isfinite(v)) << x;
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, BreakpointCurve::kMaxValue);
    }
}

// The level curve's value squared is the gain: 0.25 at the start, 0.5625 halfway, 1 from the
// last point on, whichever way the voice moves (loops jump back, reversed reads go down).
TEST(BreakpointCurve, CursorFollowsTheRampBothWays)
{
    BreakpointCurve curve(0.5f);
    ASSERT_TRUE(curve.assign(block({{3, 0.5f}, {44100, 1.0f}, {88200, 0.0f}}).data(), 24));
    curve.update();
    CurveCursor cursor;
    cursor.start(curve);
    struct Row {
        double x;
        float gain;
    };
    const Row rows[] = {{0, 0.25f},       {22050, 0.5625f}, {44100, 1.0f}, {66150, 0.25f}, {100000, 0.0f},
                        {22050, 0.5625f}, {-100, 0.25f},    {88200, 0.0f}, {44100, 1.0f},  {0, 0.25f}};
    for (const Row& row : rows) {
        const float v = cursor.valueAt(row.x);
        EXPECT_NEAR(v * v, row.gain, 1e-5f) << row.x;
    }
}

TEST(BreakpointCurve, ShorterCurveReplacesOneACursorIsDeepIn)
{
    BreakpointCurve curve(0.5f);
    std::vector<CurvePoint> steps = {{5, 0.0f}, {100, 0.2f}, {200, 0.4f}, {300, 0.6f}, {400, 0.8f}};
    ASSERT_TRUE(curve.assign(block(steps).data(), 40));
    curve.update();
    CurveCursor cursor;
    cursor.start(curve);
    EXPECT_NEAR(cursor.valueAt(350), 0.7f, 1e-6f);
    ASSERT_TRUE(curve.assign(block({{2, 1.0f}, {1000, 0.0f}}).data(), 16));
    curve.update();
    EXPECT_NEAR(cursor.valueAt(500), 0.5f, 1e-6f); // the new ramp, not the old slope
    EXPECT_NEAR(cursor.valueAt(250), 0.75f, 1e-6f);
    EXPECT_NEAR(cursor.valueAt(2000), 0.0f, 1e-6f);
}

// The editor may send curves much faster than blocks pass: every array replaced is freed
// exactly once (the leak and double-free checks are the sanitizer build's), the audio side
// always ends on the newest, and it never frees what it may still read.
TEST(BreakpointCurve, ManyReplacementsBetweenBlocks)
{
    BreakpointCurve curve(0.5f);
    CurveCursor cursor;
    curve.update();
    cursor.start(curve);
    for (int32_t round = 0; round < 50; ++round) {
        for (int32_t k = 0; k <= round % 7; ++k) {
            const float v = float((round * 7 + k) % 11) / 10.0f;
            ASSERT_TRUE(curve.assign(block({{2, v}, {1000, v}}).data(), 16));
        }
        if (round % 3 == 0)
            continue; // blocks skipped: the offers pile up on the data side
        curve.update();
        const float newest = float((round * 7 + round % 7) % 11) / 10.0f;
        EXPECT_NEAR(cursor.valueAt(500), newest, 1e-6f) << round;
    }
}
