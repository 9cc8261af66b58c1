#pragma once
// The older multitimbral engine behind the organ part: 64 parts plus 4 aux effect parts, 64
// voices, 256 normalised globals, a block of live values that parts and voices read, a
// controller map, tuning tables, two global LFOs, snapshot slots and a release queue.
// Everything that changes its sound settings arrives as setParameter (part, id, value):
// part 0 a global, parts 1..68 a part.
//
// Threads: setParameter, handleEvent, render and transportChanged run on the audio thread
// (inside the organ part's calls), except during set-up and prepare. processIdleWork runs
// on the idle path: it drains the release queue and builds what audio-thread writes asked
// for (insert effects, phrases), which takePreparedWork then installs on the audio thread.
// There is no lock; every hand-over has one producer and one consumer.
//
// Where the operations live: construction, parameter routing, prepare, transport, names,
// tuning, snapshots, the release queue and the idle hand-over in VQVorta.cpp; the globals,
// knobs, global LFOs and controller map in VQVortaGlobals.cpp; note handling and voice
// allocation in VQVortaNoteHandling.cpp; the render loop and mixing in VQVortaRenderLoop.cpp;
// the voices' control update in VQVortaVoiceControl.cpp and the drawbar voice in
// VQVortaDrawbarVoice.cpp.

#include "engine/core/base/Random15.h"
#include "organ/voice/VQVortaElement.h"
#include "organ/voice/voices/VQVortaVoice.h"
#include "organ/voice/VortaLfo.h"
#include "organ/voice/VortaLiveValues.h"
#include "organ/voice/VortaReleaseQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>

class IVortaContent;
class IVortaPhrasePlayer;
class VQVortaPhrasePlayer;

namespace vorta {

constexpr int32_t kPartCount = 64;    // playable parts 1..64
constexpr int32_t kAllPartCount = 68; // and aux parts 65..68
constexpr int32_t kVoiceCount = 64;
constexpr int32_t kGlobalCount = 256;
constexpr int32_t kWritableGlobals = 252; // ids 252..255 are refused
constexpr int32_t kLiveValueCount = 44;
constexpr int32_t kKnobCount = 6;
constexpr int32_t kSnapshotCount = 64;
constexpr int32_t kControlBlock = 32;
constexpr int32_t kBlockSkip = 16;        // the LFO buffer holds one value per 16 samples
constexpr float kSemitone = 0.057762265f; // ln 2 / 12
constexpr float kCent = 0.000577622675f;  // ln 2 / 1200
constexpr float kLn2 = 0.693147f;
constexpr float kTopKeyNone = -10.0f; // live value 38 without a held key

} // namespace vorta

// One entry of the engine's active-voice list.
struct ActiveVoiceEntry {
    int8_t voice = 0;    // index of a VQVortaVoice, 0..63
    int8_t partSlot = 0; // part number - 1
    int8_t key = 0;
    uint8_t held = 0;        // the key while down, 0xFF while sustained, 0 once released
    int32_t group = 0;       // the part's group at the start
    int32_t startOffset = 0; // 0 or 32
};

class VQVorta : public VQH {
public:
    // The bank store is not owned and must outlive the engine.
    explicit VQVorta(IVortaContent* bankStore);
    ~VQVorta() override;
    VQVorta(const VQVorta&) = delete;
    VQVorta& operator=(const VQVorta&) = delete;

    // ---- Parameters (engine core and globals)
    void setParameter(int32_t part, int32_t id, float value);
    void prepare(float rate, int32_t maxBlock);
    void transportChanged(double tempo, double quarterNotesPerSample, double position, double barStart, uint32_t flags);
    // selector 0 programName, -10 programTextB, -9 programTextA, -8 programTextD,
    // -7 programTextC, -6..-1 knobName 0..5, n >= 1 the name of part n. Copies are bounded
    // by the field (setName) and by capacity (getName); the result is always terminated.
    void getName(int32_t selector, char* out, int32_t capacity) const;
    void setName(int32_t selector, const char* text);
    void buildControllerMap(int32_t mode);
    void setLiveValue(int32_t slot, float value);
    void updateKnobs();

