// The resonant feedback delay and the envelope-controlled delay measured: a limited loop at
// full feedback, ping-pong timing, clearing, the mix law, a resonance frequency jump without
// a click; ducking and swelling echoes, the neutral envelope and the sync-off tag.
#include "engine/effects/time/delays/DynamicDelay.h"
#include "engine/effects/time/delays/FinalDelay.h"
#include "framework/ParameterType.h"

#include "../../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

// Runs in place in blocks of 512.
void run(ModuleDriver& d, std::vector<float>& l, std::vector<float>& r) { d.run(l, r, 512); }

} // namespace

TEST(FinalDelay, FullFeedbackWithoutResonanceStaysBoundedByTheLimiter)
{
    // A half-second burst, then thirty seconds of recirculation at a loop gain of 1: the
    // limiter alone holds the peaks, which settle near 1. A tone's echoes stay within 1.05
    // all along; full-scale noise outruns the limiter's half-millisecond attack while input
    // and first echoes pile up, and is held within 1.05 from the third second on.
    struct Burst {
        bool noise;
        float from; // seconds after which the bound holds
    };
    for (const Burst burst : {Burst{false, 0.0f}, Burst{true, 2.0f}}) {
        ModuleDriver d("FinalDelay");
        d.set("Feedback", 1.0f);
        d.set("FdbkFilterReso", 0.0f);
        d.set("Mix", 1.0f);
        d.prepare();
        float peak = 0.0f, lastSecond = 0.0f;
        const int32_t seconds = 30;
        for (int32_t s = 0; s < seconds; ++s) {
            std::vector<float> l(48000, 0.0f), r(48000, 0.0f);
            if (s == 0) {
                l = burst.noise ? measure::noise(48000, 5, 1.0f) : measure::sine(440.0, 48000.0, 48000, 0.5);
                r = burst.noise ? measure::noise(48000, 6, 1.0f) : measure::sine(440.0, 48000.0, 48000, 0.5);
                for (size_t i = 24000; i < l.size(); ++i)
                    l[i] = r[i] = 0.0f;
            }
            run(d, l, r);
            ASSERT_TRUE(measure::allFinite(l) && measure::allFinite(r)) << s;
            if (static_cast<float>(s) >= burst.from)
                peak = std::max({peak, measure::peak(l), measure::peak(r)});
            if (s == seconds - 1)
                lastSecond = std::max(measure::peak(l), measure::peak(r));
        }
        EXPECT_LE(peak, 1.05f) << (burst.noise ? "noise" : "tone");
        EXPECT_GT(lastSecond, burst.noise ? 0.1f : 0.9f) << "a loop gain of 1 keeps the echoes going";
    }
}

TEST(FinalDelay, CentredRatioPlaysPingPong)
{
    // Synced "8D" at 120 bpm: the stored double length 1.5 halves to 0.75 quarter notes,
    // 18000 frames; the odd right distance is 35999 floats.
    ModuleDriver d("FinalDelay");
    d.set("Feedback", 0.5f);
    d.set("Mix", 1.0f);
    d.prepare();
    auto* delay = dynamic_cast<FinalDelay*>(d.module);
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->rightDistance(), 35999);
    EXPECT_EQ(delay->leftDistance(), 35999) << "centred: both taps at the odd distance";
    const size_t at = 4000;
    auto l = measure::impulse(60000, at, 0.5f), r = std::vector<float>(60000, 0.0f);
    run(d, l, r);
    EXPECT_EQ(measure::argPeak(r, at + 100), at + 17999) << "first on the right";
    EXPECT_EQ(measure::argPeak(l, at + 100), at + 17999 + 18000) << "then back on the left";
    EXPECT_LT(measure::peak(l, at + 100, at + 30000), 0.02f);
}

TEST(FinalDelay, DataElevenAndAllSoundOffOnChannelOneClearTheLine)
{
    const struct {
        int kind; // 0 data 11, 1 MIDI
        uint8_t status;
        bool clears;
    } cases[] = {{0, 0, true}, {1, 0xB0, true}, {1, 0xB1, false}};
    for (const auto& c : cases) {
        ModuleDriver d("FinalDelay");
        d.set("Feedback", 0.0f);
        d.set("Mix", 1.0f);
        d.prepare();
        auto l = measure::noise(9000, 3, 0.5f), r = measure::noise(9000, 4, 0.5f);
        run(d, l, r);
        if (c.kind == 0) {
            EXPECT_TRUE(d.module->setData(FinalDelay::kClearData, nullptr, 0));
        } else {
            const uint8_t message[3] = {c.status, 0x78, 0};
            d.module->handleMidiEvent(message, 0, true);
        }
        std::vector<float> sl(30000, 0.0f), sr(30000, 0.0f);
        run(d, sl, sr);
        if (c.clears)
            EXPECT_LT(std::max(measure::peak(sl), measure::peak(sr)), 1e-5f) << int(c.status);
        else
            EXPECT_GT(std::max(measure::peak(sl), measure::peak(sr)), 0.1f) << int(c.status);
    }
    ModuleDriver d("FinalDelay");
    EXPECT_FALSE(d.module->setData(12, nullptr, 0));
}

