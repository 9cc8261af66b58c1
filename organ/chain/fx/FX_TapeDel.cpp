#include "organ/chain/fx/FX_TapeDel.h"

#include "organ/chain/fx/FX_SlotTexts.h"
#include "organ/voice/TempoDivisions.h"

#include <cmath>
#include <cstdio>

namespace organ {

using fxblocks::down;

namespace {

void putName(const char* name, char* text) { std::snprintf(text, FX::kTextCapacity, "%s", name); }

// "Rnd" / "Alt" style texts of the grain modulations.
const char* sideName(float v, const char* upper, const char* lower) { return v >= 0.5f ? upper : lower; }

} // namespace

// ---------------------------------------------------------------------------------------
// FX_TapeDel

FX_TapeDel::FX_TapeDel()
{
    paramKind[Mix] = FXKindMix;
    paramKind[Sync] = FXKindSync;
    paramKind[Time] = FXKindDelay;
    paramKind[Feedback] = FXKindFeedback;
    paramValue[Mix] = paramValue[Time] = paramValue[Feedback] = 0.5f;
    m_wowMax = sampleRate * 0.0013f;
}

FX_TapeDel::~FX_TapeDel() = default;

void FX_TapeDel::setBase()
{
    const float v = paramValue[Time];
    m_beatsPerCycle = 1.0f / tempoDivisionRate(1.0f - v);
    m_base = m_sync ? m_samplesPerBeat * m_beatsPerCycle : (2.95f * v * v + 0.05f) * sampleRate;
}

void FX_TapeDel::recomputeHeads()
{
    // The heads sit on a copy of the delay halved until it fits the loop.
    const float b = m_length >= 2 ? fxblocks::halveInto(m_base, static_cast<float>(m_length - 1)) : 0.0f;
    for (int32_t h = 0; h < 4; ++h) {
        const int32_t d = static_cast<int32_t>((0.875f * paramValue[Head1 + h] + 0.125f) * b);
        m_heads[h] = std::min(std::max(d, 0), std::max(m_length - 1, 0));
    }
    m_pan = 0.5f - 0.5f * paramValue[Pan34];
    m_volume = 2.0f * paramValue[Vol34] * paramValue[Vol34];
}

void FX_TapeDel::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    switch (index) {
    case Mix: break;
    case Sync:
        m_sync = value > 0.5f;
        setBase();
        recomputeHeads();
        break;
    case Time:
        setBase();
        recomputeHeads();
        break;
    case Feedback: m_feedback = 0.25f * value * value; break;
    case Vintage:
        m_age = value;
        m_kA = 1.0f - std::exp(-5000.0f * value / sampleRate);
        m_kB = 1.0f - std::exp((50000.0f * value - 57000.0f) / sampleRate);
        m_kLevel = 1.0f - std::exp(-std::exp(6.9f * value) / sampleRate);
        m_wowAmount = value * m_wowMax * 0.02f;
        break;
    default: recomputeHeads(); break;
    }
}

void FX_TapeDel::setTempo(float, float quarterNotesPerSample)
{
    m_samplesPerBeat = fxblocks::samplesPerBeat(quarterNotesPerSample, m_samplesPerBeat);
    if (m_sync) {
        m_base = m_samplesPerBeat * m_beatsPerCycle;
        recomputeHeads();
    }
}

void FX_TapeDel::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    m_write = 0;
    m_stateA = m_stateB = 0.0f;
    m_level = 1.0f;
    m_wowWrite = m_wowIndex = 0;
    m_wowFraction = 0.0f;
    m_wowStep = 0.0f;
    fxblocks::sizeAndClear(m_wow, kWowLength + 2);
    m_wowMax = sampleRate * 0.0013f;
    m_length = std::max(static_cast<int32_t>(sampleRate * 3.01f), 2);
    fxblocks::sizeAndClear(m_line, m_length);
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, paramValue[i]);
}

