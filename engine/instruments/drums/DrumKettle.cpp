/*
 * Turns normalised parameters into kettle coefficients and plays one hit from them. start copies
 * the coefficients and picks a stage, step makes one stereo sample, and endBlock moves the voice
 * to a cheaper stage once partials, modulation or distortion have faded. Stages only move
 * downwards until the next start, so a skipped part does not return within a hit. Many
 * coefficients are per-sample factors with the sample rate built in, so they must be set again
 * when that rate changes.
 */
#include "engine/instruments/drums/DrumKettle.h"

#include "engine/instruments/drums/DrumContent.h"
#include "engine/instruments/drums/DrumShapers.h"
#include "engine/instruments/drums/DrumWaveTables.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6::Drums {
namespace {

constexpr float kTwoPi = 6.28318530717959f;
// Indexed by spectrum, then by glide end (0 the start, 1 the goal), then by oscillator with the
// fundamental first. In spectrum 1 the first partial glides from 1.6255506 to 1.5 times the
// fundamental.
constexpr float kRatios[2][2][6] = {
    {{1.0f, 1.5f, 2.0f, 2.44f, 2.9f, 3.35f}, {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f}},
    {{1.0f, 1.6255506f, 2.4229071f, 3.2511001f, 4.2775331f, 6.7268724f}, {1.0f, 1.5f, 2.5f, 3.0f, 4.0f, 6.0f}}};

float fmDecay(float a, float sr) noexcept { return decayCoefficient(0.3f, 5.5f, 5.5f, a, sr); }

// Uses floor rather than subtracting 1, since modulation can make a phase step negative or longer
// than a cycle: -0.25 becomes 0.75.
float wrap(float phase) noexcept { return phase - std::floor(phase); }

} // namespace

// Rows 2 and 3 depend on each other, so the raw frequency value is kept and the result is the same
// whichever row arrives last. Unknown rows are ignored. Hold, decay and release are stored here,
// but KettleVoice does not read them.
void KettleCoefficients::set(int row, float a, float sr) noexcept
{
    switch (row) {
    case 1: level = 0.5f * a * a; break;
    case 2:
        frequencyValue = a;
        frequency = range10 ? linearDisplay(a, 300.0f, 10000.0f) : linearDisplay(a, 30.0f, 1000.0f);
        break;
    case 3:
        range10 = a > 0.5f;
        set(2, frequencyValue, sr);
        break;
    case 4: decay = decayCoefficient(0.3f, 4.95f, 4.4f, a, sr); break;
    case 5: release = decayCoefficient(1.0f, 4.95f, 3.85f, a, sr); break;
    case 6:
        // Up to 0.9 the knob only lengthens the attack, to 0.9 ms. Above that the attack stays
        // there and a linear ramp is added, reaching 0.05 s at a = 1. The threshold sits just over
        // 0.9 so that rampTime is above zero whenever this branch runs.
        if (a >= 0.90001f) {
            attackTime = 0.0009f;
            rampTime = (a - 0.9f) * 0.5f;
        } else {
            attackTime = 0.001f * a;
            rampTime = 0.0f;
        }
        break;
    case 7:
        spikeStart = 31.0f * a * a + 1.0f;
        // Offsets the louder start: at a = 1 the spike begins at 32 and the gain is 1/16, so the
        // peak only doubles while the settled level drops to a sixteenth.
        spikeCompensation = 1.0f / (15.0f * a * a + 1.0f);
        break;
    // Fraction of the remaining distance covered per sample. The time constant runs from about
    // 0.29 ms at a = 0 to about 72 ms at a = 1.
    case 8: spikeDecay = 1.0f - std::exp(-std::exp(8.16f - 0.6f * 9.21f * a) / sr); break;
    case 9: harmonicLevel = a * a; break;
    case 10: harmonicDamping = decayCoefficient(0.3f, 5.5f, 3.3f, a, sr); break;
    case 11: harmonicHigh = 1.0f - a * a / 2.0f; break;
    case 12: harmonicWidth = a; break;
    case 13: spectrum = listIndex(a, 2); break;
    // Here a higher knob means a faster glide, and below 0.01 the partials stay on their starting
    // ratios.
    case 14: harmonizeSpeed = a < 0.01f ? 0.0f : 1.0f - std::exp(-std::exp(8.16f - 9.21f * (1.0f - a)) / sr); break;
    case 15: pitchAmount = 7.0f * a + 1.0f; break;
    case 16: pitchDecay = 1.0f - std::exp(-std::exp(8.16f - 0.65f * 9.21f * a) / sr); break;
    case 17: fm1Depth = 4.0f * a; break;
    case 18: fm1Ratio = expDisplay(a, 0.125f, 100.0f); break;
    case 19: fm1Shape = a; break;
    case 20: fm1Decay = fmDecay(a, sr); break;
    case 21: fm1Tracking = a > 0.5f; break;
    case 22: fm2Depth = 4.0f * a; break;
    case 23: fm2Ratio = expDisplay(a, 0.125f, 100.0f); break;
    case 24: fm2Shape = a; break;
    case 25: fm2Decay = fmDecay(a, sr); break;
    case 26: fm2Tracking = a > 0.5f; break;
    case 27: fm2IntoFm1 = a > 0.5f; break;
    case 28: distortion = 2.0f * a; break;
    case 29: distortionDecay = fmDecay(a, sr); break;
    case 30: hold = linearDisplay(a, 0.0f, 500.0f) / 1000.0f; break;
    default: break;
    }
}

