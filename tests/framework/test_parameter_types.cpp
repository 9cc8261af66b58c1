/*
 * Checks how parameter types turn a normalised value from 0 to 1 into text, unit, step and display
 * value, and how typed text comes back as such a value. One set of constant type objects feeds
 * tables of cases, and the tests walk these tables through base-class pointers, so the virtual
 * methods are what gets tested. The expected results follow from the constructor arguments of the
 * constants, so changing a range or a format there means recomputing the rows that use it. Note
 * texts also depend on the global noteDisplayOctave, which a test sets through a guard before it
 * compares names. The later tests chain both directions: format then parse, step then value, and
 * nudges at the range ends.
 */
#include "framework/ParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace parameter_types_unit {

namespace {

// Settings as the module catalogues use them.
const vqParameterTypeFloat kFloatDb("%.1f", "dB", -12.0f, 12.0f);
// The range runs downwards: value 0 shows 100 and value 1 shows -100. Clamping a typed number
// therefore has to compare against the lower and upper bound, not against the first and second
// argument.
const vqParameterTypeFloat kFalling("%.0f", "%", 100.0f, -100.0f);
const vqParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent kBiPercent("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeCutBoost kCutBoost("%+.1f", "dB", -12.0f, 12.0f);
// The value is squared before scaling: 0.5 gives 0.25 * 100 = 25.0, and parsing 25 has to take the
// root to return to 0.5.
const vqParameterTypeSquared kSquared("%.1f", "cents", 0.0f, 100.0f);
// Squares the distance from the centre and keeps its sign: 0.25 lies halfway between centre and
// bottom, so it shows -(0.5 * 0.5) * 12 = -3.00.
const vqParameterTypeBiSquared kBiSquared("%+.2f", "semi", -12.0f, 12.0f);
// The last argument is the exponent, here log2(10), so the middle of the range is a tenth of the
// top: 0.5 ^ 3.321928 = 0.1, which shows as 100.
const vqParameterTypePower kPower("%.0f", "%", 0.0f, 1000.0f, 3.321928f);
// Without a format the type chooses decimals and unit prefix by size, keeping three significant
// digits: 20 * 1000^0.5 = 632 Hz, while 20 * 1000^0.75 = 3557 Hz shows as 3.56 kHz.
const vqParameterTypeExp kExpHz(nullptr, "Hz", 20.0f, 20000.0f);
const vqParameterTypeExp kExpSec(nullptr, "s", 0.01f, 10.0f);
// A given format switches the automatic prefix off: the top shows 1000.0 Hz, not 1.00 kHz.
const vqParameterTypeExp kExpFormatted("%.1f", "Hz", 20.0f, 1000.0f);
// The unit itself starts with m, so the parser must not take that letter for a milli prefix and
// divide the number by 1000.
const vqParameterTypeExp kExpMs("%.0f", "ms", 1.0f, 1000.0f);
const vqParameterTypeSec kSec(nullptr, nullptr, 0.1f, 20.0f);
const vqParameterTypeSec kSecLinear(nullptr, nullptr, 0.1f, 20.0f, 5.0f);
const vqParameterTypedB kDb0("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
// The curve is 12 + 40 * log10(value), so 0.5 gives about -0.04 dB, which prints as -0.0 and has
// its sign removed.
const vqParameterTypedB kDb12("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
// The number is the full width in display units, so each side spans 100: R30 is 0.5 + 30 / 200 =
// 0.65.
const vqParameterTypePan kPan("LCR", nullptr, 200.0f);
// The numbers are first step, step count and page step, not minimum and maximum: 48 steps up from
// -24 end at +24.
const vqParameterTypeInt kSemi("%+d", "semi", -24, 48, 12);
const vqParameterTypeInt kInt127("%d", nullptr, 0, 127, 10);
const vqParameterTypeNote kNote("%s%d", nullptr, 0, 127, 10);
// Starts one step before note 0, and that step -1 shows as a dash. With 128 steps the note number
// is value * 128 - 1, so 62 / 128 is note 61, C#3.
const vqParameterTypeNote kNoteWithNone("%s%ld", nullptr, -1, 128, 10);
const vqParameterTypeOnOff kOnOff;
// Step 0 shows the word given in place of a format, and the steps above it show their number.
const vqParameterTypeOff123 kOmni("OMNI", nullptr, 0, 16, 1);
const vqParameterTypeString kOffOn("Off|On");
// The trailing bar makes a sixteenth, empty name, so the step count is 15 and the top step shows
// an empty text.
const vqParameterTypeString kDrum("808-1|808-2|808-3|808-4|808-5|909-CL|909-CR|8|9|10|11|12|13|14|15|");
// The double blanks belong to the names and must survive splitting, yet a name typed with one
// blank still has to find its step.
const vqParameterTypeString kTranspose("-12  (C)|-11  (C#)|0  (C)|+1  (C#)");
// The name 6 stands at indexes 5 and 6. Text alone can't tell them apart, so parsing yields the
// earlier one.
const vqParameterTypeString kRepeated("1|2|3|4|5|6|6|7|8|9|10|11|12|13|14|15|16|17");
const vqParameterTypeString kEmptyFirst("|X");
// Tap 1 is the beginning of Tap 10, which catches a matcher that accepts the longer name on a
// shared prefix or stops too early when the longer one is typed.
const vqParameterTypeString kTaps("Tap 1|Tap 10|Loop Only|Loop from C0|1/8T1/4");

// The exponential kinds fix their log range without running code at load.
static_assert(vqParameterTypeDetail::ln(1000.0) > 6.907755278 && vqParameterTypeDetail::ln(1000.0) < 6.907755279,
              "ln at compile time");
// A ratio below 1 must give the same magnitude with a minus sign. Both bounds together fix the
// result to about nine decimals, and a miss stops the build instead of failing a test.
static_assert(vqParameterTypeDetail::ln(0.001) < -6.907755278 && vqParameterTypeDetail::ln(0.001) > -6.907755279,
              "ln below 1");

std::string text(const vqParameterType& type, float value)
{
    // The buffer starts uninitialised, so formatValue has to terminate it even when it has nothing
    // to show, as with an empty name list. TextCapacity counts the terminator.
    char buffer[vqParameterType::TextCapacity];
    type.formatValue(buffer, value);
    return buffer;
}

std::string unitText(const vqParameterType& type, float value)
{
    char buffer[vqParameterType::TextCapacity];
    type.formatUnit(buffer, value);
    return buffer;
}

std::string withUnit(const vqParameterType& type, float value)
{
    char buffer[vqParameterType::TextCapacity];
    type.formatValueWithUnit(buffer, value);
    return buffer;
}

// Sets the global octave for one scope and puts the old one back on leaving it, also when an
// ASSERT returns early. Without the restore, a test that sets 0 would make later tests see note
// numbers instead of names.
class OctaveGuard {
public:
    explicit OctaveGuard(int32_t octave) : m_saved(noteDisplayOctave.load()) { noteDisplayOctave = octave; }
    ~OctaveGuard() { noteDisplayOctave = m_saved; }

private:
    int32_t m_saved;
};

// ---------------------------------------------------------------------------------------
// Value texts and units

struct FormatCase {
    const char* label;
    const vqParameterType* type;
    // The normalised position from 0 to 1, not the number shown.
    float value;
    const char* text;
    // The unit belonging to this very value, since the automatic kinds change it along the range,
    // such as Hz to kHz. An empty string means no unit.
    const char* unit;
};

const FormatCase kFormatCases[] = {
    {"float negative zero", &kFloatDb, 0.5f, "0.0", "dB"},
    {"falling top", &kFalling, 0.0f, "100", "%"},
    {"falling bottom", &kFalling, 1.0f, "-100", "%"},
    {"falling zero from below", &kFalling, 0.5001f, "0", "%"},
    {"percent", &kPercent, 0.25f, "25", "%"},
    {"bipercent zero", &kBiPercent, 0.5f, "0", "%"},
    {"bipercent plus", &kBiPercent, 1.0f, "+100", "%"},
    {"cutboost zero", &kCutBoost, 0.5f, "0.0", "dB"},
    {"squared", &kSquared, 0.5f, "25.0", "cents"},
    {"bisquared low", &kBiSquared, 0.25f, "-3.00", "semi"},
    {"bisquared centre", &kBiSquared, 0.5f, "0.00", "semi"},
    {"power", &kPower, 0.5f, "100", "%"},
    {"exp bottom", &kExpHz, 0.0f, "20.0", "Hz"},
    {"exp middle", &kExpHz, 0.5f, "632", "Hz"},
    {"exp three quarters", &kExpHz, 0.75f, "3.56", "kHz"},
    {"exp top", &kExpHz, 1.0f, "20.0", "kHz"},
    {"exp seconds bottom", &kExpSec, 0.0f, "10.0", "ms"},
    {"exp seconds middle", &kExpSec, 0.5f, "316", "ms"},
    {"exp seconds top", &kExpSec, 1.0f, "10.0", "s"},
    {"exp with format", &kExpFormatted, 1.0f, "1000.0", "Hz"},
    {"sec bottom", &kSec, 0.0f, "100", "ms"},
    {"sec quarter", &kSec, 0.25f, "376", "ms"},
    {"sec middle", &kSec, 0.5f, "1.41", "s"},
    {"sec linear part", &kSecLinear, 0.01f, "50", "ms"},
    {"dB top of 0", &kDb0, 1.0f, "0.0", "dB"},
    {"dB half of 0", &kDb0, 0.5f, "-12.0", "dB"},
    {"dB zero", &kDb0, 0.0f, "-Inf", "dB"},
    {"dB half of +12", &kDb12, 0.5f, "0.0", "dB"},
    {"pan centre", &kPan, 0.5f, "<C>", ""},
    {"pan left", &kPan, 0.25f, "L 50", ""},
    {"pan right", &kPan, 1.0f, "R 100", ""},
    {"pan just right", &kPan, 0.505f, "R 1", ""},
    {"int bottom", &kSemi, 0.0f, "-24", "semi"},
    {"int centre", &kSemi, 0.5f, "0", "semi"},
    {"int near centre", &kSemi, 0.51f, "0", "semi"},
    {"int top", &kSemi, 1.0f, "+24", "semi"},
    {"note 60", &kNote, 60.0f / 127.0f, "C3", ""},
    {"note 0", &kNote, 0.0f, "C-2", ""},
    {"note 127", &kNote, 1.0f, "G8", ""},
    {"note long format", &kNoteWithNone, 62.0f / 128.0f, "C#3", ""},
    {"note below range", &kNoteWithNone, 0.0f, "-", ""},
    {"on", &kOnOff, 1.0f, "On", ""},
    {"off", &kOnOff, 0.0f, "Off", ""},
    {"off123 step 0", &kOmni, 0.0f, "OMNI", ""},
    {"off123 step 16", &kOmni, 1.0f, "16", ""},
    {"string", &kOffOn, 1.0f, "On", ""},
    {"string keeps blanks", &kTranspose, 0.0f, "-12  (C)", ""},
    {"string empty last name", &kDrum, 1.0f, "", ""},
};

TEST(ParameterTypeFormat, TextsAndUnitsOfEveryKind)
{
    // Octave 3 is the setting under which note 60 reads C3, as the rows expect.
    OctaveGuard octave(3);
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(text(*c.type, c.value), c.text);
        EXPECT_EQ(unitText(*c.type, c.value), c.unit);
    }
}

TEST(ParameterTypeFormat, ValueWithUnitKeepsTheSpaceForAnEmptyUnit)
{
    // The blank is written even when the unit is empty, so the shown text ends in one. The parser
    // has to accept that blank, which the shown-text cases further down rely on.
    EXPECT_EQ(withUnit(kOnOff, 1.0f), "On ");
    EXPECT_EQ(withUnit(kExpHz, 0.75f), "3.56 kHz");
}

// A value text near the capacity: the unit is cut where the buffer ends, and the text ends
// within it, whatever the two lengths.
TEST(ParameterTypeFormat, ValueWithUnitIsCutAtTheTextCapacity)
{
    const vqParameterTypeFloat longest("%.60f", "cents", 0.0f, 1.0f); // "0.5000…": 62 characters
    const vqParameterTypeFloat nearly("%.57f", "cents", 0.0f, 1.0f);  // 59: room for " cen"
    const std::string value = text(longest, 0.5f);
    ASSERT_EQ(value.size(), 62u);
    // The capacity is 64, so 63 characters fit beside the terminator. After 62 characters of
    // number there is room for the blank alone, and the whole unit falls away.
    EXPECT_EQ(withUnit(longest, 0.5f), value + " ");
    EXPECT_EQ(withUnit(nearly, 0.5f), text(nearly, 0.5f) + " cen");
    EXPECT_EQ(withUnit(nearly, 0.5f).size(), static_cast<size_t>(vqParameterType::TextCapacity - 1));
}

TEST(ParameterTypeFormat, SecondsSwitchTextAndUnitTogether)
{
    // Inverts 0.1 * exp(value * logRange) to find the positions of 0.9994 s and 0.9996 s. The
    // first rounds to 999 ms. The second would round to 1000 ms, so text and unit must both change
    // to seconds there; deciding by the unrounded time would give 1000 ms.
    const float justBelow = std::log(0.9994f / 0.1f) / kSec.logRange;
    const float justAbove = std::log(0.9996f / 0.1f) / kSec.logRange;
    EXPECT_EQ(withUnit(kSec, justBelow), "999 ms");
    EXPECT_EQ(withUnit(kSec, justAbove), "1.00 s");
}

TEST(ParameterTypeFormat, NotesAsNumbersWhenTheOctaveIsZero)
{
    OctaveGuard octave(0);
    EXPECT_EQ(text(kNote, 60.0f / 127.0f), "60");
}

TEST(ParameterTypeFormat, StripZeroSign)
{
    // The sign goes when the digits shown are all zero, whatever text follows them. A digit other
    // than zero keeps it, and so does a lone minus, which has no digit and is the text of the step
    // without a note.
    const char* cases[][2] = {{"-0.00", "0.00"}, {"+0", "0"},    {"-0.01", "-0.01"}, {"+0.0 dB", "0.0 dB"},
                              {"-10", "-10"},    {"0.0", "0.0"}, {"-", "-"}};
    for (auto& c : cases) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%s", c[0]);
        vqParameterType::stripZeroSign(buffer);
        EXPECT_STREQ(buffer, c[1]) << c[0];
    }
}

// ---------------------------------------------------------------------------------------
// Parsing typed text

struct ParseCase {
    const char* label;
    const vqParameterType* type;
    const char* text;
    // The value before typing, returned by many kinds when the text can't be read. The rows mostly
    // set it away from the expected result, so a silent fallback shows up.
    float current;
    float expected;
    bool asDisplay; // compare the display value of the result instead of the value
};

// The exponential kind tries the number as typed, then a thousand times larger or smaller if it
// misses the range: 5 is below 20 Hz and becomes 5000, 50000 is above 20 kHz and becomes 50. A
// prefix letter may also stand for the decimal point, so 2k5 is 2500. Names are matched ignoring
// case and by likeness: o fits Off and On equally and takes the earlier one, while x fits neither
// and keeps the current value. Cb3 isn't taken as a flat note, and its digit 3 becomes the note
// number.
const ParseCase kParseCases[] = {
    {"falling 100", &kFalling, "100", 0.5f, 0.0f, false},
    {"falling -100", &kFalling, "-100", 0.5f, 1.0f, false},
    {"float clamps", &kFloatDb, "40", 0.5f, 1.0f, false},
    {"float unreadable keeps current", &kFloatDb, "loud", 0.3f, 0.3f, false},
    {"squared", &kSquared, "25", 0.0f, 0.5f, false},
    {"bisquared", &kBiSquared, "-3", 0.5f, 0.25f, false},
    {"bisquared beyond", &kBiSquared, "30", 0.5f, 1.0f, false},
    {"power", &kPower, "100", 0.0f, 0.5f, false},
    {"exp 2k5", &kExpHz, "2k5", 0.0f, 2500.0f, true},
    {"exp below tries x1000", &kExpHz, "5", 0.0f, 5000.0f, true},
    {"exp above tries x0.001", &kExpHz, "50000", 0.0f, 50.0f, true},
    {"exp with unit", &kExpHz, "1.5 kHz", 0.0f, 1500.0f, true},
    {"exp far above", &kExpHz, "900000000", 0.0f, 20000.0f, true},
    {"exp no digits keeps current", &kExpHz, "Hz", 0.3f, 0.3f, false},
    {"exp zero is below the range", &kExpHz, "0", 0.3f, 0.0f, false},
    {"exp empty keeps current", &kExpHz, "", 0.3f, 0.3f, false},
    {"exp seconds", &kExpSec, "500", 0.0f, 0.5f, true},
    {"exp milliseconds", &kExpSec, "250 ms", 0.0f, 0.25f, true},
    {"sec milliseconds", &kSec, "376 ms", 0.0f, 0.376f, true},
    {"sec seconds", &kSec, "1.41", 0.0f, 1.41f, true},
    {"sec zero", &kSec, "0", 0.7f, 0.0f, false},
    {"sec linear part", &kSecLinear, "50 ms", 0.7f, 0.01f, false},
    {"dB -6 on +12", &kDb12, "-6", 1.0f, 0.354813f, false},
    {"dB above maximum", &kDb12, "+20", 0.0f, 1.0f, false},
    {"dB below minimum", &kDb12, "-150", 1.0f, 0.0f, false},
    {"dB -Inf", &kDb0, "-Inf", 1.0f, 0.0f, false},
    {"pan right", &kPan, "R30", 0.0f, 0.65f, false},
    {"pan minus is left", &kPan, "-30", 0.0f, 0.35f, false},
    {"pan lower-case left", &kPan, "l30", 0.0f, 0.35f, false},
    {"pan centre", &kPan, "<C>", 0.0f, 0.5f, false},
    {"pan bare number is right", &kPan, "30", 0.0f, 0.65f, false},
    {"pan empty", &kPan, "", 0.0f, 0.5f, false},
    {"pan clamps", &kPan, "L 120", 0.5f, 0.0f, false},
    {"int above", &kSemi, "+30", 0.5f, 1.0f, false},
    {"int below", &kSemi, "-30", 0.5f, 0.0f, false},
    {"int unreadable rounds current", &kSemi, "?", 0.51f, 0.5f, false},
    {"note C4", &kNote, "C4", 0.0f, 72.0f, true},
    {"note c#3", &kNote, "c#3", 0.0f, 61.0f, true},
    {"note Db3", &kNote, "Db3", 0.0f, 61.0f, true},
    {"note number", &kNote, "61", 0.0f, 61.0f, true},
    {"note flat of C reads the number", &kNote, "Cb3", 0.0f, 3.0f, true},
    {"note dash with a none step", &kNoteWithNone, "-", 0.5f, 0.0f, false},
    {"note dash without a none step keeps current", &kNote, "-", 0.3f, 0.3f, false},
    {"note unreadable keeps current", &kNote, "C", 0.3f, 0.3f, false},
    {"onoff Off", &kOnOff, "Off", 1.0f, 0.0f, false},
    {"onoff 0", &kOnOff, "0", 1.0f, 0.0f, false},
    {"onoff empty", &kOnOff, "", 1.0f, 0.0f, false},
    {"onoff on", &kOnOff, "on", 0.0f, 1.0f, false},
    {"onoff 7", &kOnOff, "7", 0.0f, 1.0f, false},
    {"off123 text", &kOmni, "OMNI", 1.0f, 0.0f, false},
    {"off123 number", &kOmni, "4", 0.0f, 0.25f, false},
    {"string on", &kOffOn, "on", 0.0f, 1.0f, false},
    {"string ON", &kOffOn, "ON", 0.0f, 1.0f, false},
    {"string o ties to the earlier", &kOffOn, "o", 1.0f, 0.0f, false},
    {"string x keeps current", &kOffOn, "x", 0.7f, 0.7f, false},
    {"string empty name scores 1", &kEmptyFirst, "q", 1.0f, 0.0f, false},
    {"string blanks typed", &kTranspose, "-12 (C)", 1.0f, 0.0f, false},
    {"string longer name", &kTaps, "Tap 10", 0.0f, 0.25f, false},
};

TEST(ParameterTypeParse, CasesOfEveryKind)
{
    OctaveGuard octave(3);
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.label);
        const float result = c.type->parseText(c.text, c.current);
        // A NaN fails this comparison too, so it can't slip through to the checks below.
        ASSERT_GE(result, 0.0f);
        ASSERT_LE(result, 1.0f);
        // Display values reach from hundredths of a second to 20000 Hz, so their tolerance grows
        // with the expected number: 2500 Hz may be off by about 0.25. Normalised values share one
        // fixed tolerance.
        if (c.asDisplay)
            EXPECT_NEAR(c.type->toDisplayValue(result), c.expected, std::fabs(c.expected) * 1e-4f + 1e-4f);
        else
            EXPECT_NEAR(result, c.expected, 1e-5f);
    }
}

