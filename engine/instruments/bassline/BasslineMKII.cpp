/*
 * A monophonic bass synthesizer with one signal path. Parameter laws turn knob values into
 * coefficients and targets, many of them divided by the sample rate, so prepare sets the rate
 * before it applies them. handleMidiEvent keeps the stack of held notes and sets up pitch,
 * envelopes and velocity amounts; process glides towards those targets and runs oscillators,
 * boost, low-pass, amplitude and drive sample by sample. Both apply pending parameter changes
 * first, so notes and blocks work from current values.
 */
#include "engine/instruments/bassline/BasslineMKII.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/modules/EngineEvents.h"
#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// The oscillator's position from "Saw Oct" (0) through "Saw" (1, at 0.375) and "Square" (2, at
// 0.75) to "Sine" (3): the saw's level falls linearly to the square's, then the sine takes over.
float wavePosition(float x) { return x >= 0.75f ? 2.0f + 4.0f * (x - 0.75f) : 2.0f * 1.3333334f * x; }

// Shows the wave knob as a mix of the two neighbouring shapes. x = 0.2 is position 0.533 and reads
// "47%Oct 53%Sw"; x = 0.9 is position 2.6 and reads "40%Sq 60%Sn". The narrow bands near the pure
// shapes show a single name.
class vqParameterTypeWaveform : public vqParameterTypeFloat {
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    float toDisplayValue(float x) const override { return wavePosition(x); }
    void formatValue(char* text, float x) const override
    {
        const float p = wavePosition(x);
        if (x < 0.01f)
            std::snprintf(text, TextCapacity, "Saw Oct");
        else if (x < 0.37f)
            std::snprintf(text, TextCapacity, "%.0f%%Oct %.0f%%Sw", 100.0f * (1.0f - p), 100.0f * p);
        else if (x < 0.38f)
            std::snprintf(text, TextCapacity, "Saw");
        else if (x < 0.74f)
            std::snprintf(text, TextCapacity, "%.0f%%Sw %.0f%%Squ", 100.0f * (2.0f - p), 100.0f * (p - 1.0f));
        else if (x <= 0.75f)
            std::snprintf(text, TextCapacity, "Square");
        else if (x < 0.99f)
            std::snprintf(text, TextCapacity, "%.0f%%Sq %.0f%%Sn", 100.0f * (3.0f - p), 100.0f * (p - 2.0f));
        else
            std::snprintf(text, TextCapacity, "Sine");
    }
    float parseText(const char* text, float current) const override
    {
        // A lone number is a position 0 .. 3; texts settle on the value that shows them.
        const float p = std::clamp(readNumber(text, toDisplayValue(current)), 0.0f, 3.0f);
        // The inverse of wavePosition, with the same break at position 2: 1 gives 0.375 and 2.5
        // gives 0.875. Both have to change together.
        return settleTypedText(text, p >= 2.0f ? 0.75f + 0.25f * (p - 2.0f) : 0.375f * p);
    }
};

// Which of the Boost's frequency or gain the filter envelope moves.
class vqParameterTypeEQEnv : public vqParameterTypeFloat {
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    void formatValue(char* text, float x) const override
    {
        // Each half of the knob has its own 0 .. 100 % scale counted from the middle: 0.75 reads
        // "Freq 50%" and 0.25 reads "Gain 50%".
        if (x > 0.5f)
            std::snprintf(text, TextCapacity, "Freq %.0f%%", 200.0f * (x - 0.5f));
        else if (x == 0.5f)
            std::snprintf(text, TextCapacity, "Off");
        else
            std::snprintf(text, TextCapacity, "Gain %.0f%%", 200.0f * (0.5f - x));
    }
};

class vqParameterTypeAttck : public vqParameterTypeFloat {
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    void formatValue(char* text, float x) const override
    {
        if (x > 0.5f)
            std::snprintf(text, TextCapacity, "%.0f%% Hard", 200.0f * (x - 0.5f));
        else if (x == 0.5f)
            std::snprintf(text, TextCapacity, "Neutral");
        else
            std::snprintf(text, TextCapacity, "%.0f%% Soft", 200.0f * (0.5f - x));
    }
};

const vqParameterTypeWaveform s_wave("%.2f", nullptr, 0.0f, 1.0f);
const vqParameterTypeString s_startPhase("Free|0 Degr|180 Degr");
// The time the pitch takes to glide 99 % of the way to the new note, ln 100 e^(4 x - 5.5) s:
// 18.8 ms .. 1.03 s.
const vqParameterTypeExp s_glide(nullptr, "s", 0.018820f, 1.0276f);
const vqParameterTypeFloat s_boost("%.1f", "dB", 0.0f, 48.0f);
const vqParameterTypeExp s_boostFrequency("* %.1f", nullptr, 1.0f, 240.0f);
const vqParameterTypeEQEnv s_boostEnvelope(nullptr, nullptr, 0.0f, 1.0f);
// The low-pass's resting cutoff at the default Filter Env and Velo-Filter (which leaves it at
// every velocity): 220 e^(6 (x - 0.125)) / (2 pi) Hz, 16.5 Hz .. 6.67 kHz.
const vqParameterTypeExp s_cutoff(nullptr, "Hz", 16.539f, 6672.5f);
const vqParameterTypeExp s_highPass(nullptr, "Hz", 10.0f, 500.0f);
const vqParameterTypeAttck s_attack(nullptr, nullptr, 0.0f, 1.0f);
const vqParameterTypeString s_driveType("Overdrive|Clip");
const vqParameterTypeInt s_bendRange("%d", nullptr, 0, 12, 1);
const vqParameterTypedB s_level("%+.1f", "dB", -100.0f, 6.0f, "-Inf");

