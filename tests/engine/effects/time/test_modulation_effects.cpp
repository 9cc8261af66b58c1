// The modulation effects measured: the frequency shifter's shift and mirror and its bounded
// full feedback, the phaser's notch at its centre, the flanger's sweep locked to the bar, the
// pumper's grid, floor and attack (also at a host tempo of 0), and the choruses', ensemble's
// and vintage effects' mix laws and sweeps.
#include "../ModuleDriver.h"
#include "engine/effects/time/modulation/Flanger.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

constexpr float kRate = 48000.0f;

double levelDb(const std::vector<float>& x, double frequency, double rate, size_t from, size_t to)
{
    return measure::toDb(measure::amplitudeAt(x, frequency, rate, from, to));
}

// Samples where the gain (a constant input of 1 through the module) falls through 0.5.
std::vector<size_t> dips(const std::vector<float>& gain)
{
    std::vector<size_t> at;
    for (size_t i = 1; i < gain.size(); ++i)
        if (gain[i - 1] >= 0.5f && gain[i] < 0.5f)
            at.push_back(i);
    return at;
}

} // namespace

class ShiftDirection : public ::testing::TestWithParam<std::pair<float, double>> {};

TEST_P(ShiftDirection, AHundredHertzMovesAKilohertzSineAndLeavesItsMirrorFarBelow)
{
    const auto [mode, expected] = GetParam();
    ModuleDriver d("FrequencyShifter", kRate);
    ASSERT_NE(d.module, nullptr);
    d.set("Mode", mode);
    d.set("Freq", 2.0f / 3.0f); // 100 Hz
    d.prepare();
    const size_t frames = 57600;
    auto l = measure::sine(1000.0, kRate, frames, 0.5), r = l;
    d.run(l, r, 480);
    const double mirror = 2000.0 - expected;
    for (const auto* x : {&l, &r}) {
        const double wanted = levelDb(*x, expected, kRate, 19200, frames);
        EXPECT_NEAR(wanted, measure::toDb(0.5), 1.0);
        EXPECT_LE(levelDb(*x, mirror, kRate, 19200, frames), wanted - 35.0);
        EXPECT_LE(levelDb(*x, 1000.0, kRate, 19200, frames), wanted - 35.0) << "no carrier left";
    }
}

INSTANTIATE_TEST_SUITE_P(UpAndDown, ShiftDirection,
                         ::testing::Values(std::pair{0.0f, 1100.0}, std::pair{1.0f / 3.0f, 900.0}));

// Full feedback under a slow shift stays bounded: noise through each shifting mode at a
// few tenths of a hertz, for eight seconds, peaks no higher than it does in its first second.
// Near half the rate the splitter's parts leave quadrature, and while the slow oscillator
// dwelt at some phases the loop gained there more than it lost: the output grew to 1e16.
TEST(FrequencyShifter, FullFeedbackUnderASlowShiftStaysBounded)
{
    struct Case {
        float mode, freq, rate;
    };
    for (const Case& c :
         {Case{0.0f, 0.25f, 48000.0f}, Case{1.0f / 3.0f, 0.125f, 48000.0f}, Case{1.0f, 0.125f, 48000.0f},
          Case{1.0f / 3.0f, 0.125f, 44100.0f}, Case{1.0f / 3.0f, 0.125f, 96000.0f}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", freq " + std::to_string(c.freq) + " at "
                     + std::to_string(c.rate));
        ModuleDriver d("FrequencyShifter", c.rate);
        d.set("Mode", c.mode);
        d.set("Freq", c.freq);
        d.set("Feedback", 1.0f);
        d.prepare();
        const auto second = static_cast<size_t>(c.rate);
        float first = 0.0f, loudest = 0.0f;
        for (uint32_t s = 0; s < 8; ++s) {
            auto l = measure::noise(second, 3 + s, 0.3f), r = measure::noise(second, 100 + s, 0.3f);
            d.run(l, r, 64);
            ASSERT_TRUE(measure::allFinite(l) && measure::allFinite(r)) << "second " << s;
            const float p = std::max(measure::peak(l), measure::peak(r));
            if (s == 0)
                first = p;
            loudest = std::max(loudest, p);
        }
        EXPECT_LT(measure::toDb(loudest / first), 6.0);
    }
}

