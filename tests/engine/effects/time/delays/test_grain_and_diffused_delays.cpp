// The granular delay and the diffused delays measured: probability and pitch quantising,
// the grain limit, the silent tail and the cloud after a silence, the clock and the delay
// synced to the tempo; beat-locked and free echo times, the faded change of length, width and
// pan.
#include "engine/effects/time/delays/DiffuserDelay.h"
#include "engine/effects/time/delays/DiffusorDelayMKII.h"
#include "engine/effects/time/delays/GrainCloud.h"

#include "../../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace Vesk::Z6;
using namespace enginetest;

TEST(GrainCloud, ProbabilityZeroLeavesOnlyTheDrySignal)
{
    ModuleDriver d("GrainCloud");
    d.set("Probability", 0.0f);
    d.set("Mix", 0.5f);
    d.prepare();
    auto l = measure::noise(48000, 1), r = measure::noise(48000, 2);
    const auto inL = l;
    d.run(l, r, 441);
    for (size_t i = 0; i < l.size(); i += 11)
        ASSERT_NEAR(l[i], 0.75f * inL[i], 1e-6f) << i;
    EXPECT_EQ(dynamic_cast<GrainCloud*>(d.module)->activeGrains(), 0);
}

TEST(GrainCloud, OctaveQuantisingPlaysEveryGrainAtAnOctaveStep)
{
    ModuleDriver d("GrainCloud");
    d.set("RandomPitch", 1.0f);
    d.set("PitchQuantize", 1.0f); // "Octaves"
    d.set("Direction", 1.0f);     // "Random"
    d.prepare();
    auto* cloud = dynamic_cast<GrainCloud*>(d.module);
    std::set<float> rates;
    std::vector<float> l(64), r(64);
    for (int b = 0; b < 1500; ++b) {
        l.assign(64, 0.1f);
        r.assign(64, 0.1f);
        d.block(l.data(), r.data(), 64);
        for (int32_t s = 0; s < GrainCloud::kGrains; ++s)
            if (cloud->grainRate(s) != 0.0f)
                rates.insert(std::fabs(cloud->grainRate(s)));
    }
    for (float rate : rates)
        EXPECT_TRUE(rate == 0.25f || rate == 0.5f || rate == 1.0f) << rate;
    EXPECT_EQ(rates.size(), 3u) << "-12, 0 and +12 semitones all occur";
}

TEST(GrainCloud, AtMostEightGrainsAndSilenceDropsThemAll)
{
    ModuleDriver d("GrainCloud");
    d.set("Length", 1.0f); // 800 %: each grain lasts eight trigger periods
    d.prepare();
    auto* cloud = dynamic_cast<GrainCloud*>(d.module);
    int32_t most = 0;
    std::vector<float> l(64), r(64);
    for (int b = 0; b < 3000; ++b) {
        l.assign(64, 0.2f);
        r.assign(64, -0.2f);
        d.block(l.data(), r.data(), 64);
        most = std::max(most, cloud->activeGrains());
    }
    EXPECT_EQ(most, 8);
    uint32_t flags = 0;
    for (int b = 0; b < 20 * 48000 / 512 && !(flags & 2u); ++b) {
        std::vector<float> sl(512, 0.0f), sr(512, 0.0f);
        flags = d.block(sl.data(), sr.data(), 512, 1u);
    }
    EXPECT_TRUE(flags & 2u) << "sixteen seconds after the input the module falls silent";
    EXPECT_EQ(cloud->activeGrains(), 0);
}

// The first note after a silence comes through a running cloud whether the silence was
// skipped or processed: from the dropped grains it came only through one new grain's attack,
// 39 dB down at the defaults.
TEST(GrainCloud, TheFirstNoteAfterASkippedSilenceSoundsAsAfterAProcessedOne)
{
    double level[2] = {};
    for (int marked = 0; marked < 2; ++marked) {
        ModuleDriver d("GrainCloud");
        d.prepare();
        d.silence(48000, 512, marked != 0);
        auto l = measure::noise(2400, 5, 0.5f), r = l;
        d.block(l.data(), r.data(), 2400);
        level[marked] = measure::rms(l);
    }
    ASSERT_GT(level[0], 0.05) << "the processed silence leaves the cloud running";
    // The overlapping windows sum to a level that swings by about 1.5 dB with the clock.
    EXPECT_NEAR(measure::toDb(level[1] / level[0]), 0.0, 2.0);
}

