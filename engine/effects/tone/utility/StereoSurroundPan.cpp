#include "engine/effects/tone/utility/StereoSurroundPan.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Vesk::Z6 {

namespace {

enum { L = 0, R = 1, Ls = 2, Rs = 3, C = 4 };
constexpr double kK = 6.2166061; // e^K is about 501

// A share shown in percent; a position shown from -100 to 100 %.
float percentOf(float x) { return 100.0f * x; }
float positionOf(float x) { return (x - 0.5f) * 200.0f; }

} // namespace

const StereoSurroundPan::Parameters& StereoSurroundPan::parameters()
{
    constexpr auto share = [](StereoSurroundPan&, float x) { return percentOf(x); };
    constexpr auto position = [](StereoSurroundPan&, float x) { return positionOf(x); };
    static constexpr Parameters kList{
        Param(InputWidth, "InputWidth", "Input Width", &EffectTypes::percent, 0.5f)
            .law([](StereoSurroundPan& m, float x) { m.m_width = percentOf(x); })
            .applied(share),
        Param(LeftRight, "LeftRight", "Left to Right Position", &EffectTypes::biPercent, 0.5f)
            .law([](StereoSurroundPan& m, float x) { m.m_lr = positionOf(x); })
            .applied(position),
        Param(FrontRear, "FrontRear", "Front to Rear Position", &EffectTypes::biPercent, 0.5f)
            .law([](StereoSurroundPan& m, float x) { m.m_fr = positionOf(x); })
            .applied(position),
        Param(Center, "Center", "Center Level", &EffectTypes::percent, 1.0f)
            .law([](StereoSurroundPan& m, float x) { m.m_centre = percentOf(x); })
            .applied(share),
        Param(Divergence, "Divergence", "Divergence", &EffectTypes::percent, 1.0f)
            .law([](StereoSurroundPan& m, float x) { m.m_divergence = x; })
            .applied(share),
        Param(RearOrder, "RearOrder", "Rear Channel Order", &Surround::rearOrderType, 0.0f)
            .law([](StereoSurroundPan& m, float x) { m.m_rearSwap = Surround::rearOrderType.toStep(x) != 0; })
            .appliedThrough(&Surround::rearOrderType),
        Param(LFELevel, "LFELevel", "LFE Level", &EffectTypes::level12, 0.0f)
            .law([](StereoSurroundPan& m, float x) { m.m_lfe = Surround::lfeFeed(x); })
            .applied([](StereoSurroundPan&, float x) { return gainInDecibels(2.0f * Surround::lfeFeed(x)); }),
        Param(Rotate, "Rotate", "Rotate", &EffectTypes::biPercent, 0.5f)
            .law([](StereoSurroundPan& m, float x) { m.m_rotation = Surround::rotationByHand(x); })
            .applied([](StereoSurroundPan&, float x) { return Surround::rotationByHand(x); }),
        Param(Auto, "Auto", "Auto", &Surround::autoType, 0.0f)
            .law([](StereoSurroundPan& m, float x) { m.m_direction = Surround::autoDirection(x); })
            .appliedThrough(&Surround::autoType),
        Param(Sync, "Sync", "Sync", &EffectTypes::onOff, 0.0f)
            .law([](StereoSurroundPan& m, float x) {
                m.m_clock.sync = x >= 0.5f;
                m.apply(Rate);
            })
            .applied([](StereoSurroundPan&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Rate, "Rate", "Rate", &EffectTypes::lfoRate, 0.5f)
            .law([](StereoSurroundPan& m, float x) { m.m_clock.setRate(x, m.getStreamInfo(), m.sampleRate); })
            .applied([](StereoSurroundPan& m, float x) {
                return m.m_clock.sync ? static_cast<float>(Surround::tempoStep(x)) : Surround::freeRate(x);
            }),
    };
    return kList;
}

StereoSurroundPan::StereoSurroundPan(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedRate(parameters().records()[Rate])
{
    m_syncedRate.type = &Surround::tempoType;
}

const vqParameterInfo* StereoSurroundPan::getParameterInfo(int32_t index)
{
    if (index == Rate && getParameter(Sync) >= 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

void StereoSurroundPan::transportChanged(uint32_t, double)
{
    if (m_clock.sync) {
        notifyObserver(vqObserver::KindParameter, Rate, getParameter(Rate));
        apply(Rate);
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
    const float u = Surround::fieldTurn(m_rotation, m_direction, m_clock);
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
    applyAll();
    m_restart = false;
    buildMatrix(true);
    return true;
}

void StereoSurroundPan::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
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
