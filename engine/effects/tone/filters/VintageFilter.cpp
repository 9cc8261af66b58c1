/*
 * Runs each stereo sample through four one-pole stages with saturating feedback, while an envelope
 * follower and an LFO move the cutoff. The parameter laws write targets and coefficients; process
 * takes them in at the start of a block, works out the block's ramps, then goes sample by sample
 * with a slower control step about every 0.5 ms. Each input sample makes two calls of halfSample
 * per channel, and the two mixed taps are joined into one output sample. Both channels share one
 * cutoff, one envelope and one LFO phase. prepare must run before process, as it derives the
 * control period and the lowest cutoff from the sample rate.
 */
#include "engine/effects/tone/filters/VintageFilter.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_mode("LP24|LP18|LP12|BP|HP");
const vqParameterTypeExp s_cutoff(nullptr, "Hz", 20.0f, 20000.0f);
const vqParameterTypeExp s_time(nullptr, "s", 0.01f, 10.0f);
const vqParameterTypeString s_divisions(kLfoDivisionNames);
// The input's share of the feedback 8 x^3: 100 % in the middle, 800 % at the top.
const vqParameterTypePower s_fat("%.0f", "%", 0.0f, 800.0f, 3.0f);

// The feedback's saturation: 2y limited to +-0.5, then c - 4/3 c^3 (within +-1/3).
inline float saturate(float y)
{
    // The cubic's slope 1 - 4 c^2 reaches zero just where the limit takes hold, at c = 0.5, so the
    // curve meets its flat part without a corner. Small values come out at about 2y.
    const float c = std::fabs(y + 0.25f) - std::fabs(y - 0.25f);
    return c - 1.3333334f * c * c * c;
}

// The envelope follower's step (every 0.5 ms) of an attack or release.
float followerStep(float time) { return 1.0f - std::exp(-0.001f * std::exp(4.0f - 6.0f * time)); }

} // namespace

const VintageFilter::Parameters& VintageFilter::parameters()
{
    static constexpr const char* kTime = "shows 10 ms .. 10 s, applies a time constant of about 0.5 e^(6x - 4) s (the "
                                         "follower steps every 0.5 ms): 9.2 ms at the bottom, 184 ms where it shows "
                                         "316 ms, 3.7 s at the top";
    static constexpr Parameters kList{
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f)
            .kind(vqParameterInfo::Setting)
            .law([](VintageFilter& m, float x) { m.m_modeTarget = s_mode.toStep(x); })
            .appliedThrough(&s_mode),
        Param(Cutoff, "Cutoff", "Cutoff", &s_cutoff, 0.5f)
            .law([](VintageFilter& m, float x) {
                // At 44.1 kHz and 20 kHz c is 0.396 and the target 0.4625, above kMaximumCutoff.
                // The target is not limited here: process limits the coefficient after the
                // modulation has been added.
                const float c = s_cutoff.toDisplayValue(x) * 0.87271f / m.sampleRate;
                m.m_cutoffTarget = c * (1.0f + 0.426f * c);
            })
            .appliedThrough(&s_cutoff),
        Param(Resonance, "Resonance", "Resonance", &EffectTypes::percent, 0.5f)
            .law([](VintageFilter& m, float x) { m.m_resonance = 0.9f * x + 0.05f; })
            .ownCurve("the feedback's share 0.9 x + 0.05 (5 .. 95 %), shown 0 .. 100 %"),
        Param(Fat, "Fat", "Fat", &s_fat, 0.5f)
            .law([](VintageFilter& m, float x) { m.m_fat = 8.0f * x * x * x; })
            .applied([](VintageFilter&, float x) { return 100.0f * 8.0f * x * x * x; }),
        Param(EnvDepth, "EnvDepth", "Env Depth", &EffectTypes::biPercent, 0.5f)
            .law([](VintageFilter& m, float x) { m.m_envDepth = 8.0f * std::fabs(x - 0.5f) * (x - 0.5f); })
            .ownCurve("the cutoff's exponent per neper of the envelope 8 (x - 0.5) |x - 0.5| (+-2 at the ends), shown "
                      "-100 .. +100 %"),
        Param(Attack, "Attack", "Attack", &s_time, 0.1f)
            .law([](VintageFilter& m, float x) { m.m_attack = followerStep(x); })
            .ownCurve(kTime),
        Param(Release, "Release", "Release", &s_time, 0.25f)
            .law([](VintageFilter& m, float x) { m.m_release = followerStep(x); })
            .ownCurve(kTime),
        Param(LfoDepth, "LfoDepth", "LFO Depth", &EffectTypes::percent, 0.0f)
            .law([](VintageFilter& m, float x) { m.m_lfoDepth = 16.0f * x * x; })
            .ownCurve("the LFO's sweep of the cutoff's exponent 16 x^2 (up to +-4, 5.8 octaves), shown 0 .. 100 %"),
        Param(LfoRate, "LfoRate", "LFO Rate", &EffectTypes::lfoRate, 0.5f)
            .law([](VintageFilter& m, float) { m.updateLfoStep(); })
            .applied([](VintageFilter& m, float x) {
                return m.m_synced ? static_cast<float>(lfoDivisionStep(x)) : EffectTypes::lfoRate.toDisplayValue(x);
            }),
        Param(LfoSync, "LfoSync", "LFO Sync", &EffectTypes::onOff, 0.0f)
            .law([](VintageFilter& m, float x) {
                // The flag has to be set first, because updateLfoStep chooses between tempo and Hz
                // by it.
                m.m_synced = x >= 0.5f;
                m.updateLfoStep();
            })
            .applied([](VintageFilter&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Output, "Output", "Output", &EffectTypes::level0, 1.0f)
            .law([](VintageFilter& m, float x) { m.m_gainTarget = x * x; })
            .applied([](VintageFilter&, float x) { return gainInDecibels(x * x); }),
    };
    return kList;
}

