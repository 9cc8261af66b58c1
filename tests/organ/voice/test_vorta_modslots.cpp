// The operators of the modulation slots, as a voice runs them once per control block.
#include "organ/voice/VortaModSlots.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The operator holds raw pointers to this rig's own source, via and destination, so a Rig must
// stay where it was built: a copy would go on reading and writing the first one's members. The
// fixed seed makes the random operators repeat from run to run.
struct Rig {
    float source = 0.0f;
    float via = 0.0f;
    float destination = 0.0f;
    ModOperator op;
    Vesk::Z6::Random15 random{1234u};

    Rig(int32_t code, float param, float gain, float state)
    {
        op.input = &source;
        op.via = &via;
        op.target = &destination;
        op.code = code;
        op.param = param;
        op.gain = gain;
        op.state = state;
    }
    // Clears the destination first, so afterwards it holds what a single run added, while the
    // operator's state carries over from step to step. Tests that need a destination other than 0
    // call op.run themselves.
    float step(float s)
    {
        source = s;
        destination = 0.0f;
        op.run(random);
        return op.output;
    }
};

TEST(ModOperator, StatelessOperatorsAddOutputTimesGain)
{
    struct Case {
        int32_t code;
        float s, p;
        // The operator's output before the gain; the destination is checked against this value
        // times the gain.
        float output;
    } cases[] = {
        {1, 0.5f, 0.25f, 0.75f},
        {2, 0.5f, 3.0f, 1.5f},
        {3, 0.5f, 3.0f, 1.0f},
        {3, -0.5f, 3.0f, -1.0f},
        {4, 0.5f, 0.2f, 0.2f},
        {5, 0.5f, 0.2f, 0.5f},
        {6, 0.8f, 0.5f, 0.2f},
        {6, 0.3f, 0.5f, 0.3f},
        {7, 0.3f, 0.5f, 0.7f},
        {7, 0.8f, 0.5f, 0.8f},
        {8, 0.5f, 2.0f, 0.5f * (2.0f * 0.25f - 2.0f + 1.0f)},
        {9, 0.5f, 1.0f, std::sin(0.5f)},
        {10, 0.5f, 2.0f, std::exp(1.0f)},
        {11, 0.5f, 0.5f, 0.0f},
        {11, -0.5f, 0.5f, -10.0f},
        {12, 0.6f, 0.5f, 1.0f},
        {12, 0.4f, 0.5f, 0.0f},
        {29, 0.75f, 0.25f, -2.0f},
        {97, 0.2f, 0.5f, -0.3f},
        {97, 0.7f, 0.5f, 0.0f},
        {98, 0.2f, 0.5f, 0.0f},
        {98, 0.7f, 0.5f, 0.2f},
    };
    // A new rig for each case keeps state from leaking between codes. The gain of 2 tells the
    // output apart from what reaches the destination; with a gain of 1 the two checks would be the
    // same.
    for (const Case& c : cases) {
        Rig rig(c.code, c.p, 2.0f, 0.0f);
        EXPECT_NEAR(rig.step(c.s), c.output, 1e-5f) << "code " << c.code;
        EXPECT_NEAR(rig.destination, c.output * 2.0f, 1e-5f) << "code " << c.code;
    }
}

TEST(ModOperator, PlainMixingAndTheMultiplyingCodes)
{
    // Here the gain acts on the source, before param is added and via multiplies: (2 x 0.5 + 0.25)
    // x 2 = 2.5. Applying the gain again at the destination would give 1.25.
    Rig mix(vorta::ModCode::Mix, 0.25f, 0.5f, 0.0f);
    mix.via = 2.0f;
    EXPECT_FLOAT_EQ(mix.step(2.0f), (2.0f * 0.5f + 0.25f) * 2.0f);
    EXPECT_FLOAT_EQ(mix.destination, 2.5f) << "code 0 adds the output itself";

    // These codes scale what the destination already holds, so step(), which zeroes it, would hide
    // the result. With source 1 and param 0.5 the factor is 1.5, and 3 becomes 4.5 although the
    // gain is 0.
    Rig mul(vorta::ModCode::MultiplyMix, 0.5f, 0.0f, 0.0f);
    mul.source = 1.0f;
    mul.destination = 3.0f;
    mul.op.run(mul.random);
    EXPECT_FLOAT_EQ(mul.destination, 4.5f);

    Rig ctl(vorta::ModCode::MultiplyController, 0.5f, 0.0f, 0.0f);
    ctl.source = 1.0f;
    ctl.destination = 2.0f;
    ctl.op.run(ctl.random);
    EXPECT_FLOAT_EQ(ctl.destination, 3.0f);
}

