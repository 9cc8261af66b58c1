/*
 * Echoes a stereo signal through a circular line, with filters and a limiter inside the feedback
 * loop. The laws in parameters() turn settings into distances, coefficients and gain targets;
 * prepare sizes the line before running them, because the taps are limited by its size. In each
 * block process applies the marked settings, derives the gain ramps and hands one or more pieces
 * to run, which reads the taps, filters, feeds back and mixes. A new tap distance is announced
 * through m_changes; run takes it over when no fade is under way and blends from the old pair to
 * the new one.
 */
#include "engine/effects/time/delays/FinalDelay.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"
#include "engine/effects/time/TempoDivisions.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_divisions(Delays::kNoteDivisionNames);
// A free time shows what sounds: the tap distance of the time law.
const vqParameterTypeDelayTime s_time(1.0f, 4000.0f);
const vqParameterTypeExp s_damping(nullptr, "Hz", 55.0f, 20000.0f);
const vqParameterTypeExp s_resoFrequency(nullptr, "Hz", 100.0f, 10000.0f);
// The resonance frequency's glide: its whole range (a factor of 100) in 200 ms, in pieces.
constexpr float kResoRange = 100.0f;
constexpr float kResoGlideSeconds = 0.2f;
constexpr int32_t kResoPiece = 32;

// The ratio with its dead zone around the centre.
float ratioFrom(float u)
{
    // The outer branches are stretched by 1 / 0.99 so that they meet 0.5 at both edges of the dead
    // zone: 0.495 * 1.010101 is 0.5, and 0.505 gives 1 - 0.495 * 1.010101, also 0.5. Unstretched,
    // the ratio would jump there.
    if (u < 0.495f)
        return u * 1.010101f;
    if (u >= 0.505f)
        return 1.0f - (1.0f - u) * 1.010101f;
    return 0.5f;
}

} // namespace

