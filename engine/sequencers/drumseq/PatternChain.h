#pragma once
// Which of the drum sequencer's patterns play one after another, and in which order: each
// pattern carries its order number in the chain, or -1. Playback changes the chain on the
// audio thread; an editor reads it at any time, so every entry is a relaxed atomic and a
// reader may catch the chain mid-change.

#include "engine/core/base/RelaxedAtomic.h"

#include <cstdint>

namespace Vesk::Z6 {

class PatternChain {
public:
    static constexpr int32_t kSlots = 16;

    PatternChain() { clear(); }

    int32_t count() const;
    void clear();
    // The pattern gets the next order number: it joins the chain or moves to its end.
    void append(int32_t pattern);
    void remove(int32_t pattern);
    bool contains(int32_t pattern) const { return valid(pattern) && m_order[pattern].get() >= 0; }
    // The chained patterns in ascending number into out (kSlots entries); answers the count.
    int32_t chained(int32_t* out) const;
    // The pattern after c: the next higher order number, else the lowest; c for an empty chain.
    int32_t next(int32_t current) const;
    int32_t order(int32_t pattern) const { return valid(pattern) ? m_order[pattern].get() : -1; }

    RelaxedAtomic<bool> ordered{true};

private:
    static bool valid(int32_t p) { return p >= 0 && p < kSlots; }

    RelaxedAtomic<int32_t> m_order[kSlots];
    RelaxedAtomic<int32_t> m_nextOrder{0};
};

} // namespace Vesk::Z6
