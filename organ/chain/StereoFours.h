#pragma once
// Two channels' serial recurrences side by side in one register (channel a in lane 0, b in
// lane 1): the same steps per lane as one channel at a time.

#include <immintrin.h>

namespace organ {

// Four samples of channels a and b, given interleaved as first = a0 b0 a1 b1 and second =
// a2 b2 a3 b3, through step (which takes and answers one sample of each in lanes 0 and 1)
// in time order, and stored at outA and outB.
template <typename Step>
__attribute__((always_inline)) inline void stereoFour(__m128 first, __m128 second, float* outA, float* outB,
                                                      Step&& step)
{
    const __m128 o0 = step(first);
    const __m128 o1 = step(_mm_movehl_ps(first, first));
    const __m128 o2 = step(second);
    const __m128 o3 = step(_mm_movehl_ps(second, second));
    const __m128 low = _mm_movelh_ps(o0, o1); // a0 b0 a1 b1
    const __m128 high = _mm_movelh_ps(o2, o3);
    _mm_storeu_ps(outA, _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(outB, _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Eight interleaved stereo frames from x (a0 b0 a1 b1 ...) as eight samples of a and eight of
// b, in time order: frames k..k+1 and k+4..k+5 in one register, k+2..k+3 and k+6..k+7 in the
// other, so that one shuffle per channel splits them.
__attribute__((target("avx"), always_inline)) inline void splitEightFrames(const float* x, __m256& a, __m256& b)
{
    const __m256 first = _mm256_loadu2_m128(x + 8, x);
    const __m256 second = _mm256_loadu2_m128(x + 12, x + 4);
    a = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
    b = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
}

} // namespace organ
