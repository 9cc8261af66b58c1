/*
 * Turns each sample pair into one detector power, holds its peaks, scales the result by the
 * threshold and looks up a gain that is smoothed and applied to both channels. The laws in the
 * parameter list turn stored values into the working values the sample loop reads, and process
 * runs the pending ones before touching audio. Knee and Ratio share one law that rebuilds the gain
 * table, and the editor's curve comes from the same level function, so the two agree. A mode
 * change also overwrites Punch and Adapt, so a caller restoring settings must set Mode before
 * those two.
 */
#include "engine/effects/tone/Compressor.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// The ratio as "4.0:1": shown value 1 / (1 - 0.99 x).
class vqParameterTypeCompressorRatio : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeCompressorRatio() : vqParameterTypeFloat("%.1f:1", "", 1.0f, 100.0f) {}
    float toDisplayValue(float value) const override { return 1.0f / (1.0f - 0.99f * unitValue(value)); }
    void formatValue(char* text, float value) const override
    {
        // Above 0.906 the ratio reaches about 9.7, so whole numbers take over there and the text
        // goes from "9.7:1" to "10:1".
        std::snprintf(text, TextCapacity, value > 0.906f ? "%.0f:1" : format,
                      static_cast<double>(toDisplayValue(value)));
    }
    float parseText(const char* text, float current) const override
    {
        float v = minimum + (maximum - minimum) * current;
        if (text)
            std::sscanf(text, "%f", &v);
        // Written as a negated comparison so that a typed "nan" also lands on the lowest ratio.
        if (!(v >= 1.0f))
            return settleTypedText(text, 0.0f);
        if (v > 100.0f)
            return settleTypedText(text, 1.0f);
        // Inverse of toDisplayValue, 1.010101 being 1 / 0.99: typing 4 gives 0.75 * 1.010101 =
        // 0.7576, which shows as 4.0:1 again. The cap keeps rounding at 100 from passing 1.
        return settleTypedText(text, std::min((1.0f - 1.0f / v) * 1.010101f, 1.0f));
    }
};

const vqParameterTypeString s_mode("Peak|RMS|Opto");
const vqParameterTypeFloat s_threshold("%.1f", "dB", -40.0f, 0.0f);
// The time constants the envelope follows: e^(10 x - 12) s and e^(6.7 x - 4.5) s.
const vqParameterTypeExp s_attack(nullptr, "s", 6.1442124e-6f, 0.13533528f);
const vqParameterTypeExp s_release(nullptr, "s", 0.011108997f, 9.0250135f);
const vqParameterTypeCutBoost s_sensitivity("%+.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeCutBoost s_output("%+.1f", "dB", -20.0f, 20.0f);
const vqParameterTypeCompressorRatio s_ratio;

// Output levels in dB for inputs -18, -15, ... +30 dB; row 2 is the hard knee.
constexpr float kKneeRows[5][Compressor::kCurvePoints] = {
    {-18, -15.5f, -13.1f, -11.1f, -9, -7.3f, -5.6f, -4.2f, -3, -2, -1.3f, -0.7f, -0.4f, -0.2f, 0, 0, 0},
    {-18, -15, -12, -9, -6.3f, -4.2f, -2.7f, -1.4f, -0.6f, -0.2f, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 2.2f, 3.2f, 3, 2.1f, 1.2f, 0.7f, 0.3f, 0.2f, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 1.8f, 2.5f, 2.5f, 2.2f, 2.8f, 4.1f, 6.3f, 9, 12, 15},
};

// Per-sample share of the remaining distance for a glide of e^exponent nepers a second. Exponent 7
// is about 1097 a second, which at 48 kHz gives 1 - e^-0.0228 = 0.0226.
float timeCoefficient(float exponent, float rate) { return 1.0f - std::exp(-std::exp(exponent) / rate); }

// 4.60517 is ln 100, so the ends 0 and 1 give gains of 0.1 and 10 (-20 and +20 dB) and the middle
// gives exactly 1.
float outputGain(float output) { return std::exp((output - 0.5f) * 4.60517f); }

// Takes the corner as a fraction of the sample rate and returns a one-pole coefficient from a
// cubic instead of an exponential. For 250 Hz at 48 kHz, w = 0.00521 gives 0.0322.
float onePole(float w) { return ((w * w - w) * 17.7f + 6.2831855f) * w; }

} // namespace

