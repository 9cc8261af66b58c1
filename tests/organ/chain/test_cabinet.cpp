// The rotary cabinet with the embedded impulse responses, measured as sound: rotor rates in
// the level envelope, the microphones' spread, braking, Doppler sidebands, decimation at
// twice the base rate, rates without responses, and refused data.
#include "CabinetRig.h"
#include "ChainSignals.h"
#include "engine/core/modules/ProcessFlags.h"
#include "framework/Observer.h"
#include "organ/chain/CabinetFir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace cabinet_unit {

namespace {

using cabinetrig::Cabinet;
using cabinetrig::countValue;
using cabinetrig::Stereo;
using organ::Convolver;

constexpr float kFast = 1.0f;
constexpr float kBrake = 0.5f;
// The default horn trim: v^2 + 0.5 v + 0.5 at 0.55.
constexpr double kHornTrim = 0.55 * 0.55 + 0.5 * 0.55 + 0.5;
constexpr double kFastRate = 6.0; // Fast Rate at 0.5

// The level envelope (10 ms RMS) of one channel from `skip` seconds on.
std::vector<double> envelope(const std::vector<float>& x, double rate, double skip)
{
    return chainsignal::rmsEnvelope(x, static_cast<size_t>(rate * 0.01), static_cast<size_t>(rate * skip));
}

// Modulation depth of an envelope at a frequency: the component's amplitude over the mean.
double modulationAt(const std::vector<double>& env, double frequency)
{
    double mean = 0.0;
    for (double e : env)
        mean += e;
    mean /= static_cast<double>(env.size());
    return std::abs(chainsignal::component(env, frequency, 100.0)) / mean;
}

TEST(Cabinet, TheBaseRateAndFactorFollowTheStreamRate)
{
    struct Case {
        float rate;
        int32_t base, factor, fir;
    } cases[] = {{44100, 44100, 1, 128}, {48000, 48000, 1, 140},  {88200, 44100, 2, 128},
                 {96000, 48000, 2, 140}, {176400, 44100, 4, 128}, {192000, 48000, 4, 140}};
    for (const Case& c : cases) {
        Cabinet cab(c.rate);
        EXPECT_EQ(cab.cabinet->baseRate(), c.base) << c.rate;
        EXPECT_EQ(cab.cabinet->rateFactor(), c.factor) << c.rate;
        EXPECT_EQ(cab.cabinet->firLength(), c.fir) << c.rate;
        EXPECT_TRUE(cab.cabinet->rateSupported());
        EXPECT_EQ(cab.cabinet->responseCount(), 64);
        EXPECT_EQ(cab.cabinet->responseLength(), c.base == 44100 ? 1024 : 1115);
    }
}

TEST(Cabinet, ParameterTableAndTexts)
{
    Cabinet cab(44100);
    Convolver& c = *cab.cabinet;
    ASSERT_EQ(c.getParameterCount(true), 25);
    ASSERT_EQ(c.getParameterCount(false), 25);
    struct Row {
        int32_t index;
        const char* name;
        const char* display;
        float value;
        const char* text;
    } rows[] = {
        {0, "Speed", "Speed", 0.1f, "Slow"},           {0, "Speed", "Speed", 0.2f, "Slow"},
        {0, "Speed", "Speed", 0.25f, "Brake"},         {0, "Speed", "Speed", 0.75f, "Fast"},
        {1, "Slow", "Slow Rate", 0.5f, "1.0"},         {2, "Fast", "Fast Rate", 0.5f, "6.0"},
        {7, "Xover", "Crossover", 0.142f, "426.0"},    {8, "Balance", "Drum / Horn", 0.5f, "50:50"},
        {8, "Balance", "Drum / Horn", 0.25f, "75:25"}, {9, "HornTrim", "Horn Trim", 0.5f, "100"},
        {11, "Width", "Mic Spread", 0.334f, "120"},    {12, "Output", "Output", 0.5f, "0.0"},
        {17, "AccDec", "Acc / Dec", 0.5f, "100"},      {24, "DelayCutHi", "Delay Cut Hi", 0.45f, "45"},
    };
    for (const Row& r : rows) {
        const vqParameterInfo* info = c.getParameterInfo(r.index);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, r.name);
        EXPECT_STREQ(info->displayName, r.display);
        char text[vqParameterType::TextCapacity];
        info->type->formatValue(text, r.value);
        EXPECT_STREQ(text, r.text) << r.name << " at " << r.value;
    }
    EXPECT_EQ(c.getParameter(Convolver::Speed), 0.1f);
    EXPECT_EQ(c.getParameter(Convolver::Mix), 1.0f);
}

