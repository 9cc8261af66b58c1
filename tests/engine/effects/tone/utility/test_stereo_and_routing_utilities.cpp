// The downmix, stereo width, channel router and pan trim measured: the default fold-down
// through the engine's buses and its layout bits, widths and output gain; the width modes,
// the right-channel delay, the pan trim law; routes in place and the announced groups; the
// 2 x 2 matrix.
#include "engine/core/instance/StreamManager.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/effects/tone/utility/StereoWidth.h"
#include "framework/ParameterType.h"

#include "../../ModuleDriver.h"
#include "MultiChannelDriver.h"
#include "engine/support/Measure.h"
#include "engine/support/SurroundModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vesk::Z6;
using namespace enginetest;

TEST(SurroundDownmix, DefaultsFoldTheSurroundIntoTheFrontPairThroughTheBuses)
{
    // The expected sums below do not depend on the host value, so the fold must come out the same
    // for 6 and for 2.
    for (int32_t host : {6, 2}) {
        SurroundModuleRig rig("SurroundDownmix", {48000.0f, host});
        ASSERT_TRUE(rig.ok());
        std::vector<std::vector<float>> in;
        // A different seed for each channel keeps the inputs unlike, so a swapped or missing
        // channel changes the sums instead of cancelling out.
        for (uint32_t k = 0; k < 6; ++k)
            in.push_back(measure::noise(2400, 200 + k, 0.3f));
        auto out = rig.process(in, 480);
        for (uint32_t f : out.flags)
            EXPECT_EQ(f & ProcessFlag::LayoutMask, 0u) << "a stereo layout is left";
        for (size_t i = 0; i < 2400; i += 5) {
            // The centre joins both sides at 0.501264, about -6 dB, and the LFE at 0.099856, about
            // -20 dB, while the surrounds join their own side at unity. With L 0.1, Ls 0.1, C 0.2
            // and LFE 0.1 the left bus reads 0.1 + 0.1 + 0.10025 + 0.00999 = 0.31024.
            const float left = in[0][i] + in[2][i] + 0.501264f * in[4][i] + 0.099856f * in[5][i];
            const float right = in[1][i] + in[3][i] + 0.501264f * in[4][i] + 0.099856f * in[5][i];
            ASSERT_NEAR(out.bus[Channel::L][i], left, 1e-5f) << i;
            ASSERT_NEAR(out.bus[Channel::R][i], right, 1e-5f) << i;
            // Compared with exact zero: a folded channel has to be cleared, or its sound would be
            // heard twice.
            ASSERT_EQ(out.bus[Channel::Ls][i], 0.0f);
            ASSERT_EQ(out.bus[Channel::C][i], 0.0f);
            ASSERT_EQ(out.bus[Channel::Lfe][i], 0.0f);
            // The patch's own output level sits a hair above unity.
            ASSERT_NEAR(out.host[0][i], left, 1e-3f * std::fabs(left) + 1e-6f) << "host " << host;
        }
    }
}

// With the three folds off, each channel stays in its own place and keeps its layout bits; only
// the front width and the output gain still act.
TEST(SurroundDownmix, SwitchesOffWidthAndOutput)
{
    MultiChannelDriver d("SurroundDownmix");
    d.set("DownmixLsRs", 0.0f);
    d.set("DownmixC", 0.0f);
    d.set("DownmixLFE", 0.0f);
    d.set("WidthLR", 0.0f); // the front pair becomes its mean
    d.set("Output", 1.0f);  // +20 dB
    d.prepare();
    std::vector<std::vector<float>> c;
    for (uint32_t k = 0; k < 6; ++k)
        c.push_back(measure::noise(2000, 300 + k, 0.1f));
    // The driver writes the output over its input buffers, so the expected values need a copy
    // taken before the run.
    const auto in = c;
    const uint32_t flags = d.run(c, 500, ProcessFlag::Layout6);
    EXPECT_EQ(flags & ProcessFlag::LayoutMask, ProcessFlag::Layout6);
    // exp(0.5 * 4.605) = exp(2.3025) = 9.99915, a hair under ten, which is why the exact factor is
    // used below and not 10.
    const float o = std::exp(0.5f * 4.605f);
    EXPECT_NEAR(o, 9.999f, 1e-3f);
    for (size_t i = 0; i < 2000; i += 9) {
        ASSERT_NEAR(c[Channel::L][i], 0.5f * (in[0][i] + in[1][i]) * o, 1e-4f);
        ASSERT_NEAR(c[Channel::R][i], c[Channel::L][i], 1e-5f);
        ASSERT_NEAR(c[Channel::Ls][i], in[2][i] * o, 1e-4f);
        // The centre keeps its level of 0.501264 even when it is not folded, so its total gain
        // here is 0.501264 * 9.999 = 5.012.
        ASSERT_NEAR(c[Channel::C][i], in[4][i] * 0.501264f * o, 1e-4f);
    }
}

