// The surround panners measured: the identity at their defaults through the engine's buses,
// the rotation's channel permutation, the phantom centre, master divergence, the rear swap,
// the LFE feed and an automatic turn per second; the stereo panner's images and divergence.
#include "engine/core/instance/StreamManager.h"
#include "engine/core/modules/ProcessFlags.h"

#include "MultiChannelDriver.h"
#include "engine/support/Measure.h"
#include "engine/support/SurroundModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

// Six distinct channels of noise.
std::vector<std::vector<float>> sixNoises(size_t frames)
{
    std::vector<std::vector<float>> c;
    for (uint32_t k = 0; k < 6; ++k)
        c.push_back(measure::noise(frames, 100 + k, 0.3f));
    return c;
}

// The output of channel out for a signal on channel in only, after the matrix settled.
float response(MultiChannelDriver& d, int in, int out)
{
    std::vector<std::vector<float>> c(8, std::vector<float>(2000, 0.0f));
    for (float& x : c[static_cast<size_t>(in)])
        x = 1.0f;
    d.run(c, 500);
    return c[static_cast<size_t>(out)][1999];
}

} // namespace

TEST(SurroundPan, DefaultsPassAllSixChannelsThroughTheBuses)
{
    SurroundModuleRig rig("SurroundPan", {48000.0f, 6});
    ASSERT_TRUE(rig.ok());
    const auto in = sixNoises(4800);
    auto out = rig.process(in, 480);
    for (uint32_t f : out.flags)
        EXPECT_EQ(f & ProcessFlag::Layout6, ProcessFlag::Layout6);
    for (int c = 0; c < 6; ++c) {
        const auto& host = out.host[static_cast<size_t>(SurroundModuleRig::hostIndex(6, c))];
        for (size_t i = 0; i < 4800; i += 7)
            ASSERT_NEAR(host[i], in[static_cast<size_t>(c)][i],
                        1e-3f * std::fabs(in[static_cast<size_t>(c)][i]) + 1e-6f)
                << "channel " << c << " sample " << i;
    }
}

TEST(SurroundPan, RotatingAFifthMovesEveryChannelOneSpeakerClockwise)
{
    MultiChannelDriver d("SurroundPan");
    d.set("Rotate", 0.6f); // +20 %
    const struct {
        int from, to;
    } moves[] = {{Channel::L, Channel::C},
                 {Channel::C, Channel::R},
                 {Channel::R, Channel::Rs},
                 {Channel::Rs, Channel::Ls},
                 {Channel::Ls, Channel::L}};
    for (const auto& m : moves) {
        EXPECT_NEAR(response(d, m.from, m.to), 1.0f, 1e-4f) << m.from << " to " << m.to;
        EXPECT_NEAR(response(d, m.from, m.from), 0.0f, 1e-4f) << m.from;
    }
    d.set("Rotate", 0.55f); // +10 %: halfway, 0.7078 on both
    EXPECT_NEAR(response(d, Channel::L, Channel::L), 0.7078f, 1e-3f);
    EXPECT_NEAR(response(d, Channel::L, Channel::C), 0.7078f, 1e-3f);
}

TEST(SurroundPan, CentreLevelMasterDivergenceRearOrderAndLfe)
{
    {
        MultiChannelDriver d("SurroundPan");
        d.set("Center", 0.0f);
        EXPECT_NEAR(response(d, Channel::C, Channel::C), 0.0f, 1e-4f);
        EXPECT_NEAR(response(d, Channel::C, Channel::L), 0.7087f, 1e-3f);
        EXPECT_NEAR(response(d, Channel::C, Channel::R), 0.7087f, 1e-3f);
    }
    {
        MultiChannelDriver d("SurroundPan");
        d.set("MasterDivergence", 0.0f);
        for (int out : {Channel::L, Channel::R, Channel::Ls, Channel::Rs, Channel::C})
            EXPECT_NEAR(response(d, Channel::L, out), 0.2f, 1e-4f) << out;
    }
    {
        MultiChannelDriver d("SurroundPan");
        d.set("RearOrder", 1.0f);
        EXPECT_NEAR(response(d, Channel::Ls, Channel::Rs), 1.0f, 1e-4f);
        EXPECT_NEAR(response(d, Channel::Rs, Channel::Ls), 1.0f, 1e-4f);
    }
    {
        MultiChannelDriver d("SurroundPan");
        d.set("LFELevel", 1.0f); // +12 dB: (L + R) x 2 into the LFE
        std::vector<std::vector<float>> c(8, std::vector<float>(2000, 0.0f));
        for (size_t i = 0; i < 2000; ++i) {
            c[Channel::L][i] = 0.1f;
            c[Channel::R][i] = 0.2f;
            c[Channel::Lfe][i] = 0.05f;
        }
        d.run(c, 500);
        EXPECT_NEAR(c[Channel::Lfe][1999], 0.05f + 0.3f * 2.0f, 1e-5f);
    }
}

TEST(SurroundPan, AutoRightAtOneHertzTurnsOncePerSecond)
{
    MultiChannelDriver d("SurroundPan");
    d.set("Auto", 1.0f); // "Right"
    std::vector<std::vector<float>> c(8, std::vector<float>(3 * 48000, 0.0f));
    for (float& x : c[Channel::L])
        x = 1.0f;
    d.run(c, 480);
    // L's share on the centre speaker peaks once a turn.
    std::vector<size_t> peaks;
    const auto& centre = c[Channel::C];
    for (size_t i = 1; i + 1 < centre.size(); ++i)
        if (centre[i] > 0.999f && centre[i] >= centre[i - 1] && centre[i] > centre[i + 1])
            peaks.push_back(i);
    ASSERT_GE(peaks.size(), 2u);
    for (size_t k = 1; k < peaks.size(); ++k)
        EXPECT_NEAR(static_cast<double>(peaks[k] - peaks[k - 1]), 48000.0, 200.0);
}

TEST(StereoSurroundPan, DefaultImagesAndDivergence)
{
    MultiChannelDriver d("StereoSurroundPan");
    // Width 50 %: input L's first image at 0.1 turn (between L and C), its second at -0.25
    // (between Ls and Rs), both at 0.3690.
    EXPECT_NEAR(response(d, Channel::L, Channel::L), 0.2612f, 1e-3f);
    EXPECT_NEAR(response(d, Channel::L, Channel::C), 0.2612f, 1e-3f);
    EXPECT_NEAR(response(d, Channel::L, Channel::Ls), 0.341f, 1e-3f);
    EXPECT_NEAR(response(d, Channel::L, Channel::Rs), 0.141f, 1e-3f);
    EXPECT_NEAR(response(d, Channel::L, Channel::R), 0.0f, 1e-4f);
    // The other inputs pass to their own outputs.
    EXPECT_NEAR(response(d, Channel::Ls, Channel::Ls), 1.0f, 1e-5f);
    EXPECT_NEAR(response(d, Channel::Lfe, Channel::Lfe), 1.0f, 1e-5f);
    MultiChannelDriver flat("StereoSurroundPan");
    flat.set("Divergence", 0.0f);
    for (int out : {Channel::L, Channel::R, Channel::Ls, Channel::Rs, Channel::C})
        EXPECT_NEAR(response(flat, Channel::R, out), 0.5f, 1e-4f) << out;
}
