#include "engine/effects/tone/reference/TuningReference.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/PartRecord.h"

#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeInt s_reference("%d", "Hz", 400, 80, 10);
const vqParameterTypeNote s_note("%s%d", nullptr, 0, 127, 12);

const vqParameterInfo kParameters[] = {
    {0, "Reference", 0, 0.5f, "Reference", &s_reference, nullptr, 0, nullptr},
    {1, "Note", 0, 0.5433f, "Note", &s_note, nullptr, 0, nullptr},
    {2, "Level", 0, 0.5f, "Level", &EffectTypes::level0, nullptr, 0, nullptr},
    {3, "On", 0, 0.0f, "Tone", &EffectTypes::onOff, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == TuningReference::kParameterCount);

} // namespace

TuningReference::TuningReference(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* TuningReference::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new TuningReference(parent, streamInfo);
}

void TuningReference::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

bool TuningReference::setData(int32_t id, const void*, int32_t)
{
    if (id != PartTag::StopAndClear)
        return false;
    setParameter(On, 0.0f);
    return true;
}

void TuningReference::derive(int32_t index)
{
    switch (index) {
    case Reference:
    case Note: {
        const int32_t r = s_reference.toStep(unitValue(getParameter(Reference)));
        const int32_t n = s_note.toStep(unitValue(getParameter(Note)));
        const float f = static_cast<float>(r) * std::exp(static_cast<float>(n - 69) * 0.057762265f);
        m_increment = 2.0f * f / sampleRate;
        break;
    }
    case Level:
    case On: {
        const float level = unitValue(getParameter(Level));
        m_target = unitValue(getParameter(On)) >= 0.5f ? 1.3f * level * level : 0.0f;
        break;
    }
    default: break;
    }
}

bool TuningReference::prepare(veskPlugin::vqStreamInfo* info)
{
    // The rate is refreshed here too, so a new sample rate keeps the pitch.
    Z6Effect::prepare(info);
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_level = 0.0f;
    m_phase = 0.0f;
    return true;
}

void TuningReference::process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames <= 0 || offset < 0 || !outputs || !outputs[0] || !outputs[1])
        return;
    if (m_target + m_level < 1e-8f) {
        if (!(*flags & ProcessFlag::InputSilent))
            *flags &= ~ProcessFlag::OutputSilent;
        return;
    }
    const float a = m_increment, ramp = rampStep, target = m_target;
    // Cubic below 0.01 fs, a sine of the same peak above 0.06 fs, a blend between.
    const float c = a > 0.12f ? 1.0f : (a - 0.02f) * 10.0f;
    const float w = a < 0.02f ? 0.0f : c * (2.0f - c);
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    float x = m_phase, level = m_level;
    for (int32_t n = 0; n < frames; ++n) {
        x += a;
        if (x > 1.0f)
            x -= 2.0f;
        const float p = x - x * x * x;
        float s = p;
        if (w > 0.0f)
            s = (0.385f * std::sin(3.14159265f * x) - p) * w + p;
        s *= level;
        level += (target - level) * ramp;
        left[n] += s;
        right[n] += s;
    }
    m_phase = x;
    m_level = level;
    *flags &= ~ProcessFlag::OutputSilent;
}

} // namespace Vesk::Z6