    // ---- Events, voices and rendering
    bool handleEvent(const uint8_t* event, bool fromPlayer);
    // True when nothing sounded; outputs[2p-2], outputs[2p-1] are output pair p.
    bool render(float** outputs, int32_t frames, double songPosition, int32_t frameOffset);
    int32_t allocateVoice(int32_t partSlot);
    void startVoice(int32_t key, int32_t centsOffset, int32_t velocity, float gain, int32_t partSlot,
                    int32_t entryIndex, int32_t unisonNumber);
    void retriggerVoice(int32_t key, int32_t centsOffset, int32_t velocity, int32_t entryIndex, int32_t mode);
    void fadeOutVoice(int32_t entryIndex);
    int32_t pickMonoKey(VQVortaElement* part, int32_t priorityMode);
    bool learnController(int32_t controller, int32_t code);
    const float* modulationSource(int32_t id, VQVortaVoice& voice) const;

    // ---- Tuning
    // Cents of key k from the loaded tuning tables and the engine's own; tableValue (may be
    // null) receives tuning B's value / 100, or 0 without tuning B.
    float keyTuningCents(int32_t key, float* tableValue) const;
    // Entry pitchClass mod 12 of the engine's own tuning, in cents; sounding voices move.
    void setScaleTuning(int32_t pitchClass, float cents);

    // ---- Patch records
    // Snapshot blocks of a patch record, copied ahead so that applying it allocates nothing.
    struct PatchSnapshots {
        uint8_t* blocks[vorta::kSnapshotCount] = {};
        int32_t lengths[vorta::kSnapshotCount] = {};
    };
    // Copies the snapshot blocks of a record (off the audio thread); false when the record
    // is not one the engine reads.
    static bool copyPatchSnapshots(const uint8_t* record, int32_t length, PatchSnapshots& out);
    // The texts an editor shows of a patch record, read as loadPatch reads them (off the
    // audio thread, so that the editor never reads the engine's own copies).
    struct PatchTexts {
        char programName[32] = {};
        char programTextB[128] = {};
        char knobName[vorta::kKnobCount][16] = {};
    };
    static bool readPatchTexts(const uint8_t* record, int32_t length, PatchTexts& out);
    // Applies a patch record of length bytes (none: clears the engine's patch). The record
    // is read only within length. Snapshot blocks come from copies when given (which the
    // engine then owns, also those it does not use), else they are copied here. False for a
    // record without its magic, of a version the engine does not read, with a part count
    // outside 0..64 or shorter than its parts.
    bool loadPatch(const uint8_t* record, int32_t length, PatchSnapshots* copies = nullptr);

    // ---- Content and snapshots
    // Notes a content code the engine no longer holds (audio side, or set-up).
    virtual void queueRelease(int32_t code);
    // Audio side: hands the noted codes that no sounding voice carries to the release queue.
    // Runs at the start of every block (takePreparedWork), so the idle path never reads the
    // voices.
    void forwardReleases();
    // Idle path: releases at most one queued code.
    void processReleaseQueue();
    void recallSnapshot(int32_t index);
    // Writes part id (index + 25) of the first sounding rotary effect part.
    void setRotaryParameter(int32_t index, float value);

    // ---- Lane groups carried from pass to pass
    // Every operation but render calls it before it reads or changes a voice; a caller that
    // writes a voice's fields itself calls it before it writes them (VQVortaVoice.h's lane
    // cache: the voices get their whole state back from the lanes).
    void voicesTouched()
    {
        voiceRuns.valid = false;
        vorta::touchDrawbarLanes(drawbarLanes.get());
    }
    // Every voice gets its whole state back from the lanes, which may still be taken up: for
    // a reader of the voices between renders.
    void settleVoices() { vorta::settleDrawbarLanes(drawbarLanes.get()); }

    // ---- Hand-over of work that must not run on the audio thread
    // Idle path: drains one release, builds requested insert effects and phrases.
    void processIdleWork();
    // Audio thread, before rendering: installs what the idle path prepared. Most blocks find
    // nothing: a look at each hand-over says so without taking it.
    void takePreparedWork()
    {
        if (pendingReleaseCount > 0 || m_effectOffered.load(std::memory_order_relaxed)
            || m_phraseReady.load(std::memory_order_relaxed))
            takePreparedWorkNow();
    }
    // Idle path, after a part offered an insert effect: the next takePreparedWork looks.
    void noteEffectOffered() { m_effectOffered.store(true, std::memory_order_release); }
    // Audio thread, while nothing sounds: every insert effect's modulation, lines and
    // fades back to rest, so a render from here does not depend on how long it idled.
    void restartEffects();

