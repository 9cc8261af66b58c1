#pragma once
// The processor's 40 ms tick on the host's UI thread, in place of a Win32 timer.
//
// Where the tick comes from is chosen when it starts:
//   1. the host's Linux run loop (IRunLoop), asked for on the host context: the hosts call
//      the timer on their UI thread, which is where the instance's idle work must run;
//   2. otherwise a Qt timer, when a Qt application object lives on the calling thread (a
//      Qt-based host runs its event loop there);
//   3. otherwise the fallback: the timer waits in a process-wide list that runFallbackTicks()
//      ticks. Our host tool and the tests drive it.
// A view that later gets a frame with a run loop moves the tick there (moveToRunLoop).
// A host may offer a run loop only to views and turn no Qt loop (a headless session): the
// Qt timer or the fallback then never fires, so the UI-thread host calls catch an overdue
// tick up (catchUp).

#include "platform/vst3/funknown.h"

#include <cstdint>
#include <memory>

namespace veskVst {

class ITickTarget {
public:
    virtual void onTick() = 0;

protected:
    ~ITickTarget() = default;
};

class ProcessorTimer {
public:
    enum class Mode { Stopped, HostRunLoop, QtTimer, Fallback };
    static constexpr uint64_t kIntervalMs = 40;

    explicit ProcessorTimer(ITickTarget* target);
    ~ProcessorTimer();
    ProcessorTimer(const ProcessorTimer&) = delete;
    ProcessorTimer& operator=(const ProcessorTimer&) = delete;

    // Starts the tick (stopping a running one first); source is asked for IRunLoop.
    Mode start(Steinberg::FUnknown* source);
    // Moves a tick that does not run on a host run loop onto source's run loop, when source
    // offers one. True when the tick runs on a host run loop afterwards.
    bool moveToRunLoop(Steinberg::FUnknown* source);
    void stop();
    Mode mode() const { return m_mode; }

    // Runs the tick now when it is not on a host run loop and none ran for an interval or
    // more. For the host's calls on the UI thread, never for the audio thread. True when it
    // ticked.
    bool catchUp();

    // Runs one tick of every timer on the fallback; answers how many ticked.
    static int runFallbackTicks();
    static int fallbackCount();

    class Handler; // the ITimerHandler given to the run loop
    class QtDriver;

private:
    friend class Handler;
    friend class QtDriver;
    bool startOnRunLoop(Steinberg::FUnknown* source);
    void fire();

    ITickTarget* m_target;
    Mode m_mode = Mode::Stopped;
    void* m_runLoop = nullptr; // IRunLoop*, holding one reference
    Handler* m_handler = nullptr;
    std::unique_ptr<QtDriver> m_qt;
    int64_t m_lastFire = 0; // monotonic nanoseconds; 0 before the first tick
    bool m_firing = false;
};

} // namespace veskVst
