#pragma once
// One part of the older multitimbral engine. A part keeps 256 normalised parameters and,
// for every parameter that matters, a derived value in the unit the voices, the mixer and
// the note handling read. The part type (id 1) decides what ids 17..48 mean: 0 an effect
// part running one insert effect, 1 the drawbar organ, 2 a sample map, 3 a wavetable tone,
// 4 an FM tone, 5 an analogue-style tone.
//
// Threads: setParameter runs wherever the engine's parameters are written (the audio thread
// for automation and MIDI, the UI thread during set-up and prepare). Items and insert
// effects that the part lets go of are never freed here: item uses go to the engine's
// release queue, effects to the bank store's dispose queue. On any thread but the UI thread
// a new insert effect is not built here either: it is requested and built on the idle path
// (VQVorta::prepareRequestedEffects), then installed by the audio thread.

#include "organ/voice/VortaModSlots.h"

#include <atomic>
#include <cstdint>

namespace organ {
class FX;
}
class IVortaContent;
class VQVorta;

namespace vorta {

constexpr int32_t kElementParameterCount = 256;
// Item reference words: bits 0..7 item, 8..15 bank, 16..23 alternative flag; 128 = none.
constexpr int32_t kNoItem = 128;
constexpr int32_t kNoItemRef = 128;
constexpr int32_t kNoEffect = 128;

inline int32_t itemOf(int32_t ref) { return ref & 0xFF; }
inline int32_t bankOf(int32_t ref) { return (ref >> 8) & 0xFF; }
inline int32_t alternativeOf(int32_t ref) { return (ref >> 16) & 0xFF; }
inline bool namesItem(int32_t ref) { return itemOf(ref) < kNoItem && bankOf(ref) < kNoItem; }
inline int32_t withItem(int32_t ref, int32_t item) { return (ref & ~0xFF) | (item & 0xFF); }
inline int32_t withBank(int32_t ref, int32_t bank) { return (ref & ~0xFF00) | ((bank & 0xFF) << 8); }

// Zone lists of sample maps: 64-byte zones, the range word at 0, the flags at 4, the sample
// index at 8; the list ends with the first zone whose range word is at least this.
constexpr int32_t kZoneSize = 64;
constexpr int32_t kZoneTerminator = 127 * 16777216 + 127 * 65536;

// Part types.
namespace PartType {
enum : int32_t { Effect = 0, Drawbar = 1, SampleMap = 2, Wavetable = 3, FM = 4, Analog = 5 };
}

// Index into drawbarWeight by footage: the key-pitch octaves first, then the fifths, then
// the third.
namespace Footage {
enum : int32_t {
    F16 = 0,
    F8 = 1,
    F4 = 2,
    F2 = 3,
    F1 = 4,
    F5_1_3 = 5,
    F2_2_3 = 6,
    F1_1_3 = 7,
    F1_3_5 = 8,
};
}

} // namespace vorta

class VQH {
public:
    virtual ~VQH() = default;
};

class VQVortaElement : public VQH {
public:
    VQVortaElement(IVortaContent* content, VQVorta* engine, float* liveValues, int32_t engineOutputPairs);
    // Drops the part's tone item, sample item or insert effect through the release and
    // dispose queues.
    ~VQVortaElement() override;
    VQVortaElement(const VQVortaElement&) = delete;
    VQVortaElement& operator=(const VQVortaElement&) = delete;

    // Takes a sample rate and re-applies ids 0..255; an insert effect is told the tempo and
    // initialised for the rate. Set-up and prepare only (not the audio thread).
    void setSampleRate(float rate);
    // Stores and applies one parameter; value already limited to 0..1 by the engine. Ids
    // above 255 fold into 0..31; negative ids are ignored.
    void setParameter(int32_t id, float value);

    // The note test: a gain in units of 1/100000000, 0 when the part does not play the note.
    // flags: bit 0 the engine's note counter was odd, bit 1 wheel above half, bit 2 sustain.
    int32_t noteGain(int32_t key, int32_t velocity, int32_t flags, bool fullVelocity, bool firstLayer);

    // The item part for newRef (or null), and the release of oldRef queued with the engine.
    const void* swapItem(int32_t kind, int32_t newRef, int32_t oldRef);
    void updateTranspose();
    // Knob modulation (index < 0: minus the knob target bits) or controller scaling
    // (index = controller 0..14) of one value.
    float controlledValue(int32_t index, float value) const;
    void prepareModSlot(int32_t slot);
    // Velocity of a sample-map layer from the two threshold sets.
    int32_t pickLayerVelocity(int32_t velocity) const;