// The sub-octave's level at x; the output level at x for the waveform's level shape.
float subLevel(float x) { return 0.71f * x; }
// The shape runs from 0 to 1.5, so the factor lies between 0.06 and 0.0825. Because the level
// depends on the shape, the Wave law applies Level again.
float outputLevel(float x, float shape) { return x * x * (0.015f * shape + 0.06f); }
float boostDecibels(float x, float offset) { return 48.0f * std::clamp(x + offset, 0.0f, 1.0f); }
float boostMultiple(float x, float offset)
{
    return s_boostFrequency.toDisplayValue(std::clamp(x + offset, 0.0f, 1.0f));
}
// At exactly 0.5 the switches read off, as they always have.
float switchStep(float x) { return x > 0.5f ? 1.0f : 0.0f; }

// ln 2 / 12, so that e^(12 * kSemitone) is an octave.
constexpr float kSemitone = 0.057762265f;

// Identity inside 1 - w, the sign beyond 1 + w, a parabola between.
struct Knee {
    float w, a, b, c;
    float operator()(float x) const
    {
        const float m = std::fabs(x);
        const float s = x < 0.0f ? -1.0f : 1.0f;
        if (m <= 1.0f - w)
            return x;
        if (m >= 1.0f + w)
            return s;
        return (a * m * m + b * m + c) * s;
    }
};
// The parabola meets both straight parts in value and slope: with w = 0.1 it gives 0.9 at 0.9 with
// slope 1, and 1 at 1.1 with slope 0. A new w needs a = -1 / (4 w), b = (1 + w) / (2 w) and c =
// -(1 - w)^2 / (4 w), or the curve gets a jump or a corner.
constexpr Knee kDriveKnee{0.1f, -2.5f, 5.5f, -2.025f};
constexpr Knee kInputKnee{0.2f, -1.25f, 3.0f, -0.8f};

// A polynomial in place of a sine for p in -1 .. 1. It is zero at 0 and at both ends, has slope -1
// at either end so the phase wrap is smooth, and peaks at about 0.33 near p = 0.51, which is why
// the sine's weight goes up to 2.5.
inline float sineShape(float p) { return p * p * p * (0.5f * p * p - 1.5f) + p; }

} // namespace

