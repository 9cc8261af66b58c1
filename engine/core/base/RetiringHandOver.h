#pragma once
// Whole objects (a loaded sample with its analyses, a loop with its slice list) handed from a
// data thread to the audio thread, and back for freeing. The data thread offers the next
// object; the audio thread takes it at a block's start, but only while it has a slot to park
// the object it replaces; a parked object goes back to the data thread once no voice plays it,
// and the data thread frees what came back. Nothing is freed while a voice may read it, and
// the audio thread never frees.

#include <algorithm>
#include <atomic>
#include <vector>

namespace Vesk::Z6 {

template <class T, int Slots>
class RetiringHandOver {
public:
    // Data thread. An offer the audio thread never took was never played: it goes at once.
    void offer(T* next)
    {
        T* stale = m_offer.exchange(next);
        if (stale && stale != next)
            delete stale;
        freeReturned();
    }

    void freeReturned()
    {
        for (auto& slot : m_returned)
            delete slot.exchange(nullptr);
    }

    // Audio thread: parks what no voice plays any more for the data thread, and answers the
    // object to play from now on (current, or the one offered). inUse(object) tells whether
    // a voice still reads it.
    template <class InUse>
    T* take(T* current, InUse inUse)
    {
        for (T*& old : m_retired) {
            if (!old || inUse(old))
                continue;
            for (auto& slot : m_returned) {
                T* expected = nullptr;
                if (slot.compare_exchange_strong(expected, old)) {
                    old = nullptr;
                    break;
                }
            }
        }
        if (!m_offer.load(std::memory_order_relaxed))
            return current;
        T** free = nullptr;
        for (T*& slot : m_retired)
            if (!slot) {
                free = &slot;
                break;
            }
        if (!free)
            return current; // taken once a slot is free again
        T* next = m_offer.exchange(nullptr, std::memory_order_acquire);
        if (!next)
            return current;
        *free = current;
        return next;
    }

    // Once the audio thread has stopped: frees every object, current included, each once.
    void freeAll(T* current)
    {
        std::vector<T*> all{current, m_offer.exchange(nullptr)};
        for (T* t : m_retired)
            all.push_back(t);
        for (auto& slot : m_returned)
            all.push_back(slot.exchange(nullptr));
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        for (T* t : all)
            delete t;
        std::fill(std::begin(m_retired), std::end(m_retired), nullptr);
    }

private:
    std::atomic<T*> m_offer{nullptr};
    std::atomic<T*> m_returned[Slots] = {};
    T* m_retired[Slots] = {}; // audio thread: replaced, maybe still played
};

} // namespace Vesk::Z6
