/*
 * Converts normalised parameter values to display text and back, with one class per value curve.
 * Formatting maps the value through toDisplayValue or toStep and prints it; parsing reads a
 * number, limits it, inverts the curve and in most kinds hands the result to settleTypedText,
 * which compares the typed text with what formatting would show. The types hold no parameter
 * value, so parsers receive the current one and many return it when the text cannot be read. A
 * buffer passed to a formatter must hold TextCapacity characters.
 */
#include "framework/ParameterType.h"

#include "framework/ShownValueSearch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The octave number shown for note 60: 3 shows it as C3, 4 as C4, and 0 shows plain note numbers
// instead of names.
std::atomic<int32_t> noteDisplayOctave{3};

namespace {

constexpr int kCap = vqParameterType::TextCapacity;

// trunc toward zero, saturating, NaN as 0: the value may come from anywhere (a host, a
// corrupt state), and a float-to-int conversion out of range is undefined.
int32_t truncToInt(float x)
{
    if (!(x == x))
        return 0;
    // 2147483520 is the largest float below 2^31. INT32_MAX has no float of its own and would
    // round up to 2^31.
    if (x >= 2147483520.0f)
        return INT32_MAX;
    if (x <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

void copyText(char* text, const char* source) { std::snprintf(text, kCap, "%s", source ? source : ""); }

// The cast is needed because isspace is undefined for negative values, which a plain char above
// 127 can be.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

const char* skipBlanks(const char* p)
{
    while (*p && isBlank(*p))
        ++p;
    return p;
}

// Three significant figures: the number scaled by powers of 1000 into 0.9995..999.5, at
// most four places either way, and the printf precision that goes with it.
struct ThreeFigures {
    float number;
    int place; // -4 ('p') .. 4 ('T'); 0 unscaled
};

ThreeFigures scaleToThreeFigures(float d)
{
    ThreeFigures r{d, 0};
    // 0.02 becomes 20 at place -1, and 44100 becomes 44.1 at place 1 in the loop below. The limit
    // on place also ends this loop for zero and negative numbers, which no scaling brings into
    // range.
    while (r.number < 0.9995f && r.place > -4) {
        r.number *= 1000.0f;
        --r.place;
    }
    while (r.number > 999.5f && r.place < 4) {
        r.number *= 0.001f;
        ++r.place;
    }
    return r;
}

void printThreeFigures(char* text, float number)
{
    // The limits sit half a last digit below 100 and 10, so rounding cannot add a fourth figure:
    // 9.996 prints as "10.0", not "10.00".
    const char* fmt = number >= 99.95f ? "%.0f" : number >= 9.995f ? "%.1f" : "%.2f";
    std::snprintf(text, kCap, fmt, static_cast<double>(number));
}

const char* const kPrefixes[9] = {"p", "n", "u", "m", "", "k", "M", "G", "T"};

static_assert(kCap <= kShownTextCapacity, "the search's buffers hold a value's text");

// formatValueWithUnit as a plain function, the form in which the search functions take their
// callback.
void showWithUnit(const void* type, float value, char* text)
{
    static_cast<const vqParameterType*>(type)->formatValueWithUnit(text, value);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Base

vqParameterType::~vqParameterType() = default;

void vqParameterType::formatUnit(char* text, float) const { copyText(text, unit); }

void vqParameterType::formatValueWithUnit(char* text, float value) const
{
    char unitText[kCap];
    formatValue(text, value);
    formatUnit(unitText, value);
    // Joined by hand: the unit is cut where the capacity ends, as snprintf would cut it,
    // without the truncation warning an optimised build raises on the formatted form.
    size_t used = std::strlen(text);
    // No room is left for the blank and the terminator, so the value stands without its unit.
    if (used + 1 >= static_cast<size_t>(kCap))
        return;
    text[used++] = ' ';
    for (const char* u = unitText; *u && used + 1 < static_cast<size_t>(kCap); ++u)
        text[used++] = *u;
    text[used] = '\0';
}

// Adds 0.5 and truncates: with stepCount 4 and firstStep 1, a value of 0.6 gives 2.4 + 0.5 = 2.9,
// cut to 2 and returned as step 3. Only the top is limited here, so a negative value can give a
// step below firstStep.
int32_t vqParameterType::roundToStep(float value) const
{
    const float product = static_cast<float>(stepCount) * value + 0.5f;
    const int32_t s = std::min(truncToInt(product), stepCount);
    return saturate(static_cast<int64_t>(s) + firstStep);
}

// The way back from a step, limited at both ends: with firstStep 1 and stepCount 4, step 3 gives 2
// / 4 = 0.5. With a stepCount of 0 one of the two end tests holds for any step, so the division is
// not reached.
float vqParameterType::mapStep(int64_t step) const
{
    if (step <= firstStep)
        return 0.0f;
    if (step >= static_cast<int64_t>(firstStep) + stepCount)
        return 1.0f;
    return static_cast<float>(static_cast<double>(step - firstStep) / stepCount);
}

int32_t vqParameterType::toStep(float value) const { return roundToStep(value); }
float vqParameterType::fromStep(int32_t step) const { return mapStep(step); }
float vqParameterType::parseText(const char*, float current) const { return current; }

// Corrects the value a parser has computed. When vqTextNamesShown matches the typed text with what
// the guess shows, the guess stays or moves to an end of the range that vqShownUpToEnd accepts.
// Otherwise vqFindValueShowing looks for a value with that text, and the guess stands unless one
// is reported as Shown.
float vqParameterType::settleTypedText(const char* text, float guess) const
{
    if (!text)
        return guess;
    if (guess >= 0.0f && guess <= 1.0f) {
        char shown[kCap];
        formatValueWithUnit(shown, guess);
        if (vqTextNamesShown(text, shown)) {
            // The nearer end is tried first and wins if both qualify: a guess of 0.3 tries 0, then
            // 1.
            const float nearer = guess < 0.5f ? 0.0f : 1.0f;
            for (const float end : {nearer, 1.0f - nearer})
                if (guess != end && vqShownUpToEnd(showWithUnit, this, text, guess, end))
                    return end;
            return guess;
        }
    }
    // What a lone number means is the kind's to say (a display value where texts show two).
    float found = 0.0f;
    if (vqTextIsLoneNumber(text)
        || vqFindValueShowing(showWithUnit, this, text, guess, stepCount, found) != vqShownValue::Shown)
        return guess;
    // A stepped type snaps the found value to its step, so the result is exactly what mapStep
    // gives for that step.
    return stepCount > 0 ? mapStep(roundToStep(found)) : found;
}
float vqParameterType::toDisplayValue(float value) const { return static_cast<float>(toStep(value)); }

float vqParameterType::nudge(float value, int32_t delta, int32_t mode) const
{
    // Sizes are fractions of the whole range per unit of delta: outside mode 2, a delta of -3
    // takes 0.5 to 0.485.
    const float size = mode == 2 ? 0.05f : 0.005f;
    return std::clamp(value + static_cast<float>(delta) * size, 0.0f, 1.0f);
}

int32_t vqParameterType::getStepCount() const { return stepCount; }

const char* const* vqParameterType::getValueNames(int32_t* count) const
{
    if (count)
        *count = 0;
    return nullptr;
}

uint8_t vqParameterType::getFlags() const { return m_flags; }
void vqParameterType::setFlags(uint8_t flags) { m_flags = flags; }
float vqParameterType::getNormalizedMinimum() const { return 0.0f; }
float vqParameterType::getNormalizedMaximum() const { return 1.0f; }

// Drops the sign of a text that shows zero: "-0.0" becomes "0.0", while "-0.5" keeps its sign
// because a digit from 1 to 9 follows.
void vqParameterType::stripZeroSign(char* text)
{
    if (!text || (text[0] != '+' && text[0] != '-') || text[1] != '0')
        return;
    for (const char* p = text + 2; *p; ++p)
        if (*p >= '1' && *p <= '9')
            return;
    // Counted from text + 1, the old length covers the remaining characters and the terminator.
    std::memmove(text, text + 1, std::strlen(text));
}

// ---------------------------------------------------------------------------------------
// Float and the plain continuous kinds

float vqParameterTypeFloat::readNumber(const char* text, float start)
{
    if (!text)
        return start;
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    // A typed "nan" counts as no number, since NaN would pass through the clamps of the callers
    // unchanged.
    if (end == text || std::isnan(v))
        return start;
    return v;
}

void vqParameterTypeFloat::formatValue(char* text, float value) const
{
    std::snprintf(text, kCap, format ? format : "%g", static_cast<double>(toDisplayValue(value)));
    // Zero loses its sign only where the range reaches below zero; elsewhere a plus sign from the
    // format stays.
    if (std::min(minimum, maximum) < 0.0f)
        stripZeroSign(text);
}

float vqParameterTypeFloat::toDisplayValue(float value) const { return minimum + (maximum - minimum) * value; }

float vqParameterTypeFloat::parseText(const char* text, float current) const
{
    const float lo = std::min(minimum, maximum);
    const float hi = std::max(minimum, maximum);
    const float v = std::clamp(readNumber(text, toDisplayValue(current)), lo, hi);
    // A range of one value leaves nothing to choose, and the division below would be by zero.
    if (minimum == maximum)
        return 0.0f;
    // The divisor is negative for a reversed range. With minimum 10 and maximum 0, a typed 2 gives
    // (2 - 0) / (0 - 10) = -0.2, and adding 1 gives 0.8, which shows 10 - 10 * 0.8 = 2 again.
    float r = (v - lo) / (maximum - minimum);
    if (minimum > maximum)
        r += 1.0f;
    return settleTypedText(text, r);
}

float vqParameterTypeSquared::toDisplayValue(float value) const
{
    return minimum + (maximum - minimum) * value * value;
}

float vqParameterTypeSquared::parseText(const char* text, float current) const
{
    const float v = std::clamp(readNumber(text, toDisplayValue(current)), std::min(minimum, maximum),
                               std::max(minimum, maximum));
    if (minimum == maximum)
        return 0.0f;
    // The clamp keeps the quotient within 0..1, in a reversed range too, so the root exists. From
    // 0 to 100, a typed 25 gives sqrt(0.25) = 0.5.
    return settleTypedText(text, std::sqrt((v - minimum) / (maximum - minimum)));
}

float vqParameterTypeBiSquared::toDisplayValue(float value) const
{
    // The middle of the range is zero and each half is squared with its own sign: with maximum 12,
    // 0.75 gives y = 0.5 and shows 3, and 0.25 shows -3.
    const float y = 2.0f * value - 1.0f;
    const float d = y * y * maximum;
    return y < 0.0f ? -d : d;
}

float vqParameterTypeBiSquared::parseText(const char* text, float current) const
{
    const float v = readNumber(text, toDisplayValue(current));
    const float a = std::fabs(v) / maximum;
    float r = a <= 1.0f ? std::sqrt(a) : 1.0f; // also 1 for a zero maximum
    if (v < 0.0f)
        r = -r;
    // Folds -1..1 back to 0..1: with maximum 12, a typed -3 gives a = 0.25, r = -0.5 and a result
    // of 0.25.
    return settleTypedText(text, (r + 1.0f) * 0.5f);
}

float vqParameterTypePower::toDisplayValue(float value) const
{
    return minimum + (maximum - minimum) * std::pow(value, exponent);
}

float vqParameterTypePower::parseText(const char* text, float current) const
{
    const float v = std::clamp(readNumber(text, toDisplayValue(current)), std::min(minimum, maximum),
                               std::max(minimum, maximum));
    if (minimum == maximum)
        return 0.0f;
    // The inverse power undoes the exponent, which therefore must not be 0. From 0 to 8 with
    // exponent 3, a typed 1 gives 0.125 to the power of 1/3, which is 0.5.
    return settleTypedText(text, std::pow((v - minimum) / (maximum - minimum), 1.0f / exponent));
}

// ---------------------------------------------------------------------------------------
// Exp

float vqParameterTypeExp::toDisplayValue(float value) const { return minimum * std::exp(logRange * value); }

// Without a format the number is scaled to three figures and formatUnit supplies the matching
// prefix. Both scale the same toDisplayValue result, so they agree: with the unit "Hz", 2500 gives
// "2.50" here and "kHz" there.
void vqParameterTypeExp::formatValue(char* text, float value) const
{
    const float d = toDisplayValue(value);
    if (format) {
        std::snprintf(text, kCap, format, static_cast<double>(d));
        return;
    }
    printThreeFigures(text, scaleToThreeFigures(d).number);
}

void vqParameterTypeExp::formatUnit(char* text, float value) const
{
    // A format prints the number unscaled, so a prefix on the unit would be wrong.
    if (format) {
        copyText(text, unit);
        return;
    }
    const ThreeFigures scaled = scaleToThreeFigures(toDisplayValue(value));
    // place runs from -4 to 4; adding 4 turns it into an index into the nine prefixes.
    std::snprintf(text, kCap, "%s%s", kPrefixes[scaled.place + 4], unit ? unit : "");
}

float vqParameterTypeExp::parseText(const char* text, float current) const
{
    return settleTypedText(text, readTypedNumber(text, current));
}

// Reads the text character by character because a scale prefix may stand within the number as well
// as after it. Digits build v, prefixes add up in exponentSum, and the scaled result is fitted to
// the range and returned as a normalised value. "1.5k" gives v = 1.5 and a sum of 3, hence 1500.
// Without any digit current comes back.
float vqParameterTypeExp::readTypedNumber(const char* text, float current) const
{
    if (!text || !*text)
        return current;
    // The type's unit at the end of the text is no prefix: the "m" of "ms" in a type in ms is
    // not, the "m" of "mHz" in a type in Hz is.
    const char* end = text + std::strlen(text);
    // Trailing blanks go first, so that the unit is also found in "20 ms ".
    while (end > text && isBlank(end[-1]))
        --end;
    const size_t unitLength = unit ? std::strlen(unit) : 0;
    if (unitLength > 0 && static_cast<size_t>(end - text) >= unitLength
        && std::strncmp(end - unitLength, unit, unitLength) == 0)
        end -= unitLength;
    float v = 0.0f;
    float weight = 0.1f;
    bool afterMark = false;
    bool digits = false;
    bool negative = false;
    int exponentSum = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); p < reinterpret_cast<const unsigned char*>(end);
         ++p) {
        const unsigned char c = *p;
        // Blanks are skipped within a number too, so "1 000" reads as 1000.
        if (c <= ' ' || c >= 0x80)
            continue;
        if (c == '-' && !digits) {
            negative = true; // a minus before the number; later ones are separators
            continue;
        }
        if (c >= '0' && c <= '9') {
            digits = true;
            const float n = static_cast<float>(c - '0');
            if (afterMark) {
                // Digits behind the mark count with falling weight: "2.45" grows from 2 to 2.4 and
                // then to 2.45.
                v += n * weight;
                weight *= 0.1f;
            } else {
                v = 10.0f * v + n;
            }
            continue;
        }
        int prefix = 0;
        switch (c) {
        case '.':
        case ',':
            afterMark = true;
            weight = 0.1f;
            continue;
        case 'p': prefix = -12; break;
        case 'n': prefix = -9; break;
        case 'u': prefix = -6; break;
        case 'm': prefix = -3; break;
        case 'k': prefix = 3; break;
        case 'M': prefix = 6; break;
        case 'G': prefix = 9; break;
        case 'T': prefix = 12; break;
        default: continue; // signs, unit letters
        }
        // A prefix also acts as the decimal mark: "2k5" is 2.5 k.
        exponentSum += prefix;
        afterMark = true;
        weight = 0.1f;
    }
    if (!digits)
        return current;
    // A long row of prefix letters can make the sum large; the loop ends early once v reaches
    // infinity. The loop below ends the same way at zero.
    for (int e = exponentSum; e >= 3 && v != 0.0f && std::isfinite(v); e -= 3)
        v *= 1000.0f;
    for (int e = exponentSum; e <= -3 && v != 0.0f; e += 3)
        v *= 0.001f;
    // Zero and negative numbers lie below any exponential range, whatever their scale.
    if (negative || !(v > 0.0f))
        return 0.0f;
    // A number outside the range is tried once more with its scale shifted by 1000. In a range of
    // 20 to 20000, a typed 50000 is read as 50 and a typed 5 as 5000; what still does not fit goes
    // to the end it passed.
    if (v > maximum) {
        const float t = v * 0.001f;
        v = (t >= minimum && t <= maximum) ? t : maximum;
    } else if (v < minimum) {
        const float t = v * 1000.0f;
        v = (t >= minimum && t <= maximum) ? t : minimum;
    }
    if (logRange == 0.0f)
        return 0.0f;
    // Inverts minimum * exp(logRange * value), so minimum must be above zero.
    return std::log(v / minimum) / logRange;
}

// ---------------------------------------------------------------------------------------
// Sec

float vqParameterTypeSec::toDisplayValue(float value) const
{
    // The lowest 2% of the travel is a straight line from 0, a value the exponential curve cannot
    // reach. A linearSlope of 0 leaves the curve in charge of the whole range.
    if (value < 0.02f && linearSlope > 0.0f)
        return linearSlope * value;
    return minimum * std::exp(logRange * value);
}

void vqParameterTypeSec::formatValue(char* text, float value) const
{
    const float d = toDisplayValue(value);
    if (format) {
        std::snprintf(text, kCap, format, static_cast<double>(d));
        return;
    }
    // Below this limit whole milliseconds are printed: 0.25 gives "250". formatUnit tests the same
    // 0.9995 to choose "ms" or "s", so the two limits must change together.
    if (d < 0.9995f) {
        std::snprintf(text, kCap, "%.0f", static_cast<double>(d * 1000.0f));
        return;
    }
    float s = d;
    for (int place = 0; s > 999.5f && place < 4; ++place)
        s *= 0.001f;
    printThreeFigures(text, s);
}

void vqParameterTypeSec::formatUnit(char* text, float value) const
{
    copyText(text, toDisplayValue(value) >= 0.9995f ? "s" : "ms");
}

float vqParameterTypeSec::parseText(const char* text, float current) const
{
    // NaN as the fallback tells a text without a number apart from a typed 0.
    const float typed = readNumber(text, NAN);
    float v = std::isnan(typed) ? toDisplayValue(current) : typed;
    // An 'm' marks milliseconds; without a number there is nothing for it to scale.
    if (!std::isnan(typed) && std::strchr(text, 'm'))
        v *= 0.001f;
    if (!(v > 0.0f))
        return settleTypedText(text, 0.0f);
    // linearSlope * 0.02 is where the straight part ends, and below it the line is inverted
    // instead of the curve. With a slope of 0 the test fails, as v is positive here, so nothing is
    // divided by zero.
    if (v < linearSlope * 0.02f)
        return settleTypedText(text, v / linearSlope);
    v = std::clamp(v, std::min(minimum, maximum), std::max(minimum, maximum));
    if (logRange == 0.0f)
        return 0.0f;
    return settleTypedText(text, std::log(v / minimum) / logRange);
}

// ---------------------------------------------------------------------------------------
// dB

float vqParameterTypedB::toDisplayValue(float value) const
{
    // Zero has no logarithm; the negated test sends it, tiny values and NaN to a fixed -200.
    if (!(value >= 1e-20f))
        return -200.0f;
    // Halving the value takes off about 12 dB: with maximum 6, a value of 0.5 shows about -6.
    return 40.0f * std::log10(value) + maximum;
}

void vqParameterTypedB::formatValue(char* text, float value) const
{
    const float d = toDisplayValue(value);
    if (d >= minimum) {
        std::snprintf(text, kCap, format ? format : "%+.1f", static_cast<double>(d));
        stripZeroSign(text);
    } else {
        copyText(text, belowMinimumText);
    }
}

float vqParameterTypedB::fromDisplayValue(float displayValue) const
{
    // Anything under minimum, and NaN, goes to the very bottom, where formatValue shows
    // belowMinimumText as long as minimum lies above -200.
    if (!(displayValue >= minimum))
        return 0.0f;
    const float v = std::min(displayValue, maximum);
    // Inverts 40 * log10(value) + maximum, 0.025 being 1 / 40: 12 dB under the maximum gives
    // 10^-0.3, about 0.5.
    return static_cast<float>(std::pow(10.0, (static_cast<double>(v) - maximum) * 0.025));
}

float vqParameterTypedB::parseText(const char* text, float current) const
{
    return settleTypedText(text, fromDisplayValue(readNumber(text, toDisplayValue(current))));
}

// ---------------------------------------------------------------------------------------
// Pan

namespace {
// One side letter of a Pan type's format (left 0, centre 1, right 2), or an empty text.
const char* panLetter(const char* letters, size_t i)
{
    // A missing letter becomes an empty text. Otherwise the result runs on to the end of letters,
    // so callers must take its first character only, as "%.1s" does.
    if (!letters || std::strlen(letters) <= i)
        return "";
    return letters + i;
}
} // namespace

void vqParameterTypePan::formatValue(char* text, float value) const
{
    // maximum spans both sides together: with 100, a value of 0.2 gives 0.3 * 100 + 0.5, cut to 30
    // on the left. Anything that rounds to 0 shows as the centre.
    const int32_t n = truncToInt(std::fabs(value - 0.5f) * maximum + 0.5f);
    if (n == 0)
        std::snprintf(text, kCap, "<%.1s>", panLetter(format, 1));
    else
        std::snprintf(text, kCap, "%.1s %d", panLetter(format, value <= 0.5f ? 0 : 2), n);
}

float vqParameterTypePan::parseText(const char* text, float) const
{
    if (!text)
        return 0.5f;
    const char* p = skipBlanks(text);
    if (!*p || !(maximum > 0.0f))
        return 0.5f;
    const char marker = *p;
    const char left = *panLetter(format, 0);
    // A minus sign or the left letter in either case means left; any other marker means right.
    const bool isLeft = marker == '-'
                        || (left
                            && std::tolower(static_cast<unsigned char>(marker))
                                   == std::tolower(static_cast<unsigned char>(left)));
    // A bare number has no side letter: it is a width to the right ("30" as "R 30").
    const bool bare = std::isdigit(static_cast<unsigned char>(marker)) || marker == '.';
    // The marker is skipped before the number is read: with maximum 100 and "L" as the left
    // letter, "L 30" gives 0.5 - 0.3 = 0.2. A centre text such as "<C>" has no number and reads as
    // 0, the middle. Half of maximum is the limit, which keeps the result within 0..1.
    const float v = std::clamp(readNumber(bare ? p : p + 1, 0.0f), 0.0f, maximum * 0.5f);
    return settleTypedText(text, isLeft ? 0.5f - v / maximum : 0.5f + v / maximum);
}

// ---------------------------------------------------------------------------------------
// Int and the stepped kinds

int32_t vqParameterTypeInt::readInteger(const char* text, int32_t start)
{
    if (!text)
        return start;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text)
        return start;
    // When the number is too large strtol returns a limit of long, and saturate brings that into
    // 32 bits, so a huge number keeps its sign.
    return saturate(static_cast<int64_t>(v));
}

void vqParameterTypeInt::formatValue(char* text, float value) const
{
    std::snprintf(text, kCap, format ? format : "%d", toStep(value));
    stripZeroSign(text);
}

float vqParameterTypeInt::parseText(const char* text, float current) const
{
    // mapStep limits the number, so one beyond the last step selects the last step.
    return settleTypedText(text, mapStep(readInteger(text, toStep(current))));
}

float vqParameterTypeInt::nudge(float value, int32_t delta, int32_t mode) const
{
    // Counted in 64 bits so that a large delta cannot overflow before mapStep limits the sum. With
    // a pageStep of 12, mode 2 and a delta of 2 move 24 steps.
    const int64_t size = mode == 2 ? pageStep : 1;
    return mapStep(static_cast<int64_t>(toStep(value)) + static_cast<int64_t>(delta) * size);
}

namespace {
const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
} // namespace

void vqParameterTypeNote::formatValue(char* text, float value) const
{
    const int32_t s = toStep(value);
    if (s < 0 || s > 127) {
        copyText(text, "-");
        return;
    }
    const int32_t octaveOf60 = noteDisplayOctave.load(std::memory_order_relaxed);
    if (octaveOf60 == 0) {
        std::snprintf(text, kCap, "%d", s);
        return;
    }
    const char* fmt = format ? format : "%s%d";
    // Note 60 has s / 12 = 5, hence the 5 taken off: with the octave setting at 3, note 61 is
    // "C#3" and note 0 is "C-2".
    const int64_t octave = s / 12 + static_cast<int64_t>(octaveOf60) - 5;
    // Some tables spell the format "%s%ld"; the argument must match it.
    if (std::strstr(fmt, "%s%l"))
        std::snprintf(text, kCap, fmt, kNoteNames[s % 12], static_cast<long>(octave));
    else
        std::snprintf(text, kCap, fmt, kNoteNames[s % 12], saturate(octave));
}

float vqParameterTypeNote::parseText(const char* text, float current) const
{
    if (!text)
        return current;
    const char* p = skipBlanks(text);
    // A minus with a digit behind it is a negative number and is read further down.
    if (*p == '-' && !std::isdigit(static_cast<unsigned char>(p[1]))) {
        // "-" alone is the text of the steps outside 0..127; a type without them cannot read it.
        if (firstStep < 0)
            return 0.0f;
        if (static_cast<int64_t>(firstStep) + stepCount > 127)
            return 1.0f;
        return current;
    }
    static const int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7}; // a .. g
    int semitone = -1;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    // Position tells the letter b from the flat sign: in "bb3" the first b is the note, 11, and
    // the second lowers it to 10.
    if (letter >= 'a' && letter <= 'g') {
        semitone = kSemitones[letter - 'a'];
        ++p;
        if (*p == '#') {
            ++semitone;
            ++p;
        } else if (*p == 'b') {
            --semitone;
            ++p;
        }
    }
    char* end = nullptr;
    // Only tests that a number follows; readInteger then reads it with saturation.
    std::strtol(p, &end, 10);
    if (end == p)
        return current; // no number
    // A number below the range, however far, reads as its bottom.
    const int32_t number = readInteger(p, 0);
    int64_t note = number;
    // "Cb" gives a negative semitone, read like a text without a note letter.
    if (semitone >= 0) {
        const int32_t octaveOf60 = noteDisplayOctave.load(std::memory_order_relaxed);
        // With note names switched off a typed name still needs a reference octave, and 3 serves
        // as one.
        const int64_t m = octaveOf60 > 0 ? octaveOf60 : 3;
        // The reverse of the octave sum in formatValue: with the setting at 3, "C#3" gives 1 + 12
        // * (3 - 3 + 5) = 61.
        note = semitone + 12 * (static_cast<int64_t>(number) - m + 5);
    }
    return settleTypedText(text, mapStep(note));
}