// Fast, noise with an organ-like spectrum in: the envelope's strongest modulation is the
// horn's rate (Fast Rate x horn trim) when the horn dominates, the drum's (Fast Rate) when
// the drum does.
double dominantModulation(float balance, float rate = 44100.0f)
{
    Cabinet cab(rate);
    cab.set(Convolver::Speed, kFast);
    cab.set(Convolver::Balance, balance);
    const Stereo out = cab.render(chainsignal::lowNoise(static_cast<size_t>(rate * 10.5f), 11));
    return chainsignal::dominantFrequency(envelope(out.left, rate, 0.5), 100.0, 3.0, 12.0);
}

TEST(Cabinet, AtFastTheHornDominatesAtBalanceOneAndTheDrumAtZero)
{
    EXPECT_NEAR(dominantModulation(1.0f), kFastRate * kHornTrim, 0.1) << "horn";
    EXPECT_NEAR(dominantModulation(0.0f), kFastRate, 0.1) << "drum";
}

TEST(Cabinet, TheMicrophonesHearTheHornAsFarApartAsTheSpread)
{
    Cabinet cab(44100);
    cab.set(Convolver::Speed, kFast);
    cab.set(Convolver::Balance, 1.0f);
    const Stereo out = cab.render(chainsignal::noise(44100 * 8, 5));
    const double horn = kFastRate * kHornTrim;
    const double shift = chainsignal::phaseDifference(envelope(out.left, 44100, 0.5), envelope(out.right, 44100, 0.5),
                                                      horn, 100.0);
    // The right microphone hears response left - trunc(64 x spread), spread (0.334 + 1) / 4.
    const double expected = 360.0 * 21.0 / 64.0;
    EXPECT_NEAR(std::fabs(shift), expected, 15.0) << shift;
}

TEST(Cabinet, BrakingParksTheHornAndStopsTheModulation)
{
    Cabinet cab(44100);
    cab.set(Convolver::Speed, kFast);
    const Stereo fast = cab.render(chainsignal::noise(44100 * 3, 2));
    const std::vector<double> fastEnv = envelope(fast.left, 44100, 1.0);
    const double hornRate = kFastRate * kHornTrim;
    const double fastDepth = modulationAt(fastEnv, hornRate) + modulationAt(fastEnv, kFastRate);

    cab.set(Convolver::Speed, kBrake);
    cab.render(chainsignal::noise(44100 * 10, 3));
    EXPECT_EQ(cab.cabinet->hornIndex(), 52) << "trunc(8 x Width + 50)";
    const Stereo parked = cab.render(chainsignal::noise(44100 * 3, 4));
    EXPECT_EQ(cab.cabinet->hornIndex(), 52) << "and it stays there";
    const std::vector<double> parkedEnv = envelope(parked.left, 44100, 0.0);
    const double parkedDepth = modulationAt(parkedEnv, hornRate) + modulationAt(parkedEnv, kFastRate);
    EXPECT_LT(parkedDepth, 0.2 * fastDepth) << fastDepth << " " << parkedDepth;
    EXPECT_NEAR(cab.cabinet->drumPosition(), 0.55f, 0.02f) << "the drum settles at phase 0.55";

    // A different width parks elsewhere.
    Cabinet other(44100);
    other.set(Convolver::Width, 1.0f);
    other.set(Convolver::Speed, kFast);
    other.render(chainsignal::noise(44100, 2));
    other.set(Convolver::Speed, kBrake);
    other.render(chainsignal::noise(44100 * 10, 3));
    EXPECT_EQ(other.cabinet->hornIndex(), 58);
}

TEST(Cabinet, AHornSettledAtSlowInShortBlocksGlidesToFastWhenSwitched)
{
    // Short blocks at a steady speed run without the glides; the switch to Fast brings them
    // back, and the horn turns at the fast rate once it has arrived.
    for (int32_t block : {32, 17}) {
        Cabinet cab(44100);
        cab.set(Convolver::Speed, 0.0f);
        cab.set(Convolver::Balance, 1.0f);
        cab.render(chainsignal::lowNoise(44100 * 2, 12), block);
        cab.set(Convolver::Speed, kFast);
        cab.render(chainsignal::lowNoise(44100 * 6, 13), block);
        const Stereo out = cab.render(chainsignal::lowNoise(44100 * 10, 14), block);
        EXPECT_NEAR(chainsignal::dominantFrequency(envelope(out.left, 44100, 0.5), 100.0, 3.0, 12.0),
                    kFastRate * kHornTrim, 0.1)
            << block;
    }
}

