// The vocal synthesizer in a patch over two children: phoneme starts to the sample (as the
// note-ons its consonant child receives), the default and texted sequences, trigger keys
// and stops; its formants heard on a buzzing voice child; the phoneme text's parsing.
#include "engine/loops/voice/VocalSynth.h"

#include "../../midi/MidiModuleRig.h"
#include "engine/loops/voice/PhonemeTable.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace vocal_synth_unit {

using namespace Vesk::Z6;
using namespace miditest;

namespace {

constexpr float kRate = 44100.0f;

using Start = std::pair<int64_t, int>; // a phoneme note's sample and key

// The children: both record their MIDI; the second ("rec1", the voice) also buzzes, a
// pulse every 400 samples.
class BuzzingRecorder : public MidiRecorder {
public:
    using MidiRecorder::MidiRecorder;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        MidiRecorder::process(inputs, outputs, frames, flags, offset);
        if (getName() != "rec1")
            return;
        for (int32_t k = 0; k < frames; ++k, ++m_phase)
            if (m_phase % 400 == 0)
                for (int c = 0; c < 2; ++c)
                    outputs[c][offset + k] += 1.0f;
        *flags &= ~ProcessFlag::OutputSilent;
    }

private:
    int64_t m_phase = 0;
};

class Synth : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registerModuleLibrary();
        registerModuleType("MidiRec", makeModule<BuzzingRecorder>, PartCategory::Instrument);
    }
    void SetUp() override
    {
        ASSERT_NE(rig.load("VocalSynth", 2), nullptr);
        vs = rig.moduleAs<VocalSynth>();
        ASSERT_NE(vs, nullptr);
    }
    // The consonant child's note-ons (and offs) of phoneme keys: time and key.
    std::vector<Start> consonant(bool ons) const
    {
        std::vector<Start> out;
        for (const Received& r : recording().events) {
            if (r.part != "rec0" || r.key() < 67 || r.isEngineNoteOn())
                continue;
            if (ons ? r.isNoteOn() : r.isNoteOff())
                out.push_back({r.time, r.key()});
        }
        return out;
    }
    void text(const char* t)
    {
        ASSERT_TRUE(vs->setData(VocalSynth::kTextTag, t, static_cast<int32_t>(std::strlen(t)) + 1));
    }

    MidiRig rig{kRate, 120.0, 4096};
    VocalSynth* vs = nullptr;
};

int key(const char* phoneme)
{
    return 67 + VocalSynth::phonemeIndex(phoneme, static_cast<int32_t>(std::strlen(phoneme)));
}

} // namespace

TEST_F(Synth, AHeldNoteSingsTheDefaultStepsAndItsReleaseStops)
{
    rig.run(4992, 64); // past the two stops of the start
    recording().clear();
    rig.noteOn(4992, 60);
    rig.noteOff(4992 + 8000, 60);
    rig.run(14000, 64);
    const auto ons = consonant(true);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0], Start(4992, key("l")));
    EXPECT_EQ(ons[1], Start(4992 + 3528, key("ah"))); // 80 ms
    // Every phoneme note ends: "l" when "ah" starts, "ah" with the release's stop.
    const auto offs = consonant(false);
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(offs[0], Start(4992 + 3528, key("l")));
    EXPECT_EQ(offs[1], Start(4992 + 8000, key("ah")));
    EXPECT_EQ(vs->lastStarted(), VocalSynth::kStop);
}

TEST_F(Synth, ANoteInTheFirstFiftyMillisecondsWaitsForTheSecondStop)
{
    rig.noteOn(0, 60);
    rig.run(8000, 64);
    const auto ons = consonant(true);
    ASSERT_EQ(ons.size(), 2u);
    // The second stop is due 2205 samples after the prepare, one sample before the timeline starts.
    EXPECT_EQ(ons[0].second, key("l"));
    EXPECT_NEAR(static_cast<double>(ons[0].first), 2204.0, 1.0);
    EXPECT_EQ(ons[1].first - ons[0].first, 3528);
}

TEST_F(Synth, ATriggerKeyStopsTheVoiceAndPlaysItsConsonantTwice)
{
    rig.run(4992, 64);
    rig.noteOn(4992, 60); // "l", then "ah": a voiced phoneme sounds last
    rig.run(8000, 64);
    recording().clear();
    const int64_t t = rig.nowSample();
    rig.noteOn(t, 100); // phoneme 21, "p"
    rig.run(8000, 64);
    const auto ons = consonant(true);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0], Start(t + 2205, key("p")));        // after a 50 ms stop
    EXPECT_EQ(ons[1], Start(t + 2205 + 1940, key("p"))); // its 44 ms unvoiced length later
    for (const Received& r : recording().events)
        EXPECT_FALSE(r.part == "rec1" && r.bytes[1] == 100) << "trigger keys go to no child";
}

