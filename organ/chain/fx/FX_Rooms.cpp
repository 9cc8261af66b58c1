#include "organ/chain/fx/FX_Rooms.h"

#include "engine/core/dsp/VoicedRate.h"

#include <cmath>
#include <cstdio>

namespace organ {

namespace {

// The rooms' base delay in samples for the Time value v: up to 25 ms, plus the shortest
// distance, 10 samples as voiced at 44.1 and 48 kHz; fixed in samples it was half as long at
// 96 kHz, which moved the reflections' comb and the balance between the sides.
float roomBase(float v, float rate)
{
    const auto shortest = static_cast<int32_t>(std::lround(10.0f / Vesk::Z6::voicedRateRatio(rate)));
    return static_cast<float>(static_cast<int32_t>(0.025f * rate * v * v) + shortest);
}

} // namespace

using fxblocks::AllpassChain;
using fxblocks::cubicCoefficient;
using fxblocks::down;
using fxblocks::wrap;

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

// "%.0f ms" of 250 v^2: the Time text of the short rooms.
void shortTimeText(float v, char* text)
{
    std::snprintf(text, FX::kTextCapacity, "%.0f ms", static_cast<double>(250.0f * v * v));
}

} // namespace

// ---------------------------------------------------------------------------------------
// FX_EarlyRef and FX_Overheads

FX_EarlyRef::FX_EarlyRef()
{
    paramKind[Mix] = FXKindMix;
    paramKind[Time] = FXKindRate;
    paramKind[LowEQ] = FXKindDepth;
    paramKind[HighEQ] = FXKindHFDamp;
    paramValue[Mix] = paramValue[Time] = paramValue[LowEQ] = 0.5f;
    paramValue[HighEQ] = 0.75f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

FX_EarlyRef::~FX_EarlyRef() = default;

void FX_EarlyRef::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Time:
        m_base = roomBase(v, sampleRate);
        m_gain = 0.9f - 0.4f * v;
        break;
    case LowEQ: m_kLo = 2000.0f * v / sampleRate; break;
    case HighEQ: m_kHi = cubicCoefficient(10000.0f, 90000.0f, v, sampleRate); break;
    default: break;
    }
}

void FX_EarlyRef::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_EarlyRef::init(float rate)
{
    storeRate(*this, rate);
    m_length = std::max(static_cast<int32_t>(0.2f * sampleRate), 1);
    fxblocks::sizeAndClear(m_buffer, m_length);
    m_write = 0;
    m_input.reset();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

int32_t FX_EarlyRef::sectionDelay(int32_t section) const
{
    static constexpr float kFactors[5] = {0.3747f, 0.2823f, 0.7309f, 1.0f, 0.913f};
    return static_cast<int32_t>(kFactors[section % 5] * m_base);
}

void FX_EarlyRef::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_buffer.empty() || !buffer || frames <= 0)
        return;
    if (tailHasRunOut(silent, frames))
        return;
    int32_t delays[5];
    for (int32_t j = 0; j < 5; ++j)
        delays[j] = sectionDelay(j);
    const float g = m_gain;
    const float gains[5] = {0.83333f * g, 0.83333f * g, g, g, g};
    AllpassChain chain;
    chain.layout(0, delays, gains, 5);
    const float m = paramValue[Mix];
    float* line = m_buffer.data();
    int32_t w = m_write;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float d = m_input.run(frame[0] + frame[1], m_kHi, m_kLo);
        const float B = chain.run(line, m_length, w, d, 0, 3);
        const float C = chain.run(line, m_length, w, B, 3, 4);
        const float D = chain.run(line, m_length, w, B, 4, 5); // writes where the fourth reads
        frame[0] += m * (D - frame[0]);
        frame[1] += m * (C - frame[1]);
        w = down(w, m_length);
    }
    m_write = w;
}

void FX_EarlyRef::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    static const char* const kNames[5] = {"Mix", "", "Time", "Low EQ", "High EQ"};
    putName(index == kEffectName ? "Early Reflections" : nameOf(index, kNames, 5), text);
}

void FX_EarlyRef::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    if (index == Time)
        shortTimeText(paramValue[Time], text);
    else
        FX::getParameterDisplay(index, text);
}

FX_Overheads::FX_Overheads()
{
    for (int32_t i = 0; i < kParameterCount; ++i)
        deriveOver(i);
}

void FX_Overheads::deriveOver(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case LowEQ: m_kLo = 4000.0f * v / sampleRate; break;
    case Diffusion: m_gain = 0.3f * (v + 1.0f); break;
    case RoomSize: m_ratio = 0.4f * v + 0.75f; break;
    case Time: m_base = roomBase(v, sampleRate); break;
    default: derive(index); break;
    }
}

void FX_Overheads::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    deriveOver(index);
}