TEST(Cabinet, AWidthChangedWhileTheHornTurnsInShortBlocksMovesTheRightMicrophoneAndTheParking)
{
    for (int32_t block : {32, 17}) {
        Cabinet cab(44100);
        cab.set(Convolver::Speed, kFast);
        cab.set(Convolver::Balance, 1.0f);
        cab.render(chainsignal::noise(44100, 5), block);
        cab.set(Convolver::Width, 1.0f);
        const Stereo out = cab.render(chainsignal::noise(44100 * 8, 6), block);
        const double shift = chainsignal::phaseDifference(
            envelope(out.left, 44100, 0.5), envelope(out.right, 44100, 0.5), kFastRate * kHornTrim, 100.0);
        // Spread (1 + 1) / 4: the right microphone half a turn behind.
        EXPECT_NEAR(std::fabs(shift), 180.0, 15.0) << block << " " << shift;
        cab.set(Convolver::Speed, kBrake);
        cab.render(chainsignal::noise(44100 * 10, 3), block);
        EXPECT_EQ(cab.cabinet->hornIndex(), 58) << block << ": trunc(8 x Width + 50)";
    }
}

TEST(Cabinet, AnAccelerationScaleChangedWhileTheRotorsTurnTimesTheNextGlide)
{
    // The rotors turn steadily at Slow, where the scale plays no part: a cabinet that takes a
    // new scale there glides to Fast as one that had it from the start, and unlike one with
    // the old scale.
    for (int32_t block : {32, 17}) {
        const std::vector<float> slow = chainsignal::noise(44100, 7), glide = chainsignal::noise(44100 * 2, 8);
        Stereo out[3];
        for (int i = 0; i < 3; ++i) {
            Cabinet cab(44100);
            cab.set(Convolver::Speed, 0.0f);
            if (i == 0)
                cab.set(Convolver::AccDec, 1.0f);
            cab.render(slow, slow, block);
            if (i == 1)
                cab.set(Convolver::AccDec, 1.0f);
            cab.set(Convolver::Speed, kFast);
            out[i] = cab.render(glide, glide, block);
        }
        double apart = 0.0;
        for (size_t k = 0; k < glide.size(); ++k) {
            ASSERT_NEAR(out[1].left[k], out[0].left[k], 1e-6f) << block << " " << k;
            apart = std::max(apart, std::fabs(static_cast<double>(out[2].left[k]) - out[0].left[k]));
        }
        EXPECT_GT(apart, 0.01) << block << ": the scale changes the glide";
    }
}

// A 3 kHz tone through the turning horn gains sidebands at the horn rate; the parked horn
// leaves it a single line.
TEST(Cabinet, ATurningHornAddsDopplerSidebandsToATone)
{
    const double rate = 44100.0;
    const double horn = kFastRate * kHornTrim;
    auto sidebands = [&](float speed, double& deviation) {
        Cabinet cab(44100);
        cab.set(Convolver::Balance, 1.0f);
        cab.set(Convolver::Speed, speed);
        if (speed == kBrake)
            cab.render(chainsignal::noise(44100 * 10, 1)); // park first
        const Stereo out = cab.render(testsignal::sine(3000.0, rate, 44100 * 5, 0.3));
        const size_t from = 44100, count = 44100 * 4;
        const double carrier = chainsignal::windowedAmplitude(out.left, 3000.0, rate, from, count);
        double side = 0.0;
        for (int n = 1; n <= 3; ++n)
            for (double sign : {-1.0, 1.0})
                side += chainsignal::windowedAmplitude(out.left, 3000.0 + sign * n * horn, rate, from, count);
        // The pitch itself moves: the spread of the instantaneous frequency.
        const chainsignal::Crossings c = chainsignal::upwardCrossings(out.left, rate, from);
        double low = 1e9, high = 0.0;
        for (size_t i = 0; i < c.frequency.size(); i += 1) {
            // Over a tenth of a turn at a time, so that single uneven periods do not count.
            const size_t span = 45;
            if (i + span > c.frequency.size())
                break;
            double mean = 0.0;
            for (size_t k = i; k < i + span; ++k)
                mean += c.frequency[k];
            mean /= span;
            low = std::min(low, mean);
            high = std::max(high, mean);
        }
        deviation = high - low;
        return side / carrier;
    };
    double turning = 0.0, parked = 0.0;
    const double turningSides = sidebands(kFast, turning);
    const double parkedSides = sidebands(kBrake, parked);
    EXPECT_GT(turningSides, 0.3);
    EXPECT_LT(parkedSides, 0.02);
    EXPECT_GT(turning, 20.0) << "Hz of pitch swing at 3 kHz";
    EXPECT_LT(parked, 1.0);
}

