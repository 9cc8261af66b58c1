// Binding widgets to module parameters, actions and numbered notifications through target
// texts; values both ways, counted notifications across threads, resend, enable/disable,
// and bindings that outlive neither their widget nor their module.

#include "vqHXPI/vqQtGUI/core/Action.h"
#include "vqHXPI/vqQtGUI/core/Dispatcher.h"
#include "vqHXPI/vqQtGUI/core/ParameterConnection.h"

#include "framework/FourCC.h"
#include "framework/ParameterType.h"
#include "framework/UiThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The application object is made on the first call and then shared, because Qt allows one per
// process. It keeps a reference to argc and reads argv later, so both are static, and the object
// is deliberately left undeleted.
QCoreApplication& dispatcherTestApp()
{
    static int argc = 1;
    static char name[] = "dispatcher-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// The gain range turns texts into simple sums: 0.5 is -60 + 0.5 * 60 = -30 dB. The stepped type
// has four steps, so its values land on multiples of 0.25, which the tests can compare exactly.
const vqParameterTypeFloat s_gain("%.1f", "dB", -60.0f, 0.0f);
const vqParameterTypeInt s_fourSteps("%d", nullptr, 0, 4, 1);

// The second text of a record is what a target path names ("Level"), the later one is what a
// display text shows ("Organ Level"). The defaults 0.25 and 0.5 are expected literally by tests
// further down.
const vqParameterInfo kOrganTable[] = {
    {0, "Level", 0, 0.25f, "Organ Level", &s_gain, nullptr, 0, nullptr},
    {1, "Steps", 0, 0.5f, "Steps", &s_fourSteps, nullptr, 0, nullptr},
    {2, "Shifted", 0, 0.0f, "Shifted", &s_gain, nullptr, 0, nullptr},
};
const vqParameterInfo kRootTable[] = {
    {0, "Volume", 0, 0.8f, "Volume", &s_gain, nullptr, 0, nullptr},
};

// A module whose parameter 2 reports an offset, that hands out its mute switch as "Mute"
// (as a patch's part does) and can announce notifications and mute changes.
class Module : public vqDSP {
public:
    // The name becomes the path segment by which targets find the module, so a module must be
    // named before anything is bound to it.
    Module(vqDSP_Parent* owner, const char* name, const vqParameterInfo* table, int32_t count) : vqDSP(owner, nullptr)
    {
        setName(name);
        setupParameters(table, count, count);
    }
    // The flag in valid decides whether an offset exists. Index 2 alone sets it, so a widget bound
    // to another parameter must get no offset call, not even one with 0.
    float getParameterOffset(int32_t index, int32_t* valid) override
    {
        *valid = index == 2 ? 1 : 0;
        return index == 2 ? 0.125f : 0.0f;
    }
    // The returned switch is a member of the module, so the pointer is good just as long as the
    // module lives. Other names go on to the base class, which is how "Level" or "Steps" is found.
    IAttribute* getAttribute(const std::string& name) override
    {
        return name == "Mute" ? &m_mute : vqDSP::getAttribute(name);
    }
    // May be called from any thread the test chooses: on the UI thread the dispatcher delivers at
    // once, from another thread the announcement waits for its idle.
    void announce(int32_t code) { notifyObserver(vqObserver::KindState, code, 0.0f); }
    // The chain parks no four-character index: from the audio thread it comes at once.
    void announceMute(float value) { notifyObserver(vqObserver::KindParameter, vesk::fourCC("mute"), value); }

private:
    vqParameter m_mute{this, vesk::fourCC("mute")};
};

class CountingAction : public Action {
    Q_OBJECT
public:
    explicit CountingAction(std::shared_ptr<int> deleted = nullptr) : m_deleted(std::move(deleted)) {}
    ~CountingAction() override
    {
        // The counter is held by shared pointer, so it is still there for an action destroyed
        // late. Actions made without one, such as the fixture's own, are not counted.
        if (m_deleted)
            ++*m_deleted;
    }
    bool trigger() override
    {
        emit triggerStart();
        ++triggered;
        emit triggerEnd();
        return true;
    }
    int triggered = 0;

private:
    std::shared_ptr<int> m_deleted;
};

// Adds the release half of a press. The plain counting action leaves untrigger to the base class,
// which answers false; this one counts the call and answers true.
class HoldAction : public CountingAction {
    Q_OBJECT
public:
    bool untrigger() override
    {
        ++untriggered;
        return true;
    }
    int untriggered = 0;
};

// Hands out actions by name.
class ActionNode : public vesk::Node {
public:
    ActionNode(vesk::INode* parent, const char* name) : vesk::Node(parent) { setName(name); }
    // An unknown name gives null without asking the base class. The map does not own its actions;
    // here they are members of the fixture.
    IAttribute* getAttribute(const std::string& name) override
    {
        auto it = actions.find(name);
        return it == actions.end() ? nullptr : it->second;
    }
    std::map<std::string, Action*> actions;
};

// Makes a counting notification for every request and remembers the codes asked for.
class Factory : public UserNotificationFactory {
public:
    // The two vectors are taken by reference and belong to the fixture, so they must outlive the
    // factory. The deletion counter is shared by value with each action made.
    explicit Factory(std::vector<CountingAction*>& made_, std::vector<int32_t>& codes_, std::shared_ptr<int> deleted_)
        : made(made_), codes(codes_), deleted(std::move(deleted_))
    {
    }
    Action* createNotification(QObject*, const std::string&, veskPlugin::IDSPInterface*, int32_t code) override
    {
        // Code and action are stored in step, so codes[i] belongs to made[i], in the order of the
        // connect calls. The pointers in made dangle once the dispatcher has dropped the binding,
        // so a test may read just those whose widget is still bound.
        codes.push_back(code);
        made.push_back(new CountingAction(deleted));
        return made.back();
    }
    std::vector<CountingAction*>& made;
    std::vector<int32_t>& codes;
    std::shared_ptr<int> deleted;
};

// A widget that declares the whole agreed set of value members.
class Widget : public QObject {
    Q_OBJECT
public:
    // The slots append instead of overwriting, so a test can tell a repeated delivery from a
    // single one. Binding itself already adds one entry to shown, which is why many tests start
    // from a size of 1 or clear the list.
    std::vector<double> shown;
    std::vector<double> offsets;
    std::vector<int> automation;
    // Starts outside the range 0 to 1, so that a default of 0.0 set by a binding can be told from
    // no call at all.
    double defaultValue = -1.0;

signals:
    void valueChanged(double);
    void beginValueChange();
    void endValueChange();
    void getValueText(QString&, double);
    void getValueFromText(QString, double&);
    void displayValueRequested();
    void contextMenuRequested(QPoint);
    void stateChanged();
    void clicked();
    void pressed();
    void released();

public slots:
    void setValue(double v) { shown.push_back(v); }
    void setValueOffset(double v) { offsets.push_back(v); }
    void setDefaultValue(double v) { defaultValue = v; }
    void setAutomation(int state) { automation.push_back(state); }
};

// Sends values but shows none.
class SendOnlyWidget : public QObject {
    Q_OBJECT
signals:
    // With no setValue slot there is nothing to bring a value back to; binding must still succeed
    // for the outgoing direction.
    void valueChanged(double);
};

// Records the dispatcher's outgoing signals.
struct Heard {
    // Kept for comparison and not to be followed, as the module may be released by then. It is
    // null when the signal came from a binding whose module is gone.
    veskPlugin::IDSPInterface* module;
    long index;
    float value;
    QPoint pos;
};

struct DispatcherSpy {
    // The lambdas are connected without a context object, so Qt keeps them until the dispatcher
    // goes, not until the spy does. The spy must therefore be alive whenever the dispatcher emits.
    // A spy made after a connect call misses the signals of that binding.
    explicit DispatcherSpy(Dispatcher* d)
    {
        using M = veskPlugin::IDSPInterface*;
        // The signal has several overloads, so qOverload has to name the one with module and
        // index; the bare member pointer would be ambiguous.
        QObject::connect(d, qOverload<M, long>(&Dispatcher::beginValueChange), [this](M m, long i) {
            begin.push_back({m, i, 0.0f, {}});
        });
        QObject::connect(d, qOverload<M, long>(&Dispatcher::endValueChange), [this](M m, long i) {
            end.push_back({m, i, 0.0f, {}});
        });
        QObject::connect(d, qOverload<M, long, float>(&Dispatcher::valueChanged), [this](M m, long i, float v) {
            edit.push_back({m, i, v, {}});
        });
        QObject::connect(d, qOverload<M, long, QPoint>(&Dispatcher::contextMenuRequested),
                         [this](M m, long i, QPoint p) {
                             menu.push_back({m, i, 0.0f, p});
                         });
        QObject::connect(d, qOverload<M, long, float>(&Dispatcher::displayValueRequested),
                         [this](M m, long i, float v) {
                             display.push_back({m, i, v, {}});
                         });
        QObject::connect(d, &Dispatcher::automationStateRequested, [this](M m, long i) {
            automation.push_back({m, i, 0.0f, {}});
        });
        QObject::connect(d, &Dispatcher::someValueChanged, [this](M m, long i, float v) {
            some.push_back({m, i, v, {}});
        });
        QObject::connect(d, &Dispatcher::stateChanged, [this] { ++state; });
    }
    std::vector<Heard> begin, end, edit, menu, display, automation, some;
    int state = 0;
};

class DispatcherTest : public ::testing::Test {
protected:
    // Builds the tree the targets walk: the root holds "patch" and "ctrl", and "patch" holds
    // "Plexo". Members are built in the order of their declaration, so every parent exists before
    // its child. "patch" gets its name after the dispatcher was made, which works because paths
    // are resolved when connect is called.
    DispatcherTest()
        : root(nullptr, "Dsp", kRootTable, 1),
          patch(&root),
          organ(&patch, "Plexo", kOrganTable, 3),
          controller(&root, "ctrl")
    {
        dispatcherTestApp();
        patch.setName("patch");
        controller.actions["Go"] = &go;
        controller.actions["HoldUntriggering"] = &hold;
    }
    // The dispatcher goes first, while the modules it is bound to and the vectors its factory
    // writes to still exist.
    ~DispatcherTest() override { dispatcher.reset(); }
    // Left to the tests that need it, since without a factory a "user:" target binds nothing and
    // connect answers false.
    void installFactory() { dispatcher->setNotificationFactory(new Factory(made, codes, deleted)); }

    Module root;
    vqDSP_Parent patch;
    Module organ;
    ActionNode controller;
    CountingAction go;
    HoldAction hold;
    std::vector<CountingAction*> made;
    std::vector<int32_t> codes;
    std::shared_ptr<int> deleted = std::make_shared<int>(0);
    // Declared last, so it is built after the module tree it is given and is destroyed before it.
    std::unique_ptr<Dispatcher> dispatcher = std::make_unique<Dispatcher>(&root);
};

// What one target text binds.
struct TargetCase {
    const char* target;
    bool factory;       // a notification factory is installed
    // The answer of the last part of the text. "Nope|Steps" is true although its first part
    // failed, and "Level|Nope" is false although Level stays bound.
    bool result;        // what connect answers
    int parameters;     // parameter bindings of the widget afterwards
    int counted;        // counted notification records
    int idle;           // idle notification records
    // Wider than the code itself, so that -1 stands apart from real codes. 0 is a real one: the
    // overlong number in the table asks for it.
    int64_t code;       // the code the factory was asked for, -1: not asked
    // Binding an action makes connect answer false, so this field and not the result tells whether
    // it took place.
    const char* action; // "click" or "hold" when an action is bound, else null
};

// Parts are split at "|", and an empty part binds nothing. A code of digits is read as a number,
// up to a sign such as ")": "29)" gives 29. With letters it is a four-character code, cut after
// four or padded with zero bytes: "Ab" is 0x41, 0x62, 0, 0, and "12ab" is not 12. The code stands
// after the last colon, so "user:5:9" asks for 9. An empty or negative code asks for nothing, nor
// does a path that ends at a parameter or an action node instead of a module.
const TargetCase kTargets[] = {
    {"./patch/Plexo/Level", true, true, 1, 0, 0, -1, nullptr},
    {"patch/Plexo/Steps", true, true, 1, 0, 0, -1, nullptr},
    {"Volume", true, true, 1, 0, 0, -1, nullptr},
    {"./patch/../patch/Plexo/Level", true, true, 1, 0, 0, -1, nullptr},
    {"./patch/Plexo/Nope", true, false, 0, 0, 0, -1, nullptr},
    {"./patch/Missing/Level", true, false, 0, 0, 0, -1, nullptr},
    {"", true, false, 0, 0, 0, -1, nullptr},
    {"|", true, false, 0, 0, 0, -1, nullptr},
    {"./patch/Plexo/Level|", true, false, 1, 0, 0, -1, nullptr},
    {"./patch/Plexo/Level||./patch/Plexo/Steps", true, true, 2, 0, 0, -1, nullptr},
    {"./patch/Plexo/Level|./patch/Plexo/Steps", true, true, 2, 0, 0, -1, nullptr},
    {"./patch/Plexo/Nope|./patch/Plexo/Steps", true, true, 1, 0, 0, -1, nullptr},
    {"./patch/Plexo/Level|./patch/Plexo/Nope", true, false, 1, 0, 0, -1, nullptr},
    {"./ctrl/Go", true, false, 0, 0, 0, -1, "click"},
    {"./ctrl/HoldUntriggering", true, false, 0, 0, 0, -1, "hold"},
    {"./patch/Plexo/user:12", true, true, 0, 1, 0, 12, nullptr},
    {"./patch/Plexo/user:Ab", true, true, 0, 1, 0, 0x41620000, nullptr},
    {"./patch/Plexo/user:abcdef", true, true, 0, 1, 0, vesk::fourCC("abcd"), nullptr},
    {"./patch/Plexo/user:12ab", true, true, 0, 1, 0, vesk::fourCC("12ab"), nullptr},
    {"./patch/Plexo/user:29)", true, true, 0, 1, 0, 29, nullptr},
    {"./patch/Plexo/user:99999999999", true, true, 0, 1, 0, 0, nullptr},
    {"./patch/Plexo/user:", true, false, 0, 0, 0, -1, nullptr},
    {"./patch/Plexo/user:-3", true, false, 0, 0, 0, -1, nullptr},
    {"./patch/Plexo/idle:3", true, true, 0, 0, 1, 3, nullptr},
    {"./patch/Plexo/user:x/idle:7", true, true, 0, 1, 0, 7, nullptr},
    {"./patch/Plexo/idle:x/user:7", true, false, 0, 0, 0, -1, nullptr},
    {"./patch/Plexo/user:5:9", true, true, 0, 1, 0, 9, nullptr},
    {"Volume/user:4", true, false, 0, 0, 0, -1, nullptr},
    {"./nowhere/user:5", true, false, 0, 0, 0, -1, nullptr},
    {"./ctrl/user:5", true, false, 0, 0, 0, -1, nullptr},
    {"./patch/Plexo/user:12", false, false, 0, 0, 0, -1, nullptr},
    {"./patch/Plexo/user:3|./ctrl/Go", true, false, 0, 1, 0, 3, "click"},
    {"./patch/Plexo/Level:x", true, false, 0, 0, 0, -1, nullptr},
};

TEST_F(DispatcherTest, TargetTextsBindWhatTheyName)
{
    for (const TargetCase& c : kTargets) {
        SCOPED_TRACE(c.target);
        // A fresh dispatcher per row, so that the counts below come from this target alone.
        dispatcher = std::make_unique<Dispatcher>(&root);
        made.clear();
        codes.clear();
        if (c.factory)
            installFactory();
        go.triggered = 0;
        hold.triggered = 0;
        hold.untriggered = 0;
        Widget w;
        // EXPECT and not ASSERT, so that a failing row is reported with its target text and the
        // remaining rows still run.
        EXPECT_EQ(dispatcher->connect(&w, c.target), c.result);
        EXPECT_EQ(int(dispatcher->parametersOf(&w).size()), c.parameters);
        EXPECT_EQ(int(dispatcher->countedNotificationCount()), c.counted);
        EXPECT_EQ(int(dispatcher->idleNotificationCount()), c.idle);
        if (c.code >= 0) {
            // This one must stop the test, because the next line reads the first element.
            ASSERT_EQ(codes.size(), 1u);
            EXPECT_EQ(int64_t(codes[0]), c.code);
        } else {
            EXPECT_TRUE(codes.empty());
        }
        // All three signals are sent in each row. A click action that also listened to pressed, or
        // a hold action that also listened to clicked, would count 2 instead of 1.
        emit w.clicked();
        emit w.pressed();
        emit w.released();
        const bool click = c.action && std::string(c.action) == "click";
        const bool holdBound = c.action && std::string(c.action) == "hold";
        EXPECT_EQ(go.triggered, click ? 1 : 0);
        EXPECT_EQ(hold.triggered, holdBound ? 1 : 0);
        EXPECT_EQ(hold.untriggered, holdBound ? 1 : 0);
        // Dropping the widget must empty all three lists, whatever mixture the row has bound.
        dispatcher->disconnectObject(&w);
        EXPECT_TRUE(dispatcher->parametersOf(&w).empty());
        EXPECT_EQ(dispatcher->countedNotificationCount(), 0u);
        EXPECT_EQ(dispatcher->idleNotificationCount(), 0u);
        dispatcher.reset();
        // Actions stay bound through Qt; cut them so the next case starts clean.
        QObject::disconnect(&w, nullptr, &go, nullptr);
        // The actions belong to the fixture and outlive the row's widget and dispatcher.
        QObject::disconnect(&w, nullptr, &hold, nullptr);
    }
}

TEST_F(DispatcherTest, ProxyOfTheFullFormFollowsTheBoundModule)
{
    Widget w;
    vqDSPProxy proxy;
    int32_t index = -1;
    // The longer form of connect also hands back the module and the parameter index of what it
    // bound, through its last two arguments.
    EXPECT_TRUE(dispatcher->connect(&w, "./patch/Plexo/Steps", proxy, index));
    EXPECT_EQ(proxy.module(), &organ);
    EXPECT_EQ(index, 1);
    // The same proxy is used again and now follows the root. This must not disturb the first
    // binding, so two are counted below.
    EXPECT_TRUE(dispatcher->connect(&w, "Volume", proxy, index));
    EXPECT_EQ(proxy.module(), &root);
    EXPECT_EQ(index, 0);
    const auto bound = dispatcher->parametersOf(&w);
    ASSERT_EQ(bound.size(), 2u);
}

TEST_F(DispatcherTest, GestureWritesTheModuleAndComesBackToEveryBoundWidget)
{
    DispatcherSpy spy(dispatcher.get());
    // Set before binding and different from the default of 0.25, so the test can tell the stored
    // value from the default.
    organ.setParameter(0, 0.4f);
    Widget a, b;
    ASSERT_TRUE(dispatcher->connect(&a, "./patch/Plexo/Level"));
    ASSERT_TRUE(dispatcher->connect(&b, "./patch/Plexo/Level"));
    // The dispatcher asks for the automation state once per binding, not once per parameter: two
    // widgets on the same parameter make two requests.
    EXPECT_EQ(spy.automation.size(), 2u);
    // A new binding shows the stored value and the record's default.
    ASSERT_EQ(a.shown.size(), 1u);
    EXPECT_FLOAT_EQ(float(a.shown[0]), 0.4f);
    EXPECT_FLOAT_EQ(float(a.defaultValue), 0.25f);

    // One gesture on a must give one begin, one edit and one end, although two widgets are bound.
    // The value goes into the module and comes back from there, so a sees its own change too: 0.4
    // on binding, then 0.3.
    emit a.beginValueChange();
    emit a.valueChanged(0.3);
    emit a.endValueChange();
    EXPECT_FLOAT_EQ(organ.getParameter(0), 0.3f);
    ASSERT_EQ(a.shown.size(), 2u);
    EXPECT_FLOAT_EQ(float(a.shown[1]), 0.3f);
    ASSERT_EQ(b.shown.size(), 2u);
    EXPECT_FLOAT_EQ(float(b.shown[1]), 0.3f);

    ASSERT_EQ(spy.begin.size(), 1u);
    EXPECT_EQ(spy.begin[0].module, static_cast<veskPlugin::IDSPInterface*>(&organ));
    EXPECT_EQ(spy.begin[0].index, 0L);
    ASSERT_EQ(spy.edit.size(), 1u);
    EXPECT_FLOAT_EQ(spy.edit[0].value, 0.3f);
    ASSERT_EQ(spy.end.size(), 1u);
    EXPECT_EQ(spy.end[0].module, static_cast<veskPlugin::IDSPInterface*>(&organ));
}

// A switch's click and a wheel notch change the value without a gesture of the widget's
// own; the host takes edits only between a begin and an end, so each such change reaches
// it as a whole edit. A gesture's changes stay inside its one begin and end.
TEST_F(DispatcherTest, AChangeOutsideAGestureReachesTheHostAsAWholeEdit)
{
    DispatcherSpy spy(dispatcher.get());
    Widget w;
    ASSERT_TRUE(dispatcher->connect(&w, "./patch/Plexo/Level"));
    // The spy keeps a list per signal and so loses the order between them; these connections write
    // into one common list.
    std::vector<std::string> order;
    using M = veskPlugin::IDSPInterface*;
    QObject::connect(dispatcher.get(), qOverload<M, long>(&Dispatcher::beginValueChange),
                     [&](M, long) { order.push_back("begin"); });
    QObject::connect(dispatcher.get(), qOverload<M, long, float>(&Dispatcher::valueChanged),
                     [&](M, long, float) { order.push_back("edit"); });
    QObject::connect(dispatcher.get(), qOverload<M, long>(&Dispatcher::endValueChange),
                     [&](M, long) { order.push_back("end"); });
    // No gesture is open, so both changes are wrapped separately. Two changes give six signals,
    // not one begin and end around both.
    emit w.valueChanged(0.6);
    emit w.valueChanged(0.7);
    EXPECT_EQ(order, (std::vector<std::string>{"begin", "edit", "end", "begin", "edit", "end"}));
    EXPECT_FLOAT_EQ(organ.getParameter(0), 0.7f);

    order.clear();
    emit w.beginValueChange();
    emit w.valueChanged(0.2);
    emit w.valueChanged(0.1);
    emit w.endValueChange();
    EXPECT_EQ(order, (std::vector<std::string>{"begin", "edit", "edit", "end"}));
    // Two ends from the lone changes and one from the gesture.
    ASSERT_EQ(spy.end.size(), 3u);
    EXPECT_EQ(spy.end.back().index, 0L);
}

TEST_F(DispatcherTest, SteppedValuesComeBackSnappedAndShowNoOffset)
{
    Widget stepped, shifted;
    ASSERT_TRUE(dispatcher->connect(&stepped, "./patch/Plexo/Steps"));
    ASSERT_TRUE(dispatcher->connect(&shifted, "./patch/Plexo/Shifted"));
    // Steps reports its offset as not valid, so the slot is not called at all, while Shifted gets
    // 0.125 once on binding.
    EXPECT_TRUE(stepped.offsets.empty());
    ASSERT_EQ(shifted.offsets.size(), 1u);
    EXPECT_DOUBLE_EQ(shifted.offsets[0], 0.125);

    // Values coming back are snapped.
    organ.setParameter(1, 0.3f);
    // The first entry is the default shown on binding. For the second, 0.3 * 4 = 1.2 lies on step
    // 1, which is 0.25.
    ASSERT_EQ(stepped.shown.size(), 2u);
    EXPECT_DOUBLE_EQ(stepped.shown[1], 0.25);
    // The widget's own value is snapped on its way back as well: 0.6 * 4 = 2.4 lies on step 2, so
    // it is shown 0.5 and not what it sent.
    emit stepped.valueChanged(0.6);
    ASSERT_EQ(stepped.shown.size(), 3u);
    EXPECT_DOUBLE_EQ(stepped.shown[2], 0.5);
}

// A page built anew (a page button, a state or preset load) binds its widgets to values
// the host may have left between the steps: a stepped widget shows the step that sounds,
// not a pose between two, and a continuous one the value as it is.
TEST_F(DispatcherTest, ABindingShowsAStoredValueBetweenStepsAtTheStepThatSounds)
{
    // Both values are stored before any widget is bound, so the snapping seen here comes from the
    // binding and not from a change notification.
    organ.setParameter(1, 0.3f);
    organ.setParameter(0, 0.3f);
    Widget stepped, continuous;
    ASSERT_TRUE(dispatcher->connect(&stepped, "./patch/Plexo/Steps"));
    ASSERT_TRUE(dispatcher->connect(&continuous, "./patch/Plexo/Level"));
    ASSERT_EQ(stepped.shown.size(), 1u);
    EXPECT_DOUBLE_EQ(stepped.shown[0], 0.25);
    ASSERT_EQ(continuous.shown.size(), 1u);
    EXPECT_FLOAT_EQ(float(continuous.shown[0]), 0.3f);
}

TEST_F(DispatcherTest, ChangesFromAnotherThreadArriveAtIdleLastValueWinning)
{
    Widget w;
    ASSERT_TRUE(dispatcher->connect(&w, "./patch/Plexo/Level"));
    // Counted after binding, which has already shown the stored value once.
    const size_t before = w.shown.size();
    std::thread audio([this] {
        organ.setParameter(0, 0.1f);
        organ.setParameter(0, 0.2f);
        organ.setParameter(0, 0.7f);
    });
    audio.join();
    // Nothing may reach the widget from the other thread, even after that thread has ended.
    EXPECT_EQ(w.shown.size(), before);
    // Parameter values are parked in the module and handed on by the module's idle, not the
    // dispatcher's. Three writes leave one delivery with the last value, 0.7, and the second idle
    // below finds nothing parked.
    organ.idle();
    ASSERT_EQ(w.shown.size(), before + 1);
    EXPECT_FLOAT_EQ(float(w.shown.back()), 0.7f);
    organ.idle();
    EXPECT_EQ(w.shown.size(), before + 1);
}

TEST_F(DispatcherTest, WidgetThatOnlySendsStillWritesTheParameter)
{
    SendOnlyWidget w;
    ASSERT_TRUE(dispatcher->connect(&w, "./patch/Plexo/Level"));
    // The value must arrive in the module although this widget declares no gesture signals either.
    emit w.valueChanged(0.9);
    EXPECT_FLOAT_EQ(organ.getParameter(0), 0.9f);
}

TEST_F(DispatcherTest, CountedNotificationsAreDeliveredOncePerIdle)
{
    installFactory();
    Widget led, ticker;
    ASSERT_TRUE(dispatcher->connect(&led, "./patch/Plexo/user:29"));
    ASSERT_TRUE(dispatcher->connect(&ticker, "./patch/Plexo/idle:5"));
    ASSERT_EQ(made.size(), 2u);
    // The factory is asked in the order of the connect calls, so made[0] belongs to code 29 and
    // made[1] to the idle notification.
    CountingAction* counted = made[0];
    CountingAction* everyIdle = made[1];
    // Bound on the UI thread: delivered once at once.
    EXPECT_EQ(counted->triggered, 1);
    EXPECT_EQ(everyIdle->triggered, 0);

    // Three announcements of one code before an idle count as one delivery, so the total goes from
    // 1 to 2. Code 30 has no record and must be passed over.
    std::thread audio([this] {
        for (int i = 0; i < 3; ++i)
            organ.announce(29);
        organ.announce(30); // nobody bound
    });
    audio.join();
    EXPECT_EQ(counted->triggered, 1);
    dispatcher->idle();
    EXPECT_EQ(counted->triggered, 2);
    EXPECT_EQ(everyIdle->triggered, 1);
    // Without a new announcement the counted one rests at 2, while the idle notification is
    // triggered again by each idle.
    dispatcher->idle();
    EXPECT_EQ(counted->triggered, 2);
    EXPECT_EQ(everyIdle->triggered, 2);

    // On the UI thread an announcement is delivered at once, and not again at idle.
    organ.announce(29);
    EXPECT_EQ(counted->triggered, 3);
    dispatcher->idle();
    EXPECT_EQ(counted->triggered, 3);
}

TEST_F(DispatcherTest, ConnectNotificationCountsWithoutATarget)
{
    Widget browser;
    auto* n = new CountingAction(deleted);
    // No factory and no target text: the caller makes the action and the dispatcher takes it over.
    // After disconnectObject it is deleted, and n must not be read any more.
    dispatcher->connectNotification(&browser, &organ, 3001, n);
    std::thread audio([this] { organ.announce(3001); });
    audio.join();
    dispatcher->idle();
    // One announcement, one trigger. Unlike a "user:" target, this way of binding does not trigger
    // the action by itself, or the total would be 2.
    EXPECT_EQ(n->triggered, 1);
    dispatcher->disconnectObject(&browser);
    EXPECT_EQ(*deleted, 1);
}

// Announcements from a worker while the UI thread binds and drops notifications: the
// worker must never reach a record that was freed (the address sanitizer build checks).
TEST_F(DispatcherTest, AnnouncementsWhileBindingsChangeTouchNoFreedRecord)
{
    installFactory();
    Widget keeper;
    // Keeps one record for code 7 bound throughout, so the worker has a live record to find while
    // others for the same code come and go.
    ASSERT_TRUE(dispatcher->connect(&keeper, "./patch/Plexo/user:7"));
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load())
            organ.announce(7);
    });
    for (int i = 0; i < 200; ++i) {
        Widget transient;
        dispatcher->connect(&transient, "./patch/Plexo/user:7");
        // Odd passes drop the binding by call, even ones by the widget's destructor at the end of
        // the pass, 100 of each. Both ways must delete the notification, hence the 200 below.
        if (i % 2)
            dispatcher->disconnectObject(&transient);
        // else: dropped by its destruction
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(dispatcher->countedNotificationCount(), 1u);
    EXPECT_EQ(*deleted, 200);
    // Of all the pointers in made, the first alone may still be read: its widget is the keeper,
    // the rest are deleted.
    const int before = made[0]->triggered;
    dispatcher->idle();
    // Whether an announcement is still waiting depends on how the threads ran, so just a lower
    // bound can be checked.
    EXPECT_GE(made[0]->triggered, before);
}

