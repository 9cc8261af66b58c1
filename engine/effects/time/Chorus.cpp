/*
 * Mixes each channel with its own swept tap of one shared mono delay line. Most parameter laws
 * write targets and set m_dirty, and process glides the values towards them; rate and wave act
 * without a glide. In each frame the phase moves on, both taps are read, and the line takes the
 * summed inputs plus the taps' feedback one index lower. prepare must size the line before process
 * does anything. The left sweep phase reaches getData through an atomic.
 */
#include "engine/effects/time/Chorus.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"
#include "engine/effects/time/ModulationShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeSquared s_depth("%.2f", "ms", 0.0f, 24.0f);
const vqParameterTypeSquared s_preDelay("%.2f", "ms", 0.0f, 24.0f);
const vqParameterTypeString s_wave("Tri|Sine");

// The distance in samples of a sweep or pre-delay value: 24 x^2 ms.
float sweepSamples(float x, float rate) { return 24.0f * x * x * 0.001f * rate; }

// One sweep spans t from 0 to 2, rising over the first half and mirrored over the second. Wave 1
// bends the ramp into a smooth S: t = 1.25 folds to 0.75 and gives 0.84 instead of 0.75.
float shape(float t, int32_t wave)
{
    if (t > 1.0f)
        t = 2.0f - t;
    return wave == 1 ? (3.0f - 2.0f * t) * t * t : t;
}

} // namespace

const Chorus::Parameters& Chorus::parameters()
{
    constexpr auto inMilliseconds = [](Chorus& m, float x) {
        // Uses the same formula as the laws, so the shown value cannot drift from the applied one;
        // the rate cancels, and x = 0.5 gives 6 ms at any rate.
        return 1000.0f * sweepSamples(x, m.sampleRate) / m.sampleRate;
    };
    static constexpr Parameters kList{
        Param(Rate, "Rate", "Rate", &EffectTypes::lfoRate, 0.5f)
            .law([](Chorus& m, float x) {
                m.m_increment = EffectTypes::lfoRate.toDisplayValue(x) * 2.0f / m.sampleRate;
            })
            .appliedThrough(&EffectTypes::lfoRate),
        Param(Depth, "Depth", "Depth", &s_depth, 0.25f)
            .law([](Chorus& m, float x) {
                m.m_dirty = true;
                m.m_target[GDepth] = sweepSamples(x, m.sampleRate);
            })
            .applied(inMilliseconds),
        Param(PreDelay, "PreDelay", "Delay", &s_preDelay, 0.5f)
            .law([](Chorus& m, float x) {
                m.m_dirty = true;
                m.m_target[GPreDelay] = sweepSamples(x, m.sampleRate);
            })
            .applied(inMilliseconds),
        Param(Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.0f)
            .law([](Chorus& m, float x) {
                m.m_dirty = true;
                m.m_target[GFeedback] = m.valueOf(Mix) < 0.01f ? 0.0f : x * 0.245f;
            })
            .ownCurve("a taper of the shown share: a loop gain of 0.98 x (4 x 0.245 x, both taps reading the line at "
                      "twice its level); none while Mix is under 1 %"),
        Param(LfoWave, "LfoWave", "LFO Wave", &s_wave, 1.0f)
            .law([](Chorus& m, float x) {
                m.m_dirty = true;
                m.m_wave = s_wave.toStep(x);
            })
            .appliedThrough(&s_wave),
        Param(LfoPhase, "LfoPhase", "Offset", &EffectTypes::phaseDegrees, 0.75f)
            .law([](Chorus& m, float x) {
                m.m_dirty = true;
                m.m_target[GOffset] = Modulation::rightOffset(x);
            })
            .applied([](Chorus&, float x) { return Modulation::leadInDegrees(Modulation::rightOffset(x)); }),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.5f)
            .law([](Chorus& m, float x) {
                m.m_dirty = true;
                m.m_target[GDry] = 1.0f - x * x;
                m.m_target[GWet] = 0.5f * x - 0.25f * x * x;
                m.apply(Feedback); // its zero rule depends on the mix
            })
            .ownCurve("a crossfade: dry 1 - x^2, wet 2x - x^2 (fed to the line at a quarter, the taps read it "
                      "twice)"),
    };
    return kList;
}

Chorus::Chorus(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo) {}

