// Filter group conditions: classification, gains over ranges with fades, and which events
// a condition listens to.
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/patch/PatchSharedSettings.h"
#include "engine/midi/groups/FilterConditions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace filter_conditions_unit {

using namespace Vesk::Z6;

namespace {

// Runs single raw MIDI events through classifyEvent and evaluateCondition, then checks the gain
// left in the condition and the running product. The fixture owns the state that ctx points to, so
// a test changes keyTimes, shared or ctx between events and the next call sees it. That state and
// each condition's gain last from call to call, so the order of calls within a test matters. A
// copied Fixture would still point into the one it was copied from.
struct Fixture {
    double keyTimes[128];
    uint8_t speedKey = 0;
    HeldNotes held;
    PatchSharedSettings shared;
    Random15 random{7};
    uint8_t controllers[3] = {};
    ConditionContext ctx;

    Fixture()
    {
        for (double& t : keyTimes)
            t = 50.0;
        ctx.keyTimes = keyTimes;
        ctx.speedKey = &speedKey;
        ctx.heldKeys = &held;
        ctx.shared = &shared;
        ctx.random = &random;
    }
    // The gain of the condition for a raw three-byte event; the product it leaves.
    float gain(FilterCondition& c, std::initializer_list<uint8_t> bytes, float* product = nullptr, bool isA = false)
    {
        // Zeroed, so the bytes that the list leaves out read as 0. The list must not hold more
        // than 32.
        uint8_t b[32] = {};
        int i = 0;
        for (uint8_t x : bytes)
            b[i++] = x;
        const ClassifiedEvent e = classifyEvent(b, controllers);
        // Starts at 1, so what comes back is the factor this one condition applied.
        float p = 1.0f;
        evaluateCondition(c, isA, e, ctx, p);
        if (product)
            *product = p;
        return c.gain;
    }
};

// Builds an active condition with its full-gain points set inward from the ends by the fades. With
// low 48/127 and a fade of 12/127, lowFull is 60/127, so key 54 stands halfway and gets 0.5.
// Without a fade the end is a hard step, and the end key itself still counts as inside.
FilterCondition range(int32_t type, float low, float high, float fadeLow = 0.0f, float fadeHigh = 0.0f)
{
    FilterCondition c;
    c.active = 1;
    c.type = type;
    c.low = low;
    c.high = high;
    c.lowFull = std::min(1.0f, low + fadeLow);
    c.highFull = std::max(0.0f, high - fadeHigh);
    return c;
}

TEST(FilterConditionsTest, KeyRangesWithFadesAndInvertedRanges)
{
    Fixture f;
    // In the last four rows low lies above high: the condition then holds outside the gap, at 48
    // and below and at 72 and above, and key 60 between them gets 0.
    const struct {
        float low, high, fadeLow;
        uint8_t key;
        float expected;
    } rows[] = {
        {48 / 127.f, 72 / 127.f, 0, 47, 0},
        {48 / 127.f, 72 / 127.f, 0, 48, 1},
        {48 / 127.f, 72 / 127.f, 0, 72, 1},
        {48 / 127.f, 72 / 127.f, 0, 73, 0},
        {48 / 127.f, 72 / 127.f, 12 / 127.f, 54, 0.5f},
        {48 / 127.f, 72 / 127.f, 12 / 127.f, 60, 1},
        {72 / 127.f, 48 / 127.f, 0, 48, 1},
        {72 / 127.f, 48 / 127.f, 0, 72, 1},
        {72 / 127.f, 48 / 127.f, 0, 60, 0},
        {72 / 127.f, 48 / 127.f, 0, 100, 1},
    };
    for (const auto& row : rows) {
        FilterCondition c = range(ConditionType::Key, row.low, row.high, row.fadeLow);
        EXPECT_NEAR(f.gain(c, {0x90, row.key, 100}), row.expected, 1e-6f)
            << "key " << int(row.key) << " in " << row.low * 127 << ".." << row.high * 127;
    }
}

TEST(FilterConditionsTest, AConditionOnlyHearsItsOwnEvents)
{
    Fixture f;
    FilterCondition wheel = range(ConditionType::ModWheel, 64 / 127.f, 1.0f);
    EXPECT_EQ(f.gain(wheel, {0xB0, 1, 100}), 1.0f);
    float product = 0.0f;
    EXPECT_EQ(f.gain(wheel, {0x90, 60, 10}, &product), 1.0f) << "a note-on leaves it as it was";
    EXPECT_EQ(product, 1.0f) << "and is not multiplied by it";
    EXPECT_EQ(f.gain(wheel, {0xB0, 1, 10}, &product), 0.0f);
    EXPECT_EQ(product, 0.0f);
    EXPECT_EQ(f.controllers[0], 10) << "controller 1 recorded";

    FilterCondition legato = range(ConditionType::LegatoInterval, 0.0f, 1.0f);
    EXPECT_EQ(f.gain(legato, {0x90, 60, 100}), 0.0f) << "no previous key: the first note plays nothing";
    // From 55 to 60 is +5 semitones. The display maps -24..24 to 0..1, so it shows 5/48 above the
    // middle, about 0.604.
    f.ctx.previousKey = 55;
    EXPECT_EQ(f.gain(legato, {0x90, 60, 100}), 1.0f);
    EXPECT_NEAR(legato.display, 5.0f / 48.0f + 0.5f, 1e-6f);

    FilterCondition keyswitch = range(ConditionType::Keyswitch, 0.5f, 1.0f);
    f.shared.currentKeyswitch = -1;
    EXPECT_EQ(f.gain(keyswitch, {kKeyswitchEvent}), 1.0f) << "no keyswitch: the condition holds";
    // The range starts at 0.5, which is keyswitch 16 on the scaled range, so 3 falls below it.
    f.shared.currentKeyswitch = 3;
    EXPECT_EQ(f.gain(keyswitch, {kKeyswitchEvent}), 0.0f);

    FilterCondition knob = range(ConditionType::SmartKnob1 + 2, 0.5f, 1.0f);
    f.shared.knobs[2] = 0.75f;
    EXPECT_EQ(f.gain(knob, {kSmartKnobEvent}), 1.0f);
}

// The display is log10(100 * seconds) / 4, since 0.10857362 is 1 / (4 ln 10). It maps 0.01 s to 0
// and 100 s to 1: 50 s gives about 0.925 and 0.2 s about 0.325.
TEST(FilterConditionsTest, PlayingSpeedReadsTheTimeSinceTheKeyWasPlayed)
{
    Fixture f;
    FilterCondition speed = range(ConditionType::PlayingSpeed, 0.0f, 1.0f);
    f.gain(speed, {0x90, 60, 100});
    EXPECT_NEAR(speed.display, std::log(100.0f * 50.0f) * 0.10857362f, 1e-5f) << "50 s for a key never played";
    f.keyTimes[60] = 0.2;
    f.gain(speed, {0x90, 60, 100});
    EXPECT_NEAR(speed.display, std::log(20.0f) * 0.10857362f, 1e-5f);
    // The limit is applied to the stored time itself when the key's event arrives, and the event
    // also makes 61 the key whose speed is followed.
    f.keyTimes[61] = 1.0e9;
    f.gain(speed, {0x80, 61, 0});
    EXPECT_EQ(f.keyTimes[61], 50.0) << "held at 50 s";
    EXPECT_EQ(f.speedKey, 61);
}

TEST(FilterConditionsTest, ConditionAIsNotMultipliedWhenItIsTheTrigger)
{
    Fixture f;
    f.ctx.triggerMode = TriggerMode::ConditionATrue;
    FilterCondition a = range(ConditionType::Velocity, 64 / 127.f, 1.0f);
    float product = 0.0f;
    EXPECT_EQ(f.gain(a, {0x90, 60, 10}, &product, true), 0.0f);
    EXPECT_EQ(product, 1.0f) << "its gain is kept, not multiplied";
    // The same condition and event with isA off, so the trigger mode alone does not spare a
    // condition from being multiplied.
    f.gain(a, {0x90, 60, 10}, &product, false);
    EXPECT_EQ(product, 0.0f) << "conditions B and C still are";
}

TEST(FilterConditionsTest, ScaledRangeEnds)
{
    // Key 0.5 is 63.5 and comes out as 64, so keys are rounded. PlayingSpeed at 0.005 would be
    // about 0.0105 s on the logarithmic curve, which the tolerance would reject: values this near
    // the bottom must read as 0.
    const struct {
        int32_t type;
        float x, expected;
    } rows[] = {{ConditionType::Key, 0.5f, 64.0f},
                {ConditionType::PlayingSpeed, 0.005f, 0.0f},
                {ConditionType::PlayingSpeed, 1.0f, 100.0f},
                {ConditionType::LegatoInterval, 0.0f, -24.0f},
                {ConditionType::LegatoInterval, 1.0f, 24.0f},
                {ConditionType::HeldNotes, 0.3f, 3.0f},
                {ConditionType::Keyswitch, 0.5f, 16.0f},
                {ConditionType::RandomValue, 0.3f, 0.3f}};
    for (const auto& row : rows)
        EXPECT_NEAR(scaleRangeValue(row.type, row.x), row.expected, 1e-3f) << row.type << " " << row.x;
}

} // namespace

} // namespace filter_conditions_unit