const BasslineMKII::Parameters& BasslineMKII::parameters()
{
    constexpr auto percent = [](BasslineMKII&, float x) { return 100.0f * x; };
    static constexpr Parameters kList{
        Param(Wave, "Wave", "Waveform", &s_wave, 0.5f)
            .law([](BasslineMKII& m, float x) {
                if (x >= 0.75f) {
                    // Crossing from square to sine, the sine rises linearly and the rest falls
                    // with a square: x = 0.875 gives b = 0.5, a sine weight of 1.25 and 0.25 for
                    // the rest.
                    const float b = 4.0f * (x - 0.75f);
                    m.m_shape = 0.0f;
                    m.m_sine = 2.5f * b;
                    m.m_nonSine = (1.0f - b) * (1.0f - b);
                } else {
                    const float f = 1.3333334f * x;
                    // The shape falls from 1.5 at x = 0 through 1 at 0.375 to 0 at 0.75. Both
                    // branches give 1 where they meet, so the sweep has no jump.
                    m.m_shape = f < 0.5f ? 1.5f - f : 2.0f - 2.0f * f;
                    m.m_sine = 0.0f;
                    m.m_nonSine = 1.0f;
                }
                m.apply(Level);
            })
            .applied([](BasslineMKII&, float x) { return wavePosition(x); }),
        Param(Sub, "Sub", "Sub-Octave", &EffectTypes::percent, 0.0f)
            .law([](BasslineMKII& m, float x) { m.m_sub = subLevel(x); })
            .applied([](BasslineMKII&, float x) { return 100.0f * subLevel(x) / subLevel(1.0f); }),
        Param(Fifth, "Fifth", "Fifth", &EffectTypes::percent, 0.0f)
            .law([](BasslineMKII& m, float x) { m.m_fifth = x; })
            .applied(percent),
        Param(StartPhaseMode, "StartPhaseMode", "Start Phase", &s_startPhase, 0.0f)
            .law([](BasslineMKII& m, float x) { m.m_startPhase = s_startPhase.toStep(x); })
            .appliedThrough(&s_startPhase),
        Param(Glide, "Glide", "Glide Time", &s_glide, 0.5f)
            .law([](BasslineMKII& m, float x) { m.m_glide = 1.0f - std::exp(-std::exp(5.5f - 4.0f * x) / m.m_rate); })
            .applied([](BasslineMKII&, float x) {
                // The increment follows with a time constant of e^(4 x - 5.5) s.
                return std::log(100.0f) * std::exp(4.0f * x - 5.5f);
            }),
        Param(EQGain, "EQGain", "Boost", &s_boost, 0.0f)
            .law([](BasslineMKII& m, float x) {
                m.m_boostGain = boostDecibels(x, m.m_gainOffset);
                // The law changes the target of the next note; this call carries the move over to
                // the note that is sounding.
                m.retargetBoost();
            })
            .applied([](BasslineMKII& m, float x) { return boostDecibels(x, m.m_gainOffset); }),
        Param(EQFreq, "EQFreq", "Boost Freq", &s_boostFrequency, 0.5f)
            .law([](BasslineMKII& m, float x) {
                m.m_boostMultiple = boostMultiple(x, m.m_frequencyOffset);
                m.retargetBoost();
            })
            .applied([](BasslineMKII& m, float x) { return boostMultiple(x, m.m_frequencyOffset); }),
        Param(EQEnv, "EQEnv", "Boost Env", &s_boostEnvelope, 0.5f)
            .law([](BasslineMKII& m, float x) {
                // At x = 0.75, e is 0.5: the boost starts at 7.25 times its frequency and rests
                // 0.125 of the knob range lower. At x = 0.25 the gain starts 24 dB higher and
                // rests a quarter of the range lower. Each half zeroes the other half's depth and
                // offset.
                const float e = x > 0.5f ? 2.0f * (x - 0.5f) : 0.0f;
                m.m_frequencyOffset = -0.5f * e * e;
                m.m_frequencyDepth = 100.0f * e * e * e * e;
                m.m_gainDepth = x < 0.5f ? 96.0f * (0.5f - x) : 0.0f;
                m.m_gainOffset = x < 0.5f ? -(0.5f - x) : 0.0f;
                // The frequency and gain laws read the offsets just set, so they run again after
                // them.
                m.apply(EQFreq);
                m.apply(EQGain);
            })
            .ownCurve("above the middle the filter envelope starts the Boost's frequency 1 + 100 e^4 times higher "
                      "(e = 2 x - 1) and sets it 0.5 e^2 of its range lower, below it starts the gain 96 (0.5 - x) dB "
                      "higher and sets it 0.5 - x lower; shown as Freq / Gain 0 .. 100 %"),
        Param(Cutoff, "Cutoff", "Cutoff", &s_cutoff, 0.5f)
            .tag(1)
            .help("Where the filter settles after its envelope, at the default Filter Env and Velo-Filter (which "
                  "move it)")
            .law([](BasslineMKII& m, float x) {
                m.m_cutoffBase = 220.0f * std::exp(6.0f * (x + m.m_envelopeOffset)) / m.m_rate;
            })
            .applied([](BasslineMKII& m, float x) {
                // The low-pass's coefficient is 2 pi f / fs.
                return 220.0f * std::exp(6.0f * (x + m.m_envelopeOffset)) / 6.2831853f;
            }),
        Param(Reso, "Reso", "Reso", &EffectTypes::percent, 0.5f)
            .tag(1)
            .law([](BasslineMKII& m, float x) { m.m_damping = 1.48f * (1.0f - x) * (1.0f - x) + 0.02f; })
            .ownCurve("the low-pass's damping 1.48 (1 - x)^2 + 0.02, shown as 0 .. 100 %"),
        Param(EnvMod, "EnvMod", "Filter Env", &EffectTypes::biPercent, 0.75f)
            .tag(1)
            .law([](BasslineMKII& m, float x) {
                const float h = 2.0f * std::fabs(x - 0.5f);
                m.m_envelopeOffset = x < 0.5f ? 0.5f * h * h : -0.5f * h * h;
                // At x = 0.75, h is 0.5 and the amount 6.25, so the cutoff starts 7.25 times above
                // its base. The factor -0.99 on the lower side keeps amount + 1 at 0.01 or more,
                // so the starting cutoff stays above zero.
                m.m_envelopeAmount = x < 0.5f ? -0.99f * h : 100.0f * h * h * h * h;
                // The cutoff base contains the envelope offset and has to be computed again.
                m.apply(Cutoff);
            })
            .ownCurve("the filter envelope starts the cutoff 1 + 100 h^4 times higher (h = 2 x - 1), or 0.99 h "
                      "lower below the middle, and sets the cutoff e^(-3 h^2) lower (or higher); shown as -100 .. "
                      "100 %"),
        Param(HPFCutoff, "HPFCutoff", "HP Cutoff", &s_highPass, 0.0f)
            .tag(1)
            .law([](BasslineMKII& m, float x) {
                const float w = s_highPass.toDisplayValue(x) / m.m_rate;
                // A cubic that closely follows 1 - e^(-2 pi w) for the small w of this range. The
                // coefficient is used twice in process, as the oscillator integrator's leak and in
                // the DC removal at the output.
                m.m_highPass = ((w * w - w) * 17.7f + 6.2831855f) * w;
            })
            .appliedThrough(&s_highPass),
        Param(Attack, "Attack", "Attack", &s_attack, 0.5f)
            .tag(2)
            .law([](BasslineMKII& m, float x) {
                if (x < 0.5f) {
                    m.m_attackStart = 0.0f;
                    m.m_attackSlope = (1.0f / m.m_rate) / (0.05f - 0.1f * x);
                } else if (x == 0.5f) {
                    m.m_attackStart = 1.0f;
                    m.m_attackSlope = 0.0f;
                } else {
                    // The start level reaches 8 at x = 1. The slope written here just marks a
                    // falling attack; noteOn replaces it with one that depends on the note's
                    // pitch.
                    m.m_attackStart = 7.0f * 2.0f * (x - 0.5f) + 1.0f;
                    m.m_attackSlope = -0.1f;
                }
            })
            .ownCurve("Soft: the note rises from silence over 0.05 - 0.1 x s (50 ms .. 0); Hard: it starts 1 + 14 (x - "
                      "0.5) times louder and falls back over its first periods; shown as 0 .. 100 % either way"),
        Param(AmpDecay, "AmpDecay", "Amp Decay", &EffectTypes::percent, 0.88413f)
            .tag(2)
            .law([](BasslineMKII& m, float x) {
                m.m_ampDecay = x > 0.995f ? 1.0f : std::exp(-std::exp(4.5f - 5.7f * x) / m.m_rate);
            })
            .ownCurve("the level falls with a time constant of e^(5.7 x - 4.5) s (11 ms .. 3.2 s), not at all above "
                      "99.5 %; shown as 0 .. 100 %"),
        Param(FilterDecay, "FilterDecay", "Filter Decay", &EffectTypes::percent, 0.5f)
            .tag(2)
            .law([](BasslineMKII& m, float x) {
                m.m_filterCoefficient = x > 0.995f ? 0.0f : 1.0f - std::exp(-std::exp(4.8f - 4.6f * x) / m.m_rate);
            })
            .ownCurve("the filter envelope falls with a time constant of e^(4.6 x - 4.8) s (8 ms .. 0.82 s), not at "
                      "all above 99.5 %; shown as 0 .. 100 %"),
        Param(PitchAttack, "PitchAttack", "Pitch Mod", &EffectTypes::percent, 0.0f)
            .tag(2)
            .law([](BasslineMKII& m, float x) { m.m_pitchDepth = 7.0f * x * x; })
            .ownCurve("a note starts 1 + 7 x^2 times its pitch (three octaves up at 100 %, 1.2 semitones at 10 %) "
                      "and falls back with an 11 ms time constant; shown as 0 .. 100 %"),
        Param(Drive, "Drive", "Drive", &EffectTypes::percent, 0.0f)
            .tag(3)
            .law([](BasslineMKII& m, float x) {
                m.m_driveGain = 8.0f * x * x + 1.0f;
                // Below 1 % the clip level of 40 is far above the usual signal, so the overdrive
                // stays practically linear there.
                m.m_clipLevel = x < 0.01f ? 40.0f : 4.0f;
                m.m_kneeGain = 20.0f * x * x * x + 0.125f;
                // Below 0.21 the makeup cancels the knee's gain, so small signals keep a product
                // of 2.5. The constant is 2.5 / 0.3102, the value reached at 0.21, which makes the
                // two parts join; above it, more drive also means more level.
                m.m_makeup = x < 0.21f ? 2.5f / m.m_kneeGain : 8.058797836f;
            })
            .ownCurve("the drive's gain 1 + 8 x^2 (+19 dB at the top) into a clip at 4, the knee's 20 x^3 + 0.125; "
                      "shown as 0 .. 100 %"),
        Param(DriveType, "DriveType", "Drive Type", &s_driveType, 0.0f)
            .tag(3)
            .law([](BasslineMKII& m, float x) { m.m_clip = x > 0.5f; })
            .applied([](BasslineMKII&, float x) { return switchStep(x); }),
        Param(VeloToAmp, "VeloToAmp", "Velo-Amp", &EffectTypes::percent, 0.5f)
            .tag(4)
            .law([](BasslineMKII& m, float x) { m.m_veloAmp = x; })
            .applied(percent),
        Param(VeloToFilter, "VeloToFilter", "Velo-Filter", &EffectTypes::percent, 0.0f)
            .tag(4)
            .law([](BasslineMKII& m, float x) { m.m_veloFilter = x; })
            .applied(percent),
        Param(VeloToEQ, "VeloToEQ", "Velo-Boost", &EffectTypes::percent, 0.0f)
            .tag(4)
            .law([](BasslineMKII& m, float x) { m.m_veloBoost = x; })
            .applied(percent),
        Param(RetriggerEnv, "RetriggerEnv", "Env Retrigger", &EffectTypes::onOff, 0.0f)
            .tag(5)
            .law([](BasslineMKII& m, float x) { m.m_retrigger = x > 0.5f; })
            .applied([](BasslineMKII&, float x) { return switchStep(x); }),
        Param(PitchBendRange, "PitchBendRange", "Bend Range", &s_bendRange, 0.2f)
            .tag(5)
            .law([](BasslineMKII& m, float x) { m.m_bendRange = s_bendRange.toStep(x); })
            .appliedThrough(&s_bendRange),
        Param(Level, "Level", "Level", &s_level, 0.7071f)
            .tag(5)
            .law([](BasslineMKII& m, float x) { m.m_outputLevel = outputLevel(x, m.m_shape); })
            .applied([](BasslineMKII& m, float x) {
                // In dB below the top, which the display calls +6 dB.
                return 6.0f + gainInDecibels(outputLevel(x, m.m_shape) / outputLevel(1.0f, m.m_shape));
            }),
    };
    return kList;
}

