// The dynamics modules measured as sound: gate levels and attack/hold/release times and a
// jumping key high-pass, the de-esser's crossover, limit and click-free tuning, the safety
// limiter's ceiling and look-ahead envelope, the maximizer's latency, ceiling and reduction,
// and the log-domain compressor's static curve and attack/release times.
#include "engine/effects/tone/dynamics/DeEsser.h"
#include "engine/effects/tone/dynamics/Dyn3Compressor.h"
#include "engine/effects/tone/dynamics/Gate.h"
#include "engine/effects/tone/dynamics/Maximizer.h"
#include "engine/effects/tone/dynamics/SafetyLimiter.h"
#include "framework/ParameterType.h"

#include "../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

namespace dynamics_unit {

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

constexpr float kRate = 48000.0f;

std::vector<float> constant(size_t frames, float v) { return std::vector<float>(frames, v); }

// Runs mono material through both channels; answers the left output.
std::vector<float> render(ModuleDriver& d, std::vector<float> in, int32_t block = 480)
{
    auto r = in;
    d.run(in, r, block);
    return in;
}

float floatData(vqDSP* m, int32_t id)
{
    int32_t length = 0;
    const auto* v = static_cast<const float*>(m->getData(id, &length));
    return v && length == 4 ? *v : -1.0f;
}

int32_t intData(vqDSP* m, int32_t id)
{
    int32_t length = 0;
    const auto* v = static_cast<const int32_t*>(m->getData(id, &length));
    return v && length == 4 ? *v : -1;
}

// The normalised value of an exponential time parameter min..max showing t seconds.
float expValue(double t, double minimum, double maximum)
{
    return static_cast<float>(std::log(t / minimum) / std::log(maximum / minimum));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Gate

TEST(Gate, FullRangeBringsAToneBelowTheThresholdUnderMinus100dB)
{
    ModuleDriver d("Gate");
    ASSERT_NE(d.module, nullptr);
    // Threshold -30 dB and Range +100 % are the defaults.
    auto loud = measure::sine(1000.0, kRate, 24000, std::pow(10.0, -10.0 / 20.0));
    auto quiet = measure::sine(1000.0, kRate, 48000, std::pow(10.0, -40.0 / 20.0));
    std::vector<float> in = loud;
    in.insert(in.end(), quiet.begin(), quiet.end());
    const auto out = render(d, in);
    EXPECT_NEAR(measure::toDb(measure::rms(out, 12000, 24000) / measure::rms(in, 12000, 24000)), 0.0, 0.01)
        << "open above the threshold";
    // Hold 0.1 s, release 10 ms: half a second later the tone is gone.
    EXPECT_LT(measure::toDb(measure::peak(out, 24000 + 24000)), -100.0);
}

TEST(Gate, AttackHoldAndReleaseFollowTheirTimes)
{
    ModuleDriver d("Gate");
    d.set("Attack", expValue(0.001, 0.00001, 1.0)); // 1 ms
    // Gain from 0 towards 1 on a loud DC: 1 - 1/e after one attack time.
    auto in = constant(9600, 0.5f);
    auto low = constant(9600, 0.01f); // -40 dB: below the threshold
    in.insert(in.end(), low.begin(), low.end());
    const auto out = render(d, in);
    EXPECT_NEAR(out[47] / 0.5f, 1.0 - std::exp(-1.0), 0.01) << "attack";
    const size_t drop = 9600, hold = 4800; // Hold 0.1 s
    EXPECT_NEAR(out[drop + hold - 20] / 0.01f, 1.0, 0.001) << "still held";
    // Release 10 ms: 1/e one release time after the hold ran out.
    EXPECT_NEAR(out[drop + hold + 480] / 0.01f, std::exp(-1.0), 0.01) << "release";
}

TEST(Gate, ZeroRangePassesAndMinusFullRangeDucks)
{
    {
        ModuleDriver d("Gate");
        d.set("Range", 0.5f);                                      // 0 %
        d.prepare();                                               // the levels start at their targets
        const auto in = measure::sine(300.0, kRate, 24000, 0.001); // far below the threshold
        const auto out = render(d, in);
        for (size_t i = 4800; i < out.size(); i += 37)
            ASSERT_NEAR(out[i], in[i], 1e-6f);
    }
    ModuleDriver d("Gate");
    d.set("Range", 0.0f); // -100 %: mutes while above the threshold
    d.prepare();
    auto in = measure::sine(300.0, kRate, 24000, 0.5);
    auto quiet = measure::sine(300.0, kRate, 24000, 0.01);
    in.insert(in.end(), quiet.begin(), quiet.end());
    const auto out = render(d, in);
    EXPECT_LT(measure::toDb(measure::peak(out, 4800, 24000)), -100.0);
    EXPECT_NEAR(measure::rms(out, 24000 + 12000) / measure::rms(in, 24000 + 12000), 1.0, 0.01)
        << "below the threshold it passes after hold and release";
}

TEST(Gate, ListenOutputsTheFilteredKey)
{
    auto keyLevel = [](double frequency) {
        ModuleDriver d("Gate");
        d.set("KeyFilter", 1.0f);                           // "Listen"
        d.set("Highpass", expValue(2000.0, 20.0, 20000.0)); // 2 kHz
        d.set("Range", 0.5f);
        const auto in = measure::sine(frequency, kRate, 24000, 0.5);
        const auto out = render(d, in);
        return measure::toDb(measure::rms(out, 12000) / measure::rms(in, 12000));
    };
    EXPECT_NEAR(keyLevel(8000.0), 0.0, 1.0);
    EXPECT_LT(keyLevel(200.0), -30.0) << "the key high-pass removes the low tone";
}

// The key high-pass spans ten octaves: automation that throws it from end to end must neither
// ring the key filter into a burst nor overflow it into a key that never again opens the gate.
TEST(Gate, AJumpingKeyHighpassNeitherBurstsNorLocksTheGate)
{
    struct Case {
        const char* what;
        float key;    // "KeyFilter"
        size_t every; // frames between the switches of "Highpass" from end to end
    };
    const auto second = static_cast<size_t>(kRate);
    for (const Case& c : {Case{"listening, switched every 32 frames", 1.0f, 32},
                          Case{"listening, switched every 2048 frames", 1.0f, 2048},
                          Case{"keyed, switched every 32 frames", 0.5f, 32}}) {
        SCOPED_TRACE(c.what);
        ModuleDriver d("Gate", kRate), still("Gate", kRate);
        for (ModuleDriver* g : {&d, &still}) {
            g->set("KeyFilter", c.key);
            g->set("Highpass", 0.0f);
            g->prepare();
        }
        // Three seconds switched, then two at rest.
        auto l = measure::noise(5 * second, 9, 0.5f);
        auto r = l;
        auto sl = l, sr = l;
        for (size_t at = 0; at < l.size(); at += 32) {
            if (at <= 3 * second)
                d.set("Highpass", at < 3 * second && at / c.every % 2 != 0 ? 1.0f : 0.0f);
            d.block(l.data() + at, r.data() + at, 32);
        }
        still.run(sl, sr, 32);
        EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r));
        EXPECT_LT(measure::peak(l, 0, 3 * second), 2.0f) << "the input peaks at 0.5";
        EXPECT_NEAR(measure::toDb(measure::rms(l, 4 * second) / measure::rms(sl, 4 * second)), 0.0, 0.5)
            << "the level a second after the switching";
    }
}

