/*
 * Sums the input to mono, filters it, smears it through six allpass stages and a pre-delay that
 * share one circular buffer, and feeds it to four damped lines that feed back into each other.
 * Parameter laws only set coefficients and gain targets; process applies the pending ones first
 * and ramps the gains over the block. A new size or pre-delay waits until the wet gain has faded,
 * then layout moves the positions. prepare sizes the buffers before it applies the parameters and
 * calls layout.
 */
#include "engine/effects/time/reverbs/EconomyReverb.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeSquared s_preDelay("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeSquared s_time("%.1f", "s", 0.5f, 10.0f);

float highCutShown(EconomyReverb&, float x) { return Delays::highCutShown(x); }

} // namespace

const EconomyReverb::Parameters& EconomyReverb::parameters()
{
    // A change of pre-delay or size re-lays the positions behind a mute.
    constexpr auto relayout = [](EconomyReverb& m, int32_t index, float x) {
        float& last = index == PreDelay ? m.m_lastPreDelay : m.m_lastSize;
        if (std::fabs(x - last) > 0.001f) {
            m.m_relayout = true;
            // The wet goal stays at zero for this long, 9600 samples for the pre-delay or 24000
            // for the size at 48 kHz, so that what the moved positions read from the old contents
            // is not heard.
            m.m_hold = static_cast<int32_t>((index == PreDelay ? 0.2f : 0.5f) * m.sampleRate);
        }
        last = x;
    };
    static constexpr Parameters kList{
        Param(PreDelay, "PreDelay", "Pre-Delay", &s_preDelay, 0.0f).law(relayout).appliedThrough(&s_preDelay),
        Param(RevTime, "RevTime", "Time", &s_time, 0.5f)
            .law([](EconomyReverb& m, float x) {
                m.m_gain = 1.0f - std::exp(-2.5f * x);
                // k grows with the loop gain but stays below 0.5, which keeps both allpass
                // coefficients under 0.85. At x = 0.5 the gain is about 0.713, k 0.408 and m_a1
                // 0.758.
                const float k = ((m.m_gain - m.m_gain * m.m_gain) * 0.5f + m.m_gain) * 0.5f;
                m.m_a1 = k + 0.35f;
                m.m_a2 = k + 0.3f;
            })
            .ownCurve("the network's loop gain 1 - e^(-2.5 x): with Size at 100 % near the time shown at 50 % (2.9 "
                      "s where 2.9 s show), 11.6 s at the top where 10 s show, none at 0 where 0.5 s show; shorter "
                      "with a smaller size"),
        Param(LowCut, "LowCut", "Low Cut", &EffectTypes::lowFrequency, 0.5f)
            .law([](EconomyReverb& m, float x) {
                m.m_lowCut = Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(x) / m.sampleRate);
            })
            .appliedThrough(&EffectTypes::lowFrequency),
        Param(HighCut, "HighCut", "High Cut", &EffectTypes::highFrequency, 0.75f)
            .law([](EconomyReverb& m, float x) { m.m_highCut = Delays::highCutStep(x, m.sampleRate); })
            .applied(highCutShown)
            .ownCurve("above 99 % (19.4 kHz) the cut is open"),
        Param(Damping, "Damping", "Damping", &EffectTypes::highFrequency, 0.75f)
            .law([](EconomyReverb& m, float x) { m.m_damping = Delays::highCutStep(x, m.sampleRate); })
            .applied(highCutShown)
            .ownCurve("above 99 % (19.4 kHz) the lines are not damped"),
        Param(Size, "Size", "Size", &EffectTypes::percent, 1.0f)
            .law(relayout)
            .ownCurve("the network's line lengths, 0.54 (2x - x^2) + 0.45 of 200 ms: 90 .. 198 ms"),
        Param(Width, "Width", "Width", &EffectTypes::percent, 0.5f)
            .law([](EconomyReverb& m, float x) {
                m.m_target[WidthG] = 0.5f - 0.5f * x;
                // The wet level depends on Width as well, so it has to be worked out again.
                m.apply(Mix);
            })
            .ownCurve("the cross-feed 0.5 - 0.5 x of the two lines' difference taps between the outputs"),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.5f)
            .law([](EconomyReverb& m, float x) {
                m.m_target[Dry] = 1.0f - x * x;
                // Both branches give 0.5 at x = 0.5, so the wet level does not jump there.
                m.m_target[Wet] = (0.37f - 0.1f * m.valueOf(Width)) * (x >= 0.5f ? x : 2.0f * x * x);
            })
            .ownCurve("a crossfade: dry 1 - x^2, wet 2 x^2 up to the middle, then x (at 0.37 - 0.1 Width)"),
    };
    return kList;
}

