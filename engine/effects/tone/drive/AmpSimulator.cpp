#include "engine/effects/tone/drive/AmpSimulator.h"

#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeFloat s_drive("%.1f", "", 0.0f, 11.0f);
const vqParameterTypeFloat s_output("%.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeExp s_midFreq(nullptr, "Hz", 250.0f, 4000.0f);
const vqParameterTypeString
    s_models("D.I.|Brit|1x8\"|1x12\"|2x10\"|2x12\"|4x10\"|4x12\"|1x15\" Bass|4x10\" Bass|Radio");
const vqParameterTypeString s_mode("Mono|Stereo");
// A cabinet band's added share 8 x^2 - 2 and the comb's x - 0.5, in per cent.
const vqParameterTypeSquared s_shapeShare("%+.0f", "%", -200.0f, 600.0f);
const vqParameterTypeFloat s_combShare("%+.0f", "%", -50.0f, 50.0f);
// The trim's linear gain x against the middle's, in dB.
const vqParameterTypeLinearGain s_trim("%.1f", "dB", -100.0f, 6.0206f, "-Inf");

constexpr int32_t kStopTag = 0x5A367A7A; // 'Z6zz'

// The warped one-pole coefficient of a frequency.
float coefficient(float frequency, float fs) { return warpedOnePole(frequency / fs); }

// The resonator coefficient of a band loop of the given damping: sqrt(y^2 + 2x) - y. Its
// peak follows the damping at low frequencies and grows without bound towards Nyquist (a
// pole at -1 there; past it the cosine folds back). Frequencies that a low rate takes
// there stop at top, a fraction of the rate.
float resonator(float frequency, float fs, float damping, float top)
{
    const float x = 1.0f - std::cos(6.2831855f * std::min(frequency / fs, top));
    const float y = 0.5f * x * damping;
    return std::sqrt(y * y + 2.0f * x) - y;
}

// The tone stack's loops (damping 1) are critically damped at a quarter of the rate: no
// peak up to there, a growing one past it. The cabinet's high loop is fed a two-sample sum,
// which has its zero at Nyquist; its top, 20 kHz, is 0.4535 of 44.1 kHz. (None of them gets
// near these at 44.1 kHz and above.)
constexpr float kToneTop = 0.25f;
constexpr float kHighTop = 0.46f;

// The softness amount above which the power stage is clamped, and its cubic coefficient per
// unit of softness.
constexpr float kClampSoftness = 0.01f;
constexpr float kCubicPerSoftness = 0.083333f;

float outputGain(float output) { return std::exp((output - 0.5f) * 2.7726f); }
// A cabinet band's added share, -2 .. +6.
float shapeGain(float x) { return 8.0f * x * x - 2.0f; }
float midFrequency(float x, float fs) { return std::min(s_midFreq.toDisplayValue(x) / fs, kToneTop) * fs; }

inline float clamp2(float v) { return std::fabs(v) >= 2.0f ? (v < 0.0f ? -2.0f : 2.0f) : v; }

// The tone stack adds its bands to the stage's output at the gain 4 x^2 - 1, so the band
// sounds at 4 x^2 (0 dB in the middle, +12.0 dB at the top); the lows below the middle take a
// gain of -1 instead, which removes them under a corner of (0.5 - x)^2 1000 + 20 Hz.
constexpr float kBandTop = 12.0412f; // 4 in dB
float bandGainInDecibels(float x) { return 40.0f * std::log10(x) + kBandTop; }
float bassCut(float x) { return (0.5f - x) * (0.5f - x) * 1000.0f + 20.0f; }
float trebleFrequency(float x) { return 5000.0f * x * x + 2000.0f; }

// Bass: above the middle the lows' gain in dB, at the middle and below the corner of the
// cut ("Cut 145 Hz"), whose display value is the corner negated: the values rise with the knob.
class BassType : public vqParameterTypeFloat {
public:
    constexpr BassType() : vqParameterTypeFloat("%+.1f", "dB", -270.0f, kBandTop) {}
    void formatValue(char* text, float value) const override
    {
        const float x = unitValue(value);
        if (x > 0.5f)
            std::snprintf(text, TextCapacity, "%+.1f", static_cast<double>(bandGainInDecibels(x)));
        else
            std::snprintf(text, TextCapacity, "Cut %.0f", static_cast<double>(bassCut(x)));
    }
    void formatUnit(char* text, float value) const override
    {
        std::snprintf(text, TextCapacity, "%s", unitValue(value) > 0.5f ? "dB" : "Hz");
    }
    float toDisplayValue(float value) const override
    {
        const float x = unitValue(value);
        return x > 0.5f ? bandGainInDecibels(x) : -bassCut(x);
    }
    // A text naming the cut or Hz reads as a corner, one naming dB as a gain; a lone number
    // as the display value (a corner when negative).
    float parseText(const char* text, float current) const override
    {
        if (!text)
            return current;
        int named = 0; // 1 a corner, 2 a gain
        for (const char* p = text; *p; ++p) {
            const auto c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
            if (c == 'c' || c == 'h')
                named = 1;
            else if (c == 'd')
                named = 2;
        }
        const char* number = text;
        while (*number && !std::isdigit(static_cast<unsigned char>(*number)) && *number != '-' && *number != '+'
               && *number != '.')
            ++number;
        float v = readNumber(number, toDisplayValue(current));
        if (std::isnan(v))
            v = toDisplayValue(current);
        float x;
        if (named == 1 || (named == 0 && v < 0.0f)) {
            x = 0.5f - std::sqrt(std::max(std::fabs(v) - 20.0f, 0.0f) / 1000.0f);
            x = std::clamp(x, 0.0f, 0.5f);
        } else {
            x = std::pow(10.0f, (v - kBandTop) / 40.0f);
            x = std::clamp(x, std::nextafter(0.5f, 1.0f), 1.0f);
        }
        return settleTypedText(text, x);
    }
};
const BassType s_bass;
// The mid band's gain at its centre, 4 x^2 in dB.
const vqParameterTypedB s_mid("%+.1f", "dB", -100.0f, kBandTop, "-Inf");
// The tone stack's low-pass corner.
const vqParameterTypeSquared s_treble("%.0f", "Hz", 2000.0f, 7000.0f);

} // namespace