void KettleVoice::start(const KettleCoefficients& k, float sr, float ratio) noexcept
{
    m_k = k;
    m_sr = sr;
    m_period = 1.0f / sr;
    m_elapsed = 0.0f;
    // Pitches are held in cycles per sample; the hit starts pitchAmount times above the base, at
    // most eight times, and falls to it.
    m_base = ratio * k.frequency / sr;
    m_current = m_base * k.pitchAmount;
    m_phase0 = 0.75f;
    const float w = k.harmonicWidth;
    const float detune[5] = {1.0f + 0.02f * w, 1.0f - 0.02f * w, 1.0f + 0.02f * w, 1.0f - 0.03f * w, 1.0f + 0.01f * w};
    float amp = k.harmonicLevel;
    for (int n = 0; n < 5; ++n) {
        // Multiplied before it is stored, so even the first partial is reduced: level 0.64 with
        // high 0.755 gives 0.483, 0.365, 0.275, 0.208 and 0.157.
        amp *= k.harmonicHigh;
        m_phase[n] = m_detunedPhase[n] = 0.0f;
        m_amp[n] = amp;
        m_detune[n] = detune[n];
    }
    const int spectrum = std::clamp(k.spectrum, 0, 1);
    m_setA = kRatios[spectrum][0];
    m_setB = kRatios[spectrum][1];
    m_harmonize = 0.0f;
    m_spike = k.spikeStart;
    m_outGain = k.spikeCompensation * k.level;
    m_damping = k.harmonicDamping;
    // The squared knob gives fine control at low depth. At 44100 Hz the full depth of 4 becomes
    // about 4.94, enough for the modulated step to run backwards.
    m_fm1Depth = 7e-6f * sr * k.fm1Depth * k.fm1Depth;
    m_fm2Depth = 7e-6f * sr * k.fm2Depth * k.fm2Depth;
    m_fm1Decay = k.fm1Decay;
    m_fm2Decay = k.fm2Decay;
    m_fm1Phase = m_fm2Phase = 0.0f;
    const float b = std::clamp(ratio * k.frequency * k.fm2Ratio, 0.0f, 22000.0f) / sr;
    // A polynomial close to 1 - exp(-2 pi b): b = 0.1 gives 0.469 against 0.466. The clamp above
    // limits b before it gets here.
    m_fm2Coefficient = ((b * b - b) * 17.7f + kTwoPi) * b;
    m_fm2Noise = DrumNoiseBlend{};
    m_dist = k.distortion;
    m_distDecay = k.distortionDecay;
    if (k.rampTime > 0.0f) {
        m_ramp = 0.0f;
        m_rampStep = 1.0f / (sr * k.rampTime);
    } else {
        m_ramp = 1.0f;
        m_rampStep = 0.0f;
    }
    const bool noWidth = k.harmonicWidth < 0.01f, noHarm = k.harmonicLevel < 0.01f;
    const bool noFm = k.fm1Depth < 0.01f && k.fm2Depth < 0.01f;
    int stage = Full;
    // Later tests overrule earlier ones, so their order matters. With no width and no modulation
    // but audible partials, MonoPartials is chosen first and then replaced by MonoPartialsNoFm,
    // which the distortion test leaves alone.
    if (noWidth || noHarm)
        stage = MonoPartials;
    if (noWidth && noHarm)
        stage = FundamentalFm;
    if (noWidth && noFm)
        stage = MonoPartialsNoFm;
    if (noWidth && noFm && noHarm)
        stage = Fundamental;
    if (stage == MonoPartials && k.distortion < 0.01f)
        stage = MonoPartialsClean;
    if (stage == Full && noFm)
        stage = FullNoFm;
    m_stage = stage;
}

