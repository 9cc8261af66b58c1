#include "organ/chain/fx/FX_Stereo.h"

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SlotTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace organ {

namespace {

void putName(const char* name, char* text) { std::snprintf(text, FX::kTextCapacity, "%s", name); }

const char* nameOf(int32_t index, const char* const* names, int32_t count)
{
    return index >= 0 && index < count ? names[index] : "";
}

void storeRate(FX& fx, float rate)
{
    if (rate > 0.0f) {
        fx.sampleRate = rate;
        fx.samplePeriod = 1.0f / rate;
    }
}

int32_t choice(float v, float scale, int32_t last)
{
    const float x = scale * v;
    if (!(x > 0.0f))
        return 0;
    return std::min(static_cast<int32_t>(x), last);
}

} // namespace

// ---------------------------------------------------------------------------------------
// FX_PanTrem

FX_PanTrem::FX_PanTrem()
{
    paramKind[Depth] = FXKindMix;
    paramKind[Rate] = FXKindRate;
    paramKind[Phase] = FXKindDepth;
    paramValue[Depth] = paramValue[Rate] = paramValue[Phase] = 0.5f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

void FX_PanTrem::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Depth: m_depth = v; break;
    case RateAlias:
    case Rate:
        // Both slots set the rate; the one applied last wins.
        m_step = 512.0f * std::exp(5.991464f * v - 2.995732f) / sampleRate;
        break;
    case Phase: m_offset = 2.0f * v; break;
    case Shape: m_shape = 6.0f * (v - 0.25f); break;
    default: break;
    }
}

void FX_PanTrem::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_PanTrem::init(float rate)
{
    storeRate(*this, rate);
    tailLength = static_cast<int32_t>(0.05f * sampleRate);
    m_countdown = 1;
    m_phase = 0.0f;
    m_gainLeft = m_gainRight = m_stepLeft = m_stepRight = 0.0f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

float FX_PanTrem::curve(float p) const
{
    const float s = m_shape;
    const float b = s > 0.0f ? -s : 0.0f;
    const float H = std::fabs(s) + 3.0f;
    const float M = 0.125f * s + 1.5f;
    const float tri = p <= 1.0f ? p : 2.0f - p;
    return std::min(std::max(tri * H + b, 0.0f), M);
}

void FX_PanTrem::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (tailHasRunOut(silent, frames))
        return;
    const float g = m_depth;
    for (int32_t k = 0; k < frames; ++k) {
        if (--m_countdown <= 0) {
            m_phase += m_step;
            while (m_phase >= 2.0f)
                m_phase -= 2.0f;
            const float left = (curve(m_phase) - 1.0f) * g + 1.0f;
            m_stepLeft = (left - m_gainLeft) / 256.0f;
            float p2 = m_phase + m_offset;
            if (p2 > 2.0f)
                p2 -= 2.0f;
            const float right = (curve(p2) - 1.0f) * g + 1.0f;
            m_stepRight = (right - m_gainRight) / 256.0f;
            m_countdown = 256;
        }
        float* frame = buffer + 2 * k;
        m_gainLeft += m_stepLeft;
        frame[0] *= m_gainLeft;
        m_gainRight += m_stepRight;
        frame[1] *= m_gainRight;
    }
}

void FX_PanTrem::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    if (index == kEffectName)
        putName("Pan / Tremolo", text);
    else if (index == Phase)
        putName("Phase", text);
    else if (index == Shape)
        putName("Shape", text);
    else
        FX::getParameterName(index, text);
}

void FX_PanTrem::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const double v = index >= 0 && index < kParameterCount ? paramValue[index] : 0.0;
    if (index == Phase)
        std::snprintf(text, kTextCapacity, "%.0f deg", 360.0 * v);
    else if (index == Shape)
        fxtext::print(text, "%.0f %%", 200.0 * v - 100.0);
    else
        FX::getParameterDisplay(index, text);
}

// ---------------------------------------------------------------------------------------
// FX_Stereo

