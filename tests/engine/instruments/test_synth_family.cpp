// The synthesizer base's two instruments in a patch: the sample player's pitch, release
// times, content loading and retired items; the super-analogue oscillator's pitch; and the
// base's note handling (key poly, mono legato, pedals, windows, matrix rows, descriptors).
#include "engine/instruments/analog/SuperAnalog.h"
#include "engine/instruments/sampler/Sampler.h"

#include "engine/instruments/InstrumentMeasure.h"
#include "engine/instruments/SampleMapFixture.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace synth_family_unit {

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using enginetest::RigSettings;
using namespace instrumenttest;

namespace {

bool loadMap(EngineModuleRig& rig, const std::string& path)
{
    return rig.module()->setData(Sampler::Content, path.c_str(), static_cast<int32_t>(path.size() + 1));
}

int32_t voiceCount(EngineModuleRig& rig) { return dynamic_cast<Z6VoiceUser*>(rig.module())->voiceCount(); }

// Z6EnvelopeTime in seconds on its 100 s scale.
double envelopeSeconds(double v)
{
    return v < 0.5 ? 100.0 * 0.04 * v * v : 100.0 * std::exp(((v - 0.5) * 12.42068 + 3.0) * (v - 0.5) - 4.60517);
}

} // namespace

TEST(Sampler, PlaysTheZoneFromItsRootKey)
{
    SampleMapFixture map("pitch");
    EngineModuleRig rig("Sampler");
    ASSERT_TRUE(rig.ok());
    ASSERT_TRUE(loadMap(rig, map.map()));
    for (const auto& [key, hz] : {std::pair<uint8_t, double>{81, 880.0}, {69, 440.0}, {57, 220.0}}) {
        rig.midi(0x90, key, 100);
        const auto out = rig.processSilence(24000, 480).left;
        rig.midi(0x80, key, 0);
        rig.processSilence(24000, 480);
        EXPECT_NEAR(fundamental(out, 48000.0, hz, 2400, out.size()) / hz, 1.0, 0.002) << "key " << int(key);
    }
    // A pitch bend moves the pitch accumulator, not the playback rate.
    const Z6PitchEvent bend = pitchEvent(1.0f);
    rig.module()->handleMidiEvent(bytes(bend), 0, false);
    rig.midi(0x90, 81, 100);
    const auto bent = rig.processSilence(24000, 480).left;
    EXPECT_NEAR(fundamental(bent, 48000.0, 880.0, 2400, bent.size()) / 880.0, 1.0, 0.002);
}

TEST(Sampler, SamePathLoadsOnceAndAFailedPathKeepsTheSound)
{
    SampleMapFixture map("paths");
    EngineModuleRig rig("Sampler");
    auto* sampler = dynamic_cast<Sampler*>(rig.module());
    ASSERT_TRUE(loadMap(rig, map.map()));
    ASSERT_TRUE(loadMap(rig, map.map()));
    EXPECT_EQ(sampler->loads(), 1);
    EXPECT_FALSE(loadMap(rig, map.map() + ".missing.sfz"));
    EXPECT_EQ(sampler->loads(), 2);
    int32_t length = 0;
    EXPECT_STREQ(static_cast<const char*>(rig.module()->getData(Sampler::Content, &length)), map.map().c_str());
    EXPECT_EQ(length, static_cast<int32_t>(map.map().size() + 1));
    rig.midi(0x90, 81, 100);
    const auto out = rig.processSilence(24000, 480).left;
    EXPECT_NEAR(fundamental(out, 48000.0, 880.0, 2400, out.size()), 880.0, 1.8);
    EXPECT_FALSE(rig.module()->setData(Sampler::Content, nullptr, 0));
}

class SamplerRelease : public ::testing::TestWithParam<float> {};

