#pragma once
// The stereo delay's engine, shared by the plain stereo delay and the envelope-controlled
// one: one interleaved stereo line of four seconds (left at even, right at odd indices),
// two taps at distances from one delay time split by a ratio, a high cut and a low cut on
// the taps, three feedback routings (mono, stereo, cross), width and mix. Every change
// crossfades from the old taps and gains to the new ones over a ramp.
//
// The owner maps its parameters onto the setters (on its audio thread or in prepare), most
// through the shared declarations of StereoEchoParameters below, and calls process; a
// Shaper hooks into every frame:
//   struct Shaper {
//       void frame(float xL, float xR);  // before the write: sees the frame's inputs
//       float feedback() const;          // multiplies the feedback gains
//       float wet() const;               // multiplies the wet gain
//       void silenced();                 // the block was skipped (silent, tail used up)
//   };

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"
#include "engine/effects/time/delays/DelayShared.h"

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
    // Sound at the input reloads the tail in a crossfade block too: its echo is yet to come.
    if (!inputSilent)
        effect.tailCounter = effect.tailSamples;
    if (m_changes == m_applied && m_fade == 0.0f) {
        if (inputSilent) {
            if (effect.tailCounter <= 0) {
                *flags |= ProcessFlag::OutputSilent;
                m_input = 1.0f;
                shaper.silenced();
                return;
            }
            effect.tailCounter -= frames;
        }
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

// The value types of the echo's parameters.
namespace EchoTypes {
extern const vqParameterTypeString routings;  // "Mono|Stereo|Cross"
extern const vqParameterTypeString divisions; // the delay divisions, while synced
extern const vqParameterTypeDelayTime time;   // 1 ms .. 4 s, free
} // namespace EchoTypes

// The declarations of the echo's parameters for an owner M that keeps its StereoEcho in
// m_echo, names the parameters Mode, Sync, Time, Feedback, Ratio, Width, LowCut, HighCut
// and Mix, and lets these reach it (friend struct StereoEchoParameters<M>). Every law starts
// a crossfade before it moves anything.
template <class M>
struct StereoEchoParameters {
    using Param = ParameterDeclaration<M>;

    static void distances(M& m)
    {
        m.m_echo.computeDistances(m.getStreamInfo(), m.sampleRate, m.valueOf(M::Time), m.valueOf(M::Ratio));
    }
    static void feedback(M& m) { m.m_echo.computeFeedback(m.valueOf(M::Feedback), m.valueOf(M::Ratio)); }

    static constexpr Param mode()
    {
        return Param(M::Mode, "Mode", "Mode", &EchoTypes::routings, 0.0f)
            .law([](M& m, float x) {
                m.m_echo.touch();
                m.m_echo.setRouting(EchoTypes::routings.toStep(x));
                feedback(m);
            })
            .appliedThrough(&EchoTypes::routings);
    }
    static constexpr Param sync()
    {
        return Param(M::Sync, "Sync", "Sync", &EffectTypes::onOff, 1.0f)
            .law([](M& m, float x) {
                m.m_echo.touch();
                m.m_echo.setSync(x >= 0.5f);
                distances(m);
            })
            .applied([](M&, float x) { return x >= 0.5f ? 1.0f : 0.0f; });
    }
    static constexpr Param time()
    {
        return Param(M::Time, "Time", "Delay", &EchoTypes::time, 0.3532f)
            .law([](M& m, float) {
                m.m_echo.touch();
                distances(m);
            })
            .applied([](M& m, float x) {
                // The longer tap's distance, in whole frames.
                if (m.m_echo.synced())
                    return static_cast<float>(delayDivisionStep(x));
                return static_cast<float>(1000.0 * std::floor(Delays::freeTime(x, m.sampleRate)) / m.sampleRate);
            });
    }
    static constexpr Param feedbackAmount()
    {
        return Param(M::Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.5f)
            .law([](M& m, float) {
                m.m_echo.touch();
                feedback(m);
            })
            .ownCurve("a taper of the shown share: a loop gain of 0.95 x; in Stereo with the ratio off centre the "
                      "shorter tap's gain is lower, so that both sides die away alike");
    }
    static constexpr Param ratio(const char* displayName)
    {
        return Param(M::Ratio, "Ratio", displayName, &EffectTypes::delayRatio, 0.5f)
            .help("Balance of left and right delay times")
            .law([](M& m, float) {
                m.m_echo.touch();
                feedback(m);
                distances(m);
            })
            .ownCurve("the shorter side's share r + 0.5 with a dead zone at the centre: r = 1.0101 x below 0.495, "
                      "shown 100 x + 50 (97.5:100 at 0.475 applies 97.98:100, within the text's whole points)");
    }
    static constexpr Param width()
    {
        return Param(M::Width, "Width", "Width", &EffectTypes::percent, 1.0f)
            .law([](M& m, float x) {
                m.m_echo.touch();
                m.m_echo.setWidth(x);
            })
            .ownCurve("a taper of the shown share: the side of the taps is scaled by x^2 (1 - 2 (0.5 - 0.5 x^2))");
    }
    static constexpr Param lowCut()
    {
        return Param(M::LowCut, "LowCut", "Low Cut", &EffectTypes::lowFrequency, 0.0f)
            .law([](M& m, float x) {
                m.m_echo.touch();
                m.m_echo.setLowCut(Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(x) / m.sampleRate));
            })
            .appliedThrough(&EffectTypes::lowFrequency);
    }
    static constexpr Param highCut()
    {
        return Param(M::HighCut, "HighCut", "High Cut", &EffectTypes::highFrequency, 1.0f)
            .law([](M& m, float x) {
                m.m_echo.touch();
                m.m_echo.setHighCut(Delays::highCutStep(x, m.sampleRate));
            })
            .applied([](M&, float x) { return Delays::highCutShown(x); })
            .ownCurve("above 99 % (19.4 kHz) the cut is open");
    }
    static constexpr Param mix()
    {
        return Param(M::Mix, "Mix", "Mix", &EffectTypes::percent, 0.5f)
            .law([](M& m, float x) {
                m.m_echo.touch();
                m.m_echo.setMix(x);
            })
            .ownCurve("a crossfade: dry 1 - x^2, wet 2x - x^2");
    }
};

} // namespace Vesk::Z6
