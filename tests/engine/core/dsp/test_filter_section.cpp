/*
 * Holds a stereo filter section and a smoothed gain against magnitudes computed from formulas,
 * exact coefficients, and a plain loop run beside the vector path. With smoothing off, design()
 * and setDecibels() act at once. With it on they post a new set, which process() takes up at the
 * end of a block and then glides to, so the glide tests depend on the order of posts and process()
 * calls. A serial counter, odd while a post is being written, guards the hand-over, and two tests
 * play the writer's part by hand.
 */
#include "engine/core/SignalMeasure.h"
#include "engine/core/dsp/FilterSection.h"
#include "engine/core/dsp/SmoothedGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace Vesk::Z6;
using namespace testsignal;

namespace {

struct Design {
    const char* name;
    int32_t type;
    double f0;      // Hz
    double damping; // 1/Q
    double gainDb;
};

// Textbook magnitudes the designs are meant to have, computed independently of the code:
// bilinear one-poles, and the cookbook biquads with Q = 1/damping.
double referenceMagnitude(const Design& d, double f, double fs)
{
    const double w = 2.0 * kPi * f / fs;
    const double w0 = 2.0 * kPi * d.f0 / fs;
    if (d.type == FilterType::OnePoleLowPass || d.type == FilterType::OnePoleHighPass) {
        // The bilinear transform maps frequency to tan(w / 2), so r is the distance from the
        // corner. At f = f0 it is 1 and both one-poles give 1 / sqrt(2), or -3 dB. damping plays
        // no part for these types.
        const double r = std::tan(w / 2.0) / std::tan(w0 / 2.0);
        const double low = 1.0 / std::sqrt(1.0 + r * r);
        return d.type == FilterType::OnePoleLowPass ? low : r * low;
    }
    const double alpha = std::sin(w0) * d.damping / 2.0;
    const double c = std::cos(w0);
    double b0, b1, b2, a0, a1, a2;
    // Square root of the linear gain, hence 40 and not 20. For +9 dB, A is 1.68 and the shelf
    // settles at A * A = 2.82.
    const double A = std::pow(10.0, d.gainDb / 40.0);
    switch (d.type) {
    case FilterType::LowPass:
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case FilterType::HighPass:
        b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case FilterType::LowShelf: {
        const double s = 2 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1) - (A - 1) * c + s), b1 = 2 * A * ((A - 1) - (A + 1) * c),
        b2 = A * ((A + 1) - (A - 1) * c - s);
        a0 = (A + 1) + (A - 1) * c + s, a1 = -2 * ((A - 1) + (A + 1) * c), a2 = (A + 1) + (A - 1) * c - s;
        break;
    }
    // A type not handled above is computed as a high shelf, so a peak must not be passed in. Peaks
    // are checked by their centre gain and against the display curve instead.
    default: { // high shelf
        const double s = 2 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1) + (A - 1) * c + s), b1 = -2 * A * ((A - 1) + (A + 1) * c),
        b2 = A * ((A + 1) + (A - 1) * c - s);
        a0 = (A + 1) - (A - 1) * c + s, a1 = 2 * ((A - 1) - (A + 1) * c), a2 = (A + 1) - (A - 1) * c - s;
        break;
    }
    }
    // Evaluates the transfer function on the unit circle at angle w; z1 stands for a delay of one
    // sample and z2 for two.
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
    return std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