const Compressor::Parameters& Compressor::parameters()
{
    // The value passed in is ignored because the table depends on Knee and Ratio together;
    // rebuildGainTable reads both stored values itself.
    constexpr auto curve = [](Compressor& m, float) { m.rebuildGainTable(); };
    constexpr auto sensitivity = [](Compressor& m, int32_t index, float x) {
        // The weight is added to a signal already present at gain 1, so the band's total is 4 x^2.
        // It runs from -1 (band cancelled) through 0 at the middle to 3 (four times the
        // amplitude).
        const float weight = 4.0f * x * x - 1.0f;
        const bool low = index == LowSens;
        const float corner = low ? (x <= 0.5f ? 250.0f : 100.0f) : (x <= 0.5f ? 800.0f : 2500.0f);
        (low ? m.m_lowWeight : m.m_highWeight) = weight;
        (low ? m.m_lowCoefficient : m.m_highCoefficient) = onePole(corner / m.sampleRate);
        // With the other control centred, the filters are skipped while x lies between about 0.487
        // and 0.512.
        m.m_sidechainActive = std::fabs(m.m_lowWeight) + std::fabs(m.m_highWeight) > 0.05f;
    };
    static constexpr const char* kSensitivity =
        "shows -12 .. +12 dB, applies the band's sidechain gain 4 x^2: -12.0 dB where it shows -6 dB, +7.0 dB where "
        "it shows +6 dB, none at the bottom; its corner moves at the middle (250 / 100 Hz low, 800 / 2500 Hz high)";
    static constexpr Parameters kList{
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f)
            .kind(vqParameterInfo::Setting)
            .law([](Compressor& m, float x) {
                const int32_t mode = s_mode.toStep(x);
                m.m_opto = mode == 2;
                // 1 makes the detector equal the momentary power, for Peak and Opto alike. RMS
                // averages over about 1 ms: 1000 / 48000 = 0.0208 per sample.
                m.m_detectorCoefficient = mode == 1 ? std::min(1000.0f / m.sampleRate, 1.0f) : 1.0f;
                // The threshold law reads m_opto, so it has to run again after the flag is set, or
                // the factor of the previous mode would stay.
                m.apply(Threshold);
            })
            .appliedThrough(&s_mode), // setParameter presets Punch and Adapt of the mode
        Param(Knee, "Knee", "Knee", &EffectTypes::biPercent, 0.5f)
            .law(curve)
            .ownCurve("blends five knee shapes, soft through hard to an overshoot, shown -100 .. +100 %"),
        Param(Threshold, "Threshold", "Threshold", &s_threshold, 0.5f)
            .law([](Compressor& m, float x) {
                // Scales power so that a signal at the threshold lands near 128, seven octaves
                // above 1, where the table's 0 dB entry sits. At x = 0.5 (-20 dB, power 0.01) the
                // factor is about 12620 and the product 126.
                m.m_thresholdFactor = std::exp((1.45f - x) * 9.21034f) * (m.m_opto ? 4.0f : 2.0f);
            })
            .ownCurve("the detector power's scale e^((1.45 - x) 9.21), 40 dB over the range as shown, from a "
                      "reference of its own: twice the scale (3 dB lower) in Opto"),
        Param(Ratio, "Ratio", "Ratio", &s_ratio, 0.505f)
            .law(curve)
            .ownCurve("blends the knee's curve in by x: with the hard knee a ratio of 1 / (1 - x) above the threshold "
                      "(2.0:1 where it shows 1.98:1, 10:1 where it shows 9.2:1, limiting at the top shown 100:1); "
                      "the other knees bend it their own way"),
        Param(Attack, "Attack", "Attack", &s_attack, 0.5f)
            .law([](Compressor& m, float x) {
                // The lowest hundredth of the range is an instant attack: with coefficient 1 the
                // gain reaches its target within the same sample.
                m.m_attack = x < 0.01f ? 1.0f : timeCoefficient(12.0f - 10.0f * x, m.sampleRate);
            })
            .applied([](Compressor&, float x) { return x < 0.01f ? 0.0f : std::exp(10.0f * x - 12.0f); }),
        Param(Release, "Release", "Release", &s_release, 0.5f)
            .law([](Compressor& m, float x) { m.m_release = timeCoefficient(4.5f - 6.7f * x, m.sampleRate); })
            .applied([](Compressor&, float x) { return std::exp(6.7f * x - 4.5f); }),
        Param(LowSens, "LowSens", "Low Sens", &s_sensitivity, 0.5f).law(sensitivity).ownCurve(kSensitivity),
        Param(HighSens, "HighSens", "High Sens", &s_sensitivity, 0.5f).law(sensitivity).ownCurve(kSensitivity),
        Param(Output, "Output", "Output", &s_output, 0.5f)
            .law([](Compressor& m, float x) { m.m_outputTarget = outputGain(x); })
            .applied([](Compressor&, float x) { return gainInDecibels(outputGain(x)); }),
        Param(Punch, "Punch", "Punch", &EffectTypes::percent, 0.5f)
            .law([](Compressor& m, float x) { m.m_punch = timeCoefficient(8.0f - 8.0f * x, m.sampleRate); })
            .ownCurve("the peak hold's fall e^(8 - 8 x) nepers a second, shown 0 .. 100 %"),
        Param(Adapt, "Adapt", "Adapt", &EffectTypes::percent, 0.0f)
            .law([](Compressor& m, float x) { m.m_adaptAmount = x; })
            .applied([](Compressor&, float x) { return 100.0f * x; }), // the detector's share in the floor
        Param(AdaptRate, "AdaptRate", "Adapt Rate", &EffectTypes::percent, 0.33f)
            .law([](Compressor& m, float x) { m.m_adaptRate = timeCoefficient(10.0f - 12.0f * x, m.sampleRate); })
            .ownCurve("the floor's glide e^(10 - 12 x) nepers a second, shown 0 .. 100 %"),
    };
    return kList;
}

