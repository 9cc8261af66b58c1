#include "organ/chain/LeslieAmp.h"
#include "platform/CpuFeatures.h"

#include "engine/core/dsp/VoicedRate.h"
#include "engine/core/modules/ProcessFlags.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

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

// A normalised value as the loop reads it: 0..1, anything unreadable 0.
float unit(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

// The high cut's step at its top setting, where it opens past unity.
constexpr float kHighCutTop = 1.5f;
// The largest step of a one-pole envelope, s += (x - s) c: it runs away from c = 2 on.
constexpr float kLargestEnvelopeStep = 1.9f;
// Above this setting the high cut opens towards its top step.
constexpr float kHighCutOpening = 0.75f;

// What the laws hand the DSP, which the declarations read back in the units shown.
float staticBias(float x) { return 2.0f * x - 1.0f; }
float compThreshold(float x) { return 10.0f * x * x; }
// The compressor's envelope step per sample at rate r. At the top of the range below 15 kHz
// the step would pass 2, where the envelope runs away.
float compRate(float x, float r) { return std::min(3.0f * std::exp(9.21f * x) / r, kLargestEnvelopeStep); }
float biasEnvelopeScale(float x) { return 50.0f * x; }
float biasLimitScale(float x) { return 500.0f * x; }
float envelopeRate(float x, float r) { return (999.0f * x + 1.0f) / r; }

} // namespace

