/*
 * Checks small signal-processing parts one at a time, each test building its own objects. Filters
 * are initialised or designed, fed a sine and judged by the gain measured at its frequency, in
 * decibels. Mixing kernels run on copies of the same random data, drawn from fixed seeds, and must
 * match plain scalar loops exactly. The float buffer, the mono note stack, the random generators
 * and the byte swap are judged by their results and state after a few calls.
 */
#include "engine/core/SignalMeasure.h"
#include "engine/core/dsp/AllpassFilters.h"
#include "engine/core/dsp/DspUtil.h"
#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/dsp/MixKernels.h"
#include "engine/core/modules/MonoNoteStack.h"
#include "engine/core/dsp/PeakingBiquad.h"
#include "engine/core/base/Random15.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

using namespace Vesk::Z6;
using namespace testsignal;

TEST(TwoPathAllpass, HalfNyquistTuningGivesTheNominalCoefficients)
{
    TwoPathAllpass f;
    twoPathAllpassInit(f);
    EXPECT_NEAR(f.b, 0.0, 1e-7);
    EXPECT_NEAR(f.k1, 0.0, 1e-6);
    EXPECT_NEAR(f.k3, 0.0, 1e-6);
    EXPECT_NEAR(f.k2, -0.1489, 1e-6);
    EXPECT_NEAR(f.k4, -0.6017, 1e-6);
    // The expected offset is a float constant widened to double. The two types round -1e-10
    // differently, so comparing with the plain double literal would fail.
    EXPECT_EQ(f.offset, static_cast<double>(-1e-10f));

    // Cutoffs above 0.999 are clamped to it, so 2.0 has to give exactly the same coefficients.
    TwoPathAllpass a, b;
    twoPathAllpassSetCutoff(a, 2.0f);
    twoPathAllpassSetCutoff(b, 0.999f);
    EXPECT_EQ(a.b, b.b);
    EXPECT_EQ(a.k1, b.k1);
    EXPECT_EQ(a.k4, b.k4);
}

TEST(TwoPathAllpass, PassesTheLowBandAndStopsTheHighBand)
{
    const double fs = 48000;
    for (float cutoff : {0.25f, 0.5f}) {
        // Builds a new filter for each tone, so that no state from the previous one reaches the
        // measurement.
        auto gainAt = [&](double f) {
            TwoPathAllpass lp;
            twoPathAllpassInit(lp);
            twoPathAllpassSetCutoff(lp, cutoff);
            auto x = sine(f, fs, 24000);
            twoPathAllpassProcess(lp, x.data(), x.data(), static_cast<int32_t>(x.size()));
            return toDb(amplitudeAt(x, f, fs, 12000));
        };
        // The cutoff is a fraction of half the sample rate: 0.5 puts the edge at 12000 Hz, tested
        // at 3600 and 19200 Hz, and 0.25 puts it at 6000 Hz, tested at 1800 and 9600 Hz. The limit
        // of 23000 would keep the tone of a higher cutoff below 24000 Hz.
        const double edge = cutoff * fs / 2;
        EXPECT_NEAR(gainAt(edge * 0.3), 0.0, 0.1) << "pass band, cutoff " << cutoff;
        EXPECT_LT(gainAt(std::min(edge * 1.6, 23000.0)), -30.0) << "stop band, cutoff " << cutoff;
    }
}

TEST(TwoPathAllpass, KeepsBothPathOutputsForTheComplementaryHighPass)
{
    TwoPathAllpass f;
    twoPathAllpassInit(f);
    const double fs = 48000;
    auto x = sine(18000, fs, 24000);
    std::vector<float> high(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        twoPathAllpassTick(f, x[n]);
        // The sum of the two allpass paths is the low pass and their difference the complementary
        // high pass. A tone at 18000 Hz, above the 12000 Hz edge, comes through the difference at
        // 0 dB.
        high[n] = static_cast<float>(f.lastA - f.lastC);
    }
    EXPECT_NEAR(toDb(amplitudeAt(high, 18000, fs, 12000)), 0.0, 0.1);
}

TEST(HilbertAllpass, StartStateHoldsTheSignsOffsetAndChains)
{
    HilbertAllpass h;
    h.state[5] = 3.0f;
    hilbertAllpassInit(h);
    EXPECT_EQ(h.state[5], 0.0f);
    EXPECT_EQ(h.sign[0], 1.0f);
    EXPECT_EQ(h.sign[1], -1.0f);
    EXPECT_EQ(h.sign[2], -1.0f);
    EXPECT_EQ(h.sign[3], 1.0f);
    EXPECT_EQ(h.offset, -1e-10f);
    EXPECT_EQ(h.chainA[0], 0.0638359487f);
    EXPECT_EQ(h.chainB[5], 0.99672395f);
}

