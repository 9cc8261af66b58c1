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
// Lock-free and allocation-free; Count is the module's parameter count.

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

template <int32_t Count>
class PendingParameters {
    static_assert(Count > 0, "a module with parameters");
    static constexpr int32_t kWords = (Count + 63) / 64;

public:
    // Any thread. Indices outside 0..Count-1 are ignored.
    void mark(int32_t index)
    {
        if (index < 0 || index >= Count)
            return;
        m_words[index / 64].fetch_or(uint64_t{1} << (index % 64), std::memory_order_release);
    }

    // The audio thread: calls apply(index) for every marked index, lowest first, and answers
    // whether there was any.
    template <class Apply>
    bool take(Apply&& apply)
    {
        bool any = false;
        for (int32_t w = 0; w < kWords; ++w) {
            uint64_t bits = m_words[w].exchange(0, std::memory_order_acquire);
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
        for (auto& word : m_words)
            word.store(0, std::memory_order_relaxed);
    }

private:
    std::atomic<uint64_t> m_words[kWords] = {};
};

// A normalised value as a module may use it: clamped to 0..1, NaN as 0.
inline float unitValue(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

} // namespace Vesk::Z6