BasslineMKII::BasslineMKII(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    const char defaultName[] = "Default";
    // Setting the path also sets the displayed name, as setData derives it from the path's file
    // name.
    setData(kPathId, defaultName, sizeof defaultName);
    prepare(streamInfo);
}

// Clears the oscillators, the step buffers and the memories of boost, low-pass and drive, but
// leaves the envelopes alone. Apart from prepare, it is called when a note starts from silence;
// clearing these states under a sounding note would make a click.
void BasslineMKII::resetGenerator()
{
    m_phase = m_fifthPhase = 0.5f;
    m_sinePhase[0] = m_sinePhase[1] = m_sinePhase[2] = 0.0f;
    m_edgeDone = m_fifthEdgeDone = false;
    m_steps.clear();
    m_fifthSteps.clear();
    m_y = 0.0f;
    m_s1 = m_s2 = m_lowPass = m_previousInput = m_previousY = 0.0f;
    m_bx1 = m_bx2 = m_by1 = m_by2 = 0.0f;
    m_previousZ = 0.0f;
}

bool BasslineMKII::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    veskPlugin::vqStreamInfo* stream = getStreamInfo();
    const float rate = stream ? stream->getSampleRate() : 0.0f;
    // A missing, zero or non-finite rate falls back to 44100, since nearly every coefficient
    // divides by it.
    m_rate = rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
    const int32_t maxBlock = stream && stream->getMaxBlockSize() > 0 ? stream->getMaxBlockSize() : 1536;
    resetGenerator();
    m_notes.count = 0;
    // The increment of key 60 without transposition, a valid pitch to glide from before the first
    // note.
    m_targetIncrement = m_increment = 65.406395f / m_rate;
    m_amplitude = m_smoothed = 0.0f;
    m_attackLevel = 1.0f;
    m_slope = 0.0f;
    m_legato = false;
    m_pitchEnvelope = 0.0f;
    m_dc = m_last = 0.0f;
    m_cutoff = m_peak = 0.0f;
    m_ratio = 0.0f;
    m_boostDbNow = m_boostDbTarget = 0.0f;

    // A decay with a time constant of about 10 ms. The factors below scale its distance q from 1:
    // 25 q is about 25 times faster, 2 q twice as fast.
    m_p = std::exp(-100.12f / m_rate);
    const float q = 1.0f - m_p;
    m_legatoSmoothing = 1.0f - 25.0f * q;
    m_silentReset = 1.0f - 2.0f * q;
    m_releaseAcceleration = 1.0f - 0.01f * q;
    m_releaseSmoothing = 1.0f - 8.0f * q;
    m_pitchEnvelopeFactor = std::exp(-89.38f / m_rate);
    m_valueSmoothing = 1.0f - std::exp(-48.42422f / m_rate);
    // Gain and drive move by this share of the remaining distance per sample. The 1 / maxBlock
    // limit keeps a full block from overshooting; with 1536, a block of 256 samples covers a sixth
    // of the way.
    m_rampStep = std::min(32.0f / m_rate, 1.0f / static_cast<float>(maxBlock));
    applyAll();
    // The running values are set to the targets just computed, so the first block does not fade in
    // from stale ones.
    m_knee = m_kneeGain;
    m_makeupNow = m_makeup;
    m_drive = m_driveGain;
    m_smoothing = m_p;
    m_decayFactor = m_ampDecay;
    m_acceleration = 1.0f;
    m_gain = m_volume * m_outputLevel * m_velocityGain;
    m_boostMultipleNow = m_boostMultipleTarget = m_boostMultiple;
    m_noteCutoffBase = m_cutoffBase;
    m_noteEnvelopeGain = m_envelopeAmount + 1.0f;
    // At 0 dB numerator and denominator are equal, so the boost passes the signal unchanged.
    m_boost = boostDesign(440.0f, 0.0f);
    m_boostStep = Biquad{0, 0, 0, 0, 0};
    m_boostAtOnce = true;
    return true;
}

