// The beat analysis measured: slices and tempo of silent, clicked and marked loops, the
// stored tempo, flags, and the slice end refinement.
#include "engine/core/content/audio/MonoMix.h"
#include "engine/core/analysis/BeatAnalysis.h"
#include "engine/core/analysis/OnsetDetector.h"

#include "engine/loops/LoopSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace beat_analysis_unit {

using namespace Vesk::Z6;
using namespace loopsignals;

namespace {

// Any buffer monoSignal puts into owned is freed when this returns, so the tests read only results
// the analysis holds itself, such as slices, tempo and the block, after the mono pointer has gone.
std::unique_ptr<BeatAnalysis> analyse(const Sample& sample)
{
    std::unique_ptr<float[]> owned;
    const float* mono = monoSignal(sample, owned);
    return std::make_unique<BeatAnalysis>(mono, sample, nullptr);
}

} // namespace

TEST(BeatAnalysis, SilentLoopsGetOneSliceAndATempoFromTheirLength)
{
    // With no onsets the tempo comes from fitting 1, 2 or 4 beats into the length: 4 beats in 2.0
    // s give 120 and in 3.0 s give 80, but 0.5 s holds one beat (4 would mean 480 bpm) and 1.2 s
    // holds two (60 * 2 / 1.2 = 100).
    const struct {
        double seconds;
        float tempo;
    } cases[] = {{2.0, 120.0f}, {3.0, 80.0f}, {0.5, 120.0f}, {1.2, 100.0f}};
    for (const auto& c : cases) {
        // The cast may cut a fractional frame, but one frame in 52920 shifts a tempo of 100 by
        // about 0.002, well inside the 0.01 allowed below.
        auto sample = monoSample(std::vector<float>(static_cast<size_t>(c.seconds * 44100), 0.0f), 44100.0f);
        auto beats = analyse(*sample);
        EXPECT_EQ(beats->sliceCount(), 1) << c.seconds;
        EXPECT_NEAR(beats->tempo(), c.tempo, 0.01f) << c.seconds;
        EXPECT_EQ(beats->slice(0).flags, 0);
        // slice(sliceCount()) is a valid index: one record past the last slice holds the end of
        // the sample, so a slice's length is always the next onset minus its own.
        EXPECT_EQ(beats->slice(1).onset, sample->frames) << "the closing record";
    }
}

TEST(BeatAnalysis, AStoredTempoStaysAndIsWhatTheBlockHolds)
{
    // Clicks every 22050 frames at 44100 Hz amount to 120 bpm, far from the 95 given to the
    // sample, so a tempo measured from the signal could not pass for the stored one.
    std::vector<size_t> starts;
    for (size_t s = 0; s < 8 * 22050; s += 22050)
        starts.push_back(s);
    auto sample = monoSample(hits(8 * 22050, starts, 44100.0f), 44100.0f, 95.0f);
    auto beats = analyse(*sample);
    EXPECT_FLOAT_EQ(beats->tempo(), 95.0f);
    int32_t tag = 0, size = 0;
    const void* block = beats->getBlock(tag, size);
    EXPECT_EQ(tag, BeatAnalysis::kTag);
    ASSERT_EQ(size, 4);
    // The block is untyped memory of four bytes holding just the tempo; memcpy reads it without
    // assuming alignment or breaking aliasing rules.
    float stored;
    std::memcpy(&stored, block, 4);
    EXPECT_FLOAT_EQ(stored, 95.0f);
}

TEST(BeatAnalysis, AClickLoopAt120BpmIsCutAtItsClicks)
{
    const float rate = 44100.0f;
    const size_t beat = 22050; // 120 bpm
    std::vector<size_t> starts;
    for (size_t s = 0; s < 16 * beat; s += beat)
        starts.push_back(s);
    auto sample = monoSample(hits(16 * beat, starts, rate), rate);
    auto beats = analyse(*sample);
    // The click at frame 0 opens the first slice rather than adding one, so 16 clicks give 16
    // slices.
    ASSERT_EQ(beats->sliceCount(), static_cast<int32_t>(starts.size()));
    // 3 ms is 132 frames here, under one percent of the 22050 frames between clicks, so an onset
    // can't match the wrong click.
    const int32_t tolerance = static_cast<int32_t>(0.003f * rate);
    for (int32_t i = 0; i < beats->sliceCount(); ++i)
        EXPECT_NEAR(beats->slice(i).onset, static_cast<int32_t>(starts[static_cast<size_t>(i)]), tolerance) << i;
    EXPECT_NEAR(beats->tempo(), 120.0f, 1.0f);
}