TEST(StereoWidth, DefaultsPassThePairExactly)
{
    // Two different seeds give the pair a real side signal; with equal channels a wrong width
    // would go unseen.
    ModuleDriver d("StereoWidth");
    auto l = measure::noise(4800, 1), r = measure::noise(4800, 2);
    const auto inL = l, inR = r;
    d.run(l, r, 480);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_NEAR(l[i], inL[i], 1e-6f) << i;
        ASSERT_NEAR(r[i], inR[i], 1e-6f) << i;
    }
}

TEST(StereoWidth, AdjustWithoutLowsMakesTheBassMono)
{
    // Answers the RMS of left minus right for a tone that is pure side, right being the inverted
    // left, so the mid is zero. Low at 0.5 serves as the reference that Low at 0 is compared with.
    auto sideAt = [](float low, double frequency) {
        ModuleDriver d("StereoWidth");
        d.set("Low", low);
        d.prepare();
        auto l = measure::sine(frequency, 48000.0, 48000, 0.3), r = l;
        for (float& x : r)
            x = -x; // all side
        d.run(l, r, 480);
        std::vector<float> side(l.size());
        for (size_t i = 0; i < l.size(); ++i)
            side[i] = l[i] - r[i];
        // Only the second half second is measured, which leaves the filter's start-up out of the
        // level.
        return measure::rms(side, 24000);
    };
    EXPECT_LT(sideAt(0.0f, 30.0), 0.15 * sideAt(0.5f, 30.0)) << "the side well below 280 Hz goes";
    EXPECT_NEAR(sideAt(0.0f, 8000.0) / sideAt(0.5f, 8000.0), 1.0, 0.05) << "the highs keep theirs";
}

TEST(StereoWidth, DelayCombMinimumAndPanTrim)
{
    ModuleDriver d("StereoWidth", 44100.0f);
    d.set("Delay", 1.0f); // 8 ms: floor(352.8) samples, glided there
    d.prepare();
    auto* width = dynamic_cast<StereoWidth*>(d.module);
    // Read before any block has run, so the delay must already stand on its target after prepare.
    // 8 ms at 44.1 kHz is 352.8 samples, cut to 352, and the impulse at 1000 therefore peaks at
    // 1352 below.
    EXPECT_FLOAT_EQ(width->delaySamples(), 352.0f);
    auto l = std::vector<float>(4410, 0.0f), r = measure::impulse(4410, 1000, 0.5f);
    d.run(l, r, 441);
    EXPECT_EQ(measure::argPeak(r), 1352u);

    ModuleDriver comb("StereoWidth", 44100.0f);
    comb.set("Mode", 0.5f); // "Comb" raises any delay to 8 x 0.076^2 ms
    comb.prepare();
    // 8 * 0.076 * 0.076 = 0.0462 ms, or 2.04 samples at 44.1 kHz, cut to 2.
    EXPECT_FLOAT_EQ(dynamic_cast<StereoWidth*>(comb.module)->delaySamples(), 2.0f);

    ModuleDriver trim("StereoWidth");
    // Fully left: a left gain of 2.8284 t^2 on the left output (which carries the mid plus
    // the side, twice the left input), nothing on the right.
    trim.set("PanTrim", 0.0f);
    trim.prepare();
    auto a = measure::noise(960, 3), b = measure::noise(960, 4);
    const auto inA = a;
    trim.run(a, b, 480);
    for (size_t i = 0; i < a.size(); i += 3) {
        // The 0.25 is t squared for t = 0.5. The whole gain is 2 * 2.8284 * 0.25 = 1.4142, so an
        // input of 0.1 comes out as 0.14142.
        ASSERT_NEAR(a[i], 2.0f * 2.8284f * 0.25f * inA[i], 1e-5f);
        ASSERT_NEAR(b[i], 0.0f, 1e-6f);
    }
}

TEST(StereoWidth, AModeChangePassesThroughSilenceAndPhaseShowsCorners)
{
    ModuleDriver d("StereoWidth");
    d.prepare();
    // This run lets the first mode sound before the change, so the fade has a steady tone to start
    // from.
    auto l = measure::sine(500.0, 48000.0, 4800, 0.3), r = l;
    d.run(l, r, 480);
    d.set("Mode", 1.0f); // "Phase"
    auto a = measure::sine(500.0, 48000.0, 24000, 0.3), b = a;
    d.run(a, b, 480);
    EXPECT_LT(*std::min_element(a.begin() + 480, a.begin() + 2400), 0.3f) << "faded";
    float quietest = 1.0f;
    // A 500 Hz tone has a period of 96 samples, so each window of 240 holds two and a half cycles
    // and its peak follows the fade, not the tone's own zero crossings. The search covers the
    // first 9600 samples, 200 ms.
    for (size_t k = 0; k + 240 <= 9600; k += 240)
        quietest = std::min(quietest, measure::peak(a, k, k + 240));
    EXPECT_LT(quietest, 0.01f) << "through silence";
    EXPECT_EQ(dynamic_cast<StereoWidth*>(d.module)->modeInUse(), StereoWidth::Phase);
    EXPECT_GT(measure::rms(a, 19200), 0.1) << "and back in";
    char text[vqParameterType::TextCapacity];
    d.module->getParameterInfo(StereoWidth::Mid)->type->formatValueWithUnit(text, 1.0f);
    // The comparison is exact, so the leading space is part of the expected text.
    EXPECT_STREQ(text, " Off");
}

