// The modulation effects' own numbers, measured from renders: where each voice of the
// ensemble and the multi-voice chorus reads as its sweep moves (impulses in, taps out), how far
// the vintage flanger's delay sweeps and how its feedback sets the input level and the loop,
// and where the vintage phaser's notches sit for each model, how far they sweep, and how the
// right channel follows the left.
#include "../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace modulation_sweeps_unit {

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

constexpr double kRate = 48000.0;

// An impulse every spacing samples, from first on, in both channels.
std::vector<float> impulseTrain(size_t frames, size_t first, size_t spacing, float height = 1.0f)
{
    std::vector<float> x(frames, 0.0f);
    for (size_t n = first; n < frames; n += spacing)
        x[n] = height;
    return x;
}

// A tap of an impulse response: where it sits (its centroid, to a fraction of a sample) and
// its weight (the sum of its samples).
struct Tap {
    double at = -1.0, weight = 0.0;
};

// The tap around the largest sample of x in [from, to), summed over the neighbours either side.
Tap largestTap(const std::vector<float>& x, size_t from, size_t to, size_t reach = 1)
{
    size_t best = from;
    for (size_t i = from; i < to; ++i)
        if (x[i] > x[best])
            best = i;
    Tap t;
    double moment = 0.0;
    for (size_t i = best - std::min(best, reach); i <= best + reach && i < x.size(); ++i) {
        t.weight += x[i];
        moment += static_cast<double>(x[i]) * static_cast<double>(i);
    }
    t.at = t.weight != 0.0 ? moment / t.weight : static_cast<double>(best);
    return t;
}

// Every tap of x in [from, to) whose peak exceeds floor: local maxima, each with the samples
// either side.
std::vector<Tap> tapsAbove(const std::vector<float>& x, size_t from, size_t to, float floor)
{
    std::vector<Tap> taps;
    for (size_t i = std::max<size_t>(from, 1); i + 1 < to; ++i) {
        if (x[i] <= floor || x[i] < x[i - 1] || x[i] <= x[i + 1])
            continue;
        Tap t;
        double moment = 0.0;
        for (size_t k = i - 1; k <= i + 2 && k < to; ++k) {
            if (x[k] <= 0.0f)
                continue;
            t.weight += x[k];
            moment += static_cast<double>(x[k]) * static_cast<double>(k);
        }
        t.at = moment / t.weight;
        taps.push_back(t);
    }
    return taps;
}

// A test name from a case's description.
template <typename Case>
std::string nameOf(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
    return name;
}

// ---------------------------------------------------------------------------------------
// Ensemble

// A voice's delay in samples: the slow bipolar sweep, the shimmer at 5, 6 and 7 times the
// LFO rate, the voice's level offset, and its share of the fixed delay.
double ensembleDelay(int voice, double p, double shimmer, double depth, double delay)
{
    const double q[3] = {p, p > 0.36 ? p - 1.36 : p + 0.64, p > -0.27 ? p - 0.73 : p + 1.27};
    const double sineFactor[3] = {5.0 * measure::kPi, 6.0 * measure::kPi, 7.0 * measure::kPi};
    const double level[3] = {0.45, 0.4, 0.35};
    const double scale[3] = {1.0, 0.9, 1.1};
    const double k = q[voice];
    return ((std::sin(sineFactor[voice] * k) + 1.0) * shimmer + (1.0 - std::fabs(k)) * k + level[voice]) * depth
           + delay * scale[voice];
}

struct EnsembleCase {
    const char* what;
    float shimmer, depthMs, delayMs, mix;
};

class EnsembleVoices : public ::testing::TestWithParam<EnsembleCase> {};

