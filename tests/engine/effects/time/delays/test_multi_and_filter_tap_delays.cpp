// The multi-tap delays and the filter tap delay measured: the Init layout's echo frames and
// levels, inexact long synced delays, the feedback report, a bounded feedback at a swept
// tap and a tap and the feedback's entry moved past each other without clicks; the surround taps' rear send
// through the engine's buses to stereo and 5.1 hosts and their centre share; the filter taps' level law, the linked
// feedback delay, the stop tag, the wrapped modulation read, the octave-down pitch mode and
// full-level echoes from the first sound after a silence, taps that recover from a cutoff
// depth switched every sample, a cutoff sweep that glides alike at every host block, and a
// resonance jump without a burst.
#include "engine/core/instance/StreamManager.h"
#include "engine/effects/time/delays/FilterTapDelay.h"
#include "engine/effects/time/delays/MultiTapDelay.h"
#include "engine/effects/time/delays/MultiTapSurround.h"

#include "../../ModuleDriver.h"
#include "engine/support/Measure.h"
#include "engine/support/SurroundModuleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

// Applies a preset block the way an editor does: its values to the tap parameters.
void applyPreset(ModuleDriver& d, int32_t id, int32_t first)
{
    int32_t length = 0;
    const auto* values = static_cast<const float*>(d.module->getData(id, &length));
    ASSERT_NE(values, nullptr);
    for (int32_t i = 0; i < length / 4; ++i)
        d.module->setParameter(first + i, values[i]);
}

} // namespace

TEST(MultiTapDelay, TheInitLayoutEchoesAtItsTapFractions)
{
    ModuleDriver d("MultiTapDelay");
    d.set("Sync", 0.0f);
    d.set("Delay", 0.5f); // 0.5^2 x 4 s: one second
    d.set("Feedback", 0.0f);
    d.set("Preset", 0.0f);
    applyPreset(d, MultiTapDelay::kPresetData, MultiTapDelay::Tap1);
    d.prepare();
    const size_t at = 12000; // the line's input has faded in after prepare
    auto l = measure::impulse(at + 50000, at, 1.0f), r = std::vector<float>(l.size(), 0.0f);
    d.run(l, r, 512);
    const float wet = (2.0f * 0.25f - 0.0625f) * 0.6675f; // Mix 25 %: 0.292
    EXPECT_NEAR(l[at], 0.9375f, 1e-4f) << "the dry part";
    const struct {
        size_t frame;
        float left, right;
    } peaks[] = {{12000, 0.7071f, 0.7071f},
                 {18000, 0.7071f, 0.7071f},
                 {30000, 1.0f, 0.0f},
                 {36000, 0.0f, 1.0f},
                 {48000, 0.7071f, 0.7071f}};
    for (const auto& p : peaks) {
        EXPECT_NEAR(l[at + p.frame], wet * p.left, 2e-3f) << p.frame;
        EXPECT_NEAR(r[at + p.frame], wet * p.right, 2e-3f) << p.frame;
    }
    // Nothing between the taps.
    EXPECT_LT(measure::peak(l, at + 12100, at + 17900), 2e-3f);
    EXPECT_EQ(measure::argPeak(l, at + 100), at + 30000);
    EXPECT_EQ(measure::argPeak(r, at + 100), at + 36000);
}

// A feedback taken and added back at one tap ("From" and "To" both tap 3) while that tap's
// delay is swept, a step every 64 frames over a second, stays bounded: no more than 20 dB
// above the loudest of the settings on the way (each crossfade heard what it had just added
// back, and the echoes grew to 1e8).
TEST(MultiTapDelay, AFeedbackAtTheTapBeingSweptStaysBounded)
{
    constexpr size_t kSweep = 48000, kLength = 3 * 48000;
    // The peak from `from` on, with tap 3's delay at before, swept to after from a second on.
    auto peak = [](float feedback, float before, float after, size_t from) {
        ModuleDriver d("MultiTapDelay");
        d.set("Sync", 0.0f);
        d.set("Feedback", feedback);
        d.set("From", 0.5f); // "Tap 3"
        d.set("To", 0.6f);   // "Tap 3"
        d.set("Tap3Delay", before);
        d.prepare();
        auto l = measure::noise(kLength, 13, 0.3f), r = measure::noise(kLength, 14, 0.3f);
        for (size_t at = 0; at < kLength; at += 64) {
            if (at >= kSweep && at < 2 * kSweep)
                d.set("Tap3Delay", before + (after - before) * static_cast<float>(at - kSweep + 64) / kSweep);
            d.block(l.data() + at, r.data() + at, 64);
        }
        EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r));
        return std::max(measure::peak(l, from), measure::peak(r, from));
    };
    for (const float feedback : {0.5f, 1.0f}) {
        SCOPED_TRACE("feedback " + std::to_string(feedback));
        float loudest = 0.0f;
        for (int k = 0; k <= 4; ++k) {
            const float v = static_cast<float>(k) / 4.0f;
            loudest = std::max(loudest, peak(feedback, v, v, kSweep / 2));
        }
        EXPECT_LT(measure::toDb(peak(feedback, 0.0f, 1.0f, kSweep) / loudest), 20.0);
    }
}

