// Engine events with absurd but finite values reach every instrument: a pitch offset far
// beyond any transposition, the widest bend ranges, a note on the highest key with the
// largest transposition, an extended note with huge gain, pan, brightness, decay and length.
// Every instrument keeps its output finite and bounded.
//
// Notes end as a player expects: a key still down when all notes or all sound go off is
// forgotten, so the next key sounds and its release leaves silence; a key the patch
// transposes ends at its release as any other; all notes off and all sound off end held
// notes that would never fade by themselves.
#include "engine/instruments/InstrumentMeasure.h"
#include "engine/instruments/SampleMapFixture.h"
#include "engine/instruments/models/PhysicalModel.h"
#include "engine/instruments/organ/TonewheelOrgan.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using namespace instrumenttest;

namespace {

class ExtremeEvents : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(ExtremeEvents, ValuesFarOutOfRangeKeepTheOutputFinite)
{
    for (const float offset : {6.5e28f, -6.5e28f, 3.0e38f, 300.0f}) {
        EngineModuleRig rig(GetParam());
        ASSERT_TRUE(rig.ok()) << GetParam();
        rig.processSilence(256, 256);
        const Z6PitchEvent bend = pitchEvent(1.0f, offset, 255, 255);
        rig.module()->handleMidiEvent(bytes(bend), 0, false);
        const Z6NoteEvent n = note(127, 127, 256, offset);
        rig.module()->handleMidiEvent(n.bytes(), 0, false);
        Z6NoteEvent loud = extendedNote(64, 127, 1e30f, std::fabs(offset), std::fabs(offset), offset);
        loud.gain = std::fabs(offset);
        rig.module()->handleMidiEvent(loud.bytes(), 0, false);
        rig.midi(0x90, 60, 100);
        const auto out = rig.processSilence(4410, 441);
        for (const auto* channel : {&out.left, &out.right})
            for (const float x : *channel) {
                ASSERT_TRUE(std::isfinite(x)) << GetParam() << " offset " << offset;
                ASSERT_LT(std::fabs(x), 64.0f) << GetParam() << " offset " << offset;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Instruments, ExtremeEvents,
                         ::testing::Values("VintageBassline", "FMSynth", "TestSynth", "Sampler", "SuperAnalog",
                                           "AudioInputSynth", "PhysicalModel", "TonewheelOrgan", "ElectricPianoModel",
                                           "VocalCords", "BasslineMKII", "AnaloguePoly"),
                         [](const ::testing::TestParamInfo<const char*>& row) { return std::string(row.param); });

namespace {

struct ForgottenKeyCase {
    const char* name;
    const char* type;
    std::vector<std::pair<const char*, float>> settings;
    uint8_t controller; // 123 all notes off, 120 all sound off, 0 a new stream (the host's reset)
};

void PrintTo(const ForgottenKeyCase& c, std::ostream* os) { *os << c.name; }

class ForgottenKeys : public ::testing::TestWithParam<ForgottenKeyCase> {};

constexpr float kKeyRate = 48000.0f;

} // namespace

// A host's all-notes-off (or all-sound-off, or a reset that prepares the instrument again)
// stands for the note-offs of every key still down: a mono instrument that kept them fell
// back to one when the next key went up and held it for good, or (legato) only retuned the
// voice just released and stayed silent.
TEST_P(ForgottenKeys, TheNextKeySoundsAndItsReleaseLeavesSilence)
{
    const ForgottenKeyCase& c = GetParam();
    EngineModuleRig rig(c.type);
    ASSERT_TRUE(rig.ok()) << c.type;
    for (const auto& [name, value] : c.settings)
        ASSERT_TRUE(rig.set(name, value)) << name;
    rig.processSilence(4800, 480);
    rig.midi(0x90, 48, 100); // C3, never released
    const auto first = rig.processSilence(9600, 480);
    if (c.controller != 0)
        rig.midi(0xB0, c.controller, 0);
    else
        rig.instance().prepare(&rig.info());
    rig.processSilence(48000, 480);
    rig.midi(0x90, 67, 100); // G4
    const auto held = rig.processSilence(9600, 480);
    rig.midi(0x80, 67, 64);
    rig.processSilence(3 * 48000, 480);
    const auto after = rig.processSilence(48000, 480);

    const double firstLevel = measure::rms(first.left, 2400);
    const double heldLevel = measure::rms(held.left, 2400);
    EXPECT_GT(measure::toDb(heldLevel), measure::toDb(firstLevel) - 20.0) << "the key after the reset is silent";
    EXPECT_GT(measure::amplitudeAt(held.left, 392.0, kKeyRate, 2400),
              4.0 * measure::amplitudeAt(held.left, 130.8, kKeyRate, 2400))
        << "G4 does not sound, or C3 sounds again";
    EXPECT_LT(measure::toDb(measure::rms(after.left)), -100.0) << "a note still sounds 3 s after the last release";
}

INSTANTIATE_TEST_SUITE_P(
    MonoInstruments, ForgottenKeys,
    ::testing::Values(ForgottenKeyCase{"SuperAnalogMono", "SuperAnalog", {{"Mono", 1.0f}}, 123},
                      ForgottenKeyCase{"SuperAnalogMonoSoundOff", "SuperAnalog", {{"Mono", 1.0f}}, 120},
                      ForgottenKeyCase{"SuperAnalogLegato", "SuperAnalog", {{"Mono", 1.0f}, {"Legato", 1.0f}}, 123},
                      ForgottenKeyCase{
                          "SuperAnalogLegatoSoundOff", "SuperAnalog", {{"Mono", 1.0f}, {"Legato", 1.0f}}, 120},
                      ForgottenKeyCase{"VocalCordsMono", "VocalCords", {{"Mono", 1.0f}}, 123},
                      ForgottenKeyCase{"AnaloguePolyOneVoice", "AnaloguePoly", {{"Polyphony", 0.0f}}, 123},
                      ForgottenKeyCase{"AnaloguePolyOneVoiceNewStream", "AnaloguePoly", {{"Polyphony", 0.0f}}, 0}),
    [](const ::testing::TestParamInfo<ForgottenKeyCase>& row) { return std::string(row.param.name); });

namespace {

enum class KeyContent { None, Tonewheels, Pluck };

struct TransposedKeyCase {
    const char* name;
    const char* type;
    KeyContent content;
    const char* patchParameter; // "Transpose" or "Octave"
};

void PrintTo(const TransposedKeyCase& c, std::ostream* os) { *os << c.name; }

bool giveContent(EngineModuleRig& rig, KeyContent content, SampleMapFixture& pluck)
{
    std::string path;
    int32_t id = 0;
    if (content == KeyContent::Tonewheels) {
        path = ZUNA_TONEWHEEL_CONTENT;
        id = TonewheelOrgan::Content;
    } else if (content == KeyContent::Pluck) {
        path = pluck.map();
        id = PhysicalModel::Content;
    }
    return path.empty() || rig.module()->setData(id, path.c_str(), static_cast<int32_t>(path.size() + 1));
}

// Levels (dB, left channel) of a note held for half a second after `press`, and of the
// second half-second after `end`.
struct HeldThenEnded {
    double held;
    double ended;
};

template <class Press, class End>
HeldThenEnded holdThenEnd(EngineModuleRig& rig, Press press, End end)
{
    rig.processSilence(4800, 480);
    press();
    const auto held = rig.processSilence(24000, 480);
    end();
    const auto ended = rig.processSilence(48000, 480);
    return {measure::toDb(measure::rms(held.left, 19200)), measure::toDb(measure::rms(ended.left, 24000))};
}

class TransposedKeys : public ::testing::TestWithParam<TransposedKeyCase> {};

} // namespace

// The patch hands a note-on its transposition but passes the release on as the key was
// pressed: an instrument that looked for the moved key in the release never ended the note.
TEST_P(TransposedKeys, AReleasedKeyFallsSilentAsAnUntransposedOneDoes)
{
    const TransposedKeyCase& c = GetParam();
    SampleMapFixture pluck("transposed", false, SampleMapFixture::pluck());
    EngineModuleRig rig(c.type);
    ASSERT_TRUE(rig.ok()) << c.type;
    ASSERT_TRUE(giveContent(rig, c.content, pluck));
    const int32_t index = rig.patch()->findParameterIndex(c.patchParameter, 0);
    ASSERT_GE(index, 0) << c.patchParameter;
    rig.patch()->setParameter(index, 0.75f);

    const HeldThenEnded level = holdThenEnd(
        rig, [&] { rig.midi(0x90, 60, 100); }, [&] { rig.midi(0x80, 60, 64); });
    ASSERT_GT(level.held, -70.0) << "the transposed key does not sound";
    EXPECT_LT(level.ended, level.held - 60.0) << "the key still sounds half a second after its release";
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, TransposedKeys,
    ::testing::Values(TransposedKeyCase{"FMSynth", "FMSynth", KeyContent::None, "Transpose"},
                      TransposedKeyCase{"FMSynthOctave", "FMSynth", KeyContent::None, "Octave"},
                      TransposedKeyCase{"TonewheelOrgan", "TonewheelOrgan", KeyContent::Tonewheels, "Transpose"},
                      TransposedKeyCase{"VocalCords", "VocalCords", KeyContent::None, "Transpose"},
                      TransposedKeyCase{"ElectricPianoModel", "ElectricPianoModel", KeyContent::None, "Transpose"},
                      TransposedKeyCase{"PhysicalModel", "PhysicalModel", KeyContent::Pluck, "Octave"}),
    [](const ::testing::TestParamInfo<TransposedKeyCase>& row) { return std::string(row.param.name); });

// A MIDI part may sound one key at several transpositions (a sympathetic resonance at two
// harmonics): the key's one release ends them all.
TEST(KeyReleases, OneKeySoundingAtTwoTranspositionsEndsAtItsRelease)
{
    EngineModuleRig rig("FMSynth");
    ASSERT_TRUE(rig.ok());
    const HeldThenEnded level = holdThenEnd(
        rig,
        [&] {
            for (const int32_t transpose : {12, 19})
                rig.module()->handleMidiEvent(note(48, 100, transpose).bytes(), 0, false);
        },
        [&] { rig.midi(0x80, 48, 64); });
    ASSERT_GT(level.held, -70.0);
    EXPECT_LT(level.ended, level.held - 60.0);
}

// The plucked string marks a released voice by its key: a string on the lowest key (where a
// low octave setting puts every key below it) could never be released and rang for half a
// minute.
TEST(KeyReleases, AStringOnTheLowestKeyEndsAtItsRelease)
{
    SampleMapFixture pluck("lowest", false, SampleMapFixture::pluck());
    EngineModuleRig rig("PhysicalModel");
    ASSERT_TRUE(rig.ok());
    ASSERT_TRUE(giveContent(rig, KeyContent::Pluck, pluck));
    const HeldThenEnded level = holdThenEnd(
        rig, [&] { rig.midi(0x90, 0, 100); }, [&] { rig.midi(0x80, 0, 64); });
    ASSERT_GT(level.held, -70.0) << "the lowest key does not sound";
    EXPECT_LT(level.ended, level.held - 60.0) << "the string still rings half a second after its release";
}

namespace {

struct EndingControllerCase {
    const char* name;
    const char* type;
    KeyContent content;
    uint8_t controller; // 123 all notes off, 120 all sound off
};

void PrintTo(const EndingControllerCase& c, std::ostream* os) { *os << c.name; }

class EndingControllers : public ::testing::TestWithParam<EndingControllerCase> {};

} // namespace

// A host that stops often sends all notes off (or all sound off) in place of the note-offs.
TEST_P(EndingControllers, AHeldNoteFallsSilent)
{
    const EndingControllerCase& c = GetParam();
    SampleMapFixture pluck("ending", false, SampleMapFixture::pluck());
    EngineModuleRig rig(c.type);
    ASSERT_TRUE(rig.ok()) << c.type;
    ASSERT_TRUE(giveContent(rig, c.content, pluck));

    const HeldThenEnded level = holdThenEnd(
        rig, [&] { rig.midi(0x90, 60, 100); }, [&] { rig.midi(0xB0, c.controller, 0); });
    ASSERT_GT(level.held, -70.0) << "the key does not sound";
    EXPECT_LT(level.ended, level.held - 60.0) << "the note still sounds half a second later";
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, EndingControllers,
    ::testing::Values(EndingControllerCase{"FMSynthAllNotesOff", "FMSynth", KeyContent::None, 123},
                      EndingControllerCase{"FMSynthAllSoundOff", "FMSynth", KeyContent::None, 120},
                      EndingControllerCase{"PhysicalModelAllNotesOff", "PhysicalModel", KeyContent::Pluck, 123},
                      EndingControllerCase{"PhysicalModelAllSoundOff", "PhysicalModel", KeyContent::Pluck, 120}),
    [](const ::testing::TestParamInfo<EndingControllerCase>& row) { return std::string(row.param.name); });