FX_Stereo::FX_Stereo()
{
    paramKind[Output] = FXKindMix;
    paramKind[Delay] = FXKindRate;
    paramKind[Width] = FXKindDepth;
    paramValue[Output] = paramValue[Delay] = paramValue[Width] = 0.5f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

FX_Stereo::~FX_Stereo() = default;

void FX_Stereo::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Output: m_gain = std::exp(2.77588f * v - 2.07944f); break;
    case Delay: m_delay = static_cast<int32_t>(0.016f * sampleRate * v * v); break;
    case Width: m_width = 4.0f * v; break;
    case Low:
        m_low = v;
        m_kLow = 1.0f - std::exp(-2000.0f / sampleRate);
        break;
    case Mid:
        m_mid = v;
        m_kHigh = 1.0f - std::exp(-15000.0f / sampleRate);
        break;
    case High: m_high = v; break;
    case Mode: m_mode = choice(v, 3.9f, 3); break;
    default: break;
    }
}

void FX_Stereo::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Stereo::init(float rate)
{
    storeRate(*this, rate);
    tailLength = static_cast<int32_t>(0.05f * sampleRate);
    m_write = 0;
    m_stateLow = m_stateHigh = 0.0f;
    m_length = std::max(static_cast<int32_t>(0.02f * sampleRate), 1);
    fxblocks::sizeAndClear(m_line, m_length);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

void FX_Stereo::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_line.empty() || !buffer || frames <= 0)
        return;
    if (tailHasRunOut(silent, frames))
        return;
    const float u = m_mode == Swap ? -m_width : m_width;
    const bool carriesSide = m_mode == Adjust || m_mode == Swap;
    const int32_t L = m_length;
    const int32_t delay = std::min(std::max(m_delay, 0), L - 1);
    float* line = m_line.data();
    float h = m_stateHigh, l = m_stateLow;
    int32_t w = m_write;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float S = frame[0] - frame[1];
        const float M = frame[0] + frame[1];
        line[w] = (carriesSide ? S : M) + 1e-8f;
        const float t = line[fxblocks::wrap(w + delay, L)];
        h += m_kHigh * (t - h);
        l += m_kLow * (h - l);
        const float V = (t - h) * u * m_high + (h - l) * u * m_mid + l * u * m_low;
        if (m_mode == Haas) {
            frame[0] = M * m_gain;
            frame[1] = V * m_gain;
        } else {
            frame[0] = (M + V) * m_gain;
            frame[1] = (M - V) * m_gain;
        }
        w = fxblocks::down(w, L);
    }
    m_stateHigh = h;
    m_stateLow = l;
    m_write = w;
}

void FX_Stereo::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    static const char* const kNames[8] = {"Output", "", "Delay", "Width", "Low", "Mid", "High", "Mode"};
    putName(index == kEffectName ? "Stereo Width" : nameOf(index, kNames, 8), text);
}

void FX_Stereo::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const double v = index >= 0 && index < kParameterCount ? paramValue[index] : 0.0;
    static const char* const kModes[4] = {"Adjust", "Swap", "Comb", "Haas"};
    switch (index) {
    case Output: fxtext::print(text, "%+.1f dB", 24.0 * v - 12.0); break;
    case Delay: std::snprintf(text, kTextCapacity, "%.3f ms", 8.0 * v * v); break;
    case Width:
    case Low:
    case Mid:
    case High: std::snprintf(text, kTextCapacity, "%.0f %%", 200.0 * v); break;
    case Mode: std::snprintf(text, kTextCapacity, "%s", kModes[choice(static_cast<float>(v), 3.9f, 3)]); break;
    default: FX::getParameterDisplay(index, text); break;
    }
}

// ---------------------------------------------------------------------------------------
// FX_StereoEnh

FX_StereoEnh::FX_StereoEnh()
{
    paramKind[Width] = FXKindMix;
    paramKind[Stage1] = FXKindRate;
    paramKind[Stage2] = FXKindDepth;
    paramValue[Width] = paramValue[Stage1] = paramValue[Stage2] = 0.5f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, paramValue[i]);
}

void FX_StereoEnh::coefficients()
{
    auto C = [](float x) {
        const double t = std::tan(1.57 * static_cast<double>(std::min(std::max(x, 0.005f), 0.999f)));
        return static_cast<float>((1.0 - t) / (1.0 + t));
    };
    const float w = paramValue[Width];
    for (int32_t k = 0; k < 3; ++k) {
        const float a = std::exp(4.6052f * paramValue[Stage1 + k]);
        m_c[0][k] = C(150.0f * a / sampleRate);
        m_c[1][k] = C((150.0f + 1350.0f * w * w) * a / sampleRate);
    }
}

void FX_StereoEnh::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    switch (index) {
    case Width:
    case Stage1:
    case Stage2:
    case Stage3: coefficients(); break;
    case Stages: m_stages = 1 + choice(value, 2.9f, 2); break;
    case PanTrim: m_trim = 0.3f * value + 0.35f; break;
    default: break;
    }
}

