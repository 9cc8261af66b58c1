#pragma once
// The held notes of an arpeggiator: up to 16 note-on records in the order they arrived, a
// released mark per note (for latch and the sustain pedal) and an index list by ascending
// key.

#include <cstdint>

namespace Vesk::Z6 {

class ArpNoteList {
public:
    static constexpr int32_t kCapacity = 16;
    static constexpr int32_t kRecordSize = 32; // the engine note event as received

    struct Entry {
        uint8_t note[kRecordSize];
        bool released;
        uint8_t key() const { return note[1]; }
    };

    // Stores a note-on (its first 32 bytes): a held key is overwritten and unmarked; with
    // dropReleased, released notes of other keys leave the list. A new key is appended when
    // fewer than 16 are held. True when the list now holds exactly one note.
    bool add(const uint8_t* noteOn, bool dropReleased);
    // markOnly: marks the first note of the key released and answers false. Else removes it
    // and answers whether the list became empty. A key not held: false (true on an empty
    // list).
    bool remove(uint8_t key, bool markOnly);
    void removeAt(int32_t index);
    void clear() { m_count = 0; }

    int32_t count() const { return m_count; }
    const Entry& at(int32_t index) const { return m_entries[index]; }
    // Entry index of the i-th note by ascending key.
    int32_t sortedIndex(int32_t i) const { return m_sorted[i]; }
    const Entry& sortedAt(int32_t i) const { return m_entries[m_sorted[i]]; }

private:
    Entry m_entries[kCapacity] = {};
    int32_t m_sorted[kCapacity] = {};
    int32_t m_count = 0;
};

} // namespace Vesk::Z6
