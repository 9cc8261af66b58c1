// The voices' shared control: envelope stages at their edges, the filter and its stability
// guard, modulation slots on pitch, and the voice LFO's speed limits.
#include "VortaOrganRig.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/VortaModIds.h"

#include <gtest/gtest.h>

namespace vorta_voice_control_unit {

namespace {

using rig::Organ;
using vorta::modSlotId;
namespace ModSlotField = vorta::ModSlotField;
namespace PartId = vorta::PartId;
constexpr double kRate = 44100.0;
constexpr std::array<int32_t, 9> kEightFoot = {0, 0, 8, 0, 0, 0, 0, 0, 0};

TEST(Envelopes, AnInstantAttackOvershootsToItsPeakAndDecaysFromThere)
{
    Organ organ; // attack 0 through the organ's controller scaling
    organ.setDrawbars(kEightFoot);
    organ.noteOn(60);
    VQVortaVoice& v = organ.voiceOfEntry(0);
    const float peak = v.ampPeak;
    EXPECT_NEAR(peak, 0.62f, 1e-6f) << "unity gain, velocity curve 0";
    EXPECT_FLOAT_EQ(v.ampTarget, 3.4f * peak);
    EXPECT_EQ(v.ampCoefficient, 1.0f);
    (void)organ.renderLeft(1);
    EXPECT_FLOAT_EQ(v.ampLevel, peak) << "left the attack's bound and fell back to the peak";
    EXPECT_EQ(v.ampStage, 2) << "decaying";
}

TEST(Envelopes, APressedPedalSkipsTheDecay)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    organ.send(0xB0, 64, 127);
    organ.noteOn(60);
    VQVortaVoice& v = organ.voiceOfEntry(0);
    (void)organ.renderLeft(1);
    EXPECT_EQ(v.ampStage, 3) << "straight into the sustain";
    EXPECT_FLOAT_EQ(v.ampLevel, v.ampPeak * organ.part().ampSustain);
}

TEST(Envelopes, ASustainOfZeroEndsTheVoiceWhileTheKeyIsHeld)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    organ.e().setParameter(1, PartId::ControllerScaling, 0.0f); // plain envelope values
    organ.e().setParameter(1, PartId::AmpSustain, 0.0f);        // sustain 0
    organ.e().setParameter(1, PartId::AmpSustainSlope, 0.5f);   // no sustain slope
    organ.e().setParameter(1, PartId::AmpDecay, 0.2f);          // decay 0.16 s
    organ.noteOn(60);
    (void)organ.renderLeft(64);
    EXPECT_EQ(organ.voiceOfEntry(0).releaseState, 1) << "released by its own decay";
    const std::vector<float> out = organ.renderLeft(44100);
    EXPECT_EQ(organ.active(), 0);
    EXPECT_EQ(organ.e().heldCount, 1);
    EXPECT_LT(rig::peak(out, 40000), 1e-5f);
}

TEST(Envelopes, ReleaseTimeShapesTheFade)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    organ.e().setParameter(1, PartId::ControllerScaling, 0.0f); // plain envelope values
    organ.e().setParameter(1, PartId::AmpRelease, 0.4f);        // release 4 x 0.16 = 0.64 s
    organ.noteOn(60);
    const std::vector<float> out = organ.renderLeft(8192 + 44100, 256, {rig::noteOffAt(8192, 60)});
    const double a0 = rig::toneAmplitude(out, 8192 + 512, 1024, rig::keyHz(60), kRate);
    const double a1 = rig::toneAmplitude(out, 8192 + 512 + 11025, 1024, rig::keyHz(60), kRate);
    // g = 1 - exp(-3.45 x blockTime / T) per block: the level falls by e^-3.45 per T.
    EXPECT_NEAR(std::log(a1 / a0), -3.45 * 0.25 / 0.64, 0.05);
}

