#pragma once
// One voice of the older engine: a plain record that the engine keeps 64 of and reuses. The
// renderer of its kind draws it sample by sample; every 32 samples the shared control
// update runs its envelopes, LFO, glide, modulation slots, filter coefficients and gain
// ramps. Pitches are natural-log frequency ratios (a semitone is ln 2 / 12).

#include "organ/voice/voices/DrawbarKernels.h"
#include "organ/voice/VortaLfo.h"
#include "organ/voice/VortaModSlots.h"

#include <cstdint>
#include <memory>

class VQVortaElement;
struct VQVortaVoice;

namespace vorta {
// Render kinds that have a renderer of their own here.
namespace RenderKind {
enum : int32_t {
    None = 0,
    Drawbar = 1,
    Sample = 2,        // delta-coded mono, filter and second stage
    Wavetable = 3,     // wavetable and shape oscillator
    FM = 4,            // two-operator FM
    Analog = 5,        // band-limited oscillators, state-variable filter
    AnalogLadder = -2, // band-limited oscillators, four-pole ladder
    AnalogFull = -3,   // three oscillators and wavetables, state-variable filter
    AnalogFullLadder = -4,
    SampleLowPass = 16, // delta-coded mono, low-pass only
    Sample16 = 17,
    SampleFloat = 18,
    SampleStereo = 19, // delta-coded stereo
    SampleStereoLean = 20,
    Sample16Stereo = 21,
    Sample16StereoLean = 22,
    SampleFloatStereo = 23,
    SampleLooped = 24, // 16-bit with its own loop header
};
}
// Release states.
namespace ReleaseState {
enum : int32_t { Sounding = 0, Released = 1, Fading = 2 };
}
// The lane groups drawbar voices rendered in, kept from one render pass to the next: a group
// of the same voices in the very next pass takes its lanes up as they were instead of loading
// them again from its voices, unless the voices were touched outside the render between the
// two passes (touchDrawbarLanes) or a voice changed a value the lanes hold while it began the
// pass (VQVortaVoice::lanesStale).
// Between passes the lanes of a group that rendered whole stay its voices' home: a voice then
// holds only what the engine reads of it every pass (its amplitude level, gains, control
// countdown); the rest of its running state is written back when something needs it: a touch,
// the voice leaving the active list or its group, or settleDrawbarLanes. While the same run of
// voices renders again untouched, even those wait for such a reader (a voice that no longer
// sounds excepted: the engine looks at its levels every pass). A voice that renders by itself
// keeps its running state there the same way from pass to pass, holding its gains.
// Made off the audio thread; the passes use it without allocating.
struct DrawbarLaneCache;
struct DrawbarLaneCacheDelete {
    void operator()(DrawbarLaneCache* cache) const;
};
using DrawbarLaneCachePtr = std::unique_ptr<DrawbarLaneCache, DrawbarLaneCacheDelete>;
DrawbarLaneCachePtr makeDrawbarLaneCache();
// A new render pass: the groups of the pass before may be taken up in it.
void beginDrawbarLanePass(DrawbarLaneCache* cache);
// The voices are about to be touched outside a render pass: every voice gets its whole state
// back, and no group is taken up in the next pass.
void touchDrawbarLanes(DrawbarLaneCache* cache);
// Every voice gets its whole state back from the lanes (which may still be taken up).
void settleDrawbarLanes(DrawbarLaneCache* cache);
// The voice, and those sharing its lanes, get their whole state back.
void releaseDrawbarLanes(DrawbarLaneCache* cache, const VQVortaVoice& voice);

} // namespace vorta

struct VQVortaVoice {
    VQVortaVoice()
    {
        // Unused operators read and write the voice's own silent value.
        for (ModOperator& op : modOperators) {
            op.input = &modDummy;
            op.via = &modDummy;
            op.target = &modDummy;
        }
    }
    VQVortaVoice(const VQVortaVoice&) = delete;
    VQVortaVoice& operator=(const VQVortaVoice&) = delete;

