#include "organ/chain/fx/FX_PhaserFlanger.h"

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SlotTexts.h"
#include "organ/voice/TempoDivisions.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace organ {

namespace {

constexpr float kTwoPi = 6.2831855f;

// First-order allpass (c + z^-1) / (1 + c z^-1) on state s.
inline float allpass(float x, float c, float& s)
{
    const float y = c * x + s;
    s = x - c * y;
    return y;
}

// Centre of the sweep before division by the rate: 500 Hz .. about 26 kHz.
inline float phaserCentre(float v) { return 25672.375f * v * v * v + 500.0f; }

const char* const kPhaserNames[FX::kParameterCount] = {"Mix",    "", "Rate", "Depth", "Feedback", "Stereo",
                                                       "Center", "", "",     "",      "",         ""};
const char* const kDeepNames[FX::kParameterCount] = {"Mix",     "",         "Rate", "Depth", "Feedback", "Center",
                                                     "Env Mod", "Env Rate", "",     "",      "",         ""};
const char* const kFlangerNames[FX::kParameterCount] = {"Mix", "", "Rate", "Depth", "Feedback", "Pre Del",
                                                        "",    "", "",     "",      "",         ""};
const char* const kStepNames[FX::kParameterCount] = {"Mix",       "Sync",       "Rate", "Depth", "Feedback", "Pre Del",
                                                     "Step Rate", "Step Depth", "",     "",      "",         ""};

} // namespace

// ---------------------------------------------------------------------------------------
// Phaser

FX_Phaser::FX_Phaser()
{
    paramKind[Mix] = FXKindMix;
    paramKind[Rate] = FXKindRate;
    paramKind[Depth] = FXKindDepth;
    paramKind[Feedback] = FXKindFeedback;
    paramKind[Stereo] = FXKindPhase;
    for (int32_t i : std::initializer_list<int32_t>{Mix, Rate, Depth, Stereo, Center})
        paramValue[i] = 0.5f;
}

void FX_Phaser::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Mix:
        m_wet = 2.0f * v - v * v;
        m_dry = 1.0f - v * v;
        break;
    case RateAlias:
    case Rate: m_phaseStep = 64.0f * fxtext::modulationRate(v) / sampleRate; break;
    case Depth: m_depth = 25600.0f * v * v / sampleRate; break;
    case Feedback: m_feedback = 0.97f * v; break;
    case Stereo: m_stereo = 2.0f * v; break;
    case Center: m_centre = phaserCentre(v) / sampleRate - 1.0f; break;
    default: break;
    }
}

void FX_Phaser::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Phaser::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    m_countdown = 1;
    m_phase = 0.0f;
    for (int32_t c = 0; c < 2; ++c) {
        m_coefficient[c] = m_coefficientStep[c] = m_last[c] = 0.0f;
        std::fill(std::begin(m_stage[c]), std::end(m_stage[c]), 0.0f);
    }
    for (int32_t i = 0; i <= 6; ++i)
        derive(i);
}

void FX_Phaser::controlStep()
{
    m_phase += m_phaseStep;
    if (m_phase > 1.0f)
        m_phase -= 2.0f;
    float right = m_phase + m_stereo;
    if (right > 1.0f)
        right -= 2.0f;
    // Centre and depth are frequencies over the rate: below about 26 kHz the sweep would
    // reach past the allpass's stable range.
    const float targetL = fxblocks::stableAllpassCoefficient(m_phase * m_phase * m_depth + m_centre);
    const float targetR = fxblocks::stableAllpassCoefficient(right * right * m_depth + m_centre);
    m_coefficientStep[0] = (targetL - m_coefficient[0]) / 32.0f;
    m_coefficientStep[1] = (targetR - m_coefficient[1]) / 32.0f;
}

float FX_Phaser::runChannel(int32_t channel, float input)
{
    const float c = m_coefficient[channel] += m_coefficientStep[channel];
    float x = input + m_feedback * m_last[channel];
    for (float& s : m_stage[channel])
        x = allpass(x, c, s);
    m_last[channel] = x;
    return input * m_dry + x * m_wet;
}

void FX_Phaser::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames))
        return;
    for (int32_t k = 0; k < frames; ++k) {
        if (--m_countdown <= 0) {
            m_countdown = 32;
            controlStep();
        }
        float* frame = buffer + 2 * k;
        frame[0] = runChannel(0, frame[0]);
        frame[1] = runChannel(1, frame[1]);
    }
}

void FX_Phaser::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, m_label, kPhaserNames);
}

// ---------------------------------------------------------------------------------------
// Bi-Phaser

