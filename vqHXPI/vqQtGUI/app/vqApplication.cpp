/*
 * Adapts Qt event delivery to an editor whose windows sit inside a host. Events enter through
 * notify(), which offers them to filterAutomationClick(), repairs mouse modifiers, moves focus,
 * reroutes or drops some key events, and passes what remains to QApplication::notify(). Facts that
 * one event leaves for a later one live in a function-local static and in the application's public
 * members, without locking, so that work is kept to the application's own thread. Underneath, a
 * native filter sees raw X button events before Qt handles them and can redirect or swallow them.
 */
#include "vqHXPI/vqQtGUI/app/vqApplication.h"

#include "framework/FourCC.h"
#include "platform/DebugOutput.h"
#include "vqHXPI/vqQtGUI/render/ChildPainter.h"
#include "vqHXPI/vqQtGUI/app/vqStyle.h"
#include "vqHXPI/vqQtGUI/core/vqUtilities.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTextEdit>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Facts carried from one notify() call to the next. The view is held through a QPointer, so it
// reads as null once the view is destroyed instead of dangling.
struct NotifyState {
    QPointer<QAbstractItemView> pressedItemView;
    QEvent::Type lastCursorType = QEvent::None;
    int lastCursorKey = 0;
    qint64 lastCursorTime = 0;
    bool lastCursorTimeValid = false;
    bool showWindowRequestsPending = true;
};

// Built on first use and shared by successive application objects, so a flag such as
// showWindowRequestsPending is not set again when a new application is made.
NotifyState& notifyState()
{
    static NotifyState state;
    return state;
}

bool isMouseEvent(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick
           || type == QEvent::MouseMove;
}

QStyle* sharedToolkitStyle() { return vqStyle::shared(); }

// The cell holds null until setQueryHook() stores something, so a reader has to test it before
// calling.
vqQueryHook& queryHookCell()
{
    static vqQueryHook hook = nullptr;
    return hook;
}

// Offsets in an X button event: the window it names and the pointer's place in it.
constexpr int kEventWindow = 12;
// Both coordinates are signed 16-bit values relative to the window named in the event, so they
// must be rewritten together with that window.
constexpr int kEventX = 24;
constexpr int kEventY = 26;

} // namespace

// Qt keeps the reference to argc, so argc and argv must outlive the application object.
vqApplication::vqApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    for (Qt::UIEffect effect : {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo, Qt::UI_AnimateTooltip,
                                Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox})
        QApplication::setEffectEnabled(effect, false);
    setSharedStyleProvider(&sharedToolkitStyle);
    setUpEnvironment();
}

vqApplication::~vqApplication() = default;

void vqApplication::setUpEnvironment()
{
    // One filter for the library, installed on the dispatcher of every application object
    // made while it is loaded: a plug-in makes a new one after the last instance let the old
    // one go. It keeps no state and is never destroyed (its destructor would call into Qt at
    // process exit), so it lives in the library's own memory, not on the heap, and goes when
    // the library is unloaded instead of leaking with every load.
    alignas(vqAppNativeEventFilter) static unsigned char storage[sizeof(vqAppNativeEventFilter)];
    static vqAppNativeEventFilter* filter = new (storage) vqAppNativeEventFilter;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->installNativeEventFilter(filter);
    else
        installNativeEventFilter(filter);
    setAttribute(Qt::AA_NativeWindows, true);
}

void vqApplication::setQueryHook(vqQueryHook hook) { queryHookCell() = hook; }

vqQueryHook vqApplication::queryHook() { return queryHookCell(); }

// The number is ignored; what goes out is the object whose signal triggered this slot, or null on
// a direct call. The QObject pointer selects the signal overload, so the slot does not call
// itself.
void vqApplication::someValueChanged(double) { emit someValueChanged(sender()); }

Qt::KeyboardModifiers vqApplication::physicalModifiers() const { return asyncKeyboardModifiers(); }

