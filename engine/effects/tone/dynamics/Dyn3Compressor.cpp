/*
 * Follows the stereo peak, turns it into a gain through a three-part curve and applies that gain
 * to both channels. The curve and make-up laws write targets; process takes in pending changes
 * first, then moves the running copies a step towards the targets every 8 samples, while prepare
 * and a silent block after the tail copy them outright. Level, threshold, knee and gain stay in
 * octaves until the final exponential, so they can simply be added. The meters are gathered in
 * atomics by process and read by getData.
 */
#include "engine/effects/tone/dynamics/Dyn3Compressor.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vesk::Z6 {

namespace {

// The ratio as "3.9:1": 1 / (1 - 0.99 x) at every value; typed ratios as the other
// compressor reads them.
class vqParameterTypeRatioDyn3 : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeRatioDyn3() : vqParameterTypeFloat("%.1f:1", "", 1.0f, 100.0f) {}
    // The factor 0.99 keeps the divisor above zero and ends the scale at 100:1; 0.75 gives 1 /
    // 0.2575, shown as 3.9:1.
    float toDisplayValue(float value) const override { return 1.0f / (1.0f - 0.99f * unitValue(value)); }
    void formatValue(char* text, float value) const override
    {
        std::snprintf(text, TextCapacity, format, static_cast<double>(toDisplayValue(value)));
    }
    float parseText(const char* text, float current) const override
    {
        float v = minimum + (maximum - minimum) * current;
        if (text)
            std::sscanf(text, "%f", &v);
        // Written as a negation so that a typed "nan" also lands here and becomes 1:1.
        if (!(v >= 1.0f))
            return settleTypedText(text, 0.0f);
        if (v > 100.0f)
            return settleTypedText(text, 1.0f);
        // The inverse of toDisplayValue, 1.010101 being 1 / 0.99: a typed 4 gives 0.75 * 1.010101,
        // about 0.758. The minimum keeps rounding at 100:1 from passing 1.
        return settleTypedText(text, std::min((1.0f - 1.0f / v) * 1.010101f, 1.0f));
    }
};

// The scale runs downwards, so a higher value means a lower threshold: the default 0.8 is -48 dB.
const vqParameterTypeFloat s_threshold("%.1f", "dB", 0.0f, -60.0f);
const vqParameterTypeRatioDyn3 s_ratio;
const vqParameterTypePercent s_knee("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeExp s_attack(nullptr, "s", 0.00001f, 0.3f);
const vqParameterTypeExp s_release(nullptr, "s", 0.005f, 4.0f);
// The make-up the gain takes, in dB (one octave of it is 6.0206 dB).
const vqParameterTypeCurve s_output(
    "%.1f", "dB", 0.0111f, 21.080f, [](float x) { return 6.0206f * Dyn3Compressor::makeUpOf(x); },
    [](float dB) { return std::sqrt(std::max(std::exp2((dB / 6.0206f - 3.5f) / 0.4f) - 0.00233f, 0.0f)); });

// The coefficient of a time constant, in the form -ln 10 / (-ln 10 - t fs).
float timeCoefficient(float t, float rate) { return 2.3025851f / (2.3025851f + t * rate); }

// Turns octaves of gain change into meter units: 40 dB is about 6.64 octaves, and 6.64 * 0.15 is
// close to 1.
constexpr float kMeterScale = -0.15f;

// Levels in octaves of amplitude.
float thresholdOf(float threshold) { return -9.965784f * threshold; }
float octavesInDecibels(float octaves) { return 6.0205999f * octaves; }
float ratioOf(float ratio) { return 1.0f / (1.0f - 0.99f * ratio); }
// Exponential from 10 microseconds to 0.3 s; the middle of the knob gives about 1.7 ms.
float attackTime(float attack) { return 0.00001f * std::exp(std::log(30000.0f) * attack); }
float releaseTime(float release) { return 0.005f * std::exp(std::log(800.0f) * release); }

} // namespace