FX_BiPhaser::FX_BiPhaser() { m_label = "Bi-Phaser"; }

void FX_BiPhaser::init(float rate)
{
    FX_Phaser::init(rate);
    for (auto& chain : m_second)
        std::fill(std::begin(chain), std::end(chain), 0.0f);
}

void FX_BiPhaser::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames))
        return;
    for (int32_t k = 0; k < frames; ++k) {
        if (--m_countdown <= 0) {
            m_countdown = 32;
            controlStep();
        }
        float* frame = buffer + 2 * k;
        for (int32_t c = 0; c < 2; ++c) {
            const float g = runChannel(c, frame[c]);
            float y = g;
            for (float& s : m_second[c])
                y = allpass(y, m_coefficient[c], s);
            frame[c] = g * m_dry + y * m_wet;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Deep Phaser

FX_DeepPhaser::FX_DeepPhaser()
{
    paramKind[Mix] = FXKindMix;
    paramKind[Rate] = FXKindRate;
    paramKind[Depth] = FXKindDepth;
    paramKind[Feedback] = FXKindFeedback;
    paramKind[Center] = FXKindPhase;
    for (int32_t i : std::initializer_list<int32_t>{Mix, Rate, Depth, Center, EnvMod})
        paramValue[i] = 0.5f;
}

void FX_DeepPhaser::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Mix:
        m_wet = v - 0.5f * v * v;
        m_dry = 1.0f - v * v;
        break;
    case RateAlias:
    case Rate: m_phaseStep = 64.0f * fxtext::modulationRate(v) / sampleRate; break;
    case Depth: m_depth = 25600.0f * v * v / sampleRate; break;
    case Feedback: m_feedback = 0.8f * v; break;
    case Center: m_centre = phaserCentre(v) / sampleRate - 1.0f; break;
    case EnvMod: m_envAmount = v - 0.5f; break;
    case EnvRate: {
        const float u = 1.0f - v;
        m_envCoefficient = 1.0f - std::exp((-10.0f - 5000.0f * u * u) / sampleRate);
        break;
    }
    default: break;
    }
}

void FX_DeepPhaser::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_DeepPhaser::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    m_countdown = 1;
    m_phase = 0.0f;
    m_c1 = m_c2 = m_c1Step = m_c2Step = 0.0f;
    std::fill(std::begin(m_stage), std::end(m_stage), 0.0f);
    m_rightStage = m_last = m_energy = m_envelope = 0.0f;
    m_offset = 1.0f;
    m_top = 20000.0f / sampleRate;
    for (int32_t i = 0; i <= 7; ++i)
        derive(i);
}

void FX_DeepPhaser::controlStep()
{
    m_phase += m_phaseStep;
    if (m_phase > 1.0f)
        m_phase -= 2.0f;
    m_envelope += m_envCoefficient * (m_energy - m_envelope);
    m_energy = 0.0f;
    const float t = m_phase * m_phase * m_depth + m_centre;
    const float r = m_envAmount;
    // The sweep and the envelope's top are frequencies over the rate: at low rates they
    // would reach past the allpass's stable range.
    const float target1 = fxblocks::stableAllpassCoefficient(r >= 0.0f ? std::exp(-m_envelope * r) * (t - m_top) + m_top
                                                                       : std::exp(m_envelope * r) * (t + 1.0f) - 1.0f);
    float p2 = m_phase + m_offset;
    if (p2 > 1.0f)
        p2 -= 2.0f;
    const float target2 = fxblocks::stableAllpassCoefficient(p2 * p2 * m_depth + m_centre);
    m_c1Step = (target1 - m_c1) / 32.0f;
    m_c2Step = (target2 - m_c2) / 32.0f;
}

void FX_DeepPhaser::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames))
        return;
    for (int32_t k = 0; k < frames; ++k) {
        if (--m_countdown <= 0) {
            m_countdown = 32;
            controlStep();
        }
        m_c1 += m_c1Step;
        m_c2 += m_c2Step;
        float* frame = buffer + 2 * k;
        const float inL = frame[0];
        const float inR = frame[1];
        const float x = inL + inR;
        m_energy += std::fabs(x);
        float y = x - m_feedback * m_last;
        for (int32_t s = 0; s < kStages - 1; ++s)
            y = allpass(y, m_c1, m_stage[s]);
        const float yR = allpass(y, m_c2, m_rightStage);
        const float yL = allpass(y, m_c1, m_stage[kStages - 1]);
        m_last = yL;
        frame[0] = inL * m_dry + yL * m_wet;
        frame[1] = inR * m_dry + yR * m_wet;
    }
}

