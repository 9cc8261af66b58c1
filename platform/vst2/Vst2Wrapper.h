#pragma once
// Presents one VST 3 processor and its edit controller to a VST 2 host as one effect.
//
// The wrapper owns the effect record the host holds, answers the host's dispatcher, and
// drives the VST 3 side through its interfaces only: initialise and terminate, process set-up
// and activation, parameters by index (the controller's visible parameters in its order),
// MIDI events as note events or, for control changes, channel pressure and pitch bend, as the
// parameter changes the controller's MIDI mapping names, state chunks (both states behind two
// 64-bit sizes) and audio at any block length. It is also the host context of both sides:
// their component handler (edits become the host's automation calls) and a run loop whose
// timers run from the host's idle calls.
//
// Threads: the dispatcher runs on the host's UI thread except effProcessEvents and the
// process calls, which run on its audio thread; setParameter and getParameter may come from
// either. The audio thread allocates nothing: every buffer is made at initialisation.

#include "platform/vst2/HostObjects.h"
#include "platform/vst2/abi.h"
#include "platform/vst3/editcontroller.h"
#include "platform/vst3/plugview.h"
#include "platform/vst3/refcount.h"
#include "platform/vst3/runloop.h"
#include "platform/vst3/unitinfo.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Steinberg::Vst {

class IMidiMapping;

