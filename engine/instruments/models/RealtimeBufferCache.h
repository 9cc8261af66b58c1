#pragma once
// A pool of equal float buffers for an audio thread that must never allocate: the idle path
// allocates (topUp) and hands its new buffers over as a whole list; the audio thread takes
// buffers from its free list and gives them back there, adopting the handed-over list when
// its own runs empty, and asks for more by raising the wanted count.
//
// Threads: configure and the destructor while no block runs; topUp on the idle path; take,
// giveBack and the counts on the audio thread. The two meet only at the hand-over list
// (published by topUp while it is empty, taken whole by the audio thread) and the wanted
// count.

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class RealtimeBufferCache {
public:
    struct Buffer {
        Buffer* allocationLink = nullptr; // the chain of every buffer the cache made
        Buffer* listLink = nullptr;       // the hand-over or free list
        float* data = nullptr;
        int32_t length = 0;
    };
    static constexpr int32_t kSpare = 8;

    RealtimeBufferCache() = default;
    virtual ~RealtimeBufferCache();
    RealtimeBufferCache(const RealtimeBufferCache&) = delete;
    RealtimeBufferCache& operator=(const RealtimeBufferCache&) = delete;

    // A new size frees every buffer (none may be in use then) and empties the lists; the
    // wanted count is stored; with a size above 0 topUp runs.
    void configure(int32_t size, int32_t wanted);
    // Idle path: allocates up to the wanted count and hands the new buffers over, unless an
    // earlier hand-over is still waiting.
    void topUp();

    // Audio thread: a buffer (holding what its last user left), or null when none is free yet (the next topUp brings
    // one). Fewer than kSpare free buffers raise the wanted count by one.
    Buffer* take();
    void giveBack(Buffer* buffer);

    int32_t size() const { return m_size; }
    int32_t allocated() const { return m_allocated; }
    int32_t freeCount() const { return m_free; }
    int32_t wanted() const { return m_wanted.load(std::memory_order_relaxed); }

private:
    void freeAll();

    int32_t m_size = 0;
    int32_t m_allocated = 0;          // the idle path's
    std::atomic<int32_t> m_wanted{0}; // raised by the audio thread
    Buffer* m_chain = nullptr;        // the idle path's
    std::atomic<Buffer*> m_handOver{nullptr};
    Buffer* m_freeList = nullptr; // the audio thread's
    int32_t m_free = 0;
};

} // namespace Vesk::Z6
