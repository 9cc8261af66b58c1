#pragma once
// Phrase events that share one time, put in the order a synth must hear them.

#include "engine/core/modules/NoteEvent.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

// At one time a file may list the note-off that ends a key's sounding note after the note-on
// that strikes the key again. That note-off belongs to the note before: it goes first, or
// the new note would end on the sample it starts. A key struck and released at one time with
// nothing sounding keeps its order. Event: a time and the bytes of an engine note-on
// (EventKind::NoteOn) or a MIDI note-off (0x80), in time order.
template <class Event>
void endSoundingNotesFirst(std::vector<Event>& events)
{
    int32_t sounding[128] = {};
    for (size_t i = 0; i < events.size(); ++i) {
        const uint8_t key = events[i].bytes[1] & 0x7F;
        if (events[i].bytes[0] == EventKind::NoteOn && sounding[key] > 0)
            for (size_t j = i + 1; j < events.size() && events[j].time == events[i].time; ++j)
                if (events[j].bytes[0] == 0x80 && (events[j].bytes[1] & 0x7F) == key) {
                    std::rotate(events.begin() + static_cast<std::ptrdiff_t>(i),
                                events.begin() + static_cast<std::ptrdiff_t>(j),
                                events.begin() + static_cast<std::ptrdiff_t>(j + 1));
                    break;
                }
        if (events[i].bytes[0] == EventKind::NoteOn)
            ++sounding[key];
        else if (events[i].bytes[0] == 0x80 && sounding[key] > 0)
            --sounding[key];
    }
}

} // namespace Vesk::Z6
