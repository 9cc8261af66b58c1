// The tape delay and the compact ping-pong delay measured: echo times against tape speed, a
// stopped tape, the stop tag, presets and rates; ping-pong frames, mono echoes, long synced
// times and clearing.
#include "engine/effects/time/delays/FerruleDelay.h"
#include "engine/effects/time/delays/TapeDelay.h"

#include "../../ModuleDriver.h"
#include "engine/support/Measure.h"
#include "framework/ParameterType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

// The frame of the first echo of a small impulse through the tape at a speed, wet only, no
// wow or flutter.
size_t tapeEcho(float speed)
{
    ModuleDriver d("TapeDelay");
    d.set("Speed", speed);
    d.set("Mix", 1.0f);
    d.set("Feedback", 0.0f);
    d.set("Flutter", 0.0f);
    d.set("Wow", 0.0f);
    d.prepare();
    auto l = measure::impulse(40000, 100, 0.1f), r = measure::impulse(40000, 100, 0.1f);
    d.run(l, r, 512);
    return measure::argPeak(l, 200) - 100;
}

// The level in dB of a quiet steady tone through the tape's echo (wet only, one pass, no
// wow or flutter) at a sample rate and high cut.
double tapeToneDb(float rate, float highCut, double tone)
{
    ModuleDriver d("TapeDelay", rate);
    d.set("Mix", 1.0f);
    d.set("Feedback", 0.0f);
    d.set("Flutter", 0.0f);
    d.set("Wow", 0.0f);
    d.set("Time", 0.1f);
    d.set("Lowpass", highCut);
    d.prepare();
    const auto frames = static_cast<size_t>(rate);
    auto l = measure::sine(tone, rate, frames, 0.01), r = l;
    d.run(l, r, 512);
    return measure::toDb(measure::amplitudeAt(l, tone, rate, frames / 2) / 0.01);
}

} // namespace

// The high cut sits at the frequency its knob shows at every rate: a tone at a share of the
// shown corner comes out as loud at 48 and 96 kHz as at 44.1 kHz (the corner itself some 7 dB
// down through the record and playback filters; 3.5 dB less at 48 kHz when the cut followed
// the rate).
TEST(TapeDelay, TheHighCutFallsWhereItsKnobReadsAtEveryRate)
{
    for (float cut : {0.3f, 0.75f}) {
        ModuleDriver shown("TapeDelay");
        const vqParameterType* type = shown.module->getParameterInfo(shown.index("Lowpass"))->type;
        char text[vqParameterType::TextCapacity];
        type->formatValue(text, cut);
        const double corner = type->toDisplayValue(cut);
        for (double share : {0.5, 0.8, 1.0}) {
            const double at44 = tapeToneDb(44100.0f, cut, share * corner);
            for (float rate : {48000.0f, 96000.0f})
                EXPECT_NEAR(tapeToneDb(rate, cut, share * corner), at44, 1.0)
                    << text << " kHz at " << rate << " Hz, a tone at " << share << " of the corner";
        }
    }
}

// The wow turns at the rate its knob shows: the pitch of a steady tone through the echo rises
// through its mean once a turn.
TEST(TapeDelay, TheWowTurnsAtTheRateItsKnobShows)
{
    constexpr float kRate = 48000.0f;
    constexpr int kSeconds = 13;
    ModuleDriver d("TapeDelay", kRate);
    d.set("Mix", 1.0f);
    d.set("Feedback", 0.0f);
    d.set("Flutter", 0.0f);
    d.set("Wow", 1.0f);
    d.prepare();
    auto l = measure::sine(1000.0, kRate, static_cast<size_t>(kSeconds * kRate), 0.1), r = l;
    d.run(l, r, 480);
    // The tone's frequency per 10 ms, from its upward zero crossings, after the first second.
    std::vector<double> crossings;
    for (size_t i = static_cast<size_t>(kRate); i < l.size(); ++i)
        if (l[i - 1] < 0.0f && l[i] >= 0.0f)
            crossings.push_back(static_cast<double>(i - 1) + l[i - 1] / (l[i - 1] - l[i]));
    std::vector<double> pitch;
    for (size_t c = 0; c + 10 < crossings.size(); c += 10)
        pitch.push_back(10.0 * kRate / (crossings[c + 10] - crossings[c]));
    double mean = 0.0;
    for (double f : pitch)
        mean += f / static_cast<double>(pitch.size());
    std::vector<double> rises;
    for (size_t k = 1; k < pitch.size(); ++k)
        if (pitch[k - 1] < mean && pitch[k] >= mean)
            rises.push_back(crossings[10 * k]);
    ASSERT_GE(rises.size(), 3u);
    const double measured = (static_cast<double>(rises.size()) - 1.0) * kRate / (rises.back() - rises.front());
    const vqParameterType* type = d.module->getParameterInfo(d.index("WowRate"))->type;
    char text[vqParameterType::TextCapacity];
    type->formatValue(text, d.module->getParameter(d.index("WowRate")));
    EXPECT_NEAR(std::atof(text), measured, 0.05) << "shows " << text << " Hz";
}