void FX_TapeDel::process(float* buffer, int32_t frames, double, bool* silent)
{
    // Before the first init there is no loop to play.
    if (m_line.empty() || m_wow.empty() || !buffer || frames <= 0)
        return;
    if (fxblocks::scanTailBegins(*this, silent, frames, m_length))
        return;
    const float m = paramValue[Mix];
    const float age = 1.0f + m_age * m_age;
    const float wet = age * m * 0.25f;
    const float dry = 1.0f - m * m;
    const int32_t L = m_length;
    float* line = m_line.data();
    float* wow = m_wow.data();
    int32_t w = m_write;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        const float h1 = line[fxblocks::wrap(w + m_heads[0], L)];
        const float h2 = line[fxblocks::wrap(w + m_heads[1], L)];
        const float h3 = line[fxblocks::wrap(w + m_heads[2], L)];
        const float h4 = line[fxblocks::wrap(w + m_heads[3], L)];
        const float P = h4 + (h3 - h4) * m_pan;
        frame[0] = (h2 + m_volume * P) * wet + xL * dry;
        frame[1] = (h1 + m_volume * (h3 + h4 - P)) * wet + xR * dry;

        // A loud loop pushes the level up, so its own feedback falls: the tape saturates.
        const float q = 3.0f * std::fabs(h3 + h4);
        const float target = q > m_level ? q : 1.0f;
        m_level -= (m_level - target) * m_kLevel;
        const float fb = (h3 + h4) * age * m_feedback / m_level;

        const float u = xL + xR + fb - m_stateA;
        m_stateA += m_kA * u;
        m_stateB += m_kB * (u + fb - m_stateB);

        wow[m_wowWrite] = m_stateB;
        if (--m_wowWrite < 0) {
            m_wowWrite = kWowLength - 1;
            wow[kWowLength] = wow[0];
            const float pos = static_cast<float>(m_wowIndex) + m_wowFraction;
            float aim = (static_cast<float>(m_random.next()) / 16384.0f - 1.0f) * m_wowAmount + pos;
            aim = std::min(std::max(aim, 1.0f), m_wowMax);
            m_wowStep = (aim - pos) / static_cast<float>(kWowLength) - 1.0f;
        }
        m_wowFraction += m_wowStep;
        while (m_wowFraction < 0.0f) {
            m_wowFraction += 1.0f;
            m_wowIndex = m_wowIndex > 0 ? m_wowIndex - 1 : kWowLength - 1;
        }
        while (m_wowFraction >= 1.0f) {
            m_wowFraction -= 1.0f;
            m_wowIndex = m_wowIndex < kWowLength - 1 ? m_wowIndex + 1 : 0;
        }
        line[w] = wow[m_wowIndex] + (wow[m_wowIndex + 1] - wow[m_wowIndex]) * m_wowFraction;
        w = down(w, L);
    }
    m_write = w;
    fxblocks::flush(m_stateA);
    fxblocks::flush(m_stateB);
    fxblocks::scanTailEnds(*this, silent, buffer, frames, m_length);
}

void FX_TapeDel::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    static const char* const kNames[11] = {"Mix",    "Sync",   "Delay",  "Feedback", "Vintage", "Head 1",
                                           "Head 2", "Head 3", "Head 4", "Pan 3+4",  "Vol 3+4"};
    putName(index == kEffectName ? "Tape Delay" : (index >= 0 && index < 11 ? kNames[index] : ""), text);
}

void FX_TapeDel::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const float v = index >= 0 && index < kParameterCount ? paramValue[index] : 0.0f;
    switch (index) {
    case Sync: std::snprintf(text, kTextCapacity, "%s", v > 0.5f ? "ON" : "OFF"); break;
    case Time:
        if (m_sync)
            tempoDivisionName(text, 1.0f - v);
        else
            std::snprintf(text, kTextCapacity, "%.3f s", static_cast<double>(m_base / sampleRate));
        break;
    case Head1:
    case Head2:
    case Head3:
    case Head4: std::snprintf(text, kTextCapacity, "%.1f %%", static_cast<double>(87.5f * v + 12.5f)); break;
    default: FX::getParameterDisplay(index, text); break;
    }
}

// ---------------------------------------------------------------------------------------
// FX_GrainDel

FX_GrainDel::FX_GrainDel()
{
    paramKind[Mix] = FXKindMix;
    paramKind[Sync] = FXKindSync;
    paramKind[Time] = FXKindDelay;
    paramKind[Feedback] = FXKindFeedback;
    paramKind[PM2Rate] = FXKindRate;
    for (int32_t i : {0, 2, 3, 4, 6, 7, 8, 9, 10})
        paramValue[i] = 0.5f;
    paramValue[Pitch] = 0.75f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, paramValue[i]);
}