// The audio thread notifies values the chain does not park (a part's mute) and counted
// notifications, while the UI thread builds and drops widgets' bindings and runs the idle:
// the audio thread reaches none of the objects the UI thread makes and deletes (the
// thread sanitizer build checks), and what it announced arrives at the next idle.
TEST_F(DispatcherTest, AudioThreadNotifiesWhileWidgetsBindAndUnbind)
{
    installFactory();
    Widget keeper;
    // Mute is a parameter binding and "user:7" a counted notification, so at the end the keeper
    // has one of each.
    ASSERT_TRUE(dispatcher->connect(&keeper, "./patch/Plexo/Mute|./patch/Plexo/user:7"));
    const size_t shownBefore = keeper.shown.size();
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread audio([&] {
        // Runs until told to stop, but at least 200 rounds, so it does work even if the UI thread
        // is done early.
        for (int i = 0; !stop.load() || i < 200; ++i) {
            organ.announceMute((i % 2) ? 1.0f : 0.0f);
            organ.setParameter(0, float(i % 10) / 10.0f);
            organ.announce(7);
            rounds.store(i + 1);
        }
    });
    // Runs at least 300 passes and waits for 200 rounds of the audio thread, so the two overlap
    // whichever is faster. The audio thread does not end before stop is set, so this condition is
    // met in the end.
    for (int i = 0; i < 300 || rounds.load() < 200; ++i) {
        auto transient = std::make_unique<Widget>();
        ASSERT_TRUE(
            dispatcher->connect(transient.get(), "./patch/Plexo/Mute|./patch/Plexo/Level|./patch/Plexo/user:7"));
        // The periods 3, 5 and 7 share no factor, so dropping, dispatcher idle and module idle
        // meet in every combination within 105 passes. Widgets not dropped here go by their
        // destructor while bound.
        if (i % 3 == 0)
            dispatcher->disconnectObject(transient.get());
        if (i % 5 == 0)
            dispatcher->idle();
        // The Level values of the audio thread are parked in the module, so it takes the module's
        // idle to hand them on while bindings change.
        if (i % 7 == 0)
            organ.idle();
    }
    stop.store(true);
    audio.join();
    // What the ring held, or everything anew when the audio thread outran it.
    dispatcher->idle();
    // Nothing is delivered on the audio thread; the next idle brings its last mute value.
    const size_t shownAtIdle = keeper.shown.size();
    std::thread([&] { organ.announceMute(1.0f); }).join();
    EXPECT_EQ(keeper.shown.size(), shownAtIdle);
    dispatcher->idle();
    ASSERT_GT(keeper.shown.size(), shownBefore);
    EXPECT_DOUBLE_EQ(keeper.shown.back(), 1.0);
    // One trigger came from binding; at least one more must come from the announcements.
    EXPECT_GE(made[0]->triggered, 2);
    EXPECT_EQ(dispatcher->parametersOf(&keeper).size(), 1u);
    EXPECT_EQ(dispatcher->countedNotificationCount(), 1u);
}

