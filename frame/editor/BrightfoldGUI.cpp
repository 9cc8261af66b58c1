/*
 * Implements the plug-in's editor window, which ties the router, the parts made by an injected
 * factory and the controller assignments together. The constructor builds the frames, then the
 * dispatcher, the router connections and the page controller, in that order, because each step
 * uses what came before. Control edits travel as dispatcher signals to router slots; values from
 * the host go straight to the router. What needs a visible window, such as the keyboard bridge and
 * automation requests, is set up on attach and dropped on detach. Editor state passes through the
 * page controller as a data stream, moved to the editor's thread when a caller is on another one.
 */
#include "frame/editor/BrightfoldGUI.h"

#include "edition/Edition.h"
#include "frame/assignments/InstanceAssignments.h"
#include "frame/router/AutomationInterface.h"
#include "frame/plugin/PluginObjectModel.h"
#include "frame/plugin/QDataStreamQt43.h"
#include "frame/router/Router.h"
#include "frame/organ/AsyncMidiInterface.h"
#include "framework/DSPInterfaces.h"
#include "framework/Node.h"
#include "framework/vqDSP.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QMenu>
#include <QThread>
#include <QVBoxLayout>

namespace veskEditor {

MenuColors defaultMenuColors()
{
    return {QColor(0, 0, 0, 255), QColor(120, 120, 120, 255), QColor(155, 223, 17, 255), QColor(255, 255, 255, 128),
            QColor(80, 80, 80, 255)};
}

} // namespace veskEditor

