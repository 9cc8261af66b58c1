// The half-time effect measured: the slowed pitch of each mode over a bar loop, the share of
// the bar's input each loop plays, the mix law, the dry pass when off, tempos that would never
// reach the 50 bpm grid by doubling, and a cutoff jump without a burst.
#include "engine/core/modules/ProcessFlags.h"
#include "engine/loops/buffer/HalfTime.h"

#include "../../effects/ModuleDriver.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

double crossingFrequency(const std::vector<float>& x, double rate, size_t from, size_t to)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] <= 0.0f && x[i] > 0.0f) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

constexpr float kOneBar = 11.0f / 14.0f;

} // namespace

struct ModeCase {
    float mode;
    double ratio;
};

class HalfTimeModes : public ::testing::TestWithParam<ModeCase> {};

// The pitch of a bar past its crossfade, while the effect slows a 440 Hz sine at the mode x.
double slowedPitch(float mode, int bar)
{
    EngineModuleRig rig("HalfTime");
    rig.set("LoopLength", kOneBar);
    rig.set("Mode", mode);
    rig.set("On", 1.0f);
    rig.setPlaying(true);
    const auto in = measure::sine(440.0, 48000.0, 96000 * (bar + 1), 0.5);
    const auto out = rig.process(in, in, 480);
    const size_t from = static_cast<size_t>(bar) * 96000 + 52000, to = static_cast<size_t>(bar) * 96000 + 95000;
    return crossingFrequency(out.left, 48000.0, from, to);
}

TEST_P(HalfTimeModes, ShowsTheSlowDownItPlaysAt)
{
    EngineModuleRig rig("HalfTime");
    ASSERT_TRUE(rig.ok());
    const int32_t index = 2;
    const vqParameterInfo* info = rig.module()->getParameterInfo(index);
    ASSERT_STREQ(info->name, "Mode");
    char text[vqParameterType::TextCapacity];
    info->type->formatValue(text, GetParam().mode);
    const double shown = std::atof(text);
    ASSERT_GT(shown, 1.0) << text;
    EXPECT_NEAR(440.0 / slowedPitch(GetParam().mode, 1), shown, shown * 0.01) << text;
}

TEST_P(HalfTimeModes, SlowsTheLoopedInput)
{
    // 120 bpm, 48 kHz: a bar is 96000 samples.
    EngineModuleRig rig("HalfTime");
    ASSERT_TRUE(rig.ok());
    rig.set("LoopLength", kOneBar);
    rig.set("Mode", GetParam().mode);
    rig.set("On", 1.0f);
    rig.setPlaying(true);
    const auto in = measure::sine(440.0, 48000.0, 96000 * 3, 0.5);
    const auto out = rig.process(in, in, 480);
    for (int bar = 1; bar < 3; ++bar) {
        // Past the crossfade (half a loop at most), before the next boundary.
        const size_t from = static_cast<size_t>(bar) * 96000 + 52000, to = static_cast<size_t>(bar) * 96000 + 95000;
        EXPECT_NEAR(crossingFrequency(out.left, 48000.0, from, to), 440.0 * GetParam().ratio,
                    440.0 * GetParam().ratio * 0.01)
            << bar;
        EXPECT_NEAR(measure::rms(out.left, from, to), 0.3536, 0.02) << bar;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HalfTimeModes,
                         ::testing::Values(ModeCase{0.58f, 0.5}, ModeCase{0.0f, 0.75}, ModeCase{1.0f, 0.25}));

TEST(HalfTime, EachLoopPlaysTheStartOfItsOwnInput)
{
    // The input is a different pitch in each half bar: mode "2" plays only the first half's.
    EngineModuleRig rig("HalfTime");
    rig.set("LoopLength", kOneBar);
    rig.set("On", 1.0f);
    rig.setPlaying(true);
    std::vector<float> in(96000 * 3);
    for (size_t i = 0; i < in.size(); ++i) {
        const bool firstHalf = (i % 96000) < 48000;
        in[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * (firstHalf ? 600.0 : 1500.0) * i / 48000.0));
    }
    const auto out = rig.process(in, in, 480);
    for (int bar = 1; bar < 3; ++bar) {
        const size_t from = static_cast<size_t>(bar) * 96000 + 52000, to = static_cast<size_t>(bar) * 96000 + 95000;
        EXPECT_NEAR(crossingFrequency(out.left, 48000.0, from, to), 300.0, 3.0) << bar;
        EXPECT_LT(measure::amplitudeAt(out.left, 750.0, 48000.0, from, to), 0.01) << bar;
    }
}

