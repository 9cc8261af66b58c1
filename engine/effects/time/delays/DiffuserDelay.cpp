#include "engine/effects/time/delays/DiffuserDelay.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>

namespace Vesk::Z6 {

const char* const Diffused::kNoteNames =
    "1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4";

int32_t Diffused::noteStep(float value)
{
    if (!(value > 0.0f))
        return 0;
    return std::min(static_cast<int32_t>(16.0f * std::min(value, 1.0f) + 0.5f), kNoteCount - 1);
}

namespace {

const vqParameterTypeString s_notes(Diffused::kNoteNames);

const vqParameterInfo kParameters[] = {
    {0, "Mix", 0, 0.4f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
    {1, "Delay", 0, 0.4f, "Delay", &s_notes, nullptr, 0, nullptr},
    {2, "Fdbk", 0, 0.5f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {3, "HiDamp", 0, 0.35f, "High Damp", &EffectTypes::percent, nullptr, 0, nullptr},
    {4, "Diffusion", 0, 0.4f, "Diffusion", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == DiffuserDelay::kParameterCount);

// The longer tap to the left output, the shorter one to the right.
struct Plain {
    void operator()(float longer, float shorter, float xL, float xR, float wet, float dry, float& outL, float& outR)
    {
        outL = longer * wet + xL * dry;
        outR = shorter * wet + xR * dry;
    }
};

} // namespace

DiffuserDelay::DiffuserDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* DiffuserDelay::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new DiffuserDelay(parent, streamInfo);
}

void DiffuserDelay::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void DiffuserDelay::transportChanged(uint32_t, double) { derive(Delay); }

void DiffuserDelay::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    switch (index) {
    case Mix: m_line.setMix(v); break;
    case Delay:
        m_line.setTime(samplesPerQuarterNote(getStreamInfo(), sampleRate)
                           / Diffused::kNoteDivisors[Diffused::noteStep(v)],
                       sampleRate);
        break;
    case Fdbk: m_line.setFeedback(v); break;
    case HiDamp: m_line.setDamping(v, sampleRate); break;
    case Diffusion:
        m_line.setDiffusion(v);
        derive(Delay);
        break;
    default: break;
    }
}

bool DiffuserDelay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    if (!info)
        return true;
    m_line.prepare(sampleRate);
    tailSamples = m_line.length(); // the longest echo still reaches the output
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_line.settle();
    return true;
}

void DiffuserDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    Plain taps;
    m_line.process(*this, inputs, outputs, frames, flags, offset, taps);
}

} // namespace Vesk::Z6
