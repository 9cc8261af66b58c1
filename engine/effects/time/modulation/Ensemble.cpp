#include "engine/effects/time/modulation/Ensemble.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/ModulationShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeSquared s_time("%.2f", "ms", 0.0f, 24.0f);

const vqParameterInfo kParameters[] = {
    {0, "Rate", 0, 0.5f, "Rate", &EffectTypes::lfoRate, nullptr, 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &s_time, nullptr, 0, nullptr},
    {2, "Delay", 0, 0.0f, "Delay", &s_time, nullptr, 0, nullptr},
    {3, "Shimmer", 0, 0.5f, "Shimmer", &EffectTypes::percent, nullptr, 0, nullptr},
    {4, "Width", 0, 1.0f, "Width", &EffectTypes::percent, nullptr, 0, nullptr},
    {5, "Mix", 0, 0.75f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == Ensemble::kParameterCount);

constexpr int32_t kUpdate = 64;

} // namespace

Ensemble::Ensemble(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* Ensemble::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new Ensemble(parent, streamInfo);
}

void Ensemble::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void Ensemble::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    const float fs = sampleRate;
    if (index != Rate)
        m_dirty = true;
    switch (index) {
    case Rate: m_increment = EffectTypes::lfoRate.toDisplayValue(v) * 2.0f * kUpdate / fs; break;
    case Depth: m_depthTarget = s_time.toDisplayValue(v) * 0.001f * fs; break;
    case Delay: m_delayTarget = s_time.toDisplayValue(v) * 0.001f * fs + 0.001f; break;
    case Shimmer: m_shimmerTarget = 0.1f * v; break;
    case Width: m_target[GWidth] = 1.5f * v; break;
    case Mix:
        m_target[GDry] = 1.0f - v * v;
        m_target[GWet] = 0.3f * v - 0.15f * v * v;
        break;
    default: break;
    }
}

bool Ensemble::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_pending.clear();
    m_length = std::max(static_cast<int32_t>(sampleRate * 0.05f), 104);
    m_line.resize(m_length, 1);
    m_countdown = 1;
    m_write = 0;
    for (Voice& v : m_voices)
        v = Voice{};
    m_phase = 0.0f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_depth = m_depthTarget;
    m_delay = m_delayTarget;
    m_shimmer = m_shimmerTarget;
    m_value[GWidth] = m_target[GWidth];
    m_value[GDry] = m_target[GDry];
    m_value[GWet] = 0.0f; // fades in
    m_dirty = true;
    return true;
}

void Ensemble::control()
{
    const float smoothing = 10.0f * rampStep;
    m_depth += (m_depthTarget - m_depth) * smoothing;
    m_delay += (m_delayTarget - m_delay) * smoothing;
    m_shimmer += (m_shimmerTarget - m_shimmer) * smoothing;
    m_phase += m_increment;
    if (m_phase > 1.0f)
        m_phase -= 2.0f;
    const float p = m_phase;
    const float q[3] = {p, p > 0.36f ? p - 1.36f : p + 0.64f, p > -0.27f ? p - 0.73f : p + 1.27f};
    const float shimmer[3] = {15.707964f, 18.849556f, 21.99115f};
    const float level[3] = {0.45f, 0.4f, 0.35f};
    const float scale[3] = {1.0f, 0.9f, 1.1f};
    const float longest = static_cast<float>(m_length - 2);
    for (int k = 0; k < 3; ++k) {
        const float target = ((std::sin(shimmer[k] * q[k]) + 1.0f) * m_shimmer + (1.0f - std::fabs(q[k])) * q[k]
                              + level[k])
                                 * m_depth
                             + m_delay * scale[k];
        Voice& v = m_voices[k];
        float distance = static_cast<float>(v.index - m_write);
        if (distance < 0.0f)
            distance += static_cast<float>(m_length);
        v.slope = std::min(0.0f, (std::clamp(target, 0.0f, longest) - distance - v.fraction) / kUpdate - 1.0f);
    }
}

void Ensemble::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    if (!Modulation::beginBlock(*this, flags, frames, m_dirty)) {
        // A depth, delay or shimmer set in the silence is there when the sound comes back.
        m_depth = m_depthTarget;
        m_delay = m_delayTarget;
        m_shimmer = m_shimmerTarget;
        return;
    }
    float step[kGlides] = {};
    bool gliding = false;
    if (m_dirty) {
        m_dirty = false;
        for (int g = 0; g < kGlides; ++g) {
            step[g] = (m_target[g] - m_value[g]) * rampStep;
            if (std::fabs(step[g]) >= 1e-6f) {
                m_dirty = true;
            } else {
                m_value[g] = m_target[g];
                step[g] = 0.0f;
            }
        }
        gliding = m_dirty;
    }
    float* line = m_line.data;
    const int32_t n = m_length;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t i = 0; i < frames; ++i) {
        if (gliding)
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
        if (--m_countdown <= 0) {
            m_countdown = kUpdate;
            control();
        }
        float r[3];
        for (int k = 0; k < 3; ++k) {
            Voice& v = m_voices[k];
            r[k] = line[v.index] + (line[v.index + 1] - line[v.index]) * v.fraction;
            v.fraction += v.slope;
            while (v.fraction < 0.0f) {
                if (--v.index < 0)
                    v.index = n - 1;
                v.fraction += 1.0f;
            }
        }
        const float sum = r[0] + r[1] + r[2];
        const float side = (r[0] - r[1]) * m_value[GWidth];
        const float xl = inL[i], xr = inR[i];
        outL[i] = xl * m_value[GDry] + sum + side;
        outR[i] = xr * m_value[GDry] + sum - side;
        if (--m_write < 0) {
            m_write = n - 1;
            line[n] = line[0];
        }
        line[m_write] = (xl + xr) * m_value[GWet] + 1e-8f + 0.2f * sum;
    }
}

} // namespace Vesk::Z6