TEST(BeatAnalysis, MarkersBecomeSlicesWhenFarEnoughApart)
{
    const float rate = 44100.0f;
    auto sample = monoSample(std::vector<float>(44100, 0.0f), rate);
    // Markers every 10 ms: only those more than 2205 frames after the last slice count.
    const int32_t markers = 90;
    // Room for n markers includes one more entry at index n, the closing marker, which the tests
    // fill with the sample's end and its beat.
    ASSERT_TRUE(sample->allocateMarkers(markers));
    for (int32_t m = 0; m < markers; ++m)
        sample->markers[m] = {m * 441, m * 0.02f};
    // The closing marker's beat is what the closing slice record must report at the end of this
    // test.
    sample->markers[markers] = {44100, 2.0f};
    auto beats = analyse(*sample);
    ASSERT_GE(beats->sliceCount(), 2);
    for (int32_t i = 1; i < beats->sliceCount(); ++i)
        EXPECT_GT(beats->slice(i).onset - beats->slice(i - 1).onset, 2205) << i;
    // Marker 5 lies at 5 * 441 = 2205 frames, which is not more than the limit, so the first one
    // accepted after frame 0 is marker 6 at 2646.
    EXPECT_EQ(beats->slice(1).onset, 6 * 441) << "about every sixth marker";
    EXPECT_FLOAT_EQ(beats->slice(beats->sliceCount()).beat, 2.0f);
}

TEST(BeatAnalysis, MarkersOutsideTheSampleAreIgnored)
{
    auto sample = monoSample(std::vector<float>(44100, 0.0f), 44100.0f);
    ASSERT_TRUE(sample->allocateMarkers(4));
    // Markers 1 and 2 lie before the start and beyond the 44100 frames, so neither may become a
    // slice.
    sample->markers[1] = {-50000, 1.0f};
    sample->markers[2] = {900000, 2.0f};
    // An unusable beat does not discard the marker: its position still cuts a slice, and the beat
    // reads back as -1. Together with the slice at frame 0 that makes two.
    sample->markers[3] = {30000, std::nanf("")};
    sample->markers[4] = {44100, 4.0f};
    auto beats = analyse(*sample);
    ASSERT_EQ(beats->sliceCount(), 2);
    EXPECT_EQ(beats->slice(1).onset, 30000);
    EXPECT_EQ(beats->slice(1).beat, -1.0f);
}

TEST(BeatAnalysis, LowAndHighHitsAreFlaggedApart)
{
    const float rate = 44100.0f;
    const size_t beat = 22050;
    std::vector<float> x(8 * beat, 0.0f);
    // Hits alternate every half second, and by the next one the kick has decayed to 0.9 * e^-6,
    // about 0.002, so each slice holds practically one sound and its flags can be judged alone.
    for (size_t b = 0; b < 8; ++b) {
        const size_t s = b * beat;
        for (size_t i = 0; i < beat && s + i < x.size(); ++i) {
            const float t = static_cast<float>(i) / rate;
            if (b % 2 == 0) // a kick: 55 Hz, slow decay
                x[s + i] = 0.9f * std::sin(2.0f * 3.14159265f * 55.0f * t) * std::exp(-t * 12.0f);
            else // a hat: 9 kHz, quick
                x[s + i] = 0.5f * std::sin(2.0f * 3.14159265f * 9000.0f * t) * std::exp(-t * 120.0f);
        }
    }
    auto sample = monoSample(x, rate);
    auto beats = analyse(*sample);
    ASSERT_EQ(beats->sliceCount(), 8);
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t flags = beats->slice(i).flags;
        if (i % 2 == 0) {
            EXPECT_TRUE(flags & BeatAnalysis::Low) << i << " flags " << flags;
        } else {
            EXPECT_FALSE(flags & BeatAnalysis::Low) << i << " flags " << flags;
            EXPECT_TRUE(flags & BeatAnalysis::High) << i << " flags " << flags;
        }
    }
}