// The clock starts at an arbitrary point, so only the difference between two readings means
// anything.
qint64 vqApplication::steadyMilliseconds() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Works as a latch: a press with the left button down and Control set arms it and remembers the
// receiver, and a release on that same receiver emits the request. Control is not checked again at
// the release.
bool vqApplication::filterAutomationClick(QObject* receiver, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton) || !(mouse->modifiers() & Qt::ControlModifier))
            return false;
        automationArmed = true;
        automationTarget = receiver;
        // The latch is already armed here, so a press taken by the click filter can still lead to
        // a request on release. The answer is tested as a bit: 3 takes the press, 1 does not.
        if (clickFilter && (clickFilter->filterClick(receiver, event) & vqClickFilter::TakesPress)) {
            event->accept();
            return true;
        }
        // With Alt physically down the press is withheld from the widget; otherwise it is
        // delivered as usual, although the latch is armed.
        return (physicalModifiers() & Qt::AltModifier) != 0;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // The remembered pointer is compared but not dereferenced, so it does no harm if that
        // object has since been deleted.
        if (automationArmed && receiver == automationTarget && receiver->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(receiver);
            if (widget != QApplication::activePopupWidget() && widget != QApplication::activeModalWidget())
                emit requestAutomationAt(widget, static_cast<QMouseEvent*>(event)->localPos().toPoint());
        }
        // Any release disarms, whether or not it matched, and is still delivered because the
        // result is false.
        automationArmed = false;
        automationTarget = nullptr;
    }
    return false;
}

bool vqApplication::notify(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress && platform::tracesWanted()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QByteArray name = receiver->objectName().toLatin1();
        const char* className = receiver->metaObject()->className();
        const int x = qRound(mouse->localPos().x()), y = qRound(mouse->localPos().y());
        std::printf("got MouseButtonPress event for %s de %s %d %d\n", name.constData(), className, x, y);
        char line[512];
        std::snprintf(line, sizeof line, "got MouseButtonPress event for %s de %s, %dx%d\n", name.constData(),
                      className, x, y);
        platform::debugOutput(line);
    }

    // Events for objects of another thread are delivered in that thread. They must leave here,
    // before the code below touches widgets and unlocked shared state.
    if (QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);

    if (type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        // A drop without a source widget comes from another application; it is set to copy before
        // the receiver sees it.
        if (!drop->source())
            drop->setDropAction(Qt::CopyAction);
    }

    if (filterAutomationClick(receiver, event))
        return true;

    // Hosts swallow the Alt key: put it back while it is physically held.
    if (isMouseEvent(type)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->modifiers() & Qt::AltModifier) && (physicalModifiers() & Qt::AltModifier)) {
            const QPointF local(qRound(mouse->localPos().x()), qRound(mouse->localPos().y()));
            const QPointF screen(qRound(mouse->screenPos().x()), qRound(mouse->screenPos().y()));
            QMouseEvent repaired(type, local, screen, mouse->button(), mouse->buttons(),
                                 mouse->modifiers() | Qt::AltModifier);
            // The copy re-enters notify() from the top and, now carrying Alt, skips this branch,
            // so there is no endless recursion. A Control-click release is not reported twice
            // either, because the first pass has disarmed the latch. The original event ends here.
            QCoreApplication::sendEvent(receiver, &repaired);
            return true;
        }
    }

    NotifyState& state = notifyState();
    if (type == QEvent::MouseButtonPress) {
        QWidget* widget = receiver->isWidgetType() ? static_cast<QWidget*>(receiver) : nullptr;
        // Line edits are left out because giving focus to the window would take it away from the
        // field being clicked.
        if (widget && !qobject_cast<QLineEdit*>(widget)) {
            QWidget* window = widget->window();
            window->activateWindow();
            window->setFocus(Qt::OtherFocusReason);
            QApplication::setActiveWindow(window);
        }
        QAbstractItemView* view = nullptr;
        // Qt gives a scroll area's viewport this object name, and clicks in a list land on the
        // viewport rather than the view, so the parents are searched for the view. A press
        // anywhere else stores null, which ends the key rerouting below.
        if (widget && widget->objectName() == QLatin1String("qt_scrollarea_viewport")) {
            for (QWidget* up = widget->parentWidget(); up && !view; up = up->parentWidget())
                view = qobject_cast<QAbstractItemView*>(up);
        }
        state.pressedItemView = view;
    }

    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // Some hosts deliver each cursor key twice.
            const qint64 now = steadyMilliseconds();
            // With a Down press let through at 1000 ms, another at 1006 is dropped and one at 1011
            // passes. A dropped event does not update the time, so the interval runs from the last
            // one accepted. Press and release differ in type and do not cancel each other.
            if (state.lastCursorType == type && state.lastCursorKey == key && state.lastCursorTimeValid
                && now - state.lastCursorTime < 10)
                return true;
            state.lastCursorType = type;
            state.lastCursorKey = key;
            state.lastCursorTime = now;
            state.lastCursorTimeValid = true;
        }
        // While the last clicked view is alive and in the active window, it gets the keys whatever
        // the receiver was. Popups, line edits, combo boxes and Space are exempt. Calling the base
        // class directly avoids passing through these filters again.
        QAbstractItemView* view = state.pressedItemView.data();
        if (view && view->isActiveWindow() && !QApplication::activePopupWidget() && !qobject_cast<QLineEdit*>(receiver)
            && !qobject_cast<QComboBox*>(receiver) && key != Qt::Key_Space)
            return QApplication::notify(view, event);

        QWidget* focus = QApplication::focusWidget();
        // Reached with no focus widget, or with one that lacks full strong focus and is not a text
        // or item widget. The mask comparison needs all the bits, so a click-only policy fails and
        // a wheel policy passes. A combo box then gets keys only while its list is showing; the
        // rest need an active window, popup or modal widget.
        if (!focus
            || ((focus->focusPolicy() & Qt::StrongFocus) != Qt::StrongFocus && !qobject_cast<QLineEdit*>(focus)
                && !qobject_cast<QTextEdit*>(focus) && !qobject_cast<QAbstractItemView*>(focus))) {
            if (auto* combo = qobject_cast<QComboBox*>(focus)) {
                if (!combo->view() || !combo->view()->isVisible())
                    return false;
            } else if (!QApplication::activeModalWidget() && !QApplication::activePopupWidget()
                       && !QApplication::activeWindow()) {
                return false;
            }
        }
    }

    bool result;
    // Events sent while another is being delivered find the depth at 1 and take the plain branch,
    // so the repaint flush runs once, after the outermost one.
    if (notifyDepth == 0) {
        notifyDepth = 1;
        result = QApplication::notify(receiver, event);
        if (type != QEvent::Paint && type != QEvent::UpdateRequest) {
            if (state.showWindowRequestsPending) {
                state.showWindowRequestsPending = false;
                QCoreApplication::sendPostedEvents(nullptr, QEvent::ShowWindowRequest);
            }
            flushPendingRepaints();
        }
        notifyDepth = 0;
    } else {
        result = QApplication::notify(receiver, event);
    }

    // The action is settled after the receiver has answered. Without Alt, an accepted internal
    // drop is set to move, while one from outside goes back to copy if copying is possible. An
    // ignored internal drop stays ignored.
    if (type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        if (physicalModifiers() & Qt::AltModifier)
            drop->setDropAction(Qt::CopyAction);
        else if (drop->dropAction() != Qt::IgnoreAction)
            drop->setDropAction(Qt::MoveAction);
        if (!drop->source() && (drop->possibleActions() & Qt::CopyAction))
            drop->setDropAction(Qt::CopyAction);
    }
    return result;
}

