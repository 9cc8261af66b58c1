#include "engine/effects/time/delays/FinalDelay.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_divisions(Delays::kNoteDivisionNames);
// A free time shows what sounds: the tap distance of the time law.
const vqParameterTypeDelayTime s_time(1.0f, 4000.0f);
const vqParameterTypeExp s_damping(nullptr, "Hz", 55.0f, 20000.0f);
const vqParameterTypeExp s_resoFrequency(nullptr, "Hz", 100.0f, 10000.0f);

const vqParameterInfo kParameters[] = {
    {0, "Ratio", 0, 0.5f, "Ratio", &EffectTypes::delayRatio, "Balance of left and right delay times", 0, nullptr},
    {1, "Sync", 0, 1.0f, "Delay Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {2, "Time", 0, 0.44f, "Delay Time", &s_time, nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.4f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {4, "FdbkFilterFreq", 0, 1.0f, "Fdbk Damp", &s_damping, nullptr, 0, nullptr},
    {5, "FdbkFilterReso", 0, 0.0f, "Fdbk Reso", &EffectTypes::percent, nullptr, 0, nullptr},
    {6, "FdbkResoFreq", 0, 0.5f, "Fdbk Reso Freq", &s_resoFrequency, nullptr, 0, nullptr},
    {7, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowFrequency, nullptr, 0, nullptr},
    {8, "Width", 0, 1.0f, "Width", &EffectTypes::percent, nullptr, 0, nullptr},
    {9, "Mix", 0, 0.5f, "Delay Mix", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == FinalDelay::kParameterCount);

// The ratio with its dead zone around the centre.
float ratioFrom(float u)
{
    if (u < 0.495f)
        return u * 1.010101f;
    if (u >= 0.505f)
        return 1.0f - (1.0f - u) * 1.010101f;
    return 0.5f;
}

} // namespace

FinalDelay::FinalDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_syncedTime(kParameters[Time])
{
    m_syncedTime.type = &s_divisions;
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* FinalDelay::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new FinalDelay(parent, streamInfo);
}

const vqParameterInfo* FinalDelay::getParameterInfo(int32_t index)
{
    if (index == Time && getParameter(Sync) >= 0.5f)
        return &m_syncedTime;
    return Z6Effect::getParameterInfo(index);
}

void FinalDelay::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

bool FinalDelay::setData(int32_t id, const void*, int32_t)
{
    if (id != kClearData)
        return false;
    m_clearRequest.store(true, std::memory_order_release);
    return true;
}

bool FinalDelay::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (bytes && bytes[0] == 0xB0 && bytes[1] == 0x78) // All Sound Off, channel 1
        m_clearRequest.store(true, std::memory_order_release);
    return true;
}

void FinalDelay::transportChanged(uint32_t, double)
{
    if (m_sync)
        computeTaps();
}

void FinalDelay::computeTaps()
{
    const float v = unitValue(getParameter(Time));
    double b;
    if (m_sync) {
        b = 0.5 * Delays::kNoteDivisionDoubleLengths[Delays::noteDivisionStep(v)]
            * samplesPerQuarterNote(getStreamInfo(), sampleRate);
        if (m_size > 0)
            while (2.0 * std::floor(b) > m_size)
                b *= 0.5;
    } else {
        b = (1.0 + 3999.0 * v * v) * 0.001 * sampleRate;
    }
    const float r = ratioFrom(unitValue(getParameter(Ratio)));
    const double left = r <= 0.5f ? (r + 0.5) * b : b;
    const double right = r < 0.5f ? b : (1.5 - r) * b;
    const int32_t limit = std::max(m_size / 2, 1);
    m_dL = 2 * std::clamp(static_cast<int32_t>(left), 0, limit);
    m_dR = std::max(2 * std::clamp(static_cast<int32_t>(right), 0, limit) - 1, 1);
    ++m_changes;
    if (!m_ratioActive)
        m_dL = m_dR;
}

void FinalDelay::computeBalance()
{
    m_balanceL = m_balanceR = 1.0f;
    if (!m_ratioActive || m_dR <= 0 || m_dL <= 0)
        return;
    const float q = static_cast<float>(m_dL) / static_cast<float>(m_dR);
    const float m = 0.5f * unitValue(getParameter(Width)) * (1.0f - m_feedback);
    if (q >= 1.0f)
        m_balanceL = 1.0f - (q - 1.0f) * m;
    else
        m_balanceR = 1.0f - (1.0f / q - 1.0f) * m;
}

