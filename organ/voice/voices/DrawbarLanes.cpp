#include "organ/voice/voices/DrawbarLanes.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORTA_LANES_X86 1
#endif

namespace vorta {

#if defined(VORTA_LANES_X86)

#define VORTA_AVX2 __attribute__((target("avx2")))

namespace {

constexpr int32_t kFrameUnits = 8;

VORTA_AVX2 inline __m256i loadInts(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
VORTA_AVX2 inline void storeInts(int32_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

// A reader position passed by whole frames; past its end it goes back one wrap length.
VORTA_AVX2 inline __m256i advanceReader(__m256i position, __m256i frames, __m256i end, __m256i wrap)
{
    position = _mm256_add_epi32(position, frames);
    return _mm256_sub_epi32(position, _mm256_and_si256(_mm256_cmpgt_epi32(position, end), wrap));
}

// Two neighbouring units at position + offset of every lane, the lower one in the low half.
template <int32_t Offset>
VORTA_AVX2 inline __m256i pairAt(const int16_t* table, __m256i position)
{
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table + Offset), position, 2);
}

// The weighted sum of a pair of readings between frames a and b at fraction f (f in both
// halves, top its sign bits); where b - a does not fit 16 bits, overflow gets a bit set.
VORTA_AVX2 inline __m256i weighed(__m256i a, __m256i b, __m256i f, __m256i top, __m256i weights, __m256i& overflow)
{
    const __m256i d = _mm256_sub_epi16(b, a);
    overflow = _mm256_or_si256(overflow, _mm256_xor_si256(d, _mm256_subs_epi16(b, a)));
    const __m256i reading = _mm256_add_epi16(_mm256_add_epi16(a, _mm256_mulhi_epi16(d, f)), _mm256_and_si256(d, top));
    return _mm256_madd_epi16(reading, weights);
}

// A weight pair in every lane, low half first.
VORTA_AVX2 inline __m256i pair(int32_t low, int32_t high)
{
    return _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFFu)));
}

// Table lines asked for ahead of the readers. A stretch of 32 frames moves each of a group's
// 24 readers eight lines, too short a run for the processor's own prefetch to follow from one
// call to the next: the next stretch would wait on memory at every reader. Prefetches never
// fault, so a run past a reader's wrap costs only the line; addresses are taken as integers,
// never as pointers past the table. Always inlined: GCC counts a function that only
// prefetches as free of effects and drops its calls.
#define VORTA_PREFETCH VORTA_AVX2 __attribute__((always_inline)) inline

constexpr int64_t kLineBytes = 64;
constexpr int64_t kFrameBytes = kFrameUnits * sizeof(int16_t);
// The first byte after a reader's frame, moved to the end of its line: the line holding the
// frame itself has just been read.
constexpr uintptr_t kAheadBytes = kFrameBytes + kLineBytes - 1;

// The lines a reader passes in `frames` frames.
constexpr int32_t linesFor(int64_t frames)
{
    return static_cast<int32_t>((frames * kFrameBytes + kLineBytes - 1) / kLineBytes);
}

// The `lines` lines after a reader at `position`.
VORTA_PREFETCH void prefetchAfter(uintptr_t base, int32_t position, int32_t lines)
{
    const uintptr_t first = base + 2 * static_cast<uintptr_t>(static_cast<uint32_t>(position));
    for (int32_t k = 0; k < lines; ++k)
        _mm_prefetch(reinterpret_cast<const char*>(first + kLineBytes * k), _MM_HINT_T1);
}

// The `lines` lines after each of lane l's three readers.
VORTA_PREFETCH void prefetchLane(uintptr_t base, const DrawbarLaneState& s, int32_t l, int32_t lines)
{
    prefetchAfter(base, s.key[l], lines);
    prefetchAfter(base, s.fifth[l], lines);
    prefetchAfter(base, s.third[l], lines);
}

// The lines every lane's readers read in a next stretch of n whole frames. The usual stretch
// of 32 (a control period) takes a constant count, fully unrolled: a loop over a count read
// at run time made the prefetches cost W1 over three times the instructions.
VORTA_PREFETCH void prefetchLanesWhole(const int16_t* table, const DrawbarLaneState& s, int32_t n)
{
    const uintptr_t base = reinterpret_cast<uintptr_t>(table) + kAheadBytes;
    if (n == 32) {
        for (int32_t l = 0; l < kDrawbarLanes; ++l)
            prefetchLane(base, s, l, linesFor(32));
        return;
    }
    const int32_t lines = linesFor(n);
    for (int32_t l = 0; l < kDrawbarLanes; ++l)
        prefetchLane(base, s, l, lines);
}

// The lines every lane's readers read in a next stretch of n samples at the lane's own phase
// step, and the frame after for the reading between frames; at most 16 a reader: a voice
// pitched that high strides through its table, which the processor's own prefetch follows.
VORTA_PREFETCH void prefetchLanesStepping(const int16_t* table, const DrawbarLaneState& s, int32_t n)
{
    const uintptr_t base = reinterpret_cast<uintptr_t>(table) + kAheadBytes;
    for (int32_t l = 0; l < kDrawbarLanes; ++l) {
        const int64_t frames = ((static_cast<int64_t>(n) * static_cast<uint32_t>(s.increment[l])) >> 16) + 1;
        prefetchLane(base, s, l, std::min(linesFor(frames), 16));
    }
}

} // namespace

bool drawbarLanesAvailable() { return platform::cpuHasAvx2(); }