// A tap swept smoothly across the delay the feedback is added back at (a step every 64
// frames over a second), or that entry moved past the tap, passes from the clean line to the
// one that carries the feedback without a click: the loudest burst of high-frequency energy
// stays within 6 dB of the loudest the same tap gives held at the settings on the way. The
// tap switched lines at once and stepped by the whole feedback echo (+52 dB with From and To
// at one tap, +49 dB with the feedback taken from the last tap, +40 dB for To moved).
TEST(MultiTapDelay, ATapAndTheFeedbacksEntryMovedPastEachOtherWithoutClicks)
{
    constexpr size_t kSweep = 48000, kLength = 3 * 48000, kWindow = 256;
    struct Case {
        const char* name;
        float from;        // the From value; To at tap 3 (0.625 of the master delay) unless moved
        const char* moved; // the parameter swept from low to high
        float low, high;
    };
    // The loudest window of the triple difference (high-frequency energy: a 220 Hz tone
    // lies 90 dB below, 5 kHz 11 dB) from `start` on, with the moved parameter at before,
    // swept to after during the second second.
    auto burst = [](const Case& c, float before, float after, size_t start) {
        ModuleDriver d("MultiTapDelay");
        d.set("Sync", 0.0f);
        d.set("Mix", 1.0f);
        d.set("Feedback", 0.7f);
        d.set("From", c.from);
        d.set("To", 0.6f); // "Tap 3"
        for (const char* off : {"Tap1", "Tap4", "Tap5"})
            d.set(off, 0.0f);
        d.set("Tap3Level", 0.0f); // the feedback's ends stay there, unheard
        d.set(c.moved, before);
        d.prepare();
        auto l = measure::sine(220.0, 48000.0, kLength, 0.3), r = l;
        for (size_t at = 0; at < kLength; at += 64) {
            if (at >= kSweep && at < 2 * kSweep)
                d.set(c.moved, before + (after - before) * static_cast<float>(at - kSweep + 64) / kSweep);
            d.block(l.data() + at, r.data() + at, 64);
        }
        EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r));
        double loudest = 0.0;
        for (size_t w = start; w + kWindow <= kLength; w += kWindow) {
            double energy = 0.0;
            for (size_t n = w; n < w + kWindow; ++n) {
                const double x = l[n] - 3.0 * l[n - 1] + 3.0 * l[n - 2] - l[n - 3];
                energy += x * x;
            }
            loudest = std::max(loudest, energy);
        }
        return loudest;
    };
    for (const Case& c : {Case{"tap 2 swept, From and To at tap 3", 0.5f, "Tap2Delay", 0.375f, 1.0f},
                          Case{"tap 2 swept, From tap 5, To tap 3", 1.0f, "Tap2Delay", 0.375f, 1.0f},
                          Case{"To moved from the input past tap 2 to tap 3, From tap 5", 1.0f, "To", 0.0f, 0.6f}}) {
        SCOPED_TRACE(c.name);
        double held = 0.0;
        for (int k = 0; k <= 4; ++k) {
            const float v = c.low + (c.high - c.low) * static_cast<float>(k) / 4.0f;
            held = std::max(held, burst(c, v, v, kSweep / 2));
        }
        const double swept = burst(c, c.low, c.high, kSweep);
        EXPECT_LT(10.0 * std::log10(swept / held), 6.0);
    }
}

