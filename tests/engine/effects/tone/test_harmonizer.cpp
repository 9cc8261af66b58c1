// The MIDI harmonizer heard as sound in a patch: notes sing the input at their interval
// from middle C, with and without the formants following the key; releases fade and give
// the voices back; the dry level and the test tone.
#include "engine/effects/tone/vocal/Harmonizer.h"

#include "engine/core/modules/VoiceUser.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>

namespace harmonizer_unit {

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using enginetest::RigSettings;

namespace {

constexpr double kRate = 44100.0;

RigSettings at44k()
{
    RigSettings s;
    s.sampleRate = 44100.0f;
    return s;
}

// The strongest frequency between lo and hi (1 Hz steps) in x from sample from.
double dominant(const std::vector<float>& x, double lo, double hi, size_t from)
{
    double best = lo, level = -1.0;
    for (double f = lo; f <= hi; f += 1.0) {
        const double a = measure::amplitudeAt(x, f, kRate, from, from + 22050);
        if (a > level) {
            level = a;
            best = f;
        }
    }
    return best;
}

int32_t voiceCount(EngineModuleRig& rig) { return dynamic_cast<Z6VoiceUser*>(rig.module())->voiceCount(); }

} // namespace

TEST(Harmonizer, NotesSingTheInputAtTheirIntervalFromMiddleC)
{
    const struct {
        int key;
        float keyFormant;
        double expected;
    } cases[] = {
        {60, 1.0f, 220.0},
        {72, 1.0f, 440.0}, // an octave up, read twice as fast
        {67, 1.0f, 220.0 * std::pow(2.0, 7.0 / 12.0)},
        {72, 0.0f, 440.0}, // formants kept: only the grain rate moves
        {55, 0.0f, 220.0 * std::pow(2.0, -5.0 / 12.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " Key>Formant " << c.keyFormant);
        EngineModuleRig rig("Harmonizer", at44k());
        ASSERT_TRUE(rig.ok());
        rig.set("KeyFormant", c.keyFormant);
        const auto in = measure::sine(220.0, kRate, 66150, 0.5);
        rig.process(in, in, 441); // the tracker settles
        EXPECT_NEAR(static_cast<Harmonizer*>(rig.module())->period(), kRate / 220.0, kRate / 220.0 * 0.03);
        rig.midi(0x90, static_cast<uint8_t>(c.key), 127);
        const auto out = rig.process(in, in, 441);
        const double f = dominant(out.left, 100.0, 1000.0, 8820);
        EXPECT_NEAR(f, c.expected, c.expected * 0.015);
        EXPECT_GT(measure::amplitudeAt(out.left, f, kRate, 8820), 0.1) << "the voice sings at a usable level";
        EXPECT_TRUE(measure::allFinite(out.right));
    }
}

TEST(Harmonizer, ReleasesFadeTheVoicesAndGiveThemBack)
{
    EngineModuleRig rig("Harmonizer", at44k());
    const auto in = measure::sine(220.0, kRate, 22050, 0.5);
    rig.process(in, in, 441);
    rig.midi(0x90, 60, 100);
    rig.midi(0x90, 64, 100);
    rig.process(in, in, 441);
    EXPECT_EQ(voiceCount(rig), 2);
    rig.midi(0x80, 64, 0);
    const auto fading = rig.process(in, in, 441);
    EXPECT_EQ(voiceCount(rig), 1) << "500/rate per sample reaches 1e-4 well within half a second";
    EXPECT_GT(measure::rms(fading.left, 11025), 0.05) << "the held note sings on";
    rig.midi(0xB0, 123, 0);
    const auto after = rig.process(in, in, 441);
    EXPECT_EQ(voiceCount(rig), 0);
    EXPECT_LT(measure::peak(after.left, 4410), 1e-3f) << "Thru at its default keeps the dry input out";

    // The quietest note in one-frame blocks starts below the release threshold: it still sounds.
    rig.midi(0x90, 60, 1);
    const auto quiet = rig.process(in, in, 1);
    EXPECT_EQ(voiceCount(rig), 1);
    EXPECT_GT(measure::rms(quiet.left, 11025), 1e-4);
}

TEST(Harmonizer, ThruPassesTheInputAndTestReplacesItWithASine)
{
    EngineModuleRig rig("Harmonizer", at44k());
    rig.set("Thru", 1.0f); // 0 dB
    const auto in = measure::sine(300.0, kRate, 22050, 0.5);
    const auto thru = rig.process(in, in, 441);
    EXPECT_NEAR(measure::amplitudeAt(thru.left, 300.0, kRate, 4410), 0.5, 0.01);
    rig.set("Test", 0.5f); // 0.25 x 4000 Hz
    const auto test = rig.process(in, in, 441);
    EXPECT_NEAR(measure::amplitudeAt(test.left, 1000.0, kRate, 4410), 0.25, 0.01);
    EXPECT_LT(measure::amplitudeAt(test.left, 300.0, kRate, 4410), 0.01);
}

} // namespace harmonizer_unit
