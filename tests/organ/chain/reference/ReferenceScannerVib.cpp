/*
 * Delays a stereo signal through a line whose read position steps up and down a table of taps,
 * giving vibrato, or chorus when part of the input is mixed back in. The line holds interleaved
 * samples and is written backwards, so older frames lie above the write index. setParameter
 * derives its values at once, but a new mode is only a target that process takes up after fading
 * the wet path down. init has to come before process, which leaves the buffer untouched while
 * there is no line.
 */
#include "organ/chain/reference/ReferenceScannerVib.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace chainref {

using namespace organ;

namespace {

// Tap delays in table units, by depth row; row 0 serves the off mode while its wet path
// fades out, reading at delay 0.
constexpr float kTaps[4][ReferenceScannerVib::kTapCount] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8},
    {0, 1, 2, 4, 6, 8, 9, 10, 12},
    {0, 3.4f, 3, 7.8f, 9.6f, 12, 13, 14, 15},
};

const char* const kModeNames[7] = {"V3", "V2", "V1", "OFF", "C1", "C2", "C3"};

int32_t modeStep(float v)
{
    // The factor 6.9 spreads the seven modes over 0..1: 0.5 gives 3.45, so step 3, OFF. The
    // negated test also sends NaN to step 0.
    const float scaled = 6.9f * v;
    if (!(scaled > 0.0f))
        return 0;
    return std::min(static_cast<int32_t>(scaled), 6);
}

float scanRateOf(float v) { return 6.86667f * std::exp(1.386f * v - 0.693f); }

// Below this the off mode's fading wet path is taken as gone: -80 dB.
constexpr float kWetGone = 1e-4f;

} // namespace

ReferenceScannerVib::ReferenceScannerVib()
{
    paramKind[Mode] = FXKindMix;
    paramKind[Rate] = FXKindRate;
    paramKind[Depth] = FXKindDepth;
    paramValue[Mode] = 0.5f;
    paramValue[Rate] = 0.5f;
    paramValue[Depth] = 0.5f;
    paramValue[AmpMod] = 0.5f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_currentMode = m_targetMode;
}

ReferenceScannerVib::~ReferenceScannerVib() = default;

void ReferenceScannerVib::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    // Negative is vibrato, 0 off and positive chorus; the magnitude picks the row of kTaps, so V2
    // and C2 share their delays.
    case Mode: m_targetMode = modeStep(v) - 3; break;
    case Rate:
        m_scanRate = scanRateOf(v);
        // A scan has 16 steps and the phase runs 0..1 once per step: at 6.87 Hz and 44100 a step
        // lasts about 401 samples.
        m_phaseIncrement = 16.0f * m_scanRate / sampleRate;
        break;
    // Frames per table unit: Depth 0.5 at 44100 gives 2.73, so the 8 units of row 1 become 21
    // whole frames.
    case Depth: m_depthScale = sampleRate * 0.000124f * v; break;
    // From 1 to 8: the crossfade to a new tap takes up 1 / m_grit of a step.
    case Grit: m_grit = 7.0f * v * v + 1.0f; break;
    case AmpMod: m_ampMod = 0.054f * v; break;
    default: break;
    }
}

void ReferenceScannerVib::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    paramValue[index] = value;
    derive(index);
}

void ReferenceScannerVib::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    // Indices point at the left sample of a frame, with the right one just below. They must stay
    // odd, which is why they start at 1 and move by 2.
    m_writeIndex = m_readIndex = m_previousReadIndex = 1;
    m_step = 1;
    m_phase = 0.0f;
    m_lowLeft = m_lowRight = 0.0f;
    m_lowCoefficient = 8800.0f / sampleRate;

    const int32_t frames = std::max(static_cast<int32_t>(0.01f * sampleRate), 1);
    tailLength = frames;
    if (2 * frames != m_lineLength) {
        m_line.assign(static_cast<size_t>(2 * frames + 2), 0.0f);
        m_lineLength = 2 * frames;
    } else {
        std::fill(m_line.begin(), m_line.end(), 0.0f);
    }
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_currentMode = m_targetMode;
    // Off starts silent in its wet path rather than fading out a wet path it never had.
    m_wet = m_currentMode != 0 ? 1.0f : 0.0f;
    // Start on the tap of the current scan step, so the wet path sounds at once rather than
    // only after the first step (1/16 of a scan).
    takeTap(m_step <= 8 ? m_step : 16 - m_step);
    m_previousReadIndex = m_readIndex;
    m_previousTapGain = m_tapGain;
}

void ReferenceScannerVib::takeTap(int32_t tap)
{
    const int32_t row = std::min(std::abs(m_currentMode), 3);
    const float u = kTaps[row][tap];
    m_tapGain = 1.0f - u * m_ampMod;
    // Within the line whatever Depth holds.
    const float frames = u * m_depthScale;
    // Half the line is its length in frames, so the cap keeps 2 * delay short of a full turn and
    // one subtraction is enough to wrap. With 882 floats, write index 881 and delay 21, 923 wraps
    // to 41.
    const int32_t delay = frames > 0.0f ? std::min(static_cast<int32_t>(frames), m_lineLength / 2 - 1) : 0;
    int32_t index = m_writeIndex + 2 * delay;
    if (index >= m_lineLength)
        index -= m_lineLength;
    m_readIndex = index;
}