TEST(MultiTapDelay, ALongSyncedDelayHalvesAndReportsItselfInexact)
{
    ModuleDriver d("MultiTapDelay", 48000.0f, 1536, 40.0);
    d.set("Delay", 1.0f); // 16 sixteenths at 40 bpm: 6 s
    d.prepare();
    auto* multi = dynamic_cast<MultiTapDelay*>(d.module);
    EXPECT_FLOAT_EQ(multi->masterDelay(), 3.0f * 48000.0f);
    int32_t length = -1;
    EXPECT_EQ(d.module->getData(MultiTapDelay::kExactData, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_NE(d.module->getData(MultiTapDelay::kRecirculatesData, &length), nullptr) << "From tap 5, To input";
    d.set("To", 1.0f); // tap 5: From is not beyond To any more
    std::vector<float> l(64), r(64);
    d.block(l.data(), r.data(), 64);
    EXPECT_EQ(d.module->getData(MultiTapDelay::kRecirculatesData, &length), nullptr);
    d.set("Delay", 0.5f);
    d.block(l.data(), r.data(), 64);
    EXPECT_NE(d.module->getData(MultiTapDelay::kExactData, &length), nullptr);
}

TEST(MultiTapDelay, TheDelayTextFollowsSyncAndTheMasterDelay)
{
    ModuleDriver d("MultiTapDelay");
    char text[vqParameterType::TextCapacity];
    d.module->getParameterInfo(MultiTapDelay::Delay)->type->formatValueWithUnit(text, 0.5f);
    EXPECT_STREQ(text, "8.00 /16th");
    d.set("Sync", 0.0f);
    d.module->getParameterInfo(MultiTapDelay::Delay)->type->formatValueWithUnit(text, 0.5f);
    EXPECT_STREQ(text, "1.00 s");
    // A tap delay is a fraction of the master delay (1 s here).
    d.module->getParameterInfo(MultiTapDelay::Tap1 + 1)->type->formatValueWithUnit(text, 0.25f);
    EXPECT_STREQ(text, "250 ms");
}

TEST(MultiTapSurround, ARearShareReachesOnlyTheRearPairThroughTheBuses)
{
    for (int32_t host : {6, 2}) {
        SurroundModuleRig rig("MultiTapSurround", {48000.0f, host});
        ASSERT_TRUE(rig.ok());
        rig.set("Sync", 0.0f);
        rig.set("Delay", 0.5f); // one second
        rig.set("Feedback", 0.0f);
        rig.set("Mix", 1.0f); // wet only
        for (int t = 0; t < 5; ++t)
            rig.set(("Tap" + std::to_string(t + 1)).c_str(), t == 2 ? 1.0f : 0.0f);
        rig.set("Tap3Rear", 1.0f);
        rig.set("Tap3Pan", 0.5f);
        // A stereo source: L and R feed the line.
        std::vector<std::vector<float>> in = {measure::impulse(48000, 4000, 0.5f), measure::impulse(48000, 4000, 0.5f)};
        auto out = rig.process(in, 480);
        const size_t echo = 4000 + 30000; // tap 3 at 0.625 s
        for (uint32_t f : out.flags)
            ASSERT_EQ(f & ProcessFlag::LayoutMask, ProcessFlag::Layout5) << "the output announces five channels";
        EXPECT_GT(measure::peak(out.bus[Channel::Ls], echo - 5, echo + 5), 0.1f) << host;
        EXPECT_GT(measure::peak(out.bus[Channel::Rs], echo - 5, echo + 5), 0.1f) << host;
        EXPECT_LT(measure::peak(out.bus[Channel::L], 4100), 1e-4f) << host;
        EXPECT_LT(measure::peak(out.bus[Channel::C], 4100), 1e-4f) << "the centre never gets tap signal";
        if (host == 6) {
            EXPECT_GT(measure::peak(out.host[SurroundModuleRig::hostIndex(6, Channel::Ls)], echo - 5, echo + 5), 0.1f);
            EXPECT_LT(measure::peak(out.host[SurroundModuleRig::hostIndex(6, Channel::L)], 4100), 1e-4f);
        } else {
            // A stereo host: the stream manager folds the rear pair onto the front pair.
            EXPECT_GT(measure::peak(out.host[0], echo - 5, echo + 5), 0.1f);
            EXPECT_GT(measure::peak(out.host[1], echo - 5, echo + 5), 0.1f);
        }
    }
}

TEST(MultiTapSurround, TheCentreShareMovesThatMuchOfTheFrontPairToTheCentre)
{
    // One tap, centred or hard left, wet only, on a 5.1 host: the centre share takes its part
    // of the front pair's echo and gives it to the centre at the power a centred tap had on
    // the pair.
    struct Echo {
        float l, r, c;
    };
    auto echoAt = [](const char* share, float pan) {
        SurroundModuleRig rig("MultiTapSurround", {48000.0f, 6});
        rig.set("Sync", 0.0f);
        rig.set("Delay", 0.5f); // one second
        rig.set("Feedback", 0.0f);
        rig.set("Mix", 1.0f);
        for (int t = 0; t < 5; ++t)
            rig.set(("Tap" + std::to_string(t + 1)).c_str(), t == 2 ? 1.0f : 0.0f);
        rig.set("Tap3Pan", pan);
        const int32_t i = rig.module()->findParameterIndex("CentreOutput", 0);
        rig.module()->setParameter(i, rig.module()->getParameterInfo(i)->type->parseText(share, 0.0f));
        std::vector<std::vector<float>> in = {measure::impulse(48000, 4000, 0.5f), measure::impulse(48000, 4000, 0.5f)};
        auto out = rig.process(in, 480);
        const size_t echo = 4000 + 30000; // tap 3 at 0.625 s
        return Echo{measure::peak(out.bus[Channel::L], echo - 5, echo + 5),
                    measure::peak(out.bus[Channel::R], echo - 5, echo + 5), measure::peak(out.bus[Channel::C], 4100)};
    };
    for (const float pan : {0.5f, 0.0f}) {
        const Echo none = echoAt("0 %", pan);
        ASSERT_GT(none.l, 0.05f) << pan;
        EXPECT_LT(none.c, 1e-4f) << pan;
        const float pair = std::hypot(none.l, none.r);
        for (const float share : {0.25f, 0.5f, 1.0f}) {
            const Echo e = echoAt((std::to_string(100.0f * share) + " %").c_str(), pan);
            EXPECT_NEAR(e.l, none.l * (1.0f - share), 1e-3f) << pan << " " << share;
            EXPECT_NEAR(e.r, none.r * (1.0f - share), 1e-3f) << pan << " " << share;
            const float centred = (none.l + none.r) * 0.70710678f;
            EXPECT_NEAR(e.c, centred * share, 1e-3f) << pan << " " << share;
            if (pan == 0.5f) {
                EXPECT_NEAR(e.c, pair * share, 1e-3f) << "a centred tap keeps its power at " << share;
            }
        }
    }
}

TEST(MultiTapSurround, FourTapsPresetKeepsItsPanInRange)
{
    ModuleDriver d("MultiTapSurround");
    d.set("Preset", 1.0f); // "Four Taps"
    int32_t length = 0;
    const auto* values = static_cast<const float*>(d.module->getData(MultiTapSurround::kPresetData, &length));
    ASSERT_EQ(length, 100);
    EXPECT_EQ(values[5 + 3], 1.0f) << "tap 2's pan";
    for (int32_t i = 0; i < 25; ++i) {
        EXPECT_GE(values[i], 0.0f) << i;
        EXPECT_LE(values[i], 1.0f) << i;
    }
}

TEST(FilterTapDelay, AnInvertedHardLeftTapHasTheConstantPowerLevel)
{
    ModuleDriver d("FilterTapDelay");
    d.set("Sync", 0.0f);
    d.set("Feedback", 0.0f);
    for (int t = 0; t < 8; ++t)
        d.module->setParameter(FilterTapDelay::Tap1 + 8 * t + FilterTapDelay::On, t == 0 ? 1.0f : 0.0f);
    d.module->setParameter(FilterTapDelay::Tap1 + FilterTapDelay::Filter, 0.0f); // no filter
    d.module->setParameter(FilterTapDelay::Tap1 + FilterTapDelay::Phase, 1.0f);  // "-"
    d.module->setParameter(FilterTapDelay::Tap1 + FilterTapDelay::Pan, 0.0f);
    d.set("HighCut", 1.0f);
    d.prepare();
    auto* tap = dynamic_cast<FilterTapDelay*>(d.module);
    const auto delay = static_cast<size_t>(0.125f * tap->masterDelay());
    const size_t at = 6000;
    auto l = measure::impulse(at + delay + 2000, at, 0.5f), r = std::vector<float>(l.size(), 0.0f);
    d.run(l, r, 512);
    const float g = 0.25f * 4.0f * (2.0f * 0.33f - 0.33f * 0.33f); // Level 0.5, Mix 33 %
    EXPECT_NEAR(l[at + delay], -0.7071f * g * 0.5f, 5e-3f);
    EXPECT_LT(measure::peak(r, at + 10), 1e-4f);
}

TEST(FilterTapDelay, TheLinkedFeedbackDelayFollowsTheMasterAndTheStopTagCapsFeedback)
{
    ModuleDriver d("FilterTapDelay");
    d.set("Feedback", 1.0f);
    auto* tap = dynamic_cast<FilterTapDelay*>(d.module);
    std::vector<float> l(64), r(64);
    d.block(l.data(), r.data(), 64);
    EXPECT_EQ(tap->feedbackDelayTarget(), static_cast<int32_t>(tap->masterDelay()));
    d.set("MasterDelay", 0.75f); // "4/4" synced
    d.block(l.data(), r.data(), 64);
    EXPECT_EQ(tap->feedbackDelayTarget(), static_cast<int32_t>(tap->masterDelay()));
    EXPECT_FLOAT_EQ(tap->masterDelay(), 96000.0f);
    EXPECT_TRUE(d.module->setData(FilterTapDelay::kStopTag, nullptr, 0));
    d.block(l.data(), r.data(), 64);
    EXPECT_FLOAT_EQ(tap->feedbackTarget(), 0.9f);
    d.set("Feedback", 0.5f);
    d.block(l.data(), r.data(), 64);
    d.module->setData(FilterTapDelay::kStopTag, nullptr, 0);
    d.block(l.data(), r.data(), 64);
    EXPECT_FLOAT_EQ(tap->feedbackTarget(), 0.5f);
}

// A host that switches the cutoff depth every sample or two jumps the tap filters' coefficient
// between a low cutoff and its limit: the taps must not overflow, and once the switching
// ends the delay must sound as one never switched.
TEST(FilterTapDelay, ACutoffDepthSwitchedEverySampleNeitherOverflowsNorFallsSilent)
{
    for (const int32_t every : {1, 2}) {
        SCOPED_TRACE("switched every " + std::to_string(every) + " frames");
        ModuleDriver d("FilterTapDelay"), still("FilterTapDelay");
        const auto second = static_cast<size_t>(d.info.getSampleRate());
        auto l = measure::noise(3 * second, 5, 0.5f);
        auto r = l;
        auto sl = l, sr = l;
        for (size_t at = 0; at < second; at += static_cast<size_t>(every)) {
            d.set("CutoffDepth", at / static_cast<size_t>(every) % 2 ? 1.0f : 0.0f);
            d.block(l.data() + at, r.data() + at, every);
        }
        d.set("CutoffDepth", 0.0f);
        for (size_t at = second; at < l.size(); at += 480)
            d.block(l.data() + at, r.data() + at, 480);
        still.run(sl, sr, 480);
        EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r));
        EXPECT_NEAR(measure::toDb(measure::rms(l, 2 * second) / measure::rms(sl, 2 * second)), 0.0, 0.5)
            << "the level a second after the switching";
    }
}

