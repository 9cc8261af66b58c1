/*
 * Keeps the held notes packed in arrival order and picks the one to sound by mode. push and
 * release both call remove first, so a key occurs at most once. The pointer release answers points
 * into entries, so a later push or remove can change what it shows.
 */
#include "engine/core/modules/MonoNoteStack.h"

namespace Vesk::Z6 {

void MonoNoteStack::remove(uint8_t key)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (entries[i].key != key)
            entries[kept++] = entries[i];
    count = kept;
}

bool MonoNoteStack::push(const Z6NoteEvent& event)
{
    remove(event.key);
    // With 16 notes held, entries 1..15 move down to 0..14 and the new event lands at index 15.
    if (count >= kCapacity) {
        for (int32_t i = 1; i < count; ++i)
            entries[i - 1] = entries[i];
        count = kCapacity - 1;
    }
    entries[count++] = event;
    switch (mode) {
    case First: return count == 1;
    case Lowest:
        // The new event is the last entry, so the loop stops before it.
        for (int32_t i = 0; i + 1 < count; ++i)
            if (entries[i].key < event.key)
                return false;
        return true;
    case Highest:
        for (int32_t i = 0; i + 1 < count; ++i)
            if (entries[i].key > event.key)
                return false;
        return true;
    default: return true;
    }
}

const Z6NoteEvent* MonoNoteStack::release(uint8_t key)
{
    remove(key);
    if (count == 0)
        return nullptr;
    switch (mode) {
    case First: return &entries[0];
    case Lowest: {
        int32_t best = 0;
        for (int32_t i = 1; i < count; ++i)
            if (entries[i].key < entries[best].key)
                best = i;
        return &entries[best];
    }
    case Highest: {
        int32_t best = 0;
        for (int32_t i = 1; i < count; ++i)
            if (entries[i].key > entries[best].key)
                best = i;
        return &entries[best];
    }
    default: return &entries[count - 1];
    }
}

} // namespace Vesk::Z6