FX_GrainDel::~FX_GrainDel() = default;

void FX_GrainDel::setDelay()
{
    const float v = paramValue[Time];
    if (paramValue[Sync] > 0.5f)
        m_delay = fxblocks::halveInto(m_secondsPerBeat / tempoDivisionRate(1.0f - v), 1.0f);
    else
        m_delay = 0.999f * v * v + 0.001f;
}

void FX_GrainDel::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    switch (index) {
    case Sync:
    case Time: setDelay(); break;
    case Feedback: m_feedback = 0.999f * value; break;
    case PM2Rate: {
        m_lfoStep = std::exp(5.991464f * value - 2.995732f) / sampleRate;
        const float u = 1.0f - value;
        m_envelopeCoefficient = 1.0f - std::exp((-10.0f - 5000.0f * u * u) / sampleRate);
        break;
    }
    default: break;
    }
}

void FX_GrainDel::setTempo(float beatsPerMinute, float)
{
    if (beatsPerMinute > 0.0f && std::isfinite(beatsPerMinute))
        m_secondsPerBeat = 60.0f / beatsPerMinute;
    setDelay();
}

void FX_GrainDel::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    m_alternate = false;
    m_write = 0;
    m_a = GrainHead();
    m_b = GrainHead();
    m_fade = m_fadeStep = -1.0f; // a grain starts at the first frame
    m_highLeft = m_highRight = 0.0f;
    m_lfoPhase = m_envelope = 0.0f;
    m_highCoefficient = 20.0f / sampleRate;
    m_length = std::max(static_cast<int32_t>(sampleRate * 3.0f), 2);
    fxblocks::sizeAndClear(m_line, m_length + 4);
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, paramValue[i]);
}

float FX_GrainDel::read(float position) const
{
    const float L = static_cast<float>(m_length);
    if (!(position >= 0.0f) || position >= 4.0f * L)
        position = std::fmod(std::fabs(position), L);
    int32_t i = static_cast<int32_t>(position);
    const float f = position - static_cast<float>(i);
    while (i >= m_length)
        i -= m_length;
    return m_line[static_cast<size_t>(i)] + (m_line[static_cast<size_t>(i) + 1] - m_line[static_cast<size_t>(i)]) * f;
}

void FX_GrainDel::startGrain()
{
    m_fade = 1.0f;
    const float g = paramValue[Grain];
    const bool linked = m_link != nullptr;
    if (g < 0.01f && linked) {
        // One period of the held note per grain; with no note the length stays.
        const float n = *m_link;
        if (n > -9.0f && std::isfinite(n))
            m_fadeStep = -16.351599f * std::exp(n) / sampleRate;
    } else {
        m_fadeStep = -999.99994f / (std::exp(4.60517f * g + 0.69315f) * sampleRate);
    }
    m_b = m_a;
    m_alternate = !m_alternate;
    const float flag = m_alternate ? 1.0f : 0.0f;
    auto choice = [&](int32_t slot) {
        return paramValue[slot] > 0.5f ? static_cast<float>(m_random.next()) / 32768.0f : flag;
    };

    const float o = paramValue[PitMod1] - 0.5f;
    float step = 2.0f - (8.0f * o * o * (choice(PitMod1) - 0.5f) + 4.0f * paramValue[Pitch]);
    const float q = paramValue[PitMod2] - 0.5f;
    // The LFO phase (0..1) is taken as the angle in radians as it stands.
    const float mod = q > 0.0f ? std::sin(m_lfoPhase) : 2.0f * m_envelope;
    step -= 4.0f * q * q * mod;
    step = std::min(std::max(step, -2.0f), 2.0f);
    m_a.step = step;

    const float d = paramValue[DelMod] - 0.5f;
    float D = (1.996f * d * d * choice(DelMod) + m_delay) * sampleRate;
    if (m_fadeStep != 0.0f && D + step / m_fadeStep < 0.0f)
        D = -step / m_fadeStep; // a forward-running grain may not pass the writer
    // Long key-tracked grains can start further back than the line; keep the start inside it.
    D = std::fmod(std::max(D, 0.0f), static_cast<float>(m_length));
    m_a.position = static_cast<float>(m_write) + D;

    const float e = paramValue[PanMod] - 0.5f;
    m_a.pan = 2.0f * e * (choice(PanMod) - 0.5f) + 0.5f;
}