// Values and announcements from the audio thread wait in the dispatcher until its idle,
// in the order they came; a module released in between is not read.
TEST_F(DispatcherTest, AudioThreadValuesWaitForTheIdleAndSkipReleasedModules)
{
    installFactory();
    // On the heap because the test ends it early with release, while its announcement is still
    // waiting.
    auto* lonely = new Module(&patch, "Lonely", kOrganTable, 3);
    Widget mute, gone;
    ASSERT_TRUE(dispatcher->connect(&mute, "./patch/Plexo/Mute|./patch/Plexo/user:9"));
    ASSERT_TRUE(dispatcher->connect(&gone, "./patch/Lonely/Mute"));
    // Drops the value shown on binding, so that the lists hold just what the idle delivers.
    mute.shown.clear();
    gone.shown.clear();
    const int triggeredBefore = made[0]->triggered;
    std::thread audio([&] {
        organ.announceMute(1.0f);
        organ.announceMute(0.0f);
        organ.announce(9);
        organ.announce(9);
        // Queued while the module lives, delivered after it is gone: the idle must recognise this
        // entry and skip it without touching the module.
        lonely->announceMute(1.0f);
    });
    audio.join();
    EXPECT_TRUE(mute.shown.empty());
    EXPECT_EQ(made[0]->triggered, triggeredBefore);
    lonely->release();
    dispatcher->idle();
    // Waiting values are not merged: 1.0 and 0.0 both arrive, in order. This differs from parked
    // parameters, where the last value wins, and from the two announcements of code 9, which make
    // one trigger.
    EXPECT_EQ(mute.shown, (std::vector<double>{1.0, 0.0}));
    EXPECT_TRUE(gone.shown.empty());
    EXPECT_EQ(made[0]->triggered, triggeredBefore + 1);
}

