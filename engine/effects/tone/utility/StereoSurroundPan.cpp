#include "engine/effects/tone/utility/StereoSurroundPan.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_rearOrder("LR|RL");
const vqParameterTypeString s_auto("Off|Left|Right");
const vqParameterTypeString s_tempo(Surround::kTempoNames);

const vqParameterInfo kParameters[] = {
    {0, "InputWidth", 0, 0.5f, "Input Width", &EffectTypes::percent, nullptr, 0, nullptr},
    {1, "LeftRight", 0, 0.5f, "Left to Right Position", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {2, "FrontRear", 0, 0.5f, "Front to Rear Position", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {3, "Center", 0, 1.0f, "Center Level", &EffectTypes::percent, nullptr, 0, nullptr},
    {4, "Divergence", 0, 1.0f, "Divergence", &EffectTypes::percent, nullptr, 0, nullptr},
    {5, "RearOrder", 0, 0.0f, "Rear Channel Order", &s_rearOrder, nullptr, 0, nullptr},
    {6, "LFELevel", 0, 0.0f, "LFE Level", &EffectTypes::level12, nullptr, 0, nullptr},
    {7, "Rotate", 0, 0.5f, "Rotate", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {8, "Auto", 0, 0.0f, "Auto", &s_auto, nullptr, 0, nullptr},
    {9, "Sync", 0, 0.0f, "Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {10, "Rate", 0, 0.5f, "Rate", &EffectTypes::lfoRate, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == StereoSurroundPan::kParameterCount);

enum { L = 0, R = 1, Ls = 2, Rs = 3, C = 4 };
constexpr double kK = 6.2166061; // e^K is about 501

} // namespace

StereoSurroundPan::StereoSurroundPan(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_syncedRate(kParameters[Rate])
{
    m_syncedRate.type = &s_tempo;
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* StereoSurroundPan::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new StereoSurroundPan(parent, streamInfo);
}

const vqParameterInfo* StereoSurroundPan::getParameterInfo(int32_t index)
{
    if (index == Rate && getParameter(Sync) >= 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

void StereoSurroundPan::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void StereoSurroundPan::transportChanged(uint32_t, double)
{
    if (m_clock.sync) {
        notifyObserver(vqObserver::KindParameter, Rate, getParameter(Rate));
        derive(Rate);
    }
}

void StereoSurroundPan::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    switch (index) {
    case InputWidth: m_width = 100.0f * v; break;
    case LeftRight: m_lr = (v - 0.5f) * 200.0f; break;
    case FrontRear: m_fr = (v - 0.5f) * 200.0f; break;
    case Center: m_centre = 100.0f * v; break;
    case Divergence: m_divergence = v; break;
    case RearOrder: m_rearSwap = s_rearOrder.toStep(v) != 0; break;
    case LFELevel: m_lfe = 2.0f * v * v; break;
    case Rotate: m_rotation = (v - 0.5f) * 200.0f; break;
    case Auto: {
        const int32_t step = s_auto.toStep(v);
        m_direction = step == 1 ? -0.5f : step == 2 ? 0.5f : 0.0f;
        break;
    }
    case Sync:
        m_clock.sync = v >= 0.5f;
        derive(Rate);
        break;
    case Rate: m_clock.setRate(v, getStreamInfo(), sampleRate); break;
    default: break;
    }
}

void StereoSurroundPan::buildMatrix(bool immediate)
{
    const float W = m_width, LR = m_lr;
    // Spread of each input's images, from the width and the left-right position.
    const float d0 = 50.0f * std::fabs(std::min(W + std::fabs(LR), 100.0f) / 100.0f - 1.0f);
    const float eR = std::min(d0 + std::max(LR, 0.0f), 100.0f);
    const float eL = std::min(d0 + std::max(-LR, 0.0f), 100.0f);
    const float s = eL + eR;
    const auto r1 = static_cast<float>(0.5 + 0.001 * (std::exp(kK * std::max(1.0 - s / 100.0, 0.0)) - 1.0));
    const auto A2 = static_cast<float>(std::exp(kK * (1.0 - (std::min(std::max(s, 50.0f), 100.0f) - 50.0) * 0.02)));
    const auto A3 = static_cast<float>(std::exp(kK * W / 100.0));
    const float fr = m_fr * 0.005f + 0.5f;
    const float gB = Surround::weight(fr) * r1;
    const float gA = std::min(std::max(0.00025f * (A3 + A2 - 2.0f) + 0.00000050000006f * (A3 - 1.0f) * (A2 - 1.0f)
                                           + 0.125f + 0.5f * r1,
                                       0.5f),
                              1.0f)
                     * Surround::weight(1.0f - fr);
    float u = m_rotation * 0.01f;
    if (m_direction != 0.0f)
        u += (m_clock.phase + 1.0f) * m_direction;
    else
        m_clock.phase = 1.0f;
    // Two images per input on the circle (positions in turns: L 0, C 0.2, R 0.4, Rs 0.6,
    // Ls 0.8); an input's gains to the speakers are the sums of its images' weights.
    const float positions[2][2] = {{u + 0.004f * eR, u - 0.2f - 0.002f * eR},
                                   {u + 0.4f - 0.004f * eL, u + 0.6f + 0.002f * eL}};
    float G[2][5];
    for (int input = 0; input < 2; ++input) {
        float a[5], b[5];
        Surround::panOnCircle(positions[input][0], gA, a);
        Surround::panOnCircle(positions[input][1], gB, b);
        for (int ch = 0; ch < 5; ++ch) {
            const int k = Surround::kCircle[ch];
            G[input][ch] = a[k] + b[k];
        }
    }
    const float Fc = 1.0f - m_centre / 100.0f;
    const float Gc = Surround::weight(Fc), Hc = Surround::weight(1.0f - 0.5008f * Fc);
    for (auto& g : G) {
        g[L] += Hc * g[C];
        g[R] += Hc * g[C];
        g[C] *= Gc;
        if (m_rearSwap)
            std::swap(g[Ls], g[Rs]);
        for (float& x : g)
            x = m_divergence * x + (1.0f - m_divergence) * 0.5f;
    }
    const float inverse = 1.0f / static_cast<float>(m_clock.interval);
    for (int input = 0; input < 2; ++input)
        for (int ch = 0; ch < 5; ++ch) {
            if (immediate) {
                m_gain[input][ch] = G[input][ch];
                m_step[input][ch] = 0.0f;
            } else {
                m_step[input][ch] = (G[input][ch] - m_gain[input][ch]) * inverse;
            }
        }
    if (immediate) {
        m_lfeGain = m_lfe;
        m_lfeStep = 0.0f;
    } else {
        m_lfeStep = (m_lfe - m_lfeGain) * inverse;
    }
}

bool StereoSurroundPan::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_clock.prepare(sampleRate);
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_restart = false;
    buildMatrix(true);
    return true;
}

void StereoSurroundPan::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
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
        } else {
            *flags |= ProcessFlag::OutputSilent;
            m_clock.skip(frames);
            m_restart = true;
            return;
        }
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    m_clock.follow(getStreamInfo());
    if (m_restart) {
        m_restart = false;
        buildMatrix(true);
        m_clock.countdown = m_clock.interval;
    }
    *flags |= ProcessFlag::Layout6;
    float* in[6];
    float* out[6];
    for (int c = 0; c < 6; ++c) {
        in[c] = inputs[c] + offset;
        out[c] = outputs[c] + offset;
    }
    for (int32_t n = 0; n < frames; ++n) {
        if (--m_clock.countdown <= 0) {
            m_clock.advance();
            m_clock.countdown = m_clock.interval;
            buildMatrix(false);
        }
        for (int input = 0; input < 2; ++input)
            for (int ch = 0; ch < 5; ++ch)
                m_gain[input][ch] += m_step[input][ch];
        m_lfeGain += m_lfeStep;
        const float l = in[L][n], r = in[R][n];
        const float c = in[C][n], ls = in[Ls][n], rs = in[Rs][n], lfe = in[5][n];
        out[L][n] = l * m_gain[0][L] + r * m_gain[1][L];
        out[R][n] = l * m_gain[0][R] + r * m_gain[1][R];
        out[C][n] = l * m_gain[0][C] + c + r * m_gain[1][C];
        out[Ls][n] = l * m_gain[0][Ls] + ls + r * m_gain[1][Ls];
        out[Rs][n] = l * m_gain[0][Rs] + rs + r * m_gain[1][Rs];
        out[5][n] = (l + r) * m_lfeGain + lfe;
    }
}

} // namespace Vesk::Z6