TEST(Cabinet, TwiceTheBaseRateRunsTheCoreEveryOtherSample)
{
    // The same parked cabinet at 48 and 96 kHz passes a 1 kHz tone at the same level, and
    // the zero-stuffed image near 47 kHz stays far down.
    auto level = [](float rate, double frequency, double& image) {
        Cabinet cab(rate);
        cab.set(Convolver::Speed, kBrake);
        cab.render(chainsignal::noise(static_cast<size_t>(rate) * 10, 1));
        const size_t n = static_cast<size_t>(rate);
        const Stereo out = cab.render(testsignal::sine(frequency, rate, 2 * n, 0.3));
        image = chainsignal::windowedAmplitude(out.left, 48000.0 - frequency, rate, n / 2, n);
        return chainsignal::windowedAmplitude(out.left, frequency, rate, n / 2, n);
    };
    double image48 = 0.0, image96 = 0.0;
    const double at48 = level(48000, 1000.0, image48);
    const double at96 = level(96000, 1000.0, image96);
    EXPECT_GT(at48, 0.01);
    EXPECT_NEAR(testsignal::toDb(at96 / at48), 0.0, 1.5);
    EXPECT_LT(testsignal::toDb(image96 / at96), -40.0);

    // The rotors turn at the same speeds in seconds.
    EXPECT_NEAR(dominantModulation(1.0f, 96000.0f), kFastRate * kHornTrim, 0.1);
}

TEST(Cabinet, ARateWithoutResponsesPassesAudioThroughAndKeepsTheSet)
{
    Cabinet cab(44100);
    cab.set(Convolver::Speed, kFast);
    EXPECT_TRUE(cab.prepareAt(32000.0f));
    EXPECT_FALSE(cab.cabinet->rateSupported());
    EXPECT_EQ(cab.cabinet->baseRate(), 44100) << "the previous base is kept";
    EXPECT_EQ(cab.cabinet->rateFactor(), 1);
    EXPECT_EQ(cab.cabinet->responseCount(), 64) << "and the set";

    const std::vector<float> in = chainsignal::noise(4096, 9);
    Stereo out = cab.render(in, in, 100);
    EXPECT_EQ(out.left, in) << "no rotor at the wrong speed: a straight copy";
    EXPECT_EQ(out.right, in);

    // Back at a rate that fits, the kept set plays again.
    EXPECT_TRUE(cab.prepareAt(88200.0f));
    EXPECT_TRUE(cab.cabinet->rateSupported());
    out = cab.render(chainsignal::noise(88200, 9));
    EXPECT_GT(chainsignal::rms(out.left, 44100, 88200), 0.01);
    EXPECT_NE(out.left, out.right);
}

TEST(Cabinet, WithoutResponsesOrBeforePrepareTheCabinetCopies)
{
    Cabinet empty(44100, false);
    const std::vector<float> in = chainsignal::noise(1000, 4);
    EXPECT_EQ(empty.render(in, in, 333).left, in);

    // Responses, but never prepared.
    veskPlugin::vqStreamInfo stream;
    Convolver cab(nullptr, &stream);
    const QByteArray bytes = cabinetrig::embeddedResponses(44100);
    ASSERT_TRUE(cab.setData(Convolver::kResponsesData, bytes.constData(), static_cast<int32_t>(bytes.size() / 4)));
    ASSERT_TRUE(cab.setData(Convolver::kResponseCountData, countValue(64), 8));
    std::vector<float> left = in, right = in;
    float* io[2] = {left.data(), right.data()};
    uint32_t flags = 0;
    cab.process(io, io, 1000, &flags, 0);
    EXPECT_EQ(left, in);
}