void FX_DeepPhaser::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Deep Phaser", kDeepNames);
}

void FX_DeepPhaser::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    if (index == EnvMod)
        fxtext::print(text, "%.0f %%", 200.0 * paramValue[EnvMod] - 100.0);
    else
        FX::getParameterDisplay(index, text);
}

// ---------------------------------------------------------------------------------------
// Flanger

FX_Flanger::FX_Flanger()
{
    paramKind[Mix] = FXKindMix;
    paramKind[Rate] = FXKindRate;
    paramKind[Depth] = FXKindDepth;
    paramKind[Feedback] = FXKindFeedback;
    for (int32_t i : std::initializer_list<int32_t>{Mix, Rate, Depth, PreDel})
        paramValue[i] = 0.5f;
    paramValue[Feedback] = 0.75f;
}

void FX_Flanger::resetLine(float seconds, int32_t guards)
{
    const int32_t length = 2 * std::max(static_cast<int32_t>(sampleRate * seconds), 1);
    if (length != m_lineLength || m_line.empty()) {
        m_line.assign(static_cast<size_t>(length + guards), 0.0f);
        m_lineLength = length;
    } else {
        std::fill(m_line.begin(), m_line.end(), 0.0f);
    }
    m_write = m_read = 1;
    m_countdown = 1;
    m_phase = 0.0f;
    m_lastLeft = m_lastRight = m_fraction = m_readStep = 0.0f;
}

void FX_Flanger::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Mix:
        m_wet = (2.0f * v - v * v) * 0.5f;
        m_dry = 1.0f - v * v;
        break;
    case RateAlias:
    case Rate: m_phaseStep = 1608.4955f * fxtext::modulationRate(v) / sampleRate; break;
    case Depth: m_depth = 0.012f * sampleRate * v; break;
    case Feedback: m_feedback = -0.95f * v; break;
    case PreDel: m_base = 0.012f * sampleRate * v; break;
    default: break;
    }
}

void FX_Flanger::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Flanger::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    resetLine(0.025f, 2);
    for (int32_t i = 0; i <= 5; ++i)
        derive(i);
}

void FX_Flanger::writeFrame(float left, float right)
{
    float* line = m_line.data();
    line[m_write] = m_feedback * m_lastLeft + left + 1e-8f;
    line[m_write - 1] = m_feedback * m_lastRight + right + 1e-8f;
    m_write -= 2;
    if (m_write < 0) {
        line[m_lineLength] = line[0];
        line[m_lineLength + 1] = line[1];
        m_write = m_lineLength - 1;
    }
}

void FX_Flanger::readFrame(int32_t r, float& left, float& right) const
{
    const float* line = m_line.data();
    left = line[r] + (line[r + 2] - line[r]) * m_fraction;
    right = line[r - 1] + (line[r + 1] - line[r - 1]) * m_fraction;
}

void FX_Flanger::retarget(float delayFrames, int32_t period)
{
    int32_t distance = m_read - m_write;
    if (distance < 0)
        distance += m_lineLength;
    const int32_t distanceFrames = distance / 2; // the line holds frames of two samples
    const float d = static_cast<float>(distanceFrames);
    m_readStep = std::min((delayFrames - m_fraction - d) / static_cast<float>(period) - 1.0f, 0.0f);
}

void FX_Flanger::advanceRead()
{
    m_fraction += m_readStep;
    while (m_fraction < 0.0f) {
        m_fraction += 1.0f;
        m_read -= 2;
        if (m_read < 0)
            m_read = m_lineLength - 1;
    }
}

void FX_Flanger::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_line.empty())
        return;
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames))
        return;
    for (int32_t k = 0; k < frames; ++k) {
        if (--m_countdown <= 0) {
            m_countdown = 256;
            m_phase += m_phaseStep;
            if (m_phase > kTwoPi)
                m_phase -= kTwoPi;
            retarget(std::fabs(std::sin(m_phase) * m_depth + m_base), 256);
        }
        float* frame = buffer + 2 * k;
        const float inL = frame[0];
        const float inR = frame[1];
        writeFrame(inL, inR);
        readFrame(m_read, m_lastLeft, m_lastRight);
        frame[0] = inL * m_dry - m_lastLeft * m_wet;
        frame[1] = inR * m_dry - m_lastRight * m_wet;
        advanceRead();
    }
}

void FX_Flanger::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Flanger", kFlangerNames);
}

void FX_Flanger::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    if (index == Depth || index == PreDel)
        fxtext::print(text, "%.2f ms", 12.0 * paramValue[index]);
    else
        FX::getParameterDisplay(index, text);
}