void FinalDelay::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    switch (index) {
    case Ratio:
        m_ratioActive = std::fabs(v - 0.5f) > 0.01f;
        derive(Time);
        break;
    case Sync:
        m_sync = v >= 0.5f;
        derive(Time);
        break;
    case Time:
        computeTaps();
        computeBalance();
        break;
    case Feedback:
        m_feedback = v;
        computeBalance();
        break;
    case FdbkFilterFreq: m_damping = Delays::onePole(s_damping.toDisplayValue(v) / sampleRate); break;
    case FdbkFilterReso:
        m_resoGain = 1.0f + 3.0f * v * v;
        m_compensation = std::pow(1.0f / m_resoGain, 0.75f);
        for (PeakingBiquad& p : m_peak)
            designPeakingEq(p, m_resoFrequency, m_resoGain, sampleRate, false);
        break;
    case FdbkResoFreq:
        // Below Nyquist whatever the rate: the peaking filter of a band above it is unstable.
        m_resoFrequency = std::min(s_resoFrequency.toDisplayValue(v), 0.45f * sampleRate);
        for (PeakingBiquad& p : m_peak)
            designPeakingEq(p, m_resoFrequency, m_resoGain, sampleRate, false);
        break;
    case LowCut: m_lowCut = Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(v) / sampleRate); break;
    case Width:
        m_target[WidthG] = 0.5f - 0.5f * v * v;
        computeBalance();
        break;
    case Mix: {
        const float wet = std::min(1.0f, 2.0f * v), dry = std::min(1.0f, 2.0f - 2.0f * v);
        m_target[Wet] = wet * wet;
        m_target[Dry] = dry * dry;
        break;
    }
    default: break;
    }
}

bool FinalDelay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_dmL = m_dmR = m_lcL = m_lcR = 0.0f;
    m_write = 0;
    m_size = 2 * static_cast<int32_t>(4.0f * sampleRate);
    m_line.resize(m_size, 0);
    tailSamples = m_size / 2; // four seconds
    m_pending.clear();
    m_clearRequest.store(false, std::memory_order_relaxed);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_target[FeedbackG] = m_compensation * m_feedback;
    for (int g = 0; g < kGains; ++g) {
        m_current[g] = m_target[g];
        m_step[g] = 0.0f;
    }
    m_nL = m_oL = m_dL;
    m_nR = m_oR = m_dR;
    m_fade = 0.0f;
    m_input = 0.0f;
    m_changes = m_applied = 0;
    // A second pass marks the taps changed: the first block crossfades between equal
    // distances while the line's input fades in.
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_oL = m_nL;
    m_oR = m_nR;
    m_envelope = 0.0f;
    m_attack = 1.0f - std::exp(-1999.9999f / sampleRate);
    m_release = 1.0f - std::exp(-10.0f / sampleRate);
    for (PeakingBiquad& p : m_peak)
        designPeakingEq(p, m_resoFrequency, m_resoGain, sampleRate, true);
    return true;
}

