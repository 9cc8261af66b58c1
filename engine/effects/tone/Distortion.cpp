#include "engine/effects/tone/Distortion.h"

#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/ParameterType.h"

#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_mode("Hard|Soft|Wrap");
const vqParameterTypeSquared s_drive("%.0f", "dB", 0.0f, 60.0f);
const vqParameterTypeFloat s_headroom("%.1f", "dB FS", -20.0f, 0.0f);

const vqParameterInfo kParameters[] = {
    {0, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 2, nullptr},
    {1, "PreShape", 0, 0.5f, "Pre-Shape", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {2, "Drive", 0, 0.5f, "Drive", &s_drive, nullptr, 0, nullptr},
    {3, "Headroom", 0, 0.5f, "Threshold", &s_headroom, nullptr, 0, nullptr},
    {4, "Bias", 0, 0.0f, "Edge", &EffectTypes::percent, "Adjust dc bias for asymetric clipping", 0, nullptr},
    {5, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highFrequency, nullptr, 0, nullptr},
    {6, "Output", 0, 1.0f, "Output", &EffectTypes::percent, nullptr, 0, nullptr},
    {7, "Stereo", 0, 0.0f, "Stereo", &EffectTypes::onOff, nullptr, 0, nullptr},
    {8, "Mix", 0, 1.0f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == Distortion::kParameterCount);

} // namespace

Distortion::Distortion(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* Distortion::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new Distortion(parent, streamInfo);
}

void Distortion::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void Distortion::derive(int32_t index)
{
    const float a = unitValue(getParameter(index));
    m_changed = true;
    switch (index) {
    case Mode: m_target[GShape] = 110.0f * static_cast<float>(s_mode.toStep(a)); break;
    case PreShape: m_target[GPreShape] = a; break;
    case Drive:
    case Headroom:
    case Output: {
        const float d = unitValue(getParameter(Drive));
        const float h = (unitValue(getParameter(Headroom)) - 1.0f) * 2.3f;
        const float o = unitValue(getParameter(Output));
        m_target[GDrive] = std::exp(6.9f * d * d - h);
        m_target[GOutput] = std::exp(h) * 2.0f * o * o + 1e-5f;
        break;
    }
    case Bias: m_target[GBias] = 1e-8f - 0.25f * a; break;
    case HighCut: {
        const float w = 1000.0f * std::exp(2.99573f * a) / sampleRate;
        float c = warpedOnePole(w);
        if (a > 0.75f)
            c += (a - 0.75f) * 4.0f * (1.5f - c); // 1.5 at the top: the low-pass opens past unity
        m_target[GHighCut] = c;
        break;
    }
    case Stereo: m_stereo = a >= 0.5f; break;
    case Mix: m_target[GMix] = a * a; break;
    default: break;
    }
}

bool Distortion::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    for (Chain& c : m_chains)
        c.clearFilters();
    const float fs = sampleRate;
    m_c600 = warpedOnePole(600.0f / fs);
    m_follower = 300.0f / fs;
    m_slope = 0.00013f * fs;
    m_dcCoefficient = 100.0f / fs;
    m_chains[0].clipper.reset(0.0f);
    m_chains[1].clipper.reset(-0.0f);
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    for (int g = 0; g < kGlides; ++g)
        m_value[g] = m_target[g];
    m_changed = false;
    m_fresh = true;
    return true;
}

float Distortion::polynomial(float y, float amount) const
{
    y += (y * y * 0.5f - 0.1f) * y * y * y * amount;
    return y + y * 0.006f * amount;
}

float Distortion::runChain(Chain& c, float s, const float* g, bool poly) const
{
    const float u = (s - c.band) + 1e-8f;
    c.band += m_c600 * (u - c.low);
    c.low += m_c600 * c.band;
    float p = (((c.low + c.band) - u) * g[GPreShape] - c.low * 0.5f + u) * g[GDrive] + g[GBias];
    // Fast slopes lower the gain: a cheap guard against the harshest aliasing.
    c.follower += ((std::fabs(p - c.previous) * m_slope + 0.5f) - c.follower) * m_follower;
    c.previous = p;
    if (c.follower > 1.0f)
        p /= c.follower;
    float y = c.clipper.process(p);
    if (poly)
        y = polynomial(y, g[GShape]);
    c.dc += (y - c.dc) * m_dcCoefficient;
    const float wet = y - c.dc;
    c.out += (wet * g[GOutput] - c.out) * g[GHighCut];
    return c.out;
}

void Distortion::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (m_changed)
        tailCounter = tailSamples;
    if (tailHasEnded(flags, frames))
        return;
    *flags &= ~ProcessFlag::OutputSilent;

    const bool poly = m_value[GShape] + m_target[GShape] != 0.0f;
    if (m_fresh) {
        m_value[GBias] = m_target[GBias];
        const float bias = m_value[GBias];
        for (Chain& c : m_chains) {
            c.clipper.previous = bias;
            c.dc = poly ? polynomial(bias, m_value[GShape]) : bias;
        }
        m_fresh = false;
    }
    float step[kGlides] = {};
    const bool gliding = m_changed;
    if (m_changed) {
        m_changed = false;
        for (int g = 0; g < kGlides; ++g) {
            step[g] = (m_target[g] - m_value[g]) * rampStep;
            const bool drivesNear = g == GDrive && std::fabs(m_value[g] - m_target[g]) < 0.001f * m_target[g];
            if (std::fabs(step[g]) >= 1e-6f && !drivesNear) {
                m_changed = true;
            } else {
                m_value[g] = m_target[g];
                step[g] = 0.0f;
            }
        }
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        if (gliding)
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
        const float xl = inL[n], xr = inR[n];
        const float left = runChain(m_chains[0], m_stereo ? xl : 0.5f * (xl + xr), m_value, poly);
        const float right = m_stereo ? runChain(m_chains[1], xr, m_value, poly) : left;
        const float mix = m_value[GMix];
        outL[n] = (left - xl) * mix + xl;
        outR[n] = (right - xr) * mix + xr;
    }
    if (!m_stereo) {
        Chain& r = m_chains[1];
        r.clearFilters();
        r.dc = m_target[GBias];
    }
}

} // namespace Vesk::Z6
