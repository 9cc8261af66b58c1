#pragma once
// Up to eight drawbar voices rendered side by side, one voice per vector lane (AVX2): the
// table reading of all eight at once with gathered frame pairs, then their key clicks, then
// their filters and stereo gains, summed into the mix; every 32 samples their control
// updates, side by side too. Each lane computes what the voice's own renderer computes, in the
// same order of operations (and without fused multiply-adds, as the scalar code has none);
// only the voices' sum into the mix is added up in another order.

#include "organ/voice/voices/DrawbarKernels.h"

#include <cstdint>

namespace vorta {

constexpr int32_t kDrawbarLanes = 8;

// Which filter value a voice outputs.
enum class DrawbarTap { Zero, Low, Band, High, Stage2Low, Stage2Band };

// The per-sample state of the lanes between two control updates of any of them.
struct alignas(32) DrawbarLaneState {
    // Readers: 16.16 phase, and positions in 16-bit units from the shared table start; the
    // third reader's position and end are one unit early, at the slot below its own.
    int32_t phase[kDrawbarLanes];
    int32_t increment[kDrawbarLanes];
    int32_t key[kDrawbarLanes], keyEnd[kDrawbarLanes], keyWrap[kDrawbarLanes];
    int32_t fifth[kDrawbarLanes], fifthEnd[kDrawbarLanes], fifthWrap[kDrawbarLanes];
    int32_t third[kDrawbarLanes], thirdEnd[kDrawbarLanes], thirdWrap[kDrawbarLanes];
    // Weight pairs, low half first: (16', 8'), (4' + percussion, 2'), (1', 1 1/3'),
    // (5 1/3', 2 2/3' + percussion), (0, 1 3/5').
    int32_t weightPairs[5][kDrawbarLanes];
    float scale[kDrawbarLanes];
    // Key click: -1 in the lanes whose click sounds; the noise generator's 16 bits.
    int32_t clicking[kDrawbarLanes];
    int32_t noise[kDrawbarLanes];
    float clickState[kDrawbarLanes], clickCoefficient[kDrawbarLanes], clickLevel[kDrawbarLanes];
    // Filter and gains.
    float low[kDrawbarLanes], band[kDrawbarLanes], high[kDrawbarLanes], previous[kDrawbarLanes];
    float stage2Low[kDrawbarLanes], stage2Band[kDrawbarLanes];
    float damping[kDrawbarLanes], bandCoefficient[kDrawbarLanes], cutoffCoefficient[kDrawbarLanes];
    float stage2Coefficient[kDrawbarLanes];
    int32_t invert[kDrawbarLanes]; // -1 where the output is 2 x - tap
    float leftGain[kDrawbarLanes], leftStep[kDrawbarLanes], rightGain[kDrawbarLanes], rightStep[kDrawbarLanes];
};

// What the 32-sample control update reads and writes of the lanes' voices, one voice per lane,
// for voices without modulation slots; the rest of their state stays in the voices.
struct alignas(32) DrawbarControlLanes {
    // Voice LFO (its value unread without slots: it only moves on).
    float lfoSpeed[kDrawbarLanes], lfoRate[kDrawbarLanes], lfoDepth[kDrawbarLanes], lfoDepthBase[kDrawbarLanes];
    float lfoOutput[kDrawbarLanes], lfoPhase[kDrawbarLanes], lfoValue[kDrawbarLanes], lfoSlope[kDrawbarLanes];
    float lfoWait[kDrawbarLanes];     // the oscillator's own delay in samples
    int32_t lfoSine[kDrawbarLanes];   // -1 where the shape is the sine
    int32_t lfoDelay[kDrawbarLanes];  // the voice's delay before the LFO runs
    int32_t smoothing[kDrawbarLanes]; // control blocks of cutoff smoothing left
    // Envelopes.
    float env1Speed[kDrawbarLanes], env1Slope[kDrawbarLanes], env1Level[kDrawbarLanes];
    float env1Elapsed[kDrawbarLanes], env1Duration[kDrawbarLanes];
    float filterEnvLevel[kDrawbarLanes], filterEnvTarget[kDrawbarLanes], filterEnvCoefficient[kDrawbarLanes];
    float filterEnvUpper[kDrawbarLanes], filterEnvLower[kDrawbarLanes];
    float ampLevel[kDrawbarLanes], ampTarget[kDrawbarLanes], ampCoefficient[kDrawbarLanes];
    float ampUpper[kDrawbarLanes], ampLower[kDrawbarLanes];
    // Pitch and cutoff, with the exponentials taken last and their arguments.
    float glidePitch[kDrawbarLanes], pitchTarget[kDrawbarLanes], glideCoefficient[kDrawbarLanes];
    float partPitch[kDrawbarLanes], pitchSource[kDrawbarLanes];
    float filterEnvAmount[kDrawbarLanes], cutoffBase[kDrawbarLanes];
    float basePitch[kDrawbarLanes], pitchExpArgument[kDrawbarLanes], pitchExp[kDrawbarLanes];
    float maxRatio[kDrawbarLanes], modulatedPitch[kDrawbarLanes], frequencyRatio[kDrawbarLanes];
    float cutoffKeyFollow[kDrawbarLanes], cutoffExpArgument[kDrawbarLanes], cutoffExp[kDrawbarLanes];
    float stage2Ratio[kDrawbarLanes];
    // The second filter's band states (kept off denormals like the first's).
    float secondBand[kDrawbarLanes], secondStage2Band[kDrawbarLanes];
    // Damping and gains.
    float resonanceBase[kDrawbarLanes], resonanceEnergy[kDrawbarLanes], dampingCeiling[kDrawbarLanes];
    int32_t coupled[kDrawbarLanes]; // -1 where the band coefficient follows the cutoff
    float gainBase[kDrawbarLanes], panBase[kDrawbarLanes], volume[kDrawbarLanes], pan[kDrawbarLanes];
    // Drawbar voice: phase step, click and percussion.
    float incrementScale[kDrawbarLanes];
    int32_t clickCountdown[kDrawbarLanes];
    float percLevel[kDrawbarLanes], percDecay[kDrawbarLanes], percThird[kDrawbarLanes];
    int32_t percKeyWeight[kDrawbarLanes], percThirdWeight[kDrawbarLanes];
    // The weights the percussion joins: 4' and 2 2/3', and their pairs' other halves in place
    // (2' shifted up, 5 1/3' in the low 16 bits).
    int32_t weight4[kDrawbarLanes], weight2High[kDrawbarLanes], weight5Low[kDrawbarLanes], weight23[kDrawbarLanes];
};

// The control update of the lanes in `due` (bit l for lane l), with the arithmetic of the
// voice's own update in the same order, from both states and into both (the lane state takes
// the filter coefficients, gain steps, phase step, click and percussion weights as the voice
// would hand them over). Lanes whose update takes a turn these do not (an envelope stage or LFO
// half ends, a delay or cutoff smoothing runs) are left untouched and answered: the caller
// updates them through the voice.
uint32_t drawbarLaneControl(DrawbarControlLanes& c, DrawbarLaneState& s, uint32_t due);

// True where the processor runs the lanes.
bool drawbarLanesAvailable();

// Advances the readers n samples and writes x[8 i + lane] = float(weighted sum) x scale. The
// readings are exact while no two frames a reading lies between differ by more than 32767;
// false when that may not have held in this stretch (the caller then reads it again with the
// scalar reference from the readers it saved).
bool drawbarLaneRead(const int16_t* table, DrawbarLaneState& s, int32_t n, float* x);

// The same for lanes that all step whole frames (increment 65536, fraction 0), as every
// voice does over tables made for the host's rate: each reading is its frame, a + 0, so
// only the frame itself is gathered and no reading can overflow.
void drawbarLaneReadWhole(const int16_t* table, DrawbarLaneState& s, int32_t n, float* x);

// One voice with its samples side by side, eight at a time: the table reading of
// DrawbarReadKernel, for a voice whose readers pass at most one wrap in eight samples
// (drawbarTimeFits) and read whole frames at the key position. False when two frames a
// reading lies between may have differed by more than 32767: the caller reads the stretch
// again with the scalar reference, from the readers as they were.
bool drawbarReadTime(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale, float* out);

// The same for a voice stepping whole frames (increment 65536, fraction 0), whose readers pass
// at most one wrap in eight samples.
void drawbarReadTimeWhole(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale, float* out);

// The key click over x, in the lanes whose click sounds.
void drawbarLaneClick(DrawbarLaneState& s, int32_t n, float* x);

// The filter and the gain ramps of every lane, the lanes' sum added into the interleaved
// stereo mix.
void drawbarLaneFilterMix(DrawbarTap tap, DrawbarLaneState& s, int32_t n, const float* x, float* mix);

} // namespace vorta
