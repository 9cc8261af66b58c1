// The repeat effect measured: repeats replay the start of their span, a rising sweep raises
// each repeat's pitch by its step, Length 0 gates repeats shut, a frozen span loops with its
// volume and its decay per repeat, long intervals stay within a second, extreme settings
// with broken tempos stay finite, and synced spans start on the transport's grid, also
// after a silence.
#include "engine/loops/buffer/Stutter.h"

#include "../../effects/ModuleDriver.h"
#include "engine/loops/LoopSignals.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

using loopsignals::crossingFrequency;

Stutter& stutter(ModuleDriver& d) { return *static_cast<Stutter*>(d.module); }

// Noise through a one-pole low-pass: shifted by half a sample it still correlates closely.
std::vector<float> smoothNoise(size_t frames, uint32_t seed)
{
    auto x = measure::noise(frames, seed, 0.5f);
    float s = 0.0f;
    for (float& v : x) {
        s += (v - s) * 0.1f;
        v = 3.0f * s;
    }
    return x;
}

double correlation(const std::vector<float>& a, size_t fromA, const std::vector<float>& b, size_t fromB, size_t n)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += double(a[fromA + i]) * b[fromB + i];
        aa += double(a[fromA + i]) * a[fromA + i];
        bb += double(b[fromB + i]) * b[fromB + i];
    }
    return ab / std::sqrt(aa * bb + 1e-30);
}

// The share of in that out carries over [from, from + n): the gain of its projection.
double liveGain(const std::vector<float>& out, const std::vector<float>& in, size_t from, size_t n)
{
    double oi = 0, ii = 0;
    for (size_t i = from; i < from + n; ++i) {
        oi += double(out[i]) * in[i];
        ii += double(in[i]) * in[i];
    }
    return ii > 0.0 ? oi / ii : 0.0;
}

} // namespace

// 48 kHz, 120 bpm, defaults: spans of a 1/16 note (6000 samples), 5 repeats of 1200.
TEST(Stutter, RepeatsReplayTheStartOfTheirSpan)
{
    ModuleDriver d("Stutter", 48000.0f);
    d.prepare();
    auto l = smoothNoise(48000, 5), r = l;
    const auto in = l;
    d.run(l, r, 480);
    EXPECT_FLOAT_EQ(stutter(d).spanLength(), 6000.0f);
    EXPECT_FLOAT_EQ(stutter(d).repeatLength(), 1200.0f);
    for (size_t span : {1u, 3u, 6u}) {
        const size_t s = span * 6000;
        // The first repeat is the live input.
        EXPECT_GT(correlation(l, s + 300, in, s + 300, 850), 0.95) << span;
        for (size_t k = 1; k < 5; ++k) {
            const size_t at = s + k * 1200;
            EXPECT_GT(correlation(l, at + 300, in, s + 300, 850), 0.95) << span << " " << k;
            EXPECT_LT(std::fabs(correlation(l, at + 300, in, at + 300, 850)), 0.5) << span << " " << k;
        }
    }
    // Stereo in, stereo out: both channels replay alike.
    for (size_t i = 0; i < l.size(); i += 97)
        ASSERT_FLOAT_EQ(l[i], r[i]) << i;
}

TEST(Stutter, RisingSweepRaisesEachRepeat)
{
    ModuleDriver d("Stutter", 48000.0f);
    d.set("Sweep", 1.0f); // +5 semitones a repeat
    d.prepare();
    auto l = measure::sine(400.0, 48000.0, 24000, 0.5), r = l;
    d.run(l, r, 480);
    const double step = std::exp(0.057762265 * 5.0) - 1.0; // 0.3348
    for (size_t k = 0; k < 3; ++k) {
        const size_t at = 6000 + k * 1200;
        const double f = crossingFrequency(l, at + 250, at + 1150, 48000.0);
        EXPECT_NEAR(f, 400.0 * (1.0 + k * step), 400.0 * (1.0 + k * step) * 0.01) << k;
    }
}

TEST(Stutter, LengthZeroGatesEveryRepeat)
{
    ModuleDriver d("Stutter", 48000.0f);
    d.set("Length", 0.0f);
    d.prepare();
    auto l = measure::sine(400.0, 48000.0, 24000, 0.5), r = l;
    d.run(l, r, 480);
    for (size_t k = 0; k < 5; ++k) {
        const size_t at = 6000 + k * 1200;
        // Open for 1 % of the repeat, then down by 1/192 a sample: shut before 12 + 192 + the crossfade.
        EXPECT_LT(measure::rms(l, at + 420, at + 1200), 1e-3) << k;
    }
    EXPECT_GT(measure::rms(l, 6000, 6000 + 100), 0.05);
}

