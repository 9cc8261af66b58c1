// The second bassline in a patch: pitch and its 8 kHz stop, glide against retrigger, the
// held amplitude without decay, keys that release, and its preset name, path and 260-byte
// state block.
#include "engine/instruments/bassline/BasslineMKII.h"
#include "engine/core/modules/ProcessFlags.h"
#include "framework/FourCC.h"

#include "engine/instruments/InstrumentMeasure.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace bassline_mk2_unit {

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using namespace instrumenttest;

namespace {

std::vector<uint8_t> chunk(const char* path, int32_t marker = BasslineMKII::kChunkMarker, size_t size = 260)
{
    std::vector<uint8_t> block(size, 0);
    if (size >= 4)
        std::memcpy(block.data(), &marker, 4);
    if (size > 4)
        std::memcpy(block.data() + 4, path, std::min(std::strlen(path), size - 5));
    return block;
}

// A knob moved 0.3 s into a held note (no amplitude decay), with other parameters set
// first; after two seconds more the note must sound as one started at the new setting:
// every harmonic of the 110 Hz tone within 1.5 dB of it.
struct KnobMove {
    const char* name;
    float from, to;
    std::vector<std::pair<const char*, float>> settings;
};

void expectMovedNoteSoundsAsANewOne(const KnobMove& m)
{
    auto play = [&](bool moved) {
        EngineModuleRig rig("BasslineMKII");
        rig.set("AmpDecay", 1.0f);
        for (const auto& [name, value] : m.settings)
            rig.set(name, value);
        rig.set(m.name, moved ? m.from : m.to);
        rig.midi(0x90, 69, 100);
        rig.processSilence(14400, 64);
        rig.set(m.name, m.to);
        return rig.processSilence(96000, 64).left;
    };
    const auto fresh = play(false), moved = play(true);
    const double fundamentalLevel = hannAmplitude(fresh, 110.0, 48000.0, 72000, 96000);
    ASSERT_GT(fundamentalLevel, 1e-3) << m.name;
    for (int h = 1; h <= 24; ++h) {
        const double a = hannAmplitude(fresh, 110.0 * h, 48000.0, 72000, 96000);
        if (a < 1e-3 * fundamentalLevel)
            continue;
        const double b = hannAmplitude(moved, 110.0 * h, 48000.0, 72000, 96000);
        EXPECT_NEAR(20.0 * std::log10(b / a), 0.0, 1.5)
            << m.name << " " << m.from << " -> " << m.to << ", harmonic " << h;
    }
}

} // namespace

TEST(BasslineMKII, PlaysTheKeyAndStopsAtEightKilohertz)
{
    for (const auto& [key, transpose, hz] :
         {std::tuple<uint8_t, int32_t, double>{57, 0, 55.0}, {69, 0, 110.0}, {81, 0, 220.0}, {127, 24, 4000.0}}) {
        // Key 127 raised two octaves asks for 25 kHz: it stops at 8 kHz, here bent an
        // octave down.
        EngineModuleRig rig("BasslineMKII");
        ASSERT_TRUE(rig.ok());
        rig.set("AmpDecay", 1.0f);
        rig.set("Cutoff", 1.0f);
        rig.set("EnvMod", 0.5f); // no filter envelope: the cutoff stays open
        if (transpose > 0) {
            rig.set("PitchBendRange", 1.0f); // 12 semitones
            const Z6PitchEvent down = pitchEvent(-1.0f);
            rig.module()->handleMidiEvent(bytes(down), 0, false);
        }
        const Z6NoteEvent e = note(key, 100, transpose);
        rig.module()->handleMidiEvent(e.bytes(), 0, false);
        const auto out = rig.processSilence(48000, 480).left;
        const double measured = fundamental(out, 48000.0, hz, 4800, out.size());
        EXPECT_NEAR(cents(measured, hz), 0.0, 3.0) << int(key) << ": " << measured << " Hz";
    }
}

