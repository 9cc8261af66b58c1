#include "organ/voice/VortaLog.h"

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

struct Cell {
    std::atomic<size_t> sequence{0};
    char text[kVortaLogLineLength];
};

// Bounded multi-producer queue of formatted lines (sequence numbers per cell).
struct Ring {
    Ring()
    {
        for (size_t k = 0; k < kRingLength; ++k)
            cells[k].sequence.store(k, std::memory_order_relaxed);
    }
    Cell cells[kRingLength];
    std::atomic<size_t> enqueuePosition{0};
    size_t dequeuePosition = 0;
    std::atomic_flag draining = ATOMIC_FLAG_INIT;
};

static_assert((kRingLength & (kRingLength - 1)) == 0, "ring length must be a power of two");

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
    Ring& r = ring();
    size_t position = r.enqueuePosition.load(std::memory_order_relaxed);
    Cell* cell = nullptr;
    for (;;) {
        cell = &r.cells[position & (kRingLength - 1)];
        const size_t sequence = cell->sequence.load(std::memory_order_acquire);
        const intptr_t difference = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(position);
        if (difference == 0) {
            if (r.enqueuePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        } else if (difference < 0) {
            return; // full: the line is dropped
        } else {
            position = r.enqueuePosition.load(std::memory_order_relaxed);
        }
    }
    std::vsnprintf(cell->text, sizeof cell->text, format, args);
    cell->sequence.store(position + 1, std::memory_order_release);
}

} // namespace

void vortaLog(const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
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
    Ring& r = ring();
    if (r.draining.test_and_set(std::memory_order_acquire))
        return 0;
    int written = 0;
    for (;;) {
        Cell& cell = r.cells[r.dequeuePosition & (kRingLength - 1)];
        if (cell.sequence.load(std::memory_order_acquire) != r.dequeuePosition + 1)
            break;
        writeLine(cell.text);
        cell.sequence.store(r.dequeuePosition + kRingLength, std::memory_order_release);
        ++r.dequeuePosition;
        ++written;
    }
    r.draining.clear(std::memory_order_release);
    return written;
}
