/*
 * Checks the editor against the doubles, from construction through gestures, saved state, pages
 * and attaching to the context menu. Each test builds a plug-in with chosen options and an editor
 * on top of it, drives the editor through its own calls or the doubles' signals, and reads the
 * outcome from what the doubles recorded. The editor points to the plug-in, so it has to be
 * released first. No test runs an event loop; work that waits in Qt's queue is delivered where a
 * test sends posted events itself.
 */
#include "frame/editor/EditorDoubles.h"

#include "frame/vst3/HostStateStream.h"
#include "frame/plugin/QDataStreamQt43.h"
#include "tools/zuna-host/HostObjects.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QMenu>
#include <QWindow>

#include <cstring>
#include <thread>

namespace {

#if defined(ZUNA_EDITION_FX) && ZUNA_EDITION_FX
// The name the information display is expected to show on the first idle. An undefined edition
// macro selects the other branch.
const char* const kProduct = "ZunaFX";
#else
const char* const kProduct = "Zuna";
#endif

using editortest::Parts;
using editortest::Plugin;

// Owns the plug-in and the editor. The parts pointer is borrowed, since the editor takes over the
// object behind it, and must not be used after the editor is gone.
class EditorBase : public ::testing::Test {
protected:
    // Qt widgets cannot be made before a QApplication exists, so this has to precede build.
    void SetUp() override { editortest::application(); }

    // Called by each test and not by SetUp, because the options differ from test to test.
    void build(Plugin::Options options = {})
    {
        plugin = std::make_unique<Plugin>(options);
        auto made = std::make_unique<Parts>();
        // Taken before the move below, which leaves made empty.
        parts = made.get();
        // Set before the editor exists, so the log is in place whenever it asks for a keyboard
        // bridge.
        parts->keyboard = &keyboard;
        editor = new CBrightfoldGUI(plugin.get(), std::move(made));
    }

    void TearDown() override
    {
        // A test that releases the editor itself sets the pointer to null, which keeps it from
        // being released twice.
        if (editor)
            editor->release();
        editor = nullptr;
        // Without an event loop, objects passed to deleteLater would stay alive. Null as receiver
        // covers the pending deletions of all objects in this thread, and they run while the
        // plug-in still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        plugin.reset();
    }

