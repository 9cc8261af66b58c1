#pragma once
// The amplifier's clipper and waveshaper, sample by sample or over a stretch. The clipper
// hard clips the rectified signal at 0.25 as the mean of the clipped line between the last
// rectified sample s and this one r; the shaper bends the result by an amount a, here without
// its final gain 1 + 0.006 a, which the caller applies.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace organ {

constexpr float kClipLevel = 0.25f;

// 1 / x for a positive x without a division: the processor's estimate and one Newton step,
// within a few units in the last place.
inline float quickReciprocal(float x)
{
#if defined(__SSE__)
    const float r = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
    return r * (2.0f - x * r);
#else
    return 1.0f / x;
#endif
}

// The clipped, still rectified sample.
__attribute__((always_inline)) inline float clipRectified(float r, float s)
{
    if (r < kClipLevel) {
        if (s < kClipLevel)
            return 0.5f * (s + r);
        return kClipLevel - (kClipLevel - r) * (kClipLevel - r) * quickReciprocal(2.0f * (s - r));
    }
    if (s >= kClipLevel)
        return kClipLevel;
    return kClipLevel - (kClipLevel - s) * (kClipLevel - s) * quickReciprocal(2.0f * (r - s));
}

// The shaper's curve before its gain.
__attribute__((always_inline)) inline float shapeCurve(float c, float a)
{
    return c + a * c * c * c * (0.5f * c * c - 0.1f);
}

// out[k] = clipRectified(r[k], s[k]) x sign[k], through shapeCurve with amount a when shaping.
using AmpClip = void (*)(const float* r, const float* s, const float* sign, float a, bool shaping, int32_t count,
                         float* out);
void ampClipScalar(const float* r, const float* s, const float* sign, float a, bool shaping, int32_t count, float* out);
// Eight samples at a time in AVX2 and FMA, the same steps per lane; only where the processor
// has both.
void ampClipAvx2(const float* r, const float* s, const float* sign, float a, bool shaping, int32_t count, float* out);

#if defined(__x86_64__) || defined(__i386__)

// kClipLevel - (kClipLevel - near)^2 / (2 (far - near)), with the reciprocal as quickReciprocal
// takes it.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 ampClipEdge(__m256 near, __m256 far)
{
    const __m256 level = _mm256_set1_ps(kClipLevel);
    const __m256 gap = _mm256_sub_ps(level, near);
    const __m256 span = _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_sub_ps(far, near));
    const __m256 estimate = _mm256_rcp_ps(span);
    const __m256 reciprocal = _mm256_mul_ps(estimate, _mm256_fnmadd_ps(span, estimate, _mm256_set1_ps(2.0f)));
    return _mm256_fnmadd_ps(_mm256_mul_ps(gap, gap), reciprocal, level);
}

// ampClipAvx2's steps, for a caller in the same encoding to take in without a call.
__attribute__((target("avx2,fma"))) inline void ampClipAvx2Steps(const float* r, const float* s, const float* sign,
                                                                 float a, bool shaping, int32_t count, float* out)
{
    const __m256 level = _mm256_set1_ps(kClipLevel);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 amount = _mm256_set1_ps(a);
    const __m256 tenth = _mm256_set1_ps(-0.1f);
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256 rk = _mm256_loadu_ps(r + k);
        const __m256 sk = _mm256_loadu_ps(s + k);
        const __m256 rLow = _mm256_cmp_ps(rk, level, _CMP_LT_OQ);
        const __m256 sLow = _mm256_cmp_ps(sk, level, _CMP_LT_OQ);
        const __m256 sHigh = _mm256_cmp_ps(sk, level, _CMP_GE_OQ);
        const __m256 mean = _mm256_mul_ps(half, _mm256_add_ps(sk, rk));
        const __m256 fromBelow = _mm256_blendv_ps(ampClipEdge(rk, sk), mean, sLow);
        const __m256 fromAbove = _mm256_blendv_ps(ampClipEdge(sk, rk), level, sHigh);
        __m256 c = _mm256_mul_ps(_mm256_blendv_ps(fromAbove, fromBelow, rLow), _mm256_loadu_ps(sign + k));
        if (shaping) {
            const __m256 cubed = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(amount, c), c), c);
            c = _mm256_fmadd_ps(cubed, _mm256_fmadd_ps(_mm256_mul_ps(half, c), c, tenth), c);
        }
        _mm256_storeu_ps(out + k, c);
    }
    for (; k < count; ++k) {
        const float c = clipRectified(r[k], s[k]) * sign[k];
        out[k] = shaping ? shapeCurve(c, a) : c;
    }
}

#endif

} // namespace organ