bool BasslineMKII::setData(int32_t id, const void* data, int32_t length)
{
    const char* text = static_cast<const char*>(data);
    switch (id) {
    case kNameId:
        // A length below 2 holds at most a terminator and clears the name. strnlen bounds the copy
        // when the text has no terminator.
        if (!text || length < 2)
            m_name.clear();
        else
            m_name.assign(text, strnlen(text, static_cast<size_t>(length)));
        notifyObserver(5, kNameId, 0.0f);
        return true;
    case kPathId: {
        if (!text || length < 1)
            m_path.clear();
        else
            m_path.assign(text, strnlen(text, static_cast<size_t>(length)));
        // The name follows from the path, so a separately stored name is replaced as soon as a
        // path arrives.
        const std::string name = presetPath::fileName(m_path);
        setData(kNameId, name.c_str(), static_cast<int32_t>(name.size() + 1));
        notifyObserver(5, kPathId, 0.0f);
        return true;
    }
    default:
        if (presetPath::isBlockId(id)) {
            std::string path;
            // A block that cannot be read leaves the path as it was, and the id still counts as
            // handled.
            if (presetPath::read(data, length, path))
                setData(kPathId, path.c_str(), static_cast<int32_t>(path.size() + 1));
            return true;
        }
        return vqDSP::setData(id, data, length);
    }
}

const void* BasslineMKII::getData(int32_t id, int32_t* length)
{
    // Callers may pass no length pointer; the local one lets the code below write without further
    // checks. The returned pointers refer to the module's own storage, so copy the text before
    // calling again.
    int32_t unused = 0;
    if (!length)
        length = &unused;
    *length = 0;
    switch (id) {
    case kNameId: {
        const size_t n = std::min(m_name.size(), sizeof m_nameBuffer - 1); // longer names are cut
        std::memcpy(m_nameBuffer, m_name.data(), n);
        m_nameBuffer[n] = 0;
        *length = static_cast<int32_t>(n + 1);
        return m_nameBuffer;
    }
    case kPathId:
        if (m_path.empty())
            return nullptr;
        *length = static_cast<int32_t>(m_path.size() + 1);
        return m_path.c_str();
    default:
        if (presetPath::isBlockId(id)) {
            // The module's own block, valid until the next call.
            *length = presetPath::write(m_chunk, m_path);
            return m_chunk;
        }
        return nullptr;
    }
}

float BasslineMKII::increment(int32_t key, float pitch) const
{
    // Key 69 gives 110 Hz and key 81 gives 220 Hz, in cycles per sample after the division. The
    // 8000 Hz cap is applied before bend and pitch envelope, which process limits again.
    return std::min(110.0f * std::pow(2.0f, (static_cast<float>(key) + pitch - 69.0f) / 12.0f), 8000.0f) / m_rate;
}

// A peaking equalizer with a fixed Q of 5, as alpha is sin(w) / 10. A is the square root of the
// centre gain: 20 dB gives A = 3.16 and a gain of 10. The frequency is held below 0.45 of the
// rate, and the coefficients are divided by a0 so process needs no division.
BasslineMKII::Biquad BasslineMKII::boostDesign(float hertz, float decibels) const
{
    const float frequency = std::clamp(hertz, 10.0f, std::min(20000.0f, 0.45f * m_rate));
    const float w = 2.0f * 3.14159265f * frequency / m_rate;
    const float alpha = 0.1f * std::sin(w);
    const float A = std::pow(10.0f, decibels / 40.0f);
    const float c = std::cos(w);
    const float a0 = 1.0f + alpha / A;
    Biquad b;
    b.b0 = (1.0f + alpha * A) / a0;
    b.b1 = -2.0f * c / a0;
    b.b2 = (1.0f - alpha * A) / a0;
    b.a1 = -2.0f * c / a0;
    b.a2 = (1.0f - alpha / A) / a0;
    return b;
}

void BasslineMKII::retargetBoost()
{
    // A Boost knob moved on a sounding note shifts the Boost's whole course, where it is now
    // and where it settles, so that the move is heard at once even while the filter decay
    // holds (a new target alone waited for the next note).
    const float db = m_noteBoostVelocity * m_boostGain;
    if (db != m_boostDbTarget) {
        // With the envelope at 20 dB on its way to 12, a knob move to a target of 18 puts it at
        // 26, still 8 above its goal, within the 48 dB ceiling.
        m_boostDbNow = std::min(m_boostDbNow + db - m_boostDbTarget, 48.0f);
        m_boostDbTarget = db;
    }
    if (m_boostMultiple != m_boostMultipleTarget && m_boostMultipleTarget > 0.0f) {
        // The frequency is a factor, so its course is scaled rather than shifted. The check for a
        // positive target above prevents a division by zero.
        m_boostMultipleNow *= m_boostMultiple / m_boostMultipleTarget;
        m_boostMultipleTarget = m_boostMultiple;
    }
}