TEST(Gate, ShorteningHoldCutsTheRunningHoldAndTheStateReportsIt)
{
    ModuleDriver d("Gate");
    d.set("Hold", 1.0f); // 10 s
    auto loud = constant(480, 0.5f), loudR = loud;
    d.block(loud.data(), loudR.data(), 480);
    EXPECT_EQ(intData(d.module, Gate::kStateId), 2) << "triggered";
    auto low = constant(480, 0.01f), lowR = low;
    d.block(low.data(), lowR.data(), 480);
    EXPECT_EQ(intData(d.module, Gate::kStateId), 1) << "holding";
    EXPECT_NEAR(low[479], 0.01f, 1e-6f);
    d.set("Hold", 0.0f); // 1 ms: the running hold is cut at the next block
    low = constant(4800, 0.01f);
    lowR = low;
    d.block(low.data(), lowR.data(), 4800);
    EXPECT_LT(low[4799], 0.01f * 1e-3f);
}

TEST(Gate, SilenceAfterTheTailCountsTheHoldDownThenReleases)
{
    ModuleDriver d("Gate");
    d.set("Hold", 0.75f); // 1 s
    auto loud = constant(4800, 0.5f), loudR = loud;
    d.run(loud, loudR, 480);
    const int32_t holdLength = static_cast<int32_t>(0.001f * std::exp(9.21034f * 0.75f) * kRate);
    std::vector<float> l(480), r(480);
    int32_t counted = 0;
    uint32_t flags = 0;
    // 0.2 s of tail (processed), then silent blocks until the hold is spent, then one more.
    while (counted < holdLength + 480) {
        // Silence while the tail runs (9600 samples), then a sentinel that the silent
        // blocks must not overwrite.
        const float fill = counted < 9600 ? 0.0f : 0.25f;
        std::fill(l.begin(), l.end(), fill);
        std::fill(r.begin(), r.end(), fill);
        flags = d.block(l.data(), r.data(), 480, ProcessFlag::InputSilent);
        counted += 480;
    }
    EXPECT_TRUE(flags & ProcessFlag::OutputSilent);
    EXPECT_EQ(l[0], 0.25f) << "outputs left untouched";
    const int32_t released = counted - holdLength;
    std::vector<float> one(1, 0.01f), oneR(1, 0.01f);
    d.block(one.data(), oneR.data(), 1);
    const double c = 1.0 - std::exp(-1.0 / (0.01 * kRate));
    EXPECT_NEAR(one[0] / 0.01, std::pow(1.0 - c, released + 1), 0.01);
}

