/*
 * Builds, for each channel, a square wave of plus or minus the envelope of the filtered input and
 * mixes it with the dry signal. The parameter laws set coefficients, targets and filter designs;
 * process applies pending ones first, then handles silence and the tail, and hands run pieces that
 * fit the scratch buffers. run goes through input filters, envelope and comparator, the optional
 * double-rate filterStep, output filters and mix, in that order. prepare has to come first,
 * because process returns without writing while the scratch has no data.
 */
#include "engine/effects/tone/drive/DiodeClip.h"

#include "engine/core/modules/ProcessFlags.h"
#include "framework/StreamInfo.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeFloat s_inHP("%.0f", "Hz", 200.0f, 800.0f);
const vqParameterTypeFloat s_outHP("%.0f", "Hz", 1000.0f, 4000.0f);
const vqParameterTypeFloat s_outLP("%.0f", "Hz", 2000.0f, 12000.0f);
// The wave's gain 10 x^2, in dB.
const vqParameterTypedB s_level("%+.1f", "dB", -100.0f, 20.0f, "-Inf");

// The comparator's reference is the filtered input quantised to about 2^-23.
constexpr double kQuantiserScale = 8385381.0;
// Added before the truncation and taken off after it, so small negative inputs round downwards
// just as positive ones do. An input of 0 becomes trunc(100.12575) - 100.12575 = -0.12575 steps,
// about -1.5e-8, not exactly 0.
constexpr double kQuantiserOffset = 100.12575;
// The reciprocal of kQuantiserScale, which brings the truncated value back to the input's scale.
constexpr float kQuantiserStep = 1.1925516e-7f;

} // namespace

const DiodeClip::Parameters& DiodeClip::parameters()
{
    constexpr auto on = [](DiodeClip&, float x) { return x > 0.5f ? 1.0f : 0.0f; };
    static constexpr Parameters kList{
        Param(InHP, "InHP", "Input HP", &s_inHP, 0.5f)
            .law([](DiodeClip& m, float x) {
                // The frequency is passed as a fraction of half the sample rate: 480 Hz at 48000
                // Hz gives 0.02.
                const float f = 2.0f * s_inHP.toDisplayValue(x) / m.sampleRate;
                m.m_inA.design(f, 1.414f, 0.0f, FilterType::OnePoleHighPass, true);
                m.m_inB.design(f, 1.111f, 0.0f, FilterType::HighPass, true);
            })
            .appliedThrough(&s_inHP),
        Param(EnvRate, "EnvRate", "Env Speed", &EffectTypes::percent, 0.5f)
            .law([](DiodeClip& m, float x) {
                // Higher settings are slower: x = 0.5 gives e^6, about 403 per second or a time
                // constant of 2.5 ms, and x = 1 gives one second. The outer exponential keeps the
                // coefficient below 1 at the fast end, where e^12 / 48000 = 3.39 becomes 0.966.
                m.m_envelopeCoefficient = 1.0f - std::exp(-std::exp(12.0f - 12.0f * x) / m.sampleRate);
            })
            .ownCurve("the envelope's rate e^(12 - 12 x) per second, shown 0 .. 100 %"),
        Param(OutHP, "OutHP", "Output HP", &s_outHP, 0.33333f)
            .law([](DiodeClip& m, float x) {
                m.m_outC.design(2.0f * s_outHP.toDisplayValue(x) / m.sampleRate, 1.414f, 0.0f, FilterType::HighPass,
                                true);
            })
            .appliedThrough(&s_outHP),
        Param(OutLP, "OutLP", "Output LP", &s_outLP, 0.4f)
            .law([](DiodeClip& m, float x) {
                m.m_outD.design(2.0f * s_outLP.toDisplayValue(x) / m.sampleRate, 1.414f, 0.0f,
                                FilterType::OnePoleLowPass, true);
            })
            .appliedThrough(&s_outLP),
        Param(Wide, "Wide", "Wide", &EffectTypes::onOff, 0.0f)
            .law([](DiodeClip& m, float x) { m.m_wide = x > 0.5f; })
            .applied(on),
        Param(Solo, "Solo", "Solo", &EffectTypes::onOff, 0.0f)
            .law([](DiodeClip& m, float x) { m.m_dry = x > 0.5f ? 0.0f : 1.0f; })
            .applied(on),
        Param(Oversampling, "Oversampling", "Oversampling", &EffectTypes::onOff, 1.0f)
            .law([](DiodeClip& m, float x) { m.m_oversampling = x > 0.5f; })
            .applied(on),
        Param(Level, "Level", "Level", &s_level, 0.5f)
            .law([](DiodeClip& m, float x) { m.m_levelTarget = 10.0f * x * x; })
            .applied([](DiodeClip&, float x) { return gainInDecibels(10.0f * x * x); }),
    };
    return kList;
}