void BasslineMKII::noteOn(const uint8_t* bytes)
{
    const Z6NoteEvent e = readNoteEvent(bytes);
    const bool othersHeld = m_notes.count > 0;
    // The note is pushed before the legato return, so a later noteOff can come back to it even
    // though it started no envelopes.
    m_notes.push(e);
    m_targetIncrement = increment(e.key, static_cast<float>(e.transpose) + e.pitchOffset);
    if (othersHeld && !m_retrigger)
        return; // legato: the pitch glides
    // Measured before the amplitude is set to 1 below, as afterwards the note would no longer look
    // silent.
    const bool silent = !othersHeld && m_amplitude + m_smoothed < 0.001f;
    m_attackLevel = m_attackStart;
    m_slope = m_attackSlope;
    if (m_attackStart > 1.0f)
        m_slope = -3.0f * (m_attackStart - 1.0f) * m_targetIncrement;
    const float vel = static_cast<float>(e.velocity);
    const float v = 0.0048664f * vel;
    // The constant makes c about 1 at velocity 127 (0.618 * 1.618); velocity 64 gives 0.41. With
    // Velo-Amp at 0.5 that becomes a gain of 0.70.
    const float c = v * (1.0f + v);
    m_velocityGain = m_veloAmp * c + (1.0f - m_veloAmp);
    // s scales the cutoff knob's position, not its frequency. With Velo-Filter at 0 it is 1 for
    // any velocity; at 1 it goes from 0.2 up to 1, and velocity 64 gives 0.60.
    const float s = m_veloFilter * vel * 0.0062992126f + (1.0f - m_veloFilter) * 0.8f + 0.2f;
    m_cutoffBase = 220.0f * std::exp(6.0f * (s * unitValue(getParameter(Cutoff)) + m_envelopeOffset)) / m_rate;
    m_peak = m_cutoff = (m_envelopeAmount + 1.0f) * m_cutoffBase;
    // The Cutoff law overwrites m_cutoffBase when the knob moves. This copy keeps the note's
    // starting point, so process can tell how far the knob has moved since.
    m_noteCutoffBase = m_cutoffBase;
    m_noteEnvelopeGain = m_envelopeAmount + 1.0f;
    const float eq = m_veloBoost * c + (1.0f - m_veloBoost);
    m_noteBoostVelocity = eq;
    m_boostDbTarget = eq * m_boostGain;
    m_boostDbNow = std::min(eq * (m_gainDepth + m_boostGain), 48.0f);
    m_boostMultipleTarget = m_boostMultiple;
    m_boostMultipleNow = (m_frequencyDepth + 1.0f) * m_boostMultiple;
    m_pitchEnvelope = m_pitchDepth;
    m_amplitude = 1.0f;
    m_decayFactor = m_ampDecay;
    m_acceleration = 1.0f;
    m_smoothing = m_p;
    // The ratio climbs from zero to its target with a time constant of about 20 ms, which opens
    // the filter gradually at each envelope start.
    m_ratio = 0.0f;
    // The boost jumps at a new envelope start, so the next design is loaded whole; with the
    // countdown at zero that happens on the first sample.
    m_boostAtOnce = true;
    m_boostCountdown = 0;
    // A note that restarts the envelopes begins at its own pitch. Glide is heard after the legato
    // return above and when noteOff goes back to a held key.
    m_increment = m_targetIncrement;
    if (silent) {
        resetGenerator();
        if (m_startPhase == 1) {
            m_sinePhase[0] = m_sinePhase[1] = m_sinePhase[2] = 0.5f;
        } else if (m_startPhase == 2) {
            m_phase = m_fifthPhase = 0.0f;
            m_sinePhase[0] = m_sinePhase[1] = m_sinePhase[2] = 0.0f;
            // Phase 0 already lies under the mid-cycle threshold. Marking that edge as done keeps
            // process from adding a false step before the first wrap.
            m_edgeDone = m_fifthEdgeDone = true;
        }
        // From silence the smoother begins at the attack's own level, so a hard attack is not
        // rounded off and a soft one rises from zero.
        m_smoothed = m_attackStart;
    } else if (othersHeld) {
        // Restarting over a held note keeps the generator running and lets the amplitude climb
        // with the faster legato smoothing.
        m_legato = true;
    }
}

void BasslineMKII::noteOff(uint8_t key)
{
    if (const Z6NoteEvent* now = m_notes.release(key)) {
        // While another key remains held, the pitch moves to it and the envelopes run on without a
        // release.
        m_targetIncrement = increment(now->key, static_cast<float>(now->transpose) + now->pitchOffset);
        return;
    }
    m_decayFactor = std::exp(-100.12f / m_rate);
    m_smoothing = m_releaseSmoothing;
    // The acceleration multiplies the decay factor on each sample, so the release falls faster the
    // longer it lasts.
    m_acceleration = m_releaseAcceleration;
}

