// The vintage bassline, played in a patch and measured: pitch by key, the folded partials
// of its highest sawtooth, keys that release, legato glide, accent, the square wave, the
// display data and its randomizer.
#include "engine/instruments/bassline/VintageBassline.h"
#include "engine/instruments/bassline/VintageBasslineRandomizer.h"
#include "framework/FourCC.h"

#include "engine/instruments/InstrumentMeasure.h"
#include "engine/instruments/RandomizerDraws.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vintage_bassline_unit {

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using enginetest::RigSettings;
using namespace instrumenttest;

namespace {

RigSettings at(float rate)
{
    RigSettings s;
    s.sampleRate = rate;
    return s;
}

std::vector<float> mono(const EngineModuleRig::Output& out)
{
    std::vector<float> m(out.left.size());
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = out.left[i] + out.right[i];
    return m;
}

} // namespace

class VintageBasslinePitch : public ::testing::TestWithParam<int> {};

TEST_P(VintageBasslinePitch, FundamentalFollowsTheKeyAnOctaveBelowItsNominalPitch)
{
    // The bend factor rests at 0.5: key k sounds at 55 x 2^((k - 69) / 12) Hz.
    const int key = GetParam();
    EngineModuleRig rig("VintageBassline", at(48000.0f));
    ASSERT_TRUE(rig.ok());
    rig.set("Cutoff", 0.8f);
    rig.midi(0x90, static_cast<uint8_t>(key), 80);
    const auto out = mono(rig.processSilence(96000, 512));
    const double expected = 55.0 * std::pow(2.0, (key - 69) / 12.0);
    const double measured = fundamental(out, 48000.0, expected, 9600, out.size());
    EXPECT_NEAR(measured / expected, 1.0, 0.001) << "key " << key << ": " << measured << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Keys, VintageBasslinePitch, ::testing::Values(33, 45, 69, 93));

TEST(VintageBassline, HighestSawtoothKeepsFoldedPartialsFiftyDecibelsDown)
{
    // Its top pitch: the increment stops at 8000 Hz, the bend factor 0.625 (a pitch offset
    // of 12 log2 1.25 semitones) turns that into 5 kHz at 44.1 kHz.
    const double rate = 44100.0, f0 = 5000.0;
    EngineModuleRig rig("VintageBassline", at(44100.0f));
    rig.set("Cutoff", 1.0f);
    rig.set("EnvMod", 0.0f);
    rig.set("Reso", 0.0f);
    rig.processSilence(256, 256);
    const Z6PitchEvent bend = pitchEvent(0.0f, static_cast<float>(12.0 * std::log2(1.25)));
    rig.module()->handleMidiEvent(bytes(bend), 0, false);
    const Z6NoteEvent n = note(127, 80, 24); // far above the 8000 Hz stop
    rig.module()->handleMidiEvent(n.bytes(), 0, false);
    const auto out = mono(rig.processSilence(44100 + 4410, 441));
    const size_t from = 4410, to = from + 44100;
    const double fundamentalLevel = hannAmplitude(out, f0, rate, from, to);
    ASSERT_GT(fundamentalLevel, 0.0);
    double worst = 0.0;
    for (int k = 5; k <= 60; ++k) {
        double f = std::fmod(k * f0, rate);
        if (f > rate / 2.0)
            f = rate - f;
        if (std::fmod(f, f0) != 0.0)
            worst = std::max(worst, hannAmplitude(out, f, rate, from, to));
    }
    const double margin = measure::toDb(fundamentalLevel / worst);
    std::printf("module output: folded partials %.1f dB under the 5 kHz fundamental\n", margin);
    EXPECT_GE(margin, 50.0);
}

TEST(VintageBassline, KeysZeroAndOneNeverSound)
{
    EngineModuleRig rig("VintageBassline");
    for (uint8_t key : {0, 1}) {
        rig.midi(0x90, key, 100);
        const auto out = mono(rig.processSilence(4800, 480));
        EXPECT_LT(measure::peak(out), 1e-6f) << key;
    }
}

