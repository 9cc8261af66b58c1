#pragma once
// The VST 3 audio processor of both editions, and the object the VST 2 adapter wraps. It is
// the host of one plug-in instance: at initialise it creates the instance by class name,
// registers itself in it as the host adapter, asks it for the DSP (the router), the editor
// and the MIDI input, declares the buses and starts the 40 ms tick. It does no signal
// processing of its own: process() feeds the host's parameter changes and events to the
// router in sample order, renders the audio between them in chunks the DSP can take, keeps
// the stream information's transport, and hands the DSP's notes back to the host.
//
// Threads: construction, initialise, terminate, state, set-up and the tick run on the host's
// UI thread; process on the audio thread. The audio thread reads only what initialise set up
// (router, MIDI input, stream information, buffers, value scales) and never the process-wide
// tables. Edits the DSP makes on the audio thread reach the host's component handler on the
// next tick.

#include "frame/router/AutomationInterface.h"
#include "frame/vst3/HostContextTables.h"
#include "frame/vst3/HostEditQueue.h"
#include "frame/plugin/PluginObjectModel.h"
#include "frame/vst3/ProcessorTimer.h"
#include "framework/vqDSP.h"
#include "platform/vst3/AudioEffectBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct AEffect;

namespace veskPlugin {
class IHXPIGUIInterface;
class IStreamInfoInterface;
} // namespace veskPlugin

namespace veskVst {
// The VST 2 host callback: (effect, opcode, index, value, pointer, option).
using Vst2HostCallback = intptr_t (*)(AEffect*, int32_t, int32_t, intptr_t, void*, float);
} // namespace veskVst

