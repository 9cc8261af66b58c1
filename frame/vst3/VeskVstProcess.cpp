#include "frame/vst3/VeskVstProcess.h"

#include "frame/plugin/ClassRegistry.h"
#include "frame/router/Router.h"
#include "frame/editor/EditorInterface.h"
#include "frame/vst3/HostStateStream.h"
#include "frame/info/PluginInfoInterface.h"
#include "frame/presets/ProgramInterfaces.h"
#include "frame/plugin/PostInitInterface.h"
#include "framework/StreamInfo.h"
#include "frame/vst3/VeskVstHostInterfaces.h"
#include "frame/vst3/VstEntry.h"
#include "frame/vst3/VstIds.h"
#include "framework/FourCC.h"
#include "framework/UiThread.h"
#include "platform/DebugOutput.h"
#include "platform/Denormals.h"
#include "platform/vst3/Messages.h"
#include "platform/vst3/editcontroller.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace Steinberg::Vst {

using veskVst::HostEditQueue;
namespace hostTables = veskVst::hostTables;

namespace {

const int32_t kSess = vesk::fourCC("sess");
const int32_t kPlfi = vesk::fourCC("plfi");
const int32_t kChna = vesk::fourCC("chna");
const int32_t kMidi = vesk::fourCC("midi");
const int32_t kAuxo = vesk::fourCC("auxo");
const int32_t kResz = vesk::fourCC("resz");
const int32_t kLtcy = vesk::fourCC("ltcy");
const int32_t kQorCode = vesk::fourCC("Qor!");
const int32_t kQorCodeUpper = vesk::fourCC("QOR!");
constexpr int32 kVst2Answer = 0x31415926;
// The rates the instrument is made for. Far below them its filters and rotors give no
// numbers (a few hundred hertz did), and a rate that is none would prepare nothing.
constexpr double kLowestRate = 8000.0;
constexpr double kHighestRate = 768000.0;
constexpr int32_t kAudioMasterSizeWindow = 15;
// Room for every parameter id the controller publishes and some more.
constexpr int32 kCursorMargin = 16 * VeskVstProcess::kControllersPerChannel + 256;

SpeakerArrangement mainOutputArrangement(int32 channels)
{
    switch (channels) {
    case 3: return 0x07;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 8: return 0xFF;
    default: return SpeakerArr::kStereo;
    }
}

// A normalised value as the nearest MIDI data byte: hosts send byte / 127, which truncating
// would turn into the byte below.
uint8_t midiDataByte(double value, double scale)
{
    const double clamped = std::isfinite(value) ? std::min(1.0, std::max(0.0, value)) : 0.0;
    return static_cast<uint8_t>(static_cast<int>(clamped * scale + 0.5));
}

// Note fields a MIDI message can carry; anything else would wrap into another key or channel.
bool playableNote(int16 channel, int16 pitch) { return channel >= 0 && channel <= 15 && pitch >= 0 && pitch <= 127; }

// Bit c set when channel c of the bus holds only zeros over the block.
uint64 silentChannels(const AudioBusBuffers& bus, int32 samples)
{
    uint64 flags = 0;
    if (!bus.channelBuffers32)
        return flags;
    const int32 channels = std::min<int32>(bus.numChannels, 64);
    for (int32 c = 0; c < channels; ++c) {
        const float* x = bus.channelBuffers32[c];
        if (!x)
            continue;
        bool silent = true;
        for (int32 i = 0; i < samples && silent; ++i)
            silent = x[i] == 0.0f;
        if (silent)
            flags |= uint64(1) << c;
    }
    return flags;
}

// The factory hands out processors through this creator, provided at load.
const bool creatorProvided = (veskVst::provideClassCreator(veskVst::FactoryClass::Processor,
                                                           &VeskVstProcess::createInstance),
                              true);

} // namespace

// ---------------------------------------------------------------------------------------
// Life cycle

VeskVstProcess::VeskVstProcess() : vqDSP_Parent(nullptr), veskPlugin::CExternalInterfaceAdapter(0), m_timer(this)
{
    (void)creatorProvided;
    setName("VeskVSTProcess");
    hostTables::ensureInformationObject();
    setControllerClass(veskVst::classIdFromDescription(true));
    m_bindingToken = hostTables::registerProcessor(this);
}

VeskVstProcess::~VeskVstProcess()
{
    // A host that releases the processor without terminate (or after a failed initialise)
    // leaves nothing behind: no tick, no table entry, no instance.
    tearDown();
    hostTables::unregisterProcessor(this);
}

FUnknown* VeskVstProcess::createInstance() { return static_cast<IComponent*>(new VeskVstProcess()); }

tresult VeskVstProcess::initialize(FUnknown* context)
{
    // A second initialise would leak the first instance and tick: refuse it unchanged.
    if (m_initialised || hostContextHeld())
        return kResultFalse;

    // Hosts initialise on their UI thread; the first processor of the process records it.
    if (hostTables::processorCount() == 0)
        vesk::recordUiThread();

    m_hostContext = context;
    vesk::pluginInstanceFactory();
    m_instance = vesk::createPluginInstanceByName("VESKPluginInstance", this);
    if (!m_instance) {
        m_hostContext = nullptr;
        return kResultFalse;
    }
    m_initialised = true;
    m_instance->insertInterface(this, vesk::InterfaceId::Automation);
    m_instance->insertInterface(this, vesk::InterfaceId::HostAdapter);
    hostTables::enterProcessor(context, this);
    hostTables::setLastContext(context);
    return setUp(context);
}

