// The modulation matrix: each operator compiled into one slot and run against a source, in
// its additive and gain forms; the rows' operation codes and active row count; state kept
// or restarted when a row changes.
#include "engine/instruments/synth/ModMatrix.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

using namespace Vesk::Z6;

namespace {

// What a slot reads and writes: floats of one object, as in a voice.
struct Floats {
    // configureRoute takes the object's address together with the addresses of its fields, and run
    // takes the object's address again as bytes. In these tests both calls get the same object.
    float source = 0.0f;
    float modifier = 0.0f;
    float destination = 0.0f;
};

// sources and expected are paired by index and must be equally long, since the tests loop over
// sources and index expected with the same counter. Later entries of a timed operator depend on
// the earlier runs, so their order matters.
struct OperatorCase {
    const char* name;
    // The additive code; the gain test adds 0x100 to it.
    int32_t code;
    float amount;
    float depth; // mapped
    std::vector<float> sources;
    std::vector<float> expected; // the destination after each run, from 0
};

// With a control rate of 100 per second the matrix's time constant ln(100 / rate) is 0, so
// the timed operators move by k = exp(-9.21034 a) per run.
const float kHalf = static_cast<float>(std::log(2.0) / 9.21034);    // k = 0.5
// A quarter step carries the fades across in four runs: u = 0.25, 0.5, 0.75, 1 squares to 0.0625,
// 0.25, 0.5625, 1, and Fade Out runs through the same squares downwards.
const float kQuarter = static_cast<float>(std::log(4.0) / 9.21034); // k = 0.25

// The expected values include the depth: Offset gives (0.2 + 0.5) x 0.5 = 0.35. Wrap folds back at
// the limits, so 1.5 becomes 0.5 and 2.5 becomes -0.5. Lag moves in equal steps of at most k and
// lands on a nearer source (0.3 to 0.35), while Smooth covers the share k of what remains: 0.1,
// then 0.1 + 0.1 x 0.9 = 0.19.
const OperatorCase kOperators[] = {
    {"Switch", 33, 0.75f, 0.5f, {0.4f, 0.6f}, {0.0f, 0.5f}},   // k = 0.495
    {"Offset", 34, 0.75f, 0.5f, {0.2f, -0.5f}, {0.35f, 0.0f}}, // k = 0.5
    {"Scale", 35, 1.0f, 0.5f, {0.05f, -0.1f}, {0.25f, -0.5f}}, // k = 10
    {"Clip +", 36, 0.75f, 1.0f, {0.8f, 0.3f}, {0.5f, 0.3f}},
    {"Clip -", 37, 0.25f, 1.0f, {-0.8f, 0.1f}, {-0.5f, 0.1f}},
    {"Drive", 38, 1.0f, 1.0f, {0.2f, -0.05f, -0.3f}, {1.0f, -0.5f, -1.0f}},
    {"Wrap", 39, 0.0f, 1.0f, {0.5f, 1.5f, -0.5f, 2.5f}, {0.5f, 0.5f, -0.5f, -0.5f}},
    {"X-Fade", 40, 0.0f, 1.0f, {0.0f, 0.5f, 1.1f}, {1.0f, 0.595509f, 0.0f}}, // "1/2": centre 0
    {"Curve", 41, 1.0f, 1.0f, {0.5f, -0.5f}, {0.875f, -0.875f}},
    {"Exp", 42, 1.0f, 1.0f, {1.0f, 0.0f}, {9.0f, 0.0f}},
    {"Quantize", 43, 0.0f, 0.25f, {0.3f, -0.3f, 0.9f}, {0.25f, -0.25f, 0.25f}},
    {"S&H", 44, kHalf, 1.0f, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {0.1f, 0.2f, 0.2f, 0.4f, 0.4f}}, // u: -0.5, 0, 0.5, 0, 0.5
    {"Fade In", 46, kQuarter, 1.0f, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {0.0625f, 0.25f, 0.5625f, 1.0f, 1.0f}},
    {"Fade Out", 47, kQuarter, 1.0f, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {0.5625f, 0.25f, 0.0625f, 0.0f, 0.0f}},
    {"Lag", 48, 0.25f, 1.0f, {1.0f, 1.0f, 1.0f, 0.35f}, {0.1f, 0.2f, 0.3f, 0.35f}}, // k = 0.1
    {"Smooth", 49, 0.25f, 1.0f, {1.0f, 1.0f}, {0.1f, 0.19f}},
    {"Peak Hold", 50, 0.25f, 1.0f, {1.0f, 0.0f, 0.0f}, {1.0f, 0.8f, 0.64f}}, // k = 0.2
};

class MatrixOperator : public ::testing::TestWithParam<OperatorCase> {};

} // namespace

