// The four-voice vocal harmonizer measured as sound: the pitch each mode sings for a
// steady input (scale interval, chromatic interval, fixed note, held triad, triad root),
// the voice delays free and tempo-synced, the lead and voice levels, and the chord name
// the held notes give.
#include "engine/loops/pitch/VocalHarmonizer.h"

#include "../../effects/ModuleDriver.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/support/Measure.h"
#include "framework/ParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace vocal_harmonizer_unit {

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

constexpr double kRate = 44100.0;

std::vector<float> saw(double frequency, size_t frames, double amplitude = 0.4)
{
    std::vector<float> out(frames);
    for (size_t n = 0; n < frames; ++n) {
        const double phase = std::fmod(frequency * static_cast<double>(n) / kRate, 1.0);
        out[n] = static_cast<float>(amplitude * (2.0 * phase - 1.0));
    }
    return out;
}

// The strongest line between 100 and 1000 Hz over the second half of x.
double dominant(const std::vector<float>& x)
{
    const size_t from = x.size() / 2;
    auto level = [&](double f) { return measure::amplitudeAt(x, f, kRate, from, x.size()); };
    double best = 100.0, top = -1.0;
    for (double f = 100.0; f <= 1000.0; f += 2.0)
        if (const double a = level(f); a > top) {
            top = a;
            best = f;
        }
    const double coarse = best;
    for (double f = coarse - 2.0; f <= coarse + 2.0; f += 0.25)
        if (const double a = level(f); a > top) {
            top = a;
            best = f;
        }
    return best;
}

// One harmony voice in the centre, no lead, no humanizing, no delay.
void oneVoice(ModuleDriver& d)
{
    for (const char* off : {"On2", "On3", "On4"})
        d.set(off, 0.0f);
    d.set("Pan1", 0.5f);
    d.set("LeadVol", 0.0f);
    d.set("HarmVol", 1.0f);
    d.set("TimeHumanize", 0.0f);
    d.set("TuneHumanize", 0.0f);
    d.set("Delay1", 0.0f);
}

void note(vqDSP* m, uint8_t status, uint8_t key, uint8_t velocity, bool* answer = nullptr)
{
    const uint8_t bytes[3] = {status, key, velocity};
    const bool a = m->handleMidiEvent(bytes, 0, false);
    if (answer)
        *answer = a;
}

std::string chordText(vqDSP* m, int32_t* length)
{
    const auto* t = static_cast<const char*>(m->getData(VocalHarmonizer::kTextTag, length));
    return t ? std::string(t) : std::string("<null>");
}

} // namespace

struct ModeCase {
    const char* what;
    int mode;       // Scale, Chroma, Fixed, Triad, Root, Root+Scale
    int noteIndex;  // entry of the mode's list
    int noteCount;  // entries in that list
    int key;        // 0 = A
    double input, expected;
    bool cMajorHeld;
};

class VocalHarmonizerModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(VocalHarmonizerModes, TheVoiceSingsTheModesPitch)
{
    const auto c = GetParam();
    ModuleDriver d("VocalHarmonizer", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    oneVoice(d);
    d.set("Key", static_cast<float>(c.key) / 11.0f);
    d.set("Scale", 0.0f); // Major
    d.set("Mode1", static_cast<float>(c.mode) / 5.0f);
    d.set("Note1", static_cast<float>(c.noteIndex) / static_cast<float>(c.noteCount - 1));
    d.prepare();
    if (c.cMajorHeld)
        for (uint8_t k : {60, 64, 67})
            note(d.module, 0x90, k, 100);
    auto l = saw(c.input, 44100), r = l;
    d.run(l, r, 512);
    ASSERT_TRUE(measure::allFinite(l));
    EXPECT_EQ(l, r) << "a centred voice";
    EXPECT_GT(measure::rms(l, 22050), 0.05) << c.what;
    EXPECT_NEAR(dominant(l), c.expected, c.expected * 0.015) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VocalHarmonizerModes,
    ::testing::Values(
        // The list's "0" is an octave above the input.
        ModeCase{"Chroma 0 doubles f0", 1, 24, 49, 7, 220.0, 440.0, false},
        ModeCase{"Chroma -5 is seven semitones up", 1, 29, 49, 7, 220.0, 220.0 * std::pow(2.0, 7.0 / 12.0), false},
        ModeCase{"C major 3rd+ on C", 0, 5, 15, 3, 261.63, 329.63, false},
        ModeCase{"C major 3rd+ on E", 0, 5, 15, 3, 329.63, 392.0, false},
        ModeCase{"Fixed A4", 2, 23, 62, 7, 300.0, 440.0, false},
        ModeCase{"Triad High on E over C major", 3, 2, 7, 7, 329.63, 392.0, true},
        ModeCase{"Triad Higher on E over C major", 3, 1, 7, 7, 329.63, 523.25, true},
        ModeCase{"Triad Low on E over C major", 3, 4, 7, 7, 329.63, 261.63, true},
        ModeCase{"Root 0 of C major above the split E", 4, 24, 49, 7, 220.0, 261.63, true}));

struct DelayCase {
    const char* what;
    bool sync;
    float delay; // normalised Delay 1
    double tempo;
    int lag;     // samples
};

class VocalHarmonizerDelays : public ::testing::TestWithParam<DelayCase> {};

TEST_P(VocalHarmonizerDelays, AVoiceComesOutLateByItsDelay)
{
    const auto c = GetParam();
    auto render = [&](float delay) {
        ModuleDriver d("VocalHarmonizer", 44100.0f, 1536, c.tempo);
        oneVoice(d);
        d.set("Sync", c.sync ? 1.0f : 0.0f);
        d.set("Mode1", 0.2f); // Chroma
        d.set("Note1", 0.5f);
        d.set("Delay1", delay);
        d.prepare();
        auto l = saw(220.0, static_cast<size_t>(c.lag) + 44100), r = l;
        d.run(l, r, 441);
        return l;
    };
    const auto plain = render(0.0f);
    const auto late = render(c.delay);
    ASSERT_GT(measure::rms(plain, 22050, 44100), 0.05);
    for (size_t n = 0; n < 44100; ++n)
        ASSERT_NEAR(late[n + static_cast<size_t>(c.lag)], plain[n], 1e-6f) << c.what << " at " << n;
    EXPECT_LT(measure::peak(late, 0, static_cast<size_t>(c.lag)), 1e-6f) << c.what << ": nothing before the delay";
}

INSTANTIATE_TEST_SUITE_P(
    Delays, VocalHarmonizerDelays,
    ::testing::Values(DelayCase{"1/4 at 120 bpm", true, 0.65f, 120.0, 22050},
                      DelayCase{"1/8 at 90 bpm", true, 0.5f, 90.0, 14700},
                      // A host without a tempo counts as 120 beats per minute.
                      DelayCase{"1/4 without a tempo", true, 0.65f, 0.0, 22050},
                      // Eight seconds do not fit the 3 s line: halved twice.
                      DelayCase{"4/4 at 30 bpm", true, 1.0f, 30.0, 88200},
                      DelayCase{"250 ms free", false, 0.5f, 120.0, 11025}));

TEST(VocalHarmonizer, LeadAndVoiceLevels)
{
    ModuleDriver d("VocalHarmonizer", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    for (const char* off : {"On1", "On2", "On3", "On4"})
        d.set(off, 0.0f);
    d.prepare();
    const auto in = saw(220.0, 22050);
    auto l = in, r = in;
    d.run(l, r, 441);
    EXPECT_EQ(l, in) << "voices off: the lead at 0 dB alone";
    EXPECT_EQ(r, in);

    // Default voices 1 and 3 left, 2 and 4 right; voice 1 alone is heard only on the left.
    ModuleDriver p("VocalHarmonizer", 44100.0f);
    for (const char* off : {"On2", "On3", "On4"})
        p.set(off, 0.0f);
    p.set("LeadVol", 0.0f);
    p.prepare();
    l = saw(220.0, 44100);
    r = l;
    p.run(l, r, 441);
    EXPECT_GT(measure::rms(l, 22050), 0.02);
    EXPECT_EQ(measure::peak(r), 0.0f);
}

TEST(VocalHarmonizer, HeldNotesNameTheTriadAndOnlyNoteOnsAreTaken)
{
    ModuleDriver d("VocalHarmonizer", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    int32_t length = -1;
    EXPECT_EQ(chordText(d.module, &length), "");
    EXPECT_EQ(length, 16);
    bool answer = false;
    for (uint8_t k : {60, 64, 67}) {
        note(d.module, 0x90, k, 100, &answer);
        EXPECT_TRUE(answer);
    }
    EXPECT_EQ(chordText(d.module, &length), "C-Maj");
    note(d.module, 0x80, 64, 0, &answer);
    EXPECT_FALSE(answer);
    // Engine note-ons count as well; the last triad is kept once the keys are up.
    for (uint8_t k : {60, 67})
        note(d.module, 0x80, k, 0);
    for (uint8_t k : {57, 60, 64})
        note(d.module, EventKind::NoteOn, k, 90);
    EXPECT_EQ(chordText(d.module, &length), "A-min");
    note(d.module, 0xB0, 123, 0, &answer);
    EXPECT_FALSE(answer);
    EXPECT_EQ(chordText(d.module, &length), "A-min");
}

TEST(VocalHarmonizer, TheNoteAndDelayRecordsFollowModeAndSync)
{
    ModuleDriver d("VocalHarmonizer", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    auto text = [&](int32_t index) {
        char t[vqParameterType::TextCapacity] = {};
        const vqParameterInfo* info = d.module->getParameterInfo(index);
        info->type->formatValue(t, d.module->getParameter(index));
        return std::string(t);
    };
    const int32_t note1 = d.index("Note1"), delay1 = d.index("Delay1");
    EXPECT_EQ(text(note1), "3rd+");
    EXPECT_EQ(text(note1 + 2), "5th-");
    d.set("Mode1", 0.4f); // Fixed
    d.set("Note1", 23.0f / 61.0f);
    EXPECT_EQ(text(note1), "A4");
    d.set("Delay1", 0.65f);
    EXPECT_EQ(text(delay1), "1/4");
    d.set("Sync", 0.0f);
    EXPECT_EQ(d.module->getParameterInfo(delay1)->type->toDisplayValue(0.5f), 250.0f);
}

}  // namespace vocal_harmonizer_unit
