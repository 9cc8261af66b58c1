#pragma once
// What the plug-in's router needs of the editor's dispatcher. The router lives in the frame,
// the dispatcher in the widget toolkit below it, so the interface lives here, beneath both.

#include <cstdint>

namespace veskPlugin {
class IDSPInterface;
}

class IRouterDispatcher {
public:
    virtual ~IRouterDispatcher() = default;
    // Stops handing parameter values to widgets.
    virtual void disableNotify() = 0;
    // Hands values to widgets again and resends every bound value.
    virtual void enableNotify() = 0;
    // Shows the host's automation state on the widgets bound to that parameter.
    virtual void showAutomationState(veskPlugin::IDSPInterface* module, int32_t index, int32_t state) = 0;
};
