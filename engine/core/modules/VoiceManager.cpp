/*
 * Hands out preallocated voices by moving their nodes between a singly linked free list and a
 * doubly linked active list, newest first. The limits are atomics that another thread may set, but
 * the lists and the active count are plain data without a lock. Taking a voice tests no limit;
 * belowLimit answers that separately.
 */
#include "engine/core/modules/VoiceManager.h"

#include "engine/core/modules/VoiceUser.h" // the pool steals through the voice's user: one concern

#include <cstring>

namespace Vesk::Z6 {

Z6VoiceManager::Z6VoiceManager(Voices when)
{
    if (when == Voices::Now)
        reserveVoices();
}

bool Z6VoiceManager::reserveVoices()
{
    if (m_blocks)
        return true;
    const size_t bytes = static_cast<size_t>(kVoiceCount) * Z6Voice::kBytes;
    auto* blocks = static_cast<uint8_t*>(::operator new (bytes, std::align_val_t{64}, std::nothrow));
    if (!blocks)
        return false;
    // Zeroes the blocks before construction, so the storage behind each record starts as zeros
    // too.
    std::memset(blocks, 0, bytes);
    for (int32_t i = 0; i < kVoiceCount; ++i) {
        auto* voice = new (blocks + static_cast<size_t>(i) * Z6Voice::kBytes) Z6Voice;
        voice->nodeIndex = i;
        m_nodes[i].voice = voice;
        m_nodes[i].next = i + 1 < kVoiceCount ? &m_nodes[i + 1] : nullptr;
    }
    m_blocks = blocks;
    m_freeList = &m_nodes[0];
    return true;
}

Z6VoiceManager::~Z6VoiceManager()
{
    if (!m_blocks)
        return;
    // The destructor is virtual, so a voice rebuilt by become is destroyed as its own type.
    for (VoiceNode& n : m_nodes)
        n.voice->~Z6Voice();
    ::operator delete (m_blocks, std::align_val_t{64});
}

void Z6VoiceManager::setPolyphonyLimit(int32_t n)
{
    if (n < 1)
        n = 1;
    if (n > kVoiceCount)
        n = kVoiceCount;
    // Lowering the limit ends no voice; it only changes what belowLimit answers.
    m_polyphonyLimit.store(n, std::memory_order_relaxed);
    updateEffectiveLimit();
}

Z6Voice* Z6VoiceManager::takeFreeVoice(Z6VoiceUser* owner)
{
    VoiceNode* n = m_freeList;
    if (!n)
        return nullptr;
    // The free list's next must be read before the node is linked into the active list, which uses
    // the same field.
    m_freeList = n->next;
    n->previous = nullptr;
    n->next = m_activeList;
    if (m_activeList)
        m_activeList->previous = n;
    m_activeList = n;
    n->active = true;
    ++m_activeCount;
    n->owner = owner;
    n->voice->owner = owner;
    return n->voice;
}

VoiceNode* Z6VoiceManager::quietestActive()
{
    VoiceNode* best = m_activeList;
    for (VoiceNode* n = best ? best->next : nullptr; n; n = n->next)
        if (n->voice->level < best->voice->level) // strictly lower: the newer wins ties
            best = n;
    return best;
}

void Z6VoiceManager::setOwner(Z6Voice* voice, Z6VoiceUser* owner)
{
    if (!voice || voice->nodeIndex < 0 || voice->nodeIndex >= kVoiceCount)
        return;
    m_nodes[voice->nodeIndex].owner = owner;
    voice->owner = owner;
}

void Z6VoiceManager::freeVoice(Z6Voice* voice)
{
    if (!voice || voice->nodeIndex < 0 || voice->nodeIndex >= kVoiceCount)
        return;
    // The voice's index leads straight to its node, so no list is searched.
    VoiceNode* n = &m_nodes[voice->nodeIndex];
    if (!n->active)
        return; // already free: a second return must not corrupt the lists
    voice->owner = nullptr;
    n->owner = nullptr;
    --m_activeCount;
    if (n->previous)
        n->previous->next = n->next;
    else
        m_activeList = n->next;
    if (n->next)
        n->next->previous = n->previous;
    n->active = false;
    n->previous = nullptr;
    n->next = m_freeList;
    m_freeList = n;
}

void Z6VoiceManager::applyCpuLimit(bool overloaded, bool moderate, int32_t /*frames*/)
{
    if (!overloaded) {
        m_cpuLimit.store(kVoiceCount, std::memory_order_relaxed);
    } else if (m_activeCount <= kMinimumCpuLimit) {
        // With 16 or fewer voices active, none is ended and the limit stays at 16.
        m_cpuLimit.store(kMinimumCpuLimit, std::memory_order_relaxed);
    } else {
        if (VoiceNode* quiet = quietestActive()) {
            Z6Voice* voice = quiet->voice;
            Z6VoiceUser* owner = voice->owner;
            if (moderate && owner) {
                owner->releaseVoice(voice, nullptr); // the owner ends it its own way
            } else {
                // freeVoice updates only the pool's lists and clears the owner, so the owner is
                // told first.
                if (owner)
                    owner->detachVoice(voice);
                freeVoice(voice);
            }
        }
        // The count is read after the release: if one of 40 voices was stolen, the limit becomes
        // 39. A voice its owner has not yet given back still counts.
        m_cpuLimit.store(m_activeCount, std::memory_order_relaxed);
    }
    updateEffectiveLimit();
}

} // namespace Vesk::Z6
