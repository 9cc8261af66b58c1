// A note's own tuning as every pitched instrument of the library plays it: the patch's
// transposition (whole semitones) and the note's fine pitch (the offset a tuning scale
// writes into the note), measured as the pitch of the render against the same key untuned;
// and the per-note tune event (kind 0x20) of the instruments that take it, reaching a note
// the patch transposed.
//
// Not in the table: the tonewheel organ, whose keys open shared wheels (a per-note pitch
// cannot move one key's wheels; the patch's transposition still picks the wheels); the
// slice player, whose key chooses a slice; the tuning reference, which takes no notes.
#include "engine/core/SignalMeasure.h"
#include "engine/instruments/InstrumentMeasure.h"
#include "engine/instruments/SampleMapFixture.h"
#include "engine/instruments/models/PhysicalModel.h"
#include "engine/instruments/sampler/Sampler.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace instrument_tuning_unit {

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using namespace instrumenttest;

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kFrames = 24000;
constexpr int32_t kResonanceFrames = 96000;

struct TuningCase {
    const char* type;
    double a4; // what key 69 plays untuned, Hz (the search for each pitch starts from it)
    std::function<void(EngineModuleRig&)> setUp;
    bool resonance = false; // rings noise at the pitch rather than playing a periodic tone
};

void PrintTo(const TuningCase& c, std::ostream* os) { *os << c.type; }

const SampleMapFixture& sineMap()
{
    static const SampleMapFixture map("tuning-sine");
    return map;
}

const SampleMapFixture& pluckMap()
{
    static const SampleMapFixture map("tuning-pluck", false, SampleMapFixture::pluck());
    return map;
}

void load(EngineModuleRig& rig, int32_t id, const std::string& path)
{
    rig.module()->setData(id, path.c_str(), static_cast<int32_t>(path.size() + 1));
}

// A drum kettle alone, a pure fundamental: its pitch follows the key from key 48.
void kettle(EngineModuleRig& rig)
{
    for (const char* name : {"KOn", "MK9On", "MGnOn", "MGn2On", "MKt2On", "MSm1On", "MSm2On", "MSm3On", "MRmOn"})
        rig.set(name, 0.0f);
    rig.set("MKtOn", 1.0f);
    rig.set("MKtHarmLevel", 0.0f);
    rig.set("MKtPitch", 0.0f);
    rig.set("MKtDecay", 0.8f);
}

// The key played, then the tune event for it when one is given (NaN: none); the render.
std::vector<float> play(const TuningCase& c, const Z6NoteEvent& note, float tune = NAN)
{
    EngineModuleRig rig(c.type, enginetest::RigSettings{static_cast<float>(kRate)});
    EXPECT_TRUE(rig.ok()) << c.type;
    if (!rig.ok())
        return {};
    if (c.setUp)
        c.setUp(rig);
    rig.processSilence(480, 480);
    rig.module()->handleMidiEvent(note.bytes(), 0, false);
    if (!std::isnan(tune)) {
        uint8_t event[32] = {EventKind::KeyPitchOffset, note.key};
        std::memcpy(event + 4, &tune, 4);
        rig.module()->handleMidiEvent(event, 0, false);
    }
    return rig.processSilence(c.resonance ? kResonanceFrames : kFrames, 480).left;
}

// The peak within 6 % of expected of the power spectrum averaged over half-overlapping Hann
// segments (padded four times), placed between bins by a parabola through the log powers.
double resonancePeak(const std::vector<float>& x, double expected)
{
    constexpr size_t kSegment = 16384, kPadded = 4 * kSegment;
    std::vector<double> power(kPadded / 2, 0.0);
    for (size_t start = 4800; start + kSegment <= x.size(); start += kSegment / 2) {
        std::vector<std::complex<double>> s(kPadded);
        for (size_t i = 0; i < kSegment; ++i)
            s[i] = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * measure::kPi * static_cast<double>(i) / kSegment));
        testsignal::fft(s);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += std::norm(s[k]);
    }
    const double bin = kRate / static_cast<double>(kPadded);
    size_t best = static_cast<size_t>(0.94 * expected / bin);
    for (size_t k = best; k <= static_cast<size_t>(1.06 * expected / bin); ++k)
        if (power[k] > power[best])
            best = k;
    // The centroid of the power within 2 % of the peak.
    const auto span = static_cast<size_t>(0.02 * static_cast<double>(best));
    double sum = 0.0, moment = 0.0;
    for (size_t k = best - span; k <= best + span; ++k) {
        sum += power[k];
        moment += power[k] * static_cast<double>(k);
    }
    return moment / sum * bin;
}

