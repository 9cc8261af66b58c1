#include "organ/chain/AmpClipper.h"

namespace organ {

void ampClipScalar(const float* r, const float* s, const float* sign, float a, bool shaping, int32_t count, float* out)
{
    ampClipRun(r, s, sign, a, shaping, count, out);
}

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("avx2,fma"))) void ampClipAvx2(const float* r, const float* s, const float* sign, float a,
                                                     bool shaping, int32_t count, float* out)
{
    ampClipAvx2Inline(r, s, sign, a, shaping, count, out);
}

#else

void ampClipAvx2(const float* r, const float* s, const float* sign, float a, bool shaping, int32_t count, float* out)
{
    ampClipScalar(r, s, sign, a, shaping, count, out);
}

#endif

} // namespace organ
