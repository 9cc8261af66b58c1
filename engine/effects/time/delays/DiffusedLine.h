#pragma once
// The engine of the diffused delays: one mono buffer of about 1.5 seconds holds both a
// chain of four allpass diffusers and the echo line behind it. Two taps read the line, one
// a little before and one a little after the delay time; the longer one is damped and fed
// back through the diffusers. When the distances change the wet signal fades to dry, the
// buffer is cleared, and the wet signal fades back in; in skipped silence all of that
// happens at once.
//
// The owner sets the targets (its audio thread or prepare), the ones of the parameters its
// owners share through DiffusedLineParameters below, and runs process with a Taps functor
// that turns the two tap samples into outputs:
//   void operator()(float longer, float shorter, float xL, float xR, float& outL, float& outR);

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace Vesk::Z6 {

class DiffusedLine {
public:
    static constexpr float kCapacitySeconds = 1.51f;
    static constexpr int32_t kSpare = 100;

    // Sizes the buffer for the rate (reallocated only when its length changes) and clears it.
    void prepare(float rate);
    // After the owner applied its parameters: current values take their targets, no fade.
    void settle();

    // t: the delay time in samples (halved until 1.5 t fits the buffer); the spread of the
    // two taps comes from the diffusion. Raises the change count when a distance moved.
    void setTime(double t, float rate);
    void setDiffusion(float v); // the owner re-applies its time after it
    void setFeedback(float v) { m_feedback = 0.995f * v; }
    void setDamping(float v, float rate)
    {
        m_damping = v >= 0.98f ? 1.0f : 1.0f - std::exp(-(5000.0f + 95000.0f * v * v * v) / rate);
    }
    void setMix(float m) { m_mix = m; }

    int32_t length() const { return m_length; }
    int32_t longer() const { return m_dB; }
    int32_t shorter() const { return m_dA; }
    bool fading() const { return m_fadeOut || m_fadeIn; }

    template <class Taps>
    void process(Z6Effect& effect, float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset,
                 Taps& taps);

private:
    // Clears the buffer and takes the new distances without a fade.
    void applyAtOnce();

    std::unique_ptr<float[]> m_buffer;
    int32_t m_capacity = 0;
    int32_t m_length = 9; // N
    int32_t m_p = 0;
    int32_t m_targetB = 0, m_targetA = 0, m_dB = 0, m_dA = 0;
    float m_diffusionTarget = 0.0f, m_diffusion = 0.0f;
    float m_feedback = 0.0f, m_damping = 1.0f, m_dampState = 0.0f, m_mix = 0.0f;
    int32_t m_changes = 0, m_applied = 0;
    bool m_fadeOut = false, m_fadeIn = false;
    float m_fade = 0.0f;
};

template <class Taps>
void DiffusedLine::process(Z6Effect& effect, float** inputs, float** outputs, int32_t frames, uint32_t* flags,
                           int32_t offset, Taps& taps)
{
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (effect.tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            // Nothing sounds: a change of distance needs no fade, or the first echo after
            // the silence would fall in it.
            if (m_changes != m_applied || m_fadeOut || m_fadeIn)
                applyAtOnce();
            return;
        }
        effect.tailCounter -= frames;
    } else {
        effect.tailCounter = effect.tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    veskPlugin::vqStreamInfo* info = effect.getStreamInfo();
    if (!m_buffer || (info && info->getOutputCount() < 2))
        return;

    float* B = m_buffer.get();
    const int32_t N = m_length;
    auto wrap = [N](int32_t i) { return i >= N ? i - N : i; };
    int32_t rB = wrap(m_p + m_dB), rA = wrap(m_p + m_dA);
    const float l = 0.4f * m_diffusion * static_cast<float>(std::min(m_dA, m_dB));
    int32_t q0 = m_p;
    int32_t a1 = wrap(q0 + static_cast<int32_t>(0.3747f * l) + 1);
    int32_t a2 = wrap(a1 + static_cast<int32_t>(0.2823f * l) + 1);
    int32_t a3 = wrap(a2 + static_cast<int32_t>(0.7309f * l) + 1);
    int32_t a4 = wrap(a3 + static_cast<int32_t>(l) + 1);
    const float wet = 2.0f * m_mix - m_mix * m_mix, dry = 1.0f - m_mix * m_mix;
    const bool longerIsB = !(m_dB <= m_dA);
    const float ramp = effect.rampStep;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    auto down = [N](int32_t& i) {
        if (--i < 0)
            i = N - 1;
    };
    for (int32_t n = 0; n < frames; ++n) {
        if (!m_fadeOut && !m_fadeIn && m_changes != m_applied) {
            m_fadeOut = true;
            m_fade = 0.0f;
        }
        const float tB = B[rB], tA = B[rA];
        const float xL = inL[n], xR = inR[n];
        float yL, yR;
        taps(longerIsB ? tB : tA, longerIsB ? tA : tB, xL, xR, wet, dry, yL, yR);
        const bool fading = m_fadeOut || m_fadeIn;
        if (fading) {
            yL = (1.0f - m_fade) * yL + m_fade * xL;
            yR = (1.0f - m_fade) * yR + m_fade * xR;
        }
        outL[n] = yL;
        outR[n] = yR;
        const float u = (longerIsB ? tB : tA) * m_feedback + (xL + xR) * 0.5f + 1e-8f;
        m_dampState += (u - m_dampState) * m_damping;
        const float x0 = fading ? m_dampState * (1.0f - m_fade) : m_dampState;
        const float w1 = B[a1] - 0.5f * x0;
        B[q0] = x0 + 0.5f * w1;
        const float w2 = B[a2] - 0.5f * w1;
        B[a1] = w1 + 0.5f * w2;
        const float w3 = B[a3] - 0.5f * w2;
        B[a2] = w2 + 0.5f * w3;
        const float w4 = B[a4] - 0.5f * w3;
        B[a3] = w3 + 0.5f * w4;
        B[a4] = w4;
        if (m_fadeOut) {
            m_fade += ramp;
            if (m_fade > 0.999f) {
                // Out of hearing: clear, take the new distances (from the next block on), fade in.
                std::fill(B, B + m_capacity + kSpare, 0.0f);
                m_applied = m_changes;
                m_diffusion = m_diffusionTarget;
                m_dB = m_targetB;
                m_dA = m_targetA;
                m_fade = 1.0f;
                m_fadeOut = false;
                m_fadeIn = true;
            }
        } else if (m_fadeIn) {
            m_fade -= ramp;
            if (m_fade < 0.001f) {
                m_fade = 0.0f;
                m_fadeIn = false;
            }
        }
        down(m_p);
        down(rB);
        down(rA);
        down(q0);
        down(a1);
        down(a2);
        down(a3);
        down(a4);
    }
    // With silent input the echoes still ring: keep going while they are heard.
    if (*flags & ProcessFlag::InputSilent)
        for (int32_t n = 0; n < frames; ++n)
            if (std::fabs(outL[n]) > 1e-6f || std::fabs(outR[n]) > 1e-6f) {
                effect.tailCounter = effect.tailSamples;
                break;
            }
}

// The declarations of the parameters both diffused delays give their line, for an owner M
// that keeps it in m_line, names them Mix, Fdbk, HiDamp and Diffusion beside its Delay, and
// lets these reach it (friend struct DiffusedLineParameters<M>).
template <class M>
struct DiffusedLineParameters {
    using Param = ParameterDeclaration<M>;

    static constexpr Param mix()
    {
        return Param(M::Mix, "Mix", "Mix", &EffectTypes::percent, 0.4f)
            .law([](M& m, float x) { m.m_line.setMix(x); })
            .ownCurve("a crossfade: dry 1 - x^2, wet 2x - x^2");
    }
    static constexpr Param feedback()
    {
        return Param(M::Fdbk, "Fdbk", "Feedback", &EffectTypes::percent, 0.5f)
            .law([](M& m, float x) { m.m_line.setFeedback(x); })
            .applied([](M&, float x) { return 100.0f * 0.995f * x; }); // the loop gain
    }
    static constexpr Param damping()
    {
        return Param(M::HiDamp, "HiDamp", "High Damp", &EffectTypes::percent, 0.35f)
            .law([](M& m, float x) { m.m_line.setDamping(x, m.sampleRate); })
            .ownCurve("the corner of the feedback's low-pass, (5000 + 95000 x^3) / 2 pi Hz: 0.8 kHz at 0 rising to "
                      "14.6 kHz at 97 %, open from 98 %; the higher the value, the less it damps");
    }
    static constexpr Param diffusion()
    {
        return Param(M::Diffusion, "Diffusion", "Diffusion", &EffectTypes::percent, 0.4f)
            .law([](M& m, float x) {
                m.m_line.setDiffusion(x);
                m.apply(M::Delay);
            })
            .ownCurve("x^2 spreads the two taps 40 x^2 ms either side of the time and sets the four diffusers' "
                      "lengths (up to 0.4 x^2 of the shorter tap)");
    }
};

} // namespace Vesk::Z6
