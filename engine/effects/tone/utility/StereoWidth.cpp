/*
 * Narrows, widens or decorrelates a stereo pair. The parameter laws turn 0 to 1 values into
 * targets, and process moves its working values towards them over the samples, with m_changed set
 * while something still has to move. In the sample loop the mode in use makes a left signal and a
 * signal for the delay line; the right output takes in what comes back out of that line. Adjust
 * and Phase hand over twice the input, so trims of 0.5 mean unity. prepare has to size the line
 * before process can write anything.
 */
#include "engine/effects/tone/utility/StereoWidth.h"

#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"
#include "engine/dsp/GlideStep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vesk::Z6 {

namespace {

// An allpass corner, or "Off" above 0.99 (the stage is then nearly neutral).
class vqParameterTypeWidthAllpass : public vqParameterTypeExp {
public:
    constexpr vqParameterTypeWidthAllpass() : vqParameterTypeExp(nullptr, "Hz", 63.0f, 16000.0f) {}
    void formatValue(char* text, float value) const override
    {
        if (value > 0.99f)
            text[0] = 0;
        else
            vqParameterTypeExp::formatValue(text, value);
    }
    void formatUnit(char* text, float value) const override
    {
        if (value > 0.99f)
            std::snprintf(text, TextCapacity, "Off");
        else
            vqParameterTypeExp::formatUnit(text, value);
    }
};

const vqParameterTypeString s_mode("Adjust|Comb|Phase");
const vqParameterTypeExp s_corner(nullptr, "Hz", 63.0f, 16000.0f);
const vqParameterTypeWidthAllpass s_cornerOff;
const vqParameterTypeSquared s_delay("%.1f", "ms", 0.0f, 8.0f);
const vqParameterTypePan s_pan("LCR", "", 200.0f);

// The level trim's gain, lowered towards the sides of the pan trim.
float trimGain(float t, float p) { return 4.0f * t * t - std::fabs(p - 0.5f) * 2.3432f * t * t; }

} // namespace

