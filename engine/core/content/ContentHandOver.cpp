#include "engine/core/content/ContentHandOver.h"

#include "engine/core/content/Content.h"
#include "engine/core/content/Z6ContentItem.h"

namespace Vesk::Z6 {

namespace {

// Offered for "no content"; never dereferenced.
uint8_t s_noneMarker;
Z6ContentItem* const kNone = reinterpret_cast<Z6ContentItem*>(&s_noneMarker);

void letGo(Z6ContentItem* item)
{
    if (item && item != kNone)
        Z6ContentItem::release(item);
}

} // namespace

ContentHandOver::~ContentHandOver()
{
    letGo(m_offer.exchange(nullptr));
    letGo(m_current);
    for (Z6ContentItem*& item : m_retired) {
        letGo(item);
        item = nullptr;
    }
}

void ContentHandOver::offer(Z6ContentItem* item)
{
    letGo(m_offer.exchange(item ? item : kNone, std::memory_order_acq_rel));
}

bool ContentHandOver::take()
{
    if (!m_offer.load(std::memory_order_acquire))
        return false;
    int32_t free = -1;
    for (int32_t i = 0; i < kRetiredSlots && free < 0; ++i)
        if (!m_retired[i])
            free = i;
    if (m_current && free < 0)
        return false; // the retired list is full: the offer waits
    Z6ContentItem* item = m_offer.exchange(nullptr, std::memory_order_acq_rel);
    if (!item)
        return false;
    if (m_current) {
        m_retired[free] = m_current;
        m_retiredCount.fetch_add(1, std::memory_order_relaxed);
    }
    m_current = item == kNone ? nullptr : item;
    return true;
}

bool ContentHandOver::giveBack(Z6ContentItem* item)
{
    if (m_manager && item->owner == m_manager)
        return m_manager->releaseFromAudioThread(item);
    // Not the manager's: nothing can take it off this thread; it stays retired until the
    // destructor lets it go.
    return false;
}

} // namespace Vesk::Z6
