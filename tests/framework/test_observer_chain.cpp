/*
 * Checks how a module's parameter changes reach its observers, depending on the thread that makes
 * them. A change on the UI thread goes to the chain's proxies at once. From another thread, only
 * proxies that want it immediately hear it straight away; for the others the latest value per
 * index is parked until the module's idle delivers it. The fixture attaches one recorder of each
 * sort, and the tests compare what the two heard. Further tests cover the proxy object that
 * forwards one module's notifications to a target, and the chain under two threads at once.
 */
#include "framework/ObserverChain.h"

#include "framework/FourCC.h"
#include "framework/UiThread.h"
#include "framework/vqDSP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using Vesk::Z6::Z6ObserverChain;

namespace {

const vqParameterInfo kTable[] = {
    {0, "A", 0, 0.0f, "A", nullptr, nullptr, 0, nullptr}, {1, "B", 0, 0.0f, "B", nullptr, nullptr, 0, nullptr},
    {2, "C", 0, 0.0f, "C", nullptr, nullptr, 0, nullptr}, {3, "D", 0, 0.0f, "D", nullptr, nullptr, 0, nullptr},
    {4, "E", 0, 0.0f, "E", nullptr, nullptr, 0, nullptr}, {5, "F", 0, 0.0f, "F", nullptr, nullptr, 0, nullptr},
    {6, "G", 0, 0.0f, "G", nullptr, nullptr, 0, nullptr}, {7, "H", 0, 0.0f, "H", nullptr, nullptr, 0, nullptr},
};

class Module : public vqDSP {
public:
    // Both counts match the eight rows of kTable, and the concurrent test relies on indexes 0 to 7
    // as well.
    Module() : vqDSP(nullptr, nullptr) { setupParameters(kTable, 8, 8); }
    // Lets a test raise notifications that are not parameter changes, such as a state change.
    void post(int32_t kind, int32_t index) { notifyObserver(kind, index, 0.0f); }
};

struct Heard {
    vqDSP* source;
    int32_t kind;
    int32_t index;
    float value;
};

// Thread-safe recorder: immediate observers are called from the audio thread.
class Recorder : public vqObserver {
public:
    explicit Recorder(bool immediate = false) : m_immediate(immediate) {}
    void notify(vqDSP* source, int32_t kind, int32_t index, float value, void*, int32_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heard.push_back({source, kind, index, value});
    }
    bool wantsImmediate() override { return m_immediate; }
    // Swapping under the lock empties the recorder, so each call returns only what arrived since
    // the one before, and the caller can read the result without holding the lock.
    std::vector<Heard> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Heard> out;
        out.swap(m_heard);
        return out;
    }

private:
    const bool m_immediate;
    std::mutex m_mutex;
    std::vector<Heard> m_heard;
};

// Joining before returning means that everything f did is finished and visible to the checks that
// follow.
template <class F>
void onAudioThread(F f)
{
    std::thread audio(f);
    audio.join();
}

class ObserverChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests set values directly and expect them to arrive at once, which holds only if
        // this thread is the recorded UI thread.
        ASSERT_TRUE(vesk::isUiThread());
        chain = Z6ObserverChain::of(&module);
        ASSERT_NE(chain, nullptr);
        chain->addProxy(&later);
        chain->addProxy(&immediate);
    }
    void TearDown() override
    {
        // The recorders are declared after the module and so destroyed before it; leaving the
        // chain here keeps it from pointing at dead objects.
        chain->removeProxy(&later);
        chain->removeProxy(&immediate);
    }

    Module module;
    Z6ObserverChain* chain = nullptr;
    Recorder later;
    Recorder immediate{true};
};

