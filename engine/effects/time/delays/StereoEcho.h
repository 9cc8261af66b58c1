#pragma once
// The stereo delay's engine, shared by the plain stereo delay and the envelope-controlled
// one: one interleaved stereo line of four seconds (left at even, right at odd indices),
// two taps at distances from one delay time split by a ratio, a high cut and a low cut on
// the taps, three feedback routings (mono, stereo, cross), width and mix. Every change
// crossfades from the old taps and gains to the new ones over a ramp.
//
// The owner maps its parameters onto the setters (on its audio thread or in prepare) and
// calls process; a Shaper hooks into every frame:
//   struct Shaper {
//       void frame(float xL, float xR);  // before the write: sees the frame's inputs
//       float feedback() const;          // multiplies the feedback gains
//       float wet() const;               // multiplies the wet gain
//       void silenced();                 // the block was skipped (silent, tail used up)
//   };

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6Effect.h"

#include <cmath>
#include <cstdint>

namespace veskPlugin {
class vqStreamInfo;
}

namespace Vesk::Z6 {

class StereoEcho {
public:
    enum Routing : int32_t { Mono = 0, Stereo = 1, Cross = 2 };

    // Sizes the line for the rate (zero-filled); the tail of the effect becomes eight
    // seconds. The gains jump to their targets and the taps to their distances once the
    // owner has applied every parameter: call settle() after that.
    void prepare(Z6Effect& effect);
    void settle();

    // Every application of a parameter starts a crossfade (between unchanged settings when
    // nothing moved): the owner calls touch() once for each, then the setters.
    void touch() { ++m_changes; }
    void setRouting(int32_t routing) { m_routing = routing; }
    int32_t routing() const { return m_routing; }
    void setSync(bool sync) { m_sync = sync; }
    bool synced() const { return m_sync; }
    // time and ratio: the stored normalised values.
    void computeDistances(veskPlugin::vqStreamInfo* info, float rate, float time, float ratio);
    void computeFeedback(float feedback, float ratio);
    void setWidth(float v) { m_target[WidthG] = 0.5f - 0.5f * v * v; }
    void setLowCut(float coefficient) { m_lowCut = coefficient; }
    void setHighCut(float coefficient) { m_highCut = coefficient; }
    void setMix(float v)
    {
        m_target[Dry] = 1.0f - v * v;
        m_target[Wet] = 2.0f * v - v * v;
    }

    template <class Shaper>
    void process(Z6Effect& effect, float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset,
                 Shaper& shaper);

    int32_t leftDistance() const { return m_dL; }
    int32_t rightDistance() const { return m_dR; }
    bool hasLine() const { return m_line.data != nullptr; }

private:
    enum Gain { Wet, Dry, FeedbackL, FeedbackR, WidthG, kGains };

    template <bool Crossfade, class Shaper>
    void run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, float pStep, float rampStep,
             Shaper& shaper);

    bool m_sync = true;
    int32_t m_routing = Stereo;
    FloatBuffer m_line;
    int32_t m_size = 0; // floats in the line
    int32_t m_write = 0;
    int32_t m_dL = 0, m_dR = 0, m_oL = 0, m_oR = 0, m_nL = 0, m_nR = 0;
    int32_t m_changes = 0, m_applied = 0;
    float m_target[kGains] = {}, m_current[kGains] = {};
    float m_cross = 0.0f;
    float m_fade = 0.0f;  // crossfade position
    float m_input = 0.0f; // fade-in of what enters the line
    float m_hL = 0, m_hR = 0, m_lL = 0, m_lR = 0;
    float m_highCut = 1.0f, m_lowCut = 0.0f;
};