// Identical impulses in both channels. Width 100 % adds 1.5 (r1 - r2) to the left and takes it
// from the right, so voice 1 is the strongest tap on the left (2.5 of it) and voice 2 on the
// right, and voice 3 is alike on both; each must sit where its sweep puts it, every 50 ms over
// nearly three cycles of a 1 Hz LFO.
TEST_P(EnsembleVoices, EachVoiceReadsWhereItsSweepPutsItAndTheSidesDiffer)
{
    const auto c = GetParam();
    ModuleDriver d("Ensemble", static_cast<float>(kRate));
    ASSERT_NE(d.module, nullptr);
    d.set("Rate", 0.5f); // 1 Hz
    d.set("Shimmer", c.shimmer);
    d.set("Depth", std::sqrt(c.depthMs / 24.0f));
    d.set("Delay", std::sqrt(c.delayMs / 24.0f));
    d.set("Width", 1.0f);
    d.set("Mix", c.mix);
    d.prepare();
    const size_t spacing = 2400, frames = 6 * 24000;
    auto l = impulseTrain(frames, 2400, spacing), r = l;
    d.run(l, r, 480);
    ASSERT_TRUE(measure::allFinite(l) && measure::allFinite(r));
    std::vector<float> mean(frames);
    for (size_t i = 0; i < frames; ++i)
        mean[i] = 0.5f * (l[i] + r[i]);

    const double depth = c.depthMs * 0.001 * kRate, delay = c.delayMs * 0.001 * kRate + 0.001;
    const double increment = 1.0 * 2.0 * 64.0 / kRate; // per update of 64 samples
    // The LFO phase whose delay a voice reads with at sample m: each update (at samples 0, 64,
    // ...) moves the voice linearly onto its new target over the next 64 samples.
    auto phaseAt = [&](double m) { return std::fmod(increment * m / 64.0 + 1.0, 2.0) - 1.0; };
    auto delayAt = [&](int voice, double m) { return ensembleDelay(voice, phaseAt(m), c.shimmer * 0.1, depth, delay); };
    // The voices read before the frame's input is written: a delay counts from the sample
    // before, so an impulse comes out one sample after its delay.
    auto expectedAt = [&](int voice, size_t sent) {
        double at = static_cast<double>(sent);
        for (int i = 0; i < 3; ++i)
            at = static_cast<double>(sent) + 1.0 + delayAt(voice, at);
        return at;
    };
    // Both inputs feed the line, each through the wet gain.
    const double wet = 2.0 * (0.3 * c.mix - 0.15 * c.mix * c.mix);
    double sideDifference = 0.0;
    std::vector<double> heights;
    // The wet gain glides in after prepare: from the third impulse on it has arrived.
    for (size_t sent = 3 * spacing; sent + spacing <= frames; sent += spacing) {
        const size_t from = sent + 1, to = sent + spacing;
        const Tap one = largestTap(l, from, to), two = largestTap(r, from, to);
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(sent));
        const double at = expectedAt(0, sent);
        EXPECT_NEAR(one.at, at, 2.0) << "voice 1 on the left";
        EXPECT_NEAR(two.at, expectedAt(1, sent), 2.0) << "voice 2 on the right";
        // 2.5 times the line's input gain; a read whose delay grows passes the impulse slower.
        const double growth = (delayAt(0, at + 32.0) - delayAt(0, at - 32.0)) / 64.0;
        heights.push_back(one.weight * (1.0 - growth) / (2.5 * wet));
        // Voice 3 goes to both sides alike: a tap of the mean of the sides, where it is apart
        // from the other two.
        const double three = expectedAt(2, sent);
        if (std::fabs(three - at) > 6.0 && std::fabs(three - expectedAt(1, sent)) > 6.0) {
            const auto near = static_cast<size_t>(three);
            const Tap t = largestTap(mean, near - 3, near + 4);
            EXPECT_NEAR(t.at, three, 2.0) << "voice 3 on both sides";
        }
        for (size_t i = from; i < to; ++i)
            sideDifference = std::max(sideDifference, static_cast<double>(std::fabs(l[i] - r[i])));
    }
    EXPECT_GT(sideDifference, wet) << "the sides carry different voices";
    // The recirculated sum sometimes lands on a tap: the typical one shows the gain.
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    EXPECT_NEAR(heights[heights.size() / 2], 1.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, EnsembleVoices,
                         ::testing::Values(EnsembleCase{"sweep alone", 0.0f, 24.0f, 0.0f, 1.0f},
                                           EnsembleCase{"full shimmer", 1.0f, 24.0f, 0.0f, 1.0f},
                                           EnsembleCase{"half depth behind a fixed delay, half mix", 0.5f, 12.0f, 15.0f,
                                                        0.5f}),
                         nameOf<EnsembleCase>);

// ---------------------------------------------------------------------------------------
// Vintage flanger