// Each 32-bit gather brings two neighbouring slots of a frame, the lower slot in the low
// half: the readings of a slot pair are 16 lanes of 16 bits, the sum under the pair's weights
// one multiply-add. A reading a + floor((b - a) f / 65536) is exact in 16 bits while b - a
// fits: the high half of (b - a) times f read as a signed number, plus (b - a) where f's
// top bit is set.
VORTA_AVX2 bool drawbarLaneRead(const int16_t* table, DrawbarLaneState& s, int32_t n, float* x)
{
    __m256i phase = loadInts(s.phase);
    const __m256i increment = loadInts(s.increment);
    __m256i key = loadInts(s.key), fifth = loadInts(s.fifth), third = loadInts(s.third);
    const __m256i keyEnd = loadInts(s.keyEnd), keyWrap = loadInts(s.keyWrap);
    const __m256i fifthEnd = loadInts(s.fifthEnd), fifthWrap = loadInts(s.fifthWrap);
    const __m256i thirdEnd = loadInts(s.thirdEnd), thirdWrap = loadInts(s.thirdWrap);
    const __m256i w0 = loadInts(s.weightPairs[0]), w1 = loadInts(s.weightPairs[1]), w2 = loadInts(s.weightPairs[2]);
    const __m256i w3 = loadInts(s.weightPairs[3]), w4 = loadInts(s.weightPairs[4]);
    const __m256 scale = _mm256_load_ps(s.scale);
    const __m256i frameBits = _mm256_set1_epi32(~7);
    const __m256i fractionBits = _mm256_set1_epi32(0xFFFF);
    __m256i overflow = _mm256_setzero_si256();

    for (int32_t i = 0; i < n; ++i) {
        phase = _mm256_add_epi32(phase, increment);
        const __m256i frames = _mm256_and_si256(_mm256_srli_epi32(phase, 13), frameBits);
        key = advanceReader(key, frames, keyEnd, keyWrap);
        fifth = advanceReader(fifth, frames, fifthEnd, fifthWrap);
        third = advanceReader(third, frames, thirdEnd, thirdWrap);
        phase = _mm256_and_si256(phase, fractionBits);
        const __m256i f = _mm256_or_si256(phase, _mm256_slli_epi32(phase, 16));
        const __m256i top = _mm256_srai_epi16(f, 15);

        __m256i sum = weighed(pairAt<0>(table, key), pairAt<8>(table, key), f, top, w0, overflow);
        sum = _mm256_add_epi32(sum, weighed(pairAt<2>(table, key), pairAt<10>(table, key), f, top, w1, overflow));
        // The 1' beside the 1 1/3': the key's slot 4 and the fifth's slot 2 in one pair.
        const __m256i a2 = _mm256_blend_epi16(pairAt<4>(table, key), pairAt<1>(table, fifth), 0xAA);
        const __m256i b2 = _mm256_blend_epi16(pairAt<12>(table, key), pairAt<9>(table, fifth), 0xAA);
        sum = _mm256_add_epi32(sum, weighed(a2, b2, f, top, w2, overflow));
        sum = _mm256_add_epi32(sum, weighed(pairAt<0>(table, fifth), pairAt<8>(table, fifth), f, top, w3, overflow));
        // The third's slot in the high half, beside the slot below it (weight 0).
        sum = _mm256_add_epi32(sum, weighed(pairAt<0>(table, third), pairAt<8>(table, third), f, top, w4, overflow));

        _mm256_store_ps(x + kDrawbarLanes * i, _mm256_mul_ps(_mm256_cvtepi32_ps(sum), scale));
    }
    storeInts(s.phase, phase);
    storeInts(s.key, key);
    storeInts(s.fifth, fifth);
    storeInts(s.third, third);
    // The next stretch is most likely as long as this one.
    prefetchLanesStepping(table, s, n);
    return _mm256_testz_si256(overflow, overflow) != 0;
}

// The pairs of the five weight pairs read at whole frames: the reading is the frame itself.
VORTA_AVX2 inline __m256i wholeSum(const int16_t* table, __m256i key, __m256i fifth, __m256i third, __m256i w0,
                                   __m256i w1, __m256i w2, __m256i w3, __m256i w4)
{
    __m256i sum = _mm256_madd_epi16(pairAt<0>(table, key), w0);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pairAt<2>(table, key), w1));
    // The 1' beside the 1 1/3': the key's slot 4 and the fifth's slot 2 in one pair.
    sum = _mm256_add_epi32(
        sum, _mm256_madd_epi16(_mm256_blend_epi16(pairAt<4>(table, key), pairAt<1>(table, fifth), 0xAA), w2));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pairAt<0>(table, fifth), w3));
    // The third's slot in the high half, beside the slot below it (weight 0).
    return _mm256_add_epi32(sum, _mm256_madd_epi16(pairAt<0>(table, third), w4));
}

