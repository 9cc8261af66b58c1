#include "engine/effects/tone/drive/TubeDrive.h"

#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeFloat s_headroom("%+.1f", "dB", -30.0f, 0.0f);

const vqParameterInfo kParameters[] = {
    {0, "Drive", 0, 0.0f, "Drive", &EffectTypes::percent, nullptr, 0, nullptr},
    {1, "Headroom", 0, 0.5f, "Headroom", &s_headroom, nullptr, 0, nullptr},
    {2, "Saturation", 0, 0.5f, "Saturation", &EffectTypes::percent, nullptr, 0, nullptr},
    {3, "Output", 0, 0.5f, "Output", &EffectTypes::cutBoost20, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == TubeDrive::kParameterCount);

} // namespace

TubeDrive::TubeDrive(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* TubeDrive::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new TubeDrive(parent, streamInfo);
}

float TubeDrive::curve(float v)
{
    if (std::fabs(v) >= 2.0f)
        v = v < 0.0f ? -2.0f : 2.0f;
    return v + v * v * v * (0.002914f * v * v - 0.1025f);
}

void TubeDrive::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
    if (index == Headroom || index == Output) {
        // The drive's gains depend on both: it is set again, and the observer hears it.
        vqDSP::setParameter(Drive, getParameter(Drive));
        m_pending.mark(Drive);
    }
}

void TubeDrive::derive(int32_t index)
{
    auto v = [this](int32_t i) { return unitValue(getParameter(i)); };
    switch (index) {
    case Drive: {
        const float a = v(Drive);
        const float d = (a * a + 0.5f) * a + 0.072f;
        const float g = d >= 0.1f ? 0.5f - std::log10(d) : 0.15f / d;
        const float h = m_headroom;
        m_target[GOutput] = std::exp((v(Output) - 0.5f) * 4.6f) * (6.66667f / h) * g;
        m_target[GDrive] = ((2.0f * (d - 0.072f)) * v(Headroom) + 0.072f) * h;
        break;
    }
    case Headroom: m_headroom = 24.0f * std::exp(2.0f - 4.0f * v(Headroom)); break;
    case Saturation: {
        const float w = std::exp(9.9f - 4.38f * v(Saturation)) / sampleRate;
        const float c = warpedOnePole(w);
        m_target[GPre] = c;
        m_target[GDe] = (c * c * c * c + 0.25f - 0.862f * c * c * c + 0.4452f * c * c + 0.1599f * c) * c;
        break;
    }
    default: break;
    }
}

bool TubeDrive::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_pending.clear();
    for (int c = 0; c < 2; ++c) {
        m_pre[c] = m_de[c] = 0.0f;
        m_dc[c] = restLevel();
    }
    m_dcCoefficient = 250.0f / sampleRate;
    derive(Headroom);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    std::copy(std::begin(m_target), std::end(m_target), m_value);
    return true;
}

void TubeDrive::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Headroom first: the drive's gains are derived from it.
    bool drive = false;
    m_pending.take([&](int32_t i) {
        if (i == Drive)
            drive = true;
        else
            derive(i);
    });
    if (drive)
        derive(Drive);
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            std::copy(std::begin(m_target), std::end(m_target), m_value);
            m_dc[0] = m_dc[1] = restLevel();
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    float step[kGlides];
    for (int g = 0; g < kGlides; ++g) {
        step[g] = (m_target[g] - m_value[g]) * rampStep;
        if (std::fabs(step[g]) < 1e-6f) {
            m_value[g] = m_target[g];
            step[g] = 0.0f;
        }
    }
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const float x = in[c][i] + 1e-8f;
            m_pre[c] += (x - m_pre[c]) * m_value[GPre];
            const float y = curve(((x - m_pre[c]) * 3.0f + x) * m_value[GDrive] - 0.22f);
            m_dc[c] += (y - m_dc[c]) * m_dcCoefficient;
            const float z = (y - m_dc[c]) * m_value[GOutput];
            m_de[c] += (z - m_de[c]) * m_value[GDe];
            out[c][i] = z - (z - m_de[c]) * 0.75f;
        }
        for (int g = 0; g < kGlides; ++g)
            m_value[g] += step[g];
    }
}

} // namespace Vesk::Z6
