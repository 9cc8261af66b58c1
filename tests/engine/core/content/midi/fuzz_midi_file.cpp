// Parses arbitrary bytes as a Standard MIDI File, walks every event and merges the tracks.
#include "engine/core/content/midi/MidiFileReader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Vesk::Z6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> image(data, data + size); // exact size; the reader writes into it
    MidiFileReader reader(image.data(), static_cast<int32_t>(image.size()));
    const uint8_t* begin = image.data();
    const uint8_t* end = begin + image.size();
    for (int32_t t = 0; t < reader.trackCount(); ++t) {
        const MidiFileEvent* e = reader.events(t);
        for (int32_t i = 0; i < reader.eventCount(t); ++i) {
            // Statuses below 0x80 are meta types. Tempo (0x51) and time signature (0x58) deliver a
            // decoded value, so only the others and SysEx must point into the image.
            const bool hasBytes = e[i].status == 0xF0
                                  || (e[i].status < 0x80 && e[i].status != 0x51 && e[i].status != 0x58);
            if (hasBytes && e[i].length && (e[i].data < begin || e[i].data + e[i].length > end))
                __builtin_trap();
            // Equal times are fine, as in a chord; only a step back traps.
            if (i && e[i].time < e[i - 1].time)
                __builtin_trap();
        }
    }
    reader.mergeTracks();
    const MidiFileEvent* merged = reader.events(0);
    // The last pair is left out because the closing end-of-track event keeps its own track's time:
    // with 8 events, i stops at 5 and event 7 may lie before event 6.
    for (int32_t i = 0; i + 2 < reader.eventCount(0); ++i)
        if (merged[i + 1].time < merged[i].time)
            __builtin_trap();
    return 0;
}