TEST_P(SamplerRelease, FallsEightyDecibelsOverTheReleaseTime)
{
    // The release is an exponential segment that reaches -80 dB at its end: -40 dB half way.
    const float setting = GetParam();
    const double seconds = envelopeSeconds(setting);
    SampleMapFixture map("release");
    EngineModuleRig rig("Sampler");
    ASSERT_TRUE(loadMap(rig, map.map()));
    rig.set("AmpRelease", setting);
    rig.midi(0x90, 69, 127);
    const auto held = rig.processSilence(14400, 480).left;
    rig.midi(0x80, 69, 64);
    const auto tail = rig.processSilence(static_cast<int32_t>((seconds + 0.3) * 48000.0), 480).left;
    const double before = measure::rms(held, 9600, 14400);
    const auto levels = measure::envelope(tail, 240); // 5 ms windows
    size_t half = levels.size(), end = levels.size();
    for (size_t i = 0; i < levels.size(); ++i) {
        if (half == levels.size() && levels[i] < before * 0.01)
            half = i;
        if (end == levels.size() && levels[i] == 0.0)
            end = i;
    }
    const double halfSeconds = static_cast<double>(half) * 0.005, endSeconds = static_cast<double>(end) * 0.005;
    EXPECT_NEAR(halfSeconds, seconds / 2.0, 0.05 * seconds + 0.01) << "release " << setting;
    EXPECT_NEAR(endSeconds, seconds, 0.05 * seconds + 0.015) << "release " << setting;
    EXPECT_EQ(voiceCount(rig), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, SamplerRelease, ::testing::Values(0.2f, 0.3f, 0.5f));

TEST(Sampler, KeysWithoutAZoneAndOneShotZonesEndByThemselves)
{
    SampleMapFixture map("zones", false);
    EngineModuleRig rig("Sampler");
    ASSERT_TRUE(loadMap(rig, map.map()));
    rig.midi(0x90, 30, 100); // below the region
    EXPECT_LT(measure::peak(rig.processSilence(960, 480).left), 1e-6f);
    EXPECT_EQ(voiceCount(rig), 0);
    rig.midi(0x90, 69, 100); // held: the sample ends after its second
    rig.processSilence(4800, 480);
    EXPECT_EQ(voiceCount(rig), 1);
    const auto out = rig.processSilence(48000, 480).left;
    EXPECT_EQ(voiceCount(rig), 0);
    EXPECT_LT(measure::peak(out, 46000, 48000), 1e-6f);
}

TEST(Sampler, AReplacedMapWaitsForItsVoices)
{
    SampleMapFixture first("first"), second("second", true, 330.0);
    EngineModuleRig rig("Sampler");
    auto* sampler = dynamic_cast<Sampler*>(rig.module());
    ASSERT_TRUE(loadMap(rig, first.map()));
    rig.midi(0x90, 69, 100);
    rig.processSilence(960, 480);
    ASSERT_TRUE(loadMap(rig, second.map()));
    rig.processSilence(960, 480);
    EXPECT_EQ(sampler->retiredCount(), 1); // the held note still plays the first map
    rig.midi(0x90, 70, 100);
    rig.midi(0x80, 69, 0);
    rig.processSilence(48000, 480);
    EXPECT_EQ(sampler->retiredCount(), 0);
    rig.midi(0x80, 70, 0);
    rig.midi(0x90, 69, 100);
    const auto out = rig.processSilence(24000, 480).left;
    EXPECT_NEAR(fundamental(out, 48000.0, 330.0, 2400, out.size()), 330.0, 0.7);
}

namespace {

// 1 s of a 440 Hz sine at 0.4 of full scale, as 24-bit values, looping over all of it.
std::vector<int32_t> tone24()
{
    std::vector<int32_t> v(44100);
    for (size_t n = 0; n < v.size(); ++n)
        v[n] = static_cast<int32_t>(
            std::lround(0.4 * 8388608.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * n / 44100.0)));
    return v;
}

fixtures::Bytes loopedWav(const fixtures::Bytes& fmt, const fixtures::Bytes& data, size_t frames)
{
    fixtures::Bytes chunks = fmt;
    fixtures::append(chunks, fixtures::smplChunk(69, 0, static_cast<int64_t>(frames) - 1));
    fixtures::append(chunks, fixtures::chunk("data", data));
    return fixtures::riff("RIFF", chunks);
}

// What key 69 sounds like from the map, after the attack: half a second.
std::vector<float> playA(const SampleMapFixture& map)
{
    EngineModuleRig rig("Sampler");
    if (!loadMap(rig, map.map()))
        return {};
    rig.midi(0x90, 69, 100);
    return rig.processSilence(24000, 480).left;
}

} // namespace

