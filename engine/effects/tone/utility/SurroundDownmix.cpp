#include "engine/effects/tone/utility/SurroundDownmix.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterInfo kParameters[] = {
    {0, "LevelL", 0, 1.0f, "Front Left Level", &EffectTypes::level0, nullptr, 0, nullptr},
    {1, "LevelR", 0, 1.0f, "Front Right Level", &EffectTypes::level0, nullptr, 0, nullptr},
    {2, "WidthLR", 0, 0.5f, "Front Width", &EffectTypes::percent200, nullptr, 0, nullptr},
    {3, "LevelLs", 0, 1.0f, "Rear Left Level", &EffectTypes::level0, nullptr, 0, nullptr},
    {4, "LevelRs", 0, 1.0f, "Rear Right Level", &EffectTypes::level0, nullptr, 0, nullptr},
    {5, "WidthLsRs", 0, 0.5f, "Rear Width", &EffectTypes::percent200, nullptr, 0, nullptr},
    {6, "DownmixLsRs", 0, 1.0f, "Rear Downmix", &EffectTypes::onOff, "Mix Ls,Rs into L,R", 0, nullptr},
    {7, "LevelC", 0, 0.708f, "Center Level", &EffectTypes::level0, nullptr, 0, nullptr},
    {8, "DownmixC", 0, 1.0f, "Center Downmix ", &EffectTypes::onOff, "Mix C into L,R", 0, nullptr},
    {9, "LevelLFE", 0, 0.316f, "LFE Level", &EffectTypes::level0, nullptr, 0, nullptr},
    {10, "DownmixLFE", 0, 1.0f, "LFE Downmix", &EffectTypes::onOff, "Mix LFE into L,R", 0, nullptr},
    {11, "Output", 0, 0.5f, "Output", &EffectTypes::cutBoost20, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == SurroundDownmix::kParameterCount);

enum { L = 0, R = 1, Ls = 2, Rs = 3, C = 4, Lfe = 5 };

} // namespace

SurroundDownmix::SurroundDownmix(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* SurroundDownmix::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new SurroundDownmix(parent, streamInfo);
}

void SurroundDownmix::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void SurroundDownmix::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    auto level = [this](int32_t i) {
        const float x = unitValue(getParameter(i));
        return x * x * m_output;
    };
    switch (index) {
    case LevelL: m_target[GL] = level(index); break;
    case LevelR: m_target[GR] = level(index); break;
    case LevelLs: m_target[GLs] = level(index); break;
    case LevelRs: m_target[GRs] = level(index); break;
    case LevelC: m_target[GC] = level(index); break;
    case LevelLFE: m_target[GLfe] = level(index); break;
    case WidthLR: m_target[WF] = 0.5f - v; break;
    case WidthLsRs: m_target[WR] = 0.5f - v; break;
    case DownmixLsRs: m_rearDown = v >= 0.5f; break;
    case DownmixC: m_centreDown = v >= 0.5f; break;
    case DownmixLFE: m_lfeDown = v >= 0.5f; break;
    case Output:
        m_output = std::exp((v - 0.5f) * 4.605f);
        for (int32_t i : {LevelL, LevelR, LevelLs, LevelRs, LevelC, LevelLFE})
            derive(i);
        break;
    default: break;
    }
    m_changed = true;
}

bool SurroundDownmix::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_pending.clear();
    derive(Output); // the level gains need the output factor first
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    for (int k = 0; k < kValues; ++k)
        m_current[k] = m_target[k];
    m_changed = false;
    return true;
}

void SurroundDownmix::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs)
        return;
    for (int c = 0; c < 6; ++c)
        if (!inputs[c] || !outputs[c])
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
    float step[kValues] = {};
    if (m_changed) {
        m_changed = false;
        for (int k = 0; k < kValues; ++k) {
            step[k] = (m_target[k] - m_current[k]) * rampStep;
            if (std::fabs(step[k]) >= 1e-6f) {
                m_changed = true;
            } else {
                m_current[k] = m_target[k];
                step[k] = 0.0f;
            }
        }
    }
    float* in[6];
    float* out[6];
    for (int c = 0; c < 6; ++c) {
        in[c] = inputs[c] + offset;
        out[c] = outputs[c] + offset;
    }
    for (int32_t n = 0; n < frames; ++n) {
        for (int k = 0; k < kValues; ++k)
            m_current[k] += step[k];
        const float l = in[L][n], r = in[R][n], ls = in[Ls][n], rs = in[Rs][n], cIn = in[C][n], lfeIn = in[Lfe][n];
        const float c = cIn * m_current[GC];
        const float e = lfeIn * m_current[GLfe];
        out[C][n] = m_centreDown ? 0.0f : c;
        out[Lfe][n] = m_lfeDown ? 0.0f : e;
        const float y = (m_centreDown ? c : 0.0f) + (m_lfeDown ? e : 0.0f);
        const float d = (r - l) * m_current[WF];
        float oL = (l + d) * m_current[GL] + y;
        float oR = (r - d) * m_current[GR] + y;
        const float dr = (rs - ls) * m_current[WR];
        const float rearL = (ls + dr) * m_current[GLs], rearR = (rs - dr) * m_current[GRs];
        if (m_rearDown) {
            oL += rearL;
            oR += rearR;
        } else {
            out[Ls][n] = rearL;
            out[Rs][n] = rearR;
        }
        out[L][n] = oL;
        out[R][n] = oR;
    }
    if (m_lfeDown)
        *flags &= ~0x400000u;
    if (m_centreDown)
        *flags &= ~0x200000u;
    if (m_rearDown) {
        *flags &= ~0x100000u;
        std::memset(out[Ls], 0, sizeof(float) * static_cast<size_t>(frames));
        std::memset(out[Rs], 0, sizeof(float) * static_cast<size_t>(frames));
    }
}

} // namespace Vesk::Z6