TEST(FinalDelay, MixLawKeepsBothSignalsFullAtTheCentre)
{
    for (float mix : {0.0f, 0.5f, 1.0f}) {
        ModuleDriver d("FinalDelay");
        d.set("Mix", mix);
        d.set("Feedback", 0.0f);
        d.prepare();
        auto l = measure::impulse(30000, 4000, 0.5f), r = l;
        run(d, l, r);
        const float dry = l[4000], echo = measure::peak(l, 4100);
        EXPECT_NEAR(dry, mix < 1.0f ? 0.5f : 0.0f, 1e-4f) << mix;
        if (mix == 0.0f)
            EXPECT_LT(echo, 1e-6f);
        else
            EXPECT_GT(echo, 0.2f) << mix;
    }
}

TEST(FinalDelay, FreeTimeShowsTheSoundingDelay)
{
    ModuleDriver d("FinalDelay");
    d.set("Sync", 0.0f);
    d.set("Time", 0.5f); // 1 + 3999 / 4 = 1000.75 ms
    d.set("Ratio", 0.0f);
    d.prepare();
    auto* delay = dynamic_cast<FinalDelay*>(d.module);
    EXPECT_EQ(delay->rightDistance(), 2 * 48036 - 1);
    const vqParameterInfo* record = d.module->getParameterInfo(FinalDelay::Time);
    char text[vqParameterType::TextCapacity];
    record->type->formatValueWithUnit(text, 0.5f);
    EXPECT_STREQ(text, "1.00 s");
}

// The resonance's frequency jumped by automation while the echoes sound glides there
// without a click: the output stays within the levels of the settings on the way (redesigned
// at once from its bottom to its top, the peak let out a single sample 23 dB above both). At
// full resonance, at the default feedback and near the limiter's.
TEST(FinalDelay, AResonanceFrequencyJumpedWhileSoundingStaysWithinTheLevelsOnTheWay)
{
    constexpr size_t kJump = 24000, kLength = 48000;
    struct Case {
        float from, to, feedback;
    };
    // The peak from `from` on, with the frequency at before and from the jump at after.
    auto peak = [](const Case& c, float before, float after, size_t from) {
        ModuleDriver d("FinalDelay");
        d.set("FdbkFilterReso", 1.0f);
        d.set("Feedback", c.feedback);
        d.set("FdbkResoFreq", before);
        d.prepare();
        auto l = measure::noise(kLength, 7, 0.3f), r = measure::noise(kLength, 8, 0.3f);
        for (size_t at = 0; at < kLength; at += 64) {
            if (at == kJump)
                d.set("FdbkResoFreq", after);
            d.block(l.data() + at, r.data() + at, 64);
        }
        EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r));
        return std::max(measure::peak(l, from), measure::peak(r, from));
    };
    for (const Case& c :
         {Case{0.0f, 1.0f, 0.4f}, Case{1.0f, 0.0f, 0.4f}, Case{0.0f, 1.0f, 0.9f}, Case{0.3f, 0.7f, 0.4f}}) {
        SCOPED_TRACE("feedback " + std::to_string(c.feedback));
        float loudest = 0.0f;
        for (int k = 0; k <= 4; ++k) {
            const float v = c.from + (c.to - c.from) * static_cast<float>(k) / 4.0f;
            loudest = std::max(loudest, peak(c, v, v, kJump / 2));
        }
        EXPECT_LT(measure::toDb(peak(c, c.from, c.to, kJump) / loudest), 2.0) << c.from << " -> " << c.to;
    }
}

TEST(DynamicDelay, ANeutralEnvelopeSoundsLikeThePlainDelay)
{
    ModuleDriver dynamic("DynamicDelay"), plain("Delay");
    for (ModuleDriver* d : {&dynamic, &plain}) {
        d->set("Mode", 0.5f);
        d->set("Feedback", 0.6f);
        d->set("Mix", 0.7f);
    }
    dynamic.set("EnvFbk", 0.5f);
    dynamic.set("EnvMix", 0.5f);
    dynamic.prepare();
    plain.prepare();
    auto al = measure::noise(48000, 7), ar = measure::noise(48000, 8);
    auto bl = al, br = ar;
    dynamic.run(al, ar, 441);
    plain.run(bl, br, 441);
    for (size_t i = 0; i < al.size(); i += 97) {
        ASSERT_NEAR(al[i], bl[i], 1e-6f) << i;
        ASSERT_NEAR(ar[i], br[i], 1e-6f) << i;
    }
}

