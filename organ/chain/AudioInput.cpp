#include "organ/chain/AudioInput.h"
#include "organ/chain/StereoFours.h"
#include "platform/CpuFeatures.h"

#include "engine/core/patch/PartRecord.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/instance/StreamManager.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <immintrin.h>

namespace organ {

namespace {

const vqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");

// Host input per internal channel, by host input count; -1 is the silent buffer.
constexpr int8_t kInputMap[9][AudioInput::kMaximumChannels] = {
    {-1, -1, -1, -1, -1, -1, -1, -1}, {0, -1, -1, -1, -1, -1, -1, -1}, {0, 1, -1, -1, -1, -1, -1, -1},
    {0, 2, -1, -1, 1, -1, -1, -1},    {0, 1, 2, 3, -1, -1, -1, -1},    {0, 2, 3, 4, 1, -1, -1, -1},
    {0, 2, 3, 4, 1, 5, -1, -1},       {0, 4, 5, 6, 2, -1, 1, 3},       {0, 4, 5, 6, 2, 7, 1, 3},
};

float gainOf(float v) { return 4.0f * v * v; }

} // namespace

const AudioInput::Parameters& AudioInput::parameters()
{
    static constexpr Parameters kList{
        Param(kLevel, "Level", "Level", &s_level, 0.5f)
            .law([](AudioInput& m, float x) { m.m_gainTarget.store(gainOf(x), std::memory_order_relaxed); })
            .applied([](AudioInput&, float x) { return Vesk::Z6::gainInDecibels(gainOf(x)); }),
    };
    return kList;
}

AudioInput::AudioInput(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_avx2(platform::cpuHasAvx2())
{
    if (parent) {
        int32_t length = 0;
        auto* host = static_cast<Vesk::Z6::Z6PartHost*>(
            const_cast<void*>(parent->getData(Vesk::Z6::PartTag::Patch, &length)));
        m_streams = host ? host->streamManager() : nullptr;
    }
    apply(kLevel);
    m_gain = m_gainTarget.load(std::memory_order_relaxed);
}

int32_t AudioInput::hostChannelFor(int32_t inputCount, int32_t channel)
{
    if (inputCount < 0 || inputCount > 8 || channel < 0 || channel >= kMaximumChannels)
        return -1;
    return kInputMap[inputCount][channel];
}

int32_t AudioInput::channelCountFor(int32_t inputCount)
{
    if (inputCount <= 0)
        return 0;
    if (inputCount == 3)
        return 5;
    return std::min(inputCount, 8);
}

float AudioInput::meterOf(float peak) { return std::min(std::log(peak + 1e-8f) * 0.15f + 1.0f, 1.0f); }

void AudioInput::setParameter(int32_t index, float value)
{
    // The law runs here, not at the next block: it only hands the gain target over.
    storeUnmarked(index, value);
    apply(index);
}

bool AudioInput::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_dcCoefficient = 125.0f / sampleRate;
    std::fill(std::begin(m_dc), std::end(m_dc), 1e-8f);
    setParameter(kLevel, getParameter(kLevel));
    m_gain = m_gainTarget.load(std::memory_order_relaxed);
    m_peak.store(0.0f, std::memory_order_relaxed);
    m_meter = 0.0f;
    return true;
}

const void* AudioInput::getData(int32_t id, int32_t* length)
{
    if (id != kMeterData)
        return Z6Effect::getData(id, length);
    const float peak = m_peak.exchange(-1.0f, std::memory_order_acq_rel);
    if (peak >= 0.0f)
        m_meter = meterOf(peak);
    if (length)
        *length = 4;
    return &m_meter;
}

namespace {

// One channel of a block: the host signal at its gain added, then the DC blocker, which runs
// sample by sample. The peak of the host signal comes out.
struct ChannelRun {
    const float* in;
    float* out;
    const float* host; // none: silence
    int32_t frames;
    float gain, step, dc, dcRate;
    float peak;
};

constexpr int32_t kChunk = 256;

// The gain of every sample of a chunk of n from g on, as the ramp adds up; g moves past it.
inline void rampGains(float* gains, int32_t n, float& g, float step)
{
    for (int32_t k = 0; k < n; ++k) {
        gains[k] = g;
        g += step;
    }
}

// True when all n samples are zeros of either sign: a silent host channel adds nothing, and
// the offset added next hides the sign a zero could give.
__attribute__((always_inline)) inline bool silent(const float* host, int32_t n)
{
    uint32_t bits = 0;
    for (int32_t k = 0; k < n; ++k) {
        uint32_t u;
        std::memcpy(&u, host + k, sizeof u);
        bits |= u;
    }
    return (bits & 0x7FFFFFFFu) == 0;
}

// silent for two channels at once, in one pass over both: true when both are.
__attribute__((always_inline)) inline bool bothSilent(const float* a, const float* b, int32_t n)
{
    uint32_t bits = 0;
    for (int32_t k = 0; k < n; ++k) {
        uint32_t u, v;
        std::memcpy(&u, a + k, sizeof u);
        std::memcpy(&v, b + k, sizeof v);
        bits |= u | v;
    }
    return (bits & 0x7FFFFFFFu) == 0;
}

// A host sample at the level's gain that is no number, infinite or beyond 2^32 (about +193
// dBFS, far above any signal a host carries) is taken as silence. Once inside, it would stay
// in the DC blocker and every filter after it, or grow past infinity in the gains after it,
// and the chain would give no numbers until it is prepared again.
constexpr float kCeiling = 4294967296.0f;
inline float finiteOrSilence(float h) { return std::fabs(h) < kCeiling ? h : 0.0f; }

// Four samples of a channel from k on with the host signal added, before the DC blocker.
__attribute__((always_inline)) inline __m128 withHost(const float* in, const float* hostIn, const float* gains,
                                                      __m128 steady, bool ramp, int32_t k, __m128& peak)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 w = _mm_loadu_ps(in + k);
    if (hostIn) {
        const __m128 gain = ramp ? _mm_loadu_ps(gains + k) : steady;
        __m128 h = _mm_mul_ps(gain, _mm_loadu_ps(hostIn + k));
        h = _mm_and_ps(h, _mm_cmplt_ps(_mm_and_ps(h, magnitude), _mm_set1_ps(kCeiling))); // finiteOrSilence
        peak = _mm_max_ps(_mm_and_ps(h, magnitude), peak);
        w = _mm_add_ps(h, w);
    }
    return _mm_add_ps(w, _mm_set1_ps(1e-8f));
}

// One sample through the DC blocker, in every lane: dc follows w, w - dc comes out.
__attribute__((always_inline)) inline __m128 blockDc(__m128 w, __m128& dc, __m128 rate)
{
    dc = _mm_add_ps(dc, _mm_mul_ps(_mm_sub_ps(w, dc), rate));
    return _mm_sub_ps(w, dc);
}

// The last samples of a chunk, past its fours, one at a time.
__attribute__((always_inline)) inline float tailSample(const ChannelRun& c, const float* hostIn, const float* gains,
                                                       float steadyGain, bool ramp, int32_t done, int32_t k,
                                                       float& tailPeak)
{
    const float h = hostIn ? finiteOrSilence((ramp ? gains[k] : steadyGain) * hostIn[k]) : 0.0f;
    tailPeak = std::max(tailPeak, std::fabs(h));
    return h + c.in[done + k] + 1e-8f;
}

// Two channels without host signals, eight samples per pass: the same steps as four at a
// time, the halves of each eight taken one after the other. Answers the samples done. Watching,
// each eight's samples of both host channels are asked first, and the pass stops at the first
// eight where either carries signal.
template <bool Watching>
__attribute__((target("avx2"))) inline int32_t eightsOwn(const float* inA, const float* inB, float* outA, float* outB,
                                                         int32_t n, __m128& dc, __m128 rate, const float* hostA,
                                                         const float* hostB)
{
    const __m256 offset = _mm256_set1_ps(1e-8f);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        if (Watching) {
            const __m256i bits = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hostA + k)),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hostB + k)));
            if (!_mm256_testz_si256(bits, _mm256_set1_epi32(0x7FFFFFFF)))
                break;
        }
        const __m256 wa = _mm256_add_ps(_mm256_loadu_ps(inA + k), offset);
        const __m256 wb = _mm256_add_ps(_mm256_loadu_ps(inB + k), offset);
        const __m256 first = _mm256_unpacklo_ps(wa, wb);  // a0 b0 a1 b1 | a4 b4 a5 b5
        const __m256 second = _mm256_unpackhi_ps(wa, wb); // a2 b2 a3 b3 | a6 b6 a7 b7
        __m128 low[2], high[2];
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            const __m128 f = half == 0 ? _mm256_castps256_ps128(first) : _mm256_extractf128_ps(first, 1);
            const __m128 s = half == 0 ? _mm256_castps256_ps128(second) : _mm256_extractf128_ps(second, 1);
            const __m128 o0 = blockDc(f, dc, rate);
            const __m128 o1 = blockDc(_mm_movehl_ps(f, f), dc, rate);
            const __m128 o2 = blockDc(s, dc, rate);
            const __m128 o3 = blockDc(_mm_movehl_ps(s, s), dc, rate);
            low[half] = _mm_movelh_ps(o0, o1); // a b a b of the half's first two samples
            high[half] = _mm_movelh_ps(o2, o3);
        }
        const __m256 low8 = _mm256_set_m128(low[1], low[0]);
        const __m256 high8 = _mm256_set_m128(high[1], high[0]);
        _mm256_storeu_ps(outA + k, _mm256_shuffle_ps(low8, high8, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm256_storeu_ps(outB + k, _mm256_shuffle_ps(low8, high8, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return k;
}

__attribute__((target("avx2"))) inline int32_t eightsWithoutHost(const float* inA, const float* inB, float* outA,
                                                                 float* outB, int32_t n, __m128& dc, __m128 rate)
{
    return eightsOwn<false>(inA, inB, outA, outB, n, dc, rate, nullptr, nullptr);
}

// Two channels of a block with the same length, gain and ramp: the same steps as one at a
// time, the DC blockers side by side in the low two lanes (left in lane 0), four samples per
// pass. Both peaks come out as a's. A channel alone goes as a pair with a copy of itself,
// both writing the same values.
template <bool Wide>
__attribute__((always_inline)) inline void channelPair(ChannelRun& a, ChannelRun& b)
{
    float gains[kChunk];
    __m128 peak = _mm_setzero_ps();
    float tailPeak = 0.0f;
    float g = a.gain;
    const float step = a.step;
    const bool ramp = step != 0.0f;
    const __m128 rate = _mm_set1_ps(a.dcRate);
    __m128 dc = _mm_setr_ps(a.dc, b.dc, a.dc, b.dc);
    for (int32_t done = 0; done < a.frames;) {
        const int32_t n = std::min(a.frames - done, kChunk);
        const float* inA = a.in + done;
        const float* inB = b.in + done;
        // The stereo input's blocks silent in both host channels were taken before this
        // (stereoBlock): each channel is asked on its own, without a joint scan first.
        const float* hostA = a.host && !silent(a.host + done, n) ? a.host + done : nullptr;
        const float* hostB = b.host && !silent(b.host + done, n) ? b.host + done : nullptr;
        float* outA = a.out + done;
        float* outB = b.out + done;
        const float steadyGain = g;
        if (ramp)
            rampGains(gains, n, g, step);
        const __m128 steady = _mm_set1_ps(steadyGain);
        int32_t k = 0;
        if (Wide && !hostA && !hostB)
            k = eightsWithoutHost(inA, inB, outA, outB, n, dc, rate);
        for (; k + 4 <= n; k += 4) {
            const __m128 wa = withHost(inA, hostA, gains, steady, ramp, k, peak);
            const __m128 wb = withHost(inB, hostB, gains, steady, ramp, k, peak);
            stereoFour(
                _mm_unpacklo_ps(wa, wb), _mm_unpackhi_ps(wa, wb), outA + k,
                outB + k, [&](__m128 w) __attribute__((always_inline)) { return blockDc(w, dc, rate); });
        }
        for (; k < n; ++k) {
            const float wa = tailSample(a, hostA, gains, steadyGain, ramp, done, k, tailPeak);
            const float wb = tailSample(b, hostB, gains, steadyGain, ramp, done, k, tailPeak);
            const __m128 o = blockDc(_mm_setr_ps(wa, wb, wa, wb), dc, rate);
            _mm_store_ss(outA + k, o);
            _mm_store_ss(outB + k, _mm_shuffle_ps(o, o, _MM_SHUFFLE(1, 1, 1, 1)));
        }
        done += n;
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak);
    a.peak = std::max({tailPeak, lanes[0], lanes[1], lanes[2], lanes[3]});
    b.peak = 0.0f;
    _mm_store_ps(lanes, dc);
    a.dc = lanes[0];
    b.dc = lanes[1];
}

void channelPairPlain(ChannelRun& a, ChannelRun& b) { channelPair<false>(a, b); }
__attribute__((target("avx2"))) void channelPairAvx2(ChannelRun& a, ChannelRun& b) { channelPair<true>(a, b); }

// An own sample that was no number or infinite would stay in the DC blocker for good: the
// channel's block is silence, and its blocker starts again.
__attribute__((always_inline)) inline void restartIfNotFinite(float& dc, float* out, int32_t frames)
{
    if (!std::isfinite(dc)) {
        std::fill(out, out + frames, 0.0f);
        dc = 1e-8f;
    }
}

// restartIfNotFinite for a stereo pair, out of the way of the blocks that need none.
__attribute__((noinline, cold)) void restartPairIfNotFinite(float* dc, float* outA, float* outB, int32_t frames)
{
    restartIfNotFinite(dc[0], outA, frames);
    restartIfNotFinite(dc[1], outB, frames);
}

// A left and right pair, the stereo input's every block: the runs live in registers here
// rather than in memory handed over. dc[0] and dc[1] move on; answers the peak.
template <bool Wide>
__attribute__((always_inline)) inline float stereoPair(const float* inA, const float* inB, float* outA, float* outB,
                                                       const float* hostA, const float* hostB, int32_t frames,
                                                       float gain, float step, float dcRate, float* dc)
{
    ChannelRun a{inA, outA, hostA, frames, gain, step, dc[0], dcRate, 0.0f};
    ChannelRun b{inB, outB, hostB, frames, gain, step, dc[1], dcRate, 0.0f};
    channelPair<Wide>(a, b);
    dc[0] = a.dc;
    dc[1] = b.dc;
    return a.peak;
}

float stereoPairPlain(const float* inA, const float* inB, float* outA, float* outB, const float* hostA,
                      const float* hostB, int32_t frames, float gain, float step, float dcRate, float* dc)
{
    return stereoPair<false>(inA, inB, outA, outB, hostA, hostB, frames, gain, step, dcRate, dc);
}
__attribute__((target("avx2"))) float stereoPairAvx2(const float* inA, const float* inB, float* outA, float* outB,
                                                     const float* hostA, const float* hostB, int32_t frames, float gain,
                                                     float step, float dcRate, float* dc)
{
    return stereoPair<true>(inA, inB, outA, outB, hostA, hostB, frames, gain, step, dcRate, dc);
}

// The end of a block without host signal: dc[0] and dc[1] from the blockers' states in dcs,
// and a blocker that took no number restarted (the whole block silenced).
__attribute__((always_inline)) inline void ownEnd(float* outA, float* outB, int32_t frames, __m128 dcs, float* dc)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, dcs);
    dc[0] = lanes[0];
    dc[1] = lanes[1];
    // Both blockers' states finite, in one test.
    const __m128 finite = _mm_cmplt_ps(_mm_and_ps(dcs, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))),
                                       _mm_set1_ps(std::numeric_limits<float>::infinity()));
    if ((_mm_movemask_ps(finite) & 3) != 3)
        restartPairIfNotFinite(dc, outA, outB, frames);
}