tresult VeskVstProcess::setUp(FUnknown* context)
{
    m_streamInfo = vesk::findInterface<veskPlugin::IStreamInfoInterface>(m_instance, vesk::InterfaceId::StreamInfo);

    auto* info = vesk::findInterface<veskPlugin::IHXPIPluginInfoInterface>(hostTables::ensureInformationObject(),
                                                                           vesk::InterfaceId::PluginInfo);
    if (!info)
        return kResultFalse;

    if (m_streamInfo)
        m_streamInfo->setMaxBlockSize(kMaxDspBlock);
    // Until setupProcessing or setActive the rate is only the default: the DSP prepares with it
    // now (state, editor and parameters need a prepared DSP) but leaves the rate's tables.
    settleRate(false);
    m_isSynthEffect = veskVst::readVstIdsValue(QStringLiteral("IsSynthEffect")) == QLatin1String("true");
    m_mainOutputChannels = 2;
    if (m_streamInfo)
        m_streamInfo->setInputCount(2);

    const char* auxNames = info->getAuxOutputNames();
    const int32 backslashes = auxNames
                                  ? static_cast<int32>(std::count(auxNames, auxNames + std::strlen(auxNames), '\\'))
                                  : 0;
    m_outputBusCount = 1 + backslashes;
    m_buffers.reset(new float[4 * static_cast<std::size_t>(kBufferLength)]());
    m_inputCopy[0] = m_buffers.get();
    m_inputCopy[1] = m_buffers.get() + kBufferLength;
    m_spareOutput = m_buffers.get() + 2 * kBufferLength;
    m_foldRight = m_buffers.get() + 3 * kBufferLength;
    if (m_streamInfo) {
        m_streamInfo->setOutputCount(m_mainOutputChannels + 2 * backslashes);
        m_streamInfo->setTempoValue(120.0);
    }

    // Asking for the router builds the whole DSP side.
    m_dsp = vesk::findInterface<veskPlugin::IDSPInterface>(m_instance, vesk::InterfaceId::Router);
    if (m_dsp)
        m_dsp->setStreamInfo(m_streamInfo);

    m_editor = vesk::findInterface<veskPlugin::IHXPIGUIInterface>(m_instance, vesk::InterfaceId::Editor);
    if (m_editor) {
        const int32 type = hostType();
        m_editor->storeValue(type == 0 || type == 4 ? 1 : 0);
    }
    m_midiInput = vesk::findInterface<veskPlugin::IMIDIInterface>(m_instance, vesk::InterfaceId::MidiInput);

    m_timer.start(context);

    tresult result = AudioEffectBase::initialize(context);
    if (result == kResultOk) {
        char name[16];
        for (int i = 1; i <= 2; ++i) {
            std::snprintf(name, sizeof name, "In%d", i);
            addAudioInput(name, SpeakerArr::kStereo);
        }
        for (int32_t k = 0; k < m_mainOutputChannels; ++k) {
            const int32_t channel[2] = {k, 1};
            if (m_dsp)
                m_dsp->setData(kAuxo, channel, 8);
        }
        addAudioOutput("MainOut1", mainOutputArrangement(m_mainOutputChannels));
        // Auxiliary outputs take their names from the '\'-separated text, from index 2 on.
        const std::string names = auxNames ? auxNames : "";
        std::size_t position = 2;
        for (int32 b = 1; b < m_outputBusCount; ++b) {
            std::string busName;
            if (position < names.size()) {
                const std::size_t end = names.find('\\', position);
                busName = names.substr(
                    position, std::min<std::size_t>(15, (end == std::string::npos ? names.size() : end) - position));
                position = end == std::string::npos ? names.size() : end + 2;
            }
            addAudioOutput(busName.c_str(), SpeakerArr::kStereo, kAux);
            for (int32_t c = 0; c < 2; ++c) {
                const int32_t channel[2] = {m_mainOutputChannels + 2 * (b - 1) + c, 1};
                if (m_dsp)
                    m_dsp->setData(kAuxo, channel, 8);
            }
        }
        addEventInput("Event Input", 16);
    }

    m_lastPlaying = 0;
    m_lastTempo = 0.0;
    m_lastBarLength = 0.0;
    if (m_editor)
        m_editor->getSize(&m_lastEditorWidth, &m_lastEditorHeight);

    m_dspParameterCount = m_dsp ? std::max<int32>(0, m_dsp->getParameterCount(false)) : 0;
    m_parameterCursors.assign(static_cast<std::size_t>(m_dspParameterCount + kCursorMargin), 0);
    m_eventOrder.assign(static_cast<std::size_t>(kOrderedEvents), {0, 0});
    m_valueScales.reset(new std::atomic<float>[static_cast<std::size_t>(m_dspParameterCount)]);
    for (int32 i = 0; i < m_dspParameterCount; ++i)
        m_valueScales[static_cast<std::size_t>(i)].store(1.0f, std::memory_order_relaxed);
    m_edits.reset(m_dspParameterCount);
    m_sameParameter.assign(static_cast<std::size_t>(m_dspParameterCount), -1);
    if (auto* router = dynamic_cast<Router*>(m_dsp))
        for (int32 i = 0; i < m_dspParameterCount; ++i)
            m_sameParameter[static_cast<std::size_t>(i)] = router->sameParameterIndex(i);

    // Only the VST 2 adapter offers vendor-specific host calls.
    if (IPtr<IVstHostVendorSpecific> vendor = queryInterfaceOf<IVstHostVendorSpecific>(context)) {
        if (auto* init = vesk::findInterface<IVeskVstVendorSpecificInitialization>(m_instance,
                                                                                   vesk::InterfaceId::VendorInit))
            result = init->initializeVendorSpecific(vendor.get());
    }

    bindControllers(context);
    // The controller the host connects (or connected already) learns which processor is ours.
    announceToPeer();
    // The host side is set up: the instance starts on its default preset. A state the host
    // restores afterwards replaces it.
    if (result == kResultOk)
        if (auto* post = dynamic_cast<veskPlugin::IPostInitInterface*>(m_instance))
            post->postInitialize();
    return result;
}

void VeskVstProcess::bindControllers(FUnknown* context)
{
    // The controller the host connected to this processor; one bound to it before a
    // terminate; else, where the context leaves no doubt, the one controller under it that
    // waits for a processor.
    std::vector<veskVst::IControllerPeer*> ours = hostTables::controllersBoundTo(this);
    if (veskVst::IControllerPeer* connected = hostTables::connectedControllerOf(this))
        ours.assign(1, connected);
    if (ours.empty()) {
        veskVst::IControllerPeer* waiting = nullptr;
        int count = 0;
        for (veskVst::IControllerPeer* controller : hostTables::controllersUnder(context))
            if (!hostTables::boundProcessorOf(controller) && !hostTables::connectedProcessorOf(controller)) {
                waiting = controller;
                ++count;
            }
        if (count == 1 && hostTables::soleUnclaimedProcessor(context) == this)
            ours.assign(1, waiting);
    }
    for (veskVst::IControllerPeer* controller : ours)
        controller->bindToProcessor(this);
}