    // Insert effects built off the audio thread. requestedEffect: the type an audio-thread
    // write asked for (-1 none). The idle path builds and initialises it for the rate in
    // offerEffect; the audio thread gives it the tempo and the part's values and installs it
    // with installOfferedEffect.
    int32_t requestedEffectType() const { return m_requestedEffect.load(std::memory_order_acquire); }
    void offerEffect(int32_t type, organ::FX* effect);
    bool effectOffered() const { return m_offeredType.load(std::memory_order_acquire) >= 0; }
    void installOfferedEffect();

    // The data of the tone item (drawbar tables, wavetables), null while not loaded.
    const void* toneData() const;
    // The drawbar tables the part's tone item plays (IVortaContent::drawbarTables), or null.
    const void* drawbarTables(int32_t* size) const;
    const void* mainData() const;

    // ---- 1. Rate values
    float sampleRate = 44100.0f;
    float sampleTime = 1.0f / 44100.0f;
    float blockTime = 32.0f / 44100.0f;
    float blockRate = 44100.0f / 32.0f;
    float middleCLog = 0.0f; // ln(261.62558 / sampleRate)

    // ---- 2. Stored values, by the id as written
    float params[vorta::kElementParameterCount] = {};

    // ---- 3. State words
    int32_t silent = 1;            // no sound, no notes
    int32_t muted = 1;             // id 0
    int32_t partType = 0;          // id 1
    int32_t controllerScaling = 0; // id 2
    int32_t knobSourceA = 0;       // id 145: engine knob 1..6 driving input A, 0 none
    int32_t knobSourceB = 0;       // id 146
    int32_t useAlternative = 0;    // id 3

    // Shared ids 49..151 (see each id).
    float keyZone[3] = {0.0f, 1.0f, 0.0f};      // ids 49..51: low, high, fade
    float velocityZone[3] = {0.0f, 1.0f, 0.0f}; // ids 52..54
    int32_t triggerMode = 0;                    // id 55: modes 1..8 of the note test
    int32_t group = 0;                          // id 56
    int32_t monoMode = 0;                       // id 57: 0 poly, 1..4 mono priorities
    int32_t voiceLimit = 64;                    // id 58
    int32_t sameKeyRetrigger = 0;               // id 59
    int32_t unisonCount = 0;                    // id 60
    float unisonScale = 0.0f;                   // id 60: 1 / unisonCount
    float unisonDetune = 0.0f;                  // id 61: pitch units
    float unisonSpread = 0.0f;                  // id 62: pan spread of a unison stack
    int32_t delayMode = 0;                      // id 63
    float delayTime = 0.0f;                     // id 64
    float delayVelocity = 0.0f;                 // id 65
    float delayRandom = 0.0f;                   // id 66
    float startPosition = 0.0f;                 // id 67: ctl 10
    float startVelocity = 0.0f;                 // id 68: 2v - 1, subtracted times velocity
    float startRandom = 0.0f;                   // id 69: v, the random spread
    float octave = 0.0f;                        // id 70: semitones, multiple of 12
    int32_t semitone = 0;                       // id 71
    float fineTune = 0.0f;                      // id 72: semitones, +-0.5
    float keyTracking = 1.0f;                   // id 73
    float randomDetune = 0.0f;                  // id 74
    int32_t bendOn = 1;                         // id 75: follows pitch bend
    int32_t glideMode = 0;                      // id 76
    int32_t glideFromCurrent = 0;               // id 77: a release takes the current glide pitch
    float glideRate = 0.0f;                     // id 78: glide coefficient per control block
    float glideVelocity = 0.0f;                 // id 79
    float glideStartOffset = 0.0f;              // id 80: pitch units
    float glideStartVelocity = 0.0f;            // id 81
    float releasePitchOffset = 0.0f;            // id 82: pitch units
    int32_t legato = 0;                         // id 83
    int32_t monoReleaseRetrigger = 0;           // id 84
    int32_t lfoShape = 0;                       // id 85
    int32_t lfoSync = 0;                        // id 86
    float lfoFreeRate = 0.0f;                   // id 87: phase step per control block
    float lfoSyncedRate = 0.0f;                 // id 87: times the tempo in beats per minute
    float lfoPhase = 0.0f;                      // id 88
    float envLevel[5] = {};                     // ids 89, 91, 93, 95, 97: envelope 1 levels L1..L5
    float envTime[4] = {};                      // ids 90, 92, 94, 96: envelope 1 times in samples
    float waveValue = 0.0f;                     // id 98
    float waveKeyFollow = 0.0f;                 // id 99
    float waveVelocity = 0.0f;                  // id 100
    float waveRandom = 0.0f;                    // id 101
    float wave2Value = 0.0f;                    // id 102
    int32_t filterType = 0;                     // id 103
    float resonance = 0.0f;                     // id 104
    float resonanceVelocity = 0.0f;             // id 105
    float cutoff = 0.0f;                        // id 106: ln(cutoff / sampleRate)
    float cutoffKeyFollow = 0.0f;               // id 107
    float cutoffVelocity = 0.0f;                // id 108
    float cutoffRandom = 0.0f;                  // id 109
    float filterEnvAmount = 0.0f;               // id 110
    float filterAttack = 0.0f;                  // id 111
    float filterDecay = 0.0f;                   // id 112
    float filterSustain = 0.0f;                 // id 113
    float filterSustainSlope = 0.0f;            // id 114
    float filterRelease = 0.0f;                 // id 115
    float filterDecayCurve = 0.0f;              // id 116
    float filterPeakVelocity = 0.0f;            // id 117
    float filterAttackVelocity = 0.0f;          // id 118
    float filterDecayVelocity = 0.0f;           // id 119
    float filterDecayKey = 0.0f;                // id 120
    float filterReleaseVelocity = 0.0f;         // id 121
    float filterReleaseKey = 0.0f;              // id 122
    float modTempoScaling = 0.0f;               // id 123
    float fastReleaseTime = 0.0f;               // id 124: seconds
    float instantAttack = 0.0f;                 // id 125
    float ampAttack = 0.0f;                     // id 126
    float ampDecay = 0.0f;                      // id 127
    float ampSustain = 0.0f;                    // id 128
    float ampSustainSlope = 0.0f;               // id 129
    float ampRelease = 0.0f;                    // id 130
    float ampDecayCurve = 0.0f;                 // id 131
    float ampPeakVelocity = 0.0f;               // id 132
    float ampAttackVelocity = 0.0f;             // id 133
    float ampDecayVelocity = 0.0f;              // id 134, first value
    float ampReleaseVelocity = 0.0f;            // id 134, second value
    float ampDecayKey = 0.0f;                   // id 135
    float ampReleaseKey = 0.0f;                 // id 137
    int32_t velocityOn = 1;                     // id 138
    float level = 0.0f;                         // id 139: 2 v^2
    float pan = 0.0f;                           // id 140
    float panKeyFollow = 0.0f;                  // id 141
    float panRandom = 0.0f;                     // id 142
    float panAlternate = 0.0f;                  // id 143
    int32_t priority = 0;                       // id 144: 0, 1 or 6
    int32_t id147 = 1;                          // id 147: flag
    int32_t releaseKeyThreshold = 128;          // id 148
    int32_t id149 = 1;                          // id 149: flag
    float lfoDepth = 0.0f;                      // id 150
    float lfoDelay = 0.0f;                      // id 151: seconds

