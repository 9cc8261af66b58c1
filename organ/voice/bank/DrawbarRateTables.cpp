#include "organ/voice/bank/DrawbarRateTables.h"
#include "organ/voice/bank/DrawbarKernelShape.h"
#include "platform/CpuFeatures.h"
#include "platform/MemoryPages.h"

#include "organ/voice/bank/VQVortaItem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace VQVortaDrawbar {

// The kernel's points (DrawbarKernelShape.h), made by tools/drawbar-kernel-gen.
extern const float kResampleKernel[kernelshape::kKernelPoints];

namespace {

constexpr double kTableRate = 44100.0;
using kernelshape::kHalfWidth;
using kernelshape::kKernelPoints;
using kernelshape::kKernelSteps;
constexpr int32_t kMaxTurns = 64;
constexpr int64_t kMaxTableFrames = int64_t{1} << 22;

int32_t readValue(const uint8_t* item, int32_t index)
{
    int32_t v;
    std::memcpy(&v, item + 4 * index, 4);
    return v;
}

void writeValue(uint8_t* item, int32_t index, int32_t value) { std::memcpy(item + 4 * index, &value, 4); }

// The frame count of the new loop and the turns of the source loop it covers: the fewest
// turns that keep the pitch within tolerance, else the closest within kMaxTurns.
bool chooseLoop(double framesPerTurn, int64_t* frames, int32_t* turns)
{
    double bestError = std::numeric_limits<double>::max();
    *frames = 0;
    for (int32_t m = 1; m <= kMaxTurns; ++m) {
        const double exact = framesPerTurn * m;
        const auto n = static_cast<int64_t>(std::llround(exact));
        if (n > kMaxTableFrames)
            break;
        if (n < MinimumFrames)
            continue;
        const double error = std::fabs(static_cast<double>(n) - exact) / exact;
        if (error < bestError) {
            bestError = error;
            *frames = n;
            *turns = m;
        }
        if (error <= kPitchTolerance)
            break;
    }
    return *frames > 0;
}

// The kernel's taps for every fraction of a source frame, kKernelSteps + 1 rows of taps
// (row q for a time q / kKernelSteps past a frame), at a cut-off scale (1: the source's half).
struct Polyphase {
    int32_t half = 0; // taps either side
    int32_t taps = 0;
    std::vector<float> rows;

    explicit Polyphase(double scale)
    {
        const float* kernel = kResampleKernel;
        half = static_cast<int32_t>(std::ceil(kHalfWidth / scale));
        taps = 2 * half;
        rows.resize(static_cast<size_t>(kKernelSteps + 1) * static_cast<size_t>(taps));
        for (int32_t q = 0; q <= kKernelSteps; ++q) {
            const double fraction = static_cast<double>(q) / kKernelSteps;
            for (int32_t i = 0; i < taps; ++i) {
                // Tap i reads the frame half - 1 - i before the output's frame.
                const double u = std::fabs(fraction + half - 1 - i) * scale * kKernelSteps;
                const auto at = static_cast<size_t>(u);
                float w = 0.0f;
                if (at + 1 < static_cast<size_t>(kKernelPoints)) {
                    const double f = u - static_cast<double>(at);
                    w = static_cast<float>(scale * (kernel[at] + (kernel[at + 1] - kernel[at]) * f));
                }
                rows[static_cast<size_t>(q) * static_cast<size_t>(taps) + static_cast<size_t>(i)] = w;
            }
        }
    }
};

// Dither of one unit's width for rounding, from a fixed sequence: the rounding's error spreads
// over all the loop's lines instead of gathering on a few, and the same source always gives
// the same tables.
constexpr uint64_t kDitherMultiplier = 6364136223846793005ull;
constexpr uint64_t kDitherIncrement = 1442695040888963407ull;
constexpr int32_t kDitherMaxFill = 64;

// k steps of the dither's sequence as one: the state times multiplier[k] plus increment[k].
struct DitherJumps {
    uint64_t multiplier[kDitherMaxFill + 1] = {};
    uint64_t increment[kDitherMaxFill + 1] = {};
    constexpr DitherJumps()
    {
        multiplier[0] = 1;
        for (int32_t k = 1; k <= kDitherMaxFill; ++k) {
            multiplier[k] = multiplier[k - 1] * kDitherMultiplier;
            increment[k] = increment[k - 1] * kDitherMultiplier + kDitherIncrement;
        }
    }
};
constexpr DitherJumps kDitherJumps{};

// A step's dither value, -0.5 to 0.5 (exact: the step fits a float's significand).
inline float ditherValue(int32_t step) { return static_cast<float>(step) * (1.0f / 16777216.0f) - 0.5f; }

// The count steps of the sequence after state (at most kDitherMaxFill), in order, as 24-bit
// numbers: ditherValue makes each a dither value. Every state is reached from the first in
// one step, so that the steps do not wait on each other.
using DitherSteps = void (*)(uint64_t state, int32_t count, int32_t* out);

void ditherStepsPlain(uint64_t state, int32_t count, int32_t* out)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = static_cast<int32_t>((state * kDitherJumps.multiplier[i + 1] + kDitherJumps.increment[i + 1]) >> 40);
}