TEST(Cabinet, BadResponseDataIsRefusedAndNothingIsReadPastIt)
{
    Cabinet cab(44100, false);
    std::vector<float> shortSet(64 * 100, 0.0f);
    shortSet[50] = 1.0f;

    EXPECT_FALSE(cab.cabinet->setData(Convolver::kResponseCountData, countValue(64), 8)) << "no samples yet";
    EXPECT_FALSE(cab.cabinet->setData(Convolver::kResponsesData, nullptr, 100));
    EXPECT_FALSE(cab.cabinet->setData(Convolver::kResponsesData, shortSet.data(), 0));
    EXPECT_FALSE(cab.cabinet->setData(Convolver::kResponsesData, shortSet.data(), -5));
    EXPECT_FALSE(cab.cabinet->setData(30, shortSet.data(), 100));
    EXPECT_EQ(cab.cabinet->responseCount(), 0);

    ASSERT_TRUE(
        cab.cabinet->setData(Convolver::kResponsesData, shortSet.data(), static_cast<int32_t>(shortSet.size())));
    EXPECT_EQ(cab.cabinet->responseCount(), 1);
    for (intptr_t n : {0, -1, -64, 64, 1 << 20}) {
        EXPECT_FALSE(cab.cabinet->setData(Convolver::kResponseCountData, countValue(n), 8)) << n;
        EXPECT_EQ(cab.cabinet->responseCount(), 1) << n;
        EXPECT_EQ(cab.cabinet->responseLength(), 6400) << n;
    }
    // One long response is a usable set of its own.
    Stereo out = cab.render(chainsignal::noise(4096, 1));
    EXPECT_GT(chainsignal::rms(out.left, 0, 4096), 0.0);

    // A set long enough at 44.1 kHz but too short for the 48 kHz filter: the longer filter
    // never reads past a response; the cabinet copies instead.
    std::vector<float> set(64 * 135, 0.0f);
    for (int k = 0; k < 64; ++k)
        set[static_cast<size_t>(k) * 135 + 3] = 1.0f;
    ASSERT_TRUE(cab.cabinet->setData(Convolver::kResponsesData, set.data(), static_cast<int32_t>(set.size())));
    ASSERT_TRUE(cab.cabinet->setData(Convolver::kResponseCountData, countValue(64), 8));
    EXPECT_FALSE(cab.cabinet->setData(Convolver::kResponseCountData, countValue(64), 8)) << "already divided";
    EXPECT_EQ(cab.cabinet->responseLength(), 135);
    cab.set(Convolver::Speed, kFast);
    out = cab.render(chainsignal::noise(44100, 1));
    EXPECT_GT(chainsignal::rms(out.left, 0, 44100), 0.0);
    cab.prepareAt(48000.0f);
    const std::vector<float> in = chainsignal::noise(4096, 6);
    out = cab.render(in, in);
    EXPECT_EQ(out.left, in);
    cab.prepareAt(44100.0f);
    out = cab.render(in, in);
    EXPECT_NE(out.left, in) << "usable again with the shorter filter";
}

TEST(Cabinet, MixAndOutputScaleTheDryPathExactly)
{
    Cabinet cab(44100);
    cab.set(Convolver::Mix, 0.0f); // dry only
    const std::vector<float> in = chainsignal::noise(2048, 8);
    Stereo out = cab.render(in, in);
    EXPECT_EQ(out.left, in) << "Output at 0.5 is unity";
    cab.set(Convolver::Output, 1.0f); // +12 dB
    cab.render(chainsignal::noise(44100, 8));
    out = cab.render(in, in);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_FLOAT_EQ(out.left[i], 4.0f * in[i]) << i;
}

TEST(Cabinet, AnOutputGainChangedWhileTheCabinetRunsInShortBlocksIsReached)
{
    // Settled short blocks go straight to the core: a new output gain still glides in.
    for (int32_t block : {32, 17}) {
        Cabinet cab(44100);
        cab.set(Convolver::Mix, 0.0f); // dry only
        cab.render(chainsignal::noise(44100, 9), block);
        cab.set(Convolver::Output, 1.0f); // +12 dB
        cab.render(chainsignal::noise(44100, 10), block);
        const std::vector<float> in = chainsignal::noise(2048, 8);
        const Stereo out = cab.render(in, in, block);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_FLOAT_EQ(out.left[i], 4.0f * in[i]) << block << " " << i;
    }
}

// The largest second difference of a channel between two samples: the click detector, which
// weighs a low tone's steady slope little and a step or a burst of high partials much.
double largestSecondDifference(const std::vector<float>& x, size_t from, size_t to)
{
    double largest = 0.0;
    for (size_t i = std::max<size_t>(from, 2); i < to; ++i)
        largest = std::max(largest, std::fabs(static_cast<double>(x[i]) - 2.0 * x[i - 1] + x[i - 2]));
    return largest;
}

