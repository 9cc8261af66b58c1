#include "engine/effects/time/Chorus.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/ModulationShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeSquared s_depth("%.2f", "ms", 0.0f, 24.0f);
const vqParameterTypeSquared s_preDelay("%.2f", "ms", 0.0f, 24.0f);
const vqParameterTypeString s_wave("Tri|Sine");

const vqParameterInfo kParameters[] = {
    {0, "Rate", 0, 0.5f, "Rate", &EffectTypes::lfoRate, nullptr, 0, nullptr},
    {1, "Depth", 0, 0.25f, "Depth", &s_depth, nullptr, 0, nullptr},
    {2, "PreDelay", 0, 0.5f, "Delay", &s_preDelay, nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.0f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {4, "LfoWave", 0, 1.0f, "LFO Wave", &s_wave, nullptr, 0, nullptr},
    {5, "LfoPhase", 0, 0.75f, "Offset", &EffectTypes::phaseDegrees, nullptr, 0, nullptr},
    {6, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == Chorus::kParameterCount);

float shape(float t, int32_t wave)
{
    if (t > 1.0f)
        t = 2.0f - t;
    return wave == 1 ? (3.0f - 2.0f * t) * t * t : t;
}

} // namespace

Chorus::Chorus(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* Chorus::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new Chorus(parent, streamInfo);
}

void Chorus::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void Chorus::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    if (index != Rate)
        m_dirty = true;
    switch (index) {
    case Rate: m_increment = EffectTypes::lfoRate.toDisplayValue(v) * 2.0f / sampleRate; break;
    case Depth: m_target[GDepth] = 24.0f * v * v * 0.001f * sampleRate; break;
    case PreDelay: m_target[GPreDelay] = 24.0f * v * v * 0.001f * sampleRate; break;
    case Feedback: m_target[GFeedback] = unitValue(getParameter(Mix)) < 0.01f ? 0.0f : v * 0.245f; break;
    case LfoWave: m_wave = s_wave.toStep(v); break;
    case LfoPhase: m_target[GOffset] = 2.0f * v + 1.0f; break;
    case Mix:
        m_target[GDry] = 1.0f - v * v;
        m_target[GWet] = 0.5f * v - 0.25f * v * v;
        derive(Feedback); // its zero rule depends on the mix
        break;
    default: m_dirty = true; break;
    }
}

bool Chorus::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_length = std::max(static_cast<int32_t>(sampleRate * 0.05f), 4);
    m_line.resize(m_length, 3);
    for (int g : {GDry, GDepth, GPreDelay, GOffset})
        m_value[g] = m_target[g];
    m_value[GWet] = 0.0f; // wet and feedback fade in
    m_value[GFeedback] = 0.0f;
    m_write = 0;
    m_phase = 0.0f;
    m_smooth[0] = m_smooth[1] = 0.0f;
    m_dirty = true;
    return true;
}

void Chorus::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    if (!Modulation::beginBlock(*this, flags, frames, m_dirty))
        return;

    float step[kGlides] = {};
    const bool gliding = m_dirty;
    if (m_dirty) {
        m_dirty = false;
        for (int g = 0; g < kGlides; ++g) {
            step[g] = (m_target[g] - m_value[g]) * rampStep;
            const bool slow = g == GDepth || g == GPreDelay;
            if (std::fabs(step[g]) >= 1e-6f) {
                if (!slow)
                    m_dirty = true;
            } else {
                m_value[g] = m_target[g];
                step[g] = 0.0f;
            }
        }
        step[GDepth] *= 0.5f;
        step[GPreDelay] *= 0.25f;
        for (int g : {GDepth, GPreDelay})
            if (std::fabs(m_target[g] - m_value[g]) > 0.001f * m_value[g] + 0.1f)
                m_dirty = true;
    }
    float* line = m_line.data;
    const int32_t n = m_length;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float leftPhase = 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        if (gliding)
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
        m_phase += m_increment;
        float pl = m_phase + m_value[GOffset];
        while (pl > 2.0f)
            pl -= 2.0f;
        // At 2 itself too: a step under half the float spacing there (the slowest rates at
        // 176.4 kHz and up) would otherwise leave the phase at 2 for good.
        while (m_phase >= 2.0f)
            m_phase -= 2.0f;
        leftPhase = pl;
        // The taps stay inside the line whatever the glides do.
        const float maximum = static_cast<float>(n - 2);
        const float dL = std::clamp(m_value[GDepth] * shape(pl, m_wave) + m_value[GPreDelay], 0.0f, maximum);
        const float tapL = Modulation::tapPair(line, n, m_write, dL);
        const float sl = Modulation::emphasis(m_smooth[0], tapL);
        float pr = m_value[GOffset] + pl;
        while (pr > 2.0f)
            pr -= 2.0f;
        const float dR = std::clamp(m_value[GDepth] * shape(pr, m_wave) + m_value[GPreDelay], 0.0f, maximum);
        const float tapR = Modulation::tapPair(line, n, m_write, dR);
        const float sr = Modulation::emphasis(m_smooth[1], tapR);
        if (--m_write < 0) {
            m_write = n - 1;
            line[n] = line[0];
            line[n + 1] = line[1];
            line[n + 2] = line[2];
        }
        const float xl = inL[i], xr = inR[i];
        outL[i] = xl * m_value[GDry] + sl;
        outR[i] = xr * m_value[GDry] + sr;
        line[m_write] = (tapL + tapR) * m_value[GFeedback] + (xl + xr) * m_value[GWet] + 1e-8f;
    }
    m_leftPhase.store(leftPhase, std::memory_order_relaxed);
    Modulation::endBlock(*this, *flags, outL, outR, frames);
}

const void* Chorus::getData(int32_t id, int32_t* length)
{
    if (id == kLfoTag) {
        m_lfoAnswer = m_leftPhase.load(std::memory_order_relaxed) > 1.0f ? 1.0f : 0.0f;
        *length = 4;
        return &m_lfoAnswer;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