// The same tone sounds alike from a 24-bit file, from 24 bits padded into 4-byte slots (as
// integers, however the format chunk says so) and from float files with samples no sound
// can be in them.
TEST(Sampler, EveryFileOfOneToneSoundsAlike)
{
    const auto values = tone24();
    std::vector<uint32_t> padded;
    std::vector<float> floats;
    for (int32_t v : values) {
        padded.push_back(static_cast<uint32_t>(v) << 8);
        floats.push_back(static_cast<float>(v) / 8388608.0f);
    }
    for (size_t at : {size_t(1000), size_t(1001), size_t(20000)})
        floats[at] = std::nanf("");
    floats[30000] = 1e30f;
    floats[30001] = -HUGE_VALF;
    SampleMapFixture reference(
        "level-24", loopedWav(fixtures::fmtChunk(1, 1, 44100, 24), fixtures::pcm24(values), values.size()), "");
    const auto expected = playA(reference);
    ASSERT_FALSE(expected.empty());
    const double level = measure::rms(expected, 2400);
    ASSERT_GT(level, 0.01);
    struct Case {
        const char* name;
        fixtures::Bytes file;
    };
    const Case cases[] = {
        {"extensible 24 in 32",
         loopedWav(fixtures::extensibleFmtChunk(1, 44100, 24, 24, 4, 1), fixtures::words32(padded), values.size())},
        {"integer 24 in 32",
         loopedWav(fixtures::fmtChunk(1, 1, 44100, 24, 4), fixtures::words32(padded), values.size())},
        {"float with NaN and 1e30",
         loopedWav(fixtures::fmtChunk(3, 1, 44100, 32), fixtures::float32(floats), values.size())},
    };
    int n = 0;
    for (const Case& c : cases) {
        SampleMapFixture map(("level-" + std::to_string(n++)).c_str(), c.file, "");
        const auto out = playA(map);
        ASSERT_FALSE(out.empty()) << c.name;
        ASSERT_TRUE(measure::allFinite(out)) << c.name;
        EXPECT_LT(measure::peak(out), 1.5f * measure::peak(expected)) << c.name;
        EXPECT_NEAR(20.0 * std::log10(measure::rms(out, 2400) / level), 0.0, 0.1) << c.name;
        EXPECT_NEAR(fundamental(out, 48000.0, 440.0, 2400, out.size()), 440.0, 1.0) << c.name;
    }
}

// A region's "volume=" sets its level, within the opcode's range of -144 to +6 dB.
TEST(Sampler, RegionVolumeSetsTheLevel)
{
    const auto values = tone24();
    const auto file = loopedWav(fixtures::fmtChunk(1, 1, 44100, 24), fixtures::pcm24(values), values.size());
    SampleMapFixture plain("volume-0", file, "");
    const double level = measure::rms(playA(plain), 2400);
    ASSERT_GT(level, 0.01);
    struct Row {
        const char* opcode;
        double db;
    };
    int n = 0;
    for (const Row row :
         {Row{"volume=-6", -6.0}, Row{"volume=-20", -20.0}, Row{"volume=3.5", 3.5}, Row{"volume=40", 6.0}}) {
        SampleMapFixture map(("volume-" + std::to_string(n++)).c_str(), file, row.opcode);
        const auto out = playA(map);
        ASSERT_FALSE(out.empty()) << row.opcode;
        EXPECT_NEAR(20.0 * std::log10(measure::rms(out, 2400) / level), row.db, 0.05) << row.opcode;
    }
}

TEST(SuperAnalog, FullShapeIsASquareAtHalfTheEventRate)
{
    EngineModuleRig rig("SuperAnalog");
    ASSERT_TRUE(rig.ok());
    rig.set("Shape", 1.0f);
    rig.set("Detune", 0.0f);
    rig.midi(0x90, 69, 100);
    const auto out = rig.processSilence(48000, 480).left;
    EXPECT_NEAR(fundamental(out, 48000.0, 440.0, 4800, out.size()) / 440.0, 1.0, 0.002);
    const double h1 = hannAmplitude(out, 440.0, 48000.0, 4800, 48000);
    // Seven squares of one period but random start times: only odd partials.
    EXPECT_LT(hannAmplitude(out, 880.0, 48000.0, 4800, 48000), 0.02 * h1);
    EXPECT_LT(hannAmplitude(out, 1760.0, 48000.0, 4800, 48000), 0.02 * h1);
}

