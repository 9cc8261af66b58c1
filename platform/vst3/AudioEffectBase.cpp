/*
 * Keeps the host-facing bookkeeping of an audio processor object: reference count, bus lists, host
 * context, peer and processing set-up. Buses are declared through the add functions, and host
 * calls then reach a single bus through one checked lookup by media type, direction and index. For
 * audio buses the channel count is derived from the speaker arrangement and rewritten with it, so
 * the two agree. initialize takes the context; terminate drops buses, peer and context, after
 * which initialize is accepted again.
 */
#include "platform/vst3/AudioEffectBase.h"

#include "platform/vst3/strings.h"

#include <cstring>

namespace Steinberg::Vst {

namespace {

AudioEffectBase::Bus makeBus(MediaType mediaType, BusDirection dir, const char* name, int32 channels, BusType type,
                             uint32 flags, SpeakerArrangement arrangement)
{
    AudioEffectBase::Bus bus{};
    bus.info.mediaType = mediaType;
    bus.info.direction = dir;
    bus.info.channelCount = channels;
    // A null name is stored as an empty text.
    copyText16(bus.info.name, name ? name : "");
    bus.info.busType = type;
    bus.info.flags = flags;
    bus.arrangement = arrangement;
    // Starts inactive even when flags holds kDefaultActive; activateBus records the host's choice
    // later.
    bus.active = false;
    return bus;
}

int32 channelCountOf(SpeakerArrangement arrangement)
{
    int32 count = 0;
    // Each pass clears the lowest set bit, so the loop runs once per speaker: 0b1011 becomes
    // 0b1010, then 0b1000, then 0, which counts 3. An empty arrangement gives 0 channels.
    for (; arrangement; arrangement &= arrangement - 1)
        ++count;
    return count;
}

} // namespace

AudioEffectBase::AudioEffectBase() = default;

AudioEffectBase::~AudioEffectBase() = default;

// Does no checking: any type but kAudio falls to the event lists and any direction but kInput to
// the outputs. Callers that pass on host values must check both first, as bus and getBusCount do.
std::vector<AudioEffectBase::Bus>& AudioEffectBase::busList(MediaType type, BusDirection dir)
{
    if (type == kAudio)
        return dir == kInput ? m_audioInputs : m_audioOutputs;
    return dir == kInput ? m_eventInputs : m_eventOutputs;
}

// The reference points into the vector, so the next addAudioInput may reallocate and leave it
// dangling; finish with it before adding another bus. The same holds for the other three add
// functions.
AudioEffectBase::Bus& AudioEffectBase::addAudioInput(const char* name, SpeakerArrangement arrangement, BusType type,
                                                     uint32 flags)
{
    m_audioInputs.push_back(makeBus(kAudio, kInput, name, channelCountOf(arrangement), type, flags, arrangement));
    return m_audioInputs.back();
}

AudioEffectBase::Bus& AudioEffectBase::addAudioOutput(const char* name, SpeakerArrangement arrangement, BusType type,
                                                      uint32 flags)
{
    m_audioOutputs.push_back(makeBus(kAudio, kOutput, name, channelCountOf(arrangement), type, flags, arrangement));
    return m_audioOutputs.back();
}

// Event buses have no speakers to count, so the caller gives the channel count and the arrangement
// stays kEmpty.
AudioEffectBase::Bus& AudioEffectBase::addEventInput(const char* name, int32 channels, BusType type, uint32 flags)
{
    m_eventInputs.push_back(makeBus(kEvent, kInput, name, channels, type, flags, SpeakerArr::kEmpty));
    return m_eventInputs.back();
}

AudioEffectBase::Bus& AudioEffectBase::addEventOutput(const char* name, int32 channels, BusType type, uint32 flags)
{
    m_eventOutputs.push_back(makeBus(kEvent, kOutput, name, channels, type, flags, SpeakerArr::kEmpty));
    return m_eventOutputs.back();
}

// Ends the life of each Bus, so references from the add functions and pointers from bus are
// invalid afterwards.
void AudioEffectBase::removeAllBuses()
{
    m_audioInputs.clear();
    m_audioOutputs.clear();
    m_eventInputs.clear();
    m_eventOutputs.clear();
}

const AudioEffectBase::Bus* AudioEffectBase::bus(MediaType type, BusDirection dir, int32 index) const
{
    if ((type != kAudio && type != kEvent) || (dir != kInput && dir != kOutput))
        return nullptr;
    // The const_cast only lets this const method reuse busList; the result is bound to a const
    // reference and nothing is modified.
    const auto& list = const_cast<AudioEffectBase*>(this)->busList(type, dir);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size())
        return nullptr;
    return &list[static_cast<std::size_t>(index)];
}

// FUnknown is reached by way of IComponent because several bases lead to it and a direct
// conversion would be ambiguous. Keeping to one path also gives the same FUnknown pointer on each
// query, which hosts may compare to tell whether two interfaces belong to one object.
tresult AudioEffectBase::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (answerInterface<IComponent>(this, iid, obj) || answerInterface<IPluginBase, IComponent>(this, iid, obj)
        || answerInterface<IAudioProcessor>(this, iid, obj)
        || answerInterface<IProcessContextRequirements>(this, iid, obj)
        || answerInterface<IConnectionPoint>(this, iid, obj) || answerInterface<FUnknown, IComponent>(this, iid, obj))
        return kResultOk;
    return kNoInterface;
}

