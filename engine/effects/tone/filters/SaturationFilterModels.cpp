/*
 * Computes the per-sample sound of the two channel models and the saturation stage they share. For
 * each sample a model glides its biases and cutoff, runs its resonant loop and four one-pole
 * stages, mixes them into the chosen response, and sends the mix through low-pass, shaper and
 * high-pass. configure takes up a changed type and clears tiny states, while applySaturationType
 * turns drive into gains, so process itself needs no trigonometry. The applied types start at -1,
 * and prepare resets the saturation one, which makes the next configure rebuild the coefficients
 * that depend on the rate.
 */
#include "engine/effects/tone/filters/SaturationFilterModels.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// Mix of input, stage 1, 2, 3 and 4 for each response.
constexpr float kMix[kSaturationFilterTypes][5] = {
    {0, 0, 0, 0, 1},   {0, 0, 0, 1, 0},   {0, 0, 1, 0, 0},    {0, 1, 0, 0, 0},        {0, 1, -1, 0, 0},
    {0, 0, 2, -4, 2},  {0, 1, -2, 1, 0},  {0, 1, -3, 3, -1},  {1, -4, 6, -4, 1},      {1, -3, 3, -1, 0},
    {1, -2, 1, 0, 0},  {1, -1, 0, 0, 0},  {1, -2, 2, 0, 0},   {1, -3, 5, -4, 2},      {0, 1, -2, 2, 0},
    {0, 0, 1, -2, 2},  {1, -3, 4, -2, 0}, {0, 2, -6, 8, -4},  {0, 0, 1.5f, -1.5f, 0}, {0, 0, 0, 2, -2},
    {1, -3, 6, -4, 0}, {0, 1, -3, 6, -4}, {1, -4, 9, -10, 4},
};

// High-pass and low-pass around the shaper, in Hz, for each saturation type.
constexpr float kShaperBand[SaturationType::kCount][2] = {
    {300, 700}, {80, 16000}, {40, 16000}, {80, 16000}, {120, 8000}, {300, 700},
};

// Gives tan(pi/4 - w), the pole of a bilinear one-pole: near 1 at low frequencies, 0 at half of
// Nyquist, near -1 at the top. The clamp keeps the pole inside the unit circle and the divisor
// above zero.
float warp(float frequency, float low)
{
    const float x = std::clamp(frequency, low, 0.999f);
    const float w = x * 1.5707964f;
    return (std::cos(w) - std::sin(w)) / (std::cos(w) + std::sin(w));
}

inline uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline float floatOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Decaying states would otherwise drift into denormal numbers, which can be very slow to compute
// with.
inline void flush(float& x)
{
    if (std::fabs(x) < 1e-18f)
        x = 0.0f;
}

} // namespace

void OnePole::lowPass(float frequency)
{
    d = warp(frequency, 0.0002f);
    // Makes the gain 1 at DC, since a constant input settles at 2a / (1 - d).
    a = (1.0f - d) * 0.5f;
}

void OnePole::highPass(float frequency)
{
    d = warp(frequency, 0.0002f);
    // Makes the gain 1 at Nyquist, where the input difference is twice the input.
    a = (1.0f + d) * 0.5f;
}

