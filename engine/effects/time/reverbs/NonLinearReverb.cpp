#include "engine/effects/time/reverbs/NonLinearReverb.h"

#include "engine/core/dsp/VoicedRate.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeSquared s_dryDelay("%.0f", "ms", 0.0f, 1500.0f);
const vqParameterTypeSquared s_preDelay("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeSquared s_time("%.0f", "ms", 0.0f, 1000.0f);
const vqParameterTypeString s_shape("Gated|Reverse");

// The gate's rows: a multiplier and five segment lengths (the burst and four comb periods,
// each a whole fraction of the burst).
const int32_t kGates[7][6] = {
    {1, 1512, 378, 252, 216, 168}, {1, 1680, 336, 280, 240, 210}, {1, 2520, 504, 360, 315, 280},
    {1, 3465, 693, 495, 385, 315}, {2, 2520, 504, 360, 315, 280}, {2, 3465, 693, 495, 385, 315},
    {3, 2520, 504, 360, 315, 280},
};
const int32_t kGatedSpacing[6] = {659, 971, 1433, 2113, 3119, 4603};
constexpr int32_t kGatedDiffuserSpan = 659 + 971 + 1433 + 2113 + 3119 + 4603;
const int32_t kReverseSpacing[17] = {479,  719,  1069, 1567, 2309, 503,  757,  1123, 1657,
                                     2447, 3607, 659,  967,  1433, 2113, 3119, 4603};
const float kGatedCoefficients[6] = {0.414f, 0.354f, 0.294f, 0.234f, 0.174f, 0.114f};
const float kReverseCoefficients[6] = {0.384f, 0.324f, 0.264f, 0.204f, 0.144f, 0.084f};

// Stretches a gate laid out in voiced samples (the burst, then its four comb periods) to a
// stream `stretch` times as fast. A comb's echoes stop only where the burst's end cancels
// them, so each comb ends after a whole number of its own periods, as many as voiced: within
// a few samples of the stretched burst at any rate, exactly on it at a whole stretch. The
// burst's history is kept as long as the latest of these ends.
void stretchGate(int32_t segment[5], int32_t ends[4], float stretch)
{
    int32_t latest = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t periods = segment[0] / segment[k + 1];
        segment[k + 1] = std::max(static_cast<int32_t>(std::lround(static_cast<float>(segment[k + 1]) * stretch)), 1);
        ends[k] = periods * segment[k + 1];
        latest = std::max(latest, ends[k]);
    }
    segment[0] = latest;
}

// One allpass stage inside the buffer, from position a to position b.
inline float allpass(float* buffer, int32_t a, int32_t b, float c, float x)
{
    const float y = buffer[b] - c * x;
    buffer[a] = x + c * y;
    return y;
}

} // namespace

