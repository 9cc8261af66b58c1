/*
 * Adds three parts to the input, a bass part made from the sum of both channels and, for each
 * channel, a treble part and harmonics from a rectified band, then scales the whole by the output
 * gain. The parameter laws store gain targets and filter coefficients. process moves the gains
 * towards their targets over its blocks and redesigns the treble filters when their frequency was
 * marked as changed. prepare resets the filters and starts the gains at their targets, so playback
 * begins without a glide.
 */
#include "engine/effects/tone/drive/Enhancer.h"

#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"

#include <algorithm>

namespace Vesk::Z6 {

namespace {

// The parts' gains x^2 times their scale at the top: the bass part's 2 (+6.0 dB), the treble
// part's 0.75 (-2.5 dB), the harmonics' 4 (+12.0 dB).
const vqParameterTypedB s_bassGain("%+.1f", "dB", -100.0f, 6.0206f, "-Inf");
const vqParameterTypedB s_trebleGain("%+.1f", "dB", -100.0f, -2.4988f, "-Inf");
const vqParameterTypedB s_harmonicsGain("%+.1f", "dB", -100.0f, 12.0412f, "-Inf");
const vqParameterTypeExp s_lowFreq(nullptr, "Hz", 40.0f, 640.0f);
const vqParameterTypeExp s_highFreq(nullptr, "Hz", 1000.0f, 10000.0f);
const vqParameterTypeString s_phase("+|-");

// The two allpass paths are in phase at low frequencies and in opposition at high ones, so their
// difference keeps what lies above the cutoff.
inline float highPart(const TwoPathAllpass& f) { return static_cast<float>(f.lastA - f.lastC); }

} // namespace

const Enhancer::Parameters& Enhancer::parameters()
{
    // Shared by Harmonics and HarmPhase, as the target needs both values whichever one moved. An
    // amount of 0.5 gives +1 or, with the phase at "-", -1, and a phase change glides between the
    // two through zero.
    constexpr auto harmonics = [](Enhancer& m, float) {
        m.m_changed = true;
        const float h = m.valueOf(Harmonics);
        m.m_target[GHarmonics] = 2.0f * h * h * (m.valueOf(HarmPhase) < 0.5f ? 2.0f : -2.0f);
    };
    static constexpr Parameters kList{
        Param(LowGain, "LowGain", "Low Gain", &s_bassGain, 0.0f)
            .law([](Enhancer& m, float x) {
                m.m_changed = true;
                m.m_target[GBass] = 2.0f * x * x;
            })
            .applied([](Enhancer&, float x) { return gainInDecibels(2.0f * x * x); }),
        Param(LowFreq, "LowFreq", "Low Freq", &s_lowFreq, 0.5f)
            .law([](Enhancer& m, float x) {
                m.m_changed = true;
                m.m_bassCoefficient = warpedOnePole(s_lowFreq.toDisplayValue(x) / m.sampleRate);
            })
            .appliedThrough(&s_lowFreq),
        Param(HighGain, "HighGain", "High Gain", &s_trebleGain, 0.0f)
            .law([](Enhancer& m, float x) {
                m.m_changed = true;
                m.m_target[GTreble] = 0.75f * x * x;
            })
            .applied([](Enhancer&, float x) { return gainInDecibels(0.75f * x * x); }),
        Param(HighFreq, "HighFreq", "High Freq", &s_highFreq, 0.5f)
            .law([](Enhancer& m, float x) {
                m.m_changed = true;
                m.m_trebleFrequency = s_highFreq.toDisplayValue(x) / m.sampleRate;
                // Only marks the redesign, which process carries out once before its sample loop.
                m.m_retune = true;
            })
            .appliedThrough(&s_highFreq),
        Param(Harmonics, "Harmonics", "Harmonics", &s_harmonicsGain, 0.0f)
            .law(harmonics)
            .applied([](Enhancer&, float x) { return gainInDecibels(4.0f * x * x); }), // the phase's sign aside
        Param(HarmPhase, "HarmPhase", "Harm. Phase", &s_phase, 0.0f).law(harmonics).applied([](Enhancer&, float x) {
            return x < 0.5f ? 0.0f : 1.0f;
        }),
        Param(Output, "Output", "Output", &EffectTypes::level0, 1.0f)
            .law([](Enhancer& m, float x) {
                m.m_changed = true;
                m.m_target[GOutput] = x * x;
            })
            .applied([](Enhancer&, float x) { return gainInDecibels(x * x); }),
    };
    return kList;
}

Enhancer::Enhancer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    for (int c = 0; c < 2; ++c) {
        twoPathAllpassInit(m_band[c]);
        twoPathAllpassInit(m_harmonics[c]);
    }
}