// Installs the design at once (no glide) and measures the steady-state gain at f on both
// channels: a sine on the left, the same tone shifted on the right.
double renderedGain(const Design& d, double f, double fs)
{
    FilterSection s;
    s.init(static_cast<float>(fs));
    // Must come before design(), so that the set is in force from the first sample and no glide
    // enters the measurement.
    s.smooth = false;
    s.design(static_cast<float>(2.0 * d.f0 / fs), static_cast<float>(d.damping), static_cast<float>(d.gainDb), d.type,
             true);
    const size_t count = static_cast<size_t>(fs * 0.5);
    auto left = sine(f, fs, count);
    auto right = sine(f, fs, count, 0.5, 1.0);
    // Short blocks make the filter carry its state from call to call. At 44.1 kHz the 22050
    // samples leave a last block of 50.
    for (size_t at = 0; at < count; at += 500)
        s.process(left.data() + at, right.data() + at, static_cast<int32_t>(std::min<size_t>(500, count - at)));
    const double gl = amplitudeAt(left, f, fs, count / 2);
    // The right tone has half the amplitude, so its result is scaled back before the channels are
    // compared.
    const double gr = amplitudeAt(right, f, fs, count / 2) / 0.5;
    EXPECT_NEAR(toDb(gl), toDb(gr), 0.01) << "channels filter alike";
    return gl;
}

void expectGainNear(double measured, double expected, const char* what, double f)
{
    // 0.01 is -40 dB, where a tiny absolute error is already a large one in dB.
    const double tolerance = expected < 0.01 ? 1.0 : 0.05; // dB; looser deep in a stop band
    EXPECT_NEAR(toDb(measured), toDb(expected), tolerance) << what << " at " << f << " Hz";
}

const Design kDesigns[] = {
    {"one-pole low-pass", FilterType::OnePoleLowPass, 1000, 1.0, 0},
    {"one-pole high-pass", FilterType::OnePoleHighPass, 500, 1.0, 0},
    {"low-pass Q 0.707", FilterType::LowPass, 2000, 1.41421, 0},
    {"low-pass Q 4", FilterType::LowPass, 800, 0.25, 0},
    {"high-pass Q 0.707", FilterType::HighPass, 300, 1.41421, 0},
    {"low shelf +9 dB", FilterType::LowShelf, 250, 1.41421, 9},
    {"high shelf -12 dB", FilterType::HighShelf, 4000, 1.0, -12},
};
// The highest probe stays below 22050 Hz, half the lowest rate used.
const double kProbes[] = {30, 100, 250, 500, 1000, 2000, 4000, 8000, 15000};

} // namespace

TEST(FilterSectionDesign, RenderedMagnitudeMatchesTheTextbookResponse)
{
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (const Design& d : kDesigns)
            for (double f : kProbes)
                expectGainNear(renderedGain(d, f, fs), referenceMagnitude(d, f, fs), d.name, f);
}

TEST(FilterSectionDesign, PeakHasItsGainAtTheCentreAndUnityFarAway)
{
    const double fs = 48000;
    // The centre gain must not depend on damping, which sets the width. With damping 2 (Q 0.5) the
    // bell is wide enough to be felt a little at the far ends, hence the looser limits there.
    for (double gain : {12.0, -9.0, 3.0})
        for (double damping : {0.3, 1.0, 2.0}) {
            const Design d{"peak", FilterType::Peak, 1000, damping, gain};
            EXPECT_NEAR(toDb(renderedGain(d, 1000, fs)), gain, 0.02) << "gain " << gain << " damping " << damping;
            EXPECT_NEAR(toDb(renderedGain(d, 20, fs)), 0.0, 0.2);
            EXPECT_NEAR(toDb(renderedGain(d, 20000, fs)), 0.0, 0.5);
        }
}

TEST(FilterSectionDesign, MagnitudeResponseAgreesWithWhatTheFilterDoes)
{
    // Above 96 kHz the display curve is the design itself: it must match the rendering.
    const double fs = 192000;
    std::vector<Design> designs(std::begin(kDesigns), std::end(kDesigns));
    designs.push_back({"peak", FilterType::Peak, 3000, 0.7, 10});
    for (const Design& d : designs) {
        FilterSection s;
        s.init(static_cast<float>(fs));
        s.design(static_cast<float>(2 * d.f0 / fs), static_cast<float>(d.damping), static_cast<float>(d.gainDb), d.type,
                 true);
        std::vector<float> normalised;
        for (double f : kProbes)
            normalised.push_back(static_cast<float>(2 * f / fs));
        std::vector<float> curve(normalised.size());
        // The last argument is the index of the last point, not the number of points. Smoothing is
        // on and no process() has run, so the curve has to come from the design and not from the
        // set in use.
        ASSERT_TRUE(s.magnitudeResponse(normalised.data(), curve.data(), static_cast<int32_t>(curve.size()) - 1));
        for (size_t i = 0; i < curve.size(); ++i)
            expectGainNear(renderedGain(d, kProbes[i], fs), curve[i], d.name, kProbes[i]);
    }
}

