/*
 * Each sample yields one attack gain and one sustain gain, shared by both channels. Both inputs
 * pass the high-pass, the louder result drives m_peak, and m_peak feeds two pairs of followers:
 * m_a and m_b give the attack gain, m_f and m_s the sustain gain, both through gainOf. The laws
 * write coefficients that process uses directly; only the output level glides. prepare has to run
 * first, and the filter and followers keep their state between blocks.
 */
#include "engine/effects/tone/Transient.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeExp s_time(nullptr, "s", 0.00001f, 0.1f);
const vqParameterTypeFloat s_cutoff("%.0f", "Hz", 0.0f, 200.0f);
const vqParameterTypeCutBoost s_output("%+.1f", "dB", -20.0f, 20.0f);

// The ends give gains of 0.1 and 10, the middle 1.
float outputGain(float output) { return std::exp((output - 0.5f) * 4.60517f); }

// The step of a one-pole follower with a rate of e^exponent per second. An exponent of 6 means 403
// per second, about 0.0091 per sample at 44.1 kHz. The result does not exceed 1, so a follower
// cannot overshoot its input.
float coefficient(float exponent, float rate) { return 1.0f - std::exp(-std::exp(exponent) / rate); }

} // namespace

const Transient::Parameters& Transient::parameters()
{
    constexpr auto envelope = [](Transient& m, int32_t index, float x) {
        const float c = x < 0.001f ? 1.0f : coefficient(12.0f - 12.0f * x, m.sampleRate);
        (index == FastEnv ? m.m_fast : index == SlowEnv ? m.m_slow : m.m_smooth) = c;
    };
    static constexpr const char* kEnvelope = "shows 10 us .. 100 ms, applies a time constant of e^(12 x - 12) s: 2.5 "
                                             "ms where it shows 0.32 ms, 1.0 s at the top; at once below 0.1 %";
    static constexpr Parameters kList{
        Param(Attack, "Attack", "Attack", &EffectTypes::biPercent, 0.5f)
            .law([](Transient& m, float x) {
                // The knob's side goes to the flag and its distance from the middle to the amount:
                // 0.25 is a cut with an amount of 1.25. In the middle the amount is 0 and gainOf
                // returns 1.
                m.m_attackCut = x < 0.5f;
                m.m_attackAmount = std::fabs((x - 0.5f) * 5.0f);
            })
            .ownCurve("lifts (or cuts) the attack by 1 + (r - 1) 5 |x - 0.5|, r the ratio of its envelopes, shown "
                      "-100 .. +100 %"),
        Param(AttackLength, "AttackLength", "Attack Shape", &EffectTypes::percent, 0.5f)
            .law([](Transient& m, float x) {
                // The exponents differ by 1.32 + 0.24 x, so the first follower is the faster one
                // at every setting; process needs that for m_a to lead m_b on a rise. The time
                // constants run from about 1.1 and 4 ms at 0 to 5.7 and 27 ms at 1.
                m.m_attackFast = coefficient(6.84f - 1.68f * x, m.sampleRate);
                m.m_attackSlow = coefficient(5.52f - 1.92f * x, m.sampleRate);
            })
            .ownCurve("the attack's envelopes at e^(6.84 - 1.68 x) and e^(5.52 - 1.92 x) nepers a second, shown 0 .. "
                      "100 %"),
        Param(Sustain, "Sustain", "Sustain", &EffectTypes::biPercent, 0.5f)
            .law([](Transient& m, float x) {
                m.m_sustainCut = x < 0.5f;
                m.m_sustainAmount = std::fabs((x - 0.5f) * 10.0f);
            })
            .ownCurve("lifts (or cuts) the sustain by 1 + (r - 1) 10 |x - 0.5|, r the ratio of its envelopes, shown "
                      "-100 .. +100 %"),
        Param(Output, "Output", "Output", &s_output, 0.5f)
            .law([](Transient& m, float x) { m.m_outputTarget = outputGain(x); })
            .applied([](Transient&, float x) { return gainInDecibels(outputGain(x)); }),
        Param(Limit, "Limit", "Limit", &EffectTypes::onOff, 1.0f)
            .law([](Transient& m, float x) { m.m_limit = x > 0.5f; })
            .applied([](Transient&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(FastEnv, "FastEnv", "Fast Env", &s_time, 0.5f).law(envelope).ownCurve(kEnvelope),
        Param(SlowEnv, "SlowEnv", "Slow Env", &s_time, 0.8f).law(envelope).ownCurve(kEnvelope),
        Param(Smooth, "Smooth", "Smooth", &s_time, 0.8f).law(envelope).ownCurve(kEnvelope),
        Param(HPFilterCutoff, "HPFilterCutoff", "HP Filter", &s_cutoff, 0.5f)
            .law([](Transient& m, float x) {
                // Kept as a fraction of the rate, so that process can design the filter again
                // after a reset.
                m.m_cutoff = 200.0f * x / m.sampleRate;
                m.m_filter.design(m.m_cutoff);
            })
            .applied([](Transient&, float x) { return 200.0f * x; }),
        Param(Curve, "Curve", "Curve", &EffectTypes::percent, 0.35f)
            .law([](Transient& m, float x) { m.m_curve = 0.9f * x + 0.1f; })
            .ownCurve("the share 0.9 x + 0.1 kept of an envelope ratio above 2, shown 0 .. 100 %"),
    };
    return kList;
}

Transient::Transient(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    initStageChain(m_filter);
}

bool Transient::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    tailSamples = static_cast<int32_t>(sampleRate); // one second
    initStageChain(m_filter);
    // Set ahead of applyAll, whose cutoff law designs the filter.
    m_filter.type = 6;
    applyAll();
    m_output = m_outputTarget;
    m_f = m_s = m_a = m_b = 1e-8f;
    m_peak = 1.0f;
    return true;
}

// Both callers pass a ratio above 1, so g is at least 1 and a cut is its reciprocal, never
// negative. With m_curve at 0.415, a ratio of 4 is bent to 2.83; an amount of 1.25 then gives a
// gain of 3.29, or 0.30 as a cut.
float Transient::gainOf(float ratio, float amount, bool cut) const
{
    if (ratio > 2.0f)
        ratio = 2.0f + (ratio - 2.0f) * m_curve;
    const float g = 1.0f + (ratio - 1.0f) * amount;
    return cut ? 1.0f / g : g;
}

void Transient::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    // Once the tail has run out, the output is only flagged silent; the buffers are not written.
    if ((*flags & ProcessFlag::InputSilent) && tailCounter <= 0) {
        *flags |= ProcessFlag::OutputSilent;
        m_f = m_s = 1e-8f;
        m_peak = 1.0f;
        m_output = m_outputTarget; // a level set in the silence is there when the sound comes back
        return;
    }
    if (*flags & ProcessFlag::InputSilent)
        tailCounter -= frames;
    else
        tailCounter = tailSamples;
    *flags &= ~ProcessFlag::OutputSilent;

    StageChain::Channel& cl = m_filter.channels[0];
    StageChain::Channel& cr = m_filter.channels[1];
    const float f1 = m_filter.f1, f2 = m_filter.f2, d = m_filter.damping, hiStep = 1.9f - m_filter.limit;
    const float e = m_filter.offset;
    // Advances one channel's filter, so it must run exactly once per sample. The filter is fed the
    // sum of the current and the previous sample, which doubles slow signals; the final 0.5 undoes
    // that.
    auto key = [&](StageChain::Channel& c, float x) {
        const float h = (x - c.lo) - d * c.bd + c.z;
        c.bd += f1 * h;
        c.lo += f2 * c.bd;
        c.hi += (h - c.hi) * hiStep;
        c.z = x + e;
        return c.hi * 0.5f;
    };
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        const float xl = inL[n], xr = inR[n];
        const float kl = key(cl, xl);
        const float kr = key(cr, xr);
        // The louder channel decides for both, so the stereo image does not shift. The 1e-8 keeps
        // m_peak, and with it the followers that gainOf's ratios divide by, above zero.
        float v = std::fabs(kl) + 1e-8f;
        v = std::max(v, std::fabs(kr));
        // Rises are taken at once and falls are smoothed, so the followers see an envelope and not
        // the single waves.
        if (v <= m_peak)
            m_peak += (v - m_peak) * m_smooth;
        else
            m_peak = v;
        m_a += (m_peak - m_a) * m_attackFast;
        m_b += (m_peak - m_b) * m_attackSlow;
        m_f += (m_peak - m_f) * m_fast;
        m_s += (m_peak - m_s) * m_slow;
        // On a rise the faster m_a climbs above m_b. With 0.4 against 0.2 the ratio is 2, and an
        // amount of 1.25 lifts the key by 2.25.
        const float ga = m_b < m_a ? gainOf(m_a / m_b, m_attackAmount, m_attackCut) : 1.0f;
        // On a decay m_f drops below m_s. FastEnv and SlowEnv are set independently: if the "fast"
        // one is the slower, this gain acts on rises instead.
        const float gs = m_f < m_s ? gainOf(m_s / m_f, m_sustainAmount, m_sustainCut) : 1.0f;
        m_output += (m_outputTarget - m_output) * rampStep;
        const float g = m_output * gs;
        float yl = (ga * kl + (xl - kl)) * g;
        float yr = (ga * kr + (xr - kr)) * g;
        // Comes after the output level, so a raised level is limited too.
        if (m_limit) {
            yl = std::clamp(yl, -1.0f, 1.0f);
            yr = std::clamp(yr, -1.0f, 1.0f);
        }
        outL[n] = yl;
        outR[n] = yr;
    }
    // Non-finite input must not leave the followers stuck.
    if (!std::isfinite(m_peak) || !std::isfinite(m_a) || !std::isfinite(m_b) || !std::isfinite(m_f)
        || !std::isfinite(m_s) || !std::isfinite(cl.hi) || !std::isfinite(cr.hi)) {
        // The same order as in prepare: reset, type, then design. No law runs here, so the filter
        // is rebuilt from m_cutoff.
        initStageChain(m_filter);
        m_filter.type = 6;
        m_filter.design(m_cutoff);
        m_f = m_s = m_a = m_b = 1e-8f;
        m_peak = 1.0f;
    }
}

} // namespace Vesk::Z6
