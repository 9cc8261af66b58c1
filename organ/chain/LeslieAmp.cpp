#include "organ/chain/LeslieAmp.h"
#include "platform/CpuFeatures.h"

#include "engine/core/dsp/VoicedRate.h"
#include "engine/core/modules/ProcessFlags.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace organ {

namespace {

const vqParameterTypeOnOff s_onOff;
const vqParameterTypeBiPercent s_character("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeSquared s_drive("%.0f", "dB", 0.0f, 60.0f);
const vqParameterTypeFloat s_bias("%.2f", "", -1.0f, 1.0f);
const vqParameterTypeSquared s_threshold("%.2f", "", 0.0f, 10.0f);
const vqParameterTypeExp s_compRate("%.1f", "", 3.0f, 30000.0f);
const vqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 20000.0f);
const vqParameterTypeFloat s_headroom("%.1f", "dB FS", -20.0f, 0.0f);
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat s_unusedKnob("%.1f", "", 0.0f, 10.0f);
const vqParameterTypeFloat s_biasEnvelopeThreshold("%.1f", "", 0.0f, 1.0f);
const vqParameterTypeFloat s_biasEnvelopeScale("%.2f", "", 0.0f, 50.0f);
const vqParameterTypeFloat s_biasLimitScale("%.1f", "", 0.0f, 500.0f);
const vqParameterTypeFloat s_biasEnvelopeRate("%.1f", "", 1.0f, 1000.0f);
const vqParameterTypedB s_output("%+.1f", "dB", -100.0f, 12.0f, "-Inf");

const vqParameterInfo kParameters[LeslieAmp::kParameterCount] = {
    {0, "Bypa", 0, 0.0f, "Bypa", &s_onOff, nullptr, 0, "Bypa"},
    {1, "PreShape", 0, 0.58f, "Character", &s_character, nullptr, 0, "Char"},
    {2, "Drive", 0, 0.0f, "Drive", &s_drive, nullptr, 0, "Drive"},
    {3, "Bias", 0, 0.535f, "Bias", &s_bias, nullptr, 0, "Bias"},
    {4, "CompThresh", 0, 0.475f, "Comp Thresh", &s_threshold, nullptr, 0, "CmpThr"},
    {5, "CompRate", 0, 0.505f, "Comp Rate", &s_compRate, nullptr, 0, "CmpRate"},
    {6, "HighCut", 0, 1.0f, "High Cut", &s_highCut, nullptr, 0, "HiCut"},
    {7, "Headroom", 0, 0.5f, "Threshold", &s_headroom, nullptr, 0, "Thshld"},
    {8, "DynBias", 0, 0.49f, "Dynamic Bias", &s_percent, nullptr, 0, "DynMias"},
    {9, "MaxBias", 0, 0.25f, "Maximum Bias", &s_percent, nullptr, 0, "MaxBias"},
    {10, "Shape", 0, 0.09f, "Shape", &s_percent, nullptr, 0, "Shape"},
    {11, "KnobA", 0, 0.37f, "Knob A", &s_unusedKnob, nullptr, 0, "KnobA"},
    {12, "KnobB", 0, 0.6f, "Knob B", &s_biasEnvelopeThreshold, nullptr, 0, "KnobB"},
    {13, "KnobC", 0, 0.08f, "Knob C", &s_biasEnvelopeScale, nullptr, 0, "KnobC"},
    {14, "KnobD", 0, 0.05f, "Knob D", &s_biasLimitScale, nullptr, 0, "KnobF"},
    {15, "KnobG", 0, 1.0f, "Knob G", &s_biasEnvelopeRate, nullptr, 0, "KnobG"},
    {16, "AmpOut", 0, 0.85f, "Output", &s_output, nullptr, 0, "Output"},
};

// A normalised value as the derivations use it: 0..1, anything unreadable 0.
float unit(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

// The high cut's step at its top setting, where it opens past unity.
constexpr float kHighCutTop = 1.5f;
// The largest step of a one-pole envelope, s += (x - s) c: it runs away from c = 2 on.
constexpr float kLargestEnvelopeStep = 1.9f;

} // namespace

float LeslieAmp::onePoleCoefficient(float f, float r)
{
    const float b = f / r;
    return ((b * b - b) * 17.7f + 6.2831853f) * b;
}

LeslieAmp::LeslieAmp(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6Effect(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

void LeslieAmp::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    vqDSP::setParameter(index, value);
    m_pending.fetch_or(1u << index, std::memory_order_release);
}

void LeslieAmp::applyPendingParameters()
{
    uint32_t pending = m_pending.exchange(0, std::memory_order_acquire);
    for (int32_t i = 0; pending; ++i, pending >>= 1)
        if (pending & 1u)
            derive(i);
}

void LeslieAmp::derive(int32_t index)
{
    const float v = unit(getParameter(index));
    const float r = sampleRate;
    switch (index) {
    case Bypass: m_bypass = getParameter(Bypass) >= 0.5f; break;
    case PreShape: m_smoothed[Tilt].target = v; break;
    case Drive:
    case Headroom:
    case UnusedKnob:
    case AmpOut: {
        const float d = unit(getParameter(Drive));
        const float h = unit(getParameter(Headroom));
        const float o = unit(getParameter(AmpOut));
        const float d2 = d * d - 1.0f;
        m_smoothed[DriveGain].target = 7.5f * d * d * d + 0.422f;
        m_smoothed[OutputLevel].target = 2.0f * std::exp(2.3f * (h - 1.0f)) + 1e-5f;
        m_smoothed[OutputFactor].target = 2.0f - 1.5f * std::min((1.0f - d2 * d2) * o * o, 0.85f);
        break;
    }
    case Bias: m_smoothed[StaticBias].target = 2.0f * v - 1.0f; break;
    case CompThresh: m_compThreshold = 10.0f * v * v; break;
    // At the top of the range below 15 kHz the envelope's step would pass 2, where it runs
    // away.
    case CompRate: m_compRate = std::min(3.0f * std::exp(9.21f * v) / r, kLargestEnvelopeStep); break;
    case HighCut: {
        // Below 40 kHz the upper settings pass Nyquist and the cubic climbs on, past 2 where
        // the low-pass runs away: the step stops at 1.5, where the top setting opens it.
        float c = std::min(onePoleCoefficient(s_highCut.toDisplayValue(v), r), kHighCutTop);
        if (v > 0.75f)
            c += (v - 0.75f) * 4.0f * (kHighCutTop - c);
        m_smoothed[HighCutCoefficient].target = c;
        break;
    }
    case Shape: m_smoothed[ShapeAmount].target = 220.0f * v * v; break;
    case BiasEnvelopeScale: m_biasEnvelopeScale = 50.0f * v; break;
    case BiasLimitScale: m_biasLimitScale = 500.0f * v; break;
    case BiasEnvelopeRate: m_envelopeRate = (999.0f * v + 1.0f) / r; break;
    default: break; // DynBias, MaxBias and BiasEnvelopeThreshold are read where used
    }
    m_changed = true;
}

bool LeslieAmp::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    restartSignal();
    m_dcCoefficient = 100.0f / sampleRate;
    m_inputCoefficient = onePoleCoefficient(600.0f, sampleRate);
    m_envelopeInputScale = 0.00013f * sampleRate;
    // The slew limiter's scale turns a step between samples into a slope, so it follows the
    // rate; the compressor reads the level itself, and with that scale it would clamp down
    // twice as hard at 96 kHz as at 48 (a chord 2 to 6 dB quieter at 192 kHz, 8 to 11 at 384,
    // by the drive). It keeps the scale of the rates the amplifier was voiced at.
    m_compInputScale = 0.00013f * Vesk::Z6::voicedRate(sampleRate);
    m_pending.store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    for (Smoothed& s : m_smoothed) {
        s.current = s.target;
        s.step = 0.0f;
    }
    m_changed = false;
    return true;
}

void LeslieAmp::restartSignal()
{
    m_band = m_low = 0.0f;
    m_biasEnvelope = m_compEnvelope = m_slopeEnvelope = 0.0f;
    m_previous = 0.0f;
    m_highCutState = 0.0f;
    m_sign = 1.0f;
    m_reset = true;
}

float LeslieAmp::shaper(float c, float s) const { return shapeCurve(c, s) * (1.0f + 0.006f * s); }

void LeslieAmp::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPendingParameters();
    if (frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;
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
        m_lastRectified = -m_smoothed[StaticBias].current;
        m_dc = -m_smoothed[StaticBias].current;
        if (shaperActive)
            m_dc = shaper(m_dc, shapeAmount.current);
    }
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