void vqParameterTypeOnOff::formatValue(char* text, float value) const { copyText(text, value > 0.5f ? "On" : "Off"); }

float vqParameterTypeOnOff::parseText(const char* text, float) const
{
    if (!text)
        return 0.0f;
    // One digit from 1 to 9 or one letter n anywhere means on, so "On" and "10" switch on while
    // "Off" and "0" do not.
    for (const char* p = text; *p; ++p)
        if ((*p >= '1' && *p <= '9') || *p == 'N' || *p == 'n')
            return 1.0f;
    return 0.0f;
}

void vqParameterTypeOff123::formatValue(char* text, float value) const
{
    const int32_t s = toStep(value);
    // For step 0 the format field is itself the text to show, copied as it stands and not used as
    // a printf pattern.
    if (s == 0)
        copyText(text, format);
    else
        std::snprintf(text, kCap, "%d", s);
}

float vqParameterTypeOff123::parseText(const char* text, float) const
{
    // The fallback of 0 makes a text without a number read as step 0.
    return settleTypedText(text, mapStep(readInteger(text, 0)));
}

// ---------------------------------------------------------------------------------------
// String

int32_t vqParameterTypeString::countNames(const char* list)
{
    // Names are counted by their separators: "a|b|c" has 3, and "a|" has 2, the second one empty.
    if (!list || !*list)
        return 0;
    int32_t n = 1;
    for (const char* p = list; *p; ++p)
        if (*p == '|')
            ++n;
    return n;
}

