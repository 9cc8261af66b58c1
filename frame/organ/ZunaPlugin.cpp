#include "frame/organ/ZunaPlugin.h"

#include "edition/Edition.h"
#include "engine/core/base/EngineLog.h"
#include "frame/editor/EditorHook.h"
#include "frame/editor/EditorInterface.h"
#include "frame/router/AutomationInterface.h"
#include "frame/presets/PresetControllerHook.h"
#include "frame/presets/ProgramDefaults.h"
#include "framework/StreamInfo.h"
#include "frame/organ/FakingRouter.h"
#include "frame/organ/HidingInstanceAssignments.h"
#include "frame/organ/ZunaDSP.h"

veskPlugin::CPlugin* ZunaPlugin::create(veskPlugin::CExternalInterfaceAdapter* hostAdapter)
{
    return new ZunaPlugin(hostAdapter);
}

ZunaPlugin::ZunaPlugin(veskPlugin::CExternalInterfaceAdapter* hostAdapter) : CBrightfoldPlugin(hostAdapter)
{
    // The stream defaults (44100 Hz, block 8192, 2 in, 2 out, 120 bpm) are the stream
    // information's own.
    insertInterface(this, vesk::InterfaceId::Plugin);
}

ZunaPlugin::~ZunaPlugin()
{
    // The editor goes first: its bindings observe the DSP side. What the user taught the
    // MIDI assignments is kept for the next run.
    if (m_editor) {
        m_editor->saveLastAssignments();
        removeInterface(vesk::InterfaceId::Editor);
        setEditor(nullptr);
        delete m_editor;
        m_editor = nullptr;
    }
    removeInterface(vesk::InterfaceId::Router);
    removeInterface(vesk::InterfaceId::Dsp);
    removeInterface(vesk::InterfaceId::MidiInput);
    removeInterface(vesk::InterfaceId::Plugin);
    setDspInterface(nullptr);
    // The Router releases the DSP; the preset router only lets go of it.
    if (m_router)
        m_router->release();
    m_router = nullptr;
    m_dsp = nullptr;
    if (m_fakingRouter)
        m_fakingRouter->release();
    m_fakingRouter = nullptr;
    setDsp(nullptr);
    if (m_presetController) {
        removeInterface(vesk::InterfaceId::ProgramChange);
        removeInterface(vesk::InterfaceId::ProgramList);
        delete m_presetController;
        m_presetController = nullptr;
    }
    // The CBrightfoldPlugin part deletes the assignments, the stream information and the
    // DSP cell.
}

vesk::CInterfaceComponent* ZunaPlugin::getInterface(const int& id)
{
    if (id == vesk::InterfaceId::Router && !m_router)
        buildDspSide();
    if (id == vesk::InterfaceId::Editor && !m_editorBuilt)
        buildEditor();
    return CBrightfoldPlugin::getInterface(id);
}

void ZunaPlugin::buildDspSide()
{
    auto* parent = dynamic_cast<veskPlugin::IDSPParentInterface*>(hostAdapter());
    m_router = new Router(parent);
    m_fakingRouter = new FakingRouter(parent);
    m_dsp = new ZunaDSP(m_router, m_fakingRouter, parent, streamInfo());
    m_router->attachDsp(m_dsp);
    m_fakingRouter->attachDsp(m_dsp);
    setDsp(m_dsp);
    m_dsp->setName("Zuna");

    auto* automation = vesk::findInterface<veskPlugin::IAutomationInterface>(this, vesk::InterfaceId::Automation);
    m_router->setAutomation(automation);
    m_dsp->setAutomation(automation);

    m_assignments = new HidingInstanceAssignments(parent, m_router, m_dsp, m_dsp);
    setAssignments(m_assignments);
    m_dsp->setAssignments(m_assignments);

    insertInterface(m_router, vesk::InterfaceId::Router);
    insertInterface(static_cast<vesk::CInterfaceComponent*>(m_dsp), vesk::InterfaceId::Dsp);
    addComponent(m_assignments);
    setDspInterface(m_router);
    buildPresetController();
}

void ZunaPlugin::buildPresetController()
{
    const auto create = vesk::findCreator<veskPresetBrowser::PresetControllerFactory>(
        veskPresetBrowser::presetControllerClassName());
    if (!create)
        return;
    m_presetController = create(m_dsp, this, QString::fromLatin1(edition::productName()));
    if (!m_presetController)
        return;
    m_presetController->setDSP(m_dsp);
    m_presetController->setParameterRouter(m_fakingRouter ? static_cast<Router*>(m_fakingRouter) : m_router);
    m_presetController->setNodeName("ZunaController");
    vesk::CInterfaceComponent* component = m_presetController->component();
    insertInterface(component, vesk::InterfaceId::ProgramChange);
    insertInterface(component, vesk::InterfaceId::ProgramList);
    // A program change received as MIDI selects a preset.
    if (QObject* receiver = m_presetController->qObject())
        QObject::connect(m_assignments, SIGNAL(programChange(int)), receiver, SLOT(programChange(int)));
}

bool ZunaPlugin::postInitialize()
{
    if (m_presetController)
        if (auto* loader = dynamic_cast<veskPresetBrowser::LoadDefaultPresetImpl*>(m_presetController->component()))
            loader->loadDefaultPreset();
    return true;
}

void ZunaPlugin::timerTick()
{
    // A program change a host made from another thread loads now, on the UI thread.
    if (m_presetController)
        if (auto* change = dynamic_cast<veskPresetBrowser::ProgramChangeDefaultImpl*>(m_presetController->component()))
            change->deliverPendingProgramChange();
    CBrightfoldPlugin::timerTick();
    Vesk::Z6::engineLogFlush();
}

void ZunaPlugin::buildEditor()
{
    m_editorBuilt = true;
    const auto create = vesk::findCreator<veskPlugin::ProductEditorFactory>(veskPlugin::productEditorClassName());
    if (!create)
        return;
    m_editor = create(this);
    if (!m_editor)
        return;
    insertInterface(m_editor->component(), vesk::InterfaceId::Editor);
    setEditor(m_editor->editorInterface());
}

veskPlugin::IInstanceAction* ZunaPlugin::createAlertAction(const QString& title, const QString& text)
{
    const auto create = vesk::findCreator<veskPlugin::AlertActionFactory>(veskPlugin::alertActionClassName());
    return create ? create(title, text) : nullptr;
}
