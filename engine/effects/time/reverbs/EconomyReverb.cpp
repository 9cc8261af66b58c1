#include "engine/effects/time/reverbs/EconomyReverb.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeSquared s_preDelay("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeSquared s_time("%.1f", "s", 0.5f, 10.0f);

const vqParameterInfo kParameters[] = {
    {0, "PreDelay", 0, 0.0f, "Pre-Delay", &s_preDelay, nullptr, 0, nullptr},
    {1, "RevTime", 0, 0.5f, "Time", &s_time, nullptr, 0, nullptr},
    {2, "LowCut", 0, 0.5f, "Low Cut", &EffectTypes::lowFrequency, nullptr, 0, nullptr},
    {3, "HighCut", 0, 0.75f, "High Cut", &EffectTypes::highFrequency, nullptr, 0, nullptr},
    {4, "Damping", 0, 0.75f, "Damping", &EffectTypes::highFrequency, nullptr, 0, nullptr},
    {5, "Size", 0, 1.0f, "Size", &EffectTypes::percent, nullptr, 0, nullptr},
    {6, "Width", 0, 0.5f, "Width", &EffectTypes::percent, nullptr, 0, nullptr},
    {7, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == EconomyReverb::kParameterCount);

} // namespace

EconomyReverb::EconomyReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* EconomyReverb::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new EconomyReverb(parent, streamInfo);
}

void EconomyReverb::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void EconomyReverb::derive(int32_t index)
{
    const float x = unitValue(getParameter(index));
    switch (index) {
    case PreDelay:
    case Size: {
        float& last = index == PreDelay ? m_lastPreDelay : m_lastSize;
        if (std::fabs(x - last) > 0.001f) {
            m_relayout = true;
            m_hold = static_cast<int32_t>((index == PreDelay ? 0.2f : 0.5f) * sampleRate);
        }
        last = x;
        break;
    }
    case RevTime: {
        m_gain = 1.0f - std::exp(-2.5f * x);
        const float k = ((m_gain - m_gain * m_gain) * 0.5f + m_gain) * 0.5f;
        m_a1 = k + 0.35f;
        m_a2 = k + 0.3f;
        break;
    }
    case LowCut: m_lowCut = Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(x) / sampleRate); break;
    case HighCut:
        m_highCut = x > 0.99f ? 1.0f : Delays::onePole(EffectTypes::highFrequency.toDisplayValue(x) / sampleRate);
        break;
    case Damping:
        m_damping = x > 0.99f ? 1.0f : Delays::onePole(EffectTypes::highFrequency.toDisplayValue(x) / sampleRate);
        break;
    case Width:
        m_target[WidthG] = 0.5f - 0.5f * x;
        derive(Mix);
        break;
    case Mix:
        m_target[Dry] = 1.0f - x * x;
        m_target[Wet] = (0.37f - 0.1f * unitValue(getParameter(Width))) * (x >= 0.5f ? x : 2.0f * x * x);
        break;
    default: break;
    }
}

void EconomyReverb::layout()
{
    m_relayout = false;
    const float z = unitValue(getParameter(Size));
    m_size = ((2.0f * z - z * z) * 0.54f + 0.45f) * static_cast<float>(m_lineLength);
    const float b = 0.181f * m_size;
    const float preDelay = s_preDelay.toDisplayValue(unitValue(getParameter(PreDelay)));
    const int32_t spans[7] = {static_cast<int32_t>(0.1706f * b),
                              static_cast<int32_t>(0.2586f * b),
                              static_cast<int32_t>(0.3344f * b),
                              static_cast<int32_t>(0.4271f * b),
                              static_cast<int32_t>(0.7309f * b),
                              static_cast<int32_t>(b),
                              static_cast<int32_t>(preDelay * 0.001f * sampleRate) + 1};
    const int32_t n = m_diffuserLength + 1;
    for (int k = 1; k < 8; ++k)
        m_p[k] = (m_p[k - 1] + spans[k - 1]) % n;
}

bool EconomyReverb::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_p[0] = 0;
    m_diffuserLength = static_cast<int32_t>(0.5f * sampleRate);
    m_diffuser.resize(m_diffuserLength + 1, 0);
    tailSamples = m_diffuserLength;
    m_write = 0;
    m_lineLength = std::max(static_cast<int32_t>(0.2f * sampleRate), 2);
    for (FloatBuffer& line : m_lines)
        line.resize(m_lineLength, 0);
    m_inLow = m_inHigh = 0.0f;
    for (float& d : m_damped)
        d = 0.0f;
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    for (int g = 0; g < kGains; ++g)
        m_current[g] = m_target[g];
    layout();
    m_hold = 0;
    return true;
}