namespace {

const char* const kMainBgRenderData =
    "#OBJECT#RenderData:pixmapAnimation[QString]=png/visualized.png;pixmapAlignment[Alignment]=Center;"
    "bumpLeft[int]=0;bumpTop[int]=0;bumpRight[int]=0;bumpBottom[int]=0;bumpClipMode[int]=3;";

// Kept in Qt's normalized form, without spaces after commas or around types, because indexOfSignal
// compares it literally with the meta-object's signatures.
const char* const kRequestAutomationSignal = "requestAutomationAt(QWidget*,QPoint)";

// The signal is not one of QCoreApplication's own, so it exists only when the running application
// object declares it. Asking first avoids a string-based connect that would fail at run time.
// Without an application object the answer is false.
bool applicationHasSignal(const char* signature)
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->metaObject()->indexOfSignal(signature) >= 0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// BFGUIInterProcess

void BFGUIInterProcess::post(const QByteArray& bytes, bool keepPage)
{
    // The copy travels with the queued call; the caller's bytes may go away at once.
    QMetaObject::invokeMethod(
        this, [this, bytes, keepPage] { restoreState(bytes, keepPage); }, Qt::QueuedConnection);
}

// Runs on the thread this object lives on: setEditorState calls it directly there, and post queues
// it from elsewhere.
bool BFGUIInterProcess::restoreState(const QByteArray& bytes, bool keepPage)
{
    // The same stream class writes the state in getEditorState, so both directions use one
    // encoding.
    QDataStreamQt43 stream(bytes);
    return m_editor->readEditorState(stream, keepPage);
}

// ---------------------------------------------------------------------------------------
// Construction

CBrightfoldGUI::CBrightfoldGUI(veskPlugin::CPlugin* plugin, std::unique_ptr<veskEditor::IEditorParts> parts)
    : vesk::QtGui(nullptr, Qt::CustomizeWindowHint | Qt::FramelessWindowHint),
      vesk::CInterfaceComponent(vesk::InterfaceId::Editor),
      m_plugin(plugin),
      m_parts(std::move(parts)),
      m_menuColors(veskEditor::defaultMenuColors()),
      m_interProcess(new BFGUIInterProcess(this))
{
    setFocusPolicy(Qt::ClickFocus);
    hide();
    setID(vesk::InterfaceId::Editor);

    // The component found under the Router id need not be a Router. If it is not, m_router stays
    // null, the component itself may still serve as the path root below, and the later steps that
    // need a router are skipped.
    vesk::CInterfaceComponent* dspComponent = plugin ? plugin->getInterface(vesk::InterfaceId::Router) : nullptr;
    m_router = dynamic_cast<Router*>(dspComponent);
    m_assignments = vesk::findInterface<InstanceAssignments>(plugin, vesk::InterfaceId::MidiInput);

    setupMainFrame();

    // Parameter paths start at the DSP.
    vesk::INode* root = nullptr;
    if (m_router)
        root = dynamic_cast<vqDSP*>(m_router->dsp());
    else
        root = dynamic_cast<vesk::INode*>(dspComponent);
    m_dispatcher = m_parts->createDispatcher(root);
    QObject* dispatcherObject = m_dispatcher ? m_dispatcher->object() : nullptr;
    if (m_pluginFrame)
        m_pluginFrame->setProperty("dispatcher", QVariant::fromValue(dispatcherObject));

    // This comes before the page controller is created, because connectRouter cuts everything
    // connected to the router's signals, and a connection made earlier by the controller would be
    // lost with it.
    if (m_router)
        connectRouter();
    if (dispatcherObject)
        connect(dispatcherObject, SIGNAL(contextMenuRequested(veskPlugin::IDSPInterface*, long, QPoint)), this,
                SLOT(contextMenuRequested(veskPlugin::IDSPInterface*, long, QPoint)));

    m_controller = m_parts->createPageController(root, plugin, m_router ? m_router.data() : nullptr, m_assignments,
                                                 true);
    // A factory may return no controller; the editor then still works as a window, and every later
    // use checks the pointer again.
    if (m_controller) {
        if (vesk::INode* node = m_controller->node())
            node->setName("BF_Controller");
        if (QObject* controllerObject = m_controller->object()) {
            // Qt calls slots in connection order, so on a new page the keyboard bridge is wired
            // before the router refreshes the automation lights.
            connect(controllerObject, SIGNAL(pageCreated()), this, SLOT(enterPage()));
            connect(controllerObject, SIGNAL(pageAboutToBeDestroyed()), this, SLOT(leavePage()));
            if (m_router)
                connect(controllerObject, SIGNAL(pageCreated()), m_router.data(),
                        SLOT(resetAutomationLightsFromCache()));
        }
        // Registered under the same name that attach triggers and showIncompatibleSettings shows,
        // so the three must stay in step.
        m_controller->registerPageAction(QString::fromLatin1(IncompatibleSettingsPage));
    }
}

// Nests the frames as editor, MainBg, PluginFrame, with zero margins so that each fills its
// parent. If the factory makes no background or no inner frame, m_pluginFrame is not set here and
// its users skip it.
void CBrightfoldGUI::setupMainFrame()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainFrame"));
    resize(80, 46);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setContentsMargins(0, 0, 0, 0);
    QWidget* background = m_parts->createFrame(this);
    if (background) {
        background->setObjectName(QStringLiteral("MainBg"));
        background->setProperty("renderData", QString::fromLatin1(kMainBgRenderData));
        grid->addWidget(background, 0, 0, 1, 1);
        auto* box = new QVBoxLayout(background);
        box->setSpacing(0);
        box->setObjectName(QStringLiteral("vboxLayout"));
        box->setContentsMargins(0, 0, 0, 0);
        m_pluginFrame = m_parts->createFrame(background);
        if (m_pluginFrame) {
            m_pluginFrame->setObjectName(QStringLiteral("PluginFrame"));
            box->addWidget(m_pluginFrame, 0);
        }
    }
    setWindowTitle(QCoreApplication::translate("MainFrame", "Form"));
    // Matches slots to child widgets by object name, so it has to follow the naming above.
    QMetaObject::connectSlotsByName(this);
}

