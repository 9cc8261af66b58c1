#pragma once
// Held notes of a monophonic instrument with a note priority: up to 16 whole note events
// in arrival order, oldest first.

#include "engine/core/modules/NoteEvent.h"

#include <cstdint>

namespace Vesk::Z6 {

struct MonoNoteStack {
    enum Mode : int32_t { Last = 0, First = 1, Lowest = 2, Highest = 3 };
    static constexpr int kCapacity = 16;

    int32_t mode = Last;
    Z6NoteEvent entries[kCapacity];
    int32_t count = 0;

    // Replaces a held note of the same key, drops the oldest when full, appends the event.
    // Answers whether the new note should sound under the mode.
    bool push(const Z6NoteEvent& event);
    // Forgets the key; answers the held note that should sound now, or null when empty.
    const Z6NoteEvent* release(uint8_t key);
    // Forgets the key, keeping the others in order.
    void remove(uint8_t key);
};

} // namespace Vesk::Z6