TEST(Phaser, WithoutDepthItsNotchStaysAtTheCentre)
{
    for (double centre : {1000.0, 2000.0}) {
        ModuleDriver d("Phaser", kRate);
        ASSERT_NE(d.module, nullptr);
        d.set("Depth", 0.0f);
        d.set("Feedback", 0.0f);
        d.set("Poles", 0.0f); // "2": one notch
        d.set("Centre", static_cast<float>(std::log(centre / 100.0) / std::log(100.0)));
        d.prepare();
        double quietest = 0.0, lowest = 1e9;
        for (double f = centre / 2.0; f <= centre * 2.0; f *= std::pow(2.0, 1.0 / 48.0)) {
            auto l = measure::sine(f, kRate, 14400, 0.5), r = l;
            d.run(l, r, 480);
            const double level = levelDb(l, f, kRate, 4800, 14400);
            if (level < lowest) {
                lowest = level;
                quietest = f;
            }
        }
        // At the centre, as far as a first-order stage's 90 degree point (1 + pi f / fs times
        // its break frequency) allows.
        EXPECT_NEAR(std::log2(quietest / centre), std::log2(1.0 + measure::kPi * centre / kRate), 0.05) << centre;
        auto l = measure::sine(centre * 4.0, kRate, 14400, 0.5), r = l;
        d.run(l, r, 480);
        EXPECT_LT(lowest, levelDb(l, centre * 4.0, kRate, 4800, 14400) - 20.0) << "a deep notch";
    }
}

TEST(Flanger, SyncedToAQuarterItSweepsInHalfASecondLockedToTheBar)
{
    EngineModuleRig rig("Flanger", {kRate, 1536, 120.0, 4.0, true});
    ASSERT_TRUE(rig.ok());
    auto* flanger = dynamic_cast<Flanger*>(rig.module());
    ASSERT_NE(flanger, nullptr);
    rig.set("Sync", 1.0f);
    rig.set("Rate", 0.6f); // "4"
    rig.setPosition(0.37); // off the grid: the LFO has to be pulled onto it
    const std::vector<float> block(480, 0.1f);
    int wraps = 0;
    float last = 0.0f;
    double worst = 0.0;
    for (int b = 0; b < 400; ++b) { // 4 s
        rig.process(block, block, 480);
        const float phase = flanger->lfoPhase();
        if (b > 0 && phase < last - 1.0f)
            ++wraps;
        last = phase;
        if (b >= 200) {
            // Two phase units a quarter note, zero at every beat.
            double host = std::fmod(rig.position() * 2.0 + 1.0, 2.0) - 1.0;
            double error = std::fabs(phase - host);
            worst = std::max(worst, std::min(error, 2.0 - error));
        }
    }
    EXPECT_NEAR(wraps, 8, 1) << "one sweep every half second";
    EXPECT_LT(worst, 0.02) << "locked to the bar";
}

TEST(Pumper, AtItsDefaultsItDucksEveryBeatToTheFloorWithinSixMilliseconds)
{
    EngineModuleRig rig("Pumper", {44100.0f, 1536, 120.0, 4.0, false});
    ASSERT_TRUE(rig.ok());
    rig.setPlaying(true); // from the start of the song
    const std::vector<float> ones(3 * 44100, 1.0f);
    const auto out = rig.process(ones, ones, 441);
    const auto at = dips(out.left);
    ASSERT_GE(at.size(), 5u);
    for (size_t k = 1; k < at.size(); ++k)
        EXPECT_NEAR(static_cast<double>(at[k] - at[k - 1]), 22050.0, 1.0);
    for (size_t k = 0; k + 1 < at.size(); ++k) {
        // The attack: from full gain to its lowest in about 6 ms.
        size_t start = at[k];
        while (start > 0 && out.left[start - 1] < 0.999f)
            --start;
        size_t lowest = start;
        for (size_t i = start; i < start + 2000; ++i)
            if (out.left[i] < out.left[lowest])
                lowest = i;
        size_t reached = start;
        while (out.left[reached] > out.left[lowest] + 0.001f)
            ++reached;
        EXPECT_NEAR(static_cast<double>(reached - start) / 44.1, 6.0, 0.7) << "attack in ms";
        EXPECT_GE(out.left[lowest], 0.04f);
        EXPECT_LT(out.left[lowest], 0.05f) << "the floor (1 - depth)^2, plus the curve's last hundredth";
    }
}

TEST(Pumper, AHostTempoOfZeroRunsOnTheFallbackTempo)
{
    ModuleDriver d("Pumper", 44100.0f, 1536, 0.0);
    ASSERT_NE(d.module, nullptr);
    d.module->transportChanged(0x4, 0.0); // started
    std::vector<float> l(2 * 44100, 1.0f), r = l;
    d.run(l, r, 441);
    ASSERT_TRUE(measure::allFinite(l));
    const auto at = dips(l);
    ASSERT_GE(at.size(), 3u);
    for (size_t k = 1; k < at.size(); ++k)
        EXPECT_NEAR(static_cast<double>(at[k] - at[k - 1]), 22050.0, 441.0);
}

TEST(Pumper, NoteOnsAndTheManualTriggerFire)
{
    ModuleDriver d("Pumper", 44100.0f);
    d.set("AutoOn", 0.0f);
    d.prepare();
    std::vector<float> l(4410, 1.0f), r = l;
    d.run(l, r, 441);
    EXPECT_TRUE(dips(l).empty()) << "no grid by MIDI";
    const uint8_t silentNote[3] = {0x90, 60, 0};
    EXPECT_FALSE(d.module->handleMidiEvent(silentNote, 0, true));
    const uint8_t note[3] = {0x90, 60, 100};
    EXPECT_TRUE(d.module->handleMidiEvent(note, 0, true));
    l.assign(44100, 1.0f); // the release is over within the second
    r = l;
    d.run(l, r, 441);
    EXPECT_EQ(dips(l).size(), 1u);
    d.set("Trigger", 1.0f);
    EXPECT_EQ(d.module->getParameter(d.index("Trigger")), 0.0f) << "the button reads 0 again";
    l.assign(44100, 1.0f);
    r = l;
    d.run(l, r, 441);
    EXPECT_EQ(dips(l).size(), 1u);
}

