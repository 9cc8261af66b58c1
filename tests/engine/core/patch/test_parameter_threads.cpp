// Parameters set on the user-interface thread while an audio thread renders and plays: the
// patch's and the instance's parameters, sends, pan, mute and solo of the patch and its
// parts, bypass, assignment ranges and part edits that link assignments, with the audio
// thread driving the same values through controllers at the same time. Every value the
// two threads share must be an atomic: run under ThreadSanitizer ("tsan").
#include "engine/core/PatchTestParts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace patchtest;

namespace {

float valueOfStep(int32_t parameter, int32_t step) { return patchParameterTable()[parameter].type->fromStep(step); }

// A gain part whose Level controller 20 moves relatively: its slot's chain is walked on
// the audio thread.
std::string relativeGain(const std::string& id)
{
    return part("TestGain", id, "",
                "<Z6Assign Source=\"CC20\" Dest=\"Level\" Mode=\"Relative\" Min=\"0.2\" Max=\"0.8\"/>");
}

// The user-interface thread's round of edits; i varies every value.
void editRound(Rig& rig, Z6Patch* patch, Z6Patch* fxPatch, int i)
{
    using namespace PatchParam;
    const float x = static_cast<float>(i % 101) / 100.0f;
    const bool odd = i % 2 != 0;

    // Level, pan, output and the four sends (which the patch only stores).
    patch->setParameter(Level, 0.3f + 0.4f * x);
    patch->setParameter(LevelTrim, 0.5f + 0.5f * x);
    patch->setParameter(Pan, x);
    patch->setParameter(OutputBus, valueOfStep(OutputBus, 1 + i % 3)); // Out 1 .. Out 3
    for (int32_t k = 0; k < 4; ++k) {
        patch->setParameter(Send1On + 3 * k, (i + k) % 3 != 0 ? 1.0f : 0.0f);
        patch->setParameter(Send1Pre + 3 * k, (i + k) % 4 == 0 ? 1.0f : 0.0f);
        patch->setParameter(Send1Level + 3 * k, x * 0.5f);
    }
    patch->setParameter(PartSends, 1.0f - x);
    patch->setParameter(PartOutputs, 0.5f + 0.5f * x);

    // Mute and solo of the patch and of its parts; bypass of the effects.
    if (i % 16 == 5)
        patch->setParameter(Mute, odd ? 1.0f : 0.0f);
    if (i % 16 == 6)
        patch->setParameter(Mute, 0.0f);
    patch->setParameter(Solo, i % 9 == 0 ? 1.0f : 0.0f);
    patch->setParameter(SoloSafe, i % 5 == 0 ? 1.0f : 0.0f);
    const int32_t parts = patch->getPartCount();
    patch->setPartParameterAt(i % parts, kMuteCode, i % 4 == 0 ? 1.0f : 0.0f);
    patch->setPartParameterAt((i + 1) % parts, kSoloCode, i % 6 == 0 ? 1.0f : 0.0f);
    patch->setPartParameterAt(1, 0, x); // the relatively assigned Level
    patch->setParameter(BypassAllFX, i % 10 < 3 ? 1.0f : 0.0f);

    // MIDI filter, ranges and pitch.
    patch->setParameter(MidiChannel, i % 20 == 0 ? valueOfStep(MidiChannel, 1) : 0.0f);
    patch->setParameter(KeyLow, valueOfStep(KeyLow, i % 30));
    patch->setParameter(KeyHigh, valueOfStep(KeyHigh, 100 + i % 27));
    patch->setParameter(KeyLowFade, valueOfStep(KeyLowFade, i % 5));
    patch->setParameter(KeyHighFade, valueOfStep(KeyHighFade, i % 7));
    patch->setParameter(VelLow, valueOfStep(VelLow, i % 10));
    patch->setParameter(VelLowFade, valueOfStep(VelLowFade, i % 3));
    patch->setParameter(VelHigh, valueOfStep(VelHigh, 127 - i % 5));
    patch->setParameter(Transpose, x);
    patch->setParameter(Octave, 1.0f - x);
    patch->setParameter(LiveTranspose, x);
    patch->setParameter(FineTune, 1.0f - x);
    patch->setParameter(BendRangeUp, x);
    patch->setParameter(BendRangeDown, 1.0f - x);

    // Voices, LFOs, Smart Knobs, keyswitches and the rest of the patch's switches.
    patch->setParameter(MaxPoly, x);
    patch->setParameter(Priority, 1.0f - x);
    patch->setParameter(MuteGroup1Poly + i % 8, x);
    patch->setParameter(Mod1Sync, odd ? 1.0f : 0.0f);
    patch->setParameter(Mod1Rate, x);
    patch->setParameter(Mod2Rate, 1.0f - x);
    patch->setParameter(Mod1Dest, valueOfStep(Mod1Dest, i % 6));
    patch->setParameter(Mod1Depth, x);
    patch->setParameter(Mod2Source, x);
    patch->setParameter(MonoMode, valueOfStep(MonoMode, i % 3));
    patch->setParameter(GlideTime, x);
    patch->setParameter(Edit1 + i % 6, x); // drives the knob's default assignment here
    patch->setParameter(Edit1Display + i % 6, valueOfStep(Edit1Display + i % 6, i % 3));
    patch->setParameter(SendAllCCsToParts, i % 8 == 0 ? 1.0f : 0.0f);
    patch->setParameter(KeyswitchMidiEnable, i % 11 == 0 ? 0.0f : 1.0f);
    patch->setParameter(KeyswitchStartNote, valueOfStep(KeyswitchStartNote, 24 + i % 2));
    patch->setParameter(CurrentKeyswitch, valueOfStep(CurrentKeyswitch, i % 3));
    patch->setParameter(AuxMasterSend, x);
    if (i % 25 == 24) {
        patch->setParameter(Disabled, 1.0f);
        patch->setParameter(Disabled, 0.0f);
    }

    // Assignment ranges: the default Level assignment and the relative one.
    if (Z6Assignment* a = patch->assignments(AssignSource::Controller, 7)) {
        a->min = 0.1f * x;
        a->max = 1.0f - 0.1f * x;
    }
    if (Z6Assignment* a = patch->assignments(AssignSource::Controller, 20)) {
        a->min = 0.2f + 0.1f * x;
        a->max = 0.8f - 0.1f * x;
        a->active = i % 13 != 0;
    }
    if (Z6Assignment* a = patch->assignments(AssignSource::Keyswitch, 0)) {
        a->min = 0.3f * x;
        a->max = 0.9f;
    }

    // The master-effect patch changes its aux mode: plain, send 1 return, master capture.
    static constexpr int32_t kAuxModes[3] = {0, 2, 1};
    if (i % 40 == 0)
        fxPatch->setParameter(AuxEffectPatch, valueOfStep(AuxEffectPatch, kAuxModes[(i / 40) % 3]));
    fxPatch->setParameter(Level, x);

    // Instance parameters and the instance's bus settings.
    Z6Instance& instance = *rig.instance;
    instance.setInstanceParameter(InstanceParam::MasterVolume, 0.4f + 0.2f * x);
    instance.setInstanceParameter(InstanceParam::MasterFineTune, x);
    instance.setInstanceParameter(InstanceParam::MasterTranspose, 1.0f - x);
    instance.setInstanceParameter(InstanceParam::MaxPolyphony, x);
    instance.setInstanceParameter(InstanceParam::BypassAllFX, i % 10 == 9 ? 1.0f : 0.0f);
    instance.setInstanceParameter(InstanceParam::Knob1DefaultCC + i % 6, x);
    instance.setInstanceParameter(InstanceParam::KeyswitchStart, x);
    instance.setInstanceParameter(InstanceParam::KeyswitchDrums, 1.0f - x);
    instance.setInstanceParameter(InstanceParam::OctaveDisplay, odd ? 0.5f : 1.0f);
    instance.setInstanceParameter(InstanceParam::MaxCPUUsage, 0.5f + 0.5f * x);
    const uint8_t merge = i % 3 == 0 ? 1 : 0;
    instance.setData(InstanceTag::AuxMerge, &merge, 1);
}

// What an editor reads back while the audio thread runs.
float readRound(Rig& rig, Z6Patch* patch)
{
    float sum = 0.0f;
    int32_t length = 0;
    const auto* voices = static_cast<const int32_t*>(patch->getData(PatchTag::Voices, &length));
    sum += static_cast<float>(voices[0] + voices[1]);
    const auto* held = static_cast<const HeldNotes*>(patch->getData(PatchTag::HeldKeys, &length));
    for (int32_t k = 0; k < held->count && k < 128; ++k)
        sum += held->keys[k];
    const auto* keyswitches = static_cast<const int32_t*>(patch->getData(PatchTag::Keyswitches, &length));
    sum += static_cast<float>(keyswitches[0]);
    const auto* meters = static_cast<const float*>(patch->getData(PatchTag::StereoMeter, &length));
    sum += meters[0] + meters[1];
    sum += static_cast<float>(patch->keyRange().low + patch->velocityRange().high);
    sum += static_cast<float>(patch->transposition() + patch->midiChannel()) + patch->pitchOffset();
    sum += patch->sendAndOutput().targets[Z6SendAndOutput::OutLeft];
    sum += patch->getPartParameter(1, 0) + patch->getPartParameter(0, kMuteCode);
    sum += static_cast<float>(patch->knobDisplayMode(0));
    sum += patch->getParameterInfo(PatchParam::Edit1)->defaultValue;
    sum += rig.instance->getInstanceParameter(InstanceParam::MaxPolyphony);
    sum += rig.instance->getInstanceParameter(InstanceParam::MaxCPUUsage);
    return sum;
}

} // namespace