    const bool ramping = !(m_smoothed[Tilt].step == 0.0f && m_smoothed[StaticBias].step == 0.0f
                           && m_smoothed[DriveGain].step == 0.0f && shapeAmount.step == 0.0f
                           && m_smoothed[OutputLevel].step == 0.0f && m_smoothed[HighCutCoefficient].step == 0.0f
                           && m_smoothed[OutputFactor].step == 0.0f);
    static const bool avx2 = platform::cpuHasAvx2Fma();
    using Run = void (LeslieAmp::*)(const float*, const float*, float*, float*, int32_t);
    static const Run runs[2][2][2] = {
        {{&LeslieAmp::run<false, false>, &LeslieAmp::run<false, true>},
         {&LeslieAmp::run<true, false>, &LeslieAmp::run<true, true>}},
        {{&LeslieAmp::runAvx2<false, false>, &LeslieAmp::runAvx2<false, true>},
         {&LeslieAmp::runAvx2<true, false>, &LeslieAmp::runAvx2<true, true>}},
    };
    (this->*runs[avx2 ? 1 : 0][ramping ? 1 : 0][shaperActive ? 1 : 0])(inL, inR, outL, outR, frames);

    // A sample that was no number or infinite stays in every filter and envelope after it,
    // for good: the block is silence, and the next starts from rest.
    if (!std::isfinite(m_band + m_low + m_biasEnvelope + m_compEnvelope + m_slopeEnvelope + m_previous + m_lastRectified
                       + m_dc + m_highCutState)) {
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
        restartSignal();
    }
}

