// The echo members, measured as sound: when an impulse comes back, how much of it comes
// back again, where each side's echo goes, and how ducking, tape heads and grains behave.
#include "FxRig.h"
#include "organ/chain/fx/FX_Delay.h"
#include "organ/chain/fx/FX_TapeDel.h"

#include <gtest/gtest.h>

#include <cstring>

namespace delay_effects_unit {

namespace {

using namespace fxrig;
using organ::FX_Delay;

// Echo times and the feedback ratio of the mono-line delays, free and at several rates.
struct EchoCase {
    int32_t type;
    float rate;
    float time;      // the Delay slot
    double maxDelay; // seconds of line
};

class DelayEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(DelayEcho, AnImpulseReturnsAtTheSetTimeAndDecaysByTheFeedback)
{
    const EchoCase c = GetParam();
    const float feedback = 0.6f;
    auto fx = make(c.type, c.rate, {{FX_Delay::Mix, 1.0f}, {FX_Delay::Time, c.time}, {FX_Delay::Feedback, feedback}});
    ASSERT_NE(fx, nullptr);
    const int32_t L = static_cast<int32_t>(c.rate * static_cast<float>(c.maxDelay));
    const double seconds = (0.999 * c.time * c.time + 0.001) * c.maxDelay;
    const size_t expected = static_cast<size_t>((0.999f * c.time * c.time + 0.001f) * static_cast<float>(L - 1));
    ASSERT_NEAR(static_cast<double>(expected) / c.rate, seconds, 0.001);

