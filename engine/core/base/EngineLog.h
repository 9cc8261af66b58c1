#pragma once
// The engine's debug log: printf-style lines filtered by a bit mask against a
// process-wide level, written to the debugger output as "[Z6] <text>\n".
//
// Thread rules. Only the UI thread formats and writes. Any other thread (above all the
// audio thread) only queues the line: the format text and the raw arguments are copied
// into a fixed-size record of a lock-free multi-producer ring, without formatting,
// allocating, locking or calling the system. The idle path (engineLogFlush, on the UI
// thread) formats the queued records in order and writes them. A full ring drops lines
// and counts them; the count is reported with the next flush.

#include <cstdint>

namespace Vesk::Z6 {

namespace LogMask {
enum : int32_t {
    Always = 0,      // errors and warnings
    Lifetime = 1,    // object creation and destruction
    PatchState = 4,  // patch state reading and writing
    Content = 32,    // content loading and unloading
    Sequencer = 128, // sequencer, player and chord diagnostics
};
}

void setEngineLogLevel(int32_t level);
int32_t engineLogLevel();

// Logs when mask is 0 or shares a bit with the level. The text is cut to 1022 characters.
void engineLog(int32_t mask, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes "[Z6] text\n" to the debugger output. UI thread / idle path only.
void engineLogOutput(const char* text);

// Formats and writes every line queued by other threads; answers how many were written.
// Call from the idle path on the UI thread. A second caller while one drains gets 0.
int engineLogFlush();

// Lines a full ring dropped since start (for diagnostics and tests).
uint64_t engineLogDroppedCount();

// Length of the ring, in lines.
constexpr int kEngineLogQueueLength = 128;

} // namespace Vesk::Z6