Compressor::Compressor(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    apply(Knee);
    m_meterAnswer = 1.0f;
}

void Compressor::curveLevels(float knee, float ratio, float* levels)
{
    // 3.999 instead of 4 keeps the row at 3 or below, so row + 1 stays inside the five rows. A
    // knee of 0.5 gives 1.9995, which is almost entirely row 2, the hard knee.
    const float k = unitValue(knee) * 3.999f;
    const int row = std::min(static_cast<int>(k), 3);
    const float fraction = k - static_cast<float>(row);
    const float rho = unitValue(ratio);
    for (int i = 0; i < kCurvePoints; ++i) {
        const float f = -18.0f + 3.0f * static_cast<float>(i);
        const float c = kKneeRows[row][i] + (kKneeRows[row + 1][i] - kKneeRows[row][i]) * fraction;
        // Ratio 0 returns the input level and ratio 1 the full knee curve. For +12 dB in, hard
        // knee and ratio 0.5: 12 + (0 - 12) * 0.5 = 6 dB.
        levels[i] = f + (c - f) * rho;
    }
}

void Compressor::rebuildGainTable()
{
    float levels[kCurvePoints];
    curveLevels(getParameter(Knee), getParameter(Ratio), levels);
    for (int i = 0; i < kCurvePoints; ++i) {
        const float f = -18.0f + 3.0f * static_cast<float>(i);
        // The factor is ln 2 / 6, so 6 dB of reduction is exactly a half. That fits entries one
        // power octave apart being counted as 3 dB.
        m_gainTable[i] = std::exp((levels[i] - f) * 0.1155245f);
    }
    // The curve ends at +30 dB, entry 16. Louder entries continue its last slope: under full
    // limiting each further octave multiplies the gain by 0.707.
    const float step = m_gainTable[16] / m_gainTable[15];
    for (int j = 17; j < 32; ++j)
        m_gainTable[j] = m_gainTable[j - 1] * step;
}

