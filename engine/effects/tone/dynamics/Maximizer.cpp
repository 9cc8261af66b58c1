/*
 * Limits a stereo signal with a gain worked out from samples that still wait in two delay lines.
 * On the audio thread process derives changed parameters, skips silence once the tail has run out,
 * and hands run pieces no longer than the maximum block. run fills the lines from high index to
 * low, then goes back and walks the same frames again to form m_gain, which emit applies to the
 * delayed samples. prepare has to come first, as it sizes the lines and process returns early
 * while their length is 0. Meter values pass from run to getData through atomics.
 */
#include "engine/effects/tone/dynamics/Maximizer.h"

#include "engine/core/modules/ProcessFlags.h"
#include "framework/StreamInfo.h"
#include "framework/ParameterType.h"
#include "engine/dsp/GlideStep.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeFloat s_threshold("%.1f", "dB", -40.0f, 0.0f);
const vqParameterTypeFloat s_ceiling("%.1f", "dB FS", -20.0f, 0.0f);
const vqParameterTypeSquared s_lookAhead("%.1f", "ms", 0.0f, 20.0f);
// The time constant the gain recovers with: e^(4.5 x - 4.5) s.
const vqParameterTypeExp s_release(nullptr, "s", 0.011108997f, 1.0f);
const vqParameterTypeString s_knee("Hard|Soft");
const vqParameterTypeExp s_lowMono(nullptr, "Hz", 10.0f, 1000.0f);

float ceilingOf(float ceiling) { return 0.99f * std::exp(-2.3026f * (1.0f - ceiling)); }
// The drive that puts the threshold at full scale.
float driveOf(float threshold) { return std::exp((1.0f - threshold) * 4.60517f); }
// The corner below which the side folds to mono.
float sideFrequency(float lowMono) { return lowMono < 0.01f ? 1.0f : 10.0f * std::exp(4.60517f * lowMono); }

constexpr int32_t kDefaultBlock = 1024;

int32_t maximumBlockOf(veskPlugin::vqStreamInfo* info, int32_t fallback)
{
    const int32_t n = info ? info->getMaxBlockSize() : 0;
    return n > 0 ? n : fallback;
}

// Peak meters rise to a larger magnitude, clipped at 1.
void raise(std::atomic<float>& meter, float v)
{
    v = std::min(v, 1.0f);
    if (v > meter.load(std::memory_order_relaxed))
        meter.store(v, std::memory_order_relaxed);
}

} // namespace

const Maximizer::Parameters& Maximizer::parameters()
{
    constexpr auto levels = [](Maximizer& m, float) {
        m.m_ceilingTarget = ceilingOf(m.valueOf(Ceiling));
        m.m_driveTarget = driveOf(m.valueOf(Threshold));
    };
    static constexpr Parameters kList{
        Param(Threshold, "Threshold", "Threshold", &s_threshold, 0.5f).law(levels).applied([](Maximizer&, float x) {
            return -gainInDecibels(driveOf(x));
        }),
        Param(Ceiling, "Ceiling", "Ceiling", &s_ceiling, 0.75f).law(levels).applied([](Maximizer&, float x) {
            return gainInDecibels(ceilingOf(x));
        }),
        Param(LookAhead, "LookAhead", "LookAhead", &s_lookAhead, 0.0f)
            .law([](Maximizer& m, float x) {
                // Segment and delay change together, as the gain shaping counts on a delay of
                // exactly eight segments. At 44.1 kHz an x of 0.35 gives 108 samples, so a segment
                // of 13 and a delay of 104.
                m.m_shortMode = x < 0.1f;
                m.m_segment = segmentLength(x, m.sampleRate);
                m.m_delay = 8 * m.m_segment;
            })
            .ownCurve("the delay moves in whole segments of 8 samples, at least one (0.18 ms at 44.1 kHz, 0.08 ms "
                      "at 96 kHz, under the display's tenths); below 10 % (0.2 ms) the gain follows a backward "
                      "envelope instead"),
        Param(Release, "Release", "Release", &s_release, 0.5f)
            .law([](Maximizer& m, float x) {
                m.m_releaseCoefficient = 1.0f - std::exp(-std::exp(4.5f - 4.5f * x) / m.sampleRate);
            })
            .applied([](Maximizer&, float x) { return std::exp(4.5f * x - 4.5f); }),
        Param(Knee, "Knee", "Knee", &s_knee, 0.0f)
            .kind(vqParameterInfo::Setting)
            .law([](Maximizer& m, float x) { m.m_kneeOffset = s_knee.toStep(x) == 1 ? 1.0f : 0.0f; })
            .appliedThrough(&s_knee),
        Param(LowMono, "LowMono", "LF Mono", &s_lowMono, 0.0f)
            .law([](Maximizer& m, float x) {
                const float w = sideFrequency(x) / m.sampleRate;
                m.m_sideCoefficient = ((w * w - w) * 17.7f + 6.2831855f) * w;
            })
            .applied([](Maximizer&, float x) { return x < 0.01f ? kOwnCurve : sideFrequency(x); })
            .ownCurve("below 1 % the side is kept down to 1 Hz (the fold off), shown 10.0 Hz"),
    };
    return kList;
}