void FX_StereoEnh::init(float rate)
{
    storeRate(*this, rate);
    tailLength = static_cast<int32_t>(0.05f * sampleRate);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t k = 0; k < 3; ++k)
            m_x1[c][k] = m_y1[c][k] = 0.0f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, paramValue[i]);
}

void FX_StereoEnh::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (tailHasRunOut(silent, frames))
        return;
    const int32_t n = m_stages;
    // Stages switched off start from rest when they come back.
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t k = n; k < 3; ++k)
            m_x1[c][k] = m_y1[c][k] = 0.0f;
    const float gains[2] = {2.0f - 2.0f * m_trim, 2.0f * m_trim};
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = buffer + 2 * f;
        for (int32_t c = 0; c < 2; ++c) {
            float x = frame[c];
            for (int32_t k = 0; k < n; ++k) {
                const float y = m_c[c][k] * (m_y1[c][k] - x) + m_x1[c][k];
                m_x1[c][k] = x;
                m_y1[c][k] = y;
                x = y;
            }
            frame[c] = x * gains[c];
        }
    }
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t k = 0; k < 3; ++k) {
            fxblocks::flush(m_x1[c][k]);
            fxblocks::flush(m_y1[c][k]);
        }
}

void FX_StereoEnh::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    static const char* const kNames[7] = {"Width", "", "Stage 1", "Stage 2", "Stage 3", "Stages", "Pan Trim"};
    putName(index == kEffectName ? "Stereo Enhancer" : nameOf(index, kNames, 7), text);
}

void FX_StereoEnh::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const double v = index >= 0 && index < kParameterCount ? paramValue[index] : 0.0;
    switch (index) {
    case Width: std::snprintf(text, kTextCapacity, "R x %.2f", 9.0 * v * v + 1.0); break;
    case Stage1:
    case Stage2:
    case Stage3: std::snprintf(text, kTextCapacity, "%.0f Hz", 100.0 * std::exp(4.6052 * v)); break;
    case Stages: std::snprintf(text, kTextCapacity, "%d", 1 + choice(static_cast<float>(v), 2.9f, 2)); break;
    case PanTrim: fxtext::print(text, "%.0f", 100.0 * v - 50.0); break;
    default: FX::getParameterDisplay(index, text); break;
    }
}

// ---------------------------------------------------------------------------------------
// FX_Mod_L_R

FX_Mod_L_R::FX_Mod_L_R()
{
    paramKind[Mix] = FXKindMix;
    paramKind[Mode] = FXKindRate;
    paramKind[Smooth] = FXKindDepth;
    for (int32_t i = 0; i <= 7; ++i)
        if (i != 1)
            paramValue[i] = 0.5f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

void FX_Mod_L_R::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Mix: m_dryGain = 1.0f - v * v; break;
    case Mode: m_mode = choice(v, 3.9f, 3); break;
    case Smooth: {
        const float s = 1.0f - v;
        m_kSmooth = 1.0f - std::exp(-(200.0f + 200000.0f * s * s * s) / sampleRate);
        m_kAttack = 1.0f - std::exp(-(2.0f + 600.0f * s * s) / sampleRate);
        m_kRelease = 0.1f * m_kAttack;
        m_kBand = 1.0f - std::exp(-std::exp(8.0f * s + 0.6f) / sampleRate);
        break;
    }
    case Drive: m_drive = std::exp(4.6052f * v); break;
    case Thru: m_thru = choice(v, 2.9f, 2); break;
    default: break;
    }
}

void FX_Mod_L_R::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Mod_L_R::clearVocoder()
{
    for (auto& level : m_levels)
        for (float& s : level)
            s = 0.0f;
}