// The high cut thrown from its bottom to its top while a tone sounds through the echoes: what
// follows stays near the level the tone settles at. At low rates the top lies at the
// filters' upper limit, where a jump of their coefficients rang out at several times the
// echoes' level.
TEST(TapeDelay, AHighCutThrownToItsTopWhileSoundingDoesNotBurst)
{
    struct Case {
        float rate;
        int32_t block;
    };
    for (const Case c : {Case{22050.0f, 64}, Case{22050.0f, 1024}, Case{32000.0f, 64}, Case{48000.0f, 512}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block);
        ModuleDriver d("TapeDelay", c.rate, 1024);
        d.set("Lowpass", 0.0f);
        d.prepare();
        const auto second = static_cast<size_t>(c.rate);
        auto tone = measure::sine(220.0, c.rate, 3 * second, 0.3);
        std::vector<float> left(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(second));
        std::vector<float> right = left;
        d.run(left, right, c.block);
        d.set("Lowpass", 1.0f);
        left.assign(tone.begin() + static_cast<std::ptrdiff_t>(second), tone.end());
        right = left;
        d.run(left, right, c.block);
        ASSERT_TRUE(measure::allFinite(left) && measure::allFinite(right));
        const double settled = std::max(measure::peak(left, second, 2 * second),
                                        measure::peak(right, second, 2 * second));
        const double afterJump = std::max(measure::peak(left, 0, second / 2), measure::peak(right, 0, second / 2));
        EXPECT_LT(measure::toDb(afterJump / settled), 3.0) << afterJump << " after the jump, " << settled << " settled";
    }
}

TEST(TapeDelay, HalfTheTapeSpeedDoublesTheEchoTime)
{
    const size_t full = tapeEcho(1.0f), half = tapeEcho(0.5f);
    // Time 0.25: (3.999 / 16 + 0.001) x 48000 = 12044 tape samples; head 4 at D + 1.
    EXPECT_NEAR(static_cast<double>(full), 12042.0, 12042.0 * 0.01);
    EXPECT_NEAR(static_cast<double>(half) / static_cast<double>(full), 2.0, 0.02);
}

TEST(TapeDelay, AStoppedTapeRecordsNothingAndFallsSilent)
{
    ModuleDriver d("TapeDelay");
    d.set("Speed", 0.0f);
    d.set("Mix", 1.0f);
    d.prepare();
    auto l = measure::noise(48000, 1), r = measure::noise(48000, 2);
    d.run(l, r, 512);
    EXPECT_LT(std::max(measure::peak(l), measure::peak(r)), 1e-6f) << "the heads replay an empty tape";
    uint32_t flags = 0;
    std::vector<float> sl(512), sr(512);
    for (int b = 0; b < 400 && !(flags & 2u); ++b) // the tail is the tape's four seconds
        flags = d.block(sl.data(), sr.data(), 512, 1u);
    EXPECT_TRUE(flags & 2u);
}

TEST(TapeDelay, HeadFeedbackIsSharedAndTheStopTagCapsIt)
{
    ModuleDriver d("TapeDelay");
    d.set("Feedback", 1.0f);
    for (const char* name : {"Fbk1", "Fbk2", "Fbk3", "Fbk4"})
        d.set(name, 1.0f);
    d.prepare();
    auto* tape = dynamic_cast<TapeDelay*>(d.module);
    for (int h = 0; h < 4; ++h)
        EXPECT_FLOAT_EQ(tape->headFeedbackTarget(h), 0.175f) << h;
    d.set("Fbk1", 0.5f);
    d.set("Fbk2", 0.5f);
    d.set("Fbk3", 0.0f); // -100 %: a negative target stays
    std::vector<float> l(64), r(64);
    d.block(l.data(), r.data(), 64);
    EXPECT_FLOAT_EQ(tape->headFeedbackTarget(3), 0.35f);
    EXPECT_TRUE(d.module->setData(TapeDelay::kStopTag, nullptr, 0));
    EXPECT_FALSE(d.module->setData(18, nullptr, 0));
    d.block(l.data(), r.data(), 64);
    EXPECT_FLOAT_EQ(tape->headFeedbackTarget(3), 0.25f);
    EXPECT_FLOAT_EQ(tape->headFeedbackTarget(2), -0.35f);
}

