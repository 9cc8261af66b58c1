#pragma once
// Per-sample kernels shared by the bus mixing, the fold-down and the gain stages. Each has
// a plain scalar reference and a vector form chosen once at start-up (SSE2 everywhere on
// x86-64, AVX where the processor has it); both give bit-identical results, since every
// element sees the same single multiply and add.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vesk::Z6 {

// destination[i] += source[i] * gain for i below count; nothing for count 0 or less.
// Overlapping ranges (other than the same range) are mixed one sample at a time in order.
void mixAddScaled(float* destination, const float* source, int32_t count, float gain);
void mixAddScaledScalar(float* destination, const float* source, int32_t count, float gain);

// destination[i] = source[i] * gain. The ranges must not overlap unless they are equal.
void copyScaled(float* destination, const float* source, int32_t count, float gain);
void copyScaledScalar(float* destination, const float* source, int32_t count, float gain);

// A front pair that is cleared once mixed, in one pass: for c 0 and 1 and i below count,
// destination[c][i] += source[c][i] * gain[c], then source[c][i] = 0. The four ranges must
// lie apart (pairRangesApart). Nothing for count 0 or less. Inline: it stands for the
// separate mixes and clears of a small block, where a call more would cost what it saves.
namespace detail {
using PairKernel = void (*)(float*, float*, float*, float*, int32_t, float, float);
extern PairKernel g_pairAndClear; // chosen at load like the others
} // namespace detail
inline void mixPairAndClear(float* const* destination, float* const* source, int32_t count, const float* gain)
{
    if (count > 0)
        detail::g_pairAndClear(destination[0], destination[1], source[0], source[1], count, gain[0], gain[1]);
}
void mixPairAndClearScalar(float* const* destination, float* const* source, int32_t count, const float* gain);
// Whether no two of the pair's four ranges of count samples share a sample.
bool pairRangesApart(float* const* destination, float* const* source, int32_t count);

// Inline: callers clear a few channels every block, where a call of its own would cost as
// much as the test. The short blocks hosts play live (8 to 64 samples) take a few stores from
// either end, overlapping in the middle, in place of the library call and its dispatch by
// length.
[[gnu::always_inline]] inline void clearSamples(float* destination, int32_t count)
{
    if (!destination || count <= 0)
        return;
#if defined(__SSE2__)
    if (count >= 8 && count <= 64) {
        const __m128 zero = _mm_setzero_ps();
        float* const end = destination + count;
        // [0, 8) and [count - 8, count), then twice and four times that reach.
        _mm_storeu_ps(destination, zero);
        _mm_storeu_ps(destination + 4, zero);
        _mm_storeu_ps(end - 8, zero);
        _mm_storeu_ps(end - 4, zero);
        if (count > 16) {
            _mm_storeu_ps(destination + 8, zero);
            _mm_storeu_ps(destination + 12, zero);
            _mm_storeu_ps(end - 16, zero);
            _mm_storeu_ps(end - 12, zero);
            if (count > 32) {
                for (int k = 16; k < 32; k += 4) {
                    _mm_storeu_ps(destination + k, zero);
                    _mm_storeu_ps(end - 4 - k, zero);
                }
            }
        }
        return;
    }
#endif
    std::memset(destination, 0, static_cast<size_t>(count) * sizeof(float));
}

// Which vector form the dispatch picked: "avx", "sse2" or "scalar".
const char* mixKernelVariant();

} // namespace Vesk::Z6