namespace {

// The amplifier up to the rectified signal, the stages that run one sample after the other
// whatever the clipper does: the input filter, tilt and drive, the bias shift, compressor
// and slew limiter, and the sign the clipper works on. The state lives here while a loop
// runs.
struct Front {
    float c600, biasEnvelopeThreshold, biasScale, biasLimit, envelopeScale, compScale, envelopeRate, compRate,
        compThreshold;
    float band, low, biasEnvelope, compEnvelope, slopeEnvelope, previous, sign;
    float lastRectified; // s: the previous rectified sample, flipped with the sign

    // One sample; answers the rectified sample r, with lastRectified the clipper's s for it.
    __attribute__((always_inline)) inline float rectify(float left, float right, float tilt, float staticBias,
                                                        float drive)
    {
        const float x = 0.5f * (left + right) - band + 1e-8f;
        band += c600 * (x - low);
        low += c600 * band;
        float y = ((1.0f - tilt) * x + tilt * (band + low) - 0.5f * low) * drive;

        biasEnvelope += (std::max(std::fabs(y) - biasEnvelopeThreshold, 1e-8f) - biasEnvelope) * envelopeRate;
        y -= std::min(biasEnvelope * biasScale, biasLimit) + staticBias;

        compEnvelope += (std::fabs(y) * compScale + 0.5f - compEnvelope) * compRate;
        if (compEnvelope > compThreshold)
            y = y * compThreshold * quickReciprocal(compEnvelope);

        slopeEnvelope += (std::fabs(y - previous) * envelopeScale + 0.5f - slopeEnvelope) * envelopeRate;
        previous = y;
        if (slopeEnvelope > 1.0f)
            y *= quickReciprocal(slopeEnvelope);

        // The clipper works on the rectified signal, as the mean of the clipped line between
        // this sample and the last one.
        if (sign * y < 0.0f) {
            sign = -sign;
            lastRectified = lastRectified > kClipLevel ? -kClipLevel : -lastRectified;
        }
        return sign * y;
    }
};

} // namespace

