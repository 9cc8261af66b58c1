/*
 * Lowers the sample rate and the bit depth of a stereo signal by holding samples and quantising
 * them, with clipping, noise modulation, rectifying and a dry/wet mix around this. process runs
 * one of two loops: a plain one that holds the input directly, and an anti-alias one that filters
 * before the hold, builds band-limited steps and filters again. In both, controlStep runs once per
 * control period and sets the hold time from the rate, the LFO and the envelope. m_counter carries
 * the fraction of a hold from sample to sample and block to block. prepare must run first, because
 * the laws it applies depend on the control period.
 */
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

// The quantiser's 2 e^(15.942 x^2) steps over full scale, in bits.
const vqParameterTypeSquared s_bits("%.1f", "bit", 1.0f, 1.0f + 15.942f / 0.69314718f);
const vqParameterTypeFloat s_clip("%.1f", "dB", 0.0f, 40.0f);
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeExp s_rate(nullptr, "Hz", 500.0f, 50000.0f);
const vqParameterTypeExp s_filter("%.2f", "Fs", 0.125f, 2.0f);
const vqParameterTypeString s_wave("Sine|Tri|Saw|Square|Morse|S&H|Random");
const vqParameterTypeBiPercent s_depth("%+.0f", "%", -100.0f, 100.0f);
// The envelope's time constant 32 e^(9 x - 10) s.
const vqParameterTypeExp s_time(nullptr, "s", 0.0014527978f, 11.772142f);
const vqParameterTypeSquared s_bias("%.2f", "lsb", 0.001f, 0.5f);
const vqParameterTypeString s_syncRate(kLfoDivisionNames);

// Inaudibly small, but far above the denormal range, so decaying states do not sink into it.
constexpr float kOffset = 1e-8f; // against denormals
constexpr float kLn100 = 4.60517f;
// The quantiser's argument stays well inside an int32 (absurd or NaN input cannot overflow it).
constexpr float kQuantiseLimit = 1.0e9f;

// 0 gives a gain of 1, 0.5 gives 10 (20 dB) and 1 gives 100 (40 dB).
float clipGain(float clip) { return std::exp(kLn100 * clip); }
// The samples a hold lasts, as a logarithm.
float logRateRatio(float rate, float fs) { return -std::log(500.0f / fs) - kLn100 * rate; }
// 0.8 at the bottom, 3.2 in the middle, 12.8 at the top. controlStep divides it by the hold time:
// 3.2 over a hold of 8 samples gives a coefficient of 0.4.
float filterFactor(float filter) { return 3.2f * std::exp((filter - 0.5f) * 2.7726f); }
// Rounds to the nearest wave; the clamp keeps a value outside 0..1 within the list.
int32_t waveOf(float wave)
{
    return std::clamp(static_cast<int32_t>(wave * (Decimator::kWaveCount - 1) + 0.5f), 0, Decimator::kWaveCount - 1);
}
// The free LFO's rate in Hz.
float freeRate(float rate)
{
    // 0.01 Hz at the bottom, 1 Hz in the middle and (1.98 + 16.02) * 0.5 + 1 = 10 Hz at the top;
    // the square term acts on the upper half only.
    const float b = rate - 0.5f;
    const float f = b >= 0.0f ? 1.98f + 64.08f * b * b : 1.98f;
    return f * b + 1.0f;
}
// The follower's coefficient per control step: a time constant of 32 e^(9 t - 10) s at every
// rate (the step comes every period samples, 32 of them at 44.1 kHz).
float envelopeStep(float time, float fs, int32_t period)
{
    // At 44.1 kHz the period is 32 and the divisor is the sample rate itself: a time of 0 gives 1
    // - e^(-0.4995) = 0.39 per step.
    return 1.0f - std::exp(-std::exp(10.0f - 9.0f * time) / (fs * 32.0f / static_cast<float>(period)));
}
float envelopeTime(float time) { return 32.0f * std::exp(9.0f * time - 10.0f); }

// Moves current towards target by step without passing it.
inline void ramp(float& current, float step, float target)
{
    // A step of zero leaves current as it is, even away from the target, so the caller has to
    // settle small remainders itself.
    current += step;
    if ((step > 0.0f && current > target) || (step < 0.0f && current < target))
        current = target;
}

} // namespace

