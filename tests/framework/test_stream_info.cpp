#include "framework/StreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace stream_info_unit {

using veskPlugin::vqStreamInfo;

TEST(StreamInfo, FreshObjectHoldsTheDefaults)
{
    vqStreamInfo s;
    EXPECT_EQ(s.getID(), 1);
    EXPECT_EQ(s.getSampleRate(), 44100.0f);
    EXPECT_EQ(s.getMaxBlockSize(), 8192);
    EXPECT_EQ(s.getInputCount(), 2);
    EXPECT_EQ(s.getOutputCount(), 2);
    EXPECT_EQ(s.getPosition(), 0.0);
    EXPECT_EQ(s.getBarLength(), 4.0);
    EXPECT_EQ(s.getTempo(), 120.0);
    EXPECT_DOUBLE_EQ(s.getQuarterNotesPerSample(), 120.0 / 60.0 / 44100.0);
    EXPECT_FALSE(s.isPlaying());
    EXPECT_FALSE(s.isOffline());
}

TEST(StreamInfo, SampleRateKeepsTempoAndRecomputesDerivedValues)
{
    vqStreamInfo s;
    EXPECT_FALSE(s.setSampleRate(48000.0f));
    EXPECT_EQ(s.getTempo(), 120.0);
    EXPECT_DOUBLE_EQ(s.getQuarterNotesPerSample(), 120.0 / 60.0 / 48000.0);
    EXPECT_DOUBLE_EQ(s.getSamplesPerQuarterNote(), 24000.0);
}

TEST(StreamInfo, SetTempoReportsAChange)
{
    vqStreamInfo s;
    EXPECT_FALSE(s.setTempo(120.0));
    EXPECT_TRUE(s.setTempo(90.0));
    EXPECT_DOUBLE_EQ(s.getSamplesPerQuarterNote(), 44100.0 * 60.0 / 90.0);
}

TEST(StreamInfo, AdvanceMovesThePositionInQuarterNotes)
{
    vqStreamInfo s;
    s.setSampleRate(48000.0f);
    EXPECT_NEAR(s.advance(1536), 0.064, 1e-12);
}

TEST(StreamInfo, SetTempoValueLeavesDerivedValues)
{
    vqStreamInfo s;
    const double before = s.getQuarterNotesPerSample();
    s.setTempoValue(60.0);
    EXPECT_EQ(s.getTempo(), 60.0);
    EXPECT_EQ(s.getQuarterNotesPerSample(), before);
}

TEST(StreamInfo, ZeroTempoOrRateNeverMakesInfinities)
{
    vqStreamInfo s;
    s.setTempo(0.0);
    EXPECT_TRUE(std::isfinite(s.getSamplesPerQuarterNote()));
    s.setSampleRate(0.0f);
    EXPECT_TRUE(std::isfinite(s.getQuarterNotesPerSample()));
    EXPECT_TRUE(std::isfinite(s.advance(1024)));
}

} // namespace stream_info_unit
