/*
 * Turns normalised parameter values (0..1) into the text a user reads and typed text back into
 * values. Each type keeps its display law and the inverse side by side: formatValue, and
 * formatUnit where there is one, start from the law, while parseText solves it for the value. The
 * two directions must be changed together, or a typed number would land on a different one. The
 * rate and time types pass what they parsed through settleTypedText before returning it. The
 * switched types map a value to a step through bounds or a step function instead.
 */
#include "engine/core/modules/EngineValueTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {
constexpr size_t kCap = vqParameterType::TextCapacity;

float clampUnit(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
} // namespace

// ---- Delay ratio --------------------------------------------------------------------

void vqParameterTypeDelayRatio::formatValue(char* text, float value) const
{
    // The larger side is pinned at 100 and the other carries the setting: 0.75 gives "100:75",
    // 0.25 gives "75:100".
    if (value > 0.5f)
        std::snprintf(text, kCap, "100:%.0f", static_cast<double>(150.0f - 100.0f * value));
    else
        std::snprintf(text, kCap, "%.0f:100", static_cast<double>(100.0f * value + 50.0f));
}

float vqParameterTypeDelayRatio::parseText(const char* text, float current) const
{
    if (!text)
        return current;
    // Both sides start at 100, so a lone number is read against 100: "80" means 80:100 and gives
    // 0.3.
    float p = 100.0f, q = 100.0f;
    const int read = std::sscanf(text, "%f:%f", &p, &q);
    if (read < 1 || std::isnan(p) || std::isnan(q)) // "nan" reads as a number
        return current;
    float x;
    // Inverts formatValue: "100:75" gives 1.5 - 0.75 = 0.75. The 0.1 limits keep the division away
    // from a zero divisor; when both sides are that small, the first number itself is taken as the
    // value.
    if (p >= q && p > 0.1f)
        x = 1.5f - q / p;
    else if (p < q && q > 0.1f)
        x = p / q - 0.5f;
    else
        x = p;
    return clampUnit(x);
}

// ---- Low:high balance ---------------------------------------------------------------

bool parseLowHighShare(const char* text, float& value)
{
    float low = 0.0f, high = 0.0f;
    if (!text || std::sscanf(text, "%f : %f", &low, &high) != 2 || !std::isfinite(low) || !std::isfinite(high))
        return false;
    // Negative shares count as 0, so "-10:30" gives 1, while "70:30" gives 30 / 100 = 0.3. On
    // failure value is left untouched.
    low = low < 0.0f ? 0.0f : low;
    high = high < 0.0f ? 0.0f : high;
    if (low + high <= 0.0f)
        return false;
    value = clampUnit(high / (low + high));
    return true;
}

// ---- LFO rate -----------------------------------------------------------------------

float vqParameterTypeLfoRate::toDisplayValue(float value) const
{
    // The constructor chose a and c so that the ends meet the limits. With limits 0.1 and 10, a is
    // 1.8 and c is 64.8: value 0 gives 0.1, 0.75 gives 1 + 0.45 + 1.0125 = 2.4625, and 1 gives 10.
    const float y = value - 0.5f;
    if (y < 0.0f)
        return 1.0f + a * y;
    return 1.0f + a * y + c * y * y * y;
}

void vqParameterTypeLfoRate::formatValue(char* text, float value) const
{
    const float v = toDisplayValue(value);
    std::snprintf(text, kCap, v >= 9.95f ? "%.1f" : "%.2f", static_cast<double>(v));
}

float vqParameterTypeLfoRate::parseText(const char* text, float current) const
{
    if (!text)
        return current;
    float v = 0.0f;
    if (std::sscanf(text, "%f", &v) < 1 || std::isnan(v)) // "nan" reads as a number
        return settleTypedText(text, current);
    if (v < 1.0f) {
        // A minimum of 1 makes a zero and the lower half flat, so the division is skipped and the
        // value becomes 0. Rates under the minimum also end at 0.
        const float x = a > 0.0f ? (v - 1.0f) / a + 0.5f : 0.0f;
        return settleTypedText(text, x > 0.0f ? x : 0.0f);
    }
    // Catches infinity too, and keeps the target of the search below inside its bracket.
    if (v >= maximum)
        return settleTypedText(text, 1.0f);
    // 1 + a y + c y^3 rises from 1 to the maximum over y in 0..0.5: halve towards v.
    double lo = 0.0, hi = 0.5;
    // Forty halvings shrink the bracket of 0.5 to about 5e-13, finer than a float can hold here.
    for (int step = 0; step < 40; ++step) {
        const double y = 0.5 * (lo + hi);
        (1.0 + a * y + c * y * y * y < v ? lo : hi) = y;
    }
    return settleTypedText(text, static_cast<float>(0.5 * (lo + hi) + 0.5));
}