void VeskVstProcess::announceToPeer()
{
    IConnectionPoint* peer = connectedPeer();
    if (!peer || !m_initialised)
        return;
    IPtr<IMessage> message = createMessage(hostContextHeld() ? hostContextHeld() : m_hostContext,
                                           veskVst::kProcessorMessage);
    if (!message)
        return;
    message->getAttributes()->setInt(veskVst::kTokenAttribute, static_cast<int64>(m_bindingToken));
    peer->notify(message.get());
}

tresult VeskVstProcess::connect(IConnectionPoint* other)
{
    const tresult result = AudioEffectBase::connect(other);
    if (result == kResultOk)
        announceToPeer();
    return result;
}

tresult VeskVstProcess::notify(IMessage* message)
{
    if (!message || !message->getMessageID() || std::strcmp(message->getMessageID(), veskVst::kControllerMessage) != 0)
        return AudioEffectBase::notify(message);
    int64 token = 0;
    IAttributeList* attributes = message->getAttributes();
    veskVst::IControllerPeer* controller = attributes
                                                   && attributes->getInt(veskVst::kTokenAttribute, token) == kResultOk
                                               ? hostTables::controllerWithToken(static_cast<uint64_t>(token))
                                               : nullptr;
    if (!controller)
        return kResultFalse;
    hostTables::noteConnection(this, controller);
    if (m_initialised && hostTables::isEntered(this))
        controller->bindToProcessor(this);
    return kResultOk;
}

tresult VeskVstProcess::terminate()
{
    tearDown();
    return AudioEffectBase::terminate();
}

void VeskVstProcess::tearDown()
{
    if (!m_initialised)
        return;
    m_timer.stop();
    // Edits still waiting reach the host before the instance goes.
    if (hostTables::isEntered(this))
        m_edits.drain([this](const HostEditQueue::Edit& e) { deliverToHost(e.kind, e.index, e.value); });
    // Controllers bound to this processor let go of the instance before it goes.
    for (veskVst::IControllerPeer* controller : hostTables::controllersBoundTo(this))
        controller->unbind();
    hostTables::removeProcessor(this);

    veskPlugin::CPlugin* instance = m_instance;
    m_instance = nullptr;
    m_dsp = nullptr;
    m_midiInput = nullptr;
    m_streamInfo = nullptr;
    m_editor = nullptr;
    instance->release();
    // The information object stays while any processor is entered.
    hostTables::releaseInformationObjectIfUnused();

    m_parameterCursors.clear();
    m_parameterCursors.shrink_to_fit();
    m_eventOrder.clear();
    m_eventOrder.shrink_to_fit();
    m_buffers.reset();
    m_inputCopy[0] = m_inputCopy[1] = m_spareOutput = m_foldRight = m_monoOutput = nullptr;
    m_inputFoldChannels = 0;
    m_hostInputChannels = nullptr;
    m_hostInputCount = 0;
    m_valueScales.reset();
    m_sameParameter.clear();
    m_dspParameterCount = 0;
    m_pendingResizes = 0;
    m_hostContext = nullptr;
    m_initialised = false;
}

// ---------------------------------------------------------------------------------------
// Set-up

tresult VeskVstProcess::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                           int32 numOuts)
{
    if (numIns == 2 && numOuts == m_outputBusCount) {
        const tresult result = AudioEffectBase::setBusArrangements(inputs, numIns, outputs, numOuts);
        if (result == kResultOk)
            takeInputArrangement(inputs[0]);
        return result;
    }
    // Hosts propose arrangements in turn until one is taken: a refusal is no failure.
    if (platform::tracesWanted()) {
        std::printf("numIns %d %d \n", numIns, 1);
        std::printf("numOuts %d %d \n", numOuts, m_outputBusCount);
    }
    return kResultFalse;
}

void VeskVstProcess::takeInputArrangement(SpeakerArrangement arrangement)
{
    // Stereo goes as it is, mono is heard on both sides (mapBuffers). Any other arrangement
    // is taken apart by speaker, its channels in the order of their speakers' bits: those
    // of the left side go left, of the right side right, the centres to both at -3 dB, the
    // low-frequency effects nowhere; a speaker this table does not know counts as a centre.
    m_inputFoldChannels = 0;
    if (!m_isSynthEffect || arrangement == SpeakerArr::kStereo || arrangement == SpeakerArr::kMono
        || (arrangement & (arrangement - 1)) == 0)
        return;
    constexpr uint64 kLeft = (1ull << 0) | (1ull << 4) | (1ull << 6) | (1ull << 9) | (1ull << 12) | (1ull << 15);
    constexpr uint64 kRight = (1ull << 1) | (1ull << 5) | (1ull << 7) | (1ull << 10) | (1ull << 14) | (1ull << 17);
    constexpr uint64 kLowFrequency = (1ull << 3) | (1ull << 18);
    constexpr float kCentre = 0.70710678f;
    int32 channel = 0;
    for (int bit = 0; bit < 64 && channel < kFoldedInputChannels; ++bit) {
        const uint64 speaker = 1ull << bit;
        if (!(arrangement & speaker))
            continue;
        float* share = m_inputFold[channel++];
        share[0] = speaker & kLeft ? 1.0f : speaker & (kRight | kLowFrequency) ? 0.0f : kCentre;
        share[1] = speaker & kRight ? 1.0f : speaker & (kLeft | kLowFrequency) ? 0.0f : kCentre;
    }
    m_inputFoldChannels = channel;
}

uint32 VeskVstProcess::getLatencySamples()
{
    if (!m_dsp)
        return 0;
    int32_t length = 0;
    const void* p = m_dsp->getData(kLtcy, &length);
    if (!p || length != 4)
        return 0;
    uint32 samples;
    std::memcpy(&samples, p, 4);
    return samples;
}

uint32 VeskVstProcess::getTailSamples()
{
    // The amplifier and the rotary cabinet ring on after the input or the last note ends
    // (to 70 dB down in a tenth of a second), and the engine's effects go on processing for
    // 0.2 s after their input fell silent. Hosts that bounce, freeze or suspend a plug-in on
    // silence would otherwise cut that ring off.
    constexpr double kTailSeconds = 0.2;
    const double rate = m_streamInfo ? m_streamInfo->getSampleRate() : processSetup().sampleRate;
    return rate > 0.0 ? static_cast<uint32>(std::ceil(rate * kTailSeconds)) : 0;
}