const StereoWidth::Parameters& StereoWidth::parameters()
{
    // One law for Low, Mid and High derives both meanings of a band whatever the mode: the allpass
    // targets and a gain, 4 x 0.5 x 0.5 = 1 with Width and the band at their middles. index - Low
    // relies on the three rows and GLow to GHigh standing in the same order.
    constexpr auto band = [](StereoWidth& m, int32_t index, float x) {
        const int b = index - Low;
        m.m_apTarget[0][b] = m.coefficient(x, 1.0f);
        m.m_apTarget[1][b] = m.coefficient(x, m.m_widthFactor);
        m.m_target[GLow + b] = 4.0f * m.valueOf(Width) * x;
        m.m_changed = true;
    };
    // Adjust and Comb: the band's side gain 4 x Width (200 % at the top with Width at its
    // middle); Phase: the band's allpass corner.
    constexpr auto bandGain = [](StereoWidth& m, float x) {
        return m.m_mode == Phase ? kOwnCurve : 100.0f * 4.0f * m.valueOf(Width) * x;
    };
    constexpr auto trim = [](StereoWidth& m, float) { m.designTrim(); };
    static constexpr Parameters kList{
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f)
            .law([](StereoWidth& m, float x) {
                // Has to come before the loop, because delayFor reads m_mode. The sound changes
                // over later, when process moves m_modeInUse.
                m.m_mode = s_mode.toStep(x);
                for (int32_t i : {Delay, Low, Mid, High, Width})
                    m.apply(i);
                m.m_changed = true;
            })
            .appliedThrough(&s_mode),
        Param(Width, "Width", "Width", &EffectTypes::percent200, 0.5f)
            .law([](StereoWidth& m, float x) {
                // The right corners lie 1 to 10 times above the left ones, 3.25 times at x = 0.5.
                // The bands' law reads this factor, so it is set before they are applied.
                m.m_widthFactor = 9.0f * x * x + 1.0f;
                m.apply(Low);
                m.apply(Mid);
                m.apply(High);
                m.m_target[WidthTerm] = 1.0f - (2.0f * x - x * x) * 0.75f;
                m.m_changed = true;
            })
            .applied([](StereoWidth& m, float x) {
                return m.m_mode == Adjust ? 100.0f * 4.0f * x * m.valueOf(Mid) : kOwnCurve;
            })
            .ownCurve("Comb sets the side term 1 - 0.75 (2x - x^2), Phase the right corners' factor 9x^2 + 1; Adjust "
                      "the mid band's side gain"),
        Param(Low, "Low", "Low", &EffectTypes::percent200, 0.5f)
            .law(band)
            .applied(bandGain)
            .ownCurve("in Phase mode the left allpass corner runs 75 Hz .. 7.5 kHz (150 e^(4.6 x) Hz through "
                      "tan(1.57 f / fs)), shown 63 Hz .. 16 kHz"),
        Param(Mid, "Mid", "Mid", &EffectTypes::percent200, 0.5f)
            .law(band)
            .applied(bandGain)
            .ownCurve("in Phase mode the left allpass corner runs 75 Hz .. 7.5 kHz, shown 63 Hz .. 16 kHz"),
        Param(High, "High", "High", &EffectTypes::percent200, 0.5f)
            .law(band)
            .applied(bandGain)
            .ownCurve("in Phase mode the left allpass corner runs 75 Hz .. 7.5 kHz, shown 63 Hz .. 16 kHz"),
        Param(Delay, "Delay", "Delay", &s_delay, 0.0f)
            .law([](StereoWidth& m, float x) {
                m.m_delayTarget = m.delayFor(x);
                m.m_changed = true;
            })
            .applied([](StereoWidth& m, float x) { return 1000.0f * m.delayFor(x) / m.sampleRate; }),
        Param(LevelTrim, "LevelTrim", "Level Trim", &EffectTypes::level12, 0.5f)
            .law(trim)
            .applied([](StereoWidth& m, float x) {
                // Mid plus side give each input twice: the left output's gain.
                return gainInDecibels(2.0f * (1.0f - m.valueOf(PanTrim)) * trimGain(x, m.valueOf(PanTrim)));
            }),
        Param(PanTrim, "PanTrim", "Pan Trim", &s_pan, 0.5f).law(trim).applied([](StereoWidth&, float x) {
            return 200.0f * x;
        }), // the right output's share
    };
    return kList;
}

StereoWidth::StereoWidth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo),
      m_phaseRecords{parameters().records()[Low], parameters().records()[Mid], parameters().records()[High]}
{
    m_phaseRecords[0].type = &s_corner;
    m_phaseRecords[1].type = &s_cornerOff;
    m_phaseRecords[2].type = &s_cornerOff;
}

// Goes by the stored Mode value and not by m_mode, which stays as it was until the pending laws
// run.
const vqParameterInfo* StereoWidth::getParameterInfo(int32_t index)
{
    if (index >= Low && index <= High && s_mode.toStep(unitValue(getParameter(Mode))) == Phase)
        return &m_phaseRecords[index - Low];
    return Z6Effect::getParameterInfo(index);
}

// Gives the coefficient of a first-order allpass. Its usual form takes tan(pi f / fs); 1.57 is
// half of pi, so the true corner is half the frequency computed here. With x = 0.5, factor 1 and
// 48 kHz: 1500 Hz, g = 0.03125, t = 0.0491, result 0.906, a corner at 750 Hz.
float StereoWidth::coefficient(float x, float factor) const
{
    if (x > 0.99f)
        return -0.999f;
    // The cap holds 1.57 g just under pi / 2, beyond which the tangent turns negative. At 48 kHz,
    // x = 0.9 with factor 10 would give 1.97.
    const float g = std::min(150.0f * std::exp(4.6052f * x) * factor / sampleRate, 0.999f);
    const float t = std::tan(1.57f * g);
    return (1.0f - t) / (1.0f + t);
}

// Rounds down to whole samples, so a settled delay needs no interpolation: v = 0.5 at 48 kHz is 2
// ms or 96 samples. Comb's lower limit comes to about 0.046 ms, 2 samples at that rate. The cap
// keeps the read inside the line.
float StereoWidth::delayFor(float v) const
{
    const float x = m_mode == Comb ? std::max(v, 0.076f) : v;
    return std::min(std::floor(8.0f * x * x * 0.001f * sampleRate), static_cast<float>(m_length - 1));
}

