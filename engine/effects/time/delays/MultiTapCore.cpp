/*
 * Turns the input and a filtered feedback into delayed echoes, one block at a time, and converts
 * delay values to and from text. Each block first passes through run, which writes the filtered
 * mono sum and the feedback into two circular lines; the taps then read the finished lines,
 * starting from the write index the block began with. Feedback, dry gain and the feedback's two
 * ends have targets that process approaches by ramps or a crossfade, while settle jumps to them.
 * prepare has to come first, because process returns early while the feedback line has no data.
 */
#include "engine/effects/time/delays/MultiTapCore.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/dsp/GlideStep.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Vesk::Z6 {

// Free and squared, the middle of a four-second range shows 4 x 0.5 x 0.5 = 1 s. Synced, the law
// is linear, so the middle of 16 shows 8 sixteenths.
float vqParameterTypeDelay::toDisplayValue(float value) const
{
    const float v = m_view.maximum.load(std::memory_order_relaxed) * value;
    return m_view.squared.load(std::memory_order_relaxed) && !m_view.sync.load(std::memory_order_relaxed) ? v * value
                                                                                                          : v;
}

void vqParameterTypeDelay::formatUnit(char* text, float value) const
{
    // From 0.9995 s on, milliseconds would round up to 1000. formatValue switches at the same
    // point, so number and unit agree.
    const char* unit = m_view.sync.load(std::memory_order_relaxed) ? "/16th"
                       : toDisplayValue(value) < 0.9995f           ? "ms"
                                                                   : "s";
    std::snprintf(text, TextCapacity, "%s", unit);
}

void vqParameterTypeDelay::formatValue(char* text, float value) const
{
    const float v = toDisplayValue(value);
    if (m_view.sync.load(std::memory_order_relaxed) || v >= 0.9995f)
        std::snprintf(text, TextCapacity, "%.2f", static_cast<double>(v));
    else
        std::snprintf(text, TextCapacity, "%.0f", static_cast<double>(v * 1000.0f));
}

// The inverse of toDisplayValue. Null text, text without a leading number and an infinite or NaN
// number keep the current value. With a squared maximum of 4 s, "500" exceeds the maximum and
// becomes 0.5 s, then 0.5 / 4 = 0.125, whose root 0.354 is returned.
float vqParameterTypeDelay::parseText(const char* text, float current) const
{
    if (!text)
        return current;
    char* end = nullptr;
    float v = std::strtof(text, &end);
    if (end == text || !std::isfinite(v))
        return current;
    const float maximum = m_view.maximum.load(std::memory_order_relaxed);
    // A tap's maximum is zero while the stored Delay is zero, and the division below cannot take
    // that.
    if (!(maximum > 0.0f))
        return 0.0f;
    v = std::max(v, 0.0f);
    if (v > maximum) // taken as milliseconds
        v = std::min(v * 0.001f, maximum);
    const float x = v / maximum;
    return m_view.squared.load(std::memory_order_relaxed) && !m_view.sync.load(std::memory_order_relaxed) ? std::sqrt(x)
                                                                                                          : x;
}

template <int Channels>
void MultiTapCore<Channels>::prepare(Z6Effect& effect)
{
    m_fadeStep = effect.rampStep;
    veskPlugin::vqStreamInfo* info = effect.getStreamInfo();
    const int32_t block = info ? std::max(info->getMaxBlockSize(), 0) : 0;
    // The taps read only after run has written the whole block. The extra block length keeps the
    // oldest sample they can need, four seconds before the first frame, from being overwritten by
    // then.
    m_length = block + static_cast<int32_t>(4.0f * effect.sampleRate);
    m_feedbackLine.resize(m_length, 0);
    m_cleanLine.resize(m_length, 0);
    m_write = 0;
    m_inLow = m_fbLow = m_inHigh = m_fbHigh = 0.0f;
    effect.tailSamples = m_length;
}