TEST(ParameterThreads, UserInterfaceEditsWhileTheAudioThreadRendersAndPlays)
{
    journal().clear();
    journal().quiet = true;
    const int aliveBefore = journal().alive;
    {
        Rig rig(48000.0f, 256);
        const std::string keyswitched = part(
            "TestTone", "tone", "", "<Z6Assign Source=\"Keyswitch1\" Dest=\"Level\" Mode=\"Current\" Min=\"0.3\"/>");
        Z6Patch* patch = rig.load(patchText(keyswitched + relativeGain("gain") + part("TestSmooth", "smooth")
                                            + part("TestRecMidiFx", "midifx")));
        ASSERT_NE(patch, nullptr);
        ASSERT_EQ(patch->getPartCount(), 4);
        ASSERT_NE(patch->assignments(AssignSource::Controller, 20), nullptr);
        ASSERT_NE(patch->assignments(AssignSource::Keyswitch, 0), nullptr);
        const std::string fxText = patchText(part("TestSmooth", "fx"));
        Z6Patch* fxPatch = rig.instance->loadPatchFromState(fxText.data(), static_cast<int32_t>(fxText.size()));
        ASSERT_NE(fxPatch, nullptr);
        rig.instance->addPatch(fxPatch);

        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::atomic<bool> finite{true};
        std::thread audio([&] {
            std::vector<float> inL(256, 0.1f), inR(256, -0.1f), outL(256), outR(256);
            float* ins[2] = {inL.data(), inR.data()};
            float* outs[2] = {outL.data(), outR.data()};
            uint32_t flags = 0;
            for (int n = 0; !stop.load(); ++n) {
                const auto key = static_cast<uint8_t>(36 + n % 48);
                const auto value = static_cast<uint8_t>(n * 7 % 128);
                const uint8_t messages[][3] = {
                    {0x90, key, 100},
                    {0x80, static_cast<uint8_t>(key ^ 3), 0},
                    {0xB0, 7, value},                              // Level, default assignment
                    {0xB0, 10, static_cast<uint8_t>(127 - value)}, // Pan
                    {0xB0, 20, value},                             // the relative assignment
                    {0xB0, 91, value},                             // Smart Knob 1
                    {0xE0, 0, value},                              // pitch bend
                    {0xD0, value, 0},                              // pressure
                    {0x90, static_cast<uint8_t>(24 + n % 3), 90},  // keyswitches
                    {0x80, static_cast<uint8_t>(24 + (n + 1) % 3), 0},
                };
                for (const auto& m : messages)
                    rig.instance->midiEvent(m, 0, true);
                if (n % 16 == 0) {
                    const uint8_t volume[] = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, value, 0xF7};
                    rig.instance->midiEvent(volume, 0, true);
                }
                const int32_t frames = 32 + n % 225;
                rig.instance->process(ins, outs, frames, &flags, 0);
                for (int32_t k = 0; k < frames; ++k)
                    if (!std::isfinite(outL[k]) || !std::isfinite(outR[k]))
                        finite.store(false);
                blocks.fetch_add(1);
            }
        });

        float reads = 0.0f;
        for (int i = 0; i < 800; ++i) {
            editRound(rig, patch, fxPatch, i);
            reads += readRound(rig, patch);
            if (i % 5 == 0)
                rig.instance->idle(); // resets bypassed parts, frees retired lists
            if (i % 50 == 25) {
                // Part edits link and unlink relative assignments while the audio thread
                // walks the chains.
                const std::string text = relativeGain("extra");
                EXPECT_TRUE(
                    patch->insertPart(patch->getPartCount(), text.data(), static_cast<int32_t>(text.size()), true));
            }
            if (i % 50 == 45 && patch->getPartCount() > 4) {
                EXPECT_TRUE(patch->removePart(patch->getPartCount() - 1));
            }
            if (i % 100 == 99) {
                int32_t length = 0;
                EXPECT_NE(patch->writeState(&length), nullptr);
            }
            if (i % 7 == 0) {
                const int seen = blocks.load();
                while (blocks.load() == seen)
                    std::this_thread::yield();
            }
        }
        stop.store(true);
        audio.join();
        EXPECT_TRUE(std::isfinite(reads));
        EXPECT_TRUE(finite.load()) << "the audio thread never rendered a value that is not finite";

        // Values only the user-interface thread set are where it left them.
        EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::Send4Level), 0.5f * static_cast<float>(799 % 101) / 100.0f);
        EXPECT_EQ(patch->keyRange().high, 100 + 799 % 27);
        EXPECT_FLOAT_EQ(rig.instance->getInstanceParameter(InstanceParam::MaxCPUUsage),
                        0.5f + 0.5f * static_cast<float>(799 % 101) / 100.0f);
    }
    EXPECT_EQ(journal().alive, aliveBefore);
    journal().quiet = false;
}
