#pragma once
// MIDI from the editor's on-screen keyboard to the audio thread: a ring of 32 three-byte
// messages with one producer (the UI thread) and one consumer (the audio thread). Each index
// is written by one side only; an entry is filled before the write index moves past it and
// read before the read index does, so neither side ever sees a half-written message and a
// full ring refuses instead of overwriting what the consumer may be reading.

#include <atomic>
#include <cstdint>
#include <cstring>

class AsyncMidiRing {
public:
    static constexpr int32_t Size = 32;
    static constexpr int32_t Capacity = Size - 1;

    // Producer: copies three bytes. False, storing nothing, when Capacity messages wait.
    bool post(const uint8_t* bytes)
    {
        const int32_t write = m_write.load(std::memory_order_relaxed);
        const int32_t next = write == Size - 1 ? 0 : write + 1;
        if (next == m_read.load(std::memory_order_acquire))
            return false;
        std::memcpy(m_entries[write], bytes, 3);
        m_write.store(next, std::memory_order_release);
        return true;
    }

    // Consumer: hands every waiting message to deliver(const uint8_t*), oldest first.
    template <class Deliver>
    void drain(Deliver&& deliver)
    {
        int32_t read = m_read.load(std::memory_order_relaxed);
        const int32_t write = m_write.load(std::memory_order_acquire);
        while (read != write) {
            uint8_t message[3];
            std::memcpy(message, m_entries[read], 3);
            read = read == Size - 1 ? 0 : read + 1;
            m_read.store(read, std::memory_order_release);
            deliver(static_cast<const uint8_t*>(message));
        }
    }

    // Whether any message waits: the consumer's quick look, one load and a compare.
    bool anyWaiting() const
    {
        return m_write.load(std::memory_order_acquire) != m_read.load(std::memory_order_relaxed);
    }

    int32_t waiting() const
    {
        const int32_t n = m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire);
        return n < 0 ? n + Size : n;
    }

    // Drops what waits. Only while neither side runs (prepare, with the host not processing).
    void reset()
    {
        m_read.store(0, std::memory_order_relaxed);
        m_write.store(0, std::memory_order_release);
    }

private:
    uint8_t m_entries[Size][3] = {};
    std::atomic<int32_t> m_write{0};
    std::atomic<int32_t> m_read{0};
};