// More announcements between two idles than the hand-over holds: the idle gives every
// widget its value anew and delivers every counted notification once.
TEST_F(DispatcherTest, OverfullHandOverResendsEverythingAtTheIdle)
{
    installFactory();
    Widget level, led;
    ASSERT_TRUE(dispatcher->connect(&level, "./patch/Plexo/Level"));
    // Two codes on one widget; code 4 is not announced below, which makes it the proof that the
    // idle delivered everything.
    ASSERT_TRUE(dispatcher->connect(&led, "./patch/Plexo/user:3|./patch/Plexo/user:4"));
    ASSERT_EQ(made.size(), 2u);
    const int before3 = made[0]->triggered;
    const int before4 = made[1]->triggered;
    std::thread audio([&] {
        // Twice the capacity is certain to overflow the hand-over, whatever it held before. What
        // did not fit is unknown at the idle, so it has to treat every binding as changed.
        for (size_t i = 0; i < 2 * Dispatcher::kHandOverLength; ++i)
            organ.announce(3);
        // Parked in the module, whose idle is not called here. The value can thus reach the widget
        // just by being read anew. 0.625 is exact in binary, so it compares exactly.
        organ.setParameter(0, 0.625f);
    });
    audio.join();
    level.shown.clear();
    dispatcher->idle();
    EXPECT_EQ(made[0]->triggered, before3 + 1);
    EXPECT_EQ(made[1]->triggered, before4 + 1);
    ASSERT_FALSE(level.shown.empty());
    EXPECT_DOUBLE_EQ(level.shown.back(), 0.625);
    // The ring is empty again: the next idle delivers nothing more.
    dispatcher->idle();
    EXPECT_EQ(made[0]->triggered, before3 + 1);
    EXPECT_EQ(made[1]->triggered, before4 + 1);
}

