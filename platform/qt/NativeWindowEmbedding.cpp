#include "platform/qt/NativeWindowEmbedding.h"

#include <QGuiApplication>
#include <QWidget>

namespace veskPlatform {

// A parent window of our own process may go away while the editor sits in it (a Qt host
// closing its plug-in window before it removes the view). Qt deletes child windows with
// their parent, which would take the editor's native window along: before that happens the
// child is taken out.
class NativeWindowEmbedding::ParentWatch : public QObject {
public:
    ParentWatch(QWindow* parent, QWindow* child) : m_child(child)
    {
        connect(parent, &QObject::destroyed, this, [this] {
            if (m_child)
                m_child->setParent(nullptr);
        });
    }

private:
    QPointer<QWindow> m_child;
};

NativeWindowEmbedding::NativeWindowEmbedding() = default;

NativeWindowEmbedding::~NativeWindowEmbedding()
{
    m_watch.reset();
    m_foreign.reset();
}

QWindow* NativeWindowEmbedding::findOwnWindow(WId id)
{
    if (id == 0 || !QGuiApplication::instance())
        return nullptr;
    for (QWindow* window : QGuiApplication::allWindows())
        if (window->handle() && window->winId() == id)
            return window;
    return nullptr;
}

bool NativeWindowEmbedding::embed(QWidget* widget, WId parent, int x, int y)
{
    if (!widget || parent == 0)
        return false;
    if (m_parentId == parent && m_parent)
        return true;
    release(widget);

    QWindow* target = findOwnWindow(parent);
    std::unique_ptr<QWindow> foreign;
    if (!target) {
        foreign.reset(QWindow::fromWinId(parent));
        target = foreign.get();
    }
    if (!target)
        return false;

    // The widget needs its own native window before that window can get a parent.
    widget->setAttribute(Qt::WA_NativeWindow);
    widget->winId();
    QWindow* own = widget->windowHandle();
    if (!own || own == target)
        return false;
    own->setParent(target);
    // Inside a foreign window there is no window manager to decorate or place it.
    own->setFlags(own->flags() | Qt::FramelessWindowHint);
    const qreal ratio = own->devicePixelRatio() > 0 ? own->devicePixelRatio() : 1.0;
    own->setPosition(static_cast<int>(x / ratio), static_cast<int>(y / ratio));

    m_parent = target;
    m_foreign = std::move(foreign);
    m_watch = std::make_unique<ParentWatch>(target, own);
    m_parentId = parent;
    return true;
}

void NativeWindowEmbedding::release(QWidget* widget)
{
    m_watch.reset();
    if (widget && m_parentId != 0)
        if (QWindow* own = widget->windowHandle())
            own->setParent(nullptr);
    // Deleting the wrapper leaves the foreign window itself alone.
    m_foreign.reset();
    m_parent = nullptr;
    m_parentId = 0;
}

} // namespace veskPlatform