// Turns the drive into the gains that shape and finish use. Weights, rectifier and hold step are
// zeroed first, so a type sets only what it needs.
void SaturationFilterChannel::applySettings(float scale)
{
    const float a = drive;
    const float base = scale * baseInputGain;
    weight = heldWeight = rectifierGain = holdStep = 0.0f;
    switch (saturationType) {
    case SaturationType::Resample: {
        clean = 4.0f;
        shaperGain = 0.0f;
        heldWeight = 1.0f;
        inputGain = base;
        const float c = (1.0f - a) * samplePeriod;
        // The step is the hold rate over the sample rate. Both branches give 3600 / fs at a = 0.1,
        // so the rate does not jump there. At full drive c is 0, and the floor keeps the phase
        // moving.
        holdStep = a > 0.1f ? std::max(4000.0f * c, 0.000004f) : std::min((44000.0f - 400000.0f * a) * c, 1.0f);
        break;
    }
    case SaturationType::BitCrush: {
        clean = 0.0f;
        shaperGain = 1.0f;
        weight = 10.0f;
        inputGain = base;
        // Adding and removing a large bias quantises to the float spacing at its size.
        const float v = 1050000.0f * a * a;
        // At full drive the bias lies just above 2^20, where floats are 0.125 apart; at half drive
        // 262500 lies above 2^18, with steps of 0.03125. shape must add the two biases separately,
        // or the rounding is lost.
        preBias = -v;
        postBias = v;
        break;
    }
    case SaturationType::Rectify:
        clean = 4.0f * (1.0f - a);
        shaperGain = 0.0f;
        rectifierGain = 8.0f * a;
        weight = 1.0f;
        inputGain = base;
        break;
    case SaturationType::HardClip:
        clean = 4.0f - 4.0f * a;
        shaperGain = 500.0f * a * a * a * a;
        weight = 1.0f;
        inputGain = base * (1.0f + 0.4f * a);
        break;
    case SaturationType::Distort:
        clean = 4.0f - 3.5f * a;
        shaperGain = 100.0f * a * a;
        weight = 1.0f;
        inputGain = base * (1.0f + a);
        break;
    case SaturationType::Overdrive:
        clean = 4.0f - 2.5f * a;
        shaperGain = 100.0f * a * a;
        weight = 1.0f;
        inputGain = base * (1.0f + a);
        break;
    default: break;
    }
    // A tiny input offset that keeps the recursive states from sinking into denormals; its sign
    // flips on each call so that it does not build up one way.
    offset = offset <= 0.0f ? 1e-15f : -1e-15f;
}

void SaturationFilterChannel::takeSaturationType()
{
    appliedSaturationType = saturationType;
    const int32_t t = std::clamp(saturationType, 0, SaturationType::kCount - 1);
    // A zero mask cuts the signal out of the shaper, leaving only the constant from postBias,
    // which the high-pass removes.
    mask = t == SaturationType::Resample ? 0u : 0xFFFFFFFFu;
    if (t == SaturationType::BitCrush) {
        // Bit Crush sets its biases directly in applySettings; a running glide would pull them off
        // the values that set the step size.
        biasGlide = false;
    } else {
        preTarget = 0.0f;
        postTarget = t == SaturationType::Distort
                         ? -0.05f
                         : (t == SaturationType::Rectify || t == SaturationType::HardClip ? 0.0f : -0.2f);
        // The other types glide to their biases, as a jump would be heard as a click.
        biasGlide = true;
    }
    // Twice the frequency over the sample rate is the fraction of Nyquist: 300 Hz at 44100 gives
    // 0.0136.
    highPass.highPass(2.0f * kShaperBand[t][0] * samplePeriod);
    lowPass.lowPass(2.0f * kShaperBand[t][1] * samplePeriod);
}

void SaturationFilterChannel::takeFilterType()
{
    appliedFilterType = filterType;
    // A row expands a product of low-passes L and their complements 1 - L: HP2 is (1 - L)^2, hence
    // 1, -2, 1. The clamp keeps the index within the table.
    const float* row = kMix[std::clamp(filterType, 0, kSaturationFilterTypes - 1)];
    std::copy(row, row + 5, mix);
}

// Must run exactly once per sample, as it also smooths the cutoff, moving it 5 percent of the way
// to its target each time.
void SaturationFilterChannel::glideBiases()
{
    if (biasGlide) {
        postBias += (postTarget - postBias) * 0.0001f;
        preBias += (preTarget - preBias) * 0.0001f;
        if (std::fabs(postBias - postTarget) < 0.0001f && std::fabs(preBias - preTarget) < 0.0001f) {
            postBias = postTarget;
            preBias = preTarget;
            biasGlide = false;
        }
    }
    smoothedCutoff = 0.05f * cutoff + 0.95f * smoothedCutoff;
}