TEST(BasslineMKII, TheWaveformShowsSawAndSquareWhereItPlaysThem)
{
    // The plain saw's second partial is half its first; the square has none.
    struct Case {
        const char* typed;
        double lowest, highest; // second partial over the first
    };
    for (const Case& c : {Case{"Saw", 0.4, 0.6}, Case{"Square", 0.0, 0.03}}) {
        EngineModuleRig rig("BasslineMKII");
        rig.set("AmpDecay", 1.0f);
        rig.set("Cutoff", 1.0f);
        rig.set("Reso", 0.0f);
        rig.set("EnvMod", 0.5f); // no filter envelope
        const vqParameterType* type = rig.module()->getParameterInfo(BasslineMKII::Wave)->type;
        rig.set("Wave", type->parseText(c.typed, 0.5f));
        rig.midi(0x90, 69, 100); // 110 Hz
        const auto out = rig.processSilence(48000, 480).left;
        const double h1 = hannAmplitude(out, 110.0, 48000.0, 4800, out.size());
        const double h2 = hannAmplitude(out, 220.0, 48000.0, 4800, out.size());
        EXPECT_GE(h2 / h1, c.lowest) << c.typed;
        EXPECT_LE(h2 / h1, c.highest) << c.typed;
    }
}

TEST(BasslineMKII, KeysZeroAndOneRelease)
{
    EngineModuleRig rig("BasslineMKII");
    rig.midi(0x90, 1, 100);
    EXPECT_LT(measure::peak(rig.processSilence(4800, 480).left), 1e-6f);
    rig.midi(0x90, 60, 100);
    rig.processSilence(4800, 480);
    rig.midi(0x90, 0, 100); // a release of key 0: key 60 still sounds
    EXPECT_GT(measure::rms(rig.processSilence(4800, 480).left), 1e-3);
}

// After a release the tail fades below 1e-8 and stops: from then on the synth adds nothing
// and says so, so the patch can skip it and the parts after it can end their own tails.
TEST(BasslineMKII, AReleasedNoteEndsInExactSilenceMarkedSilent)
{
    EngineModuleRig rig("BasslineMKII");
    ASSERT_TRUE(rig.ok());
    rig.midi(0x90, 45, 100);
    EXPECT_GT(measure::rms(rig.processSilence(4800, 480).left), 1e-3);
    rig.midi(0x80, 45, 0);
    const auto after = rig.processSilence(96000, 480); // two seconds
    // The second second: exact zeros, every block marked silent.
    EXPECT_EQ(measure::peak(after.left, 48000), 0.0f);
    EXPECT_EQ(measure::peak(after.right, 48000), 0.0f);
    size_t sounding = 0;
    for (size_t b = after.flags.size() / 2; b < after.flags.size(); ++b)
        sounding += (after.flags[b] & ProcessFlag::OutputSilent) ? 0 : 1;
    EXPECT_EQ(sounding, 0u);
}

TEST(BasslineMKII, GlideWithoutRetriggerAndRestartWithIt)
{
    auto levels = [](bool retrigger) {
        EngineModuleRig rig("BasslineMKII");
        rig.set("RetriggerEnv", retrigger ? 1.0f : 0.0f);
        rig.set("AmpDecay", 0.5f);
        rig.midi(0x90, 57, 100);
        const auto first = rig.processSilence(24000, 480).left;
        rig.midi(0x90, 69, 100);
        const auto second = rig.processSilence(24000, 480).left;
        return std::pair<double, double>(measure::rms(first, 19200, 24000), measure::rms(second, 0, 4800));
    };
    const auto glide = levels(false);
    const auto restart = levels(true);
    EXPECT_LT(glide.second, 1.5 * glide.first);     // the decay went on
    EXPECT_GT(restart.second, 3.0 * restart.first); // the envelope started again
}

TEST(BasslineMKII, AmpDecayAtTheTopHoldsTheLevel)
{
    EngineModuleRig rig("BasslineMKII");
    rig.set("AmpDecay", 1.0f);
    rig.midi(0x90, 57, 100);
    const auto out = rig.processSilence(96000, 480).left;
    EXPECT_NEAR(measure::rms(out, 86400, 96000) / measure::rms(out, 9600, 19200), 1.0, 0.1);
    rig.midi(0x80, 57, 0);
    const auto tail = rig.processSilence(9600, 480).left;
    EXPECT_LT(measure::peak(tail, 4800), 1e-2f * measure::peak(out));
}