template <bool Crossfade, class Shaper>
void StereoEcho::run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, float pStep,
                     float rampStep, Shaper& shaper)
{
    float* line = m_line.data;
    const int32_t S = m_size;
    float i = 0.0f;
    float increment[kGains] = {};
    if (Crossfade) {
        i = rampStep;
        if (i * static_cast<float>(frames) + m_fade > 1.0f)
            i = (1.0f - m_fade) / static_cast<float>(frames);
        if (m_fade == 0.0f) {
            m_applied = m_changes;
            m_nL = m_dL;
            m_nR = m_dR;
        }
        for (int g = 0; g < kGains; ++g)
            increment[g] = (m_target[g] - m_current[g]) * i / (1.0f - m_fade);
        if (m_routing == Mono)
            increment[FeedbackR] = 0.0f; // mono moves only the left feedback gain
    }
    int32_t r[4] = {m_write - m_oL, m_write - m_oR, m_write - m_nL, m_write - m_nR};
    for (int32_t& p : r)
        if (p < 0)
            p += S;
    const bool oldRight = m_oL <= m_oR, newRight = m_nL <= m_nR;
    for (int32_t n = 0; n < frames; ++n) {
        float tL = line[r[0]], tR = line[r[1]];
        if (Crossfade) {
            m_fade += i;
            tL += (line[r[2]] - tL) * m_fade;
            tR += (line[r[3]] - tR) * m_fade;
        }
        for (int k = 0; k < (Crossfade ? 4 : 2); ++k)
            if ((r[k] += 2) >= S)
                r[k] -= S;
        m_hL += (tL - m_hL) * m_highCut;
        m_lL += (m_hL - m_lL) * m_lowCut;
        const float yL = m_hL - m_lL;
        m_hR += (tR - m_hR) * m_highCut;
        m_lR += (m_hR - m_lR) * m_lowCut;
        const float yR = m_hR - m_lR;
        m_input += pStep;
        if (Crossfade)
            for (int g = 0; g < kGains; ++g)
                m_current[g] += increment[g];
        const float xl = inL[n], xr = inR[n];
        shaper.frame(xl, xr);
        const float gF = shaper.feedback();
        if (m_routing == Mono) {
            float fb = oldRight ? yR : yL;
            if (Crossfade)
                fb += ((newRight ? yR : yL) - fb) * m_fade;
            const float v = ((xl + xr) * 0.5f + fb * gF * m_current[FeedbackL]) * m_input + 1e-8f;
            line[m_write] = line[m_write + 1] = v;
        } else {
            const float aL = xl + yL * gF * m_current[FeedbackL] + 1e-8f;
            const float aR = xr + yR * gF * m_current[FeedbackR] + 1e-8f;
            const float k = (aL - aR) * m_cross;
            line[m_write] = (aL - k) * m_input;
            line[m_write + 1] = (aR + k) * m_input;
        }
        if ((m_write += 2) >= S)
            m_write = 0;
        const float wet = shaper.wet() * m_current[Wet];
        const float d = (yL - yR) * m_current[WidthG];
        outL[n] = (yL - d) * wet + xl * m_current[Dry];
        outR[n] = (yR + d) * wet + xr * m_current[Dry];
    }
    if (Crossfade) {
        if (m_routing == Mono)
            m_current[FeedbackR] = m_target[FeedbackR];
        if (m_fade > 0.99f) {
            for (int g = 0; g < kGains; ++g)
                m_current[g] = m_target[g];
            m_oL = m_nL;
            m_oR = m_nR;
            m_fade = 0.0f;
        }
    }
}

template <class Shaper>
void StereoEcho::process(Z6Effect& effect, float** inputs, float** outputs, int32_t frames, uint32_t* flags,
                         int32_t offset, Shaper& shaper)
{
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    float pStep = (1.0f - m_input) * effect.rampStep;
    if (std::fabs(pStep) < 1e-6f) {
        m_input = 1.0f;
        pStep = 0.0f;
    }
    const bool inputSilent = (*flags & ProcessFlag::InputSilent) != 0;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (m_changes == m_applied && m_fade == 0.0f) {
        if (inputSilent) {
            if (effect.tailCounter <= 0) {
                *flags |= ProcessFlag::OutputSilent;
                m_input = 1.0f;
                shaper.silenced();
                return;
            }
            effect.tailCounter -= frames;
        } else {
            effect.tailCounter = effect.tailSamples;
        }
        *flags &= ~ProcessFlag::OutputSilent;
        run<false>(inL, inR, outL, outR, frames, pStep, effect.rampStep, shaper);
    } else {
        run<true>(inL, inR, outL, outR, frames, pStep, effect.rampStep, shaper);
    }
    *flags &= ~ProcessFlag::OutputSilent;
    if (inputSilent)
        for (int32_t n = 0; n < frames; ++n)
            if (std::fabs(outL[n]) > 1e-6f || std::fabs(outR[n]) > 1e-6f) {
                effect.tailCounter = effect.tailSamples;
                break;
            }
}

} // namespace Vesk::Z6