bool VeskVstProcess::settleRate(bool settled)
{
    auto* stream = dynamic_cast<veskPlugin::vqStreamInfo*>(m_streamInfo);
    if (!stream || stream->rateSettled() == settled)
        return false;
    stream->setRateSettled(settled);
    return true;
}

tresult VeskVstProcess::setupProcessing(ProcessSetup& setup)
{
    // A rate the instrument cannot play at is refused; the set-up stays as it was.
    if (!(setup.sampleRate >= kLowestRate && setup.sampleRate <= kHighestRate))
        return kResultFalse;
    if (m_streamInfo) {
        const auto rate = static_cast<float>(setup.sampleRate);
        const bool offline = setup.processMode > 1;
        bool changed = false;
        if (rate != m_streamInfo->getSampleRate()) {
            m_streamInfo->setSampleRate(rate);
            changed = true;
        }
        if (offline != m_streamInfo->isOffline()) {
            m_streamInfo->setOffline(offline);
            changed = true;
        }
        if (settleRate(true))
            changed = true;
        // The DSP prepares again for the new rate.
        if (changed && m_dsp)
            m_dsp->setStreamInfo(m_streamInfo);
    }
    if (setup.symbolicSampleSize != kSample32) {
        ProcessSetup kept = setup;
        kept.symbolicSampleSize = processSetup().symbolicSampleSize;
        storeProcessSetup(kept);
        return kResultFalse;
    }
    storeProcessSetup(setup);
    return kResultOk;
}

// A host activates the processor after each set-up and to reset it (block size changes,
// bounces, "reset plug-in"): the DSP starts again from its prepared state, so rotors, delay
// lines and voices do not carry over how long the instrument idled before.
tresult VeskVstProcess::setActive(TBool state)
{
    if (state && m_dsp && m_streamInfo) {
        settleRate(true);
        m_dsp->setStreamInfo(m_streamInfo);
    }
    const tresult result = AudioEffectBase::setActive(state);
    catchUpTick();
    return result;
}

uint32 VeskVstProcess::getProcessContextRequirements()
{
    return IProcessContextRequirements::kNeedProjectTimeMusic | IProcessContextRequirements::kNeedBarPositionMusic
           | IProcessContextRequirements::kNeedTempo | IProcessContextRequirements::kNeedTimeSignature
           | IProcessContextRequirements::kNeedTransportState;
}

int32 VeskVstProcess::hostType()
{
    IPtr<IVstHostType> type = queryInterfaceOf<IVstHostType>(m_hostContext);
    return type ? type->getHostType() : -1;
}

// ---------------------------------------------------------------------------------------
// Audio

tresult VeskVstProcess::process(ProcessData& data)
{
    platform::ScopedNoDenormals noDenormals;
    if (data.symbolicSampleSize != kSample32 || !m_buffers)
        return kResultFalse;
    const int32 numSamples = std::max<int32>(0, data.numSamples);
    mapBuffers(data);
    updateTransport(data.processContext);

    if (!m_dsp) {
        for (int32 i = 0; i < m_outputCount; ++i)
            if (m_hostOutput[i])
                std::memset(m_hostOutput[i], 0, sizeof(float) * static_cast<std::size_t>(numSamples));
        silenceUnfilled(data, numSamples);
        markSilence(data, numSamples);
        return kResultOk;
    }

    // Every queue is read from its first point.
    const int32 queues = data.inputParameterChanges ? std::min<int32>(data.inputParameterChanges->getParameterCount(),
                                                                      static_cast<int32>(m_parameterCursors.size()))
                                                    : 0;
    std::fill(m_parameterCursors.begin(), m_parameterCursors.begin() + std::max<int32>(0, queues), 0);

    orderEvents(data);
    int32 segmentStart = 0;
    int32 eventIndex = 0;
    for (;;) {
        const Item item = nextInputItem(data, eventIndex);
        if (!item.found)
            break;
        // Audio up to the item first, so that it takes effect at the next sample.
        if (item.offset >= segmentStart) {
            const int32 end = std::min(numSamples, item.offset);
            if (end > segmentStart) {
                renderSegment(segmentStart, end - segmentStart);
                segmentStart = end;
            }
        }
        applyItem(data, item, eventIndex);
    }
    if (segmentStart < numSamples)
        renderSegment(segmentStart, numSamples - segmentStart);

    sendOutputEvents(data);
    silenceUnfilled(data, numSamples);
    markSilence(data, numSamples);
    return kResultOk;
}

void VeskVstProcess::silenceUnfilled(ProcessData& data, int32 numSamples)
{
    // An arrangement with more channels than the DSP has (surround) leaves the rest to us:
    // the host's buffers hold whatever they held before.
    if (!data.outputs)
        return;
    const int32 lastAux = std::min(45 - (m_mainOutputChannels + 1) / 2, m_outputBusCount - 1);
    for (int32 b = 0; b < data.numOutputs; ++b) {
        const AudioBusBuffers& bus = data.outputs[b];
        if (!bus.channelBuffers32)
            continue;
        const int32 filled = b == 0 ? m_mainOutputChannels : b <= lastAux ? 2 : 0;
        for (int32 c = filled; c < bus.numChannels; ++c)
            if (float* x = bus.channelBuffers32[c])
                std::memset(x, 0, sizeof(float) * static_cast<std::size_t>(numSamples));
    }
}

void VeskVstProcess::markSilence(ProcessData& data, int32 numSamples)
{
    if (!data.outputs)
        return;
    for (int32 b = 0; b < data.numOutputs; ++b)
        data.outputs[b].silenceFlags = silentChannels(data.outputs[b], numSamples);
}