TEST(Stutter, FreezeLoopsTheLastSpanWithItsDecay)
{
    ModuleDriver d("Stutter", 48000.0f);
    d.prepare();
    auto l = measure::sine(400.0, 48000.0, 24000, 0.5), r = l;
    d.run(l, r, 480);
    d.set("Freeze", 1.0f);
    std::vector<float> sl(48000, 0.0f), sr(48000, 0.0f);
    d.run(sl, sr, 480);
    const float decay = stutter(d).decayPerRepeat();
    EXPECT_NEAR(decay, std::pow(0.01, 1200.0 / (48000.0 * 6.99)), 2e-3); // about 0.9837
    // The freeze starts with the next span (at 24000, frame 0 of the silent part), at
    // "Freeze Vol" (-1.2 dB) under a live repeat; the decay runs from repeat to repeat
    // within a span and goes on from where it was in the next.
    const double live = measure::rms(l, 18000 + 300, 18000 + 1150);
    const double gain = std::pow(10.0, -1.2 / 20.0);
    double level = measure::rms(sl, 300, 1150) / live;
    EXPECT_NEAR(level, gain, 0.01 * gain);
    for (size_t k = 1; k < 15; ++k) {
        const size_t at = k * 1200;
        const double next = measure::rms(sl, at + 300, at + 1150) / live;
        EXPECT_NEAR(next / level, k % 5 == 0 ? 1.0 : decay, 0.004) << k;
        level = next;
    }
}

// Silent input marked as such, as a host or the engine marks it: the frozen loop goes on past
// the lines' 1.1 s tail as when every block is processed, and the module skips once it fades.
TEST(Stutter, AFrozenLoopOutlastsTheTailOverSilentInput)
{
    std::vector<float> outputs[2];
    uint32_t lastFlags = 0;
    for (int marked = 0; marked < 2; ++marked) {
        ModuleDriver d("Stutter", 48000.0f);
        d.set("Decay", 0.5387f); // 3 s: the decay ends it after about 11 s
        d.prepare();
        auto l = measure::sine(400.0, 48000.0, 24000, 0.5), r = l;
        d.run(l, r, 480);
        d.set("Freeze", 1.0f);
        outputs[marked].assign(48000 * 14, 0.0f);
        std::vector<float> right(outputs[marked].size(), 0.0f);
        lastFlags = d.run(outputs[marked], right, 480, marked ? ProcessFlag::InputSilent : 0u);
    }
    const std::vector<float>& processed = outputs[0];
    const std::vector<float>& marked = outputs[1];
    ASSERT_GT(measure::rms(processed, 48000 * 2, 48000 * 3), 0.01) << "the loop still sounds at 2 s";
    double worst = 0.0;
    for (size_t i = 0; i < processed.size(); ++i)
        worst = std::max(worst, double(std::fabs(processed[i] - marked[i])));
    EXPECT_LT(worst, 2e-6);
    EXPECT_NE(lastFlags & ProcessFlag::OutputSilent, 0u) << "skipped once the loop has faded";
}

TEST(Stutter, QuarterAt40BpmStaysWithinASecond)
{
    ModuleDriver d("Stutter", 44100.0f, 1536, 40.0);
    d.set("IntervalLength", 1.0f); // "1/4": 66150 samples
    d.prepare();
    std::vector<float> l(4410, 0.1f), r(4410, 0.1f);
    d.run(l, r, 441);
    EXPECT_FLOAT_EQ(stutter(d).spanLength(), 33075.0f);
}

TEST(Stutter, ExtremesAndBrokenTempoStayFinite)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (float sweep : {0.0f, 1.0f}) {
        for (double tempo : {0.0, -5.0, nan, 1e9, 10.0}) {
            ModuleDriver d("Stutter", 44100.0f, 1536, 120.0);
            d.set("Sweep", sweep);
            d.set("NumSteps", 1.0f);
            d.set("IntervalLength", 1.0f);
            d.set("Width", 1.0f);
            d.info.setPosition(0.37);
            d.prepare();
            auto l = measure::noise(44100, 9, 0.9f), r = l;
            d.run(l, r, 441);
            d.info.setTempoValue(tempo);
            d.set("Freeze", 1.0f);
            auto l2 = measure::noise(88200, 10, 0.9f), r2 = l2;
            l2[100] = std::numeric_limits<float>::quiet_NaN();
            d.run(l2, r2, 1000);
            d.set("Sync", 0.0f);
            d.set("Freeze", 0.0f);
            d.run(l2, r2, 333);
            ASSERT_TRUE(measure::allFinite(l2)) << sweep << " " << tempo;
            ASSERT_TRUE(measure::allFinite(r2)) << sweep << " " << tempo;
            EXPECT_LT(measure::peak(l2), 10.0f);
            EXPECT_LT(measure::peak(r2), 10.0f);
        }
    }
}

