// The stereo delay measured: echo times synced and free, the ratio, feedback decay, tempo
// changes, the tail and the silent flag, the time's value type per instance, and the echo of
// a sound that starts with a crossfade.
#include "engine/effects/time/delays/Delay.h"
#include "framework/ParameterType.h"

#include "../../ModuleDriver.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

constexpr float kSyncQuarter = 0.375f; // "4": step 6 of 16

// An impulse on the channels asked for; wet only, no feedback, synced to a quarter note.
struct Echo {
    explicit Echo(double tempo = 120.0) : d("Delay", 48000.0f, 1536, tempo)
    {
        d.set("Mode", 0.5f); // Stereo
        d.set("Sync", 1.0f);
        d.set("Time", kSyncQuarter);
        d.set("Feedback", 0.0f);
        d.set("Mix", 1.0f);
        d.prepare();
    }
    ModuleDriver d;
};

} // namespace

TEST(Delay, ASyncedQuarterAt120BpmEchoesAfterExactly24000Frames)
{
    Echo e;
    // After prepare the line's input fades in over a block: the impulse comes after that.
    auto l = measure::impulse(48000, 3100), r = std::vector<float>(48000, 0.0f);
    e.d.run(l, r, 1536);
    EXPECT_EQ(measure::argPeak(l), 27100u);
    EXPECT_GT(l[27100], 0.9f);
    EXPECT_LT(measure::peak(r), 1e-3f) << "stereo routing keeps the sides apart";
}

TEST(Delay, TheRatioShortensOneSide)
{
    Echo e;
    e.d.set("Ratio", 0.0f);
    e.d.prepare();
    auto l = measure::impulse(48000, 0), r = measure::impulse(48000, 0);
    e.d.run(l, r, 512);
    EXPECT_EQ(measure::argPeak(l), 12000u);
    EXPECT_EQ(measure::argPeak(r), 24000u);
}

TEST(Delay, EightQuartersAt60BpmHalveToTheFourSecondLine)
{
    Echo e(60.0);
    e.d.set("Time", 1.0f); // "8/4": eight seconds at 60 bpm
    e.d.prepare();
    std::vector<float> l(5 * 48000, 0.0f), r(5 * 48000, 0.0f);
    l[10] = 1.0f;
    e.d.run(l, r, 1536);
    EXPECT_EQ(measure::argPeak(l, 20), 10u + 4 * 48000);
}

TEST(Delay, FeedbackRepeatsDecayByItsGain)
{
    Echo e;
    e.d.set("Feedback", 0.5f);
    e.d.set("LowCut", 0.0f);
    e.d.prepare();
    std::vector<float> l(4 * 24000 + 100, 0.0f), r(l.size(), 0.0f);
    l[0] = 1.0f;
    e.d.run(l, r, 1536);
    for (int k = 1; k < 4; ++k) {
        const size_t at = static_cast<size_t>(k) * 24000;
        EXPECT_EQ(measure::argPeak(l, at - 50, at + 50), at);
        const double ratio = measure::peak(l, at + 23950, at + 24050) / measure::peak(l, at - 50, at + 50);
        EXPECT_NEAR(ratio, 0.475, 0.475 * 0.03) << k;
    }
}

TEST(Delay, ATempoChangeMovesTheEchoesWithoutAStep)
{
    Echo e;
    e.d.set("Feedback", 0.9f);
    e.d.prepare();
    // A steady tone recirculates; the tempo moves to 100 bpm in the middle.
    auto l = measure::sine(300.0, 48000.0, 48000, 0.3), r = l;
    e.d.run(l, r, 480);
    e.d.info.setTempo(100.0);
    e.d.module->transportChanged(0x20, 0.0);
    std::vector<float> l2(48000, 0.0f), r2(48000, 0.0f);
    e.d.run(l2, r2, 480);
    float jump = 0.0f;
    for (size_t i = 1; i < 4800; ++i)
        jump = std::max(jump, std::fabs(l2[i] - l2[i - 1]));
    EXPECT_LT(jump, 0.2f) << "the taps crossfade to their new distances";
    auto* delay = dynamic_cast<Delay*>(e.d.module);
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->leftDistance(), 2 * 28800);
}

TEST(Delay, AHostTempoOfZeroFallsBackToAUsableTempo)
{
    for (double tempo : {0.0, -10.0, std::nan(""), static_cast<double>(INFINITY), 1e-9}) {
        Echo e(tempo);
        e.d.info.setTempoValue(tempo); // what a broken process context leaves
        e.d.module->transportChanged(0x20, 0.0);
        auto l = measure::impulse(48000, 0), r = std::vector<float>(48000, 0.0f);
        e.d.run(l, r, 1536);
        EXPECT_TRUE(measure::allFinite(l)) << tempo;
        auto* delay = dynamic_cast<Delay*>(e.d.module);
        EXPECT_GE(delay->leftDistance(), 0) << tempo;
        EXPECT_LE(delay->leftDistance(), 2 * 4 * 48000) << tempo;
    }
}

