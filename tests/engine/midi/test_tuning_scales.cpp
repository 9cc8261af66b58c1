// TuningScales: retuning by scale step, the scale blocks and their checks, tuning files.
#include "MidiModuleRig.h"

#include "engine/core/content/maps/TuningBlock.h"
#include "engine/midi/notes/TuningScales.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace miditest;

namespace {

class Scales : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(rig.load("TuningScales"), nullptr);
        ts = rig.moduleAs<TuningScales>();
        ASSERT_NE(ts, nullptr);
    }
    Received play(uint8_t key)
    {
        recording().clear();
        rig.noteOn(rig.nowSample(), key);
        rig.noteOff(rig.nowSample() + 1, key);
        rig.run(64, 64);
        EXPECT_EQ(recording().noteOns().size(), 1u);
        return recording().noteOns().at(0);
    }
    bool setBlock(int32_t id, const std::vector<float>& values)
    {
        return ts->setData(id, values.data(), static_cast<int32_t>(values.size() * 4));
    }
    MidiRig rig;
    TuningScales* ts = nullptr;
};

TEST_F(Scales, DefaultScaleALowersTheBlackKeysByASemitone)
{
    for (int key = 48; key < 72; ++key) {
        const Received r = play(static_cast<uint8_t>(key));
        const int pc = key % 12;
        const bool black = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
        EXPECT_EQ(r.transpose(), black ? -1 : 0) << key;
        EXPECT_FLOAT_EQ(r.fineTune(), 0.0f) << key;
        EXPECT_EQ(r.key(), key) << "the key stays as played";
    }
    EXPECT_EQ(ts->lastStep(), 12) << "key 71: step 12 of scale A";
}

TEST_F(Scales, HalfDepthSplitsIntoTranspositionAndFineTuning)
{
    ts->setParameter(TuningScales::Depth, 0.25f); // 50 %
    Received r = play(61);
    EXPECT_EQ(r.transpose(), 0);
    EXPECT_FLOAT_EQ(r.fineTune(), -0.5f);
    ts->setParameter(TuningScales::Depth, 0.5f);
    ts->setParameter(TuningScales::Mode, 1.0f); // re-pitch only
    r = play(61);
    EXPECT_EQ(r.transpose(), 0);
    EXPECT_FLOAT_EQ(r.fineTune(), -1.0f);
}

TEST_F(Scales, PlayingDirectionUsesAForRisingAndBForFallingNotes)
{
    std::vector<float> b(13, 0.25f);
    b[0] = 1.0f;
    ASSERT_TRUE(setBlock(TuningScales::ScaleB, b));
    ts->setParameter(TuningScales::Select, 1.0f);
    const struct {
        uint8_t key;
        float fine; // scale A: 0 on white keys; scale B: +0.25 everywhere
        int32_t step;
    } rows[] = {{60, 0.0f, 1}, {62, 0.0f, 3}, {61, 0.25f, -2}, {61, 0.25f, -2}, {64, 0.0f, 5}};
    for (const auto& row : rows) {
        const Received r = play(row.key);
        EXPECT_FLOAT_EQ(r.fineTune(), row.fine) << int(row.key);
        EXPECT_EQ(ts->lastStep(), row.step) << int(row.key);
    }
}

