// Phasers, flangers and choruses measured as moving notches and pitch wobble; the synced
// step flanger's steps on the beat; the pitch shifter and detune as measured pitch; the
// amplifier simulator's note-tuned feedback.
#include "ToneRig.h"
#include "organ/chain/fx/FX_AmpSim.h"
#include "organ/chain/fx/FX_Pitch.h"
#include "organ/chain/fx/FX_Chorus.h"
#include "organ/chain/fx/FX_PhaserFlanger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

namespace fx_modulation_pitch_unit {

namespace {

using organ::FX_AmpSim;
using organ::FX_ChoRev;
using organ::FX_Chorus;
using organ::FX_Detune;
using organ::FX_Ensemble;
using organ::FX_Flanger;
using organ::FX_Phaser;
using organ::FX_Pitch;
using organ::FX_QuadChorus;
using organ::FX_StepFlange;
using Modulation = organ::fxslots::Modulation;
using tonerig::toDb;
constexpr double kRate = 44100.0;

// Largest swing (max over min of the 10 ms RMS envelope, in dB) of a sine at any of a few
// probe frequencies over two seconds.
double notchSwing(int32_t type, const tonerig::Settings& settings)
{
    double swing = 0.0;
    for (double probe : {150.0, 400.0, 1000.0, 2500.0, 6000.0}) {
        auto fx = tonerig::make(type, kRate, settings);
        const auto x = tonerig::sine(probe, kRate, 2 * 44100, 0.2);
        const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
        double lo = 1e9, hi = 0.0;
        for (size_t n = 22050; n + 441 <= out.left.size(); n += 441) {
            const double r = tonerig::rms(out.left, n, n + 441);
            lo = std::min(lo, r);
            hi = std::max(hi, r);
        }
        swing = std::max(swing, toDb(hi / std::max(lo, 1e-9)));
    }
    return swing;
}

TEST(PhasersAndFlangers, NotchesMoveWithDepthAndStayPutWithout)
{
    struct Case {
        int32_t type;
        int32_t depthSlot;
    } cases[] = {{40, Modulation::Depth},
                 {41, Modulation::Depth},
                 {42, Modulation::Depth},
                 {30, Modulation::Depth},
                 {31, Modulation::Depth}};
    for (const Case& c : cases) {
        // Rate 0.6 (about 1.8 Hz) so that two seconds hold several sweeps.
        const double moving = notchSwing(c.type, {{Modulation::Rate, 0.6f}, {c.depthSlot, 0.8f}});
        EXPECT_GT(moving, 10.0) << "type " << c.type;
        if (c.type != 31) { // the step flanger also jumps with its step depth
            const double still = notchSwing(c.type, {{Modulation::Rate, 0.6f}, {c.depthSlot, 0.0f}});
            EXPECT_LT(still, 0.5) << "type " << c.type;
        }
    }
}

TEST(Flanger, AStaticDelayCombsAtItsPeriod)
{
    // Depth 0, Pre Del 0.5 (6 ms), no feedback: the inverted wet copy cancels where the
    // delay is a whole number of periods and adds half-way between.
    auto at = [](double f) {
        auto fx = tonerig::make(30, kRate,
                                {{FX_Flanger::Depth, 0.0f}, {FX_Flanger::Feedback, 0.0f}, {FX_Flanger::PreDel, 0.5f}});
        return tonerig::gainAt(*fx, f, kRate, 0.2, 32768);
    };
    const double delay = 0.012 * 0.5;
    EXPECT_GT(toDb(at(1.5 / delay)) - toDb(at(2.0 / delay)), 8.0);
}

TEST(Phaser, StereoHalfPutsTheRightSweepHalfACycleAway)
{
    auto fx = tonerig::make(40, kRate, {{FX_Phaser::Rate, 0.6f}, {FX_Phaser::Depth, 0.8f}, {FX_Phaser::Stereo, 0.5f}});
    const auto x = tonerig::sine(1000.0, kRate, 4 * 44100, 0.2);
    const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
    const double rate = std::exp(5.991464 * 0.6 - 2.995732);
    const size_t half = static_cast<size_t>(kRate / rate / 2.0);
    // The right envelope now equals the left envelope half an LFO period later.
    double matched = 0.0, unmatched = 0.0;
    for (size_t n = 44100; n + half + 441 < out.left.size(); n += 441) {
        const double l = tonerig::rms(out.left, n + half, n + half + 441);
        matched += std::fabs(tonerig::rms(out.right, n, n + 441) - l);
        unmatched += std::fabs(tonerig::rms(out.left, n, n + 441) - l);
    }
    EXPECT_LT(matched, 0.25 * unmatched);
}

// Largest relative deviation of the instantaneous frequency of a 1 kHz sine from 1 kHz.
double pitchWobble(int32_t type, const tonerig::Settings& settings)
{
    auto fx = tonerig::make(type, kRate, settings);
    const auto x = tonerig::sine(1000.0, kRate, 3 * 44100, 0.3);
    const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
    double deviation = 0.0;
    double last = -1.0;
    for (size_t n = 22050; n < out.left.size(); ++n) {
        if (out.left[n - 1] < 0.0f && out.left[n] >= 0.0f) {
            const double t = static_cast<double>(n - 1) + out.left[n - 1] / (out.left[n - 1] - out.left[n]);
            if (last >= 0.0)
                deviation = std::max(deviation, std::fabs(kRate / (t - last) / 1000.0 - 1.0));
            last = t;
        }
    }
    return deviation;
}

TEST(Chorus, PitchWobbleGrowsWithDepthSquaredAndHoldsAcrossRates)
{
    // Mix 1: only the moving taps are heard.
    const double half = pitchWobble(20, {{FX_Chorus::Mix, 1.0f}, {FX_Chorus::Rate, 0.5f}, {FX_Chorus::Depth, 0.5f}});
    const double full = pitchWobble(20, {{FX_Chorus::Mix, 1.0f}, {FX_Chorus::Rate, 0.5f}, {FX_Chorus::Depth, 1.0f}});
    const double faster = pitchWobble(20, {{FX_Chorus::Mix, 1.0f}, {FX_Chorus::Rate, 0.6f}, {FX_Chorus::Depth, 0.5f}});
    const double none = pitchWobble(20, {{FX_Chorus::Mix, 1.0f}, {FX_Chorus::Rate, 0.5f}, {FX_Chorus::Depth, 0.0f}});
    EXPECT_GT(half, 0.002); // a few cents at least
    EXPECT_LT(half, 0.02);
    EXPECT_NEAR(full / half, 4.0, 0.6);
    // Faster sweeps over a shorter depth: the same pitch excursion.
    EXPECT_NEAR(faster / half, 1.0, 0.2);
    EXPECT_LT(none, 1e-3);
}

TEST(Chorus, EveryMemberWobbles)
{
    for (int32_t type : {21, 22, 23})
        EXPECT_GT(pitchWobble(type, {{Modulation::Mix, 1.0f}, {Modulation::Rate, 0.6f}, {Modulation::Depth, 0.8f}}),
                  0.001)
            << "type " << type;
}

// The rate a Rate text names, in Hz: "2.00 Hz", or the period "3.00 s".
double namedRate(const std::string& text)
{
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    return std::string(end).find("Hz") != std::string::npos ? number : 1.0 / number;
}

// What a chorus's sweep moves in a steady tone: its pitch, or, for a pair of taps whose mean
// delay stays put, its level.
enum class Heard { Pitch, Level };

// The pitch (from upward zero crossings) or the level (RMS over two periods of the tone) of x
// every hop frames from start on.
std::vector<double> heardTrack(const std::vector<float>& x, Heard heard, size_t start, size_t hop, size_t window)
{
    std::vector<double> track;
    double crossing = -1.0, pitch = 0.0;
    size_t n = start;
    for (size_t at = start + hop; at + window <= x.size(); at += hop) {
        if (heard == Heard::Level) {
            track.push_back(tonerig::rms(x, at, at + window));
            continue;
        }
        for (; n < at; ++n) {
            if (x[n - 1] < 0.0f && x[n] >= 0.0f) {
                const double t = static_cast<double>(n - 1) + x[n - 1] / (x[n - 1] - x[n]);
                if (crossing >= 0.0)
                    pitch = kRate / (t - crossing);
                crossing = t;
            }
        }
        if (pitch > 0.0)
            track.push_back(pitch);
    }
    return track;
}

// Normalised autocorrelation of a track at a lag.
double correlation(const std::vector<double>& track, size_t lag)
{
    double mean = 0.0;
    for (double v : track)
        mean += v;
    mean /= static_cast<double>(track.size());
    double cross = 0.0, energy = 0.0;
    for (size_t i = 0; i < track.size(); ++i) {
        energy += (track[i] - mean) * (track[i] - mean);
        if (i + lag < track.size())
            cross += (track[i] - mean) * (track[i + lag] - mean);
    }
    return energy > 0.0 ? cross / energy * static_cast<double>(track.size()) / static_cast<double>(track.size() - lag)
                        : 0.0;
}

// The lag at which a track first comes back to itself (the first autocorrelation peak
// within 10 % of the highest), refined from the last whole multiple of it that fits, in hops.
double repeatLag(const std::vector<double>& track)
{
    const size_t longest = track.size() / 2;
    std::vector<double> r(longest + 1);
    for (size_t lag = 1; lag <= longest; ++lag)
        r[lag] = correlation(track, lag);
    const double highest = *std::max_element(r.begin() + 2, r.end());
    auto peakNear = [&](size_t from, size_t to) {
        size_t best = from;
        for (size_t lag = from; lag <= std::min(to, longest - 1); ++lag)
            if (r[lag] > r[best])
                best = lag;
        const double a = r[best - 1], b = r[best], c = r[best + 1];
        const double bend = a - 2.0 * b + c;
        return static_cast<double>(best) + (bend < 0.0 ? 0.5 * (a - c) / bend : 0.0);
    };
    size_t first = 0;
    for (size_t lag = 2; lag < longest && first == 0; ++lag)
        if (r[lag] >= 0.9 * highest && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1])
            first = lag;
    if (first == 0)
        return 0.0;
    const double lag = peakNear(first - 1, first + 1);
    const auto multiple = static_cast<size_t>(static_cast<double>(longest - 2) / lag);
    if (multiple < 2)
        return lag;
    const auto around = static_cast<size_t>(static_cast<double>(multiple) * lag);
    return peakNear(around - 2, around + 2) / static_cast<double>(multiple);
}

TEST(Chorus, TheRateTextShowsTheRateTheSweepIsHeardAt)
{
    struct Case {
        int32_t type;
        Heard heard;
        bool leftOnly; // the space chorus's left side alone carries one tap
        float depth;
    } cases[] = {
        {19, Heard::Pitch, false, 0.5f}, {20, Heard::Pitch, false, 0.5f}, {21, Heard::Level, false, 0.2f},
        {22, Heard::Pitch, true, 0.5f},  {23, Heard::Pitch, false, 0.5f},
    };
    const size_t hop = 220, window = 441; // 5 ms, two periods of the tone
    const auto tone = tonerig::sine(200.0, kRate, 12 * 44100, 0.3);
    const std::vector<float> none(tone.size(), 0.0f);
    for (const Case& c : cases) {
        for (float rate : {0.55f, 0.8f}) {
            auto fx = tonerig::make(c.type, kRate,
                                    {{Modulation::Mix, 1.0f}, {Modulation::Rate, rate}, {Modulation::Depth, c.depth}});
            char text[organ::FX::kTextCapacity];
            fx->getParameterDisplay(Modulation::Rate, text);
            const tonerig::Stereo out = tonerig::runStereo(*fx, tone, c.leftOnly ? none : tone);
            const double lag = repeatLag(heardTrack(out.left, c.heard, 44100, hop, window));
            ASSERT_GT(lag, 0.0) << "type " << c.type << " at " << text << ": no repeat found";
            const double heard = kRate / (lag * static_cast<double>(hop));
            EXPECT_NEAR(heard / namedRate(text), 1.0, 0.03)
                << "type " << c.type << " shows " << text << ", heard at " << heard << " Hz";
        }
    }
}

TEST(QuadChorus, FullFeedbackRingsButDiesAwayAtEveryTone)
{
    // At zero depth the four taps line up, and the tone filter in the loop peaks above 1
    // (most as a high-pass): full feedback must still lose more than the filter adds.
    for (float tone : {0.0f, 0.3f, 0.5f, 0.7f, 0.9f, 1.0f}) {
        for (float depth : {0.0f, 0.2f}) {
            auto fx = tonerig::make(21, kRate,
                                    {{FX_QuadChorus::Mix, 1.0f},
                                     {FX_QuadChorus::Depth, depth},
                                     {FX_QuadChorus::PreDel, 0.0f},
                                     {FX_QuadChorus::Tone, tone},
                                     {FX_QuadChorus::Feedback, 1.0f}});
            auto x = tonerig::noise(2 * 44100, 17u, 0.5f);
            x.resize(3 * 44100, 0.0f); // then a second of silence
            const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
            ASSERT_TRUE(tonerig::allFinite(out.left)) << "tone " << tone << ", depth " << depth;
            EXPECT_LT(tonerig::peak(out.left), 4.0) << "tone " << tone << ", depth " << depth;
            EXPECT_LT(tonerig::peak(out.left, 2 * 44100 + 22050), 0.01) << "tone " << tone << ", depth " << depth;
        }
    }
}

TEST(ChorusWithReverb, TheBalanceMovesFromChorusToReverb)
{
    // An impulse: with the balance at the chorus end nothing is left after the chorus taps
    // (18 ms at most); at the reverb end the dry impulse and a reverb tail remain.
    std::vector<float> x(44100, 0.0f);
    x[100] = 1.0f;
    auto chorusOnly = tonerig::make(19, kRate, {{FX_ChoRev::Mix, 1.0f}, {FX_ChoRev::ChoRev, 0.0f}});
    const tonerig::Stereo c = tonerig::runStereo(*chorusOnly, x, x);
    EXPECT_LT(tonerig::peak(c.left, 100 + 2000), 1e-6);
    EXPECT_NEAR(c.left[100], 0.0f, 1e-6f); // Mix 1 at the chorus end: wet only
    auto reverbOnly = tonerig::make(19, kRate,
                                    {{FX_ChoRev::Mix, 1.0f}, {FX_ChoRev::ChoRev, 1.0f}, {FX_ChoRev::RevTime, 0.6f}});
    const tonerig::Stereo r = tonerig::runStereo(*reverbOnly, x, x);
    EXPECT_GT(tonerig::rms(r.left, 100 + 4410, 100 + 22050), 1e-4);
}

TEST(Ensemble, WidthZeroSendsTheSameWetSignalToBothSides)
{
    const auto x = tonerig::noise(22050, 3u);
    auto narrow = tonerig::make(23, kRate, {{FX_Ensemble::Width, 0.0f}});
    const tonerig::Stereo n = tonerig::runStereo(*narrow, x, x);
    EXPECT_EQ(n.left, n.right);
    auto wide = tonerig::make(23, kRate, {{FX_Ensemble::Width, 1.0f}});
    const tonerig::Stereo w = tonerig::runStereo(*wide, x, x);
    EXPECT_NE(w.left, w.right);
}

TEST(PitchShift, ShiftsEachSideByTheSetSemitones)
{
    for (float v : {0.0f, 0.25f, 0.4f, 0.5f, 0.75f, 1.0f}) {
        const double semitones = 24.0 * v - 12.0;
        // Mix 1 (wet only), the longest window; the right side stays at its pitch.
        auto fx = tonerig::make(
            60, kRate,
            {{FX_Pitch::Mix, 1.0f}, {FX_Pitch::Left, v}, {FX_Pitch::Right, 0.5f}, {FX_Pitch::Latency, 1.0f}});
        // The taps splice a window apart; a tone with whole cycles in the window splices
        // without a phase step, so the shifted tone comes out clean.
        const int32_t window = static_cast<organ::FX_Pitch*>(fx.get())->window();
        const double f = 18.0 * kRate / window;
        const auto x = tonerig::sine(f, kRate, 65536, 0.3);
        const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
        // Searched within a semitone of the aim: a wrong pitch lands on the search's edge.
        const double aim = f * std::pow(2.0, semitones / 12.0);
        const double left = tonerig::peakFrequency(out.left, kRate, 16384, 49152, aim * 0.944, aim * 1.059);
        const double right = tonerig::peakFrequency(out.right, kRate, 16384, 49152, f * 0.944, f * 1.059);
        EXPECT_NEAR(12.0 * std::log2(left / f), semitones, 0.02) << v;
        EXPECT_NEAR(right, f, 0.5) << v;
    }
}

// The strongest line of x over [from, from + count) within low..high, count a power of two:
// the peak of a Hann-windowed spectrum padded to four times the length, then a narrowing
// search of the windowed transform around it.
double strongestLine(const std::vector<float>& x, size_t from, size_t count, double low, double high)
{
    auto window = [count](size_t i) {
        return 0.5 - 0.5 * std::cos(2.0 * tonerig::kPi * static_cast<double>(i) / static_cast<double>(count));
    };
    std::vector<std::complex<double>> spectrum(4 * count);
    for (size_t i = 0; i < count; ++i)
        spectrum[i] = static_cast<double>(x[from + i]) * window(i);
    testsignal::fft(spectrum);
    const double bin = kRate / static_cast<double>(spectrum.size());
    size_t best = 0;
    for (auto k = static_cast<size_t>(low / bin); k <= static_cast<size_t>(high / bin); ++k)
        if (best == 0 || std::abs(spectrum[k]) > std::abs(spectrum[best]))
            best = k;
    auto amplitude = [&](double f) {
        std::complex<double> sum = 0.0;
        for (size_t i = 0; i < count; ++i)
            sum += static_cast<double>(x[from + i]) * window(i)
                   * std::polar(1.0, -2.0 * tonerig::kPi * f * static_cast<double>(i) / kRate);
        return std::abs(sum);
    };
    double a = (static_cast<double>(best) - 1.0) * bin, b = (static_cast<double>(best) + 1.0) * bin;
    while (b - a > 1e-3) {
        const double m1 = a + (b - a) / 3.0, m2 = b - (b - a) / 3.0;
        if (amplitude(m1) > amplitude(m2))
            b = m2;
        else
            a = m1;
    }
    return 0.5 * (a + b);
}

TEST(PitchShift, ASteadyToneLandsOnTheSpliceLineNearestTheShiftedPitch)
{
    // The taps splice every W / |1 - r| frames (r the playback rate, W the window), so a
    // steady sine comes out as lines spaced |1 - r| x rate / W apart, placed by the input
    // frequency; the strongest is the line nearest f x r. The pitch is exact only when the
    // window holds whole cycles: 440 Hz in a 5 ms window at +12 sounds 79 cents flat.
    for (float latency : {0.0f, 1.0f})
        for (double semitones : {-12.0, -7.0, -5.0, -1.0, 1.0, 5.0, 7.0, 12.0}) {
            const auto v = static_cast<float>((semitones + 12.0) / 24.0);
            auto fx = tonerig::make(
                60, kRate,
                {{FX_Pitch::Mix, 1.0f}, {FX_Pitch::Left, v}, {FX_Pitch::Right, v}, {FX_Pitch::Latency, latency}});
            const int32_t window = static_cast<organ::FX_Pitch*>(fx.get())->window();
            const double f = 440.0, r = std::pow(2.0, semitones / 12.0), aim = f * r;
            const double spacing = std::fabs(1.0 - r) * kRate / window;
            const double nearest = f + std::round((aim - f) / spacing) * spacing;
            const auto x = tonerig::sine(f, kRate, 5 * 44100, 0.3);
            const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
            const double line = strongestLine(out.left, 44100, 131072, aim - 0.75 * spacing, aim + 0.75 * spacing);
            EXPECT_NEAR(line, nearest, 0.02 * spacing) << semitones << " semitones, window " << window;
            EXPECT_LE(std::fabs(line - aim), 0.5 * spacing + 0.02 * spacing) << semitones << " semitones";
        }
}

TEST(Detune, SpreadsTheSidesSymmetrically)
{
    auto fx = tonerig::make(61, kRate, {{FX_Detune::Mix, 1.0f}, {FX_Detune::Detune, 1.0f}});
    const auto x = tonerig::sine(1000.0, kRate, 65536, 0.3);
    const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
    const double left = 1200.0
                        * std::log2(tonerig::peakFrequency(out.left, kRate, 16384, 49152, 900.0, 1100.0) / 1000.0);
    const double right = 1200.0
                         * std::log2(tonerig::peakFrequency(out.right, kRate, 16384, 49152, 900.0, 1100.0) / 1000.0);
    EXPECT_NEAR(left, -50.0, 3.0);
    EXPECT_NEAR(right, 50.0, 3.0);
    // No detune: both sides keep the pitch.
    auto plain = tonerig::make(61, kRate, {{FX_Detune::Mix, 1.0f}, {FX_Detune::Detune, 0.0f}});
    const tonerig::Stereo p = tonerig::runStereo(*plain, x, x);
    EXPECT_NEAR(tonerig::peakFrequency(p.left, kRate, 16384, 49152, 900.0, 1100.0), 1000.0, 0.5);
}

TEST(PitchShift, DelayPlacesTheEchoAndNoDelayRoutingIgnoresIt)
{
    // No shift: the taps sit at O + W behind the writer (O = d - W/2), so an impulse comes
    // back int(d) + W/2 frames later.
    auto fx = tonerig::make(60, kRate, {{FX_Pitch::Mix, 1.0f}, {FX_Pitch::Delay, 0.7f}, {FX_Pitch::Feedback, 0.0f}});
    std::vector<float> x(44100, 0.0f);
    x[10] = 1.0f;
    const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
    // The dry path fades out over the first thousand frames after the Mix change.
    size_t at = 0;
    for (size_t n = 2000; n < out.left.size(); ++n)
        if (std::fabs(out.left[n]) > 0.5f) {
            at = n;
            break;
        }
    const int32_t window = static_cast<organ::FX_Pitch*>(fx.get())->window();
    const int32_t d = static_cast<int32_t>((0.999f * 0.49f + 0.001f) * 44100.0f);
    EXPECT_NEAR(static_cast<double>(at) - 10.0, d + window / 2, 2.0);

    // "No Delay" with delay and feedback set equals no delay and no feedback at all.
    const auto noise = tonerig::noise(22050, 8u);
    auto routed = tonerig::make(60, kRate,
                                {{FX_Pitch::Mix, 0.7f},
                                 {FX_Pitch::Left, 0.7f},
                                 {FX_Pitch::Delay, 0.9f},
                                 {FX_Pitch::Feedback, 1.0f},
                                 {FX_Pitch::Routing, 0.5f}});
    auto plain = tonerig::make(60, kRate,
                               {{FX_Pitch::Mix, 0.7f},
                                {FX_Pitch::Left, 0.7f},
                                {FX_Pitch::Delay, 0.0f},
                                {FX_Pitch::Feedback, 0.0f},
                                {FX_Pitch::Routing, 0.25f}});
    EXPECT_EQ(tonerig::runStereo(*routed, noise, noise).left, tonerig::runStereo(*plain, noise, noise).left);
}

TEST(AmpSimulator, MixZeroPassesTheBlockAndReadsNoNote)
{
    auto fx = tonerig::make(103, kRate, {{FX_AmpSim::Mix, 0.0f}, {FX_AmpSim::Drive, 1.0f}});
    float link[2] = {2.0f, 0.0f};
    fx->setControlLink(link);
    const auto x = tonerig::noise(4096, 2u);
    const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
    EXPECT_EQ(out.left, x);
    EXPECT_FALSE(static_cast<organ::FX_AmpSim*>(fx.get())->loopRunning());
}

TEST(AmpSimulator, EveryModelStaysBoundedAtFullDrive)
{
    for (int32_t model = 0; model < organ::FX_AmpSim::kModelCount; ++model) {
        for (float stereo : {0.0f, 1.0f}) {
            auto fx = tonerig::make(103, kRate,
                                    {{FX_AmpSim::Mix, 1.0f},
                                     {FX_AmpSim::Model, (static_cast<float>(model) + 0.5f) / 7.9f},
                                     {FX_AmpSim::Drive, 1.0f},
                                     {FX_AmpSim::Feedback, 1.0f},
                                     {FX_AmpSim::Treble, 1.0f},
                                     {FX_AmpSim::Stereo, stereo}});
            ASSERT_EQ(static_cast<organ::FX_AmpSim*>(fx.get())->model(), model);
            float link[2] = {1.0f, 0.0f};
            fx->setControlLink(link);
            const auto x = tonerig::sine(110.0, kRate, 44100, 1.0);
            const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
            EXPECT_TRUE(tonerig::allFinite(out.left) && tonerig::allFinite(out.right)) << model;
            EXPECT_LT(tonerig::peak(out.left), 10.0) << model;
        }
    }
}

TEST(AmpSimulator, TheFeedbackLoopRingsAtTheKeysPeriod)
{
    // Top key at 440 Hz: the loop line holds one period, 100.2 samples at 44.1 kHz; with
    // its inverting gain of 0.99 the ring repeats every two periods.
    const double frequency = 440.0;
    auto fx = tonerig::make(
        103, kRate,
        {{FX_AmpSim::Mix, 1.0f}, {FX_AmpSim::Model, 0.0f}, {FX_AmpSim::Drive, 0.5f}, {FX_AmpSim::Feedback, 1.0f}});
    float link[2] = {static_cast<float>(std::log(frequency / 16.3516)), 0.0f};
    fx->setControlLink(link);
    std::vector<float> x(22050, 0.0f);
    const auto burst = tonerig::noise(2000, 4u, 0.8f);
    std::copy(burst.begin(), burst.end(), x.begin());
    const tonerig::Stereo out = tonerig::runStereo(*fx, x, x);
    EXPECT_EQ(static_cast<organ::FX_AmpSim*>(fx.get())->feedbackDelay(), 100);
    auto correlation = [&](size_t lag) {
        double sum = 0.0, energy = 0.0;
        for (size_t n = 4000; n + lag < 12000; ++n) {
            sum += static_cast<double>(out.left[n]) * out.left[n + lag];
            energy += static_cast<double>(out.left[n]) * out.left[n];
        }
        return sum / std::max(energy, 1e-30);
    };
    EXPECT_GT(tonerig::rms(out.left, 4000, 12000), 1e-4); // still ringing after the burst
    EXPECT_GT(correlation(200), 0.8);
    EXPECT_LT(correlation(200) - correlation(150), 2.0);
    EXPECT_GT(correlation(200), correlation(150) + 0.3);
}

TEST(AmpSimulator, ANewKeyClearsTheSilentFlagAndNoKeyStopsTheLoop)
{
    auto fx = tonerig::make(103, kRate, {{FX_AmpSim::Mix, 1.0f}, {FX_AmpSim::Feedback, 1.0f}});
    float link[2] = {-10.0f, 0.0f};
    fx->setControlLink(link);
    std::vector<float> block(2 * 256, 0.0f);
    bool silent = true;
    for (int32_t i = 0; i < 100 && (fx->tailCountdown >= 0 || !silent); ++i) {
        silent = true;
        fx->process(block.data(), 256, 0.0, &silent);
    }
    ASSERT_TRUE(silent);
    link[0] = 1.0f;
    silent = true;
    fx->process(block.data(), 256, 0.0, &silent);
    EXPECT_FALSE(silent);
    EXPECT_TRUE(static_cast<organ::FX_AmpSim*>(fx.get())->loopRunning());
    link[0] = -10.0f;
    fx->process(block.data(), 256, 0.0, &silent);
    EXPECT_FALSE(static_cast<organ::FX_AmpSim*>(fx.get())->loopRunning());
}

// Where the phase of a 1 kHz sine jumps: its phase over windows of two periods half a
// millisecond apart, and the times at which it moves by more than 0.05 rad from one window
// to the next; jumps closer than the given gap are one.
std::vector<double> phaseJumps(const std::vector<float>& x, double rate, size_t frames, double gap)
{
    constexpr size_t kWindow = 88, kHop = 22;
    std::vector<double> jumps;
    double previous = 0.0;
    for (size_t at = 0; at + kWindow <= frames; at += kHop) {
        std::complex<double> sum = 0.0;
        for (size_t n = at; n < at + kWindow; ++n)
            sum += static_cast<double>(x[n])
                   * std::polar(1.0, -2.0 * tonerig::kPi * 1000.0 * static_cast<double>(n) / rate);
        const double phase = std::arg(sum);
        const double move = std::remainder(phase - previous, 2.0 * tonerig::kPi);
        previous = phase;
        const double t = (static_cast<double>(at) + 0.5 * kWindow) / rate;
        if (at > 0 && std::fabs(move) > 0.05 && (jumps.empty() || t - jumps.back() > gap))
            jumps.push_back(t);
    }
    return jumps;
}

// Synced at 120 bpm the step flanger steps on every note of its division from the song's
// start, at any host block size: blocks far apart from the steps (1/8, a step every 2.7
// blocks of 4096 frames) neither drift nor drop steps, and blocks that hold several steps
// (1/64, about three in 4096 frames) step at each, not at the free rate. Step Depth 100 %
// holds the delay between steps, so each step is a jump in the phase of a sine through it;
// the delay sweeps between 2 and 6 ms, away from 0 where a step could jump by nothing.
TEST(StepFlanger, SyncedStepsKeepToTheBeatAtEveryHostBlock)
{
    constexpr double kBpm = 120.0;
    constexpr double kSeconds = 3.61; // the last steps well inside
    const size_t frames = static_cast<size_t>(kSeconds * kRate);
    const struct {
        float stepRate;
        const char* division;
        double period; // seconds
        const char* sweep;
    } cases[] = {
        {0.5f, "1/8", 0.25, "20.00 s"},
        {1.0f, "1/64", 0.03125, "2.00 s"},
    };
    for (const auto& c : cases) {
        for (const int32_t block : {64, 100, 256, 1024, 2048, 4096}) {
            SCOPED_TRACE(std::string(c.division) + " in blocks of " + std::to_string(block));
            auto fx = tonerig::make(FX_StepFlange::kType, static_cast<float>(kRate),
                                    {{FX_StepFlange::Mix, 1.0f},
                                     {FX_StepFlange::Sync, 1.0f},
                                     {FX_StepFlange::StepRate, c.stepRate},
                                     {FX_StepFlange::StepDepth, 1.0f},
                                     {FX_StepFlange::Feedback, 0.0f},
                                     {FX_StepFlange::Depth, 0.5f},
                                     {FX_StepFlange::PreDel, 1.0f}},
                                    static_cast<float>(kBpm));
            float rate = 0.0f;
            ASSERT_TRUE(fx->parseParameterDisplay(FX_StepFlange::Rate, c.sweep, rate));
            fx->setParameter(FX_StepFlange::Rate, rate);
            char text[organ::FX::kTextCapacity] = {};
            fx->getParameterDisplay(FX_StepFlange::StepRate, text);
            ASSERT_STREQ(text, c.division);
            const std::vector<float> x = tonerig::sine(1000.0, kRate, frames, 0.5);
            std::vector<float> frame = tonerig::interleave(x, x);
            const double quartersPerFrame = kBpm / 60.0 / kRate;
            for (size_t at = 0; at < frames; at += static_cast<size_t>(block)) {
                const auto n = static_cast<int32_t>(std::min(static_cast<size_t>(block), frames - at));
                bool silent = false;
                fx->process(frame.data() + 2 * at, n, static_cast<double>(at) * quartersPerFrame, &silent);
            }
            const std::vector<double> jumps = phaseJumps(tonerig::split(frame).left, kRate, frames, 0.4 * c.period);
            const auto steps = static_cast<size_t>(kSeconds / c.period);
            EXPECT_EQ(jumps.size(), steps) << "steps in " << kSeconds << " s";
            for (size_t k = 0; k < std::min(jumps.size(), steps); ++k)
                EXPECT_NEAR(jumps[k], c.period * static_cast<double>(k + 1), 0.005) << "step " << k + 1;
        }
    }
}

} // namespace

} // namespace fx_modulation_pitch_unit