// LowF, LowQ, MidF, MidQ, MidG, MidShelf, Comb1, Comb2, CombMix, HighF, HighQ, Trim.
const float AmpSimulator::kCabinets[kModels][kShapingValues] = {
    {0, 0.5f, 1, 0, 0.477f, 0.758f, 1, 1, 0.5f, 0.697f, 0.636f, 0.386f},                           // D.I.
    {0.152f, 0.47f, 0.455f, 0.106f, 0.492f, 0.515f, 0.303f, 0.886f, 0.621f, 0.394f, 0.4f, 0.5f},   // Brit
    {0.235f, 0.886f, 0.318f, 0.409f, 0, 0.477f, 0.735f, 0.705f, 0.697f, 0.477f, 0.697f, 0.55f},    // 1x8"
    {0.212f, 0.818f, 0.477f, 0.348f, 0.076f, 0.53f, 0.614f, 0.258f, 0.333f, 0.402f, 0.652f, 0.5f}, // 1x12"
    {0.242f, 0.886f, 0.591f, 0.894f, 0.439f, 0.5f, 0.848f, 0.818f, 0.833f, 0.5f, 0.303f, 0.5f},    // 2x10"
    {0.205f, 0.689f, 0.455f, 0, 0.379f, 0.561f, 0.697f, 0.598f, 0.697f, 0.5f, 0.303f, 0.5f},       // 2x12"
    {0.167f, 0.886f, 0.227f, 0.545f, 0.515f, 0.47f, 0.629f, 0.826f, 0.379f, 0.5f, 0.879f, 0.5f},   // 4x10"
    {0.333f, 0.886f, 0.477f, 0.455f, 0.371f, 0.515f, 0.735f, 0.75f, 0.735f, 0.402f, 0.78f, 0.5f},  // 4x12"
    {0.212f, 0.6f, 0.045f, 0.523f, 0.53f, 0.386f, 0.659f, 0.326f, 0.53f, 0.417f, 0.182f, 1},       // 1x15" Bass
    {0.288f, 0.386f, 0.045f, 0.523f, 0.53f, 0.386f, 0.644f, 0.242f, 0.545f, 0, 0, 1},              // 4x10" Bass
    {0.947f, 0.545f, 0.318f, 0.409f, 0.485f, 0.477f, 0.682f, 0.652f, 0.402f, 0.5f, 0.553f, 0.5f},  // Radio
};

