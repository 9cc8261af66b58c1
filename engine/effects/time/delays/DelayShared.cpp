/*
 * Turns stored parameter values into note steps and delay lengths, and converts the halved delay
 * time to text and back.
 */
#include "engine/effects/time/delays/DelayShared.h"

#include "engine/core/base/ModuleTempo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Vesk::Z6::Delays {

const char* const kNoteDivisionNames = "32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4";

int32_t noteDivisionStep(float value)
{
    // Written as a negated comparison so that NaN also lands on step 0.
    if (!(value > 0.0f))
        return 0;
    // Rounds to the nearest step: 0.5 gives 9.5 + 0.5 = 10, the entry "2T".
    const auto s = static_cast<int32_t>(19.0f * std::min(value, 1.0f) + 0.5f);
    return std::min(s, kNoteDivisionCount - 1);
}

double noteDivisionTime(bool sync, veskPlugin::vqStreamInfo* info, float rate, float x, double scale, int32_t size)
{
    if (!sync)
        return freeTime(x, rate);
    return halvedToFit(scale * kNoteDivisionDoubleLengths[noteDivisionStep(x)] * samplesPerQuarterNote(info, rate),
                       size);
}

float vqParameterTypeHalfDelayTime::toDisplayValue(float value) const
{
    return 0.5f * (minimum + (maximum - minimum) * value * value);
}

void vqParameterTypeHalfDelayTime::formatValue(char* text, float value) const
{
    float h = toDisplayValue(value);
    if (h < 999.5f) {
        // The law starts at 0.5 ms, which "%.0f" could print as "0"; 1.01 makes it read "1".
        if (h < 1.5f)
            h = 1.01f;
        std::snprintf(text, TextCapacity, "%.0f", static_cast<double>(h));
    } else {
        std::snprintf(text, TextCapacity, "%.2f", static_cast<double>(h * 0.001f));
    }
}

void vqParameterTypeHalfDelayTime::formatUnit(char* text, float value) const
{
    // Uses the same 999.5 limit as formatValue, so number and unit switch together.
    std::snprintf(text, TextCapacity, "%s", toDisplayValue(value) >= 999.5f ? "s" : (unit ? unit : ""));
}

float vqParameterTypeHalfDelayTime::parseText(const char* text, float current) const
{
    if (!text)
        return current;
    char* end = nullptr;
    float ms = std::strtof(text, &end);
    if (end == text || !std::isfinite(ms))
        return current;
    while (*end == ' ')
        ++end;
    // A bare number or "ms" stays in milliseconds; only a unit starting with s scales.
    if (*end == 's' || *end == 'S')
        ms *= 1000.0f;
    // Doubling undoes the half, and the clamp keeps the root's argument within 0 to 1: "2 s"
    // becomes 4000 and gives 1.
    const float law = std::clamp(2.0f * ms, minimum, maximum);
    return settleTypedText(text, std::sqrt((law - minimum) / (maximum - minimum)));
}

} // namespace Vesk::Z6::Delays