TEST(VintageBassline, LegatoGlidesWithoutRestartingAndTheLastKeyUpFadesFast)
{
    EngineModuleRig rig("VintageBassline");
    rig.set("Glide", 0.5f);
    rig.midi(0x90, 69, 80);
    const auto first = mono(rig.processSilence(24000, 480));
    rig.midi(0x90, 81, 80); // an octave up, the first key still held
    const auto second = mono(rig.processSilence(48000, 480));
    // The envelopes continued: no new attack above the level before the second key.
    const float before = measure::peak(first, 19200, 24000);
    EXPECT_LT(measure::peak(second, 0, 960), before * 1.05f);
    // The pitch moved from 55 to 110 Hz, gliding.
    EXPECT_NEAR(fundamental(first, 48000.0, 55.0, 4800, 24000), 55.0, 0.25);
    EXPECT_NEAR(fundamental(second, 48000.0, 110.0, 28800, 48000), 110.0, 0.2);
    rig.midi(0x80, 81, 0);
    rig.midi(0x80, 69, 0);
    const auto tail = mono(rig.processSilence(4800, 480));
    EXPECT_LT(measure::peak(tail, 1440, 4800), 0.01f * measure::peak(second, 40000, 48000));
}

TEST(VintageBassline, AccentRaisesTheAmplitudeEnvelope)
{
    auto peakAt = [](uint8_t velocity, float accentLevel) {
        EngineModuleRig rig("VintageBassline");
        rig.set("AccentLevel", accentLevel);
        rig.set("Drive", 0.0f);
        rig.midi(0x90, 45, velocity);
        return measure::peak(mono(rig.processSilence(2400, 480)));
    };
    const float plain = peakAt(100, 0.5f);
    const float accent = peakAt(101, 0.5f);
    EXPECT_GT(accent, 1.5f * plain);
    EXPECT_NEAR(peakAt(101, 0.0f) / plain, 1.0f, 0.1f); // accent level 0: 1 + 0
    EXPECT_LT(peakAt(20, 0.5f), plain);                 // soft notes fade in more slowly
}

TEST(VintageBassline, FullWaveIsASquare)
{
    // Wave 1 (L = 0): the pulse edge is a full step down, the ramp is gone: the even
    // partials vanish.
    EngineModuleRig rig("VintageBassline");
    rig.set("Wave", 1.0f);
    rig.set("Cutoff", 1.0f);
    rig.set("EnvMod", 0.0f);
    rig.set("Reso", 0.0f);
    rig.midi(0x90, 81, 80); // 110 Hz
    const auto out = mono(rig.processSilence(48000, 480));
    const double h1 = hannAmplitude(out, 110.0, 48000.0, 4800, 48000);
    const double h2 = hannAmplitude(out, 220.0, 48000.0, 4800, 48000);
    const double h3 = hannAmplitude(out, 330.0, 48000.0, 4800, 48000);
    const double h4 = hannAmplitude(out, 440.0, 48000.0, 4800, 48000);
    EXPECT_LT(h2, 0.03 * h1);
    EXPECT_LT(h4, 0.03 * h1);
    EXPECT_GT(h3, 0.2 * h1);
}