void VeskVstProcess::mapBuffers(ProcessData& data)
{
    // Inputs: the DSP always gets two channels.
    const AudioBusBuffers* in = data.numInputs > 0 && data.inputs ? &data.inputs[0] : nullptr;
    float** inChannels = in ? in->channelBuffers32 : nullptr;
    const int32 inCount = inChannels ? in->numChannels : 0;
    m_hostInput[0] = m_hostInput[1] = nullptr;
    m_hostInputChannels = inChannels;
    m_hostInputCount = inCount;
    if (m_inputFoldChannels > 0 && inCount >= 2) {
        // Surround and other arrangements: every speaker into the two copies.
        m_inputMode = InputMode::Fold;
    } else if (inCount >= 2 && inChannels[0] && inChannels[1]) {
        m_hostInput[0] = inChannels[0];
        m_hostInput[1] = inChannels[1];
        // The effect edition works on copies: the host may process in place.
        m_inputMode = m_isSynthEffect ? InputMode::Copy : InputMode::Direct;
    } else if (inCount >= 1 && inChannels[0]) {
        m_hostInput[0] = m_hostInput[1] = inChannels[0];
        m_inputMode = InputMode::Mono;
    } else {
        m_inputMode = InputMode::Silent;
    }

    // Outputs: the main bus's channels, then two per auxiliary bus; what the host does not
    // supply writes into the spare buffer.
    const AudioBusBuffers* outs = data.numOutputs > 0 ? data.outputs : nullptr;
    auto channel = [&](int32 bus, int32 c) -> float* {
        if (!outs || bus >= data.numOutputs || !outs[bus].channelBuffers32 || c >= outs[bus].numChannels)
            return nullptr;
        return outs[bus].channelBuffers32[c];
    };
    int32 n = 0;
    for (int32 c = 0; c < m_mainOutputChannels && n < kMaxOutputChannels; ++c)
        m_hostOutput[n++] = channel(0, c);
    // A mono main bus: the DSP's right side is mixed into it rather than lost.
    m_monoOutput = nullptr;
    if (m_mainOutputChannels == 2 && m_hostOutput[0] && outs && outs[0].numChannels == 1) {
        m_monoOutput = m_hostOutput[0];
        m_hostOutput[1] = nullptr;
    }
    const int32 lastAux = std::min(45 - (m_mainOutputChannels + 1) / 2, m_outputBusCount - 1);
    for (int32 b = 1; b <= lastAux && n + 2 <= kMaxOutputChannels; ++b) {
        m_hostOutput[n++] = channel(b, 0);
        m_hostOutput[n++] = channel(b, 1);
    }
    m_outputCount = n;
}

void VeskVstProcess::renderSegment(int32 start, int32 count)
{
    // One flags word per segment; a later chunk sees what the DSP made of it.
    m_processFlags = veskPlugin::ProcessFlag::ClearOutputs;
    int32 position = start;
    int32 remaining = count;
    while (remaining > 0) {
        const int32 chunk = remaining <= kMaxDspBlock ? remaining : kChunk;
        const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(chunk);
        float* inputs[2];
        for (int c = 0; c < 2; ++c) {
            switch (m_inputMode) {
            case InputMode::Direct: inputs[c] = const_cast<float*>(m_hostInput[c]) + position; break;
            case InputMode::Copy:
            case InputMode::Mono:
                std::memcpy(m_inputCopy[c], m_hostInput[c] + position, bytes);
                inputs[c] = m_inputCopy[c];
                break;
            case InputMode::Silent:
                std::memset(m_inputCopy[c], 0, bytes);
                inputs[c] = m_inputCopy[c];
                break;
            case InputMode::Fold: {
                float* copy = m_inputCopy[c];
                std::memset(copy, 0, bytes);
                const int32 channels = std::min(m_hostInputCount, m_inputFoldChannels);
                for (int32 ch = 0; ch < channels; ++ch) {
                    const float share = m_inputFold[ch][c];
                    const float* x = m_hostInputChannels[ch];
                    // A channel with no share is not read: a NaN there stays out.
                    if (share == 0.0f || !x)
                        continue;
                    x += position;
                    for (int32 i = 0; i < chunk; ++i)
                        copy[i] += share * x[i];
                }
                inputs[c] = copy;
                break;
            }
            }
        }
        float* outputs[kMaxOutputChannels];
        for (int32 i = 0; i < m_outputCount; ++i)
            outputs[i] = m_hostOutput[i] ? m_hostOutput[i] + position : m_spareOutput;
        if (m_monoOutput) {
            // Zeroed like a host buffer the DSP may add to: it is the same memory every chunk.
            std::memset(m_foldRight, 0, bytes);
            outputs[1] = m_foldRight;
        }
        m_dsp->process(inputs, outputs, chunk, &m_processFlags, 0);
        if (m_monoOutput) {
            float* mono = m_monoOutput + position;
            for (int32 i = 0; i < chunk; ++i)
                mono[i] = 0.5f * (mono[i] + m_foldRight[i]);
        }
        if (m_streamInfo)
            m_streamInfo->advance(chunk);
        position += chunk;
        remaining -= chunk;
    }
}

void VeskVstProcess::orderEvents(ProcessData& data)
{
    m_orderedEvents = 0;
    const int32 count = data.inputEvents ? data.inputEvents->getEventCount() : 0;
    const int32 ordered = std::min<int32>(count, static_cast<int32>(m_eventOrder.size()));
    bool sorted = true;
    for (int32 i = 0; i < ordered; ++i) {
        Event e{};
        const int32 offset = data.inputEvents->getEvent(i, e) == kResultOk ? e.sampleOffset : INT32_MIN;
        m_eventOrder[static_cast<std::size_t>(i)] = {offset, i};
        if (i > 0 && offset < m_eventOrder[static_cast<std::size_t>(i - 1)].first)
            sorted = false;
    }
    if (sorted)
        return;
    // Pairs compare by offset, then by list index: list order stays among equal offsets.
    std::sort(m_eventOrder.begin(), m_eventOrder.begin() + ordered);
    m_orderedEvents = ordered;
}

int32 VeskVstProcess::eventInList(int32 eventIndex) const
{
    return eventIndex < m_orderedEvents ? m_eventOrder[static_cast<std::size_t>(eventIndex)].second : eventIndex;
}

