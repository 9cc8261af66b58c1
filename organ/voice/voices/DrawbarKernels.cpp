#include "organ/voice/voices/DrawbarKernels.h"
#include "platform/CpuFeatures.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORTA_DRAWBAR_X86 1
#endif

namespace vorta {

namespace {

constexpr int32_t kFrameUnits = 8;

// Whole frames passed (8 units each) move all three readers; a passed end pulls a reader back.
inline void advance(DrawbarReaders& r)
{
    r.phase += r.increment;
    if (r.phase > 0xFFFF) {
        const int32_t d = (r.phase >> 13) & ~(kFrameUnits - 1);
        r.key += d;
        while (r.key > r.keyEnd)
            r.key -= r.keyWrap;
        r.fifth += d;
        while (r.fifth > r.fifthEnd)
            r.fifth -= r.fifthWrap;
        r.third += d;
        while (r.third > r.thirdEnd)
            r.third -= r.thirdWrap;
        r.phase &= 0xFFFF;
    }
}

// The same with at most one wrap per reader, without branches on the wraps.
inline void advanceOnce(DrawbarReaders& r)
{
    r.phase += r.increment;
    const int32_t d = (r.phase >> 13) & ~(kFrameUnits - 1);
    r.key += d;
    r.key -= r.key > r.keyEnd ? r.keyWrap : 0;
    r.fifth += d;
    r.fifth -= r.fifth > r.fifthEnd ? r.fifthWrap : 0;
    r.third += d;
    r.third -= r.third > r.thirdEnd ? r.thirdWrap : 0;
    r.phase &= 0xFFFF;
}

// Linear reading between a frame and the next one, without overflow at any sample values.
inline int32_t readSlot(const int16_t* s, int32_t fraction)
{
    const int32_t a = s[0];
    const int64_t delta = static_cast<int64_t>(s[kFrameUnits]) - a;
    return a + static_cast<int32_t>((delta * fraction) >> 16);
}

// The sum wraps like 32-bit integers, alike in every form.
inline uint32_t weighted(int32_t reading, int32_t weight)
{
    return static_cast<uint32_t>(reading) * static_cast<uint32_t>(weight);
}

} // namespace

void drawbarReadScalar(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale, float* out)
{
    const int16_t* table = r.table;
    for (int32_t i = 0; i < n; ++i) {
        advance(r);
        const int32_t f = r.phase;
        const int16_t* k = table + r.key;
        const int16_t* q = table + r.fifth;
        const int16_t* t = table + r.third;
        const uint32_t sum = weighted(readSlot(k, f), w.w[0]) + weighted(readSlot(k + 1, f), w.w[1])
                             + weighted(readSlot(k + 2, f), w.w[2]) + weighted(readSlot(k + 3, f), w.w[3])
                             + weighted(readSlot(k + 4, f), w.w[4]) + weighted(readSlot(q, f), w.w[5])
                             + weighted(readSlot(q + 1, f), w.w[6]) + weighted(readSlot(q + 2, f), w.w[7])
                             + weighted(readSlot(t, f), w.w[8]);
        out[i] = static_cast<float>(static_cast<int32_t>(sum)) * scale;
    }
}

bool drawbarVectorFits(const DrawbarReaders& r, const DrawbarWeights& w)
{
    for (int32_t weight : w.w)
        if (weight < -32768 || weight > 32767)
            return false;
    if (r.increment < 0 || r.phase < 0 || r.phase > 0xFFFF)
        return false;
    // The largest step of one sample must not pass a whole wrap length.
    const int64_t step = ((static_cast<int64_t>(0xFFFF) + r.increment) >> 16) * kFrameUnits;
    return step <= std::min({r.keyWrap, r.fifthWrap, r.thirdWrap});
}

#if defined(VORTA_DRAWBAR_X86)

// Eight readings at once in 16-bit lanes: key slots 0..4 and fifth slots 0..2 (a load of
// the fifth frame from five units early puts them in lanes 5..7). Each reading is
// a + floor((b - a) f / 65536), exactly, from pairs (a, b) by multiply-adds: with f split
// into its top bit f1 and the rest f0, (b - a) f = (b - a) f0 + 32768 f1 (b - a), and the
// floor of that over 65536 is ((((b - a) f0) >> 15) + f1 (b - a)) >> 1.
#define VORTA_DRAWBAR_READ8(a16, b16, pairF, pairD, pairA, topMask, out16) \
    do { \
        const __m128i lo = _mm_unpacklo_epi16(a16, b16); \
        const __m128i hi = _mm_unpackhi_epi16(a16, b16); \
        const __m128i tLo = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(lo, pairF), 15), \
                                                         _mm_and_si128(_mm_madd_epi16(lo, pairD), topMask)), \
                                           1); \
        const __m128i tHi = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(hi, pairF), 15), \
                                                         _mm_and_si128(_mm_madd_epi16(hi, pairD), topMask)), \
                                           1); \
        out16 = _mm_packs_epi32(_mm_add_epi32(_mm_madd_epi16(lo, pairA), tLo), \
                                _mm_add_epi32(_mm_madd_epi16(hi, pairA), tHi)); \
    } while (0)

