/*
 * Delays both channels by one shared sweep and feeds their sum back through a band-pass that clips
 * on one side. Each sample follows a fixed order: the band state left by the previous sample
 * becomes the feedback, input and feedback are written, the delay moves, both channels are read,
 * and the filter forms the next band state. The parameter laws set coefficients and targets, and
 * process glides only the mix and input levels towards theirs block by block.
 */
#include "engine/effects/time/modulation/VintageFlanger.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

constexpr int32_t kStopTag = 0x5A367A7A; // 'Z6zz'

const vqParameterTypeExp s_rate("%.2f", "Hz", 0.016f, 10.0f);
// The level where the band state clips, e^(2.5 x - 4.15): -36.0 .. -14.3 dB FS.
const vqParameterTypeFloat s_headroom("%.1f", "dB FS", -36.04644f, -14.33172f);

} // namespace

const VintageFlanger::Parameters& VintageFlanger::parameters()
{
    static constexpr Parameters kList{
        Param(Rate, "Rate", "Rate", &s_rate, 0.5f)
            .law([](VintageFlanger& m, float x) { m.m_increment = s_rate.toDisplayValue(x) / m.sampleRate; })
            .appliedThrough(&s_rate),
        Param(Depth, "Depth", "Depth", &EffectTypes::percent, 0.5f)
            .law([](VintageFlanger& m, float x) {
                const float a = (1.0f - x) * (1.0f - x);
                m.m_minimum = (0.0001f + 0.0007f * a) * m.sampleRate;
                // sweep() peaks at 0.5, so the delay travels over half of this width: full depth
                // runs from 0.1 ms to 0.1 + 6.75 = 6.85 ms.
                m.m_width = (0.0135f - 0.0134f * a) * m.sampleRate;
            })
            .ownCurve("the sweep from (0.1 + 0.7 (1 - x)^2) ms over (13.5 - 13.4 (1 - x)^2) ms"),
        Param(Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.5f)
            .law([](VintageFlanger& m, float x) {
                m.m_feedback = x <= 0.91f ? 1.1f * x : 1.0f + 1.5f * (x - 0.91f);
                // The input level falls along a parabola that starts flat at 0.6: 0.875 at x = 0.8
                // and 0.5 at x = 1.
                m.m_inputTarget = x < 0.6f ? 1.0f : 1.0f - 3.125f * (x - 0.6f) * (x - 0.6f);
            })
            .ownCurve("a taper of the shown share: 1.1 x up to 91 %, then 1 + 1.5 (x - 0.91), past unity to 113.5 % at "
                      "the top, through the resonant band-pass and the headroom's clip; above 60 % the input falls"),
        Param(Headroom, "Headroom", "Headroom", &s_headroom, 0.5f)
            .law([](VintageFlanger& m, float x) { m.m_threshold = -std::exp(2.5f * x - 4.15f); })
            .applied([](VintageFlanger&, float x) { return gainInDecibels(std::exp(2.5f * x - 4.15f)); }),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.5f)
            .law([](VintageFlanger& m, float x) { m.m_mixTarget = x; })
            .applied([](VintageFlanger&, float x) { return 100.0f * x; }), // the wet share of a linear crossfade
    };
    return kList;
}

VintageFlanger::VintageFlanger(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

bool VintageFlanger::setData(int32_t id, const void*, int32_t)
{
    if (id != kStopTag)
        return false;
    // Only raises a flag; process lowers m_feedback itself at its next block, so the audio
    // thread's value is not written from here.
    m_stop.store(true, std::memory_order_release);
    return true;
}

// Folds the 0 to 1 phase into a triangle that rises to 0.5 and returns to 0.
float VintageFlanger::sweep() const { return m_phase > 0.5f ? 1.0f - m_phase : m_phase; }

bool VintageFlanger::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    applyAll();
    m_band = m_low = m_dc = 0.0f;
    // At full feedback the loop's gain through the band-pass is above 1 and the one-sided
    // clip holds the ringing; it holds only while k stays as small as at 44.1 kHz (past
    // about 0.39 the ringing grows without bound). Below 44.1 kHz k stays at that value.
    m_k = 16000.0f / std::max(sampleRate, 44100.0f);
    // Counts floats, two per frame: 15 ms at 48 kHz is 720 frames or 1440 floats. The two extra
    // floats hold one more frame for interpolating across the end.
    m_length = 2 * std::max(static_cast<int32_t>(0.015f * sampleRate), 8);
    m_buffer.resize(m_length, 2);
    m_delay = m_minimum;
    m_mix = m_mixTarget;
    m_input = m_inputTarget;
    m_phase = 0.0f;
    m_smoothing = 25.0f / sampleRate;
    // The index must be odd when a sample starts, because the right channel is written there and
    // the left one place below.
    m_write = 1;
    return true;
}