TEST_F(ObserverChainTest, AudioThreadValuesReachIdleOnceWithTheLastValue)
{
    onAudioThread([&] {
        module.setParameter(3, 0.1f);
        module.setParameter(3, 0.2f);
        module.setParameter(3, 0.3f);
    });
    EXPECT_TRUE(later.take().empty());
    // The immediate recorder hears all three changes, while the parked slot for index 3 is
    // overwritten twice and keeps 0.3.
    const std::vector<Heard> atOnce = immediate.take();
    ASSERT_EQ(atOnce.size(), 3u);
    EXPECT_FLOAT_EQ(atOnce[2].value, 0.3f);

    module.idle(); // the module's idle runs its chain's
    const std::vector<Heard> delivered = later.take();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].source, &module);
    EXPECT_EQ(delivered[0].kind, vqObserver::KindParameter);
    EXPECT_EQ(delivered[0].index, 3);
    EXPECT_FLOAT_EQ(delivered[0].value, 0.3f);
    // Idle must not repeat the value to a proxy that already had it.
    EXPECT_TRUE(immediate.take().empty());

    // The first idle emptied the slot, so a second one has nothing to deliver.
    module.idle();
    EXPECT_TRUE(later.take().empty());
}

TEST_F(ObserverChainTest, UiThreadValuesReachEveryoneAtOnce)
{
    module.setParameter(3, 0.4f);
    EXPECT_EQ(later.take().size(), 1u);
    EXPECT_EQ(immediate.take().size(), 1u);
    // A value delivered directly must not be parked too, or idle would deliver it twice.
    module.idle();
    EXPECT_TRUE(later.take().empty());
}

TEST_F(ObserverChainTest, CodesStateChangesAndOtherSourcesAreNeverParked)
{
    Module other;
    // All three come from the audio thread, where an ordinary parameter would wait for idle. The
    // code is no index from 0 to 7, the state change is no parameter value, and the last one comes
    // from a module this chain does not belong to, so even the later recorder gets them directly.
    onAudioThread([&] {
        chain->notify(&module, vqObserver::KindParameter, vesk::fourCC("mute"), 1.0f, nullptr, 0);
        module.post(vqObserver::KindState, vesk::fourCC("updt"));
        chain->notify(&other, vqObserver::KindParameter, 2, 0.5f, nullptr, 0);
    });
    const std::vector<Heard> heard = later.take();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].index, vesk::fourCC("mute"));
    EXPECT_EQ(heard[1].kind, vqObserver::KindState);
    EXPECT_EQ(heard[2].source, &other);
    EXPECT_EQ(immediate.take().size(), 3u);
}

TEST_F(ObserverChainTest, IdleDeliversInIndexOrder)
{
    module.idle();
    EXPECT_TRUE(later.take().empty());
    onAudioThread([&] {
        // Index 7 is parked first but delivered second: slots are emptied by index, so the order
        // of changes between different parameters is not kept.
        module.setParameter(7, 0.7f);
        module.setParameter(2, 0.2f);
    });
    module.idle();
    const std::vector<Heard> heard = later.take();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].index, 2);
    EXPECT_EQ(heard[1].index, 7);
}

TEST_F(ObserverChainTest, ADetachedProxyHearsNothingAndItsNodeIsReused)
{
    Recorder target;
    auto* proxy = new vqDSPProxy(&module, &target);
    proxy->attach();
    // Counted while the proxy is attached. After one leaves and another joins, the count must be
    // the same, so repeated attaching does not lengthen the chain.
    const int32_t nodes = chain->nodeCount();
    module.setParameter(1, 0.5f);
    EXPECT_EQ(target.take().size(), 1u);

    delete proxy; // detaches
    module.setParameter(1, 0.6f);
    EXPECT_TRUE(target.take().empty());

    Recorder another;
    chain->addProxy(&another);
    EXPECT_EQ(chain->nodeCount(), nodes);
    module.setParameter(1, 0.7f);
    EXPECT_EQ(another.take().size(), 1u);
    chain->removeProxy(&another);
}

TEST(DSPProxy, ForwardsNothingAfterItsModuleIsReleased)
{
    Recorder target;
    auto* module = new Module;
    vqDSPProxy proxy(module, &target);
    proxy.attach();
    module->setParameter(0, 0.5f);
    // Keeps the address only to pass it as a source later; the module must not be reached through
    // it after release().
    vqDSP* const gone = module;
    module->release();
    const std::vector<Heard> heard = target.take();
    // The parameter change comes first, then the release notice, on which the proxy forgets its
    // module.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].kind, vqObserver::KindRelease);
    EXPECT_EQ(proxy.module(), nullptr);
    // A new module at the same address is not the proxy's.
    proxy.notify(gone, vqObserver::KindParameter, 0, 0.1f, nullptr, 0);
    EXPECT_TRUE(target.take().empty());
    proxy.detach(); // nothing to leave
}