VeskVstProcess::Item VeskVstProcess::nextInputItem(ProcessData& data, int32 eventIndex)
{
    Item item;
    if (data.inputEvents && eventIndex < data.inputEvents->getEventCount()) {
        Event e{};
        // An event the list cannot give is still an item (applied at once as nothing), so
        // that the walk moves past it.
        item.offset = data.inputEvents->getEvent(eventInList(eventIndex), e) == kResultOk ? e.sampleOffset : INT32_MIN;
        item.found = true;
        item.isEvent = true;
    }
    if (!data.inputParameterChanges)
        return item;
    const int32 queues = std::min<int32>(data.inputParameterChanges->getParameterCount(),
                                         static_cast<int32>(m_parameterCursors.size()));
    for (int32 i = 0; i < queues; ++i) {
        IParamValueQueue* queue = data.inputParameterChanges->getParameterData(i);
        const int32 cursor = m_parameterCursors[static_cast<std::size_t>(i)];
        if (!queue || cursor < 0 || cursor >= queue->getPointCount())
            continue;
        int32 offset = 0;
        ParamValue value = 0.0;
        if (queue->getPoint(cursor, offset, value) != kResultOk) {
            // A point the queue cannot give ends that queue for this block.
            m_parameterCursors[static_cast<std::size_t>(i)] = queue->getPointCount();
            continue;
        }
        // Strictly earlier only: at equal offsets the event and the lower queue come first.
        if (!item.found || offset < item.offset) {
            item.offset = offset;
            item.found = true;
            item.isEvent = false;
            item.queue = i;
            item.id = queue->getParameterId();
            item.value = static_cast<float>(value);
        }
    }
    return item;
}

void VeskVstProcess::applyItem(ProcessData& data, const Item& item, int32& eventIndex)
{
    if (item.isEvent) {
        Event e{};
        if (data.inputEvents->getEvent(eventInList(eventIndex), e) == kResultOk)
            applyEvent(e);
        ++eventIndex;
        return;
    }
    ++m_parameterCursors[static_cast<std::size_t>(item.queue)];
    applyParameter(item.id, item.value);
}

void VeskVstProcess::applyEvent(const Event& event)
{
    if (!m_midiInput)
        return;
    uint8_t message[4] = {0, 0, 0, 0};
    switch (event.type) {
    case Event::kNoteOnEvent:
        if (!playableNote(event.noteOn.channel, event.noteOn.pitch) || std::isnan(event.noteOn.velocity))
            return;
        message[0] = static_cast<uint8_t>(0x90 + event.noteOn.channel);
        message[1] = static_cast<uint8_t>(event.noteOn.pitch);
        // Velocity 0 would make the note-on a release.
        message[2] = std::max<uint8_t>(1, midiDataByte(event.noteOn.velocity, 127.0));
        break;
    case Event::kNoteOffEvent:
        if (!playableNote(event.noteOff.channel, event.noteOff.pitch))
            return;
        message[0] = static_cast<uint8_t>(0x80 + event.noteOff.channel);
        message[1] = static_cast<uint8_t>(event.noteOff.pitch);
        break;
    case Event::kPolyPressureEvent:
        if (!playableNote(event.polyPressure.channel, event.polyPressure.pitch)
            || std::isnan(event.polyPressure.pressure))
            return;
        message[0] = static_cast<uint8_t>(0xA0 + event.polyPressure.channel);
        message[1] = static_cast<uint8_t>(event.polyPressure.pitch);
        message[2] = midiDataByte(event.polyPressure.pressure, 127.0);
        break;
    case Event::kDataEvent:
        // A complete system-exclusive message, from F0 to F7, is passed as it is.
        if (event.data.type == DataEvent::kMidiSysEx && event.data.bytes && event.data.size >= 2
            && event.data.bytes[0] == 0xF0 && event.data.bytes[event.data.size - 1] == 0xF7)
            m_midiInput->midiEvent(event.data.bytes, 0, true);
        return;
    default: return;
    }
    m_midiInput->midiEvent(message, 0, true);
}

void VeskVstProcess::applyParameter(ParamID id, float value)
{
    const auto p = static_cast<int32>(id);
    if (p < 0)
        return;
    if (p < m_dspParameterCount) {
        m_dsp->setParameter(p, value * valueScale(p));
        return;
    }
    // A program selection loads a preset: that is the tick's work, on the UI thread.
    if (p == veskVst::kProgramChangeParameterId) {
        m_programChangeValue.store(value, std::memory_order_relaxed);
        m_programChangePending.store(true, std::memory_order_release);
        return;
    }
    // Ids the controller does not publish are ignored.
    if (p < kMidiControllerBase || p > kMidiControllerLast || !m_midiInput)
        return;
    const int32 r = p - kMidiControllerBase;
    const int32 channel = r / kControllersPerChannel;
    const int32 k = r % kControllersPerChannel;
    uint8_t message[4] = {0, 0, 0, 0};
    if (k == kPitchBend) {
        const double v = std::isfinite(value) ? std::min(1.0, std::max(0.0, static_cast<double>(value))) : 0.0;
        const int t = static_cast<int>(v * 16383.0);
        message[0] = static_cast<uint8_t>(0xE0 + channel);
        message[1] = static_cast<uint8_t>(t & 0x7F);
        message[2] = static_cast<uint8_t>((t >> 7) & 0x7F);
    } else if (k == kAfterTouch) {
        message[0] = static_cast<uint8_t>(0xD0 + channel);
        message[1] = midiDataByte(value, 127.0);
    } else {
        message[0] = static_cast<uint8_t>(0xB0 + channel);
        message[1] = static_cast<uint8_t>(k);
        message[2] = midiDataByte(value, 127.0);
    }
    m_midiInput->midiEvent(message, 0, true);
}

