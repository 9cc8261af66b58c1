// The test tone and the FM instrument, played in a patch: pitch, the notes that start and
// release them, the block counter, FM sidebands and fades.
#include "engine/core/instance/Z6Instance.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/instruments/simple/FMSynth.h"
#include "engine/instruments/simple/TestSynth.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"

#include "engine/instruments/InstrumentMeasure.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace simple_synths_unit {

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using namespace instrumenttest;

namespace {

std::vector<float> left(const EngineModuleRig::Output& out) { return out.left; }

class CountingObserver : public vqObserver {
public:
    void notify(vqDSP*, int32_t kind, int32_t index, float, void*, int32_t) override
    {
        if (kind == KindState && index == vesk::fourCC("nRen"))
            ++renders;
    }
    int renders = 0;
};

} // namespace

TEST(TestSynth, EngineNoteAtKey69PlaysAt440Hertz)
{
    EngineModuleRig rig("TestSynth");
    ASSERT_TRUE(rig.ok());
    rig.midi(0x90, 69, 100);
    const auto out = left(rig.processSilence(48000, 480));
    EXPECT_NEAR(fundamental(out, 48000.0, 440.0, 0, out.size()), 440.0, 0.2);
    // Velocity 100: amplitude 1.0 under the default level, the wave's peak 0.385.
    EXPECT_NEAR(measure::peak(out), 0.385f, 0.01f);
    // The patch's note-off reaches it as a raw note-off: a fade of 0.99 per sample.
    rig.midi(0x80, 69, 0);
    const auto tail = left(rig.processSilence(4800, 480));
    EXPECT_LT(measure::peak(tail, 2400, 4800), 1e-6f);
}

TEST(TestSynth, RawNoteOnsReleaseAndOtherChannelsAreIgnored)
{
    EngineModuleRig rig("TestSynth");
    vqDSP* m = rig.module();
    const uint8_t raw[3] = {0x90, 60, 100};
    EXPECT_TRUE(m->handleMidiEvent(raw, 0, false));
    EXPECT_LT(measure::peak(left(rig.processSilence(960, 480))), 1e-6f);
    Z6NoteEvent other = note(60, 100);
    other.kind = 0x11; // second channel
    EXPECT_FALSE(m->handleMidiEvent(other.bytes(), 0, false));
    const uint8_t otherOff[3] = {0x81, 60, 0};
    EXPECT_FALSE(m->handleMidiEvent(otherOff, 0, false));
    EXPECT_LT(measure::peak(left(rig.processSilence(960, 480))), 1e-6f);
}

TEST(TestSynth, CountsItsBlocksAndTellsTheObserver)
{
    EngineModuleRig rig("TestSynth");
    auto* observer = new CountingObserver;
    ASSERT_TRUE(rig.module()->installObserver(observer));
    int32_t length = 0;
    const int32_t before = *static_cast<const int32_t*>(rig.module()->getData(vesk::fourCC("nRen"), &length));
    EXPECT_EQ(length, 4);
    rig.processSilence(4800, 480);
    EXPECT_EQ(*static_cast<const int32_t*>(rig.module()->getData(vesk::fourCC("nRen"), &length)), before + 10);
    EXPECT_EQ(observer->renders, 10);
}

TEST(FMSynth, SidebandsLieAtTheCarrierPlusAndMinusMultiplesOfTheModulator)
{
    EngineModuleRig rig("FMSynth");
    ASSERT_TRUE(rig.ok());
    rig.set("M1Ratio", 1.0f / 32.0f); // ratio 1 + fine^2
    rig.set("M1Fine", 0.3f);          // 1.09: a modulator at 479.6 Hz
    rig.set("M1Depth", 0.3f);
    rig.set("M2Depth", 0.0f);
    rig.midi(0x90, 69, 127);
    const auto out = left(rig.processSilence(48000, 480));
    const double carrier = 440.0, modulator = 440.0 * 1.09;
    auto level = [&](double f) { return hannAmplitude(out, f, 48000.0, 0, out.size()); };
    const double c = level(carrier);
    ASSERT_GT(c, 0.01);
    for (int n = 1; n <= 2; ++n) {
        EXPECT_GT(level(carrier + n * modulator), 0.05 * c) << "upper sideband " << n;
        EXPECT_GT(level(std::fabs(carrier - n * modulator)), 0.02 * c) << "lower sideband " << n;
    }
    for (double off : {300.0, 700.0, 1200.0})
        EXPECT_LT(level(off), 0.003 * c) << off << " Hz";
}

TEST(FMSynth, RatioZeroLeavesTheCarrierAloneAndHeldNotesKeepTheirLevel)
{
    EngineModuleRig rig("FMSynth");
    rig.set("M1Ratio", 0.0f);
    rig.set("M1Fine", 0.0f);
    rig.set("M2Ratio", 0.0f);
    rig.set("M2Fine", 0.0f);
    rig.midi(0x90, 69, 127);
    const auto out = left(rig.processSilence(48000, 480));
    const double c = hannAmplitude(out, 440.0, 48000.0, 0, 24000);
    EXPECT_LT(hannAmplitude(out, 880.0, 48000.0, 0, 24000), 0.03 * c);
    EXPECT_NEAR(measure::peak(out, 40000, 48000) / measure::peak(out, 0, 4800), 1.0f, 0.01f);
    rig.midi(0x80, 69, 64);
    const auto tail = left(rig.processSilence(4800, 480));
    EXPECT_LT(measure::peak(tail, 2400, 4800), 1e-6f);
}