    // The 32-sample update; renderers call it when controlCountdown runs below 0.
    void controlUpdate();
    // envelope 1 = envelope 1, 3 = filter envelope, 4 = amplitude envelope; stage -1 is the
    // attack with the legato extension.
    void setEnvelopeStage(int32_t envelope, int32_t stage);
    // Copies the part's current values into the voice.
    void refreshFromElement();
    float* modulationTarget(int32_t id);
    float evaluateWaveModulation(float start);
    float evaluateAmplitudeModulation();
    void wrapSampleLoop();
    void runModSlots();
    // Drawbar kind. setupDrawbar runs inside the voice start after the shared start values:
    // key is the transposed key, runningPercussion the highest percussion level of the other
    // held drawbar voices (-1 for none), loudFactor the engine's gain factor while the
    // percussion is loud. False when the part's tone data cannot be played.
    bool setupDrawbar(int32_t key, int32_t noteVelocity, float runningPercussion, float loudFactor,
                      Vesk::Z6::Random15& draw);
    void updateDrawbarTargets();
    void renderDrawbar(float* mix, int32_t frames);
    // Drawbar voices of one part, consecutive in the render order: those that can share
    // vector lanes render side by side, the others one by one. cache (may be null): the
    // engine's lane groups, carried from pass to pass. False only when every voice of the run
    // still sounds after the call (none released or fading): none of them can have fallen
    // silent, and the engine need not look at them for that. unchanged: voices is the very
    // array the engine passed in its last pass, its entries as they were.
    static bool renderDrawbars(VQVortaVoice* const* voices, int32_t count, float* mix, int32_t frames,
                               vorta::DrawbarLaneCache* cache = nullptr, bool unchanged = false);
    // The steps of renderDrawbar before its samples; false when the voice plays nothing in
    // this call, else skip = the frames it waits and glide = this call's glide step.
    bool beginDrawbar(int32_t frames, int32_t* skip, int32_t* glide);
    // The samples of renderDrawbar, and its update every 32 samples.
    void drawbarSamples(float* mix, int32_t frames, int32_t glideStep);
    void drawbarControl();
    // The click at the key release.
    void startReleaseClick();

    // Sample-map kinds (2, 16..24). setupSample runs inside the voice start after the shared
    // start values, over the zone and sample the part's note test chose; heldCount is the
    // engine's held-key count and engineTranspose its transpose in semitones. False when
    // there is nothing playable.
    bool setupSample(int32_t heldCount, int32_t engineTranspose, Vesk::Z6::Random15& draw);
    void renderSample(float* mix, int32_t frames);
    // Oscillator kinds of part types 3, 4 and 5 (kinds 3, 4, 5, -2..-4).
    bool setupWavetable(Vesk::Z6::Random15& draw);
    bool setupFM(int32_t key, Vesk::Z6::Random15& draw);
    bool setupAnalog(Vesk::Z6::Random15& draw);
    // The part values each oscillator kind copies on a refresh.
    void refreshOscillator();
    void renderOscillator(float* mix, int32_t frames);

    // ---- Kind and timing
    int32_t renderKind = 0;
    int32_t startDelay = 0;       // samples; negative: wait for the key release
    int32_t controlCountdown = 0; // samples to the next control update
    const void* contentData = nullptr;

    // ---- Wave reader
    int32_t readPosition = 0;
    int32_t readEnd = 0;
    int32_t readWrap = 0;
    int32_t phaseIncrement = 0;
    int32_t loopShiftLeft = 0;
    float loopValueLeft = 0.0f;
    float loopDeltaLeft = 0.0f;
    int32_t loopShiftRight = 0;
    float loopValueRight = 0.0f;
    float loopDeltaRight = 0.0f;
    float loopPitchStep = 0.0f;
    float wavePosition = 0.0f;

    // ---- Modulated values
    float frequencyRatio = 1.0f;
    // The control update's two exponentials, with the arguments they were taken of (none yet).
    float pitchExpArgument = __builtin_nanf("");
    float pitchExp = 1.0f;
    float cutoffExpArgument = __builtin_nanf("");
    float cutoffExp = 1.0f;
    float waveValue = 0.0f;
    float wave2Value = 0.0f;
    float bandCoefficient = 0.0f;
    float cutoffCoefficient = 0.0f;
    float stage2Coefficient = 0.0f;
    float damping = 0.0f;