// ---------------------------------------------------------------------------------------
// Step Flanger

FX_StepFlange::FX_StepFlange()
{
    paramKind[Sync] = FXKindSync;
    paramKind[StepRate] = FXKindRate;
    paramKind[StepDepth] = FXKindMix;
}

void FX_StepFlange::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Mix:
        m_wet = (2.0f * v - v * v) * 0.5f;
        m_dry = 1.0f - v * v;
        break;
    case Rate: m_sweepStep = 256.0f * fxtext::modulationRate(v) / sampleRate; break;
    case Depth: m_depth = 0.004f * sampleRate * v; break;
    case Feedback: m_feedback = -0.95f * v; break;
    case PreDel: m_base = 0.004f * sampleRate * v; break;
    case Sync:
    case StepRate:
        m_sync = paramValue[Sync] > 0.5f;
        m_stepPhaseStep = 64.0f * fxtext::modulationRate(paramValue[StepRate]) / sampleRate;
        m_syncedRate = tempoDivisionRate(0.75f * paramValue[StepRate] + 0.25f);
        break;
    case StepDepth: m_stepDepth = 2.0f * v - v * v; break;
    default: break;
    }
}

void FX_StepFlange::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_StepFlange::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    resetLine(0.012f, 4);
    m_sweep = m_stepPhase = 0.0f;
    m_offset = m_previousOffset = 0;
    m_crossfade = m_crossfadeStep = 0.0f;
    for (int32_t i = 0; i <= 7; ++i)
        derive(i);
}

void FX_StepFlange::process(float* buffer, int32_t frames, double songPosition, bool* silent)
{
    if (m_line.empty())
        return;
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames))
        return;
    if (m_sync && std::isfinite(songPosition)) {
        const double cycles = static_cast<double>(m_syncedRate) * songPosition;
        const float q = static_cast<float>(cycles - std::floor(cycles));
        m_stepPhase = m_stepPhase - q > 0.9f ? q + 1.0f : q;
    }
    const int32_t last = m_lineLength - 1;
    for (int32_t k = 0; k < frames; ++k) {
        if (--m_countdown <= 0) {
            m_countdown = 64;
            m_sweep += m_sweepStep;
            if (m_sweep > 4.0f)
                m_sweep -= 4.0f;
            const float tri = m_sweep > 2.0f ? 4.0f - m_sweep : m_sweep;
            const float e = std::fabs((tri - 1.0f) * m_depth + m_base);
            m_stepPhase += m_stepPhaseStep;
            if (m_stepPhase > 1.0f) {
                m_previousOffset = m_offset;
                m_crossfade = 1.0f;
                m_crossfadeStep = 1.0f / 64.0f;
                m_stepPhase -= 1.0f;
                m_offset = 2 * static_cast<int32_t>(e * m_stepDepth);
            }
            retarget(e - e * m_stepDepth, 64);
        }
        float* frame = buffer + 2 * k;
        const float inL = frame[0];
        const float inR = frame[1];
        writeFrame(inL, inR);
        int32_t i = m_read + m_offset;
        if (i > last)
            i -= m_lineLength;
        float left, right;
        readFrame(i, left, right);
        if (m_crossfade > 0.0f) {
            m_crossfade -= m_crossfadeStep;
            if (m_crossfade < 0.0f)
                m_crossfade = m_crossfadeStep = 0.0f;
            int32_t j = m_read + m_previousOffset;
            if (j > last)
                j -= m_lineLength;
            float pL, pR;
            readFrame(j, pL, pR);
            left += (pL - left) * m_crossfade;
            right += (pR - right) * m_crossfade;
        }
        m_lastLeft = left;
        m_lastRight = right;
        frame[0] = inL * m_dry - left * m_wet;
        frame[1] = inR * m_dry - right * m_wet;
        advanceRead();
    }
}

void FX_StepFlange::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Step Flanger", kStepNames);
}

void FX_StepFlange::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const float v = index >= 0 && index < kParameterCount ? paramValue[index] : 0.0f;
    switch (index) {
    case Depth:
    case PreDel: fxtext::print(text, "%.2f ms", 4.0 * v); break;
    case StepRate:
        if (m_sync)
            tempoDivisionName(text, 0.75f * v + 0.25f);
        else
            fxtext::print(text, "%.2f Hz", static_cast<double>(fxtext::modulationRate(v)));
        break;
    default: FX_Flanger::getParameterDisplay(index, text); break;
    }
}

} // namespace organ