TEST(FilterSectionDesign, DisplayCurveAt48kHzKeepsTheDesignPointAndTheLowBand)
{
    // Up to 96 kHz the curve is drawn from the design at half the frequency; the response
    // at the design frequency and well below it stays that of the filter.
    const double fs = 48000;
    for (const Design& d : kDesigns) {
        FilterSection s;
        s.init(static_cast<float>(fs));
        s.design(static_cast<float>(2 * d.f0 / fs), static_cast<float>(d.damping), static_cast<float>(d.gainDb), d.type,
                 true);
        // The corner itself, and 40 Hz, which lies far below the lowest f0 of 250 Hz.
        const float at[2] = {static_cast<float>(2 * d.f0 / fs), static_cast<float>(2 * 40.0 / fs)};
        float curve[2];
        s.magnitudeResponse(at, curve, 1);
        EXPECT_NEAR(toDb(curve[0]), toDb(referenceMagnitude(d, d.f0, fs)), 0.05) << d.name;
        EXPECT_NEAR(toDb(curve[1]), toDb(referenceMagnitude(d, 40.0, fs)), 0.3) << d.name;
    }
}

TEST(FilterSectionDesign, ZeroGainBandsAndOffSectionsAreBitExactBypasses)
{
    // Five ways of having nothing to do: two gains too close to 0 dB to matter, a disabled
    // section, the flat type, and a number that is no filter type.
    struct Case {
        int32_t type;
        float gain;
        bool enable;
    } cases[] = {{FilterType::Peak, 0.05f, true},
                 {FilterType::LowShelf, -0.09f, true},
                 {FilterType::LowPass, 0.0f, false},
                 {FilterType::Flat, 6.0f, true},
                 {42, 6.0f, true}};
    for (const Case& c : cases) {
        FilterSection s;
        s.init(48000);
        s.smooth = false;
        s.design(0.1f, 1.0f, c.gain, c.type, c.enable);
        EXPECT_FALSE(s.enabled);
        EXPECT_EQ(s.current.b0, 1.0f);
        // With d1 and d2 as added feedback, this makes the numerator equal the denominator: a gain
        // of exactly 1, written as an ordinary set of coefficients.
        EXPECT_EQ(s.current.b1, -s.current.d1);
        EXPECT_EQ(s.current.b2, -s.current.d2);
        auto left = sine(440, 48000, 1024);
        auto right = sine(1000, 48000, 1024);
        const auto l0 = left, r0 = right;
        s.process(left.data(), right.data(), 1024);
        EXPECT_EQ(left, l0);
        EXPECT_EQ(right, r0);
    }
}

TEST(FilterSectionDesign, OutOfRangeInputsAreClamped)
{
    FilterSection a, b;
    a.init(48000);
    b.init(48000);
    // Frequency is a fraction of half the sample rate. 2.0 has to end up where 0.999 does, and
    // damping 100 where 5 does.
    a.design(2.0f, 100.0f, 100.0f, FilterType::Peak, true);
    b.design(0.999f, 5.0f, 48.0f, FilterType::Peak, true);
    EXPECT_EQ(a.frequency, b.frequency);
    EXPECT_EQ(a.q, b.q);
    EXPECT_EQ(a.gainDb, 48.0f);
    // NaN fails ordered comparisons, so a careless clamp lets it through, and once in the feedback
    // it would stay there. Here it lands on the lower bound of each range.
    a.design(std::nanf(""), std::nanf(""), std::nanf(""), FilterType::LowPass, true);
    EXPECT_EQ(a.frequency, 0.0001f);
    EXPECT_EQ(a.q, 0.0004f);
    EXPECT_EQ(a.gainDb, -48.0f);
    FilterSection low;
    low.init(8000); // raised to 32000
    EXPECT_EQ(low.sampleRate, 32000.0f);
    EXPECT_FLOAT_EQ(low.rampCoefficient, 89.37601f / 32000.0f);
}