TEST(SuperAnalog, PitchAboveFourTenthsOfASampleIsHeld)
{
    EngineModuleRig rig("SuperAnalog");
    rig.set("Shape", 1.0f);
    rig.set("Detune", 0.0f);
    rig.midi(0x90, 127, 100); // 25 kHz of events asked: 0.4 x 48 kHz played, a square at half of it
    const auto out = rig.processSilence(24000, 480).left;
    EXPECT_TRUE(measure::allFinite(out));
    const double square = hannAmplitude(out, 9600.0, 48000.0, 4800, 24000);
    EXPECT_GT(square, 10.0 * hannAmplitude(out, 12500.0, 48000.0, 4800, 24000));
}

TEST(SynthBase, TheVelocityCurvesShowTheCurveTheyPlay)
{
    // The envelope takes curve int(5.9 x); the name shown at a value is that curve's, and a
    // soft note there is as loud as one at the value the name is typed as.
    const std::pair<float, const char*> cases[] = {
        {0.1f, "Inverse"},  {0.2f, "Linear"},   {0.32f, "Linear"}, {0.35f, "Normal"}, {0.5f, "Normal"},
        {0.52f, "Squared"}, {0.66f, "Squared"}, {0.69f, "Cubed"},  {0.84f, "Cubed"},  {0.88f, "dB"}};
    auto softPeak = [](const char* name, float value) {
        EngineModuleRig rig("SuperAnalog");
        rig.set("AmpVelSens", 1.0f);
        rig.set(name, value);
        rig.midi(0x90, 60, 40);
        return measure::peak(rig.processSilence(9600, 480).left, 2400);
    };
    for (const char* module : {"SuperAnalog", "Sampler"})
        for (const char* name : {"AmpVelCurve", "FiltVelCurve"})
            for (const auto& [value, shown] : cases) {
                EngineModuleRig rig(module);
                const vqParameterType* type = rig.module()->getParameterInfo(rig.parameterIndex(name))->type;
                char text[vqParameterType::TextCapacity];
                type->formatValue(text, value);
                EXPECT_STREQ(text, shown) << module << " " << name << " at " << value;
                if (std::strcmp(module, "SuperAnalog") == 0 && std::strcmp(name, "AmpVelCurve") == 0) {
                    const float typed = type->parseText(shown, value);
                    EXPECT_NEAR(softPeak(name, value), softPeak(name, typed), 1e-3f * softPeak(name, typed))
                        << value << " plays " << shown << " (" << typed << ")";
                }
            }
    // The curves play apart, so the levels measure the curve.
    EXPECT_GT(softPeak("AmpVelCurve", 0.2f), 1.2f * softPeak("AmpVelCurve", 0.52f));
}

TEST(SynthBase, TheLevelShowsTheGainItApplies)
{
    // The top shows 0 dB, the gain 1 it applies there, and a note at a typed level lies that
    // many dB from the note at the top.
    auto peakAt = [](float value) {
        EngineModuleRig rig("SuperAnalog");
        rig.set("Detune", 0.0f);
        rig.set("Level", value);
        rig.midi(0x90, 60, 127);
        return measure::peak(rig.processSilence(24000, 480).left, 4800);
    };
    for (const char* module : {"SuperAnalog", "Sampler"}) {
        EngineModuleRig rig(module);
        char text[vqParameterType::TextCapacity];
        const vqParameterType* type = rig.module()->getParameterInfo(rig.parameterIndex("Level"))->type;
        type->formatValue(text, 1.0f);
        EXPECT_STREQ(text, "0.0") << module;
        type->formatValue(text, 0.5f);
        EXPECT_STREQ(text, "-12.0") << module;
    }
    EngineModuleRig rig("SuperAnalog");
    const vqParameterType* type = rig.module()->getParameterInfo(rig.parameterIndex("Level"))->type;
    const double top = peakAt(1.0f);
    ASSERT_GT(top, 1e-3);
    for (const double shown : {-6.0, -12.0, -24.0}) {
        const std::string typed = std::to_string(shown) + " dB";
        EXPECT_NEAR(20.0 * std::log10(peakAt(type->parseText(typed.c_str(), 0.5f)) / top), shown, 0.2) << typed;
    }
}