    // ---- Filter state
    float lowState = 0.0f;
    float bandState = 0.0f;
    float highOut = 0.0f; // negated
    float previousInput = 0.0f;
    float stage2Low = 0.0f;
    float stage2Band = 0.0f;
    float secondLowState = 0.0f; // second channel of the stereo sampled kinds
    float secondBandState = 0.0f;
    float secondHighOut = 0.0f;
    float secondPreviousInput = 0.0f;
    float secondStage2Low = 0.0f;
    float secondStage2Band = 0.0f;
    float secondSpare = 0.0f;
    int32_t tapInvert = 0;
    const float* outputTap = &zero;
    const float* secondTap = &zero;
    float dampingCeiling = 0.77f;
    float stage2Ratio = 0.63f; // second-stage coefficient per first-stage coefficient
    float volume = 0.0f;
    float pan = 0.0f;
    float leftGain = 0.0f;
    float leftStep = 0.0f;
    float rightGain = 0.0f;
    float rightStep = 0.0f;
    float resonanceEnergy = 0.0f;
    int32_t coupledCoefficient = 1;

    // ---- Drawbar kind
    const int16_t* tableBase = nullptr;
    float incrementScale = 65536.0f;
    float clickNoise = 128.0f; // low 16 bits of the mantissa: the click noise state
    int32_t fifthPosition = 0;
    int32_t clickCountdown = 0;
    float clickFilterState = 0.0f;
    float clickCoefficient = 0.0f;
    float clickLevel = 0.0f;
    float percLevel = 0.0f;
    float percDecay = 0.0f;
    float percThird = 0.0f;
    float outputScale = 7.5e-9f;
    int32_t phaseAccumulator = 0;
    int32_t fifthEnd = 0;
    int32_t fifthLength = 0;
    int32_t thirdPosition = 0;
    int32_t thirdEnd = 0;
    int32_t thirdLength = 0;

    // ---- Shared values
    float maxRatio = 1.0f;
    float basePitch = 0.0f;
    float partPitch = 0.0f;
    float waveBase = 0.0f;
    float resonanceBase = 0.0f;
    float cutoffBase = 0.0f;
    float cutoffKeyFollow = 0.0f;
    float filterEnvAmount = 0.0f;
    float gainBase = 0.0f;
    float panBase = 0.0f;
    float wave2Base = 0.0f;
    float glidePitch = 0.0f;
    float glideCoefficient = 0.0f;
    const float* pitchSource = &zero;
    float pitchTarget = 0.0f;
    float waveOffset = 0.0f;
    float resonanceOffset = 0.0f;
    float cutoffOffset = 0.0f;
    float velocityGain = 1.0f;
    float panOffset = 0.0f;
    float bendAtStart = 0.0f;
    float modWheelAtStart = 0.0f;
    float knobAtStart = 0.0f;

    // ---- Envelope 1
    float env1Level = 0.0f;
    float env1Slope = 0.0f;
    float env1Elapsed = 0.0f;
    float env1Duration = 0.0f;
    float env1Speed = 1.0f;
    int32_t env1Stage = 0;

    // ---- Filter envelope
    float filterEnvLevel = 0.0f;
    float filterEnvCoefficient = 0.0f;
    float filterEnvTarget = 0.0f;
    float filterEnvUpper = 0.0f;
    float filterEnvLower = 0.0f;
    float filterEnvPeak = 0.0f;
    int32_t filterEnvStage = 0;

    // ---- Amplitude envelope
    float ampLevel = 0.0f;
    float ampCoefficient = 0.0f;
    float ampTarget = 0.0f;
    float ampUpper = 0.0f;
    float ampLower = 0.0f;
    float ampPeak = 0.0f;
    int32_t ampStage = 0;

