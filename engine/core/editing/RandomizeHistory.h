#pragma once
// The variations of a randomize series: a ring of snapshots to step back and forward
// through, and the snapshot the series started from, which every new variation is drawn
// from again. Not thread-safe: the editing thread owns it.

#include <cstdint>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

class RandomizeHistory {
public:
    RandomizeHistory(int32_t capacity, int32_t snapshotSize);

    // Starts a new series: no current entry, both counts 0 after the push that follows; a
    // snapshot given becomes the series' first snapshot.
    void restart(const void* snapshot);
    // Stores a snapshot as the current one (a first push after construction restarts the
    // series with it); answers the back count. Forward steps are dropped.
    int32_t push(const void* snapshot);
    // Copies the snapshot one step back or forward into destination; false when no series
    // has begun or that slot was never written.
    bool back(void* destination);
    bool forward(void* destination);

    int32_t capacity() const { return m_capacity; }
    int32_t snapshotSize() const { return m_snapshotSize; }
    int32_t backCount() const { return m_backCount; }
    int32_t forwardCount() const { return m_forwardCount; }
    int32_t current() const { return m_current; }
    bool started() const { return m_started; }
    const uint8_t* firstSnapshot() const { return m_started ? m_first.data() : nullptr; }

private:
    bool step(int32_t index, void* destination);

    int32_t m_capacity;
    int32_t m_snapshotSize;
    std::vector<std::unique_ptr<uint8_t[]>> m_slots;
    std::vector<uint8_t> m_first;
    int32_t m_current = 0;
    int32_t m_write = 0;
    int32_t m_backCount = 0;
    int32_t m_forwardCount = 0;
    bool m_started = false;
};

} // namespace Vesk::Z6