TEST(PeakingBiquad, UnityGainIsFlatAndAPeakBoostsItsCentre)
{
    PeakingBiquad f;
    // At gain 1 the numerator and denominator coefficients are equal, so they cancel and the
    // output is the input.
    designPeakingEq(f, 1000, 1.0f, 48000, true);
    EXPECT_FLOAT_EQ(f.b0, 1.0f);
    EXPECT_EQ(f.b1, f.a1);
    EXPECT_FLOAT_EQ(f.b2, f.a2);

    designPeakingEq(f, 1000, 4.0f, 48000, true); // +12 dB
    auto x = sine(1000, 48000, 24000);
    for (float& v : x)
        v = peakingBiquadTick(f, v);
    EXPECT_NEAR(toDb(amplitudeAt(x, 1000, 48000, 12000)), 20 * std::log10(4.0), 0.05);
    // Filled first, so that the zero below shows that the redesign clears the state.
    f.state[0] = f.state[1] = 5.0f;
    designPeakingEq(f, 1000, 2.0f, 48000, true);
    EXPECT_EQ(f.state[0], 0.0f);
}

TEST(MixKernels, VectorFormsEqualTheScalarReferenceAtEveryLengthAndAlignment)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> src(200), base(200);
    for (float& v : src)
        v = u(rng);
    for (float& v : base)
        v = u(rng);
    // Four offsets and lengths up to 70 reach each remainder that a loop of 4, 8 or 16 samples can
    // leave. Whole buffers are compared, so a write beyond count fails too. Equality is exact: a
    // vector form that fuses multiply and add where the scalar one does not could round
    // differently.
    for (int misalign = 0; misalign < 4; ++misalign)
        for (int count = 0; count <= 70; ++count) {
            auto a = base, b = base;
            mixAddScaled(a.data() + misalign, src.data() + 3, count, 0.37f);
            mixAddScaledScalar(b.data() + misalign, src.data() + 3, count, 0.37f);
            ASSERT_EQ(a, b) << "count " << count << " misalign " << misalign;
            copyScaled(a.data() + misalign, src.data() + 1, count, -1.5f);
            copyScaledScalar(b.data() + misalign, src.data() + 1, count, -1.5f);
            ASSERT_EQ(a, b) << "count " << count;
        }
    mixAddScaled(base.data(), src.data(), -5, 1.0f); // nothing for a negative count
}

TEST(MixKernels, OverlappingRangesMixInSampleOrder)
{
    std::vector<float> a(64), b(64);
    for (int i = 0; i < 64; ++i)
        a[i] = b[i] = static_cast<float>(i % 7);
    // The destination runs one sample ahead of the source, so each result feeds the next. From 0,
    // 1, 2, 3 the last becomes 3 + 0.5 * 2.5 = 4.25; a loop that loads several samples at once
    // would still see the old 2 and give 4.
    mixAddScaled(a.data() + 1, a.data(), 40, 0.5f);
    for (int i = 0; i < 40; ++i)
        b[i + 1] += b[i] * 0.5f;
    EXPECT_EQ(a, b);
    // The same range is no overlap: in-place scaling by 1 + gain.
    std::vector<float> c(32, 2.0f);
    mixAddScaled(c.data(), c.data(), 32, 1.0f);
    for (float v : c)
        EXPECT_EQ(v, 4.0f);
}

// The one-pass form of a front pair's two mixes and clears: the same sums to the bit, for
// every length (the vector loops' tails) and alignment, and the sources silent afterwards.
TEST(MixKernels, PairAndClearEqualsTwoMixesAndTwoClears)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> sources(4 * 80), outputs(4 * 80);
    for (float& v : sources)
        v = u(rng);
    for (float& v : outputs)
        v = u(rng);
    const float gain[2] = {0.61f, -1.3f};
    for (int misalign = 0; misalign < 4; ++misalign)
        for (int count = 0; count <= 70; ++count) {
            SCOPED_TRACE(testing::Message() << "count " << count << " misalign " << misalign);
            for (bool vector : {true, false}) {
                auto in = sources, out = outputs, inExpected = sources, outExpected = outputs;
                float* source[2] = {in.data() + misalign, in.data() + 160 + 3};
                float* destination[2] = {out.data() + 1, out.data() + 160 + misalign};
                for (int c = 0; c < 2; ++c) {
                    // Finds the matching place in the expected copy by its offset. The reference
                    // has to mix before it clears, and the channels cannot disturb each other: the
                    // first ends by 73 and the second starts at 160 or later.
                    float* s = inExpected.data() + (source[c] - in.data());
                    mixAddScaledScalar(outExpected.data() + (destination[c] - out.data()), s, count, gain[c]);
                    std::fill(s, s + count, 0.0f);
                }
                if (vector)
                    mixPairAndClear(destination, source, count, gain);
                else
                    mixPairAndClearScalar(destination, source, count, gain);
                ASSERT_EQ(out, outExpected);
                ASSERT_EQ(in, inExpected);
            }
        }
}