TEST_F(DispatcherTest, DisabledNotifyLeavesWidgetsAloneUntilEnabledResends)
{
    Widget a, b;
    ASSERT_TRUE(dispatcher->connect(&a, "./patch/Plexo/Level"));
    ASSERT_TRUE(dispatcher->connect(&b, "./patch/Plexo/Steps"));
    // Connected after the bindings, so the values sent while binding are not in its lists.
    DispatcherSpy spy(dispatcher.get());
    dispatcher->disableNotify();
    organ.setParameter(0, 0.6f);
    organ.setParameter(1, 0.8f);
    // The single entry is the one from binding: a change while disabled is not shown, though the
    // module does store it.
    EXPECT_EQ(a.shown.size(), 1u);
    EXPECT_EQ(b.shown.size(), 1u);
    EXPECT_TRUE(spy.some.empty());
    // Enabling sends the values at once, without an idle. Steps is snapped here too: 0.8 * 4 = 3.2
    // lies on step 3, which is 0.75.
    dispatcher->enableNotify();
    ASSERT_EQ(a.shown.size(), 2u);
    EXPECT_FLOAT_EQ(float(a.shown[1]), 0.6f);
    ASSERT_EQ(b.shown.size(), 2u);
    EXPECT_DOUBLE_EQ(b.shown[1], 0.75);
    EXPECT_EQ(spy.some.size(), 2u);

    // A plain resend reads every value from its module again.
    dispatcher->resendValues();
    EXPECT_EQ(a.shown.size(), 3u);
    EXPECT_EQ(b.shown.size(), 3u);
}

