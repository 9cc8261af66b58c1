#pragma once
// The common part of a plug-in's IPlugView: reference count, the view rectangle, the host's
// window and frame. A subclass adds what its editor does on attach and removal.
//
// The host cannot resize such a view: onSize, canResize and checkSizeConstraint answer
// false; only the plug-in sets the size (setRect, then the host's frame).

#include "platform/vst3/plugview.h"
#include "platform/vst3/refcount.h"

namespace Steinberg {

class PluginViewBase : public IPlugView {
public:
    PluginViewBase();
    PluginViewBase(const PluginViewBase&) = delete;
    PluginViewBase& operator=(const PluginViewBase&) = delete;

    // FUnknown
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // IPlugView
    // X11 embedding only.
    tresult isPlatformTypeSupported(FIDString type) override;
    // Refuses an unsupported type; otherwise keeps the window and calls attachedToParent.
    tresult attached(void* parent, FIDString type) override;
    tresult removed() override;
    tresult onWheel(float distance) override;
    tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
    tresult getSize(ViewRect* size) override;
    tresult onSize(ViewRect* newSize) override;
    tresult onFocus(TBool state) override;
    // Keeps the frame (with a reference) and calls frameChanged.
    tresult setFrame(IPlugFrame* frame) override;
    tresult canResize() override;
    tresult checkSizeConstraint(ViewRect* rect) override;

    const ViewRect& rect() const { return m_rect; }
    void setRect(const ViewRect& rect) { m_rect = rect; }
    // The host's window while attached (an X11 window id), else null.
    void* systemWindow() const { return m_systemWindow; }
    IPlugFrame* plugFrame() const { return m_frame; }

protected:
    virtual ~PluginViewBase();
    virtual void attachedToParent() {}
    virtual void removedFromParent() {}
    virtual void frameChanged() {}

private:
    RefCount m_refs;
    ViewRect m_rect{0, 0, 0, 0};
    void* m_systemWindow = nullptr;
    IPlugFrame* m_frame = nullptr;
};

} // namespace Steinberg