    std::unique_ptr<Plugin> plugin;
    Parts* parts = nullptr;
    editortest::KeyboardLog keyboard;
    CBrightfoldGUI* editor = nullptr;
};

TEST_F(EditorBase, BuildsHiddenWithItsFormAndHooksTheDispatcherToTheRouter)
{
    build();
    EXPECT_EQ(editor->getID(), vesk::InterfaceId::Editor);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(editor->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(editor->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(editor->objectName(), "MainFrame");
    EXPECT_EQ(editor->windowTitle(), "Form");

    QWidget* background = editor->findChild<QWidget*>("MainBg");
    ASSERT_NE(background, nullptr);
    EXPECT_TRUE(
        background->property("renderData").toString().startsWith("#OBJECT#RenderData:pixmapAnimation[QString]"));
    ASSERT_NE(editor->pluginFrame(), nullptr);
    EXPECT_EQ(editor->pluginFrame()->objectName(), "PluginFrame");
    EXPECT_EQ(editor->pluginFrame()->parentWidget(), background);
    // The product's frame gets dispatcher and router as dynamic properties, each stored as a plain
    // QObject pointer.
    EXPECT_EQ(editor->pluginFrame()->property("dispatcher").value<QObject*>(), parts->dispatcher);
    EXPECT_EQ(editor->pluginFrame()->property("router").value<QObject*>(), plugin->router);

    // Parameter paths start at the DSP; the router shows its lights through the dispatcher.
    EXPECT_EQ(parts->dispatcher->root, static_cast<vesk::INode*>(plugin->dsp));
    EXPECT_EQ(plugin->router->dispatcher(), &parts->dispatcher->routerDouble);
    EXPECT_EQ(editor->router(), plugin->router);
    EXPECT_EQ(editor->assignments(), plugin->assignments);
    EXPECT_EQ(parts->controllerRouter, static_cast<veskPlugin::IDSPInterface*>(plugin->router));
    EXPECT_EQ(parts->controllerAssignments, plugin->assignments);
    EXPECT_TRUE(parts->withAssignmentFiles);
    EXPECT_EQ(parts->controller->controllerNode.getName(), "BF_Controller");
    EXPECT_EQ(parts->controller->pageActions, QStringList{"IncompatibleSettingsPage"});
    EXPECT_EQ(editor->menuColors()[2], QColor(155, 223, 17, 255));
    EXPECT_EQ(editor->menuColors()[3], QColor(255, 255, 255, 128));

    // The instance's lookups find it as the editor and as the incompatible-settings display.
    vesk::CInterfaceComponent* component = editor;
    EXPECT_NE(dynamic_cast<veskPlugin::IHXPIGUIInterface*>(component), nullptr);
    EXPECT_NE(dynamic_cast<veskPlugin::IIncompatibleSettingsDisplay*>(component), nullptr);
}

TEST_F(EditorBase, GesturesReachTheHostThroughTheRouter)
{
    build();
    auto* d = parts->dispatcher;
    veskPlugin::IDSPInterface* dsp = plugin->dsp;
    // Parameters of the DSP itself keep their number on the way to the host: index 4 here is
    // logged as 4.
    emit d->beginValueChange(dsp, 4);
    emit d->valueChanged(dsp, 4, 0.75f);
    emit d->endValueChange(dsp, 4);
    // A parameter of a module inside the DSP that no host index stands for goes nowhere.
    emit d->beginValueChange(plugin->dsp->part, 1);
    emit d->endValueChange(plugin->dsp->part, 1);
    // std::to_string writes six decimals, so the middle entry is "perform 4 0.750000". Comparing
    // the whole list also proves that the part's gesture added nothing.
    EXPECT_EQ(plugin->automation.log,
              (std::vector<std::string>{"begin 4", "perform 4 " + std::to_string(0.75f), "end 4"}));

    // Host values and automation states go the other way.
    editor->setParameterFromHost(6, 0.25f);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(6), 0.25f);
    editor->setAutomationState(6, 2);
    // An ASSERT, because the lines after it index into the vector.
    ASSERT_EQ(parts->dispatcher->routerDouble.shown.size(), 1u);
    EXPECT_EQ(parts->dispatcher->routerDouble.shown[0].index, 6);
    EXPECT_EQ(parts->dispatcher->routerDouble.shown[0].state, 2);
}

TEST_F(EditorBase, WithoutARouterTheDispatcherWorksOnWhatTheInstanceGivesAndHostValuesGoNowhere)
{
    // The options run router, assignments, asynchronous MIDI, so only the router is left out.
    build({false, true, true});
    EXPECT_EQ(editor->router(), nullptr);
    EXPECT_EQ(parts->dispatcher->root, nullptr);
    // Reading a dynamic property that was not set gives an invalid QVariant, which differs from a
    // valid one holding a null pointer.
    EXPECT_FALSE(editor->pluginFrame()->property("router").isValid());
    editor->setParameterFromHost(6, 0.25f);
    editor->setAutomationState(6, 2);
    // 0.06 is the value the DSP double already had for parameter 6; the 0.25 sent above did not
    // arrive.
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(6), 0.06f);
    EXPECT_EQ(editor->parameterAt(1, 1), -1);
}

TEST_F(EditorBase, DestroyedEditorLeavesTheRouterWithoutItsDispatcher)
{
    build();
    editor->release();
    // Keeps TearDown from releasing the editor again. No events are processed before the next
    // check, so the router must have lost its dispatcher by the time release returns.
    editor = nullptr;
    EXPECT_EQ(plugin->router->dispatcher(), nullptr);
    plugin->router->setAutomationState(3, 1); // would reach the dispatcher that is gone
}

// ---- Editor state ----------------------------------------------------------------------

TEST_F(EditorBase, EditorStateIsThePageNameAndPageStatesInStreamVersion9)
{
    build();
    // A marker that no real length can equal; finding it unchanged shows that a call with nothing
    // to save does not write the length.
    int32_t length = -7;
    EXPECT_EQ(editor->getEditorState(&length), nullptr); // no open page: nothing to save
    EXPECT_EQ(length, -7);

    parts->controller->current = "Tw";
    // QByteArray() is null and not merely empty. The stream writes a null array as FF FF FF FF,
    // where an empty one would get the length 0.
    parts->controller->pageStates = {{"A", QByteArray("\x01\x02", 2)}, {"B", QByteArray()}};
    const auto* bytes = static_cast<const unsigned char*>(editor->getEditorState(&length));
    ASSERT_NE(bytes, nullptr);
    // The name takes 8 bytes (a count of 4, then two UTF-16 units), the number of states 4, "B" 10
    // and "A" 12, which makes 34 in all.
    const unsigned char expected[] = {
        0, 0, 0, 4, 0, 'T', 0,    'w',                    // the page name: byte count, UTF-16BE
        0, 0, 0, 2,                                       // two page states, from the last key to the first
        0, 0, 0, 2, 0, 'B', 0xFF, 0xFF, 0xFF, 0xFF,       // "B": a null block
        0, 0, 0, 2, 0, 'A', 0,    0,    0,    2,    1, 2, // "A": two bytes
    };
    // Stops the test on a wrong length, so that memcmp does not read past a shorter block.
    ASSERT_EQ(length, static_cast<int32_t>(sizeof expected));
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);

