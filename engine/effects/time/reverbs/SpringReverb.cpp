#include "engine/effects/time/reverbs/SpringReverb.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"
#include "engine/effects/time/delays/DelayShared.h"
#include "engine/effects/time/reverbs/SpringTank.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeSquared s_preDelay("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeExp s_time("%.1f", "s", 1.0f, 10.0f);
// The low cut's shelf corner, 100 + 1000 x^2 Hz: a boost below the middle, flat there, a cut
// above.
const vqParameterTypeSquared s_shelf("%.0f", "Hz", 100.0f, 1100.0f);

} // namespace

const SpringReverb::Parameters& SpringReverb::parameters()
{
    static constexpr Parameters kList{
        Param(PreDelay, "PreDelay", "Pre Delay", &s_preDelay, 0.1f)
            .law([](SpringReverb& m, float x) {
                // A new pre-delay re-lays the input line behind a mute.
                if (std::fabs(x - m.m_lastPreDelay) > 0.001f) {
                    m.m_relayout = true;
                    m.m_hold = static_cast<int32_t>(0.1f * m.sampleRate);
                }
                m.m_lastPreDelay = x;
            })
            .appliedThrough(&s_preDelay),
        Param(RevTime, "RevTime", "Time", &s_time, 0.6f)
            .law([](SpringReverb& m, float x) {
                m.m_target[FeedbackG] = 0.4f * x + 0.5f;
                m.apply(Diffusion);
            })
            .ownCurve("the springs' feedback 0.5 + 0.4 x (and the second diffuser's gain with it); the time shown "
                      "is nominal"),
        Param(LowCut, "LowCut", "Low Cut", &s_shelf, 0.5f)
            .law([](SpringReverb& m, float x) {
                // The shelf's corner runs 100 .. 1100 Hz; its shape from a boost (+3) through flat
                // (0 at the centre) to a cut (-1).
                const float f = (1000.0f * x * x + 100.0f) / m.sampleRate;
                m.m_target[ShelfC] = Delays::onePole(f);
                m.m_target[ShelfShape] = 4.0f * (1.0f - x) * (1.0f - x) - 1.0f;
                m.m_shapeTarget = m.m_target[ShelfShape];
            })
            .appliedThrough(&s_shelf), // the corner; the depth follows from the boost to the cut
        Param(Diffusion, "Diffusion", "Diffusion", &EffectTypes::percent, 1.0f)
            .law([](SpringReverb& m, float x) {
                m.m_target[D1] = 0.5f * x;
                m.m_target[D2] = (0.15f * m.valueOf(RevTime) + 0.25f) * (x + 1.0f);
            })
            .ownCurve("the two diffusers' gains 0.5 x and (0.15 Time + 0.25) (x + 1)"),
        Param(Width, "Width", "Width", &EffectTypes::percent, 0.0f)
            .law([](SpringReverb& m, float x) {
                m.m_target[WidthG] = 0.5f - 0.5f * x;
                m.apply(Mix);
            })
            .ownCurve("the cross-feed 0.5 - 0.5 x of the springs' outputs"),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.5f)
            .law([](SpringReverb& m, float x) {
                m.m_target[Dry] = 1.0f - x * x;
                m.m_target[Wet] = (0.4f - 0.07f * m.valueOf(Width)) * (x > 0.5f ? 0.5f * x : x * x);
            })
            .ownCurve("a crossfade: dry 1 - x^2, wet x^2 up to the middle, then x / 2 (at 0.4 - 0.07 Width)"),
    };
    return kList;
}

SpringReverb::SpringReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_wetMix(parameters().records()[Mix])
{
    m_wetMix.defaultValue = 1.0f;
    twoPathAllpassInit(m_decimator);
    twoPathAllpassInit(m_interpolator);
}

const vqParameterInfo* SpringReverb::getParameterInfo(int32_t index)
{
    if (index == Mix && m_fullyWet.load(std::memory_order_acquire))
        return &m_wetMix;
    return Z6Effect::getParameterInfo(index);
}

void SpringReverb::resetToDefaults()
{
    Z6Effect::resetToDefaults();
    if (m_fullyWet.load(std::memory_order_acquire))
        storeParameter(Mix, 1.0f);
    for (int32_t i = 0; i < kParameterCount; ++i)
        markPending(i);
}

