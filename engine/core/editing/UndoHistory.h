#pragma once
// Undo and redo of one pattern: a ring of 30 whole-pattern states. Edits of one gesture,
// and gestures that follow the newest entry within 2 s, merge into one entry, so a drag or a
// burst of clicks is one undo step. Not thread-safe: the editing thread owns it.

#include <cstdint>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

class UndoHistory {
public:
    static constexpr int32_t kCapacity = 30;
    static constexpr double kMergeSeconds = 2.0;
    static constexpr int32_t kInitialGesture = -2; // the gesture of a pattern's initial state

    // Wall-clock time in whole seconds; replaceable for tests.
    using Clock = double (*)();
    static double systemClock();

    explicit UndoHistory(int32_t stateSize, Clock clock = systemClock);

    // Records the state after an edit. The initial state of a pattern goes in once, before
    // its first edit, with gesture kInitialGesture and noTime set, so that the first real
    // edit always makes an entry of its own. A null state is ignored.
    void push(const void* state, int32_t gesture, int32_t tag, bool noTime);
    // The state one step older (undo) or newer (redo) into destination (stateSize bytes).
    bool undo(void* destination);
    bool redo(void* destination);
    bool canUndo() const { return m_count >= m_redoDepth + 2; }
    bool canRedo() const { return m_redoDepth > 0; }
    void clear();

    int32_t stateSize() const { return m_stateSize; }
    int32_t count() const { return m_count; }
    int32_t redoDepth() const { return m_redoDepth; }
    int32_t writeIndex() const { return m_writeIndex; }
    bool restoredPending() const { return m_restoredPending; }
    const uint8_t* restoredState() const { return m_restored.data(); }
    // Slot i's state, or null while the slot was never written.
    const uint8_t* slot(int32_t i) const;
    int32_t tag(int32_t i) const { return i >= 0 && i < kCapacity ? m_tags[i] : 0; }

private:
    uint8_t* slotForWrite(int32_t i);
    bool equalsSlot(int32_t i, const void* state) const;

    int32_t m_stateSize;
    Clock m_clock;
    std::unique_ptr<uint8_t[]> m_slots[kCapacity];
    std::vector<uint8_t> m_restored;
    bool m_restoredPending = false;
    int32_t m_tags[kCapacity] = {};
    int32_t m_writeIndex = 0;
    int32_t m_count = 0;
    int32_t m_lastGesture = -1;
    double m_lastEntryTime = 0.0;
    int32_t m_redoDepth = 0;
};

} // namespace Vesk::Z6