// ---------------------------------------------------------------------------------------
// De-esser

TEST(DeEsser, QuietMaterialPassesThroughTheRecombinedCrossover)
{
    for (double f : {200.0, 1000.0, 4000.0, 10000.0}) {
        ModuleDriver d("DeEsser");
        const auto in = measure::sine(f, kRate, 24000, 0.01); // -40 dB
        const auto out = render(d, in);
        EXPECT_NEAR(measure::toDb(measure::rms(out, 12000) / measure::rms(in, 12000)), 0.0, 0.05) << f;
    }
}

TEST(DeEsser, TheHighBandIsHeldAtTheThresholdAndTheLowBandPasses)
{
    ModuleDriver d("DeEsser");
    const auto hiss = measure::sine(10000.0, kRate, 24000, 0.316); // -10 dB
    const auto out = render(d, hiss);
    EXPECT_NEAR(measure::toDb(measure::peak(out, 12000)), -30.0, 1.5) << "limited at the -30 dB threshold";
    EXPECT_LT(floatData(d.module, DeEsser::kMeterId), 0.2f);

    ModuleDriver low("DeEsser");
    const auto voice = measure::sine(300.0, kRate, 24000, 0.316);
    const auto passed = render(low, voice);
    EXPECT_NEAR(measure::toDb(measure::rms(passed, 12000) / measure::rms(voice, 12000)), 0.0, 0.5);
}

TEST(DeEsser, PressureBoostsAQuietHighBandAndListenOutputsItUntouched)
{
    ModuleDriver d("DeEsser");
    d.set("Pressure", 1.0f); // 20 dB
    d.set("Thresh", 1.0f);   // 0 dB: nothing reaches it here
    const auto in = measure::sine(10000.0, kRate, 24000, 0.01);
    const auto out = render(d, in);
    EXPECT_NEAR(measure::toDb(measure::rms(out, 12000) / measure::rms(in, 12000)), 20.0, 0.3);

    ModuleDriver listen("DeEsser");
    listen.set("Mode", 1.0f);
    const auto loud = measure::sine(10000.0, kRate, 24000, 0.316);
    const auto key = render(listen, loud);
    EXPECT_NEAR(measure::toDb(measure::rms(key, 12000) / measure::rms(loud, 12000)), 0.0, 0.3)
        << "the high band, not limited";
}

