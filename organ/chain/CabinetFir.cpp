#include "organ/chain/CabinetFir.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORGAN_CABINET_X86 1
#endif

namespace organ {

void cabinetFir4Scalar(const float* const taps[4], const float* history, int32_t length, float out[4])
{
    for (int j = 0; j < 4; ++j) {
        const float* t = taps[j];
        float sum = 0.0f;
        for (int32_t i = 0; i < length; ++i)
            sum += t[i] * history[i];
        out[j] = sum;
    }
}

#if defined(ORGAN_CABINET_X86)

namespace {
__attribute__((target("avx2,fma"))) inline float horizontalSum(__m256 v)
{
    const __m128 quad = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pair = _mm_add_ps(quad, _mm_movehl_ps(quad, quad));
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_movehdup_ps(pair)));
}
} // namespace

__attribute__((target("avx2,fma"))) void cabinetFir4Avx2(const float* const taps[4], const float* history,
                                                         int32_t length, float out[4])
{
    const float* t0 = taps[0];
    const float* t1 = taps[1];
    const float* t2 = taps[2];
    const float* t3 = taps[3];
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps();
    __m256 a3 = _mm256_setzero_ps();
    int32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const __m256 x = _mm256_loadu_ps(history + i);
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(t0 + i), x, a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(t1 + i), x, a1);
        a2 = _mm256_fmadd_ps(_mm256_loadu_ps(t2 + i), x, a2);
        a3 = _mm256_fmadd_ps(_mm256_loadu_ps(t3 + i), x, a3);
    }
    float s0 = horizontalSum(a0);
    float s1 = horizontalSum(a1);
    float s2 = horizontalSum(a2);
    float s3 = horizontalSum(a3);
    for (; i < length; ++i) {
        const float x = history[i];
        s0 += t0[i] * x;
        s1 += t1[i] * x;
        s2 += t2[i] * x;
        s3 += t3[i] * x;
    }
    out[0] = s0;
    out[1] = s1;
    out[2] = s2;
    out[3] = s3;
}

bool cabinetFirHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

#else

void cabinetFir4Avx2(const float* const taps[4], const float* history, int32_t length, float out[4])
{
    cabinetFir4Scalar(taps, history, length, out);
}

bool cabinetFirHasAvx2() { return false; }

#endif

CabinetFir4 cabinetFir4Best() { return cabinetFirHasAvx2() ? cabinetFir4Avx2 : cabinetFir4Scalar; }

void CabinetFirHistory::reset(int32_t length)
{
    m_length = std::clamp(length, 1, kMaximumLength);
    m_position = 0;
    std::memset(m_samples, 0, sizeof m_samples);
}

} // namespace organ
