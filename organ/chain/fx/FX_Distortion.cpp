#include "organ/chain/fx/FX_Distortion.h"

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SlotTexts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace organ {

namespace {

const char* const kDistortNames[FX::kParameterCount] = {nullptr, "", "Drive", "Bias", "Out", "Tone",
                                                        "",      "", "",      "",     "",    ""};
const char* const kOverdriveNames[FX::kParameterCount] = {nullptr, "", "Drive", "Bias", "Out", "",
                                                          "",      "", "",      "",     "",    ""};
const char* const kWaveshaperNames[FX::kParameterCount] = {nullptr, "", "Drive", "Rate", "Out", "",
                                                           "",      "", "",      "",     "",    ""};
const char* const kTubeNames[FX::kParameterCount] = {nullptr,  "",     "Drive", "Clip", "Bias", "Hi Cut",
                                                     "Lo Cut", "Mode", "",      "",     "",     ""};
const char* const kDegradeNames[FX::kParameterCount] = {nullptr, "", nullptr, nullptr, "Slew Rate", "Mode",
                                                        "",      "", "",      "",      "",          ""};

bool validSlot(int32_t index) { return index >= 0 && index < FX::kParameterCount; }

void storeRate(FX& fx, float rate)
{
    if (rate > 0.0f) {
        fx.sampleRate = rate;
        fx.samplePeriod = 1.0f / rate;
    }
    fx.tailLength = static_cast<int32_t>(fx.sampleRate * 0.1f);
}

// Mix at 0 and Depth at 2, 3 and 4; 0.5 at 0, 2 and 3.
void shaperKinds(FX& fx)
{
    fx.paramKind[0] = FXKindMix;
    fx.paramKind[2] = fx.paramKind[3] = fx.paramKind[4] = FXKindDepth;
    fx.paramValue[0] = fx.paramValue[2] = fx.paramValue[3] = 0.5f;
}

void percentAroundMiddle(char* text, float v) { fxtext::print(text, "%+.0f %%", 200.0 * v - 100.0); }

inline float floatBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline uint32_t bitsOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Distortion

FX_Distort::FX_Distort() { shaperKinds(*this); }

void FX_Distort::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Mix: m_mix = v; break;
    case Drive: m_drive = std::exp(6.9f * v); break;
    case Bias: m_bias = 4.0f * v - 1.0f; break;
    case Out: m_out = 0.5f * v * v; break;
    case Tone:
        m_highPass = v > 0.51f;
        if (m_highPass) {
            const float u = v - 0.51f;
            m_tone = 1.0f - std::exp((-50.0f - 50000.0f * u * u * u) / sampleRate);
        } else if (v >= 0.49f) {
            m_tone = 1.0f;
        } else {
            m_tone = 1.0f - std::exp((-500.0f - 300000.0f * v * v * v) / sampleRate);
        }
        break;
    default: break;
    }
}

void FX_Distort::setParameter(int32_t index, float value)
{
    if (!validSlot(index))
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Distort::init(float rate)
{
    storeRate(*this, rate);
    m_state[0] = m_state[1] = 0.0f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

void FX_Distort::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames) || m_mix == 0.0f)
        return;
    for (int32_t k = 0; k < 2 * frames; ++k) {
        float& s = m_state[k & 1];
        const float e = buffer[k] + 1e-8f;
        s += (e - s) * m_tone;
        const float pre = m_highPass ? s - e : s;
        const float c = std::clamp(pre * m_drive, -1.0f, 1.0f);
        const float c3 = c * c * c;
        const float y = ((c - c3) * m_bias + c3) * m_out;
        buffer[k] = (y - e) * m_mix + e;
    }
}

void FX_Distort::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Distortion", kDistortNames);
}

void FX_Distort::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    if (index == Bias || index == Tone)
        percentAroundMiddle(text, paramValue[index]);
    else
        FX::getParameterDisplay(index, text);
}

// ---------------------------------------------------------------------------------------
// Overdrive

FX_Overdrive::FX_Overdrive() { shaperKinds(*this); }

void FX_Overdrive::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Mix: m_mix = v; break;
    case Drive: m_drive = std::exp(3.5f * v); break;
    case Bias: {
        m_bias = v;
        const float z = v * v - 0.5f;
        m_offset = z > 0.0f ? z - z * z : z;
        break;
    }
    case Out: m_out = v * v; break;
    default: break;
    }
}