Maximizer::Maximizer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    for (int k = 0; k < 7; ++k) {
        // The ramp 3t^2 - 2t^3 at t = 1/7 to 7/7, so 0.055, 0.198, 0.394 and on to 1: small steps
        // at both ends, the largest in the middle.
        const float t = static_cast<float>(k + 1) / 7.0f;
        m_shape[k] = 3.0f * t * t - 2.0f * t * t * t;
    }
    m_shape[7] = 1.0f;
}

int32_t Maximizer::segmentLength(float lookAhead, float rate)
{
    const float a = unitValue(lookAhead);
    const int32_t samples = static_cast<int32_t>(rate * 0.02f * a * a);
    // The floor of 1 matters for more than the delay: run divides by the segment length and
    // process takes a remainder by it.
    return std::max(samples / 8, 1);
}

bool Maximizer::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_maxBlock = maximumBlockOf(info, m_maxBlock > 0 ? m_maxBlock : kDefaultBlock);
    // Room for a whole block written ahead of the read heads plus the longest delay. At 44.1 kHz
    // with 1024 frames that is 1024 + 970 slots, of which the longest look-ahead needs 1024 + 880.
    m_lineLength = m_maxBlock + static_cast<int32_t>(0.022f * sampleRate);
    m_lineL.resize(m_lineLength);
    m_lineR.resize(m_lineLength);
    m_lineL.clear();
    m_lineR.clear();
    if (m_lineL.length != m_lineLength || m_lineR.length != m_lineLength)
        m_lineLength = 0; // out of memory: process passes nothing
    m_write = 0;
    m_segmentCounter = 0;
    m_target = 1.0f;
    m_increment = 0.0f;
    m_gain = 1.0f;
    m_segmentPeak = m_previousSum = m_fraction = 0.0f;
    m_sideP = m_sideQ = 0.0f;
    m_skipping = false;
    for (float& h : m_pendingReduction)
        h = 0.0f;
    m_shortDecay = 1.0f - std::exp(-4447.065f / sampleRate);
    // The laws depend on the sample rate, so each parameter is stored again and then derived. What
    // follows relies on that order: drive and ceiling start at their targets without a ramp, and
    // placeReadHeads needs the new m_delay.
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    applyAll();
    m_drive = m_driveTarget;
    m_ceiling = m_ceilingTarget;
    m_releaseInUse = m_releaseCoefficient;
    placeReadHeads();
    m_linesSilent = true;
    m_peakBoth.store(0.0f, std::memory_order_relaxed);
    m_peakLeft.store(0.0f, std::memory_order_relaxed);
    m_peakRight.store(0.0f, std::memory_order_relaxed);
    m_lowestGain.store(1.0f, std::memory_order_relaxed);
    return true;
}

void Maximizer::placeReadHeads()
{
    // The lines fill downwards, so a sample m_delay frames old lies that far above m_write. The
    // limit keeps the sum within the one correction that wrap makes.
    m_readA = m_readB = m_lineLength > 0 ? wrap(m_write + std::min(m_delay, m_lineLength - 1)) : 0;
}

int32_t Maximizer::wrap(int32_t index) const
{
    // Corrects by one line length at most, so an index may be out by less than that. Callers move
    // by a slot, a delay or a piece of a block, each shorter than the line.
    if (index < 0)
        return index + m_lineLength;
    if (index >= m_lineLength)
        return index - m_lineLength;
    return index;
}