// Steps count from 0, so the base gets the highest index, one less than the number of names. An
// empty list gives 0 there and stores no names.
vqParameterTypeString::vqParameterTypeString(const char* list, const char* unit_)
    : vqParameterTypeInt(nullptr, unit_, 0, std::max(countNames(list) - 1, 0), 1)
{
    const int32_t count = countNames(list);
    if (count == 0)
        return;
    const size_t length = std::strlen(list);
    char* buffer = new char[length + 1];
    // One copy of the list holds all names: each '|' is overwritten with a terminator and the next
    // entry of m_names points just behind it.
    std::memcpy(buffer, list, length + 1);
    m_names = new char*[count];
    m_names[0] = buffer;
    int32_t next = 1;
    for (char* p = buffer; *p && next < count; ++p) {
        if (*p == '|') {
            *p = '\0';
            m_names[next++] = p + 1;
        }
    }
    m_nameCount = count;
}

vqParameterTypeString::~vqParameterTypeString()
{
    m_nameCount = 0;
    if (m_names) {
        // m_names[0] is the start of the shared buffer, so this frees the text of all names. It
        // has to happen before the pointer array goes.
        delete[] m_names[0];
        delete[] m_names;
    }
    m_names = nullptr;
}

void vqParameterTypeString::formatValue(char* text, float value) const
{
    // A step without a name, or a type without names, shows an empty text.
    const int32_t s = toStep(value);
    copyText(text, (s >= 0 && s < m_nameCount) ? m_names[s] : "");
}