// Every length clears exactly its samples, the short blocks' overlapping stores included: the
// neighbours on either side keep their values, at any alignment.
TEST(MixKernels, ClearSamplesClearsItsRangeAndNothingElse)
{
    for (int misalign = 0; misalign < 4; ++misalign)
        for (int count = -1; count <= 80; ++count) {
            // The range starts at 4 to 7 and ends at 87 at most, so at least 4 samples before it
            // and 9 after it serve as guards. With count -1 no index is inside and the buffer must
            // stay as it was.
            std::vector<float> buffer(96, 5.0f);
            clearSamples(buffer.data() + 4 + misalign, count);
            int wrong = 0;
            for (int i = 0; i < 96; ++i) {
                const bool inside = i >= 4 + misalign && i < 4 + misalign + count;
                wrong += buffer[i] != (inside ? 0.0f : 5.0f);
            }
            EXPECT_EQ(wrong, 0) << "count " << count << " misalign " << misalign;
        }
    clearSamples(nullptr, 32); // nothing to clear
}

TEST(MixKernels, PairRangesApartFindsAnySharedSample)
{
    std::vector<float> b(400);
    float* p = b.data();
    // Each range holds count samples from its offset. In 300, 100, 0, 310 with 17 the left
    // destination covers 300 to 316 and contains the source's start at 310; a source at 317 begins
    // just after it and is apart. In the last row the right source covers 34 to 50 and shares
    // sample 50 with the left destination.
    const struct {
        int left, right, sourceLeft, sourceRight; // offsets into one buffer
        int count;
        bool apart;
    } cases[] = {
        {0, 100, 200, 300, 100, true}, {0, 100, 200, 300, 101, false}, // the last sample meets the next range
        {0, 32, 64, 96, 32, true},     {0, 0, 64, 96, 32, false},      // one destination for both
        {0, 32, 64, 64, 32, false},    {200, 100, 0, 300, 32, true},   // any order
        {300, 100, 0, 310, 17, false}, {300, 100, 0, 317, 17, true},   // a source on a destination
        {50, 100, 150, 30, 17, true},  {50, 100, 150, 34, 17, false},
    };
    for (const auto& c : cases) {
        float* destination[2] = {p + c.left, p + c.right};
        float* source[2] = {p + c.sourceLeft, p + c.sourceRight};
        EXPECT_EQ(pairRangesApart(destination, source, c.count), c.apart)
            << c.left << " " << c.right << " " << c.sourceLeft << " " << c.sourceRight << " count " << c.count;
    }
}

TEST(FloatBufferTest, ResizeReallocatesOnlyWhenTheTotalChanges)
{
    FloatBuffer b;
    EXPECT_TRUE(b.resize(100, 4));
    float* first = b.data;
    // Both values are set so that the second resize has something to clear. The totals agree, 100
    // + 4 = 102 + 2 = 104, so the memory is kept.
    b.data[50] = 1.0f;
    b.position = 17;
    EXPECT_TRUE(b.resize(102, 2)); // same total: kept, but cleared
    EXPECT_EQ(b.data, first);
    EXPECT_EQ(b.data[50], 0.0f);
    EXPECT_EQ(b.position, 0);
    EXPECT_EQ(b.length, 102);
    EXPECT_TRUE(b.resize(10, 0));
    EXPECT_EQ(b.length, 10);
    FloatBuffer moved(std::move(b));
    // The moved-from buffer has to give up its pointer, or both destructors would free the same
    // memory.
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(moved.length, 10);
    EXPECT_TRUE(moved.resize(0, 0));
}

namespace {
Z6NoteEvent note(uint8_t key) { return Z6NoteEvent::noteOn(key, 100); }
std::vector<int> keys(const MonoNoteStack& s)
{
    std::vector<int> k;
    for (int i = 0; i < s.count; ++i)
        k.push_back(s.entries[i].key);
    return k;
}
} // namespace

TEST(MonoNoteStackTest, LowestNotePriority)
{
    MonoNoteStack s;
    s.mode = MonoNoteStack::Lowest;
    s.push(note(60));
    s.push(note(55));
    EXPECT_TRUE(s.push(note(50)));
    // push tells whether the new key takes over the sound, and 58 is not below 50. Releasing 50
    // then picks the lowest key left, 55, and not the newest, 58.
    EXPECT_FALSE(s.push(note(58)));
    const Z6NoteEvent* now = s.release(50);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->key, 55);
}