void VeskVstProcess::updateTransport(const ProcessContext* context)
{
    // No context: the block runs without a transport update.
    if (!context || !m_streamInfo)
        return;
    const uint32 state = context->state;

    // Only fields the host marks valid are used; a zero tempo or time signature would make
    // the derived lengths infinite, so the last good value stays.
    double barLength = m_lastBarLength > 0.0 ? m_lastBarLength : m_streamInfo->getBarLength();
    if ((state & ProcessContext::kTimeSigValid) && context->timeSigNumerator > 0 && context->timeSigDenominator > 0)
        barLength = 4.0 / context->timeSigDenominator * context->timeSigNumerator;
    if (!(barLength > 0.0) || !std::isfinite(barLength))
        barLength = 4.0;
    double tempo = m_lastTempo;
    if ((state & ProcessContext::kTempoValid) && context->tempo > 0.0 && std::isfinite(context->tempo))
        tempo = context->tempo;
    const int32 playing = static_cast<int32>(state & ProcessContext::kPlaying);

    uint32_t flags = 0;
    if (playing && !m_lastPlaying) {
        m_streamInfo->setPlaying(true);
        flags = veskPlugin::TransportFlag::Started;
    } else if (!playing && m_lastPlaying) {
        m_streamInfo->setPlaying(false);
        flags = veskPlugin::TransportFlag::Stopped;
    }
    if (tempo != m_lastTempo && tempo > 0.0) {
        m_streamInfo->setTempo(tempo);
        flags |= veskPlugin::TransportFlag::TempoChanged;
    }
    if (std::fabs(barLength - m_lastBarLength) > 0.001) {
        m_streamInfo->setBarLength(barLength);
        flags |= veskPlugin::TransportFlag::BarLengthChanged;
    }
    m_lastTempo = tempo;
    m_lastBarLength = barLength;
    m_lastPlaying = playing;

    double jump = 0.0;
    const double projectTime = context->projectTimeMusic;
    if (playing && (state & ProcessContext::kProjectTimeMusicValid) && std::isfinite(projectTime)) {
        double barOffset = 0.0;
        if ((state & ProcessContext::kBarPositionValid) && std::isfinite(context->barPositionMusic)) {
            barOffset = context->barPositionMusic - std::trunc(projectTime / barLength) * barLength;
            if (barOffset < 0.0)
                barOffset -= std::floor(barOffset / barLength) * barLength;
        }
        const double expected = m_streamInfo->getPosition() - m_streamInfo->getBarStart();
        jump = (projectTime - barOffset) - expected;
        m_streamInfo->setPosition(projectTime);
        m_streamInfo->setBarStart(barOffset);
        if (std::fabs(jump) > 0.1)
            flags |= veskPlugin::TransportFlag::PositionJumped;
    }
    if (flags && m_dsp)
        m_dsp->transportChanged(flags, (flags & veskPlugin::TransportFlag::PositionJumped) ? jump : 0.0);
}

void VeskVstProcess::sendOutputEvents(ProcessData& data)
{
    if (!m_midiInput || !data.outputEvents)
        return;
    const int32 numSamples = std::max<int32>(0, data.numSamples);
    for (int32 position = 0;; ++position) {
        int32_t length = 0;
        int32_t offset = 0;
        const uint8_t* m = m_midiInput->getMidiOutput(position, numSamples, &length, &offset);
        if (!m || length <= 0)
            break;
        if (length < 3 || (m[0] != 0x90 && m[0] != 0x80))
            continue; // only notes on channel 1 go back to the host
        Event e{};
        e.busIndex = 0;
        e.sampleOffset = offset;
        e.ppqPosition = 0.0;
        e.flags = 0;
        if (m[0] == 0x90) {
            e.type = Event::kNoteOnEvent;
            e.noteOn.channel = 0;
            e.noteOn.pitch = m[1];
            e.noteOn.tuning = 0.0f;
            e.noteOn.velocity = m[2] / 127.0f;
            e.noteOn.length = -1;
            e.noteOn.noteId = -1;
        } else {
            e.type = Event::kNoteOffEvent;
            e.noteOff.channel = 0;
            e.noteOff.pitch = m[1];
            e.noteOff.velocity = m[2] / 127.0f;
            e.noteOff.noteId = -1;
            e.noteOff.tuning = 0.0f;
        }
        data.outputEvents->addEvent(e);
    }
}