bool SpringReverb::setData(int32_t id, const void*, int32_t)
{
    if (id != kWetTag)
        return false;
    // Fully wet from now on: this instance's Mix and its default (the class's table and
    // other instances are left alone).
    m_fullyWet.store(true, std::memory_order_release);
    setParameter(Mix, 1.0f);
    return true;
}

void SpringReverb::layout()
{
    m_relayout = false;
    m_preDelay = static_cast<int32_t>(s_preDelay.toDisplayValue(valueOf(PreDelay)) * 0.001f * sampleRate);
    m_networkSize = static_cast<float>(m_lineLength);
}

bool SpringReverb::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_inputWrite = 0;
    m_inputLength = static_cast<int32_t>(0.65f * sampleRate);
    m_input.resize(m_inputLength + 1, 0);
    tailSamples = m_inputLength;
    m_write = 0;
    m_lineLength = std::max(static_cast<int32_t>(0.2f * sampleRate), 2);
    for (FloatBuffer& line : m_lines)
        line.resize(m_lineLength + 1, 0);
    m_shelf = 0.0f;
    for (float& q : m_q)
        q = 0.0f;
    m_damping = Delays::onePole(2500.0f / sampleRate);
    twoPathAllpassInit(m_decimator);
    twoPathAllpassInit(m_interpolator);
    // The band is 5.5 kHz, three quarters of the core's Nyquist frequency at 44.1 kHz; below
    // that rate it keeps that share of the slower core's, or the core aliases and images.
    const float band = 11000.0f / std::max(sampleRate, 44100.0f);
    twoPathAllpassSetCutoff(m_decimator, band);
    twoPathAllpassSetCutoff(m_interpolator, band);
    m_held = 0.0f;
    std::fill(m_ring, m_ring + kRing, 0.0f);
    m_countdown = 1;
    m_ringIndex = 1;
    // The core runs at a third of rates up to 64 kHz, a sixth up to 128 kHz, ...
    float r = sampleRate;
    m_factor = 3;
    while (r > 64000.0f) {
        r *= 0.5f;
        m_factor *= 2;
    }
    if (sampleRate < 44100.0f) {
        // The tables are voiced for a 14.7 or 16 kHz core; a slower one gets the chirp sampled
        // at its own rate, or the spring would sound as much lower as the core is slower.
        m_firLength = springTankResponseAt(r / m_factor, m_lowRateFir, kSpringTaps44);
        m_fir = m_lowRateFir;
    } else {
        m_fir = springTankResponse(r > 46000.0f, m_firLength);
    }
    applyAll();
    for (int g = 0; g < kGlides; ++g)
        m_current[g] = m_target[g];
    layout();
    m_hold = 0;
    return true;
}