// A typed number beyond either end of the range reads as that end, however far beyond it,
// whatever its sign, and however the kind scales or spells it.
struct BeyondCase {
    const char* label;
    const vqParameterType* type;
    const char* text;
    float expected; // the normalised end: 0 for the bottom (1 in a falling range)
};

// The seconds kind doesn't rescale as the exponential one does: 1000 reads as its top, not as 1 s.
// For the exponential kind a zero or negative number goes straight to the bottom, while 0.001 is
// still below 20 after the factor of 1000. The eleven-digit integers exceed 32 bits and must clamp
// before they are narrowed. With octave 3, G8 is note 127, so G9 is 139 and lands on the top.
const BeyondCase kBeyondCases[] = {
    {"float below", &kFloatDb, "-40", 0.0f},
    {"float above", &kFloatDb, "1e9", 1.0f},
    {"falling below", &kFalling, "-1000", 1.0f},
    {"falling above", &kFalling, "1000", 0.0f},
    {"percent below", &kPercent, "-5", 0.0f},
    {"percent above", &kPercent, "250", 1.0f},
    {"bipercent below", &kBiPercent, "-500", 0.0f},
    {"cutboost above", &kCutBoost, "+30", 1.0f},
    {"squared below", &kSquared, "-5", 0.0f},
    {"squared above", &kSquared, "500", 1.0f},
    {"bisquared below", &kBiSquared, "-30", 0.0f},
    {"power below", &kPower, "-5", 0.0f},
    {"power above", &kPower, "5000", 1.0f},
    {"exp zero", &kExpHz, "0", 0.0f},
    {"exp zero with a unit", &kExpHz, "0 Hz", 0.0f},
    {"exp zero point", &kExpHz, "0.0", 0.0f},
    {"exp negative", &kExpHz, "-5", 0.0f},
    {"exp negative in kilo", &kExpHz, "-2k5", 0.0f},
    {"exp negative beyond the top", &kExpHz, "-50000", 0.0f},
    {"exp negative after a blank", &kExpHz, " - 300", 0.0f},
    {"exp too small even scaled", &kExpHz, "0.001", 0.0f},
    {"exp too large even scaled", &kExpHz, "900000000", 1.0f},
    {"exp seconds negative", &kExpSec, "-1", 0.0f},
    {"exp seconds zero", &kExpSec, "0 ms", 0.0f},
    {"sec negative", &kSec, "-3", 0.0f},
    {"sec above", &kSec, "1000", 1.0f},
    {"dB below", &kDb12, "-1000", 0.0f},
    {"dB above", &kDb12, "+100", 1.0f},
    {"pan left beyond", &kPan, "L 150", 0.0f},
    {"pan minus beyond", &kPan, "-150", 0.0f},
    {"pan right beyond", &kPan, "R 150", 1.0f},
    {"pan bare number beyond", &kPan, "150", 1.0f},
    {"int below", &kSemi, "-99999999999", 0.0f},
    {"int above", &kSemi, "99999999999", 1.0f},
    {"note negative", &kNote, "-5", 0.0f},
    {"note far below", &kNote, "-200", 0.0f},
    {"note name below", &kNote, "C-9", 0.0f},
    {"note above", &kNote, "200", 1.0f},
    {"note name above", &kNote, "G9", 1.0f},
    {"note with none below", &kNoteWithNone, "-7", 0.0f},
    {"off123 below", &kOmni, "-5", 0.0f},
    {"off123 above", &kOmni, "99", 1.0f},
};

