#pragma once
// The drawbar voice's table reading: the three readers of a tonewheel table set advanced by
// one 16.16 phase, nine linear readings between a frame and the next, and their integer sum
// under the nine drawbar weights. A plain scalar reference and vector forms chosen once at
// start-up (SSE2 on every x86-64, AVX2 where the processor has it); all give the same
// integers, so the same samples.

#include <cstdint>

namespace vorta {

struct DrawbarReaders {
    const int16_t* table;
    int32_t phase;     // the low 16 bits are the fraction between this frame and the next
    int32_t increment; // 16.16 frames per sample
    int32_t key, keyEnd, keyWrap;
    int32_t fifth, fifthEnd, fifthWrap;
    int32_t third, thirdEnd, thirdWrap;
};

// The weights of one stretch: key slots 0..4, fifth slots 0..2, third slot 0 (percussion
// already added to its two slots).
struct DrawbarWeights {
    int32_t w[9];
};

// Advances the readers n samples; out[i] = float(sum of the nine weighted readings) x scale.
using DrawbarReadKernel = void (*)(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale, float* out);

void drawbarReadScalar(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale, float* out);
void drawbarReadSse2(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale, float* out);
void drawbarReadAvx2(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale, float* out);

// The vector forms read 16-bit weights, pull a passed position back by one wrap length at
// most, and read 8 units from the key position (and the frame after): true when they may
// run the stretch. The caller answers for the last condition (the voice's wide reads).
bool drawbarVectorFits(const DrawbarReaders& r, const DrawbarWeights& w);

// The best form this processor runs, and its name ("avx2", "sse2" or "scalar").
DrawbarReadKernel drawbarReadBest();
const char* drawbarReadVariant();

} // namespace vorta