// The tune text is the crossover: there the high band the listen switch plays is 3 dB down,
// an octave above it within 1 dB of the input, at every rate.
TEST(DeEsser, TheTuneTextIsTheCrossover)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (const char* text : {"2 kHz", "6 kHz"}) {
            ModuleDriver d("DeEsser", rate);
            d.set("Mode", 1.0f);
            d.set("Freq", d.module->getParameterInfo(d.index("Freq"))->type->parseText(text, 0.5f));
            const double f = std::atof(text) * 1000.0;
            const auto in = measure::sine(f, rate, static_cast<size_t>(rate / 2), 0.01);
            const auto key = render(d, in);
            const size_t from = static_cast<size_t>(rate / 4);
            EXPECT_NEAR(measure::toDb(measure::rms(key, from) / measure::rms(in, from)), -3.01, 0.3)
                << text << " at " << rate << " Hz";
            const auto above = measure::sine(2.0 * f, rate, static_cast<size_t>(rate / 2), 0.01);
            ModuleDriver o("DeEsser", rate);
            o.set("Mode", 1.0f);
            o.set("Freq", d.module->getParameter(d.index("Freq")));
            EXPECT_GT(measure::toDb(measure::rms(render(o, above), from) / measure::rms(above, from)), -1.0) << text;
        }
}

TEST(DeEsser, TheMeterRepeatsItsAnswerWithoutABlock)
{
    ModuleDriver d("DeEsser");
    render(d, measure::sine(10000.0, kRate, 4800, 0.316));
    const float first = floatData(d.module, DeEsser::kMeterId);
    EXPECT_LT(first, 1.0f);
    EXPECT_EQ(floatData(d.module, DeEsser::kMeterId), first);
}

// ---------------------------------------------------------------------------------------
// Safety limiter

// Turning "Tune" from end to end moves the crossover four octaves: the bands must follow
// without a click that stands out of the signal.
TEST(DeEsser, ATuneTurnedFromEndToEndDoesNotClick)
{
    for (const auto& [from, to] : {std::pair{1.0f, 0.0f}, std::pair{0.0f, 1.0f}}) {
        SCOPED_TRACE("Tune " + std::to_string(from) + " to " + std::to_string(to));
        ModuleDriver d("DeEsser", kRate);
        d.set("Freq", from);
        d.prepare();
        const auto second = static_cast<size_t>(kRate);
        auto l = measure::noise(2 * second, 21, 0.5f);
        auto r = l;
        for (size_t at = 0; at < l.size(); at += 64) {
            if (at == second)
                d.set("Freq", to);
            d.block(l.data() + at, r.data() + at, 64);
        }
        const float held = std::max(measure::peak(l, second / 2, second), measure::peak(l, 3 * second / 2));
        EXPECT_LT(measure::peak(l, second, second + second / 20), 1.25f * held) << "the step, against " << held;
    }
}

TEST(SafetyLimiter, NoiseWithPeaksUpToFourStaysAtFullScale)
{
    for (int32_t block : {1536, 441, 1}) {
        ModuleDriver d("SafetyLimiter");
        auto l = measure::noise(48000, 7, 4.0f);
        auto r = measure::noise(48000, 8, 4.0f);
        d.run(l, r, block);
        EXPECT_LE(measure::peak(l), 1.0f) << block;
        EXPECT_LE(measure::peak(r), 1.0f) << block;
    }
}

TEST(SafetyLimiter, AMinus6dBSinePassesUnchanged)
{
    ModuleDriver d("SafetyLimiter");
    const auto in = measure::sine(997.0, kRate, 48000, 0.5);
    auto l = in, r = in;
    d.run(l, r, 512);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(l[i], in[i]) << i;
}

TEST(SafetyLimiter, ReductionStartsAheadOfASpikeAlongTheAttackPole)
{
    ModuleDriver d("SafetyLimiter");
    auto l = constant(512, 0.25f), r = constant(512, 0.25f);
    l[511] = 2.0f;
    d.block(l.data(), r.data(), 512);
    EXPECT_FLOAT_EQ(l[511], 2.0f / 2.01f) << "the spike at full scale (left counts 0.01 higher)";
    const double t = 0.00001 * std::exp(11.5129 * 0.5); // 3.16 ms
    const double pole = std::exp(-1.0 / (t * kRate));
    for (int n : {5, 40, 100}) {
        const double e = std::max(2.01 * std::pow(pole, n), 1.0);
        EXPECT_NEAR(r[511 - n], 0.25 / e, 1e-4) << n << " samples ahead";
    }

    ModuleDriver fast("SafetyLimiter");
    fast.set("Attack", 0.0f);
    l = constant(512, 0.25f);
    r = constant(512, 0.25f);
    r[300] = 2.0f;
    fast.block(l.data(), r.data(), 512);
    EXPECT_EQ(l[299], 0.25f) << "no look-ahead below 0.01";
    EXPECT_FLOAT_EQ(r[300], 1.0f);
}