template <bool Ramping, bool Shaping>
__attribute__((always_inline)) inline void LeslieAmp::loop(const float* inL, const float* inR, float* outL, float* outR,
                                                           int32_t frames, AmpClip clip)
{
    // The state in locals for the loop: its stores into the outputs could otherwise be taken
    // to change the members.
    const float dynBias = unit(getParameter(DynBias));
    Front front{m_inputCoefficient,
                unit(getParameter(BiasEnvelopeThreshold)),
                m_biasEnvelopeScale * dynBias * dynBias,
                unit(getParameter(MaxBias)) * m_biasLimitScale,
                m_envelopeInputScale,
                m_compInputScale,
                m_envelopeRate,
                m_compRate,
                m_compThreshold,
                m_band,
                m_low,
                m_biasEnvelope,
                m_compEnvelope,
                m_slopeEnvelope,
                m_previous,
                m_sign,
                m_lastRectified};
    const float dcRate = m_dcCoefficient;
    float tilt = m_smoothed[Tilt].current;
    float staticBias = m_smoothed[StaticBias].current;
    float drive = m_smoothed[DriveGain].current;
    float shape = m_smoothed[ShapeAmount].current;
    float level = m_smoothed[OutputLevel].current;
    float highCut = m_smoothed[HighCutCoefficient].current;
    float factor = m_smoothed[OutputFactor].current;
    const float tiltStep = m_smoothed[Tilt].step;
    const float staticBiasStep = m_smoothed[StaticBias].step;
    const float driveStep = m_smoothed[DriveGain].step;
    const float shapeStep = m_smoothed[ShapeAmount].step;
    const float levelStep = m_smoothed[OutputLevel].step;
    const float highCutStep = m_smoothed[HighCutCoefficient].step;
    const float factorStep = m_smoothed[OutputFactor].step;
    float dc = m_dc, highCutState = m_highCutState;

    // The DC tracker, output level and high cut of a clipped and shaped sample w.
    auto finish = [&](float w, float* left, float* right) __attribute__((always_inline))
    {
        dc += (w - dc) * dcRate;
        highCutState += ((w - dc) * level * factor - highCutState) * highCut;
        *left = highCutState + 1e-8f;
        *right = highCutState + 1e-8f;
    };

    if (Ramping) {
        for (int32_t k = 0; k < frames; ++k) {
            const float r = front.rectify(inL[k], inR[k], tilt, staticBias, drive);
            float c = clipRectified(r, front.lastRectified);
            front.lastRectified = r;
            c *= front.sign;
            finish(Shaping ? shaper(c, shape) : c, outL + k, outR + k);

            tilt += tiltStep;
            staticBias += staticBiasStep;
            drive += driveStep;
            shape += shapeStep;
            level += levelStep;
            highCut += highCutStep;
            factor += factorStep;
        }
    } else {
        // With every value still, in chunks of three passes: up to the rectified signal
        // sample by sample, the clipper and shaper over the chunk (a vector kernel where
        // there is one), then the DC tracker and high cut sample by sample.
        constexpr int32_t kChunk = 256;
        float rectified[kChunk], lastValues[kChunk], signs[kChunk], clipped[kChunk];
        const float shapeGain = 1.0f + 0.006f * shape;
        for (int32_t done = 0; done < frames; done += kChunk) {
            const int32_t n = std::min(frames - done, kChunk);
            for (int32_t k = 0; k < n; ++k) {
                const float r = front.rectify(inL[done + k], inR[done + k], tilt, staticBias, drive);
                rectified[k] = r;
                lastValues[k] = front.lastRectified;
                signs[k] = front.sign;
                front.lastRectified = r;
            }
            clip(rectified, lastValues, signs, shape, Shaping, n, clipped);
            for (int32_t k = 0; k < n; ++k)
                finish(Shaping ? clipped[k] * shapeGain : clipped[k], outL + done + k, outR + done + k);
        }
    }
    m_band = front.band;
    m_low = front.low;
    m_biasEnvelope = front.biasEnvelope;
    m_compEnvelope = front.compEnvelope;
    m_slopeEnvelope = front.slopeEnvelope;
    m_previous = front.previous;
    m_sign = front.sign;
    m_lastRectified = front.lastRectified;
    m_dc = dc;
    m_highCutState = highCutState;
    m_smoothed[Tilt].current = tilt;
    m_smoothed[StaticBias].current = staticBias;
    m_smoothed[DriveGain].current = drive;
    m_smoothed[ShapeAmount].current = shape;
    m_smoothed[OutputLevel].current = level;
    m_smoothed[HighCutCoefficient].current = highCut;
    m_smoothed[OutputFactor].current = factor;
}

template <bool Ramping, bool Shaping>
void LeslieAmp::run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames)
{
    loop<Ramping, Shaping>(inL, inR, outL, outR, frames, ampClipScalar);
}

template <bool Ramping, bool Shaping>
__attribute__((target("avx2,fma"))) void LeslieAmp::runAvx2(const float* inL, const float* inR, float* outL,
                                                            float* outR, int32_t frames)
{
    loop<Ramping, Shaping>(inL, inR, outL, outR, frames, ampClipAvx2);
}

vqDSP* createLeslieAmp(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new LeslieAmp(parent, streamInfo);
}

} // namespace organ