class Vst2Wrapper : public IComponentHandler,
                    public Linux::IRunLoop {
public:
    // The longest stretch handed to the processor in one call; longer host blocks are cut.
    static constexpr int32 kMaxBlock = 4096;
    static constexpr int32 kMaxEvents = 2048;
    static constexpr int32 kMaxParameterQueues = 256;
    static constexpr int32 kSysexPoolBytes = 64 * 1024;
    // What the wrapper asks the host's time information for.
    static constexpr int32 kTimeInfoRequest = vst2::kVstPpqPosValid | vst2::kVstTempoValid | vst2::kVstBarsValid
                                              | vst2::kVstTimeSigValid;

    // processor: one reference taken over; controller: the same (may be the processor's own
    // object, then it is not initialised twice).
    Vst2Wrapper(IAudioProcessor* processor, IEditController* controller, const Uid& processorClass,
                audioMasterCallback host, int32 uniqueId);
    virtual ~Vst2Wrapper();
    Vst2Wrapper(const Vst2Wrapper&) = delete;
    Vst2Wrapper& operator=(const Vst2Wrapper&) = delete;

    AEffect* getAeffect() { return &m_effect; }
    static Vst2Wrapper* fromEffect(AEffect* effect);

    // Filled by the creator before init.
    void setEffectName(const std::string& name) { m_effectName = name; }
    void setVendor(const std::string& vendor) { m_vendor = vendor; }
    void setSubCategories(const std::string& text) { m_subCategories = text; }
    void setVendorVersion(int32 version) { m_effect.version = version; }
    int32 vendorVersion() const { return m_effect.version; }
    const std::string& effectName() const { return m_effectName; }

    // Initialises both sides with the wrapper as their host context, connects them, hands
    // the component's state to the controller, activates the buses and fills the effect
    // record. False when the VST 3 side cannot be initialised.
    virtual bool init();

    // The dispatcher's work; public for the entry trampolines and tests.
    intptr_t dispatch(int32 opcode, int32 index, intptr_t value, void* ptr, float opt);
    void setParameter(int32 index, float value);
    float getParameter(int32 index);
    void processReplacing(float** inputs, float** outputs, int32 frames);
    void processAccumulating(float** inputs, float** outputs, int32 frames);

    // VST 2 operations a subclass may change.
    virtual int32 canDo(const char* text);
    virtual intptr_t vendorSpecific(int32 code, intptr_t value, void* ptr, float opt);
    virtual void setProgram(int32 program);
    virtual bool getParameterProperties(int32 index, VstParameterProperties* properties);
    // Whether the effect has an editor: whether the controller makes a view.
    virtual bool hasEditor();

    // The host's idle: drains edits made off the UI thread into the controller and runs the
    // run loop's due timers.
    void idle();

    // FUnknown (the host context)
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return m_refs.retain(); }
    uint32 release() override { return m_refs.drop(); } // the host's effClose ends the wrapper

    // IComponentHandler
    tresult beginEdit(ParamID id) override;
    tresult performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult endEdit(ParamID id) override;
    tresult restartComponent(int32 flags) override;

    // IRunLoop: timers only; file descriptors are not watched.
    tresult registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override;
    tresult unregisterEventHandler(Linux::IEventHandler* handler) override;
    tresult registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override;
    tresult unregisterTimer(Linux::ITimerHandler* handler) override;

    // For subclasses and tests.
    audioMasterCallback hostCallback() const { return m_host; }
    intptr_t callHost(int32 opcode, int32 index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    IAudioProcessor* processor() const { return m_processor.get(); }
    IComponent* component() const { return m_component.get(); }
    IEditController* controller() const { return m_controller.get(); }
    const Uid& processorClass() const { return m_processorClass; }
    int32 currentProgram() const { return m_currentProgram; }
    void setCurrentProgramIndex(int32 program) { m_currentProgram = program; }
    bool isProcessing() const { return m_processing; }
    bool hasEventInput() const { return m_eventInputs > 0; }
    bool hasEventOutput() const { return m_eventOutputs > 0; }
    // The VST 3 id behind a VST 2 parameter index; kNoParamId outside the map.
    ParamID parameterId(int32 index) const;
    int32 parameterIndex(ParamID id) const;

    // The chunk a host stores: int64 component size, int64 controller size, then both
    // states. Answers the size and points data at the wrapper's copy (0: nothing to store).
    int32 getChunk(void** data, bool isPreset);
    // Refused (0) when the sizes do not fit the bytes or the component refuses its state;
    // nothing is applied then.
    int32 setChunk(const void* data, int32 byteSize, bool isPreset);

    // The two states inside a chunk; false when its header does not fit its size.
    struct ChunkParts {
        const char* component = nullptr;
        int64 componentSize = 0;
        const char* controller = nullptr;
        int64 controllerSize = 0;
    };
    static bool splitChunk(const void* data, int64 byteSize, ChunkParts& parts);

protected:
    // The program's name for effGetProgramNameIndexed and effGetProgramName.
    bool programName(int32 index, char* text, std::size_t size);
    // The controller's record of a VST 2 parameter; false outside the map.
    bool parameterInfo(int32 index, ParameterInfo& info);
    // Suspends, terminates both sides and lets go of them; a subclass calls it from its
    // destructor, so that both sides end while its own interfaces still answer.
    void terminate();

private:
    struct Timer {
        Linux::ITimerHandler* handler; // one reference held
        uint64 intervalMs;
        int64 dueTicks;
    };
    // One input item of a host block, in host sample offsets.
    struct Item {
        int32 offset;
        bool isEvent;
        Event event;
        ParamID id;
        ParamValue value;
    };

    void buildParameterMap();
    void buildMidiMap();
    void fillEffectRecord();
    void refreshProgramCount();
    void setupProcessing();
    void resume();
    void suspend();
    void processEvents(const VstEvents* events);
    void addMidi(const VstMidiEvent& midi);
    void addItem(const Item& item);
    void readTimeInfo(int32 frames);
    void renderBlock(float** inputs, float** outputs, int32 frames);
    bool editGetRect(ERect** rect);
    bool editOpen(void* parent);
    void editClose();
    static void copyText(char* dst, std::size_t size, const char* text);

    audioMasterCallback m_host;
    AEffect m_effect{};
    Uid m_processorClass;
    RefCount m_refs;
    IPtr<IAudioProcessor> m_processor;
    IPtr<IComponent> m_component;
    IPtr<IEditController> m_controller;
    IPtr<IUnitInfo> m_unitInfo;
    bool m_controllerIsComponent = false;
    bool m_initialised = false;
    bool m_active = false;
    bool m_processing = false;
    bool m_offline = false;
    bool m_synth = false;
    int32 m_eventInputs = 0;
    int32 m_eventOutputs = 0;
    int32 m_currentProgram = 0;
    int32 m_blockSize = 1024;
    double m_sampleRate = 44100.0;
    std::string m_effectName;
    std::string m_vendor;
    std::string m_subCategories;

    // Parameters: VST 2 index -> VST 3 id, and the values set from any thread waiting for
    // the processor (next block) and the controller (UI thread, now or at the next idle).
    std::vector<ParamID> m_parameterIds;
    std::vector<int32> m_parameterSources; // the controller's index of each
    std::unordered_map<ParamID, int32> m_parameterIndex;
    std::unique_ptr<std::atomic<float>[]> m_pendingValues;
    std::unique_ptr<std::atomic<bool>[]> m_pendingForProcessor;
    std::unique_ptr<std::atomic<bool>[]> m_pendingForController;
    std::atomic<bool> m_anyForProcessor{false};
    std::atomic<bool> m_anyForController{false};
    // MIDI controller -> VST 3 id, per channel: 128 control changes, pressure, pitch bend.
    ParamID m_midiMap[16][kCountCtrlNumber];
    // The controller's program-change parameter, which MIDI program changes set (value:
    // program / step count), its index with the controller and its current step count.
    ParamID m_programChangeId = kNoParamId;
    int32 m_programChangeSource = -1;
    std::atomic<int32> m_programChangeSteps{0};

    // The audio thread's working storage.
    std::vector<Item> m_items;
    std::vector<unsigned char> m_sysexPool;
    std::size_t m_sysexUsed = 0;
    vst2::EventList m_blockEvents{kMaxEvents};
    vst2::ParameterChanges m_blockChanges{kMaxParameterQueues};
    ProcessContext m_context{};
    bool m_haveContext = false;
    std::vector<float> m_accumulate[2];
    std::vector<float*> m_outputScratch;
    int32 m_inputChannels = 0;
    int32 m_outputChannels = 0;
    std::vector<int32> m_outputBusChannels;

    // State chunk the host reads after effGetChunk.
    std::vector<char> m_chunk;

    std::vector<Timer> m_timers;
    bool m_inIdle = false;

    // The thread that made the wrapper: the host's UI thread.
    std::thread::id m_uiThread;

    IPtr<IPlugView> m_view;
    ERect m_rect{};
};

} // namespace Steinberg::Vst