#if defined(__x86_64__) || defined(__i386__)
// Steps i + 1 to i + 4 of the sequence after a state whose 32-bit halves low and high hold, in
// the lower half, each state's product of 64 bits put together from 32-bit halves: the same
// whole numbers.
__attribute__((target("avx2"), always_inline)) inline __m256i fourDitherStepsAvx2(__m256i low, __m256i high, int32_t i)
{
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kDitherJumps.multiplier + i + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kDitherJumps.increment + i + 1));
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(high, m), _mm256_mul_epu32(low, _mm256_srli_epi64(m, 32)));
    const __m256i product = _mm256_add_epi64(_mm256_mul_epu32(low, m), _mm256_slli_epi64(cross, 32));
    return _mm256_permutevar8x32_epi32(_mm256_srli_epi64(_mm256_add_epi64(product, c), 40),
                                       _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0));
}

// Four steps at a time.
__attribute__((target("avx2"))) void ditherStepsAvx2(uint64_t state, int32_t count, int32_t* out)
{
    const __m256i low = _mm256_set1_epi64x(static_cast<int64_t>(state & 0xFFFFFFFFu));
    const __m256i high = _mm256_set1_epi64x(static_cast<int64_t>(state >> 32));
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_castsi256_si128(fourDitherStepsAvx2(low, high, i)));
    // The rest (none for whole frames), from the i-th step on.
    ditherStepsPlain(state * kDitherJumps.multiplier[i] + kDitherJumps.increment[i], count - i, out + i);
}

// Eight steps at a time, each product of 64 bits in one multiply: the same whole numbers. The
// shift and the narrowing take every lane (the masked forms, whose unmasked forms leave an
// undefined vector that the compiler warns of).
__attribute__((target("avx512f,avx512dq"))) void ditherStepsAvx512(uint64_t state, int32_t count, int32_t* out)
{
    const __m512i states = _mm512_set1_epi64(static_cast<int64_t>(state));
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m512i m = _mm512_loadu_si512(kDitherJumps.multiplier + i + 1);
        const __m512i c = _mm512_loadu_si512(kDitherJumps.increment + i + 1);
        const __m512i steps = _mm512_maskz_srli_epi64(0xFF, _mm512_add_epi64(_mm512_mullo_epi64(states, m), c), 40);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_maskz_cvtepi64_epi32(0xFF, steps));
    }
    // The rest (none for whole frames), from the i-th step on.
    ditherStepsPlain(state * kDitherJumps.multiplier[i] + kDitherJumps.increment[i], count - i, out + i);
}
#endif

class Dither {
public:
    explicit Dither(uint64_t seed) : m_state(seed) {}
    // The next count steps of the sequence (at most kDitherMaxFill), made by steps.
    void fill(int32_t* out, int32_t count, DitherSteps steps)
    {
        steps(m_state, count, out);
        m_state = m_state * kDitherJumps.multiplier[count] + kDitherJumps.increment[count];
    }
    // The state the next count steps (at most kDitherMaxFill) start from, for a kernel that
    // makes them itself; the sequence moves past them.
    uint64_t take(int32_t count)
    {
        const uint64_t state = m_state;
        m_state = m_state * kDitherJumps.multiplier[count] + kDitherJumps.increment[count];
        return state;
    }

private:
    uint64_t m_state;
};

// Output frames are made kBlock at a time: their sums are independent chains, so that one
// frame's adds wait on no other's.
constexpr int32_t kBlock = 4;

// kBlock output frames: for frame k, the taps between two rows of the kernel (a[k] and the
// next row) at fraction f[k], then the sum of the taps' frames under them from s[k], slot by
// slot in the order of the taps. Every form does the same operations in the same order for
// each slot of each frame (a multiply, then an add, from tap 0 upward), so all give the same
// sums. w holds kBlock rows of taps; acc receives kBlock frames.
using Convolve = void (*)(const float* const* a, const float* f, const float* const* s, int32_t taps, float* w,
                          float* acc);
// Where kBlock output frames lie: frame k at n[k] times step source frames, wrapped into the
// loop; its source frame (whole[k]), kernel row (q[k]) and fraction between that row and the
// next (f[k]).
using Times = void (*)(const double* n, double step, double loop, int32_t* whole, int32_t* q, float* f);
// count frames of sums plus their dither, rounded half away from zero to units within
// +-SampleLimit.
using Round = void (*)(const float* acc, const int32_t* dither, int32_t count, int16_t* out);

void interpolateTaps(const float* a, const float* b, float f, int32_t from, int32_t taps, float* w)
{
    for (int32_t i = from; i < taps; ++i)
        w[i] = a[i] + (b[i] - a[i]) * f;
}

struct Kernels {
    Times times;
    Convolve convolve;
    Round round;
    // convolve for kernels of kFixedTaps taps (those at the source's cut-off) with the count
    // known, so that its loops unroll; null where there is none.
    Convolve convolveFixed = nullptr;
    DitherSteps ditherSteps = ditherStepsPlain;
    // convolveFixed for 2 kBlock frames; null where there is none.
    void (*convolveFixedTwice)(const float* const* a, const float* f, const float* const* s, float* w,
                               float* acc) = nullptr;
    // round for count frames (at most 2 kBlock) with the dither's steps after state made on
    // the way, as ditherSteps makes them; null where there is none.
    void (*ditherRound)(uint64_t state, const float* acc, int32_t count, int16_t* out) = nullptr;
};