// Called once per control step. The phase is moved before the wave is read, and each wrap draws
// one new random value, whichever wave is selected. The waves stay within 0..1 for draws in that
// range, so the LFO pushes the hold rate one way from its setting, not to both sides.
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
    // Two parabolas joined at 0.5: the sine starts at 0.5, peaks at 1 for u = 0.25 and touches 0
    // at u = 0.75.
    case Sine: return u < 0.5f ? 1.0f - 8.0f * (u - 0.25f) * (u - 0.25f) : 8.0f * (u - 0.75f) * (u - 0.75f);
    case Tri: return u < 0.5f ? 2.0f * u : 2.0f - 2.0f * u;
    case Saw: return u;
    case Square: return u < 0.5f ? 1.0f : 0.0f;
    case Morse: return randomValue > 0.5f ? 1.0f : 0.0f;
    case SampleAndHold: return randomValue;
    // A straight line from the previous draw at u = 0 to the new one at u = 1, so the wave has no
    // jump at the wrap.
    default: return (1.0f - u) * randomSlope + randomValue;
    }
}

const Decimator::Parameters& Decimator::parameters()
{
    constexpr auto on = [](Decimator&, float x) { return x >= 0.5f ? 1.0f : 0.0f; };
    static constexpr Parameters kList{
        Param(BitDepth, "BitDepth", "Bit Depth", &s_bits, 1.0f)
            .law([](Decimator& m, float x) {
                // From 1 level at the bottom to about 8.4 million at the top. Below 4 levels the
                // output scale stays at 1/4, so the coarsest settings come out quieter: at 1
                // level, one quantiser step is 0.25.
                m.m_levels = std::exp(15.942f * x * x);
                m.m_outputScale = m.m_levels >= 4.0f ? 1.0f / m.m_levels : 0.25f;
            })
            .applied([](Decimator&, float x) { return 1.0f + std::log2(std::exp(15.942f * x * x)); }),
        Param(Clip, "Clip", "Clip", &s_clip, 0.0f)
            .law([](Decimator& m, float x) { m.m_clipTarget = clipGain(x); })
            .applied([](Decimator&, float x) { return gainInDecibels(clipGain(x)); }),
        Param(Rectify, "Rectify", "Rectify", &s_percent, 0.0f)
            .law([](Decimator& m, float x) { m.m_rectifyTarget = (x * x - x) * 0.66667f + x; })
            .ownCurve("a taper of the shown share: the rectified share (2 x^2 + x) / 3, 33 % where it shows 50 %"),
        Param(Noise, "Noise", "Noise Mod", &s_percent, 0.0f)
            .law([](Decimator& m, float x) { m.m_noiseDepth = x * x; })
            .ownCurve("a taper of the shown share: the noise's depth x^2, 25 % where it shows 50 %"),
        Param(SampleRate, "SampleRate", "Sample Rate", &s_rate, 1.0f)
            .law([](Decimator& m, float x) { m.m_logRateRatio = logRateRatio(x, m.sampleRate); })
            .applied([](Decimator& m, float x) {
                // The setting stands for 500 * 100^x Hz: 5 kHz in the middle, 50 kHz at the top.
                // At 48 kHz the top lies above the stream's rate, where the text below applies
                // instead.
                const float rate = m.sampleRate / std::exp(logRateRatio(x, m.sampleRate));
                return rate < m.sampleRate ? rate : kOwnCurve;
            })
            .ownCurve("from the stream's rate up the signal is not held at all (the hold runs at the stream's rate), "
                      "shown up to 50 kHz"),
        Param(AntiAlias, "AntiAlias", "Anti-Alias", &EffectTypes::onOff, 0.0f)
            .law([](Decimator& m, float x) { m.m_antiAlias = x >= 0.5f; })
            .applied(on),
        Param(PreFilter, "PreFilter", "Pre", &s_filter, 0.5f)
            .law([](Decimator& m, float x) { m.m_preFactor = filterFactor(x); })
            .ownCurve("the filter's coefficient 6.4 times the shown multiple of the hold rate, per sample held"),
        Param(PostFilter, "PostFilter", "Post", &s_filter, 0.75f)
            .law([](Decimator& m, float x) { m.m_postFactor = filterFactor(x); })
            .ownCurve("the filter's coefficient 6.4 times the shown multiple of the hold rate, per sample held"),
        Param(LfoSync, "LfoSync", "LFO Sync", &EffectTypes::onOff, 0.0f)
            .law([](Decimator& m, float x) {
                // updateRate reads the flag, so it is set first.
                m.m_synced = x >= 0.5f;
                m.updateRate();
            })
            .applied(on),
        Param(LfoRate, "LfoRate", "LFO Rate", &EffectTypes::lfoRate, 0.5f)
            .law([](Decimator& m, float) { m.updateRate(); })
            .applied([](Decimator& m, float x) {
                // While synced the display is the list of divisions, so the value has to be a step
                // of that list and not a rate in Hz.
                if (m.m_synced)
                    return static_cast<float>(lfoDivisionStep(x));
                return m.doubledRate() ? kOwnCurve : freeRate(x);
            })
            .ownCurve("the random waves (Morse, S&H, Random) take a new value every half cycle: twice the rate "
                      "shown"),
        Param(LfoWave, "LfoWave", "LFO Wave", &s_wave, 0.0f)
            .kind(vqParameterInfo::Setting)
            .law([](Decimator& m, float x) {
                // The wave comes before updateRate, which doubles the increment for the random
                // waves.
                m.m_lfo.wave = waveOf(x);
                m.updateRate();
            })
            .applied([](Decimator&, float x) { return static_cast<float>(waveOf(x)); }),
        Param(LfoDepth, "LfoDepth", "LFO Depth", &s_depth, 0.5f)
            .law([](Decimator& m, float x) {
                // The cube makes the middle of the range fine: x = 0.75 gives d = 0.5 and an
                // exponent of 0.58, a rate up to 1.8 times higher, against 100 times at the end.
                const float d = 2.0f * x - 1.0f;
                m.m_lfoDepth = kLn100 * d * d * d;
            })
            .ownCurve("the LFO's sweep of the hold rate's exponent 4.6 (2x - 1)^3: +-2 decades at the ends"),
        Param(EnvAttack, "EnvAttack", "Env Attack", &s_time, 0.33f)
            .law([](Decimator& m, float x) { m.m_attack = envelopeStep(x, m.sampleRate, m.m_controlPeriod); })
            .applied([](Decimator&, float x) { return envelopeTime(x); }),
        Param(EnvRelease, "EnvRelease", "Env Release", &s_time, 0.33f)
            .law([](Decimator& m, float x) { m.m_release = envelopeStep(x, m.sampleRate, m.m_controlPeriod); })
            .applied([](Decimator&, float x) { return envelopeTime(x); }),
        Param(EnvDepth, "EnvDepth", "Env Depth", &s_depth, 0.5f)
            .law([](Decimator& m, float x) { m.m_envDepth = std::fabs(x - 0.5f) * (x - 0.5f) * 36.84136f; })
            .ownCurve("the envelope's sweep of the hold rate's exponent 36.8 (x - 0.5) |x - 0.5|"),
        Param(Mix, "Mix", "Mix", &s_percent, 1.0f)
            .law([](Decimator& m, float x) { m.m_mixTarget = x; })
            .applied([](Decimator&, float x) { return 100.0f * x; }),
        Param(DcBias, "DcBias", "DC Bias", &s_bias, 0.5f)
            .law([](Decimator& m, float x) { m.m_bias = 100.0f + s_bias.toDisplayValue(x); })
            .appliedThrough(&s_bias),
    };
    return kList;
}

