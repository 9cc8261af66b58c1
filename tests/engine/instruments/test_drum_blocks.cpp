// The drum voice's building blocks, measured as signals: table shapes and harmonics, the
// power approximation against the exact one, filter responses and sweeps, saturator curves,
// oscillator pitch and the noise sources' ranges.

#include "engine/instruments/drums/DrumFilters.h"
#include "engine/instruments/drums/DrumShapers.h"
#include "engine/instruments/drums/DrumSources.h"
#include "engine/instruments/drums/DrumWaveTables.h"
#include "engine/instruments/InstrumentMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vesk::Z6;
using namespace Vesk::Z6::Drums;
using instrumenttest::hannAmplitude;

namespace {

// Sample rate in Hz for renderSine and for the tests that don't set their own. A filter under
// renderSine must be set up for this same rate, or its corner lands off the probe.
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979;

// Amplitude of harmonic h of one table cycle, by a plain DFT over the cycle.
double tableHarmonic(const float* t, int h)
{
    // The sum covers exactly one cycle, so every harmonic completes whole turns and no window is
    // needed. The factor 2 / size turns the sum's magnitude into a sine's peak amplitude, which
    // holds for h of 1 and up; h = 0 would read twice the mean.
    double re = 0.0, im = 0.0;
    for (int i = 0; i < kWaveTableSize; ++i) {
        const double ph = 2.0 * kPi * h * i / kWaveTableSize;
        re += t[i] * std::cos(ph);
        im += t[i] * std::sin(ph);
    }
    return 2.0 * std::sqrt(re * re + im * im) / kWaveTableSize;
}

// Level of x from sample `from` to the end, which lets callers leave out a filter's settling time.
// `from` must lie below x.size(): at equality the division is 0 / 0.
double rms(const std::vector<float>& x, size_t from)
{
    double s = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        s += double(x[i]) * x[i];
    return std::sqrt(s / double(x.size() - from));
}

// Feeds a sine of amplitude 1 through a callable, one sample at a time and in order, so a filter
// captured by reference keeps its state between calls. With unit input, the output's amplitude is
// the gain itself. The phase comes from the index in double precision, so no error builds up over
// long renders.
template <class F>
std::vector<float> renderSine(double freq, size_t n, F&& through)
{
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = through(static_cast<float>(std::sin(2.0 * kPi * freq * double(i) / kRate)));
    return out;
}

// Takes an amplitude ratio, not a power: 0.7071 gives -3.01 dB. Zero gives minus infinity.
double db(double a) { return 20.0 * std::log10(a); }

} // namespace

// ---- wave tables ----

struct TableEntry {
    // 0 picks waveTable0; other values pick waveTable1.
    int table;
    int index;
    float value;
};

class DrumWaveTableEntries : public ::testing::TestWithParam<TableEntry> {};

TEST_P(DrumWaveTableEntries, MatchTheDescribedShape)
{
    const TableEntry e = GetParam();
    const float* t = e.table == 0 ? waveTable0() : waveTable1();
    EXPECT_NEAR(t[e.index], e.value, 0.006f) << "W" << e.table << "[" << e.index << "]";
}

// The indices are mostly eighths of the 10000-entry cycle: 1250 is an eighth, 2500 a quarter. Both
// tables fall first, to -1 at a quarter, cross zero at the half and reach +1 at three quarters.
// The values at 1250 and 3750 differ, so the half-waves are not symmetric about their own peaks as
// a sine's are.
INSTANTIATE_TEST_SUITE_P(
    Tables, DrumWaveTableEntries,
    ::testing::Values(TableEntry{0, 0, 0.0f}, TableEntry{0, 1250, -0.71875f}, TableEntry{0, 2449, -1.00046f},
                      TableEntry{0, 2500, -1.0f}, TableEntry{0, 3750, -0.691964f}, TableEntry{0, 5000, 0.0f},
                      TableEntry{0, 7500, 1.0f}, TableEntry{0, 7545, 1.00046f}, TableEntry{1, 0, 0.0f},
                      TableEntry{1, 1250, -0.371307f}, TableEntry{1, 2449, -1.00137f}, TableEntry{1, 2500, -1.0f},
                      TableEntry{1, 3750, -0.331323f}, TableEntry{1, 5000, 0.0f}, TableEntry{1, 7500, 1.0f}));

