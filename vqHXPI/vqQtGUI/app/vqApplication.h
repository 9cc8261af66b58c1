#pragma once
// The toolkit's application object. The editor lives in windows that a host owns, so event
// delivery is adapted: a click raises and activates the plug-in's window, the Alt modifier
// that hosts swallow is put back on mouse events, a Control-click becomes a request for the
// host's automation menu, key events stay away from widgets that should not take them and
// cursor keys go to the list clicked last, and the toolkit's deferred repaints are flushed
// after each outermost event. Also the native filter that swallows clicks on the host's
// windows while one of our modal dialogs is open. UI thread only.

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPoint>

#include <cstdint>

class QWidget;

// Consulted on a Control-click press; the editor installs it.
class vqClickFilter {
public:
    static constexpr int TakesPress = 2;
    virtual ~vqClickFilter() = default;
    // Flags; TakesPress means the press is accepted and not delivered.
    virtual int filterClick(QObject* receiver, QEvent* event) = 0;
};

// The process-wide query hook: asked with the code 'ICKD' on a mouse button press or
// release (left, middle, right) that arrives at a widget's own native window inside a
// top-level window; a non-zero answer hands the event to the top-level window instead, at
// the same place. The plug-in's information object installs one that answers 0, so such
// events stay with their widget.
using vqQueryHook = intptr_t (*)(int32_t code);

class vqApplication : public QApplication {
    Q_OBJECT
public:
    vqApplication(int& argc, char** argv);
    ~vqApplication() override;

    static void setQueryHook(vqQueryHook hook);
    static vqQueryHook queryHook();

    bool notify(QObject* receiver, QEvent* event) override;
    // The Control-click detector: true when the event is taken.
    bool filterAutomationClick(QObject* receiver, QEvent* event);
    // Installs the native filter (once per process) and asks for native windows.
    void setUpEnvironment();

    vqClickFilter* clickFilter = nullptr; // not owned
    int32_t notifyDepth = 0;
    bool automationArmed = false;
    QObject* automationTarget = nullptr;

signals:
    void deviceAttached(QString path);
    void deviceRemoved(QString path);
    void someValueChanged(QObject* changer);
    void requestAutomationAt(QWidget* widget, QPoint pos);

public slots:
    void someValueChanged(double val);

protected:
    // The modifier keys physically held, whatever the event says.
    virtual Qt::KeyboardModifiers physicalModifiers() const;
    // Milliseconds on a clock that never steps back, for telling a doubled key from a pressed one.
    virtual qint64 steadyMilliseconds() const;
};

// Swallows mouse button presses and releases (wheel included) on windows that are not
// ours while a modal widget of ours is open, and brings that widget's window forward. Asks
// the query hook about presses and releases on the native windows of child widgets.
class vqAppNativeEventFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
};
