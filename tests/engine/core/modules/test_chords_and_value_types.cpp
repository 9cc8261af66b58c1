/*
 * Checks held-key tracking, chord naming and the conversions between a 0 to 1 parameter value and
 * its shown text. The chord tests feed keys one at a time into a fresh object and look at its
 * state between presses, because what a key does depends on those already down. The value-type
 * tests go from value to text and back, then give the parser out-of-range and unreadable text. A
 * parser also takes the current value, which it returns when it can read nothing.
 */
#include "engine/core/modules/EngineValueTypes.h"
#include "engine/core/modules/HeldNotes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vesk::Z6;

namespace {
// Returns a std::string so that EXPECT_EQ compares characters; two char pointers would be compared
// by address.
std::string name(const CurrentOrLastTriad& t)
{
    char text[16];
    t.chordName(text);
    return text;
}
} // namespace

// The change count goes up only when the set of keys does change: 60, 64 and 67 going down and 60
// going up make 4, while the second 60 and the release of the unheld 99 add nothing. Releasing all
// the keys together is one more change, not one per key.
TEST(HeldNotesTest, KeysAreHeldOnceInPressOrder)
{
    HeldNotes h;
    h.noteOn(60);
    h.noteOn(64);
    h.noteOn(60);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.changeCount, 2) << "a held key changes nothing";
    h.noteOn(67);
    h.noteOff(60);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.keys[0], 64);
    EXPECT_EQ(h.keys[1], 67);
    h.noteOff(99);
    EXPECT_EQ(h.changeCount, 4);
    h.allNotesOff();
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.changeCount, 5);
    // 200 presses over 128 keys repeat 72 of them, so a count of 128 shows both that the repeats
    // are dropped and that every key fits.
    for (int k = 0; k < 200; ++k)
        h.noteOn(static_cast<uint8_t>(k % 128));
    EXPECT_EQ(h.count, 128);
}

TEST(ChordRecognition, TriadsAndSeventhsKeepTheirFamily)
{
    CurrentOrLastTriad t;
    EXPECT_EQ(name(t), "A-Maj");
    t.noteOn(60); // C
    EXPECT_EQ(t.chordType, CurrentOrLastTriad::None) << "a single note names nothing";
    t.noteOn(64); // E
    // Roots are counted in semitones up from A, so C is 3. On the same scale G is 10, which is the
    // entry of lastSet read further down.
    EXPECT_EQ(t.root, 3);
    EXPECT_EQ(t.chordType, CurrentOrLastTriad::MajorThird);
    EXPECT_EQ(name(t), "C-Maj");
    t.noteOn(67); // G: a major triad of the same family and root
    EXPECT_EQ(t.chordType, CurrentOrLastTriad::MajorThird);
    EXPECT_EQ(t.lastSet[10], 1) << "only the confirmed classes are updated";
    t.noteOn(71); // B: major seventh, another family
    EXPECT_EQ(t.chordType, CurrentOrLastTriad::MajorSeventh);
    EXPECT_EQ(t.root, 3);
    EXPECT_EQ(name(t), "C-Maj");
    // Releasing the keys must not clear the result, since the chord is still wanted after the
    // hands have left the keys.
    t.allNotesOff();
    EXPECT_EQ(t.chordType, CurrentOrLastTriad::MajorSeventh) << "the last chord is kept";

    CurrentOrLastTriad minor;
    minor.noteOn(60);
    minor.noteOn(63);
    EXPECT_EQ(minor.chordType, CurrentOrLastTriad::MinorThird);
    EXPECT_EQ(name(minor), "C-min");
}

