#include "engine/effects/time/delays/DiffusorDelayMKII.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/delays/DelayShared.h"
#include "engine/effects/time/delays/DiffuserDelay.h"

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_notes(Diffused::kNoteNames);
const vqParameterTypeSquared s_time("%.0f", "ms", 1.0f, 1000.0f);

const vqParameterInfo kParameters[] = {
    {0, "Mix", 0, 0.4f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {2, "Delay", 0, 0.4f, "Delay", &s_time, nullptr, 0, nullptr},
    {3, "Fdbk", 0, 0.5f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {4, "HiDamp", 0, 0.35f, "High Damp", &EffectTypes::percent, nullptr, 0, nullptr},
    {5, "LoCut", 0, 0.0f, "Low Cut", &EffectTypes::lowFrequency, nullptr, 0, nullptr},
    {6, "Pan", 0, 0.5f, "Pan", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {7, "Width", 0, 1.0f, "Width", &EffectTypes::percent, nullptr, 0, nullptr},
    {8, "Diffusion", 0, 0.4f, "Diffusion", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == DiffusorDelayMKII::kParameterCount);

} // namespace

DiffusorDelayMKII::DiffusorDelayMKII(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_syncedDelay(kParameters[Delay])
{
    m_syncedDelay.type = &s_notes;
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* DiffusorDelayMKII::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new DiffusorDelayMKII(parent, streamInfo);
}

const vqParameterInfo* DiffusorDelayMKII::getParameterInfo(int32_t index)
{
    if (index == Delay && getParameter(Sync) >= 0.5f)
        return &m_syncedDelay;
    return Z6Effect::getParameterInfo(index);
}

void DiffusorDelayMKII::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void DiffusorDelayMKII::transportChanged(uint32_t, double) { derive(Delay); }

void DiffusorDelayMKII::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    switch (index) {
    case Mix: m_line.setMix(v); break;
    case Sync:
        m_sync = v >= 0.5f;
        derive(Delay);
        break;
    case Delay: {
        const double t = m_sync ? samplesPerQuarterNote(getStreamInfo(), sampleRate)
                                      / Diffused::kNoteDivisors[Diffused::noteStep(v)]
                                : (1.0 + 999.0 * v * v) * sampleRate * 0.001;
        m_line.setTime(t, sampleRate);
        break;
    }
    case Fdbk: m_line.setFeedback(v); break;
    case HiDamp: m_line.setDamping(v, sampleRate); break;
    case LoCut: m_taps.coefficient = Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(v) / sampleRate); break;
    case Pan:
        m_taps.gainL = v > 0.5f ? 2.0f - 2.0f * v : 1.0f;
        m_taps.gainR = v > 0.5f ? 1.0f : 2.0f * v;
        break;
    case Width: m_taps.width = v; break;
    case Diffusion:
        m_line.setDiffusion(v);
        derive(Delay);
        break;
    default: break;
    }
}

bool DiffusorDelayMKII::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    if (info) {
        m_line.prepare(sampleRate);
        tailSamples = m_line.length(); // the longest echo still reaches the output
        m_pending.clear();
        for (int32_t i = 0; i < kParameterCount; ++i)
            derive(i);
    }
    m_taps.hX = m_taps.hY = 0.0f;
    m_line.settle();
    return true;
}

void DiffusorDelayMKII::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    m_line.process(*this, inputs, outputs, frames, flags, offset, m_taps);
}

} // namespace Vesk::Z6
