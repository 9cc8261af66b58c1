/*
 * Keeps snapshots in a ring with a cursor on the current one. push writes at m_write and moves the
 * cursor there; back and forward move the cursor through step, which also sets m_write just after
 * it. A push after stepping back therefore overwrites the entry that would have come next.
 */
#include "engine/core/editing/RandomizeHistory.h"

#include <algorithm>
#include <cstring>

namespace Vesk::Z6 {

// A capacity of at least 1 keeps the modulo operations from dividing by zero. The vectors are
// sized from the clamped members, which must stay declared before them.
RandomizeHistory::RandomizeHistory(int32_t capacity, int32_t snapshotSize)
    : m_capacity(std::max(capacity, 1)),
      m_snapshotSize(std::max(snapshotSize, 0)),
      m_slots(static_cast<size_t>(m_capacity)),
      m_first(static_cast<size_t>(m_snapshotSize), 0)
{
}

void RandomizeHistory::restart(const void* snapshot)
{
    m_current = 0;
    m_write = 0;
    // The push that follows adds one, so the first entry of a series counts 0 steps back.
    m_backCount = -1;
    m_forwardCount = 0;
    if (snapshot) {
        m_started = true;
        std::memcpy(m_first.data(), snapshot, m_first.size());
    }
}

int32_t RandomizeHistory::push(const void* snapshot)
{
    if (!m_started)
        restart(snapshot);
    auto& slot = m_slots[static_cast<size_t>(m_write)];
    if (!slot) {
        slot = std::make_unique<uint8_t[]>(static_cast<size_t>(m_snapshotSize));
        std::memset(slot.get(), 0, static_cast<size_t>(m_snapshotSize));
    }
    if (snapshot)
        std::memcpy(slot.get(), snapshot, static_cast<size_t>(m_snapshotSize));
    m_current = m_write;
    // The ring holds capacity snapshots, so at most capacity - 1 steps lead back; one more
    // would wrap around to the newest.
    m_backCount = std::min(m_backCount + 1, m_capacity - 1);
    m_forwardCount = 0;
    m_write = (m_write + 1) % m_capacity;
    return m_backCount;
}

bool RandomizeHistory::step(int32_t index, void* destination)
{
    // Slots are allocated on first write, so an empty one marks a position never pushed. Failing
    // here changes nothing, and back and forward then leave their counts alone.
    if (!m_started || !m_slots[static_cast<size_t>(index)])
        return false;
    m_current = index;
    if (destination)
        std::memcpy(destination, m_slots[static_cast<size_t>(index)].get(), static_cast<size_t>(m_snapshotSize));
    m_write = (m_current + 1) % m_capacity;
    return true;
}

bool RandomizeHistory::back(void* destination)
{
    // Adding the capacity first keeps the index from going negative: with capacity 4 and the
    // cursor at 0, this gives 3.
    if (!step((m_current + m_capacity - 1) % m_capacity, destination))
        return false;
    m_backCount = std::max(m_backCount - 1, 0);
    m_forwardCount = std::min(m_forwardCount + 1, m_capacity);
    return true;
}

bool RandomizeHistory::forward(void* destination)
{
    if (!step((m_current + 1) % m_capacity, destination))
        return false;
    m_backCount = std::min(m_backCount + 1, m_capacity - 1);
    m_forwardCount = std::max(m_forwardCount - 1, 0);
    return true;
}

} // namespace Vesk::Z6