void FX_Overheads::init(float rate)
{
    storeRate(*this, rate);
    m_length = std::max(static_cast<int32_t>(0.5f * sampleRate), 1);
    fxblocks::sizeAndClear(m_buffer, m_length);
    m_write = 0;
    m_input.reset();
    for (int32_t i = 0; i < kParameterCount; ++i)
        deriveOver(i);
}

int32_t FX_Overheads::overheadDelay(int32_t section) const
{
    const float e = m_base, r = m_ratio;
    const float e1 = e * r;
    const float e2 = e1 * (r - 0.03f);
    const float e3 = e2 * r * (r * 0.807f);
    const float e4 = e3 * r * (r - 0.07f);
    const float d[8] = {e, e1, e2, e2 * r, e3, e3 * r, e4, r * e4};
    return static_cast<int32_t>(d[section & 7]);
}

void FX_Overheads::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_buffer.empty() || !buffer || frames <= 0)
        return;
    if (tailHasRunOut(silent, frames))
        return;
    int32_t delays[8];
    for (int32_t j = 0; j < 8; ++j)
        delays[j] = overheadDelay(j);
    const float g = m_gain;
    const float gains[8] = {g, g, g, g, g, g, g, g};
    AllpassChain chain;
    chain.layout(0, delays, gains, 8);
    const float m = paramValue[Mix];
    float* line = m_buffer.data();
    int32_t w = m_write;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float d = m_input.run(0.5f * (frame[0] + frame[1]), m_kHi, m_kLo);
        const float I = chain.run(line, m_length, w, d, 0, 3);
        const float J = chain.run(line, m_length, w, I, 3, 4);
        const float O = chain.run(line, m_length, w, d, 4, 7);
        const float Q = chain.run(line, m_length, w, O, 7, 8);
        const float S = 0.5f * (Q - I - (J + O));
        frame[0] += m * (Q - I + S - frame[0]);
        frame[1] += m * (J + O - S - frame[1]);
        w = down(w, m_length);
    }
    m_write = w;
}

void FX_Overheads::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    static const char* const kNames[7] = {"Mix", "", "Time", "Low EQ", "High EQ", "Diffusion", "Room Size"};
    putName(index == kEffectName ? "Overheads" : nameOf(index, kNames, 7), text);
}

// ---------------------------------------------------------------------------------------
// FX_Tullverb

namespace {

// Section lengths per chain, in frames at 48 kHz for a size factor of 1.
constexpr float kTullSections[4][6] = {
    {487, 719, 1069, 1567, 2309, 3407},
    {509, 761, 1123, 1657, 2447, 3607},
    {659, 971, 1433, 2113, 3119, 4603},
    {739, 1093, 1613, 2381, 3511, 5179},
};
constexpr float kTullGains[6] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};

} // namespace

FX_Tullverb::FX_Tullverb()
{
    paramKind[Mix] = FXKindMix;
    paramKind[Time] = FXKindRate;
    paramKind[PreDel] = FXKindDepth;
    paramKind[Damping] = FXKindHFDamp;
    paramKind[HighEQ] = FXKindHFDamp;
    paramValue[Mix] = paramValue[Time] = paramValue[PreDel] = paramValue[LowEQ] = 0.5f;
    paramValue[HighEQ] = 0.75f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_hold = 0;
}

FX_Tullverb::~FX_Tullverb() = default;

void FX_Tullverb::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Time: m_feedback = 0.7f * v; break;
    case PreDel: m_preDelay = static_cast<int32_t>(0.25f * sampleRate * v * v); break;
    case Damping: m_kDamp = cubicCoefficient(10000.0f, 90000.0f, v, sampleRate); break;
    case LowEQ: m_kLo = 2000.0f * v / sampleRate; break;
    case HighEQ: m_kHi = cubicCoefficient(10000.0f, 90000.0f, v, sampleRate); break;
    case Size:
        // A moving Size waits until it has rested this long before the rooms change size.
        m_hold = static_cast<int32_t>(0.2f * sampleRate);
        break;
    default: break;
    }
}

void FX_Tullverb::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Tullverb::init(float rate)
{
    storeRate(*this, rate);
    m_length = std::max(static_cast<int32_t>(0.33f * sampleRate), 1);
    fxblocks::sizeAndClear(m_history, 2 * m_length);
    for (auto& chain : m_chains)
        fxblocks::sizeAndClear(chain, m_length);
    m_write = 0;
    m_inputLeft.reset();
    m_inputRight.reset();
    m_f1 = m_f2 = m_e3 = m_e4 = 0.0f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_hold = 0;
    m_ran = false;
}

