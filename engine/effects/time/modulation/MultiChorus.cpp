/*
 * Splits each input at a low cut, writes the upper part into two delay lines and reads it back
 * through six moving pointers, whose sum joins the dry signal. Most parameter laws write targets,
 * which process glides towards sample by sample or control eases towards. control gives the voices
 * their slopes; read then moves a voice by its slope and interpolates, while wrap steps the one
 * write index that both lines share. That index runs downwards, so a larger index is an older
 * sample. prepare must have sized the lines before process yields output.
 */
#include "engine/effects/time/modulation/MultiChorus.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeSquared s_time("%.2f", "ms", 0.0f, 24.0f);
const vqParameterTypeString s_mode("3|4|6");
const vqParameterTypeString s_wave("Tri|Sine");

// The low cut's split: 40 Hz .. 2 kHz, and a 5 Hz one (as good as none) below 1 %.
class SplitFrequency : public vqParameterTypeExp {
public:
    constexpr SplitFrequency() : vqParameterTypeExp(nullptr, "Hz", 40.0f, 2000.0f) {}
    float toDisplayValue(float value) const override
    {
        return value < 0.01f ? 5.0f : vqParameterTypeExp::toDisplayValue(value);
    }
};
const SplitFrequency s_split;

// Above 1 this one-pole overshoots and so lifts the treble: it settles at unity for a constant
// input but reaches 1.45 / (2 - 1.45), about 2.6, at half the sample rate.
constexpr float kEmphasis = 1.45f;

// The pre-delay in samples: at least 1.01.
float preDelaySamples(float x, float rate) { return std::max(s_time.toDisplayValue(x) * 0.001f * rate, 1.01f); }

} // namespace

const MultiChorus::Parameters& MultiChorus::parameters()
{
    static constexpr Parameters kList{
        Param(Rate, "Rate", "Rate", &EffectTypes::lfoRate, 0.5f)
            .law([](MultiChorus& m, float x) {
                // The phase spans 2 per cycle and advances once in 32 samples, hence 64. At 1 Hz
                // and 48 kHz that is 0.00133 an update, and 1500 updates a second make 2.
                m.m_increment = EffectTypes::lfoRate.toDisplayValue(x) * 64.0f / m.sampleRate;
            })
            .appliedThrough(&EffectTypes::lfoRate),
        Param(Depth, "Depth", "Depth", &s_time, 0.5f)
            .law([](MultiChorus& m, float x) {
                m.m_dirty = true;
                m.m_depthTarget = s_time.toDisplayValue(x) * 0.001f * m.sampleRate;
            })
            .appliedThrough(&s_time),
        Param(PreDelay, "PreDelay", "Delay", &s_time, 0.5f)
            .law([](MultiChorus& m, float x) {
                m.m_dirty = true;
                m.m_preTarget = preDelaySamples(x, m.sampleRate);
            })
            .applied([](MultiChorus& m, float x) { return 1000.0f * preDelaySamples(x, m.sampleRate) / m.sampleRate; }),
        Param(Width, "Width", "Width", &EffectTypes::percent, 1.0f)
            .law([](MultiChorus& m, float x) {
                m.m_dirty = true;
                m.m_target[GWidth] = 0.5f - 0.5f * x;
                m.apply(Mix);
            })
            .applied([](MultiChorus&, float x) { return 100.0f * x; }), // the voices' side, 1 - 2 (0.5 - 0.5 x)
        Param(LowCut, "LowCut", "Low Cut", &s_split, 0.0f)
            .law([](MultiChorus& m, float x) {
                m.m_dirty = true;
                const float r = s_split.toDisplayValue(x) / m.sampleRate;
                // Close to 2 pi r for low cuts and bent below it higher up: 2 kHz at 48 kHz gives
                // 0.232 instead of 0.262.
                m.m_cutTarget = ((r * r - r) * 17.7f + 6.2831855f) * r;
            })
            .appliedThrough(&s_split),
        Param(Mode, "Mode", "Voices", &s_mode, 0.5f)
            .law([](MultiChorus& m, float x) {
                m.m_dirty = true;
                m.m_modeTarget = s_mode.toStep(x);
                const bool sine = m.m_waveTarget == 1;
                // Offsets count in phase units of 2 per cycle: 0.4 is a fifth of a cycle, 1.0 half
                // of one.
                static constexpr float kSineOffset[3] = {0.33333334f, 0.4f, 0.2857143f};
                // With three voices the third and fourth pointers follow the same delay, one in
                // each line, and so form a single centre voice at half gain on both sides.
                m.m_pairGain = m.m_modeTarget == 0 ? 0.5f : 1.0f;
                m.m_voiceOffset = sine ? kSineOffset[m.m_modeTarget] : (m.m_modeTarget == 0 ? 0.5f : 1.0f);
            })
            .appliedThrough(&s_mode),
        Param(LfoWave, "LfoWave", "LFO Wave", &s_wave, 1.0f)
            .law([](MultiChorus& m, float x) {
                m.m_dirty = true;
                m.m_waveTarget = s_wave.toStep(x);
                // The voice offset depends on the wave, and the Mode law is what derives it.
                m.apply(Mode);
            })
            .appliedThrough(&s_wave),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.5f)
            .law([](MultiChorus& m, float x) {
                m.m_dirty = true;
                // At x = 0.5, b is 0.207 and both the dry gain and x + b are 0.707; full width
                // then takes the wet gain from 0.233 to 0.165.
                const float b = 0.8284f * (x - x * x);
                m.m_target[GDry] = 1.0f - x + b;
                m.m_target[GWet] = (x + b) * 0.33f - (x + b) * m.valueOf(Width) * 0.09669f;
            })
            .ownCurve("a constant-power crossfade above the split: dry 1 - x + b, wet x + b for b = 0.828 (x - "
                      "x^2), the wet lowered with the width"),
    };
    return kList;
}