TEST(Cabinet, ACrossoverMovedWhileATonePlaysGlidesThereWithoutAClickAndLeavesNoOffset)
{
    // A jump of the crossover (automation, a preset) leaves the crossover's states where the
    // old frequency had them: at once under the new one they ring out through the horn as a
    // click well above the tone's own high partials. Gliding there, the split moves smoothly.
    // Down to 0 Hz, a crossover standing still kept what its low band held at that moment:
    // an offset of up to the tone's level, for good, even once the input fell silent.
    struct Case {
        float rate;
        float from, to;
    };
    for (const Case& c : {Case{44100.0f, 0.142f, 1.0f}, Case{44100.0f, 1.0f, 0.0f}, Case{48000.0f, 0.0f, 0.7f},
                          Case{48000.0f, 0.142f, 0.0f}, Case{88200.0f, 0.142f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, crossover " << c.from << " to " << c.to);
        Cabinet cab(c.rate);
        cab.set(Convolver::Speed, kBrake); // the horn parked: a steady sound around the change
        cab.set(Convolver::Xover, c.from);
        cab.prepareAt(c.rate);
        cab.loadResponses(c.rate);
        const auto seconds = [&](double s) { return static_cast<size_t>(s * c.rate); };
        std::vector<float> tone(seconds(3.0));
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.3f
                      * static_cast<float>(std::sin(2.0 * chainsignal::kPi * 110.0 * static_cast<double>(i) / c.rate));
        const std::vector<float> before(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(seconds(1.0)));
        const std::vector<float> after(tone.begin() + static_cast<std::ptrdiff_t>(seconds(1.0)), tone.end());
        const Stereo settled = cab.render(before, 64);
        cab.set(Convolver::Xover, c.to);
        const Stereo moved = cab.render(after, 64);
        const Stereo silence = cab.render(std::vector<float>(seconds(3.0), 0.0f), 64);
        for (int side = 0; side < 2; ++side) {
            const std::vector<float>& was = side == 0 ? settled.left : settled.right;
            const std::vector<float>& now = side == 0 ? moved.left : moved.right;
            // The tone's own partials before the change and once the split has arrived.
            const double steady = std::max(largestSecondDifference(was, seconds(0.5), seconds(1.0)),
                                           largestSecondDifference(now, seconds(1.5), seconds(2.0)));
            const double change = largestSecondDifference(now, 0, seconds(0.2));
            EXPECT_LT(change, 3.0 * steady) << 20.0 * std::log10(change / steady) << " dB above the steady sound";
            const std::vector<float>& quiet = side == 0 ? silence.left : silence.right;
            EXPECT_LT(chainsignal::peak(quiet, seconds(2.5)), 1e-4) << "an offset left after the tone";
        }
        // And the split arrives where the parameter says.
        Cabinet fresh(c.rate);
        fresh.set(Convolver::Speed, kBrake);
        fresh.set(Convolver::Xover, c.to);
        fresh.prepareAt(c.rate);
        fresh.loadResponses(c.rate);
        const Stereo direct = fresh.render(tone, 64);
        const double level = chainsignal::rms(direct.left, seconds(2.5), seconds(3.0));
        EXPECT_NEAR(chainsignal::rms(moved.left, seconds(1.5), seconds(2.0)), level, 0.01 * level);
    }
}

TEST(Cabinet, AToneFromTheStartAtBrakePlaysWithoutAClickWhereTheSecondBlockBegins)
{
    // Starting at the brake, the cabinet places the horn and the drum at rest for its first
    // block. Placed again at the second, the horn jumped two responses on and the drum back,
    // a click a block into any sound that begins with the render.
    for (int32_t block : {512, 1024}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block);
        Cabinet cab(44100.0f);
        cab.set(Convolver::Speed, kBrake);
        cab.prepareAt(44100.0f);
        cab.loadResponses(44100.0f);
        std::vector<float> tone(44100);
        for (size_t i = 0; i < tone.size(); ++i) {
            // In over 10 ms along a raised cosine, whose slope has no kink of its own.
            const double fade = i < 441 ? 0.5 - 0.5 * std::cos(chainsignal::kPi * static_cast<double>(i) / 441.0) : 1.0;
            tone[i] = static_cast<float>(0.3 * fade
                                         * std::sin(2.0 * chainsignal::kPi * 110.0 * static_cast<double>(i) / 44100.0));
        }
        const Stereo out = cab.render(tone, block);
        for (const std::vector<float>* side : {&out.left, &out.right}) {
            const double steady = largestSecondDifference(*side, 22050, 44100);
            const double start = largestSecondDifference(*side, 0, 4000);
            EXPECT_LT(start, 2.0 * steady) << 20.0 * std::log10(start / steady) << " dB above the steady sound";
        }
    }
}

TEST(Cabinet, AnyBlockSizeGivesTheSameSound)
{
    const std::vector<float> in = chainsignal::noise(20000, 12);
    std::vector<float> reference;
    for (int32_t block : {1024, 1, 7, 256, 1000}) {
        Cabinet cab(44100, true, 1024);
        cab.set(Convolver::Speed, kFast);
        const Stereo out = cab.render(in, in, block);
        if (reference.empty()) {
            reference = out.left;
            continue;
        }
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(out.left[i], reference[i], 1e-5f) << "block " << block << " sample " << i;
    }
}

// The embedded responses times scale, loaded into a running cabinet between two blocks.
bool loadScaledResponses(Cabinet& cab, float rate, float scale)
{
    const QByteArray bytes = cabinetrig::embeddedResponses(rate);
    std::vector<float> samples(static_cast<size_t>(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    for (float& x : samples)
        x *= scale;
    return cab.cabinet->setData(Convolver::kResponsesData, samples.data(), static_cast<int32_t>(samples.size()))
           && cab.cabinet->setData(Convolver::kResponseCountData, countValue(64), 8);
}

TEST(Cabinet, TheHornFollowsAResponseSetLoadedWhileItRunsInShortBlocks)
{
    // Three cabinets with the same past take the set again, twice it and none of it: the horn
    // is linear in its responses, so what the doubled set adds to the same set is what the
    // same set adds to the empty one, however short the blocks.
    for (float rate : {44100.0f, 48000.0f}) {
        for (int32_t block : {32, 17}) {
            const std::vector<float> before = chainsignal::noise(static_cast<size_t>(rate / 2), 21);
            const std::vector<float> after = chainsignal::noise(static_cast<size_t>(rate / 2), 22);
            Stereo out[3];
            const float scales[3] = {1.0f, 2.0f, 0.0f};
            for (int i = 0; i < 3; ++i) {
                Cabinet cab(rate);
                cab.set(Convolver::Speed, kFast);
                cab.set(Convolver::Balance, 1.0f);
                cab.render(before, before, block);
                ASSERT_TRUE(loadScaledResponses(cab, rate, scales[i]));
                out[i] = cab.render(after, after, block);
            }
            double horn = 0.0, error = 0.0;
            for (const auto& side : {&Stereo::left, &Stereo::right}) {
                const std::vector<float>&same = out[0].*side, &twice = out[1].*side, &none = out[2].*side;
                for (size_t k = 0; k < after.size(); ++k) {
                    const double added = static_cast<double>(same[k]) - none[k];
                    horn += added * added;
                    const double more = static_cast<double>(twice[k]) - same[k];
                    error += (more - added) * (more - added);
                }
            }
            EXPECT_GT(std::sqrt(horn / static_cast<double>(after.size())), 0.01) << rate << " " << block;
            EXPECT_LT(std::sqrt(error / horn), 1e-5) << rate << " " << block;
        }
    }
}

TEST(Cabinet, SilentInputSkipsTheHornAfterTheTailAndNeverReportsSilence)
{
    Cabinet cab(44100);
    cab.set(Convolver::Balance, 1.0f);
    const Stereo loud = cab.render(chainsignal::noise(4410, 1));
    EXPECT_GT(chainsignal::rms(loud.left, 0, 4410), 0.001);
    const std::vector<float> zeros(44100, 0.0f);
    const Stereo tail = cab.render(zeros, zeros, 256, Vesk::Z6::ProcessFlag::InputSilent);
    EXPECT_EQ(cab.lastFlags & Vesk::Z6::ProcessFlag::OutputSilent, 0u);
    EXPECT_GT(chainsignal::peak(tail.left), 1e-4) << "the horn rings out within the tail";
    EXPECT_LT(chainsignal::peak(std::vector<float>(tail.left.begin() + 22050, tail.left.end())), 1e-3);
}

TEST(Cabinet, TheDrumPositionAndItsIdleNotice)
{
    struct Notices : vqObserver {
        void notify(vqDSP*, int32_t kind, int32_t index, float, void*, int32_t) override
        {
            if (kind == KindState && index == 29)
                ++count;
        }
        int count = 0;
    };
    Cabinet cab(44100);
    auto* notices = new Notices;
    ASSERT_TRUE(cab.cabinet->installObserver(notices));
    int32_t length = 0;
    const void* position = cab.cabinet->getData(Convolver::kDrumPositionData, &length);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(cab.cabinet->getData(28, &length), nullptr);
    EXPECT_EQ(length, 0);

    cab.cabinet->idle();
    EXPECT_EQ(notices->count, 0) << "no tick has run yet";
    cab.set(Convolver::Speed, kFast);
    cab.render(chainsignal::noise(4410, 1));
    cab.cabinet->idle();
    cab.cabinet->idle();
    EXPECT_EQ(notices->count, 1) << "once per idle, after a tick";
    EXPECT_EQ(*static_cast<const float*>(position), cab.cabinet->drumPosition());
    EXPECT_GT(cab.cabinet->drumPosition(), 0.0f);
}

TEST(Cabinet, AKernelOrRateChangedBetweenShortBlocksIsTheOneTheHornHears)
{
    for (int32_t block : {32, 17}) {
        // The horn filters' outputs feed nothing back: from the change on, a cabinet that
        // takes the plain kernel sounds exactly as one that had it from the start.
        const std::vector<float> before = chainsignal::noise(44100, 15), after = chainsignal::noise(44100, 16);
        // (The fastest kernel rounds otherwise, so the third, which keeps it, sounds apart.)
        Stereo out[3];
        for (int i = 0; i < 3; ++i) {
            Cabinet cab(44100);
            cab.set(Convolver::Speed, kFast);
            if (i == 1)
                cab.cabinet->setFirKernel(organ::cabinetFir4Scalar);
            cab.render(before, before, block);
            if (i < 2)
                cab.cabinet->setFirKernel(organ::cabinetFir4Scalar);
            out[i] = cab.render(after, after, block);
        }
        EXPECT_EQ(out[0].left, out[1].left) << block;
        EXPECT_EQ(out[0].right, out[1].right) << block;
        if (organ::cabinetFirHasAvx2()) {
            EXPECT_NE(out[2].left, out[1].left) << block;
        }

        // Prepared again at 48 kHz with its responses, the cabinet filters with the longer
        // window: as close to the plain kernel's sound as the kernels are to each other.
        Stereo moved[2];
        for (int i = 0; i < 2; ++i) {
            Cabinet cab(44100);
            cab.set(Convolver::Speed, kFast);
            if (i == 1)
                cab.cabinet->setFirKernel(organ::cabinetFir4Scalar);
            cab.render(before, before, block);
            ASSERT_TRUE(cab.prepareAt(48000.0f));
            ASSERT_TRUE(cab.loadResponses(48000.0f));
            EXPECT_EQ(cab.cabinet->firLength(), 140);
            moved[i] = cab.render(after, after, block);
        }
        double level = 0.0, error = 0.0;
        for (size_t k = 0; k < after.size(); ++k) {
            const double d = static_cast<double>(moved[0].left[k]) - moved[1].left[k];
            level += static_cast<double>(moved[1].left[k]) * moved[1].left[k];
            error += d * d;
        }
        EXPECT_GT(level, 0.0) << block;
        EXPECT_LT(std::sqrt(error / level), 1e-5) << block;
    }
}

TEST(CabinetFir, TheVectorKernelAgreesWithTheScalarOne)
{
    if (!organ::cabinetFirHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    const std::vector<float> data = chainsignal::noise(4 * 1024, 3, 1.0f);
    const std::vector<float> input = chainsignal::noise(600, 4, 1.0f);
    for (int32_t length : {1, 7, 8, 128, 140, 144}) {
        for (int32_t shift : {0, 1, 3, 77}) {
            const float* windows[4] = {data.data() + shift, data.data() + 1024 + 2 * shift, data.data() + 2048 + 5,
                                       data.data() + 3072 + shift};
            for (int32_t count : {1, 5, 8, 12, 16, 20, 23, 24, 32, 47, 64, 100}) {
                std::vector<float> scalar(4 * count), vector(4 * count);
                const float* x = input.data() + 150 + shift;
                organ::cabinetFir4Scalar(windows, length, x, count, scalar.data());
                organ::cabinetFir4Avx2(windows, length, x, count, vector.data());
                for (int32_t k = 0; k < 4 * count; ++k)
                    EXPECT_NEAR(vector[k], scalar[k], 1e-5f * (1.0f + std::fabs(scalar[k])))
                        << length << " " << shift << " " << k;
            }
        }
    }
    // And the cabinet sounds the same with either.
    const std::vector<float> in = chainsignal::noise(8192, 12);
    Cabinet a(44100), b(44100);
    a.cabinet->setFirKernel(organ::cabinetFir4Scalar);
    b.cabinet->setFirKernel(organ::cabinetFir4Avx2);
    for (Cabinet* c : {&a, &b})
        c->set(Convolver::Speed, kFast);
    const Stereo x = a.render(in, in), y = b.render(in, in);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(x.left[i], y.left[i], 1e-5f) << i;
}

TEST(CabinetFir, EachOutputIsTheWindowOverTheNewestSamplesNewestFirst)
{
    // Window j is a single tap at delay d_j: the output is the input d_j samples ago.
    const int32_t length = 140;
    std::vector<float> windows(4 * length, 0.0f);
    const int32_t delays[4] = {0, 1, 77, 139};
    for (int j = 0; j < 4; ++j)
        windows[j * length + (length - 1 - delays[j])] = 1.0f; // reversed
    const float* w[4] = {&windows[0], &windows[length], &windows[2 * length], &windows[3 * length]};
    std::vector<float> input(length + 40);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(i + 1);
    for (organ::CabinetFir4 kernel : {organ::cabinetFir4Scalar, organ::cabinetFir4Best()}) {
        std::vector<float> out(4 * 40);
        kernel(w, length, input.data() + length - 1, 40, out.data());
        for (int32_t n = 0; n < 40; ++n)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(out[4 * n + j], static_cast<float>(length + n - delays[j])) << n << " " << j;
    }
}

} // namespace

} // namespace cabinet_unit