// ---- Envelope time ------------------------------------------------------------------

float Z6EnvelopeTime::toDisplayValue(float value) const
{
    const float s = scale();
    // Both halves give scale / 100 at 0.5, so the curve has no jump: 0.04 * 0.25 = 0.01, and
    // exp(-4.60517) is 0.01 as well.
    if (value < 0.5f)
        return s * 0.04f * value * value;
    const float d = value - 0.5f;
    return s * std::exp((d * 12.42068f + 3.0f) * d - 4.60517f);
}

void Z6EnvelopeTime::formatValue(char* text, float value) const
{
    const float t = toDisplayValue(value);
    if (t >= 0.995f)
        std::snprintf(text, kCap, t >= 9.995f ? "%.1f" : "%.2f", static_cast<double>(t));
    else
        std::snprintf(text, kCap, t >= 0.0995f ? "%.0f" : "%.1f", static_cast<double>(t * 1000.0f));
}

void Z6EnvelopeTime::formatUnit(char* text, float value) const
{
    // Must use the same 0.995 limit as formatValue, or a number in milliseconds would carry the
    // unit "s".
    std::snprintf(text, kCap, "%s", toDisplayValue(value) >= 0.995f ? "s" : "ms");
}

float Z6EnvelopeTime::parseText(const char* text, float current) const
{
    // Starts from the current time, so null text or text without a number converts back to about
    // the current value. A bare number is in the type's unit even while the display shows
    // milliseconds.
    float v = toDisplayValue(current);
    if (text) {
        char after[8] = {};
        const int read = std::sscanf(text, "%f %7s", &v, after);
        // An 'm' after the number marks milliseconds, as the type shows times below 1 s.
        if (read == 2 && after[0] == 'm' && unit && std::strcmp(unit, "s") == 0)
            v *= 0.001f;
    }
    const double s = scale();
    double x = 0.0;
    if (v >= s) {
        x = 1.0;
    } else if (v >= s * 0.01) {
        // Above the middle ln(v / s) = (12.42068 d + 3) d - 4.60517 with d = value - 0.5.
        const double k = 12.42068, constant = 4.60517 + std::log(v / s);
        // The positive root of the quadratic in d; at v = scale / 100 the constant is about 0 and
        // x is 0.5.
        x = 0.5 + (std::sqrt(9.0 + 4.0 * k * constant) - 3.0) / (2.0 * k);
    } else if (v >= 0.0f) {
        // Inverts the quadratic half: "250 ms" on a scale of 100 gives sqrt(25 * 0.25 / 100) =
        // 0.25. Negative numbers and "nan" fail all three tests and leave x at 0.
        x = std::sqrt(25.0 * v / s);
    }
    return settleTypedText(text, clampUnit(static_cast<float>(x)));
}

void Z6EnvelopeTimeSync::formatValue(char* text, float value) const
{
    const float t = toDisplayValue(value);
    std::snprintf(text, kCap, t >= 9.995f ? "%.1f" : "%.2f", static_cast<double>(t));
}

void Z6EnvelopeTimeSync::formatUnit(char* text, float) const { std::snprintf(text, kCap, "%s", "/16th"); }

// ---- Switched lists -------------------------------------------------------------------

Z6SwitchedList::Z6SwitchedList(const char* list, std::initializer_list<float> above) : vqParameterTypeString(list)
{
    // Bounds past the eighth are dropped.
    for (const float bound : above)
        if (m_boundCount < kMostBounds)
            m_above[m_boundCount++] = bound;
}

Z6SwitchedList::Z6SwitchedList(const char* list, int (*step)(float) noexcept)
    : vqParameterTypeString(list), m_step(step)
{
}

int32_t Z6SwitchedList::toStep(float value) const
{
    // A list has either a step function or bounds, so only one of the two adds to step. A value
    // equal to a bound stays in the lower step, and the result is held between firstStep and
    // firstStep + stepCount.
    int32_t step = m_step ? std::max(m_step(value), 0) : 0;
    for (int32_t i = 0; i < m_boundCount; ++i)
        if (value > m_above[i])
            ++step;
    return firstStep + (step < stepCount ? step : stepCount);
}

void Z6SwitchedOnOff::formatValue(char* text, float value) const
{
    // Uses the same comparison as toStep, so text and step agree; a value equal to the bound is
    // off.
    std::snprintf(text, kCap, "%s", value > above ? "On" : "Off");
}

int32_t Z6SwitchedOnOff::toStep(float value) const { return value > above ? 1 : 0; }

} // namespace Vesk::Z6