const Dyn3Compressor::Parameters& Dyn3Compressor::parameters()
{
    static constexpr Parameters kList{
        Param(Threshold, "Threshold", "Threshold", &s_threshold, 0.8f)
            .law([](Dyn3Compressor& m, float x) {
                m.m_threshold = thresholdOf(x);
                m.m_makeUpTarget = makeUpOf(m.getParameter(Output));
                // Has to come after the new threshold is stored, because rebuildCurve reads the
                // fields and not x.
                m.rebuildCurve();
            })
            .applied([](Dyn3Compressor&, float x) { return octavesInDecibels(thresholdOf(x)); }),
        Param(Ratio, "Ratio", "Ratio", &s_ratio, 0.75f)
            .law([](Dyn3Compressor& m, float x) {
                m.m_ratio = ratioOf(x);
                m.m_makeUpTarget = makeUpOf(m.getParameter(Output));
                m.rebuildCurve();
            })
            .applied([](Dyn3Compressor&, float x) { return ratioOf(x); }),
        Param(Knee, "Knee", "Knee", &s_knee, 0.5f)
            .law([](Dyn3Compressor& m, float x) {
                m.m_knee = 4.982892f * x;
                m.rebuildCurve();
            })
            .ownCurve("the knee's width 30 x dB (4.98 x octaves), shown 0 .. 100 %"),
        Param(Attack, "Attack", "Attack", &s_attack, 0.5f)
            .law([](Dyn3Compressor& m, float x) { m.m_attack = timeCoefficient(attackTime(x), m.sampleRate); })
            .applied([](Dyn3Compressor&, float x) { return attackTime(x); }),
        Param(Release, "Release", "Release", &s_release, 0.5f)
            .law([](Dyn3Compressor& m, float x) { m.m_release = timeCoefficient(releaseTime(x), m.sampleRate); })
            .applied([](Dyn3Compressor&, float x) { return releaseTime(x); }),
        Param(Output, "Output", "Output", &s_output, 0.5f)
            .law([](Dyn3Compressor& m, float x) { m.m_makeUpTarget = makeUpOf(x); })
            .applied([](Dyn3Compressor&, float x) { return 6.0206f * makeUpOf(x); }),
    };
    return kList;
}

Dyn3Compressor::Dyn3Compressor(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    // The logarithm of 0 is minus infinity and would spoil the interpolation, so this entry gets a
    // finite value and the loop starts at 1.
    m_log2[0] = -10.0f;
    for (int k = 1; k < kTableSize; ++k)
        m_log2[k] = static_cast<float>(std::log2(static_cast<double>(k) / 4096.0));
}

float Dyn3Compressor::makeUpOf(float output)
{
    const double a = unitValue(output);
    // Equal to 0.4 * log2(a^2 + 0.00233) + 3.5. The small addend keeps the logarithm finite at 0,
    // where the result is about 0.002 octaves; 0.5 gives about 2.71 octaves, or 16.3 dB.
    return static_cast<float>(std::log10(a * a + 0.00233) * 1.3287712 + 3.5);
}

// Builds the gain change as one quadratic per region, in a variable measured from the upper end of
// the knee. The knee piece meets its neighbours with equal value and slope, so a level crossing a
// border causes no jump. Only targets are written; the audible curve follows through the glides.
void Dyn3Compressor::rebuildCurve()
{
    const double t = m_threshold, k = m_knee, r = m_ratio;
    // A knee of zero width would divide by zero; its quadratic is then unused once the width has
    // settled at 0.
    const double q = k == 0.0 ? 0.0 : (0.5 / k) * (1.0 - 1.0 / r);
    const double p = t + k / 2.0, b = t - k / 2.0;
    // The tiny addend gives values that would be zero a small floor, so that the glides do not
    // shrink into denormal numbers.
    auto stored = [](double v) { return static_cast<float>(v + 1e-14); };
    m_bottomTarget = stored(b);
    m_widthTarget = stored(p - b);
    m_targets[0] = Triple{};
    // Multiplied out, this is -q (level - b)^2: zero at the bottom of the knee and -(k / 2)(1 - 1
    // / r) at its top, where the next piece takes over.
    m_targets[1] = {stored(-q), stored((b - p) * 2.0 * q), stored((2.0 * p * b - p * p - b * b) * q)};
    // Amounts to (1 / r - 1)(level - t): at 4:1, a level 2 octaves above the threshold is changed
    // by -1.5 octaves, about -9 dB.
    m_targets[2] = {1e-14f, stored(1.0 / r - 1.0), stored(p * (1.0 / r - 1.0) + t * (1.0 - 1.0 / r))};
}