const LeslieAmp::Parameters& LeslieAmp::parameters()
{
    // Drive, Threshold and Output meet in one computation; Knob A runs it too.
    constexpr auto levels = [](LeslieAmp& m, float) {
        const float d = m.valueOf(Drive);
        const float h = m.valueOf(Headroom);
        const float o = m.valueOf(AmpOut);
        const float d2 = d * d - 1.0f;
        m.m_smoothed[DriveGain].target = 7.5f * d * d * d + 0.422f;
        m.m_smoothed[OutputLevel].target = 2.0f * std::exp(2.3f * (h - 1.0f)) + 1e-5f;
        m.m_smoothed[OutputFactor].target = 2.0f - 1.5f * std::min((1.0f - d2 * d2) * o * o, 0.85f);
        m.m_changed = true;
    };
    // The bias envelope's threshold, sensitivity and limit meet in one computation.
    constexpr auto biasShift = [](LeslieAmp& m, float) {
        m.applyBiasShift();
        m.m_changed = true;
    };
    static constexpr Parameters kList{
        Param(Bypass, "Bypa", "Bypa", &s_onOff, 0.0f)
            .shortName("Bypa")
            .law([](LeslieAmp& m, float x) {
                m.m_bypass = x >= 0.5f;
                m.m_changed = true;
            })
            .applied([](LeslieAmp&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(PreShape, "PreShape", "Character", &s_character, 0.58f)
            .shortName("Char")
            .law([](LeslieAmp& m, float x) {
                m.m_smoothed[Tilt].target = x;
                m.m_changed = true;
            })
            // The tilt's share of the filtered input, -100 % the plain input, +100 % all filtered.
            .applied([](LeslieAmp&, float x) { return 200.0f * x - 100.0f; }),
        Param(Drive, "Drive", "Drive", &s_drive, 0.0f)
            .shortName("Drive")
            .law(levels)
            .ownCurve("shows 0 .. 60 dB (60 x^2), applies a gain of 7.5 x^3 + 0.422 into the clipper: -7.5 dB at 0, "
                      "+2.7 dB where it shows 15 dB, +18.0 dB at the top"),
        Param(Bias, "Bias", "Bias", &s_bias, 0.535f)
            .shortName("Bias")
            .law([](LeslieAmp& m, float x) {
                m.m_smoothed[StaticBias].target = staticBias(x);
                m.m_changed = true;
            })
            .applied([](LeslieAmp&, float x) { return staticBias(x); }),
        Param(CompThresh, "CompThresh", "Comp Thresh", &s_threshold, 0.475f)
            .shortName("CmpThr")
            .law([](LeslieAmp& m, float x) {
                m.m_compThreshold = compThreshold(x);
                m.m_changed = true;
            })
            .applied([](LeslieAmp&, float x) { return compThreshold(x); }),
        Param(CompRate, "CompRate", "Comp Rate", &s_compRate, 0.505f)
            .shortName("CmpRate")
            .law([](LeslieAmp& m, float x) {
                m.m_compRate = compRate(x, m.sampleRate);
                m.m_changed = true;
            })
            .applied([](LeslieAmp& m, float x) { return compRate(x, m.sampleRate) * m.sampleRate; }),
        Param(HighCut, "HighCut", "High Cut", &s_highCut, 1.0f)
            .shortName("HiCut")
            .law([](LeslieAmp& m, float x) {
                // Below 40 kHz the upper settings pass Nyquist and the cubic climbs on, past 2
                // where the low-pass runs away: the step stops at 1.5, where the top setting
                // opens it.
                float c = std::min(onePoleCoefficient(s_highCut.toDisplayValue(x), m.sampleRate), kHighCutTop);
                if (x > kHighCutOpening)
                    c += (x - kHighCutOpening) * 4.0f * (kHighCutTop - c);
                m.m_smoothed[HighCutCoefficient].target = c;
                m.m_changed = true;
            })
            .applied([](LeslieAmp& m, float x) {
                const float f = s_highCut.toDisplayValue(x);
                return x > kHighCutOpening || onePoleCoefficient(f, m.sampleRate) > kHighCutTop ? Vesk::Z6::kOwnCurve
                                                                                                : f;
            })
            .ownCurve("above 75 % (9.5 kHz) the cut opens towards a step of 1.5 at the top, which lifts the highest "
                      "treble (+9.5 dB at half the rate) where it shows 20 kHz"),
        Param(Headroom, "Headroom", "Threshold", &s_headroom, 0.5f)
            .shortName("Thshld")
            .law(levels)
            .ownCurve("shows -20 .. 0 dB FS, applies an output gain of 2 e^(2.3 (x - 1)) after the clipper: -14.0 dB "
                      "at the bottom, -4.0 dB where it shows -10 dB FS, +6.0 dB at the top"),
        Param(DynBias, "DynBias", "Dynamic Bias", &s_percent, 0.49f)
            .shortName("DynMias")
            .law(biasShift)
            .ownCurve("the bias envelope's sensitivity, used squared: 25 % where it shows 50 %"),
        Param(MaxBias, "MaxBias", "Maximum Bias", &s_percent, 0.25f)
            .shortName("MaxBias")
            .law(biasShift)
            // The share of Knob D's limit the bias shift reaches.
            .applied([](LeslieAmp&, float x) { return 100.0f * x; }),
        Param(Shape, "Shape", "Shape", &s_percent, 0.09f)
            .shortName("Shape")
            .law([](LeslieAmp& m, float x) {
                m.m_smoothed[ShapeAmount].target = 220.0f * x * x;
                m.m_changed = true;
            })
            .ownCurve("the waveshaper's cubic term 220 x^2: 55 where it shows 50 %, 220 at the top"),
        Param(UnusedKnob, "KnobA", "Knob A", &s_unusedKnob, 0.37f)
            .shortName("KnobA")
            .law(levels)
            .ownCurve("changes nothing audible: a change applies the drive's and the output's targets again"),
        Param(BiasEnvelopeThreshold, "KnobB", "Knob B", &s_biasEnvelopeThreshold, 0.6f)
            .shortName("KnobB")
            .law(biasShift)
            .applied([](LeslieAmp&, float x) { return x; }),
        Param(BiasEnvelopeScale, "KnobC", "Knob C", &s_biasEnvelopeScale, 0.08f)
            .shortName("KnobC")
            .law([](LeslieAmp& m, float x) {
                m.m_biasEnvelopeScale = biasEnvelopeScale(x);
                m.applyBiasShift();
                m.m_changed = true;
            })
            .applied([](LeslieAmp&, float x) { return biasEnvelopeScale(x); }),
        Param(BiasLimitScale, "KnobD", "Knob D", &s_biasLimitScale, 0.05f)
            .shortName("KnobF")
            .law([](LeslieAmp& m, float x) {
                m.m_biasLimitScale = biasLimitScale(x);
                m.applyBiasShift();
                m.m_changed = true;
            })
            .applied([](LeslieAmp&, float x) { return biasLimitScale(x); }),
        Param(BiasEnvelopeRate, "KnobG", "Knob G", &s_biasEnvelopeRate, 1.0f)
            .shortName("KnobG")
            .law([](LeslieAmp& m, float x) {
                m.m_envelopeRate = envelopeRate(x, m.sampleRate);
                m.m_changed = true;
            })
            // Per second.
            .applied([](LeslieAmp& m, float x) { return envelopeRate(x, m.sampleRate) * m.sampleRate; }),
        Param(AmpOut, "AmpOut", "Output", &s_output, 0.85f)
            .shortName("Output")
            .law(levels)
            .ownCurve("shows -Inf .. +12 dB, applies an output factor 2 - 1.5 min((1 - (Drive^2 - 1)^2) x^2, 0.85): "
                      "+6.0 dB at any setting while Drive is at 0; with Drive at the top it falls as the knob rises, "
                      "-0.8 dB at +9.2 dB shown, -2.8 dB from +10.6 dB up"),
    };
    return kList;
}

float LeslieAmp::onePoleCoefficient(float f, float r)
{
    const float b = f / r;
    return ((b * b - b) * 17.7f + 6.2831853f) * b;
}

LeslieAmp::LeslieAmp(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_avx2(platform::cpuHasAvx2Fma())
{
}

void LeslieAmp::applyBiasShift()
{
    const float dynBias = unit(getParameter(DynBias));
    m_biasEnvelopeThreshold = unit(getParameter(BiasEnvelopeThreshold));
    m_biasScale = m_biasEnvelopeScale * dynBias * dynBias;
    m_biasLimit = unit(getParameter(MaxBias)) * m_biasLimitScale;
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
    applyAll();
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

__attribute__((always_inline)) inline void LeslieAmp::restartIfNotFinite(float* outL, float* outR, int32_t frames)
{
    // A sample that was no number or infinite stays in every filter and envelope after it,
    // for good: the block is silence, and the next starts from rest.
    if (!std::isfinite(m_band + m_low + m_biasEnvelope + m_compEnvelope + m_slopeEnvelope + m_previous + m_lastRectified
                       + m_dc + m_highCutState))
        silenceAndRestart(outL, outR, frames);
}

void LeslieAmp::silenceAndRestart(float* outL, float* outR, int32_t frames)
{
    std::fill(outL, outL + frames, 0.0f);
    std::fill(outR, outR + frames, 0.0f);
    restartSignal();
}

void LeslieAmp::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // One call for the whole block, in the encoding the processor has: a settled block's loop
    // runs inside it, with none of a second call's hand-over. Nothing here is kept across a
    // call, so both ways are a jump.
    if (m_avx2)
        blockAvx2(inputs, outputs, frames, flags, offset);
    else
        blockPlain(inputs, outputs, frames, flags, offset);
}

__attribute__((noinline)) void LeslieAmp::applyMarks() { applyPending(); }

template <bool Wide>
__attribute__((always_inline)) inline void LeslieAmp::block(float** inputs, float** outputs, int32_t frames,
                                                            uint32_t* flags, int32_t offset)
{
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
    if (m_reset || m_bypass || m_changed) {
        processChanging(inL, inR, outL, outR, frames);
        return;
    }
    // Settled, the usual block: every value still, every step 0 (the block that settled them,
    // or prepare, left them so), the shaper on or off as the last changing block found it.
    const bool shaperActive = m_shaping;
    if constexpr (Wide) {
        // runAvx2's loop, in here.
        if (shaperActive)
            loop<false, true>(inL, inR, outL, outR, frames, ampClipAvx2Steps);
        else
            loop<false, false>(inL, inR, outL, outR, frames, ampClipAvx2Steps);
    } else {
        shaperActive ? run<false, true>(inL, inR, outL, outR, frames) : run<false, false>(inL, inR, outL, outR, frames);
    }
    restartIfNotFinite(outL, outR, frames);
}

void LeslieAmp::blockPlain(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    block<false>(inputs, outputs, frames, flags, offset);
}

// Kept whole (noclone): split off, its checks would call the rest as a second function.
__attribute__((target("avx2,fma"), noclone)) void LeslieAmp::blockAvx2(float** inputs, float** outputs, int32_t frames,
                                                                       uint32_t* flags, int32_t offset)
{
    // The values' laws in the plain encoding, where no product is fused into a sum.
    applyMarks();
    block<true>(inputs, outputs, frames, flags, offset);
}

void LeslieAmp::processChanging(const float* inL, const float* inR, float* outL, float* outR, int32_t frames)
{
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
        m_shaping = (shapeAmount.current + shapeAmount.target) != 0.0f;
        return;
    }
    // Settled (m_changed clear), every step is already 0: the block that settled them, or
    // prepare, left them so.
    bool ramping = false;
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
        ramping = !(m_smoothed[Tilt].step == 0.0f && m_smoothed[StaticBias].step == 0.0f
                    && m_smoothed[DriveGain].step == 0.0f && shapeAmount.step == 0.0f
                    && m_smoothed[OutputLevel].step == 0.0f && m_smoothed[HighCutCoefficient].step == 0.0f
                    && m_smoothed[OutputFactor].step == 0.0f);
    }
    // Plain branches to the loop's forms: a call through a table of member pointers cost more
    // than the choice itself.
    const auto runForm = [&](auto ramp, auto shape) {
        if (m_avx2)
            runAvx2<decltype(ramp)::value, decltype(shape)::value>(inL, inR, outL, outR, frames);
        else
            run<decltype(ramp)::value, decltype(shape)::value>(inL, inR, outL, outR, frames);
    };
    if (ramping)
        shaperActive ? runForm(std::true_type{}, std::true_type{}) : runForm(std::true_type{}, std::false_type{});
    else
        shaperActive ? runForm(std::false_type{}, std::true_type{}) : runForm(std::false_type{}, std::false_type{});
    // The shaper's amount moves only in here or through a law, which sends the next block here
    // too: the settled blocks after this one take its state as it now stands.
    m_shaping = (shapeAmount.current + shapeAmount.target) != 0.0f;
    restartIfNotFinite(outL, outR, frames);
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

template <bool Ramping, bool Shaping, typename Clip>
__attribute__((always_inline)) inline void LeslieAmp::loop(const float* inL, const float* inR, float* outL, float* outR,
                                                           int32_t frames, Clip clip)
{
    // The state in locals for the loop: its stores into the outputs could otherwise be taken
    // to change the members.
    auto loadFront = [this]() __attribute__((always_inline))
    {
        return Front{m_inputCoefficient,
                     m_biasEnvelopeThreshold,
                     m_biasScale,
                     m_biasLimit,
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
    };
    auto storeFront = [this](const Front& front) __attribute__((always_inline))
    {
        m_band = front.band;
        m_low = front.low;
        m_biasEnvelope = front.biasEnvelope;
        m_compEnvelope = front.compEnvelope;
        m_slopeEnvelope = front.slopeEnvelope;
        m_previous = front.previous;
        m_sign = front.sign;
        m_lastRectified = front.lastRectified;
    };
    // The DC tracker, output level and high cut of a clipped and shaped sample w.
    auto finish = [](float w, float& dc, float& highCutState, float dcRate, float level, float factor, float highCut,
                     float* left, float* right) __attribute__((always_inline))
    {
        dc += (w - dc) * dcRate;
        highCutState += ((w - dc) * level * factor - highCutState) * highCut;
        *left = highCutState + 1e-8f;
        *right = highCutState + 1e-8f;
    };

    if (Ramping) {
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
        Front front = loadFront();
        for (int32_t k = 0; k < frames; ++k) {
            const float r = front.rectify(inL[k], inR[k], tilt, staticBias, drive);
            float c = clipRectified(r, front.lastRectified);
            front.lastRectified = r;
            c *= front.sign;
            finish(Shaping ? shaper(c, shape) : c, dc, highCutState, dcRate, level, factor, highCut, outL + k,
                   outR + k);

            tilt += tiltStep;
            staticBias += staticBiasStep;
            drive += driveStep;
            shape += shapeStep;
            level += levelStep;
            highCut += highCutStep;
            factor += factorStep;
        }
        storeFront(front);
        m_dc = dc;
        m_highCutState = highCutState;
        m_smoothed[Tilt].current = tilt;
        m_smoothed[StaticBias].current = staticBias;
        m_smoothed[DriveGain].current = drive;
        m_smoothed[ShapeAmount].current = shape;
        m_smoothed[OutputLevel].current = level;
        m_smoothed[HighCutCoefficient].current = highCut;
        m_smoothed[OutputFactor].current = factor;
    } else {
        // With every value still, in chunks of three passes: up to the rectified signal
        // sample by sample, the clipper and shaper over the chunk (a vector kernel where
        // there is one), then the DC tracker and high cut sample by sample. Each pass takes
        // what it needs from the members and hands its state back, so that the clipper's
        // call need keep nothing across it.
        constexpr int32_t kChunk = 256;
        float rectified[kChunk], lastValues[kChunk], signs[kChunk], clipped[kChunk];
        auto chunk = [&](int32_t done, int32_t n) __attribute__((always_inline))
        {
            {
                Front front = loadFront();
                const float tilt = m_smoothed[Tilt].current;
                const float staticBias = m_smoothed[StaticBias].current;
                const float drive = m_smoothed[DriveGain].current;
                for (int32_t k = 0; k < n; ++k) {
                    const float r = front.rectify(inL[done + k], inR[done + k], tilt, staticBias, drive);
                    rectified[k] = r;
                    lastValues[k] = front.lastRectified;
                    signs[k] = front.sign;
                    front.lastRectified = r;
                }
                storeFront(front);
            }
            clip(rectified, lastValues, signs, m_smoothed[ShapeAmount].current, Shaping, n, clipped);
            const float shapeGain = 1.0f + 0.006f * m_smoothed[ShapeAmount].current;
            const float dcRate = m_dcCoefficient;
            const float level = m_smoothed[OutputLevel].current;
            const float highCut = m_smoothed[HighCutCoefficient].current;
            const float factor = m_smoothed[OutputFactor].current;
            float dc = m_dc, highCutState = m_highCutState;
            for (int32_t k = 0; k < n; ++k)
                finish(Shaping ? clipped[k] * shapeGain : clipped[k], dc, highCutState, dcRate, level, factor, highCut,
                       outL + done + k, outR + done + k);
            m_dc = dc;
            m_highCutState = highCutState;
        };
        // A host block of up to a chunk, the usual one, without the chunks' bookkeeping.
        if (frames > 0 && frames <= kChunk) {
            chunk(0, frames);
        } else {
            for (int32_t done = 0; done < frames; done += kChunk)
                chunk(done, std::min(frames - done, kChunk));
        }
    }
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
    // The clipper's steps taken in here, in the same encoding, rather than called.
    loop<Ramping, Shaping>(inL, inR, outL, outR, frames, ampClipAvx2Steps);
}

vqDSP* createLeslieAmp(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return LeslieAmp::create(parent, streamInfo);
}

} // namespace organ
