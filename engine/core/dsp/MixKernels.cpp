/*
 * Multiplies blocks of samples by a gain and adds or copies them to a destination, with one
 * variant that also zeroes the source pair. mixAddScaled and copyScaled reject empty counts, test
 * for overlap and then call through a table of function pointers; partly overlapping ranges go to
 * the scalar loops whatever the table holds. The table starts out scalar and is replaced once
 * during static initialisation. The pair kernel has its own pointer, filled from the table, which
 * the inline caller in the header uses.
 */
#include "engine/core/dsp/MixKernels.h"
#include "platform/CpuFeatures.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#define ZUNA_X86 1
#endif

namespace Vesk::Z6 {

namespace {

// a != b, a < b + count and b < a + count in one unsigned test: the distance from b to a
// lies strictly within count samples either way.
bool overlaps(const float* a, const float* b, int32_t count)
{
    // Works in bytes and relies on unsigned wrap, with count at least 1. For count 4 the span is
    // 16: a 12 bytes below b gives -12 + 15 = 3, under the limit of 31, so they overlap; a 16
    // bytes above gives 31 and 16 below wraps to a huge value, so both are apart. Equal pointers
    // answer false, since in-place work makes each element depend only on itself.
    const auto span = static_cast<uintptr_t>(count) * sizeof(float);
    const uintptr_t distance = reinterpret_cast<uintptr_t>(a) - reinterpret_cast<uintptr_t>(b);
    return a != b && distance + span - 1 < 2 * span - 1;
}

#ifdef ZUNA_X86
void mixAddScaledSse(float* d, const float* s, int32_t count, float gain)
{
    int32_t i = 0;
    const __m128 g = _mm_set1_ps(gain);
    if (count >= 16) {
        // Sixteen per turn, then fours, then singles: 23 samples go as 16, 4 and 3. The multiply
        // and the add are separate operations, as in the scalar loop.
        for (; i + 16 <= count; i += 16) {
            const __m128 s0 = _mm_loadu_ps(s + i), s1 = _mm_loadu_ps(s + i + 4);
            const __m128 s2 = _mm_loadu_ps(s + i + 8), s3 = _mm_loadu_ps(s + i + 12);
            _mm_storeu_ps(d + i, _mm_add_ps(_mm_loadu_ps(d + i), _mm_mul_ps(s0, g)));
            _mm_storeu_ps(d + i + 4, _mm_add_ps(_mm_loadu_ps(d + i + 4), _mm_mul_ps(s1, g)));
            _mm_storeu_ps(d + i + 8, _mm_add_ps(_mm_loadu_ps(d + i + 8), _mm_mul_ps(s2, g)));
            _mm_storeu_ps(d + i + 12, _mm_add_ps(_mm_loadu_ps(d + i + 12), _mm_mul_ps(s3, g)));
        }
    }
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(d + i, _mm_add_ps(_mm_loadu_ps(d + i), _mm_mul_ps(_mm_loadu_ps(s + i), g)));
    for (; i < count; ++i)
        d[i] += s[i] * gain;
}

void copyScaledSse(float* d, const float* s, int32_t count, float gain)
{
    int32_t i = 0;
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 16 <= count; i += 16) {
        _mm_storeu_ps(d + i, _mm_mul_ps(_mm_loadu_ps(s + i), g));
        _mm_storeu_ps(d + i + 4, _mm_mul_ps(_mm_loadu_ps(s + i + 4), g));
        _mm_storeu_ps(d + i + 8, _mm_mul_ps(_mm_loadu_ps(s + i + 8), g));
        _mm_storeu_ps(d + i + 12, _mm_mul_ps(_mm_loadu_ps(s + i + 12), g));
    }
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(d + i, _mm_mul_ps(_mm_loadu_ps(s + i), g));
    for (; i < count; ++i)
        d[i] = s[i] * gain;
}

// The target attribute lets this function use AVX even if the rest of the build does not, so
// chooseKernels hands it out only after cpuHasAvx has answered true.
__attribute__((target("avx"))) void mixAddScaledAvx(float* d, const float* s, int32_t count, float gain)
{
    int32_t i = 0;
    const __m256 g = _mm256_set1_ps(gain);
    for (; i + 16 <= count; i += 16) {
        const __m256 s0 = _mm256_loadu_ps(s + i), s1 = _mm256_loadu_ps(s + i + 8);
        _mm256_storeu_ps(d + i, _mm256_add_ps(_mm256_loadu_ps(d + i), _mm256_mul_ps(s0, g)));
        _mm256_storeu_ps(d + i + 8, _mm256_add_ps(_mm256_loadu_ps(d + i + 8), _mm256_mul_ps(s1, g)));
    }
    const __m128 g4 = _mm_set1_ps(gain);
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(d + i, _mm_add_ps(_mm_loadu_ps(d + i), _mm_mul_ps(_mm_loadu_ps(s + i), g4)));
    for (; i < count; ++i)
        d[i] += s[i] * gain;
}

__attribute__((target("avx"))) void copyScaledAvx(float* d, const float* s, int32_t count, float gain)
{
    int32_t i = 0;
    const __m256 g = _mm256_set1_ps(gain);
    for (; i + 16 <= count; i += 16) {
        _mm256_storeu_ps(d + i, _mm256_mul_ps(_mm256_loadu_ps(s + i), g));
        _mm256_storeu_ps(d + i + 8, _mm256_mul_ps(_mm256_loadu_ps(s + i + 8), g));
    }
    const __m128 g4 = _mm_set1_ps(gain);
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(d + i, _mm_mul_ps(_mm_loadu_ps(s + i), g4));
    for (; i < count; ++i)
        d[i] = s[i] * gain;
}
// mixPairAndClear for both channels four (or eight) samples at a time.
void pairAndClearSse(float* dl, float* dr, float* sl, float* sr, int32_t count, float gl, float gr)
{
    int32_t i = 0;
    const __m128 l = _mm_set1_ps(gl), r = _mm_set1_ps(gr), zero = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4) {
        // Both products are taken before anything is stored. The zero stores come last, so a
        // destination equal to its source would lose its mix; that is why the four ranges must be
        // apart.
        const __m128 a = _mm_mul_ps(_mm_loadu_ps(sl + i), l);
        const __m128 b = _mm_mul_ps(_mm_loadu_ps(sr + i), r);
        _mm_storeu_ps(dl + i, _mm_add_ps(_mm_loadu_ps(dl + i), a));
        _mm_storeu_ps(dr + i, _mm_add_ps(_mm_loadu_ps(dr + i), b));
        _mm_storeu_ps(sl + i, zero);
        _mm_storeu_ps(sr + i, zero);
    }
    for (; i < count; ++i) {
        dl[i] += sl[i] * gl;
        dr[i] += sr[i] * gr;
        sl[i] = 0.0f;
        sr[i] = 0.0f;
    }
}