void FX_Mod_L_R::init(float rate)
{
    storeRate(*this, rate);
    tailLength = static_cast<int32_t>(0.5f * sampleRate);
    // The band filters' frequency over the rate passes 1 below 32 kHz: each level's
    // resonance then aliases onto the next level's, and the cascade rings up by many orders
    // (below about 21 kHz the loops run away outright). It stops at 1.
    m_omega = std::min(32000.0f / sampleRate, 1.0f);
    m_tau = 0.805f * m_omega;
    m_counter = 0;
    m_envelope = 0.0f;
    clearVocoder();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

float FX_Mod_L_R::vocoderFrame(float modulator, float carrier)
{
    const float omega = m_omega;
    const float tau = m_tau;
    if (--m_counter < 0)
        m_counter = 127;
    float h = modulator, c = carrier;
    for (int32_t j = 0; j < kLevels; ++j) {
        // Level j runs every 2^j frames: when the level above it ran and bit j - 1 is set.
        if (j > 0 && !((m_counter >> (j - 1)) & 1))
            break;
        float* P = m_levels[j];
        P[0] -= tau * (P[1] + h + 0.2f * P[0]);
        P[1] += tau * P[0];
        P[2] -= omega * (P[3] + P[1] + 0.2f * P[2]);
        P[3] += omega * P[2];
        P[4] -= tau * (P[5] + c + 0.2f * P[4]);
        P[5] += tau * P[4];
        P[6] -= omega * (P[7] + P[5] + 0.2f * P[6]);
        P[7] += omega * P[6];
        P[11] += m_kBand * (std::fabs(P[2]) - P[11]);
        const float below = j + 1 < kLevels ? m_levels[j + 1][9] : 0.0f;
        const float y = P[11] * P[6] - 0.5f * below;
        P[8] -= tau * (y + P[10] + P[9] + P[8]);
        P[10] = y;
        P[9] += tau * P[8];
        h = P[3];
        c = P[7];
    }
    return m_levels[0][9];
}

void FX_Mod_L_R::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (tailIsOver(silent)) {
        // The envelope rests where silence leads it, a mode changed meanwhile included: the
        // ducker fully open, the followers closed.
        if (m_mode != m_rememberedMode) {
            m_rememberedMode = m_mode;
            if (m_mode == Vocoder)
                clearVocoder();
        }
        m_envelope = m_mode == EnvDuck ? 4.0f : 0.0f;
    }
    if (tailHasRunOut(silent, frames))
        return;
    if (m_mode != m_rememberedMode) {
        m_rememberedMode = m_mode;
        m_envelope = 0.0f;
        if (m_mode == Vocoder)
            clearVocoder();
    }
    const float m = paramValue[Mix];
    const float D = m_drive;
    const float e = m_dryGain;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        float W = 0.0f;
        switch (m_mode) {
        case RingMod:
            m_envelope += m_kSmooth * (xL + 1e-8f - m_envelope);
            W = m_envelope * m * D * xR;
            break;
        case EnvMod: {
            const float a = std::fabs(xL);
            m_envelope += (a > m_envelope ? m_kAttack : m_kRelease) * (a - m_envelope);
            W = m_envelope * m * D * xR;
            break;
        }
        case EnvDuck: {
            float lambda = 2.0f - std::fabs(xL * D);
            lambda = lambda < 0.0f ? 0.0f : lambda * lambda;
            m_envelope += (lambda > m_envelope ? m_kAttack : m_kRelease) * (lambda - m_envelope);
            W = m_envelope * m * xR;
            break;
        }
        default: {
            const float p9 = vocoderFrame(xL, xR);
            // The envelope slot keeps the previous right input here.
            W = 0.5f * D * m_levels[0][11] * (xR - m_envelope) + m * D * 0.03f * p9;
            m_envelope = xR;
            break;
        }
        }
        const float dryLeft = m_thru == 2 ? xR : xL;
        const float dryRight = m_thru == 0 ? xL : xR;
        frame[0] = e * dryLeft + W;
        frame[1] = e * dryRight + W;
    }
}

void FX_Mod_L_R::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    static const char* const kNames[6] = {"Mix", "", "Mode", "Smooth", "Drive", "Thru"};
    putName(index == kEffectName ? "Modulate L->R" : nameOf(index, kNames, 6), text);
}

void FX_Mod_L_R::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const float v = index >= 0 && index < kParameterCount ? paramValue[index] : 0.0f;
    static const char* const kModes[4] = {"Ring Mod", "Env Mod", "Env Duck", "Vocoder"};
    static const char* const kThru[3] = {"Left", "Stereo", "Right"};
    switch (index) {
    case Mode: std::snprintf(text, kTextCapacity, "%s", kModes[choice(v, 3.9f, 3)]); break;
    case Drive: fxtext::print(text, "%+.1f dB", 40.0 * static_cast<double>(v) - 20.0); break;
    case Thru: std::snprintf(text, kTextCapacity, "%s", kThru[choice(v, 2.9f, 2)]); break;
    default: FX::getParameterDisplay(index, text); break;
    }
}

} // namespace organ