TEST_F(Scales, ScaleBlocksAreCheckedBeforeTheyAreTaken)
{
    std::vector<float> a(129, 0.0f);
    a[0] = 1.0f;
    a[1] = 0.25f;
    EXPECT_TRUE(setBlock(TuningScales::ScaleA, a)) << "129 floats: a whole scale";
    EXPECT_FLOAT_EQ(ts->scales().scale[0][1], 0.25f);

    std::vector<float> tooLong(130, 0.0f);
    tooLong[0] = 1.0f;
    EXPECT_FALSE(setBlock(TuningScales::ScaleA, tooLong)) << "longer than the scale";
    EXPECT_FALSE(setBlock(TuningScales::ScaleA, {1.0f})) << "fewer than two floats";
    EXPECT_FALSE(setBlock(TuningScales::ScaleA, {2.0f, 0.5f})) << "no marker";
    EXPECT_FALSE(setBlock(TuningScales::ScaleA, {1.0f, NAN}));
    EXPECT_FALSE(ts->setData(TuningScales::ScaleA, a.data(), 10)) << "not whole floats";
    EXPECT_FALSE(ts->setData(TuningScales::ScaleA, nullptr, 8));
    EXPECT_FLOAT_EQ(ts->scales().scale[0][1], 0.25f) << "refused blocks change nothing";

    // The other byte order is swapped and taken.
    const float values[3] = {1.0f, -0.5f, 0.75f};
    uint8_t swapped[12];
    for (int i = 0; i < 12; ++i)
        swapped[i] = reinterpret_cast<const uint8_t*>(values)[(i / 4) * 4 + 3 - i % 4];
    EXPECT_TRUE(ts->setData(TuningScales::ScaleB, swapped, 12));
    EXPECT_FLOAT_EQ(ts->scales().scale[1][1], -0.5f);
    EXPECT_FLOAT_EQ(ts->scales().scale[1][2], 0.75f);

    int32_t length = 0;
    ts->getData(TuningScales::ScaleA, &length);
    EXPECT_EQ(length, 13 * 4) << "marker and the 12 steps of the length";
    const float* played = nullptr;
    (void)played;
    EXPECT_FLOAT_EQ(play(60).fineTune(), 0.25f) << "the audio side got the new scale";
}

TEST_F(Scales, RotatingForwardThenBackRestoresBothScales)
{
    const TuningScales::Scales before = ts->scales();
    ts->setData(TuningScales::kRotateForwardId, nullptr, 0);
    EXPECT_FLOAT_EQ(ts->scales().scale[0][1], -1.0f) << "step 2 moved to step 1";
    EXPECT_FLOAT_EQ(ts->scales().scale[0][12], 0.0f) << "step 1 moved to the end";
    ts->setData(TuningScales::kRotateBackId, nullptr, 0);
    EXPECT_EQ(std::memcmp(&before, &ts->scales(), sizeof before), 0);
}

TEST_F(Scales, CommentsAndTuningFiles)
{
    EXPECT_TRUE(ts->setData(TuningScales::CommentA, "Pythagorean", 12));
    int32_t length = 0;
    EXPECT_STREQ(static_cast<const char*>(ts->getData(TuningScales::CommentA, &length)), "Pythagorean");
    EXPECT_EQ(length, 12);
    EXPECT_TRUE(ts->setData(TuningScales::CommentA, "x", 1));
    EXPECT_EQ(ts->getData(TuningScales::CommentA, &length), nullptr) << "shorter than two bytes clears it";

    const std::string text = "! seven\nSeven steps\n7\n200.0\n350.0\n500.0\n700.0\n900.0\n1050.0\n2/1\n";
    const auto path = std::filesystem::temp_directory_path() / "tuning_scales_test_seven.scl";
    std::ofstream(path) << text;
    const std::string p = path.string();
    ASSERT_TRUE(ts->setData(TuningScales::kScaleFileA, p.c_str(), static_cast<int32_t>(p.size() + 1)));
    uint32_t blockLength = static_cast<uint32_t>(text.size());
    auto* raw = new uint8_t[text.size()];
    std::memcpy(raw, text.data(), text.size());
    std::unique_ptr<uint8_t[]> expected(readScalaText(raw, blockLength));
    ASSERT_NE(expected, nullptr);
    TuningBlock block;
    std::memcpy(&block, expected.get(), sizeof block);
    for (int i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ(ts->scales().scale[0][i + 1], block.offsets[i]) << "step " << i + 1;
    EXPECT_FLOAT_EQ(*static_cast<const float*>(ts->getData(TuningScales::kSuggestedLengthId, &length)), 6.0f / 127.0f);
    EXPECT_STREQ(static_cast<const char*>(ts->getData(TuningScales::CommentA, &length)), "Seven steps");
    EXPECT_FALSE(ts->setData(TuningScales::kScaleFileB, "/no/such/tuning.scl", 20));
    std::filesystem::remove(path);
}

} // namespace