bool BasslineMKII::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    // Applied before the event is read, so a note starts with the latest knob values.
    applyPending();
    switch (bytes[0]) {
    case EventKind::NoteOn:
    case EventKind::MidiNoteOn:
        // A note-on with velocity 0 counts as a note-off, and so do keys 0 and 1.
        if (bytes[2] > 0 && (bytes[1] & 0x7F) > 1)
            noteOn(bytes);
        else
            noteOff(bytes[1] & 0x7F);
        return true;
    case EventKind::MidiNoteOff: noteOff(bytes[1] & 0x7F); return true;
    case EventKind::Pitch: {
        const Z6PitchEvent p = readPitchEvent(bytes);
        // Bend and offset are in semitones: a full bend with a range of 2 gives a factor of 1.122.
        // The range is read when the event arrives, so a changed range takes effect with the next
        // pitch event.
        m_bend = std::exp((static_cast<float>(m_bendRange) * p.bend + p.pitchOffset) * kSemitone);
        return true;
    }
    case EventKind::MidiController:
        switch (bytes[1]) {
        // The wheel reaches 20 at 127, and process multiplies the cutoff by wheel + 1.
        case 1: m_wheel = 0.15748031f * static_cast<float>(bytes[2] & 0x7F); break;
        case 7: {
            const auto v = static_cast<float>(bytes[2] & 0x7F);
            // A square law that gives about 1 at 127 and 0.25 at 64.
            m_volume = v * v * 6.200012e-5f;
            break;
        }
        case 120:
        case 123:
            // Both controllers fade the sound with the 10 ms factor instead of cutting it, and the
            // stack is emptied so that no held key can take over.
            m_decayFactor = m_smoothing = std::exp(-100.12f / m_rate);
            m_notes.count = 0;
            m_legato = false;
            break;
        default: break;
        }
        return true;
    default: return false;
    }
}

