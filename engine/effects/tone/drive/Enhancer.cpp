#include "engine/effects/tone/drive/Enhancer.h"

#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

// The amounts show 0..12 "dB", but the value is used as its normalised number.
const vqParameterTypeFloat s_amount("%.1f", "dB", 0.0f, 12.0f);
const vqParameterTypeExp s_lowFreq(nullptr, "Hz", 40.0f, 640.0f);
const vqParameterTypeExp s_highFreq(nullptr, "Hz", 1000.0f, 10000.0f);
const vqParameterTypeString s_phase("+|-");

const vqParameterInfo kParameters[] = {
    {0, "LowGain", 0, 0.0f, "Low Gain", &s_amount, nullptr, 0, nullptr},
    {1, "LowFreq", 0, 0.5f, "Low Freq", &s_lowFreq, nullptr, 0, nullptr},
    {2, "HighGain", 0, 0.0f, "High Gain", &s_amount, nullptr, 0, nullptr},
    {3, "HighFreq", 0, 0.5f, "High Freq", &s_highFreq, nullptr, 0, nullptr},
    {4, "Harmonics", 0, 0.0f, "Harmonics", &s_amount, nullptr, 0, nullptr},
    {5, "HarmPhase", 0, 0.0f, "Harm. Phase", &s_phase, nullptr, 0, nullptr},
    {6, "Output", 0, 1.0f, "Output", &EffectTypes::level0, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == Enhancer::kParameterCount);

inline float highPart(const TwoPathAllpass& f) { return static_cast<float>(f.lastA - f.lastC); }

} // namespace

Enhancer::Enhancer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    for (int c = 0; c < 2; ++c) {
        twoPathAllpassInit(m_band[c]);
        twoPathAllpassInit(m_harmonics[c]);
    }
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* Enhancer::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new Enhancer(parent, streamInfo);
}

void Enhancer::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void Enhancer::derive(int32_t index)
{
    auto v = [this](int32_t i) { return unitValue(getParameter(i)); };
    m_changed = true;
    switch (index) {
    case LowGain: m_target[GBass] = 2.0f * v(LowGain) * v(LowGain); break;
    case LowFreq: m_bassCoefficient = warpedOnePole(s_lowFreq.toDisplayValue(v(LowFreq)) / sampleRate); break;
    case HighGain: m_target[GTreble] = 0.75f * v(HighGain) * v(HighGain); break;
    case HighFreq:
        m_trebleFrequency = s_highFreq.toDisplayValue(v(HighFreq)) / sampleRate;
        m_retune = true;
        break;
    case Harmonics:
    case HarmPhase:
        m_target[GHarmonics] = 2.0f * v(Harmonics) * v(Harmonics) * (v(HarmPhase) < 0.5f ? 2.0f : -2.0f);
        break;
    case Output: m_target[GOutput] = v(Output) * v(Output); break;
    default: break;
    }
}

void Enhancer::retune()
{
    for (TwoPathAllpass& h : m_harmonics)
        twoPathAllpassSetCutoff(h, 2.0f * m_trebleFrequency);
    m_trebleA = warpedOnePole(m_trebleFrequency);
    m_trebleK = 2.16f - 0.9f * m_trebleA * m_trebleA;
    m_retune = false;
}

bool Enhancer::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_pending.clear();
    for (int c = 0; c < 2; ++c) {
        twoPathAllpassInit(m_band[c]);
        twoPathAllpassSetCutoff(m_band[c], 1500.0f / sampleRate);
        twoPathAllpassInit(m_harmonics[c]);
        m_s1[c] = m_s2[c] = 0.0f;
    }
    m_u = m_t = 0.0f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    retune();
    std::copy(std::begin(m_target), std::end(m_target), m_value);
    m_changed = false;
    return true;
}

void Enhancer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            std::copy(std::begin(m_target), std::end(m_target), m_value);
            m_changed = false;
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    if (m_retune)
        retune();
    float step[kGlides] = {};
    bool gliding = false;
    if (m_changed) {
        m_changed = false;
        for (int g = 0; g < kGlides; ++g) {
            step[g] = (m_target[g] - m_value[g]) * rampStep;
            if (std::fabs(step[g]) >= 1e-6f) {
                m_changed = true;
            } else {
                m_value[g] = m_target[g];
                step[g] = 0.0f;
            }
        }
        gliding = m_changed;
    }
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    const float bc = m_bassCoefficient, a = m_trebleA, k = m_trebleK;
    for (int32_t i = 0; i < frames; ++i) {
        if (gliding)
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
        const float x[2] = {in[0][i] + 1e-8f, in[1][i] + 1e-8f};
        m_u = ((x[0] + x[1]) * m_value[GBass] - m_u) * bc + m_u;
        m_t = (m_u - m_t) * bc + m_t;
        const float bass = m_t - 0.15f * m_u;
        for (int c = 0; c < 2; ++c) {
            twoPathAllpassTick(m_band[c], x[c]);
            const float e = highPart(m_band[c]);
            // Half-wave rectified: only the positive half of the band makes harmonics.
            const float r = e > 1e-8f ? e * m_value[GHarmonics] : 1e-8f;
            twoPathAllpassTick(m_harmonics[c], r);
            const float h = highPart(m_harmonics[c]);
            const float s = (k * x[c] - m_s1[c]) * k - m_s2[c];
            m_s1[c] += a * s;
            m_s2[c] += a * m_s1[c];
            const float treble = (s - m_s1[c]) * m_value[GTreble];
            out[c][i] = (treble + (bass + x[c]) + h) * m_value[GOutput];
        }
    }
}

} // namespace Vesk::Z6
