/*
 * Gives a host and an effect a shared set of plain records and numeric codes, so that each can
 * call the other without sharing any C++ classes. The host keeps a pointer to the effect's AEffect
 * and calls through the function pointers in it: parameters and audio have their own entries, and
 * other requests go through the dispatcher, where the opcode decides what index, value, pointer
 * and option mean. The effect calls back through an audioMasterCallback of the same shape. Events
 * travel as VstEvents in either direction, and the host's position comes back as a VstTimeInfo
 * whose flags say which fields may be read. Nothing here runs; the assertions check the layout at
 * compile time.
 */
#pragma once
// The VST 2.4 binary interface as hosts on Linux x86-64 lay it out: the effect record, the
// dispatcher and host-callback opcodes, events, time information and the small records the
// dispatcher fills. Our own declarations: only sizes, offsets, values and the calling
// convention have to match the hosts, and every size and offset is asserted below.
//
// The records live in the global namespace, as the hosts' own declarations do, so that a
// forward declaration such as `struct AEffect;` names the same type everywhere.

#include <cstddef>
#include <cstdint>

// Declared ahead of its definition because the function types below take an AEffect pointer, while
// the record itself holds pointers of those types.
struct AEffect;

// Host callback and dispatcher share one shape: (effect, opcode, index, value, pointer, option).
using audioMasterCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                         float opt);
using AEffectDispatcherProc = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                           float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs, int32_t sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, int32_t index, float value);
using AEffectGetParameterProc = float (*)(AEffect* effect, int32_t index);

