#include "engine/core/dsp/MixKernels.h"
#include "platform/CpuFeatures.h"

#include <cstring>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#define ZUNA_X86 1
#endif

namespace Vesk::Z6 {

namespace {

bool overlaps(const float* a, const float* b, int32_t count) { return a != b && a < b + count && b < a + count; }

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

struct Dispatch {
    MixFunction mix = mixAddScaledScalar;
    MixFunction copy = copyScaledScalar;
    const char* name = "scalar";
    Dispatch()
    {
#ifdef ZUNA_X86
        mix = mixAddScaledSse;
        copy = copyScaledSse;
        name = "sse2";
        if (platform::cpuHasAvx()) {
            mix = mixAddScaledAvx;
            copy = copyScaledAvx;
            name = "avx";
        }
#endif
    }
};

const Dispatch& dispatch()
{
    static const Dispatch d;
    return d;
}
// Chosen at load, before any audio runs.
[[maybe_unused]] const Dispatch& g_dispatchAtLoad = dispatch();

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
    if (overlaps(destination, source, count)) {
        mixAddScaledScalar(destination, source, count, gain);
        return;
    }
    dispatch().mix(destination, source, count, gain);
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
    if (overlaps(destination, source, count)) {
        copyScaledScalar(destination, source, count, gain);
        return;
    }
    dispatch().copy(destination, source, count, gain);
}

void clearSamples(float* destination, int32_t count)
{
    if (destination && count > 0)
        std::memset(destination, 0, static_cast<size_t>(count) * sizeof(float));
}

const char* mixKernelVariant() { return dispatch().name; }

} // namespace Vesk::Z6