template <int Channels>
void MultiTapCore<Channels>::settle(float inputFade)
{
    // The To distance settles before the loop because the reset of each tap takes it.
    m_fromNext = m_fromCurrent = m_fromTarget;
    m_toNext = m_toCurrent = m_toTarget;
    m_feedback = m_feedbackTarget;
    m_dry = m_dryTarget;
    m_position = 0.0f;
    m_inputFade = inputFade;
    for (CrossfadeDelayTap<Channels>& t : m_taps)
        t.reset(m_fadeStep, m_toCurrent);
}

template <int Channels>
double MultiTapCore<Channels>::masterFor(veskPlugin::vqStreamInfo* info, float rate, float x, bool& exact) const
{
    exact = true;
    const float xx = std::max(x, 0.01f);
    double d;
    if (m_sync) {
        d = xx * 4.0 * samplesPerQuarterNote(info, rate);
        // At 40 bpm x = 1 lasts 6 s, which one halving brings to 3 s with exact false; at 120 bpm
        // its 2 s stay. The limit of 64 ends the loop even for an infinite length, which the min
        // below then caps at four seconds.
        for (int k = 0; d > 4.0 * rate && k < 64; ++k) {
            d *= 0.5;
            exact = false;
        }
    } else {
        d = static_cast<double>(xx) * xx * 4.0 * rate;
    }
    return std::min(d, 4.0 * rate);
}

template <int Channels>
void MultiTapCore<Channels>::setMasterDelay(veskPlugin::vqStreamInfo* info, float rate, float x)
{
    m_master = static_cast<float>(masterFor(info, rate, x, m_exact));
}

template <int Channels>
template <bool Crossfade>
void MultiTapCore<Channels>::run(float* const* in, float* const* out, int32_t frames, int32_t sumChannels, float step)
{
    float* fbLine = m_feedbackLine.data;
    float* clean = m_cleanLine.data;
    const int32_t L = m_length;
    // The write index runs downwards, so the slot at m_write + d holds the sample written d frames
    // ago. The read and add positions step down with it, which keeps their distances constant.
    auto start = [L, this](int32_t d) {
        int32_t i = (m_write + d) % L;
        return i < 0 ? i + L : i;
    };
    int32_t from = start(m_fromCurrent), to = start(m_toCurrent);
    int32_t fromNext = start(m_fromNext), toNext = start(m_toNext);
    // A feedback taken at or before the delay it is added back at never hears itself: it
    // reads the clean line, which holds there what the feedback line holds once the taps
    // have stood still. Read from the feedback line, a crossfade between two such settings
    // (From and To at one moving tap) heard what it had just added and grew without bound.
    const float* fromLine = m_fromCurrent > m_toCurrent ? fbLine : clean;
    // The choice is made for each pair of ends separately, so in a crossfade one side may read the
    // feedback line and the other the clean one.
    const float* nextLine = m_fromNext > m_toNext ? fbLine : clean;
    for (int32_t n = 0; n < frames; ++n) {
        m_dry += m_dryStep;
        // The tiny offset keeps the high cut's state from decaying into slow denormal numbers
        // during silence.
        float s = 1e-8f;
        for (int k = 0; k < Channels; ++k) {
            const float x = in[k][n];
            if (k < sumChannels)
                s += x;
            if (k < sumChannels || Channels == 2)
                out[k][n] = x * m_dry;
        }
        // The high cut is a one-pole low-pass that passes everything at coefficient 1. The low cut
        // subtracts a second low-pass, whose state stands still at coefficient 0.
        m_inHigh += (s - m_inHigh) * m_highCut;
        const float y = m_inHigh - m_inLow;
        m_inLow += y * m_lowCut;
        m_inputFade += m_fadeInStep;
        const float w = y * m_inputFade;
        // Assigning replaces what the slot held one line length ago. The feedback below is added
        // to the first line only, so the second holds nothing but input.
        fbLine[m_write] = w;
        clean[m_write] = w;
        if (--m_write < 0)
            m_write = L - 1;
        float r = fromLine[from];
        if (Crossfade) {
            m_position += step;
            r += (nextLine[fromNext] - r) * m_position;
        }
        r += 1e-8f;
        m_fbHigh += (r - m_fbHigh) * m_highCut;
        m_fbLow += (m_fbHigh - m_fbLow) * m_lowCut;
        m_feedback += m_feedbackStep;
        const float f = (m_fbHigh - m_fbLow) * m_feedback;
        if (Crossfade) {
            // One position weights both the reads and the adds. The two shares sum to one, so the
            // added feedback keeps its total gain through the fade.
            fbLine[to] += f * (1.0f - m_position);
            fbLine[toNext] += f * m_position;
        } else {
            fbLine[to] += f;
        }
        for (int32_t* i : {&from, &to, &fromNext, &toNext})
            if (--*i < 0)
                *i = L - 1;
    }
}

