#pragma once
// The host's automation as the plug-in instance sees it through the processor's host
// adapter (InterfaceId::Automation): the editor's gestures become the host's begin, perform
// and end edit.

#include <cstdint>

namespace veskPlugin {

class IAutomationInterface {
public:
    virtual ~IAutomationInterface() = default;
    virtual void beginEdit(int32_t index) = 0;
    virtual void performEdit(int32_t index, float value) = 0;
    virtual void endEdit(int32_t index) = 0;
    // Whether the host takes automation requests for that parameter.
    virtual bool acceptsAutomationRequests(int32_t index) = 0;
    virtual void programNameChanged(const char* name) = 0;
    virtual void programListChanged() = 0;
};

} // namespace veskPlugin