// The smallest number of frames any lane's reader may still step before it passes its end.
VORTA_AVX2 inline int32_t framesBeforeAnyEnd(__m256i key, __m256i keyEnd, __m256i fifth, __m256i fifthEnd,
                                             __m256i third, __m256i thirdEnd)
{
    const __m256i room = _mm256_min_epi32(
        _mm256_min_epi32(_mm256_sub_epi32(keyEnd, key), _mm256_sub_epi32(fifthEnd, fifth)),
        _mm256_sub_epi32(thirdEnd, third));
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(room), _mm256_extracti128_si256(room, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(m) >> 3;
}

VORTA_AVX2 void drawbarLaneReadWhole(const int16_t* table, DrawbarLaneState& s, int32_t n, float* x)
{
    __m256i key = loadInts(s.key), fifth = loadInts(s.fifth), third = loadInts(s.third);
    const __m256i keyEnd = loadInts(s.keyEnd), keyWrap = loadInts(s.keyWrap);
    const __m256i fifthEnd = loadInts(s.fifthEnd), fifthWrap = loadInts(s.fifthWrap);
    const __m256i thirdEnd = loadInts(s.thirdEnd), thirdWrap = loadInts(s.thirdWrap);
    const __m256i w0 = loadInts(s.weightPairs[0]), w1 = loadInts(s.weightPairs[1]), w2 = loadInts(s.weightPairs[2]);
    const __m256i w3 = loadInts(s.weightPairs[3]), w4 = loadInts(s.weightPairs[4]);
    const __m256 scale = _mm256_load_ps(s.scale);
    const __m256i frame = _mm256_set1_epi32(kFrameUnits);
    int32_t i = 0;
    if (framesBeforeAnyEnd(key, keyEnd, fifth, fifthEnd, third, thirdEnd) >= n) {
        // No reader passes its end in this stretch.
        for (; i < n; ++i) {
            key = _mm256_add_epi32(key, frame);
            fifth = _mm256_add_epi32(fifth, frame);
            third = _mm256_add_epi32(third, frame);
            const __m256i sum = wholeSum(table, key, fifth, third, w0, w1, w2, w3, w4);
            _mm256_store_ps(x + kDrawbarLanes * i, _mm256_mul_ps(_mm256_cvtepi32_ps(sum), scale));
        }
    }
    for (; i < n; ++i) {
        key = advanceReader(key, frame, keyEnd, keyWrap);
        fifth = advanceReader(fifth, frame, fifthEnd, fifthWrap);
        third = advanceReader(third, frame, thirdEnd, thirdWrap);
        const __m256i sum = wholeSum(table, key, fifth, third, w0, w1, w2, w3, w4);
        _mm256_store_ps(x + kDrawbarLanes * i, _mm256_mul_ps(_mm256_cvtepi32_ps(sum), scale));
    }
    storeInts(s.key, key);
    storeInts(s.fifth, fifth);
    storeInts(s.third, third);
    // The next stretch is most likely as long as this one.
    prefetchLanesWhole(table, s, n);
}

VORTA_AVX2 void drawbarReadTimeWhole(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale, float* out)
{
    const int16_t* table = r.table;
    const __m256i steps = _mm256_setr_epi32(8, 16, 24, 32, 40, 48, 56, 64);
    const __m256i keyEnd = _mm256_set1_epi32(r.keyEnd), keyWrap = _mm256_set1_epi32(r.keyWrap);
    const __m256i fifthEnd = _mm256_set1_epi32(r.fifthEnd), fifthWrap = _mm256_set1_epi32(r.fifthWrap);
    const __m256i thirdEnd = _mm256_set1_epi32(r.thirdEnd - 1), thirdWrap = _mm256_set1_epi32(r.thirdWrap);
    const __m256i w0 = pair(w.w[0], w.w[1]), w1 = pair(w.w[2], w.w[3]), w2 = pair(w.w[4], w.w[7]);
    const __m256i w3 = pair(w.w[5], w.w[6]), w4 = pair(0, w.w[8]);
    const __m256 scaleV = _mm256_set1_ps(scale);
    __m256i key0 = _mm256_set1_epi32(r.key), fifth0 = _mm256_set1_epi32(r.fifth),
            third0 = _mm256_set1_epi32(r.third - 1);
    alignas(32) float x[kDrawbarLanes];
    for (int32_t i = 0; i < n; i += kDrawbarLanes) {
        const __m256i key = advanceReader(key0, steps, keyEnd, keyWrap);
        const __m256i fifth = advanceReader(fifth0, steps, fifthEnd, fifthWrap);
        const __m256i third = advanceReader(third0, steps, thirdEnd, thirdWrap);
        const __m256 values = _mm256_mul_ps(_mm256_cvtepi32_ps(wholeSum(table, key, fifth, third, w0, w1, w2, w3, w4)),
                                            scaleV);
        // The last sample of the eight (or of the stretch) is where the next eight start.
        const int32_t count = n - i < kDrawbarLanes ? n - i : kDrawbarLanes;
        const __m256i last = _mm256_set1_epi32(count - 1);
        key0 = _mm256_permutevar8x32_epi32(key, last);
        fifth0 = _mm256_permutevar8x32_epi32(fifth, last);
        third0 = _mm256_permutevar8x32_epi32(third, last);
        if (count == kDrawbarLanes) {
            _mm256_storeu_ps(out + i, values);
        } else {
            _mm256_store_ps(x, values);
            for (int32_t k = 0; k < count; ++k)
                out[i + k] = x[k];
        }
    }
    r.key = _mm256_cvtsi256_si32(key0);
    r.fifth = _mm256_cvtsi256_si32(fifth0);
    r.third = _mm256_cvtsi256_si32(third0) + 1;
}

// One voice, eight consecutive samples per step: the readers' positions for the eight come
// from the phase's running sum (its whole part is the frames passed), at most one wrap each
// (drawbarTimeFits), then the readings as the lanes of drawbarLaneRead take them.
VORTA_AVX2 bool drawbarReadTime(DrawbarReaders& r, const DrawbarWeights& w, int32_t n, float scale, float* out)
{
    const int16_t* table = r.table;
    const __m256i steps = _mm256_mullo_epi32(_mm256_set1_epi32(r.increment), _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8));
    const __m256i keyEnd = _mm256_set1_epi32(r.keyEnd), keyWrap = _mm256_set1_epi32(r.keyWrap);
    const __m256i fifthEnd = _mm256_set1_epi32(r.fifthEnd), fifthWrap = _mm256_set1_epi32(r.fifthWrap);
    const __m256i thirdEnd = _mm256_set1_epi32(r.thirdEnd - 1), thirdWrap = _mm256_set1_epi32(r.thirdWrap);
    const __m256i w0 = pair(w.w[0], w.w[1]), w1 = pair(w.w[2], w.w[3]), w2 = pair(w.w[4], w.w[7]);
    const __m256i w3 = pair(w.w[5], w.w[6]), w4 = pair(0, w.w[8]);
    const __m256 scaleV = _mm256_set1_ps(scale);
    const __m256i fractionBits = _mm256_set1_epi32(0xFFFF);
    __m256i phase = _mm256_set1_epi32(r.phase);
    __m256i key0 = _mm256_set1_epi32(r.key), fifth0 = _mm256_set1_epi32(r.fifth),
            third0 = _mm256_set1_epi32(r.third - 1);
    __m256i overflow = _mm256_setzero_si256();
    alignas(32) float x[kDrawbarLanes];
    for (int32_t i = 0; i < n; i += kDrawbarLanes) {
        const __m256i sums = _mm256_add_epi32(phase, steps);
        const __m256i frames = _mm256_slli_epi32(_mm256_srli_epi32(sums, 16), 3);
        const __m256i key = advanceReader(key0, frames, keyEnd, keyWrap);
        const __m256i fifth = advanceReader(fifth0, frames, fifthEnd, fifthWrap);
        const __m256i third = advanceReader(third0, frames, thirdEnd, thirdWrap);
        const __m256i fraction = _mm256_and_si256(sums, fractionBits);
        const __m256i f = _mm256_or_si256(fraction, _mm256_slli_epi32(fraction, 16));
        const __m256i top = _mm256_srai_epi16(f, 15);

        __m256i sum = weighed(pairAt<0>(table, key), pairAt<8>(table, key), f, top, w0, overflow);
        sum = _mm256_add_epi32(sum, weighed(pairAt<2>(table, key), pairAt<10>(table, key), f, top, w1, overflow));
        const __m256i a2 = _mm256_blend_epi16(pairAt<4>(table, key), pairAt<1>(table, fifth), 0xAA);
        const __m256i b2 = _mm256_blend_epi16(pairAt<12>(table, key), pairAt<9>(table, fifth), 0xAA);
        sum = _mm256_add_epi32(sum, weighed(a2, b2, f, top, w2, overflow));
        sum = _mm256_add_epi32(sum, weighed(pairAt<0>(table, fifth), pairAt<8>(table, fifth), f, top, w3, overflow));
        sum = _mm256_add_epi32(sum, weighed(pairAt<0>(table, third), pairAt<8>(table, third), f, top, w4, overflow));
        const __m256 values = _mm256_mul_ps(_mm256_cvtepi32_ps(sum), scaleV);

        // The last sample of the eight (or of the stretch) is where the next eight start.
        const int32_t count = n - i < kDrawbarLanes ? n - i : kDrawbarLanes;
        const __m256i last = _mm256_set1_epi32(count - 1);
        phase = _mm256_permutevar8x32_epi32(fraction, last);
        key0 = _mm256_permutevar8x32_epi32(key, last);
        fifth0 = _mm256_permutevar8x32_epi32(fifth, last);
        third0 = _mm256_permutevar8x32_epi32(third, last);
        if (count == kDrawbarLanes) {
            _mm256_storeu_ps(out + i, values);
        } else {
            _mm256_store_ps(x, values);
            for (int32_t k = 0; k < count; ++k)
                out[i + k] = x[k];
        }
    }
    r.phase = _mm256_cvtsi256_si32(phase);
    r.key = _mm256_cvtsi256_si32(key0);
    r.fifth = _mm256_cvtsi256_si32(fifth0);
    r.third = _mm256_cvtsi256_si32(third0) + 1;
    return _mm256_testz_si256(overflow, overflow) != 0;
}

