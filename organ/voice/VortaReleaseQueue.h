#pragma once
// The engine's queue of content releases: the audio side appends the content code of an
// item it no longer uses, the idle path releases the oldest once no sounding voice still
// carries it. One producer, one consumer, a fixed ring: appending never allocates.

#include <atomic>
#include <cstdint>

class VortaReleaseQueue {
public:
    static constexpr uint32_t kCapacity = 4096;

    // Audio side. False when the ring is full (the use then stays counted: the item is kept
    // loaded, nothing is freed early).
    bool push(int32_t code)
    {
        const uint32_t w = m_write.load(std::memory_order_relaxed);
        if (w - m_read.load(std::memory_order_acquire) >= kCapacity)
            return false;
        m_codes[w % kCapacity] = code;
        m_write.store(w + 1, std::memory_order_release);
        return true;
    }

    // Idle side: the oldest code, if any.
    bool front(int32_t& code) const
    {
        const uint32_t r = m_read.load(std::memory_order_relaxed);
        if (r == m_write.load(std::memory_order_acquire))
            return false;
        code = m_codes[r % kCapacity];
        return true;
    }
    void pop() { m_read.store(m_read.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    bool empty() const { return m_read.load(std::memory_order_acquire) == m_write.load(std::memory_order_acquire); }
    uint32_t size() const { return m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire); }

private:
    int32_t m_codes[kCapacity] = {};
    std::atomic<uint32_t> m_write{0};
    std::atomic<uint32_t> m_read{0};
};