const FinalDelay::Parameters& FinalDelay::parameters()
{
    static constexpr Parameters kList{
        Param(Ratio, "Ratio", "Ratio", &EffectTypes::delayRatio, 0.5f)
            .help("Balance of left and right delay times")
            .law([](FinalDelay& m, float x) {
                // This band is twice as wide as the dead zone in ratioFrom. At 0.508, say,
                // ratioFrom already leaves 0.5 and computeTaps has to equalise the taps itself.
                // The flag is set before Time's law runs, which reads it.
                m.m_ratioActive = std::fabs(x - 0.5f) > 0.01f;
                m.apply(Time);
            })
            .ownCurve("the shorter side's share r + 0.5: equal taps within 1 % of the centre (0.51 shows 100:99, "
                      "applies 100:100), beyond it r = 1.0101 x below 0.495, shown 100 x + 50"),
        Param(Sync, "Sync", "Delay Sync", &EffectTypes::onOff, 1.0f)
            .law([](FinalDelay& m, float x) {
                m.m_sync = x >= 0.5f;
                m.apply(Time);
            })
            .applied([](FinalDelay&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Time, "Time", "Delay Time", &s_time, 0.44f)
            .law([](FinalDelay& m, float) {
                // computeBalance divides the two distances, so it has to follow computeTaps.
                m.computeTaps();
                m.computeBalance();
            })
            .applied([](FinalDelay& m, float x) {
                // The longer tap, in whole frames.
                if (m.m_sync)
                    return static_cast<float>(Delays::noteDivisionStep(x));
                return static_cast<float>(1000.0 * std::floor(m.timeLength(x)) / m.sampleRate);
            }),
        Param(Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.4f)
            .law([](FinalDelay& m, float x) {
                m.m_feedback = x;
                m.computeBalance();
            })
            // The loop gain away from the resonance's peak, which lowers it by its own gain^0.75.
            .applied([](FinalDelay& m, float x) { return 100.0f * m.m_compensation * x; }),
        Param(FdbkFilterFreq, "FdbkFilterFreq", "Fdbk Damp", &s_damping, 1.0f)
            .law([](FinalDelay& m, float x) {
                m.m_damping = Delays::onePole(s_damping.toDisplayValue(x) / m.sampleRate);
            })
            .appliedThrough(&s_damping),
        Param(FdbkFilterReso, "FdbkFilterReso", "Fdbk Reso", &EffectTypes::percent, 0.0f)
            .law([](FinalDelay& m, float x) {
                m.m_resoGain = 1.0f + 3.0f * x * x;
                // At full resonance the gain is 4 and this factor 4^-0.75, about 0.354. The loop
                // gain at the peak is then 1.41 times Feedback, above one at high settings, where
                // the limiter in run has to hold it.
                m.m_compensation = std::pow(1.0f / m.m_resoGain, 0.75f);
                m.designPeaks();
            })
            .ownCurve("a peak of 1 + 3 x^2 (0 .. +12 dB) at the resonance's frequency, the feedback lowered by its "
                      "gain^0.75; shown as a percent"),
        Param(FdbkResoFreq, "FdbkResoFreq", "Fdbk Reso Freq", &s_resoFrequency, 0.5f)
            .law([](FinalDelay& m, float x) {
                // Below Nyquist whatever the rate: the peaking filter of a band above it is unstable.
                m.m_resoFrequency = std::min(s_resoFrequency.toDisplayValue(x), 0.45f * m.sampleRate);
                // This still designs at m_resoHeard; glideResonance brings the new frequency in
                // during the following blocks.
                m.designPeaks();
            })
            .applied([](FinalDelay& m, float x) {
                return std::min(s_resoFrequency.toDisplayValue(x), 0.45f * m.sampleRate);
            }),
        Param(LowCut, "LowCut", "Low Cut", &EffectTypes::lowFrequency, 0.0f)
            .law([](FinalDelay& m, float x) {
                m.m_lowCut = Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(x) / m.sampleRate);
            })
            .appliedThrough(&EffectTypes::lowFrequency),
        Param(Width, "Width", "Width", &EffectTypes::percent, 1.0f)
            .law([](FinalDelay& m, float x) {
                // Zero leaves the channels as they are and 0.5 folds both into their mean. At x =
                // 0.5 the value is 0.375, which keeps a quarter of the side signal.
                m.m_target[WidthG] = 0.5f - 0.5f * x * x;
                m.computeBalance();
            })
            .ownCurve("a taper of the shown share: the side of the taps is scaled by x^2 (1 - 2 (0.5 - 0.5 x^2))"),
        Param(Mix, "Mix", "Delay Mix", &EffectTypes::percent, 0.5f)
            .law([](FinalDelay& m, float x) {
                const float wet = std::min(1.0f, 2.0f * x), dry = std::min(1.0f, 2.0f - 2.0f * x);
                m.m_target[Wet] = wet * wet;
                m.m_target[Dry] = dry * dry;
            })
            .ownCurve("a crossfade: wet min(1, 2x)^2, dry min(1, 2 - 2x)^2, both full at 50 %"),
    };
    return kList;
}

FinalDelay::FinalDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedTime(parameters().records()[Time])
{
    m_syncedTime.type = &s_divisions;
}

const vqParameterInfo* FinalDelay::getParameterInfo(int32_t index)
{
    // The stored Sync value is asked, not m_sync, which follows only when the audio thread applies
    // the change.
    if (index == Time && getParameter(Sync) >= 0.5f)
        return &m_syncedTime;
    return Z6Effect::getParameterInfo(index);
}

bool FinalDelay::setData(int32_t id, const void*, int32_t)
{
    if (id != kClearData)
        return false;
    // The line itself is cleared in process, which takes this flag with an exchange, so several
    // requests before a block clear it once. The release store pairs with the acquire there.
    m_clearRequest.store(true, std::memory_order_release);
    return true;
}

bool FinalDelay::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (bytes && bytes[0] == 0xB0 && bytes[1] == 0x78) // All Sound Off, channel 1
        m_clearRequest.store(true, std::memory_order_release);
    return true;
}

void FinalDelay::transportChanged(uint32_t, double)
{
    // A free time does not depend on the tempo. When synced, each call counts as a change in
    // computeTaps and so leads to a crossfade, even if the distances come out the same.
    if (m_sync)
        computeTaps();
}