// The lowest key is not taken as the root: 64, 67, 72 has E at the bottom and is still named after
// C. D, G, A is named from D as a suspended fourth.
TEST(ChordRecognition, InversionsFindTheirRoot)
{
    const struct {
        std::vector<int> keys;
        const char* name;
    } cases[] = {
        {{64, 67, 72}, "C-Maj"},                                                            // first inversion of C
        {{67, 72, 76}, "C-Maj"},                                                            // second inversion
        {{62, 65, 69}, "D-min"},     {{62, 67, 69}, "D-sus4"}, {{55, 59, 62, 65}, "G-Maj"}, // dominant seventh
        {{57, 60, 64, 67}, "A-min"},                                                        // minor seventh
    };
    for (const auto& c : cases) {
        CurrentOrLastTriad t;
        for (int k : c.keys)
            t.noteOn(static_cast<uint8_t>(k));
        EXPECT_EQ(name(t), c.name);
    }
    // Played as a triad from the start the family holds the first type it found.
    CurrentOrLastTriad d;
    for (int k : {62, 65, 69})
        d.noteOn(static_cast<uint8_t>(k));
    EXPECT_EQ(d.chordType, CurrentOrLastTriad::MinorThird);
}

// Five classes still give the name of the triad inside them. With 69 and 71 the set is C, C#, D,
// E, G, A, B, seven classes, which resets type and root but leaves the name text alone.
TEST(ChordRecognition, ClustersAreReducedAndSevenClassesNameNothing)
{
    CurrentOrLastTriad t;
    for (int k : {60, 64, 67})
        t.noteOn(static_cast<uint8_t>(k));
    for (int k : {61, 62}) // C# and D join: the most dissonant classes go
        t.noteOn(static_cast<uint8_t>(k));
    EXPECT_EQ(name(t), "C-Maj");
    t.noteOn(69);
    const std::string sixClasses = name(t);
    t.noteOn(71); // seven classes
    EXPECT_EQ(t.chordType, CurrentOrLastTriad::None);
    EXPECT_EQ(t.root, 0);
    EXPECT_EQ(name(t), sixClasses) << "the name of the last chord stays";
}

// One side of the ratio stays at 100 while the other moves: below the middle the left side shows
// 50 + 100x, so 0.25 gives 75:100, and above it the right side falls from 100 to 50.
TEST(EngineValueTypes, DelayRatioTexts)
{
    const vqParameterTypeDelayRatio ratio;
    char text[vqParameterType::TextCapacity];
    const struct {
        float value;
        const char* text;
    } cases[] = {{0.0f, "50:100"}, {0.25f, "75:100"}, {0.5f, "100:100"}, {0.75f, "100:75"}, {1.0f, "100:50"}};
    for (const auto& c : cases) {
        ratio.formatValue(text, c.value);
        EXPECT_STREQ(text, c.text);
        EXPECT_FLOAT_EQ(ratio.parseText(c.text, 0.1f), c.value) << c.text;
    }
    EXPECT_FLOAT_EQ(ratio.parseText("0.05:0.02", 0.9f), 0.05f);
    EXPECT_FLOAT_EQ(ratio.parseText("abc", 0.3f), 0.3f);
    EXPECT_FLOAT_EQ(ratio.parseText("100:10", 0.3f), 1.0f) << "clamped";
}

TEST(EngineValueTypes, LfoRateRoundTrips)
{
    const vqParameterTypeLfoRate rate(0.01f, 20.0f);
    // The middle of the range is pinned to 1.0, far from the arithmetic middle of 0.01 and 20, so
    // the two halves have different slopes.
    EXPECT_NEAR(rate.toDisplayValue(0.0f), 0.01f, 1e-6f);
    EXPECT_FLOAT_EQ(rate.toDisplayValue(0.5f), 1.0f);
    EXPECT_FLOAT_EQ(rate.toDisplayValue(1.0f), 20.0f);
    char text[vqParameterType::TextCapacity];
    rate.formatValue(text, 1.0f);
    EXPECT_STREQ(text, "20.0");
    rate.formatValue(text, 0.5f);
    EXPECT_STREQ(text, "1.00");
    for (float x : {0.1f, 0.3f, 0.6f, 0.8f, 0.95f})
        EXPECT_NEAR(rate.parseText(std::to_string(rate.toDisplayValue(x)).c_str(), 0.0f), x, 2e-3f) << x;
    EXPECT_NEAR(rate.parseText("1.00", 0.0f), 0.5f, 1e-5f);
    // A shown rate reads back as itself, also where the cubic part is steep.
    for (float x : {0.5012f, 0.75f, 0.99f}) {
        // The text is rounded, so x itself can't be expected back. Comparing the second text with
        // the first checks that parsing lands close enough to round to the same digits.
        rate.formatValue(text, x);
        char back[vqParameterType::TextCapacity];
        rate.formatValue(back, rate.parseText(text, 0.0f));
        EXPECT_STREQ(back, text) << x;
    }
    // Numbers outside the range end at its limits, while text without a number leaves the current
    // value, here 0.2.
    EXPECT_FLOAT_EQ(rate.parseText("50", 0.2f), 1.0f);
    EXPECT_FLOAT_EQ(rate.parseText("-3", 0.2f), 0.0f);
    EXPECT_FLOAT_EQ(rate.parseText("x", 0.2f), 0.2f);
}

