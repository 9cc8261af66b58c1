// Cyclic grains keep tempo and pitch apart: a 440 Hz loop tagged 120 bpm, played at host
// tempo 60, keeps its pitch and walks through the sample at half rate; a key an octave up
// doubles the pitch and keeps the duration.
#include "engine/loops/stretch/GrainClock.h"

#include "engine/core/analysis/PitchEstimator.h"

#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace Vesk::Z6;

namespace {

constexpr double kRate = 44100.0;

// Pitch as heard within the grains: the median period between upward zero crossings (each
// placed by interpolation) over [from, to). Grains of unrelated phase break the waveform's
// phase at every hand-over, so one long DFT bin would smear; each grain itself must carry the
// pitch.
double medianPitch(const std::vector<float>& x, size_t from, size_t to)
{
    std::vector<double> periods;
    double last = -1;
    for (size_t n = from + 1; n < to; ++n) {
        if (x[n - 1] < 0.0f && x[n] >= 0.0f) {
            const double at = double(n - 1) + double(x[n - 1]) / double(x[n - 1] - x[n]);
            if (last >= 0)
                periods.push_back(at - last);
            last = at;
        }
    }
    if (periods.empty())
        return 0;
    std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
    return kRate / periods[periods.size() / 2];
}

double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double e = 0;
    for (size_t n = from; n < to; ++n)
        e += double(x[n]) * x[n];
    return std::sqrt(e / double(to - from));
}

// Centre (seconds) of the quietest 20 ms window of the output.
double quietestAt(const std::vector<float>& x)
{
    const size_t w = size_t(0.02 * kRate);
    double best = 1e30;
    size_t at = 0;
    for (size_t i = 0; i + w <= x.size(); i += w / 4) {
        double e = 0;
        for (size_t k = i; k < i + w; ++k)
            e += double(x[k]) * x[k];
        if (e < best)
            best = e, at = i;
    }
    return (double(at) + w / 2.0) / kRate;
}

} // namespace

TEST(GrainClock, TempoAndPitchKeptApart)
{
    // Six seconds (twelve beats at 120 bpm) of 440 Hz with a 100 ms hole at 2.0 s that marks
    // where the time position is.
    std::vector<float> sample = measure::sine(440.0, kRate, size_t(6 * kRate), 0.5);
    for (size_t n = size_t(2.0 * kRate); n < size_t(2.1 * kRate); ++n)
        sample[n] = 0.0f;
    const double loopTempo = 120.0, hostTempo = 60.0;
    const double speed = hostTempo / loopTempo;
    const double grainRate = 1.0 / ((1.0 + 96.0 * 0.67 * 0.67) * 0.001 * kRate); // "Grain Size" default

    std::unique_ptr<PitchAnalysis> analysis(analysePitch(sample.data(), int32_t(sample.size()), float(kRate), nullptr));
    ASSERT_TRUE(analysis);

    struct Row {
        int semitones;
        double hz;
        bool aligned; // with the pitch analysis: grains on period marks
    };
    for (const Row row : {Row{0, 440.0, true}, Row{12, 880.0, true}, Row{-7, 440.0 * std::pow(2.0, -7.0 / 12.0), true},
                          Row{0, 440.0, false}, Row{12, 880.0, false}}) {
        SCOPED_TRACE(testing::Message() << row.semitones << (row.aligned ? " aligned" : " cyclic"));
        const float pitch = float(std::exp(row.semitones * 0.057762265));
        GrainClock clock;
        clock.pitchAnalysis = row.aligned ? analysis.get() : nullptr;
        clock.start(sample.data(), 1, int32_t(sample.size()), int32_t(sample.size()), 0, 0.0, grainRate, pitch);
        clock.timeRate = speed;
        std::vector<float> out(size_t(5 * kRate));
        for (size_t at = 0; at < out.size(); at += 256) {
            const int32_t n = int32_t(std::min<size_t>(256, out.size() - at));
            ASSERT_EQ(clock.read(out.data() + at, nullptr, n, pitch, grainRate, 0.0f), n);
        }
        // Cyclic grains hand over at unrelated phases, which bends the heard pitch by up to
        // half a cycle per grain; aligned ones keep it within 1 %.
        EXPECT_NEAR(medianPitch(out, size_t(0.5 * kRate), size_t(1.5 * kRate)), row.hz,
                    row.hz * (row.aligned ? 0.01 : 0.04));
        EXPECT_GT(rms(out, size_t(0.5 * kRate), size_t(1.5 * kRate)), row.aligned ? 0.3 : 0.15); // a 0.5 sine has 0.354
        // The hole at 2.05 s of the sample sounds near 4.1 s of output: half rate, whatever the key.
        EXPECT_NEAR(quietestAt(out), 2.05 / speed, 0.15);
        EXPECT_NEAR(clock.timePosition, out.size() * speed, 1.0);
    }
}