TEST_P(MatrixOperator, AdditiveFormFollowsItsFormula)
{
    const OperatorCase& c = GetParam();
    ModMatrix matrix;
    matrix.setControlRate(100.0f);
    Floats f;
    RouteSlot slot;
    // Configured once, ahead of the loop, because the timed operators carry their state from run
    // to run. The source is still 0 here, so Lag and Smooth rise from 0.
    matrix.configureRoute(slot, &f, &f.source, nullptr, c.amount, &f.destination, c.depth, c.code);
    for (size_t i = 0; i < c.sources.size(); ++i) {
        f.source = c.sources[i];
        // The additive form adds to what is already there, so without this reset each run would
        // include the one before.
        f.destination = 0.0f;
        slot.run(reinterpret_cast<uint8_t*>(&f));
        EXPECT_NEAR(f.destination, c.expected[i], 1e-4f) << c.name << ", run " << i;
    }
}

TEST_P(MatrixOperator, GainFormMultipliesTheDestination)
{
    // Into "Amp" the operator's value scales: g = value x d + bias, bias 1 - |d| (the
    // exceptions: Switch picks bias or bias + d, Fade In/Out blend towards 1, Exp adds 1).
    const OperatorCase& c = GetParam();
    ModMatrix matrix;
    matrix.setControlRate(100.0f);
    Floats f;
    RouteSlot slot;
    const float d = 0.5f;
    matrix.configureRoute(slot, &f, &f.source, nullptr, c.amount, &f.destination, d, c.code + 0x100);
    Floats reference;
    RouteSlot additive;
    // At depth 1 the additive form yields the operator's bare value, from which the expected gain
    // is worked out below.
    matrix.configureRoute(additive, &reference, &reference.source, nullptr, c.amount, &reference.destination, 1.0f,
                          c.code);
    for (size_t i = 0; i < c.sources.size(); ++i) {
        // Both slots must see the same source on every run, or the states of the timed operators
        // would drift apart.
        f.source = reference.source = c.sources[i];
        // Starting from 2 rather than 1 tells a multiplication from an addition or a plain
        // overwrite.
        f.destination = 2.0f;
        reference.destination = 0.0f;
        slot.run(reinterpret_cast<uint8_t*>(&f));
        additive.run(reinterpret_cast<uint8_t*>(&reference));
        const float value = reference.destination; // the operator's value (depth 1)
        float g;
        switch (c.code) {
        // The two outcomes are bias = 0.5 and bias + d = 1.
        case ModMatrix::Switch: g = c.sources[i] > 0.495f ? 1.0f : 0.5f; break;
        // With s = 1 and d = 0.5 the bracket is 0, so g is 1 on every run and the destination
        // stays at 2, however far the fade has come.
        case ModMatrix::FadeIn:
        case ModMatrix::FadeOut: {
            // value = u^2 x s with s = 1 here
            g = (c.sources[i] * d + 0.5f - 1.0f) * value + 1.0f;
            break;
        }
        // A source of 1 gives 9 x 0.5 + 1 = 5.5, and a source of 0 leaves the destination
        // unchanged.
        case ModMatrix::Exp: g = value * d + 1.0f; break;
        // The division by 2 and the doubled d cancel, so the result equals that of the default
        // case.
        case ModMatrix::Quantize: g = value / 2.0f * (2.0f * d) + 0.5f; break; // depth x 2 / (q - 1)
        default: g = value * d + 0.5f; break;
        }
        // The gain has its floor at 0. A value of -1, as Drive gives for -0.3, just reaches it: -1
        // x 0.5 + 0.5 = 0.
        EXPECT_NEAR(f.destination, 2.0f * std::max(g, 0.0f), 1e-4f) << c.name << ", run " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Operators, MatrixOperator, ::testing::ValuesIn(kOperators),
                         [](const ::testing::TestParamInfo<OperatorCase>& param) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique. Without the words for the signs, "Clip +" and "Clip -"
                             // would both become "Clip"; "S&H" simply loses its sign.
                             std::string n;
                             for (const char* p = param.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     n += *p;
                                 else if (*p == '+')
                                     n += "Plus";
                                 else if (*p == '-')
                                     n += "Minus";
                             return n;
                         });

TEST(ModMatrix, DriftWandersTowardsDrawnTargetsWithinTheSource)
{
    ModMatrix matrix;
    matrix.setControlRate(100.0f);
    Floats f;
    RouteSlot slot;
    // A fixed seed makes the drawn targets the same on every test run.
    slot.random.seed(7);
    matrix.configureRoute(slot, &f, &f.source, nullptr, 0.25f, &f.destination, 1.0f, ModMatrix::Drift);
    f.source = 1.0f;
    // Both start at the opposite end, so the first value replaces them.
    float low = 1.0f, high = -1.0f;
    for (int i = 0; i < 400; ++i) {
        f.destination = 0.0f;
        slot.run(reinterpret_cast<uint8_t*>(&f));
        low = std::min(low, f.destination);
        high = std::max(high, f.destination);
        ASSERT_LE(std::fabs(f.destination), 1.0f);
    }
    // An output that stands still would pass the bound above but has a spread of 0.
    EXPECT_GT(high - low, 0.5f);
}

TEST(ModMatrix, VelocityIntoAmpGivesTheGainForms)
{
    // "Vel" -> "Amp" at +100 %: gain 1 at full velocity, 0 at the lowest; at -100 % the
    // other way round.
    for (float depth : {1.0f, 0.0f}) {
        ModMatrix matrix;
        // A parameter's index is row x 5 + field: 0 source, 1 modifier, 2 amount, 3 destination, 4
        // depth. Selections go in the last argument, amount and depth in the middle one as 0 to 1.
        matrix.setParameter(0, 0.0f, ModMatrix::Velocity);
        matrix.setParameter(3, 0.0f, ModMatrix::Amp);
        matrix.setParameter(4, depth, 0);
        const ModMatrix::Row& row = matrix.row(0);
        EXPECT_EQ(row.code, 2);
        for (float velocity : {0.0f, 1.0f}) {
            Floats f;
            f.source = velocity;
            // From 1, the destination after the run is the gain itself.
            f.destination = 1.0f;
            RouteSlot slot;
            matrix.configureRoute(slot, &f, &f.source, nullptr, row.amount, &f.destination, row.mappedDepth, row.code);
            slot.run(reinterpret_cast<uint8_t*>(&f));
            const float expected = depth > 0.5f ? velocity : 1.0f - velocity;
            EXPECT_NEAR(f.destination, expected, 1e-6f) << "depth " << depth << ", velocity " << velocity;
        }
    }
}

TEST(ModMatrix, OperationCodesOfRowsIntoAmp)
{
    ModMatrix matrix;
    // Sets all three selections on each call, so nothing of the previous case remains in row 0.
    auto codeFor = [&](int32_t source, int32_t modifier, int32_t destination) {
        matrix.setParameter(0, 0.0f, source);
        matrix.setParameter(1, 0.0f, modifier);
        matrix.setParameter(3, 0.0f, destination);
        return matrix.row(0).code;
    };
    EXPECT_EQ(codeFor(ModMatrix::Lfo1, 0, ModMatrix::Amp), 1);     // bipolar
    EXPECT_EQ(codeFor(ModMatrix::Key, 0, ModMatrix::Amp), 0);      // pitch-like: added
    EXPECT_EQ(codeFor(ModMatrix::Velocity, 0, ModMatrix::Amp), 2); // unipolar
    EXPECT_EQ(codeFor(ModMatrix::Velocity, ModMatrix::Lag, ModMatrix::Amp), ModMatrix::Lag + 0x100);
    // With an operator in the row, a unipolar source adds 0x100 to its code and a bipolar one
    // 0x200; into Cutoff the code stays plain.
    EXPECT_EQ(codeFor(ModMatrix::Lfo2, ModMatrix::Lag, ModMatrix::Amp), ModMatrix::Lag + 0x200);
    EXPECT_EQ(codeFor(ModMatrix::Lfo2, ModMatrix::Lag, ModMatrix::Cutoff), ModMatrix::Lag);
}

TEST(ModMatrix, ActiveRowsShrinkPastEmptyRows)
{
    ModMatrix matrix;
    matrix.setParameter(1 * 5 + 3, 0.0f, ModMatrix::Cutoff);
    matrix.setParameter(6 * 5 + 3, 0.0f, ModMatrix::Pan);
    // The count is the last used row plus one, so the empty rows before row 6 are included.
    EXPECT_EQ(matrix.activeRows(), 7);
    const int32_t count = matrix.changeCount();
    matrix.setParameter(6 * 5 + 3, 0.0f, 0);
    // Clearing row 6 also drops the empty rows 2 to 5, back to row 1.
    EXPECT_EQ(matrix.activeRows(), 2);
    matrix.setParameter(1 * 5 + 3, 0.0f, 0);
    EXPECT_EQ(matrix.activeRows(), 0);
    EXPECT_GT(matrix.changeCount(), count);
    // Depth maps by destination: "Pitch" is an octave either way.
    matrix.setParameter(3, 0.0f, ModMatrix::DestPitch);
    matrix.setParameter(4, 1.0f, 0);
    // Pitch depth is a natural logarithm of the frequency ratio: one octave is ln 2, about 0.693.
    EXPECT_NEAR(matrix.row(0).mappedDepth, std::log(2.0f), 1e-5f);
    EXPECT_NEAR(cutoffDepthCurve(1.0f), 7.6009f, 1e-4f);
}

TEST(ModMatrix, OperatorStateSurvivesAnAmountChangeButNotAnotherOperator)
{
    ModMatrix matrix;
    matrix.setControlRate(100.0f);
    Floats f;
    RouteSlot slot;
    matrix.configureRoute(slot, &f, &f.source, nullptr, 0.25f, &f.destination, 1.0f, ModMatrix::Lag);
    // Raised only after configuring, so the lag starts at 0 and three steps of 0.1 bring it to
    // 0.3.
    f.source = 1.0f;
    for (int i = 0; i < 3; ++i)
        slot.run(reinterpret_cast<uint8_t*>(&f));
    EXPECT_NEAR(slot.u, 0.3f, 1e-6f);
    matrix.configureRoute(slot, &f, &f.source, nullptr, 0.3f, &f.destination, 1.0f, ModMatrix::Lag);
    EXPECT_NEAR(slot.u, 0.3f, 1e-6f); // the running value is kept
    // Set before the next call, which reads it, and different from 0.3 so that a restart can be
    // told from a kept value.
    f.source = 0.8f;
    matrix.configureRoute(slot, &f, &f.source, nullptr, 0.3f, &f.destination, 1.0f, ModMatrix::Smooth);
    EXPECT_NEAR(slot.u, 0.8f, 1e-6f); // a new operator starts from the source's value
}

TEST(ModMatrix, RowTypesFollowModifierAndDestination)
{
    ModMatrix matrix;
    char text[vqParameterType::TextCapacity];
    matrix.setParameter(1, 0.0f, ModMatrix::SampleHold);
    // The amount's text depends on the modifier chosen in field 1, so the type is fetched again
    // after each change; the depth's type follows the destination in the same way.
    matrix.fieldType(0, 2, nullptr)->formatValue(text, 0.995f);
    EXPECT_STREQ(text, "inf");
    matrix.setParameter(1, 0.0f, ModMatrix::Quantize);
    matrix.fieldType(0, 2, nullptr)->formatValue(text, 1.0f);
    EXPECT_STREQ(text, "32");
    matrix.setParameter(3, 0.0f, ModMatrix::DestPitch);
    matrix.fieldType(0, 4, nullptr)->formatValue(text, 1.0f);
    EXPECT_STREQ(text, "+12.00");
    int32_t count = 0;
    MatrixTypes::modifiers.getValueNames(&count);
    EXPECT_EQ(count, 51);
    MatrixTypes::samplerDestinations.getValueNames(&count);
    EXPECT_EQ(count, 20);
}
