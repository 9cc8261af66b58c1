/*
 * Supplies the recording pieces an editor is built from in tests, and a plug-in instance for it to
 * work on. A test hands a Parts object to the editor; as the editor asks for each piece, ownership
 * goes out in a unique_ptr while Parts keeps a raw pointer, good only as long as the receiver
 * keeps the object. Tests then emit the dispatcher's signals or change the page controller's
 * fields, and read back what was recorded. Keyboard calls go into a log held outside the bridge,
 * so the counts can still be read once the bridge is destroyed.
 */
#pragma once
// Doubles of the toolkit and controller pieces the editor base asks its product for, a
// plug-in instance to hang them on, and a Qt application for the suites.

#include "frame/router/FrameDoubles.h"
#include "frame/assignments/InstanceAssignments.h"
#include "frame/editor/BrightfoldGUI.h"
#include "frame/plugin/PluginObjectModel.h"
#include "frame/organ/AsyncMidiInterface.h"
#include "framework/Node.h"

#include <QApplication>
#include <QDataStream>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

namespace editortest {

// One application object for the whole test program (offscreen platform).
inline QApplication* application()
{
    // QApplication keeps references to argc and argv for its whole life, so these are static and
    // not plain locals.
    static int argc = 1;
    static char name[] = "editor-tests";
    static char* argv[] = {name, nullptr};
    // The initializer runs once, so later calls return the same pointer. An application that
    // already exists is reused, because Qt permits one per process.
    static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())
                                   ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                   : new QApplication(argc, argv);
    return app;
}

// The dispatcher: its signals are emitted by the tests as widgets would.
class Dispatcher : public QObject,
                   public veskEditor::IDispatcher {
    Q_OBJECT
public:
    explicit Dispatcher(vesk::INode* rootNode) : root(rootNode) {}
    QObject* object() override { return this; }
    IRouterDispatcher* routerSide() override { return &routerDouble; }
    void idle() override { ++idles; }
    // Answers from the bindings a test filled in. A widget that was not entered yields an empty
    // list, and the lookup uses find so that asking does not add an entry.
    std::vector<Binding> parametersOf(QWidget* widget) override
    {
        auto it = bindings.find(widget);
        return it == bindings.end() ? std::vector<Binding>() : it->second;
    }

    // Kept for comparison only; nothing here dereferences it, so null is accepted.
    vesk::INode* root;
    doubles::Dispatcher routerDouble;
    int idles = 0;
    std::map<QWidget*, std::vector<Binding>> bindings;

signals:
    // The gesture signals carry the module beside the index, since the index alone cannot tell
    // parameter 3 of the DSP from parameter 3 of a part inside it.
    void beginValueChange(veskPlugin::IDSPInterface* module, long index);
    void valueChanged(veskPlugin::IDSPInterface* module, long index, float value);
    void endValueChange(veskPlugin::IDSPInterface* module, long index);
    void stateChanged();
    void automationStateRequested(veskPlugin::IDSPInterface* module, long index);
    void someValueChanged(veskPlugin::IDSPInterface* module, long index, float value);
    void contextMenuRequested(veskPlugin::IDSPInterface* module, long index, QPoint position);
};