constexpr int32_t kFixedTaps = 2 * kHalfWidth;

void timesPlain(const double* n, double step, double loop, int32_t* whole, int32_t* q, float* f)
{
    for (int32_t k = 0; k < kBlock; ++k) {
        double t = n[k] * step;
        t -= std::floor(t / loop) * loop;
        const double frame = std::floor(t);
        const double at = (t - frame) * kKernelSteps;
        whole[k] = static_cast<int32_t>(frame);
        q[k] = static_cast<int32_t>(at);
        f[k] = static_cast<float>(at - q[k]);
    }
}

#if defined(__x86_64__) || defined(__i386__)
void convolveSse(const float* const* a, const float* f, const float* const* s, int32_t taps, float* w, float* acc)
{
    for (int32_t k = 0; k < kBlock; ++k) {
        const float* b = a[k] + taps;
        float* wk = w + k * taps;
        const __m128 fraction = _mm_set1_ps(f[k]);
        int32_t i = 0;
        for (; i + 4 <= taps; i += 4) {
            const __m128 av = _mm_loadu_ps(a[k] + i);
            _mm_storeu_ps(wk + i, _mm_add_ps(av, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b + i), av), fraction)));
        }
        interpolateTaps(a[k], b, f[k], i, taps, wk);
    }
    // Two frames at a time, four chains.
    for (int32_t k = 0; k < kBlock; k += 2) {
        const float* w0 = w + k * taps;
        const float* w1 = w0 + taps;
        const float* s0 = s[k];
        const float* s1 = s[k + 1];
        __m128 low0 = _mm_setzero_ps(), high0 = _mm_setzero_ps();
        __m128 low1 = _mm_setzero_ps(), high1 = _mm_setzero_ps();
        for (int32_t i = 0; i < taps; ++i) {
            const __m128 weight0 = _mm_set1_ps(w0[i]);
            const __m128 weight1 = _mm_set1_ps(w1[i]);
            low0 = _mm_add_ps(low0, _mm_mul_ps(weight0, _mm_loadu_ps(s0 + i * FrameUnits)));
            high0 = _mm_add_ps(high0, _mm_mul_ps(weight0, _mm_loadu_ps(s0 + i * FrameUnits + 4)));
            low1 = _mm_add_ps(low1, _mm_mul_ps(weight1, _mm_loadu_ps(s1 + i * FrameUnits)));
            high1 = _mm_add_ps(high1, _mm_mul_ps(weight1, _mm_loadu_ps(s1 + i * FrameUnits + 4)));
        }
        float* out = acc + k * FrameUnits;
        _mm_storeu_ps(out, low0);
        _mm_storeu_ps(out + 4, high0);
        _mm_storeu_ps(out + FrameUnits, low1);
        _mm_storeu_ps(out + FrameUnits + 4, high1);
    }
}

// Two units at a time: the float sum, widened exactly, plus 0.5 of its sign, clamped (which
// commutes with the truncation at whole bounds), truncated and narrowed.
void roundSse(const float* acc, const int32_t* dither, int32_t count, int16_t* out)
{
    const __m128 unit = _mm_set1_ps(1.0f / 16777216.0f);
    const __m128 middle = _mm_set1_ps(0.5f);
    const auto noise = [&](int32_t j) {
        const __m128i steps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dither + j));
        return _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(steps), unit), middle);
    };
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d low = _mm_set1_pd(-static_cast<double>(SampleLimit));
    const __m128d high = _mm_set1_pd(static_cast<double>(SampleLimit));
    for (int32_t j = 0; j < count * FrameUnits; j += FrameUnits) {
        const __m128 lower = _mm_add_ps(_mm_loadu_ps(acc + j), noise(j));
        const __m128 upper = _mm_add_ps(_mm_loadu_ps(acc + j + 4), noise(j + 4));
        __m128i units[4];
        const __m128 quads[2] = {lower, upper};
        for (int32_t h = 0; h < 2; ++h) {
            const __m128d pairs[2] = {_mm_cvtps_pd(quads[h]), _mm_cvtps_pd(_mm_movehl_ps(quads[h], quads[h]))};
            for (int32_t e = 0; e < 2; ++e) {
                const __m128d d = pairs[e];
                __m128d v = _mm_add_pd(d, _mm_or_pd(_mm_and_pd(d, sign), half));
                v = _mm_min_pd(_mm_max_pd(v, low), high);
                units[2 * h + e] = _mm_cvttpd_epi32(v);
            }
        }
        const __m128i lowFour = _mm_unpacklo_epi64(units[0], units[1]);
        const __m128i highFour = _mm_unpacklo_epi64(units[2], units[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packs_epi32(lowFour, highFour));
    }
}

// The taps of count frames (frame k between rows a[k] and the next at fraction f[k]) into
// count rows of w. The taps' count is Taps when it is above 0, else taps.
template <int32_t Taps>
__attribute__((target("avx"))) inline void interpolateRowsAvx(const float* const* a, const float* f, int32_t count,
                                                              int32_t taps, float* __restrict w)
{
    if (Taps > 0)
        taps = Taps;
    for (int32_t k = 0; k < count; ++k) {
        const float* row = a[k];
        const float* b = row + taps;
        float* wk = w + k * taps;
        const __m256 fraction = _mm256_set1_ps(f[k]);
        int32_t i = 0;
        for (; i + 8 <= taps; i += 8) {
            const __m256 av = _mm256_loadu_ps(row + i);
            _mm256_storeu_ps(wk + i,
                             _mm256_add_ps(av, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(b + i), av), fraction)));
        }
        if (Taps <= 0 || Taps % 8 != 0)
            interpolateTaps(row, b, f[k], i, taps, wk);
    }
}