// Needs a non-null m_router and an already created dispatcher, if there is to be one.
void CBrightfoldGUI::connectRouter()
{
    Router* router = m_router.data();
    // Cast to QObject* so that the variant holds the same type as the "dispatcher" property, not
    // Router*.
    if (m_pluginFrame)
        m_pluginFrame->setProperty("router", QVariant::fromValue(static_cast<QObject*>(router)));
    router->setDispatcher(m_dispatcher ? m_dispatcher->routerSide() : nullptr);
    // The router serves one editor: whatever an editor before this one connected goes.
    QObject::disconnect(router, nullptr, nullptr, nullptr);
    QObject* d = m_dispatcher ? m_dispatcher->object() : nullptr;
    // Without a dispatcher object the earlier connections are gone and no new ones are made.
    if (!d)
        return;
    // An edit is bracketed: begin becomes touchParameter, each value an editParameter, and end a
    // releaseParameter.
    connect(d, SIGNAL(beginValueChange(veskPlugin::IDSPInterface*, long)), router,
            SLOT(touchParameter(veskPlugin::IDSPInterface*, long)));
    connect(d, SIGNAL(valueChanged(veskPlugin::IDSPInterface*, long, float)), router,
            SLOT(editParameter(veskPlugin::IDSPInterface*, long, float)));
    connect(d, SIGNAL(endValueChange(veskPlugin::IDSPInterface*, long)), router,
            SLOT(releaseParameter(veskPlugin::IDSPInterface*, long)));
    connect(d, SIGNAL(stateChanged()), router, SLOT(activateCompareLight()));
    connect(d, SIGNAL(automationStateRequested(veskPlugin::IDSPInterface*, long)), router,
            SLOT(resendAutomationState(veskPlugin::IDSPInterface*, long)));
    // The slot takes only the first two arguments; Qt drops the trailing value.
    connect(d, SIGNAL(someValueChanged(veskPlugin::IDSPInterface*, long, float)), router,
            SLOT(onSomeValueChanged(veskPlugin::IDSPInterface*, long)));
}

// The router's dispatcher is cleared only while it is still this editor's, so one set by a later
// editor survives. The parts then go in reverse order of creation: bridge, page controller,
// dispatcher.
CBrightfoldGUI::~CBrightfoldGUI()
{
    // The router may outlive the editor: it must not keep our dispatcher.
    if (m_router && m_dispatcher && m_router->dispatcher() == m_dispatcher->routerSide())
        m_router->setDispatcher(nullptr);
    m_keyboardBridge.reset();
    m_controller.reset();
    m_dispatcher.reset();
    m_stateBuffer.clear();
    // Deleted at once on its own thread, which also drops a restore still queued to it (that
    // restore would reach this editor after it is gone); a deferred delete would never run
    // when the application object goes right after the editor.
    if (m_interProcess->thread() == QThread::currentThread())
        delete m_interProcess;
    else
        m_interProcess->deleteLater();
    if (m_contextMenu)
        m_contextMenu->deleteLater();
    m_midiLearn.reset();
    m_modWheelName.clear();
    m_pitchWheelName.clear();
}

Router* CBrightfoldGUI::router() const { return m_router.data(); }

QMenu* CBrightfoldGUI::contextMenu() const { return m_contextMenu.data(); }

QString CBrightfoldGUI::productName() const { return QString::fromLatin1(edition::productName()); }

// ---------------------------------------------------------------------------------------
// Attach, detach, idle

void CBrightfoldGUI::attach(void* parentWindow, int32_t x, int32_t y)
{
    m_x = x;
    m_y = y;
    if (parentWindow)
        reparent(reinterpret_cast<WId>(parentWindow), x, y);
    else
        unparent();
    show();

    auto* midi = vesk::findInterface<veskPlugin::IDSPAsyncMidiInterface>(m_plugin, vesk::InterfaceId::Dsp);
    if (m_plugin && m_plugin->incompatibleState() && m_controller)
        m_controller->triggerAction(QString::fromLatin1(IncompatibleSettingsPage));
    if (midi) {
        // A second attach without a detach replaces the bridge.
        if (m_keyboardBridge)
            m_keyboardBridge->disconnectWidgets(this);
        m_keyboardBridge = m_parts->createKeyboardBridge(midi);
        if (m_keyboardBridge) {
            // Names are handed over before the widgets are connected, and an empty one is not
            // passed, so it cannot overwrite what the bridge started with.
            if (!m_modWheelName.isEmpty())
                m_keyboardBridge->setModWheelName(m_modWheelName);
            if (!m_pitchWheelName.isEmpty())
                m_keyboardBridge->setPitchWheelName(m_pitchWheelName);
            m_keyboardBridge->connectWidgets(this);
        }
    }

    auto* automation = vesk::findInterface<veskPlugin::IAutomationInterface>(m_plugin, vesk::InterfaceId::Automation);
    // Index -1 only asks whether requests are accepted at all; real requests pass a host index of
    // 0 or more. The check on m_automationRequests keeps a second attach from connecting the slot
    // twice, which would send each request twice.
    if (automation && !m_automationRequests && automation->acceptsAutomationRequests(-1)) {
        m_automationRequests = automation;
        if (applicationHasSignal(kRequestAutomationSignal))
            connect(QCoreApplication::instance(), SIGNAL(requestAutomationAt(QWidget*, QPoint)), this,
                    SLOT(automationRequestedAt(QWidget*, QPoint)));
    }
}