// Eight samples of both channels at i.
__attribute__((target("avx"), always_inline)) inline void pairAndClearAvxAt(float* dl, float* dr, float* sl, float* sr,
                                                                            int32_t i, __m256 l, __m256 r, __m256 zero)
{
    const __m256 a = _mm256_mul_ps(_mm256_loadu_ps(sl + i), l);
    const __m256 b = _mm256_mul_ps(_mm256_loadu_ps(sr + i), r);
    _mm256_storeu_ps(dl + i, _mm256_add_ps(_mm256_loadu_ps(dl + i), a));
    _mm256_storeu_ps(dr + i, _mm256_add_ps(_mm256_loadu_ps(dr + i), b));
    _mm256_storeu_ps(sl + i, zero);
    _mm256_storeu_ps(sr + i, zero);
}

__attribute__((target("avx"))) void pairAndClearAvx(float* dl, float* dr, float* sl, float* sr, int32_t count, float gl,
                                                    float gr)
{
    const __m256 l = _mm256_set1_ps(gl), r = _mm256_set1_ps(gr), zero = _mm256_setzero_ps();
    const auto length = static_cast<uint32_t>(count);
    if (length <= 64) {
        // The short blocks hosts play live: their eights straight through, without the loop's
        // set-up and steps. Each sample is worked as in the loop.
        switch (length >> 3) {
        // Falls through from the highest group down to sample 0. For 50 samples length >> 3 is 6,
        // so cases 6 to 1 cover samples 0 to 47 and the last two are left to the SSE form.
        case 8: pairAndClearAvxAt(dl, dr, sl, sr, 56, l, r, zero); [[fallthrough]];
        case 7: pairAndClearAvxAt(dl, dr, sl, sr, 48, l, r, zero); [[fallthrough]];
        case 6: pairAndClearAvxAt(dl, dr, sl, sr, 40, l, r, zero); [[fallthrough]];
        case 5: pairAndClearAvxAt(dl, dr, sl, sr, 32, l, r, zero); [[fallthrough]];
        case 4: pairAndClearAvxAt(dl, dr, sl, sr, 24, l, r, zero); [[fallthrough]];
        case 3: pairAndClearAvxAt(dl, dr, sl, sr, 16, l, r, zero); [[fallthrough]];
        case 2: pairAndClearAvxAt(dl, dr, sl, sr, 8, l, r, zero); [[fallthrough]];
        case 1: pairAndClearAvxAt(dl, dr, sl, sr, 0, l, r, zero); break;
        default: break;
        }
        if (length & 7) {
            const int32_t i = count & ~7;
            pairAndClearSse(dl + i, dr + i, sl + i, sr + i, count - i, gl, gr);
        }
        return;
    }
    int32_t i = 0;
    for (; i + 8 <= count; i += 8)
        pairAndClearAvxAt(dl, dr, sl, sr, i, l, r, zero);
    // At most seven remain: the SSE form takes one group of four if it can, then singles.
    if (i < count)
        pairAndClearSse(dl + i, dr + i, sl + i, sr + i, count - i, gl, gr);
}
#endif

