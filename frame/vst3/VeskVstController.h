#pragma once
// The VST 3 edit controller of both editions. The parameter values do not live here: the
// controller binds to the plug-in instance of its processor, the one the host connects it
// to (or, for a host that connects nothing, the one processor under its host context that
// no controller has), and from then on answers every host question by asking that
// instance's router (values, descriptors, data ids) and the instance itself (state chunks).
//
// It publishes one host parameter per router parameter (ids 0..n-1), then the 16 x 130
// MIDI-controller parameters (ids 9999 + 130 x channel + controller; controllers 0-127 the
// control changes, 128 channel pressure, 129 pitch bend). Those are hidden and not
// automatable; they exist so that IMidiMapping can name them, which is the only way control
// changes, pitch bend and channel pressure reach a VST 3 instrument. The processor turns
// their changes into MIDI messages.
//
// Everything here runs on the host's UI thread.

#include "frame/vst3/HostContextTables.h"
#include "frame/vst3/VstOwnInterfaceIds.h"
#include "platform/vst3/EditControllerBase.h"

#include <atomic>
#include <string>
#include <vector>

struct VstParameterProperties;

namespace veskPlugin {
class IHXPIGUIInterface;
class IProgramChangeInterface;
class IProgramListInterface;
class IDSPInterface;
class CPlugin;
} // namespace veskPlugin

namespace Steinberg::Vst {

// The controller's own single-operation interfaces, asked for by the VST 2 adapter.
class IVstParameterProperties : public FUnknown {
public:
    virtual bool getParameterProperties(int32 index, ::VstParameterProperties* properties) = 0;
    static constexpr const Uid& iid = veskVst::ownIids::IVstParameterProperties;

protected:
    ~IVstParameterProperties() = default;
};

class IVstProgramChange : public FUnknown {
public:
    virtual bool setProgram(int32 index) = 0;
    static constexpr const Uid& iid = veskVst::ownIids::IVstProgramChange;

protected:
    ~IVstProgramChange() = default;
};

class IVstPostInit : public FUnknown {
public:
    virtual bool postInit() = 0;
    static constexpr const Uid& iid = veskVst::ownIids::IVstPostInit;

protected:
    ~IVstPostInit() = default;
};

class IVstGetProgramName : public FUnknown {
public:
    virtual bool getProgramName(int32 index, char* text, uint32* length, bool longNames, bool path) = 0;
    static constexpr const Uid& iid = veskVst::ownIids::IVstGetProgramName;

protected:
    ~IVstGetProgramName() = default;
};

class IVeskVstHasEditor : public FUnknown {
public:
    virtual bool hasEditor() = 0;
    static constexpr const Uid& iid = veskVst::ownIids::IVeskVstHasEditor;

protected:
    ~IVeskVstHasEditor() = default;
};

// The program list "default" (id 1, owned by the root unit). It mirrors the instance's
// presets in browser order; an instance without presets shows the plain list instead, one
// program named after the current preset.
class VeskVstProgramList : public ProgramList {
public:
    using ProgramList::ProgramList;
};

class VeskVstController : public EditControllerBase,
                          public IMidiMapping,
                          public IVstParameterProperties,
                          public IVstProgramChange,
                          public IVstPostInit,
                          public IVstGetProgramName,
                          public IVeskVstHasEditor,
                          public veskVst::IControllerPeer {
public:
    static constexpr int32 kMidiControllerBase = 9999;
    static constexpr int32 kChannels = 16;
    static constexpr int32 kControllersPerChannel = 130;
    static constexpr int32 kMidiControllerCount = kChannels * kControllersPerChannel;
    static constexpr ProgramListID kProgramListId = 1;
    // Every router parameter belongs to unit 1, a child of the root unit, which owns the
    // program list and its program-change parameter.
    static constexpr UnitID kParameterUnitId = 1;
    static constexpr ParamID kProgramChangeId = static_cast<ParamID>(veskVst::kProgramChangeParameterId);

    VeskVstController();
    ~VeskVstController() override;

    // The factory's creator: a new controller with one reference for the caller.
    static FUnknown* createInstance();

    // FUnknown
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return EditControllerBase::addRef(); }
    uint32 release() override { return EditControllerBase::release(); }

