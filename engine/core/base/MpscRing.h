#pragma once
// A bounded lock-free queue of fixed records: any number of producers (the audio thread
// among them) fill a free cell in place, one consumer at a time drains them in order. Each
// cell carries a sequence number that says whose turn it is, so a full ring refuses at once
// instead of waiting, and nothing is allocated after construction.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Vesk::Z6 {

template <typename Record, size_t Length>
class MpscRing {
    static_assert(Length >= 2 && (Length & (Length - 1)) == 0, "ring length must be a power of two");

public:
    MpscRing()
    {
        for (size_t k = 0; k < Length; ++k)
            m_cells[k].sequence.store(k, std::memory_order_relaxed);
    }
    MpscRing(const MpscRing&) = delete;
    MpscRing& operator=(const MpscRing&) = delete;

    // Claims a cell and lets fill(Record&) write it; false when the ring is full.
    template <typename Fill>
    bool tryPush(Fill&& fill)
    {
        size_t position = m_enqueuePosition.load(std::memory_order_relaxed);
        Cell* cell = nullptr;
        for (;;) {
            cell = &m_cells[position & (Length - 1)];
            const size_t sequence = cell->sequence.load(std::memory_order_acquire);
            const intptr_t difference = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(position);
            if (difference == 0) {
                if (m_enqueuePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                    break;
            } else if (difference < 0) {
                return false;
            } else {
                position = m_enqueuePosition.load(std::memory_order_relaxed);
            }
        }
        fill(cell->record);
        cell->sequence.store(position + 1, std::memory_order_release);
        return true;
    }

    // Hands the published records to consume(Record&) in order and frees their cells, then
    // calls finish(count) while still the only consumer. A second caller while one drains
    // gets -1 and consumes nothing. One call takes at most a ring's length: a producer that
    // refills as fast as the consumer drains cannot keep the consumer's thread in here.
    template <typename Consume>
    int drain(Consume&& consume)
    {
        return drain(consume, [](int) {});
    }

    template <typename Consume, typename Finish>
    int drain(Consume&& consume, Finish&& finish)
    {
        if (m_draining.test_and_set(std::memory_order_acquire))
            return -1;
        int count = 0;
        while (count < static_cast<int>(Length)) {
            Cell& cell = m_cells[m_dequeuePosition & (Length - 1)];
            const size_t sequence = cell.sequence.load(std::memory_order_acquire);
            if (static_cast<intptr_t>(sequence) - static_cast<intptr_t>(m_dequeuePosition + 1) < 0)
                break;
            consume(cell.record);
            cell.sequence.store(m_dequeuePosition + Length, std::memory_order_release);
            ++m_dequeuePosition;
            ++count;
        }
        finish(count);
        m_draining.clear(std::memory_order_release);
        return count;
    }

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        Record record{};
    };
    Cell m_cells[Length];
    std::atomic<size_t> m_enqueuePosition{0};
    size_t m_dequeuePosition = 0; // the draining consumer's only
    std::atomic_flag m_draining = ATOMIC_FLAG_INIT;
};

} // namespace Vesk::Z6