TEST(ParameterTypeParse, NumbersBeyondTheRangeReadAsItsEnds)
{
    // The loop below starts from three different current values. A parser that returned the
    // current value instead of an end could agree with the expected result for one of them at
    // most.
    OctaveGuard octave(3);
    for (const BeyondCase& c : kBeyondCases)
        for (float current : {0.0f, 0.37f, 1.0f})
            EXPECT_FLOAT_EQ(c.type->parseText(c.text, current), c.expected)
                << c.label << ": \"" << c.text << "\" from " << current;
}

// A text without a number changes nothing: every kind falls back on the current value (read
// back through its own mapping, so a stepped kind lands on its step).
struct RefusedCase {
    const char* label;
    const vqParameterType* type;
    const char* text;
};

// Letters that also serve as prefixes or note names, such as k, m and C, must not count as a
// number of zero or one when no digit follows.
const RefusedCase kRefusedCases[] = {
    {"float", &kFloatDb, "loud"},
    {"squared", &kSquared, "--"},
    {"power", &kPower, "x"},
    {"exp unit only", &kExpHz, "kHz"},
    {"exp sign only", &kExpHz, "-"},
    {"exp prefix only", &kExpHz, "k"},
    {"exp seconds", &kExpSec, "ms"},
    {"sec milli sign only", &kSec, "ms"},
    {"sec letters with m", &kSec, "mmm"},
    {"dB", &kDb12, "dB"},
    {"int", &kSemi, "semi"},
    {"note letter only", &kNote, "C"},
    {"note dash", &kNote, "-"},
    {"note sharp only", &kNote, "#"},
};