TEST(SafetyLimiter, TheEnvelopeReleasesTowards099)
{
    ModuleDriver d("SafetyLimiter");
    d.set("Release", 0.25f); // 10 ms
    auto l = constant(4096, 0.5f), r = constant(4096, 0.5f);
    r[0] = 3.0f;
    d.block(l.data(), r.data(), 4096); // longer than the maximum block: runs in pieces
    const double c = 1.0 - std::exp(-1.0 / (0.001 * std::exp(9.21034 * 0.25) * kRate));
    for (int n : {1, 100, 1000}) {
        const double e = 0.99 + (3.0 - 0.99) * std::pow(1.0 - c, n);
        EXPECT_NEAR(r[n], e > 1.0 ? 0.5 / e : 0.5, 2e-4) << n;
    }
    EXPECT_EQ(r[4000], 0.5f) << "reduction ends once the envelope is at or below 1";

    // Left counts 0.01 higher: 0.995 on the left is limited, on the right it passes.
    ModuleDriver side("SafetyLimiter");
    l = constant(64, 0.0f);
    r = constant(64, 0.0f);
    l[10] = 0.995f;
    side.block(l.data(), r.data(), 64);
    EXPECT_LT(l[10], 0.995f);
    ModuleDriver other("SafetyLimiter");
    l = constant(64, 0.0f);
    r = constant(64, 0.0f);
    r[10] = 0.995f;
    other.block(l.data(), r.data(), 64);
    EXPECT_EQ(r[10], 0.995f);
}

// ---------------------------------------------------------------------------------------
// Maximizer

TEST(Maximizer, TheFirstLatencyQueryFixesTheLookAhead)
{
    ModuleDriver d("Maximizer", 44100.0f);
    RecordingObserver* observer = new RecordingObserver;
    ASSERT_TRUE(d.module->installObserver(observer));
    EXPECT_EQ(intData(d.module, Maximizer::kLatencyTag), 104);
    EXPECT_FLOAT_EQ(d.module->getParameter(Maximizer::LookAhead), 0.35f);
    ASSERT_FALSE(observer->changes.empty());
    EXPECT_EQ(observer->changes.back().index, Maximizer::LookAhead);
    EXPECT_FALSE(d.module->setData(Maximizer::kFixLookAheadTag, nullptr, 0)) << "only once";
    d.set("LookAhead", 1.0f); // 20 ms: later changes still move the latency
    EXPECT_EQ(intData(d.module, Maximizer::kLatencyTag), 880);
    EXPECT_EQ(Maximizer::segmentLength(0.0f, 44100.0f), 1) << "short mode: D = 8";
}

TEST(Maximizer, TheOutputIsDelayedByTheLatency)
{
    for (float lookAhead : {0.0f, 0.35f, 1.0f}) {
        ModuleDriver d("Maximizer", 44100.0f);
        d.set("LookAhead", lookAhead);
        d.set("Threshold", 1.0f); // 0 dB: no drive
        d.prepare();              // the read heads start at the new look-ahead
        const size_t delay = static_cast<size_t>(8 * Maximizer::segmentLength(lookAhead, 44100.0f));
        // 4096 is longer than the maximum block (1536): the module runs it in pieces.
        for (int32_t block : {512, 4096}) {
            d.prepare();
            auto l = measure::impulse(8192, 100, 0.1f), r = l;
            d.run(l, r, block);
            EXPECT_EQ(measure::argPeak(l), 100 + delay) << lookAhead << ", block " << block;
            // The lines hold (L + R) +- side: twice the impulse, under the -5 dB ceiling.
            EXPECT_NEAR(l[100 + delay], 0.2f * 0.99f * std::pow(10.0f, -5.0f / 20.0f), 1e-3f);
        }
    }
}