// Shares the trim gain between the outputs. With both controls at 0.5, b is 1 and each side gets
// 0.5, unity for the doubled signal. At p = 1, b falls to 1 - 0.5 x 2.3432 x 0.25 = 0.707, so the
// right side ends 3 dB up and not 6.
void StereoWidth::designTrim()
{
    const float t = valueOf(LevelTrim), p = valueOf(PanTrim);
    const float b = trimGain(t, p);
    m_target[GRight] = p * b;
    m_target[GLeft] = (1.0f - p) * b;
    m_changed = true;
}

bool StereoWidth::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_write = 0;
    // Ten milliseconds hold the longest delay of 8. The length has to be known before applyAll, as
    // delayFor is limited by it.
    m_length = std::max(static_cast<int32_t>(sampleRate * 0.01f), 2);
    m_line.resize(m_length, 1);
    m_lp1 = m_lp2 = 0.0f;
    m_apIn[0] = m_apIn[1] = 0.0f;
    for (auto& ch : m_apOut)
        for (float& s : ch)
            s = 0.0f;
    // A polynomial close to 1 - e^(-2 pi x) for the small x used here, the step of a one-pole
    // low-pass. At 48 kHz the two results are about 0.036 and 0.379.
    auto k = [this](float f) {
        const float x = f / sampleRate;
        return x * (17.7f * (x * x - x) + 6.2831855f);
    };
    m_k280 = k(280.0f);
    m_k3600 = k(3600.0f);
    applyAll();
    m_modeInUse = m_mode;
    m_delay = m_delayTarget;
    // Working values start on their targets, so the first block does not glide in from an earlier
    // state.
    for (int v = 0; v < kValues; ++v)
        m_current[v] = m_target[v];
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 3; ++b)
            m_ap[c][b] = m_apTarget[c][b];
    m_changed = false;
    return true;
}