// A stored analysis may hold any float: periods of 0, below zero or not a number must neither
// stall the audio thread nor send a head outside the sample.
TEST(GrainClock, AbsurdPeriodsNeitherStallNorStray)
{
    const std::vector<float> sample = measure::sine(440.0, kRate, size_t(kRate), 0.5);
    const int32_t blocks = int32_t(sample.size() / 256);
    const float bad[] = {0.0f, -5.0f, std::nanf(""), std::numeric_limits<float>::infinity(), 1e-30f};
    for (float period : bad) {
        SCOPED_TRACE(period);
        float* pairs = new float[size_t(blocks + 1) * 2];
        for (int32_t b = 0; b <= blocks; ++b) {
            pairs[2 * b] = period;
            pairs[2 * b + 1] = std::nanf("");
        }
        PitchAnalysis analysis(nullptr, pairs, blocks);
        GrainClock clock;
        clock.pitchAnalysis = &analysis;
        clock.start(sample.data(), 1, int32_t(sample.size()), int32_t(sample.size()), 22050, 100.0, 1.0 / 500.0, 1.0f);
        clock.timeRate = 0.7;
        std::vector<float> out(4096);
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(clock.read(out.data(), nullptr, int32_t(out.size()), 1.0f, 1.0 / 500.0, 0.0f),
                      int32_t(out.size()));
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v));
        }
    }
}

// A one-shot sample ends where it ends: the reader finishes, the rest of the block is silent,
// and a looped one keeps playing inside its loop.
TEST(GrainClock, OneShotEndsAndLoopsWrap)
{
    const std::vector<float> sample = measure::sine(440.0, kRate, size_t(kRate / 2), 0.5);
    const double grainRate = 1.0 / 1000.0;
    for (int32_t loop : {0, 11025}) {
        SCOPED_TRACE(loop);
        GrainClock clock;
        clock.start(sample.data(), 1, int32_t(sample.size()), int32_t(sample.size()), loop, 0.0, grainRate, 1.0f);
        clock.timeRate = 1.0;
        std::vector<float> out(size_t(kRate), 1.0f);
        int32_t written = 0;
        for (size_t at = 0; at < out.size(); at += 512)
            written += clock.read(out.data() + at, nullptr, int32_t(std::min<size_t>(512, out.size() - at)), 1.0f,
                                  grainRate, 0.2f);
        if (loop == 0) {
            EXPECT_TRUE(clock.reader.finished);
            EXPECT_NEAR(written, int32_t(sample.size()), 2048);
            EXPECT_EQ(measure::amplitudeAt(out, 440.0, kRate, size_t(0.75 * kRate)), 0.0);
        } else {
            EXPECT_FALSE(clock.reader.finished);
            EXPECT_EQ(written, int32_t(out.size()));
            EXPECT_LT(clock.timePosition, double(sample.size()));
            EXPECT_GT(measure::amplitudeAt(out, 440.0, kRate, size_t(0.75 * kRate)), 0.3);
        }
    }
}
