/*
 * Scans lines of two text formats into checked numbers and puts a frequency into words. Both
 * readers copy a line into a terminated local buffer, scan it there, and write the caller's
 * outputs after the checks have passed, so a refused line leaves them as they were. The macro
 * reader also keeps an offset between calls, which makes line order matter: an offset line has to
 * be read before the lines it shifts.
 */
#include "engine/instruments/drums/DrumKitFiles.h"

#include "platform/CLocaleText.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6::Drums {
namespace {

// Lines longer than this are no line either file writes; they are skipped whole rather than
// read cut.
constexpr size_t kLineCapacity = 256;

// The scan functions need a terminated string and the incoming line has none. Of the 256 bytes one
// is kept for the terminator, so 255 characters fit and 256 are refused.
bool copyLine(const char* line, size_t length, char (&buffer)[kLineCapacity])
{
    if (!line || length >= kLineCapacity)
        return false;
    std::memcpy(buffer, line, length);
    buffer[length] = 0;
    return true;
}

// Takes 64 bits so that callers can add two ints from a file and test the true sum, not an
// overflowed one.
bool componentParameter(int64_t index) { return index >= kFirstComponentParameter && index < kDrumParameterCount; }

} // namespace

bool parseKitLine(const char* line, size_t length, KitSetting& out)
{
    char buffer[kLineCapacity];
    if (!copyLine(line, length, buffer))
        return false;
    int i = 0;
    float v = 0.0f;
    if (platform::scanInCLocale(buffer, "Param %d: %f", &i, &v) != 2)
        return false;
    // Param 0 becomes 16 and Param 264 becomes 280, the last one; Param 265 gives 281 and is
    // refused.
    const int64_t index = static_cast<int64_t>(i) + kFirstComponentParameter;
    // The negated comparison also refuses NaN, for which v > -1 is false; isfinite then stops
    // positive infinity.
    if (i < 0 || !componentParameter(index) || !(v > -1.0f) || !std::isfinite(v))
        return false;
    out.index = static_cast<int32_t>(index);
    out.value = v;
    return true;
}

MacroFileReader::Kind MacroFileReader::readLine(const char* line, size_t length, MacroFileEntry& entry, int32_t& pitch)
{
    char buffer[kLineCapacity];
    if (!copyLine(line, length, buffer))
        return Ignored;
    int a = 0;
    if (std::sscanf(buffer, "ParamOffset\t%d", &a) == 1) {
        // Stored unchecked, because the range test applies to the sum with a later line's number.
        // It holds until the next offset line.
        m_offset = a;
        return Offset;
    }
    int m = 0, p = 0, c = 0;
    float lo = 0.0f, hi = 0.0f, d = 0.0f;
    char name[kMacroNameCapacity] = {};
    // The width 31 leaves room for the terminator, and %s stops at white space, so a name of two
    // words keeps its first.
    const int read = platform::scanInCLocale(buffer, "Macro\t%d\tParam\t%d\t%f\t%f\t%d\tDef\t%f\t%31s", &m, &p, &lo,
                                             &hi, &c, &d, name);
    // Six fields are enough: the name is optional and stays empty from the zeroed array.
    if (read >= 6) {
        const int64_t target = static_cast<int64_t>(m_offset) + p;
        if (m < 0 || m >= kMacroCount || !componentParameter(target) || !(lo > -1.0f) || !(hi > -1.0f) || c < 0
            || !(d > -1.0f) || !std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(d))
            return Ignored;
        entry.macro = m;
        entry.target = static_cast<int32_t>(target);
        entry.minimum = lo;
        entry.maximum = hi;
        entry.curve = c;
        entry.knob = d;
        std::memcpy(entry.name, name, sizeof name);
        entry.name[kMacroNameCapacity - 1] = 0;
        return Macro;
    }
    // Zero and negative numbers fall through to Ignored, unlike a macro's parameter number, which
    // may be either if its sum with the offset is in range.
    if (std::sscanf(buffer, "Pitch\t%d", &a) == 1 && a > 0) {
        const int64_t target = static_cast<int64_t>(m_offset) + a;
        if (!componentParameter(target))
            return Ignored;
        pitch = static_cast<int32_t>(target);
        return Pitch;
    }
    return Ignored;
}

std::string pitchText(float hertz)
{
    static const char* const kNames[12] = {"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};
    if (!(hertz > 0.0f) || !std::isfinite(hertz))
        return {};
    // Semitones above the A five octaves below 220 Hz (6.875 Hz).
    const double d = std::log(static_cast<double>(hertz) * 0.14545454) * 17.31234;
    // 224 Hz gives d of about 60.31, so e is 31 and the text "A + 31 cents". Past the half the
    // distance is counted down from the next note instead.
    double e = 100.0 * (d - std::floor(d));
    if (e > 50.0)
        e -= 100.0;
    const auto note = static_cast<int64_t>(std::floor(d + 0.5));
    // Below 6.875 Hz the note number is negative and so is its remainder; adding 12 brings it back
    // into the table. 6.5 Hz gives note -1, index 11, "Ab".
    const char* name = kNames[((note % 12) + 12) % 12];
    const int k = static_cast<int>(std::fabs(e) + 0.5);
    char text[64];
    if (k == 0)
        std::snprintf(text, sizeof text, "%s", name);
    else
        std::snprintf(text, sizeof text, e > 0.0 ? "%s + %d cents" : "%s - %d cents", name, k);
    return text;
}

} // namespace Vesk::Z6::Drums
