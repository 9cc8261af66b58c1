// The application object: repaints flushed after each outermost event, the Control-click
// path to the automation request, the Alt repair, doubled cursor keys, and the native
// filter that guards modal dialogs.

#include "vqHXPI/vqQtGUI/render/ChildPainter.h"
#include "vqHXPI/vqQtGUI/app/vqApplication.h"
#include "vqHXPI/vqQtGUI/app/vqStyle.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cstring>
#include <vector>

namespace application_unit {

namespace {

// Drives the application object with hand-made events and checks what reaches a widget, what is
// signalled and what is left pending. One application instance serves all tests. Its modifier
// state and clock are plain fields, so a test decides which keys count as held and how much time
// has passed. Qt events go through sendEvent() to small recording widgets, while native events are
// raw byte buffers handed straight to the filter. The fixture resets the held modifiers, the click
// filter and the pending repaints, because they would otherwise carry over from one test to the
// next.
class TestApplication : public vqApplication {
public:
    using vqApplication::vqApplication;
    Qt::KeyboardModifiers held = Qt::NoModifier;
    qint64 clock = 1000;

protected:
    Qt::KeyboardModifiers physicalModifiers() const override { return held; }
    qint64 steadyMilliseconds() const override { return clock; }
};

TestApplication& app()
{
    // QApplication keeps references to argc and argv, so they must live as long as it does and are
    // static. The instance is created on the first call and never deleted.
    static int argc = 1;
    static char name[] = "toolkit-app-test";
    static char* argv[] = {name, nullptr};
    static TestApplication* instance = new TestApplication(argc, argv);
    return *instance;
}

class PaintedWidget : public QWidget,
                      public ChildPainter {
    Q_OBJECT
public:
    PaintedWidget() : ChildPainter(this) { resize(10, 10); }
    void paintLayers(QPainter&) override {}

protected:
    // paint() decides whether the base class still handles the event; the base handler runs just
    // when it returns true.
    void paintEvent(QPaintEvent* event) override
    {
        if (paint(event))
            QWidget::paintEvent(event);
    }
};

// Records what mouse and key events reach it.
class Target : public QWidget {
    Q_OBJECT
public:
    Target()
    {
        // Lets setFocus() work on the widget, which the cursor key test calls before it sends
        // keys.
        setFocusPolicy(Qt::StrongFocus);
        resize(20, 20);
    }
    std::vector<QEvent::Type> mouse;
    Qt::KeyboardModifiers lastModifiers;
    QPointF lastPos;
    int keys = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override { record(e); }
    void mouseReleaseEvent(QMouseEvent* e) override { record(e); }
    void mouseMoveEvent(QMouseEvent* e) override { record(e); }
    // Not calling the base class leaves the key event accepted, so a press is counted here and
    // does not travel on to a parent.
    void keyPressEvent(QKeyEvent*) override { ++keys; }

private:
    void record(QMouseEvent* e)
    {
        mouse.push_back(e->type());
        lastModifiers = e->modifiers();
        lastPos = e->localPos();
    }
};

// Calls back from inside its own event handling.
class Nesting : public QObject {
public:
    std::function<void()> onEvent;
    bool event(QEvent* e) override
    {
        // The callback runs while the application is still delivering this event, so whatever it
        // sends is delivered one level deeper.
        if (e->type() == QEvent::User && onEvent)
            onEvent();
        return QObject::event(e);
    }
};

class ClickFilterDouble : public vqClickFilter {
public:
    int answer = 0;
    int calls = 0;
    int filterClick(QObject*, QEvent*) override
    {
        ++calls;
        return answer;
    }
};

class Application : public ::testing::Test {
protected:
    void SetUp() override
    {
        app().held = Qt::NoModifier;
        app().clickFilter = nullptr;
        // Events left by an earlier test are handled first, since they may invalidate widgets; the
        // flush after them then leaves nothing pending.
        QApplication::processEvents();
        flushPendingRepaints();
    }
    // The application outlives the suite: the widget suites of the same program must not
    // find a held Alt or a click filter left behind.
    void TearDown() override
    {
        app().held = Qt::NoModifier;
        app().clickFilter = nullptr;
    }
    // Builds a left-button event. A move names no button as its cause but still reports the left
    // one as down, and a release reports none down. Passing pos as the screen position too keeps
    // the event independent of the real cursor.
    static QMouseEvent mouse(QEvent::Type type, QPointF pos, Qt::KeyboardModifiers modifiers)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        return QMouseEvent(type, pos, pos, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                           modifiers);
    }
};

} // namespace

