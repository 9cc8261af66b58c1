/*
 * Runs the clipper and optional shaper over a stretch of samples, either in a plain loop or in
 * AVX2 steps, with the plain loop also standing behind the AVX2 name on other processors.
 */
#include "organ/chain/AmpClipper.h"

namespace organ {

namespace {

__attribute__((always_inline)) inline void clipRun(const float* r, const float* s, const float* sign, float a,
                                                   bool shaping, int32_t count, float* out)
{
    for (int32_t k = 0; k < count; ++k) {
        // With s = 0 and r = 0.5, half the line lies above 0.25, so about 0.1875 comes out before
        // the sign returns.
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

// The target attribute allows these instructions in this function alone, so the rest of the file
// needs no AVX2 build flags.
__attribute__((target("avx2,fma"))) void ampClipAvx2(const float* r, const float* s, const float* sign, float a,
                                                     bool shaping, int32_t count, float* out)
{
    ampClipAvx2Steps(r, s, sign, a, shaping, count, out);
}

#else

void ampClipAvx2(const float* r, const float* s, const float* sign, float a, bool shaping, int32_t count, float* out)
{
    ampClipScalar(r, s, sign, a, shaping, count, out);
}

#endif

} // namespace organ
