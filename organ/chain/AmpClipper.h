#pragma once
// The amplifier's clipper and waveshaper, sample by sample or over a stretch. The clipper
// hard clips the rectified signal at 0.25 as the mean of the clipped line between the last
// rectified sample s and this one r; the shaper bends the result by an amount a, here without
// its final gain 1 + 0.006 a, which the caller applies.

#include <cstdint>

#if defined(__SSE__)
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

} // namespace organ