TEST_F(Application, FlushesPendingRepaintsAfterTheOutermostEventOnly)
{
    PaintedWidget widget;
    EXPECT_EQ(widget.style(), vqStyle::shared()); // the application lends painted widgets its style
    widget.show();
    // Showing the widget can bring repaints of its own. They are used up here, so that the count
    // of 1 further down stems from invalidate() alone.
    QApplication::processEvents();
    flushPendingRepaints();

    Nesting outer, inner;
    int pendingInside = -1;
    outer.onEvent = [&] {
        widget.invalidate();
        QEvent nested(QEvent::User);
        // When this call returns, the outer event is still being delivered. A flush tied to any
        // event, rather than to the outermost, would already have brought the count to 0.
        QCoreApplication::sendEvent(&inner, &nested);
        pendingInside = pendingRepaintCount();
    };
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&outer, &event);
    EXPECT_EQ(pendingInside, 1); // the nested event did not flush
    EXPECT_EQ(pendingRepaintCount(), 0);
    EXPECT_EQ(app().notifyDepth, 0);

    // Paint work does not flush.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    // Called outside any event, so the repaint stays pending until an event is sent that flushes.
    widget.invalidate();
    ASSERT_EQ(pendingRepaintCount(), 1);
    // The same receiver gets both events, so the type alone makes the difference: UpdateRequest
    // leaves the count at 1 and the User event brings it to 0.
    QEvent update(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&inner, &update);
    EXPECT_EQ(pendingRepaintCount(), 1);
    QEvent user(QEvent::User);
    QCoreApplication::sendEvent(&inner, &user);
    EXPECT_EQ(pendingRepaintCount(), 0);
}

TEST_F(Application, ControlClickAsksForTheAutomationMenu)
{
    // In all three cases the release must lead to one request; they differ in whether the press
    // still reaches the widget.
    struct Case {
        const char* name;
        bool filterTakes;
        Qt::KeyboardModifiers held;
        bool pressDelivered;
    };
    const Case cases[] = {
        {"plain", false, Qt::NoModifier, true},
        {"filter takes the press", true, Qt::NoModifier, false},
        {"alt held", false, Qt::AltModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target target;
        target.show();
        ClickFilterDouble filter;
        filter.answer = c.filterTakes ? vqClickFilter::TakesPress : 0;
        app().clickFilter = &filter;
        app().held = c.held;
        std::vector<std::pair<QWidget*, QPoint>> requests;
        auto connection = QObject::connect(&app(), &vqApplication::requestAutomationAt,
                                           [&](QWidget* w, QPoint p) { requests.emplace_back(w, p); });

        QMouseEvent press = mouse(QEvent::MouseButtonPress, {4, 5}, Qt::ControlModifier | c.held);
        QCoreApplication::sendEvent(&target, &press);
        // The filter is asked once in each case, also when Alt is held and the press is kept from
        // the widget anyway.
        EXPECT_EQ(filter.calls, 1);
        EXPECT_EQ(std::count(target.mouse.begin(), target.mouse.end(), QEvent::MouseButtonPress),
                  c.pressDelivered ? 1 : 0);
        app().held = Qt::NoModifier;
        // The request carries the place of the release, not of the press at (4, 5), rounded to
        // whole pixels: 7.4 and 3.2 become 7 and 3.
        QMouseEvent release = mouse(QEvent::MouseButtonRelease, {7.4, 3.2}, Qt::ControlModifier);
        QCoreApplication::sendEvent(&target, &release);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].first, &target);
        EXPECT_EQ(requests[0].second, QPoint(7, 3));
        EXPECT_FALSE(app().automationArmed);
        QObject::disconnect(connection);
    }
}