inline void Maximizer::emit(float* outL, float* outR, int32_t i, float ceilingStep)
{
    m_ceiling += ceilingStep;
    const float* l = m_lineL.data;
    const float* r = m_lineR.data;
    const float a = l[m_readA] + (l[m_readB] - l[m_readA]) * m_fraction;
    const float b = r[m_readA] + (r[m_readB] - r[m_readA]) * m_fraction;
    // The look-ahead gain holds every sample it has seen coming; one it has not (read
    // across a change of the look-ahead) takes the gain down at once, released as any
    // reduction is. The margin keeps rounding from ever acting.
    const float v = std::max(std::fabs(a), std::fabs(b));
    if (v * m_gain > 1.0001f) {
        // Puts the louder channel at exactly 1 before the ceiling: v = 2 under a gain of 0.8 would
        // reach 1.6, so the gain drops to 0.5. In the long mode the release then waits for a zero
        // crossing.
        m_gain = 1.0f / v;
        m_releaseInUse = m_shortMode ? m_releaseCoefficient : 0.0f;
    }
    const float k = m_ceiling * m_gain;
    outL[i] = a * k;
    outR[i] = b * k;
    m_readA = wrap(m_readA - 1);
    m_readB = wrap(m_readB - 1);
    // The blend runs on even when the delay is unchanged, where both heads read the same slot and
    // it has no effect. About every 1000 frames A takes over B's place and B moves to the delay
    // now in force, so a new look-ahead may wait out one round before it fades in over the next.
    // m_write already points at the next frame's slot here, so B needs no extra offset.
    m_fraction += 0.001f;
    if (m_fraction >= 1.0f) {
        m_readA = m_readB;
        m_readB = wrap(m_write + m_delay);
        m_fraction -= 1.0f;
    }
}

void Maximizer::run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames)
{
    const float driveStep = stepTowards(m_driveTarget, m_drive, rampStep);
    const float ceilingStep = stepTowards(m_ceilingTarget, m_ceiling, rampStep);
    float* lineL = m_lineL.data;
    float* lineR = m_lineR.data;
    const float c = m_sideCoefficient;
    float peakL = 0.0f, peakR = 0.0f;

    // Drive, fold the low side to mono, write both lines.
    for (int32_t i = 0; i < frames; ++i) {
        m_drive += driveStep;
        const float xl = inL[i], xr = inR[i];
        peakL = std::max(peakL, std::fabs(xl));
        peakR = std::max(peakR, std::fabs(xr));
        const float yl = xl * m_drive, yr = xr * m_drive;
        const float sum = yl + yr, diff = yl - yr;
        // Two one-pole high-passes in a row on the side signal: m_sideP follows the low part of
        // the difference, m_sideQ the low part of what is left. Below the corner r fades out and
        // both lines receive the same sum. The 1e-8 keeps the two states from decaying into
        // denormal numbers.
        m_sideP += ((diff + 1e-8f) - m_sideP) * c;
        const float r = diff - (m_sideP + m_sideQ);
        m_sideQ += c * r;
        lineL[m_write] = sum + r;
        lineR[m_write] = sum - r;
        m_write = wrap(m_write - 1);
    }
    raise(m_peakLeft, peakL);
    raise(m_peakRight, peakR);
    raise(m_peakBoth, std::max(peakL, peakR));

    m_linesSilent = false;
    float lowest = m_lowestGain.load(std::memory_order_relaxed);
    if (!m_shortMode) {
        // Back to the slot of this piece's first frame. The second walk moves m_write frame by
        // frame again, because emit places read head B relative to it.
        m_write = wrap(m_write + frames);
        for (int32_t i = 0; i < frames; ++i) {
            const float a = lineL[m_write], b = lineR[m_write];
            m_write = wrap(m_write - 1);
            const float sum = a + b;
            if (sum * m_previousSum < 0.0f) // a zero crossing: the release may act again
                m_releaseInUse = m_releaseCoefficient;
            m_previousSum = sum;
            m_segmentPeak = std::max({m_segmentPeak, std::fabs(a), std::fabs(b)});
            if (++m_segmentCounter >= m_segment) {
                // g0 is the reduction as a negative number, 0 for none. With the hard knee a peak
                // of 2 gives -0.5 and a peak of 1 gives 0; the soft knee's offset of 1 makes the
                // gain 1 / (1 + peak), so a peak of 1 already gives -0.5.
                const float v = m_segmentPeak + m_kneeOffset;
                const float g0 = v <= 1.0f ? 0.0f : 1.0f / v - 1.0f;
                // Each slot takes the deeper of its share of g0 and its neighbour's old value,
                // which moves earlier reductions one segment closer to h[0]. The order must
                // ascend, as h[k + 1] is still needed unchanged. A g0 of -0.5 puts -0.028 in h[0]
                // now and arrives there in full six segments later by way of h[6]; h[7] follows
                // one segment behind and holds the gain down while the peak's own segment plays.
                float* h = m_pendingReduction;
                for (int k = 0; k < 7; ++k)
                    h[k] = std::min(g0 * m_shape[k], h[k + 1]);
                h[7] = g0;
                m_increment = ((1.0f + h[0]) - m_target) / static_cast<float>(m_segment);
                lowest = std::min(lowest, m_gain);
                m_segmentCounter = 0;
                m_segmentPeak = 0.0f;
            }
            m_target += m_increment;
            // Upwards the gain closes a share of the distance per sample; downwards it sits on the
            // ramp exactly, since a lag there would let the peak arrive before its reduction.
            if (m_target >= m_gain) {
                m_gain += (m_target - m_gain) * m_releaseInUse;
            } else {
                m_gain = m_target;
                m_releaseInUse = 0.0f; // the release waits for the next zero crossing
            }
            emit(outL, outR, i, ceilingStep);
        }
    } else {
        // The left output serves as scratch for the backward envelope.
        float p = 0.0f;
        // Runs from the newest frame back to the oldest, so the envelope climbs ahead of each
        // peak. It fades by a factor of e in about 10 samples at 44.1 kHz: a peak of 2 still
        // counts as 0.89 eight frames earlier. A peak in the next piece is not seen yet.
        for (int32_t i = frames - 1, at = wrap(m_write + 1); i >= 0; --i, at = wrap(at + 1)) {
            float e = std::max(std::fabs(lineL[at]), std::fabs(lineR[at]));
            p += (1e-8f - p) * m_shortDecay;
            e = std::max(e, p);
            p = e;
            // No input is lost here even if input and output share a buffer, as the lines already
            // hold the whole piece.
            outL[i] = e;
        }
        m_write = wrap(m_write + frames);
        for (int32_t i = 0; i < frames; ++i) {
            m_write = wrap(m_write - 1);
            const float v = m_kneeOffset + outL[i];
            const float t = v > 1.0f ? 1.0f / v : 1.0f;
            if (t >= m_gain) {
                m_gain += (t - m_gain) * m_releaseInUse;
            } else {
                m_gain = t;
                m_releaseInUse = m_releaseCoefficient;
            }
            lowest = std::min(lowest, m_gain);
            emit(outL, outR, i, ceilingStep);
        }
    }
    m_lowestGain.store(lowest, std::memory_order_relaxed);
}