void FX_Overdrive::setParameter(int32_t index, float value)
{
    if (!validSlot(index))
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Overdrive::init(float rate)
{
    storeRate(*this, rate);
    m_dc[0] = m_dc[1] = 0.0f;
    m_dcCoefficient = 1.0f - std::exp(-300.0f / sampleRate);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

void FX_Overdrive::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames) || m_mix == 0.0f)
        return;
    for (int32_t k = 0; k < 2 * frames; ++k) {
        float& dc = m_dc[k & 1];
        const float x = buffer[k];
        const float b = x * m_drive + m_bias;
        float c = b * b - 0.5f;
        if (c > 0.0f)
            c = c > 0.5f ? 0.25f : c - c * c;
        c -= dc + m_offset;
        dc += c * m_dcCoefficient;
        buffer[k] = (c * m_out - x) * m_mix + x;
    }
}

void FX_Overdrive::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Overdrive", kOverdriveNames);
}

void FX_Overdrive::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    if (index == Bias)
        percentAroundMiddle(text, paramValue[Bias]);
    else
        FX::getParameterDisplay(index, text);
}

// ---------------------------------------------------------------------------------------
// Bit Reduction

FX_Degrade::FX_Degrade()
{
    paramKind[Mix] = FXKindMix;
    paramKind[Rate] = FXKindRate;
    paramKind[Depth] = FXKindDepth;
    paramValue[Mix] = paramValue[Rate] = paramValue[Depth] = 0.5f;
}

void FX_Degrade::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Mix: m_mix = v; break;
    case Rate:
        m_holdLength = static_cast<int32_t>(sampleRate / (48000.0f * v * v * v + 1000.0f)) + 1;
        m_holdLength = std::max(m_holdLength, 1);
        m_scale = 1.5f / static_cast<float>(m_holdLength);
        break;
    case Depth:
    case Mode: {
        const float depth = paramValue[Depth];
        m_compand = paramValue[Mode] > 0.5f;
        const int32_t n = fxtext::choice(10.9f * depth, 10);
        const int32_t bits = depth <= 0.1f ? 0 : ((m_compand ? 14 : 6) + n) % 32;
        m_mask = 0xffffffffu << bits;
        m_add = m_compand ? 0.0f : 12.5001f;
        m_subtract = m_compand ? 0.0f : 12.5f;
        break;
    }
    case SlewRate: m_slew = v > 0.95f ? 10.0f : (19800.0f * v * v * v + 200.0f) / sampleRate; break;
    default: break;
    }
}

void FX_Degrade::setParameter(int32_t index, float value)
{
    if (!validSlot(index))
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Degrade::init(float rate)
{
    storeRate(*this, rate);
    m_y[0] = m_y[1] = m_h[0] = m_h[1] = 0.0f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

void FX_Degrade::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames) || m_mix == 0.0f)
        return;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        if (--m_hold <= 0) {
            m_hold = m_holdLength;
            for (int32_t c = 0; c < 2; ++c) {
                const float q = floatBits(bitsOf(frame[c] + m_add) & m_mask) - m_subtract;
                float h = std::clamp((q - m_y[c]) * m_scale, -m_slew, m_slew);
                if (std::fabs(h) < 1e-8f)
                    h = 0.0f;
                m_h[c] = h;
            }
        }
        for (int32_t c = 0; c < 2; ++c) {
            m_y[c] += m_h[c];
            frame[c] = (m_y[c] - frame[c]) * m_mix + frame[c];
        }
    }
}

void FX_Degrade::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Bit Reduction", kDegradeNames);
}

void FX_Degrade::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const float v = validSlot(index) ? paramValue[index] : 0.0f;
    switch (index) {
    case Rate: fxtext::print(text, "%.0f Hz", static_cast<double>(m_scale * sampleRate)); break;
    case Depth: fxtext::print(text, "%d bit", 16 - fxtext::choice(10.9f * v, 10)); break;
    case SlewRate: {
        const double u = 1.0 - v;
        fxtext::print(text, "%.3f ms", 4.95 * u * u * u + 0.05);
        break;
    }
    case Mode: fxtext::print(text, "%s", m_compand ? "Compand" : "Linear"); break;
    default: FX::getParameterDisplay(index, text); break;
    }
}

// ---------------------------------------------------------------------------------------
// Tube Drive

FX_TubeDrive::FX_TubeDrive()
{
    paramKind[Mix] = FXKindMix;
    for (int32_t i = 2; i <= 6; ++i)
        paramKind[i] = FXKindDepth;
    paramValue[Mix] = 1.0f;
    paramValue[Bias] = paramValue[HiCut] = paramValue[LoCut] = 0.5f;
}

