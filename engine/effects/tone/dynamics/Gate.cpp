/*
 * Moves one stereo gain between an open and a closed level, driven by the louder channel of the
 * input or of a band-limited key made from it. Each sample is either above the threshold, in the
 * hold or in the release, and that choice sets the level and the speed of a one-pole step. The two
 * levels ramp towards their own targets meanwhile. After the tail, silentBlock advances hold and
 * gain by a whole block at once, so the state is current when sound returns.
 */
#include "engine/effects/tone/dynamics/Gate.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/dsp/CutoffGlide.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeFloat s_threshold("%.1f", "dB", -60.0f, 0.0f);
const vqParameterTypeExp s_attack(nullptr, "s", 0.00001f, 1.0f);
const vqParameterTypeExp s_time(nullptr, "s", 0.001f, 10.0f);
const vqParameterTypeBiPercent s_range("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeExp s_frequency(nullptr, "Hz", 20.0f, 20000.0f);
const vqParameterTypeString s_keyFilter("Out|In|Listen");

// One-pole coefficient of a time constant of t seconds.
float timeCoefficient(float t, float rate) { return 1.0f - std::exp(-1.0f / (t * rate)); }

// The knob is linear in decibels: 0.5 gives -30 dB, an amplitude of about 0.0316.
float thresholdOf(float thresh) { return std::pow(10.0f, (-60.0f + 60.0f * thresh) * 0.05f); }
float attackTime(float attack) { return 0.00001f * std::exp(11.5129f * attack); }
float longTime(float x) { return 0.001f * std::exp(9.21034f * x); }
// Cut to whole frames, since the hold is counted down one per sample; 0.5 is about 0.1 s, some
// 4410 frames at 44100 Hz.
int32_t holdLength(float hold, float rate) { return static_cast<int32_t>(longTime(hold) * rate); }
// The key high-pass's cutoff as a fraction of the Nyquist frequency.
float keyCutoff(float highpass, float rate) { return 2.0f * 20.0f * std::exp(6.90776f * highpass) / rate; }
float lowpassFrequency(float lowpass) { return 20.0f * std::exp(6.90776f * lowpass); }

// The per-sample increment towards a target. A return of 0 tells the caller that the rest is too
// small to ramp and that the value should be set directly.
float rampStepOf(float target, float current, float step)
{
    const float s = (target - current) * step;
    return std::fabs(s) < 1e-6f ? 0.0f : s;
}

} // namespace

const Gate::Parameters& Gate::parameters()
{
    static constexpr Parameters kList{
        Param(Thresh, "Thresh", "Threshold", &s_threshold, 0.5f)
            .law([](Gate& m, float x) { m.m_threshold = thresholdOf(x); })
            .applied([](Gate&, float x) { return gainInDecibels(thresholdOf(x)); }),
        Param(Attack, "Attack", "Attack", &s_attack, 0.0f)
            .law(
                [](Gate& m, float x) { m.m_attack = x < 0.001f ? 1.0f : timeCoefficient(attackTime(x), m.sampleRate); })
            .applied([](Gate&, float x) { return x < 0.001f ? 0.0f : attackTime(x); }),
        Param(Hold, "Hold", "Hold", &s_time, 0.5f)
            .law([](Gate& m, float x) { m.m_holdLength = holdLength(x, m.sampleRate); })
            .applied([](Gate& m, float x) { return static_cast<float>(holdLength(x, m.sampleRate)) / m.sampleRate; }),
        Param(Release, "Release", "Release", &s_time, 0.25f)
            .law([](Gate& m, float x) { m.m_release = timeCoefficient(longTime(x), m.sampleRate); })
            .applied([](Gate&, float x) { return longTime(x); }),
        Param(Range, "Range", "Range", &s_range, 1.0f)
            .law([](Gate& m, float x) {
                // Above the middle only the closed level drops, which makes a gate; below it only
                // the open level drops, which makes a ducker. At 0.25, r is -0.5, so the open
                // level is 0.25 and the closed one 1. In the middle both are 1 and the gain has
                // nowhere to move.
                const float r = 2.0f * x - 1.0f;
                m.m_openTarget = r <= 0.0f ? (1.0f + r) * (1.0f + r) : 1.0f;
                m.m_closedTarget = r <= 0.0f ? 1.0f : (1.0f - r) * (1.0f - r);
                // The floor of -160 dB is inaudible, but it keeps the gain from decaying into
                // denormal numbers.
                m.m_openTarget = std::max(m.m_openTarget, 1e-8f);
                m.m_closedTarget = std::max(m.m_closedTarget, 1e-8f);
            })
            .ownCurve("a taper of the shown share r: the closed gain (1 - r)^2 of a gate, the open gain (1 + r)^2 "
                      "of a ducker; 25 % (-12 dB) where it shows +50 %, shut at +100 %"),
        Param(Highpass, "Highpass", "Highpass", &s_frequency, 0.0f)
            .law([](Gate& m, float x) { m.m_cutoff = keyCutoff(x, m.sampleRate); })
            .applied([](Gate& m, float x) { return 0.5f * m.sampleRate * keyCutoff(x, m.sampleRate); }),
        Param(Lowpass, "Lowpass", "Lowpass", &s_frequency, 1.0f)
            .law([](Gate& m, float x) {
                if (x > 0.999f) {
                    // With a coefficient of 1 the two filter steps in process cancel out and the
                    // second state equals the input, so the filter passes the key unchanged
                    // without a separate branch.
                    m.m_lowpass = 1.0f;
                } else {
                    const float w = lowpassFrequency(x) / m.sampleRate;
                    // A polynomial in the frequency as a fraction of the sample rate, close to 2
                    // pi w when w is small. For 1 kHz at 44100 Hz, w is 0.0227 and the coefficient
                    // about 0.134.
                    m.m_lowpass = ((w * w - w) * 17.7f + 6.2831855f) * w;
                }
            })
            .applied([](Gate&, float x) { return x > 0.999f ? kOwnCurve : lowpassFrequency(x); })
            .ownCurve("at the top the low-pass is off, shown 20.0 kHz"),
        Param(KeyFilter, "KeyFilter", "Key Filter", &s_keyFilter, 0.0f)
            .law([](Gate& m, float x) {
                // Held to the last mode, so the comparisons in process see no step beyond Listen.
                m.m_keyMode = std::min(s_keyFilter.toStep(x), static_cast<int32_t>(KeyListen));
            })
            .appliedThrough(&s_keyFilter),
    };
    return kList;
}