struct FlangerRange {
    const char* what;
    float depth;
    double lowMs, highMs;
};

class VintageFlangerSweep : public ::testing::TestWithParam<FlangerRange> {};

// At the slowest rate (0.016 Hz, 62.5 s a cycle) the smoothed delay follows the triangle
// closely; an impulse every 1000 samples reads the delay out, a whole cycle long.
TEST_P(VintageFlangerSweep, TheDelaySweepsBetweenTheDepthsBounds)
{
    const auto c = GetParam();
    ModuleDriver d("VintageFlanger", static_cast<float>(kRate));
    ASSERT_NE(d.module, nullptr);
    d.set("Rate", 0.0f);
    d.set("Depth", c.depth);
    d.set("Feedback", 0.0f);
    d.set("Mix", 1.0f);
    d.prepare();
    const size_t spacing = 1000, frames = 3'000'000; // 62.5 s
    auto l = impulseTrain(frames, 0, spacing), r = l;
    d.run(l, r, 1000);
    double low = 1e9, high = -1.0, highAt = 0.0;
    for (size_t sent = 0; sent + spacing <= frames; sent += spacing) {
        const Tap t = largestTap(l, sent, sent + spacing);
        const double ms = (t.at - static_cast<double>(sent)) * 1000.0 / kRate;
        ASSERT_NEAR(t.weight, 1.0, 1e-3) << "a plain delay at full mix";
        low = std::min(low, ms);
        if (ms > high) {
            high = ms;
            highAt = static_cast<double>(sent) / kRate;
        }
    }
    const double tolerance = 0.015; // under a sample
    EXPECT_NEAR(low, c.lowMs, tolerance);
    EXPECT_NEAR(high, c.highMs, tolerance);
    if (c.highMs - c.lowMs > 1.0) {
        EXPECT_NEAR(highAt, 31.25, 0.5) << "the longest delay half a cycle in";
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, VintageFlangerSweep,
                         ::testing::Values(FlangerRange{"full depth", 1.0f, 0.1, 6.85},
                                           FlangerRange{"half depth", 0.5f, 0.275, 5.35},
                                           FlangerRange{"no depth", 0.0f, 0.8, 0.85}),
                         nameOf<FlangerRange>);

// The first arrival of an impulse carries the input gain (feedback reaches the output only a
// delay later) and the mix crossfades the dry signal against it. Later passes ring through the
// band-pass, each weaker by the loop gain, which rises with the feedback and passes 1 only
// above 91 %; there the one-sided clip holds the ringing.
TEST(VintageFlanger, FeedbackLowersTheInputAboveSixtyPercentAndSetsTheLoopGain)
{
    struct Row {
        float feedback, mix;
        double inputGain;
    };
    const Row rows[] = {{0.0f, 1.0f, 1.0}, {0.3f, 1.0f, 1.0},   {0.5f, 0.5f, 1.0},
                        {0.6f, 1.0f, 1.0}, {0.8f, 1.0f, 0.875}, {0.9f, 1.0f, 0.71875}};
    double lastPerPass = 0.0;
    for (const Row& row : rows) {
        SCOPED_TRACE("feedback " + std::to_string(row.feedback) + ", mix " + std::to_string(row.mix));
        ModuleDriver d("VintageFlanger", static_cast<float>(kRate));
        d.set("Rate", 0.0f);
        d.set("Depth", 0.0f); // 0.8 .. 0.85 ms, standing nearly still
        d.set("Feedback", row.feedback);
        d.set("Mix", row.mix);
        d.prepare();
        const float height = 1e-2f; // far inside the clip
        const size_t sent = 4800;
        auto l = measure::impulse(48000, sent, height), r = l;
        d.run(l, r, 480);
        EXPECT_NEAR(l[sent], (1.0 - row.mix) * height, 1e-9);
        const Tap first = largestTap(l, sent + 1, sent + 100);
        const double lag = first.at - static_cast<double>(sent);
        EXPECT_NEAR(lag * 1000.0 / kRate, 0.8, 0.01);
        EXPECT_NEAR(first.weight, row.mix * row.inputGain * height, 2e-3 * height);
        if (row.feedback == 0.0f)
            continue;
        auto passEnergy = [&](int k) {
            const auto from = static_cast<size_t>(static_cast<double>(sent) + (k + 0.5) * lag);
            double e = 0.0;
            for (size_t i = from; i < from + static_cast<size_t>(lag); ++i)
                e += static_cast<double>(l[i]) * l[i];
            return e;
        };
        const double perPass = std::pow(passEnergy(6) / passEnergy(2), 1.0 / 8.0);
        EXPECT_GT(perPass, lastPerPass + 0.05) << "more feedback, a stronger loop";
        EXPECT_LT(perPass, 1.0) << "the ringing dies away";
        lastPerPass = perPass;
    }
    // At full feedback the loop rings up from nothing but the filter's tiny offset, and the
    // clip holds it.
    ModuleDriver d("VintageFlanger", static_cast<float>(kRate));
    d.set("Feedback", 1.0f);
    d.set("Mix", 1.0f);
    d.prepare();
    std::vector<float> l(96000, 0.0f), r = l;
    d.run(l, r, 480);
    EXPECT_GT(measure::peak(l, 48000), 0.01f);
    EXPECT_LT(measure::peak(l, 48000), 1.0f);
}

// ---------------------------------------------------------------------------------------
// Multi-voice chorus

// The shape of a phase: a triangle 0..1 over the cycle, smoothed for "Sine".
double chorusShape(double q, bool sine)
{
    if (q > 1.0)
        q -= 2.0;
    const double t = std::fabs(q);
    return sine ? (3.0 - 2.0 * t) * t * t : t;
}

// The voices' delays in samples in the parallel variant, left voices (1, 3, 5) first.
struct ChorusVoices {
    std::vector<double> left, right;
    std::vector<double> leftGain, rightGain;
};

ChorusVoices chorusVoices(int mode, bool sine, double p, double d, double P)
{
    static const double kSineOffset[3] = {1.0 / 3.0, 0.4, 2.0 / 7.0};
    const double o = sine ? kSineOffset[mode] : (mode == 0 ? 0.5 : 1.0);
    const double pair = mode == 0 ? 0.5 : 1.0;
    const double d12 = mode == 1 && sine ? d * 20.0 / 23.0 : d;
    const double d34 = mode == 2 && sine ? d * 19.0 / 23.0 : d;
    const double p34 = mode == 1 && !sine ? 0.5 * P + 0.005 * kRate : P;
    const double d56 = d * 17.0 / 23.0;
    auto s = [sine](double q) { return chorusShape(q, sine); };
    ChorusVoices v;
    v.left = {s(p) * d12 + P, s(p + o) * d34 + p34};
    v.right = {(mode == 0 ? s(p + 2.0 * o) : 1.0 - s(p)) * d12 + P,
               (mode == 0 ? s(p + o) : 1.0 - s(p + o)) * d34 + p34};
    v.leftGain = {1.0, pair};
    v.rightGain = {1.0, pair};
    if (mode == 2) {
        v.left.push_back(s(p + 2.0 * o) * d56 + P);
        v.right.push_back((1.0 - s(p + 2.0 * o)) * d56 + P);
        v.leftGain.push_back(1.0);
        v.rightGain.push_back(1.0);
    }
    return v;
}

struct ChorusCase {
    const char* what;
    int mode; // 0, 1, 2 for 3, 4, 6 voices
    bool sine;
};

class MultiChorusVoices : public ::testing::TestWithParam<ChorusCase> {};

// Width 100 % keeps the channels apart and Mix 100 % leaves the wet signal alone; undoing
// the emphasis smoother (coefficient 1.45) leaves each voice's tap-pair read, which weighs
// an impulse by 2 (times the pair gain) around its delay. An impulse every 40 ms over one
// LFO cycle at 1 Hz: the taps on each side are its voices, where their shapes put them.
TEST_P(MultiChorusVoices, EachSideCarriesItsVoicesWhereTheirShapesPutThem)
{
    const auto c = GetParam();
    ModuleDriver d("MultiChorus", static_cast<float>(kRate));
    ASSERT_NE(d.module, nullptr);
    d.set("Rate", 0.5f);     // 1 Hz
    d.set("Depth", 1.0f);    // 24 ms
    d.set("PreDelay", 0.5f); // 6 ms
    d.set("Width", 1.0f);
    d.set("LowCut", 0.0f); // a 5 Hz split
    d.set("Mode", static_cast<float>(c.mode) * 0.5f);
    d.set("LfoWave", c.sine ? 1.0f : 0.0f);
    d.set("Mix", 1.0f);
    d.prepare();
    const size_t spacing = 1920, first = 9600, frames = first + 48000;
    auto l = impulseTrain(frames, first, spacing), r = l;
    d.run(l, r, 480);
    ASSERT_TRUE(measure::allFinite(l) && measure::allFinite(r));
    const double wet = 0.33 - 0.09669;
    auto undo = [&](const std::vector<float>& y) {
        std::vector<float> x(y.size(), 0.0f);
        for (size_t n = 1; n < y.size(); ++n)
            x[n] = static_cast<float>((y[n] + 0.45 * y[n - 1]) / 1.45 / wet);
        return x;
    };
    const auto readL = undo(l), readR = undo(r);

    const double depth = 24.0 * 0.001 * kRate, pre = 6.0 * 0.001 * kRate;
    const double increment = 1.0 * 64.0 / kRate; // per update of 32 samples
    auto phaseAt = [&](double m) { return std::fmod(increment * m / 32.0 + 1.0, 2.0) - 1.0; };
    for (size_t sent = first; sent + spacing <= frames; sent += spacing) {
        // The voices' delays when the impulse passes them, a period of updates after the phase.
        auto expected = [&](bool left) {
            ChorusVoices v = chorusVoices(c.mode, c.sine, phaseAt(static_cast<double>(sent)), depth, pre);
            std::vector<double> at = left ? v.left : v.right;
            for (int iteration = 0; iteration < 2; ++iteration)
                for (size_t k = 0; k < at.size(); ++k) {
                    const ChorusVoices w = chorusVoices(c.mode, c.sine, phaseAt(static_cast<double>(sent) + at[k]),
                                                        depth, pre);
                    at[k] = (left ? w.left : w.right)[k];
                }
            return std::make_pair(at, left ? v.leftGain : v.rightGain);
        };
        for (bool left : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (left ? " left" : " right") + " at " + std::to_string(sent));
            const auto [at, gain] = expected(left);
            const std::vector<Tap> taps = tapsAbove(left ? readL : readR, sent, sent + spacing, 0.2f);
            // Voices closer than a few samples merge into one tap: compare the separable ones.
            for (size_t k = 0; k < at.size(); ++k) {
                bool apart = true;
                for (size_t j = 0; j < at.size(); ++j)
                    apart = apart && (j == k || std::fabs(at[j] - at[k]) > 6.0);
                if (!apart)
                    continue;
                const double want = static_cast<double>(sent) + at[k];
                const auto near = std::min_element(taps.begin(), taps.end(), [&](const Tap& a, const Tap& b) {
                    return std::fabs(a.at - want) < std::fabs(b.at - want);
                });
                ASSERT_NE(near, taps.end()) << "voice " << k;
                EXPECT_NEAR(near->at, want, 2.0) << "voice " << k;
                EXPECT_NEAR(near->weight, 2.0 * gain[k], 0.25 * gain[k]) << "voice " << k;
            }
            EXPECT_LE(taps.size(), at.size()) << "no voices beyond the mode's";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MultiChorusVoices,
                         ::testing::Values(ChorusCase{"3 voices Tri", 0, false}, ChorusCase{"3 voices Sine", 0, true},
                                           ChorusCase{"4 voices Tri", 1, false}, ChorusCase{"4 voices Sine", 1, true},
                                           ChorusCase{"6 voices Sine", 2, true}),
                         nameOf<ChorusCase>);

// "Tri" with six voices feeds the right line from voices read out of the left one: a left
// input reaches the right output. Every other setting keeps the lines apart.
TEST(MultiChorus, OnlyTriWithSixVoicesCascadesTheLeftIntoTheRight)
{
    struct Row {
        int mode;
        bool sine, cascade;
    };
    for (const Row row : {Row{2, false, true}, Row{2, true, false}, Row{1, false, false}, Row{0, true, false}}) {
        ModuleDriver d("MultiChorus", static_cast<float>(kRate));
        d.set("Mode", static_cast<float>(row.mode) * 0.5f);
        d.set("LfoWave", row.sine ? 1.0f : 0.0f);
        d.set("Width", 1.0f);
        d.set("Mix", 1.0f);
        d.prepare();
        auto l = measure::noise(48000, 11), r = std::vector<float>(48000, 0.0f);
        d.run(l, r, 480);
        const double right = measure::rms(r, 9600);
        if (row.cascade)
            EXPECT_GT(right, 0.3 * measure::rms(l, 9600)) << row.mode << (row.sine ? " Sine" : " Tri");
        else
            EXPECT_LT(right, 1e-5) << row.mode << (row.sine ? " Sine" : " Tri");
    }
}

// ---------------------------------------------------------------------------------------
// Vintage phaser

// One first-order allpass (c + z^-1) / (1 + c z^-1) at angular frequency w.
std::complex<double> allpass(double c, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    return (c + z1) / (1.0 + c * z1);
}

struct PhaserModel {
    double hi, lo, ratio; // range in decades above 100 Hz; the second coefficient's ratio
    bool six;             // six equal stages ("Tron")
};

PhaserModel phaserModel(int model, double b)
{
    switch (model) {
    case 0: return {0.69 + 0.287 * b + 0.1148 * (b - b * b), 0.69 - 0.44 * b, 0.03, false};
    case 1: return {0.34 + 0.58 * b, 0.34 - 0.34 * b, 1.0, false};
    case 2: return {0.5 + 0.42 * b, 0.5 - 0.4 * b, 0.39, false};
    default: return {0.77 + 0.14 * (2.0 * b - b * b), 0.77 - 0.56 * b, 1.0, true};
    }
}

// The phaser's response at frequency f with the sweep at shape s (0: the top of the range,
// 1: its bottom): four stages a, b, a, b with the feedback g from the fourth stage's output
// back after the second, or six a stages whose output returns with g through the low cut.
std::complex<double> phaserResponse(int model, double depth, double feedback, double mix, double s, double f)
{
    const PhaserModel m = phaserModel(model, depth);
    const double e = 2.0 * measure::kPi * 100.0 * std::pow(100.0, m.hi - (m.hi - m.lo) * s) / kRate;
    const double w = 2.0 * measure::kPi * f / kRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const double wet = 2.0 * mix - mix * mix, dry = 1.0 - mix * mix;
    const std::complex<double> A = allpass(e - 1.0, w);
    std::complex<double> y;
    if (m.six) {
        const double g = 0.4 * (feedback * feedback + feedback);
        const double k = 750.0 / kRate;
        const std::complex<double> lowCut = 1.0 - k * z1 / (1.0 - (1.0 - k) * z1);
        const std::complex<double> A6 = std::pow(A, 6);
        y = A6 / (1.0 - g * z1 * A6 * lowCut);
    } else {
        const double target = -0.9 * (2.0 * feedback - feedback * feedback);
        const double g = model == 1 ? target : 0.6 * target - 0.1;
        const std::complex<double> AB = A * allpass(m.ratio * e - 1.0, w);
        y = AB * AB / (1.0 - g * AB * z1);
    }
    return dry + wet * y;
}

// Frequencies of the notches between 20 Hz and 20 kHz: minima of the magnitude below half the
// dry level (0.75 at Mix 50 %), found on a coarse grid and narrowed down to 0.05 %.
template <typename Magnitude>
std::vector<double> notches(Magnitude magnitude)
{
    const int steps = 300;
    auto at = [](double i) { return 20.0 * std::pow(1000.0, i / steps); };
    std::vector<double> m;
    for (int i = 0; i <= steps; ++i)
        m.push_back(magnitude(at(i)));
    std::vector<double> found;
    for (int i = 1; i < steps; ++i) {
        if (!(m[i] <= m[i - 1] && m[i] < m[i + 1]))
            continue;
        double a = i - 1.0, b = i + 1.0; // golden-section search in grid units
        const double g = 0.6180339887;
        double x1 = b - g * (b - a), x2 = a + g * (b - a);
        double m1 = magnitude(at(x1)), m2 = magnitude(at(x2));
        while (b - a > 0.01) {
            if (m1 < m2) {
                b = x2;
                x2 = x1;
                m2 = m1;
                x1 = b - g * (b - a);
                m1 = magnitude(at(x1));
            } else {
                a = x1;
                x1 = x2;
                m1 = m2;
                x2 = a + g * (b - a);
                m2 = magnitude(at(x2));
            }
        }
        if (std::min(m1, m2) < 0.375)
            found.push_back(at(0.5 * (a + b)));
    }
    return found;
}

// |H(f)| of the impulse response in h[from, to).
double responseAt(const std::vector<float>& h, size_t from, size_t to, double f)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * measure::kPi * f / kRate);
    std::complex<double> sum = 0.0;
    for (size_t n = to; n-- > from;)
        sum = sum * z1 + static_cast<double>(h[n]);
    return std::abs(sum);
}