TEST(SynthBase, KeyPolyOneMutesTheVoiceOnARepeatedKey)
{
    EngineModuleRig rig("SuperAnalog");
    rig.set("KeyPoly", 0.25f); // "1"
    rig.midi(0x90, 60, 100);
    rig.processSilence(480, 480);
    rig.midi(0x90, 60, 100);
    rig.processSilence(4800, 480);
    EXPECT_EQ(voiceCount(rig), 1);
    rig.set("KeyPoly", 0.0f);
    rig.midi(0x90, 60, 100);
    rig.processSilence(4800, 480);
    EXPECT_EQ(voiceCount(rig), 2);
}

TEST(SynthBase, AMutedVoiceFadesOutOverTheTimeTheFadeoutShows)
{
    // A note-off of velocity 128 mutes the voice: it fades over Voice Mute Fadeout, not the
    // release.
    for (const char* typed : {"50 ms", "200 ms"}) {
        EngineModuleRig rig("SuperAnalog");
        const vqParameterType* type = rig.module()->getParameterInfo(rig.parameterIndex("Overlap"))->type;
        rig.set("Overlap", type->parseText(typed, 0.0f));
        rig.midi(0x90, 60, 100);
        const auto held = rig.processSilence(9600, 480).left;
        const double before = measure::rms(held, 4800);
        ASSERT_GT(before, 1e-3);
        const uint8_t mute[3] = {0x80, 60, 128}; // straight to the module: MIDI has no velocity 128
        rig.module()->handleMidiEvent(mute, 0, false);
        const auto levels = measure::envelope(rig.processSilence(24000, 480).left, 240); // 5 ms windows
        size_t silent = 0;
        while (silent < levels.size() && levels[silent] > 0.001 * before)
            ++silent;
        const double seconds = std::atof(typed) / 1000.0;
        EXPECT_GE(static_cast<double>(silent) * 0.005, 0.5 * seconds) << typed;
        EXPECT_LE(static_cast<double>(silent) * 0.005, seconds + 0.015) << typed;
    }
}

TEST(SynthBase, MonoLegatoRetunesTheSoundingVoice)
{
    EngineModuleRig rig("SuperAnalog");
    rig.set("Shape", 1.0f);
    rig.set("Detune", 0.0f);
    rig.set("Mono", 1.0f);
    rig.set("Legato", 1.0f);
    rig.set("GlideMode", 0.0f);
    rig.midi(0x90, 57, 100);
    const auto first = rig.processSilence(24000, 480).left;
    rig.midi(0x90, 69, 100);
    const auto second = rig.processSilence(24000, 480).left;
    EXPECT_EQ(voiceCount(rig), 1);
    EXPECT_NEAR(fundamental(first, 48000.0, 220.0, 4800, 24000), 220.0, 0.5);
    EXPECT_NEAR(fundamental(second, 48000.0, 440.0, 960, 24000), 440.0, 1.0);
    // No new attack: the level right after the second key is the level before it.
    EXPECT_NEAR(measure::rms(second, 0, 2400), measure::rms(first, 21600, 24000),
                0.1 * measure::rms(first, 21600, 24000));
    rig.midi(0x80, 69, 0);
    const auto back = rig.processSilence(24000, 480).left;
    EXPECT_NEAR(fundamental(back, 48000.0, 220.0, 960, 24000), 220.0, 0.5);
    EXPECT_EQ(voiceCount(rig), 1);
}

TEST(SynthBase, SustainPedalHoldsReleasedKeysUntilItGoesUp)
{
    EngineModuleRig rig("SuperAnalog");
    rig.set("AmpRelease", 0.1f); // 40 ms
    rig.midi(0xB0, 64, 127);
    rig.midi(0x90, 60, 100);
    rig.processSilence(4800, 480);
    rig.midi(0x80, 60, 0);
    const auto held = rig.processSilence(9600, 480).left;
    EXPECT_GT(measure::rms(held, 4800, 9600), 0.01);
    rig.midi(0xB0, 64, 0);
    rig.processSilence(9600, 480);
    EXPECT_EQ(voiceCount(rig), 0);
}

TEST(SynthBase, NotesOutsideTheKeyWindowStartNothing)
{
    EngineModuleRig rig("SuperAnalog");
    rig.set("KeyLow", 70.0f / 127.0f);
    rig.midi(0x90, 60, 100);
    rig.processSilence(960, 480);
    EXPECT_EQ(voiceCount(rig), 0);
    rig.midi(0x90, 72, 100);
    rig.processSilence(960, 480);
    EXPECT_EQ(voiceCount(rig), 1);
}

