/*
 * Maps normalised values to steps of the two division lists, and converts a free delay time
 * between its value, its milliseconds and its text. The names must keep the order of the number
 * tables in the header.
 */
#include "engine/effects/time/TempoDivisions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Vesk::Z6 {

const char* const kDelayDivisionNames = "16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4";
const char* const kLfoDivisionNames = "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16";

namespace {

int32_t step(float value, int32_t last)
{
    // Written as a negation so that NaN also gives step 0.
    if (!(value > 0.0f))
        return 0;
    // Rounds to the nearest step: 0.3532 in the delay list gives 16 x 0.3532 + 0.5 = 6.15, step 6,
    // "4".
    const float s = static_cast<float>(last) * std::min(value, 1.0f) + 0.5f;
    return std::min(static_cast<int32_t>(s), last);
}

} // namespace

int32_t delayDivisionStep(float value) { return step(value, kDelayDivisionCount - 1); }
int32_t lfoDivisionStep(float value) { return step(value, kLfoDivisionCount - 1); }

float vqParameterTypeDelayTime::toDisplayValue(float value) const
{
    return minimum + (maximum - minimum) * value * value;
}

void vqParameterTypeDelayTime::formatValue(char* text, float value) const
{
    const float ms = toDisplayValue(value);
    if (ms < 999.5f)
        std::snprintf(text, TextCapacity, "%.0f", static_cast<double>(ms));
    else
        std::snprintf(text, TextCapacity, "%.2f", static_cast<double>(ms * 0.001f));
}

void vqParameterTypeDelayTime::formatUnit(char* text, float value) const
{
    std::snprintf(text, TextCapacity, "%s", toDisplayValue(value) >= 999.5f ? "s" : (unit ? unit : ""));
}

float vqParameterTypeDelayTime::parseText(const char* text, float current) const
{
    if (!text)
        return current;
    char* end = nullptr;
    float ms = std::strtof(text, &end);
    if (end == text || std::isnan(ms)) // "nan" reads as a number
        return current;
    while (*end == ' ')
        ++end;
    if (*end == 's' || *end == 'S')
        ms *= 1000.0f;
    // Clamping first keeps the root's argument within 0 .. 1, so the result is a valid normalised
    // value.
    ms = std::clamp(ms, minimum, maximum);
    return std::sqrt((ms - minimum) / (maximum - minimum));
}

} // namespace Vesk::Z6