void Dyn3Compressor::settleGlides()
{
    for (int i = 0; i < 3; ++i)
        m_glided[i] = m_targets[i];
    m_bottom = m_bottomTarget;
    m_width = m_widthTarget;
    m_makeUp = m_makeUpTarget;
}

bool Dyn3Compressor::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_glideCounter = 1;
    // Ratio 1 and no knee describe a flat curve, so a rebuild by the threshold's law stays
    // harmless until the ratio and knee laws have run.
    m_ratio = 1.0f;
    m_knee = 0.0f;
    // One step is taken every 8 samples, so the time constant is about 8 / 265 s, or 30 ms, at any
    // sample rate.
    m_glideCoefficient = 265.0f / sampleRate;
    m_envelope = 0.1f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    applyAll();
    // Must follow applyAll, which derives the targets copied here; otherwise the first sounds
    // would glide in from old values.
    settleGlides();
    m_outputPeak[0].store(0.0f, std::memory_order_relaxed);
    m_outputPeak[1].store(0.0f, std::memory_order_relaxed);
    m_lastReduction = 0.0f;
    m_lowestMeter.store(1.0f, std::memory_order_relaxed);
    return true;
}

float Dyn3Compressor::levelOf(float envelope) const
{
    // The factor just below 4096 places an envelope of 1 in the last interval, so that i + 1 stays
    // inside the table. An envelope of 0.5 gives u of about 2048 and a level of about -1 octave.
    // The envelope must be finite and not negative.
    const float u = envelope * 4095.999f;
    const int32_t i = std::min(static_cast<int32_t>(u), 4095);
    // Beyond full scale the last interval is extended linearly.
    return m_log2[i] + (m_log2[i + 1] - m_log2[i]) * (u - static_cast<float>(i));
}

