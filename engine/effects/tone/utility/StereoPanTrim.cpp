/*
 * Mixes two inputs into two outputs through four gains. A parameter change recomputes both paths
 * of its input in designInput, which writes m_target and sets m_changed; process then moves
 * m_current towards m_target in per-sample steps, while prepare copies the targets straight over
 * so that playback starts without a glide.
 */
#include "engine/effects/tone/utility/StereoPanTrim.h"

#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_phase("+|-");

// A path's factor: "-" inverts it.
float sign(float x) { return x >= 0.5f ? -1.0f : 1.0f; }

} // namespace

const StereoPanTrim::Parameters& StereoPanTrim::parameters()
{
    // The four parameters of an input share one rule, since a path's gain combines level, pan and
    // phase.
    constexpr auto left = [](StereoPanTrim& m, float) { m.designInput(LevelL, PanL, PhaseLL, PhaseLR, LL, LR); };
    constexpr auto right = [](StereoPanTrim& m, float) { m.designInput(LevelR, PanR, PhaseRL, PhaseRR, RL, RR); };
    // The level's gain 4 x^2 (+12 dB at the top); the pan the share sent to the right.
    constexpr auto level = [](StereoPanTrim&, float x) { return gainInDecibels(4.0f * x * x); };
    constexpr auto pan = [](StereoPanTrim&, float x) { return 100.0f * x; };
    constexpr auto phase = [](StereoPanTrim&, float x) { return sign(x) < 0.0f ? 1.0f : 0.0f; };
    static constexpr Parameters kList{
        Param(LevelL, "LevelL", "Left Level", &EffectTypes::level12, 0.5f).law(left).applied(level),
        Param(PanL, "PanL", "Left Pan", &EffectTypes::percent, 0.0f).law(left).applied(pan),
        Param(PhaseLL, "PhaseLL", "L>L Phase", &s_phase, 0.0f).law(left).applied(phase),
        Param(PhaseLR, "PhaseLR", "L>R Phase", &s_phase, 0.0f).law(left).applied(phase),
        Param(LevelR, "LevelR", "Right Level", &EffectTypes::level12, 0.5f).law(right).applied(level),
        Param(PanR, "PanR", "Right Pan", &EffectTypes::percent, 1.0f).law(right).applied(pan),
        Param(PhaseRL, "PhaseRL", "R>L Phase", &s_phase, 0.0f).law(right).applied(phase),
        Param(PhaseRR, "PhaseRR", "R>R Phase", &s_phase, 0.0f).law(right).applied(phase),
    };
    return kList;
}

StereoPanTrim::StereoPanTrim(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

void StereoPanTrim::designInput(int32_t level, int32_t pan, int32_t toLeft, int32_t toRight, Path left, Path right)
{
    const float a = 4.0f * valueOf(level) * valueOf(level);
    // The pan is linear, so the two magnitudes add up to a: level 0.5 gives a = 1, and pan 0.25
    // with an inverted right path gives 0.75 and -0.25. At the default settings the matrix passes
    // both inputs through unchanged.
    m_target[left] = (1.0f - valueOf(pan)) * sign(valueOf(toLeft)) * a;
    m_target[right] = valueOf(pan) * sign(valueOf(toRight)) * a;
    m_changed = true;
}

bool StereoPanTrim::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    applyAll();
    for (int p = 0; p < kPaths; ++p)
        m_current[p] = m_target[p];
    // applyAll has set this through designInput, but the gains are already at their targets.
    m_changed = false;
    return true;
}

void StereoPanTrim::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (!Effects::beginBlock(*this, flags, frames, m_changed))
        return;
    float step[kPaths] = {};
    // The steps stay 0 when nothing has changed, so the loop holds the gains. The answer replaces
    // m_changed and so decides whether the next block asks for steps again.
    if (m_changed)
        m_changed = Effects::glideSteps(m_target, m_current, step, kPaths, rampStep);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        for (int p = 0; p < kPaths; ++p)
            m_current[p] += step[p];
        // Both inputs are read before either output is written, so inputs and outputs may share
        // buffers.
        const float l = inL[n], r = inR[n];
        outL[n] = l * m_current[LL] + r * m_current[RL];
        outR[n] = l * m_current[LR] + r * m_current[RR];
    }
}

} // namespace Vesk::Z6
