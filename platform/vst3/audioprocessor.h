/*
 * Declares the binary contract by which a host drives audio processing: plain records that cross
 * the module boundary and the abstract interfaces that take them. The host fixes the block format
 * with a ProcessSetup, then passes a ProcessData to process for each block, carrying its buses,
 * parameter changes, events and timing. The static assertions pin the size and offsets of these
 * records, so a change that would break hosts stops the build. A separate interface lets a
 * processor say which timing fields it reads.
 */
#pragma once
// IAudioProcessor and the records of one processing call.

#include "platform/vst3/component.h"
#include "platform/vst3/events.h"
#include "platform/vst3/parameterchanges.h"
#include "platform/vst3/processcontext.h"

#include <cstddef>

namespace Steinberg::Vst {

using SpeakerArrangement = uint64;
using Speaker = uint64;
using Sample32 = float;
using Sample64 = double;

namespace SpeakerArr {
constexpr SpeakerArrangement kEmpty = 0;
// Mono is a speaker bit of its own, not the left bit of kStereo, so the two arrangements share no
// bits.
constexpr SpeakerArrangement kMono = 1u << 19;
// Each set bit stands for one speaker, so the number of set bits is the channel count: 0x3 has
// two.
constexpr SpeakerArrangement kStereo = 0x3; // left | right
} // namespace SpeakerArr

enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };

// Special answers of getTailSamples; other values are a length in samples.
constexpr uint32 kNoTail = 0;
constexpr uint32 kInfiniteTail = 0xFFFFFFFF;

// Valid until the next setupProcessing. maxSamplesPerBlock is the upper bound for numSamples in
// the process calls that follow, so buffers can be sized from it beforehand.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    uint64 silenceFlags; // bit i: channel i is silent
    // Both members share the same storage, and symbolicSampleSize of the call decides which one to
    // read: kSample32 means channelBuffers32. Either one is an array of numChannels pointers, one
    // for each channel.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

// The record and what it points to belong to the host and hold only for the duration of the
// process call.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples; // 0: the host only flushes parameters
    int32 numInputs;  // audio buses, not channels
    int32 numOutputs;
    AudioBusBuffers* inputs; // may be null when numInputs is 0
    AudioBusBuffers* outputs;
    // Hosts may leave the parameter, event and context pointers null, so test each before use.
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// Three int32 fields end at byte 12, and four bytes of padding bring the 8-byte sampleRate to 16,
// which makes 24 in all.
static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8, "ProcessSetup layout");
static_assert(offsetof(ProcessSetup, processMode) == 0, "ProcessSetup::processMode");
static_assert(offsetof(ProcessSetup, symbolicSampleSize) == 4, "ProcessSetup::symbolicSampleSize");
static_assert(offsetof(ProcessSetup, maxSamplesPerBlock) == 8, "ProcessSetup::maxSamplesPerBlock");
static_assert(offsetof(ProcessSetup, sampleRate) == 16, "ProcessSetup::sampleRate");

static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8, "AudioBusBuffers layout");
static_assert(offsetof(AudioBusBuffers, numChannels) == 0, "AudioBusBuffers::numChannels");
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8, "AudioBusBuffers::silenceFlags");
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16, "AudioBusBuffers::channelBuffers32");
// Same offset as channelBuffers32, because the two are members of one union.
static_assert(offsetof(AudioBusBuffers, channelBuffers64) == 16, "AudioBusBuffers::channelBuffers64");

// Five int32 fields take 20 bytes, padding fills up to 24, and seven 8-byte pointers follow: 24 +
// 7 * 8 = 80. The figures hold for 64-bit pointers only.
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8, "ProcessData layout");
static_assert(offsetof(ProcessData, processMode) == 0, "ProcessData::processMode");
static_assert(offsetof(ProcessData, symbolicSampleSize) == 4, "ProcessData::symbolicSampleSize");
static_assert(offsetof(ProcessData, numSamples) == 8, "ProcessData::numSamples");
static_assert(offsetof(ProcessData, numInputs) == 12, "ProcessData::numInputs");
static_assert(offsetof(ProcessData, numOutputs) == 16, "ProcessData::numOutputs");
static_assert(offsetof(ProcessData, inputs) == 24, "ProcessData::inputs");
static_assert(offsetof(ProcessData, outputs) == 32, "ProcessData::outputs");
static_assert(offsetof(ProcessData, inputParameterChanges) == 40, "ProcessData::inputParameterChanges");
static_assert(offsetof(ProcessData, outputParameterChanges) == 48, "ProcessData::outputParameterChanges");
static_assert(offsetof(ProcessData, inputEvents) == 56, "ProcessData::inputEvents");
static_assert(offsetof(ProcessData, outputEvents) == 64, "ProcessData::outputEvents");
static_assert(offsetof(ProcessData, processContext) == 72, "ProcessData::processContext");

// Hosts call these methods by their position in the virtual table, so their order and signatures
// must not change.
class IAudioProcessor : public FUnknown {
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;

    static constexpr const Uid& iid = iids::IAudioProcessor;

protected:
    // Protected and not virtual: it takes no slot in the virtual table, and nobody can delete an
    // object through the interface instead of calling release.
    ~IAudioProcessor() = default;
};

// Which fields of the process context the processor reads; hosts may fill only those.
class IProcessContextRequirements : public FUnknown {
public:
    // The flags are combined with bitwise or: tempo and time signature together are 64 + 128 =
    // 192.
    enum Flags : uint32 {
        kNeedSystemTime = 1 << 0,
        kNeedContinousTimeSamples = 1 << 1,
        kNeedProjectTimeMusic = 1 << 2,
        kNeedBarPositionMusic = 1 << 3,
        kNeedCycleMusic = 1 << 4,
        kNeedSamplesToNextClock = 1 << 5,
        kNeedTempo = 1 << 6,
        kNeedTimeSignature = 1 << 7,
        kNeedChord = 1 << 8,
        kNeedFrameRate = 1 << 9,
        kNeedTransportState = 1 << 10,
    };
    virtual uint32 getProcessContextRequirements() = 0;

    static constexpr const Uid& iid = iids::IProcessContextRequirements;

protected:
    ~IProcessContextRequirements() = default;
};

} // namespace Steinberg::Vst