Gate::Gate(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    twoPathAllpassInit(m_key[0]);
    twoPathAllpassInit(m_key[1]);
}

bool Gate::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    for (int c = 0; c < 2; ++c) {
        m_low1[c] = m_low2[c] = 0.0f;
        twoPathAllpassInit(m_key[c]);
    }
    // Has to run before the levels below are copied, as the Range law derives their targets.
    applyAll();
    m_open = m_openTarget;
    m_closed = m_closedTarget;
    m_gain = 0.0f; // the gate opens from silence
    m_holdCounter = 0;
    // Makes the first block tune the cleared filters directly, not glide from an earlier cutoff.
    m_appliedCutoff = -1.0f;
    m_glideCountdown = 0;
    m_state.store(0, std::memory_order_relaxed);
    return true;
}

// A silent block after the tail: the hold runs down by the block, then the gain follows
// the release (or attack) law over the frames that remain, in one step.
void Gate::silentBlock(int32_t frames)
{
    m_open = m_openTarget;
    m_closed = m_closedTarget;
    // The hold outlasts this block, so the gain stays where it is.
    if (m_holdCounter >= frames) {
        m_holdCounter -= frames;
        return;
    }
    const int32_t n = frames - m_holdCounter;
    m_holdCounter = 0;
    if (m_gain == m_closed)
        return;
    const float c = m_gain >= m_closed ? m_release : m_attack;
    // The n per-sample steps in closed form, (1 - c)^n: with c = 0.001 and 512 frames about 0.6 of
    // the distance is left. A coefficient of 1 arrives at once and would otherwise need the
    // logarithm of 0.
    const float decay = c >= 1.0f ? 0.0f : std::exp(std::log(1.0f - c) * static_cast<float>(n));
    m_gain = m_closed + decay * (m_gain - m_closed);
    // Ends the approach exactly on the closed level, so that later silent blocks return early.
    if (std::fabs(m_gain - m_closed) < 1e-8f)
        m_gain = m_closed;
}

void Gate::tuneKey(float cutoff)
{
    twoPathAllpassSetCutoff(m_key[0], cutoff);
    twoPathAllpassSetCutoff(m_key[1], cutoff);
    m_appliedCutoff = cutoff;
}