void StereoWidth::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    if (!Effects::beginBlock(*this, flags, frames, m_changed))
        return;
    const float ramp = rampStep;
    float step[kValues] = {};
    bool delayGlides = false;
    if (m_changed) {
        m_changed = false;
        // The glide covers a fraction of the remaining gap at each sample and would only creep up
        // on its goal, so the last hundredth of a sample is jumped.
        if (std::fabs(m_delayTarget - m_delay) < 0.01f)
            m_delay = m_delayTarget;
        else
            delayGlides = m_changed = true;
        // A mode change: out to silence, switch, back in.
        const bool switching = m_mode != m_modeInUse;
        float goal[kValues];
        for (int v = 0; v < kValues; ++v)
            goal[v] = m_target[v];
        // Both trims head for zero while the old mode still runs. A trim counts as silent below 1
        // % of its target, 0.005 for 0.5, and the 1e-6 lets a target of zero pass. m_changed stays
        // set so that the next block goes on with the fade or starts the rise. Choosing the old
        // mode again during the fade just brings the gains back up.
        if (switching) {
            goal[GLeft] = goal[GRight] = 0.0f;
            if (std::fabs(m_current[GLeft]) < 0.01f * std::fabs(m_target[GLeft]) + 1e-6f
                && std::fabs(m_current[GRight]) < 0.01f * std::fabs(m_target[GRight]) + 1e-6f)
                m_modeInUse = m_mode;
            m_changed = true;
        }
        for (int v = 0; v < kValues; ++v) {
            step[v] = stepTowards(goal[v], m_current[v], ramp);
            if (step[v] != 0.0f)
                m_changed = true;
        }
    }
    float apStep[2][3] = {};
    // These steps do not depend on m_changed, so corners moved during another mode are caught up
    // once Phase is in use.
    if (m_modeInUse == Phase)
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < 3; ++b)
                apStep[c][b] = stepTowards(m_apTarget[c][b], m_ap[c][b], ramp);

    float* line = m_line.data;
    const int32_t N = m_length;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const int32_t mode = m_modeInUse;
    for (int32_t n = 0; n < frames; ++n) {
        for (int v = 0; v < kValues; ++v)
            m_current[v] += step[v];
        if (delayGlides)
            m_delay += (m_delayTarget - m_delay) * ramp * 0.3f;
        const float L = inL[n], R = inR[n];
        float toLine, left;
        if (mode == Adjust) {
            const float m = L + R, s = L - R;
            // Two low-passes in a row split the side at about 280 and 3600 Hz. The bands are
            // differences that add up to the side again, so gains of 1 leave it as it was. The
            // 1e-8 keeps the states from decaying into denormal numbers in silence.
            m_lp1 += (s + 1e-8f - m_lp1) * m_k3600;
            m_lp2 += (m_lp1 - m_lp2) * m_k280;
            const float s2 = m_lp2 * m_current[GLow] + (m_lp1 - m_lp2) * m_current[GMid]
                             + (s - m_lp1) * m_current[GHigh];
            toLine = m - s2;
            left = (m + s2) * m_current[GLeft];
        } else if (mode == Comb) {
            const float m = (L + R) * m_current[WidthTerm], s = (L - R) * m_current[WidthTerm];
            m_lp1 += (m + 1e-8f - m_lp1) * m_k3600;
            m_lp2 += (m_lp1 - m_lp2) * m_k280;
            toLine = m_lp2 * m_current[GLow] + (m_lp1 - m_lp2) * m_current[GMid] + (m - m_lp1) * m_current[GHigh];
            left = m + s; // the delayed copy joins below
        } else {
            for (int c = 0; c < 2; ++c)
                for (int b = 0; b < 3; ++b)
                    m_ap[c][b] += apStep[c][b];
            // Doubled to match the level of mid plus side in Adjust, so the same trims fit.
            float chain[2] = {2.0f * L + 1e-8f, 2.0f * R + 1e-8f};
            for (int c = 0; c < 2; ++c) {
                float x = chain[c];
                float previous = m_apIn[c];
                m_apIn[c] = x;
                for (int b = 0; b < 3; ++b) {
                    // A stage's past input is the past output of the stage before it. previous
                    // carries that value along, so one m_apIn per channel is enough, but m_apOut
                    // must be read before it is overwritten.
                    const float y = m_ap[c][b] * (m_apOut[c][b] - x) + previous;
                    previous = m_apOut[c][b];
                    m_apOut[c][b] = y;
                    x = y;
                }
                chain[c] = x;
            }
            toLine = chain[1];
            left = chain[0] * m_current[GLeft];
        }
        // Written before the read, so a delay of zero returns the present sample. The write index
        // runs backwards, which makes higher slots older.
        line[m_write] = toLine;
        const auto whole = static_cast<int32_t>(m_delay);
        int32_t r = m_write + whole;
        if (r >= N)
            r -= N;
        const float delayed = line[r] + (line[r + 1] - line[r]) * (m_delay - static_cast<float>(whole));
        // On the wrap, slot 0 is copied to the spare slot N, so that the interpolation can read r
        // + 1 when r is N - 1.
        if (--m_write < 0) {
            m_write = N - 1;
            line[N] = line[0];
        }
        if (mode == Comb) {
            // The delayed mid is added on the left and subtracted on the right: one side peaks
            // where the other dips, and with equal trims it cancels in the mono sum.
            outL[n] = (left + delayed) * m_current[GLeft];
            outR[n] = (L + R) * m_current[WidthTerm] - (L - R) * m_current[WidthTerm] - delayed;
            outR[n] *= m_current[GRight];
        } else {
            outL[n] = left;
            outR[n] = delayed * m_current[GRight];
        }
    }
    // Values this mode does not use jump to their targets, so they are in place when a mode that
    // needs them starts.
    if (mode == Adjust || mode == Phase)
        m_current[WidthTerm] = m_target[WidthTerm];
    if (mode == Phase)
        for (int b = 0; b < 3; ++b)
            m_current[GLow + b] = m_target[GLow + b];
    if (mode != Phase) {
        m_apIn[0] = m_apIn[1] = 0.0f;
        for (auto& ch : m_apOut)
            for (float& s : ch)
                s = 0.0f;
    }
}

} // namespace Vesk::Z6
