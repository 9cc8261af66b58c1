#pragma once
// Up to eight drawbar voices rendered side by side, one voice per vector lane (AVX2): the
// table reading of all eight at once with gathered frame pairs, then their key clicks, then
// their filters and stereo gains, summed into the mix. Each lane computes what the voice's
// own renderer computes, in the same order of operations; only the voices' sum into the mix
// is added up in another order.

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