void FX_Tullverb::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_chains[3].empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        m_hold = 0; // nothing to wait for in silence: the rooms take a new size at once
    if (fxblocks::scanTailBegins(*this, silent, frames, 0))
        return;
    if (m_hold > 0 && m_ran)
        m_hold -= frames;
    else
        m_size = 0.9f * paramValue[Size] + 0.1f;
    m_ran = true;

    const float sigma = m_size * sampleRate;
    AllpassChain chains[4];
    for (int32_t c = 0; c < 4; ++c) {
        int32_t delays[6];
        for (int32_t j = 0; j < 6; ++j)
            delays[j] = static_cast<int32_t>(sigma * (kTullSections[c][j] / 48000.0f));
        chains[c].layout(0, delays, kTullGains, 6);
    }
    const float shape = paramValue[Shape];
    const float late = 2.0f * shape - shape * shape;
    const float early = 1.0f - shape * shape;
    const float m = paramValue[Mix];
    const float f = m_feedback;
    const int32_t L = m_length;
    const int32_t P = std::min(m_preDelay, L - 1);
    float* history = m_history.data();
    float* bufs[4] = {m_chains[0].data(), m_chains[1].data(), m_chains[2].data(), m_chains[3].data()};
    int32_t w = m_write;
    float F1 = m_f1, F2 = m_f2, E3 = m_e3, E4 = m_e4;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        history[2 * w] = frame[0];
        history[2 * w + 1] = frame[1];
        const int32_t at = 2 * wrap(w + P, L);
        const float dL = m_inputLeft.run(history[at] + 1e-8f, m_kHi, m_kLo);
        const float dR = m_inputRight.run(history[at + 1] + 1e-8f, m_kHi, m_kLo);
        const float in[4] = {dL + f * (F1 - F2), dR + f * (E3 - E4), dL - f * (E4 + E3), dR + f * (F1 + F2)};
        float e[4], out[4];
        for (int32_t c = 0; c < 4; ++c) {
            e[c] = chains[c].run(bufs[c], L, w, in[c], 0, 3);
            out[c] = chains[c].run(bufs[c], L, w, e[c], 3, 6);
        }
        F1 += m_kDamp * (out[0] - F1);
        F2 += m_kDamp * (out[1] - F2);
        E3 = out[2];
        E4 = out[3];
        frame[0] += m * ((F1 + E3) * late + (e[0] + e[2]) * early - frame[0]);
        frame[1] += m * ((E4 + F2) * late + (e[1] + e[3]) * early - frame[1]);
        w = down(w, L);
    }
    fxblocks::flush(F1);
    fxblocks::flush(F2);
    m_f1 = F1;
    m_f2 = F2;
    m_e3 = E3;
    m_e4 = E4;
    m_write = w;
    fxblocks::scanTailEnds(*this, silent, buffer, frames, 0);
}

void FX_Tullverb::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    static const char* const kNames[9] = {"Mix",    "",        "Time", "Pre Del", "Damping",
                                          "Low EQ", "High EQ", "Size", "Shape"};
    putName(index == kEffectName ? "Tullverb" : nameOf(index, kNames, 9), text);
}

void FX_Tullverb::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const double v = index >= 0 && index < kParameterCount ? paramValue[index] : 0.0;
    if (index == Time)
        std::snprintf(text, kTextCapacity, "%.1f sec", 30.0 * v * v * v);
    else if (index == PreDel)
        std::snprintf(text, kTextCapacity, "%.1f ms", 250.0 * v * v);
    else
        FX::getParameterDisplay(index, text);
}

// ---------------------------------------------------------------------------------------
// FX_NonLinRev

FX_NonLinRev::FX_NonLinRev()
{
    paramKind[Mix] = FXKindMix;
    paramKind[Time] = FXKindRate;
    paramKind[LowEQ] = FXKindDepth;
    paramKind[HighEQ] = FXKindHFDamp;
    paramValue[Mix] = paramValue[Time] = paramValue[LowEQ] = 0.5f;
    paramValue[HighEQ] = 0.75f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

FX_NonLinRev::~FX_NonLinRev() = default;

void FX_NonLinRev::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Mix:
        m_wet = 0.2f * v * v;
        m_dry = 1.0f - v * v;
        break;
    case Time:
        // The unit counts samples at 44.1 or 48 kHz; lines() stretches it to the stream's rate.
        m_unit = static_cast<int32_t>((0.00017857143f * v + 1.984127e-5f) * Vesk::Z6::voicedRate(sampleRate));
        if (m_unit <= 0)
            m_unit = 1;
        m_lambda = static_cast<int32_t>((0.0229196f * v + 0.0052090003f) * sampleRate);
        m_reinit = true; // a new gate starts from silence at the next block
        break;
    case LowEQ: m_kLo = 2000.0f * v / sampleRate; break;
    case HighEQ: m_kHi = cubicCoefficient(10000.0f, 90000.0f, v, sampleRate); break;
    default: break;
    }
}

