#include "engine/effects/time/VintageTremolo.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_divisions(kLfoDivisionNames);
const vqParameterTypeString s_shape("Sine|Square");
const vqParameterTypeString s_mode("Trem|Pan");
const vqParameterTypeExp s_rate("%.2f", "Hz", 0.25f, 13.0f);

const vqParameterInfo kParameters[] = {
    {0, "Depth", 0, 0.75f, "Depth", &EffectTypes::percent, nullptr, 0, nullptr},
    {1, "Sync", 0, 0.0f, "Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {2, "Rate", 0, 0.78f, "Rate", &s_rate, nullptr, 0, nullptr},
    {3, "Shape", 0, 1.0f, "Shape", &s_shape, nullptr, 0, nullptr},
    {4, "SyncPhase", 0, 0.5f, "Sync Phase", &EffectTypes::phaseDegrees, nullptr, 0, nullptr},
    {5, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == VintageTremolo::kParameterCount);

} // namespace

VintageTremolo::VintageTremolo(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_syncedRate(kParameters[Rate])
{
    m_syncedRate.type = &s_divisions;
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* VintageTremolo::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new VintageTremolo(parent, streamInfo);
}

const vqParameterInfo* VintageTremolo::getParameterInfo(int32_t index)
{
    if (index == Rate && getParameter(Sync) >= 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

void VintageTremolo::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void VintageTremolo::updateIncrement()
{
    const float v = unitValue(getParameter(Rate));
    m_cyclesPerBeat = kLfoDivisionCyclesPerBeat[lfoDivisionStep(v)];
    if (m_synced)
        m_increment = quarterNotesPerSample(getStreamInfo(), sampleRate) * m_cyclesPerBeat;
    else
        m_increment = 0.25 * std::exp(3.95124 * v) / sampleRate;
}

void VintageTremolo::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    switch (index) {
    case Depth: m_depth = v; break;
    case Sync:
        m_synced = v >= 0.5f;
        derive(Rate);
        break;
    case Rate: {
        updateIncrement();
        const float fs = sampleRate;
        if (m_modeOffset == 0.0) {
            m_rise = 1.0f - std::exp(-60.3f / fs);
            m_duty = 0.58f;
            m_fall = 1.0f - std::exp(-16.4f / fs);
        } else {
            m_rise = 1.0f - std::exp(-std::exp(1.6f * v + 3.6f) / fs);
            m_duty = 0.15f * v * v + 0.57f;
            m_fall = 1.0f - std::exp(-std::exp(2.0f * v + 2.8f) / fs);
        }
        break;
    }
    case Shape: m_square = v >= 0.5f; break;
    case SyncPhase: m_syncOffset = v >= 0.5f ? 1.5 - v : 0.5 - v; break;
    case Mode:
        m_modeOffset = v >= 0.5f ? 0.5 : 0.0;
        derive(Rate);
        break;
    default: break;
    }
}

void VintageTremolo::transportChanged(uint32_t, double) { updateIncrement(); }

bool VintageTremolo::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_gain[0] = m_gain[1] = 1.0f;
    m_phase = 1.0;
    m_sineDepth = 1.3f * m_depth;
    return true;
}

void VintageTremolo::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    const bool inputSilent = (*flags & ProcessFlag::InputSilent) != 0;
    if (inputSilent && tailCounter <= 0) {
        *flags |= ProcessFlag::OutputSilent;
        if (!m_synced) {
            m_phase += frames * m_increment;
            m_phase -= std::floor(m_phase);
        }
        m_gain[0] = m_gain[1] = 1.0f;
        m_sineDepth = 1.3f * m_depth; // a depth set in the silence is there when the sound comes back
        return;
    }
    if (inputSilent)
        tailCounter -= frames;
    else
        tailCounter = tailSamples;
    *flags &= ~ProcessFlag::OutputSilent;

    if (m_synced) {
        const double p = positionInBar(getStreamInfo()) * m_cyclesPerBeat + m_syncOffset;
        m_phase = p - std::floor(p);
    }
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    if (m_square) {
        const float low = std::max(1.0f - m_depth * m_depth, 0.00000001f);
        for (int32_t n = 0; n < frames; ++n) {
            m_phase += m_increment;
            if (m_phase > 1.0)
                m_phase -= 1.0;
            double right = m_phase + m_modeOffset;
            if (right > 1.0)
                right -= 1.0;
            const double p[2] = {m_phase, right};
            for (int c = 0; c < 2; ++c) {
                float& g = m_gain[c];
                if (p[c] >= m_duty)
                    g += (low - g) * m_fall;
                else
                    g += (1.0f - g) * m_rise;
                out[c][n] = g * g * in[c][n];
            }
        }
    } else {
        float ramp = (1.3f * m_depth - m_sineDepth) * rampStep;
        if (std::fabs(ramp) < 0.000001f) {
            m_sineDepth = 1.3f * m_depth;
            ramp = 0.0f;
        }
        for (int32_t n = 0; n < frames; ++n) {
            m_phase += m_increment;
            if (m_phase > 1.0)
                m_phase -= 1.0;
            double right = m_phase + m_modeOffset;
            if (right > 1.0)
                right -= 1.0;
            const double p[2] = {m_phase, right};
            for (int c = 0; c < 2; ++c) {
                const float x = static_cast<float>(2.0 * p[c] - 1.0);
                const float wave = x - x * x * x + 0.3849f;
                const float target = 1.0f - wave * m_sineDepth;
                m_gain[c] += (target - m_gain[c]) * 0.003f;
                out[c][n] = m_gain[c] * in[c][n];
            }
            m_sineDepth += ramp;
        }
    }
    *flags &= ~ProcessFlag::OutputSilent;
    reloadTailWhileHeard(*flags, out, 2, frames);
}

} // namespace Vesk::Z6