void ReferenceScannerVib::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (frames <= 0)
        return;
    // Mode fade: the wet weight falls below 1 % before the new mode takes over, then rises.
    float aim = m_targetMode != 0 ? 1.0f : 0.0f;
    if (m_currentMode == m_targetMode) {
        if (m_wet > 0.99f)
            m_wet = 1.0f;
        else if (aim == 0.0f && m_wet < kWetGone)
            m_wet = 0.0f; // off is exact once the fade has gone this far
    } else if (m_wet >= 0.01f) {
        // Aims just above zero while the old mode fades out. Coming from off the wet weight is
        // already below 0.01, so the new mode is taken up at once.
        aim = 1e-8f;
    } else {
        m_currentMode = m_targetMode;
    }
    float wetStep = 0.0f;
    // Short blocks cover 0.001 of the gap per sample: 256 frames take the weight from 1 to 0.744.
    // From 1000 frames on that step would overshoot, so the gap is spread over the block.
    if (m_wet != aim)
        wetStep = frames >= 1000 ? (aim - m_wet) / static_cast<float>(frames) : (aim - m_wet) * 0.001f;

    if (m_line.empty() || !buffer) {
        m_lowLeft = m_lowRight = 0.0f;
        return;
    }
    if (tailHasRunOut(silent, frames))
        return;

    const int32_t m = m_currentMode;
    const float dryFactor = m > 0 ? 1.875f : 0.0f;
    const float wetFactor = m > 0 ? 0.45f + 0.08f * static_cast<float>(m) : 1.3f;
    float* line = m_line.data();
    const int32_t last = m_lineLength - 1;
    float g = m_wet;

    for (int32_t k = 0; k < frames; ++k) {
        m_phase += m_phaseIncrement;
        if (m_phase > 1.0f) {
            m_phase -= 1.0f;
            m_step = (m_step + 1) & 15;
            // The old tap must be saved before takeTap replaces it, as the crossfade starts from
            // there. Both taps then move with the write index, so each keeps its delay.
            m_previousReadIndex = m_readIndex;
            m_previousTapGain = m_tapGain;
            takeTap(m_step <= 8 ? m_step : 16 - m_step);
        }
        const float x = m_phase * m_grit;
        // Smooth from 0 to 1 with level ends, then held: at m_grit 4 the new tap has taken over
        // fully at phase 0.25.
        const float o = x > 1.0f ? 1.0f : (3.0f - 2.0f * x) * x * x;

        float* frame = buffer + 2 * k;
        const float inL = frame[0];
        const float inR = frame[1];
        // Written before the taps are read, so a delay of 0 returns the current sample.
        line[m_writeIndex] = inL;
        line[m_writeIndex - 1] = inR;

        m_lowLeft += ((inL + 1e-8f) - m_lowLeft) * m_lowCoefficient;
        m_lowRight += ((inR + 1e-8f) - m_lowRight) * m_lowCoefficient;

        const float pL = line[m_previousReadIndex];
        const float pR = line[m_previousReadIndex - 1];
        float wL = pL + (line[m_readIndex] - pL) * o;
        float wR = pR + (line[m_readIndex - 1] - pR) * o;
        if (std::fabs(wL) > 10.0f)
            wL = 0.0f;
        if (std::fabs(wR) > 10.0f)
            wR = 0.0f;

        const float t = ((m_tapGain - m_previousTapGain) * o + m_previousTapGain) * wetFactor;
        // At g = 0 the input comes back unchanged. In chorus the dry part loses 0.68 of its lows,
        // leaving 0.32 * 1.875 = 0.6 of a steady level and more of the treble.
        frame[0] = ((inL - 0.68f * m_lowLeft) * dryFactor + wL * t - inL) * g + inL;
        frame[1] = ((inR - 0.68f * m_lowRight) * dryFactor + wR * t - inR) * g + inR;
        g += wetStep;

        // From index 1 the step down wraps to the last left sample, which is odd because the line
        // length is even.
        m_writeIndex = m_writeIndex >= 2 ? m_writeIndex - 2 : last;
        m_readIndex = m_readIndex >= 2 ? m_readIndex - 2 : last;
        m_previousReadIndex = m_previousReadIndex >= 2 ? m_previousReadIndex - 2 : last;
    }
    m_wet = g;
    if (std::fabs(m_lowLeft) < 1e-8f)
        m_lowLeft = 0.0f;
    if (std::fabs(m_lowRight) < 1e-8f)
        m_lowRight = 0.0f;
}

void ReferenceScannerVib::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    const char* name = "";
    switch (index) {
    case kEffectName: name = "Scanner Vibrato"; break;
    case Mode: name = "Mode"; break;
    case Rate: name = "Rate"; break;
    case Depth: name = "Depth"; break;
    case Grit: name = "Grit"; break;
    case AmpMod: name = "Amp Mod"; break;
    default: break;
    }
    std::snprintf(text, kTextCapacity, "%s", name);
}

void ReferenceScannerVib::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    switch (index) {
    case Mode: std::snprintf(text, kTextCapacity, "%s", kModeNames[modeStep(paramValue[Mode])]); break;
    case Rate: std::snprintf(text, kTextCapacity, "%.2f Hz", static_cast<double>(scanRateOf(paramValue[Rate]))); break;
    case Depth: std::snprintf(text, kTextCapacity, "%.2f ms", 2.0 * static_cast<double>(paramValue[Depth])); break;
    default: FX::getParameterDisplay(index, text); break;
    }
}

} // namespace chainref