double FinalDelay::timeLength(float x)
{
    return Delays::noteDivisionTime(m_sync, getStreamInfo(), sampleRate, x, 0.5, m_size);
}

void FinalDelay::designPeaks()
{
    // Both channels get the same design. Passing false keeps the filter states, so a redesign in
    // the middle of a sound carries on from them.
    for (PeakingBiquad& p : m_peak)
        designPeakingEq(p, m_resoHeard, m_resoGain, sampleRate, false);
}

void FinalDelay::glideResonance(int32_t frames)
{
    // The factor is applied once per frame: at 48 kHz, 32 frames give 100^(32 / 9600), about
    // 1.0155. The min and max stop exactly on the setting, which the inequality test in process
    // relies on to end the glide.
    const float step = std::pow(m_resoGlide, static_cast<float>(frames));
    m_resoHeard = m_resoFrequency > m_resoHeard ? std::min(m_resoHeard * step, m_resoFrequency)
                                                : std::max(m_resoHeard / step, m_resoFrequency);
    designPeaks();
}

void FinalDelay::computeTaps()
{
    // b is the longer tap, and the ratio shortens one side only: r = 0.25 gives left 0.75 b and
    // right b, r = 0.75 gives left b and right 0.75 b. At 0.5 both are b.
    const double b = timeLength(valueOf(Time));
    const float r = ratioFrom(valueOf(Ratio));
    const double left = r <= 0.5f ? (r + 0.5) * b : b;
    const double right = r < 0.5f ? b : (1.5 - r) * b;
    const int32_t limit = std::max(m_size / 2, 1);
    // Distances count floats of the interleaved line. m_write is even, so the even m_dL lands on a
    // left sample and the odd m_dR on a right one: 100 frames give 200 and 199, both pointing at
    // the same frame. A distance of the whole line reads its oldest frame just before it is
    // overwritten.
    m_dL = 2 * std::clamp(static_cast<int32_t>(left), 0, limit);
    m_dR = std::max(2 * std::clamp(static_cast<int32_t>(right), 0, limit) - 1, 1);
    ++m_changes;
    if (!m_ratioActive)
        m_dL = m_dR;
}

void FinalDelay::computeBalance()
{
    m_balanceL = m_balanceR = 1.0f;
    if (!m_ratioActive || m_dR <= 0 || m_dL <= 0)
        return;
    // The longer tap is turned down by how far it exceeds the shorter one, less so as the feedback
    // rises and not at all at 100 %. Taps of 4 : 3 with full width and a feedback of 0.4 give m =
    // 0.3 and a gain of 1 - 0.333 * 0.3 = 0.9 on that side.
    const float q = static_cast<float>(m_dL) / static_cast<float>(m_dR);
    const float m = 0.5f * valueOf(Width) * (1.0f - m_feedback);
    if (q >= 1.0f)
        m_balanceL = 1.0f - (q - 1.0f) * m;
    else
        m_balanceR = 1.0f - (1.0f / q - 1.0f) * m;
}

bool FinalDelay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_dmL = m_dmR = m_lcL = m_lcR = 0.0f;
    m_write = 0;
    m_size = 2 * static_cast<int32_t>(4.0f * sampleRate);
    m_line.resize(m_size, 0);
    tailSamples = m_size / 2; // four seconds
    m_clearRequest.store(false, std::memory_order_relaxed);
    applyAll();
    // This target is the product of two settings and no law writes it, so it has to follow
    // applyAll; process renews it in every block that it runs.
    m_target[FeedbackG] = m_compensation * m_feedback;
    for (int g = 0; g < kGains; ++g) {
        m_current[g] = m_target[g];
        m_step[g] = 0.0f;
    }
    m_nL = m_oL = m_dL;
    m_nR = m_oR = m_dR;
    m_fade = 0.0f;
    m_input = 0.0f;
    m_changes = m_applied = 0;
    // A second pass marks the taps changed: the first block crossfades between equal
    // distances while the line's input fades in.
    for (int32_t i = 0; i < kParameterCount; ++i)
        apply(i);
    m_oL = m_nL;
    m_oR = m_nR;
    m_envelope = 0.0f;
    // Time constants of 0.5 ms for the attack and 100 ms for the release, from 1 - exp(-1 / (t *
    // fs)) with 1 / t = 2000 and 10.
    m_attack = 1.0f - std::exp(-1999.9999f / sampleRate);
    m_release = 1.0f - std::exp(-10.0f / sampleRate);
    m_resoGlide = std::exp(std::log(kResoRange) / (kResoGlideSeconds * sampleRate));
    // The laws above designed the peaks at the earlier m_resoHeard, so they are designed again at
    // the setting itself, without a glide.
    m_resoHeard = m_resoFrequency;
    for (PeakingBiquad& p : m_peak)
        designPeakingEq(p, m_resoHeard, m_resoGain, sampleRate, true);
    return true;
}