TEST(ChannelRouter, RoutesInPlaceAndAnnouncesWhatIsPresent)
{
    {
        MultiChannelDriver d("ChannelRouter");
        // Each channel holds its own constant, so a single output sample tells which source it
        // came from.
        std::vector<std::vector<float>> c = {std::vector<float>(100, 0.1f), std::vector<float>(100, 0.2f)};
        const uint32_t flags = d.run(c, 100);
        EXPECT_EQ(flags & ProcessFlag::LayoutMask, 0u) << "a stereo input stays stereo";
        EXPECT_EQ(c[0][50], 0.1f);
        EXPECT_EQ(c[1][50], 0.2f);
    }
    {
        MultiChannelDriver d("ChannelRouter");
        // The route values are steps of one sixth: 0 is off, 1/6 the left input, 2/6 the right.
        d.set("OutL", 2.0f / 6.0f); // "Right"
        d.set("OutR", 1.0f / 6.0f); // "Left"
        d.set("OutC", 1.0f / 6.0f); // "Left": a centre from a present channel
        d.set("OutLs", 0.0f);       // "Off"
        std::vector<std::vector<float>> c = {std::vector<float>(100, 0.1f), std::vector<float>(100, 0.2f),
                                             std::vector<float>(100, 0.3f), std::vector<float>(100, 0.4f)};
        const uint32_t flags = d.run(c, 100, ProcessFlag::Layout4);
        EXPECT_EQ(c[0][50], 0.2f);
        // Input and output share the buffers, so left and right can only trade places if the
        // sources are read before they are overwritten. Written one after another, right and
        // centre would pick up the new left, 0.2, and not 0.1.
        EXPECT_EQ(c[1][50], 0.1f);
        EXPECT_EQ(c[Channel::C][50], 0.1f);
        EXPECT_EQ(c[Channel::Ls][50], 0.0f);
        EXPECT_EQ(c[Channel::Rs][50], 0.4f);
        EXPECT_EQ(flags & ProcessFlag::LayoutMask, 0x300000u) << "rears (Rs present) and a centre";
    }
    {
        MultiChannelDriver d("ChannelRouter");
        // The samples are deliberately not zero although the flag calls them silent: finding 0.7
        // afterwards shows that the module went by the flag and left the buffers alone.
        std::vector<std::vector<float>> c = {std::vector<float>(100, 0.7f), std::vector<float>(100, 0.7f)};
        const uint32_t flags = d.run(c, 100, ProcessFlag::InputSilent);
        EXPECT_TRUE(flags & ProcessFlag::OutputSilent);
        EXPECT_EQ(c[0][50], 0.7f) << "untouched";
    }
}

// The right input is silent, so both outputs show the left input's two gains alone. Level runs
// from unity at 0.5 to 4, about +12 dB, at 1; a centred pan gives each side half; the polarity
// switch turns only the left-to-left path over.
TEST(StereoPanTrim, TheMatrixOfLevelsPansAndPolarities)
{
    const struct {
        const char* name;
        float value;
        float ll, lr; // the left input's gains to the left and right outputs
    } cases[] = {{"LevelL", 0.5f, 1.0f, 0.0f},
                 {"LevelL", 1.0f, 4.0f, 0.0f},
                 {"PanL", 0.5f, 0.5f, 0.5f},
                 {"PhaseLL", 1.0f, -1.0f, 0.0f}};
    for (const auto& c : cases) {
        // A new module for each case keeps one case's setting from carrying over into the next.
        ModuleDriver d("StereoPanTrim");
        d.set(c.name, c.value);
        d.prepare();
        auto l = measure::noise(960, 5), r = std::vector<float>(960, 0.0f);
        const auto in = l;
        d.run(l, r, 480);
        for (size_t i = 0; i < l.size(); i += 7) {
            ASSERT_NEAR(l[i], c.ll * in[i], 1e-5f) << c.name;
            ASSERT_NEAR(r[i], c.lr * in[i], 1e-5f) << c.name;
        }
    }
}