// The taps' count is Taps when it is above 0, else taps.
template <int32_t Taps>
__attribute__((target("avx"))) inline void convolveAvxOf(const float* const* a, const float* f, const float* const* s,
                                                         int32_t taps, float* w, float* acc)
{
    if (Taps > 0)
        taps = Taps;
    const float* frames[kBlock] = {s[0], s[1], s[2], s[3]};
    float* __restrict weights = w;
    interpolateRowsAvx<Taps>(a, f, kBlock, taps, weights);
    const float* w0 = weights;
    const float* w1 = weights + taps;
    const float* w2 = weights + 2 * taps;
    const float* w3 = weights + 3 * taps;
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    __m256 sum2 = _mm256_setzero_ps(), sum3 = _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int32_t i = 0; i < taps; ++i) {
        const int32_t at = i * FrameUnits;
        sum0 = _mm256_add_ps(sum0, _mm256_mul_ps(_mm256_broadcast_ss(w0 + i), _mm256_loadu_ps(frames[0] + at)));
        sum1 = _mm256_add_ps(sum1, _mm256_mul_ps(_mm256_broadcast_ss(w1 + i), _mm256_loadu_ps(frames[1] + at)));
        sum2 = _mm256_add_ps(sum2, _mm256_mul_ps(_mm256_broadcast_ss(w2 + i), _mm256_loadu_ps(frames[2] + at)));
        sum3 = _mm256_add_ps(sum3, _mm256_mul_ps(_mm256_broadcast_ss(w3 + i), _mm256_loadu_ps(frames[3] + at)));
    }
    _mm256_storeu_ps(acc, sum0);
    _mm256_storeu_ps(acc + FrameUnits, sum1);
    _mm256_storeu_ps(acc + 2 * FrameUnits, sum2);
    _mm256_storeu_ps(acc + 3 * FrameUnits, sum3);
}

__attribute__((target("avx"))) void convolveAvx(const float* const* a, const float* f, const float* const* s,
                                                int32_t taps, float* w, float* acc)
{
    convolveAvxOf<0>(a, f, s, taps, w, acc);
}

__attribute__((target("avx"))) void convolveAvxFixed(const float* const* a, const float* f, const float* const* s,
                                                     int32_t taps, float* w, float* acc)
{
    convolveAvxOf<kFixedTaps>(a, f, s, taps, w, acc);
}

// convolveAvxFixed for two blocks at once: twice the independent chains, so that the adds
// of one frame's sum wait less on each other. The same operations for every frame.
__attribute__((target("avx"))) void convolveAvxFixedTwice(const float* const* a, const float* f, const float* const* s,
                                                          float* w, float* acc)
{
    constexpr int32_t taps = kFixedTaps;
    constexpr int32_t frames = 2 * kBlock;
    float* __restrict weights = w;
    interpolateRowsAvx<kFixedTaps>(a, f, frames, taps, weights);
    __m256 sum[frames];
    const float* at[frames];
#pragma GCC unroll 8
    for (int32_t k = 0; k < frames; ++k) {
        sum[k] = _mm256_setzero_ps();
        at[k] = s[k];
    }
    // Two taps a pass (the compiler unrolls only the inner loop), each frame's sum still from
    // tap 0 upward.
    static_assert(taps % 2 == 0, "whole pairs of taps");
    for (int32_t i = 0; i < taps; i += 2) {
#pragma GCC unroll 2
        for (int32_t t = i; t < i + 2; ++t) {
#pragma GCC unroll 8
            for (int32_t k = 0; k < frames; ++k)
                sum[k] = _mm256_add_ps(sum[k], _mm256_mul_ps(_mm256_broadcast_ss(weights + k * taps + t),
                                                             _mm256_loadu_ps(at[k] + t * FrameUnits)));
        }
    }
#pragma GCC unroll 8
    for (int32_t k = 0; k < frames; ++k)
        _mm256_storeu_ps(acc + k * FrameUnits, sum[k]);
}

// timesPlain for four frames at once: the same operations (floor is exact).
__attribute__((target("avx"))) void timesAvx(const double* n, double step, double loop, int32_t* whole, int32_t* q,
                                             float* f)
{
    static_assert(kBlock == 4, "one vector of times");
    const __m256d loops = _mm256_set1_pd(loop);
    __m256d t = _mm256_mul_pd(_mm256_loadu_pd(n), _mm256_set1_pd(step));
    t = _mm256_sub_pd(t, _mm256_mul_pd(_mm256_floor_pd(_mm256_div_pd(t, loops)), loops));
    const __m256d frame = _mm256_floor_pd(t);
    const __m256d at = _mm256_mul_pd(_mm256_sub_pd(t, frame), _mm256_set1_pd(kKernelSteps));
    const __m128i row = _mm256_cvttpd_epi32(at);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(whole), _mm256_cvttpd_epi32(frame));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), row);
    _mm_storeu_ps(f, _mm256_cvtpd_ps(_mm256_sub_pd(at, _mm256_cvtepi32_pd(row))));
}