void VintageFlanger::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    // Comes after applyPending so that a feedback value marked for the same block cannot undo the
    // cap. The cap lasts until the feedback law runs again.
    if (m_stop.exchange(false, std::memory_order_acquire))
        m_feedback = std::min(m_feedback, 0.85f);
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_buffer.data)
        return;
    const bool inputSilent = (*flags & ProcessFlag::InputSilent) != 0;
    // Silent input with the tail used up skips the audio work. The phase still advances, and mix,
    // input level and delay jump to where they belong, so no old glide is heard when sound
    // returns.
    if (inputSilent && tailCounter <= 0) {
        *flags |= ProcessFlag::OutputSilent;
        m_phase = std::fmod(m_phase + static_cast<float>(frames) * m_increment, 1.0f);
        m_mix = m_mixTarget;
        m_input = m_inputTarget;
        m_delay = sweep() * m_width + m_minimum;
        return;
    }
    if (inputSilent)
        tailCounter -= frames;
    else
        tailCounter = tailSamples;
    *flags &= ~ProcessFlag::OutputSilent;
    float mixStep = (m_mixTarget - m_mix) * rampStep;
    if (std::fabs(mixStep) < 1e-6f) {
        m_mix = m_mixTarget;
        mixStep = 0.0f;
    }
    float inputStep = (m_inputTarget - m_input) * rampStep;
    if (std::fabs(inputStep) < 1e-6f) {
        m_input = m_inputTarget;
        inputStep = 0.0f;
    }
    float* buffer = m_buffer.data;
    const int32_t L = m_length;
    // With whole at most L / 2 - 2, the write index plus 2 * whole stays below 2 L, so one
    // subtraction is enough to wrap the read.
    const int32_t longestFrames = L / 2 - 2; // whole frames of the line's half
    const float longest = static_cast<float>(longestFrames);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        const float xl = inL[n], xr = inR[n];
        const float f = m_band * m_feedback;
        // One-sided clipping leaves an offset in the band state. m_dc follows it with a time
        // constant of 1/25 s (40 ms), and subtracting it keeps the offset from circulating in the
        // line.
        m_dc += (f - m_dc) * m_smoothing;
        const float back = f - m_dc;
        buffer[m_write] = xr * m_input + back;
        buffer[m_write - 1] = xl * m_input + back;
        --m_write;
        m_input += inputStep;
        m_phase += m_increment;
        if (m_phase > 1.0f)
            m_phase -= 1.0f;
        m_delay += (sweep() * m_width + m_minimum - m_delay) * m_smoothing;
        const float d = std::clamp(m_delay, 0.0f, longest);
        const int32_t whole = static_cast<int32_t>(d);
        const float fr = d - static_cast<float>(whole);
        // m_write now marks the left sample of the newest frame; moving by two floats per frame
        // keeps i on a left sample.
        int32_t i = m_write + 2 * whole;
        if (i >= L)
            i -= L;
        const float yl = buffer[i] + (buffer[i + 2] - buffer[i]) * fr;
        const float yr = buffer[i + 1] + (buffer[i + 3] - buffer[i + 1]) * fr;
        // The first frame is copied behind the end at the wrap, where i + 2 and i + 3 can reach
        // it. L - 1 makes the index odd again.
        if (--m_write < 0) {
            buffer[L] = buffer[0];
            buffer[L + 1] = buffer[1];
            m_write = L - 1;
        }
        // A resonant band-pass whose band state is clipped on its negative swing only.
        m_band = std::max(m_band, m_threshold);
        const float hp = yl + yr + 1e-8f - m_low - 2.0f * m_band;
        m_band += m_k * hp;
        m_low += m_k * m_band;
        outL[n] = xl + (yl - xl) * m_mix;
        outR[n] = xr + (yr - xr) * m_mix;
        m_mix += mixStep;
    }
    const float* heard[2] = {outL, outR};
    reloadTailWhileHeard(*flags, heard, 2, frames);
}

} // namespace Vesk::Z6
