#pragma once
// The host's run loop on Linux: file-descriptor and timer callbacks on the host's UI thread.
// Hosts offer it on the host context and on a view's frame.

#include "platform/vst3/funknown.h"

namespace Steinberg::Linux {

using FileDescriptor = int;
using TimerInterval = uint64; // milliseconds

class IEventHandler : public FUnknown {
public:
    virtual void onFDIsSet(FileDescriptor fd) = 0;

    static constexpr const Uid& iid = iids::IEventHandler;

protected:
    ~IEventHandler() = default;
};

class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;

    static constexpr const Uid& iid = iids::ITimerHandler;

protected:
    ~ITimerHandler() = default;
};

class IRunLoop : public FUnknown {
public:
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;

    static constexpr const Uid& iid = iids::IRunLoop;

protected:
    ~IRunLoop() = default;
};

} // namespace Steinberg::Linux
