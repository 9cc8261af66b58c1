/*
 * Fans a module's notifications out to a list of observers and moves parameter values from other
 * threads over to the UI thread. notify runs on the thread that made the change: it parks such
 * values in one atomic slot per parameter, and idle later sweeps the slots and delivers them.
 * vqDSPProxy is the entry a party puts in the list; it passes on what its own module reports until
 * the release notice clears its module pointer.
 */
#include "framework/ObserverChain.h"

#include "framework/UiThread.h"
#include "framework/vqDSP.h"

namespace Vesk {
namespace Z6 {

// The count is read once, so the module must know all its parameters when the chain is created; an
// index beyond it is passed on directly, whatever the thread.
Z6ObserverChain::Z6ObserverChain(vqDSP* module)
    : m_module(module), m_slotCount(module ? module->getParameterCount(true) : 0)
{
    if (m_slotCount > 0) {
        m_parked.reset(new std::atomic<float>[static_cast<size_t>(m_slotCount)]);
        for (int32_t i = 0; i < m_slotCount; ++i)
            m_parked[i].store(kNothingParked, std::memory_order_relaxed);
    }
}

Z6ObserverChain::~Z6ObserverChain()
{
    // Nodes are deleted only here, which is what lets the other methods walk the list without a
    // lock. No notification may be running by now.
    Node* node = m_head.load();
    while (node) {
        Node* next = node->next.load();
        if (m_head.compare_exchange_weak(node, next)) {
            delete node;
            node = next;
        }
        // On failure node holds the current head; try again with it.
    }
}

Z6ObserverChain* Z6ObserverChain::of(vqDSP* module)
{
    if (!module)
        return nullptr;
    if (vqObserver* existing = module->getObserver())
        return dynamic_cast<Z6ObserverChain*>(existing);
    auto* chain = new Z6ObserverChain(module);
    if (module->installObserver(chain))
        return chain;
    // The place was refused, so the new chain is dropped and the observer found there now is used,
    // provided it is a chain.
    delete chain;
    return dynamic_cast<Z6ObserverChain*>(module->getObserver());
}

void Z6ObserverChain::addProxy(vqObserver* observer)
{
    if (!observer)
        return;
    for (Node* node = m_head.load(); node; node = node->next.load()) {
        vqObserver* expected = nullptr;
        if (node->observer.load() == nullptr && node->observer.compare_exchange_strong(expected, observer))
            return;
    }
    Node* node = new Node;
    // Observer and next are set before the node is published at the head, so a walker that reaches
    // it finds both. On failure head holds the current head and next is set again.
    node->observer.store(observer);
    Node* head = m_head.load();
    do {
        node->next.store(head);
    } while (!m_head.compare_exchange_weak(head, node));
}

void Z6ObserverChain::removeProxy(vqObserver* observer)
{
    if (!observer)
        return;
    for (Node* node = m_head.load(); node; node = node->next.load()) {
        vqObserver* expected = observer;
        node->observer.compare_exchange_strong(expected, nullptr);
    }
}

int32_t Z6ObserverChain::nodeCount() const
{
    int32_t count = 0;
    for (Node* node = m_head.load(); node; node = node->next.load())
        ++count;
    return count;
}

void Z6ObserverChain::notify(vqDSP* source, int32_t kind, int32_t index, float value, void* data, int32_t extra)
{
    // With an empty list nothing is parked either, so an observer added later does not receive
    // this value.
    Node* head = m_head.load();
    if (!head)
        return;
    // Indices that are four-character codes ('mute', 'solo') fall outside the slots.
    const bool parked = kind == KindParameter && source == m_module && index >= 0 && index < m_slotCount
                        && !vesk::isUiThread();
    if (parked) {
        // Value first, flag second with release order: an idle that sees the flag also sees the
        // value.
        m_parked[index].store(value, std::memory_order_relaxed);
        m_pending.store(true, std::memory_order_release);
    }
    for (Node* node = head; node; node = node->next.load()) {
        vqObserver* observer = node->observer.load();
        if (!observer)
            continue;
        if (parked && !observer->wantsImmediate())
            continue;
        observer->notify(source, kind, index, value, data, extra);
    }
}

void Z6ObserverChain::idle()
{
    if (!m_head.load())
        return;
    // The flag is lowered before the sweep. Lowering it afterwards would strand a value parked
    // meanwhile in a slot already passed.
    if (!m_pending.exchange(false, std::memory_order_acq_rel))
        return;
    for (int32_t i = 0; i < m_slotCount; ++i) {
        // Taking the value and freeing the slot in one step: a value parked meanwhile is
        // either taken now or stays for the next idle (its flag is set again).
        const float value = m_parked[i].exchange(kNothingParked, std::memory_order_acq_rel);
        // Negated so that NaN is skipped along with the -1 mark.
        if (!(value >= 0.0f))
            continue;
        for (Node* node = m_head.load(); node; node = node->next.load()) {
            vqObserver* observer = node->observer.load();
            if (observer && !observer->wantsImmediate())
                observer->notify(m_module, KindParameter, i, value, nullptr, 0);
        }
    }
}

} // namespace Z6
} // namespace Vesk

// ---------------------------------------------------------------------------------------
// vqDSPProxy

vqDSPProxy::vqDSPProxy(vqDSP* module, vqObserver* target) : m_module(module), m_target(target) {}

vqDSPProxy::~vqDSPProxy() { detach(); }

void vqDSPProxy::attach()
{
    if (Vesk::Z6::Z6ObserverChain* chain = Vesk::Z6::Z6ObserverChain::of(module()))
        chain->addProxy(this);
}

void vqDSPProxy::detach()
{
    // Null after the release notice, so a proxy that outlives its module does not touch it here.
    vqDSP* observed = module();
    if (!observed)
        return;
    if (auto* chain = dynamic_cast<Vesk::Z6::Z6ObserverChain*>(observed->getObserver()))
        chain->removeProxy(this);
}

void vqDSPProxy::notify(vqDSP* source, int32_t kind, int32_t index, float value, void* data, int32_t extra)
{
    vqDSP* observed = module();
    if (!observed || source != observed)
        return;
    if (vqObserver* to = target())
        to->notify(source, kind, index, value, data, extra);
    // Cleared only after the target was told, so module() still answers during that call. The
    // target must not delete this proxy from within the release notice.
    if (kind == KindRelease)
        m_module.store(nullptr, std::memory_order_release);
}

void vqDSPProxy::idle()
{
    if (vqObserver* to = target())
        to->idle();
}