    // IPluginBase
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IEditController
    tresult setComponentState(IBStream* state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;
    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    IPlugView* createView(FIDString name) override;

    // IConnectionPoint: the host connects us to our processor (through a proxy of its own);
    // we tell it our token, and its token tells us which processor is ours.
    tresult connect(IConnectionPoint* other) override;
    tresult notify(IMessage* message) override;

    // IMidiMapping
    tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                        ParamID& id) override;

    // The VST 2 adapter's interfaces
    using EditControllerBase::getProgramName;
    bool getParameterProperties(int32 index, ::VstParameterProperties* properties) override;
    bool setProgram(int32 index) override;
    bool postInit() override { return true; }
    bool getProgramName(int32 index, char* text, uint32* length, bool longNames, bool path) override;
    bool hasEditor() override;

    // IControllerPeer (the processor's view of its controller)
    IComponentHandler* componentHandler() override { return getComponentHandler(); }
    float valueScale(int32_t index) override;
    bool isProgramListHost() override;
    void buildProgramList() override;
    void renamePlainProgram(const char* name) override;
    bool listsPresets() override { return m_listsPresets; }
    void selectProgramByValue(double normalized) override;
    veskVst::IHostWindowResizer* attachedView() override { return m_attachedView; }
    void bindToProcessor(veskVst::IProcessorPeer* processor) override;
    void unbind() override;

    // The editor view reports itself here when the host attaches and removes it.
    void viewAttached(veskVst::IHostWindowResizer* view);
    void viewRemoved(veskVst::IHostWindowResizer* view);

    // The context under which the instance was found; null before initialise.
    FUnknown* boundContext() const { return m_boundContext; }
    // The bound processor's instance and its router and editor; null once that processor has
    // terminated. Kept here, so that value calls a host makes from its audio thread never
    // read the process-wide tables.
    veskPlugin::CPlugin* boundInstance() const { return m_instance.load(std::memory_order_acquire); }
    veskPlugin::IDSPInterface* dspInterface() const { return m_dsp.load(std::memory_order_acquire); }
    veskPlugin::IHXPIGUIInterface* editorInterface() const { return m_editor.load(std::memory_order_acquire); }

private:
    Parameter* storedParameter(ParamID id) const
    {
        return const_cast<VeskVstController*>(this)->parameters().getParameter(id);
    }
    int32 routerCount() const;
    // The parameters as model's instance shows them; every instance shows the same list.
    void publishParameters(veskVst::IProcessorPeer* model);
    void announceToPeer();

    void bindTo(veskVst::IProcessorPeer* processor);
    // The program-change parameter follows the list: its steps and the current program.
    void updateProgramParameter();
    int32 programSteps() const;
    void changeProgramTo(veskPlugin::IProgramChangeInterface* change, int32 index);
    // The bound instance's preset controller as InterfaceId::ProgramList and ProgramChange.
    veskPlugin::IProgramListInterface* instanceProgramList() const;
    veskPlugin::IProgramChangeInterface* instanceProgramChange() const;

    FUnknown* m_boundContext = nullptr;
    uint64_t m_bindingToken = 0;
    std::atomic<veskPlugin::CPlugin*> m_instance{nullptr};
    std::atomic<veskPlugin::IDSPInterface*> m_dsp{nullptr};
    std::atomic<veskPlugin::IHXPIGUIInterface*> m_editor{nullptr};
    std::vector<veskVst::IHostWindowResizer*> m_views;
    veskVst::IHostWindowResizer* m_attachedView = nullptr;
    int32 m_midiControllerIds[kChannels][kControllersPerChannel];
    bool m_published = false;
    bool m_listsPresets = false;
    // The plain list's one program until a preset names it: a new instance's preset, as the
    // factory presets spell it.
    std::u16string m_plainName = u"Default";
};

} // namespace Steinberg::Vst
