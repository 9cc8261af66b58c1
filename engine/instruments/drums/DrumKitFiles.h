#pragma once
// The two text files of a drum model: the kit file, whose lines set component parameters,
// and the macro file, which assigns component parameters to the eight macro knobs and names
// the kit's pitch parameter; and the pitch text shown for a frequency. Readers work on text
// already in memory, one line at a time, and never read past the text they are given.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vesk::Z6::Drums {

inline constexpr int kDrumParameterCount = 281;
inline constexpr int kFirstComponentParameter = 16; // parameters below are the general ones
inline constexpr int kMacroCount = 8;
inline constexpr int kMacroEntries = 7;
inline constexpr int kMacroNameCapacity = 32; // 31 characters and the terminator

struct KitSetting {
    int32_t index; // module parameter index
    float value;
};

// "Param %d: %f" sets parameter 16 + %d. False for a line that does not read, whose index
// is below 0 or past the last parameter, or whose value is not above -1 (or not a number).
bool parseKitLine(const char* line, size_t length, KitSetting& out);

struct MacroFileEntry {
    int32_t macro;  // 0..7
    int32_t target; // module parameter index, a component parameter (16..280)
    float minimum, maximum;
    int32_t curve;
    float knob; // the knob's default
    char name[kMacroNameCapacity];
};

// Reads macro file lines in order, keeping the parameter offset between them.
class MacroFileReader {
public:
    enum Kind { Ignored, Offset, Macro, Pitch };

    // What the line was; entry or pitch (a module parameter index) are filled for Macro and
    // Pitch lines. Targets and pitch parameters outside the component parameters, macro
    // numbers outside 0..7 and values failing their bounds make the line Ignored.
    Kind readLine(const char* line, size_t length, MacroFileEntry& entry, int32_t& pitch);
    int32_t offset() const { return m_offset; }

private:
    int32_t m_offset = 0;
};

// Calls f(line, length) for each line of text (separated by line feeds; a carriage return
// before the feed is dropped).
template <class F>
void forEachLine(const char* text, size_t length, F&& f)
{
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == '\n') {
            size_t end = i;
            if (end > start && text[end - 1] == '\r')
                --end;
            if (end > start || i < length)
                f(text + start, end - start);
            start = i + 1;
        }
    }
}

// The note name of a frequency with its deviation: "A", "A + 31 cents", "Eb - 4 cents".
// Empty for a frequency that is not a positive finite number.
std::string pitchText(float hertz);

} // namespace Vesk::Z6::Drums
