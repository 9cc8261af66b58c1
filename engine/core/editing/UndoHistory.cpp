/*
 * Keeps whole copies of a state in a ring, where the entry before m_writeIndex is the newest and
 * m_redoDepth says how far undo has gone back from it. push either opens an entry or merges into
 * the newest. undo and redo move no entries: they copy a state out and remember it in m_restored,
 * so that the next push can first make it the newest entry.
 */
#include "engine/core/editing/UndoHistory.h"

#include <cstring>
#include <ctime>

namespace Vesk::Z6 {

double UndoHistory::systemClock() { return static_cast<double>(std::time(nullptr)); }

UndoHistory::UndoHistory(int32_t stateSize, Clock clock)
    : m_stateSize(stateSize > 0 ? stateSize : 0),
      m_clock(clock ? clock : systemClock),
      m_restored(static_cast<size_t>(m_stateSize), 0)
{
}

const uint8_t* UndoHistory::slot(int32_t i) const { return i >= 0 && i < kCapacity ? m_slots[i].get() : nullptr; }

uint8_t* UndoHistory::slotForWrite(int32_t i)
{
    if (!m_slots[i]) {
        m_slots[i] = std::make_unique<uint8_t[]>(static_cast<size_t>(m_stateSize));
        std::memset(m_slots[i].get(), 0, static_cast<size_t>(m_stateSize));
    }
    return m_slots[i].get();
}

// A slot never written equals nothing, whatever the state.
bool UndoHistory::equalsSlot(int32_t i, const void* state) const
{
    return m_slots[i] && std::memcmp(m_slots[i].get(), state, static_cast<size_t>(m_stateSize)) == 0;
}

void UndoHistory::push(const void* state, int32_t gesture, int32_t tag, bool noTime)
{
    if (!state)
        return;
    const size_t size = static_cast<size_t>(m_stateSize);
    if (m_restoredPending) {
        // The state an undo or redo handed out becomes the newest entry before the edit.
        m_restoredPending = false;
        // With entries A, B, C, an undo to B and then an edit to D that opens its own entry, the
        // ring becomes A, B, B, D, so undoing D leads to B and not to C.
        const int32_t newest = (m_writeIndex + kCapacity - 1) % kCapacity;
        if (!equalsSlot(newest, m_restored.data()))
            std::memcpy(slotForWrite(newest), m_restored.data(), size);
    }
    m_redoDepth = 0;
    // A state equal to the newest entry adds nothing, but the redo steps are already dropped.
    if (m_count > 0 && equalsSlot((m_writeIndex + kCapacity - 1) % kCapacity, state))
        return;
    const double now = m_clock();
    // A new entry needs both another gesture and kMergeSeconds since the last entry was opened;
    // one gesture keeps merging however long it lasts. A merge leaves the time alone, so the wait
    // counts from the opening. A stored time of 0, as noTime leaves it, lifts the wait for the
    // next gesture.
    if (gesture != m_lastGesture && (now >= m_lastEntryTime + kMergeSeconds || m_lastEntryTime <= 0.0)) {
        m_lastEntryTime = noTime ? 0.0 : now;
        m_lastGesture = gesture;
        m_tags[m_writeIndex] = tag;
        std::memcpy(slotForWrite(m_writeIndex), state, size);
        m_writeIndex = (m_writeIndex + 1) % kCapacity;
        if (m_count < kCapacity)
            ++m_count;
        return;
    }
    // Merged into the newest entry.
    m_writeIndex = (m_writeIndex + kCapacity - 1) % kCapacity;
    m_tags[m_writeIndex] = tag;
    std::memcpy(slotForWrite(m_writeIndex), state, size);
    m_writeIndex = (m_writeIndex + 1) % kCapacity;
}

bool UndoHistory::undo(void* destination)
{
    // The newest entry is the present state, so a first undo needs two entries. With three entries
    // and m_writeIndex at 3, the first undo reads slot 1, the second slot 0, and a third is
    // refused.
    if (m_redoDepth + 2 > m_count)
        return false;
    const int32_t index = (m_writeIndex + kCapacity - m_redoDepth - 2) % kCapacity;
    ++m_redoDepth;
    const uint8_t* s = slotForWrite(index);
    if (destination)
        std::memcpy(destination, s, static_cast<size_t>(m_stateSize));
    std::memcpy(m_restored.data(), s, static_cast<size_t>(m_stateSize));
    m_restoredPending = true;
    return true;
}

bool UndoHistory::redo(void* destination)
{
    if (m_redoDepth <= 0)
        return false;
    // Undoes the last step of undo: at depth 1 this is the newest entry.
    const int32_t index = (m_writeIndex + kCapacity - m_redoDepth) % kCapacity;
    --m_redoDepth;
    const uint8_t* s = slotForWrite(index);
    if (destination)
        std::memcpy(destination, s, static_cast<size_t>(m_stateSize));
    std::memcpy(m_restored.data(), s, static_cast<size_t>(m_stateSize));
    m_restoredPending = true;
    return true;
}

void UndoHistory::clear()
{
    for (auto& s : m_slots)
        s.reset();
    std::memset(m_tags, 0, sizeof m_tags);
    m_writeIndex = 0;
    m_count = 0;
    m_lastGesture = -1;
    // Time 0 lets the next push open an entry without waiting, given a gesture other than -1.
    m_lastEntryTime = 0.0;
    m_redoDepth = 0;
    m_restoredPending = false;
}

} // namespace Vesk::Z6
