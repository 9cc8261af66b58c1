/*
 * Runs a mono amplifier model over a stereo pair: tilt filter, drive, level-dependent bias, two
 * envelope-driven gain reductions, a hard clipper with an optional shaper, DC removal and a high
 * cut. setParameter only stores a value and marks it in m_pending; the next process call derives
 * the working values from it. The values in m_smoothed are then ramped towards their targets over
 * the following blocks. prepare has to run first, since it derives everything for the sample rate
 * and clears the running state.
 */
#include "organ/chain/reference/ReferenceLeslieAmp.h"

#include "engine/core/modules/ProcessFlags.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace chainref {

namespace {

const vqParameterTypeOnOff s_onOff;
const vqParameterTypeBiPercent s_character("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeSquared s_drive("%.0f", "dB", 0.0f, 60.0f);
const vqParameterTypeFloat s_bias("%.2f", "", -1.0f, 1.0f);
const vqParameterTypeSquared s_threshold("%.2f", "", 0.0f, 10.0f);
const vqParameterTypeExp s_compRate("%.1f", "", 3.0f, 30000.0f);
// The sound depends on this range as well as the text: derive gets the High Cut frequency from
// toDisplayValue.
const vqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 20000.0f);
const vqParameterTypeFloat s_headroom("%.1f", "dB FS", -20.0f, 0.0f);
const vqParameterTypePercent s_ampPercent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat s_knobA("%.1f", "", 0.0f, 10.0f);
const vqParameterTypeFloat s_knobB("%.1f", "", 0.0f, 1.0f);
const vqParameterTypeFloat s_knobC("%.2f", "", 0.0f, 50.0f);
const vqParameterTypeFloat s_knobD("%.1f", "", 0.0f, 500.0f);
const vqParameterTypeFloat s_knobG("%.1f", "", 1.0f, 1000.0f);
const vqParameterTypedB s_ampOutput("%+.1f", "dB", -100.0f, 12.0f, "-Inf");

const vqParameterInfo kAmpParameters[ReferenceLeslieAmp::kParameterCount] = {
    {0, "Bypa", 0, 0.0f, "Bypa", &s_onOff, nullptr, 0, "Bypa"},
    {1, "PreShape", 0, 0.58f, "Character", &s_character, nullptr, 0, "Char"},
    {2, "Drive", 0, 0.0f, "Drive", &s_drive, nullptr, 0, "Drive"},
    {3, "Bias", 0, 0.535f, "Bias", &s_bias, nullptr, 0, "Bias"},
    {4, "CompThresh", 0, 0.475f, "Comp Thresh", &s_threshold, nullptr, 0, "CmpThr"},
    {5, "CompRate", 0, 0.505f, "Comp Rate", &s_compRate, nullptr, 0, "CmpRate"},
    {6, "HighCut", 0, 1.0f, "High Cut", &s_highCut, nullptr, 0, "HiCut"},
    {7, "Headroom", 0, 0.5f, "Threshold", &s_headroom, nullptr, 0, "Thshld"},
    {8, "DynBias", 0, 0.49f, "Dynamic Bias", &s_ampPercent, nullptr, 0, "DynMias"},
    {9, "MaxBias", 0, 0.25f, "Maximum Bias", &s_ampPercent, nullptr, 0, "MaxBias"},
    {10, "Shape", 0, 0.09f, "Shape", &s_ampPercent, nullptr, 0, "Shape"},
    {11, "KnobA", 0, 0.37f, "Knob A", &s_knobA, nullptr, 0, "KnobA"},
    {12, "KnobB", 0, 0.6f, "Knob B", &s_knobB, nullptr, 0, "KnobB"},
    {13, "KnobC", 0, 0.08f, "Knob C", &s_knobC, nullptr, 0, "KnobC"},
    {14, "KnobD", 0, 0.05f, "Knob D", &s_knobD, nullptr, 0, "KnobF"},
    {15, "KnobG", 0, 1.0f, "Knob G", &s_knobG, nullptr, 0, "KnobG"},
    {16, "AmpOut", 0, 0.85f, "Output", &s_ampOutput, nullptr, 0, "Output"},
};

constexpr float kClipLevel = 0.25f;

// A normalised value as the derivations use it: 0..1, anything unreadable 0.
float ampUnit(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

} // namespace

// Close to 2 pi f / r for small f / r, with the bracket correcting it higher up. For 600 Hz at
// 44100, b = 0.0136, the bracket is 6.05 and the coefficient 0.0823.
float ReferenceLeslieAmp::onePoleCoefficient(float f, float r)
{
    const float b = f / r;
    return ((b * b - b) * 17.7f + 6.2831853f) * b;
}

ReferenceLeslieAmp::ReferenceLeslieAmp(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo)
{
    setupParameters(kAmpParameters, kParameterCount, kParameterCount);
}

void ReferenceLeslieAmp::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    vqDSP::setParameter(index, value);
    // Marked after the value is stored: the release pairs with the acquire in
    // applyPendingParameters, so whoever sees the bit also sees the value.
    m_pending.fetch_or(1u << index, std::memory_order_release);
}

