#pragma once
// Edits that reach the processor off the UI thread (changes the DSP makes on the audio
// thread), kept until the next UI-thread tick hands them to the host's component handler:
// VST 3 hosts take begin, perform and end edit on their UI thread only.
//
// One producer (the thread that runs process) and one consumer (the UI thread), no lock and
// no allocation after reset. Perform edits of one parameter that pile up between two ticks
// collapse into one carrying the latest value, so the queue cannot overflow from value
// changes; a begin or end edit that finds the queue full is dropped.

#include <atomic>
#include <cstdint>
#include <memory>

namespace veskVst {

class HostEditQueue {
public:
    enum class Kind : uint8_t { Begin, Perform, End };
    struct Edit {
        Kind kind;
        int32_t index;
        float value;
    };

    // UI thread, while nothing is pushed: room for parameterCount parameters.
    void reset(int32_t parameterCount);
    // Producer side. False when the edit was dropped.
    bool push(Kind kind, int32_t index, float value = 0.0f);
    // Consumer side: hands every queued edit to f, in order; answers how many.
    template <class F>
    int drain(F&& f)
    {
        int count = 0;
        Edit edit{};
        while (pop(edit)) {
            f(edit);
            ++count;
        }
        return count;
    }
    bool empty() const { return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire); }
    int32_t capacity() const { return static_cast<int32_t>(m_mask + 1); }

private:
    bool pop(Edit& edit);
    bool enqueue(const Edit& edit);

    std::unique_ptr<Edit[]> m_ring;
    uint32_t m_mask = 0;
    std::atomic<uint32_t> m_head{0}; // next to read (consumer)
    std::atomic<uint32_t> m_tail{0}; // next to write (producer)
    int32_t m_parameterCount = 0;
    std::unique_ptr<std::atomic<float>[]> m_latest;
    std::unique_ptr<std::atomic<bool>[]> m_pending;
};

} // namespace veskVst