template <bool Crossfade>
void FinalDelay::run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames)
{
    float* line = m_line.data;
    const int32_t S = m_size;
    float xStep = 0.0f;
    if (Crossfade) {
        xStep = rampStep;
        if (xStep * static_cast<float>(frames) + m_fade > 1.0f)
            xStep = (1.0f - m_fade) / static_cast<float>(frames);
        if (m_fade == 0.0f) {
            m_applied = m_changes;
            m_nL = m_dL;
            m_nR = m_dR;
        }
    }
    auto wrap = [S](int32_t i) { return i < 0 ? i + S : (i >= S ? i - S : i); };
    // Read positions: the old taps, and in a crossfade the new ones.
    int32_t rL = wrap(m_write - m_oL), rR = wrap(m_write - m_oR);
    int32_t nL = wrap(m_write - m_nL), nR = wrap(m_write - m_nR);
    const bool active = m_ratioActive;
    const bool oldRight = m_oL <= m_oR, newRight = m_nL <= m_nR;
    for (int32_t n = 0; n < frames; ++n) {
        float tL, tR;
        if (active) {
            tL = line[rL];
            tR = line[rR];
        } else {
            // Centred: the left tap hears the right channel, the right tap the left one a
            // frame later, so the echoes alternate sides.
            tL = line[rR];
            tR = line[wrap(rR + 1)];
        }
        if (Crossfade) {
            m_fade += xStep;
            float uL, uR;
            if (active) {
                uL = line[nL];
                uR = line[nR];
            } else {
                uL = line[nR];
                uR = line[wrap(nR + 1)];
            }
            tL += (uL - tL) * m_fade;
            tR += (uR - tR) * m_fade;
            nL = wrap(nL + 2);
            nR = wrap(nR + 2);
        }
        rL = wrap(rL + 2);
        rR = wrap(rR + 2);
        m_dmL += (tL - m_dmL) * m_damping;
        m_dmR += (tR - m_dmR) * m_damping;
        float yL = peakingBiquadTick(m_peak[0], m_dmL);
        float yR = peakingBiquadTick(m_peak[1], m_dmR);
        const float m = std::max(std::fabs(yL) + 0.01f, std::fabs(yR));
        if (m > m_envelope)
            m_envelope += (m - m_envelope) * m_attack;
        else
            m_envelope += (0.99f - m_envelope) * m_release;
        if (m_envelope > 1.0f) {
            const float g = 1.0f / m_envelope;
            yL *= g;
            yR *= g;
        }
        m_input += m_inputStep;
        const float xL = inL[n], xR = inR[n];
        const float fb = m_current[FeedbackG];
        if (active) {
            float f = oldRight ? yR : yL;
            if (Crossfade) {
                const float fNew = newRight ? yR : yL;
                f += (fNew - f) * m_fade;
            }
            f *= fb;
            line[m_write] = (f + xL) * m_input + 1e-8f;
            line[m_write + 1] = (f + xR) * m_input + 1e-8f;
        } else {
            line[m_write] = (yL * fb + xL) * m_input + 1e-8f;
            line[m_write + 1] = (yR * fb + xR) * m_input + 1e-8f;
        }
        m_write += 2;
        if (m_write >= S)
            m_write = 0;
        for (int g = 0; g < kGains; ++g)
            m_current[g] += m_step[g];
        const float d = (yL - yR) * m_current[WidthG];
        float a = yL - d, b = yR + d;
        m_lcL += (a - m_lcL) * m_lowCut;
        a -= m_lcL;
        m_lcR += (b - m_lcR) * m_lowCut;
        b -= m_lcR;
        outL[n] = a * m_current[Wet] * m_balanceL + xL * m_current[Dry];
        outR[n] = b * m_current[Wet] * m_balanceR + xR * m_current[Dry];
    }
    if (Crossfade && m_fade > 0.99f) {
        m_oL = m_nL;
        m_oR = m_nR;
        m_fade = 0.0f;
    }
}

void FinalDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    if (m_clearRequest.exchange(false, std::memory_order_acquire))
        m_line.clear();
    const bool pending = m_changes != m_applied || m_fade != 0.0f;
    m_target[FeedbackG] = m_compensation * m_feedback;
    if (!Delays::beginBlock(*this, flags, frames, pending)) {
        // Nothing sounds: the levels and the input's fade-in are where they are going, so
        // the first echo after the silence is heard in full.
        for (int g = 0; g < kGains; ++g)
            m_current[g] = m_target[g];
        m_input = 1.0f;
        return;
    }
    for (int g = 0; g < kGains; ++g) {
        m_step[g] = (m_target[g] - m_current[g]) * rampStep;
        if (std::fabs(m_step[g]) < 1e-6f) {
            m_current[g] = m_target[g];
            m_step[g] = 0.0f;
        }
    }
    m_inputStep = (1.0f - m_input) * rampStep;
    if (std::fabs(m_inputStep) < 1e-6f) {
        m_input = 1.0f;
        m_inputStep = 0.0f;
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (pending)
        run<true>(inL, inR, outL, outR, frames);
    else
        run<false>(inL, inR, outL, outR, frames);
    Delays::endBlock(*this, flags, outputs, 2, offset, frames);
}

} // namespace Vesk::Z6