// With whole-number ratios the modulators keep their phase against the carrier, so a held
// note sounds the same minutes later: the same level within a hundredth of a decibel.
TEST(FMSynth, AHeldNoteKeepsItsLevelOverHalfAMinute)
{
    EngineModuleRig rig("FMSynth"); // modulator 1 at twice the carrier, modulator 2 fading out
    ASSERT_TRUE(rig.ok());
    rig.midi(0x90, 57, 100);
    rig.processSilence(480000, 480); // 10 s: the second modulator has faded
    const double early = measure::rms(left(rig.processSilence(96000, 480)));
    rig.processSilence(48000 * 28, 480);
    const double later = measure::rms(left(rig.processSilence(96000, 480)));
    ASSERT_GT(early, 0.01);
    // Float phases drift apart: +0.14 dB by here, +3 dB after a quarter of an hour.
    EXPECT_NEAR(measure::toDb(later / early), 0.0, 0.01) << "dB from 10-12 s to 40-42 s";
}

TEST(FMSynth, VelocitySensitivityScalesTheModulatorLevel)
{
    // Sensitivity 1: almost no modulation at velocity 1; sensitivity 0: half the level at
    // every velocity, the same spectrum loud or soft.
    auto sidebandShare = [](float sensitivity, uint8_t velocity) {
        EngineModuleRig rig("FMSynth");
        rig.set("M1Ratio", 1.0f / 32.0f);
        rig.set("M1Fine", 0.3f);
        rig.set("M1Depth", 0.5f);
        rig.set("M1VelSens", sensitivity);
        rig.set("M2Depth", 0.0f);
        rig.midi(0x90, 69, velocity);
        const auto out = rig.processSilence(24000, 480).left;
        return hannAmplitude(out, 440.0 * 2.09, 48000.0, 0, out.size())
               / hannAmplitude(out, 440.0, 48000.0, 0, out.size());
    };
    EXPECT_LT(sidebandShare(1.0f, 1), 0.1 * sidebandShare(1.0f, 127));
    EXPECT_NEAR(sidebandShare(0.0f, 20) / sidebandShare(0.0f, 127), 1.0, 0.05);
}

// An instance carries no voices while its patches hold no voice-using part; the first patch
// that brings an instrument gives the pool its 1024 (where patches are built, off the audio
// thread), and the instrument plays from it: a note at its pitch, a chord from as many
// pool voices as keys.
TEST(FMSynth, ThePatchThatBringsTheFirstInstrumentGivesTheInstanceItsVoices)
{
    if (!findModuleType("Z6Part"))
        registerModuleLibrary();
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setMaxBlockSize(480);
    info.setInputCount(2);
    info.setOutputCount(2);
    Z6Instance instance(nullptr, &info);
    instance.prepare(&info);
    auto load = [&](const char* type) {
        const std::string text = std::string("<Z6Patch Version=\"1.0\"><Z6Part Type=\"") + type
                                 + "\" id=\"p\" Name=\"p\"/></Z6Patch>";
        Z6Patch* patch = instance.loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
        if (patch)
            instance.setPatch(0, patch);
        return patch != nullptr;
    };
    auto render = [&](int32_t frames) {
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        std::vector<float> silentL(480, 0.0f), silentR(480, 0.0f);
        for (int32_t done = 0; done < frames; done += 480) {
            float* ins[2] = {silentL.data(), silentR.data()};
            float* outs[2] = {l.data() + done, r.data() + done};
            uint32_t flags = 0;
            instance.process(ins, outs, 480, &flags, 0);
        }
        return l;
    };
    EXPECT_FALSE(instance.voiceManager().hasVoices()) << "a fresh instance";
    ASSERT_TRUE(load("Delay"));
    render(4800);
    EXPECT_FALSE(instance.voiceManager().hasVoices()) << "a patch of effects needs none";

    ASSERT_TRUE(load("FMSynth"));
    EXPECT_TRUE(instance.voiceManager().hasVoices());
    render(9600); // the old patch fades out, the new one in
    const uint8_t on[3] = {0x90, 69, 110};
    instance.midiEvent(on, 0, true);
    const auto note = render(48000);
    EXPECT_NEAR(fundamental(note, 48000.0, 440.0, 4800, note.size()), 440.0, 0.5);
    const uint8_t off[3] = {0x80, 69, 0};
    instance.midiEvent(off, 0, true);
    render(48000);
    ASSERT_EQ(instance.voiceManager().activeCount(), 0);

    const uint8_t keys[] = {48, 52, 55, 60, 64, 67, 72, 76};
    for (uint8_t key : keys) {
        const uint8_t chord[3] = {0x90, key, 100};
        instance.midiEvent(chord, 0, true);
    }
    const auto chord = render(9600);
    EXPECT_EQ(instance.voiceManager().activeCount(), 8);
    EXPECT_GT(measure::peak(chord, 4800, chord.size()), 0.1f);
}

} // namespace simple_synths_unit