const char* const kModelNames[4] = {"Vibe", "Stone", "Ninety", "Tron"};

struct NotchCase {
    const char* what;
    int model;
    float feedback;
    size_t count; // notches between 20 Hz and 20 kHz
};

class VintagePhaserNotches : public ::testing::TestWithParam<NotchCase> {};

// Without depth the notches stand still where the model's range puts them: the stage count
// gives their number (two for four stages, three for six), the stage coefficients and the
// feedback their places.
TEST_P(VintagePhaserNotches, StandWhereTheModelsStagesPutThem)
{
    const auto c = GetParam();
    ModuleDriver d("VintagePhaser", static_cast<float>(kRate));
    ASSERT_NE(d.module, nullptr);
    d.set("Depth", 0.0f);
    d.set("Feedback", c.feedback);
    d.set("Model", static_cast<float>(c.model) / 3.0f);
    d.set("Mix", 0.5f);
    d.prepare();
    const size_t sent = 24000, length = 8192;
    auto l = measure::impulse(sent + length, sent), r = l;
    d.run(l, r, 480);
    const auto measured = notches([&](double f) { return responseAt(l, sent, sent + length, f); });
    const auto expected = notches(
        [&](double f) { return std::abs(phaserResponse(c.model, 0.0, c.feedback, 0.5, 0.0, f)); });
    SCOPED_TRACE(std::string(kModelNames[c.model]) + ", feedback " + std::to_string(c.feedback));
    EXPECT_EQ(expected.size(), c.count);
    ASSERT_EQ(measured.size(), expected.size());
    for (size_t i = 0; i < measured.size(); ++i)
        EXPECT_NEAR(measured[i], expected[i], 0.01 * expected[i]) << "notch " << i;
}