uint32 AudioEffectBase::addRef() { return m_refs.retain(); }

uint32 AudioEffectBase::release()
{
    // The count is copied to a local because m_refs no longer exists once delete this has run.
    const uint32 count = m_refs.drop();
    if (count == 0)
        delete this;
    return count;
}

tresult AudioEffectBase::initialize(FUnknown* context)
{
    // A held context is the mark of an initialised object, so a second call is refused until
    // terminate clears it.
    if (m_hostContext)
        return kResultFalse;
    m_hostContext = IPtr<FUnknown>(context);
    return kResultOk;
}

tresult AudioEffectBase::terminate()
{
    // A derived class that declares its buses in initialize has to do so again after this. The
    // active and processing flags and the set-up are not reset here.
    removeAllBuses();
    m_peer = nullptr;
    m_hostContext = nullptr;
    return kResultOk;
}

tresult AudioEffectBase::getControllerClassId(TUID classId)
{
    if (!classId)
        return kInvalidArgument;
    // The id is copied out in either case; kResultFalse then says that it still equals the
    // value-initialised Uid the member starts with. The size comes from the type TUID, since
    // classId is a pointer here and its own sizeof would be the pointer's.
    std::memcpy(classId, m_controllerClass.data(), sizeof(TUID));
    const Uid none{};
    return m_controllerClass == none ? kResultFalse : kResultOk;
}

tresult AudioEffectBase::setIoMode(IoMode) { return kNotImplemented; }

int32 AudioEffectBase::getBusCount(MediaType type, BusDirection dir)
{
    if ((type != kAudio && type != kEvent) || (dir != kInput && dir != kOutput))
        return 0;
    return static_cast<int32>(busList(type, dir).size());
}

tresult AudioEffectBase::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info)
{
    const Bus* b = bus(type, dir, index);
    if (!b)
        return kInvalidArgument;
    info = b->info;
    return kResultOk;
}

tresult AudioEffectBase::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult AudioEffectBase::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    const Bus* b = bus(type, dir, index);
    if (!b)
        return kInvalidArgument;
    // bus answers a pointer to const, but the Bus lives in this object's own non-const vector, so
    // casting the const away is allowed.
    const_cast<Bus*>(b)->active = state != 0;
    return kResultOk;
}

tresult AudioEffectBase::setActive(TBool state)
{
    m_active = state != 0;
    return kResultOk;
}

tresult AudioEffectBase::setState(IBStream*) { return kNotImplemented; }

tresult AudioEffectBase::getState(IBStream*) { return kNotImplemented; }

tresult AudioEffectBase::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                            int32 numOuts)
{
    // All checks come before the first write, so a refusal leaves the buses as they were. Null
    // arrays are accepted when their count is 0. Fewer arrangements than buses are fine: with two
    // inputs and numIns 1, input 0 changes and input 1 keeps its arrangement.
    if (numIns < 0 || numOuts < 0 || static_cast<std::size_t>(numIns) > m_audioInputs.size()
        || static_cast<std::size_t>(numOuts) > m_audioOutputs.size() || (numIns > 0 && !inputs)
        || (numOuts > 0 && !outputs))
        return kResultFalse;
    for (int32 i = 0; i < numIns; ++i) {
        m_audioInputs[static_cast<std::size_t>(i)].arrangement = inputs[i];
        // getBusInfo reports this stored count, so it has to follow the arrangement.
        m_audioInputs[static_cast<std::size_t>(i)].info.channelCount = channelCountOf(inputs[i]);
    }
    for (int32 i = 0; i < numOuts; ++i) {
        m_audioOutputs[static_cast<std::size_t>(i)].arrangement = outputs[i];
        m_audioOutputs[static_cast<std::size_t>(i)].info.channelCount = channelCountOf(outputs[i]);
    }
    return kResultOk;
}

tresult AudioEffectBase::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    const Bus* b = bus(kAudio, dir, index);
    if (!b)
        return kInvalidArgument;
    arr = b->arrangement;
    return kResultOk;
}

tresult AudioEffectBase::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 AudioEffectBase::getLatencySamples() { return 0; }

tresult AudioEffectBase::setupProcessing(ProcessSetup& setup)
{
    // Goes through the virtual canProcessSampleSize, so an override that accepts more sample sizes
    // widens this method too. A refused set-up leaves the earlier one in place.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    m_processSetup = setup;
    return kResultOk;
}

tresult AudioEffectBase::setProcessing(TBool state)
{
    m_processing = state != 0;
    return kResultOk;
}

uint32 AudioEffectBase::getTailSamples() { return kNoTail; }

uint32 AudioEffectBase::getProcessContextRequirements() { return 0; }

tresult AudioEffectBase::connect(IConnectionPoint* other)
{
    if (!other)
        return kInvalidArgument;
    // Holds one peer at a time; another is accepted only after disconnect or terminate.
    if (m_peer)
        return kResultFalse;
    m_peer = IPtr<IConnectionPoint>(other);
    return kResultOk;
}

tresult AudioEffectBase::disconnect(IConnectionPoint* other)
{
    // Compares interface addresses, so the caller must pass the same pointer it gave to connect.
    if (!m_peer || m_peer.get() != other)
        return kResultFalse;
    m_peer = nullptr;
    return kResultOk;
}

tresult AudioEffectBase::notify(IMessage*) { return kResultFalse; }

} // namespace Steinberg::Vst
