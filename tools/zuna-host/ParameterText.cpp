#include "tools/zuna-host/ParameterText.h"

#include "framework/ParameterType.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace zunahost {

std::string comparable(const std::string& text)
{
    std::string out;
    for (const char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int findParameterName(const std::vector<ParameterName>& names, const std::string& typed)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].name == typed)
            return static_cast<int>(i);
    const std::string key = comparable(typed);
    if (key.empty())
        return -1;
    int found = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (comparable(names[i].name) != key && comparable(names[i].displayName) != key)
            continue;
        if (found >= 0)
            return -1; // two parameters answer to it: the user must say which
        found = static_cast<int>(i);
    }
    return found;
}

std::string unknownParameterMessage(const std::string& target, const std::string& typed,
                                    const std::vector<ParameterName>& names)
{
    std::string message = "unknown parameter '" + typed + "' of " + target + "; its parameters:";
    if (names.empty())
        return message + " none";
    for (std::size_t i = 0; i < names.size(); ++i)
        message += (i ? ", " : " ") + names[i].name;
    return message;
}

bool readNormalisedValue(const std::string& text, float& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(v >= 0.0 && v <= 1.0))
        return false;
    value = static_cast<float>(v);
    return true;
}

bool parseDisplayText(const vqParameterType& type, const std::string& text, float& value)
{
    const float fromLow = type.parseText(text.c_str(), 0.0f);
    const float fromHigh = type.parseText(text.c_str(), 1.0f);
    if (fromLow != fromHigh || !std::isfinite(fromLow))
        return false; // the parser fell back to the value it was given
    bool digit = false;
    for (const char c : text)
        digit = digit || std::isdigit(static_cast<unsigned char>(c));
    // A kind whose parser gives a fixed value for a text it cannot read (on/off, pan, a
    // zero text) shows itself on a text nothing reads.
    const bool fixedFallback = type.parseText("~", 0.0f) == type.parseText("~", 1.0f);
    if (fixedFallback && !digit) {
        // The text must name the value it gave.
        char shown[vqParameterType::TextCapacity] = {};
        type.formatValue(shown, fromLow);
        if (comparable(shown) != comparable(text))
            return false;
    }
    value = std::fmin(std::fmax(fromLow, 0.0f), 1.0f);
    return true;
}

namespace {

// The number a text starts with (after blanks and a plus sign); false when it starts with
// none.
bool leadingNumber(const std::string& text, double& number)
{
    const char* start = text.c_str();
    while (*start == ' ' || *start == '+')
        ++start;
    char* end = nullptr;
    number = std::strtod(start, &end);
    return end != start;
}

} // namespace

std::string rangeWarning(const std::string& name, const std::string& typed, float value, const std::string& low,
                         const std::string& high, const std::string& shown)
{
    double wanted = 0.0, first = 0.0, last = 0.0;
    if (!leadingNumber(typed, wanted) || !leadingNumber(low, first) || !leadingNumber(high, last) || first == last)
        return {};
    // Only a value at an end of the range can have been clamped; past that end lies away
    // from the other one.
    double end = 0.0, beyond = 0.0;
    if (value <= 1e-6f) {
        end = first;
        beyond = first < last ? end - wanted : wanted - end;
    } else if (value >= 1.0f - 1e-6f) {
        end = last;
        beyond = last > first ? wanted - end : end - wanted;
    } else {
        return {};
    }
    // An end at infinity ("-Inf dB") holds every number on its side.
    if (!std::isfinite(end) || !(beyond > 1e-6 * std::fmax(1.0, std::fabs(end))))
        return {};
    return "--param " + name + ": '" + typed + "' lies outside " + low + " .. " + high + "; set to " + shown;
}

} // namespace zunahost