TEST(Filter, FilterTypeZeroOutputsTwiceTheInputWhileTheStatesRun)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    organ.noteOn(60);
    const std::vector<float> out = organ.renderLeft(1000);
    const VQVortaVoice& v = organ.voiceOfEntry(0);
    EXPECT_EQ(v.outputTap, &v.zero);
    EXPECT_EQ(v.tapInvert, 1);
    EXPECT_NE(v.bandState, 0.0f);
    EXPECT_NE(v.lowState, 0.0f);
    const VQVorta& e = organ.e();
    EXPECT_NEAR(out.back(), e.masterRampLeft * v.leftGain * 2.0f * v.previousInput, 1e-6f);
}

TEST(Filter, ALowPassTakesTheHighFootagesDownAndStaysStable)
{
    auto levels = [](float filterType, float cutoff, float resonance) {
        Organ organ;
        organ.setDrawbars({8, 0, 0, 0, 0, 0, 0, 0, 8}); // 16' and 1'
        organ.e().setParameter(1, PartId::ControllerScaling, 0.0f);
        organ.e().setParameter(1, PartId::FilterType, filterType);
        organ.e().setParameter(1, PartId::Cutoff, cutoff);
        organ.e().setParameter(1, PartId::Resonance, resonance);
        organ.e().setParameter(1, PartId::FilterEnvAmount, 0.5f); // no filter envelope
        organ.noteOn(60);
        const std::vector<float> out = organ.renderLeft(16384);
        for (float x : out)
            EXPECT_TRUE(std::isfinite(x));
        return std::make_pair(rig::toneAmplitude(out, 8192, 8192, rig::keyHz(48), kRate),
                              rig::toneAmplitude(out, 8192, 8192, rig::keyHz(96), kRate));
    };
    const auto open = levels(0.0f, 1.0f, 0.12f);
    const auto lowPass = levels(2.0f / 15.0f, 0.35f, 0.12f); // two poles near 500 Hz
    EXPECT_NEAR(open.second / open.first, 1.0, 0.05);
    EXPECT_LT(lowPass.second / lowPass.first, 0.2 * open.second / open.first);
    // Full resonance at a cutoff beyond what the filter holds: the guard keeps it finite.
    const auto ringing = levels(2.0f / 15.0f, 1.0f, 1.0f);
    EXPECT_TRUE(std::isfinite(ringing.first));
}

TEST(Modulation, AWheelSlotOnPitchBendsTheVoice)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    VQVorta& e = organ.e();
    // Slot 0: source 6 (the wheel), no operator, destination 1 (pitch), amount a with
    // 4 (v - 0.5) |v - 0.5| = 1/12 octave per unit of the wheel.
    const float amount = 0.5f + std::sqrt(1.0f / 48.0f);
    e.setParameter(1, modSlotId(0, ModSlotField::Source), 6.0f / 71.9f + 1e-4f);
    e.setParameter(1, modSlotId(0, ModSlotField::Operation), 0.0f);
    e.setParameter(1, modSlotId(0, ModSlotField::Destination), 1.0f / 15.9f + 1e-4f);
    e.setParameter(1, modSlotId(0, ModSlotField::Amount), amount);
    ASSERT_EQ(organ.part().modSlots[0].source, 6);
    ASSERT_EQ(organ.part().modSlots[0].destination, 1);
    organ.send(0xB0, 1, 127);
    organ.noteOn(60);
    const std::vector<float> out = organ.renderLeft(8192 + 16384);
    const rig::Spectrum s(out, 8192, 16384, kRate);
    EXPECT_NEAR(12.0 * std::log2(s.peakHz(50.0, 5000.0) / rig::keyHz(60)), 1.0, 0.02);
}