bool Chorus::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    applyAll();
    // 50 ms hold the widest sweep and pre-delay together: 48 ms, or 2116.8 of about 2205 samples
    // at 44.1 kHz. The minimum of 4 keeps the tap limit n - 2 above 0.
    m_length = std::max(static_cast<int32_t>(sampleRate * 0.05f), 4);
    m_line.resize(m_length, 3);
    for (int g : {GDry, GDepth, GPreDelay, GOffset})
        m_value[g] = m_target[g];
    m_value[GWet] = 0.0f; // wet and feedback fade in
    m_value[GFeedback] = 0.0f;
    m_write = 0;
    m_phase = 0.0f;
    m_smooth[0] = m_smooth[1] = 0.0f;
    m_dirty = true;
    return true;
}

void Chorus::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    if (!Modulation::beginBlock(*this, flags, frames, m_dirty))
        return;

    float step[kGlides] = {};
    // Taken before glideSteps can clear m_dirty: the depth and pre-delay steps must still be added
    // in the block where the other values settle.
    const bool gliding = m_dirty;
    if (m_dirty) {
        // Depth and pre-delay glide slower, held on by their rule below.
        m_dirty = Effects::glideSteps(m_target, m_value, step, kGlides, rampStep, 1u << GDepth | 1u << GPreDelay);
        step[GDepth] *= 0.5f;
        step[GPreDelay] *= 0.25f;
        // The distance is in samples and is tested before this block's steps are added: at a value
        // of 1000 the glide goes on while more than 1.1 samples remain. Below that, the value may
        // rest slightly short of its target until the next change.
        for (int g : {GDepth, GPreDelay})
            if (std::fabs(m_target[g] - m_value[g]) > 0.001f * m_value[g] + 0.1f)
                m_dirty = true;
    }
    float* line = m_line.data;
    const int32_t n = m_length;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float leftPhase = 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        if (gliding)
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
        m_phase += m_increment;
        // Left leads the phase by one offset and right by two, so the channels lie one offset
        // apart: phase 0.5 with offset 0.25 gives 0.75 and 1.0.
        float pl = m_phase + m_value[GOffset];
        while (pl > 2.0f)
            pl -= 2.0f;
        // At 2 itself too: a step under half the float spacing there (the slowest rates at
        // 176.4 kHz and up) would otherwise leave the phase at 2 for good.
        while (m_phase >= 2.0f)
            m_phase -= 2.0f;
        leftPhase = pl;
        // The taps stay inside the line whatever the glides do.
        const float maximum = static_cast<float>(n - 2);
        const float dL = std::clamp(m_value[GDepth] * shape(pl, m_wave) + m_value[GPreDelay], 0.0f, maximum);
        const float tapL = Modulation::tapPair(line, n, m_write, dL);
        const float sl = Modulation::emphasis(m_smooth[0], tapL);
        float pr = m_value[GOffset] + pl;
        while (pr > 2.0f)
            pr -= 2.0f;
        const float dR = std::clamp(m_value[GDepth] * shape(pr, m_wave) + m_value[GPreDelay], 0.0f, maximum);
        const float tapR = Modulation::tapPair(line, n, m_write, dR);
        const float sr = Modulation::emphasis(m_smooth[1], tapR);
        if (--m_write < 0) {
            m_write = n - 1;
            line[n] = line[0];
            line[n + 1] = line[1];
            line[n + 2] = line[2];
        }
        // Both inputs are read before either output is written, so a channel can be processed in
        // place.
        const float xl = inL[i], xr = inR[i];
        outL[i] = xl * m_value[GDry] + sl;
        outR[i] = xr * m_value[GDry] + sr;
        // The taps were read before this store, so the feedback carries sound from earlier frames,
        // and it takes them without the emphasis heard at the output. The added 1e-8 keeps a
        // silent line out of the denormal range.
        line[m_write] = (tapL + tapR) * m_value[GFeedback] + (xl + xr) * m_value[GWet] + 1e-8f;
    }
    m_leftPhase.store(leftPhase, std::memory_order_relaxed);
    Modulation::endBlock(*this, *flags, outL, outR, frames);
}

const void* Chorus::getData(int32_t id, int32_t* length)
{
    if (id == kLfoTag) {
        // 1 while the left sweep falls, 0 while it rises. The answer sits in a member because the
        // caller receives a pointer to it; the next call overwrites it.
        m_lfoAnswer = m_leftPhase.load(std::memory_order_relaxed) > 1.0f ? 1.0f : 0.0f;
        *length = 4;
        return &m_lfoAnswer;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