// Must stay a plain record: a virtual function would put a table pointer in front and move each
// field the host reads. The compiler leaves two gaps of four bytes, after magic (4 to 8) and after
// flags (60 to 64), because the pointer-sized fields that follow need 8-byte alignment.
struct AEffect {
    int32_t magic; // kEffectMagic
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // accumulating; deprecated but still set
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    int32_t numPrograms;
    // Parameter indices run from 0 to numParams - 1, in setParameter and getParameter as well as
    // in the dispatcher's parameter requests.
    int32_t numParams;
    // Input and output counts are channels, not buses: they tell how many channel pointers the
    // arrays given to the process calls hold.
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t resvd1; // the host's: never touched by the plug-in
    intptr_t resvd2; // the host's
    // Latency in samples, which the host uses to line this effect up with other tracks.
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    // The entry functions are plain C function pointers and receive only the AEffect, so this is
    // the slot that can lead them back to a C++ object.
    void* object; // the plug-in's own object
    void* user;   // the host's
    int32_t uniqueID;
    int32_t version;
    // Overwrites the output buffers, whereas process adds to what they already hold; swapping the
    // two would double up or lose signal.
    AEffectProcessProc processReplacing;
    // Hosts look at effFlagsCanDoubleReplacing before they use this entry.
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// The size holds only where pointers take 8 bytes, so a 32-bit build stops here. Size alone would
// miss two swapped fields of equal width, such as numInputs and numOutputs, hence an offset check
// for each field.
static_assert(sizeof(AEffect) == 192 && alignof(AEffect) == 8, "AEffect layout");
static_assert(offsetof(AEffect, magic) == 0, "AEffect::magic");
static_assert(offsetof(AEffect, dispatcher) == 8, "AEffect::dispatcher");
static_assert(offsetof(AEffect, process) == 16, "AEffect::process");
static_assert(offsetof(AEffect, setParameter) == 24, "AEffect::setParameter");
static_assert(offsetof(AEffect, getParameter) == 32, "AEffect::getParameter");
static_assert(offsetof(AEffect, numPrograms) == 40, "AEffect::numPrograms");
static_assert(offsetof(AEffect, numParams) == 44, "AEffect::numParams");
static_assert(offsetof(AEffect, numInputs) == 48, "AEffect::numInputs");
static_assert(offsetof(AEffect, numOutputs) == 52, "AEffect::numOutputs");
static_assert(offsetof(AEffect, flags) == 56, "AEffect::flags");
static_assert(offsetof(AEffect, resvd1) == 64, "AEffect::resvd1");
static_assert(offsetof(AEffect, resvd2) == 72, "AEffect::resvd2");
static_assert(offsetof(AEffect, initialDelay) == 80, "AEffect::initialDelay");
static_assert(offsetof(AEffect, realQualities) == 84, "AEffect::realQualities");
static_assert(offsetof(AEffect, offQualities) == 88, "AEffect::offQualities");
static_assert(offsetof(AEffect, ioRatio) == 92, "AEffect::ioRatio");
static_assert(offsetof(AEffect, object) == 96, "AEffect::object");
static_assert(offsetof(AEffect, user) == 104, "AEffect::user");
static_assert(offsetof(AEffect, uniqueID) == 112, "AEffect::uniqueID");
static_assert(offsetof(AEffect, version) == 116, "AEffect::version");
static_assert(offsetof(AEffect, processReplacing) == 120, "AEffect::processReplacing");
static_assert(offsetof(AEffect, processDoubleReplacing) == 128, "AEffect::processDoubleReplacing");
// The tail closes the sum: 136 + 56 = 192, the size asserted above. A new field would have to be
// taken out of this array.
static_assert(offsetof(AEffect, future) == 136, "AEffect::future");

namespace vst2 {

// 'VstP', first character in the highest byte.
constexpr int32_t kEffectMagic = 0x56737450;
// The version as a decimal number, 2400 for 2.4, in the form effGetVstVersion answers.
constexpr int32_t kVstVersion = 2400;

// AEffect::flags
enum EffectFlags : int32_t {
    // Each flag is one bit, so they are combined with | and tested with &; an instrument with an
    // editor has at least 1 + 256 = 257.
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    // Tells the host to save and restore state through effGetChunk and effSetChunk instead of
    // storing parameter values one by one.
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Dispatcher opcodes (host to plug-in).
enum EffectOpcodes : int32_t {
    // These numbers cross the binary boundary, so they must never be renumbered; gaps such as 9
    // have to stay gaps.
    effOpen = 0,
    // The last call an effect gets: the host must not use the AEffect afterwards.
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    // The rate arrives in the float option, while effSetBlockSize passes its frame count in value.
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    // Value 1 switches processing on and 0 switches it off; rate and block size are set while it
    // is off.
    effMainsChanged = 12,
    // The pointer is an ERect**: the effect stores the address of its own rectangle there, so that
    // rectangle must outlive the call.
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    // The pointer is a void** that receives the address of the effect's own bytes, and the result
    // is their count. The memory stays the effect's, so it must remain valid after the call
    // returns. Index 0 asks for the whole bank, any other for the current program.
    effGetChunk = 23,
    // Here the pointer is the data itself, value its byte count, and index has the same meaning as
    // for effGetChunk.
    effSetChunk = 24,
    // Comes before the process call for the block to which its sample offsets refer.
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    // The pointer is a text naming an ability; the answer is 1 for yes, -1 for no and 0 for don't
    // know.
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effGetCurrentMidiProgram = 63,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Host callback opcodes (plug-in to host).
enum AudioMasterOpcodes : int32_t {
    // Index is the parameter and the option its new normalised value. For a user's gesture it
    // belongs between audioMasterBeginEdit and audioMasterEndEdit with the same index.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    // Value carries a mask of VstTimeInfoFlags naming the fields wanted; the result is a
    // VstTimeInfo pointer cast to an integer, and 0 when the host has none to give. The wrapper's
    // kTimeInfoRequest is 512 + 1024 + 2048 + 8192 = 11776. The host may fill fewer fields than
    // asked, so the returned flags still need checking.
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterNeedIdle = 14,
    // Width goes in index and height in value.
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

// Plug-in categories (effGetPlugCategory).
enum PlugCategory : int32_t {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5,
    kPlugCategRoomFx = 6,
    kPlugSurroundFx = 7,
    kPlugCategRestoration = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell = 10,
    kPlugCategGenerator = 11,
};

enum ProcessPrecision : int32_t { kVstProcessPrecision32 = 0, kVstProcessPrecision64 = 1 };

// Text lengths, each including the terminating zero.
constexpr std::size_t kVstMaxParamStrLen = 8;
constexpr std::size_t kVstMaxProgNameLen = 24;
constexpr std::size_t kVstMaxEffectNameLen = 32;
constexpr std::size_t kVstMaxVendorStrLen = 64;
constexpr std::size_t kVstMaxProductStrLen = 64;
// The label arrays in the records below repeat these lengths as literals (64, 8 and 24), so
// changing a constant here does not resize them.
constexpr std::size_t kVstMaxLabelLen = 64;
constexpr std::size_t kVstMaxShortLabelLen = 8;
constexpr std::size_t kVstMaxCategLabelLen = 24;

// Event types.
enum VstEventTypes : int32_t { kVstMidiType = 1, kVstSysExType = 6 };
// Marks an event played live, as opposed to one read from a sequencer track.
enum VstMidiEventFlags : int32_t { kVstMidiEventIsRealtime = 1 };

// VstTimeInfo::flags
enum VstTimeInfoFlags : int32_t {
    // The low bits describe the transport itself; the ones named Valid, from 1 << 8 up, each vouch
    // for fields of VstTimeInfo. A field whose bit is clear may hold anything.
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

// VstPinProperties::flags and arrangement types.
enum VstPinPropertiesFlags : int32_t { kVstPinIsActive = 1, kVstPinIsStereo = 1 << 1, kVstPinUseSpeaker = 1 << 2 };
enum VstSpeakerArrangementType : int32_t {
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    kSpeakerArrMono = 0,
    kSpeakerArrStereo = 1,
};

// VstParameterProperties::flags
enum VstParameterFlags : int32_t {
    // Most of these bits say which fields of VstParameterProperties are filled: the integer range,
    // the float steps, the integer steps, the display index or the category fields.
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

} // namespace vst2

// One event of a block; its type says which of the records below it really is.
struct VstEvent {
    // The first four fields sit at the same offsets in VstMidiEvent and VstMidiSysexEvent, which
    // is what lets a reader look at type first and then cast. Copying sizeof(VstEvent) bytes would
    // cut a system-exclusive event short: it has 48 bytes, not 32.
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames; // sample offset within the block
    int32_t flags;
    char data[16];
};

// What effProcessEvents and audioMasterProcessEvents pass: a count and that many event
// pointers (declared with two slots; hosts allocate as many as they send).
struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    // More than two events run past the declared array, so sizeof(VstEvents) is no measure of the
    // real block. It takes 16 + 8 * numEvents bytes: 56 for five events.
    VstEvent* events[2];
};

// Exactly as large as VstEvent, with its own fields laid over data: midiData at offset 24 is
// data[8] to data[11].
struct VstMidiEvent {
    int32_t type; // kVstMidiType
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    // Plain char is signed on x86-64, so a note-on status 0x90 reads as -112; convert to unsigned
    // char before comparing or shifting.
    char midiData[4]; // status, data 1, data 2, 0
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstMidiSysexEvent {
    int32_t type; // kVstSysExType
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    // The length of the dump at sysexDump, which may contain zero bytes and is not text.
    int32_t dumpBytes;
    intptr_t resvd1;
    // Points outside the record, so copying the event copies only the address; whoever keeps the
    // message must copy the bytes too.
    char* sysexDump;
    intptr_t resvd2;
};

struct VstTimeInfo {
    // This and sampleRate have no validity bit, unlike the musical positions below.
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    // Counted in quarter notes, as is barStartPos: in 4/4 from the start, position 9.5 lies in the
    // bar that begins at 8, so 1.5 quarters into it.
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    // Last in the record but to be read first, since it decides which of the other fields count.
    int32_t flags;
};

// Note the field order: top, left, bottom, right.
struct ERect {
    // A view 800 wide and 600 high at the origin is {0, 0, 600, 800}; width is right - left and
    // height bottom - top. Sixteen bits limit a coordinate to 32767.
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

struct VstPinProperties {
    char label[64];
    int32_t flags;
    // A VstSpeakerArrangementType, meaningful only when kVstPinUseSpeaker is set in flags.
    int32_t arrangementType;
    char shortLabel[8];
    char future[48];
};

// Filled by the effect for effGetParameterProperties. Flags must be set to match the fields
// written, as the host relies on them to tell filled fields from unused ones.
struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[64];
    int32_t flags;
    int32_t minInteger;
    int32_t maxInteger;
    int32_t stepInteger;
    int32_t largeStepInteger;
    char shortLabel[8];
    int16_t displayIndex;
    int16_t category;
    int16_t numParametersInCategory;
    int16_t reserved;
    char categoryLabel[24];
    char future[16];
};

static_assert(sizeof(VstEvent) == 32 && alignof(VstEvent) == 4, "VstEvent layout");
static_assert(offsetof(VstEvent, type) == 0 && offsetof(VstEvent, byteSize) == 4 && offsetof(VstEvent, deltaFrames) == 8
                  && offsetof(VstEvent, flags) == 12 && offsetof(VstEvent, data) == 16,
              "VstEvent fields");
// Includes four bytes of padding after numEvents: 4 + 4 + 8 + 2 * 8 = 32.
static_assert(sizeof(VstEvents) == 32 && alignof(VstEvents) == 8, "VstEvents layout");
static_assert(offsetof(VstEvents, numEvents) == 0 && offsetof(VstEvents, reserved) == 8
                  && offsetof(VstEvents, events) == 16,
              "VstEvents fields");
static_assert(sizeof(VstMidiEvent) == 32 && alignof(VstMidiEvent) == 4, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, type) == 0 && offsetof(VstMidiEvent, byteSize) == 4
                  && offsetof(VstMidiEvent, deltaFrames) == 8 && offsetof(VstMidiEvent, flags) == 12
                  && offsetof(VstMidiEvent, noteLength) == 16 && offsetof(VstMidiEvent, noteOffset) == 20
                  && offsetof(VstMidiEvent, midiData) == 24 && offsetof(VstMidiEvent, detune) == 28
                  && offsetof(VstMidiEvent, noteOffVelocity) == 29 && offsetof(VstMidiEvent, reserved1) == 30
                  && offsetof(VstMidiEvent, reserved2) == 31,
              "VstMidiEvent fields");
// dumpBytes ends at 20 and the pointer-sized resvd1 starts at 24; this gap and the 8-byte
// alignment set the record apart from the other two events.
static_assert(sizeof(VstMidiSysexEvent) == 48 && alignof(VstMidiSysexEvent) == 8, "VstMidiSysexEvent layout");
static_assert(offsetof(VstMidiSysexEvent, type) == 0 && offsetof(VstMidiSysexEvent, byteSize) == 4
                  && offsetof(VstMidiSysexEvent, deltaFrames) == 8 && offsetof(VstMidiSysexEvent, flags) == 12
                  && offsetof(VstMidiSysexEvent, dumpBytes) == 16 && offsetof(VstMidiSysexEvent, resvd1) == 24
                  && offsetof(VstMidiSysexEvent, sysexDump) == 32 && offsetof(VstMidiSysexEvent, resvd2) == 40,
              "VstMidiSysexEvent fields");
// Eight doubles and six 32-bit integers, 64 + 24 = 88, with no padding.
static_assert(sizeof(VstTimeInfo) == 88 && alignof(VstTimeInfo) == 8, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, samplePos) == 0 && offsetof(VstTimeInfo, sampleRate) == 8
                  && offsetof(VstTimeInfo, nanoSeconds) == 16 && offsetof(VstTimeInfo, ppqPos) == 24
                  && offsetof(VstTimeInfo, tempo) == 32 && offsetof(VstTimeInfo, barStartPos) == 40
                  && offsetof(VstTimeInfo, cycleStartPos) == 48 && offsetof(VstTimeInfo, cycleEndPos) == 56
                  && offsetof(VstTimeInfo, timeSigNumerator) == 64 && offsetof(VstTimeInfo, timeSigDenominator) == 68
                  && offsetof(VstTimeInfo, smpteOffset) == 72 && offsetof(VstTimeInfo, smpteFrameRate) == 76
                  && offsetof(VstTimeInfo, samplesToNextClock) == 80 && offsetof(VstTimeInfo, flags) == 84,
              "VstTimeInfo fields");
// The four fields share one type, so a changed order would still give 8 bytes; only the offsets
// reveal it.
static_assert(sizeof(ERect) == 8 && offsetof(ERect, top) == 0 && offsetof(ERect, left) == 2
                  && offsetof(ERect, bottom) == 4 && offsetof(ERect, right) == 6,
              "ERect layout");
static_assert(sizeof(VstPinProperties) == 128 && offsetof(VstPinProperties, label) == 0
                  && offsetof(VstPinProperties, flags) == 64 && offsetof(VstPinProperties, arrangementType) == 68
                  && offsetof(VstPinProperties, shortLabel) == 72 && offsetof(VstPinProperties, future) == 80,
              "VstPinProperties layout");
// Nothing in the record is wider than 4 bytes, which keeps its alignment at 4 and its end at 136 +
// 16 = 152 without padding.
static_assert(sizeof(VstParameterProperties) == 152 && alignof(VstParameterProperties) == 4,
              "VstParameterProperties layout");
static_assert(
    offsetof(VstParameterProperties, stepFloat) == 0 && offsetof(VstParameterProperties, smallStepFloat) == 4
        && offsetof(VstParameterProperties, largeStepFloat) == 8 && offsetof(VstParameterProperties, label) == 12
        && offsetof(VstParameterProperties, flags) == 76 && offsetof(VstParameterProperties, minInteger) == 80
        && offsetof(VstParameterProperties, maxInteger) == 84 && offsetof(VstParameterProperties, stepInteger) == 88
        && offsetof(VstParameterProperties, largeStepInteger) == 92
        && offsetof(VstParameterProperties, shortLabel) == 96 && offsetof(VstParameterProperties, displayIndex) == 104
        && offsetof(VstParameterProperties, category) == 106
        && offsetof(VstParameterProperties, numParametersInCategory) == 108
        && offsetof(VstParameterProperties, reserved) == 110 && offsetof(VstParameterProperties, categoryLabel) == 112
        && offsetof(VstParameterProperties, future) == 136,
    "VstParameterProperties fields");