void CBrightfoldGUI::detach()
{
    if (m_contextMenu)
        m_contextMenu->close();
    if (m_keyboardBridge) {
        m_keyboardBridge->disconnectWidgets(this);
        m_keyboardBridge.reset();
    }
    if (m_automationRequests) {
        if (applicationHasSignal(kRequestAutomationSignal))
            disconnect(QCoreApplication::instance(), SIGNAL(requestAutomationAt(QWidget*, QPoint)), this,
                       SLOT(automationRequestedAt(QWidget*, QPoint)));
        // Clearing the pointer lets the next attach ask and connect again.
        m_automationRequests = nullptr;
    }
    cleanUp();
    unparent();
    hide();
    cleanUp();
}

void CBrightfoldGUI::idle()
{
    if (m_dispatcher)
        m_dispatcher->idle();
    if (m_keyboardBridge)
        m_keyboardBridge->idle();
    // The product name is shown once per editor, not once per attach; the flag falls even when
    // there is no controller to show it.
    if (m_firstIdle) {
        m_firstIdle = false;
        if (m_controller)
            m_controller->showInfoText(productName());
    }
    if (m_assignments) {
        veskPlugin::IDSPInterface* module = nullptr;
        int32_t index = -1;
        // The take comes first in the condition on purpose to note: it consumes the change even
        // when nothing can display it, so an old movement does not appear once a display exists.
        if (m_assignments->takeLastChanged(&module, &index) && module && index >= 0 && m_controller
            && m_controller->hasInfoDisplay())
            m_controller->showParameter(module, index);
    }
    vesk::QtGui::idle();
}

void CBrightfoldGUI::enterPage()
{
    if (m_keyboardBridge)
        m_keyboardBridge->connectWidgets(this);
}

// Called while the page is about to be destroyed, so the bridge lets go of its widgets before they
// disappear; enterPage connects those of the next page.
void CBrightfoldGUI::leavePage()
{
    if (m_keyboardBridge)
        m_keyboardBridge->disconnectWidgets(this);
}

// ---------------------------------------------------------------------------------------
// Host values and automation

void CBrightfoldGUI::setParameterFromHost(int32_t index, float value)
{
    if (m_router)
        m_router->setParameter(index, value);
}

void CBrightfoldGUI::setAutomationState(int32_t index, int32_t state)
{
    if (m_router)
        m_router->setAutomationState(index, state);
}

// Takes a position in editor coordinates and returns the host index of the control there, or -1
// when there is no child, no marked control or no parameter known to the router.
int32_t CBrightfoldGUI::parameterAt(int32_t x, int32_t y)
{
    QWidget* child = childAt(x, y);
    if (!child || !m_router || !m_router->dispatcher() || !m_dispatcher)
        return -1;
    bool isNumber = false;
    // A missing property converts to 0 with isNumber false, so unmarked widgets drop out here, as
    // do layers of 0 or below.
    const int layer = child->property("automationLayer").toInt(&isNumber);
    if (!isNumber || layer <= 0)
        return -1;
    // A control may be bound to several parameters; the first with a host index wins. Bindings
    // that give -1 and then 14 return 14.
    for (const veskEditor::IDispatcher::Binding& binding : m_dispatcher->parametersOf(child)) {
        const int32_t hostIndex = m_router->routerIndexOfParameter(binding.module, binding.index);
        if (hostIndex != -1)
            return hostIndex;
    }
    return -1;
}

