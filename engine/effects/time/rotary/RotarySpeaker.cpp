#include "engine/effects/time/rotary/RotarySpeaker.h"

#include "engine/core/dsp/VoicedRate.h"
#include "engine/core/modules/EngineValueTypes.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vesk::Z6 {

namespace {

// "low:high" of the balance, in per cent.
class vqParameterTypeLoHiBal : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeLoHiBal() : vqParameterTypeFloat("%.0f:%.0f", "", 0.0f, 1.0f) {}
    void formatValue(char* text, float value) const override
    {
        std::snprintf(text, TextCapacity, "%.0f:%.0f", static_cast<double>(100.0f - 100.0f * value),
                      static_cast<double>(100.0f * value));
    }
    // Typed as shown, the high share; a lone number as the Float kind reads it.
    float parseText(const char* text, float current) const override
    {
        float share = 0.0f;
        return parseLowHighShare(text, share) ? share : vqParameterTypeFloat::parseText(text, current);
    }
};

const vqParameterTypeString s_speed("Slow|Stop|Fast");
// The horn's turns a second, (x + 0.5) times 0.85 Hz slow and 6.52 Hz fast; the drum turns
// 5/3 as fast as the horn at the slow speed, and 0.885 as fast at the fast one.
constexpr float kHornSlow = 217.6f / 256.0f, kHornFast = 1669.12f / 256.0f;
const vqParameterTypeFloat s_slow("%.2f", "Hz", 0.5f * kHornSlow, 1.5f * kHornSlow);
const vqParameterTypeFloat s_fast("%.2f", "Hz", 0.5f * kHornFast, 1.5f * kHornFast);
// The split's corner: the two-pole split's step 0.33 e^(1.386 x + 8.7) / fs is 2 pi f / fs
// (315 .. 1261 Hz); the horn's own filter sits at three times that.
constexpr float kSplitLow = 0.33f * 6002.9122f / 6.2831853f;
const vqParameterTypeExp s_crossover(nullptr, "Hz", kSplitLow, kSplitLow * 3.9988f);
const vqParameterTypeLoHiBal s_balance;
const vqParameterTypeString s_model("A|B");

// The horn's delay and level over one turn (16 points, the 17th repeats the first).
const float kCurve[17] = {0.31f, 0.28f, 0.32f, 0.13f, 0.05f, 0.24f, 0.50f, 0.77f, 0.97f,
                          0.67f, 0.33f, 0.28f, 0.21f, 0.28f, 0.16f, 0.38f, 0.31f};

// The horn voicing's reflection coefficients, for base rates up to 46 kHz and above.
const float kHornLow[20] = {-0.486413f, 0.418845f, 0.190945f, 0.295647f, 0.014368f,  0.232066f, 0.268487f,
                            0.156058f,  0.275748f, 0.212702f, 0.108999f, 0.026464f,  0.236691f, 0.232340f,
                            -0.081400f, 0.179234f, 0.069965f, 0.258535f, -0.078043f, 0.236505f};
const float kHornHigh[20] = {-0.470516f, 0.273727f, 0.270388f,  0.210434f, 0.149565f, 0.047009f,  0.272814f,
                             0.213043f,  0.108029f, 0.314345f,  0.127739f, 0.153639f, -0.043008f, 0.209059f,
                             0.216511f,  0.004638f, -0.030756f, 0.149969f, 0.039422f, 0.152509f};

// The drum gains' glide toward their triangle waves, per sample as voiced at 44.1 and 48 kHz.
constexpr float kDrumGlide = 0.002f;
// The balance's glide toward its setting, per control step (16 samples) as voiced there.
constexpr float kBalanceGlide = 0.01f;

// The lattice runs its stages from the last coefficient down: the table's coefficient j
// (1-based) is stage j.
float triangle(float x) { return x > 0.5f ? 1.0f - x : x; }

} // namespace