TEST_F(Application, ControlClickReleasedElsewhereOrWithoutControlRequestsNothing)
{
    Target target, other;
    target.show();
    other.show();
    int requests = 0;
    auto connection = QObject::connect(&app(), &vqApplication::requestAutomationAt, [&] { ++requests; });

    QMouseEvent press = mouse(QEvent::MouseButtonPress, {4, 5}, Qt::ControlModifier);
    QCoreApplication::sendEvent(&target, &press);
    QMouseEvent release = mouse(QEvent::MouseButtonRelease, {4, 5}, Qt::ControlModifier);
    QCoreApplication::sendEvent(&other, &release);
    EXPECT_EQ(requests, 0);

    QMouseEvent plainPress = mouse(QEvent::MouseButtonPress, {4, 5}, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &plainPress);
    // The release carries Control, yet the press before it did not. A request here would mean that
    // the first Control press was still remembered after the release on the other widget and the
    // plain press.
    QCoreApplication::sendEvent(&target, &release);
    EXPECT_EQ(requests, 0);
    QObject::disconnect(connection);
}

TEST_F(Application, AltHeldButMissingIsPutBackOnMouseEvents)
{
    Target target;
    target.show();
    app().held = Qt::AltModifier;
    QMouseEvent move = mouse(QEvent::MouseMove, {3.6, 2.2}, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &move);
    // Exactly one event arrives, so the repaired move replaces the one sent instead of following
    // it.
    ASSERT_EQ(target.mouse.size(), 1u);
    EXPECT_TRUE(target.lastModifiers & Qt::AltModifier);
    // The repaired event carries whole pixels: 3.6 becomes 4 and 2.2 becomes 2.
    EXPECT_EQ(target.lastPos, QPointF(4, 2));
}

TEST_F(Application, DoubledCursorKeysAreDropped)
{
    Target target;
    target.show();
    QApplication::setActiveWindow(&target);
    target.setFocus();
    auto key = [&](Qt::Key which) {
        QKeyEvent event(QEvent::KeyPress, which, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &event);
    };
    // Moves the clock well away from any key press an earlier test may have left on record.
    app().clock += 1000;
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(target.keys, 1) << "the same key within the same millisecond is the host's double";
    app().clock += 9;
    key(Qt::Key_Down);
    EXPECT_EQ(target.keys, 1) << "9 ms after the pressed one is still its double";
    // The clock is now 15 ms past the accepted press but 6 ms past the dropped one. The press
    // counts as new, so a dropped double must not restart the interval; measured from it, 6 ms
    // would be less than the 9 ms just refused.
    app().clock += 6;
    key(Qt::Key_Down);
    EXPECT_EQ(target.keys, 2) << "15 ms after it is a new press";
    key(Qt::Key_Up);
    EXPECT_EQ(target.keys, 3) << "another key at once is not a double";
}

TEST_F(Application, NativeFilterSwallowsHostClicksWhileModal)
{
    vqAppNativeEventFilter filter;
    // Lays out an X11 button or motion event by hand: 32 bytes, the event type in byte 0 and the
    // window it is reported for at offset 12.
    auto event = [](uint8_t kind, uint32_t window) {
        std::vector<uint8_t> bytes(32, 0);
        bytes[0] = kind;
        std::memcpy(bytes.data() + 12, &window, sizeof window);
        return bytes;
    };
    const QByteArray xcb("xcb_generic_event_t");
    long result = 0;
    // This id stands for a window of the host. With no modal dialog open, the press passes
    // through.
    auto hostPress = event(4, 0x7fff0001u);
    EXPECT_FALSE(filter.nativeEventFilter(xcb, hostPress.data(), &result));

    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    EXPECT_TRUE(filter.nativeEventFilter(xcb, hostPress.data(), &result));
    EXPECT_EQ(result, 1);
    // The top bit of the type marks an event sent by another client. The filter must look past it
    // and still see a release.
    auto hostRelease = event(5 | 0x80, 0x7fff0001u);
    EXPECT_TRUE(filter.nativeEventFilter(xcb, hostRelease.data(), &result));
    // Motion over the host window passes even while the dialog is open, and so does a press on the
    // dialog itself.
    auto hostMotion = event(6, 0x7fff0001u);
    EXPECT_FALSE(filter.nativeEventFilter(xcb, hostMotion.data(), &result));
    auto ownPress = event(4, uint32_t(dialog.winId()));
    EXPECT_FALSE(filter.nativeEventFilter(xcb, ownPress.data(), &result));
    dialog.hide();
}