    // Pitch the next gliding voice of the part starts from (the last started pitch target).
    float glideSource = 0.0f;

    // ---- 4. Pitch, level and change stamps
    float transpose = 0.0f;   // ln of the ratio of octave + semitone + fine tune
    float levelScaled = 0.0f; // level x the engine's expression gain
    float knobValueA = 0.0f;
    float knobValueB = 0.0f;
    int32_t changeCount = 0;    // raised whenever sounding voices must pick up part values
    int32_t modChangeStamp = 0; // (slot) + 256 per slot preparation
    int32_t modSlotCount = 0;
    VortaModSlot modSlots[vorta::kModSlotCount];

    // ---- 5. Effect part (type 0)
    int32_t outputSelect = 0; // id 20
    int32_t outputPair = 0;   // id 20
    int32_t engineOutputPairs = 1;
    float sendLevel[4] = {}; // ids 21..24

    // ---- 6. Types 2..5
    int32_t variationMode = 0;       // type 2 id 17
    int32_t forceMono = 0;           // type 2 id 20: flag, a stereo zone plays as mono
    int32_t keyOffset = 0;           // type 2 id 22: semitones
    float velocityToKey = 0.0f;      // type 2 id 23
    float keyRandom = 0.0f;          // type 2 id 24
    float legatoStartOffset = 0.0f;  // type 2 id 28: added to the start while mono legato
    float legatoAmpAttack = 0.0f;    // type 2 id 29: legato extension of the amp attack
    float legatoFilterAttack = 0.0f; // type 2 id 30
    int32_t velocityOffset = 0;      // type 2 id 33
    float velocityDepth = 0.0f;      // type 2 id 34
    float velocityRandom = 0.0f;     // type 2 id 35
    int32_t sync = 0;                // type 3 id 21: flag, the shape oscillator syncs the table
    float pitchACoarse = 0.0f;       // types 3 and 5 id 22: semitones
    float pitchAFine = 0.0f;         // types 3 and 5 id 23
    float pitchRatioA = 1.0f;
    int16_t waveMask = 0;             // type 3 id 24, type 5 id 36: int(16383 v^2)
    int32_t shapeMode = 0;            // types 3 and 5 id 28 (type 5: oscillator 1's mode)
    float mix = 0.0f;                 // types 3 and 5 id 29 (type 5: oscillator 1's level)
    float fmSetA[8] = {};             // type 4 ids 17..24
    float fmSetB[8] = {};             // type 4 ids 25..32
    float operator2Smoothing = 0.0f;  // type 4 id 33
    float operator2LevelStart = 0.0f; // type 4 id 34: 2v, where operator 2's level starts
    float fixedFrequency = 0.0f;      // type 4 id 35: 100 v^4, -1 below v 0.05 (the key decides)
    int32_t ladderFilter = 0;         // type 5 id 17: flag
    float analogSign = 1.0f;          // type 5 id 18
    int32_t osc2Mode = 0;             // type 5 id 19
    float leak = 0.0f;                // type 5 id 20
    float osc2Level = 0.0f;           // type 5 id 21
    float shapeAmount = 0.0f;         // type 5 id 24
    float pitchBCoarse = 0.0f;        // type 5 id 25
    float pitchBFine = 0.0f;          // type 5 id 26
    float pitchRatioB = 1.0f;
    int32_t osc3Mode = 0;          // type 5 id 27
    float subOffset = 0.0f;        // type 5 id 30
    float noiseLevel = 0.0f;       // type 5 id 31
    float cutoffModulation = 0.0f; // type 5 id 32
    float osc3Level = 0.0f;        // type 5 id 33
    float drive = 0.0f;            // type 5 id 35