TEST(FilterTapDelay, AFullDepthVibratoReadsAWholeSecondBackWithinItsBuffer)
{
    // Depth 100 % is one second of the one-second modulation buffer; with the LFO held the
    // read sits at its far end (wrapped, not past the buffer).
    auto echoAt = [](float mode) {
        ModuleDriver d("FilterTapDelay");
        d.set("Sync", 0.0f);
        d.set("Feedback", 0.0f);
        d.set("ModMode", mode);
        d.set("ModRate", 0.0f);
        d.set("ModDepth", 0.0f);
        for (int t = 0; t < 8; ++t) {
            d.module->setParameter(FilterTapDelay::Tap1 + 8 * t + FilterTapDelay::On, t == 7 ? 1.0f : 0.0f);
            d.module->setParameter(FilterTapDelay::Tap1 + 8 * t + FilterTapDelay::Filter, 0.0f);
        }
        d.prepare();
        std::vector<float> l(110000, 0.0f), r(l.size(), 0.0f);
        l[6000] = 0.5f;
        d.run(l, r, 512);
        EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r));
        return static_cast<double>(measure::argPeak(r, 6100)) - 6000.0;
    };
    const double plain = echoAt(0.0f), vibrato = echoAt(0.2f); // "Off", "Sine"
    EXPECT_NEAR(plain, std::floor(0.05 * std::exp(4.38202667 * 0.567) * 48000.0), 1.0) << "the default master delay";
    EXPECT_NEAR(vibrato - plain, 48000.0, 3.0);
}