TEST(GrainCloud, SyncLocksTheGrainClockToNoteLengthsAtTheTempo)
{
    // Grains half a clock period long: each starts a run of active grains, counted over a
    // second of a steady input.
    auto grainsInASecond = [](ModuleDriver& d) {
        auto* cloud = dynamic_cast<GrainCloud*>(d.module);
        std::vector<float> l(48), r(48);
        int starts = 0;
        bool active = false;
        for (int b = 0; b < 1000; ++b) {
            l.assign(48, 0.1f);
            r.assign(48, 0.1f);
            d.block(l.data(), r.data(), 48);
            const bool now = cloud->activeGrains() > 0;
            starts += now && !active ? 1 : 0;
            active = now;
        }
        return starts;
    };
    struct Row {
        double tempo;
        float sync;
        const char* rate;
        int grainsPerSecond;
    };
    for (const Row& row : {Row{120.0, 1.0f, "1/16", 8}, Row{240.0, 1.0f, "1/16", 16}, Row{120.0, 1.0f, "1/4", 2},
                           Row{180.0, 1.0f, "1/8T", 9}, Row{120.0, 0.0f, "10 Hz", 10}}) {
        ModuleDriver d("GrainCloud", 48000.0f, 1536, row.tempo);
        d.set("RateSync", row.sync);
        d.setText("Rate", row.rate);
        d.set("Length", 0.25f); // half a period
        d.prepare();
        EXPECT_NEAR(grainsInASecond(d), row.grainsPerSecond, 1) << row.rate << " at " << row.tempo << " bpm";
    }
    // The clock follows a change of tempo.
    ModuleDriver d("GrainCloud", 48000.0f, 1536, 120.0);
    d.set("RateSync", 1.0f);
    d.setText("Rate", "1/16");
    d.set("Length", 0.25f);
    d.prepare();
    grainsInASecond(d);
    d.info.setTempo(60.0);
    d.module->transportChanged(veskPlugin::TransportFlag::TempoChanged, 0.0);
    EXPECT_NEAR(grainsInASecond(d), 4, 1) << "1/16 at 60 bpm";
}

TEST(GrainCloud, SyncLocksTheDelayToNoteLengthsAtTheTempo)
{
    // An impulse, grains of two clock periods at 100 Hz (960 samples), wet only: the first
    // sound comes when the grains' window reaches the delayed impulse.
    struct Row {
        double tempo;
        const char* delay;
        double seconds;
    };
    for (const Row& row : {Row{120.0, "1/8", 0.25}, Row{120.0, "1/4", 0.5}, Row{60.0, "1/4T", 2.0 / 3.0}}) {
        ModuleDriver d("GrainCloud", 48000.0f, 1536, row.tempo);
        d.set("DelaySync", 1.0f);
        d.setText("Delay", row.delay);
        d.set("Rate", 1.0f);
        d.set("Mix", 1.0f);
        d.prepare();
        auto l = measure::impulse(48000, 0, 0.5f), r = l;
        d.run(l, r, 480);
        size_t first = 0;
        while (first < l.size() && std::fabs(l[first]) < 1e-3f)
            ++first;
        EXPECT_NEAR(static_cast<double>(first), row.seconds * 48000.0, 1000.0) << row.delay << " at " << row.tempo;
    }
}

TEST(DiffuserDelay, FourQuartersAt60BpmHalveToAOneSecondEcho)
{
    ModuleDriver d("DiffuserDelay", 48000.0f, 1536, 60.0);
    d.set("Delay", 1.0f);     // "4/4"
    d.set("Diffusion", 0.0f); // both taps at one distance
    d.set("Mix", 1.0f);
    d.set("Fdbk", 0.0f);
    d.prepare();
    auto* diffuser = dynamic_cast<DiffuserDelay*>(d.module);
    EXPECT_EQ(diffuser->line().longer(), 48000);
    EXPECT_EQ(diffuser->line().shorter(), 48000);
    auto l = measure::impulse(60000, 100, 0.5f), r = measure::impulse(60000, 100, 0.5f);
    d.run(l, r, 512);
    EXPECT_NEAR(static_cast<double>(measure::argPeak(l, 200)), 100.0 + 48000.0, 30.0);
    EXPECT_EQ(measure::argPeak(l, 200), measure::argPeak(r, 200));
}

