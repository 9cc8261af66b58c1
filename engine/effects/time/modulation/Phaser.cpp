#include "engine/effects/time/modulation/Phaser.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/ModulationShared.h"
#include "engine/effects/time/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_divisions(kLfoDivisionNames);
const vqParameterTypeExp s_centre(nullptr, "Hz", 100.0f, 10000.0f);
const vqParameterTypeString s_poles("2|4|6|8");

const vqParameterInfo kParameters[] = {
    {0, "Sync", 0, 0.0f, "Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {1, "Rate", 0, 0.5f, "Rate", &EffectTypes::lfoRate, nullptr, 0, nullptr},
    {2, "Depth", 0, 0.5f, "Depth", &EffectTypes::percent, nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {4, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowFrequency, "Reduce bass boost caused by feedback", 0, nullptr},
    {5, "Centre", 0, 0.5f, "Center", &s_centre, "Centre frequency for Depth control", 0, nullptr},
    {6, "Poles", 0, 0.666667f, "Poles", &s_poles, "Each pair of poles produces one notch", 2, nullptr},
    {7, "LfoWave", 0, 0.0f, "LFO Wave", &EffectTypes::percent, "Adjust from Triangle to Sine wave modulation", 0,
     nullptr},
    {8, "Offset", 0, 0.5f, "Offset", &EffectTypes::phaseDegrees, "LFO phase offset between left/right channels", 0,
     nullptr},
    {9, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == Phaser::kParameterCount);

constexpr float kLowestCoefficient = -0.99f;

// count first-order allpass stages: memory[0] is the input memory, memory[1..count] the
// stage memories; each stage's output memory is the next stage's input memory.
inline float stages(float* memory, int32_t count, float c, float x)
{
    float in = x;
    for (int32_t k = 1; k <= count; ++k) {
        const float y = c * (memory[k] - in) + memory[k - 1];
        memory[k - 1] = in;
        in = y;
    }
    memory[count] = in;
    return in;
}

} // namespace

Phaser::Phaser(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_syncedRate(kParameters[Rate])
{
    m_syncedRate.type = &s_divisions;
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* Phaser::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new Phaser(parent, streamInfo);
}

const vqParameterInfo* Phaser::getParameterInfo(int32_t index)
{
    if (index == Rate && getParameter(Sync) > 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

void Phaser::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void Phaser::updateIncrement()
{
    const float v = unitValue(getParameter(Rate));
    const double n = m_period;
    if (m_synced) {
        m_syncFactor = 2.0 * kLfoDivisionCyclesPerBeat[lfoDivisionStep(v)];
        m_syncOffset = m_syncFactor * v;
        m_increment = n * m_syncFactor * quarterNotesPerSample(getStreamInfo(), sampleRate);
    } else {
        m_increment = 2.0 * n * EffectTypes::lfoRate.toDisplayValue(v) / sampleRate;
    }
}

void Phaser::derive(int32_t index)
{
    auto v = [this](int32_t i) { return unitValue(getParameter(i)); };
    const float a = v(index);
    switch (index) {
    case Sync:
        m_synced = a > 0.5f;
        updateIncrement();
        break;
    case Rate: updateIncrement(); break;
    case Depth:
    case Centre:
        m_span = 4.605f * v(Depth);
        m_base = std::log(6.2831855f / sampleRate) + 4.605f + (4.605f - m_span) * v(Centre);
        break;
    case Feedback:
    case LowCut: {
        m_lowCut = warpedOnePole(EffectTypes::lowFrequency.toDisplayValue(v(LowCut)) / sampleRate);
        // The low cut passes the top of the band at 2 / (2 - k), above unity, and the chain
        // passes everything at unity: the feedback stays where the loop's gain is below 1,
        // which the upper low cuts pass at rates below about 40 kHz.
        m_target[GFeedback] = std::min(0.92f * v(Feedback), 0.99f * (1.0f - 0.5f * m_lowCut));
        break;
    }
    case Poles: m_poles = s_poles.toStep(a); break;
    case LfoWave: m_morph = 2.0f * a; break;
    case Offset: m_offsetTarget = 2.0f * a + 1.0f; break;
    case Mix:
        m_target[GMix] = a;
        m_target[GDry] = 1.0f - a * a;
        m_target[GWet] = 2.0f * a - a * a;
        break;
    default: break;
    }
}

void Phaser::transportChanged(uint32_t, double) { updateIncrement(); }

bool Phaser::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_pending.clear();
    m_period = std::max(static_cast<int32_t>(sampleRate * 0.00036281178f), 1);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    std::copy(std::begin(m_target), std::end(m_target), m_value);
    m_offset = m_offsetTarget;
    m_countdown = 1;
    m_phase = 0.0;
    m_channels[0] = m_channels[1] = Channel{};
    return true;
}

float Phaser::shape(float q) const
{
    const float p = std::fabs(q);
    if (m_morph < 1.0f)
        return p + (p - p * p) * m_morph;
    const float r = 2.0f * p - p * p;
    return r + (r * r - r) * (m_morph - 1.0f);
}

double Phaser::hostPhase() const
{
    double h = std::fmod(positionInBar(getStreamInfo()) * m_syncFactor + m_syncOffset, 2.0);
    if (h < 0.0)
        h += 2.0;
    return h - 1.0;
}

void Phaser::control(double increment)
{
    m_phase += increment;
    if (m_phase > 1.0)
        m_phase -= 2.0;
    const float n = static_cast<float>(m_period);
    // The coefficient 1 - 2 pi f / rate of the upper break frequencies passes -1, where the
    // allpass stages run away, at rates below about 31 kHz: it stops just short of it.
    const float left = std::exp(m_span * shape(static_cast<float>(m_phase)) + m_base);
    m_channels[0].step = (std::max(1.0f - left, kLowestCoefficient) - m_channels[0].coefficient) / n;
    m_offset += (m_offsetTarget - m_offset) * static_cast<float>(m_increment) * 4.0f;
    float r = m_offset + static_cast<float>(m_phase);
    while (r > 1.0f)
        r -= 2.0f;
    const float right = std::exp(m_span * shape(r) + m_base);
    m_channels[1].step = (std::max(1.0f - right, kLowestCoefficient) - m_channels[1].coefficient) / n;
}

void Phaser::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (!Modulation::beginBlock(*this, flags, frames, false)) {
        std::copy(std::begin(m_target), std::end(m_target), m_value);
        m_offset = m_offsetTarget;
        if (m_synced) {
            m_phase = hostPhase();
        } else {
            // Per control update, as the running LFO counts it.
            m_phase += frames * m_increment;
            while (m_phase > 1.0)
                m_phase -= 2.0;
        }
        return;
    }
    double increment = m_increment;
    if (m_synced) {
        double h = hostPhase();
        const double c = m_phase;
        if (c >= 0.0 && h < c - 1.0)
            h += 2.0;
        else if (c < 0.0 && h > c + 1.0)
            h -= 2.0;
        increment += (h - c) * 4.0 * m_period / sampleRate;
    }
    const bool twoChains = m_poles < 2;
    float step[kGlides] = {};
    for (int g = 0; g < kGlides; ++g) {
        if (g == GMix && !twoChains)
            continue;
        step[g] = (m_target[g] - m_value[g]) * rampStep;
        if (std::fabs(step[g]) < 1e-6f) {
            m_value[g] = m_target[g];
            step[g] = 0.0f;
        }
    }
    const int32_t chain = 2 * (m_poles + 1); // stages of one chain: 2, 4, 6 or 8
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        for (Channel& c : m_channels)
            c.coefficient += c.step;
        if (--m_countdown <= 0) {
            m_countdown = m_period;
            control(increment);
        }
        for (int ch = 0; ch < 2; ++ch) {
            Channel& c = m_channels[ch];
            const float x = in[ch][i];
            float b;
            if (twoChains) {
                const float a = stages(c.memory, chain, c.coefficient, x + 1e-8f);
                const float mid = x + (a - x) * m_value[GMix];
                b = stages(c.memory + chain + 1, chain, c.coefficient, mid + m_value[GFeedback] * c.feedback);
                out[ch][i] = b * m_value[GWet] + mid * m_value[GDry];
            } else {
                b = stages(c.memory, chain, c.coefficient, x + 1e-8f + m_value[GFeedback] * c.feedback);
                out[ch][i] = b * m_value[GWet] + x * m_value[GDry];
            }
            c.feedback = b - c.low;
            c.low += (b - c.low) * m_lowCut;
        }
        for (int g = 0; g < kGlides; ++g)
            m_value[g] += step[g];
    }
    if (!twoChains)
        m_value[GMix] = m_target[GMix];
    // Memories the pole count leaves idle start clean when it changes.
    const int32_t used = twoChains ? 2 * chain + 2 : chain + 1;
    for (Channel& c : m_channels)
        std::fill(c.memory + used, c.memory + 10, 0.0f);
}

} // namespace Vesk::Z6