void Maximizer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Comes before the checks so that a call with nothing to process still takes up new
    // parameters, and before placeReadHeads, which reads m_delay.
    applyPending();
    // Over silent lines a new look-ahead needs no cross-fade: one that waited for the sound
    // read the first onset ahead of its gain (up to +25 dB FS at a -1 dB ceiling).
    if (m_linesSilent)
        placeReadHeads();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || m_lineLength <= 0)
        return;
    if ((*flags & ProcessFlag::InputSilent) && tailCounter <= 0) {
        *flags |= ProcessFlag::OutputSilent;
        m_drive = m_driveTarget;
        m_ceiling = m_ceilingTarget;
        // Silence has no zero crossing to wait for, so the release is armed here. The reduction
        // left then shrinks by (1 - coefficient)^frames in one step: a gain of 0.5 with a
        // coefficient of 0.000215 becomes 1 - 0.5 * 0.802 = 0.599 after 1024 frames.
        m_releaseInUse = m_releaseCoefficient;
        // Skipped silence leaves the module as processed silence would, so the next sound
        // comes back at its level: the gain goes on releasing towards 1 (held, it brought
        // a quiet passage after a loud one back 8.6 dB low), the segments keep their time,
        // and the low side's filter, which rings on for a second or two far below hearing,
        // is taken to the rest it reaches (left, it came back as a thump under the
        // recovered gain).
        if (m_gain < 1.0f)
            m_gain = 1.0f
                     - (1.0f - m_gain)
                           * static_cast<float>(std::exp(std::log1p(-static_cast<double>(m_releaseCoefficient))
                                                         * static_cast<double>(frames)));
        m_segmentCounter = static_cast<int32_t>((static_cast<int64_t>(m_segmentCounter) + frames) % m_segment);
        if (!m_skipping) {
            m_skipping = true;
            m_lineL.clear();
            m_lineR.clear();
            m_linesSilent = true;
            placeReadHeads();
            // Where the filter settles for a zero difference: m_sideP at the 1e-8 offset, m_sideQ
            // cancelling it, so r is 0.
            m_sideP = 1e-8f;
            m_sideQ = -1e-8f;
            m_previousSum = m_segmentPeak = 0.0f;
            for (float& h : m_pendingReduction)
                h = 0.0f;
        }
        m_lowestGain.store(1.0f, std::memory_order_relaxed);
        m_target = 1.0f;
        m_increment = 0.0f;
        m_peakBoth.store(0.0f, std::memory_order_relaxed);
        m_peakLeft.store(0.0f, std::memory_order_relaxed);
        m_peakRight.store(0.0f, std::memory_order_relaxed);
        return;
    }
    // Silent blocks use up the tail and a sounding one refills it, so silence is still processed
    // for tailSamples frames before skipping begins.
    if (*flags & ProcessFlag::InputSilent)
        tailCounter -= frames;
    else
        tailCounter = tailSamples;
    *flags &= ~ProcessFlag::OutputSilent;
    m_skipping = false;

    // The lines hold one maximum block beyond the longest look-ahead: longer blocks run in
    // pieces so that the write pass never overtakes the read heads.
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, m_maxBlock);
        const int32_t at = offset + done;
        run(inputs[0] + at, inputs[1] + at, outputs[0] + at, outputs[1] + at, n);
        done += n;
    }
    // A non-finite input must not leave the gain or the side filter stuck.
    if (!std::isfinite(m_gain) || !std::isfinite(m_target) || !std::isfinite(m_sideP) || !std::isfinite(m_sideQ)) {
        m_gain = m_target = 1.0f;
        m_increment = 0.0f;
        m_sideP = m_sideQ = 0.0f;
        for (float& h : m_pendingReduction)
            h = 0.0f;
        // A bad sample left in the lines would be read again and spoil the gain anew. With the
        // lines marked silent the next block also places both read heads afresh.
        m_lineL.clear();
        m_lineR.clear();
        m_linesSilent = true;
    }
}