void Dyn3Compressor::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    if ((*flags & ProcessFlag::InputSilent) && tailCounter <= 0) {
        *flags |= ProcessFlag::OutputSilent;
        m_outputPeak[0].store(0.0f, std::memory_order_relaxed);
        m_outputPeak[1].store(0.0f, std::memory_order_relaxed);
        // Nothing sounds here, so the envelope can drop to zero and the glides can end at once
        // without a click.
        m_envelope = 0.0f;
        m_makeUp = m_makeUpTarget;
        m_bottom = m_bottomTarget;
        m_width = m_widthTarget;
        // The curve too: a ratio or knee set in the silence holds from the first sound.
        for (int r = 0; r < 3; ++r)
            m_glided[r] = m_targets[r];
        return;
    }
    if (*flags & ProcessFlag::InputSilent)
        tailCounter -= frames;
    else
        tailCounter = tailSamples;
    *flags &= ~ProcessFlag::OutputSilent;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float glide = m_glideCoefficient;
    float lowest = m_lowestMeter.load(std::memory_order_relaxed);
    float peakL = m_outputPeak[0].load(std::memory_order_relaxed);
    float peakR = m_outputPeak[1].load(std::memory_order_relaxed);
    float e = m_envelope;
    for (int32_t n = 0; n < frames; ++n) {
        // The counter carries over between blocks, which keeps the step spacing independent of the
        // block size.
        if (--m_glideCounter <= 0) {
            m_glideCounter = 8;
            auto move = [glide](float& x, float target) { x -= (x - target) * glide; };
            move(m_makeUp, m_makeUpTarget);
            move(m_bottom, m_bottomTarget);
            move(m_width, m_widthTarget);
            for (int r = 0; r < 3; ++r) {
                move(m_glided[r].a, m_targets[r].a);
                move(m_glided[r].b, m_targets[r].b);
                move(m_glided[r].c, m_targets[r].c);
            }
        }
        const float xl = inL[n], xr = inR[n];
        // Both channels share the louder one's level, which keeps the stereo image still. The
        // addend holds the envelope above the denormal range.
        const float d = (std::max(std::fabs(xl), std::fabs(xr)) + 1e-10f) - e;
        // Falling decays towards zero and not towards the input; the rising branch takes over as
        // soon as the envelope is below the input.
        if (d < 0.0f)
            e -= e * m_release;
        else
            e += d * m_attack;
        const float level = levelOf(e);
        float y = level - m_bottom;
        const Triple* t = &m_glided[0];
        if (y >= 0.0f) {
            // From here y is measured from the top of the knee, as the coefficients expect:
            // negative inside the knee, zero or more above it.
            y -= m_width;
            t = y < 0.0f ? &m_glided[1] : &m_glided[2];
        }
        const float g = (t->a * y + t->b) * y + t->c;
        lowest = std::min(lowest, 1.0f - g * kMeterScale);
        // The factor is ln 2, so this is 2 to the power of the sum: -1.5 octaves of reduction with
        // 2.71 of make-up gives a gain of about 2.3.
        const float gain = std::exp((g + m_makeUp) * 0.6931472f);
        const float yl = xl * gain, yr = xr * gain;
        peakL = std::max(peakL, std::fabs(yl));
        peakR = std::max(peakR, std::fabs(yr));
        outL[n] = yl;
        outR[n] = yr;
    }
    // A non-finite input must not leave the envelope stuck (the table is indexed by it).
    m_envelope = std::isfinite(e) ? e : 0.1f;
    m_lowestMeter.store(lowest, std::memory_order_relaxed);
    m_outputPeak[0].store(peakL, std::memory_order_relaxed);
    m_outputPeak[1].store(peakR, std::memory_order_relaxed);
}

const void* Dyn3Compressor::getData(int32_t id, int32_t* length)
{
    auto answer = [&](float v) {
        // Kept in a member because the caller gets a pointer that has to outlive this call; the
        // next query overwrites it.
        m_answer = v;
        *length = 4;
        return static_cast<const void*>(&m_answer);
    };
    switch (id) {
    case kReductionLeftTag: {
        const float v = m_lowestMeter.load(std::memory_order_relaxed);
        // Each read lets the held value go a tenth of the way back to 1, for instance from 0.7 to
        // 0.73, so the meter falls gradually.
        m_lowestMeter.store(0.9f * v + 0.1f, std::memory_order_relaxed);
        m_lastReduction = 1.0f - v;
        return answer(m_lastReduction);
    }
    // Repeats the value of the last left read without relaxing the hold again, so the left channel
    // has to be asked first.
    case kReductionRightTag: return answer(m_lastReduction);
    case kOutputLeftTag:
    case kOutputRightTag: {
        std::atomic<float>& held = m_outputPeak[id == kOutputLeftTag ? 0 : 1];
        const float p = held.load(std::memory_order_relaxed);
        // Halving at each read makes the peak meter fall by about 6 dB per query.
        held.store(0.5f * p, std::memory_order_relaxed);
        // The factor 8.686 turns a natural logarithm into decibels. A peak of 1 gives -14 dB and
        // an answer of 0.86, a peak of 5 gives 1, and silence is caught before the logarithm and
        // gives 0.
        const double db = p > 0.0f ? std::log(0.2 * p) * 8.685889638065035 : -100.0;
        return answer(static_cast<float>(1.0 + 0.01 * std::max(-100.0, db)));
    }
    case kMeterTag:
        // The reduction held since the last 'rmtl', on the same 40 dB scale, without
        // starting a new hold (so that it does not disturb the reduction meter).
        return answer(1.0f - m_lowestMeter.load(std::memory_order_relaxed));
    default: return Z6Effect::getData(id, length);
    }
}

} // namespace Vesk::Z6
