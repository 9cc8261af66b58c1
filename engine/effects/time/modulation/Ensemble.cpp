/*
 * Thickens a signal by reading one shared delay line at three moving distances. The parameter laws
 * set targets; process() applies pending ones, glides the gains per sample and runs control()
 * every 64 frames to turn the delay targets into a read slope per voice. The line is written
 * towards lower indices, so a voice's delay is its index minus m_write, wrapped, plus its
 * fraction. prepare() has to size the line and apply the parameters before the first block.
 */
#include "engine/effects/time/modulation/Ensemble.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"
#include "engine/effects/time/ModulationShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeSquared s_time("%.2f", "ms", 0.0f, 24.0f);

constexpr int32_t kUpdate = 64;

} // namespace

const Ensemble::Parameters& Ensemble::parameters()
{
    static constexpr Parameters kList{
        Param(Rate, "Rate", "Rate", &EffectTypes::lfoRate, 0.5f)
            .law([](Ensemble& m, float x) {
                // The phase covers two units per cycle and moves once per kUpdate frames. At 1 Hz
                // and 48 kHz that is 2 x 64 / 48000 = 0.00267, and 750 updates a second make one
                // cycle.
                m.m_increment = EffectTypes::lfoRate.toDisplayValue(x) * 2.0f * kUpdate / m.sampleRate;
            })
            .appliedThrough(&EffectTypes::lfoRate),
        Param(Depth, "Depth", "Depth", &s_time, 0.5f)
            .law([](Ensemble& m, float x) {
                m.m_dirty = true;
                m.m_depthTarget = s_time.toDisplayValue(x) * 0.001f * m.sampleRate;
            })
            .appliedThrough(&s_time),
        Param(Delay, "Delay", "Delay", &s_time, 0.0f)
            .law([](Ensemble& m, float x) {
                m.m_dirty = true;
                m.m_delayTarget = s_time.toDisplayValue(x) * 0.001f * m.sampleRate + 0.001f;
            })
            .appliedThrough(&s_time),
        Param(Shimmer, "Shimmer", "Shimmer", &EffectTypes::percent, 0.5f)
            .law([](Ensemble& m, float x) {
                m.m_dirty = true;
                m.m_shimmerTarget = 0.1f * x;
            })
            .ownCurve("the swing 0.1 x of the depth of a sine at 5, 6 and 7 times the rate on the three voices"),
        Param(Width, "Width", "Width", &EffectTypes::percent, 1.0f)
            .law([](Ensemble& m, float x) {
                m.m_dirty = true;
                m.m_target[GWidth] = 1.5f * x;
            })
            .ownCurve("the first two voices' difference, added at 1.5 x to one side and taken from the other"),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.75f)
            .law([](Ensemble& m, float x) {
                m.m_dirty = true;
                m.m_target[GDry] = 1.0f - x * x;
                // This gain scales what enters the line, not what leaves it, so a change is heard
                // only after the voices' delays.
                m.m_target[GWet] = 0.3f * x - 0.15f * x * x;
            })
            .ownCurve("a crossfade: dry 1 - x^2, wet 2x - x^2 (into the line at 0.15 of it, three voices reading)"),
    };
    return kList;
}

Ensemble::Ensemble(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo) {}

bool Ensemble::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // A fresh Voice starts at index 100 and interpolates with index 101, so the floor of 104 keeps
    // both inside the line at low rates.
    m_length = std::max(static_cast<int32_t>(sampleRate * 0.05f), 104);
    m_line.resize(m_length, 1);
    // Makes the first frame run control(), so no voice reads with its initial slope of 0.
    m_countdown = 1;
    m_write = 0;
    for (Voice& v : m_voices)
        v = Voice{};
    m_phase = 0.0f;
    applyAll();
    m_depth = m_depthTarget;
    m_delay = m_delayTarget;
    m_shimmer = m_shimmerTarget;
    m_value[GWidth] = m_target[GWidth];
    m_value[GDry] = m_target[GDry];
    m_value[GWet] = 0.0f; // fades in
    // Keeps process() stepping the gains, so that GWet can rise from 0 to its target.
    m_dirty = true;
    return true;
}

