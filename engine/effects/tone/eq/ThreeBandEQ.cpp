/*
 * Runs a stereo signal through a bell, then through a low and a high shelf that both work on the
 * bell's output, and last through an output gain. The parameter laws write only targets and raise
 * m_changed. process runs the pending laws, moves m_value towards m_target sample by sample while
 * that flag is set, and otherwise uses a plain loop with fixed values. prepare copies the targets
 * across, so playback starts without a glide. The editor's curve is drawn from the parameters with
 * simple shapes and not from the filter coefficients, so a change to a filter law does not show
 * there by itself.
 */
#include "engine/effects/tone/eq/ThreeBandEQ.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"
#include "engine/effects/tone/eq/EqBands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vesk::Z6 {

namespace {

// The parameter table keeps the addresses of these objects, so they need static lifetime.
const vqParameterTypeCutBoost s_gain("%+.1f", "dB", -15.0f, 15.0f);
const vqParameterTypeExp s_midFreq(nullptr, "Hz", 40.0f, 16000.0f);
const vqParameterTypeQ s_q;
const vqParameterTypeExp s_highFreq(nullptr, "Hz", 2000.0f, 20000.0f);

// The bell adds twice this amount to the signal at its centre. Full gain gives (e^1.725 - 1) / 2 =
// 2.31, hence a factor of 5.61 or about +15 dB. Zero gives -0.41, a factor of 0.18 or about -15
// dB, and 0.5 gives exactly nothing.
float midAmount(float gain) { return (std::exp(3.45f * (gain - 0.5f)) - 1.0f) * 0.5f; }

// A shelf's gain exponent: the shelf gives e^(2g) where it lifts or cuts fully.
float shelfExponent(float gain) { return 1.725f * (gain - 0.5f); }
// Runs from 20 Hz at 0 to 1000 Hz at 1, with about 141 Hz in the middle.
float lowCorner(float freq) { return 20.0f * std::exp(3.91202f * freq); }
// The bell's and the high shelf's frequencies as fractions of the rate. Near Nyquist the
// bell's loop nears its stability edge (a pole at -1 there; past it the cosine folds back): a
// frequency that a low rate takes there stops at 0.46 of the rate (the top, 16 kHz, is 0.363
// of 44.1 kHz). Past Nyquist the high shelf's warp turns its coefficient negative, and the
// one-pole runs away.
float midFraction(float freq, float fs) { return std::min(s_midFreq.toDisplayValue(freq) / fs, 0.46f); }
// At a rate of 32 kHz the top setting would be 20000 / 32000 = 0.625 and is held at 0.5.
float highFraction(float freq, float fs) { return std::min(2000.0f * std::exp(2.30259f * freq) / fs, 0.5f); }
// Gives 0.1 at 0, about 1 at 0.5 and 10 at 1, which is -20 to +20 dB.
float outputGain(float x) { return std::exp(4.6052f * x - 2.3026f); }

} // namespace

void vqParameterTypeQ::formatValue(char* text, float value) const
{
    // The divisor falls from 2 to 0.1, so the shown Q runs from 0.5 to 10. The middle setting
    // reads about 0.95.
    std::snprintf(text, TextCapacity, format, 1.0f / (2.0f - 1.9f * value));
}

// The inverse of formatValue, where 0.5263158 is 1 / 1.9: a typed 1 gives 0.526, which formats as
// 1 again. The limits are applied first, which also keeps zero out of the division.
float vqParameterTypeQ::parseText(const char* text, float current) const
{
    const float v = readNumber(text, NAN);
    // Only NaN differs from itself, so text without a number keeps the current value.
    if (!(v == v))
        return current;
    if (v < 0.5f)
        return 0.0f;
    if (v > 10.0f)
        return 1.0f;
    return (2.0f - 1.0f / v) * 0.5263158f;
}