    Stereo s = impulse(3 * expected + 100, 1.0f, 1.0f);
    run(*fx, s, 333);
    const std::vector<float> left = s.channel(0);
    // Nothing but the echoes: at Mix 1 the dry path is gone.
    EXPECT_LT(std::fabs(left[0]), 1e-6f);
    const size_t first = peakIndex(left, 1, expected + 50);
    const size_t second = peakIndex(left, first + 50, 2 * expected + 50);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, 2 * expected);
    EXPECT_NEAR(left[second] / left[first], 0.995f * feedback, 0.005f);
    EXPECT_NEAR(left[first], 1.0f, 0.01f); // the summed input at half gain, wet at full
    EXPECT_FLOAT_EQ(s.right(first), left[first]);
}

INSTANTIATE_TEST_SUITE_P(Delays, DelayEcho,
                         ::testing::Values(EchoCase{FX_Delay::kType, 44100.0f, 0.5f, 1.51},
                                           EchoCase{FX_Delay::kType, 96000.0f, 0.3f, 1.51},
                                           EchoCase{organ::FX_LongDel::kType, 48000.0f, 0.6f, 4.01}));

TEST(DelayEffects, BalanceShortensOneTapAndTheLongerOneFeedsBack)
{
    const float rate = 44100.0f;
    // Balance 0.25: right keeps D, left takes 0.75 D; the right (longer) tap feeds back.
    auto fx = make(
        FX_Delay::kType, rate,
        {{FX_Delay::Mix, 1.0f}, {FX_Delay::Time, 0.3f}, {FX_Delay::Feedback, 0.5f}, {FX_Delay::Balance, 0.25f}});
    auto* delay = static_cast<FX_Delay*>(fx.get());
    const int32_t D = delay->rightDelay();
    EXPECT_NEAR(delay->leftDelay(), 0.75 * D, 1.0);
    Stereo s = impulse(static_cast<size_t>(3 * D), 1.0f, 1.0f);
    run(*fx, s, 512);
    const std::vector<float> left = s.channel(0), right = s.channel(1);
    EXPECT_EQ(peakIndex(right, 1, static_cast<size_t>(D) + 10), static_cast<size_t>(D));
    EXPECT_EQ(peakIndex(left, 1, static_cast<size_t>(D) - 10), static_cast<size_t>(delay->leftDelay()));
    // Recirculation follows the right tap: the next echoes come D later on both sides.
    EXPECT_EQ(peakIndex(right, static_cast<size_t>(D) + 10, static_cast<size_t>(2 * D) + 10),
              static_cast<size_t>(2 * D));
    EXPECT_EQ(peakIndex(left, static_cast<size_t>(delay->leftDelay()) + 10, static_cast<size_t>(2 * D)),
              static_cast<size_t>(D + delay->leftDelay()));
}

TEST(DelayEffects, ASyncedDivisionLongerThanTheLineIsHalvedUntilItFits)
{
    // 60 beats per minute: "8/4" asks for eight seconds; the 1.51 s line halves it to one.
    auto fx = make(FX_Delay::kType, 44100.0f, {{FX_Delay::Sync, 1.0f}, {FX_Delay::Time, 1.0f}}, nullptr, 60.0f);
    auto* delay = static_cast<FX_Delay*>(fx.get());
    EXPECT_EQ(delay->lineLength(), 66591);
    EXPECT_EQ(delay->leftDelay(), 44100);
    EXPECT_EQ(delay->rightDelay(), 44100);
    char text[FX::kTextCapacity];
    fx->getParameterDisplay(FX_Delay::Time, text);
    EXPECT_STREQ(text, "8/4");
    // A tempo of zero keeps the last sensible beat instead of hanging on an endless length.
    fx->setTempo(0.0f, 0.0f);
    EXPECT_EQ(delay->leftDelay(), 44100);
}

TEST(DelayEffects, MixRampsAThousandthOfTheWayPerFrameInShortBlocks)
{
    auto fx = make(FX_Delay::kType, 44100.0f, {{FX_Delay::Mix, 0.0f}});
    fx->setParameter(FX_Delay::Mix, 1.0f); // dry falls from 1 towards 0
    Stereo s(1000);
    for (size_t n = 0; n < s.frames(); ++n)
        s.left(n) = s.right(n) = 1.0f;
    run(*fx, s, 1000);
    // Dry gain after n frames of a linear step of 1/1000 of the distance: 1 - n / 1000.
    EXPECT_NEAR(s.left(500), 0.5f, 0.01f);
    EXPECT_NEAR(s.left(999), 0.0f, 0.01f);
}

TEST(DelayEffects, StereoDelayCrossedAtTheMiddleSendsEachSideToTheOtherWithoutFeedback)
{
    const float rate = 48000.0f;
    auto fx = make(
        organ::FX_StereoDel::kType, rate,
        {{organ::FX_StereoDel::Mix, 1.0f}, {organ::FX_StereoDel::Feedback, 0.5f}, {organ::FX_StereoDel::Time, 0.4f}});
    const size_t D = static_cast<size_t>((0.999f * 0.16f + 0.001f)
                                         * static_cast<float>(static_cast<int32_t>(rate * 1.5f) - 1));
    Stereo s = impulse(3 * D, 0.0f, 1.0f); // right only
    run(*fx, s, 100);
    const std::vector<float> left = s.channel(0), right = s.channel(1);
    EXPECT_EQ(peakIndex(left, 1, s.frames()), D);
    EXPECT_NEAR(left[D], 1.0f, 1e-3f);
    EXPECT_LT(peak(right), 1e-6);
    EXPECT_LT(rms(left, D + 10, s.frames()), 1e-6); // no second echo
}

TEST(DelayEffects, StereoDelayStraightFeedbackKeepsEachSideOnItsOwnLine)
{
    const float rate = 44100.0f;
    auto fx = make(
        organ::FX_StereoDel::kType, rate,
        {{organ::FX_StereoDel::Mix, 1.0f}, {organ::FX_StereoDel::Feedback, 1.0f}, {organ::FX_StereoDel::Time, 0.2f}});
    const size_t D = static_cast<size_t>((0.999f * 0.04f + 0.001f)
                                         * static_cast<float>(static_cast<int32_t>(rate * 1.5f) - 1));
    Stereo s = impulse(5 * D, 1.0f, 0.0f);
    run(*fx, s, 64);
    const std::vector<float> left = s.channel(0), right = s.channel(1);
    EXPECT_EQ(peakIndex(left, 1, D + 5), D);
    EXPECT_EQ(peakIndex(left, D + 5, 2 * D + 5), 2 * D);
    EXPECT_NEAR(left[2 * D] / left[D], 0.99f, 0.005f);
    EXPECT_LT(peak(right), 1e-6);
}

TEST(DelayEffects, DuckingDelayHoldsItsEchoesDownWhileTheInputIsLoud)
{
    const float rate = 44100.0f;
    using D = organ::FX_DuckDelay;
    const fxrig::Settings settings = {
        {D::Mix, 1.0f}, {D::Time, 0.4f}, {D::Feedback, 0.0f}, {D::Depth, 1.0f}, {D::Thresh, 0.3f}};
    // A 1 kHz burst, then either silence or a loud 150 Hz tone while its echo comes back.
    auto render = [&](bool loudAfter) {
        auto fx = make(D::kType, rate, settings);
        Stereo s = sine(static_cast<size_t>(rate), 1000.0, 1000.0, rate, 0.5f);
        for (size_t n = 2205; n < s.frames(); ++n) {
            const float t = loudAfter
                                ? 0.5f * static_cast<float>(std::sin(2.0 * kPi * 150.0 * static_cast<double>(n) / rate))
                                : 0.0f;
            s.left(n) = s.right(n) = t;
        }
        run(*fx, s, 256);
        const size_t delay = static_cast<size_t>((0.999f * 0.16f + 0.001f)
                                                 * static_cast<float>(static_cast<int32_t>(rate * 1.51f) - 1));
        return amplitudeAt(s.channel(0), 1000.0, rate, delay + 200, delay + 2000);
    };
    const double open = render(false);
    const double ducked = render(true);
    EXPECT_GT(open, 0.1);
    EXPECT_LT(ducked, open * 0.1) << "open " << open << " ducked " << ducked;
    char text[organ::FX::kTextCapacity];
    auto fx = make(D::kType, rate, {{D::Thresh, 0.005f}, {D::Depth, 1.0f}});
    fx->getParameterDisplay(D::Thresh, text);
    EXPECT_STREQ(text, "Auto");
    fx->getParameterDisplay(D::Depth, text);
    EXPECT_STREQ(text, "Duck100%");
}

TEST(DelayEffects, DiffuserDelaySmearsTheEcho)
{
    const float rate = 44100.0f;
    auto plain = make(organ::FX_DiffuserDel::kType, rate,
                      {{FX_Delay::Mix, 1.0f}, {FX_Delay::Feedback, 0.0f}, {FX_Delay::Diffusion, 0.0f}});
    auto diffused = make(organ::FX_DiffuserDel::kType, rate,
                         {{FX_Delay::Mix, 1.0f}, {FX_Delay::Feedback, 0.0f}, {FX_Delay::Diffusion, 1.0f}});
    const int32_t D = static_cast<FX_Delay*>(plain.get())->rightDelay();
    Stereo a = impulse(static_cast<size_t>(2 * D)), b = impulse(static_cast<size_t>(2 * D));
    run(*plain, a, 128);
    run(*diffused, b, 128);
    const std::vector<float> la = a.channel(0), lb = b.channel(0);
    // The share of an echo's energy within a few frames of its peak.
    auto concentration = [](const std::vector<float>& x) {
        const size_t p = peakIndex(x, 1, x.size());
        const double near = rms(x, p - 8, p + 9) * std::sqrt(17.0);
        const double all = rms(x, 1, x.size()) * std::sqrt(static_cast<double>(x.size() - 1));
        return near * near / (all * all);
    };
    // Without diffusion the four one-frame sections leave a sharp echo just ahead of the
    // tap time; with it the same energy spreads over thousands of frames.
    const size_t p = peakIndex(la, 1, la.size());
    EXPECT_LE(p, static_cast<size_t>(D));
    EXPECT_GE(p, static_cast<size_t>(D) - 6);
    EXPECT_GT(concentration(la), 0.8);
    EXPECT_LT(concentration(lb), 0.2);
    const double energyA = rms(la, 1, la.size()), energyB = rms(lb, 1, lb.size());
    EXPECT_NEAR(energyB / energyA, 1.0, 0.3);
    char text[organ::FX::kTextCapacity];
    diffused->getParameterName(FX_Delay::Diffusion, text);
    EXPECT_STREQ(text, "Diffusion");
    plain = make(FX_Delay::kType, rate);
    plain->getParameterName(FX_Delay::Diffusion, text);
    EXPECT_STREQ(text, "");
}

TEST(TapeDelay, HeadsPlayAtTheirShareOfTheDelayAndVolume34RemovesTheBackHeads)
{
    const float rate = 44100.0f;
    using T = organ::FX_TapeDel;
    // A free 3 s delay fits the 3.01 s loop unhalved; head 1 at 1.0 plays all of it, head 2
    // at 0 plays 12.5 % of it.
    auto fx = make(T::kType, rate,
                   {{T::Mix, 1.0f},
                    {T::Time, 1.0f},
                    {T::Feedback, 0.0f},
                    {T::Vintage, 0.0f},
                    {T::Head1, 0.2f},
                    {T::Head2, 0.0f},
                    {T::Vol34, 0.0f}});
    auto* tape = static_cast<T*>(fx.get());
    EXPECT_FLOAT_EQ(tape->baseDelay(), 3.0f * rate);
    const size_t head1 = static_cast<size_t>(tape->headDelay(0));
    const size_t head2 = static_cast<size_t>(tape->headDelay(1));
    EXPECT_EQ(head2, static_cast<size_t>(0.125f * 3.0f * rate));
    EXPECT_EQ(head1, static_cast<size_t>((0.875f * 0.2f + 0.125f) * 3.0f * rate));
    Stereo s = impulse(head1 + 200, 0.5f, 0.5f);
    run(*fx, s, 1024);
    // Right plays head 1 and left head 2; the loop filter and the wow stage add a few frames.
    const std::vector<float> left = s.channel(0), right = s.channel(1);
    const size_t atLeft = peakIndex(left, 1, head1);
    const size_t atRight = peakIndex(right, 1, right.size());
    EXPECT_GE(atLeft, head2);
    EXPECT_LE(atLeft, head2 + 6);
    EXPECT_GE(atRight, head1);
    EXPECT_LE(atRight, head1 + 6);
}

TEST(TapeDelay, ALongRunWithVintageAndFullFeedbackStaysBounded)
{
    const float rate = 48000.0f;
    using T = organ::FX_TapeDel;
    auto fx = make(T::kType, rate, {{T::Vintage, 1.0f}, {T::Feedback, 1.0f}, {T::Time, 0.1f}, {T::Vol34, 1.0f}});
    Stereo s = noise(static_cast<size_t>(rate) * 10, 7, 0.5f);
    run(*fx, s, 480);
    EXPECT_TRUE(allFinite(s.data));
    EXPECT_LT(peak(s.data), 8.0);
}

// Grain speed: at Pitch 0.75 a grain follows the writer (ratio 1); other Pitch values
// replay the line faster, slower or backwards, which moves a tone by that ratio. Long
// (200 ms) grains keep the grain-rate sidebands close to the moved tone.
class GrainPitch : public ::testing::TestWithParam<std::pair<float, double>> {};

TEST_P(GrainPitch, GrainsReplayAtThePitchRatio)
{
    const float rate = 44100.0f;
    using G = organ::FX_GrainDel;
    const float pitch = GetParam().first;
    const double ratio = GetParam().second;
    auto fx = make(G::kType, rate,
                   {{G::Mix, 1.0f}, {G::Feedback, 0.0f}, {G::Pitch, pitch}, {G::Time, 0.3f}, {G::Grain, 1.0f}});
    Stereo s = sine(static_cast<size_t>(rate) * 2, 440.0, 440.0, rate, 0.5f);
    run(*fx, s, 256);
    const std::vector<float> left = s.channel(0);
    const size_t from = static_cast<size_t>(rate);
    const double f = dominant(left, rate, 150.0, 1000.0, 2.0, from, from + 16384);
    EXPECT_NEAR(f, 440.0 * ratio, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, GrainPitch,
                         ::testing::Values(std::make_pair(0.75f, 1.0), std::make_pair(0.875f, 1.5),
                                           std::make_pair(0.625f, 0.5), std::make_pair(0.0f, 2.0)));

TEST(GrainDelay, NormalSpeedGrainsRepeatTheInputAfterTheDelay)
{
    const float rate = 44100.0f;
    using G = organ::FX_GrainDel;
    auto fx = make(G::kType, rate, {{G::Mix, 1.0f}, {G::Feedback, 0.0f}, {G::Time, 0.5f}});
    const double T = 0.999 * 0.25 + 0.001;
    EXPECT_NEAR(static_cast<G*>(fx.get())->grainDelaySeconds(), T, 1e-6);
    // A burst of tone; the grains bring it back T later.
    Stereo s(static_cast<size_t>(rate));
    for (size_t n = 0; n < 4410; ++n)
        s.left(n) = s.right(n) = 0.5f * static_cast<float>(std::sin(2.0 * kPi * 600.0 * static_cast<double>(n) / rate));
    run(*fx, s, 128);
    const std::vector<float> left = s.channel(0);
    const size_t start = static_cast<size_t>(T * rate);
    EXPECT_LT(rms(left, 5000, start - 500), 1e-4);
    EXPECT_GT(rms(left, start + 500, start + 3500), 0.1);
    char text[organ::FX::kTextCapacity];
    fx->getParameterDisplay(G::Pitch, text);
    EXPECT_STREQ(text, "+100.0 %");
}

TEST(GrainDelay, KeytrackWithoutANoteKeepsTheGrainLength)
{
    using G = organ::FX_GrainDel;
    Link link;
    auto fx = make(G::kType, 44100.0f, {{G::Grain, 0.0f}}, &link);
    char text[organ::FX::kTextCapacity];
    fx->getParameterDisplay(G::Grain, text);
    EXPECT_STREQ(text, "Keytrack");
    // A very low linked note asks for grains far longer than the line: still finite.
    link.values[0] = -8.0f;
    Stereo s = noise(44100, 3);
    run(*fx, s, 64);
    EXPECT_TRUE(allFinite(s.data));
}

} // namespace

} // namespace delay_effects_unit
