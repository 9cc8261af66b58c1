#include "frame/editor/QtGui.h"

#include "frame/info/QtApplicationSetup.h"
#include "platform/DebugOutput.h"

#include <QApplication>
#include <QMenu>

namespace vesk {

ToolkitHooks& toolkitHooks()
{
    static ToolkitHooks hooks;
    return hooks;
}

QtGui::QtGui(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

QtGui::~QtGui()
{
    cleanUp();
    unparent();
}

void QtGui::release() { delete this; }

int32_t QtGui::getSize(int32_t* width, int32_t* height)
{
    const int ratio = devicePixelRatio() > 0 ? devicePixelRatio() : 1;
    const int32_t w = static_cast<int32_t>(this->width() * ratio);
    const int32_t h = static_cast<int32_t>(this->height() * ratio);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return h;
}

bool QtGui::reparent(WId parent, int32_t x, int32_t y)
{
    show();
    if (!m_embedding.embed(this, parent, x, y)) {
        ::platform::debugOutput(
            QStringLiteral("editor: no window 0x%1 to embed in\n").arg(parent, 0, 16).toLocal8Bit().constData());
        return false;
    }
    setFocus(Qt::OtherFocusReason);
    return true;
}

void QtGui::unparent() { m_embedding.release(this); }

void QtGui::attach(void* parentWindow, int32_t x, int32_t y)
{
    m_x = x;
    m_y = y;
    if (parentWindow)
        reparent(reinterpret_cast<WId>(parentWindow), x, y);
    else
        unparent();
    show();
}

void QtGui::detach()
{
    cleanUp();
    unparent();
    hide();
}

void QtGui::cleanUp()
{
    if (!QApplication::instance())
        return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMenu*>(widget)) {
            widget->hide();
            continue;
        }
        for (const QWidget* w = widget; w; w = w->parentWidget())
            if (w == this) {
                widget->hide();
                break;
            }
    }
}

void QtGui::idle()
{
    if (QCoreApplication::instance()) {
        QCoreApplication::sendPostedEvents();
        // Without a Qt-based host nobody runs Qt's event loop: the window system's events
        // (exposure, input) are taken here.
        if (veskPlugin::ownsApplication())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        // What was let go with deleteLater outside any event loop (the page a host's state
        // replaced) is kept by the sends above: Qt deletes it only when a loop turns, which
        // a host without Qt never does, so every state load kept a page and its images. A
        // tick is never inside the call that let it go, so it may go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (toolkitHooks().flushPendingRepaints)
        toolkitHooks().flushPendingRepaints();
}

void QtGui::redraw(int32_t, int32_t, int32_t, int32_t)
{
    for (QWidget* child : findChildren<QWidget*>())
        if (child->isVisible())
            child->update();
    update();
}

void QtGui::setPressHook(void* hook)
{
    if (toolkitHooks().setPressHook)
        toolkitHooks().setPressHook(hook);
}

const void* QtGui::getEditorState(int32_t* length)
{
    if (length)
        *length = 0;
    return nullptr;
}

} // namespace vesk
