// The loop reader's heads, wraps and crossfades, and the groove template's shifts.
#include "engine/loops/GrooveOffset.h"
#include "engine/loops/LoopReader.h"

#include "framework/vqDSP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace loop_reader_and_groove_unit {

using namespace Vesk::Z6;

namespace {

struct ReaderFixture {
    explicit ReaderFixture(int32_t frames, int32_t channels = 1)
    {
        data.resize(static_cast<size_t>(frames * channels));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<float>(i);
        r.channels = channels;
        r.frameCount = frames;
        r.floatData = data.data();
        r.dataLength = static_cast<int64_t>(data.size());
        r.stepAB = r.stepCD = channels;
        r.gainA = 1.0f;
        r.soloGain = 0.5f;
    }
    std::vector<float> data;
    LoopReader r;
};

} // namespace

TEST(LoopReader, RateOneReadsEachSampleTwiceOver)
{
    ReaderFixture f(32);
    f.r.indexA = 4;
    std::vector<float> out(8);
    ASSERT_EQ(f.r.read(out.data(), nullptr, 8, 1.0f), 8);
    // Each half step of 0.5: reads at 4.5 and 5 sum to 9.5, scaled by 0.5.
    for (int n = 0; n < 8; ++n)
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(n)], 0.5f * ((4.5f + n) + (5.0f + n))) << n;
}

TEST(LoopReader, AForwardHeadJumpsBackByTheLoopAtTheEnd)
{
    ReaderFixture f(16);
    f.r.loopLength = 8;
    f.r.indexA = 13;
    std::vector<float> out(6);
    ASSERT_EQ(f.r.read(out.data(), nullptr, 6, 2.0f), 6);
    // Each half step moves the head a frame: 14, then 15, which jumps back by 8 to 7
    // before it is read.
    EXPECT_FLOAT_EQ(out[0], 0.5f * (14.0f + 7.0f));
    EXPECT_FLOAT_EQ(out[1], 0.5f * (8.0f + 9.0f));
    for (float v : out)
        EXPECT_LT(v, 16.0f);
    EXPECT_FALSE(f.r.finished);
}

TEST(LoopReader, AReverseHeadEndsTheSampleWithoutALoop)
{
    ReaderFixture f(16);
    f.r.stepAB = -1;
    f.r.indexA = 4;
    std::vector<float> out(10, -1.0f);
    const int32_t written = f.r.read(out.data(), nullptr, 10, 1.0f);
    EXPECT_EQ(written, 3);
    EXPECT_TRUE(f.r.finished);
    EXPECT_EQ(out[3], -1.0f) << "the rest is left to the owner";
}

TEST(LoopReader, ACrossfadeEndsWhereThePhaseReachesAHalf)
{
    ReaderFixture f(4096, 2);
    f.r.indexA = 0;
    f.r.indexC = 2000;
    f.r.gainC = 1.0f;
    f.r.phaseRate = 0.01f; // 100 frames
    f.r.fadeEven0 = 0.25f;
    f.r.fadeOdd1 = 0.5f; // weights 0.25 -+ 0.5 p: a linear fade of the half-scaled sum
    std::vector<float> left(300), right(300);
    const int32_t written = f.r.read(left.data(), right.data(), 300, 1.0f);
    EXPECT_NEAR(written, 99, 1);
    EXPECT_EQ(f.r.indexA, f.r.indexC) << "the incoming pair became the outgoing one";
    EXPECT_NEAR(f.r.phase, -0.5f, 0.02f);
    // The right channel reads the odd samples, one more than the left: each head's two
    // reads carry 2 more, weighted by outgoing + incoming = 2 x 0.25.
    EXPECT_NEAR(right[50] - left[50], 1.0f, 1e-3f);
    // From the outgoing head (near frame 0) to the incoming one (near frame 1000).
    EXPECT_LT(left[0], 50.0f);
    EXPECT_GT(left[static_cast<size_t>(written - 1)], 2000.0f);
}

TEST(LoopReader, HeadsOutsideTheSampleAreRefusedNotRead)
{
    for (int32_t index : {-2, 15, 16, 1000000}) {
        ReaderFixture f(16);
        f.r.indexA = index;
        std::vector<float> out(4, -1.0f);
        EXPECT_EQ(f.r.read(out.data(), nullptr, 4, 1.0f), 0) << index;
        EXPECT_TRUE(f.r.finished) << index;
    }
    // A frame count beyond the data is held to the data.
    ReaderFixture f(16);
    f.r.frameCount = 1000;
    f.r.indexA = 12;
    f.r.loopLength = 2000; // longer than the sample: the head stays inside it
    std::vector<float> out(64);
    EXPECT_EQ(f.r.read(out.data(), nullptr, 64, 3.0f), 64);
    for (float v : out)
        EXPECT_LE(v, 15.0f);
}