void EconomyReverb::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_diffuser.data)
        return;
    if (!Delays::beginBlock(*this, flags, frames, m_relayout)) {
        // Nothing sounds: the mute that covers a re-layout is not needed, or the first tail
        // after the silence would fall in it.
        m_hold = 0;
        for (int g = 0; g < kGains; ++g)
            m_current[g] = m_target[g];
        return;
    }
    if (m_relayout && m_current[Wet] < 0.01f)
        layout();
    if (m_hold > 0)
        m_hold -= frames;
    float step[kGains];
    const float goal[kGains] = {m_relayout || m_hold > 0 ? 0.0f : m_target[Wet], m_target[Dry], m_target[WidthG]};
    for (int g = 0; g < kGains; ++g) {
        step[g] = (goal[g] - m_current[g]) * rampStep;
        if (std::fabs(step[g]) < 1e-6f) {
            m_current[g] = goal[g];
            step[g] = 0.0f;
        }
    }
    const int32_t NL = m_lineLength;
    auto back = [NL, this](float distance) {
        int32_t i = m_write - static_cast<int32_t>(distance);
        while (i < 0)
            i += NL;
        return i;
    };
    const float s = m_size;
    int32_t rA = back(s), rB = back(0.79f * s), rC = back(0.6241f * s), rC2 = back(0.38950081f * 0.72f * s);
    int32_t rD = back(0.493039f * s), rD2 = back(0.493039f * 0.72f * s);
    float* B = m_diffuser.data;
    float* A = m_lines[0].data;
    float* Bl = m_lines[1].data;
    float* C = m_lines[2].data;
    float* D = m_lines[3].data;
    const int32_t last = m_diffuserLength;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        const float l = inL[n], r = inR[n];
        m_inHigh += (l + r + 1e-8f - m_inHigh) * m_highCut;
        m_inLow += (m_inHigh - m_inLow) * m_lowCut;
        float u = m_inHigh - m_inLow + 1e-8f;
        for (int j = 0; j < 4; ++j) {
            const float y = B[m_p[j + 1]] - 0.5f * u;
            B[m_p[j]] = u + 0.5f * y;
            u = y;
        }
        const float y5 = B[m_p[5]] - m_a1 * u;
        B[m_p[4]] = m_a1 * y5 + u;
        const float y6 = B[m_p[6]] - m_a2 * y5;
        B[m_p[5]] = m_a2 * y6 + y5;
        B[m_p[6]] = y6;
        const float U = B[m_p[7]];
        for (int32_t& p : m_p)
            if (--p < 0)
                p = last;

        const float t = m_gain;
        const float Z = (m_damped[0] + m_damped[1] + m_damped[2] + m_damped[3]) * t * 0.5f + U;
        if (++m_write >= NL)
            m_write = 0;
        A[m_write] = Z - t * m_damped[0];
        Bl[m_write] = Z - t * m_damped[1];
        C[m_write] = Z - t * m_damped[2];
        D[m_write] = Z - t * m_damped[3];
        for (int32_t* i : {&rA, &rB, &rC, &rC2, &rD, &rD2})
            if (++*i >= NL)
                *i = 0;
        m_damped[0] += (A[rA] - m_damped[0]) * m_damping;
        m_damped[1] += (Bl[rB] - m_damped[1]) * m_damping;
        m_damped[2] += (C[rC] - m_damped[2]) * m_damping;
        m_damped[3] += (D[rD] - m_damped[3]) * m_damping;
        for (int g = 0; g < kGains; ++g)
            m_current[g] += step[g];
        const float dc = C[rC2] - C[rC], dd = D[rD] - D[rD2];
        const float side = (dc - dd) * m_current[WidthG];
        outL[n] = (side + U + dd) * m_current[Wet] + l * m_current[Dry];
        outR[n] = (U - side + dc) * m_current[Wet] + r * m_current[Dry];
    }
    Delays::endBlock(*this, flags, outputs, 2, offset, frames);
}

} // namespace Vesk::Z6