TEST(HalfTime, OffPassesTheInputAndMixFollowsItsLaw)
{
    {
        ModuleDriver d("HalfTime");
        auto l = measure::noise(48000, 1), r = measure::noise(48000, 2);
        const auto inL = l, inR = r;
        d.run(l, r, 480);
        EXPECT_EQ(l, inL);
        EXPECT_EQ(r, inR);
    }
    // Mix 50 %: dry 0.75, wet 0.375 (the wet read has gain 2): the 440 Hz input and its
    // 220 Hz slowed copy at 0.75 of the input's amplitude each.
    EngineModuleRig rig("HalfTime");
    rig.set("LoopLength", kOneBar);
    rig.set("Mix", 0.5f);
    rig.set("On", 1.0f);
    rig.setPlaying(true);
    const auto in = measure::sine(440.0, 48000.0, 96000 * 2, 0.5);
    const auto out = rig.process(in, in, 480);
    const size_t from = 96000 + 52000, to = 96000 + 95000;
    EXPECT_NEAR(measure::amplitudeAt(out.left, 440.0, 48000.0, from, to), 0.375, 0.01);
    EXPECT_NEAR(measure::amplitudeAt(out.left, 220.0, 48000.0, from, to), 0.375, 0.015);
}

TEST(HalfTime, SlowTempiDoubleTheGridBoundedly)
{
    struct Row {
        double tempo, grid;
        int32_t multiplier;
    };
    for (Row row : {Row{40.0, 80.0, 2}, Row{0.0, 120.0, 1}, Row{-3.0, 120.0, 1}, Row{5.0, 80.0, 8},
                    Row{std::nan(""), 120.0, 1}, Row{1e9, 1000.0, 1}}) {
        ModuleDriver d("HalfTime", 48000.0f, 1536, row.tempo);
        d.set("On", 1.0f);
        d.set("LoopLength", 0.0f);
        d.prepare();
        const auto started = std::chrono::steady_clock::now();
        auto l = measure::noise(48000, 3), r = l;
        d.run(l, r, 1536);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        const auto& h = *static_cast<HalfTime*>(d.module);
        EXPECT_EQ(h.gridTempo(), row.grid) << row.tempo;
        EXPECT_EQ(h.tempoMultiplier(), row.multiplier) << row.tempo;
        EXPECT_TRUE(measure::allFinite(l));
    }
}

// A filter's cutoff jumped by automation while noise sounds through the slowed loop glides
// there: the output stays within the levels of the settings on the way (the filter sections'
// own glide between two distant designs rang up to 37 dB above both).
TEST(HalfTime, ACutoffJumpedWhileSoundingStaysWithinTheLevelsOnTheWay)
{
    constexpr size_t kJump = 48000, kLength = 72000;
    struct Case {
        const char* cutoff;
        float from, to;
    };
    // The peak from `from` on, with the cutoff at before and from the jump at after.
    auto peak = [](const Case& c, float before, float after, size_t from) {
        ModuleDriver d("HalfTime");
        d.set("On", 1.0f);
        d.set(c.cutoff, before);
        d.prepare();
        auto l = measure::noise(kLength, 9, 0.3f), r = measure::noise(kLength, 10, 0.3f);
        for (size_t at = 0; at < kLength; at += 64) {
            if (at == kJump)
                d.set(c.cutoff, after);
            d.block(l.data() + at, r.data() + at, 64);
        }
        EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r));
        return std::max(measure::peak(l, from), measure::peak(r, from));
    };
    for (const Case& c :
         {Case{"LPF", 0.98f, 0.02f}, Case{"LPF", 1.0f, 0.0f}, Case{"HPF", 1.0f, 0.02f}, Case{"HPF", 0.02f, 1.0f}}) {
        SCOPED_TRACE(c.cutoff);
        float loudest = 0.0f;
        for (int k = 0; k <= 4; ++k) {
            const float v = c.from + (c.to - c.from) * static_cast<float>(k) / 4.0f;
            loudest = std::max(loudest, peak(c, v, v, kJump / 2));
        }
        EXPECT_LT(measure::toDb(peak(c, c.from, c.to, kJump) / loudest), 2.0) << c.from << " -> " << c.to;
    }
}