void ReferenceLeslieAmp::applyPendingParameters()
{
    uint32_t pending = m_pending.exchange(0, std::memory_order_acquire);
    for (int32_t i = 0; pending; ++i, pending >>= 1)
        if (pending & 1u)
            derive(i);
}

void ReferenceLeslieAmp::derive(int32_t index)
{
    const float v = ampUnit(getParameter(index));
    const float r = sampleRate;
    switch (index) {
    case Bypass: m_bypass = getParameter(Bypass) >= 0.5f; break;
    case PreShape: m_smoothed[Tilt].target = v; break;
    case Drive:
    case Headroom:
    case KnobA:
    case AmpOut: {
        const float d = ampUnit(getParameter(Drive));
        const float h = ampUnit(getParameter(Headroom));
        const float o = ampUnit(getParameter(AmpOut));
        const float d2 = d * d - 1.0f;
        m_smoothed[DriveGain].target = 7.5f * d * d * d + 0.422f;
        m_smoothed[OutputLevel].target = 2.0f * std::exp(2.3f * (h - 1.0f)) + 1e-5f;
        // Falls as Drive and Output rise together: Drive 0 gives 2, Drive 1 with Output 0.85 gives
        // 2 - 1.5 * 0.7225 = 0.916. The cap keeps it from going below 0.725.
        m_smoothed[OutputFactor].target = 2.0f - 1.5f * std::min((1.0f - d2 * d2) * o * o, 0.85f);
        break;
    }
    case Bias: m_smoothed[StaticBias].target = 2.0f * v - 1.0f; break;
    case CompThresh: m_compThreshold = 10.0f * v * v; break;
    case CompRate: m_compRate = 3.0f * std::exp(9.21f * v) / r; break;
    case HighCut: {
        float c = onePoleCoefficient(s_highCut.toDisplayValue(v), r);
        // The last quarter of the knob blends the coefficient into 1.5, without a jump because the
        // weight is 0 at 0.75. Above 1 the one-pole overshoots and lifts the treble, up to 3 times
        // at half the sample rate; from 2 on it would not settle.
        if (v > 0.75f)
            c += (v - 0.75f) * 4.0f * (1.5f - c);
        m_smoothed[HighCutCoefficient].target = c;
        break;
    }
    case Shape: m_smoothed[ShapeAmount].target = 220.0f * v * v; break;
    case KnobC: m_biasEnvelopeScale = 50.0f * v; break;
    case KnobD: m_biasLimitScale = 500.0f * v; break;
    case KnobG: m_envelopeRate = (999.0f * v + 1.0f) / r; break;
    default: break; // DynBias, MaxBias and KnobB are read where used
    }
    // Raised for unsmoothed values too, so that a moved knob gets a block past the silence check
    // in process.
    m_changed = true;
}

bool ReferenceLeslieAmp::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_band = m_low = 0.0f;
    m_biasEnvelope = m_compEnvelope = m_slopeEnvelope = 0.0f;
    m_previous = 0.0f;
    m_highCutState = 0.0f;
    m_sign = 1.0f;
    m_dcCoefficient = 100.0f / sampleRate;
    m_inputCoefficient = onePoleCoefficient(600.0f, sampleRate);
    m_envelopeInputScale = 0.00013f * sampleRate;
    // Cleared before the loop, not after it: a parameter set while the loop runs keeps its mark
    // and is derived again in the next process call.
    m_pending.store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    for (Smoothed& s : m_smoothed) {
        s.current = s.target;
        s.step = 0.0f;
    }
    m_changed = false;
    m_reset = true;
    return true;
}