INSTANTIATE_TEST_SUITE_P(Models, VintagePhaserNotches,
                         ::testing::Values(NotchCase{"Vibe", 0, 0.0f, 2}, NotchCase{"Stone", 1, 0.0f, 2},
                                           NotchCase{"Ninety", 2, 0.0f, 2}, NotchCase{"Tron", 3, 0.0f, 3},
                                           NotchCase{"Stone full feedback", 1, 1.0f, 2},
                                           NotchCase{"Ninety full feedback", 2, 1.0f, 2},
                                           NotchCase{"Tron half feedback", 3, 0.5f, 3}),
                         nameOf<NotchCase>);

// At full depth the lowest notch sweeps from where the top of the model's range puts it down
// to where its bottom does. The slowest rate (0.1 Hz) holds the filter nearly still over each
// impulse response; the LFO starts at the top and reaches the bottom half a cycle, 5 s, later.
TEST(VintagePhaser, TheLowestNotchSweepsOverTheModelsRange)
{
    for (int model : {1, 2, 3}) {
        SCOPED_TRACE(kModelNames[model]);
        ModuleDriver d("VintagePhaser", static_cast<float>(kRate));
        d.set("Rate", 0.0f);
        d.set("Depth", 1.0f);
        d.set("Model", static_cast<float>(model) / 3.0f);
        d.set("Mix", 0.5f);
        d.prepare();
        // Impulses around the bottom (5 s) and the top (10 s), one exactly at each.
        const size_t spacing = 2048, frames = 10 * 48000 + 8 * spacing;
        std::vector<size_t> sent;
        for (size_t middle : {5 * 48000, 10 * 48000})
            for (size_t k = 0; k <= 8; ++k)
                sent.push_back(middle + k * spacing - 4 * spacing);
        std::vector<float> l(frames, 0.0f);
        for (size_t at : sent)
            l[at] = 1.0f;
        auto r = l;
        d.run(l, r, 512);
        double low = 1e9, high = 0.0;
        for (size_t at : sent) {
            const auto found = notches([&](double f) { return responseAt(l, at, at + spacing, f); });
            if (found.empty())
                continue;
            low = std::min(low, found.front());
            high = std::max(high, found.front());
        }
        auto lowest = [&](double s) {
            return notches([&](double f) { return std::abs(phaserResponse(model, 1.0, 0.0, 0.5, s, f)); }).front();
        };
        EXPECT_NEAR(high, lowest(0.0), 0.04 * lowest(0.0)) << "the top of the range";
        EXPECT_NEAR(low, lowest(1.0), 0.04 * lowest(1.0)) << "the bottom of the range";
    }
}

