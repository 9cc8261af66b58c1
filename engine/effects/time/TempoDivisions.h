#pragma once
// Note divisions that the time-based effects lock to the host tempo, and the value kind of
// the delays' free time.
//
// Delay divisions: 17 steps "16" .. "8/4" with their length in quarter notes (the delays
// multiply samples per quarter note by it). LFO divisions: 16 steps "8/4" .. "16" with the
// LFO cycles per quarter note. Each module file defines its own list value type over the
// same names; the tables here give the numbers.

#include "framework/ParameterType.h"

#include <cstdint>

namespace Vesk::Z6 {

constexpr int32_t kDelayDivisionCount = 17;
// "16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4"
extern const char* const kDelayDivisionNames;
constexpr double kDelayDivisionQuarterNotes[kDelayDivisionCount] = {
    0.25, 1.0 / 3.0, 0.375, 0.5, 2.0 / 3.0, 0.75, 1.0, 4.0 / 3.0, 1.5, 2.0, 8.0 / 3.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};

// The step of a normalised value in the delay list: min(int(16 v + 0.5), 16).
int32_t delayDivisionStep(float value);

constexpr int32_t kLfoDivisionCount = 16;
// "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"
extern const char* const kLfoDivisionNames;
constexpr double kLfoDivisionCyclesPerBeat[kLfoDivisionCount] = {
    0.125, 1.0 / 6.0, 0.2, 0.25, 1.0 / 3.0, 0.375, 0.5, 2.0 / 3.0, 0.75, 1.0, 4.0 / 3.0, 1.5, 2.0, 8.0 / 3.0, 3.0, 4.0};

// The step of a normalised value in the LFO list: min(int(15 v + 0.5), 15).
int32_t lfoDivisionStep(float value);

// A free delay time: minimum + (maximum - minimum) v^2 milliseconds, shown in ms below
// 999.5 ms ("%.0f") and in seconds from there ("%.2f", unit "s").
class vqParameterTypeDelayTime : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeDelayTime(float minimumMs, float maximumMs)
        : vqParameterTypeFloat("%.0f", "ms", minimumMs, maximumMs)
    {
    }
    float toDisplayValue(float value) const override;
    void formatValue(char* text, float value) const override;
    void formatUnit(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
};

} // namespace Vesk::Z6
