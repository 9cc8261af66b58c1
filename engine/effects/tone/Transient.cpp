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

const vqParameterInfo kParameters[] = {
    {0, "Attack", 0, 0.5f, "Attack", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {1, "AttackLength", 0, 0.5f, "Attack Shape", &EffectTypes::percent, nullptr, 0, nullptr},
    {2, "Sustain", 0, 0.5f, "Sustain", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {3, "Output", 0, 0.5f, "Output", &s_output, nullptr, 0, nullptr},
    {4, "Limit", 0, 1.0f, "Limit", &EffectTypes::onOff, nullptr, 0, nullptr},
    {5, "FastEnv", 0, 0.5f, "Fast Env", &s_time, nullptr, 0, nullptr},
    {6, "SlowEnv", 0, 0.8f, "Slow Env", &s_time, nullptr, 0, nullptr},
    {7, "Smooth", 0, 0.8f, "Smooth", &s_time, nullptr, 0, nullptr},
    {8, "HPFilterCutoff", 0, 0.5f, "HP Filter", &s_cutoff, nullptr, 0, nullptr},
    {9, "Curve", 0, 0.35f, "Curve", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == Transient::kParameterCount);

float coefficient(float exponent, float rate) { return 1.0f - std::exp(-std::exp(exponent) / rate); }

} // namespace

Transient::Transient(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    initStageChain(m_filter);
    setupParameters(kParameters, kPublicCount, kParameterCount);
}

vqDSP* Transient::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new Transient(parent, streamInfo);
}

void Transient::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void Transient::derive(int32_t index)
{
    const float a = unitValue(getParameter(index));
    const float fs = sampleRate;
    switch (index) {
    case Attack:
        m_attackCut = a < 0.5f;
        m_attackAmount = std::fabs((a - 0.5f) * 5.0f);
        break;
    case AttackLength:
        m_attackFast = coefficient(6.84f - 1.68f * a, fs);
        m_attackSlow = coefficient(5.52f - 1.92f * a, fs);
        break;
    case Sustain:
        m_sustainCut = a < 0.5f;
        m_sustainAmount = std::fabs((a - 0.5f) * 10.0f);
        break;
    case Output: m_outputTarget = std::exp((a - 0.5f) * 4.60517f); break;
    case Limit: m_limit = a > 0.5f; break;
    case FastEnv:
    case SlowEnv:
    case Smooth: {
        const float c = a < 0.001f ? 1.0f : coefficient(12.0f - 12.0f * a, fs);
        (index == FastEnv ? m_fast : index == SlowEnv ? m_slow : m_smooth) = c;
        break;
    }
    case HPFilterCutoff:
        m_cutoff = 200.0f * a / fs;
        m_filter.design(m_cutoff);
        break;
    case Curve: m_curve = 0.9f * a + 0.1f; break;
    default: break;
    }
}

bool Transient::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    tailSamples = static_cast<int32_t>(sampleRate); // one second
    initStageChain(m_filter);
    m_filter.type = 6;
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_output = m_outputTarget;
    m_f = m_s = m_a = m_b = 1e-8f;
    m_peak = 1.0f;
    return true;
}

float Transient::gainOf(float ratio, float amount, bool cut) const
{
    if (ratio > 2.0f)
        ratio = 2.0f + (ratio - 2.0f) * m_curve;
    const float g = 1.0f + (ratio - 1.0f) * amount;
    return cut ? 1.0f / g : g;
}

void Transient::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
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
        float v = std::fabs(kl) + 1e-8f;
        v = std::max(v, std::fabs(kr));
        if (v <= m_peak)
            m_peak += (v - m_peak) * m_smooth;
        else
            m_peak = v;
        m_a += (m_peak - m_a) * m_attackFast;
        m_b += (m_peak - m_b) * m_attackSlow;
        m_f += (m_peak - m_f) * m_fast;
        m_s += (m_peak - m_s) * m_slow;
        const float ga = m_b < m_a ? gainOf(m_a / m_b, m_attackAmount, m_attackCut) : 1.0f;
        const float gs = m_f < m_s ? gainOf(m_s / m_f, m_sustainAmount, m_sustainCut) : 1.0f;
        m_output += (m_outputTarget - m_output) * rampStep;
        const float g = m_output * gs;
        float yl = (ga * kl + (xl - kl)) * g;
        float yr = (ga * kr + (xr - kr)) * g;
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
        initStageChain(m_filter);
        m_filter.type = 6;
        m_filter.design(m_cutoff);
        m_f = m_s = m_a = m_b = 1e-8f;
        m_peak = 1.0f;
    }
}

} // namespace Vesk::Z6