TEST_F(DispatcherTest, DoubleBindingGivesTwoConnectionsAndOneDropRemovesBoth)
{
    Widget w;
    ASSERT_TRUE(dispatcher->connect(&w, "./patch/Plexo/Level"));
    ASSERT_TRUE(dispatcher->connect(&w, "./patch/Plexo/Level"));
    w.shown.clear();
    organ.setParameter(0, 0.5f);
    // The dispatcher does not merge equal bindings: one change calls the slot twice, and so does
    // the automation state below.
    EXPECT_EQ(w.shown.size(), 2u);
    dispatcher->setAutomationState(&organ, 0, 2);
    EXPECT_EQ(w.automation, (std::vector<int>{2, 2}));
    // Module and index must both match. Index 7 is bound by nobody, and index 0 of the root is
    // another parameter than index 0 of the organ.
    dispatcher->setAutomationState(&organ, 7, 1);
    dispatcher->setAutomationState(&root, 0, 1);
    EXPECT_EQ(w.automation.size(), 2u);

    dispatcher->disconnectObject(&w);
    EXPECT_TRUE(dispatcher->parametersOf(&w).empty());
    w.shown.clear();
    organ.setParameter(0, 0.2f);
    EXPECT_TRUE(w.shown.empty());
}

TEST_F(DispatcherTest, WidgetDestroyedWhileBoundLeavesNothingBehind)
{
    installFactory();
    Widget survivor;
    ASSERT_TRUE(dispatcher->connect(&survivor, "./patch/Plexo/Level"));
    {
        // On the heap, so that it can be destroyed while still bound to a parameter and a
        // notification.
        auto* doomed = new Widget;
        ASSERT_TRUE(dispatcher->connect(doomed, "./patch/Plexo/Level|./patch/Plexo/user:2"));
        EXPECT_EQ(dispatcher->parametersOf(doomed).size(), 1u);
        delete doomed;
    }
    // The widget's end alone removes its records and deletes the notification, with no call to
    // disconnectObject.
    EXPECT_EQ(*deleted, 1);
    EXPECT_EQ(dispatcher->countedNotificationCount(), 0u);
    organ.setParameter(0, 0.45f);
    // Announces the code whose record is gone, then runs the idle and a resend: both must pass
    // over the deleted widget and still serve the survivor.
    std::thread audio([this] { organ.announce(2); });
    audio.join();
    dispatcher->idle();
    dispatcher->resendValues();
    EXPECT_FLOAT_EQ(float(survivor.shown.back()), 0.45f);
    EXPECT_EQ(dispatcher->parametersOf(&survivor).size(), 1u);
}

