#pragma once
// A module's list of content items waiting to be let go: a player that replaces a sample
// while voices may still read the old one appends the old one here, and gives every item
// back in one go when it is destroyed (its voices are gone by then). Release follows the
// items' own rule (Z6ContentItem::release): a listed item goes to its manager's deferred
// unload, an unlisted one is deleted.
//
// Threads: append allocates a node and runs where the owner replaces its content (the UI
// thread); clear runs where the owner is destroyed. The audio thread never touches it.

#include <cstdint>

namespace Vesk::Z6 {

class Z6ContentItem;

class ContentList {
public:
    ContentList();
    ~ContentList(); // clears
    ContentList(const ContentList&) = delete;
    ContentList& operator=(const ContentList&) = delete;

    // Keeps the item (the caller's reference passes to the list). A null item is ignored.
    void append(Z6ContentItem* item);
    // Gives back every item held and empties the list; it stays usable.
    void clear();

    int32_t size() const { return m_count; }

private:
    struct Node {
        Z6ContentItem* item = nullptr;
        Node* next = nullptr;
    };
    Node* m_head = nullptr; // always ends in an empty tail node
    Node* m_tail = nullptr;
    int32_t m_count = 0;
};

} // namespace Vesk::Z6