const AmpSimulator::Parameters& AmpSimulator::parameters()
{
    constexpr auto drive = [](AmpSimulator& m, float) { m.designDrive(); };
    constexpr auto output = [](AmpSimulator& m, float) {
        m.m_changed = true;
        m.m_target[GOutput] = outputGain(m.valueOf(Output)) * m.valueOf(Trim) * 0.087f;
    };
    constexpr auto taps = [](AmpSimulator& m, float) {
        m.m_changed = true;
        m.setTaps();
    };
    constexpr auto high = [](AmpSimulator& m, float) {
        m.m_changed = true;
        m.m_highDamping = 1.0f - 0.8f * m.valueOf(HighQ);
        const float f = m.valueOf(HighF);
        m.m_highCoefficient = resonator(18000.0f * f * f + 2000.0f, m.sampleRate, m.m_highDamping, kHighTop);
    };
    static constexpr const char* kDamping = "a loop's damping 2 - 1.8 x, shown 0 .. 100 %";
    static constexpr Parameters kList{
        Param(Drive, "Drive", "Drive", &s_drive, 0.0f)
            .law(drive)
            .ownCurve("the input stage's gain 16 q^2 + 0.25 with q = (2 s - s^2) x (s the soft clip) and the power "
                      "stage's softness (1 - s / 2) x, shown 0 .. 11"),
        Param(SoftClip, "SoftClip", "Soft Clip", &EffectTypes::percent, 0.0f)
            .law(drive)
            .ownCurve("shares the drive between the input stage (2 x - x^2) and the power stage's softness (1 - x / "
                      "2)"),
        Param(TopBoost, "TopBoost", "Top Boost", &EffectTypes::percent, 0.0f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_target[GTopBoost] = 8.0f * x * x;
            })
            .ownCurve("the 5.5 kHz band's added gain 8 x^2, shown 0 .. 100 %"),
        Param(Bias, "Bias", "Edge", &EffectTypes::percent, 0.0f)
            .help("Adjust dc bias for assymetric clipping")
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_edgeTarget = 0.9f * x + 0.1f;
            })
            .ownCurve("the stages' bias tracking 0.9 x + 0.1, shown 0 .. 100 %"),
        Param(Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.0f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_feedbackAmount = 0.01f * x * x * x;
            })
            .ownCurve("a taper of the shown share: a loop gain of 0.01 x^3, 1 % at the top, 0.125 % where it "
                      "shows 50 %"),
        Param(Bass, "Bass", "Bass", &s_bass, 0.5f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                const float fs = m.sampleRate;
                if (x <= 0.5f) {
                    m.m_bassGain = -1.0f;
                    m.m_bassCoefficient = coefficient(bassCut(x), fs);
                } else {
                    m.m_bassGain = 4.0f * x * x - 1.0f;
                    m.m_bassCoefficient = coefficient(150.0f, fs);
                }
            })
            .applied([](AmpSimulator&, float x) { return x <= 0.5f ? -bassCut(x) : gainInDecibels(4.0f * x * x); }),
        Param(Mid, "Mid", "Mid", &s_mid, 0.5f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_midGain = 4.0f * x * x - 1.0f;
            })
            .applied([](AmpSimulator&, float x) { return gainInDecibels(4.0f * x * x); }),
        Param(MidFreq, "MidFreq", "Mid Freq", &s_midFreq, 0.5f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_midCoefficient = resonator(s_midFreq.toDisplayValue(x), m.sampleRate, 1.0f, kToneTop);
            })
            .applied([](AmpSimulator& m, float x) { return midFrequency(x, m.sampleRate); }),
        Param(Treble, "Treble", "Treble", &s_treble, 0.5f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_trebleCoefficient = resonator(trebleFrequency(x), m.sampleRate, 1.0f, kToneTop);
            })
            .applied([](AmpSimulator& m, float x) { return std::min(trebleFrequency(x), kToneTop * m.sampleRate); }),
        Param(Output, "Output", "Output", &s_output, 0.5f).law(output).applied([](AmpSimulator&, float x) {
            return gainInDecibels(outputGain(x));
        }), // the cabinet's trim and a fixed 0.087 aside
        Param(CabModel, "CabModel", "Cab Model", &s_models, 0.1f)
            .law([](AmpSimulator& m, float) {
                m.m_changed = true;
                m.m_jumpOutput = true;
            })
            .appliedThrough(&s_models), // setParameter writes the model's row into the shaping values
        Param(Stereo, "Stereo", "Mode", &s_mode, 0.0f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_stereo = s_mode.toStep(x) != 0;
            })
            .appliedThrough(&s_mode),
        Param(LowF, "LowF", "Low Freq", &EffectTypes::percent, 0.25f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_lowCut = coefficient(1000.0f * x * x + 20.0f, m.sampleRate);
            })
            .ownCurve("the cabinet's low cut 1000 x^2 + 20 Hz, shown 0 .. 100 %"),
        Param(LowQ, "LowQ", "Low Q", &EffectTypes::percent, 0.5f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_lowDamping = 2.0f - 1.8f * x;
            })
            .ownCurve(kDamping),
        Param(MidF, "MidF", "Mid Freq", &EffectTypes::percent, 0.5f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                // The cabinet's mid loop nears its stability edge past a quarter of the rate (at its
                // strongest damping), where low rates would take the upper frequencies.
                m.m_cabMid = coefficient(std::min(6000.0f * x * x + 100.0f, kToneTop * m.sampleRate), m.sampleRate);
            })
            .ownCurve("the cabinet's mid band at 6000 x^2 + 100 Hz, shown 0 .. 100 %"),
        Param(MidQ, "MidQ", "Mid Q", &EffectTypes::percent, 0.5f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_cabMidDamping = 2.0f - 1.8f * x;
            })
            .ownCurve(kDamping),
        Param(MidG, "MidG", "Mid Gain", &s_shapeShare, 0.5f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_cabBandGain = shapeGain(x);
            })
            .applied([](AmpSimulator&, float x) { return 100.0f * shapeGain(x); }),
        Param(MidShelf, "MidShelf", "Mid Shelf", &s_shapeShare, 0.5f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_cabHighGain = shapeGain(x);
            })
            .applied([](AmpSimulator&, float x) { return 100.0f * shapeGain(x); }),
        Param(Comb1, "Comb1", "Comb 1", &EffectTypes::percent, 1.0f)
            .law(taps)
            .ownCurve("the comb's first tap (1 - x)^2 10 ms, shown 0 .. 100 %"),
        Param(Comb2, "Comb2", "Comb 2", &EffectTypes::percent, 1.0f)
            .law(taps)
            .ownCurve("the comb's second tap at 1 - x of the first, shown 0 .. 100 %"),
        Param(CombMix, "CombMix", "Comb Mix", &s_combShare, 0.5f)
            .law([](AmpSimulator& m, float x) {
                m.m_changed = true;
                m.m_combGain = x - 0.5f;
            })
            .applied([](AmpSimulator&, float x) { return 100.0f * (x - 0.5f); }),
        Param(HighF, "HighF", "High Freq", &EffectTypes::percent, 0.5f)
            .law(high)
            .ownCurve("the cabinet's high resonance at 18000 x^2 + 2000 Hz, shown 0 .. 100 %"),
        Param(HighQ, "HighQ", "High Q", &EffectTypes::percent, 0.5f)
            .law(high)
            .ownCurve("the high resonance's damping 1 - 0.8 x, shown 0 .. 100 %"),
        Param(Trim, "Trim", "Trim", &s_trim, 0.5f).law(output).applied([](AmpSimulator&, float x) {
            return gainInDecibels(2.0f * x);
        }), // times Output's
    };
    return kList;
}