bool vqAppNativeEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long* result)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    // Button press and release; the wheel arrives as buttons 4 to 7. Motion passes.
    auto* bytes = static_cast<uint8_t*>(message);
    // The top bit marks an event sent by another client, so it is masked off: 0x84 counts as 4, a
    // press.
    const uint8_t kind = bytes[0] & 0x7f;
    if (kind != 4 && kind != 5)
        return false;
    uint32_t window = 0;
    std::memcpy(&window, bytes + kEventWindow, sizeof window);
    QWidget* own = QWidget::find(WId(window));

    // A button of the mouse on a child widget's own native window: the query hook may
    // move the event to the top-level window, rewritten to name it and the place there.
    const uint8_t button = bytes[1];
    vqQueryHook hook = queryHookCell();
    if (own && !own->isWindow() && button >= 1 && button <= 3 && hook && hook(vesk::fourCC("ICKD")) != 0) {
        QWidget* top = own->window();
        int16_t x = 0, y = 0;
        std::memcpy(&x, bytes + kEventX, sizeof x);
        std::memcpy(&y, bytes + kEventY, sizeof y);
        // For a child placed at (40, 30) in its top-level window, a click at (5, 6) becomes (45,
        // 36). The message is changed in place and false is returned, so Qt goes on to process the
        // rewritten event.
        const QPoint at = own->mapTo(top, QPoint(x, y));
        const uint32_t topWindow = uint32_t(top->winId());
        x = int16_t(at.x());
        y = int16_t(at.y());
        std::memcpy(bytes + kEventWindow, &topWindow, sizeof topWindow);
        std::memcpy(bytes + kEventX, &x, sizeof x);
        std::memcpy(bytes + kEventY, &y, sizeof y);
        return false;
    }

    QWidget* modal = QApplication::activeModalWidget();
    // Clicks on our own widgets pass even while a dialog is open, leaving them to Qt's modal
    // handling.
    if (!modal || own)
        return false;
    modal->activateWindow();
    if (result)
        *result = 1;
    return true;
}
