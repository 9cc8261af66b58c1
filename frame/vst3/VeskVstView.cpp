/*
 * Lends the plug-in's editor to a host window and keeps the view's rectangle in step with the
 * editor's size. Attaching stores the parent window, hands it to the editor and reports the view
 * to the controller; removal undoes these steps. A resize is stored in the rectangle at any time
 * but reaches the host's frame only while a parent window is set. Key strokes take a separate
 * path: they become Qt key events for the widget that has the focus.
 */
#include "frame/vst3/VeskVstView.h"

#include "frame/editor/EditorInterface.h"
#include "frame/vst3/VeskVstController.h"
#include "frame/vst3/VeskVstProcess.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace Steinberg::Vst {

namespace hostTables = veskVst::hostTables;

namespace {

// VST 3 modifier bits.
constexpr int16 kShiftKey = 1;
constexpr int16 kAlternateKey = 2;
constexpr int16 kCommandKey = 4;
constexpr int16 kControlKey = 8;

struct KeyEntry {
    int16 virtualKey;
    int qtKey;
};

// Pairs of host virtual key code and Qt key. translateKey scans the whole table, so if a code were
// listed twice the later entry would win.
constexpr KeyEntry kKeys[] = {
    {1, Qt::Key_Backspace}, {4, Qt::Key_Return},   {9, Qt::Key_End},   {10, Qt::Key_Home},  {11, Qt::Key_Left},
    {12, Qt::Key_Up},       {13, Qt::Key_Right},   {14, Qt::Key_Down}, {19, Qt::Key_Enter}, {22, Qt::Key_Delete},
    {54, Qt::Key_Shift},    {55, Qt::Key_Control}, {56, Qt::Key_Alt},
};

} // namespace

VeskVstView::VeskVstView(VeskVstController* controller, veskPlugin::IHXPIGUIInterface* editor)
    : m_controller(controller), m_editor(editor)
{
    if (m_controller)
        m_controller->addRef();
    int32_t width = 0;
    int32_t height = 0;
    if (m_editor)
        m_editor->getSize(&width, &height);
    // No parent window is set yet, so this only stores the rectangle; without an editor it is 0 x
    // 0.
    resizeHostWindow(width, height, width, height);
}

VeskVstView::~VeskVstView()
{
    if (m_controller) {
        // Must precede the release, which may drop the last reference and destroy the controller.
        m_controller->viewRemoved(this);
        m_controller->release();
    }
}

veskPlugin::IHXPIGUIInterface* VeskVstView::liveEditor() const
{
    // A terminated processor took its instance and the editor with it; the controller
    // dropped its pointer then.
    return m_editor && m_controller && m_controller->editorInterface() == m_editor ? m_editor : nullptr;
}

void VeskVstView::attachedToParent()
{
    // Set before attach, so a size change reported from inside it already reaches the host's
    // frame.
    m_parentWindow = systemWindow();
    if (veskPlugin::IHXPIGUIInterface* editor = liveEditor())
        editor->attach(m_parentWindow, 0, 0);
    if (m_controller)
        m_controller->viewAttached(this);
}

void VeskVstView::removedFromParent()
{
    // Cleared before detach, so a size change reported meanwhile updates only the rectangle.
    m_parentWindow = nullptr;
    if (veskPlugin::IHXPIGUIInterface* editor = liveEditor())
        editor->detach();
    if (m_controller)
        m_controller->viewRemoved(this);
}

void VeskVstView::frameChanged()
{
    if (!plugFrame() || !m_controller)
        return;
    // The cast gives null when no processor is bound to the controller; the tick then stays where
    // it is.
    if (auto* processor = dynamic_cast<VeskVstProcess*>(hostTables::boundProcessorOf(m_controller)))
        processor->timer().moveToRunLoop(plugFrame());
}

void VeskVstView::resizeHostWindow(int32_t width, int32_t height, int32_t, int32_t)
{
    ViewRect rect{0, 0, width, height};
    setRect(rect);
    if (!m_parentWindow)
        return;
    // An X11 host owns its window and resizes it itself; it answers with onSize.
    if (IPlugFrame* frame = plugFrame())
        frame->resizeView(this, &rect);
}

// With key 'a', key code 0 and Shift, no table entry matches, so the result is Qt key 'A' (0x41),
// ShiftModifier and text 'A'. Key code 11 gives Key_Left whatever the character is.
VeskVstView::QtKey VeskVstView::translateKey(char16 key, int16 keyCode, int16 modifiers)
{
    int qtModifiers = Qt::NoModifier;
    if (modifiers & kShiftKey)
        qtModifiers |= Qt::ShiftModifier;
    if (modifiers & kAlternateKey)
        qtModifiers |= Qt::AltModifier;
    if (modifiers & (kCommandKey | kControlKey))
        qtModifiers |= Qt::ControlModifier;

    const QChar character(static_cast<ushort>(key));
    const QChar text = (qtModifiers & Qt::ShiftModifier) ? character.toUpper() : character.toLower();

    int qtKey = 0;
    for (const KeyEntry& entry : kKeys)
        if (entry.virtualKey == keyCode)
            qtKey = entry.qtKey;
    // Qt's letter key codes are the upper-case ones, so only a to z needs shifting; other
    // characters pass as their own code.
    if (qtKey == 0)
        qtKey = (key >= u'a' && key <= u'z') ? static_cast<int>(key - u'a' + u'A') : static_cast<int>(key);
    return QtKey{qtKey, qtModifiers, static_cast<char16_t>(text.unicode())};
}

tresult VeskVstView::sendKey(bool press, char16 key, int16 keyCode, int16 modifiers)
{
    if (!QApplication::instance())
        return kResultFalse;
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return kResultFalse;
    const QtKey translated = translateKey(key, keyCode, modifiers);
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, translated.key,
                    static_cast<Qt::KeyboardModifiers>(translated.modifiers),
                    QString(QChar(static_cast<ushort>(translated.text))), false, 1);
    const bool delivered = QCoreApplication::sendEvent(focus, &event);
    // A key the widget leaves unaccepted is reported as not handled, so the host can still use it.
    return delivered && event.isAccepted() ? kResultTrue : kResultFalse;
}

tresult VeskVstView::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    return sendKey(true, key, keyCode, modifiers);
}

tresult VeskVstView::onKeyUp(char16 key, int16 keyCode, int16 modifiers)
{
    return sendKey(false, key, keyCode, modifiers);
}

} // namespace Steinberg::Vst