TEST(BasslineMKII, CutoffAndFilterEnvMovedOnAHeldNoteSettleWhereANewNoteWouldStart)
{
    for (const KnobMove& m :
         {KnobMove{"Cutoff", 0.5f, 0.3f, {}}, KnobMove{"Cutoff", 0.5f, 0.7f, {}}, KnobMove{"Cutoff", 0.3f, 0.6f, {}},
          KnobMove{"EnvMod", 0.75f, 0.5f, {}}, KnobMove{"EnvMod", 0.5f, 1.0f, {}}, KnobMove{"EnvMod", 0.75f, 0.2f, {}}})
        expectMovedNoteSoundsAsANewOne(m);
}

TEST(BasslineMKII, BoostAndItsFrequencyMovedOnAHeldNoteActWithoutANewNote)
{
    // Also with the filter decay holding, which stops the Boost's own envelope.
    for (const KnobMove& m :
         {KnobMove{"EQGain", 0.0f, 0.5f, {}}, KnobMove{"EQGain", 0.6f, 0.1f, {}},
          KnobMove{"EQGain", 0.0f, 0.4f, {{"FilterDecay", 1.0f}}}, KnobMove{"EQFreq", 0.5f, 0.8f, {{"EQGain", 0.5f}}},
          KnobMove{"EQFreq", 0.5f, 0.2f, {{"EQGain", 0.5f}, {"FilterDecay", 1.0f}}}})
        expectMovedNoteSoundsAsANewOne(m);
}

TEST(BasslineMKII, StateBlockCarriesThePathAndItsName)
{
    EngineModuleRig rig("BasslineMKII");
    auto* bass = dynamic_cast<BasslineMKII*>(rig.module());
    EXPECT_EQ(bass->presetName(), "Default");
    const int32_t chnk = vesk::fourCC("chnk");
    struct Case {
        std::vector<uint8_t> block;
        bool taken;
    };
    const Case cases[] = {
        {chunk("/presets/Deep.bmk", BasslineMKII::kChunkMarker, 259), false},
        {chunk("/presets/Deep.bmk", BasslineMKII::kChunkMarker, 261), false},
        {chunk("/presets/Deep.bmk", 1088), false},
        {chunk("/presets/Deep.bmk"), true},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(rig.module()->setData(chnk, c.block.data(), static_cast<int32_t>(c.block.size())));
        EXPECT_EQ(bass->presetPath() == "/presets/Deep.bmk", c.taken) << c.block.size();
    }
    EXPECT_EQ(bass->presetName(), "Deep.bmk");
    int32_t length = 0;
    const auto* out = static_cast<const uint8_t*>(rig.module()->getData(chnk, &length));
    ASSERT_EQ(length, 260);
    int32_t marker = 0;
    std::memcpy(&marker, out, 4);
    EXPECT_EQ(marker, 1089);
    EXPECT_STREQ(reinterpret_cast<const char*>(out + 4), "/presets/Deep.bmk");
    const char windows[] = "C:\\Sounds\\Wobble";
    rig.module()->setData(BasslineMKII::kPathId, windows, sizeof windows);
    EXPECT_STREQ(static_cast<const char*>(rig.module()->getData(BasslineMKII::kNameId, &length)), "Wobble");
    // A name longer than its buffer is cut, not overrun.
    const std::string longName(2000, 'x');
    rig.module()->setData(BasslineMKII::kNameId, longName.c_str(), static_cast<int32_t>(longName.size() + 1));
    EXPECT_EQ(std::strlen(static_cast<const char*>(rig.module()->getData(BasslineMKII::kNameId, &length))), 511u);
    EXPECT_FALSE(rig.module()->setData(vesk::fourCC("abcd"), nullptr, 0));
}

} // namespace bassline_mk2_unit
