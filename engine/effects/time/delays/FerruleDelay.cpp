/*
 * Runs a stereo echo over one interleaved ring buffer whose distances are counted in floats, two
 * to a frame. The parameter laws store targets and tap distances and raise m_changes; process
 * compares it with m_applied and picks the crossfading form of run while a change is pending or a
 * fade is under way, the plain form otherwise. A fade blends the old pair of taps into the new one
 * and ramps the gains; changes that arrive meanwhile start another fade once it has ended. setData
 * and handleMidiEvent only raise atomic flags, which process consumes.
 */
#include "engine/effects/time/delays/FerruleDelay.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_divisions(Delays::kNoteDivisionNames);
const Delays::vqParameterTypeHalfDelayTime s_time;

// The feedback's gain: 0.98 (1 - (1 - x)^2).
float feedbackGain(float x) { return 0.98f * (1.0f - (1.0f - x) * (1.0f - x)); }

} // namespace

const FerruleDelay::Parameters& FerruleDelay::parameters()
{
    static constexpr Parameters kList{
        Param(Mode, "Mode", "Delay Ping-Pong", &EffectTypes::onOff, 1.0f)
            .help("")
            .law([](FerruleDelay& m, float x) {
                ++m.m_changes;
                m.m_pingPong = x > 0.5f;
                // With a spread of 0.5 both outputs become the mean of the two taps, with 0 each
                // side keeps its own. The Time law run next reads m_pingPong too, so the flag has
                // to be stored before.
                m.m_target[Spread] = m.m_pingPong ? 0.0f : 0.5f;
                m.apply(Time);
            })
            .applied([](FerruleDelay&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(Sync, "Sync", "Delay Sync", &EffectTypes::onOff, 1.0f)
            .help("")
            .law([](FerruleDelay& m, float x) {
                ++m.m_changes;
                m.m_sync = x >= 0.5f;
                m.apply(Time);
            })
            .applied([](FerruleDelay&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Time, "Time", "Delay Time", &s_time, 0.44f)
            .help("")
            .law([](FerruleDelay& m, float x) {
                ++m.m_changes;
                const double b = m.timeLength(x);
                const int32_t limit = std::max(m.m_size / 2, 1);
                // An even distance lands on a left slot. For b = 24000 frames this is 48000
                // floats, the whole time.
                m.m_dL = 2 * std::clamp(static_cast<int32_t>(b), 0, limit);
                // An odd distance lands on a right slot: b = 24000 gives 2 x 12000 - 1 = 23999
                // floats, the right sample 12000 frames back. The floor of 1 is the right sample
                // of the previous frame.
                m.m_dR = std::max(2 * std::clamp(static_cast<int32_t>(0.5 * b), 0, limit) - 1, 1);
                if (!m.m_pingPong)
                    m.m_dL = m.m_dR;
            })
            .applied([](FerruleDelay& m, float x) {
                // The echo time: the right tap's half of the law, in whole frames.
                if (m.m_sync)
                    return static_cast<float>(Delays::noteDivisionStep(x));
                return static_cast<float>(1000.0 * std::floor(0.5 * m.timeLength(x)) / m.sampleRate);
            }),
        Param(Feedback, "Feedback", "Delay Feedback", &EffectTypes::percent, 0.4f)
            .help("")
            .law([](FerruleDelay& m, float x) {
                ++m.m_changes;
                // The default 0.4 gives 0.98 x (1 - 0.36) = 0.627; even the top stays below 1, so
                // the echoes die away.
                m.m_target[FeedbackL] = m.m_target[FeedbackR] = feedbackGain(x);
            })
            .ownCurve("a taper of the shown share: the loop gain 0.98 (1 - (1 - x)^2), 98 % at the top"),
        Param(LowCut, "LowCut", "Delay Low Cut", &EffectTypes::percent, 0.1f)
            .help("")
            .law([](FerruleDelay& m, float x) {
                ++m.m_changes;
                m.m_lowCut = Delays::onePole(20.0f * std::pow(50.0f, x) / m.sampleRate);
            })
            .ownCurve("a corner of 20 x 50^x Hz (20 Hz .. 1 kHz, 29.6 Hz at the default 10 %) shown as a percent"),
        Param(HighCut, "HighCut", "Delay High Cut", &EffectTypes::percent, 0.7f)
            .help("")
            .law([](FerruleDelay& m, float x) {
                ++m.m_changes;
                m.m_highCut = x > 0.99f ? 1.0f : Delays::onePole(1000.0f * std::pow(20.0f, x) / m.sampleRate);
            })
            .ownCurve("a corner of 1000 x 20^x Hz (1 .. 19.4 kHz, 8.1 kHz at the default 70 %, open above 99 %) shown "
                      "as a percent"),
        Param(Mix, "Mix", "Delay Mix", &EffectTypes::percent, 0.0f)
            .help("")
            .law([](FerruleDelay& m, float x) {
                ++m.m_changes;
                m.m_target[Wet] = x * x;
                m.m_target[Dry] = 1.0f - x * x;
            })
            .ownCurve("a crossfade: wet x^2, dry 1 - x^2"),
    };
    return kList;
}

FerruleDelay::FerruleDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedTime(parameters().records()[Time])
{
    m_syncedTime.type = &s_divisions;
}

const vqParameterInfo* FerruleDelay::getParameterInfo(int32_t index)
{
    if (index == Time && getParameter(Sync) >= 0.5f)
        return &m_syncedTime;
    return Z6Effect::getParameterInfo(index);
}

bool FerruleDelay::setData(int32_t id, const void*, int32_t)
{
    if (id != kClearData)
        return false;
    // The line belongs to the audio thread while it runs, so the request is only noted here and
    // the clearing is left to process.
    m_clearRequest.store(true, std::memory_order_release);
    return true;
}

bool FerruleDelay::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (bytes && bytes[0] == 0xB0 && bytes[1] == 0x78) // All Sound Off, channel 1
        m_soundOff.store(true, std::memory_order_release);
    return true;
}

void FerruleDelay::transportChanged(uint32_t, double)
{
    // A free time does not depend on the tempo, so only a synced one is worked out again.
    if (m_sync)
        apply(Time);
}

double FerruleDelay::timeLength(float x)
{
    return Delays::noteDivisionTime(m_sync, getStreamInfo(), sampleRate, x, 1.0, m_size);
}

bool FerruleDelay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_hL = m_hR = m_lL = m_lR = 0.0f;
    m_write = 0;
    m_size = 2 * static_cast<int32_t>(12.0f * sampleRate);
    m_line.resize(m_size, 0);
    tailSamples = m_size / 2; // the line's length: a long echo still sounds after the input
    m_clearRequest.store(false, std::memory_order_relaxed);
    m_soundOff.store(false, std::memory_order_relaxed);
    // The Time law clamps to half of m_size and the cut laws divide by the sample rate, so both
    // must be set before this.
    applyAll();
    for (int g = 0; g < kGains; ++g)
        m_current[g] = m_target[g];
    m_oL = m_nL = m_dL;
    m_oR = m_nR = m_dR;
    m_fade = 0.0f;
    m_input = 0.0f;
    m_changes = m_applied = 0;
    // A second pass leaves a change pending: the first block crossfades between equal taps.
    for (int32_t i = 0; i < kParameterCount; ++i)
        apply(i);
    m_oL = m_nL;
    m_oR = m_nR;
    for (int g = 0; g < kGains; ++g)
        m_current[g] = m_target[g];
    return true;
}

template <bool Crossfade>
void FerruleDelay::run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, float pStep)
{
    float* line = m_line.data;
    const int32_t S = m_size;
    float i = 0.0f;
    float increment[kGains] = {};
    if (Crossfade) {
        i = rampStep;
        // The last block of a fade gets a smaller step, so that m_fade arrives at 1 with the final
        // frame instead of passing it.
        if (i * static_cast<float>(frames) + m_fade > 1.0f)
            i = (1.0f - m_fade) / static_cast<float>(frames);
        // A fade of 0 means none is under way. Targets for the taps are latched only here; a time
        // changed during a fade leaves m_changes ahead of m_applied and waits for the next one.
        if (m_fade == 0.0f) {
            m_applied = m_changes;
            m_nL = m_dL;
            m_nR = m_dR;
        }
        // The rest of the way is spread over the rest of the fade: at m_fade = 0.6 and i = 0.01
        // there are 40 frames left and each moves a gain by 1/40 of its gap. Targets may thus move
        // between blocks.
        for (int g : {Wet, Dry, FeedbackL, Spread})
            increment[g] = (m_target[g] - m_current[g]) * i / (1.0f - m_fade);
    }
    // Corrects by one line length at most, which is enough because distances never exceed S and
    // the indices advance by two.
    auto wrap = [S](int32_t k) { return k < 0 ? k + S : (k >= S ? k - S : k); };
    const bool pingPong = m_pingPong;
    // With ping-pong off both taps use the odd distance: the left tap reads the right
    // channel, the right tap the left channel a frame later.
    int32_t oldA = wrap(m_write - (pingPong ? m_oL : m_oR)), oldB = wrap(m_write - m_oR);
    int32_t newA = wrap(m_write - (pingPong ? m_nL : m_nR)), newB = wrap(m_write - m_nR);
    // Ping-pong feeds back the tap with the longer distance, so that one loop lasts the whole
    // time; these flags tell which side that is, before and after the fade.
    const bool oldRight = m_oL <= m_oR, newRight = m_nL <= m_nR;
    for (int32_t n = 0; n < frames; ++n) {
        float tL = line[oldA];
        float tR = pingPong ? line[oldB] : line[wrap(oldB + 1)];
        if (Crossfade) {
            m_fade += i;
            const float uL = line[newA];
            const float uR = pingPong ? line[newB] : line[wrap(newB + 1)];
            tL += (uL - tL) * m_fade;
            tR += (uR - tR) * m_fade;
            newA = wrap(newA + 2);
            newB = wrap(newB + 2);
            for (int g : {Wet, Dry, FeedbackL, Spread})
                m_current[g] += increment[g];
        }
        oldA = wrap(oldA + 2);
        oldB = wrap(oldB + 2);
        // A lowpass followed by the subtraction of a slower one leaves a band. With m_highCut = 1
        // the first stage passes the tap unchanged.
        m_hL += (tL - m_hL) * m_highCut;
        m_lL += (m_hL - m_lL) * m_lowCut;
        const float yL = m_hL - m_lL;
        m_hR += (tR - m_hR) * m_highCut;
        m_lR += (m_hR - m_lR) * m_lowCut;
        const float yR = m_hR - m_lR;
        m_input += pStep;
        const float xL = inL[n], xR = inR[n];
        if (pingPong) {
            float fb = oldRight ? yR : yL;
            if (Crossfade)
                fb += ((newRight ? yR : yL) - fb) * m_fade;
            // Both slots receive the same mono sample, so the sides differ only in their tap
            // distances. The tiny constant keeps decaying echoes out of the denormal range.
            const float v = ((xL + xR) * 0.5f + fb * m_current[FeedbackL]) * m_input + 1e-8f;
            line[m_write] = line[m_write + 1] = v;
        } else {
            line[m_write] = (xL + yL * m_current[FeedbackL]) * m_input + 1e-8f;
            line[m_write + 1] = (xR + yR * m_current[FeedbackR]) * m_input + 1e-8f;
        }
        // S is even and the step is two, so m_write stays on a left slot.
        if ((m_write += 2) >= S)
            m_write = 0;
        const float d = (yL - yR) * m_current[Spread];
        outL[n] = (yL - d) * m_current[Wet] + xL * m_current[Dry];
        outR[n] = (yR + d) * m_current[Wet] + xR * m_current[Dry];
    }
    if (Crossfade) {
        m_current[FeedbackR] = m_target[FeedbackR];
        // Summed steps can end slightly short of 1, so anything above 0.99 counts as finished.
        // Copying the targets removes the rounding left in the gains.
        if (m_fade > 0.99f) {
            for (int g = 0; g < kGains; ++g)
                m_current[g] = m_target[g];
            m_oL = m_nL;
            m_oR = m_nR;
            m_fade = 0.0f;
        }
    }
}

void FerruleDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    // Only the filter states and the tail counter are reset; the line keeps its contents.
    if (m_soundOff.exchange(false, std::memory_order_acquire)) {
        tailCounter = 0;
        m_hL = m_hR = m_lL = m_lR = 0.0f;
    }
    // A module is prepared by its patch before its first block; without a line it waits.
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    // Taken after the checks above, so a block turned away there leaves the request standing.
    if (m_clearRequest.exchange(false, std::memory_order_acquire))
        m_line.clear();
    const bool pending = m_changes != m_applied || m_fade != 0.0f;
    if (!Effects::beginBlock(*this, flags, frames, pending)) {
        m_input = 1.0f; // nothing sounds: the first echo after the silence is heard in full
        return;
    }
    // m_input fades in what is written to the line, feedback included. Each block covers a share
    // of what remains, and a step below 1e-6 snaps it to 1.
    float pStep = (1.0f - m_input) * rampStep;
    if (std::fabs(pStep) < 1e-6f) {
        m_input = 1.0f;
        pStep = 0.0f;
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (pending)
        run<true>(inL, inR, outL, outR, frames, pStep);
    else
        run<false>(inL, inR, outL, outR, frames, pStep);
    Effects::endBlock(*this, flags, outputs, 2, offset, frames);
}

} // namespace Vesk::Z6