TEST(Maximizer, TheOutputPeakStaysAtOrBelowTheCeiling)
{
    ModuleDriver d("Maximizer", 44100.0f);
    ASSERT_EQ(intData(d.module, Maximizer::kLatencyTag), 104); // look-ahead mode
    d.prepare();
    auto l = measure::noise(88200, 3, 0.5f), r = measure::noise(88200, 4, 0.5f);
    for (size_t i = 1000; i < l.size(); i += 3001)
        l[i] = r[i] = 1.0f; // spikes 26 dB over the -20 dB threshold
    d.run(l, r, 441);
    const float ceiling = 0.99f * std::pow(10.0f, -5.0f / 20.0f);
    EXPECT_LE(measure::peak(l), ceiling * 1.0001f);
    EXPECT_LE(measure::peak(r), ceiling * 1.0001f);
    EXPECT_GT(measure::peak(l), ceiling * 0.9f) << "loud material reaches the ceiling";
    EXPECT_LT(floatData(d.module, Maximizer::kReductionTag), 0.9f);
}

TEST(Maximizer, ReductionMetersReadTheGainOnA40dBScale)
{
    ModuleDriver d("Maximizer", 44100.0f);
    intData(d.module, Maximizer::kLatencyTag);
    d.set("Threshold", 1.0f);
    d.set("Ceiling", 1.0f);
    d.prepare();
    auto l = measure::sine(200.0, 44100.0, 44100, 0.8), r = l; // lines peak at 1.6
    d.run(l, r, 441);
    EXPECT_NEAR(measure::peak(l, 22050), 0.99f, 0.01f);
    const float v = floatData(d.module, Maximizer::kReductionLeftTag);
    EXPECT_NEAR(v, -std::log(1.0 / 1.6) * 0.2171, 0.01);
    EXPECT_FLOAT_EQ(floatData(d.module, Maximizer::kReductionRightTag), v) << "repeats the last reading";
    EXPECT_NEAR(floatData(d.module, Maximizer::kInputMeterTag), 0.8f, 1e-3f);
}

// The release text is the time constant the gain recovers with, at every rate: a loud passage
// under reduction, then a quiet one that needs none, the gain read off the reduction meter.
TEST(Maximizer, TheReleaseTextIsTheRecoverysTimeConstant)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        ModuleDriver d("Maximizer", rate);
        intData(d.module, Maximizer::kLatencyTag);
        d.set("Threshold", 1.0f);
        d.set("Ceiling", 1.0f);
        d.set("LookAhead", 0.0f);
        d.setText("Release", "200 ms");
        d.prepare();
        auto l = measure::sine(200.0, rate, static_cast<size_t>(rate / 2), 0.8), r = l; // lines peak at 1.6
        d.run(l, r, 64);
        floatData(d.module, Maximizer::kReductionLeftTag);
        const auto quiet = measure::sine(200.0, rate, static_cast<size_t>(3 * rate), 0.1);
        std::vector<double> gain;
        for (size_t at = 0; at + 64 <= quiet.size(); at += 64) {
            std::vector<float> bl(quiet.begin() + static_cast<std::ptrdiff_t>(at),
                                  quiet.begin() + static_cast<std::ptrdiff_t>(at + 64)),
                br = bl;
            d.block(bl.data(), br.data(), 64);
            gain.push_back(std::exp(-floatData(d.module, Maximizer::kReductionLeftTag) / 0.2171));
        }
        ASSERT_LT(gain.front(), 0.8);
        EXPECT_NEAR(measure::timeConstant(gain, 64.0 / rate), 0.2, 0.01) << rate << " Hz";
    }
}

TEST(Maximizer, SoftKneeAddsOneToEveryPeak)
{
    ModuleDriver d("Maximizer", 44100.0f);
    intData(d.module, Maximizer::kLatencyTag);
    d.set("Threshold", 1.0f);
    d.set("Ceiling", 1.0f);
    d.set("Knee", 1.0f);
    d.prepare();
    auto l = measure::sine(200.0, 44100.0, 44100, 0.25), r = l; // lines peak at 0.5
    d.run(l, r, 441);
    EXPECT_NEAR(measure::peak(l, 22050), 0.99f * 0.5f / 1.5f, 0.01f);
}