void FX_GrainDel::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_line.empty() || !buffer || frames <= 0)
        return;
    if (fxblocks::scanTailBegins(*this, silent, frames, m_length))
        return;
    const float m = paramValue[Mix];
    const float wet = 2.0f * m - m * m;
    const float dry = 1.0f - m * m;
    const int32_t L = m_length;
    const float Lf = static_cast<float>(L);
    float* line = m_line.data();
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        m_envelope += m_envelopeCoefficient * (std::fabs(xL + xR) - m_envelope);
        m_lfoPhase += m_lfoStep;
        m_lfoPhase -= std::floor(m_lfoPhase);
        m_fade += m_fadeStep;
        if (m_fade <= 0.0f)
            startGrain();

        const float c2 = m_fade * m_fade;
        const float sa = read(m_a.position) * (1.0f - c2) * wet;
        const float sb = read(m_b.position) * c2 * wet;
        const float right = sa * m_a.pan + sb * m_b.pan;
        const float left = sa * (1.0f - m_a.pan) + sb * (1.0f - m_b.pan);
        for (GrainHead* g : {&m_a, &m_b}) {
            g->position += g->step;
            if (g->position < 0.0f)
                g->position += Lf;
        }

        const float hL = left - m_highLeft;
        m_highLeft += m_highCoefficient * hL;
        const float hR = right - m_highRight;
        m_highRight += m_highCoefficient * hR;

        line[m_write] = (hL + hR) * m_feedback + xL + xR;
        if (m_write == 0) {
            line[L] = line[0];
            m_write = L - 1;
        } else {
            --m_write;
        }
        frame[0] = xL * dry + hL;
        frame[1] = xR * dry + hR;
    }
    if (m_envelope < 1e-8f)
        m_envelope = 0.0f;
    fxblocks::flush(m_highLeft);
    fxblocks::flush(m_highRight);
    fxblocks::scanTailEnds(*this, silent, buffer, frames, m_length);
}

void FX_GrainDel::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    static const char* const kNames[11] = {"Mix",      "Sync",     "Delay",    "Feedback", "Grain",  "Pitch",
                                           "Pit Mod1", "Pit Mod2", "PM2 Rate", "Del Mod",  "Pan Mod"};
    putName(index == kEffectName ? "Grain Delay" : (index >= 0 && index < 11 ? kNames[index] : ""), text);
}

void FX_GrainDel::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const float v = index >= 0 && index < kParameterCount ? paramValue[index] : 0.0f;
    const double dv = v;
    switch (index) {
    case Time:
        if (paramValue[Sync] > 0.5f)
            tempoDivisionName(text, 1.0f - v);
        else
            std::snprintf(text, kTextCapacity, "%.0f ms", 1000.0 * static_cast<double>(m_delay));
        break;
    case Grain:
        if (v < 0.01f && m_link)
            std::snprintf(text, kTextCapacity, "Keytrack");
        else
            std::snprintf(text, kTextCapacity, "%.1f ms", std::exp(4.60517 * dv + 0.69315));
        break;
    case Pitch: fxtext::print(text, "%+.1f %%", 400.0 * dv - 200.0); break;
    case PitMod1:
        std::snprintf(text, kTextCapacity, "%s %.1f%%", sideName(v, "Rnd", "Alt"), 400.0 * (dv - 0.5) * (dv - 0.5));
        break;
    case PitMod2:
        std::snprintf(text, kTextCapacity, "%s %.1f%%", sideName(v, "LFO", "Env"), 400.0 * (dv - 0.5) * (dv - 0.5));
        break;
    case DelMod:
        std::snprintf(text, kTextCapacity, "%s %.1fms", sideName(v, "Rnd", "Alt"), 1996.0 * (dv - 0.5) * (dv - 0.5));
        break;
    case PanMod:
        std::snprintf(text, kTextCapacity, "%s %.1f%%", sideName(v, "Rnd", "Alt"), std::fabs(200.0 * dv - 100.0));
        break;
    default: FX::getParameterDisplay(index, text); break;
    }
}

} // namespace organ