TEST(MonoNoteStackTest, ModesChooseWhatSoundsOnPushAndRelease)
{
    // The keys are held in the order 60, 67, 64. release returns the key that sounds afterwards,
    // even when the released one was not sounding. Mode 9 matches none of the named modes and acts
    // like Last.
    const struct {
        int32_t mode;
        bool pushSounds;  // pushing 64 on top of 60, 67
        int afterRelease; // releasing 64
    } cases[] = {{MonoNoteStack::Last, true, 67},
                 {MonoNoteStack::First, false, 60},
                 {MonoNoteStack::Lowest, false, 60},
                 {MonoNoteStack::Highest, false, 67},
                 {9, true, 67}};
    for (const auto& c : cases) {
        MonoNoteStack s;
        s.mode = c.mode;
        s.push(note(60));
        s.push(note(67));
        EXPECT_EQ(s.push(note(64)), c.pushSounds) << "mode " << c.mode;
        EXPECT_EQ(s.release(64)->key, c.afterRelease) << "mode " << c.mode;
    }
    MonoNoteStack s;
    // With nothing held there is no key to return, so callers must be ready for null.
    EXPECT_EQ(s.release(10), nullptr);
}

TEST(MonoNoteStackTest, RepushedKeysMoveToTheEndAndTheSeventeenthDropsTheOldest)
{
    MonoNoteStack s;
    for (int k = 0; k < 16; ++k)
        s.push(note(static_cast<uint8_t>(40 + k)));
    s.push(note(40)); // already held: moves to the end, still 16
    EXPECT_EQ(s.count, 16);
    EXPECT_EQ(keys(s).front(), 41);
    EXPECT_EQ(keys(s).back(), 40);
    // The order is now 41 to 55, then 40. Sixteen entries are the limit, so 90 pushes out the
    // front one, 41.
    s.push(note(90));
    EXPECT_EQ(s.count, 16);
    EXPECT_EQ(keys(s).front(), 42);
    EXPECT_EQ(keys(s).back(), 90);
    s.remove(50);
    EXPECT_EQ(s.count, 15);
}

TEST(Random, FifteenBitGeneratorsAreIndependentAndCoverTheRange)
{
    Random15 a(Random15::seedFor(1)), b(Random15::seedFor(2));
    std::vector<int> sa, sb;
    int low = 32767, high = 0;
    for (int i = 0; i < 100000; ++i) {
        const int x = a.next();
        low = std::min(low, x);
        high = std::max(high, x);
        if (i < 16) {
            sa.push_back(x);
            sb.push_back(b.next());
        }
    }
    // The seed is fixed, so reaching both ends of the range within 100000 draws is repeatable and
    // not left to chance.
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 32767);
    EXPECT_NE(sa, sb) << "each seed has its own sequence";
    Random15 c(1234), d(1234);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(c.next(), d.next());
    // A restart begins the last seed's sequence again.
    b.restart();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(b.next(), sb[size_t(i)]);
    // After a new seed, restart must go back to 1234 and not to the seed given at construction.
    b.seed(1234);
    c.restart();
    b.next();
    b.restart();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(b.next(), c.next());
    // Numbered seeds are fixed, whatever was built before, and apart from each other.
    Random15 e(Random15::seedFor(3)), f(Random15::seedFor(3)), g(Random15::seedFor(4));
    int same = 0;
    for (int i = 0; i < 10; ++i) {
        const int x = e.next();
        EXPECT_EQ(x, f.next());
        same += x == g.next();
    }
    // Unrelated sequences may agree now and then, about once in 32768 draws, so up to two matches
    // are let through.
    EXPECT_LT(same, 3);
}

TEST(Random, GaussianDrawsStayInTheUnitRange)
{
    Random15 r(99);
    double sum = 0;
    // Values between 0 and 1 have a standard deviation of at most 0.5, so the mean of 20000
    // independent draws has a standard error of at most 0.5 / 141 = 0.0035. The tolerance of 0.01
    // is nearly three times that.
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const float g = gaussianRandom(r);
        ASSERT_GE(g, 0.0f);
        ASSERT_LE(g, 1.0f);
        sum += g;
    }
    // |N(0, 0.6)| below 1 contributes 0.6 sqrt(2 / pi) (1 - e^(-1 / 0.72)) = 0.359; the 9.6 per
    // cent of draws above 1 are replaced by uniform ones with mean 0.5.
    EXPECT_NEAR(sum / n, 0.359 + 0.096 * 0.5, 0.01);
}

TEST(ByteSwap, ReversesEachWord)
{
    uint32_t words[3] = {0x01020304u, 0xA0B0C0D0u, 0};
    // The count is in words, not bytes. Bytes are reversed within each word, while the words keep
    // their places.
    byteSwap32Array(words, 2);
    EXPECT_EQ(words[0], 0x04030201u);
    EXPECT_EQ(words[1], 0xD0C0B0A0u);
    EXPECT_EQ(words[2], 0u);
}
