#include "engine/effects/tone/drive/TubeDrive.h"

#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

// The curve's input scale 24 e^(2 - 4x) against the top's, as headroom: 34.7 dB over the range.
const vqParameterTypeFloat s_headroom("%+.1f", "dB", -34.743561f, 0.0f);

float outputGain(float x) { return std::exp((x - 0.5f) * 4.6f); }

} // namespace

const TubeDrive::Parameters& TubeDrive::parameters()
{
    constexpr auto drive = [](TubeDrive& m, float) { m.designDrive(); };
    static constexpr Parameters kList{
        Param(Drive, "Drive", "Drive", &EffectTypes::percent, 0.0f)
            .law(drive)
            .ownCurve("the curve's input gain (2 (x^3 + 0.5 x) Headroom + 0.072) H and the output's compensation of "
                      "it, shown 0 .. 100 %"),
        Param(Headroom, "Headroom", "Headroom", &s_headroom, 0.5f)
            .law([](TubeDrive& m, float x) {
                m.m_headroom = 24.0f * std::exp(2.0f - 4.0f * x);
                m.designDrive();
            })
            // The drive's share follows x as well.
            .applied([](TubeDrive&, float x) { return -gainInDecibels(std::exp(4.0f - 4.0f * x)); }),
        Param(Saturation, "Saturation", "Saturation", &EffectTypes::percent, 0.5f)
            .law([](TubeDrive& m, float x) {
                const float w = std::exp(9.9f - 4.38f * x) / m.sampleRate;
                const float c = warpedOnePole(w);
                m.m_target[GPre] = c;
                m.m_target[GDe] = (c * c * c * c + 0.25f - 0.862f * c * c * c + 0.4452f * c * c + 0.1599f * c) * c;
            })
            .ownCurve("the treble emphasis's corner e^(9.9 - 4.38 x) Hz, 20 kHz .. 250 Hz, shown 0 .. 100 %"),
        Param(Output, "Output", "Output", &EffectTypes::cutBoost20, 0.5f).law(drive).applied([](TubeDrive&, float x) {
            return gainInDecibels(outputGain(x));
        }),
    };
    return kList;
}

TubeDrive::TubeDrive(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo) {}

float TubeDrive::curve(float v)
{
    if (std::fabs(v) >= 2.0f)
        v = v < 0.0f ? -2.0f : 2.0f;
    return v + v * v * v * (0.002914f * v * v - 0.1025f);
}

void TubeDrive::setParameter(int32_t index, float value)
{
    DeclaredModule::setParameter(index, value);
    if (index == Headroom || index == Output) {
        // The drive's gains depend on both: it is set again, and the observer hears it.
        DeclaredModule::setParameter(Drive, getParameter(Drive));
    }
}

void TubeDrive::designDrive()
{
    const float a = valueOf(Drive);
    const float d = (a * a + 0.5f) * a + 0.072f;
    const float g = d >= 0.1f ? 0.5f - std::log10(d) : 0.15f / d;
    const float h = m_headroom;
    m_target[GOutput] = outputGain(valueOf(Output)) * (6.66667f / h) * g;
    m_target[GDrive] = ((2.0f * (d - 0.072f)) * valueOf(Headroom) + 0.072f) * h;
}

bool TubeDrive::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    for (int c = 0; c < 2; ++c) {
        m_pre[c] = m_de[c] = 0.0f;
        m_dc[c] = restLevel();
    }
    m_dcCoefficient = 250.0f / sampleRate;
    applyAll(); // Headroom's law designs the drive again with its H
    std::copy(std::begin(m_target), std::end(m_target), m_value);
    return true;
}

void TubeDrive::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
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
    // The input gain and its output compensation move in opposite directions (both follow H):
    // glided apart in even steps, the one rises most of its way while the other still
    // drives the curve hard, and the output bursts up to 20 dB above both settings. They
    // glide by even ratios instead, at the same pace, so their product passes straight from
    // one setting's to the other's. Both are positive.
    float ratio[2] = {1.0f, 1.0f};
    const bool scaled = step[GDrive] != 0.0f || step[GOutput] != 0.0f;
    if (scaled)
        for (int g : {GDrive, GOutput})
            if (step[g] != 0.0f)
                ratio[g] = std::pow(m_target[g] / m_value[g], rampStep);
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
        if (scaled) {
            m_value[GDrive] *= ratio[GDrive];
            m_value[GOutput] *= ratio[GOutput];
            m_value[GPre] += step[GPre];
            m_value[GDe] += step[GDe];
        } else {
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
        }
    }
}

} // namespace Vesk::Z6