// One frame as roundSse rounds it, with the frame's dither steps.
__attribute__((target("avx"), always_inline)) inline void roundFrameAvx(const float* acc, __m256i steps, int16_t* out)
{
    static_assert(FrameUnits == 8, "a frame's units in one vector");
    const __m256 noise = _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(steps), _mm256_set1_ps(1.0f / 16777216.0f)),
                                       _mm256_set1_ps(0.5f));
    const __m256 sum = _mm256_add_ps(_mm256_loadu_ps(acc), noise);
    __m128i units[2];
    const __m128 quads[2] = {_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1)};
    for (int32_t h = 0; h < 2; ++h) {
        const __m256d d = _mm256_cvtps_pd(quads[h]);
        __m256d v = _mm256_add_pd(d, _mm256_or_pd(_mm256_and_pd(d, _mm256_set1_pd(-0.0)), _mm256_set1_pd(0.5)));
        v = _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(-static_cast<double>(SampleLimit))),
                          _mm256_set1_pd(static_cast<double>(SampleLimit)));
        units[h] = _mm256_cvttpd_epi32(v);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(units[0], units[1]));
}

// A frame at a time, as roundSse.
__attribute__((target("avx"))) void roundAvx(const float* acc, const int32_t* dither, int32_t count, int16_t* out)
{
    for (int32_t j = 0; j < count * FrameUnits; j += FrameUnits)
        roundFrameAvx(acc + j, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dither + j)), out + j);
}

// roundAvx with each frame's steps made as ditherStepsAvx2 makes them, not handed over.
__attribute__((target("avx2"))) void ditherRoundAvx2(uint64_t state, const float* acc, int32_t count, int16_t* out)
{
    const __m256i low = _mm256_set1_epi64x(static_cast<int64_t>(state & 0xFFFFFFFFu));
    const __m256i high = _mm256_set1_epi64x(static_cast<int64_t>(state >> 32));
    for (int32_t j = 0; j < count * FrameUnits; j += FrameUnits) {
        const __m256i steps = _mm256_inserti128_si256(fourDitherStepsAvx2(low, high, j),
                                                      _mm256_castsi256_si128(fourDitherStepsAvx2(low, high, j + 4)), 1);
        roundFrameAvx(acc + j, steps, out + j);
    }
}

// roundAvx for one frame, its eight units widened into one vector (the same operations per
// unit), with the frame's dither steps. The masked forms take every lane (their unmasked forms
// leave an undefined vector that the compiler warns of).
__attribute__((target("avx512f,avx512dq"), always_inline)) inline void roundFrameAvx512(const float* acc, __m256i steps,
                                                                                        int16_t* out)
{
    static_assert(FrameUnits == 8, "a frame's units in one vector");
    const __m256 noise = _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(steps), _mm256_set1_ps(1.0f / 16777216.0f)),
                                       _mm256_set1_ps(0.5f));
    const __m512d d = _mm512_maskz_cvtps_pd(0xFF, _mm256_add_ps(_mm256_loadu_ps(acc), noise));
    __m512d v = _mm512_add_pd(d, _mm512_or_pd(_mm512_and_pd(d, _mm512_set1_pd(-0.0)), _mm512_set1_pd(0.5)));
    v = _mm512_maskz_min_pd(0xFF, _mm512_maskz_max_pd(0xFF, v, _mm512_set1_pd(-static_cast<double>(SampleLimit))),
                            _mm512_set1_pd(static_cast<double>(SampleLimit)));
    const __m256i units = _mm512_maskz_cvttpd_epi32(0xFF, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packs_epi32(_mm256_castsi256_si128(units), _mm256_extracti128_si256(units, 1)));
}

__attribute__((target("avx512f,avx512dq"))) void roundAvx512(const float* acc, const int32_t* dither, int32_t count,
                                                             int16_t* out)
{
    for (int32_t j = 0; j < count * FrameUnits; j += FrameUnits)
        roundFrameAvx512(acc + j, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dither + j)), out + j);
}

// roundAvx512 with each frame's steps made as ditherStepsAvx512 makes them, not handed over.
__attribute__((target("avx512f,avx512dq"))) void ditherRoundAvx512(uint64_t state, const float* acc, int32_t count,
                                                                   int16_t* out)
{
    const __m512i states = _mm512_set1_epi64(static_cast<int64_t>(state));
    for (int32_t j = 0; j < count * FrameUnits; j += FrameUnits) {
        const __m512i m = _mm512_loadu_si512(kDitherJumps.multiplier + j + 1);
        const __m512i c = _mm512_loadu_si512(kDitherJumps.increment + j + 1);
        const __m512i steps = _mm512_maskz_srli_epi64(0xFF, _mm512_add_epi64(_mm512_mullo_epi64(states, m), c), 40);
        roundFrameAvx512(acc + j, _mm512_maskz_cvtepi64_epi32(0xFF, steps), out + j);
    }
}

