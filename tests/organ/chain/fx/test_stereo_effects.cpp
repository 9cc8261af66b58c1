// The stereo-image, cross-channel and resonator members, measured as sound: the pan law of
// the auto-pan, width and swap, the enhancer's allpass character, ring-modulation sidebands,
// ducking, and the tuned resonators' pitch.
#include "FxRig.h"
#include "organ/chain/fx/FX_Resonators.h"
#include "organ/chain/fx/FX_Stereo.h"

#include <gtest/gtest.h>

namespace stereo_effects_unit {

namespace {

using namespace fxrig;

Stereo constant(size_t frames, float left, float right)
{
    Stereo s(frames);
    for (size_t n = 0; n < frames; ++n) {
        s.left(n) = left;
        s.right(n) = right;
    }
    return s;
}

TEST(PanTremolo, AutoPanLevelLawAtTheCentreAndTheEnds)
{
    using P = organ::FX_PanTrem;
    const float rate = 44100.0f;
    // Full depth, Shape 0.25 (a triangle of height 3 clipped at 1.5), right half a cycle apart.
    auto fx = make(P::kType, rate, {{P::Depth, 1.0f}, {P::Shape, 0.25f}, {P::Phase, 0.5f}, {P::Rate, 0.5f}});
    Stereo s = constant(static_cast<size_t>(3.0f * rate), 1.0f, 1.0f);
    run(*fx, s, 64);
    const std::vector<float> left = s.channel(0), right = s.channel(1);
    // It fades in from silence over the first 256 frames.
    EXPECT_LT(left[0], 0.02f);
    size_t atLeftEnd = 1000, atCentre = 1000;
    for (size_t n = 1000; n < left.size(); ++n) {
        if (left[n] < left[atLeftEnd])
            atLeftEnd = n;
        if (std::fabs(left[n] - right[n]) + std::fabs(left[n] - 1.5f)
            < std::fabs(left[atCentre] - right[atCentre]) + std::fabs(left[atCentre] - 1.5f))
            atCentre = n;
    }
    // Hard to one side: the left falls silent while the right stands at the 1.5 ceiling.
    EXPECT_NEAR(left[atLeftEnd], 0.0f, 0.02f);
    EXPECT_NEAR(right[atLeftEnd], 1.5f, 0.02f);
    // In the middle both sides sit at the ceiling together.
    EXPECT_NEAR(left[atCentre], 1.5f, 0.03f);
    EXPECT_NEAR(right[atCentre], 1.5f, 0.03f);
    EXPECT_LE(peak(s.data), 1.5 + 1e-4);
    // The pan runs at the Rate: 1 Hz at the middle setting.
    std::vector<float> centred(left.begin() + 4410, left.end());
    EXPECT_NEAR(dominant(centred, rate, 0.5, 2.0, 0.02, 0, centred.size()), 1.0, 0.05);
}

TEST(PanTremolo, NoDepthKeepsUnityGain)
{
    using P = organ::FX_PanTrem;
    auto fx = make(P::kType, 48000.0f, {{P::Depth, 0.0f}});
    Stereo s = constant(4800, 0.5f, -0.5f);
    run(*fx, s, 100);
    for (size_t n = 512; n < s.frames(); ++n) {
        ASSERT_FLOAT_EQ(s.left(n), 0.5f);
        ASSERT_FLOAT_EQ(s.right(n), -0.5f);
    }
}

TEST(StereoWidth, AdjustAtUnityPassesSwapExchangesAndNoWidthIsMono)
{
    using W = organ::FX_Stereo;
    const float rate = 44100.0f;
    const Settings unity = {{W::Output, 0.5f}, {W::Delay, 0.0f}, {W::Width, 0.25f},
                            {W::Low, 1.0f},    {W::Mid, 1.0f},   {W::High, 1.0f}};
    const Stereo input = noise(8192, 17);
    auto render = [&](Settings settings) {
        auto fx = make(W::kType, rate, settings);
        Stereo s = input;
        run(*fx, s, 200);
        return s;
    };
    const double gain = std::exp(2.77588 * 0.5 - 2.07944) * 2.0; // G x 2 at Output 0.5
    Stereo adjust = render(unity);
    Settings swapSettings = unity;
    swapSettings.push_back({W::Mode, 0.3f});
    Stereo swapped = render(swapSettings);
    Settings monoSettings = unity;
    monoSettings.push_back({W::Width, 0.0f});
    Stereo mono = render(monoSettings);
    for (size_t n = 0; n < input.frames(); ++n) {
        ASSERT_NEAR(adjust.left(n), input.left(n) * gain, 1e-4);
        ASSERT_NEAR(adjust.right(n), input.right(n) * gain, 1e-4);
        ASSERT_NEAR(swapped.left(n), input.right(n) * gain, 1e-4);
        ASSERT_NEAR(swapped.right(n), input.left(n) * gain, 1e-4);
        ASSERT_NEAR(mono.left(n), mono.right(n), 1e-6);
    }
    char text[organ::FX::kTextCapacity];
    auto fx = make(W::kType, rate, {{W::Output, 0.5f}, {W::Delay, 1.0f}});
    fx->getParameterDisplay(W::Output, text);
    EXPECT_STREQ(text, "+0.0 dB");
    fx->getParameterDisplay(W::Delay, text);
    EXPECT_STREQ(text, "8.000 ms");
}

TEST(StereoEnhancer, WithoutWidthBothSidesShareOneAllpassWithWidthTheyDiverge)
{
    using E = organ::FX_StereoEnh;
    const float rate = 44100.0f;
    const Stereo input = [] {
        Stereo s = noise(44100, 5);
        for (size_t n = 0; n < s.frames(); ++n)
            s.right(n) = s.left(n);
        return s;
    }();
    auto render = [&](float width) {
        auto fx = make(E::kType, rate, {{E::Width, width}, {E::PanTrim, 0.5f}, {E::Stages, 1.0f}});
        Stereo s = input;
        run(*fx, s, 128);
        return s;
    };
    Stereo same = render(0.0f);
    const std::vector<float> in = input.channel(0), l = same.channel(0), r = same.channel(1);
    for (size_t n = 0; n < l.size(); ++n)
        ASSERT_FLOAT_EQ(l[n], r[n]);
    // An allpass keeps the level of broadband noise.
    EXPECT_NEAR(rms(l, 1000, l.size()) / rms(in, 1000, in.size()), 1.0, 0.05);
    Stereo wide = render(1.0f);
    const std::vector<float> wl = wide.channel(0), wr = wide.channel(1);
    double cross = 0, el = 0, er = 0;
    for (size_t n = 1000; n < wl.size(); ++n) {
        cross += static_cast<double>(wl[n]) * wr[n];
        el += static_cast<double>(wl[n]) * wl[n];
        er += static_cast<double>(wr[n]) * wr[n];
    }
    EXPECT_LT(cross / std::sqrt(el * er), 0.9);
    EXPECT_NEAR(std::sqrt(er / el), 1.0, 0.05);
}

TEST(ModulateLeftRight, RingModulationMakesSidebandsAtTheSumAndDifference)
{
    using M = organ::FX_Mod_L_R;
    const float rate = 44100.0f;
    // Left 300 Hz steers right 2000 Hz; all wet, no drive, fastest smoothing.
    auto fx = make(M::kType, rate, {{M::Mix, 1.0f}, {M::Mode, 0.0f}, {M::Smooth, 0.0f}, {M::Drive, 0.0f}});
    Stereo s = sine(32768, 300.0, 2000.0, rate, 0.5f);
    run(*fx, s, 333);
    const std::vector<float> out = s.channel(1);
    const double lower = amplitudeAt(out, 1700.0, rate, 4096, 32768);
    const double upper = amplitudeAt(out, 2300.0, rate, 4096, 32768);
    const double carrier = amplitudeAt(out, 2000.0, rate, 4096, 32768);
    const double modulator = amplitudeAt(out, 300.0, rate, 4096, 32768);
    // 0.5 x 0.5 / 2 in each sideband; the smoothing takes a little off the left input.
    EXPECT_NEAR(lower, 0.125, 0.02);
    EXPECT_NEAR(upper, 0.125, 0.02);
    EXPECT_LT(carrier, 0.01 * lower);
    EXPECT_LT(modulator, 0.01 * lower);
}

TEST(ModulateLeftRight, DuckingSilencesTheRightWhileTheLeftIsLoud)
{
    using M = organ::FX_Mod_L_R;
    const float rate = 44100.0f;
    auto render = [&](float leftLevel) {
        auto fx = make(M::kType, rate, {{M::Mix, 1.0f}, {M::Mode, 0.6f}, {M::Drive, 0.0f}, {M::Smooth, 0.5f}});
        Stereo s = sine(static_cast<size_t>(rate), 50.0, 1000.0, rate, 0.25f);
        for (size_t n = 0; n < s.frames(); ++n)
            s.left(n) = leftLevel;
        run(*fx, s, 256);
        return rms(s.channel(1), s.frames() / 2, s.frames());
    };
    // A left input of magnitude 2 closes the right; silence on the left opens it toward
    // 4 x Mix x the right input.
    EXPECT_LT(render(2.0f), 1e-4);
    EXPECT_NEAR(render(0.0f), 4.0 * 0.25 / std::sqrt(2.0), 0.05);
}

TEST(ModulateLeftRight, ThruRightWithoutMixCopiesTheRightToBothSides)
{
    using M = organ::FX_Mod_L_R;
    auto fx = make(M::kType, 44100.0f, {{M::Mix, 0.0f}, {M::Thru, 1.0f}});
    Stereo s = noise(1000, 8), original = s;
    run(*fx, s, 100);
    for (size_t n = 0; n < s.frames(); ++n) {
        ASSERT_FLOAT_EQ(s.left(n), original.right(n));
        ASSERT_FLOAT_EQ(s.right(n), original.right(n));
    }
}

TEST(ModulateLeftRight, TheVocoderStaysFiniteAndFollowsTheModulator)
{
    using M = organ::FX_Mod_L_R;
    const float rate = 48000.0f;
    auto render = [&](float modulatorLevel) {
        auto fx = make(M::kType, rate, {{M::Mix, 1.0f}, {M::Mode, 1.0f}});
        Stereo carrier = noise(static_cast<size_t>(rate), 4, 0.5f);
        Stereo s = sine(static_cast<size_t>(rate), 440.0, 0.0, rate, modulatorLevel);
        for (size_t n = 0; n < s.frames(); ++n)
            s.right(n) = carrier.right(n);
        run(*fx, s, 128);
        EXPECT_TRUE(allFinite(s.data));
        return rms(s.channel(1), s.frames() / 2, s.frames());
    };
    EXPECT_GT(render(0.5f), 2.0 * render(0.0f));
}

// Resonators tuned to a root, alone (one band), ringing on noise.
struct ResonatorCase {
    float root;
    double hz;
};

class ResonatorPitch : public ::testing::TestWithParam<ResonatorCase> {};

TEST_P(ResonatorPitch, ASingleBandRingsAtTheRootKey)
{
    using R = organ::FX_Resonators;
    const float rate = 48000.0f;
    const ResonatorCase c = GetParam();
    auto fx = make(
        R::kType, rate,
        {{R::Mix, 1.0f}, {R::Bands, 0.0f}, {R::Root, c.root}, {R::Detune, 0.5f}, {R::Decay, 0.8f}, {R::HFDamp, 1.0f}});
    Stereo s = noise(static_cast<size_t>(rate), 31, 0.3f);
    run(*fx, s, 256);
    const std::vector<float> left = s.channel(0);
    EXPECT_NEAR(dominant(left, rate, c.hz * 0.7, c.hz * 1.4, 0.5, 8192, left.size()), c.hz, c.hz * 0.01);
    // One band sits in the middle whatever the Width.
    for (size_t n = 0; n < s.frames(); ++n)
        ASSERT_NEAR(s.left(n), s.right(n), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Roots, ResonatorPitch,
                         ::testing::Values(ResonatorCase{0.5f, 261.63}, ResonatorCase{0.25f, 92.50},
                                           ResonatorCase{0.75f, 739.99}));

TEST(Resonators, KeyTrackingFollowsTheHeldKeyAndNoKeyRingsOutFaster)
{
    using R = organ::FX_Resonators;
    const float rate = 44100.0f;
    Link link;
    // Key 72, an octave over the root's C3: the resonator moves up an octave.
    link.values[0] = 3.4657359f + 12.0f * 0.057762265f;
    auto fx = make(R::kType, rate,
                   {{R::Mix, 1.0f},
                    {R::Bands, 0.0f},
                    {R::Root, 0.5f},
                    {R::Detune, 0.5f},
                    {R::Decay, 0.8f},
                    {R::HFDamp, 1.0f},
                    {R::KeyRel, 1.0f}},
                   &link);
    Stereo s = noise(static_cast<size_t>(rate), 32, 0.3f);
    run(*fx, s, 256);
    EXPECT_NEAR(dominant(s.channel(0), rate, 400.0, 700.0, 0.5, 8192, s.frames()), 523.25, 6.0);

    // The ring after the noise: with the key held it lasts longer than with no key.
    auto ring = [&](float key) {
        link.values[0] = 3.4657359f;
        auto r = make(R::kType, rate,
                      {{R::Mix, 1.0f}, {R::Bands, 0.0f}, {R::Root, 0.5f}, {R::Decay, 0.8f}, {R::KeyRel, 1.0f}}, &link);
        Stereo x = noise(8192, 33, 0.3f);
        run(*r, x, 256);
        link.values[0] = key;
        Stereo tail(static_cast<size_t>(rate));
        run(*r, tail, 256);
        return rms(tail.channel(0), 20000, 30000);
    };
    EXPECT_LT(ring(-10.0f), 0.5 * ring(3.4657359f));
    char text[organ::FX::kTextCapacity];
    fx->getParameterName(R::KeyRel, text);
    EXPECT_STREQ(text, "Key/Rel");
    fx->getParameterDisplay(R::Root, text);
    EXPECT_STREQ(text, "C3");
    auto unlinked = make(R::kType, rate);
    unlinked->getParameterName(R::KeyRel, text);
    EXPECT_STREQ(text, "");
}

TEST(Resonators, SpacingTextsAndScalePatterns)
{
    using R = organ::FX_Resonators;
    auto fx = make(R::kType, 44100.0f, {{R::Spacing, 0.9f}});
    char text[organ::FX::kTextCapacity];
    fx->getParameterDisplay(R::Spacing, text);
    EXPECT_STREQ(text, "200 cent");
    auto* res = static_cast<R*>(fx.get());
    // At full Spacing each band is 2.22 semitones above the last; the major pattern lowers
    // the fourth band and all above it by a semitone.
    auto semitones = [&](int32_t band) { return 12.0 * std::log2(res->period(0) / res->period(band)); };
    fx->setParameter(R::Spacing, 1.0f);
    fx->getParameterDisplay(R::Spacing, text);
    EXPECT_STREQ(text, "Major");
    const double major[7] = {0.0, 2.2222, 4.4444, 5.6667, 7.8889, 10.1111, 12.3333};
    for (int32_t b = 0; b < 7; ++b)
        EXPECT_NEAR(semitones(b), major[b], 0.02) << "band " << b;
    fx->setParameter(R::Spacing, 0.92f);
    fx->getParameterDisplay(R::Spacing, text);
    EXPECT_STREQ(text, "Minor");
}

} // namespace

} // namespace stereo_effects_unit