TEST(DrumWaveTables, AreOddAboutTheCycleAndCarryTheirHarmonics)
{
    // Entry i must be the exact negative of entry size - i. The loop starts at 1 because entry 0
    // would pair with one past the end. The middle entry, 5000, pairs with itself, which forces it
    // to zero.
    for (const float* t : {waveTable0(), waveTable1()})
        for (int i = 1; i < kWaveTableSize; ++i)
            ASSERT_EQ(t[kWaveTableSize - i], -t[i]) << i;

    const float* w0 = waveTable0();
    const double f0 = tableHarmonic(w0, 1);
    EXPECT_NEAR(tableHarmonic(w0, 2) / f0, 0.0128, 0.0015);
    EXPECT_LT(tableHarmonic(w0, 3) / f0, 0.004);
    EXPECT_NEAR(tableHarmonic(w0, 4) / f0, 0.0019, 0.0005);
    EXPECT_LT(tableHarmonic(w0, 5) / f0, 1e-4);

    const float* w1 = waveTable1();
    // This table has a strong third harmonic, so its levels are taken against the sum of first and
    // third. A share of 0.251 means the third is about a third of the first: 0.251 / 0.749 =
    // 0.335.
    const double g1 = tableHarmonic(w1, 1), g3 = tableHarmonic(w1, 3);
    EXPECT_NEAR(g3 / (g1 + g3), 0.251, 0.005);
    EXPECT_NEAR(tableHarmonic(w1, 2) / (g1 + g3), 0.02, 0.003);
}

