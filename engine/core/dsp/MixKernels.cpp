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
#endif

using MixFunction = void (*)(float*, const float*, int32_t, float);

struct Kernels {
    MixFunction mix = mixAddScaledScalar;
    MixFunction copy = copyScaledScalar;
    const char* name = "scalar";
};

Kernels chooseKernels()
{
    Kernels k;
#ifdef ZUNA_X86
    k.mix = mixAddScaledSse;
    k.copy = copyScaledSse;
    k.name = "sse2";
    if (platform::cpuHasAvx()) {
        k.mix = mixAddScaledAvx;
        k.copy = copyScaledAvx;
        k.name = "avx";
    }
#endif
    return k;
}

// Chosen at load, before any audio runs; a call from another start-up routine before then
// takes the scalar forms, which give the same results. A plain value rather than a guarded
// static: every call reads one pointer and jumps.
Kernels g_kernels;
[[maybe_unused]] const bool g_kernelsChosen = (g_kernels = chooseKernels(), true);

} // namespace

void mixAddScaledScalar(float* destination, const float* source, int32_t count, float gain)
{
    for (int32_t i = 0; i < count; ++i)
        destination[i] += source[i] * gain;
}

void mixAddScaled(float* destination, const float* source, int32_t count, float gain)
{
    if (count <= 0)
        return;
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
    const MixFunction copy = overlaps(destination, source, count) ? copyScaledScalar : g_kernels.copy;
    copy(destination, source, count, gain);
}

const char* mixKernelVariant() { return g_kernels.name; }

} // namespace Vesk::Z6
