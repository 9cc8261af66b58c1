// The tuning reference and the surround tester measured: pitch from the reference and the
// note, the cubic waveform turning into a sine at high pitches, the stop message; the
// tester's channel steps, their pitches, the silent second and the declared layout.
#include "engine/core/modules/ProcessFlags.h"
#include "framework/FourCC.h"

#include "../../ModuleDriver.h"
#include "../utility/MultiChannelDriver.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

// Frequency from the rising zero crossings (interpolated) of x[from, to).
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

} // namespace

struct ToneCase {
    float reference; // normalised
    int note;
    double hz;
};

class TuningReferencePitch : public ::testing::TestWithParam<ToneCase> {};

TEST_P(TuningReferencePitch, SoundsTheNoteFromTheReference)
{
    const ToneCase c = GetParam();
    EngineModuleRig rig("TuningReference", {44100.0f});
    ASSERT_TRUE(rig.ok());
    EXPECT_EQ(rig.category(), 2);
    rig.set("Reference", c.reference);
    rig.set("Note", static_cast<float>(c.note) / 127.0f);
    rig.set("Level", 1.0f);
    rig.set("On", 1.0f);
    auto out = rig.processSilence(44100, 441);
    EXPECT_NEAR(crossingFrequency(out.left, 44100.0, 8820, 44100), c.hz, c.hz * 1e-4);
    EXPECT_EQ(out.left, out.right);
    // The top, -6.0 dB FS: 1.3 times the cubic's peak of 0.385.
    EXPECT_NEAR(measure::peak(out.left, 22050), 0.5, 0.01);
}