MultiChorus::MultiChorus(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

bool MultiChorus::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // 55 ms holds the longest target, 24 ms depth + 24 ms pre-delay + 5 ms in the cascade. The
    // floor of 104 keeps a new voice's index of 100 inside the line.
    m_length = std::max(static_cast<int32_t>(sampleRate * 0.055f), 104);
    for (FloatBuffer& line : m_lines)
        line.resize(m_length + 1, 4);
    m_write = 0;
    m_phase = 0.0f;
    for (Voice& v : m_voices)
        v = Voice{};
    m_countdown = 1;
    for (auto& s : m_split)
        s[0] = s[1] = 0.0f;
    m_emphasis[0] = m_emphasis[1] = 0.0f;
    applyAll();
    m_mode = m_modeTarget;
    m_wave = m_waveTarget;
    m_depth = m_depthTarget;
    m_pre = m_preTarget;
    m_cut = m_cutTarget;
    std::copy(std::begin(m_target), std::end(m_target), m_value);
    m_target[GFade] = 1.0f;
    m_value[GFade] = 0.0f; // the input fades in
    m_dirty = true;
    return true;
}

void MultiChorus::control(bool cascade)
{
    const float smoothing = 32.0f * rampStep;
    m_cut += (m_cutTarget - m_cut) * smoothing;
    m_pre += (m_preTarget - m_pre) * smoothing;
    m_depth += (m_depthTarget - m_depth) * smoothing;
    m_phase += m_increment;
    if (m_phase > 1.0f)
        m_phase -= 2.0f;
    const bool sine = m_wave == 1;
    auto s = [sine](float q) {
        if (q > 1.0f)
            q -= 2.0f;
        float t = std::fabs(q);
        // Both shapes stay within 0 .. 1, so the depth is the full swing in samples; the sine is
        // the polynomial 3t^2 - 2t^3.
        return sine ? (3.0f - 2.0f * t) * t * t : t;
    };
    const float p = m_phase, o = m_voiceOffset, d = m_depth, P = m_pre;
    float target[6];
    if (cascade) {
        const float F = 0.005f * sampleRate;
        target[0] = d * s(p) + P;
        target[1] = d * (1.0f - s(p)) + P + F;
        target[2] = d * s(p + o) + 0.5f * P + 1.0f;
        target[3] = d * (1.0f - s(p + o)) + 0.5f * P + F;
        target[4] = 0.5f * d * s(p + 2.0f * o) + F;
        target[5] = 0.5f * d * (1.0f - s(p + 2.0f * o)) + F;
    } else {
        const int32_t mode = m_mode;
        const float d12 = mode == 1 && sine ? d * 0.8695652f : d;
        const float d34 = mode == 2 && sine ? d * 0.82608694f : d;
        // The triangle's offset is half a cycle here, so voice 2 would trace the same delay as
        // voice 1; another base delay sets the two pairs apart.
        const float p34 = mode == 1 && !sine ? 0.5f * P + 0.005f * sampleRate : P;
        const float d56 = d * 0.73913044f;
        target[0] = s(p) * d12 + P;
        target[1] = (mode == 0 ? s(p + 2.0f * o) : 1.0f - s(p)) * d12 + P;
        target[2] = s(p + o) * d34 + p34;
        target[3] = (mode == 0 ? s(p + o) : 1.0f - s(p + o)) * d34 + p34;
        target[4] = s(p + 2.0f * o) * d56 + P;
        target[5] = (1.0f - s(p + 2.0f * o)) * d56 + P;
    }
    const float wrapLength = static_cast<float>(m_length + 1);
    for (int k = 0; k < 6; ++k) {
        Voice& v = m_voices[k];
        float distance = static_cast<float>(v.index - m_write);
        if (distance <= 0.0f)
            distance += wrapLength;
        // A voice never reads past the newest sample nor beyond the line's end.
        const float goal = std::clamp(target[k], 1.0f, static_cast<float>(m_length - 3));
        // The write index drops by 32 before the next update, so a slope of -1 holds the delay
        // still. From 500 samples to a goal of 508 it is 8 / 32 - 1 = -0.75; a goal of 600 would
        // give 2.125 and is held at 0, leaving the remainder to later updates.
        v.slope = std::min(0.0f, (goal - v.fraction - distance) / 32.0f - 1.0f);
    }
}