    // A second call replaces the block the first one handed out.
    parts->controller->current = "SetupPage";
    int32_t second = 0;
    // The pointer from the first call must not be read after this. The new name has 9 characters
    // instead of 2, so the block grows by 14 bytes, from 34 to 48.
    const void* again = editor->getEditorState(&second);
    EXPECT_GT(second, length);
    // Bytes 0 to 3 hold the name's byte count and byte 4 the high half of the first character, so
    // byte 5 is its low half.
    EXPECT_EQ(static_cast<const char*>(again)[5], 'S');
}

TEST_F(EditorBase, EditorStateTravelsThroughTheHostStateAndComesBackInANewEditor)
{
    build();
    parts->controller->current = "TweakPage";
    parts->controller->pageStates = {{"TweakPage", "knob 3"}, {"SetupPage", "tab 1"}};

    // adopt takes the pointer without adding a reference, so the one that came with new is the one
    // given back.
    auto stream = Steinberg::IPtr<zunahost::MemoryStream>::adopt(new zunahost::MemoryStream);
    ASSERT_TRUE(veskVst::writeInstanceState(stream.get(), plugin.get(), plugin->router, editor));
    // Writing moved the position to the end; reading has to start from the beginning.
    stream->position = 0;
    veskVst::HostState state;
    ASSERT_TRUE(veskVst::readHostState(stream.get(), 0, state));
    ASSERT_FALSE(state.editorState.empty());

    auto other = std::make_unique<Parts>();
    Parts* otherParts = other.get();
    // A second editor on the same plug-in, which the fixture does not know, so the test releases
    // it below. The checks in between are EXPECTs, so a failing one does not skip that release.
    auto* restored = new CBrightfoldGUI(plugin.get(), std::move(other));
    // keepPage true keeps the page that is up; false switches to the saved one.
    EXPECT_TRUE(
        restored->setEditorState(state.editorState.data(), static_cast<int32_t>(state.editorState.size()), true));
    EXPECT_TRUE(otherParts->controller->current.isEmpty());
    EXPECT_EQ(otherParts->controller->pageStates, parts->controller->pageStates);
    EXPECT_TRUE(
        restored->setEditorState(state.editorState.data(), static_cast<int32_t>(state.editorState.size()), false));
    EXPECT_EQ(otherParts->controller->current, "TweakPage");
    // A null block is refused even though the length claims 4 bytes.
    EXPECT_FALSE(restored->setEditorState(nullptr, 4, false));
    restored->release();
}

TEST_F(EditorBase, EditorStateSetOffTheUiThreadIsAppliedLaterFromItsOwnCopy)
{
    build();
    QByteArray saved;
    {
        // The same stream class and field order that the editor reads; the braces end the stream
        // before its bytes are used.
        QDataStreamQt43 out(&saved, QIODevice::WriteOnly);
        out << QString("SetupPage") << QMap<QString, QByteArray>{{"SetupPage", "x"}};
    }
    bool answer = false;
    std::thread host([&] {
        QByteArray transient = saved;
        // Off the UI thread, true means only that the state was accepted. Whether it can be read
        // turns out later.
        answer = editor->setEditorState(transient.constData(), transient.size(), false);
        transient.fill('\0'); // the caller's bytes are gone before the editor reads them
    });
    // After the join the answer can be read here without a race.
    host.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(parts->controller->reads, 0);
    // Delivers the waiting work in this thread, which is the UI thread since the application and
    // the editor were made on it.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(parts->controller->reads, 1);
    EXPECT_EQ(parts->controller->current, "SetupPage");
}

// ---- Pages, idle, attach ---------------------------------------------------------------