TEST_F(DispatcherTest, ReleasedModuleLeavesConnectionsInert)
{
    auto* lonely = new Module(&patch, "Lonely", kOrganTable, 3);
    Widget w;
    ASSERT_TRUE(dispatcher->connect(&w, "./patch/Lonely/Level"));
    DispatcherSpy spy(dispatcher.get());
    lonely->release();
    // The edit is still reported, but with a null module, so listeners have to check for null
    // before using it.
    emit w.valueChanged(0.5); // nothing to write into
    ASSERT_EQ(spy.edit.size(), 1u);
    EXPECT_EQ(spy.edit[0].module, nullptr);
    QString text = QStringLiteral("%n: %v %u");
    emit w.getValueText(text, 0.5);
    // With the module gone, the name becomes "--", the value "-" and the unit an empty text, which
    // leaves the space at the end.
    EXPECT_EQ(text, QStringLiteral("--: - "));
    double value = 0.25;
    // The text cannot be converted without a parameter, so the value passed in must stay as it
    // was.
    emit w.getValueFromText(QStringLiteral("-6"), value);
    EXPECT_DOUBLE_EQ(value, 0.25);
    // Passes if it returns: the connection is still listed but has no module to read from.
    dispatcher->resendValues();
}

TEST_F(DispatcherTest, ValueTextsComeFromTheParameterRecord)
{
    Widget w;
    ASSERT_TRUE(dispatcher->connect(&w, "./patch/Plexo/Level"));
    // The text carries the pattern in and the result out through the signal's reference argument,
    // so the answer is there when emit returns.
    QString text = QStringLiteral("%n: %v %u");
    emit w.getValueText(text, 0.5);
    EXPECT_EQ(text, QStringLiteral("Organ Level: -30.0 dB"));
    double value = 0.0;
    // The way back: (-15 + 60) / 60 = 0.75. The type calculates in float, hence the tolerance.
    emit w.getValueFromText(QStringLiteral("-15"), value);
    EXPECT_NEAR(value, 0.75, 1e-6);
}