void KettleVoice::step(float& left, float& right) noexcept
{
    m_elapsed += m_period;
    const float elapsed = m_elapsed - m_period; // time at this sample, from 0
    if (elapsed < m_k.attackTime) {
        // The attack rises from 0 to the spike height, passing 0.75 of it halfway. Oscillators,
        // pitch and decays stand still meanwhile, so they begin from their start values once it
        // ends.
        const float c = 1.0f - elapsed / m_k.attackTime;
        left = right = (1.0f - c * c) * m_spike;
    } else {
        const int s = m_stage;
        // Relies on the order of the Stage enum: the four stages that run the modulators come
        // first.
        const bool fm = s <= FundamentalFm;
        const bool partials = s != FundamentalFm && s != Fundamental;
        const bool stereo = s == Full || s == FullNoFm;
        const float shape = s == MonoPartialsClean ? 0.0f : m_dist;
        float q = 1.0f;
        if (fm) {
            const float t1 = m_k.fm1Tracking ? m_current : m_base;
            const float t2 = m_k.fm2Tracking ? m_current : m_base;
            const float m2 = m_fm2Noise.step(m_fm2Phase, m_k.fm2Shape, m_fm2Coefficient, m_rng);
            m_fm2Phase = wrap(m_fm2Phase + t2 * m_k.fm2Ratio);
            const float m1 = lookupCrossfaded(m_fm1Phase, m_k.fm1Shape);
            // The second modulator acts in one place only: on the first one's phase step when
            // fm2IntoFm1 is set, otherwise directly on q below.
            m_fm1Phase = wrap(m_fm1Phase + t1 * m_k.fm1Ratio * (m_k.fm2IntoFm1 ? 1.0f + m2 * m_fm2Depth : 1.0f));
            q = 1.0f + m1 * m_fm1Depth + (m_k.fm2IntoFm1 ? 0.0f : m2 * m_fm2Depth);
        }
        const float h = m_harmonize;
        const float step = m_current * q;
        const float s0 = polySaturate(lookupW0(m_phase0), 1.5f, shape);
        m_phase0 = wrap(m_phase0 + ((1.0f - h) * m_setA[0] + h * m_setB[0]) * step);
        float l = s0 * m_spike, r = l;
        if (partials) {
            for (int n = 0; n < 5; ++n) {
                const float ratio = (1.0f - h) * m_setA[n + 1] + h * m_setB[n + 1];
                const float before = m_amp[n];
                m_amp[n] *= m_damping;
                l += polySaturate(lookupW0(m_phase[n]), 1.5f, shape) * m_spike * before;
                m_phase[n] = wrap(m_phase[n] + ratio * step);
                if (stereo) {
                    r += polySaturate(lookupW0(m_detunedPhase[n]), 1.5f, shape) * m_spike * m_amp[n];
                    m_detunedPhase[n] = wrap(m_detunedPhase[n] + ratio * m_detune[n] * step);
                }
            }
        }
        left = l;
        right = stereo ? r : l;
        m_harmonize = h + (1.0f - h) * m_k.harmonizeSpeed;
        m_current += (m_base - m_current) * m_k.pitchDecay;
        m_spike += (1.0f - m_spike) * m_k.spikeDecay;
        m_fm1Depth *= m_fm1Decay;
        m_fm2Depth *= m_fm2Decay;
        m_dist *= m_distDecay;
    }
    // The ramp also runs during the attack, so a long ramp fades in the spike as well.
    m_ramp = std::min(m_ramp + m_rampStep, 1.0f);
    left *= m_ramp * m_outGain;
    right *= m_ramp * m_outGain;
}

void KettleVoice::endBlock() noexcept
{
    bool anyPartial = false;
    for (float a : m_amp)
        anyPartial = anyPartial || a > 0.0001f;
    if (!anyPartial) {
        if (m_stage == Full || m_stage == MonoPartials || m_stage == MonoPartialsClean || m_stage == MonoPartialsNoFm
            || m_stage == FullNoFm)
            m_stage = FundamentalFm;
        // Any partial amplitude left over would be wiped at the next damping step.
        m_damping = 0.0f;
    }
    // Tested after the partials, so a voice that has lost both can fall through FundamentalFm to
    // Fundamental in one call.
    const bool fmGone = m_fm1Depth < 0.00001f && m_fm2Depth < 0.00001f;
    if (m_stage == FundamentalFm && fmGone)
        m_stage = Fundamental;
    if (m_stage == MonoPartials && m_dist < 0.00001f)
        m_stage = MonoPartialsClean;
    if (m_stage == Full && fmGone)
        m_stage = FullNoFm;
    // A zero factor makes the next step clear the depth outright instead of letting it shrink into
    // denormal values.
    if (m_fm1Depth < 1e-8f)
        m_fm1Decay = 0.0f;
    if (m_fm2Depth < 1e-8f)
        m_fm2Decay = 0.0f;
    if (m_dist < 1e-8f)
        m_distDecay = 0.0f;
}

} // namespace Vesk::Z6::Drums