namespace {

std::vector<float> noise(size_t count, unsigned seed)
{
    // A fixed seed gives the same samples at every call, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v)
        x = u(rng);
    return v;
}

} // namespace

TEST(FilterSectionGlide, APostTakesEffectFromTheNextBlockAndLandsExactly)
{
    FilterSection s;
    s.init(44100);
    s.design(0.05f, 1.0f, 0.0f, FilterType::LowPass, true); // posted: smoothing is on
    auto l = noise(256, 1), r = noise(256, 2);
    const auto l0 = l, r0 = r;
    s.process(l.data(), r.data(), 256);
    EXPECT_EQ(l, l0) << "the block of the post still runs the old (flat, off) set";
    EXPECT_TRUE(s.morphing);

    int blocks = 0;
    // The cap of 100 blocks ends the loop should a glide never finish. 20 ms is 882 samples, so
    // about 14 blocks of 64 are expected.
    while (s.morphing && blocks < 100) {
        auto a = noise(64, 3 + blocks), b = noise(64, 4 + blocks);
        s.process(a.data(), b.data(), 64);
        ++blocks;
    }
    EXPECT_FALSE(s.morphing);
    EXPECT_NEAR(blocks * 64, 884, 64) << "about 20 ms at 44.1 kHz";
    EXPECT_TRUE(s.enabled);
    FilterCoefficients expected;
    FilterSection::computeCoefficients(0.05f, 1.0f, 0.0f, FilterType::LowPass, true, expected);
    // Compared exactly: the end of the glide has to put the target itself in place, as a sum of
    // small steps would miss it by rounding.
    EXPECT_EQ(s.current.b0, expected.b0);
    EXPECT_EQ(s.current.b1, expected.b1);
    EXPECT_EQ(s.current.d1, expected.d1);
    EXPECT_EQ(s.current.d2, expected.d2);
}

TEST(FilterSectionGlide, PostsCollapseAndAPostDuringAGlideWaitsForIt)
{
    FilterSection s;
    s.init(48000);
    s.design(0.1f, 1.0f, 0.0f, FilterType::LowPass, true);
    s.design(0.2f, 1.0f, 0.0f, FilterType::HighPass, true); // only this one is taken up
    // Silence is enough, because this test looks at coefficients and not at sound.
    std::vector<float> l(128), r(128);
    s.process(l.data(), r.data(), 128);
    ASSERT_TRUE(s.morphing);
    FilterCoefficients high;
    FilterSection::computeCoefficients(0.2f, 1.0f, 0.0f, FilterType::HighPass, true, high);
    EXPECT_EQ(s.target.b0, high.b0);
    EXPECT_EQ(s.target.d1, high.d1);

    s.design(0.3f, 1.0f, 6.0f, FilterType::Peak, true); // during the glide: waits
    // If the call that ends the glide also took up the waiting post, morphing would stay true, the
    // loop would run on to the peak set and the next check would fail.
    while (s.morphing)
        s.process(l.data(), r.data(), 128);
    EXPECT_EQ(s.current.b0, high.b0) << "the glide ends on the set it started for";
    s.process(l.data(), r.data(), 128); // one block with the set, then the waiting post
    EXPECT_TRUE(s.morphing);
    FilterCoefficients peak;
    FilterSection::computeCoefficients(0.3f, 1.0f, 6.0f, FilterType::Peak, true, peak);
    EXPECT_EQ(s.target.b0, peak.b0);
}