TEST_F(DispatcherTest, RequestsOfTheWidgetReachTheDispatcherWithTheParameter)
{
    Widget w;
    ASSERT_TRUE(dispatcher->connect(&w, "./patch/Plexo/Steps"));
    DispatcherSpy spy(dispatcher.get());
    emit w.contextMenuRequested(QPoint(3, 4));
    // The widget sends no value with this request; the dispatcher adds the parameter's current
    // one, here still the default of 0.5.
    emit w.displayValueRequested();
    emit w.stateChanged();
    ASSERT_EQ(spy.menu.size(), 1u);
    EXPECT_EQ(spy.menu[0].index, 1L);
    EXPECT_EQ(spy.menu[0].pos, QPoint(3, 4));
    ASSERT_EQ(spy.display.size(), 1u);
    EXPECT_FLOAT_EQ(spy.display[0].value, 0.5f);
    EXPECT_EQ(spy.state, 1);
}

TEST_F(DispatcherTest, ActionWithoutUntriggerAnswersFalse)
{
    // Called on the action directly, without a binding. The base class's untrigger does nothing to
    // the count, so the trigger after it gives 1.
    EXPECT_FALSE(go.untrigger());
    EXPECT_TRUE(go.trigger());
    EXPECT_EQ(go.triggered, 1);
    DispatcherSpy spy(dispatcher.get());
    Widget w;
    // The answer is false for an action and is not looked at. What matters is that binding links
    // the action's dspStateChanged to the dispatcher's stateChanged.
    dispatcher->connect(&w, "./ctrl/Go");
    emit go.dspStateChanged();
    EXPECT_EQ(spy.state, 1);
}

TEST_F(DispatcherTest, ReservedCodesUseTheSharedRecords)
{
    const vqParameterInfo* mute = ParameterConnection::reservedInfo(vesk::fourCC("mute"));
    const vqParameterInfo* solo = ParameterConnection::reservedInfo(vesk::fourCC("solo"));
    ASSERT_NE(mute, nullptr);
    ASSERT_NE(solo, nullptr);
    EXPECT_STREQ(mute->name, "Mute/Bypass");
    EXPECT_STREQ(solo->name, "Solo");
    // A code without a shared record gives null, so callers have to check before they read the
    // name.
    EXPECT_EQ(ParameterConnection::reservedInfo(0), nullptr);

    Widget w;
    // Built directly, without a dispatcher. It is declared after the widget, so it is destroyed
    // first. Its parameter is addressed by code and not by an index of the module's table, so
    // default and texts come from the shared record.
    ParameterConnection connection(&w, vqDSP::vqParameter(&organ, vesk::fourCC("mute")));
    EXPECT_DOUBLE_EQ(w.defaultValue, 0.0);
    double value = 0.0;
    emit w.getValueFromText(QStringLiteral("On"), value);
    EXPECT_DOUBLE_EQ(value, 1.0);
}

} // namespace

#include "test_dispatcher.moc"
