#include "engine/effects/tone/utility/StereoPanTrim.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_phase("+|-");

const vqParameterInfo kParameters[] = {
    {0, "LevelL", 0, 0.5f, "Left Level", &EffectTypes::level12, nullptr, 0, nullptr},
    {1, "PanL", 0, 0.0f, "Left Pan", &EffectTypes::percent, nullptr, 0, nullptr},
    {2, "PhaseLL", 0, 0.0f, "L>L Phase", &s_phase, nullptr, 0, nullptr},
    {3, "PhaseLR", 0, 0.0f, "L>R Phase", &s_phase, nullptr, 0, nullptr},
    {4, "LevelR", 0, 0.5f, "Right Level", &EffectTypes::level12, nullptr, 0, nullptr},
    {5, "PanR", 0, 1.0f, "Right Pan", &EffectTypes::percent, nullptr, 0, nullptr},
    {6, "PhaseRL", 0, 0.0f, "R>L Phase", &s_phase, nullptr, 0, nullptr},
    {7, "PhaseRR", 0, 0.0f, "R>R Phase", &s_phase, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == StereoPanTrim::kParameterCount);

} // namespace

StereoPanTrim::StereoPanTrim(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* StereoPanTrim::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new StereoPanTrim(parent, streamInfo);
}

void StereoPanTrim::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void StereoPanTrim::derive(int32_t index)
{
    auto value = [this](int32_t i) { return unitValue(getParameter(i)); };
    auto sign = [&](int32_t i) { return value(i) >= 0.5f ? -1.0f : 1.0f; };
    if (index >= LevelL && index <= PhaseLR) {
        const float a = 4.0f * value(LevelL) * value(LevelL);
        m_target[LL] = (1.0f - value(PanL)) * sign(PhaseLL) * a;
        m_target[LR] = value(PanL) * sign(PhaseLR) * a;
    } else if (index >= LevelR && index <= PhaseRR) {
        const float b = 4.0f * value(LevelR) * value(LevelR);
        m_target[RL] = (1.0f - value(PanR)) * sign(PhaseRL) * b;
        m_target[RR] = value(PanR) * sign(PhaseRR) * b;
    }
    m_changed = true;
}

bool StereoPanTrim::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    for (int p = 0; p < kPaths; ++p)
        m_current[p] = m_target[p];
    m_changed = false;
    return true;
}

void StereoPanTrim::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter > 0) {
            tailCounter -= frames;
            *flags &= ~ProcessFlag::OutputSilent;
        } else {
            *flags |= ProcessFlag::OutputSilent;
            if (!m_changed)
                return;
        }
    } else {
        tailCounter = tailSamples;
        *flags &= ~ProcessFlag::OutputSilent;
    }
    float step[kPaths] = {};
    if (m_changed) {
        m_changed = false;
        for (int p = 0; p < kPaths; ++p) {
            step[p] = (m_target[p] - m_current[p]) * rampStep;
            if (std::fabs(step[p]) >= 1e-6f) {
                m_changed = true;
            } else {
                m_current[p] = m_target[p];
                step[p] = 0.0f;
            }
        }
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        for (int p = 0; p < kPaths; ++p)
            m_current[p] += step[p];
        const float l = inL[n], r = inR[n];
        outL[n] = l * m_current[LL] + r * m_current[RL];
        outR[n] = l * m_current[LR] + r * m_current[RR];
    }
}

} // namespace Vesk::Z6
