// The four-voice vocal harmonizer measured as sound: the pitch each mode sings for a
// steady input (scale interval, chromatic interval, fixed note, held triad, triad root),
// the voice delays free and tempo-synced, the lead and voice levels, and the chord name
// the held notes give.
#include "engine/loops/pitch/VocalHarmonizer.h"

#include "../../effects/ModuleDriver.h"
#include "engine/instruments/InstrumentMeasure.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/support/Measure.h"
#include "framework/ParameterType.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vocal_harmonizer_unit {

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

constexpr double kRate = 44100.0;

std::vector<float> saw(double frequency, size_t frames, double amplitude = 0.4, double rate = kRate)
{
    std::vector<float> out(frames);
    for (size_t n = 0; n < frames; ++n) {
        const double phase = std::fmod(frequency * static_cast<double>(n) / rate, 1.0);
        out[n] = static_cast<float>(amplitude * (2.0 * phase - 1.0));
    }
    return out;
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

// Equal-tempered notes from A4 at 440 Hz.
double noteHz(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

struct ModeCase {
    const char* what;
    int mode;      // Scale, Chroma, Fixed, Triad, Root, Root+Scale
    int noteIndex; // entry of the mode's list
    int noteCount; // entries in that list
    int key;       // 0 = A
    double input, expected;
    bool cMajorHeld;
    double rate = kRate;
};

std::string caseName(const ::testing::TestParamInfo<ModeCase>& info)
{
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
        else if (*p == '-')
            name += "minus";
        else if (*p == '+')
            name += "plus";
    return name;
}

class VocalHarmonizerModes : public ::testing::TestWithParam<ModeCase> {};

// The voice's pitch over the last second of three, where the correction has long settled:
// the period by autocorrelation refined over many cycles, so that a period the voice gets
// wrong by a fraction of a sample shows as the cents it costs.
TEST_P(VocalHarmonizerModes, TheVoiceSingsTheModesPitchWithinACent)
{
    const auto c = GetParam();
    ModuleDriver d("VocalHarmonizer", static_cast<float>(c.rate));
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
    const auto second = static_cast<size_t>(c.rate);
    auto l = saw(c.input, 3 * second, 0.4, c.rate), r = l;
    d.run(l, r, 512);
    ASSERT_TRUE(measure::allFinite(l));
    EXPECT_EQ(l, r) << "a centred voice";
    EXPECT_GT(measure::rms(l, 2 * second), 0.05) << c.what;
    const double sung = instrumenttest::fundamental(l, c.rate, c.expected, 2 * second);
    EXPECT_NEAR(instrumenttest::cents(sung, c.expected), 0.0, 1.0) << c.what << ": sings " << sung << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VocalHarmonizerModes,
    ::testing::Values(
        // The list's "0" is an octave above the input.
        ModeCase{"Chroma 0 doubles f0", 1, 24, 49, 7, 220.0, 440.0, false},
        ModeCase{"Chroma -5 is seven semitones up", 1, 29, 49, 7, 220.0, 220.0 * std::pow(2.0, 7.0 / 12.0), false},
        ModeCase{"Chroma -24 is an octave below", 1, 48, 49, 7, 440.0, 220.0, false},
        ModeCase{"Chroma -17 is a fifth below", 1, 41, 49, 7, 311.0, 311.0 * std::pow(2.0, -5.0 / 12.0), false},
        ModeCase{"C major 3rd+ on C", 0, 5, 15, 3, noteHz(-9), noteHz(-5), false},
        ModeCase{"C major 3rd+ on E", 0, 5, 15, 3, noteHz(-5), noteHz(-2), false},
        // A fixed note whatever the input, which is neither on the note's grid nor near it.
        ModeCase{"Fixed A4 over 200 Hz", 2, 23, 62, 7, 200.0, 440.0, false},
        ModeCase{"Fixed A4 over 250 Hz", 2, 23, 62, 7, 250.0, 440.0, false},
        ModeCase{"Fixed A4 over 300 Hz", 2, 23, 62, 7, 300.0, 440.0, false},
        ModeCase{"Fixed A4 over 350 Hz", 2, 23, 62, 7, 350.0, 440.0, false},
        ModeCase{"Fixed C5 over 233 Hz", 2, 20, 62, 7, 233.0, noteHz(3), false},
        ModeCase{"Fixed A3 over 350 Hz", 2, 35, 62, 7, 350.0, 220.0, false},
        ModeCase{"Fixed A4 over 300 Hz at 48 kHz", 2, 23, 62, 7, 300.0, 440.0, false, 48000.0},
        ModeCase{"Fixed A4 over 300 Hz at 96 kHz", 2, 23, 62, 7, 300.0, 440.0, false, 96000.0},
        ModeCase{"Triad High on E over C major", 3, 2, 7, 7, noteHz(-5), noteHz(-2), true},
        ModeCase{"Triad Higher on E over C major", 3, 1, 7, 7, noteHz(-5), noteHz(3), true},
        ModeCase{"Triad Low on E over C major", 3, 4, 7, 7, noteHz(-5), noteHz(-9), true},
        ModeCase{"Root 0 of C major above the split E", 4, 24, 49, 7, 220.0, noteHz(-9), true}),
    caseName);

struct DelayCase {
    const char* what;
    bool sync;
    float delay; // normalised Delay 1
    double tempo;
    int lag; // samples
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

INSTANTIATE_TEST_SUITE_P(Delays, VocalHarmonizerDelays,
                         ::testing::Values(DelayCase{"1/4 at 120 bpm", true, 0.65f, 120.0, 22050},
                                           DelayCase{"1/8 at 90 bpm", true, 0.5f, 90.0, 14700},
                                           // A host without a tempo counts as 120 beats per minute.
                                           DelayCase{"1/4 without a tempo", true, 0.65f, 0.0, 22050},
                                           // Eight seconds do not fit the 3 s line: halved twice.
                                           DelayCase{"4/4 at 30 bpm", true, 1.0f, 30.0, 88200},
                                           DelayCase{"250 ms free", false, 0.5f, 120.0, 11025}));

// A delay lengthened while the input is silent starts with the next sound: the voice comes
// out that late after it, with nothing before it from the sound the silence followed.
TEST(VocalHarmonizer, ADelayLengthenedInSilenceEchoesOnlyTheNextSound)
{
    constexpr size_t kNote = 13230, kSilence = 22050, kLag = 35721; // 0.3 s, 0.5 s, 0.81 s
    ModuleDriver d("VocalHarmonizer", 44100.0f, 441);
    oneVoice(d);
    d.set("Sync", 0.0f);
    d.prepare();
    auto l = saw(220.0, kNote), r = l;
    d.run(l, r, 441);
    d.silence(kSilence, 441, true);
    d.set("Delay1", 0.9f); // 0.81 s free
    d.silence(kSilence, 441, true);
    l = saw(330.0, kLag + 22050);
    r = l;
    d.run(l, r, 441);
    const double voice = measure::rms(l, kLag + 4410, kLag + 22050);
    ASSERT_GT(voice, 0.02) << "the next sound comes out delayed";
    EXPECT_LT(measure::rms(l, 0, kLag) / voice, 1e-3) << "nothing comes out before the delay has passed";
}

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

// Every name a voice's note shows, in any mode, reads back whatever mode the voice is in:
// as the value that shows it in the voice's list, or in the list that shows it when the
// voice's list has no such name (a note typed before the mode that shows it).
TEST(VocalHarmonizer, EveryNoteNameReadsBackInEveryMode)
{
    ModuleDriver d("VocalHarmonizer", 44100.0f);
    ASSERT_NE(d.module, nullptr);
    const int32_t note1 = d.index("Note1");
    const int32_t modes = 6;
    std::vector<const vqParameterType*> lists;
    for (int32_t m = 0; m < modes; ++m) {
        d.set("Mode1", static_cast<float>(m) / static_cast<float>(modes - 1));
        lists.push_back(d.module->getParameterInfo(note1)->type);
    }
    auto nameOf = [](const vqParameterType& list, int32_t k) {
        char t[vqParameterType::TextCapacity] = {};
        list.formatValue(t, list.fromStep(list.firstStep + k));
        return std::string(t);
    };
    auto stepNamed = [&](const vqParameterType& list, const std::string& text) {
        for (int32_t k = 0; k <= list.getStepCount(); ++k)
            if (nameOf(list, k) == text)
                return k;
        return -1;
    };
    for (int32_t m = 0; m < modes; ++m) {
        const vqParameterType& own = *lists[static_cast<size_t>(m)];
        for (const vqParameterType* shown : lists)
            for (int32_t k = 0; k <= shown->getStepCount(); ++k) {
                const std::string text = nameOf(*shown, k);
                const int32_t ownStep = stepNamed(own, text);
                const float expected = ownStep >= 0 ? own.fromStep(own.firstStep + ownStep)
                                                    : shown->fromStep(shown->firstStep + k);
                EXPECT_EQ(own.parseText(text.c_str(), 0.0f), expected) << "mode " << m << " '" << text << "'";
                EXPECT_EQ(own.parseText(text.c_str(), 1.0f), expected) << "mode " << m << " '" << text << "'";
            }
    }
}

} // namespace vocal_harmonizer_unit