AmpSimulator::AmpSimulator(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

void AmpSimulator::setParameter(int32_t index, float value)
{
    DeclaredModule::setParameter(index, value);
    if (index == CabModel) {
        // The model writes its row into the hidden shaping values, which the observer hears.
        const float* row = kCabinets[s_models.toStep(unitValue(getParameter(CabModel)))];
        for (int32_t k = 0; k < kShapingValues; ++k)
            DeclaredModule::setParameter(LowF + k, row[k]);
    }
}

bool AmpSimulator::setData(int32_t id, const void*, int32_t)
{
    if (id != kStopTag)
        return false;
    m_stopFeedback.store(true, std::memory_order_release);
    return true;
}

void AmpSimulator::setTaps()
{
    const float fs = sampleRate;
    const int32_t longest = std::max(m_chains[0].comb.length - 1, 1);
    auto tap = [&](float d) { return std::min(d > 1.5f ? static_cast<int32_t>(d + 0.5f) : 1, longest); };
    const float p18 = unitValue(getParameter(Comb1)), p19 = unitValue(getParameter(Comb2));
    const float d1 = (1.0f - p18) * (1.0f - p18) * fs * 0.01f;
    m_tap1 = tap(d1);
    m_tap2 = tap(d1 - d1 * p19);
}

void AmpSimulator::designDrive()
{
    m_changed = true;
    const float p0 = valueOf(Drive), p1 = valueOf(SoftClip);
    const float q = (2.0f * p1 - p1 * p1) * p0;
    m_target[GDrive] = 16.0f * q * q + 0.25f;
    m_driveLowpass = coefficient((1.0f - q) * (1.0f - q) * 18000.0f + 4000.0f, sampleRate);
    const float r = (1.0f - p1 * 0.5f) * p0;
    m_clamp = r > kClampSoftness;
    m_target[GCubic] = r * kCubicPerSoftness;
    m_target[GSaturation] = 8.0f * r * r + 0.5f;
}

void AmpSimulator::resetChain(Chain& c)
{
    FloatBuffer comb = std::move(c.comb);
    c = Chain{};
    c.comb = std::move(comb);
    c.comb.resize(static_cast<int32_t>(0.01f * sampleRate + 1.0f));
    c.comb.clear();
    c.write = 0;
    // The DC states start where a silent input leaves them.
    c.s1 = -0.9701f;
    c.s2 = -0.4896f;
}

bool AmpSimulator::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    clearPending();
    const float fs = sampleRate;
    const int32_t lineLength = static_cast<int32_t>(0.05f * fs + 1.0f);
    m_line.resize(lineLength, 1);
    m_line.clear();
    m_lineWrite = 0;
    const float delay = fs / 220.0f;
    m_delay = std::min(static_cast<int32_t>(delay), lineLength - 1);
    m_delayFraction = delay - static_cast<float>(static_cast<int32_t>(delay));
    for (Chain& c : m_chains)
        resetChain(c);
    m_c30 = coefficient(30.0f, fs);
    m_c60 = coefficient(60.0f, fs);
    m_c5500 = coefficient(5500.0f, fs);
    for (int32_t i = 0; i < kParameterCount; ++i) {
        if (i == CabModel) {
            // The model's row first, so that the shaping values below apply it.
            const float* row = kCabinets[s_models.toStep(unitValue(getParameter(CabModel)))];
            for (int32_t k = 0; k < kShapingValues; ++k)
                storeUnmarked(LowF + k, row[k]);
        }
        apply(i);
    }
    m_edge = 0.1f;
    std::copy(std::begin(m_target), std::end(m_target), m_value);
    m_changed = m_jumpOutput = false;
    m_stopFeedback.store(false, std::memory_order_relaxed);
    return true;
}