Decimator::Decimator(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedRate(parameters().records()[LfoRate])
{
    // The copy belongs to this instance, so giving it the division list leaves the shared record
    // showing Hz for the others.
    m_syncedRate.type = &s_syncRate;
}

const vqParameterInfo* Decimator::getParameterInfo(int32_t index)
{
    if (index == LfoRate && getParameter(LfoSync) >= 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

// Sets how far the LFO moves in one control step, so it depends on m_controlPeriod as well as on
// the tempo or the free rate. 1 Hz at 48 kHz, with a period of 35 samples, gives 35 / 48000 =
// 0.00073 of a cycle.
void Decimator::updateRate()
{
    const float a = unitValue(getParameter(LfoRate));
    m_syncFactor = static_cast<float>(kLfoDivisionCyclesPerBeat[lfoDivisionStep(a)]);
    double cyclesPerSample;
    if (m_synced) {
        cyclesPerSample = quarterNotesPerSample(getStreamInfo(), sampleRate) * m_syncFactor;
    } else {
        cyclesPerSample = freeRate(a) / sampleRate;
    }
    m_lfo.increment = static_cast<float>(m_controlPeriod * cyclesPerSample * (doubledRate() ? 2.0 : 1.0));
}

// Empties the anti-alias states but carries the index of their pending steps over.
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
    // Both counters fall due on the first sample: it runs a control step, and 0.5 - 1 is below
    // zero, so it also takes a held value.
    m_controlCountdown = 1;
    m_counter = 0.5f;
    for (AntiAliasState& s : m_aa)
        s = AntiAliasState{};
    m_peak = m_envelope = 0.0f;
    m_held[0] = m_held[1] = m_dc[0] = m_dc[1] = 0.0f;
    // 1/440 of a second, 109 samples at 48 kHz: however deep the modulation, the hold rate does
    // not fall below 440 Hz.
    m_maxStep = sampleRate * 0.0022727272f;
    // 32 samples at 44.1 kHz, 35 at 48 kHz. It has to be set before applyAll, since the attack,
    // release and LFO rate laws use it.
    m_controlPeriod = std::max(1, static_cast<int32_t>(sampleRate * 0.00073f));
    m_dcCoefficient = 100.0f / sampleRate;
    applyAll();
    settleGlides();
    m_holdStep = 1.0f;
    return true;
}

// The compensation is worked out from the clip target and not copied, because it has no target of
// its own.
void Decimator::settleGlides()
{
    m_mix = m_mixTarget;
    m_clip = m_clipTarget;
    m_clipCompensation = compensationOf(m_clipTarget);
    m_rectify = m_rectifyTarget;
}

// Works in the order follower, LFO, hold time, filters. The peak loses 10 % per step, so the
// envelope also falls when the input stops.
void Decimator::controlStep()
{
    const float coefficient = m_peak > m_envelope ? m_attack : m_release;
    m_envelope += (m_peak - m_envelope) * coefficient;
    m_peak = m_peak * 0.9f + kOffset;
    const float v = m_lfo.step(m_random);
    // The modulation is subtracted from the logarithm of the hold time, so positive depths shorten
    // the hold and raise the rate. 9.6 samples (5 kHz at 48 kHz) with v = 1 and a depth of 0.576
    // become 9.6 / 1.78 = 5.4.
    const float step = std::exp(m_logRateRatio - v * m_lfoDepth - m_envelope * m_envDepth);
    // NaN (a NaN input reaching the envelope) falls to 1 like a step below 1.
    m_holdStep = step > 1.0f ? std::min(step, m_maxStep) : 1.0f;
    const float inverse = 1.0f / m_holdStep;
    // A coefficient stands for a share of the hold rate, so it shrinks as the hold grows; the
    // limit of 1 takes over at short holds.
    m_pre = std::min(inverse * m_preFactor, 1.0f);
    m_post = std::min(inverse * m_postFactor, 1.0f);
}

float Decimator::quantise(float x, float k) const
{
    // The fraction of the bias places the steps. With 100.5, an argument of 0.2 gives floor(100.7)
    // - 100.5 = -0.5 and one of 0.6 gives +0.5; with 100.001, both give -0.001.
    float a = k * x + m_bias;
    // Written as a negated comparison so that NaN, which fails every comparison, lands in this
    // branch too.
    if (!(a > -kQuantiseLimit))
        a = a < 0.0f ? -kQuantiseLimit : m_bias; // NaN gives the bias: silence after the DC blocker
    else if (a > kQuantiseLimit)
        a = kQuantiseLimit;
    // A floor: the bias of 100 keeps the argument positive only for small signals at few levels.
    return (std::floor(a) - m_bias) * m_outputScale;
}

void Decimator::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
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
        // Random is not set to the bar; it runs on at the synced rate, as a moved phase would make
        // its line jump.
        if (m_lfo.wave != Random) {
            const double pos = positionInBar(getStreamInfo()) * m_syncFactor + 1.0;
            auto p = static_cast<float>(pos - std::floor(pos));
            // The position has wrapped and the LFO has not: 0.98 against 0.02 becomes 1.02, so the
            // next step passes 1 and draws its random value. Without this the draw of that cycle
            // would be lost.
            if (p < m_lfo.phase - 0.9f)
                p += 1.0f;
            m_lfo.phase = p;
        }
    }

    // Parameter glides: linear over about 1/32 s, all four together.
    const float compensationTarget = compensationOf(m_clipTarget);
    auto stepFor = [this](float target, float& current) {
        const float d = target - current;
        // Close to the target the value is set exactly and the step is zero, which lets ramping
        // and clipping go false.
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
    // With no clip gain, no glide and hardly any noise, the limiter is skipped too, so samples
    // beyond +-1 reach the quantiser unlimited.
    const bool clipping = m_clipTarget > 1.01f || clipStep != 0.0f || m_noiseDepth > 0.01f;
    // The anti-alias filter before the hold has a gain of 2 at low frequencies (its last section
    // adds two successive samples), so half the scale gives the quantiser the same level.
    const float k = m_antiAlias ? m_levels * 0.5f : m_levels;

    auto takeHeld = [&](float x, float y, float& outX, float& outY) {
        if (clipping) {
            // One draw serves both channels, the second shifted by a half: 0.3 on the left gives
            // 0.8 on the right. At a depth of 0.25, a draw of 0.3 scales the sample by 1 - 0.25 *
            // 0.7 = 0.825.
            const float rho = m_random.unit();
            const float rho2 = rho <= 0.5f ? rho + 0.5f : rho - 0.5f;
            x = (x + (rho * x - x) * m_noiseDepth) * m_clip;
            y = (y + (rho2 * y - y) * m_noiseDepth) * m_clip;
            // The difference is 2x limited to +-2. With a clip gain of 2 the compensation is 0.25:
            // an input of 0.25 comes back as 0.25, while loud peaks stop at 0.5.
            x = (std::fabs(x + 1.0f) - std::fabs(x - 1.0f)) * m_clipCompensation;
            y = (std::fabs(y + 1.0f) - std::fabs(y - 1.0f)) * m_clipCompensation;
        }
        x = quantise(x, k);
        y = quantise(y, k);
        // At full rectify this is 2|x|, at half it is x / 2 + |x|, so the positive side grows as
        // the negative one folds over.
        outX = x + (2.0f * std::fabs(x) - x) * m_rectify;
        outY = y + (2.0f * std::fabs(y) - y) * m_rectify;
    };
    auto advanceRamps = [&] {
        if (!ramping)
            return;
        ramp(m_mix, mixStep, m_mixTarget);
        ramp(m_clip, clipStep, m_clipTarget);
        // The compensation follows the clip gain as it glides: two glides of their own passed
        // through a gain of ten times the clip's into a compensation still near its old value.
        if (clipStep != 0.0f)
            m_clipCompensation = compensationOf(m_clip);
        else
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
            // The control step comes before the hold, so a sample taken now already uses the new
            // hold time.
            if (--m_controlCountdown <= 0) {
                m_controlCountdown = m_controlPeriod;
                controlStep();
            }
            m_counter -= 1.0f;
            if (m_counter < 0.0f) {
                // Adding the hold time instead of setting it keeps the fraction: a hold of 2.5
                // samples alternates between 3 and 2.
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
        // Done for each block without anti-alias, so switching it on starts from empty filters and
        // not from sound left over from earlier.
        clearFilters();
        for (AntiAliasState& s : m_aa)
            s.steps.take();
        return;
    }

    {
        // A change of Pre or Post taken in by applyPending would otherwise wait for the next
        // control step.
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
            // Two second-order low-pass sections in a row; the second is tuned 1.7 times higher
            // and lightly damped (0.32). previousS2 must be updated after the second section has
            // used it.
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
            // A counter of -0.25 means that the hold ran out a quarter of a sample ago, so the
            // value is read a quarter of the way back from u2 to previousU2.
            const float c = std::max(m_counter, -1.0f); // back to the exact hold time
            float v[2];
            takeHeld(m_aa[0].u2 + (m_aa[0].u2 - m_aa[0].previousU2) * c,
                     m_aa[1].u2 + (m_aa[1].u2 - m_aa[1].previousU2) * c, v[0], v[1]);
            for (int ch = 0; ch < 2; ++ch) {
                // What goes in is the change since the last held value, placed at the same
                // fraction of a sample; the steps are added up again below.
                addBandLimitedStep(m_aa[ch].steps, -c, v[ch] - m_aa[ch].lastHeld);
                m_aa[ch].lastHeld = v[ch];
            }
            m_counter += m_holdStep;
        }
        for (int c = 0; c < 2; ++c) {
            AntiAliasState& s = m_aa[c];
            s.previousU2 = s.u2;
            const float r = s.steps.take();
            // Here m_held is a running sum of the step increments. The small leak lets rounding
            // errors die away instead of piling up.
            m_held[c] = m_held[c] + r + kOffset - m_held[c] * m_dcCoefficient;
            const float post = m_post;
            // The same two sections as before the hold; the factor 0.5 cancels their gain of 2 at
            // low frequencies.
            s.w1 += (0.5f * m_held[c] - s.w2 - s.w1) * post;
            s.w2 += s.w1 * post;
            s.z1 += ((s.w2 - 0.32f * s.z1 - s.z2) + s.previousW2) * 1.7f * post;
            s.z2 += s.z1 * 1.7f * post;
            s.previousW2 = s.w2;
            // The quantiser's bias and the rectifier leave a constant level; it is tracked at
            // about 16 Hz and taken out of the wet signal only.
            m_dc[c] += (s.z2 - m_dc[c]) * m_dcCoefficient;
            const float wet = s.z2 - m_dc[c];
            out[c][n] = (wet - x[c]) * m_mix + x[c];
        }
    }
}

} // namespace Vesk::Z6