template <int Channels>
void MultiTapCore<Channels>::process(Z6Effect& effect, float** inputs, float** outputs, int32_t frames, uint32_t* flags,
                                     int32_t offset, bool surroundLayout)
{
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !m_feedbackLine.data)
        return;
    for (int k = 0; k < Channels; ++k)
        if (!inputs[k] || !outputs[k])
            return;
    if (*flags & ProcessFlag::InputSilent) {
        // With the tail used up, the block is skipped: neither the output buffers nor the lines
        // are touched, and only the flag tells the caller about the silence.
        if (effect.tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            // Every skipped block: a tap moved in the silence sounds from the first echo on.
            settle(1.0f);
            return;
        }
        effect.tailCounter -= frames;
    } else {
        effect.tailCounter = effect.tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;

    const float ramp = effect.rampStep;
    m_feedbackStep = stepTowards(m_feedbackTarget, m_feedback, ramp);
    m_dryStep = stepTowards(m_dryTarget, m_dry, ramp);
    m_fadeInStep = stepTowards(1.0f, m_inputFade, ramp);

    float* in[Channels];
    float* out[Channels];
    for (int k = 0; k < Channels; ++k) {
        in[k] = inputs[k] + offset;
        out[k] = outputs[k] + offset;
    }
    // The five-channel form sums just left and right when the incoming layout is not a surround
    // one.
    const int32_t sumChannels = Channels == 2 || !surroundLayout ? 2 : Channels;
    const int32_t w0 = m_write;
    if (m_fromCurrent != m_fromTarget || m_toCurrent != m_toTarget || m_position > 0.0f) {
        // New ends are picked up only between fades. A target that moves during a fade waits until
        // that fade has finished.
        if (m_position == 0.0f) {
            m_fromNext = m_fromTarget;
            m_toNext = m_toTarget;
        }
        // The last block of a fade gets a smaller step, so it lands on 1 at its final frame: from
        // 0.9, a step of 0.001 over 256 frames would overshoot and becomes 0.1 / 256.
        float step = m_fadeStep;
        if (step * static_cast<float>(frames) + m_position > 1.0f)
            step = (1.0f - m_position) / static_cast<float>(frames);
        run<true>(in, out, frames, sumChannels, step);
        // The summed steps can round to slightly less than 1, hence the lower threshold.
        if (m_position > 0.99f) {
            m_fromCurrent = m_fromNext;
            m_toCurrent = m_toNext;
            m_position = 0.0f;
        }
    } else {
        run<false>(in, out, frames, sumChannels, 0.0f);
    }
    // Taps beyond the feedback's entry hear the feedback line, the others the clean one.
    const float* lines[2] = {m_cleanLine.data, m_feedbackLine.data};
    for (CrossfadeDelayTap<Channels>& t : m_taps)
        t.process(lines, m_toCurrent, w0, m_length, out, frames);
    // While the input is silent, any output sample above 1e-6 refills the counter. Long feedback
    // therefore rings on, and skipping starts only after about a full tail of quieter output.
    if (*flags & ProcessFlag::InputSilent)
        for (int k = 0; k < Channels; ++k)
            for (int32_t n = 0; n < frames; ++n)
                if (std::fabs(out[k][n]) > 1e-6f) {
                    effect.tailCounter = effect.tailSamples;
                    return;
                }
}

// The header declares these two forms extern, so their code is generated here. Another channel
// count needs a line in both places.
template class MultiTapCore<2>;
template class MultiTapCore<5>;

} // namespace Vesk::Z6