// A block without host signal from frame k on, the blockers' states in dcs: the fours and
// the last samples, then dc[0] and dc[1] moved on and a blocker that took no number
// restarted (the whole block silenced).
__attribute__((always_inline)) inline void ownRest(const float* inA, const float* inB, float* outA, float* outB,
                                                   int32_t k, int32_t frames, __m128 dcs, __m128 rate, float* dc)
{
    const __m128 offset = _mm_set1_ps(1e-8f);
    for (; k + 4 <= frames; k += 4) {
        const __m128 wa = _mm_add_ps(_mm_loadu_ps(inA + k), offset);
        const __m128 wb = _mm_add_ps(_mm_loadu_ps(inB + k), offset);
        stereoFour(
            _mm_unpacklo_ps(wa, wb), _mm_unpackhi_ps(wa, wb), outA + k,
            outB + k, [&](__m128 w) __attribute__((always_inline)) { return blockDc(w, dcs, rate); });
    }
    for (; k < frames; ++k) {
        const float wa = inA[k] + 1e-8f;
        const float wb = inB[k] + 1e-8f;
        const __m128 o = blockDc(_mm_setr_ps(wa, wb, wa, wb), dcs, rate);
        _mm_store_ss(outA + k, o);
        _mm_store_ss(outB + k, _mm_shuffle_ps(o, o, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    ownEnd(outA, outB, frames, dcs, dc);
}

// The stereo input's block without host signal in either channel (none, or silent), so
// each sample is the own one through the DC blocker, the same steps as channelPair takes
// without host signals, over the whole block. dc[0] and dc[1] move on.
template <bool Wide>
__attribute__((always_inline)) inline void stereoOwnOnly(const float* inA, const float* inB, float* outA, float* outB,
                                                         int32_t frames, float dcRate, float* dc)
{
    const __m128 rate = _mm_set1_ps(dcRate);
    __m128 dcs = _mm_setr_ps(dc[0], dc[1], dc[0], dc[1]);
    const int32_t k = Wide ? eightsWithoutHost(inA, inB, outA, outB, frames, dcs, rate) : 0;
    ownRest(inA, inB, outA, outB, k, frames, dcs, rate, dc);
}

// No host signal in a channel: none at all, or zeros over the whole block.
__attribute__((always_inline)) inline bool noHostSignal(const float* hostA, const float* hostB, int32_t frames)
{
    if (!hostA || !hostB)
        return (!hostA || silent(hostA, frames)) && (!hostB || silent(hostB, frames));
    return bothSilent(hostA, hostB, frames);
}

// The stereo input's block with both host channels there from the first eight at k where a
// host sample carries signal, or from the frames past the last eight, after the frames before
// went through the DC blockers (their states in dcs) as ones without host signal: the block
// goes on as one with host signal, the gain ramp moved on to that frame; the frames before went
// as that way takes silent host samples (nothing added, the offset hiding a zero's sign).
// Answers the peak.
__attribute__((target("avx2"))) inline float stereoAfterWatching(const float* inA, const float* inB, float* outA,
                                                                 float* outB, const float* hostA, const float* hostB,
                                                                 int32_t frames, int32_t k, __m128 dcs, float gain,
                                                                 float step, float dcRate, float* dc)
{
    if (k + 8 > frames && bothSilent(hostA + k, hostB + k, frames - k)) {
        ownRest(inA, inB, outA, outB, k, frames, dcs, _mm_set1_ps(dcRate), dc);
        return 0.0f;
    }
    _mm_storel_pi(reinterpret_cast<__m64*>(dc), dcs); // dc[0] and dc[1] from lanes 0 and 1
    float g = gain;
    if (step != 0.0f) {
        for (int32_t i = 0; i < k; ++i)
            g += step;
    }
    const float peak = stereoPairAvx2(inA + k, inB + k, outA + k, outB + k, hostA + k, hostB + k, frames - k, g, step,
                                      dcRate, dc);
    if (!std::isfinite(dc[0]) || !std::isfinite(dc[1]))
        restartPairIfNotFinite(dc, outA, outB, frames);
    return peak;
}

// The stereo pair's block, through stereoOwnOnly where neither host channel carries signal,
// with a blocker that took no number restarted; answers the peak.
template <bool Wide>
__attribute__((always_inline)) inline float stereoBlock(const float* inA, const float* inB, float* outA, float* outB,
                                                        const float* hostA, const float* hostB, int32_t frames,
                                                        float gain, float step, float dcRate, float* dc)
{
    if (noHostSignal(hostA, hostB, frames)) {
        stereoOwnOnly<Wide>(inA, inB, outA, outB, frames, dcRate, dc);
        return 0.0f;
    }
    const float peak = (Wide ? stereoPairAvx2 : stereoPairPlain)(inA, inB, outA, outB, hostA, hostB, frames, gain, step,
                                                                 dcRate, dc);
    if (!std::isfinite(dc[0]) || !std::isfinite(dc[1]))
        restartPairIfNotFinite(dc, outA, outB, frames);
    return peak;
}

} // namespace

__attribute__((always_inline)) inline void AudioInput::finishBlock(int32_t frames, int32_t count, float target,
                                                                   float step, float peakValue, uint32_t* flags)
{
    if (step != 0.0f) {
        float end = m_gain + step * static_cast<float>(frames);
        // A block longer than the ramp was made for must not run past the target.
        if ((step > 0.0f && end > target) || (step < 0.0f && end < target))
            end = target;
        m_gain = end;
    }

    m_peak.store(peakValue, std::memory_order_release);
    if (flags) {
        if (count > 2 && peakValue > 1e-6f)
            *flags |= Vesk::Z6::ProcessFlag::LayoutMask;
        if (peakValue > 1e-6f || !(*flags & Vesk::Z6::ProcessFlag::InputSilent))
            *flags &= ~Vesk::Z6::ProcessFlag::OutputSilent;
    }
    // Most blocks nobody watches: no call to find that out.
    if (vqObserver* observer = getObserver())
        observer->notify(this, vqObserver::KindState, kMeterData, peakValue, nullptr, 0);
}

void AudioInput::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // One call for the whole block, in the encoding the processor has.
    if (m_avx2)
        blockAvx2(inputs, outputs, frames, flags, offset);
    else
        blockPlain(inputs, outputs, frames, flags, offset);
}

template <bool Wide>
__attribute__((always_inline)) inline void AudioInput::block(float** inputs, float** outputs, int32_t frames,
                                                             uint32_t* flags, int32_t offset)
{
    if (frames <= 0 || offset < 0 || !inputs || !outputs)
        return;
    const int32_t hostCount = m_streams ? m_streams->inputChannelCount() : 0;
    float* const* host = m_streams ? m_streams->hostInputs() : nullptr;

    // A level that holds leaves the gain as it is.
    const float target = m_gainTarget.load(std::memory_order_relaxed);
    float step = 0.0f;
    if (target != m_gain) {
        step = (target - m_gain) * rampStep;
        if (std::fabs(step) < 1e-6f) {
            m_gain = target;
            step = 0.0f;
        }
    }

    if constexpr (Wide) {
        // The stereo input's usual block, both host channels there, in one pass: each eight
        // frames' host samples are asked whether they are silent just before those frames' own
        // samples go through the DC blockers. The blocks where a host sample carries signal, and
        // every other kind, go on out of line: this one keeps nothing across a call.
        if (hostCount == 2 && host && host[0] && host[1] && inputs[0] && inputs[1] && outputs[0] && outputs[1]) {
            const float* inA = inputs[0] + offset;
            const float* inB = inputs[1] + offset;
            float* outA = outputs[0] + offset;
            float* outB = outputs[1] + offset;
            const float* hostA = host[0] + offset;
            const float* hostB = host[1] + offset;
            __m128 dcs = _mm_setr_ps(m_dc[0], m_dc[1], m_dc[0], m_dc[1]);
            const int32_t k = eightsOwn<true>(inA, inB, outA, outB, frames, dcs, _mm_set1_ps(m_dcCoefficient), hostA,
                                              hostB);
            // Every eight went without host signal and none is left over, as most blocks of a
            // live host end: nothing more to ask or to run.
            if (k != frames) {
                m_signalFrom = k;
                watchedRest(inputs, outputs, frames, flags, offset, dcs, target, step);
                return;
            }
            ownEnd(outA, outB, frames, dcs, m_dc);
            finishBlock(frames, 2, target, step, 0.0f, flags);
            return;
        }
        otherBlockAvx2(inputs, outputs, frames, flags, offset, target, step);
    } else {
        otherBlock<false>(inputs, outputs, frames, flags, offset, hostCount, host, target, step);
    }
}

template <bool Wide>
__attribute__((always_inline)) inline void AudioInput::otherBlock(float** inputs, float** outputs, int32_t frames,
                                                                  uint32_t* flags, int32_t offset, int32_t hostCount,
                                                                  float* const* host, float target, float step)
{
    if (hostCount == 2 && inputs[0] && inputs[1] && outputs[0] && outputs[1]) {
        // Two host inputs: the first is left, the second right.
        auto hostOf = [&](int32_t ch) -> const float* { return host && host[ch] ? host[ch] + offset : nullptr; };
        const float peakValue = stereoBlock<Wide>(inputs[0] + offset, inputs[1] + offset, outputs[0] + offset,
                                                  outputs[1] + offset, hostOf(0), hostOf(1), frames, m_gain, step,
                                                  m_dcCoefficient, m_dc);
        finishBlock(frames, 2, target, step, peakValue, flags);
        return;
    }
    const int32_t count = channelCountFor(std::min(hostCount, 8));
    finishBlock(frames, count, target, step,
                processChannels(inputs, outputs, frames, offset, count, hostCount, host, step), flags);
}

// The host's channels taken again here, and the frame where the usual block stopped left in a
// member: handed over, they would be more than the registers that carry a call's arguments, and
// the usual block would pay for the stack they went through.
__attribute__((target("avx2"))) void AudioInput::otherBlockAvx2(float** inputs, float** outputs, int32_t frames,
                                                                uint32_t* flags, int32_t offset, float target,
                                                                float step)
{
    otherBlock<true>(inputs, outputs, frames, flags, offset, m_streams ? m_streams->inputChannelCount() : 0,
                     m_streams ? m_streams->hostInputs() : nullptr, target, step);
}

__attribute__((target("avx2"))) void AudioInput::watchedRest(float** inputs, float** outputs, int32_t frames,
                                                             uint32_t* flags, int32_t offset, __m128 dcs, float target,
                                                             float step)
{
    float* const* host = m_streams->hostInputs();
    const float* hostA = host[0] + offset;
    const float* hostB = host[1] + offset;
    const int32_t k = m_signalFrom;
    const float peakValue = stereoAfterWatching(inputs[0] + offset, inputs[1] + offset, outputs[0] + offset,
                                                outputs[1] + offset, hostA, hostB, frames, k, dcs, m_gain, step,
                                                m_dcCoefficient, m_dc);
    finishBlock(frames, 2, target, step, peakValue, flags);
}

void AudioInput::blockPlain(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    block<false>(inputs, outputs, frames, flags, offset);
}

__attribute__((target("avx2"))) void AudioInput::blockAvx2(float** inputs, float** outputs, int32_t frames,
                                                           uint32_t* flags, int32_t offset)
{
    block<true>(inputs, outputs, frames, flags, offset);
}

float AudioInput::processChannels(float** inputs, float** outputs, int32_t frames, int32_t offset, int32_t count,
                                  int32_t hostCount, float* const* host, float step)
{
    float peaks[kMaximumChannels];
    int32_t measured = 0;
    const bool avx2 = m_avx2;
    ChannelRun runs[kMaximumChannels];
    int32_t channels[kMaximumChannels];
    int32_t ready = 0;
    for (int32_t ch = 0; ch < count; ++ch) {
        const float* in = inputs[ch];
        float* out = outputs[ch];
        if (!in || !out)
            continue;
        const int32_t source = hostChannelFor(hostCount, ch);
        const float* hostIn = host && source >= 0 && source < hostCount ? host[source] : nullptr;
        runs[ready] = {in + offset, out + offset,    hostIn ? hostIn + offset : nullptr,
                       frames,      m_gain,          step,
                       m_dc[ch],    m_dcCoefficient, 0.0f};
        channels[ready++] = ch;
    }
    // Channels go two at a time, the last one of an odd count alone.
    for (int32_t i = 0; i < ready; i += 2) {
        if (i + 1 < ready) {
            if (avx2)
                channelPairAvx2(runs[i], runs[i + 1]);
            else
                channelPairPlain(runs[i], runs[i + 1]);
        } else {
            ChannelRun alone = runs[i];
            if (avx2)
                channelPairAvx2(runs[i], alone);
            else
                channelPairPlain(runs[i], alone);
        }
    }
    for (int32_t i = 0; i < ready; ++i) {
        restartIfNotFinite(runs[i].dc, runs[i].out, frames);
        m_dc[channels[i]] = runs[i].dc;
        peaks[measured++] = runs[i].peak;
    }
    float peakValue = 0.0f;
    for (int32_t i = 0; i < measured; ++i)
        peakValue = std::max(peakValue, peaks[i]);
    return peakValue;
}

vqDSP* createAudioInput(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return AudioInput::create(parent, streamInfo);
}

} // namespace organ
