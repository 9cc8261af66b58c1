/*
 * Lets a VST 2 host run a VST 3 processor and controller through the AEffect callbacks and
 * dispatcher opcodes. init() builds the parameter and MIDI maps and the effect record that the
 * other calls rely on. Host parameter values wait in atomics and MIDI in a preallocated list until
 * renderBlock() turns both into process() calls of at most kMaxBlock samples. Values still owed to
 * the controller are delivered by idle(), which also runs timers. Editor gestures go the other
 * way, to the host callback, and state travels as one chunk with a component and a controller
 * part.
 */
#include "platform/vst2/Vst2Wrapper.h"

#include "platform/MonotonicClock.h"
#include "platform/vst3/connection.h"
#include "platform/vst3/unitinfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <thread>

namespace Steinberg::Vst {

namespace {

Vst2Wrapper* wrapperOf(AEffect* effect) { return Vst2Wrapper::fromEffect(effect); }

intptr_t dispatcherProc(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    Vst2Wrapper* wrapper = wrapperOf(effect);
    if (!wrapper)
        return 0;
    return wrapper->dispatch(opcode, index, value, ptr, opt);
}

void processProc(AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    if (Vst2Wrapper* wrapper = wrapperOf(effect))
        wrapper->processAccumulating(inputs, outputs, frames);
}

void processReplacingProc(AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    if (Vst2Wrapper* wrapper = wrapperOf(effect))
        wrapper->processReplacing(inputs, outputs, frames);
}

void setParameterProc(AEffect* effect, int32_t index, float value)
{
    if (Vst2Wrapper* wrapper = wrapperOf(effect))
        wrapper->setParameter(index, value);
}

float getParameterProc(AEffect* effect, int32_t index)
{
    Vst2Wrapper* wrapper = wrapperOf(effect);
    return wrapper ? wrapper->getParameter(index) : 0.0f;
}

// UTF-16 to 8-bit text: ASCII kept, anything else shown as '?'.
std::string narrow(const char16* text, std::size_t max)
{
    std::string out;
    // Works unit by unit, so a character stored as a surrogate pair gives two question marks.
    for (std::size_t i = 0; i < max && text[i]; ++i)
        out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    return out;
}

// Each byte becomes one UTF-16 unit, read as unsigned so that a byte above 127 does not turn into
// a sign-extended value. Text is cut after 127 characters to leave room for the terminator, and a
// null text gives an empty string.
void widen(const char* text, String128 out)
{
    std::size_t i = 0;
    for (; text && text[i] && i < 127; ++i)
        out[i] = static_cast<char16>(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

// Assembled from the highest byte down, so the result depends neither on the machine's byte order
// nor on the alignment of p.
int64 readInt64LE(const unsigned char* p)
{
    uint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64>(v);
}

// The counterpart of readInt64LE(), lowest byte first: 300 is written as 44, 1 and six zeros.
void writeInt64LE(std::vector<char>& out, int64 value)
{
    auto v = static_cast<uint64>(value);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

constexpr int32 kIdentify = 0x4E764566; // 'NvEf'

} // namespace

// Fills the record and looks up interfaces, but does not start the plug-in; that is left to
// init(), which can report failure. Calls to the host pass the address of m_effect, so the object
// must stay where it was created.
Vst2Wrapper::Vst2Wrapper(IAudioProcessor* processor, IEditController* controller, const Uid& processorClass,
                         audioMasterCallback host, int32 uniqueId)
    : m_host(host), m_processorClass(processorClass), m_uiThread(std::this_thread::get_id())
{
    m_processor = IPtr<IAudioProcessor>::adopt(processor);
    m_component = queryInterfaceOf<IComponent>(processor);
    // One object may be both processor and controller. Both sides are compared as IEditController
    // pointers, because the processor pointer of the same object can have another address. Where
    // the flag is set, the separate controller steps are skipped, so that the object is not
    // initialised, connected, saved or terminated twice.
    m_controllerIsComponent = controller
                              && static_cast<void*>(controller) == queryInterfaceOf<IEditController>(processor).get();
    m_controller = IPtr<IEditController>::adopt(controller);

    m_effect.magic = vst2::kEffectMagic;
    m_effect.dispatcher = &dispatcherProc;
    m_effect.process = &processProc;
    m_effect.setParameter = &setParameterProc;
    m_effect.getParameter = &getParameterProc;
    m_effect.processReplacing = &processReplacingProc;
    // There is no 64-bit path; effSetProcessPrecision accepts 32-bit samples alone to match.
    m_effect.processDoubleReplacing = nullptr;
    m_effect.numPrograms = 1;
    m_effect.ioRatio = 1.0f;
    // The way back from the record the host holds to this wrapper, followed by fromEffect() in
    // each callback.
    m_effect.object = this;
    m_effect.uniqueID = uniqueId;
    m_effect.version = 1;
    // Until buildMidiMap() has asked the controller, no MIDI controller leads to a parameter.
    for (auto& channel : m_midiMap)
        std::fill(std::begin(channel), std::end(channel), kNoParamId);
}

Vst2Wrapper::~Vst2Wrapper()
{
    terminate();
    m_effect.object = nullptr;
}

Vst2Wrapper* Vst2Wrapper::fromEffect(AEffect* effect)
{
    // A record without the VST 2 magic is turned away before its object pointer is cast.
    if (!effect || effect->magic != vst2::kEffectMagic)
        return nullptr;
    return static_cast<Vst2Wrapper*>(effect->object);
}

intptr_t Vst2Wrapper::callHost(int32 opcode, int32 index, intptr_t value, void* ptr, float opt)
{
    // Without a host callback the answer is 0, which readTimeInfo(), for one, takes as no time
    // being available.
    return m_host ? m_host(&m_effect, opcode, index, value, ptr, opt) : 0;
}

// ---------------------------------------------------------------------------------------
// Initialisation

bool Vst2Wrapper::init()
{
    // Refuses a second run after a successful one, and a processor that offers no IComponent.
    if (m_initialised || !m_component || !m_processor)
        return false;
    // The cast names IComponentHandler because FUnknown is a base of more than one interface
    // implemented here and a direct conversion would be ambiguous. queryInterface() answers
    // FUnknown along the same path.
    FUnknown* context = static_cast<IComponentHandler*>(this);
    if (m_component->initialize(context) != kResultOk)
        return false;
    // From here on terminate() has a component to shut down, whatever becomes of the controller.
    m_initialised = true;
    // A controller that fails to initialise is dropped and the wrapper carries on without one: no
    // parameters are listed and no editor is offered.
    if (m_controller && !m_controllerIsComponent && m_controller->initialize(context) != kResultOk)
        m_controller = IPtr<IEditController>();

    if (m_controller && !m_controllerIsComponent) {
        // The halves are joined when both offer a connection point, and each must learn of the
        // other, hence two calls. terminate() undoes them as a pair.
        IPtr<IConnectionPoint> a = queryInterfaceOf<IConnectionPoint>(m_component.get());
        IPtr<IConnectionPoint> b = queryInterfaceOf<IConnectionPoint>(m_controller.get());
        if (a && b) {
            a->connect(b.get());
            b->connect(a.get());
        }
        vst2::MemoryStream state;
        if (m_component->getState(&state) == kResultOk) {
            // getState() left the position behind the written bytes; without going back the
            // controller would read nothing.
            state.seek(0, IBStream::kIBSeekSet, nullptr);
            m_controller->setComponentState(&state);
        }
    }

    // Every bus the component declares takes part.
    for (MediaType type : {kAudio, kEvent})
        for (BusDirection dir : {kInput, kOutput}) {
            const int32 count = m_component->getBusCount(type, dir);
            for (int32 i = 0; i < count; ++i)
                m_component->activateBus(type, dir, i, true);
        }

    if (m_controller) {
        m_controller->setComponentHandler(this);
        m_unitInfo = queryInterfaceOf<IUnitInfo>(m_controller.get());
    }
    // The order counts: fillEffectRecord() takes numParams from the parameter map, and its
    // refreshProgramCount() needs the program-change position found there as well as m_unitInfo.
    buildParameterMap();
    buildMidiMap();
    fillEffectRecord();

    // Reserved once for good. addItem() drops what exceeds this capacity, and the sysex pool keeps
    // its size, so queuing MIDI does not allocate and the pointers that items hold into the pool
    // stay valid.
    m_items.reserve(static_cast<std::size_t>(kMaxEvents));
    m_sysexPool.assign(static_cast<std::size_t>(kSysexPoolBytes), 0);
    return true;
}

void Vst2Wrapper::buildParameterMap()
{
    m_parameterIds.clear();
    m_parameterSources.clear();
    m_parameterIndex.clear();
    m_programChangeId = kNoParamId;
    m_programChangeSource = -1;
    if (m_controller) {
        const int32 count = m_controller->getParameterCount();
        for (int32 i = 0; i < count; ++i) {
            ParameterInfo info{};
            if (m_controller->getParameterInfo(i, info) != kResultOk)
                continue;
            // The first program-change parameter is kept by id for addMidi() and by list position
            // for refreshProgramCount(), which reads its step count again later.
            if ((info.flags & ParameterInfo::kIsProgramChange) && m_programChangeId == kNoParamId) {
                m_programChangeId = info.id;
                m_programChangeSource = i;
                m_programChangeSteps.store(std::max<int32>(0, info.stepCount), std::memory_order_relaxed);
            }
            // VST 2 hosts list every parameter they get: hidden ones (the MIDI-controller
            // stand-ins, reached through MIDI here) and the program change stay out.
            if (info.flags & (ParameterInfo::kIsHidden | ParameterInfo::kIsProgramChange))
                continue;
            // Three tables tie the numberings together: id to host index here, then host index to
            // id and to the controller's own position. With a hidden parameter at controller
            // position 1 of three, host index 1 stands for controller position 2.
            m_parameterIndex[info.id] = static_cast<int32>(m_parameterIds.size());
            m_parameterIds.push_back(info.id);
            m_parameterSources.push_back(i);
        }
    }
    const std::size_t n = std::max<std::size_t>(1, m_parameterIds.size());
    m_pendingValues.reset(new std::atomic<float>[n]);
    m_pendingForProcessor.reset(new std::atomic<bool>[n]);
    m_pendingForController.reset(new std::atomic<bool>[n]);
    // A plain new[] of atomics may leave them without a value, so each one is set before another
    // thread can read it.
    for (std::size_t i = 0; i < n; ++i) {
        m_pendingValues[i].store(0.0f, std::memory_order_relaxed);
        m_pendingForProcessor[i].store(false, std::memory_order_relaxed);
        m_pendingForController[i].store(false, std::memory_order_relaxed);
    }
}

void Vst2Wrapper::buildMidiMap()
{
    IPtr<IMidiMapping> mapping = m_controller ? queryInterfaceOf<IMidiMapping>(m_controller.get())
                                              : IPtr<IMidiMapping>();
    // Asks once for every controller number on 16 channels of bus 0, including the extra numbers
    // for channel pressure and pitch bend. addMidi() then needs a table lookup and no call into
    // the controller.
    for (int16 channel = 0; channel < 16; ++channel)
        for (int16 ctrl = 0; ctrl < kCountCtrlNumber; ++ctrl) {
            ParamID id = kNoParamId;
            if (!mapping || mapping->getMidiControllerAssignment(0, channel, ctrl, id) != kResultOk)
                id = kNoParamId;
            m_midiMap[channel][ctrl] = id;
        }
}

void Vst2Wrapper::fillEffectRecord()
{
    m_eventInputs = m_component->getBusCount(kEvent, kInput);
    m_eventOutputs = m_component->getBusCount(kEvent, kOutput);

    BusInfo info{};
    m_inputChannels = 0;
    // Input comes from the first audio bus, whereas the output buses are laid end to end: buses of
    // 2, 2 and 1 channels give 5 outputs, with output 4, counted from 0, belonging to the third
    // bus.
    if (m_component->getBusCount(kAudio, kInput) > 0 && m_component->getBusInfo(kAudio, kInput, 0, info) == kResultOk)
        m_inputChannels = std::max<int32>(0, info.channelCount);
    m_outputChannels = 0;
    m_outputBusChannels.clear();
    const int32 outputBuses = m_component->getBusCount(kAudio, kOutput);
    for (int32 b = 0; b < outputBuses; ++b) {
        BusInfo bus{};
        const int32 channels = m_component->getBusInfo(kAudio, kOutput, b, bus) == kResultOk
                                   ? std::max<int32>(0, bus.channelCount)
                                   : 0;
        // A bus whose description cannot be read still gets an entry, with 0 channels, so that
        // positions in this list remain bus indices.
        m_outputBusChannels.push_back(channels);
        m_outputChannels += channels;
    }
    m_outputScratch.assign(static_cast<std::size_t>(std::max<int32>(1, m_outputChannels)), nullptr);
    for (auto& scratch : m_accumulate)
        scratch.clear();
    // Room for one stretch of kMaxBlock samples per output channel, allocated here so that
    // processAccumulating() need not do it while rendering.
    m_accumulate[0].assign(static_cast<std::size_t>(std::max<int32>(1, m_outputChannels)) * kMaxBlock, 0.0f);
    m_accumulate[1].assign(static_cast<std::size_t>(std::max<int32>(1, m_inputChannels)) * kMaxBlock, 0.0f);

    // The sub-category text has to be in place before init() gets here, because it decides whether
    // the host sees a synth or an effect.
    m_synth = m_subCategories.find("Instrument") != std::string::npos;
    int32 flags = vst2::effFlagsCanReplacing | vst2::effFlagsProgramChunks;
    if (m_synth)
        flags |= vst2::effFlagsIsSynth;
    if (hasEditor())
        flags |= vst2::effFlagsHasEditor;
    m_effect.flags = flags;
    m_effect.numParams = static_cast<int32>(m_parameterIds.size());
    m_effect.numInputs = m_inputChannels;
    m_effect.numOutputs = m_outputChannels;
    // A first value; resume() reads the latency again once the processor knows its sample rate and
    // block size.
    m_effect.initialDelay = static_cast<int32>(m_processor->getLatencySamples());

    refreshProgramCount();
}

void Vst2Wrapper::refreshProgramCount()
{
    int32 programs = 0;
    if (m_unitInfo && m_unitInfo->getProgramListCount() > 0) {
        ProgramListInfo list{};
        if (m_unitInfo->getProgramListInfo(0, list) == kResultOk)
            programs = list.programCount;
    }
    // Without a readable program list the count is 1, and programName() calls that one program
    // "default".
    m_effect.numPrograms = std::max<int32>(1, programs);
    // The number of steps can change along with the program list. It is stored atomically because
    // addMidi() may read it on another thread at that moment.
    ParameterInfo info{};
    if (m_controller && m_programChangeSource >= 0
        && m_controller->getParameterInfo(m_programChangeSource, info) == kResultOk)
        m_programChangeSteps.store(std::max<int32>(0, info.stepCount), std::memory_order_relaxed);
}

// Takes things down from the outside in: editor and processing stop first, then the handler is
// withdrawn, the two halves are disconnected, and the controller is terminated before the
// component. The interface pointers are released last, since each earlier step still uses them. A
// second call does nothing.
void Vst2Wrapper::terminate()
{
    if (!m_initialised)
        return;
    editClose();
    suspend();
    if (m_controller) {
        m_controller->setComponentHandler(nullptr);
        if (!m_controllerIsComponent) {
            IPtr<IConnectionPoint> a = queryInterfaceOf<IConnectionPoint>(m_component.get());
            IPtr<IConnectionPoint> b = queryInterfaceOf<IConnectionPoint>(m_controller.get());
            if (a && b) {
                a->disconnect(b.get());
                b->disconnect(a.get());
            }
            m_controller->terminate();
        }
    }
    m_component->terminate();
    m_initialised = false;
    // Timers the plug-in left registered still hold the reference taken by registerTimer().
    for (Timer& timer : m_timers)
        timer.handler->release();
    m_timers.clear();
    m_unitInfo = IPtr<IUnitInfo>();
    m_controller = IPtr<IEditController>();
    m_component = IPtr<IComponent>();
    m_processor = IPtr<IAudioProcessor>();
}

// ---------------------------------------------------------------------------------------
// The dispatcher

intptr_t Vst2Wrapper::dispatch(int32 opcode, int32 index, intptr_t value, void* ptr, float opt)
{
    using namespace vst2;
    switch (opcode) {
    // Idle calls from the host drive the timers and deliver waiting values to the controller, so
    // they are asked for at once.
    case effOpen: callHost(audioMasterNeedIdle); return 0;
    // This destroys the effect record along with the wrapper, so no member may be touched after
    // the delete.
    case effClose: delete this; return 1;
    case effSetProgram: setProgram(static_cast<int32>(value)); return 0;
    case effGetProgram: return m_currentProgram;
    case effGetProgramName:
        return ptr && programName(m_currentProgram, static_cast<char*>(ptr), kVstMaxProgNameLen) ? 1 : 0;
    case effGetProgramNameIndexed:
        return ptr && programName(index, static_cast<char*>(ptr), kVstMaxProgNameLen) ? 1 : 0;
    case effGetParamLabel:
    case effGetParamName: {
        if (!ptr)
            return 0;
        // Emptied first, so that a failed lookup leaves the host an empty text instead of whatever
        // the buffer held.
        static_cast<char*>(ptr)[0] = 0;
        ParameterInfo info{};
        if (!parameterInfo(index, info))
            return 0;
        const std::string text = narrow(opcode == effGetParamName ? info.title : info.units, 128);
        copyText(static_cast<char*>(ptr), kVstMaxParamStrLen, text.c_str());
        return 1;
    }
    case effGetParamDisplay: {
        if (!ptr)
            return 0;
        static_cast<char*>(ptr)[0] = 0;
        const ParamID id = parameterId(index);
        String128 text{};
        // The value comes from getParameter(), so one that has not yet reached the controller is
        // already the one displayed.
        if (id == kNoParamId || !m_controller
            || m_controller->getParamStringByValue(id, getParameter(index), text) != kResultOk)
            return 0;
        copyText(static_cast<char*>(ptr), kVstMaxParamStrLen, narrow(text, 128).c_str());
        return 1;
    }
    case effString2Parameter: {
        const ParamID id = parameterId(index);
        if (id == kNoParamId || !m_controller || !ptr)
            return 0;
        String128 text{};
        widen(static_cast<const char*>(ptr), text);
        ParamValue v = 0.0;
        if (m_controller->getParamValueByString(id, text, v) != kResultOk)
            return 0;
        // Takes the same route as a value sent by the host, so the processor receives it as well
        // as the controller.
        setParameter(index, static_cast<float>(v));
        return 1;
    }
    case effCanBeAutomated: {
        ParameterInfo info{};
        return parameterInfo(index, info) && (info.flags & ParameterInfo::kCanAutomate) ? 1 : 0;
    }
    case effSetSampleRate:
        // While the plug-in is active the new rate is merely stored, since VST 3 does not allow a
        // new setup then; resume() hands it over after the next suspend(). The block size below is
        // treated alike.
        if (opt > 0.0f && std::isfinite(opt)) {
            m_sampleRate = opt;
            if (!m_active)
                setupProcessing();
        }
        return 0;
    case effSetBlockSize:
        if (value > 0) {
            // The cap of 1048576 is applied before the conversion, so a huge 64-bit value cannot
            // wrap to a small or negative one.
            m_blockSize = static_cast<int32>(std::min<intptr_t>(value, 1 << 20));
            if (!m_active)
                setupProcessing();
        }
        return 0;
    case effMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    case effEditGetRect: return editGetRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen: return editOpen(ptr) ? 1 : 0;
    case effEditClose: editClose(); return 0;
    case effEditIdle:
    case effIdle: idle(); return 0;
    case effIdentify: return kIdentify;
    case effGetChunk: return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk: return setChunk(ptr, static_cast<int32>(value), index != 0);
    case effProcessEvents: processEvents(static_cast<const VstEvents*>(ptr)); return 1;
    case effGetInputProperties:
    case effGetOutputProperties: {
        auto* pin = static_cast<VstPinProperties*>(ptr);
        const bool input = opcode == effGetInputProperties;
        if (!pin || index < 0 || index >= (input ? m_inputChannels : m_outputChannels))
            return 0;
        std::memset(pin, 0, sizeof *pin);
        int32 bus = 0;
        int32 channel = index;
        // Turns the flat output index into a bus and a channel inside it: with buses of 2, 2 and 1
        // channels, index 3 ends at bus 1, channel 1. The range check above guarantees that a bus
        // is found before the list runs out.
        if (!input)
            while (bus < static_cast<int32>(m_outputBusChannels.size())
                   && channel >= m_outputBusChannels[static_cast<std::size_t>(bus)])
                channel -= m_outputBusChannels[static_cast<std::size_t>(bus++)];
        BusInfo info{};
        std::string name = m_component
                                   && m_component->getBusInfo(kAudio, input ? kInput : kOutput, bus, info) == kResultOk
                               ? narrow(info.name, 128)
                               : std::string(input ? "In" : "Out");
        const int32 busChannels = input ? m_inputChannels : m_outputBusChannels[static_cast<std::size_t>(bus)];
        // A stereo bus gets " L" and " R" and a wider one numbers from 1, while a mono bus keeps
        // its bare name.
        if (busChannels == 2)
            name += channel == 0 ? " L" : " R";
        else if (busChannels > 2)
            name += " " + std::to_string(channel + 1);
        copyText(pin->label, sizeof pin->label, name.c_str());
        copyText(pin->shortLabel, sizeof pin->shortLabel, name.c_str());
        pin->flags = kVstPinIsActive;
        if (busChannels == 2) {
            // The stereo flag marks the first pin of a pair, so the right channel goes without it.
            if (channel == 0)
                pin->flags |= kVstPinIsStereo;
            pin->flags |= kVstPinUseSpeaker;
            pin->arrangementType = kSpeakerArrStereo;
        } else {
            pin->arrangementType = busChannels == 1 ? kSpeakerArrMono : kSpeakerArrUserDefined;
        }
        return 1;
    }
    case effGetPlugCategory: return m_synth ? kPlugCategSynth : kPlugCategEffect;
    case effSetBypass: return 0;
    case effGetEffectName:
        if (!ptr)
            return 0;
        copyText(static_cast<char*>(ptr), kVstMaxEffectNameLen, m_effectName.c_str());
        return 1;
    case effGetVendorString:
        if (!ptr)
            return 0;
        copyText(static_cast<char*>(ptr), kVstMaxVendorStrLen, m_vendor.c_str());
        return 1;
    case effGetProductString:
        if (!ptr)
            return 0;
        copyText(static_cast<char*>(ptr), kVstMaxProductStrLen, m_effectName.c_str());
        return 1;
    case effGetVendorVersion: return m_effect.version;
    case effVendorSpecific: return vendorSpecific(index, value, ptr, opt);
    case effCanDo: return ptr ? canDo(static_cast<const char*>(ptr)) : 0;
    case effGetTailSize: {
        const uint32 tail = m_processor ? m_processor->getTailSamples() : 0;
        // An infinite tail has no sample count to pass on and is answered with 0, just like a
        // missing processor.
        return tail == kInfiniteTail ? 0 : static_cast<intptr_t>(tail);
    }
    case effGetParameterProperties:
        return getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
    case effGetVstVersion: return kVstVersion;
    case effGetCurrentMidiProgram: return -1;
    case effSetTotalSampleToProcess: return value;
    case effSetProcessPrecision: return value == kVstProcessPrecision32 ? 1 : 0;
    case effGetNumMidiInputChannels: return m_eventInputs > 0 ? 16 : 0;
    case effGetNumMidiOutputChannels: return m_eventOutputs > 0 ? 16 : 0;
    default: return 0;
    }
}

// Copies at most size - 1 characters and then terminates: with size 8, "Resonance" becomes
// "Resonan". The size therefore includes the terminator. A null text gives an empty string.
void Vst2Wrapper::copyText(char* dst, std::size_t size, const char* text)
{
    if (!dst || size == 0)
        return;
    std::size_t n = 0;
    for (; text && text[n] && n + 1 < size; ++n)
        dst[n] = text[n];
    dst[n] = 0;
}

// ---------------------------------------------------------------------------------------
// Capabilities, vendor calls, programs

int32 Vst2Wrapper::canDo(const char* text)
{
    // In VST 2 the answer 1 means yes, -1 no and 0 that the plug-in does not know, so a null or
    // unlisted question ends in 0.
    if (!text)
        return 0;
    if (strcasecmp(text, "sendVstEvents") == 0 || strcasecmp(text, "sendVstMidiEvent") == 0)
        return m_eventOutputs > 0 ? 1 : -1;
    if (strcasecmp(text, "receiveVstEvents") == 0 || strcasecmp(text, "receiveVstMidiEvent") == 0)
        return m_eventInputs > 0 ? 1 : -1;
    if (strcasecmp(text, "receiveVstTimeInfo") == 0)
        return 1;
    if (strcasecmp(text, "offline") == 0) {
        if (m_processing)
            return 0;
        if (m_offline)
            return 1;
        // Finds out by trying: the processor is offered an offline setup, then setupProcessing()
        // restores the stored mode. A setup must not change during processing, which is why that
        // case was answered above with 0 and no trial.
        ProcessSetup setup{kOffline, kSample32, std::max<int32>(1, m_blockSize), m_sampleRate};
        const bool ok = m_processor && m_processor->setupProcessing(setup) == kResultOk;
        setupProcessing();
        return ok ? 1 : -1;
    }
    if (strcasecmp(text, "midiProgramNames") == 0) {
        UnitID unit = 0;
        return m_unitInfo && m_unitInfo->getUnitByBus(kEvent, kInput, 0, 0, unit) == kResultOk ? 1 : -1;
    }
    if (strcasecmp(text, "bypass") == 0) {
        if (m_controller) {
            const int32 count = m_controller->getParameterCount();
            ParameterInfo info{};
            for (int32 i = 0; i < count; ++i)
                if (m_controller->getParameterInfo(i, info) == kResultOk && (info.flags & ParameterInfo::kIsBypass))
                    return 1;
        }
        return -1;
    }
    return 0;
}

intptr_t Vst2Wrapper::vendorSpecific(int32 code, intptr_t value, void* ptr, float opt)
{
    constexpr int32 kStCA = 0x73744341; // 'stCA'
    constexpr int32 kStCa = 0x73744361; // 'stCa'
    constexpr int32 kFUID = 0x46554944; // 'FUID'
    constexpr int32 kWhee = 0x57686565; // 'Whee'
    if (code == kStCA || code == kStCa) {
        if (value == kFUID) {
            static const Uid zero{};
            if (!ptr || m_processorClass == zero)
                return 0;
            // The class id is 16 raw bytes without a terminator, so ptr must have room for all of
            // them.
            std::memcpy(ptr, m_processorClass.data(), 16);
            return 1;
        }
        if (value == kWhee) {
            // The answer is 1 even with no editor open, so it does not tell the host that a view
            // took the movement.
            if (m_view)
                m_view->onWheel(opt);
            return 1;
        }
    }
    return 0;
}

void Vst2Wrapper::setProgram(int32 program)
{
    // Keeps the index that effGetProgram and the name lookup use; one outside 0 to numPrograms - 1
    // leaves the current program as it is.
    if (program >= 0 && program < m_effect.numPrograms)
        m_currentProgram = program;
}

bool Vst2Wrapper::programName(int32 index, char* text, std::size_t size)
{
    text[0] = 0;
    if (index < 0 || index >= m_effect.numPrograms)
        return false;
    // Reads the first program list, the same one refreshProgramCount() counts. If it yields no
    // name, the text falls back to "default", so a valid index gets some name either way.
    if (m_unitInfo && m_unitInfo->getProgramListCount() > 0) {
        ProgramListInfo list{};
        String128 name{};
        if (m_unitInfo->getProgramListInfo(0, list) == kResultOk
            && m_unitInfo->getProgramName(list.id, index, name) == kResultOk) {
            copyText(text, size, narrow(name, 128).c_str());
            return true;
        }
    }
    copyText(text, size, "default");
    return true;
}

bool Vst2Wrapper::getParameterProperties(int32 index, VstParameterProperties* properties)
{
    ParameterInfo info{};
    if (!properties || !parameterInfo(index, info))
        return false;
    std::memset(properties, 0, sizeof *properties);
    copyText(properties->label, sizeof properties->label, narrow(info.title, 128).c_str());
    copyText(properties->shortLabel, sizeof properties->shortLabel, narrow(info.shortTitle, 128).c_str());
    // In VST 3 a step count of 0 means continuous, 1 a switch, and n stands for n + 1 states: 4
    // steps become the integers 0 to 4.
    if (info.stepCount == 0) {
        properties->flags |= vst2::kVstParameterCanRamp;
    } else if (info.stepCount == 1) {
        properties->flags |= vst2::kVstParameterIsSwitch;
    } else {
        properties->flags |= vst2::kVstParameterUsesIntegerMinMax;
        properties->minInteger = 0;
        properties->maxInteger = info.stepCount;
    }
    return true;
}

bool Vst2Wrapper::parameterInfo(int32 index, ParameterInfo& info)
{
    // An id other than kNoParamId also proves that index is in range, which the unchecked access
    // to m_parameterSources below depends on.
    const ParamID id = parameterId(index);
    if (id == kNoParamId || !m_controller)
        return false;
    // Where the map was made; a controller that reordered its list since is searched.
    if (m_controller->getParameterInfo(m_parameterSources[static_cast<std::size_t>(index)], info) == kResultOk
        && info.id == id)
        return true;
    const int32 count = m_controller->getParameterCount();
    for (int32 i = 0; i < count; ++i)
        if (m_controller->getParameterInfo(i, info) == kResultOk && info.id == id)
            return true;
    return false;
}

bool Vst2Wrapper::hasEditor()
{
    if (!m_controller)
        return false;
    // Finds out by creating a view and releasing it again without attaching it, so this costs as
    // much as building the editor.
    IPlugView* view = m_controller->createView("editor");
    if (!view)
        return false;
    view->release();
    return true;
}

// ---------------------------------------------------------------------------------------
// Parameters

ParamID Vst2Wrapper::parameterId(int32 index) const
{
    return index >= 0 && index < static_cast<int32>(m_parameterIds.size())
               ? m_parameterIds[static_cast<std::size_t>(index)]
               : kNoParamId;
}

int32 Vst2Wrapper::parameterIndex(ParamID id) const
{
    // The answer -1 also covers hidden parameters and the program change, which have an id in the
    // controller but no place in the host's list.
    const auto it = m_parameterIndex.find(id);
    return it == m_parameterIndex.end() ? -1 : it->second;
}

void Vst2Wrapper::setParameter(int32 index, float value)
{
    const ParamID id = parameterId(index);
    // Values that are no finite number are dropped here, because the clamp below would quietly
    // turn NaN into 0 and plus infinity into 1.
    if (id == kNoParamId || !std::isfinite(value))
        return;
    value = std::min(1.0f, std::max(0.0f, value));
    const auto i = static_cast<std::size_t>(index);
    // The value goes first, then the parameter's flag, then the summary flag. The release stores
    // let a thread that sees a flag also see the value. If the summary flag went up first,
    // renderBlock() could clear it, find this parameter's flag still down, and leave the value
    // waiting until some other change came along.
    m_pendingValues[i].store(value, std::memory_order_relaxed);
    m_pendingForProcessor[i].store(true, std::memory_order_release);
    m_anyForProcessor.store(true, std::memory_order_release);
    // The controller is told at once on the UI thread, otherwise at the next idle.
    if (std::this_thread::get_id() == m_uiThread && m_controller) {
        m_controller->setParamNormalized(id, value);
        return;
    }
    // Same order as for the processor: the parameter's flag before the summary flag that makes
    // idle() look at it.
    m_pendingForController[i].store(true, std::memory_order_release);
    m_anyForController.store(true, std::memory_order_release);
}

float Vst2Wrapper::getParameter(int32 index)
{
    const ParamID id = parameterId(index);
    if (id == kNoParamId || !m_controller)
        return 0.0f;
    // The id check above has already shown that index lies inside the pending arrays.
    const auto i = static_cast<std::size_t>(index);
    // A value the host just set reads back before the processor or controller took it.
    if (m_pendingForController[i].load(std::memory_order_acquire)
        || m_pendingForProcessor[i].load(std::memory_order_acquire))
        return m_pendingValues[i].load(std::memory_order_relaxed);
    return static_cast<float>(m_controller->getParamNormalized(id));
}

// ---------------------------------------------------------------------------------------
// Events

void Vst2Wrapper::processEvents(const VstEvents* events)
{
    if (!events || events->numEvents <= 0)
        return;
    // The record declares two entries, but the host's list runs on for numEvents: index it
    // through a pointer, not the two-entry array.
    VstEvent* const* list = events->events;
    for (int32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* e = list[i];
        if (!e)
            continue;
        if (e->type == vst2::kVstMidiType) {
            addMidi(*reinterpret_cast<const VstMidiEvent*>(e));
        } else if (e->type == vst2::kVstSysExType) {
            const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(e);
            const int32 size = sysex->dumpBytes;
            // A dump that does not fit whole into the rest of the pool is skipped, since half a
            // message would be useless. Smaller ones after it may still fit.
            if (!sysex->sysexDump || size <= 0 || m_sysexUsed + static_cast<std::size_t>(size) > m_sysexPool.size())
                continue;
            unsigned char* copy = m_sysexPool.data() + m_sysexUsed;
            // The item is read at the next render, after this call has returned, so the bytes are
            // taken out of the host's memory now.
            std::memcpy(copy, sysex->sysexDump, static_cast<std::size_t>(size));
            m_sysexUsed += static_cast<std::size_t>(size);
            Item item{};
            item.offset = sysex->deltaFrames;
            item.isEvent = true;
            item.event.type = Event::kDataEvent;
            item.event.data.type = DataEvent::kMidiSysEx;
            item.event.data.size = static_cast<uint32>(size);
            item.event.data.bytes = copy;
            addItem(item);
        }
    }
}

void Vst2Wrapper::addMidi(const VstMidiEvent& midi)
{
    // The upper half of the status byte is the message and the lower half the channel: 0x93 is a
    // note on with channel index 3. Masking the data bytes to 7 bits also keeps data1 within 0 to
    // 127 where it indexes m_midiMap.
    const auto status = static_cast<uint8>(midi.midiData[0]);
    const uint8 data1 = static_cast<uint8>(midi.midiData[1]) & 0x7F;
    const uint8 data2 = static_cast<uint8>(midi.midiData[2]) & 0x7F;
    const int16 channel = status & 0x0F;
    // A 7-bit value as VST 3 hosts send it, byte / 127: the processor rounds it back to the
    // very byte. The 14-bit bend goes half a step above its value, because the processor
    // truncates it.
    auto normalised = [](int32 value, double top) { return std::min(1.0, value / top); };
    // The centre, 8192, becomes 8192.5 / 16383, about 0.50006, and truncating that times 16383
    // gives 8192 again. At 16383 the half step would pass 1.0, so it is capped.
    auto bendValue = [](int32 value) { return std::min(1.0, (value + 0.5) / 16383.0); };
    Item item{};
    item.offset = midi.deltaFrames;
    item.isEvent = true;
    Event& e = item.event;
    e.busIndex = 0;
    e.flags = Event::kIsLive;
    // Turns the item prepared as an event into a parameter change for the mapped id. A controller
    // without a mapping is dropped, because VST 3 has no input event for it.
    auto controllerChange = [&](int32 ctrl, ParamValue value) {
        const ParamID id = m_midiMap[channel][ctrl];
        if (id == kNoParamId)
            return;
        item.isEvent = false;
        item.id = id;
        item.value = value;
        addItem(item);
    };
    switch (status & 0xF0) {
    case 0x90:
        // In MIDI a note on with velocity 0 is a note off. It falls through to that case, where
        // the release velocity comes from the event's noteOffVelocity, as its own data byte is 0.
        if (data2 > 0) {
            e.type = Event::kNoteOnEvent;
            e.noteOn.channel = channel;
            e.noteOn.pitch = data1;
            e.noteOn.tuning = static_cast<float>(midi.detune);
            e.noteOn.velocity = static_cast<float>(normalised(data2, 127.0));
            e.noteOn.length = midi.noteLength;
            // No note id is available from MIDI; -1 says so, and the processor has to match the
            // later note off by channel and pitch.
            e.noteOn.noteId = -1;
            addItem(item);
            return;
        }
        [[fallthrough]];
    case 0x80: {
        const int32 velocity = (status & 0xF0) == 0x80 ? data2 : (static_cast<uint8>(midi.noteOffVelocity) & 0x7F);
        e.type = Event::kNoteOffEvent;
        e.noteOff.channel = channel;
        e.noteOff.pitch = data1;
        e.noteOff.velocity = velocity > 0 ? static_cast<float>(normalised(velocity, 127.0)) : 0.0f;
        e.noteOff.noteId = -1;
        e.noteOff.tuning = static_cast<float>(midi.detune);
        addItem(item);
        return;
    }
    case 0xA0:
        e.type = Event::kPolyPressureEvent;
        e.polyPressure.channel = channel;
        e.polyPressure.pitch = data1;
        e.polyPressure.pressure = static_cast<float>(normalised(data2, 127.0));
        e.polyPressure.noteId = -1;
        addItem(item);
        return;
    case 0xB0: controllerChange(data1, normalised(data2, 127.0)); return;
    // Channel pressure has a single data byte, so its value is data1 and not data2.
    case 0xD0: controllerChange(kAfterTouch, normalised(data1, 127.0)); return;
    // The low 7 bits come first: data bytes 0 and 64 give 64 << 7 = 8192, the centre.
    case 0xE0: controllerChange(kPitchBend, bendValue(data1 | (data2 << 7))); return;
    case 0xC0: {
        // A program change selects that program of the controller's program list, through
        // its program-change parameter.
        if (m_programChangeId == kNoParamId)
            return;
        const int32 steps = m_programChangeSteps.load(std::memory_order_relaxed);
        item.isEvent = false;
        item.id = m_programChangeId;
        // With 127 steps, program 5 becomes 5 / 127. With 9 steps, program 9 gives 1.0 and higher
        // numbers are capped there, so they select the last program. Without steps 0.0 is the one
        // value there is.
        item.value = steps > 0 ? std::min(1.0, static_cast<double>(data1) / steps) : 0.0;
        addItem(item);
        return;
    }
    default: return;
    }
}

void Vst2Wrapper::addItem(const Item& item)
{
    // push_back() beyond the reserved capacity would allocate, possibly on the audio thread, so a
    // surplus item is lost instead. Before init() has reserved room the capacity may be 0, and
    // nothing is kept.
    if (m_items.size() < m_items.capacity())
        m_items.push_back(item);
}

// ---------------------------------------------------------------------------------------
// Processing

void Vst2Wrapper::setupProcessing()
{
    if (!m_processor)
        return;
    // Passes on the stored mode, block size and rate together. VST 3 takes a setup only from an
    // inactive component, so callers check m_active or m_processing beforehand.
    ProcessSetup setup{m_offline ? kOffline : kRealtime, kSample32, std::max<int32>(1, m_blockSize), m_sampleRate};
    m_processor->setupProcessing(setup);
}

void Vst2Wrapper::resume()
{
    if (m_active || !m_component)
        return;
    // Setup, then setActive(true), then setProcessing(true) is the order VST 3 requires, and
    // suspend() goes back through it in reverse. A repeated call returns above, so the component
    // does not see two activations in a row.
    setupProcessing();
    m_component->setActive(true);
    m_active = true;
    m_processor->setProcessing(true);
    m_processing = true;
    // The latency may depend on the setup just made, so the record is refreshed for the host.
    m_effect.initialDelay = static_cast<int32>(m_processor->getLatencySamples());
    if (m_eventInputs > 0)
        callHost(vst2::audioMasterWantMidi, 0, 1);
}

void Vst2Wrapper::suspend()
{
    if (!m_active)
        return;
    m_processor->setProcessing(false);
    m_processing = false;
    m_component->setActive(false);
    m_active = false;
    // Input queued before the stop belongs to a block that will not be rendered, and must not
    // sound after the next resume().
    m_items.clear();
    m_sysexUsed = 0;
}

void Vst2Wrapper::readTimeInfo(int32 frames)
{
    (void)frames;
    // Cleared before asking, so that a host without time information leads to a null
    // processContext and not to the previous block's transport.
    m_haveContext = false;
    const auto* time = reinterpret_cast<const VstTimeInfo*>(callHost(vst2::audioMasterGetTime, 0, kTimeInfoRequest));
    if (!time)
        return;
    ProcessContext& c = m_context;
    // Starts from a fresh context, so that a group the host does not mark valid keeps no values
    // from an earlier block.
    c = ProcessContext{};
    // A missing or senseless rate is replaced by the one set through the dispatcher; renderBlock()
    // divides by it when it moves the transport on.
    c.sampleRate = time->sampleRate > 0.0 && std::isfinite(time->sampleRate) ? time->sampleRate : m_sampleRate;
    // A position that is no number or past what a 64-bit count holds has no sample count:
    // converting it would be undefined.
    c.projectTimeSamples = std::fabs(time->samplePos) < 9.0e18 ? static_cast<TSamples>(time->samplePos) : 0;
    if (time->flags & vst2::kVstTransportPlaying)
        c.state |= ProcessContext::kPlaying;
    if (time->flags & vst2::kVstTransportCycleActive)
        c.state |= ProcessContext::kCycleActive;
    if (time->flags & vst2::kVstTransportRecording)
        c.state |= ProcessContext::kRecording;
    // From here on each group of fields is copied under its VST 2 valid flag, and the matching VST
    // 3 state bit goes up with it. The bit is how the processor knows that the field means
    // something.
    if (time->flags & vst2::kVstPpqPosValid) {
        c.projectTimeMusic = time->ppqPos;
        c.state |= ProcessContext::kProjectTimeMusicValid;
    }
    if (time->flags & vst2::kVstBarsValid) {
        c.barPositionMusic = time->barStartPos;
        c.state |= ProcessContext::kBarPositionValid;
    }
    if (time->flags & vst2::kVstTempoValid) {
        c.tempo = time->tempo;
        c.state |= ProcessContext::kTempoValid;
    }
    if (time->flags & vst2::kVstTimeSigValid) {
        c.timeSigNumerator = time->timeSigNumerator;
        c.timeSigDenominator = time->timeSigDenominator;
        c.state |= ProcessContext::kTimeSigValid;
    }
    if (time->flags & vst2::kVstCyclePosValid) {
        c.cycleStartMusic = time->cycleStartPos;
        c.cycleEndMusic = time->cycleEndPos;
        c.state |= ProcessContext::kCycleValid;
    }
    m_haveContext = true;
}

void Vst2Wrapper::processReplacing(float** inputs, float** outputs, int32 frames)
{
    renderBlock(inputs, outputs, frames);
}

void Vst2Wrapper::processAccumulating(float** inputs, float** outputs, int32 frames)
{
    // The deprecated accumulating call: render into scratch, stretch by stretch, and add.
    if (!outputs || frames <= 0)
        return;
    float* scratch[64];
    // The pointer tables have 64 places, so nothing is added to outputs beyond the 64th channel.
    const int32 channels = std::min<int32>(m_outputChannels, 64);
    float* in[64];
    const int32 inChannels = std::min<int32>(m_inputChannels, 64);
    for (int32 start = 0; start < frames; start += kMaxBlock) {
        const int32 n = std::min(kMaxBlock, frames - start);
        // The scratch pointers start at the same place for each stretch, while the input pointers
        // move along with start. An input the host left null stays null.
        for (int32 c = 0; c < channels; ++c)
            scratch[c] = m_accumulate[0].data() + static_cast<std::size_t>(c) * kMaxBlock;
        for (int32 c = 0; c < inChannels; ++c)
            in[c] = inputs && inputs[c] ? inputs[c] + start : nullptr;
        renderBlock(inputs ? in : nullptr, scratch, n);
        // Adding, not storing, is the point of this call: the host's buffers may already hold
        // other signal. Null outputs are skipped.
        for (int32 c = 0; c < channels; ++c)
            if (outputs[c])
                for (int32 i = 0; i < n; ++i)
                    outputs[c][start + i] += scratch[c][i];
    }
}

void Vst2Wrapper::renderBlock(float** inputs, float** outputs, int32 frames)
{
    if (frames <= 0)
        return;
    // While inactive the outputs are cleared, so the host does not play old buffer contents, and
    // queued input is discarded so that it cannot pile up.
    if (!m_active || !m_processor) {
        for (int32 c = 0; outputs && c < m_effect.numOutputs; ++c)
            if (outputs[c])
                std::memset(outputs[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
        m_items.clear();
        m_sysexUsed = 0;
        return;
    }
    readTimeInfo(frames);

    // Items in sample order; equal offsets keep the order the host sent them in.
    for (Item& item : m_items)
        item.offset = std::min(std::max(item.offset, 0), frames - 1);
    // An insertion sort works in place and is quick on a list that is nearly in order. Moving an
    // item only past strictly greater offsets is what keeps equal ones in their order: offsets 0,
    // 64, 32 need one swap, and 0, 32, 32 none.
    for (std::size_t i = 1; i < m_items.size(); ++i)
        for (std::size_t j = i; j > 0 && m_items[j - 1].offset > m_items[j].offset; --j)
            std::swap(m_items[j - 1], m_items[j]);

    // The tables are on the stack, so a block needs no allocation. Their sizes set the limits:
    // channels past 64 and output buses past 32 do not reach the processor.
    float* inPtr[64];
    float* outPtr[64];
    const int32 inChannels = std::min<int32>(m_inputChannels, 64);
    AudioBusBuffers inputBus{};
    AudioBusBuffers outputBuses[32];
    const int32 busCount = std::min<int32>(static_cast<int32>(m_outputBusChannels.size()), 32);

    std::size_t next = 0;
    // A long host block is rendered in stretches. If kMaxBlock were 512, 1000 frames would become
    // 512 and 488.
    for (int32 start = 0; start < frames; start += kMaxBlock) {
        const int32 n = std::min(kMaxBlock, frames - start);
        m_blockEvents.clear();
        m_blockChanges.clear();
        // Host values apply from the start of the block, so the first stretch collects them, ahead
        // of the MIDI items because a queue wants its points in offset order. The summary flag is
        // cleared before the scan: a value set meanwhile raises it again and is met in this scan
        // or the next block.
        if (start == 0 && m_anyForProcessor.exchange(false, std::memory_order_acq_rel)) {
            for (std::size_t i = 0; i < m_parameterIds.size(); ++i)
                if (m_pendingForProcessor[i].exchange(false, std::memory_order_acq_rel)
                    && !m_blockChanges.add(m_parameterIds[i], 0, m_pendingValues[i].load(std::memory_order_relaxed))) {
                    // No room in this block: the value waits for the next one.
                    m_pendingForProcessor[i].store(true, std::memory_order_release);
                    m_anyForProcessor.store(true, std::memory_order_release);
                }
        }
        // next runs on across the stretches. Offsets were clamped to the block and sorted, so each
        // item falls into one stretch and gets an offset relative to it: with stretches of 512,
        // offset 700 lands in the second one at 188. What finds the block lists full is dropped.
        for (; next < m_items.size() && m_items[next].offset < start + n; ++next) {
            Item& item = m_items[next];
            if (item.isEvent) {
                item.event.sampleOffset = item.offset - start;
                m_blockEvents.addEvent(item.event);
            } else {
                m_blockChanges.add(item.id, item.offset - start, item.value);
            }
        }

        for (int32 c = 0; c < inChannels; ++c)
            inPtr[c] = inputs && inputs[c] ? inputs[c] + start : nullptr;
        // With no input array from the host the bus is still passed, but with 0 channels, so the
        // processor has no null table entries to read.
        inputBus.numChannels = inputs ? inChannels : 0;
        inputBus.silenceFlags = 0;
        inputBus.channelBuffers32 = inPtr;
        int32 channel = 0;
        for (int32 b = 0; b < busCount; ++b) {
            const int32 count = m_outputBusChannels[static_cast<std::size_t>(b)];
            outputBuses[b].numChannels = 0;
            outputBuses[b].silenceFlags = 0;
            // Each bus gets a slice of the one flat pointer table: after a first stereo bus, the
            // second begins at outPtr + 2. numChannels counts the entries filled in below, which
            // stops at 64.
            outputBuses[b].channelBuffers32 = outPtr + channel;
            for (int32 k = 0; k < count && channel < 64; ++k, ++channel) {
                outPtr[channel] = outputs && outputs[channel] ? outputs[channel] + start : nullptr;
                ++outputBuses[b].numChannels;
            }
        }

        ProcessData data{};
        data.processMode = m_offline ? kOffline : kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = n;
        data.numInputs = inChannels > 0 ? 1 : 0;
        data.inputs = inChannels > 0 ? &inputBus : nullptr;
        data.numOutputs = busCount;
        data.outputs = busCount > 0 ? outputBuses : nullptr;
        data.inputParameterChanges = &m_blockChanges;
        data.inputEvents = &m_blockEvents;
        data.processContext = m_haveContext ? &m_context : nullptr;
        m_processor->process(data);

        // The next stretch's transport, moved on by this one.
        if (m_haveContext) {
            // Quarter notes are seconds times tempo / 60: 480 samples at 48000 Hz and 120 beats
            // per minute move the position by 0.02. Without a valid tempo the musical position
            // stays put while the sample position moves on.
            m_context.projectTimeSamples += n;
            if ((m_context.state & ProcessContext::kProjectTimeMusicValid)
                && (m_context.state & ProcessContext::kTempoValid) && m_context.sampleRate > 0.0)
                m_context.projectTimeMusic += n / m_context.sampleRate * m_context.tempo / 60.0;
        }
    }
    // The pool can be reused from its start now, because process() has returned and the items
    // pointing into it are gone.
    m_items.clear();
    m_sysexUsed = 0;
}

// ---------------------------------------------------------------------------------------
// Chunks

bool Vst2Wrapper::splitChunk(const void* data, int64 byteSize, ChunkParts& parts)
{
    // A chunk is two 64-bit little-endian sizes, then the component's bytes, then the
    // controller's. The parts point into data and copy nothing, so data must outlive them.
    parts = ChunkParts{};
    if (!data || byteSize < 16)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const int64 a = readInt64LE(bytes);
    const int64 b = readInt64LE(bytes + 8);
    const int64 room = byteSize - 16;
    // Comparing by subtraction avoids a + b, which could overflow with damaged sizes. With 100
    // bytes, room is 84, and a = 60 leaves at most 24 for b. Spare bytes behind both parts are
    // accepted.
    if (a < 0 || b < 0 || a > room || b > room - a)
        return false;
    parts.component = reinterpret_cast<const char*>(bytes + 16);
    parts.componentSize = a;
    parts.controller = parts.component + a;
    parts.controllerSize = b;
    return true;
}

int32 Vst2Wrapper::getChunk(void** data, bool isPreset)
{
    (void)isPreset;
    *data = nullptr;
    if (!m_component)
        return 0;
    vst2::MemoryStream componentState;
    // A component that fails may have written part of its state already; clearing makes it count
    // as empty.
    if (m_component->getState(&componentState) != kResultOk)
        componentState.clear();
    vst2::MemoryStream controllerState;
    if (m_controller && !m_controllerIsComponent && m_controller->getState(&controllerState) != kResultOk)
        controllerState.clear();
    const int64 total = 16 + componentState.size() + controllerState.size();
    // With no state at all there is nothing worth a header, and a size past INT32_MAX could not be
    // returned. In both cases the host gets 0 and a null pointer.
    if (componentState.size() + controllerState.size() == 0 || total > INT32_MAX)
        return 0;
    // The host reads the bytes after this call has returned, so they are kept in a member; the
    // next getChunk() overwrites them.
    m_chunk.clear();
    m_chunk.reserve(static_cast<std::size_t>(total));
    writeInt64LE(m_chunk, componentState.size());
    writeInt64LE(m_chunk, controllerState.size());
    m_chunk.insert(m_chunk.end(), componentState.data(), componentState.data() + componentState.size());
    m_chunk.insert(m_chunk.end(), controllerState.data(), controllerState.data() + controllerState.size());
    *data = m_chunk.data();
    return static_cast<int32>(m_chunk.size());
}

int32 Vst2Wrapper::setChunk(const void* data, int32 byteSize, bool isPreset)
{
    (void)isPreset;
    ChunkParts parts;
    if (!m_component || !splitChunk(data, byteSize, parts))
        return 0;
    // Values the host set before the chunk are older than it.
    for (std::size_t i = 0; i < m_parameterIds.size(); ++i) {
        m_pendingForProcessor[i].store(false, std::memory_order_relaxed);
        m_pendingForController[i].store(false, std::memory_order_relaxed);
    }
    vst2::MemoryStream componentState(parts.component, parts.componentSize);
    // If the component refuses its state, the controller is left untouched, so the two do not
    // drift apart.
    if (m_component->setState(&componentState) != kResultOk)
        return 0;
    if (m_controller && !m_controllerIsComponent) {
        // The component has moved the position, and the controller must read the same bytes from
        // the start. Its own state follows afterwards, so that it is applied on top of the
        // component's.
        componentState.seek(0, IBStream::kIBSeekSet, nullptr);
        m_controller->setComponentState(&componentState);
        if (parts.controllerSize > 0) {
            vst2::MemoryStream controllerState(parts.controller, parts.controllerSize);
            m_controller->setState(&controllerState);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Idle, run loop and the component handler

void Vst2Wrapper::idle()
{
    // A timer handler may run code that makes the host idle again. The nested call returns at
    // once, so timers do not run inside one another.
    if (m_inIdle)
        return;
    m_inIdle = true;
    // Delivers values set off the UI thread. The summary flag falls before the scan, as in
    // renderBlock(), so a value arriving meanwhile is not forgotten. Of several values set for one
    // parameter between two idle calls, the controller sees the last.
    if (m_controller && m_anyForController.exchange(false, std::memory_order_acq_rel)) {
        for (std::size_t i = 0; i < m_parameterIds.size(); ++i)
            if (m_pendingForController[i].exchange(false, std::memory_order_acq_rel))
                m_controller->setParamNormalized(m_parameterIds[i], m_pendingValues[i].load(std::memory_order_relaxed));
    }
    const int64 now = platform::monotonicTicks();
    // A timer may unregister itself or another one while it runs.
    const std::vector<Timer> due = m_timers;
    for (const Timer& timer : due) {
        // due is a copy, so each timer is looked up again in the live list: a handler that ran
        // earlier in this loop may have removed it or changed its due time.
        auto it = std::find_if(m_timers.begin(), m_timers.end(),
                               [&](const Timer& t) { return t.handler == timer.handler; });
        if (it == m_timers.end() || now < it->dueTicks)
            continue;
        // The next run is counted from now and not from the missed due time, so a late idle call
        // causes one run and no burst of catching up. A millisecond is 1000000 ticks; a 40 ms
        // timer is due 40000000 ticks later.
        it->dueTicks = now + static_cast<int64>(it->intervalMs) * 1000000;
        Linux::ITimerHandler* handler = it->handler;
        // The handler may unregister itself in onTimer(), which drops the list's reference and
        // makes the iterator invalid. The extra reference keeps it alive until the call returns,
        // and the local pointer replaces the iterator.
        handler->addRef();
        handler->onTimer();
        handler->release();
    }
    m_inIdle = false;
}

tresult Vst2Wrapper::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    // FUnknown resolves to the IComponentHandler base, the pointer init() passes as context, so
    // that asking for it gives the same address each time.
    if (answerInterface<FUnknown, IComponentHandler>(this, iid, obj)
        || answerInterface<IComponentHandler>(this, iid, obj) || answerInterface<Linux::IRunLoop>(this, iid, obj))
        return kResultOk;
    return kNoInterface;
}

tresult Vst2Wrapper::beginEdit(ParamID id)
{
    // A parameter the host does not list has no index to report, so its edit is refused here and
    // likewise in performEdit() and endEdit().
    const int32 index = parameterIndex(id);
    if (index < 0)
        return kResultFalse;
    callHost(vst2::audioMasterBeginEdit, index);
    return kResultOk;
}

tresult Vst2Wrapper::performEdit(ParamID id, ParamValue valueNormalized)
{
    const int32 index = parameterIndex(id);
    if (index < 0)
        return kResultFalse;
    callHost(vst2::audioMasterAutomate, index, 0, nullptr, static_cast<float>(valueNormalized));
    return kResultOk;
}

tresult Vst2Wrapper::endEdit(ParamID id)
{
    const int32 index = parameterIndex(id);
    if (index < 0)
        return kResultFalse;
    callHost(vst2::audioMasterEndEdit, index);
    return kResultOk;
}

tresult Vst2Wrapper::restartComponent(int32 flags)
{
    if ((flags & kLatencyChanged) && m_processor) {
        // The record is updated before the host is told, since the host takes the new delay from
        // there.
        m_effect.initialDelay = static_cast<int32>(m_processor->getLatencySamples());
        callHost(vst2::audioMasterIOChanged);
    }
    if (flags & (kParamValuesChanged | kParamTitlesChanged)) {
        // Program names and their number come with the titles.
        refreshProgramCount();
        callHost(vst2::audioMasterUpdateDisplay);
    }
    return kResultOk;
}

// File descriptors are not watched, because idle() serves timers alone. The refusal tells the
// plug-in that it must manage with those.
tresult Vst2Wrapper::registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) { return kNotImplemented; }

tresult Vst2Wrapper::unregisterEventHandler(Linux::IEventHandler*) { return kNotImplemented; }

tresult Vst2Wrapper::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    if (!handler)
        return kInvalidArgument;
    // The list holds a reference for each entry, given back by unregisterTimer() or terminate().
    handler->addRef();
    // An interval of 0 would be due at every idle call; it becomes 1 ms. The first run comes one
    // interval from now, and no timer can run more often than the host calls idle.
    const uint64 interval = std::max<uint64>(1, milliseconds);
    m_timers.push_back(Timer{handler, interval, platform::monotonicTicks() + static_cast<int64>(interval) * 1000000});
    return kResultOk;
}

tresult Vst2Wrapper::unregisterTimer(Linux::ITimerHandler* handler)
{
    const auto it = std::find_if(m_timers.begin(), m_timers.end(),
                                 [&](const Timer& t) { return t.handler == handler; });
    if (it == m_timers.end())
        return kResultFalse;
    // The entry leaves the list before the release, because the release may destroy the handler,
    // and the list must not hold a dead pointer if its destructor calls back. A handler registered
    // twice loses its first entry.
    Linux::ITimerHandler* held = it->handler;
    m_timers.erase(it);
    held->release();
    return kResultOk;
}

// ---------------------------------------------------------------------------------------
// Editor frame

bool Vst2Wrapper::editGetRect(ERect** rect)
{
    if (!rect)
        return false;
    *rect = nullptr;
    // The size is asked of an open view. Before effEditOpen the host gets 0 and a null rectangle.
    if (!m_view)
        return false;
    ViewRect size{};
    if (m_view->getSize(&size) != kResultOk)
        return false;
    m_rect.top = 0;
    m_rect.left = 0;
    // The rectangle has 16-bit sides, so a larger size is capped at 32767 instead of wrapping to a
    // negative one. The host receives a pointer to the member, which the next call rewrites.
    m_rect.bottom = static_cast<int16>(std::min<int32>(size.bottom - size.top, INT16_MAX));
    m_rect.right = static_cast<int16>(std::min<int32>(size.right - size.left, INT16_MAX));
    *rect = &m_rect;
    return true;
}

bool Vst2Wrapper::editOpen(void* parent)
{
    // One view at a time: a second open is refused until editClose() has run.
    if (m_view || !m_controller || !parent || !(m_effect.flags & vst2::effFlagsHasEditor))
        return false;
    IPtr<IPlugView> view = IPtr<IPlugView>::adopt(m_controller->createView("editor"));
    if (!view || view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultOk
        || view->attached(parent, kPlatformTypeX11EmbedWindowID) != kResultOk)
        return false;
    // Stored once attached() has succeeded, so editClose() calls removed() on an attached view and
    // on no other. On failure the local pointer gives the view up.
    m_view = view;
    return true;
}

void Vst2Wrapper::editClose()
{
    if (!m_view)
        return;
    // The view has to leave the host's window before the reference goes, since the release may
    // destroy it.
    m_view->removed();
    m_view = IPtr<IPlugView>();
}

} // namespace Steinberg::Vst
