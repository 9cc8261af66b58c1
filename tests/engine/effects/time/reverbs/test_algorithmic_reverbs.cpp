// The stereo and surround reverb modules measured: the mix ends, the clear request, a
// frozen tail that the stop tag lets die, the fully wet tag, the reverb-time text; the
// surround reverb's input matrix, centre path and five-channel output through the engine's
// buses.
#include "engine/core/instance/StreamManager.h"
#include "engine/effects/time/reverbs/StereoReverb.h"
#include "engine/effects/time/reverbs/SurroundReverb.h"

#include "../../ModuleDriver.h"
#include "engine/support/Measure.h"
#include "engine/support/SurroundModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vesk::Z6;
using namespace enginetest;

TEST(StereoReverb, MixZeroPassesTheInputAndMixOneOnlyTheReverb)
{
    ModuleDriver dry("StereoReverb");
    dry.set("Mix", 0.0f);
    dry.prepare();
    auto l = measure::noise(9600, 1), r = measure::noise(9600, 2);
    const auto inL = l;
    dry.run(l, r, 480);
    for (size_t i = 0; i < l.size(); i += 7)
        ASSERT_NEAR(l[i], inL[i], 1e-6f) << i;

    // Mix 1 is the reverb alone: at Mix 0.5 both the dry signal and the reverb come at
    // m(0.5) = 0.70625.
    ModuleDriver wet("StereoReverb"), half("StereoReverb");
    wet.set("Mix", 1.0f);
    wet.prepare();
    half.prepare();
    auto a = measure::noise(24000, 5), b = measure::noise(24000, 6);
    auto c = a, e = b;
    const auto x = a;
    wet.run(a, b, 480);
    half.run(c, e, 480);
    for (size_t i = 0; i < a.size(); i += 7)
        ASSERT_NEAR(c[i] - 0.70625f * x[i], 0.70625f * a[i], 2e-5f) << i;
    EXPECT_GT(measure::rms(a, 4800), 1e-3) << "a tail";
}

TEST(StereoReverb, AFrozenTailDiesAwayAfterTheStopTagAndDataEighteenClears)
{
    auto tailAfter = [](bool stop, bool clear) {
        ModuleDriver d("StereoReverb");
        d.set("Mix", 1.0f);
        d.set("RTimeMain", 1.0f); // "+inf"
        d.prepare();
        auto l = measure::noise(24000, 3, 0.3f), r = measure::noise(24000, 4, 0.3f);
        d.run(l, r, 480);
        if (stop) {
            EXPECT_TRUE(d.module->setData(StereoReverb::kStopTag, nullptr, 0));
        }
        if (clear) {
            EXPECT_TRUE(d.module->setData(StereoReverb::kClearData, nullptr, 0));
        }
        std::vector<float> sl(4 * 48000, 0.0f), sr(sl.size(), 0.0f);
        d.run(sl, sr, 480);
        return measure::rms(sl, 3 * 48000);
    };
    const double frozen = tailAfter(false, false), stopped = tailAfter(true, false), cleared = tailAfter(false, true);
    EXPECT_GT(frozen, 1e-3);
    EXPECT_LT(stopped, 0.01 * frozen);
    EXPECT_LT(cleared, 1e-6);
    ModuleDriver d("StereoReverb");
    EXPECT_FALSE(d.module->setData(19, nullptr, 0));
}

TEST(StereoReverb, TheWetTagAndTheReverbTimeText)
{
    ModuleDriver d("StereoReverb");
    EXPECT_TRUE(d.module->setData(StereoReverb::kWetTag, nullptr, 0));
    EXPECT_EQ(d.module->getParameter(StereoReverb::Mix), 1.0f);
    EXPECT_EQ(d.module->getParameterInfo(StereoReverb::Mix)->defaultValue, 1.0f);
    const vqParameterType* type = d.module->getParameterInfo(StereoReverb::RTimeMain)->type;
    char text[vqParameterType::TextCapacity];
    type->formatValueWithUnit(text, 0.5f);
    EXPECT_STREQ(text, "1.9 s");
    type->formatValue(text, 1.0f);
    EXPECT_STREQ(text, "+inf");
    EXPECT_FLOAT_EQ(type->parseText("3", 0.2f), 0.6375f);
    EXPECT_FLOAT_EQ(type->parseText("abc", 0.2f), 0.2f);
}