TEST(VintageBassline, DisplayDataAndItsFallBack)
{
    EngineModuleRig rig("VintageBassline");
    int32_t length = 0;
    const auto* info = static_cast<const int32_t*>(rig.module()->getData(vesk::fourCC("CADi"), &length));
    ASSERT_EQ(length, 20);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[4], 4);
    rig.midi(0x90, 45, 80);
    rig.processSilence(4800, 480);
    const auto frame = [&] {
        return *static_cast<const int32_t*>(rig.module()->getData(vesk::fourCC("CADs"), &length));
    };
    EXPECT_GE(frame(), 17); // Wave 0.5: the second row
    EXPECT_LE(frame(), 32);
    rig.midi(0x80, 45, 0);
    rig.processSilence(19200, 480);
    EXPECT_GT(frame(), 0);
    rig.processSilence(9600, 480);
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(rig.module()->getData(vesk::fourCC("xxxx"), &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(VintageBasslineRandomizer, DrawsOnlyEnabledGroupsAndStepsBack)
{
    EngineModuleRig rig("VintageBassline");
    int32_t length = 0;
    auto* randomizer = static_cast<VintageBasslineRandomizer*>(
        const_cast<void*>(rig.module()->getData(vesk::fourCC("rand"), &length)));
    ASSERT_NE(randomizer, nullptr);
    ASSERT_EQ(randomizer->groups().size(), 5u);
    EXPECT_EQ(randomizer->groups()[4].name, "Distortion");
    randomizer->setAllGroupsEnabled(0);
    randomizer->setGroupEnabled(1, 1); // Filter: Cutoff, Reso, EnvMod
    std::vector<float> before;
    for (int32_t i = 0; i < VintageBassline::kParameterCount; ++i)
        before.push_back(rig.module()->getParameter(i));
    randomizer->randomize();
    int changed = 0;
    for (int32_t i = 0; i < VintageBassline::kParameterCount; ++i) {
        const float v = rig.module()->getParameter(i);
        if (i >= VintageBassline::Cutoff && i <= VintageBassline::EnvMod)
            changed += v != before[static_cast<size_t>(i)];
        else
            EXPECT_EQ(v, before[static_cast<size_t>(i)]) << i;
    }
    EXPECT_GE(changed, 2);
    const float first = rig.module()->getParameter(VintageBassline::Cutoff);
    randomizer->setAllGroupsEnabled(1);
    randomizer->randomize();
    for (int32_t i : {VintageBassline::Invert, VintageBassline::DriveType}) {
        const float v = rig.module()->getParameter(i);
        EXPECT_TRUE(v == 0.0f || v == 1.0f) << i;
    }
    randomizer->back();
    EXPECT_EQ(rig.module()->getParameter(VintageBassline::Cutoff), first);
    EXPECT_TRUE(randomizer->canGoForward());
}

// One strength C = 0.2 + 0.8 r per call (mean 0.6) blends every drawn value from where the
// series started: from 0.5 a value moves by 0.15 on average. The switches round the blend at
// 0.5: from off they come on with P(C g > 0.5) = (0.5 - 0.5 ln 2) / 0.8, from on they stay on
// with one minus that. Level bends the blend by |t| t: from 0.5 it moves by 2 E[C^2] / 12.
TEST(VintageBasslineRandomizer, DrawsFollowTheStrengthAndTheSwitchesOdds)
{
    EngineModuleRig rig("VintageBassline");
    vqDSP& m = *rig.module();
    auto* r = RandomizerDraws::of(m);
    ASSERT_NE(r, nullptr);
    using B = VintageBassline;
    for (int32_t i = 0; i < B::kParameterCount; ++i)
        m.setParameter(i, 0.5f);
    m.setParameter(B::Invert, 0.0f);
    m.setParameter(B::DriveType, 1.0f);
    const RandomizerDraws draws(m, *r, 2000);

    for (int32_t i :
         {B::Wave, B::Sub, B::Glide, B::Cutoff, B::Reso, B::EnvMod, B::Decay, B::AccentDecay, B::AccentLevel, B::Drive})
        EXPECT_NEAR(draws.meanChange(i), 0.6 * 0.25, 0.01) << i;
    const double on = (0.5 - 0.5 * std::log(2.0)) / 0.8;
    EXPECT_NEAR(draws.share(B::Invert, [](float v) { return v == 1.0f; }), on, 0.03);
    EXPECT_NEAR(draws.share(B::DriveType, [](float v) { return v == 1.0f; }), 1.0 - on, 0.03);
    EXPECT_EQ(draws.share(B::Invert, [](float v) { return v == 0.0f || v == 1.0f; }), 1.0);
    const double meanSquare = 0.04 + 0.32 * 0.5 + 0.64 / 3.0; // E[C^2]
    EXPECT_NEAR(draws.meanChange(B::Level), 2.0 * meanSquare / 12.0, 0.006);
}

} // namespace vintage_bassline_unit
