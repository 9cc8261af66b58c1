#pragma once
// The editor interface (InterfaceId::Editor) on a top-level Qt widget, and the embedding of
// that widget in the host's native window. The product line's editor derives from QtGui and
// overrides most operations; what stays here is the behaviour every editor keeps: size in
// device pixels, attach into the host window and detach, the idle's event delivery, the
// redraw, and the clean-up of menus and popups.
//
// On Linux the host's window is an X11 window id; the platform layer does the embedding.

#include "frame/editor/EditorInterface.h"
#include "platform/qt/NativeWindowEmbedding.h"

#include <QWidget>

#include <cstdint>

// The editor interface plus the position of the last attach and the value stored by slot 5.
class vqHXPIGUI : public veskPlugin::IHXPIGUIInterface {
public:
    virtual void reserved20() {}

    int32_t attachX() const { return m_x; }
    int32_t attachY() const { return m_y; }
    int32_t storedValue() const { return m_stored; }

protected:
    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_stored = 0;
};

namespace vesk {

// What the embedding base asks of the widget toolkit. The toolkit sets these when it loads;
// while a hook is null its step is skipped.
struct ToolkitHooks {
    // Posts the repaints the toolkit deferred, one message per top-level window.
    void (*flushPendingRepaints)() = nullptr;
    // Hands the host's press hook to the application object.
    void (*setPressHook)(void* hook) = nullptr;
};
ToolkitHooks& toolkitHooks();

class QtGui : public QWidget,
              public vqHXPIGUI {
    Q_OBJECT
public:
    explicit QtGui(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    // Runs the clean-up, then the widget ends.
    ~QtGui() override;

    // IHXPIGUIInterface, base behaviour
    void release() override;
    int32_t getSize(int32_t* width, int32_t* height) override;
    void reserved3() override {}
    void reserved4() override {}
    void storeValue(int32_t value) override { m_stored = value; }
    void attach(void* parentWindow, int32_t x, int32_t y) override;
    void detach() override;
    void idle() override;
    void setParameterFromHost(int32_t, float) override {}
    void setAutomationState(int32_t, int32_t) override {}
    int32_t parameterAt(int32_t, int32_t) override { return -1; }
    // Redraws the whole editor, whatever the rectangle.
    void redraw(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void reserved13() override {}
    void setPressHook(void* hook) override;
    bool setEditorState(const void*, int32_t, bool) override { return false; }
    const void* getEditorState(int32_t* length) override;
    void reserved17() override {}
    void reserved18() override {}
    void reserved19() override {}

    // The host window the editor lives in, or 0.
    WId hostWindow() const { return m_embedding.parentId(); }
    const veskPlatform::NativeWindowEmbedding& embedding() const { return m_embedding; }

protected:
    // Shows the widget and makes it a child of the host's window P at (x, y), with the
    // keyboard focus. False when P names no window; the widget is then shown on its own.
    bool reparent(WId parent, int32_t x, int32_t y);
    // The widget's window loses its parent (the widget stays as it is otherwise).
    void unparent();
    // Hides every open menu of the application and every top-level widget that descends
    // from this editor, the editor included.
    void cleanUp();

private:
    veskPlatform::NativeWindowEmbedding m_embedding;
};

} // namespace vesk