TEST(SynthBase, VelocityRowIntoAmpSilencesTheSoftestNote)
{
    EngineModuleRig rig("SuperAnalog");
    rig.set("ModSource1", 26.0f / 32.0f); // "Vel"
    rig.set("ModDest1", 5.0f / 19.0f);    // "Amp"
    rig.set("ModDepth1", 1.0f);           // +100 %
    rig.midi(0x90, 60, 1);
    EXPECT_LT(measure::peak(rig.processSilence(4800, 480).left, 960), 1e-6f);
    rig.midi(0x80, 60, 0);
    rig.processSilence(9600, 480);
    rig.midi(0x90, 60, 127);
    EXPECT_GT(measure::peak(rig.processSilence(4800, 480).left, 960), 0.01f);
}

// The cutoff reaches the sound whatever the host's block: a Cutoff of 195 Hz at key 60
// takes the eighth harmonic (2093 Hz) some 80 dB down against the open filter.
namespace {

constexpr double kEighth = 8.0 * 261.6256;

double eighthHarmonic(const std::vector<float>& out, size_t from, size_t to)
{
    return hannAmplitude(out, kEighth, 48000.0, from, to);
}

} // namespace

TEST(SynthBase, CutoffSetBeforeANoteHoldsFromItsStartInAnyBlockSize)
{
    for (const int32_t block : {480, 4096}) {
        RigSettings settings;
        settings.maxBlock = block;
        EngineModuleRig open("SuperAnalog", settings), closed("SuperAnalog", settings);
        closed.set("Cutoff", 0.3f); // 195 Hz
        open.midi(0x90, 60, 100);
        closed.midi(0x90, 60, 100);
        const auto bright = open.processSilence(9600, block).left;
        const auto dark = closed.processSilence(9600, block).left;
        const double h8 = eighthHarmonic(bright, 2400, 9600);
        ASSERT_GT(h8, 1e-3) << block;
        EXPECT_LT(eighthHarmonic(dark, 2400, 9600), 0.01 * h8) << "block " << block;
        // The note itself still sounds: its fundamental lies just above the cutoff.
        EXPECT_GT(hannAmplitude(dark, 261.6256, 48000.0, 2400, 9600),
                  0.1 * hannAmplitude(bright, 261.6256, 48000.0, 2400, 9600))
            << "block " << block;
    }
}

TEST(SynthBase, CutoffTurnedDuringANoteLandsAsSoonInLongHostBlocksAsInShortOnes)
{
    auto turned = [](int32_t block) {
        RigSettings settings;
        settings.maxBlock = block;
        EngineModuleRig rig("SuperAnalog", settings);
        rig.midi(0x90, 60, 100);
        rig.processSilence(4800, 480);
        rig.set("Cutoff", 0.3f);
        return rig.processSilence(3 * 8192, block).left;
    };
    const auto shortBlocks = turned(480);
    const auto longBlocks = turned(8192);
    // From a third of a second on, the last of the long blocks: the filter has closed in both.
    const double reference = eighthHarmonic(shortBlocks, 2 * 8192, 3 * 8192);
    const double measured = eighthHarmonic(longBlocks, 2 * 8192, 3 * 8192);
    EXPECT_LT(measured, 3.0 * reference);
}

TEST(SynthBase, KeytrackAndDescriptorsBelongToTheInstance)
{
    EngineModuleRig a("SuperAnalog"), b("SuperAnalog");
    auto* synth = dynamic_cast<Z6Synth*>(a.module());
    a.midi(0xB0, 1, 0);
    a.processSilence(32, 32);
    EXPECT_NEAR(synth->keytrackFactor(), 1.0001f, 1e-6f);
    a.set("AmpSync", 1.0f);
    const int32_t attack = a.parameterIndex("AmpAttack");
    char text[vqParameterType::TextCapacity];
    a.module()->getParameterInfo(attack)->type->formatUnit(text, 0.5f);
    EXPECT_STREQ(text, "/16th");
    b.module()->getParameterInfo(attack)->type->formatUnit(text, 0.5f);
    EXPECT_STRNE(text, "/16th"); // the other instance still shows seconds
    EXPECT_EQ(a.module()->getParameterCount(false), 189);
    EXPECT_EQ(a.module()->getParameterCount(true), 196);
}

} // namespace synth_family_unit