// The gain recovers through a silence the module skips as it does through one it processes:
// a loud passage under 20 dB of reduction, 3 s of silence, then a quiet one that needs none.
// A gain held where the skip began brought the quiet passage back 8.6 dB low over its first
// 50 ms with a release of about 0.6 s, and the low side's filter, held too, added a step of
// -45 dB FS at its first sample (in the look-ahead and the short mode alike).
TEST(Maximizer, TheGainRecoversThroughASkippedSilence)
{
    for (float lookAhead : {0.0f, 0.5f}) {
        std::vector<float> outputs[2];
        for (int marked = 0; marked < 2; ++marked) {
            ModuleDriver d("Maximizer", 48000.0f);
            d.set("LookAhead", lookAhead);
            d.set("Release", 0.9f);
            d.prepare();
            auto l = measure::noise(48000, 5, 0.5f), r = measure::noise(48000, 6, 0.5f);
            d.run(l, r, 480);
            const uint32_t flags = d.silence(3 * 48000, 480, marked);
            if (marked) {
                ASSERT_NE(flags & ProcessFlag::OutputSilent, 0u) << "the silence is skipped";
            }
            l = measure::noise(24000, 7, 0.04f); // the lines peak at 0.8: no reduction
            r = measure::noise(24000, 8, 0.04f);
            d.run(l, r, 480);
            outputs[marked] = l;
        }
        const size_t start = 8 * static_cast<size_t>(Maximizer::segmentLength(lookAhead, 48000.0f));
        const double processed = measure::rms(outputs[0], start, start + 2400),
                     skipped = measure::rms(outputs[1], start, start + 2400);
        ASSERT_GT(processed, 0.1) << "the gain has recovered in the processed silence";
        EXPECT_NEAR(measure::toDb(skipped / processed), 0.0, 0.01) << "look-ahead " << lookAhead;
        float worst = 0.0f;
        for (size_t i = 0; i < outputs[0].size(); ++i)
            worst = std::max(worst, std::fabs(outputs[0][i] - outputs[1][i]));
        EXPECT_LT(worst, 1e-4f) << "look-ahead " << lookAhead;
    }
}

// ---------------------------------------------------------------------------------------
// Log-domain compressor

namespace {

// Steady DC level in dB → gain in dB the compressor applies (make-up removed).
double dyn3Change(ModuleDriver& d, double levelDb)
{
    const float x = static_cast<float>(std::pow(10.0, levelDb / 20.0));
    const auto out = render(d, constant(48000, x));
    const double makeUp = Dyn3Compressor::makeUpOf(d.module->getParameter(Dyn3Compressor::Output)) * 6.0206;
    return measure::toDb(out.back() / x) - makeUp;
}

// Ratio value for r:1.
float ratioValue(double r) { return static_cast<float>((1.0 - 1.0 / r) / 0.99); }

} // namespace

struct Dyn3Case {
    float threshold, ratio, knee; // normalised
    double level;                 // dB
    double expected;              // gain change in dB
};

class Dyn3Curve : public ::testing::TestWithParam<Dyn3Case> {};

TEST_P(Dyn3Curve, FollowsTheStaticCurve)
{
    const auto c = GetParam();
    ModuleDriver d("Dyn3Compressor");
    ASSERT_NE(d.module, nullptr);
    d.set("Threshold", c.threshold);
    d.set("Ratio", c.ratio);
    d.set("Knee", c.knee);
    d.prepare();
    EXPECT_NEAR(dyn3Change(d, c.level), c.expected, 0.05) << c.level << " dB";
}

// Threshold 0.4 → -24 dB; ratio 4:1; Knee 0.4 → 12 dB wide (-30 .. -18 dB).
INSTANTIATE_TEST_SUITE_P(Levels, Dyn3Curve,
                         ::testing::Values(Dyn3Case{0.4f, ratioValue(4.0), 0.0f, -36.0, 0.0},  // below a hard knee
                                           Dyn3Case{0.4f, ratioValue(4.0), 0.0f, -12.0, -9.0}, // 12 dB over: -9 dB
                                           Dyn3Case{0.4f, ratioValue(4.0), 0.0f, -0.0, -18.0}, // 24 dB over
                                           Dyn3Case{0.4f, ratioValue(4.0), 0.4f, -33.0, 0.0},  // below the soft knee
                                           Dyn3Case{0.4f, ratioValue(4.0), 0.4f, -24.0,
                                                    -0.75 * 36.0 / 24.0},                      // mid-knee
                                           Dyn3Case{0.4f, ratioValue(4.0), 0.4f, -6.0, -13.5}, // above the knee
                                           Dyn3Case{0.4f, 0.0f, 1.0f, -3.0, 0.0}));            // 1:1 changes nothing

