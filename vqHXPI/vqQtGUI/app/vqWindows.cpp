/*
 * Keeps parentless menus and dialogs tied to the editor that opened them. adopt puts an Adoption
 * object inside the window; it filters events of both the window and the owner's top level, sets
 * the transient parent on each show and closes the window when the owner is hidden. openDialog
 * adopts, centres and then opens a dialog.
 */
#include "vqHXPI/vqQtGUI/app/vqWindows.h"

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace vqWindows {

namespace {

// Lives in the adopted window: follows its owner's top level.
class Adoption : public QObject {
public:
    Adoption(QWidget* top, QWidget* window) : QObject(window), m_top(top), m_window(window)
    {
        top->installEventFilter(this);
        window->installEventFilter(this);
        // Deleted at once: the application object may go right after the editor.
        connect(top, &QObject::destroyed, this, [window] { delete window; });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            standAboveOwner();
        } else if (watched == m_top && event->type() == QEvent::Hide && !event->spontaneous() && m_window
                   && m_window->isVisible()) {
            m_window->close();
        }
        return false;
    }

    // Before the window is mapped, which is when the window system learns what it stands above.
    void standAboveOwner()
    {
        if (!m_top || !m_window)
            return;
        // Called for its effect: it creates the native window, without which windowHandle() may be
        // null.
        m_window->winId();
        if (QWindow* own = m_window->windowHandle())
            own->setTransientParent(transientParentFor(m_top));
    }

private:
    QPointer<QWidget> m_top;
    QPointer<QWidget> m_window;
};

} // namespace

QWindow* transientParentFor(const QWidget* widget)
{
    const QWidget* top = widget ? widget->window() : nullptr;
    QWindow* window = top ? top->windowHandle() : nullptr;
    while (window && window->parent())
        window = window->parent();
    return window;
}

void adopt(QWidget* owner, QWidget* window)
{
    if (!owner || !window || window->parentWidget())
        return;
    auto* adoption = new Adoption(owner->window(), window);
    adoption->standAboveOwner();
}

void openDialog(QWidget* owner, QDialog* dialog)
{
    if (!dialog)
        return;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    adopt(owner, dialog);
    if (const QWidget* top = owner ? owner->window() : nullptr; top && top->isVisible()) {
        // The size must be settled before centring: a 300 by 200 dialog over centre (500, 400)
        // moves to (350, 300).
        dialog->adjustSize();
        const QPoint centre = top->mapToGlobal(top->rect().center());
        dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    dialog->open();
}

} // namespace vqWindows
