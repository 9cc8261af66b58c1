#pragma once
// The editor as the host layer sees it (InterfaceId::Editor): size, attach to a host
// window, detach, idle, host values, automation states and editor state, in slot order.

#include <cstdint>

namespace veskPlugin {

class IHXPIGUIInterface {
public:
    virtual ~IHXPIGUIInterface() = default;
    // Deletes the editor.
    virtual void release() = 0;
    // Size in device pixels; answers the height.
    virtual int32_t getSize(int32_t* width, int32_t* height) = 0;
    virtual void reserved3() = 0;
    virtual void reserved4() = 0;
    virtual void storeValue(int32_t value) = 0;
    // Embeds the editor in the host's native window at (x, y) and shows it.
    virtual void attach(void* parentWindow, int32_t x, int32_t y) = 0;
    virtual void detach() = 0;
    // Editor idle work on the UI thread, on every timer tick.
    virtual void idle() = 0;
    virtual void setParameterFromHost(int32_t index, float value) = 0;
    virtual void setAutomationState(int32_t index, int32_t state) = 0;
    // The host index of the control at (x, y), or -1.
    virtual int32_t parameterAt(int32_t x, int32_t y) = 0;
    virtual void redraw(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual void reserved13() = 0;
    virtual void setPressHook(void* hook) = 0;
    virtual bool setEditorState(const void* data, int32_t length, bool keepPage) = 0;
    // The editor state block (owned by the editor) and its length; null and 0 when none.
    virtual const void* getEditorState(int32_t* length) = 0;
    virtual void reserved17() = 0;
    virtual void reserved18() = 0;
    virtual void reserved19() = 0;
};

// The product line's editor switches to its incompatible-settings page through this when
// the instance reads a wrapped chunk (compatible false) and back (true).
class IIncompatibleSettingsDisplay {
public:
    virtual ~IIncompatibleSettingsDisplay() = default;
    virtual void showIncompatibleSettings(bool compatible) = 0;
};

} // namespace veskPlugin