// Spans on the host's grid: with white noise in and Mix 100 %, a span's first repeat plays
// the input live and the others replay it, so a span starts where the output begins to
// follow the input again. Sound, or sound with a silence the module skips (its tail runs out)
// and sound again coming back mid-block; the transport runs on through the silence.
TEST(Stutter, SpansStartOnTheGridOfTheTransportAlsoAfterASilence)
{
    const struct {
        const char* name;
        float rate;
        double tempo;
        int32_t block;
        float interval;       // "IntervalLength"
        double quarters;      // its note value
        double startPosition; // the transport's position at the first block, quarter notes
        bool silence;         // silent from 3 s to 5.31 s
        float sweep = 0.5f, length = 1.0f;
    } cases[] = {
        {"1/4 from a position off the grid", 48000.0f, 120.0, 1024, 1.0f, 1.0, 0.37, false},
        {"1/8 at 100 bpm and 44.1 kHz", 44100.0f, 100.0, 500, 0.75f, 0.5, 2.9, false},
        {"1/4 after a silence", 48000.0f, 120.0, 512, 1.0f, 1.0, 0.37, true},
        {"1/8T after a silence", 44100.0f, 100.0, 500, 7.0f / 12.0f, 1.0 / 3.0, 2.9, true},
        {"1/8 rising and gated, after a silence", 48000.0f, 132.0, 700, 0.75f, 0.5, 1.2, true, 0.9f, 0.5f},
        // Spans of 1/16 and shorter run on from the first block: with the transport started
        // at a bar, on its grid.
        {"1/16 after a silence", 48000.0f, 120.0, 512, 0.5f, 0.25, 0.0, true},
        {"1/32 falling, after a silence", 48000.0f, 120.0, 333, 0.25f, 0.125, 0.0, true, 0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleDriver d("Stutter", c.rate, c.block, c.tempo);
        d.set("IntervalLength", c.interval);
        d.set("Sweep", c.sweep);
        d.set("Length", c.length);
        d.info.setPosition(c.startPosition);
        d.prepare();
        const auto total = static_cast<size_t>(8.0f * c.rate);
        const auto silenceFrom = static_cast<size_t>(3.0f * c.rate), soundAgain = static_cast<size_t>(5.31f * c.rate);
        auto in = measure::noise(total, 11, 0.5f);
        if (c.silence)
            std::fill(in.begin() + static_cast<std::ptrdiff_t>(silenceFrom),
                      in.begin() + static_cast<std::ptrdiff_t>(soundAgain), 0.0f);
        auto l = in, r = in;
        const double samplesPerQuarter = c.rate * 60.0 / c.tempo;
        bool skipped = false;
        for (size_t done = 0; done < total; done += static_cast<size_t>(c.block)) {
            const size_t n = std::min(total - done, static_cast<size_t>(c.block));
            d.info.setPosition(c.startPosition + static_cast<double>(done) / samplesPerQuarter);
            const bool quiet = std::all_of(in.begin() + static_cast<std::ptrdiff_t>(done),
                                           in.begin() + static_cast<std::ptrdiff_t>(done + n),
                                           [](float v) { return v == 0.0f; });
            const uint32_t flags = d.block(l.data() + done, r.data() + done, static_cast<int32_t>(n),
                                           quiet ? ProcessFlag::InputSilent : 0u);
            skipped = skipped || (flags & ProcessFlag::OutputSilent) != 0;
        }
        EXPECT_EQ(skipped, c.silence);
        // Each grid line from the second second on, but for those in the silence: the span
        // starts where the output carries the live input at half its level (0.25, the wet gain
        // being 0.5) over 128 samples there and 64 samples on, searched 50 ms (at most 0.4 of a
        // span) either side; with the 4 ms crossfade that is about 32 samples after the
        // span's start.
        const auto radius = static_cast<size_t>(std::min(0.05 * c.rate, 0.4 * c.quarters * samplesPerQuarter));
        int checked = 0;
        for (auto k = static_cast<int64_t>(std::ceil(c.startPosition / c.quarters));; ++k) {
            const double line = static_cast<double>(k) * c.quarters;
            const double at = (line - c.startPosition) * samplesPerQuarter;
            if (at + 0.06 * c.rate > total)
                break;
            if (at < c.rate || (c.silence && at > silenceFrom - 0.06 * c.rate && at < soundAgain))
                continue;
            const auto g = static_cast<size_t>(std::lround(at));
            size_t onset = g + radius;
            for (size_t t = g - radius; t < g + radius; t += 4)
                if (liveGain(l, in, t, 128) > 0.25 && liveGain(l, in, t + 64, 128) > 0.25) {
                    onset = t;
                    break;
                }
            EXPECT_NEAR((static_cast<double>(onset) - at) * 1000.0 / c.rate, 0.0, 2.0) << "grid line at " << line;
            ++checked;
        }
        EXPECT_GT(checked, 8);
    }
}