VintageFilter::VintageFilter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedRate(parameters().records()[LfoRate])
{
    m_syncedRate.type = &s_divisions;
}

const vqParameterInfo* VintageFilter::getParameterInfo(int32_t index)
{
    // A record of this instance: the shared static one is never rewritten.
    if (index == LfoRate && getParameter(LfoSync) >= 0.5f)
        return &m_syncedRate;
    return Z6Effect::getParameterInfo(index);
}

void VintageFilter::updateLfoStep()
{
    // The phase runs over -1..1, two units per cycle, hence the factor 2 in both branches: one
    // cycle per quarter note gives a sync factor of 2.
    const float v = unitValue(getParameter(LfoRate));
    m_syncFactor = 2.0 * kLfoDivisionCyclesPerBeat[lfoDivisionStep(v)];
    if (m_synced)
        m_stepPerSample = quarterNotesPerSample(getStreamInfo(), sampleRate) * m_syncFactor;
    else
        m_stepPerSample = 2.0 * EffectTypes::lfoRate.toDisplayValue(v) / sampleRate;
}

void VintageFilter::transportChanged(uint32_t flags, double)
{
    if (flags & 0x20u)
        updateLfoStep();
}

bool VintageFilter::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_channels[0] = m_channels[1] = Channel{};
    // A countdown of 1 makes the first sample run a control step, so m_gStep is worked out before
    // it is first used.
    m_countdown = 1;
    // 22 samples at 44.1 kHz, 24 at 48 kHz; at least 1, because process divides by it.
    m_period = std::max(static_cast<int32_t>(sampleRate * 0.0005f + 0.5f), 1);
    m_lowestCutoff = kLowestCutoffHz * 0.87271f / sampleRate;
    // This floor belongs with the 9.21 in process: ln 0.0001 is -9.21, so an envelope at rest
    // shifts the cutoff by nothing.
    m_meanSquare = m_envelope = 0.0001f;
    m_envelopeLow = 0.0f;
    m_phase = 0.0;
    applyAll();
    // applyAll has just set the targets; copying them starts the sound at its settings instead of
    // gliding there from old values.
    m_mode = m_modeTarget;
    m_cutoff = m_cutoffTarget;
    m_gain = m_gainTarget;
    m_crossfade = 0.0f;
    m_g = 0.45f;
    m_gStep = 0.0f;
    return true;
}

// The bar's start maps to phase 0. With a factor of 2, a position of 0.75 gives 1.5 + 1 = 2.5,
// wrapped to 0.5, and so a phase of -0.5.
double VintageFilter::hostPhase()
{
    // Wrapped into 0..2 before the offset, so that a count-in (a position before the bar
    // grid's start) sweeps as the bars after it do.
    return positiveMod(positionInBar(getStreamInfo()) * m_syncFactor + 1.0, 2.0) - 1.0;
}