TEST(DSPProxy, ForwardsOnlyItsModuleAndPassesIdleOn)
{
    class IdleCounter : public Recorder {
    public:
        void idle() override { ++idles; }
        int idles = 0;
    } target;
    Module module;
    Module other;
    // Built without a target: the proxy can be attached already, but what it hears is dropped
    // until setTarget.
    vqDSPProxy proxy(&module);
    proxy.attach();
    module.setParameter(0, 0.5f);
    EXPECT_TRUE(target.take().empty()); // no target yet
    proxy.setTarget(&target);
    // The proxy compares the source with its own module, so this call is ignored even though it
    // arrives directly.
    proxy.notify(&other, vqObserver::KindParameter, 0, 0.5f, nullptr, 0);
    EXPECT_TRUE(target.take().empty());
    module.setParameter(0, 0.6f);
    EXPECT_EQ(target.take().size(), 1u);
    proxy.idle();
    EXPECT_EQ(target.idles, 1);
}

TEST(ObserverChain, AModuleObservedByAnythingElseGetsNoChain)
{
    Module module;
    // The module's observer is now something other than a chain, and of() answers null instead of
    // replacing it.
    module.installObserver(new Recorder);
    EXPECT_EQ(Z6ObserverChain::of(&module), nullptr);
    EXPECT_EQ(Z6ObserverChain::of(nullptr), nullptr);
    vqDSPProxy proxy(&module);
    // Attaching has to cope with that null chain and do nothing.
    proxy.attach(); // nothing to join
}

TEST(ObserverChain, TheUiThreadIsWhicheverThreadWasRecorded)
{
    Module module;
    Recorder later;
    Z6ObserverChain::of(&module)->addProxy(&later);
    // Remembered to check at the end that the recorded thread is back to what it was.
    const std::thread::id loader = vesk::uiThreadId();
    std::thread host([] { vesk::recordUiThread(); });
    host.join();
    // The test thread is no longer the UI thread: its values are parked.
    module.setParameter(4, 0.25f);
    EXPECT_TRUE(later.take().empty());
    // This thread never recorded itself, and the value still arrives: delivery happens on the
    // thread that calls idle.
    std::thread ui([&] { module.idle(); });
    ui.join();
    EXPECT_EQ(later.take().size(), 1u);
    // The recorded thread is shared by the whole program, so it must be restored, or SetUp in
    // later fixture tests would fail.
    vesk::recordUiThread();
    EXPECT_EQ(vesk::uiThreadId(), loader);
    Z6ObserverChain::of(&module)->removeProxy(&later);
}

TEST_F(ObserverChainTest, ConcurrentParkingIdleAndAttachLoseNoFinalValue)
{
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        // Each index climbs from 1/20000 to 20000/20000, so its final value is exactly 1.
        for (int round = 1; round <= 20000; ++round)
            for (int32_t i = 0; i < 8; ++i)
                module.setParameter(i, static_cast<float>(round) / 20000.0f);
        stop = true;
    });
    std::vector<Heard> heard;
    Recorder extra;
    while (!stop) {
        module.idle();
        // Joining and leaving on each pass changes the chain while the audio thread is sending
        // through it.
        chain->addProxy(&extra);
        chain->removeProxy(&extra);
        for (const Heard& h : later.take())
            heard.push_back(h);
        // Thrown away so that the recorder does not pile up as many as 160000 entries.
        immediate.take();
    }
    audio.join();
    // Values parked after the loop's last idle are still waiting; with the audio thread joined,
    // this call collects them.
    module.idle();
    for (const Heard& h : later.take())
        heard.push_back(h);
    float last[8] = {};
    for (const Heard& h : heard) {
        ASSERT_GE(h.index, 0);
        ASSERT_LT(h.index, 8);
        // Intermediate values may be skipped, since a newer one overwrites the slot, but an older
        // value must never follow a newer one. Starting from 0 lets the first value pass.
        EXPECT_GE(h.value, last[h.index]); // each slot delivers in order
        last[h.index] = h.value;
    }
    for (float v : last)
        EXPECT_FLOAT_EQ(v, 1.0f);
}

} // namespace
