#include "organ/chain/CabinetFir.h"
#include "platform/CpuFeatures.h"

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
// Sample n + 8's block k meets the same eight input samples as sample n's block k + 1, so a
// group of Group samples eight apart (n, n + 8, n + 16) shares every input load; each sample
// still sums its blocks in the same order as alone. The first block's products start the
// sums as a multiply, where adding them to zero would cost a copy of v per accumulator (the
// two differ only in the sign of a zero, and only while every product so far is zero).
template <int32_t Length, int Group>
__attribute__((target("avx2,fma"), always_inline)) inline void fir4Group(const float* (&c)[4], int32_t length,
                                                                         const float* restTaps, __m256i restMask,
                                                                         const float* x, int32_t n, float* out)
{
    const int32_t taps = Length > 0 ? Length : length;
    const int32_t blocks = taps / 8;
    const int32_t rest = taps % 8;
    const int32_t tail = 8 * blocks;
    const float* w = x + n - (taps - 1);
    __m256 a[Group][4];
#pragma GCC unroll 3
    for (int g = 0; g < Group; ++g)
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            a[g][j] = _mm256_setzero_ps();
#pragma GCC unroll 20
    for (int32_t m = 0; m < blocks + Group - 1; ++m) {
        const __m256 v = _mm256_loadu_ps(w + 8 * m);
        // The taps are read where they are used: kept in registers for the next block's
        // samples they would crowd out the accumulators. (The four window pointers stay in
        // registers from group to group.)
        if (Group > 1)
            asm("" : "+r"(c[0]), "+r"(c[1]), "+r"(c[2]), "+r"(c[3]));
#pragma GCC unroll 3
        for (int g = 0; g < Group; ++g) {
            const int32_t k = m - g; // the block of sample n + 8 g that meets v
            if (k < 0 || k >= blocks)
                continue;
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                a[g][j] = k == 0 ? _mm256_mul_ps(_mm256_loadu_ps(c[j]), v)
                                 : _mm256_fmadd_ps(_mm256_loadu_ps(c[j] + 8 * k), v, a[g][j]);
        }
    }
#pragma GCC unroll 3
    for (int g = 0; g < Group; ++g) {
        if (rest != 0) {
            // The newest length % 8 samples; the lanes past x[n + 8 g] are neither read nor counted.
            const __m256 v = _mm256_maskload_ps(w + 8 * g + tail, restMask);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                a[g][j] = _mm256_fmadd_ps(_mm256_load_ps(restTaps + 8 * j), v, a[g][j]);
        }
        // [y0 y1 y2 y3] from the four accumulators.
        const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(a[g][0], a[g][1]), _mm256_hadd_ps(a[g][2], a[g][3]));
        _mm_storeu_ps(out + 4 * (n + 8 * g), _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1)));
    }
}

// The remaining samples from n on, 8 to 23 of them, as eight chains of samples eight apart:
// the first (remaining % 8) chains Long samples, the others one fewer.
template <int32_t Length, int Long>
__attribute__((target("avx2,fma"), always_inline)) inline void
fir4Chains(const float* (&c)[4], int32_t length, const float* restTaps, __m256i restMask, const float* x, int32_t n,
           int32_t remaining, float* out)
{
    int32_t i = 0;
    for (; i < remaining % 8; ++i)
        fir4Group<Length, Long>(c, length, restTaps, restMask, x, n + i, out);
    for (; i < 8; ++i)
        fir4Group<Length, Long - 1>(c, length, restTaps, restMask, x, n + i, out);
}

template <int32_t Length>
__attribute__((target("avx2,fma"), always_inline)) inline void fir4Run(const float* const reversed[4], int32_t length,
                                                                       const float* x, int32_t count, float* out)
{
    const int32_t taps = Length > 0 ? Length : length;
    const int32_t rest = taps % 8;
    const int32_t tail = 8 * (taps / 8);
    const __m256i restMask = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    alignas(32) float restTaps[4 * 8];
    for (int j = 0; j < 4; ++j)
        _mm256_store_ps(restTaps + 8 * j, _mm256_maskload_ps(reversed[j] + tail, restMask));
    const float* c[4] = {reversed[0], reversed[1], reversed[2], reversed[3]};
    int32_t n = 0;
    // Runs of 24 samples as eight groups of three. What remains, 8 to 23 samples, as eight
    // chains of samples eight apart, the first (remaining % 8) of them one longer: a run that a switch of
    // responses cut short shares its loads as far as it can. Below eight, one by one.
    for (; Length > 0 && n + 24 <= count; n += 24)
        for (int32_t i = 0; i < 8; ++i)
            fir4Group<Length, 3>(c, length, restTaps, restMask, x, n + i, out);
    const int32_t remaining = count - n;
    if (Length > 0 && remaining >= 16) {
        fir4Chains<Length, 3>(c, length, restTaps, restMask, x, n, remaining, out);
        n = count;
    } else if (Length > 0 && remaining >= 8) {
        fir4Chains<Length, 2>(c, length, restTaps, restMask, x, n, remaining, out);
        n = count;
    }
    for (; n < count; ++n)
        fir4Group<Length, 1>(c, length, restTaps, restMask, x, n, out);
}

} // namespace

__attribute__((target("avx2,fma"))) void cabinetFir4Avx2(const float* const reversed[4], int32_t length, const float* x,
                                                         int32_t count, float* out)
{
    switch (length) {
    case 128: fir4Run<128>(reversed, length, x, count, out); break; // the window at 44.1 kHz
    case 140: fir4Run<140>(reversed, length, x, count, out); break; // at 48 kHz
    default: fir4Run<0>(reversed, length, x, count, out); break;
    }
}

namespace {

template <int32_t Length>
__attribute__((target("avx2,fma"))) void fir4Avx2At(const float* const reversed[4], int32_t, const float* x,
                                                    int32_t count, float* out)
{
    fir4Run<Length>(reversed, Length, x, count, out);
}

} // namespace

CabinetFir4 cabinetFir4ForLength(CabinetFir4 kernel, int32_t length)
{
    if (kernel != cabinetFir4Avx2)
        return kernel;
    switch (length) {
    case 128: return fir4Avx2At<128>;
    case 140: return fir4Avx2At<140>;
    default: return kernel;
    }
}

bool cabinetFirHasAvx2() { return platform::cpuHasAvx2Fma(); }

#else

void cabinetFir4Avx2(const float* const reversed[4], int32_t length, const float* x, int32_t count, float* out)
{
    cabinetFir4Scalar(reversed, length, x, count, out);
}

bool cabinetFirHasAvx2() { return false; }

CabinetFir4 cabinetFir4ForLength(CabinetFir4 kernel, int32_t) { return kernel; }

#endif

CabinetFir4 cabinetFir4Best() { return cabinetFirHasAvx2() ? cabinetFir4Avx2 : cabinetFir4Scalar; }

} // namespace organ