// The page controller: a current page, page states by name, actions by name, and an
// information display that records what it showed.
class PageController : public QObject,
                       public veskEditor::IPageController {
    Q_OBJECT
public:
    QObject* object() override { return this; }
    vesk::INode* node() override { return &controllerNode; }
    // Reads the page name and then the map of page states, the order writeState uses. Both go into
    // locals first, so a truncated stream returns false and leaves the controller as it was. With
    // keepPage the saved name is read and dropped, but the page states are still replaced.
    bool readState(QDataStream& stream, bool keepPage) override
    {
        QString name;
        QMap<QString, QByteArray> states;
        stream >> name >> states;
        if (stream.status() != QDataStream::Ok)
            return false;
        pageStates = states;
        // Assigned directly and not through showPage, so restoring a state sends no page signals.
        if (!keepPage)
            current = name;
        ++reads;
        return true;
    }
    bool writeState(QDataStream& stream) override
    {
        // An empty name stands for no open page; the stream is then left untouched.
        if (current.isEmpty())
            return false;
        stream << current << pageStates;
        return false;
    }
    // Records each name, known or not, but changes the page only for a name that
    // registerPageAction was given before.
    void triggerAction(const QString& name) override
    {
        triggered.push_back(name);
        if (pageActions.contains(name))
            showPage(name);
    }
    void registerPageAction(const QString& pageName) override { pageActions.push_back(pageName); }
    // Only records the request and leaves the current page alone. A test that needs the switch to
    // have happened sets current itself.
    void showPageLater(const QString& pageName) override { laterPages.push_back(pageName); }
    QString currentPageName() const override { return current; }
    QString defaultPageName() const override { return QStringLiteral("FirstPage"); }
    bool hasInfoDisplay() const override { return withDisplay; }
    void showInfoText(const QString& text) override { infoTexts.push_back(text); }
    void showParameter(veskPlugin::IDSPInterface* module, int32_t index) override
    {
        shownParameters.push_back({module, index});
    }

    // The signals surround the change: a listener to pageAboutToBeDestroyed still reads the old
    // name, one to pageCreated the new. Showing the page that is already up sends both again.
    void showPage(const QString& name)
    {
        emit pageAboutToBeDestroyed();
        current = name;
        emit pageCreated();
    }

    vesk::Node controllerNode;
    QString current;
    QMap<QString, QByteArray> pageStates;
    QStringList pageActions;
    QStringList triggered;
    QStringList laterPages;
    QStringList infoTexts;
    std::vector<veskEditor::IDispatcher::Binding> shownParameters;
    bool withDisplay = true;
    int reads = 0;

signals:
    void pageCreated();
    void pageAboutToBeDestroyed();
};

// The call counts add up over successive bridges, while alive rises and falls with each one and so
// tells how many exist now.
struct KeyboardLog {
    int connects = 0;
    int disconnects = 0;
    int idles = 0;
    QString pitchWheel;
    QString modWheel;
    int alive = 0;
};

// Borrows the log without a null check and writes to it from constructor and destructor, so the
// log must be there first and go last.
class KeyboardBridge : public veskEditor::IKeyboardBridge {
public:
    explicit KeyboardBridge(KeyboardLog* log) : m_log(log) { ++m_log->alive; }
    ~KeyboardBridge() override { --m_log->alive; }
    void connectWidgets(QWidget*) override { ++m_log->connects; }
    void disconnectWidgets(QWidget*) override { ++m_log->disconnects; }
    void idle() override { ++m_log->idles; }
    void setPitchWheelName(const QString& name) override { m_log->pitchWheel = name; }
    void setModWheelName(const QString& name) override { m_log->modWheel = name; }

private:
    KeyboardLog* m_log;
};

// Fills the menu with a title naming the parameter and one learn entry, or nothing for a
// parameter that takes no controller (index 99 here).
class MidiLearn : public veskEditor::IMidiLearn {
public:
    MidiLearn(InstanceAssignments* assignments, int32_t index) : m_assignments(assignments), m_index(index) {}
    void fillContextMenu(QMenu* menu) override
    {
        if (m_index == 99)
            return;
        // A separator is an action too, so a filled menu holds three: for index 5 the disabled
        // title "P5", the separator and the learn entry.
        menu->addAction(QStringLiteral("P%1").arg(m_index))->setEnabled(false);
        menu->addSeparator();
        menu->addAction(QStringLiteral("Learn MIDI CC"));
    }
    InstanceAssignments* assignments() const { return m_assignments; }
    int32_t index() const { return m_index; }

private:
    InstanceAssignments* m_assignments;
    int32_t m_index;
};

// The factory; it keeps pointers to what it made so that tests can look inside.
class Parts : public veskEditor::IEditorParts {
public:
    QWidget* createFrame(QWidget* parent) override { return new QWidget(parent); }
    std::unique_ptr<veskEditor::IDispatcher> createDispatcher(vesk::INode* root) override
    {
        auto made = std::make_unique<Dispatcher>(root);
        dispatcher = made.get();
        return made;
    }
    std::unique_ptr<veskEditor::IPageController> createPageController(vesk::INode*, veskPlugin::CPlugin*,
                                                                      veskPlugin::IDSPInterface* routerDsp,
                                                                      InstanceAssignments* assignments,
                                                                      bool withFiles) override
    {
        auto made = std::make_unique<PageController>();
        controller = made.get();
        // The arguments are stored, not used, so that tests can check what the editor passed.
        controllerRouter = routerDsp;
        controllerAssignments = assignments;
        withAssignmentFiles = withFiles;
        return made;
    }
    std::unique_ptr<veskEditor::IKeyboardBridge> createKeyboardBridge(veskPlugin::IDSPAsyncMidiInterface*) override
    {
        ++keyboardBridges;
        // The keyboard pointer must be set by now, as the bridge's constructor writes through it.
        return std::make_unique<KeyboardBridge>(keyboard);
    }
    std::unique_ptr<veskEditor::IMidiLearn> createMidiLearn(vesk::INode* parent, veskPlugin::IDSPInterface*,
                                                            InstanceAssignments* assignments, int32_t index) override
    {
        learnParent = parent;
        auto made = std::make_unique<MidiLearn>(assignments, index);
        // Overwritten by each call, so it refers to the latest object made.
        midiLearn = made.get();
        return made;
    }
    QMenu* createContextMenu(QWidget* parent, const veskEditor::MenuColors& colors) override
    {
        ++menusMade;
        menuColors = colors;
        return new QMenu(parent);
    }