const NonLinearReverb::Parameters& NonLinearReverb::parameters()
{
    // A change of pre-delay, time or shape re-lays the buffer behind a mute.
    constexpr auto relayout = [](NonLinearReverb& m, int32_t index, float x) {
        float& last = index == PreDelay ? m.m_lastPreDelay : index == RevTime ? m.m_lastRevTime : m.m_lastShape;
        if (std::fabs(x - last) > 0.001f) {
            m.m_relayout = true;
            if (index == RevTime)
                m.m_hold = static_cast<int32_t>(1.2f * x * m.sampleRate);
        }
        last = x;
    };
    static constexpr Parameters kList{
        Param(DryDelay, "DryDelay", "Dry Delay", &s_dryDelay, 0.0f)
            .law([](NonLinearReverb& m, float) { m.m_dryDelayPending = true; })
            .appliedThrough(&s_dryDelay),
        Param(PreDelay, "PreDelay", "Pre-Delay", &s_preDelay, 0.0f).law(relayout).appliedThrough(&s_preDelay),
        Param(RevTime, "RevTime", "Time", &s_time, 0.5f)
            .law(relayout)
            .ownCurve("Gated: one of seven gates chosen by a burst of 0.716 x^2 s (with its comb tails after it); "
                      "Reverse: the cascade's spacing, max(x, 0.04)^2 / 19200 of the rate a step"),
        Param(Diffusion, "Diffusion", "Diffusion", &EffectTypes::percent, 1.0f)
            .storedOnly("read where it is used, each block: the diffusers' coefficients times x + 2/3"),
        Param(LowCut, "LowCut", "Low Cut", &EffectTypes::lowFrequency, 0.5f)
            .law([](NonLinearReverb& m, float x) {
                m.m_lowCut = Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(x) / m.sampleRate);
            })
            .appliedThrough(&EffectTypes::lowFrequency),
        Param(HighCut, "HighCut", "High Cut", &EffectTypes::highFrequency, 0.75f)
            .law([](NonLinearReverb& m, float x) { m.m_highCut = Delays::highCutStep(x, m.sampleRate); })
            .applied([](NonLinearReverb&, float x) { return Delays::highCutShown(x); })
            .ownCurve("above 99 % (19.4 kHz) the cut is open"),
        Param(Width, "Width", "Width", &EffectTypes::percent, 0.5f)
            .law([](NonLinearReverb& m, float x) {
                m.m_target[WidthG] = 0.5f - 0.5f * x;
                m.apply(Mix);
            })
            .ownCurve("the side of the wet signal at 0.5 - 0.5 x of its own matrix (in Reverse 0.33 - 0.66 of it)"),
        Param(Shape, "Shape", "Shape", &s_shape, 0.0f).law(relayout).applied([](NonLinearReverb&, float x) {
            return x >= 0.5f ? 1.0f : 0.0f;
        }),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.5f)
            .law([](NonLinearReverb& m, float x) {
                m.m_target[Dry] = 1.0f - x * x;
                m.m_target[Wet] = (0.1f - 0.04f * m.valueOf(Width)) * (x >= 0.5f ? x : 2.0f * x * x);
            })
            .ownCurve("a crossfade: dry 1 - x^2, wet 2 x^2 up to the middle, then x (at 0.1 - 0.04 Width)"),
    };
    return kList;
}

NonLinearReverb::NonLinearReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_wetMix(parameters().records()[Mix])
{
    m_wetMix.defaultValue = 1.0f;
}

const vqParameterInfo* NonLinearReverb::getParameterInfo(int32_t index)
{
    if (index == Mix && m_fullyWet.load(std::memory_order_acquire))
        return &m_wetMix;
    return Z6Effect::getParameterInfo(index);
}

void NonLinearReverb::resetToDefaults()
{
    Z6Effect::resetToDefaults();
    if (m_fullyWet.load(std::memory_order_acquire))
        storeParameter(Mix, 1.0f);
    for (int32_t i = 0; i < kParameterCount; ++i)
        markPending(i);
}

bool NonLinearReverb::setData(int32_t id, const void*, int32_t)
{
    if (id != kWetTag)
        return false;
    m_fullyWet.store(true, std::memory_order_release);
    setParameter(Mix, 1.0f);
    return true;
}