float AmpSimulator::saturate(float v) const
{
    v = clamp2(v);
    return v - v * v * v * (1.0f / 12.0f);
}

float AmpSimulator::runChain(Chain& c, float e, bool right, float compensation)
{
    const float drive = m_value[GDrive];
    const float k = m_value[GCubic];
    const float dc = right ? m_c60 : m_c30;
    const float b = m_edge;
    // Stage 1: the saturation at the half-sample point and at the sample.
    const float u = drive * e - (c.s1 + 2.0f) * b + c.s1;
    const float m = (u + c.p1) * 0.5f;
    c.p1 = u;
    const float mm = saturate(m) - c.s1;
    const float s1 = c.s1 + dc * mm;
    const float uu = saturate(u) - s1;
    c.s1 = s1 + dc * (right ? 0.5f * uu : uu);
    c.lowpass1 += ((mm + uu) * 0.5f - c.lowpass1) * m_driveLowpass;
    // Top boost.
    c.boostBand += m_c5500 * ((c.lowpass1 - c.boostBand) - c.boostLow);
    c.boostLow += m_c5500 * c.boostBand;
    const float v = (c.boostBand * m_value[GTopBoost] + c.lowpass1) * drive - 0.5f;
    // Stage 2.
    float y2;
    if (!right) {
        const float m2 = (v + c.p2) * 0.5f;
        c.p2 = v;
        const float mm2 = saturate(m2) - c.s2;
        const float s2 = c.s2 + m_c30 * mm2;
        const float vv = saturate(v) - s2;
        c.s2 = s2 + m_c30 * vv;
        y2 = (mm2 + vv) * 0.5f;
    } else {
        y2 = saturate(v) - c.s2;
        c.s2 += m_c60 * y2;
    }
    c.lowpass2 += (y2 - c.lowpass2) * m_driveLowpass;
    // Power stage. The cubic turns back beyond |w| = 2 once k nears 1/12: it is clamped while
    // the gliding k is above what the softness threshold gives, not only once the glide has
    // ended, or turning the drive down folds the large signal of the rising compensation into
    // a burst of tens of thousands. At rest this is the mask the settings ask for.
    const bool clampNow = m_clamp || k > kClampSoftness * kCubicPerSoftness;
    const float w = compensation * m_value[GSaturation] * c.lowpass2;
    const float wc = clampNow ? clamp2(w) : w;
    const float w3 = wc - k * wc * wc * wc;
    float y3;
    if (!right) {
        float mid = (w + c.p3) * 0.5f;
        c.p3 = w;
        if (clampNow)
            mid = clamp2(mid);
        const float f = (mid - k * mid * mid * mid - c.s3) * m_c30 + c.s3;
        c.s3 = f + (w3 - f) * m_c30;
        y3 = w3 - (f + c.s3) * 0.5f + 1e-8f;
    } else {
        c.s3 += (w3 - c.s3) * m_c60;
        y3 = w3 - c.s3 + 1e-8f;
    }
    // Tone stack.
    c.bassLow += (y3 - c.bassLow) * m_bassCoefficient;
    c.midBand += m_midCoefficient * ((y3 - c.midBand) - c.midLow);
    c.midLow += m_midCoefficient * c.midBand;
    const float t = y3 + m_bassGain * c.bassLow + m_midGain * c.midBand;
    c.trebleBand += m_trebleCoefficient * ((t - c.trebleBand) - c.trebleLow);
    c.trebleLow += m_trebleCoefficient * c.trebleBand;
    const float tone = c.trebleLow;
    // Cabinet.
    const float hp = (tone - c.cabBand * m_cabMidDamping) - c.cabLow;
    c.cabBand += m_cabMid * hp;
    c.cabLow += m_cabMid * c.cabBand;
    float* comb = c.comb.data;
    const int32_t n = c.comb.length;
    if (--c.write < 0)
        c.write = n - 1;
    comb[c.write] = hp;
    int32_t t1 = c.write + m_tap1, t2 = c.write + m_tap2;
    if (t1 >= n)
        t1 -= n;
    if (t2 >= n)
        t2 -= n;
    const float z = tone + (comb[t1] + comb[t2]) * m_combGain + hp * m_cabHighGain + c.cabBand * m_cabBandGain;
    c.highBand += ((z + c.previous - c.highBand * m_highDamping) - c.highLow) * m_highCoefficient;
    c.highLow += c.highBand * m_highCoefficient;
    c.previous = z;
    const float lc = (c.highLow - c.cutBand * m_lowDamping) - c.cutLow;
    c.cutBand += m_lowCut * lc;
    c.cutLow += m_lowCut * c.cutBand;
    return lc;
}