// A slot's amount set again while its key sounds reaches the sounding voice, each time.
TEST(Modulation, ASlotSetAgainWhileItsKeySoundsBendsItsVoiceAnew)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    VQVorta& e = organ.e();
    // Slot 0: the wheel on pitch, 1/12 octave per unit of it, then down as far, then back.
    e.setParameter(1, modSlotId(0, ModSlotField::Source), 6.0f / 71.9f + 1e-4f);
    e.setParameter(1, modSlotId(0, ModSlotField::Operation), 0.0f);
    e.setParameter(1, modSlotId(0, ModSlotField::Destination), 1.0f / 15.9f + 1e-4f);
    e.setParameter(1, modSlotId(0, ModSlotField::Amount), 0.5f + std::sqrt(1.0f / 48.0f));
    organ.send(0xB0, 1, 127);
    organ.noteOn(60);
    const auto semitones = [&] {
        const std::vector<float> out = organ.renderLeft(8192 + 16384, 32);
        const rig::Spectrum s(out, 8192, 16384, kRate);
        return 12.0 * std::log2(s.peakHz(50.0, 5000.0) / rig::keyHz(60));
    };
    EXPECT_NEAR(semitones(), 1.0, 0.02) << "as the key went down";
    e.setParameter(1, modSlotId(0, ModSlotField::Amount), 0.5f - std::sqrt(1.0f / 48.0f));
    EXPECT_NEAR(semitones(), -1.0, 0.02) << "set again while the key sounds";
    e.setParameter(1, modSlotId(0, ModSlotField::Amount), 0.5f + std::sqrt(1.0f / 48.0f));
    EXPECT_NEAR(semitones(), 1.0, 0.02) << "and once more";
}

// The voice LFO reaches the sound through a slot that reads it: on pitch it makes a vibrato,
// and without such a slot the pitch holds.
TEST(VoiceLfo, ASlotReadingItMakesAVibrato)
{
    auto pitchSpread = [](bool slot) {
        Organ organ;
        organ.setDrawbars(kEightFoot);
        VQVorta& e = organ.e();
        e.setParameter(1, PartId::LfoDepth, 0.0f); // full LFO depth
        if (slot) {
            // Slot 0: source 25 (the voice LFO), no operator, destination 1 (pitch), a semitone
            // per unit.
            e.setParameter(1, modSlotId(0, ModSlotField::Source), 25.0f / 71.9f + 1e-4f);
            e.setParameter(1, modSlotId(0, ModSlotField::Operation), 0.0f);
            e.setParameter(1, modSlotId(0, ModSlotField::Destination), 1.0f / 15.9f + 1e-4f);
            e.setParameter(1, modSlotId(0, ModSlotField::Amount), 0.5f + std::sqrt(1.0f / 48.0f));
        }
        organ.noteOn(60);
        const std::vector<float> out = organ.renderLeft(static_cast<int64_t>(2 * kRate));
        double low = 1e9, high = 0.0;
        for (size_t at = 4096; at + 4096 <= out.size(); at += 4096) {
            const rig::Spectrum s(out, at, 4096, kRate, 65536);
            const double hz = s.peakHz(200.0, 330.0);
            low = std::min(low, hz);
            high = std::max(high, hz);
        }
        return 1200.0 * std::log2(high / low);
    };
    EXPECT_GT(pitchSpread(true), 20.0);
    EXPECT_LT(pitchSpread(false), 1.0);
}

TEST(VoiceLfo, ASpeedPushedOutOfRangeIsLimited)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    organ.noteOn(60);
    (void)organ.renderLeft(64);
    VQVortaVoice& v = organ.voiceOfEntry(0);
    const float phase = v.lfo.phase;
    const int32_t half = v.lfo.secondHalf;
    v.lfoSpeed = -5.0f;
    v.lfoDelay = 0;
    v.controlUpdate();
    EXPECT_EQ(v.lfo.phase, phase) << "speed 0: the LFO holds";
    EXPECT_EQ(v.lfo.secondHalf, half);
    v.lfoSpeed = 50.0f;
    v.lfoRate = 0.01f;
    const float before = v.lfo.phase;
    v.controlUpdate();
    const float moved = v.lfo.phase - before + (v.lfo.secondHalf != half ? 1.0f : 0.0f);
    EXPECT_NEAR(std::fmod(moved + 2.0f, 1.0f), 0.1f, 1e-5f) << "speed 10 at most";
}

} // namespace

} // namespace vorta_voice_control_unit