TEST_F(Application, QueryHookDecidesWhetherAChildWindowsClickGoesToItsTopLevel)
{
    // A child widget with a native window of its own, inside a top-level window.
    QWidget top;
    top.resize(200, 100);
    QWidget child(&top);
    child.setGeometry(40, 30, 50, 20);
    // Gives the child a window id of its own; otherwise it would share the top-level one and there
    // would be no child window to redirect from.
    child.setAttribute(Qt::WA_NativeWindow);
    top.show();
    QApplication::processEvents();
    ASSERT_NE(child.winId(), top.winId());

    // Besides the type and the window, a button event holds the button number in byte 1 and the
    // position within the window as two 16-bit values at offsets 24 and 26.
    auto press = [&](uint8_t button) {
        std::vector<uint8_t> bytes(32, 0);
        bytes[0] = 4;
        bytes[1] = button;
        const uint32_t window = uint32_t(child.winId());
        std::memcpy(bytes.data() + 12, &window, sizeof window);
        const int16_t x = 5, y = 6;
        std::memcpy(bytes.data() + 24, &x, sizeof x);
        std::memcpy(bytes.data() + 26, &y, sizeof y);
        return bytes;
    };
    auto windowOf = [](const std::vector<uint8_t>& bytes) {
        uint32_t w = 0;
        std::memcpy(&w, bytes.data() + 12, sizeof w);
        return w;
    };
    vqAppNativeEventFilter filter;
    const QByteArray xcb("xcb_generic_event_t");
    long result = 0;
    // Static, because the hook is a plain function: a lambda converts to one only without
    // captures, and it can use static locals without capturing them.
    static int32_t asked = 0;
    static intptr_t answer = 0;
    // The hook is set on the class and outlasts this test, so the earlier one is kept and put back
    // at the end.
    const vqQueryHook before = vqApplication::queryHook();
    vqApplication::setQueryHook([](int32_t code) -> intptr_t {
        asked = code;
        return answer;
    });

    // Answering 0: the click stays with the child window, unchanged.
    auto stays = press(1);
    EXPECT_FALSE(filter.nativeEventFilter(xcb, stays.data(), &result));
    EXPECT_EQ(asked, 0x49434B44); // 'ICKD'
    EXPECT_EQ(windowOf(stays), uint32_t(child.winId()));

    // Answering yes: the event names the top-level window and the place there.
    answer = 1;
    auto moves = press(3);
    EXPECT_FALSE(filter.nativeEventFilter(xcb, moves.data(), &result));
    EXPECT_EQ(windowOf(moves), uint32_t(top.winId()));
    int16_t x = 0, y = 0;
    std::memcpy(&x, moves.data() + 24, sizeof x);
    std::memcpy(&y, moves.data() + 26, sizeof y);
    // The child sits at (40, 30) in the top-level window, so the click at (5, 6) becomes (45, 36).
    EXPECT_EQ(x, 45);
    EXPECT_EQ(y, 36);

    // Wheel buttons and top-level windows are never asked about.
    asked = 0;
    // The answer is still 1, so a question about this button would have moved the event to the
    // top-level window.
    auto wheelPress = press(4);
    filter.nativeEventFilter(xcb, wheelPress.data(), &result);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(windowOf(wheelPress), uint32_t(child.winId()));
    vqApplication::setQueryHook(before);
}

} // namespace application_unit

#include "test_application.moc"
