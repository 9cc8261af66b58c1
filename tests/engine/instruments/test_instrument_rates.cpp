// The instruments sound alike at every host rate: a constant that acts once per sample (an
// FM depth added to the phase, a DC tracker's step, a decay factor) must be set for the
// rate, or a note comes out brighter, thinner or shorter at 96 and 192 kHz than at 48.
#include "engine/instruments/InstrumentMeasure.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace instrument_rates_unit {

using enginetest::EngineModuleRig;
using enginetest::RigSettings;

namespace {

constexpr double kC3 = 130.8128;

// C3 at velocity 100 for half a second; the levels in dB of its first four harmonics
// together, of harmonics 5 to 16 together (the brightness), and of the first four in the
// last tenth of a second (what the envelope left).
struct Note {
    double low, high, late;
};

double powerDb(const std::vector<float>& x, double rate, size_t from, size_t to, int first, int last)
{
    double power = 0.0;
    for (int h = first; h <= last; ++h) {
        const double a = instrumenttest::hannAmplitude(x, kC3 * h, rate, from, to);
        power += a * a;
    }
    return 10.0 * std::log10(power + 1e-30);
}

Note play(const std::string& type, float rate)
{
    RigSettings settings;
    settings.sampleRate = rate;
    EngineModuleRig rig(type, settings);
    EXPECT_TRUE(rig.ok()) << type;
    rig.midi(0x90, 48, 100);
    const auto frames = static_cast<int32_t>(rate * 0.5f);
    const std::vector<float> out = rig.processSilence(frames, 512).left;
    const auto at = [rate](double seconds) { return static_cast<size_t>(seconds * rate); };
    return {powerDb(out, rate, at(0.1), at(0.3), 1, 4), powerDb(out, rate, at(0.1), at(0.3), 5, 16),
            powerDb(out, rate, at(0.4), at(0.5), 1, 4)};
}

class InstrumentRates : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(InstrumentRates, ANoteSoundsAlikeAt96And192Kilohertz)
{
    const std::string& type = GetParam();
    const Note at48 = play(type, 48000.0f);
    ASSERT_GT(at48.low, -80.0) << type << " plays";
    for (float rate : {96000.0f, 192000.0f}) {
        const Note n = play(type, rate);
        EXPECT_NEAR(n.low, at48.low, 1.0) << type << " at " << rate << " Hz: the fundamental and low harmonics";
        EXPECT_NEAR(n.high, at48.high, 1.5) << type << " at " << rate << " Hz: harmonics 5 to 16";
        EXPECT_NEAR(n.late, at48.late, 1.0) << type << " at " << rate << " Hz: the level after 0.4 s";
    }
}

INSTANTIATE_TEST_SUITE_P(Types, InstrumentRates,
                         ::testing::Values("FMSynth", "ElectricPianoModel", "SuperAnalog", "AnaloguePoly",
                                           "BasslineMKII", "TestSynth"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

} // namespace instrument_rates_unit