VORTA_AVX2 void drawbarLaneClick(DrawbarLaneState& s, int32_t n, float* x)
{
    const __m256 clicking = _mm256_castsi256_ps(loadInts(s.clicking));
    __m256i noise = loadInts(s.noise);
    __m256 state = _mm256_load_ps(s.clickState);
    const __m256 coefficient = _mm256_load_ps(s.clickCoefficient);
    const __m256 level = _mm256_load_ps(s.clickLevel);
    const __m256 unit = _mm256_set1_ps(1.0f / 65536.0f);
    const __m256i multiplier = _mm256_set1_epi32(91);
    const __m256i bits = _mm256_set1_epi32(0xFFFF);
    for (int32_t i = 0; i < n; ++i) {
        const __m256 value = _mm256_mul_ps(_mm256_cvtepi32_ps(noise), unit);
        state = _mm256_blendv_ps(state, _mm256_add_ps(state, _mm256_mul_ps(_mm256_sub_ps(value, state), coefficient)),
                                 clicking);
        const __m256 v = _mm256_load_ps(x + kDrawbarLanes * i);
        _mm256_store_ps(x + kDrawbarLanes * i,
                        _mm256_blendv_ps(v, _mm256_sub_ps(v, _mm256_mul_ps(_mm256_mul_ps(v, level), state)), clicking));
        const __m256i next = _mm256_and_si256(_mm256_mullo_epi32(noise, multiplier), bits);
        noise = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(noise), _mm256_castsi256_ps(next), clicking));
    }
    storeInts(s.noise, noise);
    _mm256_store_ps(s.clickState, state);
}