void Ensemble::control()
{
    const float smoothing = 10.0f * rampStep;
    m_depth += (m_depthTarget - m_depth) * smoothing;
    m_delay += (m_delayTarget - m_delay) * smoothing;
    m_shimmer += (m_shimmerTarget - m_shimmer) * smoothing;
    m_phase += m_increment;
    if (m_phase > 1.0f)
        m_phase -= 2.0f;
    const float p = m_phase;
    // The same phase moved by +0.64 and -0.73 and folded back into -1..1: p = 0.5 gives -0.86 and
    // -0.23.
    const float q[3] = {p, p > 0.36f ? p - 1.36f : p + 0.64f, p > -0.27f ? p - 0.73f : p + 1.27f};
    // These are 5, 6 and 7 times pi. Whole multiples keep the sine continuous where q jumps from 1
    // to -1.
    const float shimmer[3] = {15.707964f, 18.849556f, 21.99115f};
    const float level[3] = {0.45f, 0.4f, 0.35f};
    const float scale[3] = {1.0f, 0.9f, 1.1f};
    const float longest = static_cast<float>(m_length - 2);
    for (int k = 0; k < 3; ++k) {
        // The parabola (1 - |q|) q swings between -0.25 and 0.25 and the shimmer term between 0
        // and 0.2, so the depth factor stays within 0.1 to 0.9. With Depth and Delay both at 24 ms
        // the longest request is about 45.6 ms.
        const float target = ((std::sin(shimmer[k] * q[k]) + 1.0f) * m_shimmer + (1.0f - std::fabs(q[k])) * q[k]
                              + level[k])
                                 * m_depth
                             + m_delay * scale[k];
        Voice& v = m_voices[k];
        float distance = static_cast<float>(v.index - m_write);
        if (distance < 0.0f)
            distance += static_cast<float>(m_length);
        // The write position falls by one per frame, so a slope of -1 holds the delay. From a
        // distance of 100 to a target of 132 the slope is 32 / 64 - 1 = -0.5, which arrives after
        // 64 frames. The cap at 0 is needed because process() carries only negative fractions into
        // the index.
        v.slope = std::min(0.0f, (std::clamp(target, 0.0f, longest) - distance - v.fraction) / kUpdate - 1.0f);
    }
}

void Ensemble::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    if (!Modulation::beginBlock(*this, flags, frames, m_dirty)) {
        // A depth, delay or shimmer set in the silence is there when the sound comes back.
        m_depth = m_depthTarget;
        m_delay = m_delayTarget;
        m_shimmer = m_shimmerTarget;
        return;
    }
    float step[kGlides] = {};
    if (m_dirty)
        m_dirty = Effects::glideSteps(m_target, m_value, step, kGlides, rampStep);
    const bool gliding = m_dirty;
    float* line = m_line.data;
    const int32_t n = m_length;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t i = 0; i < frames; ++i) {
        if (gliding)
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
        if (--m_countdown <= 0) {
            m_countdown = kUpdate;
            control();
        }
        float r[3];
        for (int k = 0; k < 3; ++k) {
            Voice& v = m_voices[k];
            r[k] = line[v.index] + (line[v.index + 1] - line[v.index]) * v.fraction;
            v.fraction += v.slope;
            while (v.fraction < 0.0f) {
                if (--v.index < 0)
                    v.index = n - 1;
                v.fraction += 1.0f;
            }
        }
        const float sum = r[0] + r[1] + r[2];
        const float side = (r[0] - r[1]) * m_value[GWidth];
        const float xl = inL[i], xr = inR[i];
        outL[i] = xl * m_value[GDry] + sum + side;
        outR[i] = xr * m_value[GDry] + sum - side;
        if (--m_write < 0) {
            m_write = n - 1;
            // The extra sample past the end mirrors line[0], so a voice at index n - 1
            // interpolates without a wrap test.
            line[n] = line[0];
        }
        // Three voices at 0.2 give a loop gain of at most 0.6, so the feedback dies away. The tiny
        // constant keeps the decay out of denormal numbers.
        line[m_write] = (xl + xr) * m_value[GWet] + 1e-8f + 0.2f * sum;
    }
}

} // namespace Vesk::Z6
