#include "engine/effects/tone/drive/AmpSimulator.h"

#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeFloat s_drive("%.1f", "", 0.0f, 11.0f);
const vqParameterTypeFloat s_tone("%.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeExp s_midFreq(nullptr, "Hz", 250.0f, 4000.0f);
const vqParameterTypeString
    s_models("D.I.|Brit|1x8\"|1x12\"|2x10\"|2x12\"|4x10\"|4x12\"|1x15\" Bass|4x10\" Bass|Radio");
const vqParameterTypeString s_mode("Mono|Stereo");
const vqParameterTypeFloat s_shapeGain("%.1f", "dB", -12.0f, 12.0f);

const vqParameterInfo kParameters[] = {
    {0, "Drive", 0, 0.0f, "Drive", &s_drive, nullptr, 0, nullptr},
    {1, "SoftClip", 0, 0.0f, "Soft Clip", &EffectTypes::percent, nullptr, 0, nullptr},
    {2, "TopBoost", 0, 0.0f, "Top Boost", &EffectTypes::percent, nullptr, 0, nullptr},
    {3, "Bias", 0, 0.0f, "Edge", &EffectTypes::percent, "Adjust dc bias for assymetric clipping", 0, nullptr},
    {4, "Feedback", 0, 0.0f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {5, "Bass", 0, 0.5f, "Bass", &s_tone, nullptr, 0, nullptr},
    {6, "Mid", 0, 0.5f, "Mid", &s_tone, nullptr, 0, nullptr},
    {7, "MidFreq", 0, 0.5f, "Mid Freq", &s_midFreq, nullptr, 0, nullptr},
    {8, "Treble", 0, 0.5f, "Treble", &s_tone, nullptr, 0, nullptr},
    {9, "Output", 0, 0.5f, "Output", &s_tone, nullptr, 0, nullptr},
    {10, "CabModel", 0, 0.1f, "Cab Model", &s_models, nullptr, 0, nullptr},
    {11, "Stereo", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {12, "LowF", 0, 0.25f, "Low Freq", &EffectTypes::percent, nullptr, 0, nullptr},
    {13, "LowQ", 0, 0.5f, "Low Q", &EffectTypes::percent, nullptr, 0, nullptr},
    {14, "MidF", 0, 0.5f, "Mid Freq", &EffectTypes::percent, nullptr, 0, nullptr},
    {15, "MidQ", 0, 0.5f, "Mid Q", &EffectTypes::percent, nullptr, 0, nullptr},
    {16, "MidG", 0, 0.5f, "Mid Gain", &s_shapeGain, nullptr, 0, nullptr},
    {17, "MidShelf", 0, 0.5f, "Mid Shelf", &s_shapeGain, nullptr, 0, nullptr},
    {18, "Comb1", 0, 1.0f, "Comb 1", &EffectTypes::percent, nullptr, 0, nullptr},
    {19, "Comb2", 0, 1.0f, "Comb 2", &EffectTypes::percent, nullptr, 0, nullptr},
    {20, "CombMix", 0, 0.5f, "Comb Mix", &s_shapeGain, nullptr, 0, nullptr},
    {21, "HighF", 0, 0.5f, "High Freq", &EffectTypes::percent, nullptr, 0, nullptr},
    {22, "HighQ", 0, 0.5f, "High Q", &EffectTypes::percent, nullptr, 0, nullptr},
    {23, "Trim", 0, 0.5f, "Trim", &s_shapeGain, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == AmpSimulator::kParameterCount);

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

inline float clamp2(float v) { return std::fabs(v) >= 2.0f ? (v < 0.0f ? -2.0f : 2.0f) : v; }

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

AmpSimulator::AmpSimulator(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kPublicCount, kParameterCount);
}

vqDSP* AmpSimulator::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new AmpSimulator(parent, streamInfo);
}

void AmpSimulator::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
    if (index == CabModel) {
        // The model writes its row into the hidden shaping values, which the observer hears.
        const float* row = kCabinets[s_models.toStep(unitValue(getParameter(CabModel)))];
        for (int32_t k = 0; k < kShapingValues; ++k) {
            vqDSP::setParameter(LowF + k, row[k]);
            m_pending.mark(LowF + k);
        }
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

void AmpSimulator::derive(int32_t index)
{
    auto v = [this](int32_t i) { return unitValue(getParameter(i)); };
    const float fs = sampleRate;
    const float a = v(index);
    m_changed = true;
    switch (index) {
    case Drive:
    case SoftClip: {
        const float p0 = v(Drive), p1 = v(SoftClip);
        const float q = (2.0f * p1 - p1 * p1) * p0;
        m_target[GDrive] = 16.0f * q * q + 0.25f;
        m_driveLowpass = coefficient((1.0f - q) * (1.0f - q) * 18000.0f + 4000.0f, fs);
        const float r = (1.0f - p1 * 0.5f) * p0;
        m_clamp = r > kClampSoftness;
        m_target[GCubic] = r * kCubicPerSoftness;
        m_target[GSaturation] = 8.0f * r * r + 0.5f;
        break;
    }
    case TopBoost: m_target[GTopBoost] = 8.0f * a * a; break;
    case Bias: m_edgeTarget = 0.9f * a + 0.1f; break;
    case Feedback: m_feedbackAmount = 0.01f * a * a * a; break;
    case Bass:
        if (a <= 0.5f) {
            m_bassGain = -1.0f;
            m_bassCoefficient = coefficient((0.5f - a) * (0.5f - a) * 1000.0f + 20.0f, fs);
        } else {
            m_bassGain = 4.0f * a * a - 1.0f;
            m_bassCoefficient = coefficient(150.0f, fs);
        }
        break;
    case Mid: m_midGain = 4.0f * a * a - 1.0f; break;
    case MidFreq: m_midCoefficient = resonator(s_midFreq.toDisplayValue(a), fs, 1.0f, kToneTop); break;
    case Treble: m_trebleCoefficient = resonator(5000.0f * a * a + 2000.0f, fs, 1.0f, kToneTop); break;
    case Output:
    case Trim: m_target[GOutput] = std::exp((v(Output) - 0.5f) * 2.7726f) * v(Trim) * 0.087f; break;
    case CabModel: m_jumpOutput = true; break;
    case Stereo: m_stereo = s_mode.toStep(a) != 0; break;
    case LowF: m_lowCut = coefficient(1000.0f * a * a + 20.0f, fs); break;
    case LowQ: m_lowDamping = 2.0f - 1.8f * a; break;
    // The cabinet's mid loop nears its stability edge past a quarter of the rate (at its
    // strongest damping), where low rates would take the upper frequencies.
    case MidF: m_cabMid = coefficient(std::min(6000.0f * a * a + 100.0f, kToneTop * fs), fs); break;
    case MidQ: m_cabMidDamping = 2.0f - 1.8f * a; break;
    case MidG: m_cabBandGain = 8.0f * a * a - 2.0f; break;
    case MidShelf: m_cabHighGain = 8.0f * a * a - 2.0f; break;
    case Comb1:
    case Comb2: setTaps(); break;
    case CombMix: m_combGain = a - 0.5f; break;
    case HighF:
    case HighQ:
        m_highDamping = 1.0f - 0.8f * v(HighQ);
        m_highCoefficient = resonator(18000.0f * v(HighF) * v(HighF) + 2000.0f, fs, m_highDamping, kHighTop);
        break;
    default: break;
    }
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
    m_pending.clear();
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
                vqDSP::setParameter(LowF + k, row[k]);
        }
        derive(i);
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
    m_pending.take([this](int32_t i) { derive(i); });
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
    bool gliding = false;
    if (m_changed) {
        m_changed = false;
        for (int g = 0; g < kGlides; ++g) {
            step[g] = (m_target[g] - m_value[g]) * rampStep;
            if (std::fabs(step[g]) >= 1e-6f) {
                m_changed = true;
            } else {
                m_value[g] = m_target[g];
                step[g] = 0.0f;
            }
        }
        gliding = m_changed;
    }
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
