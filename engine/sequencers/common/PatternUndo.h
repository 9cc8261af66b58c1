#pragma once
// Undo and redo of a sequencer's bank of patterns, one UndoHistory per pattern. Before a
// pattern's first edit its state goes in once, as a step of its own, so the first edit can
// always be taken back; each edit then records the state after it. A pattern is a whole,
// fixed-size record, copied as bytes. Not thread-safe: the editing thread owns it.

#include "engine/core/editing/UndoHistory.h"

#include <cstdint>
#include <memory>

namespace Vesk::Z6 {

template <class Pattern, int32_t Count>
class PatternUndo {
public:
    PatternUndo()
    {
        for (auto& h : m_histories)
            h = std::make_unique<UndoHistory>(static_cast<int32_t>(sizeof(Pattern)));
    }

    // Whether the pattern's state before its first edit is in.
    bool begun(int32_t pattern) const { return m_begun[pattern]; }
    // Records the pattern's state before its first edit; later calls record nothing.
    void begin(int32_t pattern, const Pattern& state)
    {
        if (m_begun[pattern])
            return;
        m_histories[pattern]->push(&state, UndoHistory::kInitialGesture, pattern, true);
        m_begun[pattern] = true;
    }
    // Records the state after an edit; edits of one gesture merge into one step.
    void record(int32_t pattern, const Pattern& state, int32_t gesture)
    {
        m_histories[pattern]->push(&state, gesture, pattern, false);
    }

    bool canUndo(int32_t pattern) const { return m_histories[pattern]->canUndo(); }
    bool canRedo(int32_t pattern) const { return m_histories[pattern]->canRedo(); }
    // The state one step older (redo: newer) into state; false, state untouched, when
    // there is none.
    bool step(int32_t pattern, bool redo, Pattern& state)
    {
        UndoHistory& h = *m_histories[pattern];
        return redo ? h.redo(&state) : h.undo(&state);
    }

    const UndoHistory& history(int32_t pattern) const { return *m_histories[pattern]; }

private:
    std::unique_ptr<UndoHistory> m_histories[Count];
    bool m_begun[Count] = {};
};

} // namespace Vesk::Z6
