#pragma once
// The 64 most recent note triggers of a sequencer's step engine, to block a second trigger
// of the same event and note within 50 ms. A fixed ring: no allocation, fit for the audio
// thread, which alone uses it.

#include <cstdint>

namespace Vesk::Z6 {

class TriggerHistory {
public:
    static constexpr int32_t kCapacity = 64;
    static constexpr float kWindow = 0.05f; // seconds

    enum Result : int32_t { NewTrigger = 0, DoubleTrigger = 1, OtherNote = 2 };

    // offset: the trigger's time in seconds from the start of the current block. Answers
    // DoubleTrigger when the same key fired the same note within the window (the caller
    // drops it), OtherNote when it fired another note (the entry takes the new one), else
    // records the trigger. nearest, when given, receives the smallest distance in seconds
    // to an earlier trigger of the key (100 when there is none).
    int32_t registerTrigger(float offset, int32_t key, int32_t note, float* nearest = nullptr);
    // Ages every entry by the block's length in seconds and drops those out of the window.
    void advance(float elapsed);
    void clear() { m_head = m_count = 0; }
    int32_t count() const { return m_count; }

private:
    struct Entry {
        int32_t key;
        int32_t note;
        float age; // seconds from the trigger to the start of the current block
    };
    Entry m_entries[kCapacity] = {};
    int32_t m_head = 0;
    int32_t m_count = 0;
};

} // namespace Vesk::Z6