EconomyReverb::EconomyReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

// Positions are laid out from wherever m_p[0] stands now. At 48 kHz and full size the six allpass
// spans add up to 5023 samples and the longest pre-delay to 12001, well inside the 24001 of the
// buffer, so the positions never overtake each other.
void EconomyReverb::layout()
{
    m_relayout = false;
    const float z = valueOf(Size);
    // The factor runs from 0.45 to 0.99; staying below 1 keeps the longest read inside its line.
    m_size = ((2.0f * z - z * z) * 0.54f + 0.45f) * static_cast<float>(m_lineLength);
    const float b = 0.181f * m_size;
    const float preDelay = s_preDelay.toDisplayValue(valueOf(PreDelay));
    const int32_t spans[7] = {static_cast<int32_t>(0.1706f * b),
                              static_cast<int32_t>(0.2586f * b),
                              static_cast<int32_t>(0.3344f * b),
                              static_cast<int32_t>(0.4271f * b),
                              static_cast<int32_t>(0.7309f * b),
                              static_cast<int32_t>(b),
                              static_cast<int32_t>(preDelay * 0.001f * sampleRate) + 1};
    const int32_t n = m_diffuserLength + 1;
    for (int k = 1; k < 8; ++k)
        m_p[k] = (m_p[k - 1] + spans[k - 1]) % n;
}

bool EconomyReverb::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_p[0] = 0;
    m_diffuserLength = static_cast<int32_t>(0.5f * sampleRate);
    m_diffuser.resize(m_diffuserLength + 1, 0);
    tailSamples = m_diffuserLength;
    m_write = 0;
    m_lineLength = std::max(static_cast<int32_t>(0.2f * sampleRate), 2);
    for (FloatBuffer& line : m_lines)
        line.resize(m_lineLength, 0);
    m_inLow = m_inHigh = 0.0f;
    for (float& d : m_damped)
        d = 0.0f;
    applyAll();
    for (int g = 0; g < kGains; ++g)
        m_current[g] = m_target[g];
    // Also drops the re-layout request that the laws may have raised in applyAll; clearing m_hold
    // then keeps the first block from starting muted.
    layout();
    m_hold = 0;
    return true;
}