TEST(ParameterTypeParse, TextsWithoutANumberKeepTheCurrentValue)
{
    OctaveGuard octave(3);
    for (const RefusedCase& c : kRefusedCases)
        for (int32_t i = 0; i <= 4; ++i) {
            // A stepped kind rounds the current value to a step, so the start has to lie exactly
            // on one for the comparison with current to hold. Counting from firstStep matters for
            // ranges that begin below zero, such as -24.
            const float current = c.type->getStepCount() > 0 ? c.type->fromStep(c.type->firstStep + i)
                                                             : static_cast<float>(i) * 0.25f;
            EXPECT_NEAR(c.type->parseText(c.text, current), current, 1e-5f)
                << c.label << ": \"" << c.text << "\" from " << current;
        }
}

TEST(ParameterTypeParse, NoteLettersUseOctaveThreeWhenNotesShowAsNumbers)
{
    OctaveGuard octave(0);
    // Octave 0 only turns the display into numbers. Typed letters then need some octave to count
    // from, and with three C3 is still note 60.
    EXPECT_FLOAT_EQ(kNote.toDisplayValue(kNote.parseText("C3", 0.0f)), 60.0f);
}

TEST(ParameterTypeParse, NullTextGivesTheFallback)
{
    EXPECT_FLOAT_EQ(kExpHz.parseText(nullptr, 0.3f), 0.3f);
    EXPECT_FLOAT_EQ(kOffOn.parseText(nullptr, 0.3f), 0.3f);
    EXPECT_FLOAT_EQ(kNote.parseText(nullptr, 0.3f), 0.3f);
    // Null reads like an empty text here: off for the switch, centre for the pan and the first
    // step for the OMNI list, whatever the current value. The kinds above keep the current value
    // instead.
    EXPECT_FLOAT_EQ(kOnOff.parseText(nullptr, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(kPan.parseText(nullptr, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(kOmni.parseText(nullptr, 1.0f), 0.0f);
    EXPECT_NEAR(kFloatDb.parseText(nullptr, 0.3f), 0.3f, 1e-6f);
}

TEST(ParameterTypeParse, AbsurdNumbersStayInRange)
{
    const vqParameterType* types[] = {&kFloatDb, &kFalling, &kSquared, &kBiSquared, &kPower, &kExpHz,
                                      &kSec,     &kDb12,    &kPan,     &kSemi,      &kNote,  &kOmni};
    // The C library's number parsing accepts nan, inf and hexadecimal, and the long digit strings
    // overflow an integer. The rows of repeated letters would multiply a prefix many times over if
    // it were applied more than once.
    const char* texts[] = {"1e30",
                           "-1e30",
                           "nan",
                           "inf",
                           "-inf",
                           "99999999999999999999",
                           "-99999999999999999999",
                           "C99999999999",
                           "0x10",
                           "k k k k k k k k k 1",
                           "mmmmmmmmmmmmmmmmmm1"};
    for (const vqParameterType* type : types)
        for (const char* t : texts) {
            const float r = type->parseText(t, 0.5f);
            // Written as one condition because both comparisons are false for NaN, which therefore
            // fails as well.
            EXPECT_TRUE(r >= 0.0f && r <= 1.0f) << t << " gave " << r;
        }
}

// ---------------------------------------------------------------------------------------
// A text the type shows reads as the value that shows it and lies nearest the number typed;
// an end's text as that end, exactly

// Which of two settings an envelope moves, as one module shows it: words and numbers of its
// own that no formula of the kind inverts.
class EnvelopeTarget : public vqParameterTypeFloat {
public:
    EnvelopeTarget() : vqParameterTypeFloat(nullptr, nullptr, 0.0f, 1.0f) {}
    void formatValue(char* text, float x) const override
    {
        // Signed distance from the centre in percent: 0.75 gives 50 and shows Freq 50%. Off
        // appears at exactly 0.5, while a value just below it rounds to Gain 0%, so the two texts
        // belong to neighbouring but different values.
        const float share = 200.0f * (x - 0.5f);
        if (share == 0.0f)
            std::snprintf(text, TextCapacity, "Off");
        else
            std::snprintf(text, TextCapacity, "%s %.0f%%", share > 0.0f ? "Freq" : "Gain",
                          static_cast<double>(std::fabs(share)));
    }
};
const EnvelopeTarget kEnvelopeTarget;

struct ShownCase {
    const char* label;
    const vqParameterType* type;
    const char* text;
    float expected;
    // Zero asks for exact equality, used for the range ends and for the word Off, where a result
    // one rounding error away would already be wrong.
    float tolerance;
    // May differ from the typed text: 100.0% comes back as 100 %, and +0.0 dB loses its sign. A
    // type with an empty unit ends in a blank.
    const char* shows; // value and unit
};

// The middle row in milliseconds follows from the range 1 to 1000: ln(32) / ln(1000) = 0.50172.
// Signed zero on the decibel range is 10^(-12 / 40) = 0.501187, slightly above the middle.
const ShownCase kShownCases[] = {
    {"percent top", &kPercent, "100 %", 1.0f, 0.0f, "100 %"},
    {"percent middle", &kPercent, "50 %", 0.5f, 1e-6f, "50 %"},
    {"percent bottom", &kPercent, "0 %", 0.0f, 0.0f, "0 %"},
    {"percent with decimals", &kPercent, "100.0%", 1.0f, 0.0f, "100 %"},
    {"exp bottom", &kExpHz, "20.0 Hz", 0.0f, 0.0f, "20.0 Hz"},
    {"exp top", &kExpHz, "20.0 kHz", 1.0f, 0.0f, "20.0 kHz"},
    {"exp seconds bottom", &kExpSec, "10.0 ms", 0.0f, 0.0f, "10.0 ms"},
    {"exp in ms: its unit is no prefix", &kExpMs, "1000 ms", 1.0f, 0.0f, "1000 ms"},
    {"exp in ms middle", &kExpMs, "32 ms", 0.50172f, 1e-4f, "32 ms"},
    {"sec top", &kSec, "20.0 s", 1.0f, 0.0f, "20.0 s"},
    {"dB signed zero", &kDb12, "+0.0 dB", 0.501187f, 1e-6f, "0.0 dB"},
    {"dB top", &kDb12, "+12.0 dB", 1.0f, 0.0f, "+12.0 dB"},
    {"falling top", &kFalling, "-100 %", 1.0f, 0.0f, "-100 %"},
    {"string with the blank of an empty unit", &kOffOn, "Off ", 0.0f, 0.0f, "Off "},
    {"string prefix of a longer name", &kTaps, "Tap 1 ", 0.0f, 0.0f, "Tap 1 "},
    {"own word", &kEnvelopeTarget, "Off", 0.5f, 0.0f, "Off "},
    {"own word and number at an end", &kEnvelopeTarget, "Gain 100%", 0.0f, 0.0f, "Gain 100% "},
    {"own word and number, other end", &kEnvelopeTarget, "Freq 100%", 1.0f, 0.0f, "Freq 100% "},
    {"own number between", &kEnvelopeTarget, "Freq 50%", 0.75f, 1e-4f, "Freq 50% "},
    {"own number cut short by a word", &kEnvelopeTarget, "Gain 0%", 0.5f, 1e-6f, "Gain 0% "},
};

TEST(ParameterTypeParse, ShownTextsReadAsTheValueThatShowsThem)
{
    for (const ShownCase& c : kShownCases)
        for (float current : {0.0f, 0.37f, 1.0f}) {
            SCOPED_TRACE(std::string(c.label) + ": \"" + c.text + "\" from " + std::to_string(current));
            const float r = c.type->parseText(c.text, current);
            if (c.tolerance == 0.0f)
                EXPECT_EQ(r, c.expected);
            else
                EXPECT_NEAR(r, c.expected, c.tolerance);
            // Formats the parsed value again, so a result within tolerance still fails if it has
            // crossed into the neighbouring text.
            EXPECT_EQ(withUnit(*c.type, r), c.shows);
        }
}

// ---------------------------------------------------------------------------------------
// parse(format(v)) comes back to v, for every kind

struct RoundTripType {
    const char* label;
    const vqParameterType* type;
};

// Printing precision fine enough that the text holds the value to within the tolerance.
const vqParameterTypeFloat kFineFloat("%.3f", nullptr, -1.0f, 1.0f);
const vqParameterTypePercent kFinePercent("%.1f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent kFineBiPercent("%+.1f", "%", -100.0f, 100.0f);
const vqParameterTypeCutBoost kFineCutBoost("%+.2f", "dB", -12.0f, 12.0f);
const vqParameterTypeSquared kFineSquared("%.3f", "cents", 0.0f, 100.0f);
const vqParameterTypeBiSquared kFineBiSquared("%+.3f", "semi", -12.0f, 12.0f);
const vqParameterTypePower kFinePower("%.3f", "Hz", 0.0f, 1000.0f, 3.321928f);

const RoundTripType kContinuous[] = {
    {"Float", &kFineFloat},
    {"Percent", &kFinePercent},
    {"BiPercent", &kFineBiPercent},
    {"CutBoost", &kFineCutBoost},
    {"Squared", &kFineSquared},
    {"BiSquared", &kFineBiSquared},
    {"Power", &kFinePower},
    {"Exp", &kExpHz},
    {"Exp seconds", &kExpSec},
    {"Sec", &kSec},
    {"dB", &kDb12},
    {"Pan", &kPan},
};

const RoundTripType kStepped[] = {
    {"Int", &kSemi},    {"Note", &kNote},    {"Note with none", &kNoteWithNone},  {"OnOff", &kOnOff},
    {"Off123", &kOmni}, {"String", &kOffOn}, {"String with blanks", &kTranspose}, {"String with prefixes", &kTaps},
};

TEST(ParameterTypeRoundTrip, ContinuousKindsComeBackToTheirValue)
{
    for (const RoundTripType& t : kContinuous) {
        SCOPED_TRACE(t.label);
        for (int i = 0; i <= 200; ++i) {
            const float v = i / 200.0f;
            const std::string typed = withUnit(*t.type, v);
            // The mirrored value serves as current, so a parser that falls back on it is caught
            // except close to the middle, where v and 1 - v meet.
            const float back = t.type->parseText(typed.c_str(), 1.0f - v);
            // Wide because a steep curve gives one text to a stretch of values: the power kind at
            // 0.01 is 0.000227 and prints 0.000, the text of the bottom end, so it may come back
            // as 0. The equality of the texts in the next check is the strict part.
            EXPECT_NEAR(back, v, 0.02f) << typed;
            EXPECT_EQ(text(*t.type, back), text(*t.type, v)) << typed;
        }
    }
}

TEST(ParameterTypeRoundTrip, SteppedKindsComeBackToTheirStep)
{
    OctaveGuard octave(3);
    for (const RoundTripType& t : kStepped) {
        SCOPED_TRACE(t.label);
        const vqParameterType& type = *t.type;
        // The bound is inclusive because a count of n steps means n + 1 positions: Off|On has one
        // step and two positions.
        for (int32_t s = type.firstStep; s <= type.firstStep + type.getStepCount(); ++s) {
            const float v = type.fromStep(s);
            const std::string typed = text(type, v);
            // Starts from the opposite end, so the fallback can't pass for a correct reading.
            const float back = type.parseText(typed.c_str(), v < 0.5f ? 1.0f : 0.0f);
            EXPECT_EQ(type.toStep(back), s) << typed;
            EXPECT_NEAR(back, v, 1e-6f) << typed;
        }
    }
}

TEST(ParameterTypeRoundTrip, EveryNameReadsBackToItsStepExceptARepeat)
{
    const vqParameterTypeString* lists[] = {&kOffOn, &kDrum, &kTranspose, &kTaps, &kRepeated};
    for (const vqParameterTypeString* list : lists) {
        int32_t count = 0;
        const char* const* names = list->getValueNames(&count);
        for (int32_t i = 0; i < count; ++i) {
            // Index 6 holds the second 6 and reads back as index 5. The empty last name of the
            // drum list is no exception: an empty text must find step 15.
            const int32_t expected = (list == &kRepeated && i == 6) ? 5 : i;
            EXPECT_EQ(list->toStep(list->parseText(names[i], 0.0f)), expected) << '"' << names[i] << '"';
        }
    }
}

// ---------------------------------------------------------------------------------------
// Steps and nudges at the ends of each range

TEST(ParameterTypeSteps, BothWaysAtTheEndsOfEveryRange)
{
    const vqParameterType* types[] = {&kFloatDb,      &kFalling,   &kPercent, &kBiPercent, &kCutBoost,
                                      &kSquared,      &kBiSquared, &kPower,   &kExpHz,     &kSec,
                                      &kDb12,         &kPan,       &kSemi,    &kInt127,    &kNote,
                                      &kNoteWithNone, &kOnOff,     &kOmni,    &kOffOn,     &kDrum};
    for (const vqParameterType* type : types) {
        const int32_t first = type->firstStep;
        const int32_t last = first + type->getStepCount();
        SCOPED_TRACE(testing::Message() << "steps " << first << ".." << last);
        EXPECT_EQ(type->toStep(0.0f), first);
        EXPECT_EQ(type->toStep(1.0f), last);
        EXPECT_EQ(type->fromStep(first), 0.0f);
        // A kind without steps has the same first and last step, and that step was just required
        // to read as 0, so it can't read as 1 too.
        if (last > first) {
            EXPECT_EQ(type->fromStep(last), 1.0f);
        }
        EXPECT_EQ(type->fromStep(first - 1), 0.0f);
        EXPECT_EQ(type->fromStep(last + 1), 1.0f);
        // Subtracting a first step of -24 from INT32_MAX leaves the 32-bit range, so fromStep has
        // to clamp without overflowing on the way. The extreme nudge counts below put the same
        // demand on nudge.
        EXPECT_EQ(type->fromStep(INT32_MIN), 0.0f);
        EXPECT_EQ(type->fromStep(INT32_MAX), 1.0f);
        for (int mode : {0, 2}) {
            EXPECT_EQ(type->nudge(0.0f, -1, mode), 0.0f);
            EXPECT_EQ(type->nudge(1.0f, 1, mode), 1.0f);
            EXPECT_EQ(type->nudge(0.0f, INT32_MIN, mode), 0.0f);
            EXPECT_EQ(type->nudge(1.0f, INT32_MAX, mode), 1.0f);
        }
        if (last > first) {
            // One fine nudge must move a stepped kind by exactly one step, including a list with a
            // single step, where it goes from one end to the other.
            EXPECT_EQ(type->toStep(type->nudge(0.0f, 1, 0)), first + 1);
            EXPECT_EQ(type->toStep(type->nudge(1.0f, -1, 0)), last - 1);
        }
    }
}

TEST(ParameterTypeSteps, ContinuousNudgeAndIntegerPageSteps)
{
    // For a continuous kind one fine nudge is 0.005 and one in mode 2 is 0.05, so two fine ones
    // add 0.01.
    EXPECT_FLOAT_EQ(kFloatDb.nudge(0.5f, 2, 0), 0.51f);
    EXPECT_FLOAT_EQ(kFloatDb.nudge(0.5f, -1, 2), 0.45f);
    // Mode 2 moves an integer kind by its own page step, the last constructor argument, here 10. A
    // page that overshoots stops at the end: 125 + 10 gives 127, which is value 1.
    EXPECT_EQ(kInt127.toStep(kInt127.nudge(kInt127.fromStep(60), 1, 2)), 70);
    EXPECT_EQ(kInt127.toStep(kInt127.nudge(kInt127.fromStep(60), -1, 2)), 50);
    EXPECT_EQ(kInt127.nudge(kInt127.fromStep(125), 1, 2), 1.0f);
    EXPECT_EQ(kInt127.nudge(kInt127.fromStep(5), -1, 2), 0.0f);
}

TEST(ParameterTypeSteps, RoundingIsInFloatWithoutALowerClamp)
{
    EXPECT_EQ(kSemi.toStep(0.51f), 0);
    EXPECT_EQ(kSemi.toStep(-0.5f), -47); // trunc(48 * -0.5 + 0.5) - 24
    // Above the range the count is capped: 48 * 2 would be 96 steps, but 48 is the limit, and 48 -
    // 24 = 24. NaN lands on the first step.
    EXPECT_EQ(kSemi.toStep(2.0f), 24);
    EXPECT_EQ(kSemi.toStep(std::nanf("")), -24);
    // 127 * 0.5 + 0.5 is exactly 64, so a half rounds up.
    EXPECT_FLOAT_EQ(kNote.toDisplayValue(0.5f), 64.0f);
}

// ---------------------------------------------------------------------------------------
// Value lists

TEST(ParameterTypeString, NamesAreSplitExactly)
{
    int32_t count = 0;
    const char* const* names = kDrum.getValueNames(&count);
    ASSERT_EQ(count, 16);
    EXPECT_EQ(kDrum.getStepCount(), 15);
    EXPECT_STREQ(names[0], "808-1");
    EXPECT_STREQ(names[15], "");

    names = kTranspose.getValueNames(&count);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(names[0], "-12  (C)");

    names = kTaps.getValueNames(&count);
    ASSERT_EQ(count, 5);
    // The slashes in the name are ordinary characters, since the bar is the separator.
    EXPECT_STREQ(names[4], "1/8T1/4");

    kRepeated.getValueNames(&count);
    EXPECT_EQ(count, 18);
    EXPECT_EQ(kRepeated.getStepCount(), 17);
}

TEST(ParameterTypeString, WithoutNamesShowsNothingAndKeepsCurrent)
{
    const vqParameterTypeString empty("");
    // Starts at -1 so that the 0 expected below proves getValueNames wrote the count even though
    // it returns null.
    int32_t count = -1;
    EXPECT_EQ(empty.getValueNames(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(empty.getStepCount(), 0);
    EXPECT_EQ(text(empty, 0.5f), "");
    EXPECT_FLOAT_EQ(empty.parseText("On", 0.4f), 0.4f);
}

TEST(ParameterTypeFlags, DecibelKindsHoldZero)
{
    EXPECT_EQ(kDb12.getFlags(), 0);
    EXPECT_EQ(kCutBoost.getFlags(), 0);
    // The flag goes with the kind and not with the unit: this plain float also shows dB, yet
    // reports 1.
    EXPECT_EQ(kFloatDb.getFlags(), 1);
    EXPECT_EQ(kOffOn.getFlags(), 1);
    EXPECT_EQ(kPan.getNormalizedMinimum(), 0.0f);
    EXPECT_EQ(kPan.getNormalizedMaximum(), 1.0f);
}

TEST(ParameterTypedB, FromDisplayValueMatchesTheParser)
{
    // Solves -6 = 12 + 40 * log10(value): 10^(-18 / 40) = 0.354813, the same number the text -6
    // gives in the parse table.
    EXPECT_NEAR(kDb12.fromDisplayValue(-6.0f), 0.354813f, 1e-6f);
    EXPECT_EQ(kDb12.fromDisplayValue(-100.5f), 0.0f);
    EXPECT_EQ(kDb12.fromDisplayValue(40.0f), 1.0f);
    // The logarithm of 0 isn't finite, so the bottom has a fixed display value, well below the
    // -100 of the range. Feeding it back through fromDisplayValue falls under the minimum and
    // gives 0 again.
    EXPECT_EQ(kDb12.toDisplayValue(0.0f), -200.0f);
}

} // namespace

} // namespace parameter_types_unit