TEST(LoopReader, SixteenBitDataIsReadUnscaled)
{
    std::vector<int16_t> data(64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<int16_t>(100 * i);
    LoopReader r;
    r.frameCount = 64;
    r.int16Data = data.data();
    r.dataLength = 64;
    r.gainA = 1.0f;
    r.soloGain = 0.5f;
    r.indexA = 10;
    float out = 0;
    ASSERT_EQ(r.read(&out, nullptr, 1, 1.0f), 1);
    EXPECT_FLOAT_EQ(out, 0.5f * (1050.0f + 1100.0f));
}

namespace {

class GrooveParent : public vqDSP_Parent {
public:
    const void* getData(int32_t id, int32_t* length) override
    {
        if (id != GrooveOffset::kTag || !answer)
            return vqDSP_Parent::getData(id, length);
        *length = answerLength;
        return block;
    }
    float block[16] = {};
    bool answer = true;
    int32_t answerLength = 64;
};

} // namespace

TEST(GrooveOffset, WithoutAParentTimesStayStraight)
{
    GrooveOffset g;
    EXPECT_FALSE(g.idle(nullptr));
    for (double t : {0.0, 0.125, 1.5, 3.875, 17.25})
        EXPECT_DOUBLE_EQ(g.shiftedTime(t), t);
}

TEST(GrooveOffset, TheParentsTemplateShiftsAndInterpolates)
{
    GrooveParent parent;
    parent.block[0] = 0.1f;
    GrooveOffset g;
    EXPECT_TRUE(g.idle(&parent)) << "the first idle call fetches";
    EXPECT_NEAR(g.shiftedTime(0.0), 0.1, 1e-6);
    EXPECT_NEAR(g.shiftedTime(0.125), 0.125 + 0.05, 1e-6);           // half-way to offsets[1]
    EXPECT_NEAR(g.shiftedTime(15.5 / 4.0), 15.5 / 4.0 + 0.05, 1e-6); // towards offsets[16] = offsets[0]
    // Nine more idle calls pass before the next fetch.
    parent.block[0] = 0.0f;
    for (int i = 0; i < 9; ++i)
        EXPECT_FALSE(g.idle(&parent));
    EXPECT_TRUE(g.idle(&parent));
    EXPECT_NEAR(g.shiftedTime(0.0), 0.0, 1e-9);
}

TEST(GrooveOffset, ShortOrDamagedBlocksChangeNothingUnsafe)
{
    GrooveOffset g;
    const float good[16] = {0.2f};
    ASSERT_TRUE(g.assign(good, 64));
    const float shortBlock[4] = {0.9f, 0.9f, 0.9f, 0.9f};
    EXPECT_FALSE(g.assign(shortBlock, 16));
    EXPECT_FALSE(g.assign(nullptr, 64));
    EXPECT_NEAR(g.offset(0), 0.2f, 1e-7f);
    float damaged[16] = {std::nanf(""), INFINITY, 1e30f, -7.0f};
    ASSERT_TRUE(g.assign(damaged, 64));
    EXPECT_EQ(g.offset(0), 0.0f);
    EXPECT_EQ(g.offset(1), 0.0f);
    EXPECT_LE(std::fabs(g.offset(2)), 1.0f);
    EXPECT_LE(std::fabs(g.offset(3)), 1.0f);
}

TEST(GrooveOffset, BarLengthSetsTheSixteenthsAndLongBarsReuseTheTemplate)
{
    GrooveOffset g;
    const struct {
        double bar;
        int32_t steps;
    } cases[] = {{3.0, 12}, {4.0, 16}, {3.5, 14}, {7.0, 28}, {0.0, 16}, {-3.0, 16}, {1e300, 16}};
    for (const auto& c : cases) {
        g.setBarLength(c.bar);
        EXPECT_EQ(g.stepCount(), c.steps) << c.bar;
    }
    float block[16] = {};
    block[4] = 0.25f;
    g.assign(block, 64);
    g.setBarLength(7.0);
    EXPECT_NEAR(g.shiftedTime(20.0 / 4.0), 5.0 + 0.25, 1e-6) << "sixteenth 20 uses offset 4";
}

} // namespace loop_reader_and_groove_unit
