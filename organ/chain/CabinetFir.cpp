#include "organ/chain/CabinetFir.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORGAN_CABINET_X86 1
#endif

namespace organ {

void cabinetFir4Scalar(const float* const reversed[4], int32_t length, const float* x, int32_t count, float* out)
{
    for (int32_t n = 0; n < count; ++n) {
        for (int j = 0; j < 4; ++j) {
            const float* r = reversed[j] + length - 1;
            float sum = 0.0f;
            for (int32_t i = 0; i < length; ++i)
                sum += r[-i] * x[n - i];
            out[4 * n + j] = sum;
        }
    }
}

#if defined(ORGAN_CABINET_X86)

namespace {

// Blocks of eight taps, then the last length % 8 under a mask; a known length unrolls fully.
template <int32_t Length>
__attribute__((target("avx2,fma"), always_inline)) inline void fir4Run(const float* const reversed[4],
                                                                       int32_t length, const float* x,
                                                                       int32_t count, float* out)
{
    const int32_t taps = Length > 0 ? Length : length;
    const int32_t blocks = taps / 8;
    const int32_t rest = taps % 8;
    const float* t0 = reversed[0];
    const float* t1 = reversed[1];
    const float* t2 = reversed[2];
    const float* t3 = reversed[3];
    const __m256i restMask = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const int32_t tail = 8 * blocks;
    const __m256 r0 = _mm256_maskload_ps(t0 + tail, restMask);
    const __m256 r1 = _mm256_maskload_ps(t1 + tail, restMask);
    const __m256 r2 = _mm256_maskload_ps(t2 + tail, restMask);
    const __m256 r3 = _mm256_maskload_ps(t3 + tail, restMask);
    for (int32_t n = 0; n < count; ++n) {
        const float* w = x + n - (taps - 1);
        __m256 a0 = _mm256_setzero_ps();
        __m256 a1 = _mm256_setzero_ps();
        __m256 a2 = _mm256_setzero_ps();
        __m256 a3 = _mm256_setzero_ps();
#pragma GCC unroll 18
        for (int32_t k = 0; k < blocks; ++k) {
            const __m256 v = _mm256_loadu_ps(w + 8 * k);
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(t0 + 8 * k), v, a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(t1 + 8 * k), v, a1);
            a2 = _mm256_fmadd_ps(_mm256_loadu_ps(t2 + 8 * k), v, a2);
            a3 = _mm256_fmadd_ps(_mm256_loadu_ps(t3 + 8 * k), v, a3);
        }
        if (rest != 0) {
            // The newest length % 8 samples; the lanes past x[n] are neither read nor counted.
            const __m256 v = _mm256_maskload_ps(w + tail, restMask);
            a0 = _mm256_fmadd_ps(r0, v, a0);
            a1 = _mm256_fmadd_ps(r1, v, a1);
            a2 = _mm256_fmadd_ps(r2, v, a2);
            a3 = _mm256_fmadd_ps(r3, v, a3);
        }
        // [y0 y1 y2 y3] from the four accumulators.
        const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(a0, a1), _mm256_hadd_ps(a2, a3));
        _mm_storeu_ps(out + 4 * n, _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1)));
    }
}

} // namespace

__attribute__((target("avx2,fma"))) void cabinetFir4Avx2(const float* const reversed[4], int32_t length,
                                                         const float* x, int32_t count, float* out)
{
    switch (length) {
    case 128: fir4Run<128>(reversed, length, x, count, out); break; // the window at 44.1 kHz
    case 140: fir4Run<140>(reversed, length, x, count, out); break; // at 48 kHz
    default: fir4Run<0>(reversed, length, x, count, out); break;
    }
}

bool cabinetFirHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

#else

void cabinetFir4Avx2(const float* const reversed[4], int32_t length, const float* x, int32_t count, float* out)
{
    cabinetFir4Scalar(reversed, length, x, count, out);
}

bool cabinetFirHasAvx2() { return false; }

#endif

CabinetFir4 cabinetFir4Best() { return cabinetFirHasAvx2() ? cabinetFir4Avx2 : cabinetFir4Scalar; }

} // namespace organ
