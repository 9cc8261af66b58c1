#include "frame/vst3/ProcessorTimer.h"

#include "platform/MonotonicClock.h"
#include "platform/vst3/refcount.h"
#include "platform/vst3/runloop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace veskVst {

using namespace Steinberg;

namespace {

// Timers waiting for runFallbackTicks; UI thread only.
std::vector<ProcessorTimer*>& fallbackList()
{
    static std::vector<ProcessorTimer*> list;
    return list;
}

void leaveFallback(ProcessorTimer* timer)
{
    auto& list = fallbackList();
    list.erase(std::remove(list.begin(), list.end(), timer), list.end());
}

} // namespace

// Reference counted on its own: the host's run loop may hold it a little longer than the
// timer lives. The timer cuts the link when it stops.
class ProcessorTimer::Handler final : public Linux::ITimerHandler {
public:
    explicit Handler(ProcessorTimer* owner) : m_owner(owner) {}

    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        *obj = nullptr;
        if (answerInterface<Linux::ITimerHandler>(this, iid, obj) || answerInterface<FUnknown>(this, iid, obj))
            return kResultOk;
        return kNoInterface;
    }
    uint32 addRef() override { return m_refs.retain(); }
    uint32 release() override
    {
        const uint32 count = m_refs.drop();
        if (count == 0)
            delete this;
        return count;
    }
    void onTimer() override
    {
        if (m_owner)
            m_owner->fire();
    }
    void detach() { m_owner = nullptr; }

private:
    ~Handler() = default;
    RefCount m_refs;
    ProcessorTimer* m_owner;
};

class ProcessorTimer::QtDriver {
public:
    explicit QtDriver(ProcessorTimer* owner)
    {
        m_timer.setInterval(static_cast<int>(kIntervalMs));
        QObject::connect(&m_timer, &QTimer::timeout, [owner] { owner->fire(); });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

ProcessorTimer::ProcessorTimer(ITickTarget* target) : m_target(target) {}

ProcessorTimer::~ProcessorTimer() { stop(); }

void ProcessorTimer::fire()
{
    // A tick's work may call back into the host, and the host into us: one tick at a time.
    if (!m_target || m_firing)
        return;
    m_firing = true;
    m_lastFire = platform::monotonicTicks();
    m_target->onTick();
    m_firing = false;
}

bool ProcessorTimer::catchUp()
{
    if (m_mode == Mode::Stopped || m_mode == Mode::HostRunLoop || m_firing)
        return false;
    constexpr int64_t kInterval = static_cast<int64_t>(kIntervalMs) * (platform::kMonotonicTicksPerSecond / 1000);
    if (m_lastFire != 0 && platform::monotonicTicks() - m_lastFire < kInterval)
        return false;
    fire();
    return true;
}

bool ProcessorTimer::startOnRunLoop(FUnknown* source)
{
    IPtr<Linux::IRunLoop> runLoop = queryInterfaceOf<Linux::IRunLoop>(source);
    if (!runLoop)
        return false;
    auto* handler = new Handler(this);
    if (runLoop->registerTimer(handler, kIntervalMs) != kResultOk) {
        handler->detach();
        handler->release();
        return false;
    }
    m_handler = handler;
    m_runLoop = runLoop.take();
    m_mode = Mode::HostRunLoop;
    return true;
}

ProcessorTimer::Mode ProcessorTimer::start(FUnknown* source)
{
    stop();
    // The host's own run loop first: it calls back on the host's UI thread.
    if (startOnRunLoop(source))
        return m_mode;
    // A Qt-based host runs its event loop on this thread, so a Qt timer fires there.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread()) {
        m_qt = std::make_unique<QtDriver>(this);
        m_mode = Mode::QtTimer;
        return m_mode;
    }
    // Nothing drives the tick on its own: whoever drives the UI thread calls runFallbackTicks.
    fallbackList().push_back(this);
    m_mode = Mode::Fallback;
    return m_mode;
}

bool ProcessorTimer::moveToRunLoop(FUnknown* source)
{
    if (m_mode == Mode::HostRunLoop)
        return true;
    if (m_mode == Mode::Stopped)
        return false;
    const Mode before = m_mode;
    if (!startOnRunLoop(source))
        return false;
    if (before == Mode::Fallback)
        leaveFallback(this);
    m_qt.reset();
    return true;
}

void ProcessorTimer::stop()
{
    if (m_handler) {
        auto* runLoop = static_cast<Linux::IRunLoop*>(m_runLoop);
        runLoop->unregisterTimer(m_handler);
        runLoop->release();
        m_runLoop = nullptr;
        m_handler->detach();
        m_handler->release();
        m_handler = nullptr;
    }
    m_qt.reset();
    leaveFallback(this);
    m_mode = Mode::Stopped;
}

int ProcessorTimer::runFallbackTicks()
{
    // A tick may stop timers (its own or others'): walk a copy and skip those that left.
    const std::vector<ProcessorTimer*> snapshot = fallbackList();
    int ticked = 0;
    for (ProcessorTimer* timer : snapshot) {
        const auto& list = fallbackList();
        if (std::find(list.begin(), list.end(), timer) == list.end())
            continue;
        timer->fire();
        ++ticked;
    }
    return ticked;
}

int ProcessorTimer::fallbackCount() { return static_cast<int>(fallbackList().size()); }

} // namespace veskVst