// The right channel's sweep against the left's, read from the level a steady tone keeps in
// each: a phase offset shifts it by part of the cycle; in rate mode it runs at a quarter to
// four times the left's rate.
TEST(VintagePhaser, TheRightChannelFollowsAtItsOffsetOrItsOwnRate)
{
    struct Row {
        const char* what;
        float offsetType, offset;
        double lead;   // how far the right runs ahead, in cycles of the left
        double period; // the right's period, in seconds
    };
    const Row rows[] = {{"no offset", 0.0f, 0.5f, 0.0, 1.0},
                        {"+90 deg", 0.0f, 0.75f, 0.25, 1.0},
                        {"+180 deg", 0.0f, 1.0f, 0.5, 1.0},
                        {"-90 deg", 0.0f, 0.25f, 0.75, 1.0},
                        {"a quarter of the rate", 1.0f, 0.0f, -1.0, 4.0},
                        {"four times the rate", 1.0f, 1.0f, -1.0, 0.25}};
    const size_t window = 480; // 10 ms
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ModuleDriver d("VintagePhaser", static_cast<float>(kRate));
        d.set("Rate", 0.5f); // 1 Hz
        d.set("Depth", 1.0f);
        d.set("OffsetType", row.offsetType);
        d.set("Offset", row.offset);
        d.set("Mix", 0.5f);
        d.prepare();
        auto l = measure::sine(700.0, kRate, 11 * 48000), r = l;
        d.run(l, r, 480);
        const auto left = measure::envelope(l, window), right = measure::envelope(r, window);
        // Correlation of a with b shifted by lag windows, over the last eight seconds.
        auto correlation = [](const std::vector<double>& a, const std::vector<double>& b, size_t lag) {
            const size_t from = 100, count = 400;
            double ma = 0.0, mb = 0.0;
            for (size_t i = from; i < from + count; ++i) {
                ma += a[i];
                mb += b[i + lag];
            }
            ma /= count;
            mb /= count;
            double ab = 0.0, aa = 0.0, bb = 0.0;
            for (size_t i = from; i < from + count; ++i) {
                ab += (a[i] - ma) * (b[i + lag] - mb);
                aa += (a[i] - ma) * (a[i] - ma);
                bb += (b[i + lag] - mb) * (b[i + lag] - mb);
            }
            return ab / std::sqrt(aa * bb);
        };
        auto bestLag = [&](const std::vector<double>& a, const std::vector<double>& b, size_t from, size_t to) {
            size_t best = from;
            for (size_t lag = from; lag < to; ++lag)
                if (correlation(a, b, lag) > correlation(a, b, best))
                    best = lag;
            return best;
        };
        if (row.lead >= 0.0) {
            // The right at t matches the left lead cycles later.
            const size_t lag = bestLag(right, left, 0, 100);
            EXPECT_NEAR(static_cast<double>(lag) / 100.0, row.lead, 0.02);
        } else {
            const auto minimum = static_cast<size_t>(row.period * 100.0 * 0.75);
            const size_t period = bestLag(right, right, minimum, static_cast<size_t>(row.period * 100.0 * 1.25) + 1);
            EXPECT_NEAR(static_cast<double>(period) / 100.0, row.period, 0.02 * row.period);
            EXPECT_NEAR(static_cast<double>(bestLag(left, left, 75, 126)) / 100.0, 1.0, 0.02) << "the left at 1 Hz";
        }
    }
}

} // namespace

} // namespace modulation_sweeps_unit