// Picks the name that agrees with the typed text over the longest beginning, ignoring case and
// blanks, so an abbreviation is enough. The winner's index is the step.
float vqParameterTypeString::parseText(const char* text, float current) const
{
    if (!text || m_nameCount == 0)
        return current;
    const char* typed = skipBlanks(text);
    const char* typedEnd = typed + std::strlen(typed);
    while (typedEnd > typed && isBlank(typedEnd[-1]))
        --typedEnd;
    int32_t bestIndex = -1;
    int32_t bestScore = 0;
    for (int32_t i = 0; i < m_nameCount; ++i) {
        const char* t = typed;
        const char* n = m_names[i];
        int32_t matched = 0;
        while (*n) {
            if (t < typedEnd && isBlank(*t)) { // a blank typed counts as matched
                ++t;
                ++matched;
                continue;
            }
            if (isBlank(*n)) {
                ++n;
                continue;
            }
            if (t == typedEnd
                || std::tolower(static_cast<unsigned char>(*t)) != std::tolower(static_cast<unsigned char>(*n)))
                break;
            ++t;
            ++n;
            ++matched;
        }
        // Two points per matched character and one for reaching the end of the name, so the extra
        // point decides only between equal matches: "saw" scores 7 against "Saw" and 6 against
        // "Saw 2".
        const int32_t score = 2 * matched + (*n == '\0' ? 1 : 0);
        // On equal scores the earlier name stays.
        if (score > bestScore) {
            bestScore = score;
            bestIndex = i;
        }
    }
    // Not even a first character agreed, so the parameter keeps its value.
    if (bestScore == 0)
        return current;
    return settleTypedText(text, mapStep(bestIndex));
}

// The array and its texts belong to the type and are valid only as long as it lives.
const char* const* vqParameterTypeString::getValueNames(int32_t* count) const
{
    if (count)
        *count = m_nameCount;
    return m_names;
}
