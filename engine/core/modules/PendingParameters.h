#pragma once
// The hand-over of parameter changes to a module's audio thread. setParameter runs on
// whatever thread the change comes from (host, state restore, editor, an assignment on the
// audio thread): it stores the normalised value in the module base (an atomic) and marks
// the index here. The audio thread takes the marks at the start of its next block and
// derives its working values from the stored parameters, so fields the audio thread reads
// are written by the audio thread only. prepare, which runs while no block is processed,
// derives everything directly and clears the marks.
//
//   setParameter(i, v):  vqDSP::setParameter(i, v); pending.mark(i);
//   process():           pending.take([&](int32_t i) { derive(i); });
//
// Lock-free and allocation-free; Count is the module's parameter count (PendingMarks: a
// capacity, of which a count known at run time is in use).

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

// Marks for up to Capacity parameters, the first count of them in use (all by default).
template <int32_t Capacity>
class PendingMarks {
    static_assert(Capacity > 0, "a module with parameters");

public:
    explicit PendingMarks(int32_t count = Capacity)
        : m_count(count < Capacity ? count : Capacity), m_words((m_count + 63) / 64)
    {
    }

    // Any thread. Indices outside 0..count-1 are ignored.
    void mark(int32_t index)
    {
        if (index < 0 || index >= m_count)
            return;
        m_bits[index / 64].fetch_or(uint64_t{1} << (index % 64), std::memory_order_release);
        // Flagged after the mark: a take that clears the flag before this store finds it set
        // again at its next call, one that clears it after finds the mark.
        m_any.store(true, std::memory_order_release);
    }

    // The audio thread: calls apply(index) for every marked index, lowest first, and answers
    // whether there was any.
    template <class Apply>
    bool take(Apply&& apply)
    {
        // Most blocks find no mark: one plain load says so, sparing them the walk over the words
        // and its locked exchanges.
        if (!m_any.load(std::memory_order_relaxed) || !m_any.exchange(false, std::memory_order_acq_rel))
            return false;
        bool any = false;
        for (int32_t w = 0; w < m_words; ++w) {
            if (m_bits[w].load(std::memory_order_relaxed) == 0)
                continue;
            uint64_t bits = m_bits[w].exchange(0, std::memory_order_acquire);
            for (int32_t b = 0; bits; ++b, bits >>= 1)
                if (bits & 1u) {
                    apply(w * 64 + b);
                    any = true;
                }
        }
        return any;
    }

    void clear()
    {
        for (int32_t w = 0; w < m_words; ++w)
            m_bits[w].store(0, std::memory_order_relaxed);
        m_any.store(false, std::memory_order_relaxed);
    }

private:
    const int32_t m_count;
    const int32_t m_words;
    std::atomic<uint64_t> m_bits[(Capacity + 63) / 64] = {};
    std::atomic<bool> m_any{false}; // set by every mark, cleared by the take that walks the words
};

template <int32_t Count>
using PendingParameters = PendingMarks<Count>;

// A normalised value as a module may use it: clamped to 0..1, NaN as 0.
inline float unitValue(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

} // namespace Vesk::Z6