TEST(DrumWaveTables, LookupInterpolatesAndFoldsAnyPhase)
{
    EXPECT_NEAR(lookupW0(0.25f), -1.0f, 1e-5f);
    EXPECT_NEAR(lookupW0(0.75f), 1.0f, 1e-5f);
    const float* w0 = waveTable0();
    // Position within the interval: 0.24995 x 10000 = 2499.5, so `at` is about 0.5 and the
    // expected value lies midway between entries 2499 and 2500.
    const float at = 0.24995f * kWaveTableSize - 2499.0f;
    EXPECT_NEAR(lookupW0(0.24995f), (1.0f - at) * w0[2499] + at * w0[2500], 1e-5f);
    // The last interval runs back to the first entry.
    EXPECT_NEAR(lookupW0(0.99995f), 0.5f * w0[9999], 1e-4f);
    // Negative and large phases read the same cycle instead of outside the table.
    EXPECT_NEAR(lookupW0(-0.75f), lookupW0(0.25f), 1e-4f);
    EXPECT_NEAR(lookupW1(1000.75f), lookupW1(0.75f), 1e-3f);
    // Infinity and NaN have no position in the cycle, and converting them to an integer index is
    // undefined in C++, so exactly 0 is required for them.
    EXPECT_EQ(lookupW0(std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(lookupW0(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // Phase 0.125 falls on entry 1250 of both tables, so a mix of 0.5 must give their plain
    // average: (-0.71875 - 0.371307) / 2, about -0.545.
    EXPECT_NEAR(lookupCrossfaded(0.125f, 0.5f), 0.5f * (w0[1250] + waveTable1()[1250]), 1e-5f);
}

// ---- fast power ----

TEST(DrumFastPow, FollowsThePowerFunctionWithinAFewPerMille)
{
    const float rows[][2] = {{8.0f, 1.0f / 3.0f}, {2.0f, 0.5f},    {10.0f, 2.0f}, {0.5f, 3.0f},
                             {1.5f, -2.0f},       {440.0f, 0.25f}, {0.01f, 0.5f}, {3.0f, 7.5f}};
    // Dividing by the exact power makes the tolerance relative. The same 0.5 % then allows about
    // 0.0006 on 0.5^3 = 0.125 and about 19 on 3^7.5, roughly 3788.
    for (const auto& r : rows) {
        const double exact = std::pow(double(r[0]), double(r[1]));
        EXPECT_NEAR(fastPow(r[0], r[1]) / exact, 1.0, 0.005) << r[0] << "^" << r[1];
    }
    EXPECT_NEAR(fastPow(8.0f, 1.0f / 3.0f), 2.0f, 0.01f);
}

TEST(DrumFastPow, StaysFiniteOutsideItsDomain)
{
    // Zero, negative and NaN bases must give exactly 0. This departs from std::pow, which returns
    // NaN for -4 to the power 0.5.
    EXPECT_EQ(fastPow(0.0f, 2.0f), 0.0f);
    EXPECT_EQ(fastPow(-4.0f, 0.5f), 0.0f);
    EXPECT_EQ(fastPow(std::numeric_limits<float>::quiet_NaN(), 1.0f), 0.0f);
    // 10^1000 is far beyond the largest float, about 3.4e38, so the result has to stop at a large
    // finite value instead of infinity. In the other direction it may reach zero but must not turn
    // negative.
    const float huge = fastPow(10.0f, 1000.0f);
    EXPECT_TRUE(std::isfinite(huge));
    EXPECT_GT(huge, 1e37f);
    const float tiny = fastPow(10.0f, -1000.0f);
    EXPECT_GE(tiny, 0.0f);
    EXPECT_LT(tiny, 1e-37f);
}

// ---- ladder ----

TEST(DrumLadder, FullCutoffClampsTheCoefficientAndTheInputClampShapesTheFirstStage)
{
    // Resonance is 0 here, so k is 0 and no feedback disturbs the one-sample arithmetic. With p
    // held at 0.5, g = 0.5 x 1.4 = 0.7; the clamped input gives u = 1.3333, so the first output is
    // about 0.933.
    DrumLadder ladder;
    ladder.setup(44100.0f, DrumLadder::LowPass6, 1.0f, 0.0f, 0.5f, 0.0f, true, 1.0f);
    ladder.updateCoefficients();
    EXPECT_FLOAT_EQ(ladder.g(), 0.5f * (1.0f + 0.8f * 0.5f)); // p held at 0.5
    EXPECT_FLOAT_EQ(ladder.k(), 0.0f);

    // An input far past the clamp: v = 2, so u = 2 - 8/12 and the first stage moves g x u.
    float l = 0.0f, r = 0.0f;
    ladder.process(100.0f, 0.0f, false, l, r);
    EXPECT_NEAR(l, ladder.g() * (2.0f - 8.0f / 12.0f), 1e-5f);
    EXPECT_EQ(r, l); // mono
    // The mirrored check expects a first stage at rest, so the ladder is set up again before the
    // negative input.
    ladder.setup(44100.0f, DrumLadder::LowPass6, 1.0f, 0.0f, 0.5f, 0.0f, true, 1.0f);
    ladder.updateCoefficients();
    ladder.process(-100.0f, 0.0f, false, l, r);
    EXPECT_NEAR(l, -ladder.g() * (2.0f - 8.0f / 12.0f), 1e-5f);
}

// The two rate terms in the cutoff cancel, leaving (ln 1000 - 3.1514) / 8, about 0.47. Each tap's
// cut is the level at 50 Hz minus the level at 12 kHz, and the taps must be visited from the
// gentlest slope to the steepest because each is compared with the one before.
TEST(DrumLadder, LowPassTapsPassLowsAndCutHighsByTheirSlope)
{
    // Cutoff around 1 kHz: exp(8c + 3.1514) x ... with p = f / rate roughly.
    const float cutoff = (std::log(1000.0f / 48000.0f) - 3.1514f + std::log(48000.0f)) / 8.0f;
    double previousCut = 0.0;
    for (int tap : {DrumLadder::LowPass6, DrumLadder::LowPass12, DrumLadder::LowPass18, DrumLadder::LowPass24}) {
        auto level = [&](double f) {
            // A new ladder for each frequency keeps one tone's ringing out of the next
            // measurement.
            DrumLadder ladder;
            ladder.setup(48000.0f, tap, cutoff, 0.0f, 0.5f, 0.0f, true, 1.0f);
            ladder.updateCoefficients();
            auto out = renderSine(f, 24000, [&](float x) {
                float l, r;
                ladder.process(x, x, false, l, r);
                return l;
            });
            // The first 100 ms are skipped as settling time. The remaining 0.4 s holds whole
            // cycles of both tones, so rms times the square root of 2 is the peak amplitude.
            return rms(out, 4800) * std::sqrt(2.0);
        };
        const double low = level(50.0), high = level(12000.0);
        const double cut = db(low) - db(high);
        EXPECT_GT(cut, previousCut + 10.0) << "tap " << tap; // each stage adds its slope
        previousCut = cut;
    }
    EXPECT_GT(previousCut, 60.0);
}

// The first step heads for 0.5 and is kept out of the decay measurement: the sweep is compared
// with its value after that step. One time constant, exp(-2) = 0.135 s or 6496 samples, must then
// leave exp(-1), about 37 %, of it.
TEST(DrumLadder, SweepStartsOpenAndDecaysWithItsTimeConstant)
{
    // decay 0.5: time constant exp(8 x 0.5 - 6) seconds.
    const double tau = std::exp(-2.0);
    DrumLadder ladder;
    ladder.setup(48000.0f, DrumLadder::LowPass24, 0.3f, 0.0f, 0.5f, 2.0f, false, 1.0f);
    ladder.updateCoefficients();
    const float openG = ladder.g();
    float l, r;
    ladder.process(0.0f, 0.0f, true, l, r);
    const float afterFirst = ladder.sweep();
    EXPECT_LT(afterFirst, 1.0f); // the first step heads for 0.5
    EXPECT_GT(afterFirst, 0.99f);
    const auto n = static_cast<int>(tau * 48000.0);
    for (int i = 0; i < n; ++i)
        ladder.process(0.0f, 0.0f, true, l, r);
    EXPECT_NEAR(ladder.sweep() / afterFirst, std::exp(-1.0), 0.01);
    // The coefficients have to be refreshed before g is read, so that it reflects the sweep's
    // present value.
    ladder.updateCoefficients();
    EXPECT_LT(ladder.g(), openG); // the cutoff fell with the sweep
    // Without permission to move, the sweep holds.
    const float held = ladder.sweep();
    ladder.process(0.0f, 0.0f, false, l, r);
    EXPECT_EQ(ladder.sweep(), held);
}

TEST(DrumLadder, StereoChannelsRunApartAndDryMixPassesTheInput)
{
    DrumLadder ladder;
    ladder.setup(48000.0f, DrumLadder::LowPass24, 0.5f, 0.5f, 0.5f, 0.0f, false, 1.0f);
    ladder.updateCoefficients();
    float l = 0.0f, r = 0.0f;
    // Opposite inputs into channels with equal settings must give mirrored outputs. Any leak from
    // one channel into the other would pull the two together and break the mirror.
    for (int i = 0; i < 100; ++i)
        ladder.process(0.5f, -0.5f, false, l, r);
    EXPECT_GT(l, 0.0f);
    EXPECT_LT(r, 0.0f);
    EXPECT_NEAR(l, -r, 1e-5f);

    // With the last argument, the filtered share, at 0, the very first output must equal the input
    // whatever the tap.
    ladder.setup(48000.0f, DrumLadder::BandPass, 0.5f, 0.5f, 0.5f, 0.0f, true, 0.0f);
    ladder.updateCoefficients();
    ladder.process(0.25f, 0.0f, false, l, r);
    EXPECT_FLOAT_EQ(l, 0.25f);
}

TEST(DrumLadder, FullResonanceStaysBounded)
{
    DrumLadder ladder;
    ladder.setup(48000.0f, DrumLadder::LowPass24, 0.6f, 1.0f, 0.0f, 3.0f, true, 1.0f);
    ladder.updateCoefficients();
    float l, r, peak = 0.0f;
    // Ten samples of 1 excite the filter and silence follows, so what is heard later is the
    // feedback sustaining itself. The coefficients are refreshed every 8 samples while the sweep
    // moves, which also tests stepped changes under full resonance.
    for (int i = 0; i < 48000; ++i) {
        ladder.process(i < 10 ? 1.0f : 0.0f, 0.0f, true, l, r);
        if (i % 8 == 0)
            ladder.updateCoefficients();
        ASSERT_TRUE(std::isfinite(l)) << i;
        peak = std::max(peak, std::fabs(l));
    }
    EXPECT_LT(peak, 4.0f);
}

// ---- biquads ----

struct BiquadRow {
    const char* name;
    int kind; // 0 low-pass, 1 high-pass, 2 first-order high-pass
    // Frequency of the test tone in Hz; the corner is 1000 Hz in every row.
    double probe;
    // Expected gain at the probe. Second-order example: 125 Hz is three octaves under the corner
    // at 12 dB each, about -36.1. First-order example: at half the corner the gain is 0.5 /
    // sqrt(1.25) = 0.447, or -6.99 dB.
    double expectDb;
    double tolerance;
};

class DrumBiquadResponse : public ::testing::TestWithParam<BiquadRow> {};

TEST_P(DrumBiquadResponse, MeetsItsResponseAtTheProbe)
{
    const BiquadRow row = GetParam();
    DrumBiquad bq;
    if (row.kind == 0)
        bq.setLowPass(1000.0f, 0.7071f, float(kRate));
    else if (row.kind == 1)
        bq.setHighPass(1000.0f, 0.7071f, float(kRate));
    else
        bq.setFirstOrderHighPass(1000.0f, float(kRate));
    auto out = renderSine(row.probe, 48000, [&](float x) { return bq.process(x); });
    // Measuring starts after 200 ms, once the filter's onset has died away.
    const double level = hannAmplitude(out, row.probe, kRate, 9600, out.size());
    EXPECT_NEAR(db(level), row.expectDb, row.tolerance) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sections, DrumBiquadResponse,
    ::testing::Values(BiquadRow{"lp pass", 0, 100.0, 0.0, 0.1}, BiquadRow{"lp corner", 0, 1000.0, -3.01, 0.1},
                      BiquadRow{"lp stop", 0, 8000.0, -36.3, 1.5}, BiquadRow{"hp pass", 1, 10000.0, 0.0, 0.2},
                      BiquadRow{"hp corner", 1, 1000.0, -3.01, 0.1}, BiquadRow{"hp stop", 1, 125.0, -36.1, 1.0},
                      BiquadRow{"hp1 corner", 2, 1000.0, -3.01, 0.1},
                      BiquadRow{"hp1 octave down", 2, 500.0, -6.99, 0.2}));

TEST(DrumBiquad, ResonanceMapsToQAndAbsurdSettingsStayStable)
{
    EXPECT_FLOAT_EQ(DrumBiquad::qFromResonance(0.0f), 0.5f);
    EXPECT_FLOAT_EQ(DrumBiquad::qFromResonance(1.0f), 10.5f);
    // Pairs of corner and Q: zero for both, a negative corner, a corner above half the rate, and a
    // huge corner with a negative Q. The first-order section ignores the Q and is given a rate of
    // 0 instead.
    const float settings[][2] = {{0.0f, 0.0f}, {-50.0f, 1.0f}, {30000.0f, 0.7f}, {1e9f, -3.0f}};
    Random15 rng(7);
    for (const auto& s : settings)
        for (int kind = 0; kind < 3; ++kind) {
            DrumBiquad bq;
            if (kind == 0)
                bq.setLowPass(s[0], s[1], 48000.0f);
            else if (kind == 1)
                bq.setHighPass(s[0], s[1], 48000.0f);
            else
                bq.setFirstOrderHighPass(s[0], 0.0f);
            float peak = 0.0f;
            for (int i = 0; i < 48000; ++i) {
                const float y = bq.process(rng.bipolar());
                ASSERT_TRUE(std::isfinite(y)) << s[0] << " " << s[1] << " kind " << kind;
                peak = std::max(peak, std::fabs(y));
            }
            // A wide bound that catches runaway growth; it says nothing about the proper level.
            EXPECT_LT(peak, 1000.0f) << s[0] << " " << s[1] << " kind " << kind;
        }
}

// The swing clip's high-pass sits at 0 Hz (kept at 1 Hz) at its lowest setting, under the
// offset that the swing curve adds: the section must pass a tone over that offset as the
// filter it stands for, with its slow ringing at the corner and nothing more, at every
// rate and resonance.
TEST(DrumBiquad, HighPassNearZeroHertzPassesAToneOverAnOffset)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
        for (float corner : {0.0f, 5.0f, 20.0f})
            for (float resonance : {0.0f, 1.0f}) {
                // The input is an offset of 0.3 that starts at once, plus a 200 Hz tone of 0.2, so
                // its own peak is 0.5 and the limit of 0.55 leaves little room for extra ringing.
                DrumBiquad bq;
                bq.setHighPass(corner, DrumBiquad::qFromResonance(resonance), rate);
                std::vector<float> out(size_t(3.0f * rate));
                for (size_t i = 0; i < out.size(); ++i)
                    out[i] = bq.process(0.3f + 0.2f * float(std::sin(2.0 * kPi * 200.0 * double(i) / rate)));
                float peak = 0.0f;
                for (float y : out) {
                    ASSERT_TRUE(std::isfinite(y)) << rate << " Hz, corner " << corner << ", resonance " << resonance;
                    peak = std::max(peak, std::fabs(y));
                }
                // The offset's step rings down from at most its own height, over the tone.
                EXPECT_LT(peak, 0.55f) << rate << " Hz, corner " << corner << ", resonance " << resonance;
                // Only the second half is measured, and dividing by the tone's 0.2 makes 0 dB mean
                // unchanged. The highest corner just fits the tolerance: 20 Hz at Q 0.5 lowers a
                // 200 Hz tone by 1 / 1.01, or 0.086 dB.
                EXPECT_NEAR(db(hannAmplitude(out, 200.0, rate, out.size() / 2, out.size()) / 0.2), 0.0, 0.1)
                    << rate << " Hz, corner " << corner << ", resonance " << resonance;
            }
}

// ---- saturators ----

TEST(DrumSaturators, KneeIsLinearBelowRoundAcrossAndFlatAbove)
{
    // Half-width of the knee: with the limit at 1 it runs from 0.8 to 1.2. The factor 2 acts on
    // the positive side only, so 0.3 becomes 0.6, still below the knee, while -0.3 stays as it is.
    const float w = 0.2f;
    EXPECT_FLOAT_EQ(kneeSaturate(0.3f, 2.0f, 1.0f, w), 0.6f);
    EXPECT_FLOAT_EQ(kneeSaturate(-0.3f, 2.0f, 1.0f, w), -0.3f);
    EXPECT_FLOAT_EQ(kneeSaturate(5.0f, 1.0f, 1.0f, w), 1.0f);
    EXPECT_FLOAT_EQ(kneeSaturate(-5.0f, 1.0f, 1.0f, w), -1.0f);
    // Continuous at both ends of the knee, and rising through it.
    EXPECT_NEAR(kneeSaturate(1.0f - w + 1e-4f, 1.0f, 1.0f, w), 1.0f - w, 1e-3f);
    EXPECT_NEAR(kneeSaturate(1.0f + w - 1e-4f, 1.0f, 1.0f, w), 1.0f, 1e-3f);
    float prev = 0.0f;
    for (float x = 0.0f; x < 1.5f; x += 0.01f) {
        const float y = kneeSaturate(x, 1.0f, 1.0f, w);
        // The small slack allows for rounding on the flat part, where neighbouring values should
        // be equal.
        ASSERT_GE(y, prev - 1e-6f) << x;
        prev = y;
    }
    // No knee is a hard clip, never a division by zero.
    EXPECT_FLOAT_EQ(kneeSaturate(1.0f, 1.0f, 1.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(kneeSaturate(0.5f, 1.0f, 1.0f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(kneeSaturate(-3.0f, 1.0f, 1.0f, 0.0f), -1.0f);
}

TEST(DrumSaturators, PolynomialBendsAndLimits)
{
    EXPECT_FLOAT_EQ(polySaturate(0.5f, 1.0f, 0.0f), 0.5f); // no shape: linear
    // t = -6.6667 x 0.09, about -0.6. For input 0.1 and drive 2 the driven size is 0.2, so the
    // gain is 1 - 0.6 + 0.12 = 0.52 and the output 0.052. With drive 0 the last term drops out and
    // the gain is 0.4.
    const float h = 0.3f, t = -6.6667f * h * h;
    EXPECT_NEAR(polySaturate(0.1f, 2.0f, h), (1.0f + t - t * 0.2f) * 0.1f, 1e-6f);
    EXPECT_FLOAT_EQ(polySaturate(10.0f, 3.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(polySaturate(-10.0f, 3.0f, 0.0f), -1.0f);
    EXPECT_NEAR(polySaturate(0.2f, 0.0f, h), (1.0f + t) * 0.2f, 1e-6f);
}

// ---- sources ----

TEST(DrumSources, TriangleRunsAtItsFrequencyBetweenMinusOneAndOne)
{
    for (float f : {55.0f, 440.0f, 3000.0f}) {
        DrumTriangle tri;
        std::vector<float> out(48000);
        for (auto& v : out) {
            v = tri.step(f, float(kRate));
            ASSERT_GE(v, -1.0f - 1e-5f);
            ASSERT_LE(v, 1.0f + 1e-5f);
        }
        EXPECT_NEAR(instrumenttest::fundamental(out, kRate, f), f, f * 0.002) << f;
    }
    // At -1e7 Hz the phase moves back about 208 cycles a sample, so folding has to remove many
    // whole cycles, in the negative direction, to stay in range.
    DrumTriangle tri;
    for (int i = 0; i < 1000; ++i) {
        const float v = tri.step(-1e7f, float(kRate));
        ASSERT_TRUE(v >= -1.0f - 1e-5f && v <= 1.0f + 1e-5f) << i;
    }
}

TEST(DrumSources, ThreePhaseMainRunsAtItsIncrement)
{
    DrumThreePhase osc;
    // Increments are in cycles per sample. The main output follows dx alone, while the extra
    // output sums the other two oscillators, weighted by ay and az; the amplitudes checked below
    // are those weights.
    osc.dx = 110.0f / float(kRate);
    osc.dy = 330.0f / float(kRate);
    osc.dz = 550.0f / float(kRate);
    osc.ay = 0.5f;
    osc.az = 0.25f;
    std::vector<float> main(48000), extra(48000);
    for (size_t i = 0; i < main.size(); ++i) {
        osc.step(main[i], extra[i]);
        // In 441 samples the phases advance by about 1, 3 and 5 cycles, so they run past one cycle
        // between folds. A fold that shifted a phase would smear the measured tones.
        if (i % 441 == 0)
            osc.foldPhases();
    }
    EXPECT_NEAR(instrumenttest::fundamental(main, kRate, 110.0), 110.0, 0.2);
    EXPECT_NEAR(hannAmplitude(extra, 330.0, kRate, 0, extra.size()), 0.5, 0.02);
    EXPECT_NEAR(hannAmplitude(extra, 550.0, kRate, 0, extra.size()), 0.25, 0.02);
}

TEST(DrumSources, NoiseReaderStepsWrapsAndReadsNothingOutside)
{
    // Eight steps over four values go round twice. The first step returns the first value, so a
    // step reads before it moves.
    const int16_t data[4] = {1000, -2000, 3000, 16384};
    DrumNoiseReader reader{data, 4, 0.0f};
    // Speed 100 moves one value per sample; the last interval runs back to the first value.
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(reader.step(100.0f), data[i % 4] / 32768.0f, 1e-6f) << i;
    // Halfway through the last interval the reader blends the last value with the first: 0.5 x
    // 17384 / 32768, about 0.265. Speed 0 leaves only the read.
    reader.pos = 3.5f;
    EXPECT_NEAR(reader.step(0.0f), 0.5f * (16384 + 1000) / 32768.0f, 1e-6f);

    // A reader without data, or with a position outside its data on either side, must return
    // silence instead of reading memory there.
    DrumNoiseReader empty;
    EXPECT_EQ(empty.step(100.0f), 0.0f);
    reader.pos = -7.0f;
    EXPECT_EQ(reader.step(100.0f), 0.0f);
    reader.pos = 1e30f;
    EXPECT_EQ(reader.step(100.0f), 0.0f);
}

TEST(DrumSources, SixteenBitNoiseIsCentredAndRepeatsFromItsSeed)
{
    // Both start from the same default state, so they must agree bit for bit on each draw.
    DrumNoise16 a, b;
    double sum = 0.0, sq = 0.0;
    const int n = 65536;
    for (int i = 0; i < n; ++i) {
        const float v = a.next();
        ASSERT_GE(v, -1.0f);
        ASSERT_LE(v, 1.0f);
        ASSERT_EQ(v, b.next());
        sum += v;
        sq += double(v) * v;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(std::sqrt(sq / n), 1.0 / std::sqrt(3.0), 0.02); // uniform over -1..1
    // seedRandomly must leave a state below 10000 on every draw, so it is tried 100 times.
    Random15 rng(3);
    for (int i = 0; i < 100; ++i) {
        a.seedRandomly(rng);
        ASSERT_LT(a.state, 10000);
    }
}

TEST(DrumSources, NoiseBlendMovesFromTheWaveToFilteredNoise)
{
    Random15 rng(11);
    DrumNoiseBlend blend;
    // With a noise amount of 0 the result is the first wave table at the given phase: a quarter
    // cycle gives -1, and the filter setting has no effect.
    EXPECT_FLOAT_EQ(blend.step(0.25f, 0.0f, 0.5f, rng), -1.0f);
    std::vector<float> open(48000), dull(48000);
    // Each blend keeps its own filter state, but both draw in turn from one generator. Their noise
    // therefore differs sample by sample, and only their overall levels can be compared.
    DrumNoiseBlend a, b;
    for (size_t i = 0; i < open.size(); ++i) {
        open[i] = a.step(0.0f, 1.0f, 1.0f, rng);
        dull[i] = b.step(0.0f, 1.0f, 0.01f, rng);
        ASSERT_LE(std::fabs(open[i]), 1.0f);
    }
    EXPECT_NEAR(rms(open, 0), 1.0 / std::sqrt(3.0), 0.02);
    EXPECT_LT(rms(dull, 100), 0.2 * rms(open, 0)); // the filter takes most of the noise away
}
