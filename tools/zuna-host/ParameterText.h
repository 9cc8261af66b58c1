#pragma once
// How zuna-host finds a render target's parameter by the name a user types, and reads the
// value a user types for it.

#include <cstdint>
#include <string>
#include <vector>

class vqParameterType;

namespace zunahost {

struct ParameterName {
    int32_t index;           // the target's own parameter index
    std::string name;        // identifier (state text, assignments)
    std::string displayName; // shown to the user; may be empty
};

// Position in names of the parameter a user means: the identifier exactly, else the
// identifier or the display name ignoring case and blanks when that names one parameter
// only. -1 when none does.
int findParameterName(const std::vector<ParameterName>& names, const std::string& typed);

// "unknown parameter 'x' of Delay; its parameters: Time, Feedback, ..."
std::string unknownParameterMessage(const std::string& target, const std::string& typed,
                                    const std::vector<ParameterName>& names);

// A normalised value 0..1 as typed: the whole text a number in range.
bool readNormalisedValue(const std::string& text, float& value);

// Reads a display text through the value type's own parser. False when the parser could
// not read it: parsers never fail and fall back to the current value or to a fixed one, so
// a text is taken as read when the answer does not depend on the current value and, for
// the kinds with a fixed fallback, when the text holds a digit or names the value it gave.
bool parseDisplayText(const vqParameterType& type, const std::string& text, float& value);

// Text compared as a user types it: letters and digits only, in lower case.
std::string comparable(const std::string& text);

// The warning for a typed value past the parameter's range, which the value was clamped
// to: "--param Feedback: '150 %' lies outside 0 % .. 100 %; set to 100 %". Empty when the
// typed text's number lies within the range, or when the texts hold no numbers to compare.
// low and high: the texts of the values 0 and 1; shown: the text of the value set.
std::string rangeWarning(const std::string& name, const std::string& typed, float value, const std::string& low,
                         const std::string& high, const std::string& shown);

} // namespace zunahost