// The widest kernels this processor runs; avx512 false leaves AVX-512 out.
Kernels kernelsUpTo(bool avx512)
{
    if (!platform::cpuHasAvx())
        return Kernels{timesPlain, convolveSse, roundSse};
    if (avx512 && platform::cpuHasAvx512Dq())
        return Kernels{timesAvx,          convolveAvx,           roundAvx512,      convolveAvxFixed,
                       ditherStepsAvx512, convolveAvxFixedTwice, ditherRoundAvx512};
    const bool avx2 = platform::cpuHasAvx2();
    return Kernels{timesAvx,
                   convolveAvx,
                   roundAvx,
                   convolveAvxFixed,
                   avx2 ? ditherStepsAvx2 : ditherStepsPlain,
                   convolveAvxFixedTwice,
                   avx2 ? ditherRoundAvx2 : nullptr};
}
Kernels bestKernels() { return kernelsUpTo(true); }
Kernels kernelsWithoutAvx512() { return kernelsUpTo(false); }
Kernels kernelsWithoutAvx() { return Kernels{timesPlain, convolveSse, roundSse}; }
#else
void roundPlain(const float* acc, const int32_t* dither, int32_t count, int16_t* out)
{
    for (int32_t j = 0; j < count * FrameUnits; ++j) {
        // Exact: a float fits a double's half-unit steps.
        const double d = static_cast<double>(acc[j] + ditherValue(dither[j]));
        const auto v = static_cast<int64_t>(d < 0.0 ? d - 0.5 : d + 0.5);
        out[j] = static_cast<int16_t>(std::clamp<int64_t>(v, -SampleLimit, SampleLimit));
    }
}

void convolvePlain(const float* const* a, const float* f, const float* const* s, int32_t taps, float* w, float* acc)
{
    for (int32_t k = 0; k < kBlock; ++k) {
        float* wk = w + k * taps;
        interpolateTaps(a[k], a[k] + taps, f[k], 0, taps, wk);
        float* sum = acc + k * FrameUnits;
        for (int32_t j = 0; j < FrameUnits; ++j)
            sum[j] = 0.0f;
        for (int32_t i = 0; i < taps; ++i)
            for (int32_t j = 0; j < FrameUnits; ++j)
                sum[j] += wk[i] * s[k][i * FrameUnits + j];
    }
}

Kernels bestKernels() { return Kernels{timesPlain, convolvePlain, roundPlain}; }
Kernels kernelsWithoutAvx512() { return bestKernels(); }
Kernels kernelsWithoutAvx() { return bestKernels(); }
#endif

// The loop's frames as floats, with pad frames of its own wrap on either side.
void loadLoop(const uint8_t* source, int64_t frames, int64_t pad, float* x)
{
    float* loop = x + pad * FrameUnits;
    for (int64_t f = 0; f < frames; ++f) {
        int16_t units[FrameUnits];
        std::memcpy(units, source + f * FrameUnits * 2, sizeof(units));
        for (int32_t j = 0; j < FrameUnits; ++j)
            loop[f * FrameUnits + j] = units[j];
    }
    for (int64_t f = 1; f <= pad; ++f) {
        const int64_t before = ((-f % frames) + frames) % frames;
        std::memcpy(loop - f * FrameUnits, loop + before * FrameUnits, FrameUnits * sizeof(float));
        std::memcpy(loop + (frames + f - 1) * FrameUnits, loop + ((f - 1) % frames) * FrameUnits,
                    FrameUnits * sizeof(float));
    }
}

