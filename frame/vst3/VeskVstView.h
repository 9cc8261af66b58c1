#pragma once
// The IPlugView the edit controller hands to a VST 3 host. It owns no widgets: the editor
// is built once per instance and lives there. The view lends it to the host's window while
// the host shows the view, passes the host's key strokes to Qt, and resizes the host's
// window when the editor changes its size.
//
// On Linux the host's window is an X11 window id; the host resizes its own window when
// asked through its frame (IPlugFrame::resizeView).
//
// The host's UI thread only.
//
// The view and its controller are one concern and include each other's headers: the
// controller makes its views, and each view holds a reference to its controller and tells it
// when it is attached and removed.

#include "frame/vst3/HostContextTables.h"
#include "platform/vst3/PluginViewBase.h"

namespace veskPlugin {
class IHXPIGUIInterface;
}

namespace Steinberg::Vst {

class VeskVstController;

class VeskVstView : public PluginViewBase,
                    public veskVst::IHostWindowResizer {
public:
    // Holds a reference to the controller; takes the editor's size as its rectangle.
    VeskVstView(VeskVstController* controller, veskPlugin::IHXPIGUIInterface* editor);

    // IPlugView
    tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;

    // IHostWindowResizer: the processor's tick reports a new editor size here.
    void resizeHostWindow(int32_t width, int32_t height, int32_t oldWidth, int32_t oldHeight) override;

    veskPlugin::IHXPIGUIInterface* editorInterface() const { return m_editor; }
    void* parentWindow() const { return m_parentWindow; }
    VeskVstController* controller() const { return m_controller; }

    // The Qt key code and text of a host key stroke (VST 3 virtual key codes and modifier
    // bits); exposed for tests.
    struct QtKey {
        int key;
        int modifiers;
        char16_t text;
    };
    static QtKey translateKey(char16 key, int16 keyCode, int16 modifiers);

protected:
    ~VeskVstView() override;
    void attachedToParent() override;
    void removedFromParent() override;
    // A frame that offers the host's run loop takes over the processor's tick.
    void frameChanged() override;

private:
    tresult sendKey(bool press, char16 key, int16 keyCode, int16 modifiers);
    // The editor only while the controller is still bound to its instance.
    veskPlugin::IHXPIGUIInterface* liveEditor() const;

    VeskVstController* m_controller;
    veskPlugin::IHXPIGUIInterface* m_editor;
    void* m_parentWindow = nullptr;
};

} // namespace Steinberg::Vst
