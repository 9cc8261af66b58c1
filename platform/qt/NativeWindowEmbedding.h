#pragma once
// Puts a top-level Qt widget inside a native window that someone else owns (the host's X11
// window, given by its id), and takes it out again.
//
// The parent is looked up first among this process's own Qt windows (a Qt-based host
// embeds in one of its widgets, and the offscreen platform has no foreign windows); only
// then is a foreign window wrapped around the id (QWindow::fromWinId, xcb).
//
// UI thread only.

#include <QPointer>
#include <QWindow>
#include <QtGlobal>

#include <memory>

class QWidget;

namespace veskPlatform {

class NativeWindowEmbedding {
public:
    NativeWindowEmbedding();
    ~NativeWindowEmbedding();
    NativeWindowEmbedding(const NativeWindowEmbedding&) = delete;
    NativeWindowEmbedding& operator=(const NativeWindowEmbedding&) = delete;

    // Makes widget's native window a child of the native window parent at (x, y) in device
    // pixels, shown. False (and the widget left as it was) when no window has that id.
    bool embed(QWidget* widget, WId parent, int x, int y);
    // Gives widget's native window back its own top level (no parent). Safe when not
    // embedded.
    void release(QWidget* widget);

    bool isEmbedded() const { return m_parentId != 0; }
    WId parentId() const { return m_parentId; }
    // The parent as a Qt window (ours or the foreign wrapper); null when not embedded.
    QWindow* parentWindow() const { return m_parent.data(); }

    // This process's Qt window with that native id, or null. Never creates a native window.
    static QWindow* findOwnWindow(WId id);

private:
    class ParentWatch;

    QPointer<QWindow> m_parent;
    std::unique_ptr<QWindow> m_foreign; // the wrapper around a foreign id, when one was made
    std::unique_ptr<ParentWatch> m_watch;
    WId m_parentId = 0;
};

} // namespace veskPlatform
