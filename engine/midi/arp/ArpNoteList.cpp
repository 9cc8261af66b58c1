/*
 * Keeps the notes in order of arrival in m_entries and, beside them, their indices by ascending
 * key in m_sorted; add() and removeAt() change both together, so an index taken before either call
 * may be stale after it.
 */
#include "engine/midi/arp/ArpNoteList.h"

#include <cstring>

namespace Vesk::Z6 {

bool ArpNoteList::add(const uint8_t* noteOn, bool dropReleased)
{
    const uint8_t key = noteOn[1];
    bool found = false;
    for (int32_t i = 0; i < m_count;) {
        Entry& e = m_entries[i];
        if (e.key() == key) {
            std::memcpy(e.note, noteOn, kRecordSize);
            e.released = false;
            found = true;
        } else if (dropReleased && e.released) {
            // The next entry moves down into slot i, so i must stay where it is.
            removeAt(i);
            continue;
        }
        ++i;
    }
    if (!found && m_count < kCapacity) {
        Entry& e = m_entries[m_count];
        std::memcpy(e.note, noteOn, kRecordSize);
        e.released = false;
        int32_t at = 0;
        while (at < m_count && m_entries[m_sorted[at]].key() <= key)
            ++at;
        for (int32_t k = m_count; k > at; --k)
            m_sorted[k] = m_sorted[k - 1];
        // Keys 64 and 60 give m_sorted {1, 0}; adding 62 as entry 2 makes it {1, 2, 0}.
        m_sorted[at] = m_count;
        ++m_count;
    }
    return m_count == 1;
}

void ArpNoteList::removeAt(int32_t index)
{
    if (index < 0 || index >= m_count)
        return;
    int32_t out = 0;
    for (int32_t k = 0; k < m_count; ++k) {
        const int32_t s = m_sorted[k];
        if (s == index)
            continue;
        // Entries above the gap move down by one, so their indices do too: {1, 2, 0} without entry
        // 1 becomes {1, 0}.
        m_sorted[out++] = s > index ? s - 1 : s;
    }
    for (int32_t k = index + 1; k < m_count; ++k)
        m_entries[k - 1] = m_entries[k];
    --m_count;
}

bool ArpNoteList::remove(uint8_t key, bool markOnly)
{
    if (m_count == 0)
        return true;
    for (int32_t i = 0; i < m_count; ++i) {
        if (m_entries[i].key() != key)
            continue;
        if (markOnly) {
            m_entries[i].released = true;
            return false;
        }
        removeAt(i);
        return m_count == 0;
    }
    return false;
}

} // namespace Vesk::Z6