// One step of the four stages at twice the rate. Each stage moves towards the mean of its present
// and previous input, so a steady input passes at unity gain.
void VintageFilter::halfSample(Channel& c, float x, float u)
{
    float in = x, previousIn = c.previous;
    c.previous = x;
    for (float& s : c.s) {
        // The next stage needs this stage's output from before the update as its own previous
        // input.
        const float old = s;
        s += (in + previousIn - 2.0f * s) * u;
        in = s;
        previousIn = old;
    }
    c.taps[0] = c.s[3];
    c.taps[1] = c.s[2];
    c.taps[2] = c.s[1];
    // Both differences cancel for a steady input, where all stages hold the same value: s - s
    // here, x - 2x + x in the high-pass.
    c.taps[3] = c.s[2] - c.s[0];
    c.taps[4] = x - 2.0f * c.s[0] + c.s[1];
    // No mode selects this sixth tap; it keeps the read of m_mode + 1 in tapMix inside the array
    // when the mode is HP, the fifth.
    c.taps[5] = c.previous;
}

float VintageFilter::tapMix(const Channel& c) const
{
    return c.taps[m_mode] + (c.taps[m_mode + 1] - c.taps[m_mode]) * m_crossfade;
}

void VintageFilter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    const bool inputSilent = (*flags & ProcessFlag::InputSilent) != 0;
    // With the tail run out the stages rest, but the glides finish at once and the LFO phase moves
    // on, so the sweep is in its right place when sound returns.
    if (inputSilent && tailCounter <= 0) {
        *flags |= ProcessFlag::OutputSilent;
        m_mode = m_modeTarget;
        m_cutoff = m_cutoffTarget;
        m_gain = m_gainTarget;
        m_crossfade = 0.0f;
        if (m_synced) {
            m_phase = hostPhase();
        } else {
            m_phase += frames * m_stepPerSample;
            while (m_phase > 1.0)
                m_phase -= 2.0;
        }
        return;
    }
    if (inputSilent)
        tailCounter -= frames;
    else
        tailCounter = tailSamples;
    *flags &= ~ProcessFlag::OutputSilent;

    const double period = m_period;
    double lfoStep = m_stepPerSample * period;
    if (m_synced) {
        // The host's phase is moved to the nearer side of the wrap: ours at 0.9 and the host's at
        // -0.9 become 0.9 and 1.1, a gap of 0.2 forwards instead of 1.8 backwards.
        double t = hostPhase();
        const double e = m_phase;
        if (e >= 0.0 && t < e - 1.0)
            t += 2.0;
        else if (e < 0.0 && t > e + 1.0)
            t -= 2.0;
        // The gap is closed at a rate of four times its size per second, a time constant of about
        // 0.25 s, so a jump of the host does not make the cutoff jump.
        lfoStep += (t - e) * 4.0 * period / sampleRate;
    }
    float gainStep = (m_gainTarget - m_gain) * rampStep;
    if (std::fabs(gainStep) < 1e-6f) {
        m_gain = m_gainTarget;
        gainStep = 0.0f;
    }
    // The mode walk: one mode at a time, crossfading between neighbouring taps.
    m_crossfadeStep = 0.0f;
    // LP24 to LP12 fades tap 0 into 1, then 1 into 2. Going up, the mode advances once the fade is
    // nearly complete; going down, it steps back first with the fade at 1, which is the same tap,
    // and then fades to 0.
    if (m_modeTarget != m_mode || m_crossfade > 0.0f) {
        float direction;
        if (m_modeTarget > m_mode) {
            if (m_crossfade > 0.97f) {
                ++m_mode;
                m_crossfade = 0.0f;
            }
            direction = m_mode == m_modeTarget ? -1.0f : 1.0f;
        } else {
            if (m_crossfade < 0.03f) {
                if (m_modeTarget == m_mode) {
                    m_crossfade = 0.0f;
                } else {
                    --m_mode;
                    m_crossfade = 1.0f;
                }
            }
            direction = -1.0f;
        }
        m_crossfadeStep = direction * rampStep;
        // The step is shortened so that the fade lands on 1 or 0 at the block's end, where the
        // next block tests it.
        const float end = m_crossfade + m_crossfadeStep * static_cast<float>(frames);
        if (end > 1.0f)
            m_crossfadeStep = (1.0f - m_crossfade) / static_cast<float>(std::max(frames, 1));
        else if (end < 0.0f)
            m_crossfadeStep = -m_crossfade / static_cast<float>(std::max(frames, 1));
    }
    const float r = m_resonance;
    // The constant keeps the states away from denormals, and the DC blocker takes it out again. It
    // is larger when the resonance share is above 0.9.
    const float n = r > 0.9f ? 1e-8f + r * 0.0001f : 1e-8f;
    // In radians per second: the envelope follower hears what lies above about 480 Hz, and the
    // output's DC blocker works at about 24 Hz.
    const float envelopeLowCoefficient = 3000.0f / sampleRate;
    const float dcCoefficient = 150.0f / sampleRate;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        if (--m_countdown <= 0) {
            m_countdown = m_period;
            // The mean covers the samples since the last control step. The sum restarts at period
            // * 0.0001 rather than zero, which keeps the logarithm below finite.
            const float mean = m_meanSquare / static_cast<float>(m_period);
            m_envelope += (mean - m_envelope) * (mean > m_envelope ? m_attack : m_release);
            m_meanSquare = static_cast<float>(m_period) * 0.0001f;
            m_phase += lfoStep;
            if (m_phase > 1.0)
                m_phase -= 2.0;
            // 3 % of the distance every 0.5 ms, a time constant of about 16 ms.
            m_cutoff += (m_cutoffTarget - m_cutoff) * 0.03f;
            const float p = static_cast<float>(m_phase);
            // (1 - |p|) p is a parabolic sine with peaks of +-0.25 at p = +-0.5. An envelope of
            // 0.01 with a depth of 0.5 adds (-4.6 + 9.21) * 0.5 = 2.3 to the exponent, a cutoff
            // ten times as high.
            const float x = (1.0f - std::fabs(p)) * p * m_lfoDepth + (std::log(m_envelope) + 9.21f) * m_envDepth;
            const float target = std::min(std::max(std::exp(x) * m_cutoff, m_lowestCutoff), kMaximumCutoff);
            m_gStep = (target - m_g) / static_cast<float>(m_period);
        }
        m_g += m_gStep;
        const float g = m_g;
        const float xl = in[0][i] + n, xr = in[1][i] + n;
        const float d = (xl + xr) - m_envelopeLow;
        m_meanSquare += d * d;
        m_envelopeLow += d * envelopeLowCoefficient;
        Channel& L = m_channels[0];
        Channel& R = m_channels[1];
        // The scaled input enters with a minus and the feedback is subtracted later, so Fat adds
        // input to the signal. Both channels are worked out before either is filtered, since they
        // share the coefficient u.
        const float tl = saturate(L.s[3] - m_fat * xl);
        const float tr = saturate(R.s[3] - m_fat * xr);
        // Low cutoffs are bent by the feedback itself: at g = 0.05 by up to 10 % either way, from
        // 0.2 up not at all.
        const float u0 = g >= 0.2f ? g : g * (1.0f - (tl + tr) * (0.2f - g));
        const float u = u0 * (1.0f + 0.8f * (1.0f - u0));
        const float q = (0.6f - g) * (0.6f - g);
        // The feedback gain falls as the cutoff rises: about 2.22 r near g = 0 and 0.75 r at g =
        // 0.45.
        const float k = ((3.5f * q + 3.02f) * q + 0.68f) * r;
        const float x[2] = {xl, xr};
        const float t[2] = {tl, tr};
        float y1[2], y2[2];
        for (int c = 0; c < 2; ++c) {
            halfSample(m_channels[c], x[c] - t[c] * k, u);
            y1[c] = tapMix(m_channels[c]);
        }
        // The inserted zero sample: feedback alone drives the stages, taken anew from the state
        // the first half left.
        for (int c = 0; c < 2; ++c)
            halfSample(m_channels[c], -k * saturate(m_channels[c].s[3]), u);
        m_crossfade += m_crossfadeStep;
        for (int c = 0; c < 2; ++c) {
            Channel& ch = m_channels[c];
            y2[c] = tapMix(ch);
            // Path A takes the first input a sample late, path B the second.
            const float a = 0.6092f * (y1[c] - ch.aOut) + ch.aIn;
            ch.aIn = y1[c];
            ch.aOut = a;
            const float b = 0.155f * (y2[c] - ch.bOut) + ch.bIn;
            ch.bIn = y2[c];
            ch.bOut = b;
            // The inserted zeros halve the level, and the sum of the two paths, not their mean,
            // restores it.
            const float y = a + b;
            ch.dc += (y - ch.dc) * dcCoefficient;
            out[c][i] = (y - ch.dc) * (m_gain + gainStep);
        }
        m_gain += gainStep;
    }
    m_crossfade = std::clamp(m_crossfade, 0.0f, 1.0f);
    reloadTailWhileHeard(*flags, out, 2, frames);
}

} // namespace Vesk::Z6