float MultiChorus::read(Voice& v, const float* line)
{
    v.fraction += v.slope;
    while (v.fraction < 0.0f) {
        if (--v.index < 0)
            v.index = m_length;
        v.fraction += 1.0f;
    }
    const int32_t i = v.index;
    const float f = v.fraction;
    // The weights sum to 2 in both branches and meet at f = 0.5 with 0.5 and 1.5; at f = 1 they
    // equal those of f = 0 one sample on, so a moving voice makes no step.
    if (f <= 0.5f)
        return 2.0f * line[i] + 2.0f * (f + 0.25f) * (line[i + 1] - line[i]);
    return (1.0f - f) * line[i] + 1.5f * line[i + 1] + (f - 0.5f) * line[i + 2];
}

void MultiChorus::wrap()
{
    if (--m_write < 0) {
        m_write = m_length;
        // read reaches two cells past its index, so the cells behind the end must mirror the
        // line's start. They are refreshed when that start has just been rewritten.
        for (FloatBuffer& line : m_lines)
            for (int k = 0; k < 4; ++k)
                line.data[m_length + 1 + k] = line.data[k];
    }
}

void MultiChorus::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_lines[0].data || !m_lines[1].data)
        return;
    if (!m_dirty) {
        if (*flags & ProcessFlag::InputSilent) {
            if (tailCounter <= 0) {
                *flags |= ProcessFlag::OutputSilent;
                m_phase = std::fmod(m_phase + static_cast<float>(frames) * m_increment, 1.0f);
                // A depth, delay or low cut set in the silence is there when the sound comes back.
                m_depth = m_depthTarget;
                m_pre = m_preTarget;
                m_cut = m_cutTarget;
                return;
            }
            tailCounter -= frames;
        } else {
            tailCounter = tailSamples;
        }
    }
    *flags &= ~ProcessFlag::OutputSilent;
    if (m_modeTarget != m_mode || m_waveTarget != m_wave) {
        m_mode = m_modeTarget;
        m_wave = m_waveTarget;
        m_value[GWet] = 0.0f; // the wet part fades back in
        m_dirty = true;
    }
    float step[kGlides] = {};
    if (m_dirty)
        m_dirty = Effects::glideSteps(m_target, m_value, step, kGlides, rampStep);
    const bool gliding = m_dirty;
    const bool cascade = m_wave == 0 && m_mode == 2;
    float* A = m_lines[0].data;
    float* B = m_lines[1].data;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t n = 0; n < frames; ++n) {
        if (gliding)
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
        // The countdown carries over between blocks, so the update spacing does not depend on the
        // block size.
        if (--m_countdown <= 0) {
            m_countdown = 32;
            control(cascade);
        }
        const float x[2] = {in[0][n], in[1][n]};
        float hp[2], low[2];
        for (int c = 0; c < 2; ++c) {
            float& s1 = m_split[c][0];
            float& s2 = m_split[c][1];
            // A two-pole state-variable split with damping 2: hp is what remains once the band and
            // low states are taken out. The tiny constant keeps the states out of the denormal
            // range.
            hp[c] = x[c] - 2.0f * s1 - s2 + 1e-8f;
            s1 += m_cut * hp[c];
            s2 += m_cut * s1;
            low[c] = s2;
        }
        const float fade = m_value[GFade];
        float left, right;
        if (cascade) {
            A[m_write] = 0.5f * (hp[0] + hp[1]) * fade;
            // These two must be read before the right line is written, since their sum goes into
            // it.
            const float r5 = read(m_voices[4], A);
            const float r6 = read(m_voices[5], A);
            B[m_write] = 0.3535f * (hp[0] + hp[1] + r5 + r6) * fade;
            wrap();
            const float r1 = read(m_voices[0], B), r2 = read(m_voices[1], B);
            const float r3 = read(m_voices[2], B), r4 = read(m_voices[3], B);
            left = r1 + r3;
            right = r2 + r4;
        } else {
            A[m_write] = hp[0] * fade;
            B[m_write] = hp[1] * fade;
            wrap();
            const float r1 = read(m_voices[0], A), r2 = read(m_voices[1], B);
            const float r3 = read(m_voices[2], A), r4 = read(m_voices[3], B);
            // Read in the smaller modes too, so the last two voices keep moving and are in place
            // when six are chosen.
            const float r5 = read(m_voices[4], A), r6 = read(m_voices[5], B);
            left = r1 + m_pairGain * r3;
            right = r2 + m_pairGain * r4;
            if (m_mode == 2) {
                left += r5;
                right += r6;
            }
        }
        m_emphasis[0] += (left + 1e-8f - m_emphasis[0]) * kEmphasis;
        m_emphasis[1] += (right + 1e-8f - m_emphasis[1]) * kEmphasis;
        // At GWidth 0.5 each side gives up half the difference and both become (L + R) / 2; at 0
        // the channels stay as they are.
        const float m = (m_emphasis[0] - m_emphasis[1]) * m_value[GWidth];
        out[0][n] = (m_emphasis[0] - m) * m_value[GWet] + (x[0] - low[0]) * m_value[GDry] + low[0];
        out[1][n] = (m_emphasis[1] + m) * m_value[GWet] + (x[1] - low[1]) * m_value[GDry] + low[1];
    }
}

} // namespace Vesk::Z6