namespace {

// Which lanes output 2 x - tap.
enum class Inverted { None, All, Some };

// The filter and gains of every lane, in registers.
struct FilterLanes {
    __m256 low, band, high, previous, stage2Low, stage2Band;
    __m256 damping, bandCoefficient, cutoff, stage2, invert;
    __m256 leftGain, rightGain, leftStep, rightStep;
};

// One sample of every lane: the filter, the output and the gains; left and right are the
// lanes' products, not yet summed.
template <DrawbarTap Tap, Inverted Invert>
VORTA_AVX2 inline void filterStep(FilterLanes& f, const float* in, __m256& left, __m256& right)
{
    const __m256 v = _mm256_load_ps(in);
    const __m256 h = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(f.band, f.damping), v), f.previous),
                                   f.low);
    f.previous = v;
    f.high = h;
    f.band = _mm256_sub_ps(f.band, _mm256_mul_ps(h, f.bandCoefficient));
    f.low = _mm256_add_ps(f.low, _mm256_mul_ps(f.band, f.cutoff));
    f.stage2Band = _mm256_sub_ps(
        f.stage2Band, _mm256_mul_ps(_mm256_add_ps(_mm256_sub_ps(f.stage2Band, f.low), f.stage2Low), f.stage2));
    f.stage2Low = _mm256_add_ps(f.stage2Low, _mm256_mul_ps(f.stage2, f.stage2Band));
    __m256 tap = _mm256_setzero_ps();
    switch (Tap) {
    case DrawbarTap::Zero: break;
    case DrawbarTap::Low: tap = f.low; break;
    case DrawbarTap::Band: tap = f.band; break;
    case DrawbarTap::High: tap = f.high; break;
    case DrawbarTap::Stage2Low: tap = f.stage2Low; break;
    case DrawbarTap::Stage2Band: tap = f.stage2Band; break;
    }
    // With the tap the constant zero, 2 x - 0 is x + x.
    const __m256 inverted = Tap == DrawbarTap::Zero ? _mm256_add_ps(v, v) : _mm256_sub_ps(_mm256_add_ps(v, v), tap);
    __m256 y = tap;
    if (Invert == Inverted::All)
        y = inverted;
    else if (Invert == Inverted::Some)
        y = _mm256_blendv_ps(tap, inverted, f.invert);
    f.leftGain = _mm256_add_ps(f.leftGain, f.leftStep);
    f.rightGain = _mm256_add_ps(f.rightGain, f.rightStep);
    left = _mm256_mul_ps(f.leftGain, y);
    right = _mm256_mul_ps(f.rightGain, y);
}

// Two samples of every lane, their products summed in pairs of lanes: left and right hold
// [0 + 1, 2 + 3 of the first sample, the same of the second | 4 + 5, 6 + 7 ...].
template <DrawbarTap Tap, Inverted Invert>
VORTA_AVX2 inline void filterPair(FilterLanes& f, const float* in, __m256& left, __m256& right)
{
    __m256 l0, r0, l1, r1;
    filterStep<Tap, Invert>(f, in, l0, r0);
    filterStep<Tap, Invert>(f, in + kDrawbarLanes, l1, r1);
    left = _mm256_hadd_ps(l0, l1);
    right = _mm256_hadd_ps(r0, r1);
}

// Four samples: [(0 + 1) + (2 + 3) of samples 0, 1, 2, 3 | (4 + 5) + (6 + 7) of the same].
template <DrawbarTap Tap, Inverted Invert>
VORTA_AVX2 inline void filterFour(FilterLanes& f, const float* in, __m256& left, __m256& right)
{
    __m256 l01, r01, l23, r23;
    filterPair<Tap, Invert>(f, in, l01, r01);
    filterPair<Tap, Invert>(f, in + 2 * kDrawbarLanes, l23, r23);
    left = _mm256_hadd_ps(l01, l23);
    right = _mm256_hadd_ps(r01, r23);
}

template <DrawbarTap Tap, Inverted Invert>
VORTA_AVX2 void filterMix(DrawbarLaneState& s, int32_t n, const float* x, float* mix)
{
    FilterLanes f;
    f.low = _mm256_load_ps(s.low);
    f.band = _mm256_load_ps(s.band);
    f.high = _mm256_load_ps(s.high);
    f.previous = _mm256_load_ps(s.previous);
    f.stage2Low = _mm256_load_ps(s.stage2Low);
    f.stage2Band = _mm256_load_ps(s.stage2Band);
    f.damping = _mm256_load_ps(s.damping);
    f.bandCoefficient = _mm256_load_ps(s.bandCoefficient);
    f.cutoff = _mm256_load_ps(s.cutoffCoefficient);
    f.stage2 = _mm256_load_ps(s.stage2Coefficient);
    f.invert = _mm256_castsi256_ps(loadInts(s.invert));
    f.leftGain = _mm256_load_ps(s.leftGain);
    f.rightGain = _mm256_load_ps(s.rightGain);
    f.leftStep = _mm256_load_ps(s.leftStep);
    f.rightStep = _mm256_load_ps(s.rightStep);
    int32_t i = 0;
    for (; i + kDrawbarLanes <= n; i += kDrawbarLanes) {
        // The lanes' sums of eight samples, added in the order a sample's sum by itself takes,
        // ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)), but 9 instructions for eight samples
        // instead of 4 per sample.
        __m256 l0123, r0123, l4567, r4567;
        filterFour<Tap, Invert>(f, x + kDrawbarLanes * i, l0123, r0123);
        filterFour<Tap, Invert>(f, x + kDrawbarLanes * (i + 4), l4567, r4567);
        const __m256 l = _mm256_add_ps(_mm256_permute2f128_ps(l0123, l4567, 0x20),
                                       _mm256_permute2f128_ps(l0123, l4567, 0x31));
        const __m256 r = _mm256_add_ps(_mm256_permute2f128_ps(r0123, r4567, 0x20),
                                       _mm256_permute2f128_ps(r0123, r4567, 0x31));
        // Interleaved: l0 r0 l1 r1 l2 r2 l3 r3, then l4 r4 ... r7.
        const __m256 a = _mm256_unpacklo_ps(l, r), b = _mm256_unpackhi_ps(l, r);
        float* m = mix + 2 * i;
        _mm256_storeu_ps(m, _mm256_add_ps(_mm256_loadu_ps(m), _mm256_permute2f128_ps(a, b, 0x20)));
        _mm256_storeu_ps(m + 8, _mm256_add_ps(_mm256_loadu_ps(m + 8), _mm256_permute2f128_ps(a, b, 0x31)));
    }
    for (; i < n; ++i) {
        __m256 left, right;
        filterStep<Tap, Invert>(f, x + kDrawbarLanes * i, left, right);
        // [left, right] summed over the lanes.
        const __m256 pairs = _mm256_hadd_ps(left, right);
        const __m256 sums = _mm256_hadd_ps(pairs, pairs);
        const __m128 both = _mm_add_ps(_mm256_castps256_ps128(sums), _mm256_extractf128_ps(sums, 1));
        float* m = mix + 2 * i;
        const __m128 old = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(m)));
        _mm_store_sd(reinterpret_cast<double*>(m), _mm_castps_pd(_mm_add_ps(old, both)));
    }
    _mm256_store_ps(s.low, f.low);
    _mm256_store_ps(s.band, f.band);
    _mm256_store_ps(s.high, f.high);
    _mm256_store_ps(s.previous, f.previous);
    _mm256_store_ps(s.stage2Low, f.stage2Low);
    _mm256_store_ps(s.stage2Band, f.stage2Band);
    _mm256_store_ps(s.leftGain, f.leftGain);
    _mm256_store_ps(s.rightGain, f.rightGain);
}