TEST(Delay, TheTailEndsAndThenLeavesTheOutputAlone)
{
    Echo e;
    e.d.set("Feedback", 0.3f);
    e.d.prepare();
    auto l = measure::noise(4800, 5), r = measure::noise(4800, 6);
    e.d.run(l, r, 480);
    std::vector<float> sl(480), sr(480);
    uint32_t flags = 0;
    int blocks = 0;
    for (; blocks < 2000; ++blocks) {
        std::fill(sl.begin(), sl.end(), 0.0f);
        std::fill(sr.begin(), sr.end(), 0.0f);
        flags = e.d.block(sl.data(), sr.data(), 480, ProcessFlag::InputSilent);
        if (flags & ProcessFlag::OutputSilent)
            break;
    }
    ASSERT_TRUE(flags & ProcessFlag::OutputSilent);
    // The tail is eight seconds of frames after the echoes fell below 1e-6.
    EXPECT_GT(blocks * 480, 8 * 48000);
    EXPECT_LT(blocks * 480, 15 * 48000);
    std::fill(sl.begin(), sl.end(), 0.125f);
    flags = e.d.block(sl.data(), sr.data(), 480, ProcessFlag::InputSilent);
    EXPECT_TRUE(flags & ProcessFlag::OutputSilent);
    EXPECT_EQ(sl[0], 0.125f) << "a silent block leaves the buffers untouched";
}

TEST(Delay, EachInstanceShowsItsOwnTimeType)
{
    ModuleDriver synced("Delay"), free("Delay");
    free.set("Sync", 0.0f);
    char text[64];
    synced.module->getParameterInfo(Delay::Time)->type->formatValue(text, kSyncQuarter);
    EXPECT_STREQ(text, "4");
    free.module->getParameterInfo(Delay::Time)->type->formatValueWithUnit(text, 0.3532f);
    EXPECT_STREQ(text, "500 ms");
    free.module->getParameterInfo(Delay::Time)->type->formatValueWithUnit(text, 1.0f);
    EXPECT_STREQ(text, "4.00 s");
    synced.module->getParameterInfo(Delay::Time)->type->formatValue(text, kSyncQuarter);
    EXPECT_STREQ(text, "4") << "unchanged by the other instance";
}

TEST(Delay, RunsInAPatchFollowingTheHostTempo)
{
    EngineModuleRig rig("Delay", {48000.0f, 1536, 120.0});
    ASSERT_TRUE(rig.ok());
    rig.set("Sync", 1.0f);
    rig.set("Time", kSyncQuarter);
    rig.set("Feedback", 0.0f);
    rig.set("Mix", 1.0f);
    rig.processSilence(48000, 1536); // glides done
    rig.setTempo(100.0);
    rig.processSilence(48000, 1536);
    auto in = measure::impulse(96000, 0);
    const auto out = rig.process(in, std::vector<float>(96000, 0.0f), 1536);
    EXPECT_EQ(measure::argPeak(out.left), 28800u) << "a quarter at 100 bpm";
}

// A transport start crossfades the synced taps: the first sound after silence, fully wet and
// coming in that very block, is still echoed once its input has fallen silent again.
TEST(Delay, TheEchoOfASoundArrivingWithACrossfadeIsHeard)
{
    struct Case {
        const char* type;
        std::vector<std::pair<const char*, float>> settings;
    } const cases[] = {{"Delay", {}}, {"DynamicDelay", {{"EnvFbk", 0.5f}, {"EnvMix", 0.5f}}}}; // envelope neutral
    for (const Case& c : cases) {
        EngineModuleRig rig(c.type, {48000.0f, 512, 120.0});
        ASSERT_TRUE(rig.ok()) << c.type;
        rig.set("Sync", 1.0f);
        rig.set("Time", kSyncQuarter);
        rig.set("Feedback", 0.0f);
        rig.set("Mix", 1.0f);
        for (const auto& [name, value] : c.settings)
            rig.set(name, value);
        rig.processSilence(48000, 512); // glides done
        rig.setPlaying(true);
        const auto impulse = measure::impulse(512, 100);
        auto played = rig.process(impulse, impulse, 512);
        const auto after = rig.processSilence(48000, 512);
        // What the module wrote, and what the host got of it through the patch's output gain.
        played.left.insert(played.left.end(), after.left.begin(), after.left.end());
        played.host[0].insert(played.host[0].end(), after.host[0].begin(), after.host[0].end());
        EXPECT_EQ(measure::argPeak(played.left), 24100u) << c.type << ": a quarter at 120 bpm";
        EXPECT_GT(measure::peak(played.left), 0.9f) << c.type;
        EXPECT_EQ(measure::argPeak(played.host[0]), 24100u) << c.type << ": heard at the host";
    }
}
