#pragma once
// The editor view and the host's frame around it (Linux: X11 window embedding).

#include "platform/vst3/funknown.h"

#include <cstddef>

namespace Steinberg {

// Physical pixels on Linux; width = right - left.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};

static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4, "ViewRect layout");
static_assert(offsetof(ViewRect, left) == 0 && offsetof(ViewRect, top) == 4 && offsetof(ViewRect, right) == 8
                  && offsetof(ViewRect, bottom) == 12,
              "ViewRect fields");

// The parent handed to attached() on Linux: an X11 window id passed as a pointer.
constexpr FIDString kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

namespace Vst::ViewType {
constexpr FIDString kEditor = "editor";
}

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;

    static constexpr const Uid& iid = iids::IPlugView;

protected:
    ~IPlugView() = default;
};

class IPlugFrame : public FUnknown {
public:
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;

    static constexpr const Uid& iid = iids::IPlugFrame;

protected:
    ~IPlugFrame() = default;
};

} // namespace Steinberg