void Compressor::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    DeclaredModule::setParameter(index, value);
    if (index == Mode) {
        // Each detector mode brings its own punch and adaptation; the observer hears them.
        const int32_t mode = s_mode.toStep(unitValue(value));
        static constexpr float kPresets[3][2] = {{0.0f, 0.75f}, {0.4f, 0.0f}, {0.1f, 0.25f}};
        // These calls re-enter setParameter with an index other than Mode, so the recursion stops
        // after one level. Choosing RMS, for example, sets Punch to 0.4 and Adapt to 0.
        setParameter(Punch, kPresets[mode][0]);
        setParameter(Adapt, kPresets[mode][1]);
    }
}

void Compressor::resetRunningValues()
{
    m_floor = m_hold = m_detector = 0.0f;
    m_gain = 1.0f;
}

bool Compressor::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    for (float& s : m_lowState)
        s = 0.0f;
    for (float& s : m_highState)
        s = 0.0f;
    // Every parameter again through setParameter, so that the mode presets its punch and
    // adaptation once more before they are applied (the observer hears all of it).
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (i != Knee)
            setParameter(i, getParameter(i));
    applyAll();
    // Must follow applyAll, which sets the target; the level then starts in place instead of
    // gliding from an old value.
    m_output = m_outputTarget;
    resetRunningValues();
    m_meterMinimum.store(1.0f, std::memory_order_relaxed);
    return true;
}

