/*
 * The parameter laws write their results to m_target and raise m_changed; process then moves
 * m_value towards m_target by a small step per sample, and runChain takes its gains from m_value,
 * so a turned knob glides. Stereo is the exception and switches at once. prepare has to run before
 * the first block, because it derives the rate-dependent coefficients and puts the values on their
 * targets. Each Chain carries its filter, clipper and DC state from one sample to the next and
 * across blocks.
 */
#include "engine/effects/tone/Distortion.h"

#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/ParameterType.h"

#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_mode("Hard|Soft|Wrap");
const vqParameterTypeSquared s_drive("%.0f", "dB", 0.0f, 60.0f);
const vqParameterTypeFloat s_headroom("%.1f", "dB FS", -20.0f, 0.0f);
// The output's gain 2 x^2 (+6.0 dB at the top), Threshold's lift aside as the drive's cut is.
const vqParameterTypedB s_output("%+.1f", "dB", -100.0f, 6.0206f, "-Inf");

// The threshold's exponent: the drive is raised by e^-h and the output lowered by e^h.
float headroomExponent(float headroom) { return (headroom - 1.0f) * 2.3f; }
// Exponential from 1 kHz at 0 to 20 kHz at 1.
float highCutFrequency(float highCut) { return 1000.0f * std::exp(2.99573f * highCut); }

} // namespace

const Distortion::Parameters& Distortion::parameters()
{
    // Drive, Headroom and Output share this law because the threshold enters both gains: whichever
    // moves, both targets are rebuilt. With drive and threshold at 0.5 and output at 1, h is
    // -1.15, the drive gain e^(1.725 + 1.15), about 17.7, and the output gain 2 e^-1.15, about
    // 0.63.
    constexpr auto levels = [](Distortion& m, float) {
        m.m_changed = true;
        const float d = m.valueOf(Drive);
        const float h = headroomExponent(m.valueOf(Headroom));
        const float o = m.valueOf(Output);
        m.m_target[GDrive] = std::exp(6.9f * d * d - h);
        m.m_target[GOutput] = std::exp(h) * 2.0f * o * o + 1e-5f;
    };
    static constexpr Parameters kList{
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f)
            .kind(vqParameterInfo::Setting)
            .law([](Distortion& m, float x) {
                m.m_changed = true;
                // Steps 0, 1 and 2 become polynomial amounts of 0, 110 and 220. The amount glides
                // like a gain, so a mode change blends instead of jumping.
                m.m_target[GShape] = 110.0f * static_cast<float>(s_mode.toStep(x));
            })
            .appliedThrough(&s_mode),
        Param(PreShape, "PreShape", "Pre-Shape", &EffectTypes::biPercent, 0.5f)
            .law([](Distortion& m, float x) {
                m.m_changed = true;
                m.m_target[GPreShape] = x;
            })
            .ownCurve("the pre-shaper's blend x of its band and low parts against the input, shown -100 .. +100 %"),
        Param(Drive, "Drive", "Drive", &s_drive, 0.5f).law(levels).applied([](Distortion&, float x) {
            return gainInDecibels(std::exp(6.9f * x * x));
        }), // Threshold's gain aside
        Param(Headroom, "Headroom", "Threshold", &s_headroom, 0.5f).law(levels).applied([](Distortion&, float x) {
            return gainInDecibels(std::exp(headroomExponent(x)));
        }), // the drive's cut and the output's lift
        Param(Bias, "Bias", "Edge", &EffectTypes::percent, 0.0f)
            .help("Adjust dc bias for asymetric clipping")
            .law([](Distortion& m, float x) {
                m.m_changed = true;
                m.m_target[GBias] = 1e-8f - 0.25f * x;
            })
            .ownCurve("a DC bias of -0.25 x before the clipper (its whole threshold at the top), shown 0 .. 100 %"),
        Param(HighCut, "HighCut", "High Cut", &EffectTypes::highFrequency, 1.0f)
            .law([](Distortion& m, float x) {
                m.m_changed = true;
                float c = warpedOnePole(highCutFrequency(x) / m.sampleRate);
                // The last quarter of the knob draws the coefficient towards 1.5: at 0.875 it lies
                // halfway there. It must stay below 2, where the output low-pass in runChain would
                // become unstable.
                if (x > 0.75f)
                    c += (x - 0.75f) * 4.0f * (1.5f - c); // 1.5 at the top: the low-pass opens past unity
                m.m_target[GHighCut] = c;
            })
            .applied([](Distortion&, float x) { return x > 0.75f ? kOwnCurve : highCutFrequency(x); })
            .ownCurve("above 75 % (9.46 kHz) the low-pass opens on towards none at the top, shown up to 20 kHz"),
        Param(Output, "Output", "Output", &s_output, 1.0f).law(levels).applied([](Distortion&, float x) {
            return gainInDecibels(2.0f * x * x);
        }), // Threshold's lift aside
        Param(Stereo, "Stereo", "Stereo", &EffectTypes::onOff, 0.0f)
            .law([](Distortion& m, float x) {
                m.m_changed = true;
                m.m_stereo = x >= 0.5f;
            })
            .applied([](Distortion&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 1.0f)
            .law([](Distortion& m, float x) {
                m.m_changed = true;
                m.m_target[GMix] = x * x;
            })
            .ownCurve("a taper of the shown share: the wet share x^2, 25 % where it shows 50 %"),
    };
    return kList;
}