// Returns c unchanged at s = 0. Within the clipper's 0.25 the bracket is negative and bends peaks
// inwards, while the last factor adds gain: c = 0.25 with s = 1.782 gives 0.2481 * 1.0107 =
// 0.2507.
float ReferenceLeslieAmp::shaper(float c, float s) const
{
    return (c + s * c * c * c * (0.5f * c * c - 0.1f)) * (1.0f + 0.006f * s);
}

void ReferenceLeslieAmp::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPendingParameters();
    if (frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;
    // Sound refills the tail counter and silence runs it down. Once it is spent, the outputs are
    // left unwritten unless a parameter has changed or is still gliding. Without flags no block is
    // skipped.
    if (flags) {
        if (!(*flags & Vesk::Z6::ProcessFlag::InputSilent)) {
            tailCounter = tailSamples;
            *flags &= ~Vesk::Z6::ProcessFlag::OutputSilent;
        } else if (tailCounter > 0) {
            tailCounter -= frames;
            *flags &= ~Vesk::Z6::ProcessFlag::OutputSilent;
        } else {
            *flags |= Vesk::Z6::ProcessFlag::OutputSilent;
            if (!m_changed)
                return;
        }
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    Smoothed& shapeAmount = m_smoothed[ShapeAmount];
    const bool shaperActive = (shapeAmount.current + shapeAmount.target) != 0.0f;
    if (m_reset) {
        // The first block starts the clipper and the DC tracker where a silent input sits.
        m_reset = false;
        m_smoothed[StaticBias].current = m_smoothed[StaticBias].target;
        m_smoothed[OutputFactor].current = m_smoothed[OutputFactor].target;
        // In silence only the bias is left: the default 0.535 puts y at -(2 * 0.535 - 1) = -0.07.
        // With the DC tracker starting from 0 instead, that offset would be heard as a thump.
        m_lastRectified = -m_smoothed[StaticBias].current;
        m_dc = -m_smoothed[StaticBias].current;
        if (shaperActive)
            m_dc = shaper(m_dc, shapeAmount.current);
    }
    // Bypass returns before the ramps and the loop, so gliding values and filter states stand
    // still until it is switched off.
    if (m_bypass) {
        if (outL != inL)
            std::memmove(outL, inL, sizeof(float) * static_cast<size_t>(frames));
        if (outR != inR)
            std::memmove(outR, inR, sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    if (m_changed) {
        m_changed = false;
        for (Smoothed& s : m_smoothed) {
            // Recomputed each block from the distance left, so the glide slows towards its target
            // and needs the snap below 1e-6 to end. A larger step raises m_changed again, which
            // also keeps silent blocks running until the values settle.
            s.step = (s.target - s.current) * rampStep;
            if (std::fabs(s.step) < 1e-6f) {
                s.current = s.target;
                s.step = 0.0f;
            } else {
                m_changed = true;
            }
        }
    } else {
        for (Smoothed& s : m_smoothed)
            s.step = 0.0f;
    }

    const float c600 = m_inputCoefficient;
    const float knobB = ampUnit(getParameter(KnobB));
    const float dynBias = ampUnit(getParameter(DynBias));
    const float biasScale = m_biasEnvelopeScale * dynBias * dynBias;
    const float biasLimit = ampUnit(getParameter(MaxBias)) * m_biasLimitScale;
    const float envelopeScale = m_envelopeInputScale;
    const float dcRate = m_dcCoefficient;
    float tilt = m_smoothed[Tilt].current;
    float staticBias = m_smoothed[StaticBias].current;
    float drive = m_smoothed[DriveGain].current;
    float shape = shapeAmount.current;
    float level = m_smoothed[OutputLevel].current;
    float highCut = m_smoothed[HighCutCoefficient].current;
    float factor = m_smoothed[OutputFactor].current;

    for (int32_t k = 0; k < frames; ++k) {
        // The previous sample's m_band is fed back as the filter's damping. The 1e-8 keeps its
        // states out of the denormal range in silence.
        const float x = 0.5f * (inL[k] + inR[k]) - m_band + 1e-8f;
        m_band += c600 * (x - m_low);
        m_low += c600 * m_band;
        float y = ((1.0f - tilt) * x + tilt * (m_band + m_low) - 0.5f * m_low) * drive;

        // Only the level above Knob B counts: a steady |y| of 1 against 0.6 settles at 0.4. The
        // shift moves y off centre, so its two halves clip unequally; biasLimit caps the moving
        // part only.
        m_biasEnvelope += (std::max(std::fabs(y) - knobB, 1e-8f) - m_biasEnvelope) * m_envelopeRate;
        y -= std::min(m_biasEnvelope * biasScale, biasLimit) + staticBias;

        // At 44.1 kHz a steady |y| of 1 settles at 5.73 + 0.5 = 6.23, and the default threshold of
        // 2.26 then scales y by 0.36. The gain is 1 where the envelope meets the threshold, so it
        // sets in smoothly.
        m_compEnvelope += (std::fabs(y) * envelopeScale + 0.5f - m_compEnvelope) * m_compRate;
        if (m_compEnvelope > m_compThreshold)
            y = y * m_compThreshold / m_compEnvelope;

        // Works on the change between samples, holding back steep signals. m_previous takes y
        // before the division, so this reduction does not enter its own measurement.
        m_slopeEnvelope += (std::fabs(y - m_previous) * envelopeScale + 0.5f - m_slopeEnvelope) * m_envelopeRate;
        m_previous = y;
        if (m_slopeEnvelope > 1.0f)
            y /= m_slopeEnvelope;

        // Hard clip at 0.25 on the rectified signal, as the mean of the clipped line between
        // this sample and the last one.
        if (m_sign * y < 0.0f) {
            m_sign = -m_sign;
            // Carries the last sample into the new polarity, with its height limited to the clip
            // level: 0.1 becomes -0.1, but 0.6 becomes -0.25.
            m_lastRectified = m_lastRectified > kClipLevel ? -kClipLevel : -m_lastRectified;
        }
        const float r = m_sign * y;
        const float s = m_lastRectified;
        float c;
        // For a fall from s = 0.5 to r = 0.1 the mean is 0.25 - 0.15 * 0.15 / (2 * 0.4) = 0.222.
        // The mixed branches cannot divide by zero, as one end lies below the clip level and the
        // other does not.
        if (r < kClipLevel) {
            if (s < kClipLevel)
                c = 0.5f * (s + r);
            else
                c = kClipLevel - (kClipLevel - r) * (kClipLevel - r) / (2.0f * (s - r));
        } else {
            if (s >= kClipLevel)
                c = kClipLevel;
            else
                c = kClipLevel - (kClipLevel - s) * (kClipLevel - s) / (2.0f * (r - s));
        }
        // Kept unclipped, because the next sample's mean needs the true slope of the line.
        m_lastRectified = r;
        c *= m_sign;

        const float w = shaperActive ? shaper(c, shape) : c;
        m_dc += (w - m_dc) * dcRate;
        m_highCutState += ((w - m_dc) * level * factor - m_highCutState) * highCut;
        // Both inputs of sample k have been read by now, so the outputs may share their buffers.
        outL[k] = m_highCutState + 1e-8f;
        outR[k] = m_highCutState + 1e-8f;

        tilt += m_smoothed[Tilt].step;
        staticBias += m_smoothed[StaticBias].step;
        drive += m_smoothed[DriveGain].step;
        shape += shapeAmount.step;
        level += m_smoothed[OutputLevel].step;
        highCut += m_smoothed[HighCutCoefficient].step;
        factor += m_smoothed[OutputFactor].step;
    }
    m_smoothed[Tilt].current = tilt;
    m_smoothed[StaticBias].current = staticBias;
    m_smoothed[DriveGain].current = drive;
    shapeAmount.current = shape;
    m_smoothed[OutputLevel].current = level;
    m_smoothed[HighCutCoefficient].current = highCut;
    m_smoothed[OutputFactor].current = factor;
}

} // namespace chainref