    // ---- LFO and modulation
    float globalLfo1 = 0.0f;
    float globalLfo2 = 0.0f;
    float lfoOutput = 0.0f;
    float lfoRate = 0.0f;
    float lfoSpeed = 1.0f;
    VortaLfo lfo;
    const float* lfoBufferStart = nullptr;
    const float* lfoBufferRead = nullptr;
    float lfoDepthBase = 0.0f;
    float lfoDepth = 0.0f;
    int32_t lfoDelay = 0;
    float modSink = 0.0f;
    float zero = 0.0f;
    float one = 1.0f;
    float velocity = 0.0f; // -1..1
    float keyPitch = 0.0f;
    float modulatedPitch = 0.0f;
    float pressureAtStart = 0.0f;
    float sustainValue = 0.0f;
    float softPedalAtStart = 0.0f;
    float randomValue = 0.0f;
    float tuningValue = 0.0f;
    int32_t modSlotCount = 0;
    ModOperator modOperators[vorta::kModSlotCount];
    int32_t modStampSeen = 0;
    float modDummy = 0.0f; // what unused operators read and write

    // ---- Bookkeeping
    VQVortaElement* part = nullptr;
    int32_t changeCountSeen = 0;
    int32_t contentCode = 0;
    int32_t ageStamp = 0;
    int32_t unisonNumber = 0;
    float startGain = 0.0f;
    int32_t releaseState = 0;
    int32_t smoothCountdown = 0;
    int32_t loopFlag = 0;

    // ---- Sampled kinds
    int32_t sampleLoopEnd = 0;       // kind 24: the loop end in elements
    float sampleLoopFraction = 0.0f; // kind 24: the loop end's fraction of a frame

    // ---- Oscillator kinds (see VQVortaOscillatorVoice.cpp)
    struct Oscillator {
        int32_t mode = 0;
        float phase = 0.0f;
        float increment = 0.0f; // current
        float target = 0.0f;    // target increment
        float stepSign = 1.0f;
        float spacing = 1.0f;   // breakpoint spacing
        float nextBreak = 1.0f; // next breakpoint
        float shape = 15.0f;    // P
        float control = 0.0f;   // C as the control step left it
        float level = 0.0f;
        float slope = 0.0f;
        float ratio = 1.0f;
        float sub[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
        // Wavetable reading in modes 6 and 7.
        const int16_t* row = nullptr;
        int32_t tablePosition = 0;
        int32_t tableStep = 0;
        int32_t levelShift = 0;
    };
    // Kind 3.
    const int16_t* waveRow = nullptr;
    int32_t waveMask = 0;
    int32_t levelShift = 0;
    int32_t shapeMode = 0;
    int32_t syncFlag = 0;
    float oscRatio = 1.0f;
    float tableRate = 0.0f;
    int32_t tableStep = 0;
    float shapeSign = 0.5f;
    float oscMix = 0.0f;
    float noiseState = 128.0f; // the low 16 mantissa bits carry the noise generator
    // Kind 4.
    int32_t opPhase[2] = {};
    int32_t opStep[2] = {};
    float opRatio[2] = {};
    float op1Amount = 0.0f;
    float op1Mix = 0.0f;
    float op2Level = 0.0f;
    float op2Target = 0.0f;
    float op2Smoothing = 0.0f;
    float fixedIncrement = -1.0f;
    float modIndex = 0.0f;
    // Kinds 5, -2..-4.
    int32_t osc1Mode = 0;
    int32_t osc1Off = 0;
    int32_t cycleCount = 0;
    float osc1Level = 0.0f; // L
    float subOffset = 0.0f; // D
    float leak = 0.0f;
    float osc1Leak = 0.0f;
    float slope1 = 0.0f;
    float integrator1 = 0.0f;
    float integrator2 = 0.0f;
    float osc1Increment = 0.0f;
    float noiseLevel = 0.0f;
    float cutoffModulation = 0.0f;
    float drive = 0.0f;
    float threshold = 0.0f;
    float ladderG = 0.0f;
    float ladderK = 0.0f;
    float previousLadderInput = 0.0f;
    Oscillator osc[2]; // oscillators 2 and 3
    float ring[3][32] = {};

