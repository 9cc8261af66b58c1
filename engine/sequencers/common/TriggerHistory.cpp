/*
 * Searches a ring of recent triggers by key to tell a new trigger from a repeat; advance must run
 * once per block to keep the stored ages relative to the current block.
 */
#include "engine/sequencers/common/TriggerHistory.h"

namespace Vesk::Z6 {

int32_t TriggerHistory::registerTrigger(float offset, int32_t key, int32_t note, float* nearest)
{
    if (nearest)
        *nearest = 100.0f;
    for (int32_t i = 0; i < m_count; ++i) {
        Entry& e = m_entries[(m_head + i) % kCapacity];
        if (e.key != key)
            continue;
        const float distance = offset + e.age;
        if (nearest && distance < *nearest)
            *nearest = distance;
        if (distance < kWindow) {
            e.age = 0.0f;
            if (e.note == note)
                return DoubleTrigger;
            e.note = note;
            return OtherNote;
        }
    }
    if (m_count == kCapacity) {
        m_head = (m_head + 1) % kCapacity;
        --m_count;
    }
    // The age starts at -offset so that distance works inside one block too: triggers at 0.01 s
    // and 0.03 s give 0.03 - 0.01 = 0.02 s.
    m_entries[(m_head + m_count) % kCapacity] = {key, note, -offset};
    ++m_count;
    return NewTrigger;
}

void TriggerHistory::advance(float elapsed)
{
    for (int32_t i = 0; i < m_count; ++i)
        m_entries[(m_head + i) % kCapacity].age += elapsed;
    while (m_count > 0 && m_entries[m_head].age >= kWindow) {
        m_head = (m_head + 1) % kCapacity;
        --m_count;
    }
}

} // namespace Vesk::Z6