void Maximizer::fixLookAhead() { setParameter(LookAhead, kFixedLookAhead); }

bool Maximizer::setData(int32_t id, const void* data, int32_t length)
{
    if (id == kFixLookAheadTag) {
        // The flag is shared with the latency query in getData: whichever comes first forces the
        // look-ahead, and later changes to the parameter stand.
        if (m_lookAheadFixed.exchange(true))
            return false;
        fixLookAhead();
        return true;
    }
    return Z6Effect::setData(id, data, length);
}

float Maximizer::takeReduction()
{
    // Taking the value restarts the meter at 1, so each reading covers the time since the last
    // one. The scale spans 40 dB: a gain of 1 gives 1, 0.1 gives 1 - 2.303 * 0.2171 = 0.5, and
    // 0.01 or less gives 0, which also keeps zero out of the logarithm.
    const float gain = m_lowestGain.exchange(1.0f, std::memory_order_relaxed);
    m_lastReduction = gain <= 0.01f ? 0.0f : 1.0f + std::log(gain) * 0.2171f;
    return m_lastReduction;
}

const void* Maximizer::getData(int32_t id, int32_t* length)
{
    auto answer = [&](float v) {
        // The float answers share this one slot, so a caller has to copy the value before its next
        // query.
        m_answer = v;
        *length = 4;
        return static_cast<const void*>(&m_answer);
    };
    auto heldPeak = [&](std::atomic<float>& meter) {
        const float m = meter.load(std::memory_order_relaxed);
        // The meter falls per query and not by time: 0.8 reads as 0.8, 0.72, 0.648 while nothing
        // louder comes in.
        meter.store(m + (1e-8f - m) * 0.1f, std::memory_order_relaxed);
        return answer(m);
    };
    switch (id) {
    case kLatencyTag:
        if (!m_lookAheadFixed.exchange(true))
            fixLookAhead();
        // Computed from the stored parameter and not from m_delay, which the audio thread may not
        // have derived yet. The fixed look-ahead answers 104 samples at 44.1 kHz.
        m_latencyAnswer = 8 * segmentLength(getParameter(LookAhead), sampleRate);
        *length = 4;
        return &m_latencyAnswer;
    case kInputMeterTag: return heldPeak(m_peakBoth);
    case kLeftMeterTag: return heldPeak(m_peakLeft);
    case kRightMeterTag: return heldPeak(m_peakRight);
    case kReductionTag: return answer(takeReduction());
    // The left query takes a new reading and the right one repeats it, so left has to be asked
    // first for the two to match.
    case kReductionLeftTag: return answer(1.0f - takeReduction());
    case kReductionRightTag: return answer(1.0f - m_lastReduction);
    default: return Z6Effect::getData(id, length);
    }
}

} // namespace Vesk::Z6