    // ---- Drawbar weights
    int32_t glideIndex = -1;
    // The frames, less than one control period, the glide check has spent on the drawbar it
    // looks at since it last moved on: a drawbar found at its target holds the check for one
    // period of 32 frames, counted across calls, so that the check comes round as often in
    // every host block.
    int32_t glideCredit = 0;
    static constexpr int32_t kGlidePeriod = 32;
    // The call's start of a drawbar voice, shared by its own and by a run kept from call to
    // call: a percussion decayed below hearing ends, and the gliding drawbar (of weights that
    // are the voice's or the run's) moves on once it has reached its target, else answers the
    // direction it glides in.
    void snapPercussion()
    {
        if (percLevel < 1e-8f && percLevel != 0.0f) {
            percLevel = 0.0f;
            lanesStale = true;
        }
    }
    // Where the glide check of a call of frames stops: each drawbar at its target it passes
    // costs a period of the frames it has (those of the calls before it had left over and this
    // call's); the first drawbar off its target it reaches with frames to spare glides from the
    // call's start (step +1 or -1), and it takes the call's frames. One reached with none to
    // spare waits for the next call; so does the check when the frames run short of a period.
    struct GlideTurn {
        int32_t index, credit, step;
    };
    GlideTurn turnGlide(const int32_t* weights, const int32_t* targets, int32_t frames) const
    {
        int32_t index = glideIndex;
        int32_t credit = glideCredit + frames;
        for (int32_t looked = 0; looked < 9; ++looked) {
            if (weights[index] != targets[index])
                return {index, 0, credit == 0 ? 0 : (weights[index] < targets[index] ? 1 : -1)};
            if (credit < kGlidePeriod)
                return {index, credit, 0};
            credit -= kGlidePeriod;
            index = index == 8 ? 0 : index + 1;
        }
        // Every drawbar at its target: the check goes round a period a drawbar.
        return {(index + (credit / kGlidePeriod) % 9) % 9, credit % kGlidePeriod, 0};
    }
    int32_t stepGlide(const int32_t* weights, const int32_t* targets, int32_t frames)
    {
        const GlideTurn turn = turnGlide(weights, targets, frames);
        glideIndex = turn.index;
        glideCredit = turn.credit;
        return turn.step;
    }
    // frames rendered with every drawbar at its target, the check's turns given at once.
    void passGlide(uint64_t frames)
    {
        const auto credit = static_cast<int32_t>(static_cast<uint64_t>(glideCredit) + frames % (9 * kGlidePeriod));
        glideIndex = (glideIndex + credit / kGlidePeriod) % 9;
        glideCredit = credit % kGlidePeriod;
    }
    int32_t foldShift = 0;
    // The key reader may read whole frames (8 units and the 8 after): the vector reading.
    bool wideReads = false;
    // The key's pitch class modulo 4: voices alike read each other's key and third tables.
    int32_t readerTriad = 0;
    // The table reading this voice runs; tests force the scalar reference.
    vorta::DrawbarReadKernel drawbarRead = nullptr;
    // Its control updates may run in vector lanes beside other voices'; tests clear it to
    // force the scalar reference.
    bool laneControl = true;
    // beginDrawbar changed a value a lane group holds of the voice (its percussion level or
    // weights, the part's values): its group loads it again.
    bool lanesStale = false;
    // The lane pass in which it rendered in a group from start to end: the voice still fits
    // the lanes in the next (every update in them checked that it does).
    uint64_t laneFitPass = 0;
    // The lane group (and its lane) of the engine's cache that holds the voice's running state
    // between passes; -1 when the voice holds it itself.
    int8_t laneGroup = -1;
    int8_t laneIndex = 0;
    int32_t targetWeight[10] = {};
    int32_t foldFlags[4] = {};
    int32_t weight[9] = {};
    int32_t percKeyWeight = 0;
    int32_t percThirdWeight = 0;

    Vesk::Z6::Random15 random{0u}; // seeded by the engine (VQVorta::reseedRandomSources)
};