Distortion::Distortion(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
}

bool Distortion::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // clearFilters leaves dc alone; the first block seeds it through m_fresh.
    for (Chain& c : m_chains)
        c.clearFilters();
    const float fs = sampleRate;
    m_c600 = warpedOnePole(600.0f / fs);
    // Rates per second over the sample rate: the follower's time constant is 1/300 s and the DC
    // blocker's 1/100 s at any rate. m_slope multiplies by the rate instead, since it scales a
    // difference between neighbouring samples.
    m_follower = 300.0f / fs;
    m_slope = 0.00013f * fs;
    m_dcCoefficient = 100.0f / fs;
    m_chains[0].clipper.reset(0.0f);
    m_chains[1].clipper.reset(-0.0f);
    // The laws fill m_target, so the copy below has to follow them. m_changed is cleared last
    // because the laws raise it.
    applyAll();
    for (int g = 0; g < kGlides; ++g)
        m_value[g] = m_target[g];
    m_changed = false;
    m_fresh = true;
    return true;
}

// An amount of 0 returns y unchanged. For y = 0.25, an amount of 110 gives 0.132 x 1.66, about
// 0.22, while 220 gives 0.0137 x 2.32, about 0.03: the peak is folded back.
float Distortion::polynomial(float y, float amount) const
{
    y += (y * y * 0.5f - 0.1f) * y * y * y * amount;
    return y + y * 0.006f * amount;
}

float Distortion::runChain(Chain& c, float s, const float* g, bool poly) const
{
    const float u = (s - c.band) + 1e-8f;
    c.band += m_c600 * (u - c.low);
    c.low += m_c600 * c.band;
    // At a pre-shape of 0.5 the low terms cancel and half of u + band remains, close to half the
    // input, so the middle is flat. The bias is added after the drive gain and does not grow with
    // it.
    float p = (((c.low + c.band) - u) * g[GPreShape] - c.low * 0.5f + u) * g[GDrive] + g[GBias];
    // Fast slopes lower the gain: a cheap guard against the harshest aliasing.
    c.follower += ((std::fabs(p - c.previous) * m_slope + 0.5f) - c.follower) * m_follower;
    // The undivided p is stored, so the follower measures the driven signal and not its own
    // reduction. It rests at 0.5 and acts above 1, which takes a steady slope of more than 0.5 /
    // 0.00013, about 3850 per second.
    c.previous = p;
    if (c.follower > 1.0f)
        p /= c.follower;
    float y = c.clipper.process(p);
    if (poly)
        y = polynomial(y, g[GShape]);
    c.dc += (y - c.dc) * m_dcCoefficient;
    const float wet = y - c.dc;
    c.out += (wet * g[GOutput] - c.out) * g[GHighCut];
    return c.out;
}

void Distortion::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Settings are taken even if the checks below reject the call.
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (m_changed)
        tailCounter = tailSamples;
    if (tailHasEnded(flags, frames))
        return;
    *flags &= ~ProcessFlag::OutputSilent;

    // Both amounts are zero or positive, so the sum is zero only when both are. The polynomial
    // thus stays on while a glide back to "Hard" is still running.
    const bool poly = m_value[GShape] + m_target[GShape] != 0.0f;
    // Starts the clipper and the DC blocker where a silent input would hold them. From zero, the
    // bias would pass the blocker as a thump until dc caught up.
    if (m_fresh) {
        m_value[GBias] = m_target[GBias];
        const float bias = m_value[GBias];
        for (Chain& c : m_chains) {
            c.clipper.previous = bias;
            c.dc = poly ? polynomial(bias, m_value[GShape]) : bias;
        }
        m_fresh = false;
    }
    float step[kGlides] = {};
    const bool gliding = m_changed;
    if (m_changed) {
        m_changed = false;
        for (int g = 0; g < kGlides; ++g) {
            step[g] = (m_target[g] - m_value[g]) * rampStep;
            // The drive can reach e^9.2, about 9900, where neighbouring floats lie about 0.001
            // apart. Small steps would be lost in rounding while still above 1e-6, and the glide
            // would never end; within 0.1 % it therefore snaps to the target.
            const bool drivesNear = g == GDrive && std::fabs(m_value[g] - m_target[g]) < 0.001f * m_target[g];
            if (std::fabs(step[g]) >= 1e-6f && !drivesNear) {
                m_changed = true;
            } else {
                m_value[g] = m_target[g];
                step[g] = 0.0f;
            }
        }
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        if (gliding)
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
        const float xl = inL[n], xr = inR[n];
        const float left = runChain(m_chains[0], m_stereo ? xl : 0.5f * (xl + xr), m_value, poly);
        const float right = m_stereo ? runChain(m_chains[1], xr, m_value, poly) : left;
        const float mix = m_value[GMix];
        // Each channel blends with its own dry signal, so the dry part keeps its stereo image even
        // when the wet part is mono.
        outL[n] = (left - xl) * mix + xl;
        outR[n] = (right - xr) * mix + xr;
    }
    // The unused right chain is put back to rest after each mono block, so that turning Stereo on
    // does not start from old filter states.
    if (!m_stereo) {
        Chain& r = m_chains[1];
        r.clearFilters();
        r.dc = m_target[GBias];
    }
}

} // namespace Vesk::Z6