void Compressor::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    // Once the tail has run out the block is only flagged and the output buffers are left
    // unwritten. The gain recovery below is the closed form of one release step per frame: from
    // 0.5 with a coefficient of 0.001, 512 frames give 1 - 0.599 * 0.5 = 0.70.
    if ((*flags & ProcessFlag::InputSilent) && tailCounter < 1) {
        *flags |= ProcessFlag::OutputSilent;
        m_floor = m_hold = m_detector = 0.0f;
        m_output = m_outputTarget; // a level set in the silence is there when the sound comes back
        // The gain recovers as if the block had been released.
        if (m_gain <= 0.99f)
            m_gain = 1.0f - std::exp(std::log(1.0f - m_release) * static_cast<float>(frames)) * (1.0f - m_gain);
        else
            m_gain = 1.0f;
        m_meterMinimum.store(std::min(m_meterMinimum.load(std::memory_order_relaxed), m_gain),
                             std::memory_order_relaxed);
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
    float meter = m_meterMinimum.load(std::memory_order_relaxed);
    const float step = rampStep;
    for (int32_t n = 0; n < frames; ++n) {
        // Both inputs are read before either output is written, so the buffers may be shared.
        const float xl = inL[n], xr = inR[n];
        float dl = xl, dr = xr;
        if (m_sidechainActive) {
            // The tiny offset gives the filter states a resting value of 1e-8, so they don't decay
            // into denormals in silence.
            const float ul = xl + 1e-8f, ur = xr + 1e-8f;
            m_lowState[0] += (ul - m_lowState[0]) * m_lowCoefficient;
            m_lowState[1] += (ur - m_lowState[1]) * m_lowCoefficient;
            m_highState[0] += (ul - m_highState[0]) * m_highCoefficient;
            m_highState[1] += (ur - m_highState[1]) * m_highCoefficient;
            dl = ul + m_lowWeight * m_lowState[0] + m_highWeight * (ul - m_highState[0]);
            dr = ur + m_lowWeight * m_lowState[1] + m_highWeight * (ur - m_highState[1]);
        }
        // The louder channel drives the one gain, which keeps the stereo balance unchanged.
        const float p = std::max(dl * dl, dr * dr);
        m_detector += (p - m_detector) * m_detectorCoefficient;
        // The hold falls towards this floor, not to zero. With Adapt at 0.75 a steady sound keeps
        // it at three quarters of its power, so the gain recovers less between peaks.
        m_floor += ((m_detector * m_adaptAmount + 1e-8f) - m_floor) * m_adaptRate;
        if (m_detector > m_hold)
            m_hold = m_detector;
        else
            m_hold += (m_floor - m_hold) * m_punch;
        float y = m_hold * m_thresholdFactor;
        // m_gain is still the previous sample's value here, which closes a feedback loop:
        // reduction already made lowers the level that asks for more.
        if (m_opto)
            y *= m_gain;
        float target = 1.0f;
        // Up to 2, the table's -18 dB start, the gain stays 1. Entry 0 is also 1, so there is no
        // jump; a NaN fails the comparison too.
        if (y > 2.0f) {
            uint32_t bits;
            std::memcpy(&bits, &y, 4);
            // Above 2 the exponent field is at least 128, so e starts at 0. The cap at 30 keeps e
            // + 1 inside the 32 entries, even for infinity.
            const int32_t e = std::min(static_cast<int32_t>((bits >> 23) & 0xFF) - 128, 30);
            // The mantissa with the exponent of [2, 4): where y lies inside its octave.
            const uint32_t mantissaBits = (bits & 0x007FFFFFu) | (128u << 23);
            float m;
            std::memcpy(&m, &mantissaBits, 4);
            // s falls from 1 to 0 across the octave, and the quadratic weight bends the blend
            // between entries. For y = 192, e = 6, m = 3 and s = 0.5 give a weight of 0.375; under
            // full hard-knee limiting the target is 0.707 + 0.293 * 0.375 = 0.817, close to the
            // exact 0.8165.
            const float s = 2.0f - 0.5f * m;
            target = m_gainTable[e + 1] + (m_gainTable[e] - m_gainTable[e + 1]) * (s + 1.0f) * s * 0.5f;
        }
        m_gain += (target - m_gain) * (m_gain <= target ? m_release : m_attack);
        // Taken before the output level is multiplied in, so the meter shows reduction only.
        meter = std::min(meter, m_gain);
        m_output += (m_outputTarget - m_output) * step;
        const float g = m_gain * m_output;
        outL[n] = g * xl;
        outR[n] = g * xr;
    }
    m_meterMinimum.store(meter, std::memory_order_relaxed);
    // Parks the unused filters at their resting value, so switching a band on later doesn't start
    // from old sound.
    if (!m_sidechainActive)
        for (int c = 0; c < 2; ++c)
            m_lowState[c] = m_highState[c] = 1e-8f;
    // A non-finite input must not leave the detector stuck.
    if (!std::isfinite(m_detector) || !std::isfinite(m_gain) || !std::isfinite(m_hold) || !std::isfinite(m_floor)) {
        // These values feed back into themselves, so a NaN would otherwise carry over into later
        // blocks.
        resetRunningValues();
        for (int c = 0; c < 2; ++c)
            m_lowState[c] = m_highState[c] = 0.0f;
    }
}

const void* Compressor::getData(int32_t id, int32_t* length)
{
    if (id == kCurveId || id == kCurveTag) {
        // The answer lives in a member array that the next curve request overwrites, so a caller
        // must copy what it wants to keep.
        curveLevels(getParameter(Knee), getParameter(Ratio), m_curveAnswer);
        *length = static_cast<int32_t>(sizeof m_curveAnswer);
        return m_curveAnswer;
    }
    if (id == kMeterTag) {
        // Reads and clears in one step. If no block has stored a gain since, the 2 is still there
        // and the previous answer is returned again.
        const float minimum = m_meterMinimum.exchange(2.0f, std::memory_order_relaxed);
        if (minimum < 2.0f)
            m_meterAnswer = minimum;
        *length = 4;
        return &m_meterAnswer;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