    VQVortaElement* part(int32_t number) const
    {
        return number >= 1 && number <= vorta::kAllPartCount ? parts[number - 1].get() : nullptr;
    }
    // A voice with its whole state (settleVoices).
    VQVortaVoice& voice(int32_t index)
    {
        settleVoices();
        voiceRuns.valid = false; // the caller may change what the runs were gathered from
        return voices[index];
    }
    float global(int32_t id) const { return globals[id]; }
    // The loaded data of tuning A and B (an int32 count, then that many float values), or
    // null while none is selected or loaded.
    const int32_t* tuningDataA() const;
    const int32_t* tuningDataB() const;

    // ---- Fields
    int32_t changeCounter = 0;
    int32_t eventCounter = 0;
    int32_t patchWord = 0;
    float global84Substitute = 0.5f;
    uint8_t refreshFlag = 1;
    int32_t heldCount = 0;
    int8_t heldByPress[128] = {};
    int8_t heldAscending[128] = {};
    int8_t keyDetune[128] = {};
    int16_t ccMap[128] = {};
    uint8_t learnArmed = 0;
    int32_t lastWritten = -1;
    int32_t hasParts = 0;
    int32_t glideFlag = 0; // global 2 > 0.5
    int32_t mixFlag62 = 0; // global 62 > 0.5
    char programName[32] = {};
    char programTextA[64] = {};
    char programTextB[128] = {};
    char programTextC[128] = {};
    char programTextD[64] = {};
    char knobName[vorta::kKnobCount][16] = {};
    int32_t controllerMode = 0;
    IVortaContent* bankStore = nullptr;
    float sampleRate = 44100.0f;
    float sampleTime = 1.0f / 44100.0f;
    float blockTime = 32.0f / 44100.0f;
    float tenSampleTime = 10.0f / 44100.0f;
    float globals[vorta::kGlobalCount] = {};
    float liveValues[vorta::kLiveValueCount] = {};
    int16_t engineKeyTable[128] = {};
    int16_t engineVelocityTable[128] = {};
    int32_t ageCounter = 0;
    int32_t retriggerAge = 0;
    float masterRampLeft = 0.0f;
    float masterRampRight = 0.0f;
    // What the caller would do to its output pair after the call (left, right: its channels
    // 0 and 1 from the call's first frame, frames long; null and 0 for nothing): clear it first
    // (clear), and block DC on it after (dcState, dcCoefficient). A pass that renders the whole
    // span and writes its master output last does both in its master mix (dcDone); any other
    // write to the pair clears it first, once. dcState is null where the blocker runs another
    // form than the AVX one the master mix has. outputs and offset: the call's own, so that a
    // pass can tell it writes the caller's pair over its whole span without looking at it.
    struct OutputFinish {
        float* left = nullptr;
        float* right = nullptr;
        float** outputs = nullptr;
        int32_t offset = 0;
        int32_t frames = 0;
        bool clear = false;
        bool dcDone = false;
        float dcCoefficient = 0.0f;
        float* dcState = nullptr;
    } outputFinish;
    float auxRefresh = 0.0f;
    float masterGain = 0.0f;
    float masterPan = 0.5f;
    float auxLevel[4] = {};
    int32_t notesIgnored = 0;
    int32_t outputPairs = 1;
    int32_t availableOutputPairs = 1;
    int32_t polyphony = 32;
    int32_t transposeSemitones = 0;
    int32_t bendUpRange = 2;
    int32_t bendDownRange = 2;
    int32_t glideModeGlobal = 0; // int(3.9 g3)
    int32_t lfoRoutingBits = 0;  // int(7.9 g70)
    float fineTuneLog = 0.0f;
    float bend = 0.0f;
    float bendSemitones = 0.0f;
    float pitchOffsetLog = 0.0f;
    int32_t tuningABank = 0;
    int32_t tuningAItem = vorta::kNoItem;
    int32_t tuningOffsetA = 0;
    int32_t tuningBBank = 0;
    int32_t tuningBItem = vorta::kNoItem;
    int32_t tuningOffsetB = 0;
    int32_t sustainCatch = 0;
    // Tuning item parts from the bank store; null for A means the engine's own table.
    const void* tuningItemA = nullptr;
    const void* tuningItemB = nullptr;
    bool tuningAOwn = true;
    float tuningBAmount = 0.0f;
    // The engine's own tuning: count 12, then 12 float cent offsets (C first).
    int32_t ownTuning[13] = {12};
    // The engine's own player; phrasePlayer points at it unless set-up puts another in its
    // place (tests), and may be null to run without one.
    std::unique_ptr<VQVortaPhrasePlayer> ownPhrasePlayer;
    IVortaPhrasePlayer* phrasePlayer = nullptr;
    uint8_t* snapshotSlots[vorta::kSnapshotCount] = {};
    int32_t snapshotLengths[vorta::kSnapshotCount] = {};
    int32_t currentSnapshot = 0;
    int32_t lastSnapshot = 0;
    float knobOutput[vorta::kKnobCount] = {};
    int32_t knobTarget[vorta::kKnobCount] = {-1, -1, -1, -1, -1, -1};
    double quarterNotesPerSample = 2.0 / 44100.0;
    double tempo = 120.0;