// A control thread in the middle of a post has made the serial odd: the audio thread leaves
// the half-written set alone and takes the whole one at a later block.
TEST(FilterSectionGlide, AHalfWrittenPostWaitsUntilItIsComplete)
{
    FilterSection s;
    s.init(48000);
    FilterCoefficients set;
    FilterSection::computeCoefficients(0.1f, 1.0f, 0.0f, FilterType::LowPass, true, set);
    // Repeats the writer's steps on one thread: serial odd, five coefficients in the order b0, b1,
    // b2, d1, d2, the enabled flag, serial even again. The reader has to go by the serial, since
    // the values alone do not show that old and new are mixed.
    s.postedSerial.fetch_add(1); // the writer has begun
    s.posted[0].store(set.b0);
    s.posted[1].store(set.b1);
    std::vector<float> l(64), r(64);
    s.process(l.data(), r.data(), 64);
    EXPECT_FALSE(s.morphing) << "half of a set is never glided to";
    s.posted[2].store(set.b2);
    s.posted[3].store(set.d1);
    s.posted[4].store(set.d2);
    s.postedEnabled.store(true);
    s.postedSerial.fetch_add(1); // complete
    s.process(l.data(), r.data(), 64);
    ASSERT_TRUE(s.morphing);
    EXPECT_EQ(s.target.b0, set.b0);
    EXPECT_EQ(s.target.d2, set.d2);
}

TEST(SmoothedGainTest, AHalfWrittenPostWaitsUntilItIsComplete)
{
    SmoothedGain g;
    g.reset(48000);
    // The same protocol with two values. A reader that ignored the serial would pair the new gain
    // with the old active flag.
    g.postedSerial.fetch_add(1);
    g.postedGain.store(0.5f);
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    // Input and output are the same buffers, so process() has to work in place.
    g.process(l.data(), r.data(), l.data(), r.data(), 64);
    EXPECT_FALSE(g.morphing);
    g.postedActive.store(true);
    g.postedSerial.fetch_add(1);
    g.process(l.data(), r.data(), l.data(), r.data(), 64);
    ASSERT_TRUE(g.morphing);
    EXPECT_EQ(g.target, 0.5f);
}

TEST(FilterSectionGlide, ZeroFramesStillStartsAPendingGlideAndFlushesTinyStates)
{
    FilterSection s;
    s.init(48000);
    // Size decides, not sign: 1e-16 and -5e-16 are cleared while 1e-14 stays. Without such a floor
    // a fading state would shrink towards subnormal numbers, which many processors handle slowly.
    s.state[0] = 1e-16;
    s.state[3] = -5e-16;
    s.state[1] = 1e-14;
    s.design(0.1f, 1.0f, 0.0f, FilterType::LowPass, true);
    // With 0 frames the null pointers must not be touched, yet the work that belongs to a block as
    // a whole still has to be done.
    s.process(nullptr, nullptr, 0);
    EXPECT_TRUE(s.morphing);
    EXPECT_EQ(s.state[0], 0.0);
    EXPECT_EQ(s.state[3], 0.0);
    EXPECT_EQ(s.state[1], 1e-14);
}

TEST(FilterSectionGlide, VectorKernelIsBitIdenticalToThePlainLoop)
{
    FilterSection vector, plain;
    for (FilterSection* s : {&vector, &plain}) {
        s->init(44100);
        // Off for the first design so that both sections begin on the same set, then on again so
        // that the later ones glide.
        s->smooth = false;
        s->design(0.02f, 0.3f, 0.0f, FilterType::LowPass, true);
        s->smooth = true;
    }
    // Each row is frequency, damping, gain in dB and type; the type travels as a float and is cast
    // back below.
    const float designs[][4] = {{0.2f, 0.7f, 9.0f, 4}, {0.01f, 1.0f, -6.0f, 5}, {0.5f, 2.0f, 0.0f, 3}};
    int round = 0;
    for (int block = 0; block < 60; ++block) {
        // Posts fall in blocks 3, 23 and 43, one row each. The blocks between them add up to more
        // than a glide, so gliding and steady running are both compared.
        if (block % 20 == 3) {
            const float* d = designs[round++ % 3];
            vector.design(d[0], d[1], d[2], static_cast<int32_t>(d[3]), true);
            plain.design(d[0], d[1], d[2], static_cast<int32_t>(d[3]), true);
        }
        // Uneven lengths, at most 301, leave remainders that do not fill a vector and let a glide
        // end in the middle of a block.
        const int frames = 1 + (block * 37) % 301;
        auto l1 = noise(frames, 100 + block), r1 = noise(frames, 200 + block);
        auto l2 = l1, r2 = r1;
        vector.process(l1.data(), r1.data(), frames);
        plain.processScalar(l2.data(), r2.data(), frames);
        // Exact agreement needs the same operations in the same order in both versions. Regrouping
        // a sum, or fusing a multiply and an add in one of them, changes the rounding.
        ASSERT_EQ(l1, l2) << "block " << block;
        ASSERT_EQ(r1, r2) << "block " << block;
    }
}