template <bool Crossfade>
void FinalDelay::run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames)
{
    float* line = m_line.data;
    const int32_t S = m_size;
    float xStep = 0.0f;
    if (Crossfade) {
        xStep = rampStep;
        if (xStep * static_cast<float>(frames) + m_fade > 1.0f)
            xStep = (1.0f - m_fade) / static_cast<float>(frames);
        // New distances are taken over only at the start of a fade. A change that arrives during
        // one leaves m_changes ahead of m_applied, so process goes on asking for crossfades and
        // the next fade picks it up.
        if (m_fade == 0.0f) {
            m_applied = m_changes;
            m_nL = m_dL;
            m_nR = m_dR;
        }
    }
    auto wrap = [S](int32_t i) { return i < 0 ? i + S : (i >= S ? i - S : i); };
    // Read positions: the old taps, and in a crossfade the new ones.
    int32_t rL = wrap(m_write - m_oL), rR = wrap(m_write - m_oR);
    int32_t nL = wrap(m_write - m_nL), nR = wrap(m_write - m_nR);
    const bool active = m_ratioActive;
    const bool oldRight = m_oL <= m_oR, newRight = m_nL <= m_nR;
    for (int32_t n = 0; n < frames; ++n) {
        float tL, tR;
        if (active) {
            tL = line[rL];
            tR = line[rR];
        } else {
            // Centred: the left tap hears the right channel, the right tap the left one a
            // frame later, so the echoes alternate sides.
            tL = line[rR];
            tR = line[wrap(rR + 1)];
        }
        if (Crossfade) {
            m_fade += xStep;
            float uL, uR;
            if (active) {
                uL = line[nL];
                uR = line[nR];
            } else {
                uL = line[nR];
                uR = line[wrap(nR + 1)];
            }
            tL += (uL - tL) * m_fade;
            tR += (uR - tR) * m_fade;
            nL = wrap(nL + 2);
            nR = wrap(nR + 2);
        }
        rL = wrap(rL + 2);
        rR = wrap(rR + 2);
        m_dmL += (tL - m_dmL) * m_damping;
        m_dmR += (tR - m_dmR) * m_damping;
        float yL = peakingBiquadTick(m_peak[0], m_dmL);
        float yR = peakingBiquadTick(m_peak[1], m_dmR);
        // One envelope serves both channels, so limiting keeps their balance: at an envelope of 2
        // both are halved. It rises fast towards louder samples and otherwise drifts to 0.99
        // instead of zero, waiting just under the point where the gain reduction begins.
        const float m = std::max(std::fabs(yL) + 0.01f, std::fabs(yR));
        if (m > m_envelope)
            m_envelope += (m - m_envelope) * m_attack;
        else
            m_envelope += (0.99f - m_envelope) * m_release;
        if (m_envelope > 1.0f) {
            const float g = 1.0f / m_envelope;
            yL *= g;
            yR *= g;
        }
        m_input += m_inputStep;
        const float xL = inL[n], xR = inR[n];
        const float fb = m_current[FeedbackG];
        if (active) {
            // Off the centre one sample goes into both channels. During a crossfade the choice
            // fades as well, since the longer side may differ between the old and the new pair.
            float f = oldRight ? yR : yL;
            if (Crossfade) {
                const float fNew = newRight ? yR : yL;
                f += (fNew - f) * m_fade;
            }
            f *= fb;
            // The tiny constant keeps a dying echo from decaying into denormal floats, which many
            // processors handle slowly.
            line[m_write] = (f + xL) * m_input + 1e-8f;
            line[m_write + 1] = (f + xR) * m_input + 1e-8f;
        } else {
            line[m_write] = (yL * fb + xL) * m_input + 1e-8f;
            line[m_write + 1] = (yR * fb + xR) * m_input + 1e-8f;
        }
        m_write += 2;
        if (m_write >= S)
            m_write = 0;
        for (int g = 0; g < kGains; ++g)
            m_current[g] += m_step[g];
        const float d = (yL - yR) * m_current[WidthG];
        float a = yL - d, b = yR + d;
        // The follower tracks what lies below the cut and is subtracted. It comes after the write
        // to the line, so the repeats do not get thinner with every pass.
        m_lcL += (a - m_lcL) * m_lowCut;
        a -= m_lcL;
        m_lcR += (b - m_lcR) * m_lowCut;
        b -= m_lcR;
        outL[n] = a * m_current[Wet] * m_balanceL + xL * m_current[Dry];
        outR[n] = b * m_current[Wet] * m_balanceR + xR * m_current[Dry];
    }
    // Rounding may leave the fade just short of 1, hence the margin. Making the new pair the old
    // one and zeroing m_fade is what lets process leave the crossfade path.
    if (Crossfade && m_fade > 0.99f) {
        m_oL = m_nL;
        m_oR = m_nR;
        m_fade = 0.0f;
    }
}

void FinalDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    if (m_clearRequest.exchange(false, std::memory_order_acquire))
        m_line.clear();
    // Read after applyPending, so that a time change applied in this call starts its crossfade in
    // the same block.
    const bool pending = m_changes != m_applied || m_fade != 0.0f;
    m_target[FeedbackG] = m_compensation * m_feedback;
    if (!Effects::beginBlock(*this, flags, frames, pending)) {
        // Nothing sounds: the levels and the input's fade-in are where they are going, so
        // the first echo after the silence is heard in full.
        for (int g = 0; g < kGains; ++g)
            m_current[g] = m_target[g];
        m_input = 1.0f;
        if (m_resoHeard != m_resoFrequency) {
            m_resoHeard = m_resoFrequency;
            designPeaks();
        }
        return;
    }
    for (int g = 0; g < kGains; ++g) {
        // The ramp spans the whole block and is continued by each piece. Steps too small to matter
        // are replaced by the target itself, which also removes rounding left over from earlier
        // ramps.
        m_step[g] = (m_target[g] - m_current[g]) * rampStep;
        if (std::fabs(m_step[g]) < 1e-6f) {
            m_current[g] = m_target[g];
            m_step[g] = 0.0f;
        }
    }
    m_inputStep = (1.0f - m_input) * rampStep;
    if (std::fabs(m_inputStep) < 1e-6f) {
        m_input = 1.0f;
        m_inputStep = 0.0f;
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // A changed resonance frequency glides there in pieces of 32 frames: the peaks' direct
    // form, redesigned at once from a low frequency to a high one, let out a single sample
    // up to 23 dB above the sound.
    for (int32_t done = 0; done < frames;) {
        // During a glide a block of 100 frames runs as 32, 32, 32 and 4. Once the frequency has
        // arrived, the rest goes through in one piece.
        int32_t n = frames - done;
        if (m_resoHeard != m_resoFrequency) {
            n = std::min(n, kResoPiece);
            glideResonance(n);
        }
        if (pending)
            run<true>(inL + done, inR + done, outL + done, outR + done, n);
        else
            run<false>(inL + done, inR + done, outL + done, outR + done, n);
        done += n;
    }
    Effects::endBlock(*this, flags, outputs, 2, offset, frames);
}

} // namespace Vesk::Z6