    // Controller state.
    float modWheel = 0.0f;
    float modWheelAtBlock = 0.0f;
    float modWheelCopy = 0.0f;
    float breath = 0.0f;
    float controller3 = 0.0f;
    float foot = 0.0f;
    float pressure = 0.0f;
    float pressureSmoothed = 0.0f;
    int32_t sustain = 0;
    float softPedal = 0.0f;
    float controller128 = 0.0f;
    float controller129 = 0.0f;

    // Global LFOs A (0) and B (1).
    VortaLfo globalLfo[2];
    std::unique_ptr<float[]> lfoBuffer;
    int32_t lfoBufferLength = 0;
    float lfoIncrement[2] = {};
    float lfoStartPhase[2] = {};
    float lfoRateFactor[2] = {};
    float lfoBlockFactor[2] = {};
    int32_t lfoShape[2] = {-1, -1};
    int32_t lfoSyncMode[2] = {};
    float lfoDepth[2] = {};
    float lfoDelay[2] = {};

    int32_t activeCount = 0;
    ActiveVoiceEntry activeVoices[vorta::kVoiceCount];
    // The active list as the render loop walks it: runs of one part's drawbar voices, which
    // render together, and single voices of other kinds. Gathered again after any operation
    // touched the voices (voicesTouched) or a voice left the list.
    struct VoiceRun {
        int32_t partSlot;
        int32_t first; // into voices
        int32_t count;
        bool drawbar;
    };
    struct VoiceRuns {
        bool valid = false;
        bool oneDrawbarRun = false; // the usual list: one run of drawbar voices, ahead of every effect part
        int32_t count = 0;
        VoiceRun runs[vorta::kVoiceCount];
        VQVortaVoice* voices[vorta::kVoiceCount];
    } voiceRuns;
    // Counts the parts' modulation slot preparations, so that a pass looks for voices with a
    // slot to take again only after one; the count the last look saw.
    std::atomic<uint32_t> modSlotChanges{0};
    uint32_t modSlotChangesSeen = 0;
    std::unique_ptr<VQVortaVoice[]> voices;
    vorta::DrawbarLaneCachePtr drawbarLanes;
    std::unique_ptr<VQVortaElement> parts[vorta::kAllPartCount];
    int32_t partCount = 0;
    float* sharedGain = nullptr;
    float* sharedSemitoneOffset = nullptr;
    float* mixBuffers[10] = {};
    uint8_t* mixBufferFlags = nullptr;
    uint8_t* mixFlags = nullptr;
    uint8_t engineSilent = 0;
    VortaReleaseQueue releaseQueue;
    // Codes noted but still carried by a sounding voice, kept on the audio side.
    static constexpr int32_t kPendingReleases = 256;
    int32_t pendingReleases[kPendingReleases] = {};
    int32_t pendingReleaseCount = 0;
    Vesk::Z6::Random15 random{0u}; // seeded in reseedRandomSources

private:
    // takePreparedWork once it found something waiting.
    void takePreparedWorkNow();
    void reseedRandomSources();
    void applyGlobal(int32_t id, float value);
    void knobWrite(int32_t knob, float value);
    void updateLfoRate(int32_t lfo);
    void resetLfo(int32_t lfo);
    void reapplyOnScaledParts(int32_t id);
    void selectTuning(bool tuningB);
    void requestPhrase();
    void installPhrase(uint8_t* block, int32_t length);
    void writePartDirect(int32_t part, int32_t id, float value);
    void setSnapshot(int32_t slot, uint8_t* block, int32_t length);
    float sharedOffset() const { return sharedSemitoneOffset ? *sharedSemitoneOffset : 0.0f; }

    // Phrase selection handed to the idle path and back (bank << 8 | item, -1 none).
    std::atomic<int32_t> m_phraseRequest{-1};
    std::atomic<uint8_t*> m_phraseReady{nullptr};
    std::atomic<int32_t> m_phraseReadyLength{0};
    // Set after a part's offer; the audio thread looks at the parts only then.
    std::atomic<bool> m_effectOffered{false};
};
