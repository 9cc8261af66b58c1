#include "engine/effects/tone/utility/SurroundPan.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Vesk::Z6 {

namespace {

enum { L = 0, R = 1, Ls = 2, Rs = 3, C = 4 };

// A share shown in percent.
float percentOf(float x) { return 100.0f * x; }

} // namespace

const SurroundPan::Parameters& SurroundPan::parameters()
{
    constexpr auto share = [](SurroundPan&, float x) { return percentOf(x); };
    static constexpr Parameters kList{
        Param(LRCmix, "LRCmix", "LRC Mix", &EffectTypes::percent, 1.0f)
            .law([](SurroundPan& m, float x) { m.m_lrc = x; })
            .applied(share),
        Param(FrontDivergence, "FrontDivergence", "Front Divergence", &EffectTypes::percent, 1.0f)
            .law([](SurroundPan& m, float x) { m.m_front = x; })
            .applied(share),
        Param(RearDivergence, "RearDivergence", "Rear Divergence", &EffectTypes::percent, 1.0f)
            .law([](SurroundPan& m, float x) { m.m_rear = x; })
            .applied(share),
        Param(FrontRearDivergence, "FrontRearDivergence", "Front-Rear Divergence", &EffectTypes::percent, 1.0f)
            .law([](SurroundPan& m, float x) { m.m_frontRear = x; })
            .applied(share),
        Param(Center, "Center", "Center Level", &EffectTypes::percent, 1.0f)
            .law([](SurroundPan& m, float x) { m.m_centre = percentOf(x); })
            .applied(share),
        Param(MasterDivergence, "MasterDivergence", "Master Divergence", &EffectTypes::percent, 1.0f)
            .law([](SurroundPan& m, float x) { m.m_master = x; })
            .applied(share),
        Param(RearOrder, "RearOrder", "Rear Channel Order", &Surround::rearOrderType, 0.0f)
            .law([](SurroundPan& m, float x) { m.m_rearSwap = Surround::rearOrderType.toStep(x) != 0; })
            .appliedThrough(&Surround::rearOrderType),
        Param(LFELevel, "LFELevel", "LFE Level", &EffectTypes::level12, 0.0f)
            .law([](SurroundPan& m, float x) { m.m_lfe = Surround::lfeFeed(x); })
            .applied([](SurroundPan&, float x) { return gainInDecibels(2.0f * Surround::lfeFeed(x)); }),
        Param(Rotate, "Rotate", "Rotate", &EffectTypes::biPercent, 0.5f)
            .law([](SurroundPan& m, float x) { m.m_rotation = Surround::rotationByHand(x); })
            .applied([](SurroundPan&, float x) { return Surround::rotationByHand(x); }),
        Param(Auto, "Auto", "Auto", &Surround::autoType, 0.0f)
            .law([](SurroundPan& m, float x) { m.m_direction = Surround::autoDirection(x); })
            .appliedThrough(&Surround::autoType),
        Param(Sync, "Sync", "Sync", &EffectTypes::onOff, 0.0f)
            .law([](SurroundPan& m, float x) {
                m.m_clock.sync = x >= 0.5f;
                m.apply(Rate);
            })
            .applied([](SurroundPan&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Rate, "Rate", "Rate", &EffectTypes::lfoRate, 0.5f)
            .law([](SurroundPan& m, float x) { m.m_clock.setRate(x, m.getStreamInfo(), m.sampleRate); })
            .applied([](SurroundPan& m, float x) {
                return m.m_clock.sync ? static_cast<float>(Surround::tempoStep(x)) : Surround::freeRate(x);
            }),
    };
    return kList;
}

SurroundPan::SurroundPan(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedRate(parameters().records()[Rate])
{
    m_syncedRate.type = &Surround::tempoType;
}

const vqParameterInfo* SurroundPan::getParameterInfo(int32_t index)
{
    if (index == Rate && getParameter(Sync) >= 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

void SurroundPan::transportChanged(uint32_t, double)
{
    if (m_clock.sync) {
        notifyObserver(vqObserver::KindParameter, Rate, getParameter(Rate));
        apply(Rate);
    }
}

void SurroundPan::buildMatrix(bool immediate)
{
    const float p = Surround::fieldTurn(m_rotation, m_direction, m_clock);
    float r[5];
    Surround::panOnCircle(p, 1.0f, r);

    // Divergence: each input's unit vector spread onto the five positions.
    const float a = Surround::weight(1.0f - m_lrc), b = Surround::weight(1.0f - (1.0f - m_lrc) * 0.333332f);
    const float c = m_front, d = m_rear, e = m_frontRear;
    float D[5][5]; // D[position][input]
    for (int i = 0; i < 5; ++i) {
        float v[5] = {};
        v[i] = 1.0f;
        const float g = b * (v[L] + v[R]) + v[C];
        const float h = (a * (v[L] + v[R]) + g) * (1.0f - c) * 0.33333334f;
        const float tL = a * c * v[L] + h, tR = a * c * v[R] + h;
        const float m0 = (v[Ls] + v[Rs]) * (1.0f - d) * 0.5f;
        const float mL = d * v[Ls] + m0, mR = d * v[Rs] + m0;
        const float sideL = (tL + mL) * (1.0f - e) * 0.5f, sideR = (tR + mR) * (1.0f - e) * 0.5f;
        D[L][i] = e * tL + sideL;
        D[R][i] = e * tR + sideR;
        D[Ls][i] = e * mL + sideL;
        D[Rs][i] = e * mR + sideR;
        D[C][i] = c * g + h;
    }
    float P[5][5]; // P[speaker][input]
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            float sum = 0.0f;
            for (int m = 0; m < 5; ++m)
                sum += r[(Surround::kCircle[j] - Surround::kCircle[m] + 5) % 5] * D[m][i];
            P[j][i] = sum;
        }
    // Centre level: what leaves the centre feeds L and R.
    const float F = 1.0f - m_centre * 0.01f;
    const float G = Surround::weight(F), H = Surround::weight(1.0f - 0.5008f * F);
    for (int i = 0; i < 5; ++i) {
        P[L][i] += H * P[C][i];
        P[R][i] += H * P[C][i];
        P[C][i] *= G;
    }
    if (m_rearSwap)
        for (int i = 0; i < 5; ++i)
            std::swap(P[Ls][i], P[Rs][i]);
    const float n = m_master;
    for (auto& row : P)
        for (float& g : row)
            g = n * g + (1.0f - n) * 0.2f;
    const float inverse = 1.0f / static_cast<float>(m_clock.interval);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            if (immediate) {
                m_gain[j][i] = P[j][i];
                m_step[j][i] = 0.0f;
            } else {
                m_step[j][i] = (P[j][i] - m_gain[j][i]) * inverse;
            }
        }
    if (immediate) {
        m_lfeGain = m_lfe;
        m_lfeStep = 0.0f;
    } else {
        m_lfeStep = (m_lfe - m_lfeGain) * inverse;
    }
}

bool SurroundPan::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_clock.prepare(sampleRate);
    applyAll();
    m_restart = false;
    buildMatrix(true);
    return true;
}

void SurroundPan::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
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
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i)
                m_gain[j][i] += m_step[j][i];
        m_lfeGain += m_lfeStep;
        float x[6];
        for (int c = 0; c < 6; ++c)
            x[c] = in[c][n];
        for (int j = 0; j < 5; ++j) {
            float y = 0.0f;
            for (int i = 0; i < 5; ++i)
                y += x[i] * m_gain[j][i];
            out[j][n] = y;
        }
        out[5][n] = x[5] + (x[L] + x[R]) * m_lfeGain;
    }
}

} // namespace Vesk::Z6