TEST(DiffuserDelay, AChangeOfLengthFadesToDryClearsAndReturns)
{
    ModuleDriver d("DiffuserDelay");
    d.set("Mix", 1.0f);
    d.prepare();
    auto l = measure::sine(330.0, 48000.0, 48000, 0.4), r = l;
    d.run(l, r, 480);
    d.set("Delay", 0.6f);
    auto l2 = measure::sine(330.0, 48000.0, 4800, 0.4), r2 = l2;
    const auto dry = l2;
    d.run(l2, r2, 480);
    // Faded to the dry input within a ramp (1500 samples); the cleared line then fades in,
    // silent until the new echoes arrive.
    float diff = 0.0f;
    for (size_t i = 1400; i < 1650; ++i)
        diff = std::max(diff, std::fabs(l2[i] - dry[i]));
    EXPECT_LT(diff, 0.06f);
    EXPECT_LT(measure::peak(l2, 3200, 4800), 1e-3f);
    // A second later the echoes of the new length are heard (wet only at Mix 100 %).
    auto l3 = measure::sine(330.0, 48000.0, 48000, 0.4), r3 = l3;
    d.run(l3, r3, 480);
    EXPECT_GT(measure::rms(l3, 30000, 48000), 0.05);
}

TEST(DiffuserDelay, EchoesRingOnAfterTheInputFallsSilent)
{
    ModuleDriver d("DiffuserDelay", 48000.0f, 1536, 60.0);
    d.set("Delay", 1.0f); // a one-second echo
    d.set("Mix", 1.0f);
    d.prepare();
    auto l = measure::noise(4800, 5, 0.5f), r = measure::noise(4800, 6, 0.5f);
    d.run(l, r, 480);
    // Silent input from here: the echo a second later is still heard, not cut after 0.2 s.
    float level = 0.0f;
    uint32_t flags = 0;
    for (int b = 0; b < 200; ++b) {
        std::vector<float> sl(480, 0.0f), sr(480, 0.0f);
        flags = d.block(sl.data(), sr.data(), 480, 1u);
        if (!(flags & 2u))
            level = std::max(level, measure::peak(sl));
    }
    EXPECT_GT(level, 0.05f);
}

TEST(DiffusorDelayMKII, FreeTimeWidthAndPan)
{
    ModuleDriver d("DiffusorDelayMKII");
    d.set("Sync", 0.0f);
    d.set("Delay", 1.0f); // 1000 ms fits the 1.51 s buffer whole
    d.set("Diffusion", 0.0f);
    d.set("Fdbk", 0.0f);
    d.set("Mix", 1.0f);
    d.prepare();
    auto* mk2 = dynamic_cast<DiffusorDelayMKII*>(d.module);
    EXPECT_EQ(mk2->line().longer(), 48000);
    auto l = measure::impulse(60000, 100, 0.5f), r = l;
    d.run(l, r, 512);
    EXPECT_NEAR(static_cast<double>(measure::argPeak(l, 200)), 48100.0, 30.0);

    for (const auto& c : {std::pair<const char*, float>{"Width", 0.0f}, {"Pan", 1.0f}}) {
        ModuleDriver e("DiffusorDelayMKII");
        e.set("Mix", 1.0f);
        e.set(c.first, c.second);
        e.prepare();
        auto a = measure::noise(60000, 7), b = measure::noise(60000, 8);
        e.run(a, b, 512);
        if (c.second == 0.0f) {
            for (size_t i = 0; i < a.size(); i += 13)
                ASSERT_FLOAT_EQ(a[i], b[i]) << "width 0: both outputs carry the taps' mean";
        } else {
            EXPECT_LT(measure::peak(a), 1e-6f) << "pan +100 %: nothing left on the left";
            EXPECT_GT(measure::rms(b, 30000), 0.01);
        }
    }
}