float VeskVstProcess::valueScale(int32_t index) const
{
    if (index < 0 || index >= m_dspParameterCount || !m_valueScales)
        return 1.0f;
    return m_valueScales[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

void VeskVstProcess::setValueScale(int32_t index, float scale)
{
    if (index >= 0 && index < m_dspParameterCount && m_valueScales)
        m_valueScales[static_cast<std::size_t>(index)].store(scale > 0.0f ? scale : 1.0f, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// State

tresult VeskVstProcess::getState(IBStream* stream)
{
    if (!stream || !m_instance || !m_dsp)
        return kResultFalse;
    // What the idle path still holds (a program chosen on the audio thread) is saved too.
    catchUpTick();
    return veskVst::writeInstanceState(stream, m_instance, m_dsp, m_editor) ? kResultOk : kResultFalse;
}

tresult VeskVstProcess::setState(IBStream* stream)
{
    if (!stream || !m_instance || !m_dsp)
        return kResultFalse;
    const std::vector<int32_t> ids = veskVst::dspDataIds(m_dsp);
    veskVst::HostState state;
    // A damaged state is refused whole, before anything reaches the DSP: the stream, and
    // every chunk in it as the instance would read it.
    if (!veskVst::readHostState(stream, static_cast<int32_t>(ids.size()), state))
        return kResultFalse;
    veskVst::NewerChunk newer;
    switch (veskVst::checkStateChunks(m_instance, kChna, state, ids, &newer)) {
    case veskPlugin::ChunkCheck::Damaged: return kResultFalse;
    case veskPlugin::ChunkCheck::Incompatible:
        // From a newer version: nothing is applied; the instance shows why when handed the
        // newer chunk, of which it loads nothing. A compatible chunk beside it would load.
        veskVst::applyInstanceChunk(m_instance, newer.id, *newer.bytes);
        return kResultFalse;
    case veskPlugin::ChunkCheck::Accepted: break;
    }

    m_dsp->setData(kSess, nullptr, 0);
    veskVst::applyInstanceChunk(m_instance, kChna, state.instanceChunk);
    veskVst::applyInstanceChunk(m_instance, kMidi, state.midiChunk);
    if (m_editor && !state.editorState.empty())
        m_editor->setEditorState(state.editorState.data(), static_cast<int32_t>(state.editorState.size()), false);
    for (std::size_t i = 0; i < state.dataBlocks.size(); ++i)
        veskVst::applyInstanceChunk(m_instance, ids[i], state.dataBlocks[i]);
    // The values come last, so they win over what a chunk carried.
    for (std::size_t i = 0; i < state.values.size(); ++i)
        m_dsp->setParameter(static_cast<int32_t>(i), state.values[i]);
    m_instance->setChunk(static_cast<uint32_t>(kPlfi), nullptr, 0);
    // The restored program loads on the idle path: at once, not when a tick next comes.
    catchUpTick();
    return kResultOk;
}

void VeskVstProcess::catchUpTick()
{
    if (vesk::isUiThread())
        m_timer.catchUp();
}

// ---------------------------------------------------------------------------------------
// Toward the host

void VeskVstProcess::toHost(HostEditQueue::Kind kind, int32_t index, float value)
{
    if (vesk::isUiThread())
        deliverToHost(kind, index, value);
    else
        m_edits.push(kind, index, value);
}

void VeskVstProcess::deliverToHost(HostEditQueue::Kind kind, int32_t index, float value)
{
    deliverOneToHost(kind, index, value);
    // The other host parameter of the same value changed with it: a host that shows or
    // records that one learns of it too.
    const int32_t same = index >= 0 && index < static_cast<int32_t>(m_sameParameter.size())
                             ? m_sameParameter[static_cast<std::size_t>(index)]
                             : -1;
    if (same >= 0)
        deliverOneToHost(kind, same, value);
}

void VeskVstProcess::deliverOneToHost(HostEditQueue::Kind kind, int32_t index, float value)
{
    veskVst::IControllerPeer* controller = hostTables::controllerOf(this);
    IComponentHandler* handler = controller ? controller->componentHandler() : nullptr;
    if (!handler)
        return;
    switch (kind) {
    case HostEditQueue::Kind::Begin: handler->beginEdit(static_cast<ParamID>(index)); break;
    case HostEditQueue::Kind::Perform: {
        const float scale = controller->valueScale(index);
        handler->performEdit(static_cast<ParamID>(index), static_cast<double>(value / (scale > 0.0f ? scale : 1.0f)));
        break;
    }
    case HostEditQueue::Kind::End: handler->endEdit(static_cast<ParamID>(index)); break;
    }
}

void VeskVstProcess::beginEdit(int32_t index)
{
    if (index >= 0)
        toHost(HostEditQueue::Kind::Begin, index);
}

void VeskVstProcess::performEdit(int32_t index, float value)
{
    if (index < 0)
        return;
    if (m_dsp)
        m_dsp->setParameter(index, value);
    toHost(HostEditQueue::Kind::Perform, index, value);
}

void VeskVstProcess::endEdit(int32_t index)
{
    if (index >= 0)
        toHost(HostEditQueue::Kind::End, index);
}

bool VeskVstProcess::acceptsAutomationRequests(int32_t) { return false; }

void VeskVstProcess::programNameChanged(const char* name)
{
    veskVst::IControllerPeer* controller = hostTables::controllerOf(this);
    if (!controller)
        return;
    // The plain list takes the name; a list of presets follows the new current one.
    controller->renamePlainProgram(name);
    programListChanged();
}

void VeskVstProcess::programListChanged()
{
    veskVst::IControllerPeer* controller = hostTables::controllerOf(this);
    if (!controller)
        return;
    controller->buildProgramList();
    // The VST 2 adapter keeps its own current program, which its host reads back.
    auto* change = vesk::findInterface<veskPlugin::IProgramChangeInterface>(m_instance,
                                                                            vesk::InterfaceId::ProgramChange);
    IPtr<IVstSetCurrentProgram> current = queryInterfaceOf<IVstSetCurrentProgram>(m_hostContext);
    if (change && current)
        current->setCurrentProgram(change->currentProgram());
    if (IComponentHandler* handler = controller->componentHandler())
        handler->restartComponent(kParamTitlesChanged);
}

bool VeskVstProcess::setData(int32_t id, const void* data, int32_t length)
{
    if (id != kResz || !data || length < 8)
        return false;
    int32_t size[2];
    std::memcpy(size, data, sizeof size);
    // The sister hosts of type 0 resize at once through the VST 2 callback; everywhere else
    // the tick carries it out on the UI thread.
    if (hostType() == 0) {
        if (m_vst2HostCallback)
            m_vst2HostCallback(m_vst2Effect, kAudioMasterSizeWindow, size[0], size[1], nullptr, 0.0f);
    } else if (m_editor) {
        ++m_pendingResizes;
    }
    return false;
}

void VeskVstProcess::childParameterChanged(veskPlugin::IDSPInterface*, int32_t index, float value)
{
    if (index < 0)
        return;
    if (m_dsp) {
        m_dsp->setParameter(index, value);
        if (!m_dsp->isParameterAutomatable(index))
            return;
    }
    toHost(HostEditQueue::Kind::Perform, index, value);
}

void VeskVstProcess::childNotice(veskPlugin::IDSPInterface*, int32_t) {}

int32 VeskVstProcess::canDo(const char* text)
{
    if (text && strcasecmp(text, "hasQorExtensions") == 0)
        return kVst2Answer;
    return m_dsp ? m_dsp->reserved10() : 0;
}

intptr_t VeskVstProcess::vendorSpecific(int32 code, intptr_t, void*, float option)
{
    if ((code == kQorCode || code == kQorCodeUpper) && option == 1.0f)
        return kVst2Answer;
    return m_dsp ? m_dsp->reserved11() : 0;
}

// ---------------------------------------------------------------------------------------
// The tick

void VeskVstProcess::onTick()
{
    if (!m_instance || !hostTables::isEntered(this))
        return;
    m_edits.drain([this](const HostEditQueue::Edit& e) { deliverToHost(e.kind, e.index, e.value); });
    if (m_programChangePending.exchange(false, std::memory_order_acq_rel))
        if (veskVst::IControllerPeer* controller = hostTables::controllerOf(this))
            controller->selectProgramByValue(m_programChangeValue.load(std::memory_order_relaxed));
    m_instance->timerTick();
    m_instance->guiIdle();
    // At most one resize per tick.
    if (m_pendingResizes > 0 && m_editor) {
        int32_t width = 0;
        int32_t height = 0;
        m_editor->getSize(&width, &height);
        veskVst::IControllerPeer* controller = hostTables::controllerOf(this);
        if (veskVst::IHostWindowResizer* view = controller ? controller->attachedView() : nullptr)
            view->resizeHostWindow(width, height, m_lastEditorWidth, m_lastEditorHeight);
        --m_pendingResizes;
        m_lastEditorWidth = width;
        m_lastEditorHeight = height;
    }
}

} // namespace Steinberg::Vst