TEST(Dyn3Compressor, RatioOneAppliesTheMakeUpOnly)
{
    ModuleDriver d("Dyn3Compressor");
    d.set("Ratio", 0.0f);
    d.prepare();
    const auto in = measure::sine(1000.0, kRate, 24000, 0.001);
    const auto out = render(d, in);
    char text[64];
    d.module->getParameterInfo(Dyn3Compressor::Output)->type->formatValue(text, 0.5f);
    EXPECT_STREQ(text, "16.3") << "the make-up of 2.705 octaves";
    EXPECT_NEAR(measure::toDb(measure::rms(out, 12000) / measure::rms(in, 12000)), std::atof(text), 0.06);
    // A typed make-up is the one applied.
    ModuleDriver typed("Dyn3Compressor");
    typed.set("Ratio", 0.0f);
    typed.set("Output", typed.module->getParameterInfo(Dyn3Compressor::Output)->type->parseText("10 dB", 0.5f));
    typed.prepare();
    const auto louder = render(typed, in);
    EXPECT_NEAR(measure::toDb(measure::rms(louder, 12000) / measure::rms(in, 12000)), 10.0, 0.06);
    d.module->getParameterInfo(Dyn3Compressor::Threshold)->type->formatValue(text, 1.0f);
    EXPECT_STREQ(text, "-60.0");
    d.module->getParameterInfo(Dyn3Compressor::Ratio)->type->formatValue(text, 0.75f);
    EXPECT_STREQ(text, "3.9:1");
}

TEST(Dyn3Compressor, AttackAndReleaseTimesCoverNinetyPercentOfAStep)
{
    // Threshold -60 dB, 100:1, hard knee: the gain change reads the envelope back.
    ModuleDriver d("Dyn3Compressor");
    d.set("Threshold", 1.0f);
    d.set("Ratio", 1.0f);
    d.set("Knee", 0.0f);
    d.prepare();
    const double makeUp = Dyn3Compressor::makeUpOf(0.5f);
    const double t = -9.965784, slope = 1.0 - 1.0 / (1.0 / (1.0 - 0.99));
    auto envelopeAt = [&](float out, float in) {
        const double g = std::log2(out / in) - makeUp;
        return std::pow(2.0, t - g / slope);
    };
    auto in = constant(9600, 1e-4f);
    auto loud = constant(9600, 1.0f);
    auto after = constant(24000, 1e-4f);
    const size_t step = in.size();
    in.insert(in.end(), loud.begin(), loud.end());
    const size_t drop = in.size();
    in.insert(in.end(), after.begin(), after.end());
    const auto out = render(d, in, 64);
    size_t attack = 0, release = 0;
    while (envelopeAt(out[step + attack], in[step + attack]) < 0.9)
        ++attack;
    while (envelopeAt(out[drop + release], in[drop + release]) > 0.1)
        ++release;
    EXPECT_NEAR(attack / kRate, 0.00173, 0.00173 * 0.05) << "Attack 0.5 shows 1.73 ms";
    EXPECT_NEAR(release / kRate, 0.141, 0.141 * 0.05) << "Release 0.5 shows 0.141 s";
    // The reduction meter: 1 - m, with m = 1 + 0.15 G on a scale of 40 dB.
    const float reduction = floatData(d.module, Dyn3Compressor::kReductionLeftTag);
    EXPECT_NEAR(reduction, 0.15 * 0.99 * 9.965784, 0.01) << "the loud step, 60 dB over at 100:1";
    EXPECT_FLOAT_EQ(floatData(d.module, Dyn3Compressor::kReductionRightTag), reduction);
}

TEST(Dyn3Compressor, AnEnvelopeAboveFullScaleStillYieldsALevel)
{
    ModuleDriver d("Dyn3Compressor");
    d.set("Threshold", 0.4f);
    d.set("Ratio", ratioValue(4.0));
    d.set("Knee", 0.0f);
    d.prepare();
    const double change = dyn3Change(d, 12.0); // 4x full scale
    EXPECT_TRUE(std::isfinite(change));
    EXPECT_LT(change, -25.0) << "36 dB over at 4:1 is near -27 dB (the last interval extended)";
    EXPECT_GT(change, -40.0);
}

} // namespace dynamics_unit
