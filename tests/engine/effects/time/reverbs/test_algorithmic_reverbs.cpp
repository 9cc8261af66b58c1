// The stereo and surround reverb modules measured: the mix ends, the clear request, a
// frozen tail that the stop tag lets die, the fully wet tag, the reverb-time text, where a
// delayed impulse comes out at every rate; the surround reverb's input matrix, centre path
// and five-channel output through the engine's buses.
#include "engine/core/instance/StreamManager.h"
#include "engine/effects/time/reverbs/EarlyReflections.h"
#include "engine/effects/time/reverbs/StereoReverb.h"
#include "engine/effects/time/reverbs/SurroundReverb.h"

#include "../../ModuleDriver.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"
#include "engine/support/SurroundModuleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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

namespace {

// A parameter set from its shown text, as a host's typed entry sets it.
template <class Rig>
void setShown(Rig& rig, const char* name, const char* text)
{
    const int32_t i = rig.module()->findParameterIndex(name, 0);
    ASSERT_GE(i, 0) << name;
    rig.set(name, rig.module()->getParameterInfo(i)->type->parseText(text, 0.0f));
}

using Settings = std::vector<std::pair<const char*, const char*>>;

// After a tenth of a second for the settings to settle, an impulse at frame 100 of a block,
// then a second of silence marked as the engine marks it: the output channels from that
// block on, fully wet.
std::vector<std::vector<float>> impulseThrough(const std::string& type, float rate, const Settings& settings)
{
    constexpr int32_t kBlock = 480;
    std::vector<float> first(kBlock, 0.0f);
    first[100] = 1.0f;
    const auto second = static_cast<int32_t>(rate);
    if (type == "StereoReverb") {
        EngineModuleRig rig(type, {rate});
        setShown(rig, "Mix", "100");
        for (const auto& [name, text] : settings)
            setShown(rig, name, text);
        rig.processSilence(second / 10, kBlock);
        auto a = rig.process(first, first, kBlock);
        const auto b = rig.processSilence(second, kBlock);
        a.left.insert(a.left.end(), b.left.begin(), b.left.end());
        a.right.insert(a.right.end(), b.right.begin(), b.right.end());
        return {a.left, a.right};
    }
    SurroundModuleRig rig(type, {rate, 6});
    setShown(rig, "Mix", "100");
    for (const auto& [name, text] : settings)
        setShown(rig, name, text);
    rig.processSilence(second / 10, kBlock);
    auto a = rig.process({first, first}, kBlock);
    const auto b = rig.processSilence(second, kBlock);
    for (size_t c = 0; c < a.bus.size(); ++c)
        a.bus[c].insert(a.bus[c].end(), b.bus[c].begin(), b.bus[c].end());
    return a.bus;
}

// Milliseconds from the impulse to the first output sample heard on any channel; -1 when
// nothing comes out.
double onsetMs(const std::vector<std::vector<float>>& channels, float rate)
{
    size_t first = SIZE_MAX;
    for (const auto& c : channels)
        for (size_t i = 0; i < c.size() && i < first; ++i)
            if (std::fabs(c[i]) > 1e-4f)
                first = i;
    return first == SIZE_MAX ? -1.0 : 1000.0 * (static_cast<double>(first) - 100.0) / rate;
}

} // namespace

// The earliest reflection of a room type, in ms, over every line of a table.
template <int Lines>
double earliestTapMs(const EarlyReflectionRoom<Lines>& room)
{
    float t = 1.0f;
    for (const auto& line : room.time)
        t = std::min(t, *std::min_element(std::begin(line), std::end(line)));
    return 1000.0 * t;
}

TEST(AlgorithmicReverbs, ADelayedImpulseComesOutAtTheShownTimeAtEveryRate)
{
    // Tail cases (ER Type Off): the tank hears the impulse after Pre-Delay + Reverb Delay,
    // also past the 0.2 s an effect usually runs on after its input. Reflection cases (Booth,
    // the reflections alone): the first one comes after Pre-Delay plus the room's earliest
    // tap. A delay runs up to 1 ms short of the shown time (249 ms at 250).
    struct Case {
        float rate;
        int preDelay, reverbDelay; // ms
        bool booth;
    };
    const Case cases[] = {
        {22050.0f, 100, 0, false},   {22050.0f, 250, 0, false},   {22050.0f, 150, 150, false},
        {44100.0f, 250, 0, false},   {44100.0f, 150, 150, false}, {96000.0f, 250, 0, false},
        {96000.0f, 150, 150, false}, {96000.0f, 250, 250, false}, {22050.0f, 0, 0, true},
        {22050.0f, 100, 0, true},    {44100.0f, 250, 0, true},    {96000.0f, 250, 0, true},
    };
    for (const char* type : {"StereoReverb", "SurroundReverb"})
        for (const Case& c : cases) {
            const bool stereo = std::string(type) == "StereoReverb";
            const std::string pre = std::to_string(c.preDelay), rev = std::to_string(c.reverbDelay);
            SCOPED_TRACE(std::string(type) + " at " + std::to_string(static_cast<int>(c.rate)) + " Hz, pre-delay " + pre
                         + " ms, reverb delay " + rev + " ms" + (c.booth ? ", Booth" : ""));
            Settings settings = {{"PreDelay", pre.c_str()}, {"ReverbDelay", rev.c_str()}};
            double expected = c.preDelay + c.reverbDelay;
            if (c.booth) {
                settings.push_back({"ERType", "Booth"});
                settings.push_back({"ERGain", "0"});
                expected = c.preDelay
                           + (stereo ? earliestTapMs(kStereoReflectionRooms[1])
                                     : earliestTapMs(kSurroundReflectionRooms[1]));
            }
            EXPECT_NEAR(onsetMs(impulseThrough(type, c.rate, settings), c.rate), expected, 2.5);
        }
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