TEST_F(Synth, ATextSetsTheSequence)
{
    text("ah 20 100 ee 20 100");
    int32_t length = 0;
    const auto* back = static_cast<const char*>(vs->getData(VocalSynth::kTextTag, &length));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, "ah 20 100 ee 20 100");
    EXPECT_EQ(length, 20);
    rig.run(4992, 64);
    rig.noteOn(4992, 60);
    rig.run(12000, 64);
    const auto ons = consonant(true);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0], Start(4992, key("ah")));
    EXPECT_EQ(ons[1], Start(4992 + 4410, key("ee")));
}

TEST_F(Synth, TheVoiceTakesEachPhonemesFormantsAndFallsSilentAfterTheRelease)
{
    text("ah 0 500 ee 0 500");
    rig.run(4992, 64);
    rig.noteOn(4992, 60);
    std::vector<float> out;
    for (int b = 0; b < 44100 / 64; ++b) {
        rig.run(64, 64);
        const auto l = rig.lastLeft();
        out.insert(out.end(), l.begin(), l.end());
    }
    auto band = [&](size_t from, double lo, double hi) {
        double e = 0.0;
        for (double f = lo; f <= hi; f += 25.0)
            e += std::pow(measure::amplitudeAt(out, f, kRate, from, from + 8820), 2.0);
        return 10.0 * std::log10(e + 1e-30);
    };
    // 100 ms into each vowel: "ee" has its second formant high, "ah" low.
    const double ahTilt = band(4410, 1900.0, 2600.0) - band(4410, 600.0, 1300.0);
    const double eeTilt = band(22050 + 4410, 1900.0, 2600.0) - band(22050 + 4410, 600.0, 1300.0);
    EXPECT_GT(eeTilt - ahTilt, 10.0) << "ah " << ahTilt << " dB, ee " << eeTilt << " dB";
    const double sung = measure::rms(out, 30000, 40000);
    EXPECT_GT(sung, 1e-3);

    rig.noteOff(rig.nowSample(), 60);
    out.clear();
    for (int b = 0; b < 8820 / 64; ++b) {
        rig.run(64, 64);
        const auto l = rig.lastLeft();
        out.insert(out.end(), l.begin(), l.end());
    }
    // The level falls by 0.9 a millisecond: after 100 ms the buzz is more than 40 dB down.
    EXPECT_LT(measure::rms(out, 4410, 8800), sung * 0.01);
    EXPECT_LT(vs->voiceLevel(), 1e-3f);
}

TEST(VocalSynthText, ParsingKeepsToTheStepsAndItsOwnRules)
{
    struct Case {
        const char* text;
        std::vector<int> phonemes; // the steps' phonemes up to the end marker
        std::vector<int> delays;   // steps 1.. delays
    } cases[] = {
        {"ah 20 100 ee 20 100", {9, 13}, {100, 100}},
        {"  l\t10 80\nah 25 0", {17, 9}, {80, 0}},
        {"xyz 5 5 oo", {0, 2}, {5}}, // a name not in the table is "STOP"
        {"ah20 100", {9}, {100}},    // a name ends at a figure
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        VocalSynth::StepList list;
        VocalSynth::parseSteps(c.text, list);
        size_t n = 0;
        while (n < VocalSynth::kSteps && list.steps[n].phoneme >= 0)
            ++n;
        ASSERT_EQ(n, c.phonemes.size()) << c.text;
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(list.steps[i].phoneme, c.phonemes[i]) << c.text << " step " << i;
        for (size_t i = 0; i < c.delays.size(); ++i)
            EXPECT_EQ(list.steps[i + 1].delay, c.delays[i]) << c.text << " delay " << i + 1;
    }
    // More triples than steps: 63 steps and the end marker.
    std::string longText;
    for (int i = 0; i < 70; ++i)
        longText += "ee 10 10 ";
    VocalSynth::StepList list;
    VocalSynth::parseSteps(longText.c_str(), list);
    EXPECT_EQ(list.steps[62].phoneme, 13);
    EXPECT_EQ(list.steps[63].phoneme, -1);
}

TEST(VocalSynthTable, EveryFormantSetIsAStableLatticeWithinTheGainRange)
{
    int sets = 0;
    for (int i = 0; i < kPhonemeCount; ++i) {
        const PhonemeRecord& p = phonemeTable[i];
        if (p.gain == 0.0f)
            continue;
        ++sets;
        EXPECT_GE(p.gain, 0.1262f) << p.name;
        EXPECT_LE(p.gain, 0.6387f) << p.name;
        for (float k : p.k)
            EXPECT_LT(std::fabs(k), 0.999f) << p.name;
    }
    EXPECT_EQ(sets, 21); // "v" and "z" each hold the one set they share
    EXPECT_STREQ(phonemeTable[21].name, "p");
    EXPECT_EQ(phonemeTable[21].unvoicedLength, 44);
    EXPECT_EQ(phonemeTable[31].preVowel, -120);
    EXPECT_FLOAT_EQ(phonemeTable[32].k[0], phonemeTable[25].k[0]) << "v and z share one set";
    EXPECT_FLOAT_EQ(phonemeTable[9].k[0], -0.9049f);
    EXPECT_FLOAT_EQ(phonemeTable[25].k[0], -0.8457f);
    EXPECT_FLOAT_EQ(phonemeTable[32].gain, 0.3f);
}

} // namespace vocal_synth_unit