TEST(BeatAnalysis, SliceEndsMoveToASymmetricPoint)
{
    const float rate = 44100.0f;
    auto x = sine(441.0, rate, 44100, 0.5);
    int32_t end = 20000;
    // The window is 2 * 22 = 44 frames, less than half of the tone's 100-frame period, so it can
    // sit around a single extreme.
    const int32_t window = 2 * static_cast<int32_t>(rate / 2000.0f);
    const float share = BeatAnalysis::refineSliceEnd(x.data(), nullptr, rate, 0, end, window);
    EXPECT_GT(share, 0.0f);
    EXPECT_LE(share, 0.35f);
    // refineSliceEnd changes end in place and may only move it back, never later than the end
    // passed in.
    EXPECT_LE(end, 20000);
    // A sine is most symmetric around its extremes: the new end lies a window half past one.
    const float phase = std::fmod(static_cast<float>(end - window / 2) * 441.0f / rate, 1.0f);
    // The window's centre, end - 22, must fall at a quarter or three quarters of a period, where
    // the sine peaks; 0.02 of a period is 2 frames.
    EXPECT_TRUE(std::fabs(phase - 0.25f) < 0.02f || std::fabs(phase - 0.75f) < 0.02f) << phase;

    // The same end from the sample alone (mixed around the end only).
    auto sample = monoSample(x, rate);
    sample->channels = 1;
    int32_t fromSample = 20000;
    // A null mono pointer makes the function take its signal from the sample, and both routes must
    // agree on the same frame.
    BeatAnalysis::refineSliceEnd(nullptr, sample.get(), rate, 0, fromSample, window);
    EXPECT_EQ(fromSample, end);

    // 40 frames can't hold the 44-frame window: the result is 0 and the end stays as it was.
    int32_t tooShort = 40;
    EXPECT_EQ(BeatAnalysis::refineSliceEnd(x.data(), nullptr, rate, 0, tooShort, window), 0.0f);
    EXPECT_EQ(tooShort, 40);
    // An end beyond the sample's 44100 frames is refused with 0 instead of being searched.
    int32_t pastTheEnd = 90000;
    EXPECT_EQ(BeatAnalysis::refineSliceEnd(nullptr, sample.get(), rate, 0, pastTheEnd, window), 0.0f);
}

TEST(OnsetDetector, OneClickIsReportedOnce)
{
    const float rate = 44100.0f;
    OnsetDetector d;
    d.init(rate);
    const auto x = hits(88200, {44100}, rate);
    std::vector<int32_t> reported;
    // One call more than there are frames: the last passes silence with the final flag set, which
    // ends the signal and lets a pending onset come out. It does not count as a frame, hence the
    // analysed length of 88200.
    for (int32_t i = 0; i <= 88200; ++i) {
        // position goes in as the current frame and, when process returns true, comes back as the
        // onset's own frame, which may lie earlier.
        int32_t position = i;
        float strength = 0;
        if (d.process(i < 88200 ? x[static_cast<size_t>(i)] : 0.0f, position, strength, i == 88200))
            reported.push_back(position);
    }
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NEAR(reported[0], 44100, 0.003 * rate);
    EXPECT_EQ(d.analysedLength(), 88200);
}

TEST(OnsetDetector, TwoClicksCloserThanTheHoldAreOne)
{
    const float rate = 44100.0f;
    OnsetDetector d;
    d.init(rate);
    auto x = hits(88200, {40000}, rate, 0.3f);
    // The second, louder hit follows 1323 frames later, 30 ms at this rate.
    const auto second = hits(88200, {40000 + 1323}, rate, 0.9f, 99);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += second[i];
    std::vector<int32_t> reported;
    for (int32_t i = 0; i <= 88200; ++i) {
        int32_t position = i;
        float strength = 0;
        if (d.process(i < 88200 ? x[static_cast<size_t>(i)] : 0.0f, position, strength, i == 88200))
            reported.push_back(position);
    }
    ASSERT_EQ(reported.size(), 1u);
    // The stronger detection value wins: after silence the first hit already stands out.
    const bool atFirst = std::abs(reported[0] - 40000) < 0.004 * rate;
    // Both tolerances are about 176 frames, so the two accepted ranges, 1323 frames apart, can't
    // overlap.
    const bool atSecond = std::abs(reported[0] - (40000 + 1323)) < 0.004 * rate;
    EXPECT_TRUE(atFirst || atSecond) << reported[0];
}