void pairAndClearScalar(float* dl, float* dr, float* sl, float* sr, int32_t count, float gl, float gr)
{
    // Does one channel after the other, which matches the interleaved vector forms only because
    // the ranges are apart.
    for (int32_t i = 0; i < count; ++i) {
        dl[i] += sl[i] * gl;
        sl[i] = 0.0f;
    }
    for (int32_t i = 0; i < count; ++i) {
        dr[i] += sr[i] * gr;
        sr[i] = 0.0f;
    }
}

using MixFunction = void (*)(float*, const float*, int32_t, float);
using PairFunction = void (*)(float*, float*, float*, float*, int32_t, float, float);

struct Kernels {
    MixFunction mix = mixAddScaledScalar;
    MixFunction copy = copyScaledScalar;
    PairFunction pair = pairAndClearScalar;
    const char* name = "scalar";
};

Kernels chooseKernels()
{
    Kernels k;
#ifdef ZUNA_X86
    // SSE2 needs no test at run time, because this branch is compiled only where the build already
    // assumes it; AVX has to be asked for.
    k.mix = mixAddScaledSse;
    k.copy = copyScaledSse;
    k.pair = pairAndClearSse;
    k.name = "sse2";
    if (platform::cpuHasAvx()) {
        k.mix = mixAddScaledAvx;
        k.copy = copyScaledAvx;
        k.pair = pairAndClearAvx;
        k.name = "avx";
    }
#endif
    return k;
}

// Chosen at load, before any audio runs; a call from another start-up routine before then
// takes the scalar forms, which give the same results. A plain value rather than a guarded
// static: every call reads one pointer and jumps.
Kernels g_kernels;
// The bool serves only to have the assignment run as an initialiser at load.
[[maybe_unused]] const bool g_kernelsChosen = (g_kernels = chooseKernels(), true);

} // namespace

namespace detail {
// The chosen form once that is chosen: the scalar one until then.
PairKernel g_pairAndClear = pairAndClearScalar;
// Must stay below g_kernelsChosen: these initialisers run in order of definition within the source
// file, and an earlier one would copy the scalar pointer.
[[maybe_unused]] const bool g_pairChosen = (g_pairAndClear = g_kernels.pair, true);
} // namespace detail

void mixAddScaledScalar(float* destination, const float* source, int32_t count, float gain)
{
    for (int32_t i = 0; i < count; ++i)
        destination[i] += source[i] * gain;
}

void mixAddScaled(float* destination, const float* source, int32_t count, float gain)
{
    if (count <= 0)
        return;
    // With partly overlapping ranges, such as destination = source + 1, each sum feeds the next
    // sample. A vector load would pick up several sources before the earlier sums are stored, so
    // these go to the scalar loop. The count test has to come first, as the overlap arithmetic
    // does not hold for 0.
    const MixFunction mix = overlaps(destination, source, count) ? mixAddScaledScalar : g_kernels.mix;
    mix(destination, source, count, gain);
}

void copyScaledScalar(float* destination, const float* source, int32_t count, float gain)
{
    for (int32_t i = 0; i < count; ++i)
        destination[i] = source[i] * gain;
}

void copyScaled(float* destination, const float* source, int32_t count, float gain)
{
    if (count <= 0)
        return;
    // Falls back to in-order copying for a partial overlap, so the result does not depend on the
    // vector width chosen.
    const MixFunction copy = overlaps(destination, source, count) ? copyScaledScalar : g_kernels.copy;
    copy(destination, source, count, gain);
}

bool pairRangesApart(float* const* destination, float* const* source, int32_t count)
{
    const float* p[4] = {destination[0], destination[1], source[0], source[1]};
    // Compares all six pairs. Equality is tested separately because overlaps answers false for
    // equal pointers, which the mix and copy kernels accept and the clearing one cannot. A count
    // of 0 gives false.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            if (p[a] == p[b] || overlaps(p[a], p[b], count))
                return false;
    return true;
}

void mixPairAndClearScalar(float* const* destination, float* const* source, int32_t count, const float* gain)
{
    if (count > 0)
        pairAndClearScalar(destination[0], destination[1], source[0], source[1], count, gain[0], gain[1]);
}

const char* mixKernelVariant() { return g_kernels.name; }

} // namespace Vesk::Z6
