#include "organ/chain/AmpClipper.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace organ {

namespace {

__attribute__((always_inline)) inline void clipRun(const float* r, const float* s, const float* sign, float a,
                                                   bool shaping, int32_t count, float* out)
{
    for (int32_t k = 0; k < count; ++k) {
        const float c = clipRectified(r[k], s[k]) * sign[k];
        out[k] = shaping ? shapeCurve(c, a) : c;
    }
}

} // namespace

void ampClipScalar(const float* r, const float* s, const float* sign, float a, bool shaping, int32_t count, float* out)
{
    clipRun(r, s, sign, a, shaping, count, out);
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

// kClipLevel - (kClipLevel - near)^2 / (2 (far - near)), with the reciprocal as quickReciprocal
// takes it.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 clipEdge(__m256 near, __m256 far)
{
    const __m256 level = _mm256_set1_ps(kClipLevel);
    const __m256 gap = _mm256_sub_ps(level, near);
    const __m256 span = _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_sub_ps(far, near));
    const __m256 estimate = _mm256_rcp_ps(span);
    const __m256 reciprocal = _mm256_mul_ps(estimate, _mm256_fnmadd_ps(span, estimate, _mm256_set1_ps(2.0f)));
    return _mm256_fnmadd_ps(_mm256_mul_ps(gap, gap), reciprocal, level);
}

} // namespace

__attribute__((target("avx2,fma"))) void ampClipAvx2(const float* r, const float* s, const float* sign, float a,
                                                     bool shaping, int32_t count, float* out)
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
        const __m256 fromBelow = _mm256_blendv_ps(clipEdge(rk, sk), mean, sLow);
        const __m256 fromAbove = _mm256_blendv_ps(clipEdge(sk, rk), level, sHigh);
        __m256 c = _mm256_mul_ps(_mm256_blendv_ps(fromAbove, fromBelow, rLow), _mm256_loadu_ps(sign + k));
        if (shaping) {
            const __m256 cubed = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(amount, c), c), c);
            c = _mm256_fmadd_ps(cubed, _mm256_fmadd_ps(_mm256_mul_ps(half, c), c, tenth), c);
        }
        _mm256_storeu_ps(out + k, c);
    }
    clipRun(r + k, s + k, sign + k, a, shaping, count - k, out + k);
}

#else

void ampClipAvx2(const float* r, const float* s, const float* sign, float a, bool shaping, int32_t count, float* out)
{
    ampClipScalar(r, s, sign, a, shaping, count, out);
}

#endif

} // namespace organ