TEST(OnsetDetector, TheListKeepsAtMost128Onsets)
{
    const float rate = 22050.0f;
    OnsetDetector d;
    d.init(rate);
    std::vector<size_t> starts;
    // Hits are 4410 frames apart, 200 ms at this rate, so each of the 130 counts as an onset of
    // its own.
    for (size_t s = 2205; starts.size() < 130; s += 4410)
        starts.push_back(s);
    const size_t frames = starts.back() + 8820;
    const auto x = hits(frames, starts, rate);
    int reported = 0;
    for (size_t i = 0; i <= frames; ++i) {
        int32_t position = static_cast<int32_t>(i);
        float strength = 0;
        reported += d.process(i < frames ? x[i] : 0.0f, position, strength, i == frames) ? 1 : 0;
    }
    // A full list does not silence the detector: process still reports onsets 129 and 130, but
    // only 128 are stored.
    EXPECT_EQ(reported, 130);
    EXPECT_EQ(d.onsetCount(), 128);
}

TEST(BarEstimator, ShortSignalsGetABarOfTheirWholeLength)
{
    const float rate = 44100.0f;
    OnsetDetector d;
    d.init(rate);
    const auto x = hits(44100, {0, 11025, 22050, 33075}, rate);
    for (int32_t i = 0; i <= 44100; ++i) {
        int32_t p = i;
        float s = 0;
        // The reported positions are ignored here; the calls only fill the detector, and the final
        // flag must have been passed before the bar is estimated.
        d.process(i < 44100 ? x[static_cast<size_t>(i)] : 0.0f, p, s, i == 44100);
    }
    const auto bar = d.estimateBar();
    EXPECT_FLOAT_EQ(bar.period, 44100.0f);
    // A bar of one second counted as four beats makes barRate 4 per second, hence 60 * 4 = 240.
    // The zero confidence marks the period as a fallback, not a finding.
    EXPECT_NEAR(60.0f * bar.barRate, 240.0f, 0.01f) << "which the beat analysis rejects";
    EXPECT_EQ(bar.confidence, 0.0f);
}

TEST(BarEstimator, AFourBeatLoopFindsItsBar)
{
    // Kicks on beats 1 and 3, a snare-like mid hit on 2 and 4, hats on the eighths, 100 bpm.
    const float rate = 44100.0f;
    // A beat is 26460 frames, so eight bars of four beats make 846720 frames, or 19.2 s.
    const size_t beat = static_cast<size_t>(rate * 60.0f / 100.0f);
    const size_t frames = 8 * 4 * beat;
    std::vector<float> x(frames, 0.0f);
    uint32_t seed = 3;
    // e counts eighths, 13230 frames apart: even ones fall on a beat, and (e / 2) % 4 is that
    // beat's place in the bar. Each hit lasts 6000 frames at most, so neighbours never overlap.
    for (size_t e = 0; e < frames / (beat / 2); ++e) {
        const size_t s = e * beat / 2;
        const int beatInBar = static_cast<int>((e / 2) % 4);
        const bool onBeat = e % 2 == 0;
        for (size_t i = 0; i < 6000 && s + i < frames; ++i) {
            const float t = static_cast<float>(i) / rate;
            // A fixed seed and unsigned wraparound give the same noise on every run; the top 24
            // bits are scaled to the range from -1 up to just below 1.
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            float v = 0.15f * noise * std::exp(-t * 300.0f); // hat
            if (onBeat && (beatInBar == 0 || beatInBar == 2))
                v += 0.9f * std::sin(6.2831853f * 60.0f * t) * std::exp(-t * 15.0f);
            if (onBeat && (beatInBar == 1 || beatInBar == 3))
                v += 0.6f * std::sin(6.2831853f * 300.0f * t) * std::exp(-t * 40.0f)
                     + 0.3f * noise * std::exp(-t * 40.0f);
            x[s + i] += v;
        }
    }
    auto sample = monoSample(x, rate);
    auto beats = analyse(*sample);
    // The bar is checked through the tempo of the whole analysis, not by calling estimateBar.
    EXPECT_NEAR(beats->tempo(), 100.0f, 2.0f);
}

} // namespace beat_analysis_unit