void Enhancer::retune()
{
    for (TwoPathAllpass& h : m_harmonics)
        twoPathAllpassSetCutoff(h, 2.0f * m_trebleFrequency);
    m_trebleA = warpedOnePole(m_trebleFrequency);
    m_trebleK = 2.16f - 0.9f * m_trebleA * m_trebleA;
    m_retune = false;
}

bool Enhancer::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    for (int c = 0; c < 2; ++c) {
        twoPathAllpassInit(m_band[c]);
        // The band that feeds the rectifier has a fixed cutoff, set here and left alone by retune.
        // On the scale retune uses, it matches a HighFreq of 750 Hz.
        twoPathAllpassSetCutoff(m_band[c], 1500.0f / sampleRate);
        twoPathAllpassInit(m_harmonics[c]);
        m_s1[c] = m_s2[c] = 0.0f;
    }
    m_u = m_t = 0.0f;
    // applyAll has to come before retune, which reads the frequency it sets, and before the copy
    // of the targets into the current gains.
    applyAll();
    retune();
    std::copy(std::begin(m_target), std::end(m_target), m_value);
    m_changed = false;
    return true;
}

void Enhancer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            // Nothing is heard here, so the gains jump to their targets and no glide is left for
            // when sound returns. A marked redesign is not lost: m_retune stays set until the next
            // block that gets past this return.
            std::copy(std::begin(m_target), std::end(m_target), m_value);
            m_changed = false;
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    if (m_retune)
        retune();
    float step[kGlides] = {};
    if (m_changed)
        m_changed = Effects::glideSteps(m_target, m_value, step, kGlides, rampStep);
    // Fixed for the block. When glideSteps reports no change, the steps are not added and later
    // blocks skip the call until a law sets m_changed again.
    const bool gliding = m_changed;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    const float bc = m_bassCoefficient, a = m_trebleA, k = m_trebleK;
    for (int32_t i = 0; i < frames; ++i) {
        if (gliding)
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
        // Both inputs are read before either output is written, so the outputs may share the input
        // buffers. The offset keeps the filter states out of the denormal range.
        const float x[2] = {in[0][i] + 1e-8f, in[1][i] + 1e-8f};
        // The gain is applied ahead of two one-poles in series. For a steady input both settle at
        // the same value u, so the bass part becomes 0.85 u, and the same part goes to both
        // channels.
        m_u = ((x[0] + x[1]) * m_value[GBass] - m_u) * bc + m_u;
        m_t = (m_u - m_t) * bc + m_t;
        const float bass = m_t - 0.15f * m_u;
        for (int c = 0; c < 2; ++c) {
            twoPathAllpassTick(m_band[c], x[c]);
            const float e = highPart(m_band[c]);
            // Half-wave rectified: only the positive half of the band makes harmonics.
            const float r = e > 1e-8f ? e * m_value[GHarmonics] : 1e-8f;
            // Rectifying adds a constant offset and low components; this second high part removes
            // them and keeps the harmonics above HighFreq.
            twoPathAllpassTick(m_harmonics[c], r);
            const float h = highPart(m_harmonics[c]);
            // The order matters: s uses both old states, while m_s2 and the treble output use the
            // new m_s1. For a steady input s and m_s1 settle at 0 and m_s2 at k * k * x, so no
            // constant level reaches the treble part.
            const float s = (k * x[c] - m_s1[c]) * k - m_s2[c];
            m_s1[c] += a * s;
            m_s2[c] += a * m_s1[c];
            const float treble = (s - m_s1[c]) * m_value[GTreble];
            // The input itself passes at unity, so with the three part gains at 0 only the output
            // gain acts on it.
            out[c][i] = (treble + (bass + x[c]) + h) * m_value[GOutput];
        }
    }
}

} // namespace Vesk::Z6