void CBrightfoldGUI::automationRequestedAt(QWidget* widget, QPoint point)
{
    if (!m_automationRequests || !widget)
        return;
    // The point is relative to the widget, while parameterAt expects editor coordinates: point (5,
    // 3) in a widget at (40, 10) becomes (45, 13).
    const QPoint local = widget->mapTo(this, point);
    const int32_t index = parameterAt(local.x(), local.y());
    // A -1 must not be passed on, since the interface reads it as the general question asked in
    // attach.
    if (index >= 0)
        m_automationRequests->acceptsAutomationRequests(index);
}

// ---------------------------------------------------------------------------------------
// Context menu

void CBrightfoldGUI::contextMenuRequested(veskPlugin::IDSPInterface* module, long index, QPoint position)
{
    auto* assignments = vesk::findInterface<InstanceAssignments>(m_plugin, vesk::InterfaceId::MidiInput);
    if (!assignments)
        return;
    m_midiLearn = m_parts->createMidiLearn(m_controller ? m_controller->node() : nullptr, module, assignments,
                                           static_cast<int32_t>(index));
    // The menu is kept between requests and emptied here, otherwise the entries of earlier
    // parameters would pile up.
    if (m_contextMenu)
        m_contextMenu->clear();
    else
        m_contextMenu = m_parts->createContextMenu(this, m_menuColors);
    if (!m_contextMenu)
        return;
    if (m_midiLearn)
        m_midiLearn->fillContextMenu(m_contextMenu.data());
    // popup returns at once while the menu stays open, which is why the learn object that filled
    // it is a member and not a local.
    if (!m_contextMenu->isEmpty())
        m_contextMenu->popup(position);
}

// ---------------------------------------------------------------------------------------
// Incompatible settings and editor state

void CBrightfoldGUI::showIncompatibleSettings(bool compatible)
{
    if (!m_controller)
        return;
    const QString page = QString::fromLatin1(IncompatibleSettingsPage);
    // An incompatible state always brings the page up. A compatible one leaves it only if it is
    // the current page, so a user working on another page is not moved.
    if (!compatible)
        m_controller->showPageLater(page);
    else if (m_controller->currentPageName() == page)
        m_controller->showPageLater(m_controller->defaultPageName());
}

// The result is true even without a controller, in which case nothing is read from the stream.
bool CBrightfoldGUI::readEditorState(QDataStream& stream, bool keepPage)
{
    if (m_controller)
        m_controller->readState(stream, keepPage);
    return true;
}

bool CBrightfoldGUI::writeEditorState(QDataStream& stream)
{
    if (m_controller)
        m_controller->writeState(stream);
    return true;
}

// Refuses null data or a negative length; a length of 0 is passed on as an empty array. From
// another thread, true means only that the restore was queued, not that it has happened.
bool CBrightfoldGUI::setEditorState(const void* data, int32_t length, bool keepPage)
{
    if (!data || length < 0)
        return false;
    const QByteArray copy(static_cast<const char*>(data), length);
    if (QThread::currentThread() != m_interProcess->thread()) {
        m_interProcess->post(copy, keepPage);
        return true;
    }
    return m_interProcess->restoreState(copy, keepPage);
}

const void* CBrightfoldGUI::getEditorState(int32_t* length)
{
    // The inner scope ends the stream before the bytes are examined.
    QByteArray bytes;
    {
        QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
        writeEditorState(stream);
    }
    // Bytes are empty when there is no controller, since writeEditorState then writes nothing. On
    // a null return, *length is left untouched.
    if (bytes.isEmpty() || !length)
        return nullptr;
    // The member keeps the bytes alive for the caller: the returned pointer holds until the next
    // successful call or the editor's destruction, and the caller must not free it.
    m_stateBuffer = bytes;
    *length = static_cast<int32_t>(m_stateBuffer.size());
    return m_stateBuffer.constData();
}