// The level text is the tone's peak in dB FS.
TEST(TuningReference, TheLevelTextIsTheTonesPeak)
{
    for (const char* text : {"-6 dB FS", "-12 dB FS", "-30 dB FS"}) {
        EngineModuleRig rig("TuningReference", {44100.0f});
        ASSERT_TRUE(rig.ok());
        vqDSP& m = *rig.module();
        const int32_t level = m.findParameterIndex("Level", 0);
        m.setParameter(level, m.getParameterInfo(level)->type->parseText(text, 0.5f));
        rig.set("On", 1.0f);
        auto out = rig.processSilence(44100, 441);
        EXPECT_NEAR(measure::toDb(measure::peak(out.left, 22050)), std::atof(text), 0.1) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Notes, TuningReferencePitch,
                         ::testing::Values(ToneCase{0.5f, 69, 440.0}, ToneCase{0.5f, 81, 880.0},
                                           ToneCase{15.0f / 80.0f, 69, 415.0}, ToneCase{0.5f, 57, 220.0}));

TEST(TuningReference, CubicAtLowPitchesTurnsIntoASineAtHighOnes)
{
    // x - x^3 of a rising phase has its third harmonic at 1/27 of the fundamental (-28.6 dB);
    // above 0.06 of the rate the tone is a pure sine.
    for (int note : {69, 105}) {
        ModuleDriver d("TuningReference", 44100.0f);
        d.set("Note", static_cast<float>(note) / 127.0f);
        d.set("Level", 1.0f);
        d.set("On", 1.0f);
        d.prepare();
        std::vector<float> l(44100, 0.0f), r(44100, 0.0f);
        d.run(l, r, 512);
        const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        const double h1 = measure::amplitudeAt(l, f, 44100.0, 22050, 44100);
        const double h3 = measure::amplitudeAt(l, 3.0 * f, 44100.0, 22050, 44100);
        const double db = measure::toDb(h3 / h1);
        if (note == 69)
            EXPECT_NEAR(db, -28.6, 1.0);
        else
            EXPECT_LT(db, -60.0);
        EXPECT_NEAR(measure::peak(l, 22050), 0.5, 0.01) << note;
    }
}

TEST(TuningReference, StopMessageSwitchesTheToneOffAndLeavesTheOutputsAlone)
{
    ModuleDriver d("TuningReference", 44100.0f);
    auto* observer = new RecordingObserver; // owned by the module
    ASSERT_TRUE(d.module->installObserver(observer));
    d.set("On", 1.0f);
    d.prepare();
    std::vector<float> l(8820, 0.0f), r(8820, 0.0f);
    d.run(l, r, 441);
    ASSERT_NEAR(measure::peak(l, 4410), 1.3f * 0.25f * 0.385f, 0.003f); // -12 dB
    observer->changes.clear();
    EXPECT_FALSE(d.module->setData(vesk::fourCC("abcd"), nullptr, 0));
    EXPECT_TRUE(observer->changes.empty());
    EXPECT_TRUE(d.module->setData(vesk::fourCC("Z6zz"), nullptr, 0));
    ASSERT_EQ(observer->changes.size(), 1u);
    EXPECT_EQ(observer->changes[0].index, 3);
    EXPECT_EQ(observer->changes[0].value, 0.0f);
    // The level glides down (1/32 s steps) and then nothing is added at all.
    std::vector<float> fade(44100, 0.0f), fadeR(44100, 0.0f);
    d.run(fade, fadeR, 441);
    EXPECT_LT(measure::peak(fade, 22050), 1e-6f);
    auto noise = measure::noise(4410, 7), noiseR = measure::noise(4410, 8);
    const auto inL = noise;
    const uint32_t flags = d.run(noise, noiseR, 441, ProcessFlag::InputSilent | ProcessFlag::OutputSilent);
    EXPECT_EQ(noise, inL);
    EXPECT_TRUE(flags & ProcessFlag::OutputSilent) << "flags stay with a silent input";
}

TEST(SurroundTester, StepsThroughTheEightChannelsAtTheirPitchesThenRests)
{
    const float rate = 48000.0f;
    MultiChannelDriver d("SurroundTester", rate);
    const int32_t block = 480;
    std::vector<std::vector<float>> c(8, std::vector<float>(static_cast<size_t>(rate) * 10, 0.0f));
    const uint32_t flags = d.run(c, block);
    EXPECT_EQ(flags & ProcessFlag::LayoutMask, ProcessFlag::Layout8);
    // A step changes in the block whose end takes the counter past one second; the counter
    // keeps the excess.
    auto stepStart = [&](int s) {
        size_t at = 0, counter = 0;
        for (int k = 0; k < s; ++k) {
            for (;;) {
                counter += block;
                if (counter > static_cast<size_t>(rate))
                    break;
                at += block;
            }
            counter -= static_cast<size_t>(rate);
            at += block;
        }
        return at - (s > 0 ? block : 0);
    };
    EXPECT_EQ(stepStart(1), 48000u);
    for (int s = 0; s <= 9; ++s) {
        const size_t from = stepStart(s), to = std::min(stepStart(s + 1), c[0].size());
        const int channel = s % 9;
        for (int k = 0; k < 8; ++k) {
            const float p = measure::peak(c[k], from, to);
            if (k == channel) {
                EXPECT_NEAR(crossingFrequency(c[k], rate, from, to), 250.0 * (k + 1), 0.5) << s;
                EXPECT_NEAR(p, 0.1255f, 0.002f) << s;
            } else {
                EXPECT_EQ(p, 0.0f) << "step " << s << " channel " << k;
            }
        }
    }
}

TEST(SurroundTester, StepChangesKeepTheWaveformContinuous)
{
    MultiChannelDriver d("SurroundTester", 44100.0f);
    std::vector<std::vector<float>> c(8, std::vector<float>(45000, 0.0f));
    d.run(c, 500);
    // The block that ends at 44500 samples goes past one second: R takes over there from
    // L's phase.
    const size_t at = 44000;
    ASSERT_EQ(c[0][at], 0.0f);
    ASSERT_NE(c[0][at - 1], 0.0f);
    EXPECT_LT(std::fabs(c[1][at] - c[0][at - 1]), 0.02f);
}