template <DrawbarTap Tap>
VORTA_AVX2 void filterMix(DrawbarLaneState& s, int32_t n, const float* x, float* mix)
{
    const int32_t mask = _mm256_movemask_ps(_mm256_castsi256_ps(loadInts(s.invert)));
    if (mask == 0xFF)
        filterMix<Tap, Inverted::All>(s, n, x, mix);
    else if (mask == 0)
        filterMix<Tap, Inverted::None>(s, n, x, mix);
    else
        filterMix<Tap, Inverted::Some>(s, n, x, mix);
}

} // namespace

void drawbarLaneFilterMix(DrawbarTap tap, DrawbarLaneState& s, int32_t n, const float* x, float* mix)
{
    switch (tap) {
    case DrawbarTap::Zero: filterMix<DrawbarTap::Zero>(s, n, x, mix); break;
    case DrawbarTap::Low: filterMix<DrawbarTap::Low>(s, n, x, mix); break;
    case DrawbarTap::Band: filterMix<DrawbarTap::Band>(s, n, x, mix); break;
    case DrawbarTap::High: filterMix<DrawbarTap::High>(s, n, x, mix); break;
    case DrawbarTap::Stage2Low: filterMix<DrawbarTap::Stage2Low>(s, n, x, mix); break;
    case DrawbarTap::Stage2Band: filterMix<DrawbarTap::Stage2Band>(s, n, x, mix); break;
    }
}

namespace {

VORTA_AVX2 inline __m256 loadFloats(const float* p) { return _mm256_load_ps(p); }

// Stores v into the lanes of mask and leaves the others.
VORTA_AVX2 inline void commit(float* p, __m256 v, __m256 mask)
{
    _mm256_store_ps(p, _mm256_blendv_ps(_mm256_load_ps(p), v, mask));
}
VORTA_AVX2 inline void commit(int32_t* p, __m256i v, __m256 mask)
{
    storeInts(p, _mm256_blendv_epi8(loadInts(p), v, _mm256_castps_si256(mask)));
}

// The lane mask of the bits of lanes.
VORTA_AVX2 inline __m256 maskOf(uint32_t lanes)
{
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(lanes)), bits);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, bits));
}

// std::min (a, b), std::max (a, b) and std::clamp (v, lo, hi) as the scalar forms answer them,
// NaN and signed zeros alike.
VORTA_AVX2 inline __m256 minOf(__m256 a, __m256 b) { return _mm256_min_ps(b, a); }
VORTA_AVX2 inline __m256 maxOf(__m256 a, __m256 b) { return _mm256_max_ps(b, a); }
VORTA_AVX2 inline __m256 clampOf(__m256 v, __m256 lo, __m256 hi)
{
    return _mm256_blendv_ps(_mm256_min_ps(hi, v), lo, _mm256_cmp_ps(v, lo, _CMP_LT_OQ));
}

// exp of the arguments in the lanes of `lanes` where they differ from the ones taken last.
VORTA_AVX2 inline void refreshExp(float* argument, float* value, __m256 next, uint32_t lanes)
{
    uint32_t changed = lanes
                       & static_cast<uint32_t>(
                           _mm256_movemask_ps(_mm256_cmp_ps(next, loadFloats(argument), _CMP_NEQ_UQ)));
    if (changed == 0)
        return;
    alignas(32) float a[kDrawbarLanes];
    _mm256_store_ps(a, next);
    for (; changed != 0; changed &= changed - 1) {
        const int32_t l = __builtin_ctz(changed);
        argument[l] = a[l];
        value[l] = std::exp(a[l]);
    }
}

} // namespace

