#pragma once
// The way a player's loaded content reaches its audio thread. The patch's thread loads an
// item (a sample map, a sample, a file) and offers it; the audio thread takes the offer at
// its next block or event and makes it current. The item it replaces stays on a retired
// list while the player's voices may still read it, and then goes to the content manager's
// release queue: the audio thread neither frees nor waits.
//
// Threads: offer and the destructor on the patch's thread (the destructor when no block
// runs); take, releaseRetired and current on the audio thread.

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class Z6ContentItem;
class content;

class ContentHandOver {
public:
    static constexpr int32_t kRetiredSlots = 16;

    ContentHandOver() = default;
    ~ContentHandOver();
    ContentHandOver(const ContentHandOver&) = delete;
    ContentHandOver& operator=(const ContentHandOver&) = delete;

    void setManager(content* manager) { m_manager = manager; }

    // The patch's thread: item (the caller's reference passes over; null: no content)
    // becomes current at the audio thread's next take. An earlier offer nobody took yet was
    // never played and is let go here.
    void offer(Z6ContentItem* item);

    // The audio thread: takes an offer when the current item can be retired (the retired
    // list has room). True when the current item changed.
    bool take();
    // The audio thread: the first retired item that inUse(item) denies goes to the manager's
    // release queue (at most one per call).
    template <class InUse>
    void releaseRetired(InUse&& inUse)
    {
        for (Z6ContentItem*& item : m_retired) {
            if (!item || inUse(item))
                continue;
            if (!giveBack(item))
                return;
            item = nullptr;
            m_retiredCount.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
    }

    Z6ContentItem* current() const { return m_current; }
    int32_t retiredCount() const { return m_retiredCount.load(std::memory_order_relaxed); }

private:
    bool giveBack(Z6ContentItem* item);

    content* m_manager = nullptr;
    std::atomic<Z6ContentItem*> m_offer{nullptr}; // null: nothing offered; kNone: "no content"
    Z6ContentItem* m_current = nullptr;
    Z6ContentItem* m_retired[kRetiredSlots] = {};
    std::atomic<int32_t> m_retiredCount{0};
};

} // namespace Vesk::Z6
