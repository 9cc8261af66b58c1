/*
 * Formats diagnostic lines and sends them to the debugger output. vortaLog writes directly on the
 * UI thread; on other threads it formats into a ring slot, and vortaLogFlush later passes the
 * queued text through the same writeLine.
 */
#include "organ/voice/VortaLog.h"

#include "engine/core/base/MpscRing.h"
#include "framework/UiThread.h"
#include "platform/DebugOutput.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kPrefixLength = 6; // "Vorta "
constexpr size_t kRingLength = 32;

struct Line {
    char text[kVortaLogLineLength];
};

using Ring = Vesk::Z6::MpscRing<Line, kRingLength>;

Ring& ring()
{
    static Ring r;
    return r;
}
// Built at load, so no audio thread runs the one-time construction.
[[maybe_unused]] Ring& g_ringAtLoad = ring();

// "Vorta " + text, cut to the line length, then "\n".
void writeLine(const char* text)
{
    // Sized for the longest line: 6 prefix bytes, 255 of text, the newline at index 261 and the
    // terminator at 262.
    char line[kPrefixLength + kVortaLogLineLength + 1];
    std::memcpy(line, "Vorta ", kPrefixLength);
    const size_t n = strnlen(text, kVortaLogLineLength - 1);
    std::memcpy(line + kPrefixLength, text, n);
    line[kPrefixLength + n] = '\n';
    line[kPrefixLength + n + 1] = 0;
    platform::debugOutput(line);
}

void enqueue(const char* format, va_list args)
{
    // A full ring drops the line.
    ring().tryPush([&](Line& line) { std::vsnprintf(line.text, sizeof line.text, format, args); });
}

} // namespace

void vortaLog(const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    // A line written here can appear ahead of older ones still queued in the ring.
    if (vesk::isUiThread()) {
        char text[kVortaLogLineLength];
        std::vsnprintf(text, sizeof text, format, args);
        writeLine(text);
    } else {
        enqueue(format, args);
    }
    va_end(args);
}

int vortaLogFlush()
{
    const int written = ring().drain([](Line& line) { writeLine(line.text); });
    return written < 0 ? 0 : written;
}