TEST_F(EditorBase, IncompatibleSettingsPageComesAndGoesThroughTheDelayedPageSwitch)
{
    build();
    auto* c = parts->controller;
    c->current = "FirstPage";
    // The argument runs against the method's name: false asks for the page and true asks to leave
    // it. With another page up there is nothing to leave, so true queues nothing.
    editor->showIncompatibleSettings(true);
    EXPECT_TRUE(c->laterPages.isEmpty());
    editor->showIncompatibleSettings(false);
    EXPECT_EQ(c->laterPages, QStringList{"IncompatibleSettingsPage"});
    // The double only records delayed switches, so the arrival on the page is set by hand.
    c->current = "IncompatibleSettingsPage";
    editor->showIncompatibleSettings(true);
    EXPECT_EQ(c->laterPages, (QStringList{"IncompatibleSettingsPage", "FirstPage"}));

    // An instance that refused its state shows the page as soon as the editor attaches.
    plugin->incompatible = true;
    // Attaching goes through triggerAction and not the delayed switch. The page changes at once
    // because the editor registered that name as a page action when it was built.
    editor->attach(nullptr, 0, 0);
    EXPECT_EQ(c->triggered, QStringList{"IncompatibleSettingsPage"});
    EXPECT_EQ(c->current, "IncompatibleSettingsPage");
    editor->detach();
}

TEST_F(EditorBase, IdleDeliversStateChangesShowsTheProductOnceAndTheLastLearnedParameter)
{
    build();
    editor->idle();
    editor->idle();
    EXPECT_EQ(parts->dispatcher->idles, 2);
    // Two idles but a single text: the product name is not repeated.
    EXPECT_EQ(parts->controller->infoTexts, QStringList{kProduct});

    // Stands for parameter 9 of the DSP. Applying it makes that parameter the last one changed,
    // which the next idle picks up.
    CBrightfoldAssignment moved(plugin->dsp, 9, 0.0f, 1.0f, 0, -1);
    plugin->assignments->applyAssignment(0, &moved, 0.5f);
    editor->idle();
    ASSERT_EQ(parts->controller->shownParameters.size(), 1u);
    EXPECT_EQ(parts->controller->shownParameters[0].index, 9);
    editor->idle(); // taken: shown once
    EXPECT_EQ(parts->controller->shownParameters.size(), 1u);

    // Without an information display the parameter is taken but not shown.
    parts->controller->withDisplay = false;
    plugin->assignments->applyAssignment(0, &moved, 0.25f);
    editor->idle();
    EXPECT_EQ(parts->controller->shownParameters.size(), 1u);
    veskPlugin::IDSPInterface* module = nullptr;
    int32_t index = 0;
    // False means the slot is already empty. If idle left the parameter there, it would turn up
    // late, once a display is available again.
    EXPECT_FALSE(plugin->assignments->takeLastChanged(&module, &index));
}

TEST_F(EditorBase, KeyboardBridgeLivesWhileAttachedAndFollowsPageChanges)
{
    build();
    // Set while no bridge exists, so the editor must keep the name and pass it on when attach
    // creates one.
    editor->setPitchWheelName("PitchWheel");
    // With a null parent the editor becomes a window of its own; 3 and 4 are the position it has
    // to remember.
    editor->attach(nullptr, 3, 4);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->isWindow());
    EXPECT_EQ(editor->attachX(), 3);
    EXPECT_EQ(editor->attachY(), 4);
    EXPECT_EQ(keyboard.alive, 1);
    EXPECT_EQ(keyboard.connects, 1);
    EXPECT_EQ(keyboard.pitchWheel, "PitchWheel");
    EXPECT_TRUE(keyboard.modWheel.isEmpty());

    // One page change gives one disconnect from the old page's widgets and one connect to the new
    // ones, so the counts go to 1 and 2.
    parts->controller->showPage("SecondPage");
    EXPECT_EQ(keyboard.disconnects, 1);
    EXPECT_EQ(keyboard.connects, 2);
    editor->idle();
    EXPECT_EQ(keyboard.idles, 1);

    editor->detach();
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(keyboard.alive, 0);
    // The second disconnect comes from detach, which lets go of the widgets before it destroys the
    // bridge.
    EXPECT_EQ(keyboard.disconnects, 2);
    parts->controller->showPage("FirstPage"); // no bridge: nothing to connect
    EXPECT_EQ(keyboard.connects, 2);
}