void SpringReverb::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_input.data)
        return;
    if (!Effects::beginBlock(*this, flags, frames, m_relayout)) {
        // Nothing sounds: the mute that covers a re-layout is not needed, or the first tail
        // after the silence would fall in it.
        m_hold = 0;
        for (int g = 0; g < kGlides; ++g)
            m_current[g] = m_target[g];
        return;
    }
    if (m_relayout && m_current[Wet] < 1e-4f)
        layout();
    if (m_hold > 0)
        m_hold -= frames;
    float step[kGlides];
    for (int g = 0; g < kGlides; ++g) {
        const float goal = g == Wet && (m_relayout || m_hold > 0) ? 0.0f : m_target[g];
        step[g] = (goal - m_current[g]) * rampStep;
        if (std::fabs(step[g]) < 1e-6f) {
            m_current[g] = goal;
            step[g] = 0.0f;
        }
    }
    // Positions, each wrapped into its buffer; all move one step back per sample.
    const int32_t IN = m_inputLength + 1, NL = m_lineLength + 1;
    auto inAt = [IN](int32_t i) { return i % IN; };
    auto lineAt = [NL](int32_t i) { return i % NL; };
    const int32_t i0 = m_inputWrite;
    int32_t e = inAt(i0 + m_preDelay);
    int32_t e2 = inAt(e + static_cast<int32_t>(0.038f * sampleRate));
    const float a = 0.275f * m_networkSize;
    int32_t p[5];
    p[0] = inAt(i0 + static_cast<int32_t>(0.29f * sampleRate));
    p[1] = inAt(p[0] + static_cast<int32_t>(a));
    p[2] = inAt(p[1] + static_cast<int32_t>(0.72f * a));
    p[3] = inAt(p[2] + static_cast<int32_t>(0.5184f * a));
    p[4] = inAt(p[3] + static_cast<int32_t>(0.373248f * a));
    const float S = m_networkSize;
    const int32_t w0 = m_write;
    int32_t r[6] = {lineAt(w0 + static_cast<int32_t>(S)),
                    lineAt(w0 + static_cast<int32_t>(0.72f * S)),
                    lineAt(w0 + static_cast<int32_t>(0.5184f * S)),
                    lineAt(w0 + static_cast<int32_t>(0.373248f * S)),
                    lineAt(w0 + static_cast<int32_t>(0.05f * 0.373248f * S)),
                    0};
    r[5] = r[4];
    float* in = m_input.data;
    float* L[4] = {m_lines[0].data, m_lines[1].data, m_lines[2].data, m_lines[3].data};
    const float* fir = m_fir;
    const int32_t taps = m_firLength;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        const float l = inL[n], rr = inR[n];
        in[m_inputWrite] = l + rr + 1e-8f;
        if (--m_inputWrite < 0)
            m_inputWrite = IN - 1;
        const float c = in[e] + 0.5f * in[e2];
        if (--e < 0)
            e = IN - 1;
        if (--e2 < 0)
            e2 = IN - 1;
        const float filtered = twoPathAllpassTick(m_decimator, c);
        if (--m_countdown <= 0) {
            // A core-rate sample: the tank's response over the last taps core samples.
            m_countdown = m_factor;
            if (--m_ringIndex < 0)
                m_ringIndex = kRing - 1;
            m_ring[m_ringIndex] = filtered;
            float sum = 0.0f;
            int32_t k = 0, j = m_ringIndex;
            for (; k < taps && j < kRing; ++k, ++j)
                sum += fir[k] * m_ring[j];
            for (j = 0; k < taps; ++k, ++j)
                sum += fir[k] * m_ring[j];
            m_held = sum;
        }
        const float y = twoPathAllpassTick(m_interpolator, m_held);
        for (int g = 0; g < kGlides; ++g)
            m_current[g] += step[g];
        m_shelf += (y - m_shelf) * m_current[ShelfC];
        const float z = y + m_current[ShelfShape] * m_shelf + 1e-8f;
        const float d1 = m_current[D1], d2 = m_current[D2];
        const float y1 = in[p[1]] - d1 * z;
        in[p[0]] = d1 * y1 + z;
        const float y2 = in[p[2]] - d1 * y1;
        in[p[1]] = d1 * y2 + y1;
        const float y3 = in[p[3]] - d2 * y2;
        in[p[2]] = d2 * y3 + y2;
        const float y4 = in[p[4]] - d2 * y3;
        in[p[3]] = d2 * y4 + y3;
        for (int32_t& q : p)
            if (--q < 0)
                q = IN - 1;

        if (--m_write < 0)
            m_write = NL - 1;
        const float g = m_current[FeedbackG];
        const float X = ((m_q[0] + m_q[1] + m_q[2] + m_q[3]) * g + y4) * 0.5f;
        for (int k = 0; k < 4; ++k)
            L[k][m_write] = X - g * m_q[k];
        for (int32_t& q : r)
            if (--q < 0)
                q = NL - 1;
        m_q[0] = L[0][r[0]];
        m_q[1] = L[1][r[1]];
        m_q[2] += (L[2][r[2]] - m_q[2]) * m_damping;
        m_q[3] += (L[3][r[3]] - m_q[3]) * m_damping;
        const float t1 = L[0][r[4]], t2 = L[1][r[5]];
        const float side = (t2 - t1) * m_current[WidthG];
        outL[n] = (side + z + t1) * m_current[Wet] + l * m_current[Dry];
        outR[n] = (z - side + t2) * m_current[Wet] + rr * m_current[Dry];
    }
    Effects::endBlock(*this, flags, outputs, 2, offset, frames);
}

} // namespace Vesk::Z6