float SaturationFilterChannel::shape(float s) const
{
    float t = floatOf(mask & bitsOf(s * shaperGain + preBias)) + postBias;
    // Twice t limited to -1..1. The cubic below has zero slope at that limit, so the curve
    // flattens into the clip without a corner, at 0.24.
    t = std::fabs(t + 1.0f) - std::fabs(t - 1.0f);
    return std::fabs(s * rectifierGain) + (12.0f - t * t) * t * 0.015f;
}

float SaturationFilterChannel::finish(float z, float shaped, float k)
{
    const float out = z * clean + shaped;
    holdPhase += holdStep;
    // Takes a new held value and steps the phase back by one. As holdStep is at most 1, the phase
    // stays below 0.5 after each sample.
    if (holdPhase >= 0.5f) {
        held = out;
        holdPhase -= 1.0f;
    }
    return (held * heldWeight + out * weight) * k;
}

SaturationFilterDcfState::SaturationFilterDcfState()
{
    baseInputGain = 0.0625f;
    highPass.highPass(2.0f * 300.0f / 44100.0f);
    lowPass.lowPass(2.0f * 700.0f / 44100.0f);
    prepare(44100.0f);
}

void SaturationFilterDcfState::prepare(float rate)
{
    sampleRate = rate;
    samplePeriod = 1.0f / rate;
    m_d10 = warp(2.0f * 10.0f * samplePeriod, 0.0002f);
    m_d40 = warp(2.0f * 40.0f * samplePeriod, 0.0002f);
    appliedSaturationType = -1;
    holdPhase = held = 0.0f;
    lowPass.clear();
    highPass.clear();
}

void SaturationFilterDcfState::configure()
{
    if (saturationType != appliedSaturationType)
        takeSaturationType();
    if (filterType != appliedFilterType)
        takeFilterType();
    flush(m_feedback);
    flush(m_previousStage4);
    flush(lowPass.state);
    flush(highPass.state);
    for (float& s : stages)
        flush(s);
}

void SaturationFilterDcfState::applySaturationType() { applySettings(resonance + 1.0f); }

float SaturationFilterDcfState::process(float x)
{
    glideBiases();
    const float c = smoothedCutoff;
    // Each stage has its pole at 1 - f, so f must stay below 2; over 0..1 it peaks near 1.99 at c
    // = 0.95.
    const float f = (3.1416f - 1.16f * c * c) * c;
    const float g = 0.5f * f;
    const float h = 1.0f - c;
    const float l = h * h * h * h;
    // The feedback is the previous sample's, which lets the loop be computed in order. Its factor
    // runs from 4.5 at c = 0 to 0.6 at c = 1. The cubic after the clip is nearly flat at both
    // limits and uneven, ending at 0.504 and -0.3.
    float in = x * inputGain + offset
               - ((-1.2f * c + 1.8f) * (1.0f - l) + 4.5f * h * l) * feedbackAmount * 0.85f * m_feedback;
    in = (std::fabs(in + 0.5f) + 0.2f - std::fabs(in - 0.7f)) * 0.5f; // clipped to -0.5..0.7
    in = ((0.3f - in) * in + 1.0f) * in;
    float y[4];
    float u = in;
    for (int k = 0; k < 4; ++k) {
        y[k] = g * u + stages[k];
        stages[k] = (1.0f - f) * y[k] + g * u;
        u = y[k];
    }
    // A 10 Hz high-pass on the last stage, so that the resonance does not cancel steady levels.
    m_feedback = (y[3] - m_previousStage4) * (1.0f + m_d10) * 0.5f + m_d10 * m_feedback;
    m_previousStage4 = y[3];
    const float m = mix[0] * in + mix[1] * y[0] + mix[2] * y[1] + mix[3] * y[2] + mix[4] * y[3];
    const float shaped = highPass.runHighPass(shape(lowPass.runLowPass(m)));
    return finish(m, shaped, 4.15f);
}

SaturationFilterVcfState::SaturationFilterVcfState()
{
    baseInputGain = 0.25f;
    highPass.highPass(2.0f * 300.0f / 44100.0f);
    lowPass.lowPass(2.0f * 700.0f / 44100.0f);
    m_mixHighPass.highPass(80.0f / 44100.0f);
}