TEST(TapeDelay, PresetDataAndRates)
{
    ModuleDriver d("TapeDelay");
    d.set("Preset", 1.0f); // "Space Echo"
    int32_t length = 0;
    const auto* values = static_cast<const float*>(d.module->getData(TapeDelay::kPresetData, &length));
    ASSERT_EQ(length, 80);
    const float expected[20] = {1, 0.362f, 1, 0.5f, 0.6f, 1, 0.69f, 1, 0.5f, 0.6f,
                                1, 1,      1, 0.5f, 1,    0, 1,     1, 0.1f, 0.5f};
    EXPECT_EQ(std::memcmp(values, expected, sizeof expected), 0);
    EXPECT_EQ(d.module->getData(34, &length), nullptr);
    EXPECT_EQ(length, 0);

    ModuleDriver fast("TapeDelay", 96000.0f);
    auto* tape = dynamic_cast<TapeDelay*>(fast.module);
    EXPECT_EQ(tape->tapeRate(), 48000.0f);
    EXPECT_EQ(tape->tapeLength(), 192000);
}

TEST(FerruleDelay, PingPongEchoesRightAtHalfAndLeftAtTheWholeTime)
{
    ModuleDriver d("FerruleDelay");
    d.set("Sync", 0.0f);
    d.set("Time", 0.5f); // a law of 1000.75 ms: b = 48036 frames
    d.set("Feedback", 0.3f);
    d.set("Mix", 1.0f);
    d.set("HighCut", 1.0f);
    d.prepare();
    const size_t at = 4000;
    auto l = measure::impulse(at + 80000, at, 0.5f), r = std::vector<float>(l.size(), 0.0f);
    d.run(l, r, 512);
    EXPECT_EQ(measure::argPeak(r, at + 100, at + 40000), at + 24018);
    EXPECT_EQ(measure::argPeak(l, at + 100, at + 60000), at + 48036);
    EXPECT_EQ(measure::argPeak(r, at + 40000), at + 48036 + 24018) << "then right again";
}

TEST(FerruleDelay, WithoutPingPongBothOutputsCarryOneEchoEveryHalfTime)
{
    ModuleDriver d("FerruleDelay");
    d.set("Mode", 0.0f);
    d.set("Sync", 0.0f);
    d.set("Time", 0.5f);
    d.set("Mix", 1.0f);
    d.prepare();
    const size_t at = 4000;
    auto l = measure::impulse(at + 60000, at, 0.5f), r = std::vector<float>(l.size(), 0.0f);
    d.run(l, r, 512);
    for (size_t i = 0; i < l.size(); i += 7)
        ASSERT_FLOAT_EQ(l[i], r[i]) << i;
    EXPECT_NEAR(static_cast<double>(measure::argPeak(l, at + 100)), static_cast<double>(at + 24017), 1.0);
}

TEST(FerruleDelay, LongSyncedTimesHalveToTheTwelveSecondLine)
{
    ModuleDriver d("FerruleDelay", 48000.0f, 1536, 40.0);
    d.set("Time", 1.0f); // "8/4": the stored 16 quarter notes at 40 bpm are 24 s
    d.prepare();
    auto* ferrule = dynamic_cast<FerruleDelay*>(d.module);
    EXPECT_EQ(ferrule->lineLength(), 2 * 12 * 48000);
    EXPECT_EQ(ferrule->leftDistance(), 2 * 12 * 48000);
    EXPECT_EQ(ferrule->rightDistance(), 2 * 6 * 48000 - 1) << "the first echo after 6 s";
}

TEST(FerruleDelay, DataEightClearsTheLineAndAllSoundOffOnlyTheFilters)
{
    for (bool clear : {true, false}) {
        ModuleDriver d("FerruleDelay");
        d.set("Sync", 0.0f);
        d.set("Time", 0.3f);
        d.set("Mix", 1.0f);
        d.prepare();
        auto l = measure::noise(9000, 3, 0.5f), r = measure::noise(9000, 4, 0.5f);
        d.run(l, r, 512);
        if (clear) {
            EXPECT_TRUE(d.module->setData(FerruleDelay::kClearData, nullptr, 0));
        } else {
            const uint8_t message[3] = {0xB0, 0x78, 0};
            d.module->handleMidiEvent(message, 0, true);
        }
        std::vector<float> sl(40000, 0.0f), sr(40000, 0.0f);
        d.run(sl, sr, 512);
        // The line is what is cleared: the cut filters' last state dies away within a few
        // hundred samples.
        const float level = std::max(measure::peak(sl, 3000), measure::peak(sr, 3000));
        if (clear)
            EXPECT_LT(level, 1e-5f);
        else
            EXPECT_GT(level, 0.05f);
    }
}
