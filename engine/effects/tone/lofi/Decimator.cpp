#include "engine/effects/tone/lofi/Decimator.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

// The level that brings a clipped signal back: half the inverse of the clip gain, at least 1/8.
float compensationOf(float clip) { return clip <= 4.0f ? 0.5f / clip : 0.125f; }

const vqParameterTypeSquared s_bits("%.1f", "bit", 1.0f, 16.0f);
const vqParameterTypeFloat s_clip("%.1f", "dB", 0.0f, 40.0f);
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeExp s_rate(nullptr, "Hz", 500.0f, 50000.0f);
const vqParameterTypeExp s_filter("%.2f", "Fs", 0.125f, 2.0f);
const vqParameterTypeString s_wave("Sine|Tri|Saw|Square|Morse|S&H|Random");
const vqParameterTypeBiPercent s_depth("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeExp s_time("%.1f", "s", 0.1f, 10.0f);
const vqParameterTypeSquared s_bias("%.2f", "lsb", 0.001f, 0.5f);
const vqParameterTypeString s_syncRate(kLfoDivisionNames);

const vqParameterInfo kParameters[] = {
    {0, "BitDepth", 0, 1.0f, "Bit Depth", &s_bits, nullptr, 0, nullptr},
    {1, "Clip", 0, 0.0f, "Clip", &s_clip, nullptr, 0, nullptr},
    {2, "Rectify", 0, 0.0f, "Rectify", &s_percent, nullptr, 0, nullptr},
    {3, "Noise", 0, 0.0f, "Noise Mod", &s_percent, nullptr, 0, nullptr},
    {4, "SampleRate", 0, 1.0f, "Sample Rate", &s_rate, nullptr, 0, nullptr},
    {5, "AntiAlias", 0, 0.0f, "Anti-Alias", &EffectTypes::onOff, nullptr, 0, nullptr},
    {6, "PreFilter", 0, 0.5f, "Pre", &s_filter, nullptr, 0, nullptr},
    {7, "PostFilter", 0, 0.75f, "Post", &s_filter, nullptr, 0, nullptr},
    {8, "LfoSync", 0, 0.0f, "LFO Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {9, "LfoRate", 0, 0.5f, "LFO Rate", &EffectTypes::lfoRate, nullptr, 0, nullptr},
    {10, "LfoWave", 0, 0.0f, "LFO Wave", &s_wave, nullptr, vqParameterInfo::Setting, nullptr},
    {11, "LfoDepth", 0, 0.5f, "LFO Depth", &s_depth, nullptr, 0, nullptr},
    {12, "EnvAttack", 0, 0.33f, "Env Attack", &s_time, nullptr, 0, nullptr},
    {13, "EnvRelease", 0, 0.33f, "Env Release", &s_time, nullptr, 0, nullptr},
    {14, "EnvDepth", 0, 0.5f, "Env Depth", &s_depth, nullptr, 0, nullptr},
    {15, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
    {16, "DcBias", 0, 0.5f, "DC Bias", &s_bias, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == Decimator::kParameterCount);

constexpr float kOffset = 1e-8f; // against denormals
constexpr float kLn100 = 4.60517f;
// The quantiser's argument stays well inside an int32 (absurd or NaN input cannot overflow it).
constexpr float kQuantiseLimit = 1.0e9f;

// Moves current towards target by step without passing it.
inline void ramp(float& current, float step, float target)
{
    current += step;
    if ((step > 0.0f && current > target) || (step < 0.0f && current < target))
        current = target;
}

} // namespace

float Decimator::Lfo::step(Random15& random)
{
    phase += increment;
    if (phase > 1.0f) {
        phase -= 1.0f;
        if (phase > 1.0f) // a synced jump far ahead
            phase -= std::floor(phase);
        const float old = randomValue;
        randomValue = random.unit();
        randomSlope = old - randomValue;
    }
    const float u = phase;
    switch (wave) {
    case Sine: return u < 0.5f ? 1.0f - 8.0f * (u - 0.25f) * (u - 0.25f) : 8.0f * (u - 0.75f) * (u - 0.75f);
    case Tri: return u < 0.5f ? 2.0f * u : 2.0f - 2.0f * u;
    case Saw: return u;
    case Square: return u < 0.5f ? 1.0f : 0.0f;
    case Morse: return randomValue > 0.5f ? 1.0f : 0.0f;
    case SampleAndHold: return randomValue;
    default: return (1.0f - u) * randomSlope + randomValue;
    }
}

Decimator::Decimator(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_syncedRate(kParameters[LfoRate])
{
    m_syncedRate.type = &s_syncRate;
    setupParameters(kParameters, kPublicCount, kParameterCount);
}

vqDSP* Decimator::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new Decimator(parent, streamInfo);
}

const vqParameterInfo* Decimator::getParameterInfo(int32_t index)
{
    if (index == LfoRate && getParameter(LfoSync) >= 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

void Decimator::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void Decimator::updateRate()
{
    const float a = unitValue(getParameter(LfoRate));
    m_syncFactor = static_cast<float>(kLfoDivisionCyclesPerBeat[lfoDivisionStep(a)]);
    double cyclesPerSample;
    if (m_synced) {
        cyclesPerSample = quarterNotesPerSample(getStreamInfo(), sampleRate) * m_syncFactor;
    } else {
        const float b = a - 0.5f;
        const float f = b >= 0.0f ? 1.98f + 64.08f * b * b : 1.98f;
        cyclesPerSample = (f * b + 1.0f) / sampleRate;
    }
    const bool doubled = m_lfo.wave == Morse || m_lfo.wave == SampleAndHold || m_lfo.wave == Random;
    m_lfo.increment = static_cast<float>(m_controlPeriod * cyclesPerSample * (doubled ? 2.0 : 1.0));
}

void Decimator::derive(int32_t index)
{
    const float a = unitValue(getParameter(index));
    switch (index) {
    case BitDepth:
        m_levels = std::exp(15.942f * a * a);
        m_outputScale = m_levels >= 4.0f ? 1.0f / m_levels : 0.25f;
        break;
    case Clip: m_clipTarget = std::exp(kLn100 * a); break;
    case Rectify: m_rectifyTarget = (a * a - a) * 0.66667f + a; break;
    case Noise: m_noiseDepth = a * a; break;
    case SampleRate: m_logRateRatio = -std::log(500.0f / sampleRate) - kLn100 * a; break;
    case AntiAlias: m_antiAlias = a >= 0.5f; break;
    case PreFilter: m_preFactor = 3.2f * std::exp((a - 0.5f) * 2.7726f); break;
    case PostFilter: m_postFactor = 3.2f * std::exp((a - 0.5f) * 2.7726f); break;
    case LfoSync:
        m_synced = a >= 0.5f;
        updateRate();
        break;
    case LfoRate: updateRate(); break;
    case LfoWave:
        m_lfo.wave = std::clamp(static_cast<int32_t>(a * (kWaveCount - 1) + 0.5f), 0, kWaveCount - 1);
        updateRate();
        break;
    case LfoDepth: {
        const float d = 2.0f * a - 1.0f;
        m_lfoDepth = kLn100 * d * d * d;
        break;
    }
    case EnvAttack: m_attack = 1.0f - std::exp(-std::exp(10.0f - 9.0f * a) / sampleRate); break;
    case EnvRelease: m_release = 1.0f - std::exp(-std::exp(10.0f - 9.0f * a) / sampleRate); break;
    case EnvDepth: m_envDepth = std::fabs(a - 0.5f) * (a - 0.5f) * 36.84136f; break;
    case Mix: m_mixTarget = a; break;
    case DcBias: m_bias = 100.0f + s_bias.toDisplayValue(a); break;
    default: break;
    }
}

void Decimator::clearFilters()
{
    for (AntiAliasState& s : m_aa) {
        const int32_t index = s.steps.index;
        s = AntiAliasState{};
        s.steps.index = index;
    }
}

bool Decimator::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // The draws start over, with the LFO that takes them at its cycle's turn.
    m_random.restart();
    m_lfo.phase = m_lfo.randomValue = m_lfo.randomSlope = 0.0f;
    m_controlCountdown = 1;
    m_counter = 0.5f;
    for (AntiAliasState& s : m_aa)
        s = AntiAliasState{};
    m_peak = m_envelope = 0.0f;
    m_held[0] = m_held[1] = m_dc[0] = m_dc[1] = 0.0f;
    m_maxStep = sampleRate * 0.0022727272f;
    m_controlPeriod = std::max(1, static_cast<int32_t>(sampleRate * 0.00073f));
    m_dcCoefficient = 100.0f / sampleRate;
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    settleGlides();
    m_holdStep = 1.0f;
    return true;
}

void Decimator::settleGlides()
{
    m_mix = m_mixTarget;
    m_clip = m_clipTarget;
    m_clipCompensation = compensationOf(m_clipTarget);
    m_rectify = m_rectifyTarget;
}

void Decimator::controlStep()
{
    const float coefficient = m_peak > m_envelope ? m_attack : m_release;
    m_envelope += (m_peak - m_envelope) * coefficient;
    m_peak = m_peak * 0.9f + kOffset;
    const float v = m_lfo.step(m_random);
    const float step = std::exp(m_logRateRatio - v * m_lfoDepth - m_envelope * m_envDepth);
    // NaN (a NaN input reaching the envelope) falls to 1 like a step below 1.
    m_holdStep = step > 1.0f ? std::min(step, m_maxStep) : 1.0f;
    const float inverse = 1.0f / m_holdStep;
    m_pre = std::min(inverse * m_preFactor, 1.0f);
    m_post = std::min(inverse * m_postFactor, 1.0f);
}

float Decimator::quantise(float x, float k) const
{
    float a = k * x + m_bias;
    if (!(a > -kQuantiseLimit))
        a = a < 0.0f ? -kQuantiseLimit : m_bias; // NaN gives the bias: silence after the DC blocker
    else if (a > kQuantiseLimit)
        a = kQuantiseLimit;
    // A floor: the bias of 100 keeps the argument positive only for small signals at few levels.
    return (std::floor(a) - m_bias) * m_outputScale;
}

void Decimator::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter < 1) {
            *flags |= ProcessFlag::OutputSilent;
            settleGlides(); // a change made in the silence is complete when the sound comes back
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;

    if (m_synced) {
        updateRate(); // the tempo may have changed
        if (m_lfo.wave != Random) {
            const double pos = positionInBar(getStreamInfo()) * m_syncFactor + 1.0;
            auto p = static_cast<float>(pos - std::floor(pos));
            if (p < m_lfo.phase - 0.9f)
                p += 1.0f;
            m_lfo.phase = p;
        }
    }

    // Parameter glides: linear over about 1/32 s, all four together.
    const float compensationTarget = compensationOf(m_clipTarget);
    auto stepFor = [this](float target, float& current) {
        const float d = target - current;
        if (std::fabs(d) < 1e-6f) {
            current = target;
            return 0.0f;
        }
        return d * rampStep;
    };
    const float mixStep = stepFor(m_mixTarget, m_mix);
    const float clipStep = stepFor(m_clipTarget, m_clip);
    const float compensationStep = stepFor(compensationTarget, m_clipCompensation);
    const float rectifyStep = stepFor(m_rectifyTarget, m_rectify);
    const bool ramping = mixStep != 0.0f || clipStep != 0.0f || compensationStep != 0.0f || rectifyStep != 0.0f;
    const bool clipping = m_clipTarget > 1.01f || clipStep != 0.0f || m_noiseDepth > 0.01f;
    const float k = m_antiAlias ? m_levels * 0.5f : m_levels;

    auto takeHeld = [&](float x, float y, float& outX, float& outY) {
        if (clipping) {
            const float rho = m_random.unit();
            const float rho2 = rho <= 0.5f ? rho + 0.5f : rho - 0.5f;
            x = (x + (rho * x - x) * m_noiseDepth) * m_clip;
            y = (y + (rho2 * y - y) * m_noiseDepth) * m_clip;
            x = (std::fabs(x + 1.0f) - std::fabs(x - 1.0f)) * m_clipCompensation;
            y = (std::fabs(y + 1.0f) - std::fabs(y - 1.0f)) * m_clipCompensation;
        }
        x = quantise(x, k);
        y = quantise(y, k);
        outX = x + (2.0f * std::fabs(x) - x) * m_rectify;
        outY = y + (2.0f * std::fabs(y) - y) * m_rectify;
    };
    auto advanceRamps = [&] {
        if (!ramping)
            return;
        ramp(m_mix, mixStep, m_mixTarget);
        ramp(m_clip, clipStep, m_clipTarget);
        ramp(m_clipCompensation, compensationStep, compensationTarget);
        ramp(m_rectify, rectifyStep, m_rectifyTarget);
    };

    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};

    if (!m_antiAlias) {
        for (int32_t n = 0; n < frames; ++n) {
            advanceRamps();
            const float l = in[0][n], r = in[1][n];
            m_peak = std::max(m_peak, std::fabs(l + r));
            if (--m_controlCountdown <= 0) {
                m_controlCountdown = m_controlPeriod;
                controlStep();
            }
            m_counter -= 1.0f;
            if (m_counter < 0.0f) {
                m_counter += m_holdStep;
                takeHeld(l, r, m_held[0], m_held[1]);
            }
            const float x[2] = {l, r};
            for (int c = 0; c < 2; ++c) {
                m_dc[c] += (m_held[c] - m_dc[c]) * m_dcCoefficient;
                const float wet = m_held[c] - m_dc[c];
                out[c][n] = (wet - x[c]) * m_mix + x[c];
            }
        }
        clearFilters();
        for (AntiAliasState& s : m_aa)
            s.steps.take();
        return;
    }

    {
        const float inverse = 1.0f / m_holdStep;
        m_pre = std::min(inverse * m_preFactor, 1.0f);
        m_post = std::min(inverse * m_postFactor, 1.0f);
    }
    for (int32_t n = 0; n < frames; ++n) {
        advanceRamps();
        const float x[2] = {in[0][n], in[1][n]};
        for (int c = 0; c < 2; ++c) {
            AntiAliasState& s = m_aa[c];
            const float pre = m_pre;
            // A NaN or infinite input would stay in the filter states for good.
            const float v = std::isfinite(x[c]) ? x[c] : 0.0f;
            s.s1 += ((v + kOffset) - s.s2 - s.s1) * pre;
            s.s2 += s.s1 * pre;
            s.u1 += ((s.s2 - 0.32f * s.u1 - s.u2) + s.previousS2) * 1.7f * pre;
            s.u2 += s.u1 * 1.7f * pre;
            s.previousS2 = s.s2;
        }
        m_peak = std::max(m_peak, std::fabs(m_aa[0].u2 + m_aa[1].u2));
        if (--m_controlCountdown <= 0) {
            m_controlCountdown = m_controlPeriod;
            controlStep();
        }
        m_counter -= 1.0f;
        if (m_counter < 0.0f) {
            const float c = std::max(m_counter, -1.0f); // back to the exact hold time
            float v[2];
            takeHeld(m_aa[0].u2 + (m_aa[0].u2 - m_aa[0].previousU2) * c,
                     m_aa[1].u2 + (m_aa[1].u2 - m_aa[1].previousU2) * c, v[0], v[1]);
            for (int ch = 0; ch < 2; ++ch) {
                addBandLimitedStep(m_aa[ch].steps, -c, v[ch] - m_aa[ch].lastHeld);
                m_aa[ch].lastHeld = v[ch];
            }
            m_counter += m_holdStep;
        }
        for (int c = 0; c < 2; ++c) {
            AntiAliasState& s = m_aa[c];
            s.previousU2 = s.u2;
            const float r = s.steps.take();
            m_held[c] = m_held[c] + r + kOffset - m_held[c] * m_dcCoefficient;
            const float post = m_post;
            s.w1 += (0.5f * m_held[c] - s.w2 - s.w1) * post;
            s.w2 += s.w1 * post;
            s.z1 += ((s.w2 - 0.32f * s.z1 - s.z2) + s.previousW2) * 1.7f * post;
            s.z2 += s.z1 * 1.7f * post;
            s.previousW2 = s.w2;
            m_dc[c] += (s.z2 - m_dc[c]) * m_dcCoefficient;
            const float wet = s.z2 - m_dc[c];
            out[c][n] = (wet - x[c]) * m_mix + x[c];
        }
    }
}

} // namespace Vesk::Z6