const ThreeBandEQ::Parameters& ThreeBandEQ::parameters()
{
    // The parameters of a band share one law, because its coefficients depend on gain and
    // frequency together.
    constexpr auto low = [](ThreeBandEQ& m, float) { m.designLow(); };
    constexpr auto mid = [](ThreeBandEQ& m, float) { m.designMid(); };
    constexpr auto high = [](ThreeBandEQ& m, float) { m.designHigh(); };
    constexpr auto shelfGain = [](ThreeBandEQ&, float x) { return gainInDecibels(std::exp(2.0f * shelfExponent(x))); };
    static constexpr Parameters kList{
        Param(LowGain, "LowGain", "Low Gain", &s_gain, 0.5f).law(low).applied(shelfGain),
        Param(LowFreq, "LowFreq", "Low Freq", &EffectTypes::lowFrequency, 0.5f)
            .law(low)
            .applied([](ThreeBandEQ&, float x) { return lowCorner(x); }),
        Param(MidGain, "MidGain", "Mid Gain", &s_gain, 0.5f).law(mid).applied([](ThreeBandEQ&, float x) {
            return gainInDecibels(1.0f + 2.0f * midAmount(x));
        }),
        Param(MidFreq, "MidFreq", "Mid Freq", &s_midFreq, 0.5f).law(mid).applied([](ThreeBandEQ& m, float x) {
            return midFraction(x, m.sampleRate) * m.sampleRate;
        }),
        Param(MidQ, "MidQ", "Mid Q", &s_q, 0.5f)
            .law(mid)
            .ownCurve("the bell's damping falls as 1.75 - 1.7 x for a boost and 3.5 - 3.4 x for a cut (Q 0.57 .. 20 "
                      "and 0.29 .. 10), shown as 1 / (2 - 1.9 x)"),
        Param(HighGain, "HighGain", "High Gain", &s_gain, 0.5f).law(high).applied(shelfGain),
        Param(HighFreq, "HighFreq", "High Freq", &s_highFreq, 0.5f).law(high).applied([](ThreeBandEQ& m, float x) {
            return highFraction(x, m.sampleRate) * m.sampleRate;
        }),
        Param(Output, "Output", "Output", &EffectTypes::cutBoost20, 0.5f)
            .law([](ThreeBandEQ& m, float x) {
                m.m_changed = true;
                m.m_target[Gain] = outputGain(x);
            })
            .applied([](ThreeBandEQ&, float x) { return gainInDecibels(outputGain(x)); }),
    };
    return kList;
}

ThreeBandEQ::ThreeBandEQ(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

void ThreeBandEQ::designLow()
{
    m_changed = true;
    const float g = shelfExponent(valueOf(LowGain));
    const float f = lowCorner(valueOf(LowFreq));
    // A one-pole step past 1 overshoots and rings, and past 2 runs away: the upper
    // frequencies at the deeper cuts take it there at rates below 44.1 kHz.
    m_target[LowCoefficient] = std::min(13.0f * f / sampleRate / std::exp(g), 1.0f);
    // The low state settles at twice the signal times this amount, so a steady input leaves at 1 +
    // (e^(2g) - 1) = e^(2g) times its level.
    m_target[LowAmount] = (std::exp(2.0f * g) - 1.0f) * 0.5f;
}

void ThreeBandEQ::designMid()
{
    m_changed = true;
    const float a = midAmount(valueOf(MidGain));
    const float q = valueOf(MidQ);
    // A cut gets twice the damping of a boost at the same setting: at q = 0.5 it is 1.8 against
    // 0.9. Crossing zero gain therefore moves the damping target as well.
    const float c = a >= 0.0f ? 1.75f - 1.7f * q : 3.5f - 3.4f * q;
    const float w = 6.2831855f * midFraction(valueOf(MidFreq), sampleRate);
    const float k = 1.0f - std::cos(w);
    const float h = 0.5f * k * c;
    m_target[MidAmount] = a;
    m_target[MidDamping] = c;
    // This is the positive root of F * F + 2hF = 2k. Without damping it would be sqrt(2k) = 2
    // sin(w / 2), the usual tuning of such a loop, and h corrects it for the damping. At a quarter
    // of the rate with c = 0.9, k is 1, h is 0.45 and the result is about 1.03.
    m_target[MidCoefficient] = std::sqrt(h * h + 2.0f * k) - h;
}

void ThreeBandEQ::designHigh()
{
    m_changed = true;
    const float g = shelfExponent(valueOf(HighGain));
    const float b = std::exp(g);
    const float n = highFraction(valueOf(HighFreq), sampleRate);
    // n is at most 0.5, so d is at most 1.07 and 0.7 d stays below 1. That keeps the bracket in
    // the next line positive for any gain, and the minimum holds the one-pole step at 1.
    const float d = 3.14f * n - 2.0f * n * n;
    m_target[HighCoefficient] = std::min(1.0f, d * (0.7f * d * (1.0f - b) + b));
    m_target[HighAmount] = (std::exp(2.0f * g) - 1.0f) * 0.5f;
}

bool ThreeBandEQ::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    applyAll();
    // Start at the targets with empty filter states. The laws have just raised m_changed, so it is
    // lowered after them.
    std::copy(std::begin(m_target), std::end(m_target), m_value);
    m_channels[0] = m_channels[1] = Channel{};
    m_changed = false;
    return true;
}

