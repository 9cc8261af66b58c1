#pragma once
// A VST 3 processor and its controller under one test host, with the host objects of
// zuna-host: what the frame's rig and the organ's share.

#include "frame/vst3/HostContextTables.h"
#include "frame/vst3/VeskVstController.h"
#include "frame/vst3/VeskVstProcess.h"
#include "tools/zuna-host/HostApplication.h"
#include "tools/zuna-host/HostObjects.h"

#include <utility>

namespace vsttest {

using namespace Steinberg;
using namespace Steinberg::Vst;

template <class T, class... Args>
IPtr<T> make(Args&&... args)
{
    return IPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

struct HostPair {
    IPtr<zunahost::HostApplication> host;
    IPtr<zunahost::ComponentHandler> handler;
    VeskVstProcess* processor = nullptr;
    VeskVstController* controller = nullptr;
    zunahost::ConnectionPair connection;

    // Disconnected, then the controller terminated and the processor stopped and
    // terminated, each released.
    void stopPair()
    {
        zunahost::disconnectPair(connection);
        if (controller) {
            controller->terminate();
            controller->release();
            controller = nullptr;
        }
        if (processor) {
            processor->setProcessing(false);
            processor->setActive(false);
            processor->terminate();
            processor->release();
            processor = nullptr;
        }
    }
};

} // namespace vsttest
