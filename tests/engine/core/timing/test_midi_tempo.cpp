// The clock values the timeline modules derive from the host's tempo stay finite and in range.
#include "engine/core/timing/MidiTempo.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vesk::Z6;

TEST(MidiTempoClamp, ClockValuesStayFiniteAndInRange)
{
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(48000.0f);
    const struct {
        double tempo, samplesPerQuarter;
    } rows[] = {
        {120.0, 24000.0},        {0.0, 24000.0},                                        // no tempo from the host: 120
        {INFINITY, 24000.0},     {NAN, 24000.0}, {-5.0, 24000.0}, {1.0, 48000.0 * 6.0}, // absurdly slow: 10
        {1.0e6, 48000.0 * 0.06},                                                        // absurdly fast: 1000
    };
    for (const auto& row : rows) {
        info.setTempoValue(row.tempo);
        EXPECT_DOUBLE_EQ(clampedSamplesPerQuarterNote(&info), row.samplesPerQuarter) << row.tempo;
        EXPECT_DOUBLE_EQ(clampedQuarterNotesPerSample(&info) * row.samplesPerQuarter, 1.0);
    }
    EXPECT_DOUBLE_EQ(clampedSamplesPerQuarterNote(nullptr), 44100.0 * 0.5);
}
