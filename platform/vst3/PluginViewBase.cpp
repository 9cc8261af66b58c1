/*
 * Supplies the default behaviour of a plug-in editor view: it records the host's window and frame
 * and passes each change on to a hook that a subclass may override. Input, focus and resize calls
 * answer kResultFalse, which tells the host they were not handled.
 */
#include "platform/vst3/PluginViewBase.h"

#include <cstring>

namespace Steinberg {

PluginViewBase::PluginViewBase() = default;

PluginViewBase::~PluginViewBase()
{
    if (m_frame)
        m_frame->release();
}

tresult PluginViewBase::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (answerInterface<IPlugView>(this, iid, obj) || answerInterface<FUnknown, IPlugView>(this, iid, obj))
        return kResultOk;
    return kNoInterface;
}

uint32 PluginViewBase::addRef() { return m_refs.retain(); }

uint32 PluginViewBase::release()
{
    const uint32 count = m_refs.drop();
    if (count == 0)
        delete this;
    return count;
}

tresult PluginViewBase::isPlatformTypeSupported(FIDString type)
{
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult PluginViewBase::attached(void* parent, FIDString type)
{
    if (isPlatformTypeSupported(type) != kResultTrue)
        return kResultFalse;
    // Stored before the hook runs, so attachedToParent can already read the window through
    // systemWindow.
    m_systemWindow = parent;
    attachedToParent();
    return kResultOk;
}

tresult PluginViewBase::removed()
{
    // systemWindow is already null when removedFromParent runs, so a subclass that needs the
    // window there must have kept it itself.
    m_systemWindow = nullptr;
    removedFromParent();
    return kResultOk;
}

tresult PluginViewBase::onWheel(float) { return kResultFalse; }
tresult PluginViewBase::onKeyDown(char16, int16, int16) { return kResultFalse; }
tresult PluginViewBase::onKeyUp(char16, int16, int16) { return kResultFalse; }

tresult PluginViewBase::getSize(ViewRect* size)
{
    if (!size)
        return kInvalidArgument;
    *size = m_rect;
    return kResultOk;
}

tresult PluginViewBase::onSize(ViewRect*) { return kResultFalse; }
tresult PluginViewBase::onFocus(TBool) { return kResultFalse; }

tresult PluginViewBase::setFrame(IPlugFrame* frame)
{
    // The new frame is retained before the old one is released, so setting the same frame again
    // cannot drop its last reference in between.
    if (frame)
        frame->addRef();
    if (m_frame)
        m_frame->release();
    m_frame = frame;
    // Runs for a null frame as well, so an override must check plugFrame before using it.
    frameChanged();
    return kResultOk;
}

tresult PluginViewBase::canResize() { return kResultFalse; }
tresult PluginViewBase::checkSizeConstraint(ViewRect*) { return kResultFalse; }

} // namespace Steinberg