DiodeClip::DiodeClip(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    for (FilterSection* s : {&m_inA, &m_inB, &m_outC, &m_outD})
        s->init(sampleRate);
}

bool DiodeClip::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    clearPending();
    tailSamples = static_cast<int32_t>(sampleRate);
    // A null info or a small stream maximum still gets room for 1536 frames. The extra element
    // added below is taken off again when process works out its piece length.
    const int32_t block = std::max(info ? info->getMaxBlockSize() : 0, 1536);
    for (FloatBuffer& b : m_scratch)
        b.resize(block + 1);
    for (FilterSection* s : {&m_inA, &m_inB, &m_outC, &m_outD}) {
        s->init(sampleRate);
        // Smoothing stays off while applyAll posts the designs and goes back on afterwards, so
        // that only later parameter changes glide.
        s->smooth = false;
    }
    initStageChain(m_chain);
    m_chain.type = 0;
    m_chain.design(0.45f);
    // A counter of 1 makes run work out the hold period on its very first sample, and a phase of
    // 0.5 makes that sample take a fresh held value.
    m_holdCounter = 1;
    m_holdReload = std::max(static_cast<int32_t>(0.00073f * sampleRate), 1);
    m_phase = 0.5f;
    m_holdPeriod = 1.0f;
    // A one-pole rate of 100 per second, so the smoothed reference trails the held value with a
    // time constant of about 10 ms.
    m_heldCoefficient = 100.0f / sampleRate;
    applyAll();
    for (FilterSection* s : {&m_inA, &m_inB, &m_outC, &m_outD})
        s->smooth = true;
    // Has to follow applyAll, which sets the target; otherwise the first block would ramp from the
    // old level.
    m_level = m_levelTarget;
    m_channels[0] = m_channels[1] = Channel{};
    return true;
}

// Two integrator stages in series, where each update relies on the order: band2 reads low1 before
// it moves. The input is added to the previous one kept in z, so a steady v settles at low1 = low2
// = 2 v, and the caller halves the result. The 1e-8 keeps the decaying state away from denormals.
float DiodeClip::filterStep(Channel& c, float v) const
{
    const float h = (v - c.low1) - c.band1 * m_chain.damping + c.z;
    c.band2 += m_chain.limit * ((c.low1 - c.low2) - c.band2);
    c.band1 += m_chain.f1 * h;
    c.low2 += m_chain.limit * c.band2;
    c.low1 += m_chain.f2 * c.band1;
    c.z = v + 1e-8f;
    return c.low2;
}

// A design that is posted but not yet picked up counts as unsettled too, so process keeps running
// through silence until each filter has arrived.
bool DiodeClip::filtersSettled() const
{
    for (const FilterSection* s : {&m_inA, &m_inB, &m_outC, &m_outD})
        if (s->morphing || s->postedSerial.load(std::memory_order_acquire) != s->appliedSerial)
            return false;
    return true;
}