const RotarySpeaker::Parameters& RotarySpeaker::parameters()
{
    constexpr auto speeds = [](RotarySpeaker& m, float) { m.designSpeeds(); };
    static constexpr Parameters kList{
        Param(Speed, "Speed", "Speed", &s_speed, 1.0f).law(speeds).appliedThrough(&s_speed),
        Param(Slow, "Slow", "Slow Speed", &s_slow, 0.5f).law(speeds).applied([](RotarySpeaker&, float x) {
            return (x + 0.5f) * kHornSlow;
        }),
        Param(Fast, "Fast", "Fast Speed", &s_fast, 0.5f).law(speeds).applied([](RotarySpeaker&, float x) {
            return (x + 0.5f) * kHornFast;
        }),
        Param(Xover, "Xover", "Crossover", &s_crossover, 0.5f)
            .law([](RotarySpeaker& m, float x) { m.m_crossover = std::exp(1.386f * x + 8.7f) * m.samplePeriod; })
            .applied([](RotarySpeaker&, float x) { return 0.33f * std::exp(1.386f * x + 8.7f) / 6.2831853f; }),
        Param(Balance, "Balance", "Lo/Hi Balance", &s_balance, 0.5f)
            .law([](RotarySpeaker& m, float x) { m.m_balanceTarget = x + 0.00000001f; })
            .applied([](RotarySpeaker&, float x) { return x + 0.00000001f; }), // the horn's share
        Param(Drive, "Drive", "Overdrive", &EffectTypes::percent, 0.2f)
            .law([](RotarySpeaker& m, float x) {
                m.m_target[DriveS] = 8.0f * x;
                m.m_driveCoefficient = (5000.0f * x * x + 3160.0f) * m.samplePeriod;
                m.m_target[DriveMixS] = x - x * x * 0.5f;
            })
            .ownCurve("the overdrive's gain 8 x into its clipper, mixed in at x - x^2 / 2"),
        Param(Width, "Width", "Width", &EffectTypes::percent, 1.0f)
            .law([](RotarySpeaker& m, float x) { m.m_width = 0.5f - 0.65f * x; })
            .ownCurve("a taper of the shown share: the side scaled by 1.3 x (1 - 2 (0.5 - 0.65 x)), widening past "
                      "the plain stereo to 130 % at the top"),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 1.0f)
            .law([](RotarySpeaker& m, float x) { m.m_target[MixS] = x; })
            .applied([](RotarySpeaker&, float x) { return 100.0f * x; }), // the wet share of a linear crossfade
        Param(Model, "Model", "Model", &s_model, 0.0f)
            .law([](RotarySpeaker& m, float x) { m.m_modelB = x >= 0.5f; })
            .applied([](RotarySpeaker&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Chorus, "Chorus", "Chorus", &EffectTypes::percent, 0.5f)
            .law([](RotarySpeaker& m, float x) { m.m_chorus = 0.00136f * m.sampleRate * x; })
            .ownCurve("the horn taps' sweep, 1.36 x ms, shown as a percent"),
        Param(FlaDepth, "FlaDepth", "Fla Mix", &EffectTypes::percent, 0.45f)
            .law([](RotarySpeaker& m, float x) { m.m_damping = 0.6f - 0.35f * x; })
            .ownCurve("the horn filter's damping 0.6 - 0.35 x, and the taps' cross-feed 0.333 Balance x"),
        Param(ChoDepth, "ChoDepth", "Cho Mix", &EffectTypes::percent, 0.5f)
            .storedOnly("read where it is used, each control step: the horn band's dry share 0.333 Balance x"),
    };
    return kList;
}

RotarySpeaker::RotarySpeaker(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

void RotarySpeaker::designSpeeds()
{
    const float T = samplePeriod;
    switch (s_speed.toStep(valueOf(Speed))) {
    case 0: {
        const float e = (valueOf(Slow) + 0.5f) * T;
        m_highTarget = 217.6f * e;
        m_lowTarget = 22.72f * e;
        break;
    }
    case 2: {
        const float e = (valueOf(Fast) + 0.5f) * T;
        m_highTarget = 1669.12f * e;
        m_lowTarget = 92.32f * e;
        break;
    }
    default: m_highTarget = m_lowTarget = 0.0f; break;
    }
}

bool RotarySpeaker::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    int32_t sets = 3;
    float base = sampleRate;
    while (base > 64000.0f) {
        base *= 0.5f;
        sets *= 2;
    }
    m_latticeGain = base > 46000.0f ? 0.4028f : 0.3556f;
    m_lattice.configure(base > 46000.0f ? kHornHigh : kHornLow, 20, &m_latticeGain, sets);
    m_lattice.clear();
    m_control = 1;
    m_startup = 2;
    m_highPhase = m_highSpeed = m_lowPhase = m_lowSpeed = 0.0f;
    m_drive = m_s1 = m_s2 = m_s3 = m_c1 = m_c2 = m_h1 = m_h2 = 0.0f;
    m_g1 = m_g2 = m_G1 = m_G2 = 0.0f;
    m_drumGlide = perSampleStep(kDrumGlide, sampleRate);
    // The control step comes every 16 samples at any rate: its glide is scaled as one per sample.
    m_balanceGlide = perSampleStep(kBalanceGlide, sampleRate);
    m_tapA = Tap();
    m_tapB = Tap();
    const float T = samplePeriod;
    m_highAcceleration = 22000.0f * T * T;
    m_lowAcceleration = 300.0f * T * T;
    m_base = 0.0004f * sampleRate + 1.0f;
    // The pre-filter's loop (damping 1) has both poles at zero for a step of 1 and runs
    // away past 1.24, which rates below 16 kHz would give it.
    m_pre1 = std::min(20000.0f * T, 1.0f);
    m_pre2 = 1200.0f * T;
    m_length = static_cast<int32_t>(0.05f * sampleRate);
    m_line.resize(m_length, 2);
    m_write = 0;
    applyAll();
    for (int s = 0; s < kSmooth; ++s) {
        m_current[s] = m_target[s];
        m_step[s] = 0.0f;
    }
    m_balance = m_balanceTarget;
    return true;
}

