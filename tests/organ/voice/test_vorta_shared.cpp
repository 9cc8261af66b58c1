// Tempo divisions, note names, zone gain tables, the time curve, the smoothing coefficient
// and the engine's low-frequency oscillator.
#include "organ/voice/TempoDivisions.h"
#include "organ/voice/VortaCurves.h"
#include "organ/voice/VortaLfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Rates are relative to a quarter note at 1. A "T" multiplies the plain rate by 1.5 (1/4 to 1/4T:
// 1 to 1.5) and a "*" divides it by 1.5 (1/8 to 1/8*: 2 to 1.333).
struct Division {
    const char* label;
    float rate;
};
// The position in the table is the selector index, so the order matters; it runs from slowest to
// fastest.
const Division kDivisions[21] = {
    {"8/4", 0.125f},  {"7/4", 0.142857f}, {"6/4", 0.166667f},    {"5/4", 0.2f},   {"4/4", 0.25f}, {"3/4", 0.333333f},
    {"4/4T", 0.375f}, {"2/4", 0.5f},      {"1/4*", 0.666667f},   {"1/2T", 0.75f}, {"1/4", 1.0f},  {"1/8*", 1.333333f},
    {"1/4T", 1.5f},   {"1/8", 2.0f},      {"1/16*", 2.6666667f}, {"1/8T", 3.0f},  {"1/16", 4.0f}, {"1/32*", 5.3333335f},
    {"1/16T", 6.0f},  {"1/32", 8.0f},     {"1/64", 16.0f},
};

std::string nameOf(float v)
{
    // The buffer has eight bytes more than the stated capacity and is filled with a visible
    // character. A name that is too long then lands in the spare bytes and fails the length check
    // instead of damaging the stack.
    char text[vorta::kTempoDivisionNameCapacity + 8];
    std::memset(text, '#', sizeof text);
    tempoDivisionName(text, v);
    EXPECT_LT(std::strlen(text), static_cast<size_t>(vorta::kTempoDivisionNameCapacity));
    return text;
}

TEST(TempoDivisions, EveryDivisionHasItsLabelAndRateAtTheMiddleOfItsSelectorRange)
{
    for (int i = 0; i < 21; ++i) {
        // The half step keeps rounding away from the edges: index 10 gives 10.5 / 20.9 = 0.502,
        // which truncates back to 10. The rate of the last index is covered by the next test.
        const float v = (static_cast<float>(i) + 0.5f) / 20.9f;
        EXPECT_EQ(vorta::tempoDivisionIndex(v), i);
        EXPECT_EQ(nameOf(v), kDivisions[i].label) << i;
        if (i < 20) {
            EXPECT_FLOAT_EQ(tempoDivisionRate(v), kDivisions[i].rate) << i;
        }
    }
}

TEST(TempoDivisions, TheSelectorTruncatesTwentyPointNineTimesTheValue)
{
    struct Case {
        float v;
        float rate;
        const char* name;
    } cases[] = {
        {0.0f, 0.125f, "8/4"},
        {0.05f, 0.142857f, "7/4"},
        {0.5f, 1.0f, "1/4"},
        {1.0f, 16.0f, "1/64"},
        {0.0478f, 0.125f, "8/4"},
        {0.0479f, 0.142857f, "7/4"},
        {0.957f, 16.0f, "1/64"},
        {0.9569f, 8.0f, "1/32"},
        // Beyond the table: the rate falls back to 16, the name is empty.
        {1.01f, 16.0f, ""},
        {-0.1f, 16.0f, ""},
        {1.0e30f, 16.0f, ""},
        {-1.0e30f, 16.0f, ""},
        {std::numeric_limits<float>::quiet_NaN(), 16.0f, ""},
    };
    // The pairs close to an edge pin the truncation: 0.0478 x 20.9 = 0.999 stays at index 0 while
    // 0.0479 gives 1.001 and index 1, and 0.9569 gives 19.999 while 0.957 gives 20.001. At 1.01
    // the product is 21.1, past the last index of 20.
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(tempoDivisionRate(c.v), c.rate) << c.v;
        EXPECT_EQ(nameOf(c.v), c.name) << c.v;
    }
}

TEST(NoteNames, KeysHaveNameAndOctaveAndOthersReadOff)
{
    struct Case {
        int32_t key;
        const char* text;
    } cases[] = {{60, "C3"}, {61, "C#3"},  {0, "C-2"},   {11, "B-2"}, {127, "G8"},
                 {69, "A3"}, {128, "OFF"}, {200, "OFF"}, {-1, "OFF"}};
    // The octave is the key divided by 12, less 2: key 60 gives 5 - 2 = 3, and key 127 gives 10 -
    // 2 = 8 with remainder 7, a G. Keys outside 0 to 127 have no name.
    for (const Case& c : cases) {
        char text[vorta::kNoteNameCapacity];
        noteNameText(text, c.key);
        EXPECT_STREQ(text, c.text) << c.key;
    }
}

