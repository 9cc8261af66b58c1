/*
 * Each buffer sits on two links: allocationLink, which freeAll walks to delete it, and listLink,
 * which carries it from the hand-over list to the free list. Being taken or given back never
 * changes the first, so a buffer still in use is deleted with the rest.
 */
#include "engine/instruments/models/RealtimeBufferCache.h"

#include "engine/core/base/EngineLog.h"

#include <algorithm>
#include <cstring>

namespace Vesk::Z6 {

RealtimeBufferCache::~RealtimeBufferCache() { freeAll(); }

void RealtimeBufferCache::freeAll()
{
    while (Buffer* b = m_chain) {
        m_chain = b->allocationLink;
        delete[] b->data;
        delete b;
    }
    m_handOver.store(nullptr, std::memory_order_relaxed);
    m_freeList = nullptr;
    m_free = 0;
    m_allocated = 0;
}

void RealtimeBufferCache::configure(int32_t size, int32_t wanted)
{
    size = std::max(size, 0);
    if (size != m_size) {
        freeAll();
        m_size = size;
    }
    m_wanted.store(std::max(wanted, 0), std::memory_order_relaxed);
    if (m_size > 0)
        topUp();
}

void RealtimeBufferCache::topUp()
{
    const int32_t wanted = m_wanted.load(std::memory_order_relaxed);
    // A waiting list must not be overwritten: its buffers would count as allocated but never reach
    // take.
    if (m_size <= 0 || m_allocated >= wanted || m_handOver.load(std::memory_order_acquire))
        return;
    const int32_t count = wanted - m_allocated;
    Buffer* list = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        auto* b = new Buffer;
        b->data = new float[static_cast<size_t>(m_size)]();
        b->length = m_size;
        b->allocationLink = m_chain;
        m_chain = b;
        b->listLink = list;
        list = b;
    }
    m_allocated = wanted;
    // Release pairs with the acquire in take, so the links, data and lengths written above are
    // visible with the list.
    m_handOver.store(list, std::memory_order_release);
    engineLog(LogMask::Lifetime, "RealtimeBufferCache assigned %d new buffers", count);
}

RealtimeBufferCache::Buffer* RealtimeBufferCache::take()
{
    // Tested before a waiting list is adopted: after configure(512, 10) the first take sees 0 free
    // and raises wanted to 11.
    if (m_free < kSpare)
        m_wanted.fetch_add(1, std::memory_order_relaxed);
    if (!m_freeList) {
        Buffer* list = m_handOver.exchange(nullptr, std::memory_order_acquire);
        for (Buffer* b = list; b; b = b->listLink)
            ++m_free;
        m_freeList = list;
    }
    Buffer* b = m_freeList;
    if (!b)
        return nullptr;
    m_freeList = b->listLink;
    b->listLink = nullptr;
    --m_free;
    return b;
}

void RealtimeBufferCache::giveBack(Buffer* b)
{
    if (!b)
        return;
    b->listLink = m_freeList;
    m_freeList = b;
    ++m_free;
}

} // namespace Vesk::Z6