#define VORTA_DRAWBAR_BODY \
    const int16_t* table = r.table; \
    const __m128i keyLanes = _mm_setr_epi16(-1, -1, -1, -1, -1, 0, 0, 0); \
    const __m128i weights = _mm_setr_epi16(static_cast<int16_t>(w.w[0]), static_cast<int16_t>(w.w[1]), \
                                           static_cast<int16_t>(w.w[2]), static_cast<int16_t>(w.w[3]), \
                                           static_cast<int16_t>(w.w[4]), static_cast<int16_t>(w.w[5]), \
                                           static_cast<int16_t>(w.w[6]), static_cast<int16_t>(w.w[7])); \
    const __m128i pairD = _mm_set1_epi32(0x0001FFFF); /* (-1, 1): b - a */ \
    const __m128i pairA = _mm_set1_epi32(0x00000001); /* (1, 0): a */ \
    const int32_t thirdWeight = w.w[8]; \
    for (int32_t i = 0; i < n; ++i) { \
        advanceOnce(r); \
        const int32_t f = r.phase; \
        const int32_t f0 = f & 0x7FFF; \
        const __m128i pairF = _mm_set1_epi32( \
            static_cast<int32_t>((static_cast<uint32_t>(f0) << 16) | static_cast<uint16_t>(-f0))); \
        const __m128i topMask = _mm_set1_epi32(-(f >> 15)); \
        const int16_t* k = table + r.key; \
        const int16_t* q = table + r.fifth - 5; \
        const __m128i a16 = _mm_or_si128( \
            _mm_and_si128(keyLanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k))), \
            _mm_andnot_si128(keyLanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)))); \
        const __m128i b16 = _mm_or_si128( \
            _mm_and_si128(keyLanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + kFrameUnits))), \
            _mm_andnot_si128(keyLanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + kFrameUnits)))); \
        __m128i readings; \
        VORTA_DRAWBAR_READ8(a16, b16, pairF, pairD, pairA, topMask, readings); \
        __m128i s = _mm_madd_epi16(readings, weights); \
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2))); \
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1))); \
        const uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(s)) \
                             + weighted(readSlot(table + r.third, f), thirdWeight); \
        out[i] = static_cast<float>(static_cast<int32_t>(sum)) * scale; \
    }

void drawbarReadSse2(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale, float* out)
{
    VORTA_DRAWBAR_BODY
}

// The same instructions in their three-operand AVX encoding.
__attribute__((target("avx2"))) void drawbarReadAvx2(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale,
                                                     float* out){VORTA_DRAWBAR_BODY}

DrawbarReadKernel drawbarReadBest()
{
    static const DrawbarReadKernel best = platform::cpuHasAvx2() ? drawbarReadAvx2 : drawbarReadSse2;
    return best;
}

const char* drawbarReadVariant() { return drawbarReadBest() == drawbarReadAvx2 ? "avx2" : "sse2"; }

#else

void drawbarReadSse2(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale, float* out)
{
    drawbarReadScalar(r, w, n, scale, out);
}
void drawbarReadAvx2(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale, float* out)
{
    drawbarReadScalar(r, w, n, scale, out);
}
DrawbarReadKernel drawbarReadBest() { return drawbarReadScalar; }
const char* drawbarReadVariant() { return "scalar"; }

#endif

} // namespace vorta
