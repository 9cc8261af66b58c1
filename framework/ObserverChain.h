#pragma once
// A module has one observer place; the chain fills it and fans every notification out to
// several observers (the router, the editor's dispatcher, widget connections).
//
// Parameter values set on a thread other than the UI thread (the host's audio thread) are
// parked, the last value per parameter winning, and delivered at the module's next idle on
// the UI thread; observers that want immediate delivery get them at once. Everything on
// the notification path is lock-free and allocation-free: the list only grows, freed slots
// are reused, and parked values live in a fixed array of atomics.

#include "framework/Observer.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vesk {
namespace Z6 {

class Z6ObserverChain : public vqObserver {
public:
    // Slots for the module's total parameter count; nothing parked.
    explicit Z6ObserverChain(vqDSP* module);
    // Frees the nodes; the observers themselves belong to others.
    ~Z6ObserverChain() override;
    Z6ObserverChain(const Z6ObserverChain&) = delete;
    Z6ObserverChain& operator=(const Z6ObserverChain&) = delete;

    // The module's chain, created and installed when the module has no observer yet; null
    // when the module is null or observed by something that is not a chain. UI thread.
    static Z6ObserverChain* of(vqDSP* module);

    // Adds an observer, reusing a free slot when there is one. UI thread.
    void addProxy(vqObserver* observer);
    // Frees every slot that holds the observer; the node stays for reuse. A notification
    // already under way may still reach it once, so detach before deleting what it calls.
    void removeProxy(vqObserver* observer);

    void notify(vqDSP* source, int32_t kind, int32_t index, float value, void* data, int32_t extra) override;
    // Delivers the parked values in index order to the observers that did not get them at
    // once. UI thread.
    void idle() override;
    bool wantsImmediate() override { return false; }

    vqDSP* module() const { return m_module; }
    // Number of list nodes, free ones included.
    int32_t nodeCount() const;

private:
    struct Node {
        std::atomic<Node*> next{nullptr};
        std::atomic<vqObserver*> observer{nullptr};
    };

    static constexpr float kNothingParked = -1.0f;

    std::atomic<Node*> m_head{nullptr};
    vqDSP* const m_module;
    const int32_t m_slotCount;
    std::atomic<bool> m_pending{false};
    std::unique_ptr<std::atomic<float>[]> m_parked;
};

} // namespace Z6
} // namespace Vesk

// The observer a party plants in a module's chain to hear that module and forward to its
// own target. After the module's release notice it forwards nothing more.
class vqDSPProxy : public vqObserver {
public:
    vqDSPProxy() = default;
    explicit vqDSPProxy(vqDSP* module, vqObserver* target = nullptr);
    // Detaches.
    ~vqDSPProxy() override;
    vqDSPProxy(const vqDSPProxy&) = delete;
    vqDSPProxy& operator=(const vqDSPProxy&) = delete;

    void setModule(vqDSP* module) { m_module.store(module, std::memory_order_release); }
    vqDSP* module() const { return m_module.load(std::memory_order_acquire); }
    void setTarget(vqObserver* target) { m_target.store(target, std::memory_order_release); }
    vqObserver* target() const { return m_target.load(std::memory_order_acquire); }

    // Joins the module's chain, creating the chain when the module has none. UI thread.
    void attach();
    // Leaves the module's chain. UI thread.
    void detach();

    void notify(vqDSP* source, int32_t kind, int32_t index, float value, void* data, int32_t extra) override;
    void idle() override;
    bool wantsImmediate() override { return false; }

private:
    std::atomic<vqDSP*> m_module{nullptr};
    std::atomic<vqObserver*> m_target{nullptr};
};