    Dispatcher* dispatcher = nullptr;
    PageController* controller = nullptr;
    veskPlugin::IDSPInterface* controllerRouter = nullptr;
    InstanceAssignments* controllerAssignments = nullptr;
    bool withAssignmentFiles = false;
    KeyboardLog* keyboard = nullptr;
    int keyboardBridges = 0;
    vesk::INode* learnParent = nullptr;
    MidiLearn* midiLearn = nullptr;
    int menusMade = 0;
    veskEditor::MenuColors menuColors{};
};

// Takes MIDI input and drops it. It is inserted under the Dsp interface id, so that id on the
// instance leads to this object and not to the plug-in's dsp field.
class AsyncMidi : public vesk::CInterfaceComponent,
                  public veskPlugin::IDSPAsyncMidiInterface {
public:
    AsyncMidi() : vesk::CInterfaceComponent(vesk::InterfaceId::Dsp) {}
    bool postMidi(const uint8_t*) override { return true; }
    void drainMidi() override {}
};

class AutomationComponent : public vesk::CInterfaceComponent,
                            public doubles::Automation {
public:
    AutomationComponent() : vesk::CInterfaceComponent(vesk::InterfaceId::Automation) {}
    bool acceptsAutomationRequests(int32_t index) override
    {
        // Logged before the answer, so refused questions can be seen as well.
        requests.push_back(index);
        return accepts;
    }
    std::vector<int32_t> requests;
    bool accepts = false;
};

// A plug-in instance with a router over the frame's DSP double, MIDI assignments, an
// asynchronous MIDI input and the host's automation; each can be left out.
class Plugin : public veskPlugin::CPlugin {
public:
    // Tests fill this by position, as in {true, false, true}. Changing the field order would
    // silently change which piece such a test leaves out.
    struct Options {
        bool router = true;
        bool assignments = true;
        bool asyncMidi = true;
    };

    explicit Plugin(Options options) : veskPlugin::CPlugin(vesk::InterfaceId::Plugin)
    {
        // Router and DSP are made whatever the options say; an option decides only whether the
        // router can be found on the instance. A test without a router can therefore still read
        // the DSP's values.
        router = new Router(nullptr);
        dsp = new doubles::Dsp;
        router->attachDsp(dsp);
        router->setAutomation(&automation);
        insertInterface(&automation, vesk::InterfaceId::Automation);
        if (options.router)
            insertInterface(router, vesk::InterfaceId::Router);
        if (options.assignments) {
            // Needs the router and the DSP, so it comes after both.
            assignments = new InstanceAssignments(nullptr, router, nullptr, dsp);
            insertInterface(assignments, vesk::InterfaceId::MidiInput);
        }
        if (options.asyncMidi)
            insertInterface(&midi, vesk::InterfaceId::Dsp);
    }
    ~Plugin() override
    {
        // The interface list is cleared while the objects in it still exist. The assignments go
        // before the router they were given.
        clearInterfaces();
        delete assignments;
        router->release();
    }
    // Leaves the instance alive: its lifetime belongs to whoever made it, a unique_ptr in the
    // editor tests.
    void release() override {}
    void timerTick() override {}
    void guiIdle() override {}
    bool setChunk(uint32_t, const void*, int32_t) override { return false; }
    char* getChunk(uint32_t, int32_t* length) override
    {
        *length = 0;
        return nullptr;
    }
    bool incompatibleState() override { return incompatible; }

    Router* router = nullptr;
    doubles::Dsp* dsp = nullptr;
    InstanceAssignments* assignments = nullptr;
    AsyncMidi midi;
    AutomationComponent automation;
    bool incompatible = false;
};

} // namespace editortest
