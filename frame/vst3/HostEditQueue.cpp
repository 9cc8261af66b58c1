/*
 * Passes edits through a ring buffer whose head and tail keep counting up and are masked only to
 * pick a slot. A perform edit has its value outside the ring: push stores it per parameter, a flag
 * says whether an entry is already waiting, and pop fetches the newest value. Until reset has run,
 * push answers false.
 */
#include "frame/vst3/HostEditQueue.h"

namespace veskVst {

void HostEditQueue::reset(int32_t parameterCount)
{
    m_parameterCount = parameterCount > 0 ? parameterCount : 0;
    // Room for one pending value per parameter plus a margin for begin and end edits.
    uint32_t size = 256;
    // Powers of two only, so that m_mask can replace a modulo: 100 parameters ask for 456 and get
    // 512 slots.
    while (size < static_cast<uint32_t>(m_parameterCount) * 2 + 256)
        size <<= 1;
    m_ring.reset(new Edit[size]);
    m_mask = size - 1;
    m_head.store(0, std::memory_order_relaxed);
    m_tail.store(0, std::memory_order_relaxed);
    m_latest.reset(new std::atomic<float>[static_cast<std::size_t>(m_parameterCount)]);
    m_pending.reset(new std::atomic<bool>[static_cast<std::size_t>(m_parameterCount)]);
    for (int32_t i = 0; i < m_parameterCount; ++i) {
        m_latest[static_cast<std::size_t>(i)].store(0.0f, std::memory_order_relaxed);
        m_pending[static_cast<std::size_t>(i)].store(false, std::memory_order_relaxed);
    }
}

bool HostEditQueue::enqueue(const Edit& edit)
{
    if (!m_ring)
        return false;
    const uint32_t tail = m_tail.load(std::memory_order_relaxed);
    // The unsigned difference stays right when the counters wrap; with 512 slots, 512 unread edits
    // mean full.
    if (tail - m_head.load(std::memory_order_acquire) > m_mask)
        return false;
    m_ring[tail & m_mask] = edit;
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
}

bool HostEditQueue::push(Kind kind, int32_t index, float value)
{
    if (kind == Kind::Perform && index >= 0 && index < m_parameterCount) {
        const auto i = static_cast<std::size_t>(index);
        // Value before flag, the reverse of pop: if the exchange still sees true, the consumer's
        // clear comes later and its load finds this value.
        m_latest[i].store(value, std::memory_order_seq_cst);
        // Already queued: the consumer will read the value just stored.
        if (m_pending[i].exchange(true, std::memory_order_seq_cst))
            return true;
        if (enqueue(Edit{kind, index, value}))
            return true;
        // The flag must fall again, or later values would count as queued with no entry to deliver
        // them.
        m_pending[i].store(false, std::memory_order_release);
        return false;
    }
    return enqueue(Edit{kind, index, value});
}

bool HostEditQueue::pop(Edit& edit)
{
    const uint32_t head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire))
        return false;
    edit = m_ring[head & m_mask];
    // Released only after the copy, since the producer may then overwrite the slot.
    m_head.store(head + 1, std::memory_order_release);
    if (edit.kind == Kind::Perform && edit.index >= 0 && edit.index < m_parameterCount) {
        const auto i = static_cast<std::size_t>(edit.index);
        // Clear first: a value stored after this queues the parameter again.
        m_pending[i].store(false, std::memory_order_seq_cst);
        edit.value = m_latest[i].load(std::memory_order_seq_cst);
    }
    return true;
}

} // namespace veskVst