void EconomyReverb::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_diffuser.data)
        return;
    if (!Effects::beginBlock(*this, flags, frames, m_relayout)) {
        // Nothing sounds: the mute that covers a re-layout is not needed, or the first tail
        // after the silence would fall in it.
        m_hold = 0;
        for (int g = 0; g < kGains; ++g)
            m_current[g] = m_target[g];
        return;
    }
    // Waits until the wet gain has ramped down in earlier blocks. With Mix at 0 it is there
    // already and the switch comes at once.
    if (m_relayout && m_current[Wet] < 0.01f)
        layout();
    if (m_hold > 0)
        m_hold -= frames;
    float step[kGains];
    const float goal[kGains] = {m_relayout || m_hold > 0 ? 0.0f : m_target[Wet], m_target[Dry], m_target[WidthG]};
    for (int g = 0; g < kGains; ++g) {
        step[g] = (goal[g] - m_current[g]) * rampStep;
        if (std::fabs(step[g]) < 1e-6f) {
            m_current[g] = goal[g];
            step[g] = 0.0f;
        }
    }
    const int32_t NL = m_lineLength;
    auto back = [NL, this](float distance) {
        int32_t i = m_write - static_cast<int32_t>(distance);
        while (i < 0)
            i += NL;
        return i;
    };
    // Each loop is 0.79 times the one before: about 198, 156, 124 and 98 ms at full size. rC2 and
    // rD2 are extra, shorter output taps.
    const float s = m_size;
    int32_t rA = back(s), rB = back(0.79f * s), rC = back(0.6241f * s), rC2 = back(0.38950081f * 0.72f * s);
    int32_t rD = back(0.493039f * s), rD2 = back(0.493039f * 0.72f * s);
    float* B = m_diffuser.data;
    float* A = m_lines[0].data;
    float* Bl = m_lines[1].data;
    float* C = m_lines[2].data;
    float* D = m_lines[3].data;
    const int32_t last = m_diffuserLength;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        const float l = inL[n], r = inR[n];
        m_inHigh += (l + r + 1e-8f - m_inHigh) * m_highCut;
        m_inLow += (m_inHigh - m_inLow) * m_lowCut;
        // Taking off the low part also removes the constant added above, so it is added again to
        // keep the stages behind from decaying into denormals.
        float u = m_inHigh - m_inLow + 1e-8f;
        // Each position ends one stage and starts the next, so it must be read before the next
        // pass overwrites it. A lone 1 into an empty stage gives -0.5 at once, then 0.75 and 0.375
        // one span apart.
        for (int j = 0; j < 4; ++j) {
            const float y = B[m_p[j + 1]] - 0.5f * u;
            B[m_p[j]] = u + 0.5f * y;
            u = y;
        }
        const float y5 = B[m_p[5]] - m_a1 * u;
        B[m_p[4]] = m_a1 * y5 + u;
        const float y6 = B[m_p[6]] - m_a2 * y5;
        B[m_p[5]] = m_a2 * y6 + y5;
        B[m_p[6]] = y6;
        const float U = B[m_p[7]];
        for (int32_t& p : m_p)
            if (--p < 0)
                p = last;

        const float t = m_gain;
        // Each line receives half the sum of all four minus its own output, times t. That mix
        // keeps the energy, so t alone sets the loss: with t = 0.8 and outputs 1, 0, 0, 0 the
        // lines get -0.4, 0.4, 0.4, 0.4, an energy of 0.64.
        const float Z = (m_damped[0] + m_damped[1] + m_damped[2] + m_damped[3]) * t * 0.5f + U;
        if (++m_write >= NL)
            m_write = 0;
        A[m_write] = Z - t * m_damped[0];
        Bl[m_write] = Z - t * m_damped[1];
        C[m_write] = Z - t * m_damped[2];
        D[m_write] = Z - t * m_damped[3];
        for (int32_t* i : {&rA, &rB, &rC, &rC2, &rD, &rD2})
            if (++*i >= NL)
                *i = 0;
        // The filter sits inside the loop, so highs lose more with each round.
        m_damped[0] += (A[rA] - m_damped[0]) * m_damping;
        m_damped[1] += (Bl[rB] - m_damped[1]) * m_damping;
        m_damped[2] += (C[rC] - m_damped[2]) * m_damping;
        m_damped[3] += (D[rD] - m_damped[3]) * m_damping;
        for (int g = 0; g < kGains; ++g)
            m_current[g] += step[g];
        const float dc = C[rC2] - C[rC], dd = D[rD] - D[rD2];
        // At Width 0 the factor is 0.5 and both sides get U + (dc + dd) / 2, which is mono; at
        // full width it is 0, leaving dd on the left and dc on the right.
        const float side = (dc - dd) * m_current[WidthG];
        outL[n] = (side + U + dd) * m_current[Wet] + l * m_current[Dry];
        outR[n] = (U - side + dc) * m_current[Wet] + r * m_current[Dry];
    }
    Effects::endBlock(*this, flags, outputs, 2, offset, frames);
}

} // namespace Vesk::Z6