void BasslineMKII::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // Below 0.01 the rest of the decay is hurried along, and below 0.001 synthesis stops. A
    // running attack is kept out of both tests, because its level may still be low while it rises.
    if (m_slope == 0.0f && m_amplitude + m_smoothed < 0.01f) {
        m_decayFactor = m_smoothing = m_silentReset;
        m_legato = false;
    }
    if (m_slope == 0.0f && m_amplitude + m_smoothed < 0.001f) {
        // Only the tail plays, until it falls below 1e-8; after that nothing is added and the
        // block stays marked silent, so the parts after this one can end their own tails.
        if (std::fabs(m_last) >= 1e-8f)
            *flags &= ~ProcessFlag::OutputSilent;
        // Continues from the last output sample with a time constant of about 50 ms, so that
        // stopping the synthesis makes no click.
        const float tail = 1.0f - 0.2f * (1.0f - m_p);
        for (int32_t n = 0; n < frames && std::fabs(m_last) >= 1e-8f; ++n) {
            m_last *= tail;
            left[n] += m_last;
            right[n] += m_last;
        }
        return;
    }
    const float gainTarget = m_volume * m_outputLevel * m_velocityGain;
    const float gainStep = (gainTarget - m_gain) * m_rampStep;
    const float driveStep = (m_driveGain - m_drive) * m_rampStep;
    const float a = m_shape;
    // The mid-cycle edge sits at half the cycle for the pure square and for shapes from the saw
    // upwards; between them it shifts, down towards 0.4 as the shape nears 1.
    const float threshold = a >= 1.0f ? 0.5f : 0.5f - 0.1f * a * a;
    for (int32_t n = 0; n < frames; ++n) {
        // 1. Knee and makeup.
        m_knee += (m_kneeGain - m_knee) * m_valueSmoothing;
        m_makeupNow += (m_makeup - m_makeupNow) * m_valueSmoothing;
        // 2. Attack.
        if (m_slope != 0.0f) {
            m_attackLevel += m_slope;
            // Checks the crossing for the slope's own direction, since a soft attack rises to 1
            // and a hard one falls to it. Clearing the slope ends the attack.
            if ((m_slope > 0.0f && m_attackLevel > 1.0f) || (m_slope < 0.0f && m_attackLevel < 1.0f)) {
                m_attackLevel = 1.0f;
                m_slope = 0.0f;
            }
        }
        // 3. Glide and pitch envelope.
        m_increment += (m_targetIncrement - m_increment) * m_glide;
        m_pitchEnvelope *= m_pitchEnvelopeFactor;
        // The lower limit keeps the divisions by i finite; the upper one keeps the pitch below
        // half the sample rate.
        const float i = std::clamp((1.0f + m_pitchEnvelope) * m_bend * m_increment, 1e-7f, 0.45f);
        // 4. Oscillators.
        m_phase -= i;
        m_fifthPhase -= 1.5f * i;
        for (int k = 0; k < 3; ++k) {
            // The sine phases span 2 per cycle, so steps of 2 i, 3 i and i give the note, its
            // fifth and its sub-octave. The largest step is 1.35, so one subtraction is enough to
            // wrap.
            m_sinePhase[k] += static_cast<float>(k == 0 ? 2 : (k == 1 ? 3 : 1)) * i;
            if (m_sinePhase[k] > 1.0f)
                m_sinePhase[k] -= 2.0f;
        }
        // The phase runs downwards, with a step of a - 1 at the threshold and 1 at the wrap. A
        // shape of 0 gives -1 and 1, a square; 1 leaves out the middle step, a saw; 1.5 adds half
        // a step there, which brings in the octave.
        if (!m_edgeDone && m_phase <= threshold) {
            if (std::fabs(a - 1.0f) > 0.001f)
                addBandLimitedStep(m_steps, (threshold - m_phase) / i, a - 1.0f);
            m_edgeDone = true;
        }
        if (m_phase < 0.0f) {
            addBandLimitedStep(m_steps, -m_phase / i, m_subSign + 1.0f);
            // The sub changes sign once per cycle and so repeats every two, an octave down. It
            // picks up a new Sub level at this point, not in the middle of a cycle.
            m_subSign = m_subSign > 0.0f ? -m_sub : m_sub;
            m_phase += 1.0f;
            m_edgeDone = false;
        }
        const float fifthI = 1.5f * i;
        if (!m_fifthEdgeDone && m_fifthPhase <= threshold) {
            // The fifth moves up to 0.675 per sample, so a wrap can already land below the
            // threshold and its edge is noticed a sample late. The limit keeps the step's position
            // within one sample.
            if (std::fabs(a - 1.0f) > 0.001f)
                addBandLimitedStep(m_fifthSteps, std::min((threshold - m_fifthPhase) / fifthI, 1.0f), a - 1.0f);
            m_fifthEdgeDone = true;
        }
        if (m_fifthPhase < 0.0f) {
            addBandLimitedStep(m_fifthSteps, std::min(-m_fifthPhase / fifthI, 1.0f), 1.0f);
            m_fifthPhase += 1.0f;
            if (m_fifthPhase < 0.0f)
                m_fifthPhase = 0.0f;
            m_fifthEdgeDone = false;
        }
        // 5. Mix and integrate.
        m_y = m_y + (m_steps.take() - a * i) + (m_fifthSteps.take() - 1.5f * a * i) * m_fifth - m_y * m_highPass;
        float y = m_y;
        if (m_sine > 0.0f) {
            y = sineShape(m_sinePhase[0]) * m_sine + m_y * m_nonSine;
            if (m_fifth + m_sub > 0.0f)
                y += (sineShape(m_sinePhase[1]) * m_fifth + sineShape(m_sinePhase[2]) * m_sub) * m_sine;
        }
        // 6. Boost.
        m_boostMultipleNow += (m_boostMultipleTarget - m_boostMultipleNow) * m_filterCoefficient;
        m_boostDbNow += (m_boostDbTarget - m_boostDbNow) * m_filterCoefficient;
        if (--m_boostCountdown <= 0) {
            m_boostCountdown = 8;
            // The boost frequency is a multiple of the current pitch in hertz, so it follows glide
            // and bend. Designing it every eighth sample and moving by eighths in between saves
            // the trigonometry without audible stairs.
            const Biquad next = boostDesign(std::min(m_boostMultipleNow * i * m_rate, 20000.0f), m_boostDbNow);
            if (m_boostAtOnce) {
                m_boost = next;
                m_boostStep = Biquad{0, 0, 0, 0, 0};
                m_boostAtOnce = false;
            } else {
                m_boostStep = {(next.b0 - m_boost.b0) / 8.0f, (next.b1 - m_boost.b1) / 8.0f,
                               (next.b2 - m_boost.b2) / 8.0f, (next.a1 - m_boost.a1) / 8.0f,
                               (next.a2 - m_boost.a2) / 8.0f};
            }
        }
        m_boost.b0 += m_boostStep.b0;
        m_boost.b1 += m_boostStep.b1;
        m_boost.b2 += m_boostStep.b2;
        m_boost.a1 += m_boostStep.a1;
        m_boost.a2 += m_boostStep.a2;
        const float boosted = m_boost.b0 * y + m_boost.b1 * m_bx1 + m_boost.b2 * m_bx2 - m_boost.a1 * m_by1
                              - m_boost.a2 * m_by2;
        m_bx2 = m_bx1;
        m_bx1 = y;
        m_by2 = m_by1;
        // The tiny offset keeps the feedback out of denormal numbers, which are slow on many
        // processors, when the input dies away.
        m_by1 = boosted + 1e-18f;
        // 7. Input clip.
        const float input = 0.5f * (kInputKnee(0.5f * (boosted + m_previousY)) + kInputKnee(boosted));
        m_previousY = boosted;
        // 8. Filter.
        // The envelope settles on the note's own base and the ratio alone follows a knob moved
        // since: the two together would take the move twice (an octave down became two).
        m_cutoff += (m_noteCutoffBase - m_cutoff) * m_filterCoefficient;
        // Without a knob move this is 1, because the peak was set to the same product at the
        // note's start. A knob that halves the base gives 0.5.
        const float ratioTarget = m_peak > 0.0f ? m_noteEnvelopeGain * m_cutoffBase / m_peak : 1.0f;
        m_ratio += (ratioTarget - m_ratio) * m_valueSmoothing;
        // The cap falls as the damping d rises, from 1.93 at 0.02 to 0.75 at 1.5. It keeps g^2 + 2
        // g d below 4, the bound beyond which this pair of integrators would become unstable.
        const float g = std::min(m_ratio * m_cutoff * (m_wheel + 1.0f), 1.95f - 0.8f * m_damping);
        const float x = input + m_previousInput;
        m_previousInput = input;
        m_s1 += g * ((x - m_s1) * m_damping + x - m_s2);
        m_s2 += g * m_s1;
        // A further pole at twice the coefficient; from g = 0.5 upwards the factor is 1 and it
        // passes the signal through.
        m_lowPass += (g >= 0.5f ? 1.0f : 2.0f * g) * (m_s2 - m_lowPass);
        // 9. Amplitude.
        const float target = m_amplitude * m_attackLevel;
        // The quick smoothing applies just to a rise after a retrigger over held notes; falling
        // levels keep the normal one, so the decay does not change.
        const float smoothing = m_legato && target > m_smoothed ? m_legatoSmoothing : m_smoothing;
        m_smoothed = target + (m_smoothed - target) * smoothing;
        m_amplitude *= m_decayFactor;
        m_decayFactor *= m_acceleration;
        // 10. Drive.
        const float z = m_lowPass * m_smoothed;
        const float mid = 0.5f * (z + m_previousZ);
        m_previousZ = z;
        float result;
        if (m_clip) {
            result = 0.5f * (kDriveKnee(mid * m_knee) + kDriveKnee(z * m_knee)) * m_makeupNow;
        } else {
            const float u = mid * m_drive;
            // The overdrive adds the hard-clipped signal, a share of the dry one and the soft
            // knee, so some of the original wave remains at high drive. The clip branch uses the
            // knee alone, evened out by the makeup.
            result = 0.8040001f * (std::clamp(u, -m_clipLevel, m_clipLevel) * 2.0f + mid)
                     + 1.2f * kDriveKnee(z * m_knee);
        }
        m_drive += driveStep;
        // 11. Output and DC.
        const float out = m_gain * result + 1e-8f - m_dc;
        // m_dc follows the output's slow mean and is subtracted from the next sample, a one-pole
        // high-pass at the HP Cutoff.
        m_dc += out * m_highPass;
        left[n] += out;
        right[n] += out;
        // Kept for the silent branch above, which fades on from this value.
        m_last = out;
        m_gain += gainStep;
    }
    *flags &= ~ProcessFlag::OutputSilent;
}

} // namespace Vesk::Z6