void NonLinearReverb::layout()
{
    m_relayout = false;
    m_preDelay = 2 * static_cast<int32_t>(s_preDelay.toDisplayValue(valueOf(PreDelay)) * 0.001f * sampleRate);
    m_reverse = valueOf(Shape) >= 0.5f;
    float d = valueOf(RevTime);
    const int32_t n = m_length + 1;
    if (!m_reverse) {
        // The gate table and the diffusers' spacing are in samples at 44.1 or 48 kHz, where
        // they were voiced: the gate is chosen and laid out there, then stretched in time to
        // the stream's rate (by exactly 1 at those two rates).
        const float voiced = voicedRate(sampleRate);
        const float stretch = sampleRate / voiced;
        const auto e = static_cast<int32_t>(0.716f * d * d * voiced);
        int32_t g;
        const int32_t* row;
        if (e > 7560) {
            row = kGates[2];
            g = e / 2520;
        } else {
            row = kGates[std::min(e / 1100, 6)];
            g = row[0];
        }
        int32_t segment[5];
        for (int k = 0; k < 5; ++k)
            segment[k] = g * row[k + 1];
        for (int k = 0; k < 4; ++k)
            m_ends[k] = segment[0];
        if (stretch != 1.0f)
            stretchGate(segment, m_ends, stretch);
        m_gateLength = segment[0];
        const int32_t gates = segment[0] + segment[1] + segment[2] + segment[3] + segment[4];
        float h = std::max(static_cast<float>(g) * voiced / 480000.0f, 0.005f) * stretch;
        // A long gate leaves the diffusers less than their share of the buffer: shrink them
        // to fit.
        const float room = static_cast<float>(m_length - 1 - gates) / static_cast<float>(kGatedDiffuserSpan);
        h = std::max(std::min(h, room), 0.0f);
        m_p[0] = 0;
        for (int k = 0; k < 6; ++k)
            m_p[k + 1] = (m_p[k] + static_cast<int32_t>(static_cast<float>(kGatedSpacing[k]) * h)) % n;
        for (int k = 0; k < 5; ++k)
            m_p[k + 7] = (m_p[k + 6] + segment[k]) % n;
        m_span = static_cast<int32_t>(static_cast<float>(kGatedDiffuserSpan) * h) + gates;
        m_positions = 12;
        m_priming = gates + 1; // the comb region is cleared before the gate opens
    } else {
        d = std::max(d, 0.04f);
        // The spacing grows with the rate: the cascade takes the same time at every rate.
        const float b = d * d * sampleRate / 19200.0f;
        int32_t span = 0;
        for (int k = 0; k < 17; ++k) {
            const auto s = static_cast<int32_t>(static_cast<float>(kReverseSpacing[k]) * b);
            m_p[k + 1] = (m_p[k] + s) % n;
            span += s;
        }
        m_span = span;
        m_positions = 18;
        m_priming = 0;
    }
}

bool NonLinearReverb::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_length = static_cast<int32_t>(1.65f * sampleRate);
    m_effect.resize(m_length + 1, 0);
    m_inputs.resize(2 * m_length + 2, 0);
    m_write = 1;
    tailSamples = 2 * m_length + 1;
    m_h1 = m_h2 = m_low = 0.0f;
    applyAll();
    for (int g = 0; g < kGains; ++g)
        m_current[g] = m_target[g];
    m_p[0] = 0;
    layout();
    m_priming = 0; // the buffers are clear
    m_hold = 0;
    m_dryDelayPending = false;
    m_dryDelay = 2 * static_cast<int32_t>(s_dryDelay.toDisplayValue(valueOf(DryDelay)) * 0.001f * sampleRate);
    return true;
}

float NonLinearReverb::goal(int g) const
{
    switch (g) {
    case Wet: return m_relayout || m_hold > 0 ? 0.0f : m_target[Wet];
    case Dry: return m_dryDelayPending ? 0.0f : m_target[Dry];
    default: return m_reverse ? 0.33f - 0.66f * m_target[WidthG] : m_target[WidthG];
    }
}