void Gate::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (m_holdCounter > m_holdLength) // the hold was shortened
        m_holdCounter = m_holdLength;
    if ((*flags & ProcessFlag::InputSilent) && tailCounter <= 0) {
        *flags |= ProcessFlag::OutputSilent;
        // The output needs no samples here, but the hold and the gain still have to move on with
        // time.
        silentBlock(frames);
        return;
    }
    if (*flags & ProcessFlag::InputSilent)
        tailCounter -= frames;
    else
        tailCounter = tailSamples;
    *flags &= ~ProcessFlag::OutputSilent;

    // A new key cutoff is taken at once only by filters that start afresh; running ones glide
    // to it while they run.
    if (m_appliedCutoff < 0.0f)
        tuneKey(m_cutoff);
    // The increments are worked out once per block from the distance left, so a long change slows
    // down as it nears its target; the last small rest is set directly.
    const float openStep = rampStepOf(m_openTarget, m_open, rampStep);
    if (openStep == 0.0f)
        m_open = m_openTarget;
    const float closedStep = rampStepOf(m_closedTarget, m_closed, rampStep);
    if (closedStep == 0.0f)
        m_closed = m_closedTarget;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const bool keyed = m_keyMode != KeyOut;
    const bool listen = m_keyMode == KeyListen;
    const float c = m_lowpass;
    bool triggered = false;
    for (int32_t n = 0; n < frames; ++n) {
        const float xl = inL[n], xr = inR[n];
        float d, hl = 0.0f, hr = 0.0f;
        if (keyed) {
            // The glide advances only while the key filter is in use; otherwise the old cutoff
            // stays until the filter runs again.
            if (m_appliedCutoff != m_cutoff && --m_glideCountdown <= 0) {
                tuneKey(CutoffGlide::towards(m_appliedCutoff, m_cutoff));
                m_glideCountdown = CutoffGlide::kFrames;
            }
            float h[2];
            const float x[2] = {xl, xr};
            for (int ch = 0; ch < 2; ++ch) {
                const float u = x[ch] + 1e-8f;
                // Two coupled integrators form the low-pass. The second line needs the first state
                // already updated, so the order of the two matters.
                m_low1[ch] += c * (u - m_low1[ch] - m_low2[ch]);
                m_low2[ch] += c * m_low1[ch];
                // The returned low band is not wanted: the tick is run for its two path outputs,
                // whose difference is the high-passed key.
                twoPathAllpassTick(m_key[ch], m_low2[ch]);
                h[ch] = static_cast<float>(m_key[ch].lastA - m_key[ch].lastC);
            }
            hl = h[0];
            hr = h[1];
            d = std::max(std::fabs(hl), std::fabs(hr));
        } else {
            d = std::max(std::fabs(xl), std::fabs(xr));
        }
        // The key only decides; the gain is applied further down to the unfiltered input. Each
        // sample above the threshold reloads the full hold.
        if (d > m_threshold) {
            m_holdCounter = m_holdLength;
            triggered = true;
            m_gain += (m_open - m_gain) * m_attack;
        } else if (m_holdCounter != 0) {
            --m_holdCounter;
            m_gain += ((keyed ? m_openTarget : m_open) - m_gain) * m_attack;
        } else {
            // Reached only once the hold has run out. For a ducker the closed level is the louder
            // one, so this step brings the signal back up.
            m_gain += (m_closed - m_gain) * m_release;
        }
        m_open += openStep;
        m_closed += closedStep;
        // Listening replaces the output with the filtered key, without the gain, which is still
        // tracked so that leaving this mode resumes from the current state.
        if (listen) {
            outL[n] = hl;
            outR[n] = hr;
        } else {
            outL[n] = m_gain * xl;
            outR[n] = m_gain * xr;
        }
    }
    // While the key filter is out, its low-pass is kept empty and its allpasses get one zero per
    // block, so they do not hold on to the last key they heard.
    if (!keyed) {
        for (int ch = 0; ch < 2; ++ch) {
            m_low1[ch] = m_low2[ch] = 0.0f;
            twoPathAllpassTick(m_key[ch], 0.0f);
        }
    }
    // A non-finite input must not leave the gain or the key filter stuck.
    if (!std::isfinite(m_gain) || !std::isfinite(m_low2[0]) || !std::isfinite(m_low2[1])
        || !std::isfinite(m_key[0].lastA - m_key[0].lastC) || !std::isfinite(m_key[1].lastA - m_key[1].lastC)) {
        // The closed level comes from the parameters alone, so it is a finite value to restart
        // from.
        m_gain = m_closed;
        for (int ch = 0; ch < 2; ++ch) {
            m_low1[ch] = m_low2[ch] = 0.0f;
            twoPathAllpassInit(m_key[ch]);
        }
        m_appliedCutoff = -1.0f;
    }
    // A 2 means that at least one sample of this block was above the threshold.
    m_state.store(triggered ? 2 : (m_holdLength != 0 ? 1 : 0), std::memory_order_relaxed);
}

const void* Gate::getData(int32_t id, int32_t* length)
{
    if (id == kStateId) {
        // Copied out of the atomic because the caller receives a pointer, which must stay valid
        // after the return.
        m_stateAnswer = m_state.load(std::memory_order_relaxed);
        *length = 4;
        return &m_stateAnswer;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