TEST(SurroundReverb, ANarrowInputHearsOnlyTheSumOfTheChannels)
{
    // Input width -100 %: every feed is 0.6 x the sum of the five inputs, so an impulse on
    // L and one on C give the same reverb.
    auto render = [](int channel) {
        ModuleDriver d("SurroundReverb");
        d.set("InWidth", 0.0f);
        d.set("Mix", 1.0f);
        d.prepare();
        std::vector<std::vector<float>> ch(5, std::vector<float>(24000, 0.0f));
        ch[static_cast<size_t>(channel)][100] = 1.0f;
        float* p[5];
        for (int k = 0; k < 5; ++k)
            p[k] = ch[static_cast<size_t>(k)].data();
        for (int32_t done = 0; done < 24000; done += 480) {
            float* q[5];
            for (int k = 0; k < 5; ++k)
                q[k] = p[k] + done;
            uint32_t flags = ProcessFlag::Layout5;
            d.module->process(q, q, 480, &flags, 0);
        }
        return ch;
    };
    const auto fromL = render(0), fromC = render(4);
    for (int k = 0; k < 5; ++k)
        for (size_t i = 200; i < 24000; i += 11)
            ASSERT_NEAR(fromL[static_cast<size_t>(k)][i], fromC[static_cast<size_t>(k)][i], 1e-5f) << k << " " << i;
    EXPECT_GT(measure::rms(fromL[0], 2400), 1e-4);
}

TEST(SurroundReverb, FiveChannelsReachTheHostThroughTheBuses)
{
    for (int32_t host : {6, 2}) {
        SurroundModuleRig rig("SurroundReverb", {48000.0f, host});
        ASSERT_TRUE(rig.ok());
        rig.set("Mix", 1.0f);
        // A stereo source: the module still writes all five channels and says so.
        std::vector<std::vector<float>> in = {measure::noise(24000, 5, 0.3f), measure::noise(24000, 6, 0.3f)};
        auto out = rig.process(in, 480);
        for (uint32_t f : out.flags)
            ASSERT_EQ(f & ProcessFlag::LayoutMask, ProcessFlag::Layout5);
        for (int c : {Channel::L, Channel::R, Channel::Ls, Channel::Rs, Channel::C})
            EXPECT_GT(measure::rms(out.bus[static_cast<size_t>(c)], 12000), 1e-4) << host << " channel " << c;
        if (host == 6) {
            EXPECT_GT(measure::rms(out.host[SurroundModuleRig::hostIndex(6, Channel::Rs)], 12000), 1e-4);
            EXPECT_GT(measure::rms(out.host[SurroundModuleRig::hostIndex(6, Channel::C)], 12000), 1e-4);
        } else {
            EXPECT_GT(measure::rms(out.host[0], 12000), 1e-4);
            EXPECT_GT(measure::rms(out.host[1], 12000), 1e-4);
        }
    }
}

TEST(SurroundReverb, TheCentreWetSignalIgnoresTheOutputWidth)
{
    auto centre = [](float outWidth) {
        ModuleDriver d("SurroundReverb");
        d.set("Mix", 1.0f);
        d.module->setParameter(SurroundReverb::OutWidth, outWidth);
        d.prepare();
        std::vector<std::vector<float>> ch(5, measure::noise(9600, 7, 0.2f));
        for (int32_t done = 0; done < 9600; done += 480) {
            float* q[5];
            for (int k = 0; k < 5; ++k)
                q[k] = ch[static_cast<size_t>(k)].data() + done;
            uint32_t flags = ProcessFlag::Layout5;
            d.module->process(q, q, 480, &flags, 0);
        }
        return ch;
    };
    const auto narrow = centre(0.0f), wide = centre(1.0f);
    for (size_t i = 0; i < 9600; i += 13)
        ASSERT_FLOAT_EQ(narrow[4][i], wide[4][i]) << i;
    EXPECT_GT(std::fabs(measure::rms(narrow[0], 4800) - measure::rms(wide[0], 4800)), 1e-5);
    ModuleDriver d("SurroundReverb");
    EXPECT_EQ(d.module->getParameterCount(false), 8);
    EXPECT_FALSE(d.module->setData(18, nullptr, 0));
    EXPECT_FALSE(d.module->setData(0x54484343, nullptr, 0));
}
