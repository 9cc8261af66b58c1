/*
 * Keeps items in a singly linked list whose last node is an empty placeholder, so append fills
 * that node without a special case for an empty list.
 */
#include "engine/core/content/ContentList.h"

#include "engine/core/content/Z6ContentItem.h"

namespace Vesk::Z6 {

ContentList::ContentList() : m_head(new Node), m_tail(m_head) {}

ContentList::~ContentList()
{
    clear();
    delete m_head;
}

void ContentList::append(Z6ContentItem* item)
{
    if (!item)
        return;
    // The empty tail takes the item and a fresh empty node follows it.
    auto* fresh = new Node;
    m_tail->item = item;
    m_tail->next = fresh;
    m_tail = fresh;
    ++m_count;
}

void ContentList::clear()
{
    Node* node = m_head;
    while (node) {
        Node* next = node->next;
        Z6ContentItem::release(node->item);
        // The tail survives as the new head; its null item makes the release above a no-op.
        if (node != m_tail)
            delete node;
        node = next;
    }
    m_tail->item = nullptr;
    m_tail->next = nullptr;
    m_head = m_tail;
    m_count = 0;
}

} // namespace Vesk::Z6