// One table: source loop of frames (8 units each, at any alignment), resampled into out's
// frames. x has room for the loop with the kernel's pad frames either side, w for 2 kBlock
// rows of its taps.
void resampleLoop(const uint8_t* source, int64_t frames, int32_t turns, int64_t outFrames, const Polyphase& kernel,
                  const Kernels& kernels, Dither& dither, float* x, float* w, int16_t* out)
{
    // Time step in source frames per output frame.
    const double step = static_cast<double>(frames) * turns / static_cast<double>(outFrames);
    if (step == 1.0) {
        // The same rate: every output frame is a source frame.
        for (int64_t n = 0; n < outFrames; ++n)
            std::memcpy(out + n * FrameUnits, source + (n % frames) * FrameUnits * 2, FrameUnits * sizeof(int16_t));
        return;
    }
    const int32_t half = kernel.half;
    const int32_t taps = kernel.taps;
    const int64_t pad = half + 1;
    loadLoop(source, frames, pad, x);

    const double loop = static_cast<double>(frames);
    const Convolve convolve = taps == kFixedTaps && kernels.convolveFixed ? kernels.convolveFixed : kernels.convolve;
    // The times of a block (a short last block repeats its last frame in the rest, whose sums
    // go unused), worked out a block ahead: they wait on nothing but their own long chain,
    // which then runs beside the sums of the block before.
    struct BlockTimes {
        int32_t whole[kBlock];
        int32_t q[kBlock];
        float f[kBlock];
    };
    auto timesOf = [&](int64_t n0, BlockTimes& times) {
        double n[kBlock];
        for (int32_t k = 0; k < kBlock; ++k)
            n[k] = static_cast<double>(std::min<int64_t>(n0 + k, outFrames - 1));
        kernels.times(n, step, loop, times.whole, times.q, times.f);
    };
    BlockTimes next;
    timesOf(0, next);
    // The kernel rows and the source frames under the taps of a block's frames.
    const auto pointers = [&](const BlockTimes& t, const float** a, const float** s) {
        for (int32_t k = 0; k < kBlock; ++k) {
            a[k] = &kernel.rows[static_cast<size_t>(t.q[k]) * static_cast<size_t>(taps)];
            // Tap 0 reads the frame half - 1 before the output's frame.
            s[k] = x + (static_cast<int64_t>(t.whole[k]) - half + 1 + pad) * FrameUnits;
        }
    };
    // The block's sums, from frame first on, rounded with their dither into out.
    const auto finish = [&](const float* acc, int64_t first) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(kBlock, outFrames - first));
        int32_t noise[kBlock * FrameUnits];
        dither.fill(noise, count * FrameUnits, kernels.ditherSteps);
        kernels.round(acc, noise, count, out + first * FrameUnits);
    };
    if (taps == kFixedTaps && kernels.convolveFixedTwice) {
        // Two blocks at a time; the second of the last pair may lie wholly past the end (its
        // times repeat the last frame), and is then neither dithered nor rounded.
        for (int64_t n0 = 0; n0 < outFrames; n0 += 2 * kBlock) {
            BlockTimes now[2] = {next, {}};
            timesOf(n0 + kBlock, now[1]);
            if (n0 + 2 * kBlock < outFrames)
                timesOf(n0 + 2 * kBlock, next);
            const float* a[2 * kBlock];
            const float* s[2 * kBlock];
            float f[2 * kBlock];
            for (int32_t b = 0; b < 2; ++b) {
                pointers(now[b], a + b * kBlock, s + b * kBlock);
                std::copy(now[b].f, now[b].f + kBlock, f + b * kBlock);
            }
            float acc[2 * kBlock * FrameUnits];
            kernels.convolveFixedTwice(a, f, s, w, acc);
            if (kernels.ditherRound) {
                const auto count = static_cast<int32_t>(std::min<int64_t>(2 * kBlock, outFrames - n0));
                kernels.ditherRound(dither.take(count * FrameUnits), acc, count, out + n0 * FrameUnits);
                continue;
            }
            finish(acc, n0);
            if (n0 + kBlock < outFrames)
                finish(acc + kBlock * FrameUnits, n0 + kBlock);
        }
        return;
    }
    for (int64_t n0 = 0; n0 < outFrames; n0 += kBlock) {
        const BlockTimes now = next;
        if (n0 + kBlock < outFrames)
            timesOf(n0 + kBlock, next);
        const float* a[kBlock];
        const float* s[kBlock];
        pointers(now, a, s);
        float acc[kBlock * FrameUnits];
        convolve(a, now.f, s, taps, w, acc);
        finish(acc, n0);
    }
}

} // namespace

float rateTablesOffset(double rate) { return static_cast<float>(std::log(rate / kTableRate) + 1.0 / 131072.0); }

namespace {

// The tables of an item of size bytes whose header is item (its first HeaderUnits units; every
// value the tables need lies there), written into the bytes that memory(size) gives (contents
// undefined); their size, or 0 when there are none (memory is then not asked), memory gave
// none or a table's frames could not be had. table(p) gives pitch class p's frames, as the
// item holds them, or null.
template <class Table, class Memory>
int64_t makeTables(const uint8_t* item, int32_t size, double rate, const Kernels& kernels, Table&& table,
                   Memory&& memory)
{
    if (!valid(item, size) || !(rate >= MinimumRate && rate <= MaximumRate))
        return 0;
    // The source plays one frame per sample at 44.1 kHz times e^offset.
    const double sourceRate = kTableRate * std::exp(static_cast<double>(pitchOffset(item)));
    if (!(sourceRate > 0.0) || !std::isfinite(sourceRate))
        return 0;

    int64_t frames[PitchClasses];
    int32_t turns[PitchClasses];
    int64_t units = HeaderUnits;
    for (int32_t p = 0; p < PitchClasses; ++p) {
        const int64_t sourceFrames = tableLength(item, p) / FrameUnits;
        const double framesPerTurn = static_cast<double>(sourceFrames) * rate / sourceRate;
        if (!chooseLoop(framesPerTurn, &frames[p], &turns[p]))
            return 0;
        units += (frames[p] + 1) * FrameUnits; // the table and its repeated first frame
    }
    units += FrameUnits; // padding for the readers' reach past the last table
    if (units * 2 > std::numeric_limits<int32_t>::max())
        return 0;

    uint8_t* const out = memory(static_cast<size_t>(units * 2));
    if (!out)
        return 0;
    // Every byte is written: the tables, their repeated first frames, and as zeros the header
    // values not set below and the padding.
    std::memset(out, 0, HeaderUnits * 2);
    std::memset(out + (units - FrameUnits) * 2, 0, FrameUnits * 2);
    const float offset = rateTablesOffset(rate);
    int32_t offsetBits;
    std::memcpy(&offsetBits, &offset, 4);
    writeValue(out, 1, offsetBits);
    for (int32_t v = 2; v < StartValue; ++v)
        writeValue(out, v, readValue(item, v));

    // Below the source's rate the cut-off follows the output's half.
    const Polyphase kernel(std::min(1.0, rate / sourceRate));
    Dither dither(0x9E3779B97F4A7C15ull);
    // Scratch the tables share, written before it is read.
    int64_t longest = 0;
    for (int32_t p = 0; p < PitchClasses; ++p)
        longest = std::max<int64_t>(longest, tableLength(item, p) / FrameUnits);
    const auto scratch = static_cast<size_t>((longest + 2 * (kernel.half + 1)) * FrameUnits);
    const std::unique_ptr<float[]> x(new float[scratch]);
    platform::backPagesForWriting(x.get(), scratch * sizeof(float));
    const std::unique_ptr<float[]> w(new float[static_cast<size_t>(2 * kBlock * kernel.taps)]);
    auto* units16 = reinterpret_cast<int16_t*>(out);
    int64_t start = HeaderUnits;
    for (int32_t p = 0; p < PitchClasses; ++p) {
        const int64_t sourceFrames = tableLength(item, p) / FrameUnits;
        writeValue(out, StartValue + p, static_cast<int32_t>(start));
        writeValue(out, LengthValue + p, static_cast<int32_t>(frames[p] * FrameUnits));
        const uint8_t* source = table(p);
        if (!source)
            return 0;
        int16_t* made = units16 + start;
        resampleLoop(source, sourceFrames, turns[p], frames[p], kernel, kernels, dither, x.get(), w.get(), made);
        std::memcpy(made + frames[p] * FrameUnits, made, FrameUnits * sizeof(int16_t));
        start += (frames[p] + 1) * FrameUnits;
    }
    return units * 2;
}

// Every table where the item holds it.
auto inPlace(const uint8_t* item)
{
    return [item](int32_t p) { return item + 2 * static_cast<int64_t>(tableStart(item, p)); };
}

std::vector<uint8_t> tablesInVector(const uint8_t* item, int32_t size, double rate, const Kernels& kernels)
{
    std::vector<uint8_t> out;
    const int64_t made = makeTables(item, size, rate, kernels, inPlace(item), [&out](size_t bytes) {
        out.resize(bytes);
        return out.data();
    });
    if (made <= 0)
        out.clear();
    return out;
}

const Kernels& kernelsHere()
{
    static const Kernels kernels = bestKernels();
    return kernels;
}

} // namespace