// Up to the middle these rows follow 4x² seconds: 0.1 gives 0.04 s, shown as 40.0 ms. From one
// second on the unit changes to s.
TEST(EngineValueTypes, EnvelopeTimesInSecondsAndSixteenths)
{
    const Z6EnvelopeTime time(100.0f);
    char text[vqParameterType::TextCapacity], unit[vqParameterType::TextCapacity];
    const struct {
        float value;
        const char* text;
        const char* unit;
    } cases[] = {{0.5f, "1.00", "s"},   {0.25f, "250", "ms"}, {0.1f, "40.0", "ms"},
                 {0.05f, "10.0", "ms"}, {0.02f, "1.6", "ms"}, {1.0f, "100.0", "s"}};
    for (const auto& c : cases) {
        time.formatValue(text, c.value);
        time.formatUnit(unit, c.value);
        EXPECT_STREQ(text, c.text) << c.value;
        EXPECT_STREQ(unit, c.unit) << c.value;
    }
    for (float x : {0.05f, 0.2f, 0.45f, 0.55f, 0.8f})
        EXPECT_NEAR(time.parseText(std::to_string(time.toDisplayValue(x)).c_str(), 0.0f), x, 2e-3f) << x;
    EXPECT_FLOAT_EQ(time.parseText("1000", 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(time.parseText("-1", 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(time.parseText("", 0.3f), time.parseText(std::to_string(time.toDisplayValue(0.3f)).c_str(), 0));

    // Typed as the type shows them: "ms" below a second, "s" above, either way round.
    const struct {
        const char* text;
        float seconds;
    } typed[] = {{"100 ms", 0.1f},         {"12.0 ms", 0.012f}, {"300ms", 0.3f},    {"0.4 ms", 0.0004f},
                 {"12.345 ms", 0.012345f}, {"1.50 s", 1.5f},    {"2 s", 2.0f},      {"1500 ms", 1.5f},
                 {"0.25 s", 0.25f},        {"37.5", 37.5f},     {"100.0 s", 100.0f}};
    // The current values 0 and 1 stand for the shortest and longest time, so a parser that took
    // its unit from the current value instead of the text would fail on one of them. The tolerance
    // is relative, as the times run from 0.4 ms to 100 s.
    for (const auto& c : typed)
        for (float current : {0.0f, 1.0f})
            EXPECT_NEAR(time.toDisplayValue(time.parseText(c.text, current)), c.seconds, c.seconds * 1e-4f)
                << c.text << " from " << current;
    const Z6EnvelopeTime decay(30.0f);
    EXPECT_NEAR(decay.toDisplayValue(decay.parseText("300 ms", 1.0f)), 0.3f, 3e-5f);
    EXPECT_FLOAT_EQ(decay.parseText("30.0 s", 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(decay.parseText("0.0 ms", 1.0f), 0.0f);

    const Z6EnvelopeTimeSync sync;
    sync.formatValue(text, 0.5f);
    sync.formatUnit(unit, 0.5f);
    EXPECT_STREQ(text, "8.00");
    EXPECT_STREQ(unit, "/16th");
    sync.formatValue(text, 1.0f);
    EXPECT_STREQ(text, "800.0");
    // Sixteenths have no milliseconds: a shown count reads back as itself.
    EXPECT_NEAR(sync.toDisplayValue(sync.parseText("381.7 /16th", 0.0f)), 381.7f, 0.05f);
    EXPECT_NEAR(sync.toDisplayValue(sync.parseText("8.00", 1.0f)), 8.0f, 1e-3f);
}
