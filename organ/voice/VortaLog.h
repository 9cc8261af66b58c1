#pragma once
// The older engine's diagnostics: one line "Vorta <text>\n" to the debugger output, the
// text formatted with printf rules and cut to 256 bytes.
//
// On the UI thread the line is written at once. Any other thread (the audio thread) only
// formats it into a fixed slot of a lock-free ring, without allocating, locking or calling
// the system; vortaLogFlush, on the idle path, writes the queued lines in order. A full
// ring drops lines.

#include <cstdint>

void vortaLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the lines other threads queued; answers how many. UI thread (idle path) only.
int vortaLogFlush();

constexpr int kVortaLogLineLength = 256; // bytes of formatted text, terminator included