// A tap's per-sample step reaches the target delay (samples) by the next control step; the
// delay never grows by more than a sample per sample.
void RotarySpeaker::aimTap(Tap& t, float target)
{
    int32_t p = (t.index - m_write) % m_length;
    if (p < 0)
        p += m_length;
    t.step = std::clamp((target - t.fraction - static_cast<float>(p)) / 16.0f - 1.0f, -static_cast<float>(m_length),
                        0.0f);
}

namespace {

void approach(float& speed, float target, float acceleration)
{
    speed = speed >= target ? std::max(speed - acceleration, target) : std::min(speed + acceleration, target);
}

} // namespace

void RotarySpeaker::controlStep()
{
    approach(m_highSpeed, m_highTarget, m_highAcceleration);
    m_highPhase += m_highSpeed;
    if (m_highPhase >= 16.0f)
        m_highPhase -= 16.0f;
    const auto i = std::clamp(static_cast<int32_t>(m_highPhase), 0, 15);
    const float f = m_highPhase - static_cast<float>(i);
    const float a = kCurve[i] + (kCurve[i + 1] - kCurve[i]) * f;
    const int32_t j = (i + 5) % 16;
    const float b = kCurve[j] + (kCurve[j + 1] - kCurve[j]) * f;
    m_tapA.levelStep = ((1.5f * a + 0.2f) * 0.333f * m_balance - m_tapA.level) / 16.0f;
    aimTap(m_tapA, a * m_chorus + m_base);
    m_tapB.levelStep = ((1.5f * b + 0.2f) * 0.333f * m_balance - m_tapB.level) / 16.0f;
    aimTap(m_tapB, b * m_chorus + 1.25f * m_base);

    approach(m_lowSpeed, m_lowTarget, m_lowAcceleration);
    m_lowPhase += m_lowSpeed;
    if (m_lowPhase > 1.0f)
        m_lowPhase -= 1.0f;
    m_balance += (m_balanceTarget - m_balance) * m_balanceGlide;
    const float p = 0.333f * m_balance;
    m_fla = p * valueOf(FlaDepth);
    m_cho = p * valueOf(ChoDepth);
    m_g1 = (1.0f - m_balance) * triangle(m_lowPhase) * 0.7f + 0.05f;
    float quarter = m_lowPhase + 0.25f;
    if (quarter > 1.0f)
        quarter -= 1.0f;
    m_g2 = (1.0f - m_balance) * triangle(quarter) * 0.7f + 0.05f;
}

void RotarySpeaker::restStep(int32_t frames)
{
    const float k = std::min(static_cast<float>(frames) * samplePeriod, 0.1f);
    m_highPhase += k * ((m_highPhase > 2.3f ? 16.1f : 2.2f) - m_highPhase);
    if (m_highPhase >= 16.0f)
        m_highPhase -= 16.0f;
    m_lowPhase += k * (0.33f - m_lowPhase);
}