    // ---- 7. Drawbar part (type 1)
    int32_t drawbarWeight[9] = {};  // by vorta::Footage: 0, or 32 n^2 + 200 for n = 1..8
    int32_t percussionMode = 0;     // id 20
    int32_t percussionOn = 0;       // id 21
    int32_t clickLength = 0;        // id 35: control blocks
    float percussionLevel = 0.0f;   // id 22: 12000 loud, 4000 soft
    float percussionDecay = 0.0f;   // id 23: factor per control block
    float percussionThird = 0.0f;   // id 24: 1 third harmonic, 0 second
    float clickLevel = 0.0f;        // id 34
    float releaseClickLevel = 0.0f; // id 36

    // ---- 8. Gain tables, 0..10000
    int16_t velocityTable[128] = {};
    int16_t keyTable[128] = {};

    // ---- 9. Note test
    int32_t triggerCount = 0;
    const uint8_t* currentZone = nullptr; // 64-byte zone record of the sample map
    const void* currentSample = nullptr;  // the sample or tone data of the note
    int32_t fixedPitch = 0;

    // ---- 10. Links
    float* liveValues = nullptr;
    organ::FX* insertEffect = nullptr;
    int32_t insertEffectType = vorta::kNoEffect;
    VQVorta* engine = nullptr;
    IVortaContent* content = nullptr;

    // ---- 11. Items
    int32_t mainItemRef = vorta::kNoItemRef;
    const void* mainItem = nullptr;
    int32_t toneItemRef = vorta::kNoItemRef;
    const void* toneItem = nullptr;
    int32_t sampleKind = 2;

    // ---- 12. Knob routing
    uint8_t knobTargetBits[vorta::kElementParameterCount] = {};
    int32_t knobTargetIds[4] = {};
    int32_t knobModeA = 0;
    int32_t knobModeB = 0;
    int32_t monoModeOverride = 0;

    // The part's name (from a patch record), always terminated.
    char name[32] = {};

private:
    void apply(int32_t id, float value);
    void applyCommon(int32_t id, float value);
    void applyEffectPart(int32_t id, float value);
    void applyDrawbarPart(int32_t id, float value);
    void applySampleMap(int32_t id, float value);
    void applyWavetable(int32_t id, float value);
    void applyFM(int32_t id, float value);
    void applyAnalog(int32_t id, float value);
    void applyModSlot(int32_t id, float value);
    void setPartType(float value);
    void setKnobTarget(int32_t target, float value);
    void setKnobInput(bool inputA, float value);
    void reapplyTargets(int32_t first, int32_t last);
    void updateSilent();
    void setInsertEffectType(int32_t type);
    void installEffect(int32_t type, organ::FX* effect);
    void retire(organ::FX* effect);
    void configureEffect(organ::FX* effect);
    void setToneItem(int32_t kind, int32_t ref);
    void setMainItem(int32_t ref);
    int32_t remapVariation(int32_t item) const;
    int32_t selectSampleZone(int32_t key, int32_t velocity, bool firstLayer);
    void recomputePitchA();
    void recomputePitchB();
    float smooth(float t) const;
    bool layerVelocitySetTwo() const;

    std::atomic<int32_t> m_requestedEffect{-1};
    std::atomic<organ::FX*> m_offeredEffect{nullptr};
    std::atomic<int32_t> m_offeredType{-1};
    organ::FX* m_retired = nullptr; // waiting for room in the dispose queue
};