void NonLinearReverb::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_effect.data)
        return;
    if (!Effects::beginBlock(*this, flags, frames, m_dryDelayPending || m_relayout)) {
        // Skipped silence stands for silence processed: the tail has left the lines silent,
        // so the comb region a new layout clears, the wait for the lines to fill with it and
        // the glides of the levels all run on, and the next sound is heard with its reverb.
        if (m_hold > 0)
            m_hold -= frames;
        m_priming = std::max(m_priming - frames, 0);
        for (int g = 0; g < kGains; ++g)
            m_current[g] = goal(g);
        return;
    }
    if (m_dryDelayPending && m_current[Dry] < 0.01f) {
        m_dryDelayPending = false;
        m_dryDelay = 2 * static_cast<int32_t>(s_dryDelay.toDisplayValue(valueOf(DryDelay)) * 0.001f * sampleRate);
    }
    if (m_relayout && m_current[Wet] < 0.01f)
        layout();
    if (m_hold > 0)
        m_hold -= frames;
    float step[kGains];
    for (int g = 0; g < kGains; ++g) {
        step[g] = (goal(g) - m_current[g]) * rampStep;
        if (std::fabs(step[g]) < 1e-6f) {
            m_current[g] = goal(g);
            step[g] = 0.0f;
        }
    }
    const float D = valueOf(Diffusion) + 2.0f / 3.0f;
    float A[6], R[6];
    for (int k = 0; k < 6; ++k) {
        A[k] = kGatedCoefficients[k] * D;
        R[k] = kReverseCoefficients[k] * D;
    }
    const float k = m_reverse ? 8.0f : 2.0f;
    float* in = m_inputs.data;
    float* B = m_effect.data;
    const int32_t wrap = 2 * m_length + 2;
    const int32_t last = m_length;
    int32_t* p = m_p;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        const float l = inL[n], r = inR[n];
        in[m_write] = l;
        in[m_write - 1] = r;
        // The pair just written sits two above the next write index: the pre-delayed and
        // the dry pairs are read that far behind it.
        const int32_t written = m_write;
        if ((m_write -= 2) < 0)
            m_write += wrap;
        int32_t pd = written + m_preDelay;
        if (pd >= wrap)
            pd -= wrap;
        int32_t dd = written + m_dryDelay;
        if (dd >= wrap)
            dd -= wrap;
        const float s = in[pd] + in[pd - 1];
        const float dryL = in[dd], dryR = in[dd - 1];
        m_h1 += (k * s + 1e-8f - m_h1) * m_highCut;
        m_h2 += (m_h1 - m_h2) * m_highCut;
        m_low += (m_h2 - m_low) * m_lowCut;
        const float u = m_h2 - m_low + 1e-8f;
        for (int g = 0; g < kGains; ++g)
            m_current[g] += step[g];
        float wetL = 0.0f, wetR = 0.0f;
        if (!m_reverse) {
            float y = u;
            for (int j = 0; j < 6; ++j)
                y = allpass(B, p[j], p[j + 1], A[j], y);
            if (m_priming > 0) {
                B[p[6]] = 0.0f;
                --m_priming;
            } else {
                B[p[6]] = y;
                // Each comb takes the burst's end as far behind p6 as its own end lies (at
                // p7 for all four at 44.1 and 48 kHz).
                float a[4];
                for (int j = 0; j < 4; ++j) {
                    int32_t e = p[6] + m_ends[j];
                    if (e > last)
                        e -= last + 1;
                    a[j] = y - B[e];
                }
                const float w2 = a[0] + B[p[8]], w3 = a[1] + B[p[9]], w4 = a[2] + B[p[10]], w5 = a[3] + B[p[11]];
                B[p[7]] = w2;
                B[p[8]] = w3;
                B[p[9]] = w4;
                B[p[10]] = w5;
                const float M = w2 - w3 + w5, S = w2 - w3 + w4;
                const float side = (M - S) * m_current[WidthG];
                wetL = M - side;
                wetR = S + side;
            }
        } else {
            float y5 = u;
            for (int j = 0; j < 5; ++j)
                y5 = allpass(B, p[j], p[j + 1], A[j], y5);
            float m = y5;
            for (int j = 0; j < 6; ++j)
                m = allpass(B, p[5 + j], p[6 + j], R[j], m);
            float q = y5;
            for (int j = 0; j < 6; ++j)
                q = allpass(B, p[11 + j], p[12 + j], A[j], q);
            wetL = m - m_current[WidthG] * q;
            wetR = (m + m_current[WidthG] * q) * 1.155f;
        }
        for (int32_t j = 0; j < m_positions; ++j)
            if (--p[j] < 0)
                p[j] = last;
        outL[n] = m_current[Dry] * dryL + wetL * m_current[Wet];
        outR[n] = m_current[Dry] * dryR + wetR * m_current[Wet];
    }
    Effects::endBlock(*this, flags, outputs, 2, offset, frames);
}

} // namespace Vesk::Z6