void RotarySpeaker::silentBlock(int32_t frames)
{
    // A speed switched in the silence is reached (or on its way) when the sound comes back,
    // and a balance set there is in place: the first note after a rest sounds as the next.
    // The drum's position waits for the sound, as it always has.
    const float steps = static_cast<float>(frames) / 16.0f;
    approach(m_highSpeed, m_highTarget, m_highAcceleration * steps);
    approach(m_lowSpeed, m_lowTarget, m_lowAcceleration * steps);
    m_highPhase = std::fmod(m_highPhase + steps * m_highSpeed, 16.0f);
    if (m_highTarget == 0.0f)
        restStep(frames);
    if (std::fabs(m_balanceTarget - m_balance) > 1e-6f)
        m_balance = m_balanceTarget;
    for (int s = 0; s < kSmooth; ++s)
        m_current[s] = m_target[s];
}

void RotarySpeaker::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            silentBlock(frames);
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;

    for (int s = 0; s < kSmooth; ++s) {
        m_step[s] = (m_target[s] - m_current[s]) * rampStep;
        if (std::fabs(m_step[s]) < 0.000001f) {
            m_current[s] = m_target[s];
            m_step[s] = 0.0f;
        }
    }
    if (m_startup > 0) {
        --m_startup;
        m_highSpeed = m_highTarget;
        m_lowSpeed = m_lowTarget;
        if (m_highTarget == 0.0f) {
            m_highPhase = 2.2f;
            m_lowPhase = 0.33f;
        }
    }
    if (m_highTarget == 0.0f)
        restStep(frames);

    float* line = m_line.data;
    const int32_t L = m_length;
    // The horn filter's frequency over the rate passes 1 below 24 kHz, where its resonance
    // sharpens (and below 16 kHz it runs away); it stops at 1.
    const float horn = std::min(m_crossover, 1.0f);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    auto read = [line, L](Tap& t) {
        const float v = line[t.index] + (line[t.index + 1] - line[t.index]) * t.fraction;
        t.fraction += t.step;
        while (t.fraction < 0.0f) {
            t.fraction += 1.0f;
            if (--t.index < 0)
                t.index = L - 1;
        }
        return v;
    };
    for (int32_t n = 0; n < frames; ++n) {
        if (--m_control <= 0) {
            m_control = 16;
            controlStep();
        }
        const float xL = inL[n], xR = inR[n];
        m_current[MixS] += m_step[MixS];
        m_current[DriveS] += m_step[DriveS];
        float m = 2.0f * xL + 2.0f * xR;
        float k = m_current[DriveS] * m;
        if (std::fabs(k) >= 2.0f)
            k = k < 0.0f ? -2.0f : 2.0f;
        m_drive += (k - k * k * k / 12.0f - m - m_drive + 0.00000001f) * m_driveCoefficient;
        m += m_drive * m_current[DriveMixS];
        m_current[DriveMixS] += m_step[DriveMixS];
        if (!m_modelB) {
            m_s1 -= (m_s2 + m + m_s1 + 0.00000001f) * m_pre1;
            m_s2 += m_s1 * m_pre1;
            m_s3 += (m_s2 - m_s3) * m_pre2;
            m = m_s2 + m_s3;
        }
        const float q = 0.33f * m_crossover;
        const float high = m - m_c1 - m_c2;
        m_c1 += q * high;
        m_c2 += q * m_c1;
        float u;
        if (!m_modelB) {
            m_h1 -= (m_damping * m_h1 + m_h2 + high + 0.00000001f) * horn;
            m_h2 += m_h1 * horn;
            u = m_h1;
        } else {
            const float h = m_h1 + (high + 0.00000001f - m_h1) * horn;
            u = m_lattice.process(h + m_h1); // the lattice applies the voicing's gain
            m_h1 = h;
        }
        line[m_write] = u;
        if (--m_write < 0) {
            line[L] = line[0];
            m_write = L - 1;
        }
        const float a = read(m_tapA), b = read(m_tapB);
        m_G2 += (m_g2 - m_G2) * m_drumGlide;
        m_G1 += (m_g1 - m_G1) * m_drumGlide;
        const float qc = u * m_cho;
        float left = m_tapA.level * (a + qc) + m_c2 * m_G2 + m_fla * b;
        float right = m_tapB.level * (b + qc) + m_c2 * m_G1 + m_fla * a;
        const float d = (right - left) * m_width;
        left += d;
        right -= d;
        outL[n] = (left - xL) * m_current[MixS] + xL;
        outR[n] = (right - xR) * m_current[MixS] + xR;
        m_tapA.level += m_tapA.levelStep;
        m_tapB.level += m_tapB.levelStep;
    }
}

} // namespace Vesk::Z6