VORTA_AVX2 uint32_t drawbarLaneControl(DrawbarControlLanes& c, DrawbarLaneState& s, uint32_t due)
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 dueMask = maskOf(due);

    // Voice LFO, at the depth of the previous block; unread, it only moves on.
    const __m256 lfoSpeed = clampOf(loadFloats(c.lfoSpeed), zero, _mm256_set1_ps(10.0f));
    __m256 increment = _mm256_mul_ps(lfoSpeed, loadFloats(c.lfoRate));
    increment = _mm256_and_ps(increment, _mm256_cmp_ps(increment, increment, _CMP_ORD_Q));
    const __m256 lfoPhase = _mm256_add_ps(loadFloats(c.lfoPhase), increment);
    const __m256 lfoValue = _mm256_blendv_ps(
        _mm256_add_ps(loadFloats(c.lfoValue), _mm256_mul_ps(increment, loadFloats(c.lfoSlope))), loadFloats(c.lfoValue),
        _mm256_castsi256_ps(loadInts(c.lfoSine)));
    const __m256 lfoOutput = _mm256_mul_ps(zero, loadFloats(c.lfoDepth));
    __m256i turns = _mm256_or_si256(_mm256_cmpgt_epi32(loadInts(c.lfoDelay), _mm256_setzero_si256()),
                                    _mm256_cmpgt_epi32(loadInts(c.smoothing), _mm256_setzero_si256()));
    __m256 turn = _mm256_or_ps(_mm256_castsi256_ps(turns), _mm256_cmp_ps(loadFloats(c.lfoWait), zero, _CMP_GT_OQ));
    turn = _mm256_or_ps(turn, _mm256_cmp_ps(lfoPhase, one, _CMP_GE_OQ));

    // Envelope 1, then the filter and amplitude envelopes; a stage that ends is a turn.
    const __m256 speed = minOf(loadFloats(c.env1Speed), _mm256_set1_ps(10.0f));
    const __m256 env1Level = _mm256_add_ps(loadFloats(c.env1Level), _mm256_mul_ps(speed, loadFloats(c.env1Slope)));
    const __m256 env1Elapsed = _mm256_add_ps(loadFloats(c.env1Elapsed), speed);
    turn = _mm256_or_ps(turn, _mm256_cmp_ps(env1Elapsed, loadFloats(c.env1Duration), _CMP_GT_OQ));
    __m256 filterEnv = loadFloats(c.filterEnvLevel);
    filterEnv = _mm256_add_ps(filterEnv, _mm256_mul_ps(_mm256_sub_ps(loadFloats(c.filterEnvTarget), filterEnv),
                                                       loadFloats(c.filterEnvCoefficient)));
    turn = _mm256_or_ps(turn, _mm256_cmp_ps(filterEnv, loadFloats(c.filterEnvUpper), _CMP_GT_OQ));
    turn = _mm256_or_ps(turn, _mm256_cmp_ps(filterEnv, loadFloats(c.filterEnvLower), _CMP_NGE_UQ));
    __m256 amp = loadFloats(c.ampLevel);
    amp = _mm256_add_ps(amp, _mm256_mul_ps(_mm256_sub_ps(loadFloats(c.ampTarget), amp), loadFloats(c.ampCoefficient)));
    turn = _mm256_or_ps(turn, _mm256_cmp_ps(amp, loadFloats(c.ampUpper), _CMP_GT_OQ));
    turn = _mm256_or_ps(turn, _mm256_cmp_ps(amp, loadFloats(c.ampLower), _CMP_NGE_UQ));

    const uint32_t turning = due & static_cast<uint32_t>(_mm256_movemask_ps(turn));
    const uint32_t run = due & ~turning;
    if (run == 0)
        return turning;
    const __m256 m = turning == 0 ? dueMask : maskOf(run);

    commit(c.lfoSpeed, one, m);
    commit(c.lfoPhase, lfoPhase, m);
    commit(c.lfoValue, lfoValue, m);
    commit(c.lfoOutput, lfoOutput, m);
    commit(c.env1Level, env1Level, m);
    commit(c.env1Elapsed, env1Elapsed, m);
    commit(c.env1Speed, one, m);
    commit(c.filterEnvLevel, filterEnv, m);
    commit(c.ampLevel, amp, m);
    commit(c.lfoDepth, loadFloats(c.lfoDepthBase), m);

    // Glide, and the destinations from their bases (no slots add to them).
    __m256 glide = loadFloats(c.glidePitch);
    glide = _mm256_add_ps(
        glide, _mm256_mul_ps(_mm256_sub_ps(loadFloats(c.pitchTarget), glide), loadFloats(c.glideCoefficient)));
    commit(c.glidePitch, glide, m);
    const __m256 pitch = _mm256_add_ps(_mm256_add_ps(glide, loadFloats(c.partPitch)), loadFloats(c.pitchSource));
    const __m256 cutoff = _mm256_add_ps(_mm256_mul_ps(loadFloats(c.filterEnvAmount), filterEnv),
                                        loadFloats(c.cutoffBase));
    commit(c.modulatedPitch, pitch, m);

    // The exponentials, taken again where their arguments moved.
    refreshExp(c.pitchExpArgument, c.pitchExp, _mm256_add_ps(pitch, loadFloats(c.basePitch)), run);
    refreshExp(c.cutoffExpArgument, c.cutoffExp,
               _mm256_add_ps(_mm256_mul_ps(pitch, loadFloats(c.cutoffKeyFollow)), cutoff), run);
    const __m256 frequencyRatio = minOf(loadFloats(c.pitchExp), loadFloats(c.maxRatio));
    commit(c.frequencyRatio, frequencyRatio, m);
    const __m256 k = loadFloats(c.cutoffExp);
    commit(s.stage2Coefficient, minOf(_mm256_mul_ps(k, loadFloats(c.stage2Ratio)), one), m);

    // Band states off denormals.
    const __m256 offset = _mm256_set1_ps(1e-8f);
    const __m256 band = _mm256_add_ps(loadFloats(s.band), offset);
    commit(s.band, band, m);
    commit(s.stage2Band, _mm256_add_ps(loadFloats(s.stage2Band), offset), m);
    commit(c.secondBand, _mm256_add_ps(loadFloats(c.secondBand), offset), m);
    commit(c.secondStage2Band, _mm256_add_ps(loadFloats(c.secondStage2Band), offset), m);

    // Damping; at high resonance the filter's energy holds it back.
    __m256 d = _mm256_sub_ps(_mm256_set1_ps(0.95f), loadFloats(c.resonanceBase));
    const __m256 resonant = _mm256_and_ps(m, _mm256_cmp_ps(d, _mm256_set1_ps(0.15f), _CMP_LT_OQ));
    if (_mm256_movemask_ps(resonant) != 0) {
        const __m256 floor = _mm256_blendv_ps(_mm256_mul_ps(_mm256_sub_ps(k, one), _mm256_set1_ps(0.05f)), zero,
                                              _mm256_cmp_ps(k, one, _CMP_GT_OQ));
        const __m256 low = loadFloats(s.low);
        const __m256 energy = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(band, band), _mm256_mul_ps(low, low)),
                                            _mm256_set1_ps(0.005f));
        __m256 held = loadFloats(c.resonanceEnergy);
        held = _mm256_add_ps(held, _mm256_mul_ps(_mm256_sub_ps(energy, held), _mm256_set1_ps(0.05f)));
        commit(c.resonanceEnergy, held, resonant);
        d = _mm256_blendv_ps(d, _mm256_add_ps(maxOf(d, floor), held), resonant);
    }
    d = minOf(d, one);

    // Stability guard.
    const __m256 top = _mm256_set1_ps(1.92f), slope = _mm256_set1_ps(0.85f);
    const __m256 limit = _mm256_sub_ps(top, _mm256_mul_ps(slope, d));
    const __m256 over = _mm256_cmp_ps(k, limit, _CMP_GT_OQ);
    const __m256 guarded = _mm256_add_ps(
        _mm256_mul_ps(minOf(_mm256_sub_ps(k, limit), one), _mm256_sub_ps(loadFloats(c.dampingCeiling), d)), d);
    const __m256 guardedLimit = _mm256_sub_ps(top, _mm256_mul_ps(slope, guarded));
    const __m256 stillOver = _mm256_and_ps(over, _mm256_cmp_ps(k, guardedLimit, _CMP_GT_OQ));
    commit(s.damping, _mm256_blendv_ps(d, guarded, over), m);
    const __m256 loose = _mm256_blendv_ps(limit, k, _mm256_castsi256_ps(loadInts(c.coupled)));
    commit(s.bandCoefficient, _mm256_blendv_ps(loose, guardedLimit, over), m);
    commit(s.cutoffCoefficient, _mm256_blendv_ps(k, guardedLimit, stillOver), m);

    // Gains: ramps to the new targets over the next 32 samples.
    const __m256 gain = _mm256_mul_ps(loadFloats(c.gainBase), amp);
    commit(c.volume, gain, m);
    const __m256 right = _mm256_mul_ps(gain, clampOf(loadFloats(c.panBase), zero, one));
    const __m256 left = _mm256_sub_ps(gain, right);
    commit(c.pan, right, m);
    const __m256 ramp = _mm256_set1_ps(0.03125f);
    commit(s.rightStep, _mm256_mul_ps(_mm256_sub_ps(right, loadFloats(s.rightGain)), ramp), m);
    commit(s.leftStep, _mm256_mul_ps(_mm256_sub_ps(left, loadFloats(s.leftGain)), ramp), m);

    // The drawbar voice's own steps: phase step, click and percussion.
    const __m256 step = _mm256_mul_ps(loadFloats(c.incrementScale), frequencyRatio);
    commit(s.increment,
           _mm256_and_si256(_mm256_cvttps_epi32(step), _mm256_castps_si256(_mm256_cmp_ps(step, zero, _CMP_GT_OQ))), m);
    const __m256i countdown = loadInts(c.clickCountdown);
    const __m256 clicking = _mm256_and_ps(
        m, _mm256_castsi256_ps(
               _mm256_xor_si256(_mm256_cmpeq_epi32(countdown, _mm256_setzero_si256()), _mm256_set1_epi32(-1))));
    if (_mm256_movemask_ps(clicking) != 0) {
        const __m256i allOnes = _mm256_set1_epi32(-1);
        const __m256i next = _mm256_add_epi32(countdown, allOnes);
        commit(c.clickCountdown, next, clicking);
        commit(s.noise, _mm256_and_si256(_mm256_sub_epi32(loadInts(s.noise), allOnes), _mm256_set1_epi32(0xFFFF)),
               clicking);
        const __m256i ended = _mm256_cmpeq_epi32(next, _mm256_setzero_si256());
        commit(s.clickLevel, zero, _mm256_and_ps(clicking, _mm256_castsi256_ps(ended)));
        commit(s.clicking, _mm256_xor_si256(ended, allOnes), clicking);
    }
    const __m256 perc = _mm256_mul_ps(loadFloats(c.percLevel), loadFloats(c.percDecay));
    commit(c.percLevel, perc, m);
    const __m256i third = _mm256_cvttps_epi32(_mm256_mul_ps(perc, loadFloats(c.percThird)));
    const __m256i key = _mm256_sub_epi32(_mm256_cvttps_epi32(perc), third);
    commit(c.percThirdWeight, third, m);
    commit(c.percKeyWeight, key, m);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    commit(
        s.weightPairs[1],
        _mm256_or_si256(loadInts(c.weight2High), _mm256_and_si256(_mm256_add_epi32(loadInts(c.weight4), key), low16)),
        m);
    commit(
        s.weightPairs[3],
        _mm256_or_si256(_mm256_slli_epi32(_mm256_add_epi32(loadInts(c.weight23), third), 16), loadInts(c.weight5Low)),
        m);
    return turning;
}

#else

uint32_t drawbarLaneControl(DrawbarControlLanes&, DrawbarLaneState&, uint32_t due) { return due; }
bool drawbarLanesAvailable() { return false; }
bool drawbarLaneRead(const int16_t*, DrawbarLaneState&, int32_t, float*) { return false; }
bool drawbarReadTime(DrawbarReaders&, const DrawbarWeights&, int32_t, float, float*) { return false; }
void drawbarLaneReadWhole(const int16_t*, DrawbarLaneState&, int32_t, float*) {}
void drawbarReadTimeWhole(DrawbarReaders&, const DrawbarWeights&, int32_t, float, float*) {}
void drawbarLaneClick(DrawbarLaneState&, int32_t, float*) {}
void drawbarLaneFilterMix(DrawbarTap, DrawbarLaneState&, int32_t, const float*, float*) {}

#endif

} // namespace vorta