// The slowest delay modulations (a rate shown as a few thousandths of a hertz) take minutes
// to reach mid-cycle, where their step is under half the spacing of floats: the sweep must
// go on there. A moving read changes the output of a steady sine between two moments a whole
// number of its periods apart; a read at rest leaves them equal.
TEST(FilterTapDelay, AVerySlowDelayModulationKeepsSweepingPastMidCycle)
{
    constexpr float kRate = 48000.0f;
    ModuleDriver d("FilterTapDelay", kRate);
    ASSERT_NE(d.module, nullptr);
    d.set("Sync", 0.0f);
    d.set("Feedback", 0.0f);
    d.set("ModMode", 0.2f);   // "Sine"
    d.set("ModRate", 0.058f); // 50 x^4: 0.00057 Hz, a cycle of 29 minutes
    d.set("ModDepth", 1.0f);
    d.set("Mix", 1.0f);
    d.prepare();
    // 1 kHz: 48 samples a period. Windows of 0.1 s at 100, 110 s and at 450, 460 s: past a
    // quarter cycle, reached after about 440 s.
    const auto taken = d.sineWindows(48, {100, 110, 450, 460}, static_cast<size_t>(kRate / 10), 512, true);
    const double early = measure::changeDb(taken[0], taken[1]);
    const double later = measure::changeDb(taken[2], taken[3]);
    EXPECT_GT(early, -20.0) << "the read moves early on";
    EXPECT_GT(later, -20.0) << "and still moves past a quarter cycle (dB of change relative to the level)";
}