TEST(ZoneTable, FullRangeWithoutFadeIsFullEverywhere)
{
    int16_t t[128];
    zoneTable(t, 0.0f, 1.0f, 0.0f);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(t[k], 10000) << k;
}

TEST(ZoneTable, FadesAreLinearStepsOutsideTheZone)
{
    int16_t t[128];
    // lo = int(0.5 x 127.9) = 63, hi = 1 + int(0.6 x 127.9) = 77, width = 1 + int(0.25 x
    // 127.9) = 32, step 312.
    zoneTable(t, 0.5f, 0.6f, 0.5f);
    // The upper bound is exclusive, so key 76 is the last full one and key 77 is already one step
    // down. Key 100 is 24 steps away and keeps 2512; key 0 would be 63 steps down, below zero, and
    // is limited. The step is 10000 / 32 cut to a whole number.
    EXPECT_EQ(t[63], 10000);
    EXPECT_EQ(t[76], 10000);
    EXPECT_EQ(t[62], 10000 - 312);
    EXPECT_EQ(t[60], 10000 - 3 * 312);
    EXPECT_EQ(t[77], 10000 - 312);
    EXPECT_EQ(t[100], 10000 - 24 * 312);
    EXPECT_EQ(t[0], 0) << "limited at 0";
    EXPECT_EQ(t[127], 0);

    // The widest fade: 128 keys, step 78.
    zoneTable(t, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(t[127], 10000);
    EXPECT_EQ(t[126], 10000 - 78);
    // Only key 127 is full here, and 127 steps of 78 take off 9906, so the lowest key still keeps
    // 94.
    EXPECT_EQ(t[0], 10000 - 127 * 78);
}

TEST(ZoneTable, AnInvertedZoneKeepsBothEndsAndFadesTheMiddle)
{
    int16_t t[128];
    // lo = 102, hi = 1 + 25 = 26: keys 0..25 and 102..127 full; width 1 + int(0.0625 x
    // 127.9) = 8, step 1250.
    zoneTable(t, 0.8f, 0.2f, 0.25f);
    EXPECT_EQ(t[0], 10000);
    EXPECT_EQ(t[25], 10000);
    EXPECT_EQ(t[102], 10000);
    EXPECT_EQ(t[127], 10000);
    EXPECT_EQ(t[26], 10000 - 1250);
    EXPECT_EQ(t[101], 10000 - 1250);
    // In the gap the fade is measured from the nearer full key: key 30 is five steps from 25 and
    // keeps 3750. Key 64 is more than eight steps from both ends and so reaches 0.
    EXPECT_EQ(t[30], 10000 - 5 * 1250);
    EXPECT_EQ(t[64], 0);
}

TEST(TimeCurve, QuadraticBelowHalfAndFifthPowerAbove)
{
    EXPECT_FLOAT_EQ(timeCurve(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(timeCurve(0.25f), 0.25f);
    // The two halves, 4v^2 and 32v^5, both give 1 at 0.5, so the curve has no jump there. At 0.75
    // the upper half gives 32 x 0.2373 = 7.594.
    EXPECT_FLOAT_EQ(timeCurve(0.5f), 1.0f);
    EXPECT_NEAR(timeCurve(0.75f), 7.59375f, 1e-5f);
    EXPECT_FLOAT_EQ(timeCurve(1.0f), 32.0f);
}

TEST(SmoothingCoefficient, CoversNinetySevenPercentWithinTheTime)
{
    // A time of zero, or one too short to matter, yields 1: the value jumps to its target in one
    // step.
    EXPECT_EQ(smoothingCoefficient(0.0f, 0.001f), 1.0f);
    EXPECT_EQ(smoothingCoefficient(0.0000009f, 0.001f), 1.0f);
    // One step is a block of 32 samples, 0.73 ms, so 0.1 s is 138 blocks. The remaining distance
    // shrinks by the factor 1 - c in each of them.
    const float step = 32.0f / 44100.0f;
    const float c = smoothingCoefficient(0.1f, step);
    // Applied for 0.1 s the remaining distance is e^-3.45, about 3 %.
    const int blocks = static_cast<int>(0.1f / step + 0.5f);
    EXPECT_NEAR(std::pow(1.0f - c, static_cast<float>(blocks)), std::exp(-3.45f), 0.002f);
}

// ---------------------------------------------------------------------------------------
// The oscillator.

TEST(VortaLfo, ATriangleStartedAtPhaseZeroBeginsAtZeroRising)
{
    VortaLfo lfo;
    EXPECT_FLOAT_EQ(lfo.reset(0.0f, vorta::LfoShape::Triangle, 0.0f), 0.0f);
    const float a = lfo.step(0.1f);
    // The step counts in half cycles: 0.1 of a half climbs 0.2, as the triangle goes from 0 to 1
    // in half a half.
    EXPECT_NEAR(a, 0.2f, 1e-6f);
    // A quarter cycle on (half a half) it reaches the top and turns down.
    lfo.reset(0.0f, vorta::LfoShape::Triangle, 0.0f);
    float top = -2.0f;
    for (int i = 0; i < 10; ++i)
        top = std::max(top, lfo.step(0.05f));
    EXPECT_NEAR(top, 1.0f, 1e-5f);
    EXPECT_LT(lfo.step(0.05f), top);
}

TEST(VortaLfo, ShapesFollowTheirHalfCycles)
{
    VortaLfo lfo;
    // Sine: a full cycle is two halves, the second negated.
    EXPECT_NEAR(lfo.reset(0.25f, vorta::LfoShape::Sine, 0.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(lfo.reset(0.75f, vorta::LfoShape::Sine, 0.0f), -1.0f, 1e-6f);
    // Square: +1 in the first half, -1 in the second, flipping when the phase passes 1.
    EXPECT_EQ(lfo.reset(0.0f, vorta::LfoShape::Square, 0.0f), 1.0f);
    // The phase within a half goes 0.6, then 1.2, which wraps to 0.2 and flips the sign, then 0.8,
    // then 1.4, which wraps to 0.4 and flips it back.
    EXPECT_EQ(lfo.step(0.6f), 1.0f);
    EXPECT_EQ(lfo.step(0.6f), -1.0f);
    EXPECT_EQ(lfo.step(0.6f), -1.0f);
    EXPECT_EQ(lfo.step(0.6f), 1.0f);
    // Falling saw: from 1 down to -1 over a cycle.
    EXPECT_FLOAT_EQ(lfo.reset(0.0f, vorta::LfoShape::FallingSaw, 0.0f), 1.0f);
    EXPECT_NEAR(lfo.step(0.5f), 0.5f, 1e-6f);
    EXPECT_NEAR(lfo.step(0.6f), -0.1f, 1e-6f);
    // Constants.
    EXPECT_EQ(lfo.reset(0.3f, vorta::LfoShape::One, 0.0f), 1.0f);
    EXPECT_EQ(lfo.step(0.7f), 1.0f);
    EXPECT_EQ(lfo.reset(0.3f, vorta::LfoShape::Zero, 0.0f), 0.0f);
}

TEST(VortaLfo, ADelayedOscillatorHoldsItsStartValueUntilTheDelayHasRunOut)
{
    VortaLfo lfo;
    // The delay is used up in blocks of 32 samples: 100, 68, 36 and 4 are still above zero at the
    // start of a step, so the fifth step is the first to move.
    const float start = lfo.reset(0.0f, vorta::LfoShape::Triangle, 100.0f);
    EXPECT_EQ(lfo.step(0.1f), start);
    EXPECT_EQ(lfo.step(0.1f), start);
    EXPECT_EQ(lfo.step(0.1f), start);
    EXPECT_EQ(lfo.step(0.1f), start) << "100 samples are four blocks of 32";
    EXPECT_NE(lfo.step(0.1f), start);
}

TEST(VortaLfo, RandomShapesStayWithinTheirRange)
{
    for (int32_t shape : {vorta::LfoShape::RandomJumps, vorta::LfoShape::RandomPulses, vorta::LfoShape::RandomGlide,
                          vorta::LfoShape::RandomWalk}) {
        VortaLfo lfo;
        // Seeded before `reset`, so that a start value drawn there is repeatable too.
        lfo.random.seed(7u + static_cast<uint32_t>(shape));
        lfo.reset(0.0f, shape, 0.0f);
        float lo = 2.0f, hi = -2.0f;
        for (int i = 0; i < 5000; ++i) {
            const float v = lfo.step(0.13f);
            ASSERT_TRUE(std::isfinite(v));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // The glides may pass their target by one step's slope at the turn of a half.
        EXPECT_GE(lo, -1.0f - 0.27f) << shape;
        // A glide from one end of the range to the other covers 2 in a half cycle, so a step of
        // 0.13 moves it by up to 0.26; the margin is just above that.
        EXPECT_LE(hi, 1.0f + 0.27f) << shape;
        EXPECT_GT(hi - lo, 0.5f) << shape << " moves";
    }
}

TEST(VortaLfo, OddInputsNeitherHangNorPoison)
{
    VortaLfo lfo;
    EXPECT_TRUE(std::isfinite(lfo.reset(std::numeric_limits<float>::quiet_NaN(), vorta::LfoShape::Triangle, 0.0f)));
    EXPECT_TRUE(std::isfinite(lfo.reset(7.3f, vorta::LfoShape::Triangle, 0.0f)));
    // The same oscillator goes through these calls in turn, so a NaN kept in its state would
    // surface in the later ones. A step of 25 spans many half cycles at once, and the phase must
    // still end up in the range from 0 to below 1.
    EXPECT_TRUE(std::isfinite(lfo.step(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isfinite(lfo.step(25.0f)));
    EXPECT_GE(lfo.phase, 0.0f);
    EXPECT_LT(lfo.phase, 1.0f);
}

} // namespace