std::vector<uint8_t> makeRateTables(const uint8_t* item, int32_t size, double rate)
{
    return tablesInVector(item, size, rate, kernelsHere());
}

std::vector<uint8_t> makeRateTablesWithoutAvx(const uint8_t* item, int32_t size, double rate)
{
    return tablesInVector(item, size, rate, kernelsWithoutAvx());
}

std::vector<uint8_t> makeRateTablesWithoutAvx512(const uint8_t* item, int32_t size, double rate)
{
    return tablesInVector(item, size, rate, kernelsWithoutAvx512());
}

namespace {

template <class Table>
std::shared_ptr<const uint8_t> sharedTables(const uint8_t* header, int32_t size, double rate, Table&& table,
                                            int32_t* sizeOut)
{
    *sizeOut = 0;
    // Not cleared first: every byte is written.
    std::unique_ptr<uint8_t[]> block;
    const int64_t made = makeTables(header, size, rate, kernelsHere(), table, [&block](size_t bytes) {
        block.reset(new (std::nothrow) uint8_t[bytes]);
        platform::backPagesForWriting(block.get(), bytes);
        return block.get();
    });
    if (made <= 0)
        return nullptr;
    try {
        std::shared_ptr<const uint8_t> tables(block.release(), std::default_delete<uint8_t[]>());
        *sizeOut = static_cast<int32_t>(made);
        return tables;
    } catch (const std::bad_alloc&) {
        return nullptr; // the block was freed by the deleter
    }
}

} // namespace

std::shared_ptr<const uint8_t> makeSharedRateTables(const uint8_t* item, int32_t size, double rate, int32_t* sizeOut)
{
    *sizeOut = 0;
    if (!item)
        return nullptr;
    return sharedTables(item, size, rate, inPlace(item), sizeOut);
}

std::shared_ptr<const uint8_t> makeSharedRateTablesRead(const ItemRead& read, int32_t size, double rate,
                                                        int32_t* sizeOut)
{
    *sizeOut = 0;
    uint8_t header[HeaderUnits * 2];
    if (!read || size < static_cast<int32_t>(sizeof header) || !read(0, static_cast<int32_t>(sizeof header), header)
        || !valid(header, size))
        return nullptr;
    // One table's frames at a time, in a block the tables share (valid() keeps every table
    // inside the item).
    int64_t longest = 0;
    for (int32_t p = 0; p < PitchClasses; ++p)
        longest = std::max<int64_t>(longest, tableLength(header, p));
    const std::unique_ptr<uint8_t[]> frames(new (std::nothrow) uint8_t[static_cast<size_t>(2 * longest)]);
    if (!frames)
        return nullptr;
    platform::backPagesForWriting(frames.get(), static_cast<size_t>(2 * longest));
    const auto table = [&](int32_t p) -> const uint8_t* {
        const int64_t bytes = 2 * static_cast<int64_t>(tableLength(header, p));
        return read(2 * static_cast<int64_t>(tableStart(header, p)), static_cast<int32_t>(bytes), frames.get())
                   ? frames.get()
                   : nullptr;
    };
    return sharedTables(header, size, rate, table, sizeOut);
}

} // namespace VQVortaDrawbar