void SaturationFilterVcfState::prepare(float rate)
{
    sampleRate = rate;
    samplePeriod = 1.0f / rate;
    // 100 Hz as a fraction of Nyquist, the unit of smoothedCutoff.
    m_threshold = 200.0f * samplePeriod;
    m_mixHighPass.d = warp(std::max(80.0f * samplePeriod, 0.0002f), 0.0002f);
    m_mixHighPass.a = (1.0f + m_mixHighPass.d) * 0.5f;
    appliedSaturationType = -1;
    lowPass.clear();
    highPass.clear();
}

void SaturationFilterVcfState::configure()
{
    if (saturationType != appliedSaturationType) {
        takeSaturationType();
        lowPass.clear();
        highPass.clear();
    }
    if (filterType != appliedFilterType)
        takeFilterType();
    flush(m_r1);
    flush(m_r2);
    flush(m_mixHighPass.state);
    flush(lowPass.state);
    flush(highPass.state);
    for (float& s : stages)
        flush(s);
}

void SaturationFilterVcfState::applySaturationType() { applySettings(1.0f); }

float SaturationFilterVcfState::resonate(float x, float& u)
{
    glideBiases();
    const float c = smoothedCutoff;
    // Below 100 Hz the larger floor keeps the energy up, which damps the resonance.
    const float floor = c >= m_threshold ? 0.001f : 1.0f;
    const float b = c - 0.5f;
    const float b2 = b * b;
    // A polynomial in place of warp's trigonometry: it gives 1 at c = 0, 0 at c = 0.5 and -1 at c
    // = 1.
    const float p = ((-2.200619f * b2 - 1.1424173f) * b2 - 1.576857f) * b;
    const float q = -p * p;
    const float h = (1.0f - p * p) * feedbackAmount;
    const float l = (1.0f - p * p) * m_energy;
    const float M = 0.626688f * h * h - 0.052224f * h * l + 0.001088f * l * l + 0.3072f * h - 0.0128f * l + 1.0f;
    // The energy of recent output counts against the feedback, so a loud resonance holds itself
    // back.
    const float H = (0.48f * h - 0.02f * l) * M;
    const float in = x * inputGain + offset;
    const float K = (H + 2.0f - M) * H * (m_r1 + in);
    const float sum = m_r1 + K;
    const float v = (std::fabs(sum + 4.0f) - std::fabs(sum - 4.0f)) * 0.5f; // within -4..4
    m_r1 = 2.0f * p * v + m_r2;
    m_r2 = v * q - K;
    // Smoothed square of v. As v is clipped to 4, the energy settles at 17 at most.
    m_energy = (v * v + floor) * 0.005f + 0.995f * m_energy;
    const float k = (1.0f - p) * 0.5f;
    u = v + in;
    float input = u, previous = m_previousInput;
    m_previousInput = u;
    for (float& s : stages) {
        // The next stage needs this stage's output from before and after the update, so the old
        // value is kept.
        const float old = s;
        s = (input + previous - 2.0f * s) * k + s;
        input = s;
        previous = old;
    }
    return mix[0] * u + mix[1] * stages[0] + mix[2] * stages[1] + mix[3] * stages[2] + mix[4] * stages[3];
}

float SaturationFilterVcfState::process(float x)
{
    float u;
    const float m = resonate(x, u);
    const float z = 0.2f * m_mixHighPass.runHighPass(m);
    const float shaped = highPass.runHighPass(shape(lowPass.runLowPass(z)));
    return finish(z, shaped, 5.4f);
}

float SaturationFilterVcfState::processFrame(float x)
{
    float u;
    const float z = 0.2f * resonate(x, u);
    const float shaped = highPass.runHighPass(shape(lowPass.runLowPass(z)));
    // Summing both weights keeps Resample audible without the hold: its weight is 0 and its
    // heldWeight 1.
    return (heldWeight + weight) * (z * clean + shaped) * 5.4f;
}

} // namespace Vesk::Z6