void FX_NonLinRev::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_NonLinRev::init(float rate)
{
    storeRate(*this, rate);
    m_diffusionLength = std::max(static_cast<int32_t>(0.5f * sampleRate), 1);
    m_lineLength = std::max(static_cast<int32_t>(sampleRate), 1);
    fxblocks::sizeAndClear(m_diffusion, m_diffusionLength);
    for (auto& line : m_lines)
        fxblocks::sizeAndClear(line, m_lineLength);
    m_diffusionWrite = m_lineWrite = 0;
    m_input.reset();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

FX_NonLinRev::Lines FX_NonLinRev::lines() const
{
    int32_t u = m_unit;
    int32_t w = u;
    if (u >= 6) {
        u &= ~1;
        w = u / 2;
    }
    const int32_t T = 2520 * u;
    Lines l = {{504 * w, 360 * w, 315 * w, 280 * w}, {T, T, T, T}, {}, T};
    // The unit counts samples as voiced at 44.1 and 48 kHz; at any other rate the lines are
    // stretched to take the same time. A line's echoes stop only where the gate's end cancels
    // them, so each line ends after a whole number of its own delays, as many as voiced:
    // within a few frames of the stretched gate. A line that ends early is heard that much
    // later, so that the last echoes of all four still meet at the gate's end, where as
    // voiced they sum to one echo.
    const float stretch = sampleRate / Vesk::Z6::voicedRate(sampleRate);
    if (stretch != 1.0f) {
        l.gate = 0;
        for (int32_t j = 0; j < 4; ++j) {
            const int32_t echoes = T / l.delay[j];
            l.delay[j] = std::max(static_cast<int32_t>(std::lround(static_cast<float>(l.delay[j]) * stretch)), 1);
            l.end[j] = echoes * l.delay[j];
            l.gate = std::max(l.gate, l.end[j]);
        }
    }
    for (int32_t j = 0; j < 4; ++j)
        l.tap[j] = l.delay[j] + l.gate - l.end[j];
    return l;
}

int32_t FX_NonLinRev::gateLength() const { return lines().gate; }

void FX_NonLinRev::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_lines[4].empty() || !buffer || frames <= 0)
        return;
    if (m_reinit) {
        // Same rate, same sizes: this clears, it does not allocate.
        init(sampleRate);
        m_reinit = false;
    }
    if (tailHasRunOut(silent, frames))
        return;
    const int32_t LL = m_lineLength, DL = m_diffusionLength;
    Lines at = lines();
    for (int32_t j = 0; j < 4; ++j) {
        at.end[j] = std::min(at.end[j], LL - 1);
        at.tap[j] = std::min(at.tap[j], LL - 1);
    }
    int32_t dd[4];
    float lam = static_cast<float>(m_lambda);
    for (int32_t j = 0; j < 4; ++j) {
        dd[j] = static_cast<int32_t>(lam);
        lam *= 0.79f;
    }
    static constexpr float kGains[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    AllpassChain chain;
    chain.layout(0, dd, kGains, 4);
    float* diffusion = m_diffusion.data();
    float* lines[5];
    for (int32_t j = 0; j < 5; ++j)
        lines[j] = m_lines[j].data();
    int32_t dw = m_diffusionWrite, lw = m_lineWrite;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float d = m_input.run(frame[0] + frame[1] + 1e-8f, m_kHi, m_kLo);
        const float D = chain.run(diffusion, DL, dw, d);
        dw = down(dw, DL);
        lw = down(lw, LL);
        // Line 0 holds D's history; each line takes the gate's end from it as far back as
        // its own echo train ends, and is heard at its tap (at 44.1 and 48 kHz: T frames
        // back, and where it feeds back).
        float ended[4];
        for (int32_t j = 0; j < 4; ++j)
            ended[j] = lines[0][wrap(lw + at.end[j], LL)];
        lines[0][lw] = D;
        float r[5] = {};
        for (int32_t j = 1; j < 5; ++j) {
            r[j] = lines[j][wrap(lw + at.tap[j - 1], LL)];
            lines[j][lw] = lines[j][wrap(lw + at.delay[j - 1], LL)] + (D - ended[j - 1]);
        }
        frame[0] = (r[4] + r[1] + D - r[2]) * m_wet + frame[0] * m_dry;
        frame[1] = (r[3] + r[1] + D - r[2]) * m_wet + frame[1] * m_dry;
    }
    m_diffusionWrite = dw;
    m_lineWrite = lw;
}

void FX_NonLinRev::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    static const char* const kNames[5] = {"Mix", "", "Time", "Low EQ", "High EQ"};
    putName(index == kEffectName ? "Non-Linear Reverb" : nameOf(index, kNames, 5), text);
}

void FX_NonLinRev::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    if (index == Time)
        std::snprintf(text, kTextCapacity, "%.2f s", static_cast<double>(0.45f * paramValue[Time] + 0.05f));
    else
        FX::getParameterDisplay(index, text);
}

} // namespace organ