TEST_F(EditorBase, WithoutAsynchronousMidiThereIsNoKeyboardBridge)
{
    // Only the third option, the asynchronous MIDI input, is off.
    build({true, true, false});
    editor->attach(nullptr, 0, 0);
    EXPECT_EQ(parts->keyboardBridges, 0);
    editor->detach();
}

TEST_F(EditorBase, AutomationRequestsAreKeptOnlyWhenTheHostTakesThem)
{
    build();
    editor->attach(nullptr, 0, 0);
    // The host is asked once per attach, with -1 in place of a parameter's index.
    EXPECT_EQ(plugin->automation.requests, std::vector<int32_t>{-1});
    EXPECT_EQ(editor->automationRequests(), nullptr);
    editor->detach();
    // The same editor is attached again, which shows that the host is asked anew each time and an
    // earlier refusal is not remembered.
    plugin->automation.accepts = true;
    editor->attach(nullptr, 0, 0);
    EXPECT_EQ(editor->automationRequests(), &plugin->automation);
    editor->detach();
    EXPECT_EQ(editor->automationRequests(), nullptr);
}

TEST_F(EditorBase, ParameterAtAnswersTheHostIndexOfAnAutomatableBoundControl)
{
    build();
    editor->resize(200, 100);
    auto* knob = new QWidget(editor);
    // Covers x 150 to 169 and y 10 to 29, so the point (160, 20) falls inside. The plain widget
    // below covers (15, 65) in the same way.
    knob->setGeometry(150, 10, 20, 20);
    auto* plain = new QWidget(editor);
    plain->setGeometry(10, 60, 20, 20);
    // The part's parameter is listed first, so the search has to go on past a binding without a
    // host index to reach 12.
    parts->dispatcher->bindings[knob] = {{plugin->dsp->part, 3}, {plugin->dsp, 12}};
    parts->dispatcher->bindings[plain] = {{plugin->dsp, 13}};
    // Children made before this call become visible together with the editor.
    editor->show();

    EXPECT_EQ(editor->parameterAt(160, 20), -1); // no "automationLayer"
    knob->setProperty("automationLayer", 1);
    EXPECT_EQ(editor->parameterAt(160, 20), 12); // the part's parameter has no host index
    EXPECT_EQ(editor->parameterAt(15, 65), -1);
    // A value of 0 counts the same as a missing property, although the widget has a valid binding.
    plain->setProperty("automationLayer", 0);
    EXPECT_EQ(editor->parameterAt(15, 65), -1);
    EXPECT_EQ(editor->parameterAt(100, 50), -1); // nothing there
}

TEST_F(EditorBase, ContextMenuIsMadeOnceAndRefilledForEachParameter)
{
    build();
    editor->show();
    auto* d = parts->dispatcher;
    emit d->contextMenuRequested(plugin->dsp, 5, QPoint(20, 20));
    QMenu* menu = editor->contextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->parentWidget(), editor);
    EXPECT_EQ(parts->menuColors[0], QColor(0, 0, 0, 255));
    // The learn object hangs below the page controller's node and not below the editor.
    EXPECT_EQ(parts->learnParent, &parts->controller->controllerNode);
    EXPECT_EQ(parts->midiLearn->assignments(), plugin->assignments);
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), "P5");
    EXPECT_TRUE(menu->isVisible());

    emit d->contextMenuRequested(plugin->dsp, 7, QPoint(20, 20));
    EXPECT_EQ(editor->contextMenu(), menu);
    EXPECT_EQ(parts->menusMade, 1);
    // Still three: the old entries were cleared before the new ones went in, otherwise there would
    // be six.
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), "P7");

    // Detach closes it; a parameter without learn entries leaves it empty and closed.
    editor->detach();
    EXPECT_FALSE(menu->isVisible());
    // The double adds nothing for index 99, so the menu is empty only if the entries for 7 were
    // removed first. The menu object itself outlives detach.
    emit d->contextMenuRequested(plugin->dsp, 99, QPoint(20, 20));
    EXPECT_TRUE(menu->actions().isEmpty());
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(EditorBase, ContextMenuNeedsTheAssignments)
{
    // The second option is off, so the instance has a router but no assignments for a learn entry
    // to work on.
    build({true, false, true});
    emit parts->dispatcher->contextMenuRequested(plugin->dsp, 5, QPoint(0, 0));
    EXPECT_EQ(editor->contextMenu(), nullptr);
    // The request ends before the factory is asked, so not even an empty menu is made.
    EXPECT_EQ(parts->menusMade, 0);
}

} // namespace