TEST(FilterTapDelay, PitchModeWithoutModulationPlaysAnOctaveDown)
{
    ModuleDriver d("FilterTapDelay");
    d.set("Feedback", 0.0f);
    d.set("ModMode", 1.0f); // "Pitch"
    d.set("ModRate", 0.0f);
    d.set("ModDepth", 0.0f);
    d.set("Mix", 1.0f);
    for (int t = 0; t < 8; ++t)
        d.module->setParameter(FilterTapDelay::Tap1 + 8 * t + FilterTapDelay::Filter, 0.0f);
    d.prepare();
    char text[vqParameterType::TextCapacity];
    d.module->getParameterInfo(FilterTapDelay::ModDepth)->type->formatValue(text, 0.0f);
    EXPECT_STREQ(text, "-12.00");
    auto l = measure::sine(1000.0, 48000.0, 96000, 0.3), r = l;
    d.run(l, r, 512);
    EXPECT_GT(measure::amplitudeAt(l, 500.0, 48000.0, 48000), 5.0 * measure::amplitudeAt(l, 1000.0, 48000.0, 48000));
}

// Clicks every 100 ms after a stretch of silence the module skipped: the first click's echo
// and dry sound come out as loud as the later ones'. The silence follows prepare, or follows
// sound, with a tap switched on or Mix and the tap's level raised while it lasts.
TEST(FilterTapDelay, TheFirstEchoesAfterASilenceAreAsLoudAsTheLaterOnes)
{
    const struct {
        const char* name;
        bool soundBefore; // 0.5 s of noise before the silence, so every glide has settled
        bool switchOn;    // the tap is off until the silence and switched on during it
        bool louder;      // Mix 33 % -> 60 % and the tap level 0 -> +6 dB during the silence
        float filter;     // the tap's filter ("Off" or "Bandpass")
        size_t silence;   // frames of silence, in blocks of 512 flagged silent
    } cases[] = {
        {"silence from prepare on", false, false, false, 0.0f, 24576},
        {"silence from prepare on, band-pass tap", false, false, false, 0.67f, 24576},
        {"a tap switched on in a silence", true, true, false, 0.0f, 6 * 48000},
        {"mix and level raised in a silence", true, false, true, 0.67f, 6 * 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleDriver d("FilterTapDelay");
        d.set("Sync", 0.0f);
        d.set("MasterDelay", 0.0f); // 50 ms: the echoes come while a glide from prepare would still run
        d.set("Feedback", 0.0f);
        const int32_t tap8 = FilterTapDelay::Tap1 + 8 * 7; // at the whole master delay
        for (int t = 0; t < 7; ++t)
            d.module->setParameter(FilterTapDelay::Tap1 + 8 * t + FilterTapDelay::On, 0.0f);
        d.module->setParameter(tap8 + FilterTapDelay::On, c.switchOn ? 0.0f : 1.0f);
        d.module->setParameter(tap8 + FilterTapDelay::Filter, c.filter);
        d.prepare();
        auto* tap = dynamic_cast<FilterTapDelay*>(d.module);
        if (c.soundBefore) {
            auto l = measure::noise(24000, 3, 0.3f), r = l;
            d.run(l, r, 512);
        }
        std::vector<float> zl(512), zr(512);
        auto silence = [&](size_t frames) {
            bool skipped = false;
            for (size_t done = 0; done < frames; done += 512) {
                std::fill(zl.begin(), zl.end(), 0.0f); // in place: a processed block leaves its output
                std::fill(zr.begin(), zr.end(), 0.0f);
                const uint32_t flags = d.block(zl.data(), zr.data(), 512, ProcessFlag::InputSilent);
                skipped = (flags & ProcessFlag::OutputSilent) != 0;
            }
            return skipped;
        };
        ASSERT_TRUE(silence(c.silence)) << "the tail has run out";
        if (c.switchOn)
            d.module->setParameter(tap8 + FilterTapDelay::On, 1.0f);
        if (c.louder) {
            d.set("Mix", 0.6f);
            d.module->setParameter(tap8 + FilterTapDelay::Level, 0.7071f);
        }
        ASSERT_TRUE(silence(4096)) << "the changes arrive while the module skips";
        const auto delay = static_cast<size_t>(tap->masterDelay());
        const size_t first = 37, spacing = 4800, clicks = 4;
        auto l = std::vector<float>(first + clicks * spacing, 0.0f);
        for (size_t k = 0; k < clicks; ++k)
            l[first + k * spacing] = 0.5f;
        auto r = l;
        d.run(l, r, 512);
        auto echo = [&](size_t k) {
            const size_t at = first + k * spacing + delay;
            return measure::rms(l, at, at + 2000) + measure::rms(r, at, at + 2000);
        };
        const double later = echo(clicks - 1);
        ASSERT_GT(later, 1e-3);
        for (size_t k = 0; k + 1 < clicks; ++k)
            EXPECT_NEAR(measure::toDb(echo(k) / later), 0.0, 0.05) << "echo " << k;
        EXPECT_NEAR(l[first], l[first + (clicks - 1) * spacing], 1e-4f) << "the dry click";
    }
}

// The cutoff LFO sweeps one low-pass tap over five octaves and back twice a second. Its
// cutoff, read from white noise through the tap as the RMS of the output's slope over its
// level in 5 ms frames, glides at every host block size: it moves by well under two octaves
// from one frame to the next (a staircase of one step per 4096-frame block jumps by five),
// and once the start-up glides are over the output is the one a 64-frame host hears.
TEST(FilterTapDelay, TheCutoffSweepGlidesTheSameAtEveryHostBlock)
{
    constexpr float kRate = 48000.0f;
    constexpr size_t kFrame = 240;
    const auto render = [&](int32_t block) {
        ModuleDriver d("FilterTapDelay", kRate, 4096);
        d.set("Mix", 1.0f);
        d.set("Feedback", 0.0f);
        d.set("CutoffDepth", 1.0f);
        d.setText("CutoffRate", "2");
        for (int t = 1; t < 8; ++t)
            d.module->setParameter(FilterTapDelay::Tap1 + 8 * t + FilterTapDelay::On, 0.0f);
        d.module->setParameter(FilterTapDelay::Tap1 + FilterTapDelay::Filter, 1.0f / 3.0f); // "Lowpass"
        d.module->setParameter(FilterTapDelay::Tap1 + FilterTapDelay::Reso, 0.0f);
        d.setText("Tap1Cutoff", "8000");
        d.prepare();
        auto l = measure::noise(4 * static_cast<size_t>(kRate), 7, 0.5f), r = l;
        d.run(l, r, block);
        return l;
    };
    // From 1.5 s, past the start-up glides (slowest in small blocks of a host that may send
    // 4096), to the end of the noise.
    const auto from = 3 * static_cast<size_t>(kRate) / 2, to = 4 * static_cast<size_t>(kRate) - kFrame;
    const auto largestCutoffJump = [&](const std::vector<float>& y) {
        double largest = 0.0, previous = 0.0;
        for (size_t at = from; at < to; at += kFrame) {
            double level = 0.0, slope = 0.0;
            for (size_t n = at; n < at + kFrame; ++n) {
                level += static_cast<double>(y[n]) * y[n];
                slope += static_cast<double>(y[n + 1] - y[n]) * (y[n + 1] - y[n]);
            }
            const double octaves = 0.5 * std::log2(slope / std::max(level, 1e-30));
            if (at > from)
                largest = std::max(largest, std::fabs(octaves - previous));
            previous = octaves;
        }
        return largest;
    };
    const std::vector<float> small = render(64);
    ASSERT_GT(measure::rms(small, from, to), 1e-3) << "the tap sounds";
    for (const int32_t block : {64, 100, 512, 1024, 4096}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        const std::vector<float> y = block == 64 ? small : render(block);
        EXPECT_LT(largestCutoffJump(y), 2.0) << "octaves between neighbouring 5 ms frames";
        double difference = 0.0;
        for (size_t n = from; n < to; ++n)
            difference += (static_cast<double>(y[n]) - small[n]) * (static_cast<double>(y[n]) - small[n]);
        const double changeDb = measure::toDb(std::sqrt(difference / static_cast<double>(to - from))
                                              / measure::rms(small, from, to));
        EXPECT_LT(changeDb, -60.0) << "the output against 64-frame blocks";
    }
}

// A resonance raised by automation while noise sounds through the taps moves the filters
// there without a burst: the output stays within the levels of the settings on the way (a
// damping taken at once rang up to 10 dB above both, until the gain that evens the level out
// caught up). The whole delay with its dry part, and the brightest tap alone and all wet.
TEST(FilterTapDelay, AResonanceJumpedWhileSoundingStaysWithinTheLevelsOnTheWay)
{
    constexpr size_t kJump = 24000, kLength = 48000;
    struct Case {
        const char* parameter;
        float from, to;
        bool brightestTapAlone;
    };
    // The peak from `from` on of the output with the parameter at before, then after.
    auto peak = [](const Case& c, float before, float after, size_t from) {
        ModuleDriver d("FilterTapDelay");
        d.set("Sync", 0.0f);
        d.set("Feedback", 0.0f);
        d.set("MasterDelay", 0.2f); // 0.12 s, the first tap 15 ms
        if (c.brightestTapAlone) {
            d.set("Mix", 1.0f);
            for (int t = 0; t < 7; ++t)
                d.module->setParameter(FilterTapDelay::Tap1 + 8 * t + FilterTapDelay::On, 0.0f);
        }
        d.set(c.parameter, before);
        d.prepare();
        auto l = measure::noise(kLength, 11, 0.3f);
        auto r = l;
        for (size_t at = 0; at < kLength; at += 64) {
            if (at == kJump)
                d.set(c.parameter, after);
            d.block(l.data() + at, r.data() + at, 64);
        }
        EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r));
        return std::max(measure::peak(l, from), measure::peak(r, from));
    };
    for (const Case& c : {Case{"MasterReso", 0.0f, 1.0f, false}, Case{"MasterReso", 0.0f, 1.0f, true},
                          Case{"Tap8Reso", 0.0f, 1.0f, true}, Case{"MasterReso", 1.0f, 0.0f, true}}) {
        SCOPED_TRACE(std::string(c.parameter) + (c.brightestTapAlone ? ", the eighth tap alone" : ", every tap"));
        float loudest = 0.0f;
        for (int k = 0; k <= 4; ++k) {
            const float v = c.from + (c.to - c.from) * static_cast<float>(k) / 4.0f;
            loudest = std::max(loudest, peak(c, v, v, kJump / 2));
        }
        EXPECT_LT(measure::toDb(peak(c, c.from, c.to, kJump) / loudest), 2.0) << c.from << " -> " << c.to;
    }
}