double pitchOf(const TuningCase& c, const std::vector<float>& out, double expected)
{
    return c.resonance ? resonancePeak(out, expected) : fundamental(out, kRate, expected, 4800, out.size());
}

const TuningCase kInstruments[] = {
    {"FMSynth", 440.0, nullptr},
    {"TestSynth", 440.0, nullptr},
    {"VintageBassline", 110.0, nullptr},
    {"BasslineMKII", 110.0, nullptr},
    {"ElectricPianoModel", 110.0, nullptr},
    {"AnaloguePoly", 110.0, nullptr},
    {"SuperAnalog", 440.0, nullptr},
    {"VocalCords", 440.0, nullptr},
    {"Sampler", 440.0, [](EngineModuleRig& rig) { load(rig, Sampler::Content, sineMap().map()); }},
    {"PhysicalModel", 440.0, [](EngineModuleRig& rig) { load(rig, PhysicalModel::Content, pluckMap().map()); }},
    {"DrumSynth", (30.0 + 970.0 * 0.1) * std::pow(2.0, 21.0 / 12.0), kettle}, // 127 Hz at key 48
};

class NoteTuning : public ::testing::TestWithParam<TuningCase> {};

} // namespace

TEST_P(NoteTuning, TranspositionAndFinePitchMoveTheNote)
{
    const TuningCase& c = GetParam();
    const double untuned = pitchOf(c, play(c, note(69, 100)), c.a4);
    ASSERT_GT(untuned, 0.0) << c.type;
    // As a scale sends them: whole semitones into the transposition, the rest as fine pitch.
    const struct {
        int32_t transpose;
        float fine;
    } tunings[] = {{0, -0.5f}, {-1, 0.25f}, {2, -0.1f}};
    for (const auto& t : tunings) {
        const double semitones = t.transpose + static_cast<double>(t.fine);
        const double expected = untuned * std::pow(2.0, semitones / 12.0);
        const double measured = pitchOf(c, play(c, note(69, 100, t.transpose, t.fine)), expected);
        EXPECT_NEAR(cents(measured, untuned), 100.0 * semitones, 2.0)
            << c.type << ": transposition " << t.transpose << ", fine " << t.fine;
    }
}

INSTANTIATE_TEST_SUITE_P(Instruments, NoteTuning, ::testing::ValuesIn(kInstruments),
                         [](const ::testing::TestParamInfo<TuningCase>& row) { return std::string(row.param.type); });

// The audio-input synthesizer rings its own noise in a resonance at the note's pitch; a
// noise-driven peak is found only to a few cents, but the same noise rung at the same pitch
// is the same sound: a fine pitch of whole semitones sounds as the same transposition.
TEST(NoteTuning, AFinePitchRingsTheInputSynthsResonanceAsATranspositionDoes)
{
    const TuningCase reso{"AudioInputSynth", 440.0,
                          [](EngineModuleRig& rig) {
                              rig.set("Input", 1.0f); // its own noise
                              rig.set("Thru", 0.0f);
                              rig.set("Mode", 1.0f); // "Reso"
                          },
                          true};
    for (int32_t semitones : {-1, 2}) {
        const double aim = 440.0 * std::pow(2.0, semitones / 12.0);
        const double transposed = pitchOf(reso, play(reso, note(69, 100, semitones)), aim);
        const double fine = pitchOf(reso, play(reso, note(69, 100, 0, static_cast<float>(semitones))), aim);
        EXPECT_NEAR(cents(transposed, aim), 0.0, 10.0) << semitones;
        EXPECT_NEAR(cents(fine, transposed), 0.0, 0.5) << semitones;
    }
}

// The instruments that take the per-note tune event retune the note of the event's key,
// also when the patch transposed that note.
TEST(TuneEvent, RetunesTheNoteOfItsKeyAsThePatchSoundsIt)
{
    for (const TuningCase& c : kInstruments) {
        if (std::string(c.type) != "ElectricPianoModel" && std::string(c.type) != "AnaloguePoly")
            continue;
        const double untuned = pitchOf(c, play(c, note(69, 100)), c.a4);
        for (int32_t transpose : {0, -1}) {
            const double semitones = transpose + 0.5;
            const double expected = untuned * std::pow(2.0, semitones / 12.0);
            const double measured = pitchOf(c, play(c, note(69, 100, transpose), 0.5f), expected);
            EXPECT_NEAR(cents(measured, untuned), 100.0 * semitones, 2.0) << c.type << ", transposition " << transpose;
        }
    }
}

} // namespace instrument_tuning_unit
