#include "engine/effects/tone/utility/SurroundPan.h"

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
    {0, "LRCmix", 0, 1.0f, "LRC Mix", &EffectTypes::percent, nullptr, 0, nullptr},
    {1, "FrontDivergence", 0, 1.0f, "Front Divergence", &EffectTypes::percent, nullptr, 0, nullptr},
    {2, "RearDivergence", 0, 1.0f, "Rear Divergence", &EffectTypes::percent, nullptr, 0, nullptr},
    {3, "FrontRearDivergence", 0, 1.0f, "Front-Rear Divergence", &EffectTypes::percent, nullptr, 0, nullptr},
    {4, "Center", 0, 1.0f, "Center Level", &EffectTypes::percent, nullptr, 0, nullptr},
    {5, "MasterDivergence", 0, 1.0f, "Master Divergence", &EffectTypes::percent, nullptr, 0, nullptr},
    {6, "RearOrder", 0, 0.0f, "Rear Channel Order", &s_rearOrder, nullptr, 0, nullptr},
    {7, "LFELevel", 0, 0.0f, "LFE Level", &EffectTypes::level12, nullptr, 0, nullptr},
    {8, "Rotate", 0, 0.5f, "Rotate", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {9, "Auto", 0, 0.0f, "Auto", &s_auto, nullptr, 0, nullptr},
    {10, "Sync", 0, 0.0f, "Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {11, "Rate", 0, 0.5f, "Rate", &EffectTypes::lfoRate, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == SurroundPan::kParameterCount);

enum { L = 0, R = 1, Ls = 2, Rs = 3, C = 4 };

} // namespace

SurroundPan::SurroundPan(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_syncedRate(kParameters[Rate])
{
    m_syncedRate.type = &s_tempo;
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* SurroundPan::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new SurroundPan(parent, streamInfo);
}

const vqParameterInfo* SurroundPan::getParameterInfo(int32_t index)
{
    if (index == Rate && getParameter(Sync) >= 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

void SurroundPan::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void SurroundPan::transportChanged(uint32_t, double)
{
    if (m_clock.sync) {
        notifyObserver(vqObserver::KindParameter, Rate, getParameter(Rate));
        derive(Rate);
    }
}

void SurroundPan::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    switch (index) {
    case LRCmix: m_lrc = v; break;
    case FrontDivergence: m_front = v; break;
    case RearDivergence: m_rear = v; break;
    case FrontRearDivergence: m_frontRear = v; break;
    case Center: m_centre = 100.0f * v; break;
    case MasterDivergence: m_master = v; break;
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

void SurroundPan::buildMatrix(bool immediate)
{
    float p = m_rotation * 0.01f;
    if (m_direction != 0.0f)
        p += (m_clock.phase + 1.0f) * m_direction;
    else
        m_clock.phase = 1.0f;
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
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_restart = false;
    buildMatrix(true);
    return true;
}

void SurroundPan::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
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