TEST(SmoothedGainTest, DecibelsAreClampedAndNearZeroIsInactive)
{
    SmoothedGain g;
    g.reset(48000);
    g.smooth = false;
    const struct {
        float in, dB;
        bool active;
    } cases[] = {{0.05f, 0.0f, false}, {-0.099f, 0.0f, false}, {-0.1f, -0.1f, true},
                 {6.0f, 6.0f, true},   {60.0f, 48.0f, true},   {-100.0f, -48.0f, true}};
    // The dead zone ends at 0.1 dB: -0.099 is treated as 0 dB and a factor of 1, while -0.1 is
    // active. Beyond 48 dB either way the value is clamped, so 60 gives a factor of about 251.
    for (const auto& c : cases) {
        g.setDecibels(c.in);
        EXPECT_EQ(g.decibels, c.dB);
        EXPECT_EQ(g.active, c.active);
        EXPECT_FLOAT_EQ(g.gain, static_cast<float>(std::pow(10.0, c.dB / 20.0)));
    }
}

TEST(SmoothedGainTest, InactiveCopiesActiveMultipliesAndAGlideLandsOnTheTarget)
{
    SmoothedGain g;
    g.reset(44100);
    auto in = noise(512, 7);
    std::vector<float> outL(512), outR(512);
    g.process(in.data(), in.data(), outL.data(), outR.data(), 512);
    EXPECT_EQ(outL, in) << "0 dB, inactive: a plain copy";

    g.setDecibels(-6.0f);
    g.process(in.data(), in.data(), outL.data(), outR.data(), 512);
    EXPECT_EQ(outL, in) << "the post is taken up at the end of the block";
    int frames = 0;
    // The block above ran at the old gain, so frames counts the glide alone, rounded up to whole
    // blocks: 884 samples take 14 blocks, or 896.
    while (g.morphing) {
        g.process(in.data(), in.data(), outL.data(), outR.data(), 64);
        frames += 64;
    }
    EXPECT_NEAR(frames, 884, 64);
    g.process(in.data(), in.data(), outL.data(), outR.data(), 512);
    // 10^(-0.3) is about 0.501. The comparison is exact, so the glide has to leave this very float
    // behind and not a value near it.
    const float factor = static_cast<float>(std::pow(10.0, -6.0 * 0.05));
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(outL[i], in[i] * factor);
}

TEST(SmoothedGainTest, VectorPathMatchesThePlainLoop)
{
    SmoothedGain a, b;
    a.reset(48000);
    b.reset(48000);
    for (int block = 0; block < 40; ++block) {
        // New targets of -19, -9, 1 and 11 dB are posted in blocks 1, 11, 21 and 31. Block 0 runs
        // before the first post and so compares the plain copy.
        if (block % 10 == 1) {
            a.setDecibels(-20.0f + block);
            b.setDecibels(-20.0f + block);
        }
        const int frames = 3 + (block * 53) % 400;
        auto inL = noise(frames, block), inR = noise(frames, block + 50);
        std::vector<float> l1(frames), r1(frames), l2(frames), r2(frames);
        a.process(inL.data(), inR.data(), l1.data(), r1.data(), frames);
        b.processScalar(inL.data(), inR.data(), l2.data(), r2.data(), frames);
        ASSERT_EQ(l1, l2);
        ASSERT_EQ(r1, r2);
    }
}