namespace Steinberg::Vst {

// The processor's VST 2 extension, in this slot order.
class VeskVST2Interface {
public:
    // "hasQorExtensions" (any letter case) answers 0x31415926; any other text goes to the DSP.
    virtual int32 canDo(const char* text) = 0;
    // 'Qor!' or 'QOR!' with option 1.0 answers 0x31415926; everything else goes to the DSP.
    virtual intptr_t vendorSpecific(int32 code, intptr_t value, void* pointer, float option) = 0;

protected:
    ~VeskVST2Interface() = default;
};

class VeskVstProcess : public vqDSP_Parent,
                       public veskPlugin::CExternalInterfaceAdapter,
                       public veskPlugin::IAutomationInterface,
                       public AudioEffectBase,
                       public VeskVST2Interface,
                       public veskVst::IProcessorPeer,
                       public veskVst::ITickTarget {
public:
    // The largest block the DSP ever receives, and the chunk a longer stretch is cut into
    // until at most that much remains.
    static constexpr int32 kMaxDspBlock = 1536;
    static constexpr int32 kChunk = 1024;
    // Length of each of the four sample buffers.
    static constexpr int32 kBufferLength = 4096;
    static constexpr int32 kMaxOutputChannels = 90;
    // The MIDI-controller parameters: 9999 + 130 x channel + controller.
    static constexpr int32 kMidiControllerBase = 9999;
    static constexpr int32 kControllersPerChannel = 130;
    static constexpr int32 kMidiControllerLast = kMidiControllerBase + 16 * kControllersPerChannel - 1;

    VeskVstProcess();
    ~VeskVstProcess() override;

    // The factory's creator: a new processor with one reference for the caller.
    static FUnknown* createInstance();

    // IPluginBase
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IComponent
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;

    // IAudioProcessor
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override;
    uint32 getLatencySamples() override;
    uint32 getTailSamples() override;
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult setActive(TBool state) override;
    tresult process(ProcessData& data) override;

    // IProcessContextRequirements: transport state, tempo, time signature and positions.
    uint32 getProcessContextRequirements() override;

    // IConnectionPoint: the host connects us to our controller (through a proxy of its own);
    // once initialised we tell it our token, and its token tells us which controller it is.
    tresult connect(IConnectionPoint* other) override;
    tresult notify(IMessage* message) override;

    // IAutomationInterface (the instance's view of the host)
    void beginEdit(int32_t index) override;
    void performEdit(int32_t index, float value) override;
    void endEdit(int32_t index) override;
    bool acceptsAutomationRequests(int32_t index) override;
    void programNameChanged(const char* name) override;
    void programListChanged() override;

    // IDSPParentInterface (the router reports here)
    bool setData(int32_t id, const void* data, int32_t length) override;
    void childParameterChanged(veskPlugin::IDSPInterface* child, int32_t index, float value) override;
    void childNotice(veskPlugin::IDSPInterface* child, int32_t code) override;

    // VeskVST2Interface
    int32 canDo(const char* text) override;
    intptr_t vendorSpecific(int32 code, intptr_t value, void* pointer, float option) override;

    // IProcessorPeer
    veskPlugin::CPlugin* pluginInstance() override { return m_instance; }
    void setValueScale(int32_t index, float scale) override;

    // ITickTarget: the 40 ms tick on the UI thread.
    void onTick() override;
    // The host's UI-thread calls run an overdue tick: some hosts drive no timer of ours.
    void catchUpTick();

    // Set by the VST 2 adapter.
    void setVst2HostCallback(veskVst::Vst2HostCallback callback) { m_vst2HostCallback = callback; }
    void setVst2Effect(AEffect* effect) { m_vst2Effect = effect; }

    // For the host layer and tests.
    FUnknown* hostContext() const { return m_hostContext; }
    veskPlugin::IDSPInterface* dsp() const { return m_dsp; }
    veskPlugin::IHXPIGUIInterface* editor() const { return m_editor; }
    veskPlugin::IStreamInfoInterface* streamInfo() const { return m_streamInfo; }
    bool isSynthEffect() const { return m_isSynthEffect; }
    int32 outputBusCount() const { return m_outputBusCount; }
    int32 dspParameterCount() const { return m_dspParameterCount; }
    int32 pendingResizes() const { return m_pendingResizes; }
    veskVst::ProcessorTimer& timer() { return m_timer; }

private:
    struct Item {
        int32 offset = 0;
        bool found = false;
        bool isEvent = false;
        int32 queue = -1;
        ParamID id = 0;
        float value = 0.0f;
    };
    enum class InputMode { Direct, Copy, Mono, Silent, Fold };

    // initialise's own part after the instance exists; kResultFalse when it cannot go on.
    tresult setUp(FUnknown* context);
    void bindControllers(FUnknown* context);
    void announceToPeer();
    // Releases what initialise made; safe to call twice.
    void tearDown();
    // Marks the stream's rate as the host's (or not yet); true when that changed it.
    bool settleRate(bool settled);
    // How the channels of the main input's arrangement reach the DSP's two (m_inputFold).
    void takeInputArrangement(SpeakerArrangement arrangement);

    // process, on the audio thread
    void mapBuffers(ProcessData& data);
    void updateTransport(const ProcessContext* context);
    // Puts this block's events in time order when the host's list is not (see m_eventOrder).
    void orderEvents(ProcessData& data);
    // The list index of the eventIndex-th event in time order.
    int32 eventInList(int32 eventIndex) const;
    Item nextInputItem(ProcessData& data, int32 eventIndex);
    void applyItem(ProcessData& data, const Item& item, int32& eventIndex);
    void applyEvent(const Event& event);
    void applyParameter(ParamID id, float value);
    void renderSegment(int32 start, int32 count);
    void sendOutputEvents(ProcessData& data);
    // Writes silence into the host's output channels the DSP has no sound for.
    void silenceUnfilled(ProcessData& data, int32 numSamples);
    // Tells the host, bus by bus, which output channels hold only zeros this block.
    void markSilence(ProcessData& data, int32 numSamples);

    // Edits toward the host's component handler: at once on the UI thread, else queued.
    void toHost(veskVst::HostEditQueue::Kind kind, int32_t index, float value = 0.0f);
    void deliverToHost(veskVst::HostEditQueue::Kind kind, int32_t index, float value);
    void deliverOneToHost(veskVst::HostEditQueue::Kind kind, int32_t index, float value);
    float valueScale(int32_t index) const;
    int32 hostType();

    FUnknown* m_hostContext = nullptr; // not owned, never released here
    uint64_t m_bindingToken = 0;
    veskPlugin::CPlugin* m_instance = nullptr;
    veskPlugin::IMIDIInterface* m_midiInput = nullptr;
    veskPlugin::IStreamInfoInterface* m_streamInfo = nullptr;
    veskPlugin::IDSPInterface* m_dsp = nullptr;
    veskPlugin::IHXPIGUIInterface* m_editor = nullptr;
    veskVst::Vst2HostCallback m_vst2HostCallback = nullptr;
    AEffect* m_vst2Effect = nullptr;
    int32 m_outputBusCount = 1;
    int32 m_mainOutputChannels = 2;
    int32 m_lastPlaying = 0;
    double m_lastTempo = 0.0;
    double m_lastBarLength = 0.0;
    int32 m_lastEditorWidth = 0;
    int32 m_lastEditorHeight = 0;
    bool m_isSynthEffect = false;
    bool m_initialised = false;
    int32 m_dspParameterCount = 0;
    int32 m_pendingResizes = 0;
    // The last value of the program-change parameter the audio thread saw, for the tick.
    std::atomic<float> m_programChangeValue{0.0f};
    std::atomic<bool> m_programChangePending{false};

    // Audio-thread working storage, all allocated at initialise.
    std::unique_ptr<float[]> m_buffers; // input copy 0, input copy 1, spare output, right side
    float* m_inputCopy[2] = {nullptr, nullptr};
    float* m_spareOutput = nullptr;
    // A mono main output hears both sides: the DSP's right channel goes here and is mixed
    // into the host's one channel after each chunk (null: the host's bus has both).
    float* m_foldRight = nullptr;
    float* m_monoOutput = nullptr;
    std::vector<int32> m_parameterCursors;
    // A host's event list out of time order is walked through this table of (offset, list
    // index) pairs sorted by offset, list order kept among equals: a release listed before
    // its press but later in time would otherwise come first and leave the note hanging. A
    // sorted list (every host's usual) leaves it unused; events past its size keep list order.
    static constexpr int32 kOrderedEvents = 2048;
    std::vector<std::pair<int32, int32>> m_eventOrder;
    int32 m_orderedEvents = 0; // entries of m_eventOrder in use this block; 0 for list order
    std::unique_ptr<std::atomic<float>[]> m_valueScales;
    // For each host index, another one that names the same parameter (the organ shows its
    // scanner twice), or -1: the host hears of a change to either under both.
    std::vector<int32_t> m_sameParameter;
    // This block's host buffers (null: none) and how inputs reach the DSP.
    const float* m_hostInput[2] = {nullptr, nullptr};
    // The effect edition's main input in an arrangement other than stereo (surround, a
    // centre, ...): each channel's share of the DSP's left and right, in the channels'
    // order; every speaker is heard, the low-frequency effects excepted. Set while the
    // processor is inactive, read by the audio thread.
    static constexpr int32 kFoldedInputChannels = 32;
    float m_inputFold[kFoldedInputChannels][2] = {};
    int32 m_inputFoldChannels = 0; // 0: the input is plain stereo or mono, no fold
    float* const* m_hostInputChannels = nullptr;
    int32 m_hostInputCount = 0;
    InputMode m_inputMode = InputMode::Silent;
    float* m_hostOutput[kMaxOutputChannels] = {};
    int32 m_outputCount = 0;
    uint32 m_processFlags = 0;

    veskVst::HostEditQueue m_edits;
    veskVst::ProcessorTimer m_timer;
};

} // namespace Steinberg::Vst
