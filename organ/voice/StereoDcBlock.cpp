#include "organ/voice/StereoDcBlock.h"
#include "organ/chain/StereoFours.h"
#include "platform/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORTA_DC_X86 1
#endif

namespace vorta {

void stereoDcBlockScalar(float* left, float* right, int32_t count, float coefficient, float state[2])
{
    float* channels[2] = {left, right};
    for (int32_t ch = 0; ch < 2; ++ch) {
        float s = state[ch];
        float* x = channels[ch];
        for (int32_t i = 0; i < count; ++i) {
            const float out = x[i] - s;
            x[i] = out;
            s += coefficient * out;
        }
        state[ch] = s;
    }
}

#if defined(VORTA_DC_X86)

namespace {

// One sample of both channels in lanes 0 and 1: the output, with s moved on.
__attribute__((always_inline)) inline __m128 step(__m128 in, __m128& s, __m128 c)
{
    const __m128 out = _mm_sub_ps(in, s);
    s = _mm_add_ps(s, _mm_mul_ps(c, out));
    return out;
}

// Lanes 2 and 3 of s run along on values nobody reads.
__attribute__((always_inline)) inline void pairs(float* left, float* right, int32_t from, int32_t count, __m128& s,
                                                 __m128 c)
{
    for (int32_t i = from; i < count; ++i) {
        const __m128 out = step(_mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i)), s, c);
        _mm_store_ss(left + i, out);
        _mm_store_ss(right + i, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
    }
}

__attribute__((always_inline)) inline void storeState(__m128 s, float state[2])
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, s);
    state[0] = lanes[0];
    state[1] = lanes[1];
}

// The state stored with a channel's state below 1e-8 in size left at 0, the organ part's end
// of a block: the same compare and choice per lane as the part's scalar one.
__attribute__((always_inline)) inline void storeStateSettled(__m128 s, float state[2])
{
    const __m128 size = _mm_andnot_ps(_mm_set1_ps(-0.0f), s);
    storeState(_mm_andnot_ps(_mm_cmplt_ps(size, _mm_set1_ps(kSettledState)), s), state);
}

} // namespace

void stereoDcBlockPaired(float* left, float* right, int32_t count, float coefficient, float state[2])
{
    const __m128 c = _mm_set1_ps(coefficient);
    __m128 s = _mm_setr_ps(state[0], state[1], 0.0f, 0.0f);
    pairs(left, right, 0, count, s, c);
    storeState(s, state);
}

// AVX without FMA: the multiplies and adds stay apart, as in the other forms.
__attribute__((target("avx"))) void stereoDcBlockAvx(float* left, float* right, int32_t count, float coefficient,
                                                     float state[2])
{
    const __m128 c = _mm_set1_ps(coefficient);
    __m128 s = _mm_setr_ps(state[0], state[1], 0.0f, 0.0f);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = _mm_loadu_ps(right + i);
        organ::stereoFour(
            _mm_unpacklo_ps(l, r), _mm_unpackhi_ps(l, r), left + i,
            right + i, [&](__m128 in) __attribute__((always_inline)) { return step(in, s, c); });
    }
    pairs(left, right, i, count, s, c);
    storeState(s, state);
}

// The adding of mixBuffer's AVX form, eight frames at a time (see there), and the blocker
// on each sum as it is made: the same multiplies, adds and steps in the same order as the
// mix into the channels and the blocker after it, without storing and loading the sums
// between. From zero, the sums start from 0 instead of what the channels hold.
__attribute__((target("avx"))) void stereoAddDcBlockAvx(const float* source, int32_t frames, float* left, float* right,
                                                        float leftGain, float rightGain, bool fromZero,
                                                        float coefficient, float state[2])
{
    const __m128 c = _mm_set1_ps(coefficient);
    __m128 s = _mm_setr_ps(state[0], state[1], 0.0f, 0.0f);
    const __m256 gl = _mm256_set1_ps(leftGain);
    const __m256 gr = _mm256_set1_ps(rightGain);
    const auto dc = [&](__m128 in) __attribute__((always_inline)) { return step(in, s, c); };
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        __m256 l, r;
        organ::splitEightFrames(source + 2 * i, l, r);
        const __m256 baseL = fromZero ? _mm256_setzero_ps() : _mm256_loadu_ps(left + i);
        const __m256 baseR = fromZero ? _mm256_setzero_ps() : _mm256_loadu_ps(right + i);
        const __m256 sumL = _mm256_add_ps(baseL, _mm256_mul_ps(l, gl));
        const __m256 sumR = _mm256_add_ps(baseR, _mm256_mul_ps(r, gr));
        const __m128 l0 = _mm256_castps256_ps128(sumL);
        const __m128 r0 = _mm256_castps256_ps128(sumR);
        organ::stereoFour(_mm_unpacklo_ps(l0, r0), _mm_unpackhi_ps(l0, r0), left + i, right + i, dc);
        const __m128 l1 = _mm256_extractf128_ps(sumL, 1);
        const __m128 r1 = _mm256_extractf128_ps(sumR, 1);
        organ::stereoFour(_mm_unpacklo_ps(l1, r1), _mm_unpackhi_ps(l1, r1), left + i + 4, right + i + 4, dc);
    }
    for (; i < frames; ++i) {
        const float sumL = (fromZero ? 0.0f : left[i]) + source[2 * i] * leftGain;
        const float sumR = (fromZero ? 0.0f : right[i]) + source[2 * i + 1] * rightGain;
        const __m128 out = step(_mm_setr_ps(sumL, sumR, 0.0f, 0.0f), s, c);
        _mm_store_ss(left + i, out);
        _mm_store_ss(right + i, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    storeStateSettled(s, state);
}

StereoDcBlockKernel stereoDcBlockBest() { return platform::cpuHasAvx() ? stereoDcBlockAvx : stereoDcBlockPaired; }

#else

void stereoAddDcBlockAvx(const float* source, int32_t frames, float* left, float* right, float leftGain,
                         float rightGain, bool fromZero, float coefficient, float state[2])
{
    for (int32_t i = 0; i < frames; ++i) {
        left[i] = (fromZero ? 0.0f : left[i]) + source[2 * i] * leftGain;
        right[i] = (fromZero ? 0.0f : right[i]) + source[2 * i + 1] * rightGain;
    }
    stereoDcBlockScalar(left, right, frames, coefficient, state);
    settleDcState(state);
}

void stereoDcBlockPaired(float* left, float* right, int32_t count, float coefficient, float state[2])
{
    stereoDcBlockScalar(left, right, count, coefficient, state);
}

void stereoDcBlockAvx(float* left, float* right, int32_t count, float coefficient, float state[2])
{
    stereoDcBlockScalar(left, right, count, coefficient, state);
}

StereoDcBlockKernel stereoDcBlockBest() { return stereoDcBlockScalar; }

#endif

} // namespace vorta