void DiodeClip::run(const float* const* in, float* const* out, int32_t frames)
{
    // The wave is built in scratch because the dry input is read again in the final mix, after the
    // filters have overwritten their buffers. frames must not exceed the scratch length.
    float* wet[2] = {m_scratch[0].data, m_scratch[1].data};
    for (int c = 0; c < 2; ++c)
        std::memcpy(wet[c], in[c], static_cast<size_t>(frames) * sizeof(float));
    m_inA.process(wet[0], wet[1], frames);
    m_inB.process(wet[0], wet[1], frames);
    const float upper = sampleRate / 440.0f;
    const float logRatio = std::log(sampleRate / 50000.0f);
    for (int32_t i = 0; i < frames; ++i) {
        if (--m_holdCounter <= 0) {
            m_holdCounter = m_holdReload;
            // The period comes to sampleRate / 50000, at least 1: 96000 Hz gives 1.92 samples,
            // while 48000 Hz gives 0.96 and is raised to 1. The inner max keeps the clamp's bounds
            // in order.
            m_holdPeriod = std::clamp(std::exp(logRatio), 1.0f, std::max(upper, 1.0f));
        }
        // Fractional periods average out, since the remainder stays in the phase. With 1.92 it
        // runs 0.5, -0.5 (hold, now 1.42), 0.42, -0.58 (hold, now 1.34). Both channels hold on the
        // same samples.
        const bool sample = (m_phase -= 1.0f) < 0.0f;
        if (sample)
            m_phase += m_holdPeriod;
        for (int c = 0; c < 2; ++c) {
            Channel& ch = m_channels[c];
            const float x = wet[c][i];
            ch.envelope += ((std::fabs(x) + 1e-8f) - ch.envelope) * m_envelopeCoefficient;
            if (sample)
                ch.held = static_cast<float>(std::trunc(kQuantiserScale * x + kQuantiserOffset) - kQuantiserOffset)
                          * kQuantiserStep;
            ch.smoothed += (ch.held - ch.smoothed) * m_heldCoefficient;
            // With a hold period of 1, held and x differ by only about a quantiser step, so the
            // sign is mostly that of -smoothed.
            const float comparison = (ch.held - ch.smoothed) - x;
            // The reference's denormal guard, every sample: taken once per block, it let the
            // reference follow the held value or not by the host's block, which moved the
            // comparator's last edge after the sound.
            if (std::fabs(ch.smoothed) < 1e-8f)
                ch.smoothed = 0.0f;
            const float e = ch.envelope;
            if (m_oversampling) {
                // The mean of the last two comparisons stands for the half-sample point: 0.3
                // followed by -0.1 gives 0.1, so +e goes in first and then -e. Both steps advance
                // the filter, but only the second result is kept, which brings the rate back down.
                const float half = (comparison + ch.previousComparison) * 0.5f >= 0.0f ? e : -e;
                filterStep(ch, half);
                wet[c][i] = 0.5f * filterStep(ch, comparison >= 0.0f ? e : -e);
                ch.previousComparison = comparison;
            } else {
                wet[c][i] = comparison >= 0.0f ? e : -e;
            }
        }
    }
    m_outC.process(wet[0], wet[1], frames);
    m_outD.process(wet[0], wet[1], frames);
    for (int32_t i = 0; i < frames; ++i) {
        m_level += (m_levelTarget - m_level) * rampStep;
        const float l = wet[0][i], r = wet[1][i];
        out[0][i] = in[0][i] * m_dry + m_level * l;
        // Wide flips the right channel's wave only; its dry signal keeps its polarity.
        out[1][i] = in[1][i] * m_dry + m_level * (m_wide ? -r : r);
    }
}

void DiodeClip::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_scratch[0].data || !m_scratch[1].data)
        return;
    if (*flags & ProcessFlag::InputSilent) {
        // The counter is refilled by sounding blocks and run down by silent ones. At 48000 Hz with
        // blocks of 512 frames, 94 silent blocks are still processed before this branch is taken.
        // Returning from it leaves the output buffers unwritten, with only the flag to tell the
        // host.
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            m_channels[0].envelope = m_channels[1].envelope = 1e-8f;
            // A change made in the silence is complete when the sound comes back: the level
            // at once, the filters by gliding over the silence.
            m_level = m_levelTarget;
            if (filtersSettled())
                return;
        } else {
            tailCounter -= frames;
        }
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    // A block longer than the scratch (beyond the stream's maximum) runs in pieces.
    const int32_t piece = std::min(m_scratch[0].length, m_scratch[1].length) - 1;
    // With a piece of 1536, a block of 4000 frames runs as 1536, 1536 and 928.
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(piece, frames - done);
        const float* in[2] = {inputs[0] + offset + done, inputs[1] + offset + done};
        float* out[2] = {outputs[0] + offset + done, outputs[1] + offset + done};
        run(in, out, n);
        done += n;
    }
}

} // namespace Vesk::Z6
