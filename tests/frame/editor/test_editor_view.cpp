/*
 * Drives a plug-in view and the Qt editor widget it embeds from the host's side of the VST3
 * interface. The View fixture starts a rig, puts a recording widget in place of the editor and
 * lets its tests create a view and attach it to a QWindow that plays the host window. What the
 * view passes on is read back from two records: resize requests in Frame and key events in
 * KeyField. Embedding runs attach and detach on the widget itself, with neither rig nor view. Both
 * fixtures create the application object before their windows and widgets, because Qt needs it
 * first.
 */
#include "frame/editor/EditorDoubles.h"
#include "frame/vst3/VstRig.h"

#include "frame/editor/QtGui.h"
#include "frame/vst3/VeskVstView.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenu>
#include <QWindow>

namespace {

using namespace vsttest;
namespace hostTables = veskVst::hostTables;

// An editor double: the embedding base as it stands, with a focusable child that records
// the keys it gets and accepts all but X.
class KeyField : public QWidget {
public:
    using QWidget::QWidget;
    // The values are copied out of the event, which is gone once delivery ends.
    struct Key {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool autoRepeat;
    };
    // In order of arrival, presses and releases mixed, refused keys included.
    std::vector<Key> keys;

protected:
    void keyPressEvent(QKeyEvent* e) override { take(e); }
    void keyReleaseEvent(QKeyEvent* e) override { take(e); }

private:
    // Records first and decides afterwards, so a refused X still appears in keys. The accepted
    // flag is what the sender reads after delivery; the view turns it into kResultTrue or
    // kResultFalse.
    void take(QKeyEvent* e)
    {
        keys.push_back({e->type(), e->key(), e->modifiers(), e->text(), e->isAutoRepeat()});
        e->setAccepted(e->key() != Qt::Key_X);
    }
};

// Widget and interface component in one object, so it can be inserted into the instance under
// InterfaceId::Editor and embedded as a window. View holds it as a member, while Embedding makes
// it with new and gives it up with release().
class Editor : public vesk::QtGui,
               public vesk::CInterfaceComponent {
public:
    // The bases are constructed before field, so this can already serve as the child's parent; Qt
    // deletes the child together with the editor.
    Editor() : vesk::CInterfaceComponent(vesk::InterfaceId::Editor), field(new KeyField(this))
    {
        // The size tests count on these 320 by 200 logical pixels.
        resize(320, 200);
        field->setGeometry(10, 10, 100, 20);
        field->setFocusPolicy(Qt::StrongFocus);
    }
    KeyField* field;
};

// The host's frame: records resize requests and offers the host's run loop.
class Frame final : public IPlugFrame {
public:
    // The loop may be null, and then the frame offers none. No reference is taken here, so the
    // loop has to outlive the frame's use.
    explicit Frame(Linux::IRunLoop* loop) : m_loop(loop) {}
    // Clears the result first, so an unknown id leaves null behind. FUnknown is answered through
    // the IPlugFrame base; a request for the run loop hands out a separate object.
    tresult queryInterface(const TUID iid, void** obj) override
    {
        *obj = nullptr;
        if (answerInterface<IPlugFrame>(this, iid, obj) || answerInterface<FUnknown, IPlugFrame>(this, iid, obj))
            return kResultOk;
        if (m_loop && sameUid(iid, Linux::IRunLoop::iid.data())) {
            // The caller gets a reference of its own, counted on the loop and not on the frame.
            m_loop->addRef();
            *obj = m_loop;
            return kResultOk;
        }
        return kNoInterface;
    }
    uint32 addRef() override { return m_refs.retain(); }
    // The count is kept in a local because the members no longer exist after the delete.
    uint32 release() override
    {
        const uint32 n = m_refs.drop();
        if (n == 0)
            delete this;
        return n;
    }
    // Only notes the request and does not call onSize() back, so a size read from the view
    // afterwards is the view's own doing. The rectangle is copied because it belongs to the
    // caller.
    tresult resizeView(IPlugView* view, ViewRect* rect) override
    {
        requests.push_back({view, *rect});
        return kResultOk;
    }
    struct Request {
        IPlugView* view;
        ViewRect rect;
    };
    std::vector<Request> requests;

private:
    // Private, so a frame can neither live on the stack nor be deleted directly: tests create it
    // with new and end with release().
    ~Frame() = default;
    RefCount m_refs;
    Linux::IRunLoop* m_loop;
};

// The processor and controller of the frame's test instance, with the editor double put in
// the instance's place of the editor and the controller bound anew so that it sees it.
class View : public ::testing::Test {
protected:
    void SetUp() override
    {
        editortest::application();
        // A failed start leaves SetUp here, before rig.instance is used.
        ASSERT_EQ(rig.start(withRunLoop()), kResultOk);
        rig.instance->insertInterface(&editor, vesk::InterfaceId::Editor);
        rig.controller->initialize(rig.host.get());
        ASSERT_EQ(rig.controller->editorInterface(), &editor);
        parent.resize(640, 480);
        // Creates the native window without showing it, so its id can be handed out as the host
        // window.
        parent.create();
    }
    // Gives back the reference taken in createView() before the rig stops. The editor and the
    // window are members and therefore still exist during stop(). The final count shows that no
    // processor stayed behind in the table.
    void TearDown() override
    {
        if (view)
            view->release();
        rig.stop();
        EXPECT_EQ(hostTables::processorCount(), 0u);
    }
    // Asked from SetUp(), which runs after construction, so a derived fixture's override takes
    // effect.
    virtual bool withRunLoop() const { return true; }

