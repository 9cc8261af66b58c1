#pragma once
// Hands a whole value from one writer thread (an editor, a state restore) to the audio
// thread without a lock: a triple buffer. The writer fills its back copy and publishes it;
// the audio thread takes the newest published copy when it starts its work and reads it
// undisturbed. Neither side ever waits, and nothing is allocated after construction.

#include <atomic>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

template <class T>
class LatestValue {
public:
    explicit LatestValue(const T& initial = T()) : m_slots{initial, initial, initial} {}
    LatestValue(const LatestValue&) = delete;
    LatestValue& operator=(const LatestValue&) = delete;

    // Writer side.
    T& back() { return m_slots[m_back]; }
    void publish()
    {
        const int old = m_middle.exchange(m_back | kFresh, std::memory_order_acq_rel);
        m_back = old & kIndex;
    }

    // Reader side: takes the newest published value, if there is one.
    bool take()
    {
        if (!(m_middle.load(std::memory_order_acquire) & kFresh))
            return false;
        const int old = m_middle.exchange(m_front, std::memory_order_acq_rel);
        m_front = old & kIndex;
        return true;
    }
    const T& front() const { return m_slots[m_front]; }

private:
    static constexpr int kIndex = 3;
    static constexpr int kFresh = 4;

    T m_slots[3];
    int m_back = 0;  // the writer's
    int m_front = 1; // the reader's
    std::atomic<int> m_middle{2};
};

// A value too big to hand over by copy, handed over as a pointer through LatestValue: the
// writer publishes a fresh copy and owns every copy it published, freeing one only when it
// comes back into the writer's slot (the reader has let go of it). The writer allocates; the
// reader never does. front() is null until the first publish.
template <class T>
class LatestCopy {
public:
    // Writer side.
    void publish(const T& value)
    {
        T*& slot = m_live.back();
        for (auto it = m_owned.begin(); it != m_owned.end(); ++it)
            if (it->get() == slot) {
                m_owned.erase(it);
                break;
            }
        auto next = std::make_unique<T>(value);
        slot = next.get();
        m_owned.push_back(std::move(next));
        m_live.publish();
    }

    // Reader side.
    bool take() { return m_live.take(); }
    const T* front() const { return m_live.front(); }

private:
    LatestValue<T*> m_live{nullptr};
    std::vector<std::unique_ptr<T>> m_owned;
};

} // namespace Vesk::Z6