// One sample of one channel. The bell is a two-state loop whose band output u is added to the
// input. The shelves are one-poles fed by the sum of the current and previous bell output. The
// high shelf lifts what its low-pass leaves over, 2m - high, which vanishes for a steady signal.
float ThreeBandEQ::tick(Channel& c, const float* v, float damping, bool mid, float x)
{
    float m = x;
    if (mid) {
        // The tiny constant keeps the loop from decaying into denormal numbers during silence.
        const float u = (((x + c.previousInput) * v[MidAmount] + 1e-8f - c.s1) * damping - c.s2) * v[MidCoefficient]
                        + c.s1;
        c.s2 = v[MidCoefficient] * u + c.s2;
        c.s1 = u;
        c.previousInput = x;
        m = u + x;
    }
    const float sum = m + c.previousMid;
    c.low = (sum * v[LowAmount] - c.low) * v[LowCoefficient] + c.low;
    c.high = (sum - c.high) * v[HighCoefficient] + c.high;
    c.previousMid = m;
    return ((2.0f * m - c.high) * v[HighAmount] + (c.low + m)) * v[Gain];
}

void ThreeBandEQ::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter > 0) {
            tailCounter -= frames;
        } else if (!m_changed) {
            *flags |= ProcessFlag::OutputSilent;
            return;
        }
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (m_changed) {
        float step[kValues];
        // The steps are worked out once per block and added after each sample. The result says
        // whether the next block has to glide too.
        m_changed = Effects::glideSteps(m_target, m_value, step, kValues, rampStep);
        for (int32_t i = 0; i < frames; ++i) {
            // Keeps the mid band stable while its coefficient and damping move apart.
            const float u = 1.98f - m_value[MidCoefficient];
            const float limit = u * u * u * (0.15f * u * u + 0.3f) + u;
            // With a coefficient of 0.98, u is 1 and the limit 1.45, so a wide cut's damping of
            // 3.5 is held to 1.45 for that sample.
            const float damping = std::min(m_value[MidDamping], limit);
            const float l = inL[i], r = inR[i];
            outL[i] = tick(m_channels[0], m_value, damping, true, l);
            outR[i] = tick(m_channels[1], m_value, damping, true, r);
            for (int k = 0; k < kValues; ++k)
                m_value[k] += step[k];
        }
    } else if (std::fabs(m_target[MidAmount]) > 0.01f) {
        for (int32_t i = 0; i < frames; ++i) {
            const float l = inL[i], r = inR[i];
            outL[i] = tick(m_channels[0], m_value, m_value[MidDamping], true, l);
            outR[i] = tick(m_channels[1], m_value, m_value[MidDamping], true, r);
        }
    } else {
        // An amount within 0.01 is at most about 0.17 dB at the bell's centre, so the bell is
        // skipped and the damping argument goes unused.
        for (int32_t i = 0; i < frames; ++i) {
            const float l = inL[i], r = inR[i];
            outL[i] = tick(m_channels[0], m_value, 0.0f, false, l);
            outR[i] = tick(m_channels[1], m_value, 0.0f, false, r);
        }
        // The skipped bell is cleared so that it starts from rest when its gain is next raised,
        // not from old state.
        for (Channel& c : m_channels)
            c.s1 = c.s2 = c.previousInput = 0.0f;
    }
    for (Channel& c : m_channels) {
        // Decaying shelf states are set to zero before they become denormal and slow the processor
        // down.
        if (std::fabs(c.low) < 1e-8f)
            c.low = 0.0f;
        if (std::fabs(c.high) < 1e-8f)
            c.high = 0.0f;
    }
}