void FX_TubeDrive::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Mix: m_mix = v; break;
    case Drive: m_target = 100.0f * v * v * v + 8.0f; break;
    case Clip: m_soft = v > 0.5f; break;
    case Bias: m_bias = -2.0f * v; break;
    // Cutoffs over the rate: below 44.1 kHz the upper settings would overshoot (and below
    // 22 kHz run away).
    case HiCut: m_highCut = fxblocks::followerCoefficient((34000.0f * v + 10000.0f) / sampleRate); break;
    case LoCut: m_lowCut = fxblocks::followerCoefficient((10000.0f * v * v + 20.0f) / sampleRate); break;
    case Mode: m_stereo = v > 0.5f; break;
    default: break;
    }
}

void FX_TubeDrive::setParameter(int32_t index, float value)
{
    if (!validSlot(index))
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_TubeDrive::init(float rate)
{
    storeRate(*this, rate);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_drive = m_target;
    m_low[0] = m_low[1] = 0.25f * m_bias;
    m_high[0] = m_high[1] = 0.0f;
}

float FX_TubeDrive::chain(int32_t channel, float x, float drive)
{
    float c = drive * x + m_bias;
    if (std::fabs(c) >= 2.0f)
        c = c > 0.0f ? 2.0f : -2.0f;
    const float f = m_soft ? (c - 0.083333336f * c * c * c) * 0.1875f : c * 0.125f;
    float& lo = m_low[channel];
    float& hi = m_high[channel];
    lo += (f - x - lo) * m_lowCut;
    hi += (f - lo - hi) * m_highCut;
    return (hi - x) * m_mix + x;
}

void FX_TubeDrive::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (silent && *silent && tailCountdown < 0)
        m_drive = m_target;
    if (tailHasRunOut(silent, frames))
        return;
    float step = 0.0f;
    if (m_drive != m_target)
        step = frames <= 1250 ? (m_target - m_drive) * 8e-4f : (m_target - m_drive) / static_cast<float>(frames);
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        if (m_stereo) {
            frame[0] = chain(0, frame[0], m_drive);
            frame[1] = chain(1, frame[1], m_drive);
        } else {
            frame[0] = frame[1] = chain(0, frame[0], m_drive);
        }
        m_drive += step;
    }
    if (std::fabs(m_drive - m_target) < 1e-5f)
        m_drive = m_target;
    if (std::fabs(m_low[0]) < 1e-8f)
        m_low[0] = 0.0f;
    if (std::fabs(m_high[0]) < 1e-8f)
        m_high[0] = 0.0f;
}

void FX_TubeDrive::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Tube Drive", kTubeNames);
}

void FX_TubeDrive::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    if (index == Clip)
        fxtext::print(text, "%s", m_soft ? "Soft" : "Hard");
    else if (index == Mode)
        fxtext::print(text, "%s", m_stereo ? "Stereo" : "Mono");
    else
        FX::getParameterDisplay(index, text);
}

// ---------------------------------------------------------------------------------------
// Waveshaper

FX_Waveshaper::FX_Waveshaper() { shaperKinds(*this); }

void FX_Waveshaper::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Mix: m_mix = v; break;
    case Drive: m_drive = 33.0f * v * v * v + 0.5f; break;
    // expm1 keeps the slowest follower above zero, where 1 - exp() rounds to nothing and
    // the follower would never leave its starting value of 0.
    case Rate: m_follow = static_cast<float>(-std::expm1(-std::exp(12.0 - 24.0 * v) / sampleRate)); break;
    case Out: m_out = v * v; break;
    default: break;
    }
}

void FX_Waveshaper::setParameter(int32_t index, float value)
{
    if (!validSlot(index))
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Waveshaper::init(float rate)
{
    storeRate(*this, rate);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_env = 0.0f;
}

void FX_Waveshaper::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames) || m_mix == 0.0f)
        return;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        m_env += (std::max(std::fabs(frame[0]), std::fabs(frame[1])) + 0.01f - m_env) * m_follow;
        const float inverse = m_env > 0.0f ? 1.0f / m_env : 0.0f;
        for (int32_t c = 0; c < 2; ++c) {
            const float x = frame[c];
            const float argument = m_drive * x * inverse + 101.0f;
            const float e = static_cast<float>(std::fmod(static_cast<double>(argument), 2.0)) - 1.0f;
            const float y = (e - e * e * e) * m_env * m_out;
            frame[c] = (y - x) * m_mix + x;
        }
    }
}

void FX_Waveshaper::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Waveshaper", kWaveshaperNames);
}

} // namespace organ
