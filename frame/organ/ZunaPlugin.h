#pragma once
// The organ's plug-in instance. On the first request for the router (InterfaceId::Router)
// it builds the whole DSP side: the host-facing Router, the preset router, the organ DSP
// and the MIDI assignments with the DSP's default controller map. Everything here runs on
// the host's UI thread.
//
// Components, by InterfaceId: StreamInfo, MidiInput (the MIDI assignments), Dsp (the organ
// DSP), ProgramList and ProgramChange (the preset controller, when the editor library
// registered its creator), Plugin (the instance), Router, and Editor, built hidden on the
// first request (when the editor library registered its creator).

#include "frame/plugin/BrightfoldPlugin.h"
#include "frame/plugin/PostInitInterface.h"

class FakingRouter;
class HidingInstanceAssignments;
class Router;
class ZunaDSP;

namespace veskPresetBrowser {
class IPresetControllerAssembly;
}

namespace veskPlugin {
class IProductEditor;
}

class ZunaPlugin : public CBrightfoldPlugin,
                   public veskPlugin::IPostInitInterface {
public:
    // The creator registered under "VESKPluginInstance".
    static veskPlugin::CPlugin* create(veskPlugin::CExternalInterfaceAdapter* hostAdapter);

    explicit ZunaPlugin(veskPlugin::CExternalInterfaceAdapter* hostAdapter);
    ~ZunaPlugin() override;

    // Builds the DSP side on the first request for InterfaceId::Router and the editor on
    // the first request for InterfaceId::Editor, then answers as the compound does.
    vesk::CInterfaceComponent* getInterface(const int& id) override;
    // Loads the default preset when there is a preset controller. Always true.
    bool postInitialize() override;
    // A program change another thread asked for, the product line's tick, then the engine's
    // log lines queued by other threads.
    void timerTick() override;

    Router* router() const { return m_router; }
    FakingRouter* fakingRouter() const { return m_fakingRouter; }
    ZunaDSP* dsp() const { return m_dsp; }
    HidingInstanceAssignments* midiAssignments() const { return m_assignments; }
    veskPresetBrowser::IPresetControllerAssembly* presetController() const { return m_presetController; }
    veskPlugin::IProductEditor* productEditor() const { return m_editor; }

protected:
    // The editor library's alert; none when that library is not linked.
    veskPlugin::IInstanceAction* createAlertAction(const QString& title, const QString& text) override;

private:
    void buildDspSide();
    void buildPresetController();
    void buildEditor();

    Router* m_router = nullptr;
    FakingRouter* m_fakingRouter = nullptr;
    ZunaDSP* m_dsp = nullptr;                                                   // owned by the Router
    HidingInstanceAssignments* m_assignments = nullptr;                         // owned by the CBrightfoldPlugin part
    veskPresetBrowser::IPresetControllerAssembly* m_presetController = nullptr; // owned
    veskPlugin::IProductEditor* m_editor = nullptr;                             // owned
    bool m_editorBuilt = false;
};