bool ThreeBandEQ::setData(int32_t id, const void* data, int32_t length)
{
    // The id is tested first, so data meant for something else never reaches the point count.
    return id == kPointCountId && EqBands::takePointCount(m_points, data, length, kMaximumPoints);
}

void ThreeBandEQ::drawCurve(int32_t points)
{
    const int32_t last = points - 1;
    std::fill(m_curve, m_curve + points, 0.0f);
    // A single point has no width to draw on, and the shelf step below divides by last.
    if (last < 1)
        return;
    auto v = [this](int32_t i) { return unitValue(getParameter(i)); };
    // Every write lands inside 0..last: the shelves' walks run past both ends of the curve
    // at ordinary settings, and what lies beyond the ends is not drawn.
    auto add = [&](int32_t i, float x) {
        if (i >= 0 && i <= last)
            m_curve[i] += x;
    };
    if (std::fabs(midAmount(v(MidGain))) > 0.01f) {
        const float height = 30.0f * v(MidGain) - 15.0f;
        // The bell falls to half its height at e^(4.5 - 3Q) points from the centre: about 90
        // points at 0, 20 at 0.5 and 4.5 at 1. The distance is in points, so the drawn width
        // depends on the point count.
        const float width = std::exp(6.0f * v(MidQ) - 9.0f);
        const float centre = (v(MidFreq) * 0.867f + 0.1f) * static_cast<float>(last);
        for (int32_t i = 0; i <= last; ++i) {
            const float d = static_cast<float>(i) - centre;
            m_curve[i] = height / (d * d * width + 1.0f);
        }
    }
    // These are half of each shelf's gain in decibels, the height at the corner. At full boost
    // that is 7.5 of 15 dB.
    const float fl = 15.0f * (v(LowGain) - 0.5f);
    const float fh = 15.0f * (v(HighGain) - 0.5f);
    int32_t low = static_cast<int32_t>((v(LowFreq) * 0.5663f + 0.1f) * static_cast<float>(last));
    int32_t high = static_cast<int32_t>((v(HighFreq) * 0.3333f + 0.5667f) * static_cast<float>(last));
    add(low, fl);
    add(high, fh);
    const float step = 3.0f / static_cast<float>(last);
    float r = 1.0f - step;
    for (int32_t n = 0; r > 0.0f && n <= last; ++n, r -= step) {
        const float r2 = r * r;
        add(low + 1, r2 * fl);
        if (low > 0)
            add(low - 1, (2.0f - r2) * fl);
        --low;
        add(high - 1, r2 * fh);
        if (high < last)
            add(high + 1, (2.0f - r2) * fh);
        ++high;
    }
    // Beyond the walk the shelf has its full gain, twice the corner height. The bounds keep the
    // fill inside the curve when the walk ended outside it.
    for (int32_t i = 0; i < std::min(low, last + 1); ++i)
        m_curve[i] += 2.0f * fl;
    for (int32_t i = std::max(high + 1, 0); i <= last; ++i)
        m_curve[i] += 2.0f * fh;
}

const void* ThreeBandEQ::getData(int32_t id, int32_t* length)
{
    // Read once, so that the curve and its reported length agree even if the count changes
    // meanwhile.
    const int32_t points = m_points.load(std::memory_order_relaxed);
    switch (id) {
    case kPointCountId:
        m_pointsAnswer = points;
        *length = 4;
        return &m_pointsAnswer;
    case kCurveId:
        drawCurve(points);
        *length = (points - 1) * 4;
        return m_curve;
    case kMarkersId: {
        const float last = static_cast<float>(points - 1);
        const float at[6] = {0.0f, 0.5663f, 0.1f, 0.9677f, 0.6667f};
        // Adding 0.5 rounds to the nearest point: with 101 points, 0.5663 gives 57.13 and so 57.
        for (int k = 0; k < 5; ++k)
            m_markers[k] = static_cast<int32_t>(last * at[k] + 0.5f);
        m_markers[0] = 0;
        m_markers[5] = points - 1;
        *length = 24;
        // The answer lives in the module and is overwritten by the next request for the same data.
        return m_markers;
    }
    default: break;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