TEST(DynamicDelay, DefaultsDuckTheEchoesWhileTheInputPlays)
{
    ModuleDriver d("DynamicDelay");
    d.set("Mix", 1.0f); // wet only
    d.prepare();
    std::vector<float> l = measure::noise(96000, 9, 0.5f), r = measure::noise(96000, 10, 0.5f);
    for (size_t i = 48000; i < l.size(); ++i)
        l[i] = r[i] = 0.0f;
    run(d, l, r);
    // While loud input plays (after its own first echo would come) the wet signal is gone;
    // once it stops the echoes of its last half second swell back.
    EXPECT_LT(measure::rms(l, 30000, 48000), 0.005);
    EXPECT_GT(measure::rms(l, 60000, 72000), 0.05);
}

TEST(DynamicDelay, FullPositiveEnvMixSilencesTheEchoesOfASilentInput)
{
    auto echoLevel = [](float envMix) {
        ModuleDriver d("DynamicDelay");
        d.set("Mix", 1.0f);
        d.set("Feedback", 0.0f);
        d.set("EnvRate", 0.0f);
        d.set("EnvMix", envMix);
        d.prepare();
        auto l = measure::noise(48000, 11, 0.5f), r = measure::noise(48000, 12, 0.5f);
        for (size_t i = 9600; i < l.size(); ++i)
            l[i] = r[i] = 0.0f;
        d.run(l, r, 512);
        return measure::rms(l, 24000 + 1000, 24000 + 9000); // the echo of the burst
    };
    EXPECT_GT(echoLevel(0.5f), 0.05);
    EXPECT_LT(echoLevel(1.0f), 1e-4);
}

TEST(DynamicDelay, TheSyncOffTagClearsSyncAndShowsMilliseconds)
{
    ModuleDriver d("DynamicDelay");
    auto* observer = new RecordingObserver;
    ASSERT_TRUE(d.module->installObserver(observer));
    EXPECT_EQ(d.module->getParameterInfo(DynamicDelay::Time)->type->getStepCount(), 16);
    EXPECT_TRUE(d.module->setData(DynamicDelay::kSyncOffTag, nullptr, 0));
    EXPECT_FALSE(d.module->setData(0x5A367A7A, nullptr, 0));
    EXPECT_EQ(d.module->getParameter(DynamicDelay::Sync), 0.0f);
    ASSERT_FALSE(observer->changes.empty());
    EXPECT_EQ(observer->changes.back().index, DynamicDelay::Sync);
    EXPECT_EQ(observer->changes.back().value, 0.0f);
    EXPECT_EQ(d.module->getParameterInfo(DynamicDelay::Time)->type->getStepCount(), 0);
    // The next block takes the free time: 1 + 3999 v^2 ms of the stored value.
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    d.run(l, r, 512);
    auto* delay = dynamic_cast<DynamicDelay*>(d.module);
    const float v = d.module->getParameter(DynamicDelay::Time);
    EXPECT_EQ(delay->leftDistance(), 2 * static_cast<int32_t>((1.0 + 3999.0 * v * v) * 48.0));
}

// The envelope rate's knob reads the follower's time constant: after a step of level the
// envelope's second smoothing has come 1 - 1/e of the way in the time the knob shows.
TEST(DynamicDelay, TheEnvelopeRateShowsTheFollowersTimeConstant)
{
    for (float rate : {0.25f, 0.5f, 0.75f}) {
        ModuleDriver d("DynamicDelay");
        d.set("EnvRate", rate);
        d.prepare();
        auto* delay = dynamic_cast<DynamicDelay*>(d.module);
        const vqParameterType* type = d.module->getParameterInfo(d.index("EnvRate"))->type;
        char number[vqParameterType::TextCapacity], unit[vqParameterType::TextCapacity];
        type->formatValue(number, rate);
        type->formatUnit(unit, rate);
        const double shown = std::atof(number) * (std::strcmp(unit, "ms") == 0 ? 0.001 : 1.0);
        constexpr int32_t kBlock = 8;
        const double goal = 0.5 * (1.0 - std::exp(-1.0));
        double reached = -1.0;
        std::vector<float> l(kBlock, 0.5f), r(kBlock, 0.5f);
        for (int32_t n = 0; n < 48000 && reached < 0.0; n += kBlock) {
            std::fill(l.begin(), l.end(), 0.5f);
            std::fill(r.begin(), r.end(), 0.5f);
            d.block(l.data(), r.data(), kBlock);
            if (delay->envelope() >= goal)
                reached = (n + kBlock) / 48000.0;
        }
        EXPECT_NEAR(reached, shown, 0.02 * shown) << number << " " << unit;
    }
}