TEST(ModOperator, SampleAndHoldAtAQuarterLatchesEveryFourthStep)
{
    // The first step latches at once, so source 1 is held for steps 1 to 4, then 5 and 9 follow.
    // Four quarters make exactly 1 in binary floating point, which lets the test compare floats
    // for equality.
    Rig rig(vorta::ModCode::SampleHold, 0.25f, 1.0f, 0.0f);
    std::vector<float> outputs;
    for (int i = 1; i <= 12; ++i)
        outputs.push_back(rig.step(static_cast<float>(i)));
    const std::vector<float> expected = {1, 1, 1, 1, 5, 5, 5, 5, 9, 9, 9, 9};
    EXPECT_EQ(outputs, expected);
}

TEST(ModOperator, QuantizersRoundToTheirSteps)
{
    // Four steps (state 2 / n = 0.5, param n/2 + 0.499 for code 13).
    Rig q(vorta::ModCode::Quantize, 2.499f, 1.0f, 0.5f);
    EXPECT_FLOAT_EQ(q.step(0.3f), std::floor(0.3f * 2.499f + 0.5f) * 0.5f);
    EXPECT_FLOAT_EQ(q.step(0.9f), 1.0f);
    // 2.499 + 0.5 = 2.999 still floors to 2, so a full source gives 2 x 0.5 = 1. With a param of
    // 2.5 the floor would reach 3 and the output 1.5.
    EXPECT_FLOAT_EQ(q.step(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(q.step(-1.0f), -1.0f);
    Rig h(vorta::ModCode::QuantizeHalf, 2.0f, 1.0f, 0.5f);
    // The results lie halfway between steps, as in (floor(0.3 x 2) + 0.5) x 0.5 = 0.25. For -0.3
    // the floor is -1, which gives -0.25, so small sources of either sign do not land on 0.
    EXPECT_FLOAT_EQ(h.step(0.3f), 0.25f);
    EXPECT_FLOAT_EQ(h.step(-0.3f), -0.25f);
}

TEST(ModOperator, OneShotShapesRunTheirStateFromZeroToOne)
{
    // Linear rise: 0, 1/4, 2/4, 3/4, then the full source.
    Rig rise(19, 0.25f, 1.0f, 0.0f);
    // The first output is 0 because the state is used before it advances by param. The sixth entry
    // checks that the state stops at 1.
    const float expected[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
    for (float e : expected)
        EXPECT_FLOAT_EQ(rise.step(1.0f), e);
    // Its inverse falls.
    Rig fall(119, 0.25f, 1.0f, 0.0f);
    const float inverse[] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f};
    for (float e : inverse)
        EXPECT_FLOAT_EQ(fall.step(1.0f), e);
    // The gate is open until the state reaches 1; its inverse the other way round.
    Rig gate(24, 0.5f, 1.0f, 0.0f);
    EXPECT_EQ(gate.step(1.0f), 1.0f);
    EXPECT_EQ(gate.step(1.0f), 1.0f);
    // The state was 0 and 0.5 on the two open steps and reaches 1 on this one.
    EXPECT_EQ(gate.step(1.0f), 0.0f);
    Rig gate2(124, 0.5f, 1.0f, 0.0f);
    EXPECT_EQ(gate2.step(1.0f), 0.0f);
    EXPECT_EQ(gate2.step(1.0f), 0.0f);
    EXPECT_EQ(gate2.step(1.0f), 1.0f);
}

TEST(ModOperator, FollowersAndOscillatorsStayBounded)
{
    // Slew towards the source without passing it.
    Rig slew(26, 0.3f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(slew.step(1.0f), 0.3f);
    EXPECT_FLOAT_EQ(slew.step(1.0f), 0.6f);
    EXPECT_FLOAT_EQ(slew.step(1.0f), 0.9f);
    // A full move of 0.3 would reach 1.2, so the last move is cut to land on the source.
    EXPECT_FLOAT_EQ(slew.step(1.0f), 1.0f);
    // The same limit holds downwards: 1.0 - 0.3 = 0.7, still far from the source.
    EXPECT_FLOAT_EQ(slew.step(-0.1f), 0.7f);
    // Peak follower: jumps up, decays down.
    Rig peak(27, 0.5f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(peak.step(0.8f), 0.8f);
    // With the source at 0 the held peak is multiplied by param: 0.8 x 0.5 = 0.4.
    EXPECT_NEAR(peak.step(0.0f), 0.4f, 1e-6f);
    // Free-running sine keeps its phase inside one turn.
    Rig sine(17, 1.0f, 1.0f, 0.0f);
    for (int i = 0; i < 100; ++i)
        sine.step(1.0f);
    EXPECT_GE(sine.op.state, 0.0f);
    // The bound is a little above two pi, which leaves room for float rounding at the wrap.
    EXPECT_LT(sine.op.state, 6.2832f);
    // Random glide stays around -1..1.
    Rig glide(vorta::ModCode::RandomGlide, 0.1f, 1.0f, 0.0f);
    for (int i = 0; i < 2000; ++i) {
        glide.step(1.0f);
        // The bound of 2 leaves the glide room to overshoot. ASSERT ends the test at the first
        // breach instead of reporting up to 2000 of them.
        ASSERT_LE(std::fabs(glide.op.output), 2.0f);
    }
}

} // namespace