TEST(MultiChorus, WithoutDepthTheVoicesSitAtThePreDelay)
{
    ModuleDriver d("MultiChorus", kRate);
    ASSERT_NE(d.module, nullptr);
    d.set("Depth", 0.0f);
    d.set("PreDelay", 0.5f); // 6 ms
    d.set("Mix", 1.0f);
    d.prepare();
    std::vector<float> warm(9600, 0.0f), warmR = warm;
    d.run(warm, warmR, 480);
    auto l = measure::impulse(4800, 100), r = measure::impulse(4800, 100);
    d.run(l, r, 480);
    EXPECT_NEAR(static_cast<double>(measure::argPeak(l, 120)), 100.0 + 288.0, 2.0);
}

TEST(VintageChorus, TheMixMovesFromDryThroughChorusToASpread)
{
    ModuleDriver dry("VintageChorus", kRate);
    dry.set("Mix", 0.0f);
    dry.prepare();
    auto l = measure::noise(9600, 3), r = measure::noise(9600, 4);
    const auto inL = l, inR = r;
    dry.run(l, r, 480);
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);

    ModuleDriver spread("VintageChorus", kRate);
    spread.set("Mix", 1.0f);
    spread.prepare();
    l = inL;
    r = inR;
    spread.run(l, r, 480);
    EXPECT_EQ(l, inL) << "the left side fully dry";
    EXPECT_LT(std::fabs(measure::rms(r, 4800) - 0.325 * 2.0 * measure::rms(inL, 4800)), 0.5 * measure::rms(inL, 4800))
        << "the right side carries the chorus only";
    EXPECT_EQ(spread.module->getParameterCount(false), 3) << "Feedback is hidden";
}

TEST(Ensemble, WithoutWidthBothSidesMatch)
{
    ModuleDriver d("Ensemble", kRate);
    ASSERT_NE(d.module, nullptr);
    d.set("Width", 0.0f);
    d.prepare();
    auto l = measure::noise(19200, 5), r = l;
    d.run(l, r, 480);
    EXPECT_EQ(l, r);
    EXPECT_GT(measure::rms(l, 9600), 0.1);
}

TEST(VintageFlanger, MixZeroPassesTheInputUnchanged)
{
    ModuleDriver d("VintageFlanger", kRate);
    ASSERT_NE(d.module, nullptr);
    d.set("Mix", 0.0f);
    d.set("Feedback", 1.0f);
    d.prepare();
    auto l = measure::noise(9600, 6), r = measure::noise(9600, 7);
    const auto inL = l, inR = r;
    d.run(l, r, 480);
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);
}

TEST(VintagePhaser, WithoutDepthTheNotchesStandStill)
{
    auto swing = [](float depth) {
        ModuleDriver d("VintagePhaser", kRate);
        d.set("Depth", depth);
        d.set("Mix", 0.5f);
        d.prepare();
        auto l = measure::sine(700.0, kRate, 3 * 48000, 0.5), r = l;
        d.run(l, r, 480);
        const auto env = measure::envelope(std::vector<float>(l.begin() + 4800, l.end()), 2400);
        double low = 1e9, high = 0.0;
        for (double e : env) {
            low = std::min(low, e);
            high = std::max(high, e);
        }
        return measure::toDb(high / low);
    };
    EXPECT_LT(swing(0.0f), 0.5);
    EXPECT_GT(swing(1.0f), 3.0);
}

// Feedback at either end of its range rings but dies away: the loop gain stays under 1, so an
// impulse's tail falls 60 dB within seconds instead of ringing on at the loop's limiter.
TEST(Flanger, FullFeedbackRingsButDiesAway)
{
    for (float feedback : {0.0f, 1.0f}) {
        ModuleDriver d("Flanger", kRate);
        d.set("Feedback", feedback);
        d.set("Mix", 1.0f);
        d.set("Depth", 0.0f);
        d.prepare();
        const auto second = static_cast<size_t>(kRate);
        auto l = measure::impulse(8 * second, 100, 0.5f), r = l;
        d.run(l, r, 512);
        const double early = measure::rms(l, 0, second / 20), late = measure::rms(l, 7 * second, 8 * second);
        EXPECT_GT(early, 0.0) << feedback;
        EXPECT_LT(late, 0.001 * early) << "feedback " << feedback << ": " << measure::toDb(early) << " dB, then "
                                       << measure::toDb(late) << " dB";
    }
}