    // The application object comes before the widgets below.
    struct ApplicationFirst {
        // Members are constructed in the order of declaration, so this runs before editor and
        // parent; SetUp() would come too late for them.
        ApplicationFirst() { editortest::application(); }
    } applicationFirst;

    // Leaves two references: the returned pointer adopts the one from the controller, and view
    // holds another until TearDown(). The view thus outlives the test's own pointer. A test that
    // releases view itself must set it to null.
    IPtr<IPlugView> createView()
    {
        IPlugView* made = rig.controller->createView("editor");
        view = static_cast<VeskVstView*>(made);
        view->addRef();
        return IPtr<IPlugView>::adopt(made);
    }
    // The interface takes the window as a pointer; for X11 it carries the numeric window id.
    void* parentId() { return reinterpret_cast<void*>(parent.winId()); }

    Rig rig;
    Editor editor;
    QWindow parent;
    VeskVstView* view = nullptr;
};

// Null, another name and the same word with a capital all give null, so the match is exact.
TEST_F(View, ControllerMakesAViewOnlyForTheEditorType)
{
    EXPECT_EQ(rig.controller->createView(nullptr), nullptr);
    EXPECT_EQ(rig.controller->createView("other"), nullptr);
    EXPECT_EQ(rig.controller->createView("Editor"), nullptr);
    IPtr<IPlugView> plugView = createView();
    ASSERT_TRUE(plugView);
    EXPECT_EQ(view->editorInterface(), &editor);
    IPtr<IPlugView> asked = queryInterfaceOf<IPlugView>(plugView.get());
    EXPECT_EQ(asked.get(), plugView.get());
    EXPECT_TRUE(rig.controller->hasEditor());
}

TEST_F(View, LifeCycleEmbedsTheEditorInTheHostWindowAndTakesItOutAgain)
{
    IPtr<IPlugView> plugView = createView();
    EXPECT_EQ(plugView->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(plugView->isPlatformTypeSupported("HWND"), kResultFalse);
    EXPECT_EQ(plugView->isPlatformTypeSupported(nullptr), kResultFalse);

    // Before it is attached the view already has the editor's size.
    ViewRect rect{-1, -1, -1, -1};
    // The rectangle starts at -1, so the zeros for left and top must have been written by the
    // call.
    ASSERT_EQ(plugView->getSize(&rect), kResultOk);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 320);
    EXPECT_EQ(rect.bottom, 200);
    EXPECT_EQ(plugView->getSize(nullptr), kInvalidArgument);

    // Only the editor sets the size.
    ViewRect bigger{0, 0, 800, 600};
    EXPECT_EQ(plugView->canResize(), kResultFalse);
    EXPECT_EQ(plugView->onSize(&bigger), kResultFalse);
    EXPECT_EQ(plugView->checkSizeConstraint(&bigger), kResultFalse);
    EXPECT_EQ(plugView->onWheel(-1.0f), kResultFalse);
    EXPECT_EQ(plugView->onFocus(1), kResultFalse);
    // The refused 800 by 600 must not have been stored on the way either.
    plugView->getSize(&rect);
    EXPECT_EQ(rect.right, 320);

    // A refused platform type has no side effects: the editor stays hidden and the controller
    // learns of no view.
    EXPECT_EQ(plugView->attached(parentId(), "HWND"), kResultFalse);
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(rig.controller->attachedView(), nullptr);

    ASSERT_EQ(plugView->attached(parentId(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(view->parentWindow(), parentId());
    EXPECT_TRUE(editor.isVisible());
    ASSERT_NE(editor.windowHandle(), nullptr);
    EXPECT_EQ(editor.windowHandle()->parent(), &parent);
    EXPECT_EQ(editor.hostWindow(), parent.winId());
    EXPECT_EQ(editor.windowHandle()->position(), QPoint(0, 0));
    // The controller knows the view by its IHostWindowResizer base, whose address may differ from
    // that of the view itself, hence the cast.
    EXPECT_EQ(rig.controller->attachedView(), static_cast<veskVst::IHostWindowResizer*>(view));

    ASSERT_EQ(plugView->removed(), kResultOk);
    EXPECT_EQ(view->parentWindow(), nullptr);
    EXPECT_FALSE(editor.isVisible());
    // The editor's native window is taken out of the host window but not destroyed, so it can be
    // embedded again below.
    EXPECT_EQ(editor.windowHandle()->parent(), nullptr);
    EXPECT_EQ(rig.controller->attachedView(), nullptr);

    // A second round works the same.
    ASSERT_EQ(plugView->attached(parentId(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(editor.windowHandle()->parent(), &parent);
    plugView->removed();
}

// Drops both references without calling removed() first. The controller's pointer must be cleared
// on that path too, or it would point to a deleted view.
TEST_F(View, ReleasingAnAttachedViewLeavesTheControllerWithoutIt)
{
    IPtr<IPlugView> plugView = createView();
    plugView->attached(parentId(), kPlatformTypeX11EmbedWindowID);
    view->release();
    // Keeps TearDown() from releasing the same reference a second time.
    view = nullptr;
    plugView = nullptr;
    EXPECT_EQ(rig.controller->attachedView(), nullptr);
}

TEST_F(View, NewEditorSizeGoesToTheHostFrameOnlyWhileAttached)
{
    IPtr<IPlugView> plugView = createView();
    // The test keeps its own reference until the end, so requests can still be read after the view
    // has let go of the frame.
    auto* frame = new Frame(nullptr);
    plugView->setFrame(frame);

    // The arguments are the new width and height, then the previous ones. While unattached the
    // view only stores 400 by 300.
    view->resizeHostWindow(400, 300, 320, 200);
    ViewRect rect{};
    plugView->getSize(&rect);
    EXPECT_EQ(rect.right, 400);
    EXPECT_EQ(rect.bottom, 300);
    EXPECT_TRUE(frame->requests.empty());

    plugView->attached(parentId(), kPlatformTypeX11EmbedWindowID);
    view->resizeHostWindow(500, 350, 400, 300);
    // A single request of 500 by 350: attaching did not send the earlier 400 by 300 late.
    ASSERT_EQ(frame->requests.size(), 1u);
    EXPECT_EQ(frame->requests[0].view, plugView.get());
    EXPECT_EQ(frame->requests[0].rect.right, 500);
    EXPECT_EQ(frame->requests[0].rect.bottom, 350);

    // Without a frame the rectangle alone carries the size.
    plugView->setFrame(nullptr);
    view->resizeHostWindow(520, 360, 500, 350);
    plugView->getSize(&rect);
    EXPECT_EQ(rect.right, 520);
    EXPECT_EQ(frame->requests.size(), 1u);
    plugView->removed();
    frame->release();
}

// Once the processor is terminated the controller has no editor to offer. The view still answers
// kResultOk to removed() and attached() but no longer touches the widget.
TEST_F(View, ViewRemovedAfterTheProcessorTerminatedLeavesTheEditorAlone)
{
    IPtr<IPlugView> plugView = createView();
    ASSERT_EQ(plugView->attached(parentId(), kPlatformTypeX11EmbedWindowID), kResultOk);
    rig.processor->terminate();
    EXPECT_EQ(rig.controller->editorInterface(), nullptr);
    EXPECT_EQ(plugView->removed(), kResultOk);
    // The editor was not detached: it still sits in the host window.
    EXPECT_TRUE(editor.isVisible());
    // The editor is then detached by hand, so that a wrong attach by the view would show as a
    // visible editor.
    EXPECT_EQ(editor.windowHandle()->parent(), &parent);
    // Nor attached again.
    editor.detach();
    EXPECT_EQ(plugView->attached(parentId(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_FALSE(editor.isVisible());
    plugView->removed();
}

TEST_F(View, KeysGoToTheFocusWidgetAsQtKeyEvents)
{
    IPtr<IPlugView> plugView = createView();
    plugView->attached(parentId(), kPlatformTypeX11EmbedWindowID);
    // setFocus() makes a child the application's focus widget only while its window is active, so
    // the window is activated by hand first.
    QApplication::setActiveWindow(&editor);
    editor.field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), editor.field);

    EXPECT_EQ(plugView->onKeyDown(u'q', 0, 0), kResultTrue);
    EXPECT_EQ(plugView->onKeyUp(u'q', 0, 1), kResultTrue);
    EXPECT_EQ(plugView->onKeyDown(0, 11, 8), kResultTrue);    // left arrow with Control
    EXPECT_EQ(plugView->onKeyDown(u'x', 0, 0), kResultFalse); // refused by the widget
    // Four records for four calls: the refused x was delivered as well.
    ASSERT_EQ(editor.field->keys.size(), 4u);
    const KeyField::Key& down = editor.field->keys[0];
    EXPECT_EQ(down.type, QEvent::KeyPress);
    EXPECT_EQ(down.key, Qt::Key_Q);
    EXPECT_EQ(down.text, "q");
    EXPECT_FALSE(down.autoRepeat);
    const KeyField::Key& up = editor.field->keys[1];
    EXPECT_EQ(up.type, QEvent::KeyRelease);
    // Modifier 1 is Shift: the character q came in, and the text goes out as upper case while the
    // key stays Key_Q.
    EXPECT_EQ(up.text, "Q");
    EXPECT_EQ(up.modifiers, Qt::ShiftModifier);
    EXPECT_EQ(editor.field->keys[2].key, Qt::Key_Left);
    EXPECT_EQ(editor.field->keys[2].modifiers, Qt::ControlModifier);

    plugView->removed();
    // Without an active window there is no focus widget, so the key has no receiver and the view
    // answers kResultFalse.
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(plugView->onKeyDown(u'q', 0, 0), kResultFalse);
}

// The first three values are what the host passes, the last three what must come out. A text of 0
// stands for a key without text.
struct KeyCase {
    char16_t key;
    int16 keyCode;
    int16 modifiers;
    int qtKey;
    int qtModifiers;
    char16_t text;
};

class KeyTranslation : public ::testing::TestWithParam<KeyCase> {};

// translateKey() is called on the class, so these cases need neither rig nor view.
TEST_P(KeyTranslation, MapsVirtualKeysModifiersAndText)
{
    const KeyCase& c = GetParam();
    const VeskVstView::QtKey k = VeskVstView::translateKey(c.key, c.keyCode, c.modifiers);
    EXPECT_EQ(k.key, c.qtKey);
    EXPECT_EQ(k.modifiers, c.qtModifiers);
    EXPECT_EQ(k.text, c.text);
}

// Modifier bit 1 gives Shift, 2 gives Alt, and 4 and 8 both give Control. So 'a' with 8 | 1
// becomes Key_A with Control and Shift and the text 'A'. The case of the text follows Shift, not
// the incoming character: 'Q' without Shift gives 'q'.
INSTANTIATE_TEST_SUITE_P(
    View, KeyTranslation,
    ::testing::Values(
        KeyCase{u'q', 0, 0, Qt::Key_Q, Qt::NoModifier, u'q'}, KeyCase{u'q', 0, 1, Qt::Key_Q, Qt::ShiftModifier, u'Q'},
        KeyCase{u'Q', 0, 0, 'Q', Qt::NoModifier, u'q'}, // upper-case keeps its code
        KeyCase{u'7', 0, 2, '7', Qt::AltModifier, u'7'}, KeyCase{u'a', 0, 4, Qt::Key_A, Qt::ControlModifier, u'a'},
        KeyCase{u'a', 0, 8 | 1, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, u'A'},
        KeyCase{0, 1, 0, Qt::Key_Backspace, Qt::NoModifier, 0}, KeyCase{0, 4, 0, Qt::Key_Return, Qt::NoModifier, 0},
        KeyCase{0, 9, 0, Qt::Key_End, Qt::NoModifier, 0}, KeyCase{0, 10, 0, Qt::Key_Home, Qt::NoModifier, 0},
        KeyCase{0, 12, 0, Qt::Key_Up, Qt::NoModifier, 0}, KeyCase{0, 13, 0, Qt::Key_Right, Qt::NoModifier, 0},
        KeyCase{0, 14, 0, Qt::Key_Down, Qt::NoModifier, 0}, KeyCase{0, 19, 0, Qt::Key_Enter, Qt::NoModifier, 0},
        KeyCase{0, 22, 0, Qt::Key_Delete, Qt::NoModifier, 0}, KeyCase{0, 54, 1, Qt::Key_Shift, Qt::ShiftModifier, 0},
        KeyCase{0, 55, 8, Qt::Key_Control, Qt::ControlModifier, 0}, KeyCase{0, 56, 2, Qt::Key_Alt, Qt::AltModifier, 0},
        // A virtual key outside the table takes the key from the character.
        KeyCase{u' ', 7, 0, ' ', Qt::NoModifier, u' '}));

class ViewWithoutHostRunLoop : public View {
protected:
    bool withRunLoop() const override { return false; }
};

// setFrame() is the only new input here: the view gets the run loop from the frame's
// queryInterface(), and the processor's timer moves over to it.
TEST_F(ViewWithoutHostRunLoop, AFrameWithTheHostsRunLoopTakesOverTheProcessorTick)
{
    ASSERT_NE(rig.processor->timer().mode(), veskVst::ProcessorTimer::Mode::HostRunLoop);
    IPtr<IPlugView> plugView = createView();
    auto loop = make<zunahost::RunLoop>();
    auto* frame = new Frame(loop.get());
    plugView->setFrame(frame);
    EXPECT_EQ(rig.processor->timer().mode(), veskVst::ProcessorTimer::Mode::HostRunLoop);
    EXPECT_EQ(loop->timerCount(), 1u);
    const int ticks = rig.instance->ticks;
    // One round of the loop must give exactly one tick, which shows that the registered timer
    // drives the instance and that no second source ticks along.
    loop->fireAll();
    EXPECT_EQ(rig.instance->ticks, ticks + 1);
    plugView->setFrame(nullptr);
    frame->release();
    // Stopped here and not only in TearDown(), because loop is a local and its timer count has to
    // be read while it exists. TearDown() then calls stop() once more.
    rig.stop();
    EXPECT_EQ(loop->timerCount(), 0u);
}

// ---- The embedding base on its own -----------------------------------------------------

class Embedding : public ::testing::Test {
protected:
    void SetUp() override
    {
        editortest::application();
        parent.resize(640, 480);
        parent.create();
        editor = new Editor();
    }
    // Runs before the members are destroyed, so an editor that is still embedded is released while
    // its host window exists.
    void TearDown() override
    {
        if (editor)
            editor->release();
    }
    struct ApplicationFirst {
        ApplicationFirst() { editortest::application(); }
    } applicationFirst;
    QWindow parent;
    Editor* editor = nullptr;
};

// The widget is 320 by 200 logical pixels. With a ratio of 2 the call would store 640 and 400 and
// return 400.
TEST_F(Embedding, SizeIsInDevicePixelsAndAnswersTheHeight)
{
    int32_t w = 0;
    int32_t h = 0;
    const int ratio = editor->devicePixelRatio();
    EXPECT_EQ(editor->getSize(&w, &h), 200 * ratio);
    EXPECT_EQ(w, 320 * ratio);
    EXPECT_EQ(h, 200 * ratio);
}

TEST_F(Embedding, AttachKeepsThePositionAndWithoutAParentShowsATopLevelWindow)
{
    editor->attach(nullptr, 12, 34);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->isWindow());
    EXPECT_EQ(editor->attachX(), 12);
    EXPECT_EQ(editor->attachY(), 34);
    EXPECT_EQ(editor->hostWindow(), 0u);
    editor->storeValue(1);
    EXPECT_EQ(editor->storedValue(), 1);

    // Moves from top-level window to embedded child without a detach in between, and takes the new
    // position.
    editor->attach(reinterpret_cast<void*>(parent.winId()), 5, 7);
    EXPECT_EQ(editor->windowHandle()->parent(), &parent);
    EXPECT_EQ(editor->windowHandle()->position(), QPoint(5, 7));

    // An id that names no window leaves the editor shown on its own.
    editor->detach();
    editor->attach(reinterpret_cast<void*>(static_cast<quintptr>(0x7fff1234)), 0, 0);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->windowHandle()->parent(), nullptr);
}

// Hiding a Qt widget passes over children that are windows of their own, such as the tool window
// and the menu here, so detach() has to hide them itself.
TEST_F(Embedding, DetachHidesOpenMenusAndTheEditorsOwnPopups)
{
    editor->attach(reinterpret_cast<void*>(parent.winId()), 0, 0);
    auto* popup = new QWidget(editor, Qt::Tool);
    popup->show();
    // Has no parent, so it shows that detach() does not simply hide whatever window is open.
    QWidget stranger;
    stranger.show();
    // A new window closes an open menu: the menu comes last.
    auto* menu = new QMenu(editor);
    menu->addAction("entry");
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(menu->isVisible());
    ASSERT_TRUE(popup->isVisible());

    editor->detach();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(stranger.isVisible());
}

// Deleting a QWindow also deletes its child windows. The editor's window therefore has to leave
// the host before that happens; comparing with own shows that the same window survived and was not
// made anew.
TEST_F(Embedding, EditorSurvivesAHostWindowClosedBeforeTheDetach)
{
    auto* host = new QWindow;
    host->create();
    editor->attach(reinterpret_cast<void*>(host->winId()), 0, 0);
    QWindow* own = editor->windowHandle();
    ASSERT_EQ(own->parent(), host);
    delete host;
    EXPECT_EQ(editor->windowHandle(), own);
    EXPECT_EQ(own->parent(), nullptr);
    // Must cope with a host window that no longer exists and leave the editor fit for another one.
    editor->detach();
    editor->attach(reinterpret_cast<void*>(parent.winId()), 0, 0);
    EXPECT_EQ(editor->windowHandle()->parent(), &parent);
}

TEST_F(Embedding, BaseAnswersNothingForStateAndParameters)
{
    // Starts at 5, so the 0 below must have been written by the call.
    int32_t length = 5;
    EXPECT_EQ(editor->getEditorState(&length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(editor->setEditorState("x", 1, false));
    // The point lies inside the child field, and still the base names no parameter.
    EXPECT_EQ(editor->parameterAt(20, 20), -1);
    // These two only have to return; nothing is checked afterwards.
    editor->redraw(0, 0, 1, 1);
    editor->idle();
}

} // namespace
