#pragma once
// A randomize series over a sequencer's edited pattern (RandomizeHistory): the pattern the
// series started from, which every new variation is drawn from again, and the variations to
// step back and forward through. Whether a series runs is the owner's to say: any other
// edit ends it, and the next randomize starts a new one. Not thread-safe: the editing
// thread owns it.

#include "engine/core/editing/RandomizeHistory.h"

#include <cstdint>
#include <cstring>

namespace Vesk::Z6 {

template <class Pattern>
class RandomizeSeries {
public:
    explicit RandomizeSeries(int32_t capacity) : m_history(capacity, static_cast<int32_t>(sizeof(Pattern))) {}

    // Starts a series from the pattern as it is: its first snapshot and first step.
    void start(const Pattern& pattern)
    {
        m_history.restart(&pattern);
        m_history.push(&pattern);
    }
    // The pattern the series started from, copied over pattern; before any series pattern
    // stays as it is.
    void restoreFirst(Pattern& pattern) const
    {
        if (const uint8_t* first = m_history.firstSnapshot())
            std::memcpy(static_cast<void*>(&pattern), first, sizeof pattern);
    }
    // A new variation; the steps forward are dropped.
    void push(const Pattern& pattern) { m_history.push(&pattern); }
    // The variation one step back or forward into pattern; false, pattern untouched, when
    // there is none that way.
    bool step(bool forward, Pattern& pattern)
    {
        if (steps(forward) <= 0)
            return false;
        return forward ? m_history.forward(&pattern) : m_history.back(&pattern);
    }
    int32_t steps(bool forward) const { return forward ? m_history.forwardCount() : m_history.backCount(); }

    const RandomizeHistory& history() const { return m_history; }

private:
    RandomizeHistory m_history;
};

} // namespace Vesk::Z6