void AmpSimulator::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (m_jumpOutput) {
        m_value[GOutput] = m_target[GOutput];
        m_jumpOutput = false;
    }
    if (m_stopFeedback.exchange(false, std::memory_order_acquire))
        m_feedbackAmount = 0.0f;
    if (!flags || frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data || !m_chains[0].comb.data || !m_chains[1].comb.data)
        return;
    if ((*flags & ProcessFlag::InputSilent) && tailCounter <= 0) {
        // Pending glides still run, with the output reported silent; the slow edge glide
        // is simply done (it would hold the block running for a second).
        *flags |= ProcessFlag::OutputSilent;
        m_edge = m_edgeTarget;
        if (!m_changed)
            return;
    } else {
        if (*flags & ProcessFlag::InputSilent)
            tailCounter -= frames;
        else
            tailCounter = tailSamples;
        *flags &= ~ProcessFlag::OutputSilent;
    }
    float step[kGlides] = {};
    if (m_changed)
        m_changed = Effects::glideSteps(m_target, m_value, step, kGlides, rampStep);
    const bool gliding = m_changed;
    auto compensation = [this] {
        const float d = m_value[GDrive];
        return d > 4.0f ? 1.0f : 16.0f / (d * d);
    };
    float comp = compensation();
    float* line = m_line.data;
    const int32_t n = m_line.length;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t i = 0; i < frames; ++i) {
        if (gliding) {
            for (int g = 0; g < kGlides; ++g)
                m_value[g] += step[g];
            comp = compensation();
        }
        int32_t r = m_lineWrite + m_delay;
        if (r >= n)
            r -= n;
        const float fb = (line[r] + (line[r + 1] - line[r]) * m_delayFraction) * m_feedbackAmount;
        m_edge += (m_edgeTarget - m_edge) * rampStep * 0.1f;
        const float xl = inL[i], xr = inR[i];
        float back;
        if (m_stereo) {
            const float l = runChain(m_chains[0], 2.0f * xl + fb, false, comp);
            const float rr = runChain(m_chains[1], 2.0f * xr + fb, true, comp);
            outL[i] = l * m_value[GOutput];
            outR[i] = rr * m_value[GOutput];
            back = (l + rr) * 0.5f;
        } else {
            const float l = runChain(m_chains[0], xl + xr + fb, false, comp);
            outL[i] = outR[i] = l * m_value[GOutput];
            back = l;
        }
        line[m_lineWrite] = back;
        if (--m_lineWrite < 0) {
            m_lineWrite = n - 1;
            line[n] = line[0];
        }
    }
}

} // namespace Vesk::Z6
