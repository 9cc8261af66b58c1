#pragma once
// The common part of an audio processor object: one object that answers IComponent,
// IAudioProcessor, IProcessContextRequirements and IConnectionPoint. It keeps the host
// context, the controller's class id, the bus lists and the processing set-up; a plug-in's
// processor derives from it and adds process(), state and its own initialisation.

#include "platform/vst3/audioprocessor.h"
#include "platform/vst3/connection.h"
#include "platform/vst3/refcount.h"

#include <string>
#include <vector>

namespace Steinberg::Vst {

class AudioEffectBase : public IComponent,
                        public IAudioProcessor,
                        public IProcessContextRequirements,
                        public IConnectionPoint {
public:
    struct Bus {
        BusInfo info;
        SpeakerArrangement arrangement; // audio buses only
        bool active;
    };

    AudioEffectBase();
    AudioEffectBase(const AudioEffectBase&) = delete;
    AudioEffectBase& operator=(const AudioEffectBase&) = delete;
    virtual ~AudioEffectBase();

    void setControllerClass(const Uid& cid) { m_controllerClass = cid; }
    FUnknown* hostContextHeld() const { return m_hostContext.get(); }
    const ProcessSetup& processSetup() const { return m_processSetup; }
    bool isActive() const { return m_active; }
    bool isProcessing() const { return m_processing; }

    // Bus declarations, in the order hosts will see them within each list.
    Bus& addAudioInput(const char* name, SpeakerArrangement arrangement, BusType type = kMain,
                       uint32 flags = BusInfo::kDefaultActive);
    Bus& addAudioOutput(const char* name, SpeakerArrangement arrangement, BusType type = kMain,
                        uint32 flags = BusInfo::kDefaultActive);
    Bus& addEventInput(const char* name, int32 channels, BusType type = kMain, uint32 flags = BusInfo::kDefaultActive);
    Bus& addEventOutput(const char* name, int32 channels, BusType type = kMain, uint32 flags = BusInfo::kDefaultActive);
    void removeAllBuses();
    // Null when there is no such bus.
    const Bus* bus(MediaType type, BusDirection dir, int32 index) const;

    // FUnknown
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // IPluginBase: initialize keeps the context (kResultFalse when one is held already);
    // terminate removes the buses and lets go of the context and the peer.
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IComponent
    tresult getControllerClassId(TUID classId) override;
    tresult setIoMode(IoMode mode) override;
    int32 getBusCount(MediaType type, BusDirection dir) override;
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) override;
    tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult setActive(TBool state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;

    // IAudioProcessor
    // Applies the arrangements when there are no more of them than audio buses.
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override;
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    // 32-bit samples only.
    tresult canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 getLatencySamples() override;
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override;
    uint32 getTailSamples() override;

    // IProcessContextRequirements: nothing by default.
    uint32 getProcessContextRequirements() override;

    // IConnectionPoint: keeps the peer; messages are not used.
    tresult connect(IConnectionPoint* other) override;
    tresult disconnect(IConnectionPoint* other) override;
    tresult notify(IMessage* message) override;
    // The peer the host connected, or null.
    IConnectionPoint* connectedPeer() const { return m_peer.get(); }

protected:
    std::vector<Bus>& busList(MediaType type, BusDirection dir);
    void storeProcessSetup(const ProcessSetup& setup) { m_processSetup = setup; }

    RefCount m_refs;

private:
    Uid m_controllerClass{};
    IPtr<FUnknown> m_hostContext;
    IPtr<IConnectionPoint> m_peer;
    std::vector<Bus> m_audioInputs;
    std::vector<Bus> m_audioOutputs;
    std::vector<Bus> m_eventInputs;
    std::vector<Bus> m_eventOutputs;
    ProcessSetup m_processSetup{kRealtime, kSample32, 1024, 44100.0};
    bool m_active = false;
    bool m_processing = false;
};

} // namespace Steinberg::Vst
