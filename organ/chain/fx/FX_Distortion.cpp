/*
 * Distorts an interleaved stereo buffer in place through five effects, each made of a slot table
 * and a per-sample loop. A slot's law turns a setting into a coefficient when it is applied, and
 * process() works from those stored coefficients. Several laws divide by sampleRate, so each
 * init() stores the rate before it runs applyAll(). Filter states, hold counters and followers
 * carry over from block to block, so blocks have to arrive in order. Each wet signal is blended as
 * dry + (wet - dry) x mix, and a null buffer or an empty block changes nothing.
 */
#include "organ/chain/fx/FX_Distortion.h"

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SlotTexts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace organ {

namespace {

// A rate of zero or less leaves the former rate and period in force. The tail is a tenth of a
// second at whichever rate holds, 4410 samples at 44.1 kHz.
void storeRate(FX& fx, float rate)
{
    if (rate > 0.0f) {
        fx.sampleRate = rate;
        fx.samplePeriod = 1.0f / rate;
    }
    fx.tailLength = static_cast<int32_t>(fx.sampleRate * 0.1f);
}

void percentAroundMiddle(char* text, float v) { fxtext::print(text, "%+.0f %%", 200.0 * v - 100.0); }

const char* const kQuantisers[2] = {"Linear", "Compand"};
const char* const kClipShapes[2] = {"Hard", "Soft"};
const char* const kTubeLayouts[2] = {"Mono", "Stereo"};
// Tests v > 0.5 just as the Clip and Mode laws do, so the step named here is the one in use;
// exactly 0.5 counts as the first choice.
int32_t switchStep(float v) { return v > 0.5f ? 1 : 0; }

// This and bitsOf() copy through memcpy because reading a float through an integer pointer would
// break the language's aliasing rules.
inline float floatBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline uint32_t bitsOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Distortion

const FX_Distort::Slots& FX_Distort::slotList()
{
    constexpr auto aroundMiddle = [](const FX_Distort&, float v, char* text) { percentAroundMiddle(text, v); };
    static constexpr Slots kSlots{
        "Distortion",
        Param(Mix, nullptr, FXKindMix, 0.5f).law(store<&FX_Distort::m_mix>).applied(percent),
        Param(Drive, "Drive", FXKindDepth, 0.5f)
            .law([](FX_Distort& m, float v) { m.m_drive = std::exp(6.9f * v); })
            .ownCurve("shows 100 v %, drives the clipper by exp(6.9 v): 0 dB at 0, +30 dB in the middle, +60 dB "
                      "at 1"),
        Param(Bias, "Bias", FXKindDepth, 0.5f)
            .law([](FX_Distort& m, float v) { m.m_bias = 4.0f * v - 1.0f; })
            .text(aroundMiddle)
            .ownCurve("shows 200 v - 100 %, weighs the clipped wave against its cube by 4 v - 1 (-1 .. 3)"),
        Param(Out, "Out", FXKindDepth, 0.0f)
            .law([](FX_Distort& m, float v) { m.m_out = 0.5f * v * v; })
            .ownCurve("shows 100 v %, the output gain is 0.5 v^2: -6 dB at 1, -18 dB in the middle"),
        Param(Tone, "Tone", FXKindNone, 0.0f)
            .law([](FX_Distort& m, float v) {
                // The flag tells process() what to take from its single follower: the follower
                // itself, or its difference from the input. The form 1 - exp(-w / rate) stays
                // between 0 and 1 at any positive rate, so the follower cannot overshoot. At 44.1
                // kHz, v = 0 gives 1 - exp(-500 / 44100), about 0.011.
                m.m_highPass = v > 0.51f;
                if (m.m_highPass) {
                    const float u = v - 0.51f;
                    m.m_tone = 1.0f - std::exp((-50.0f - 50000.0f * u * u * u) / m.sampleRate);
                } else if (v >= 0.49f) {
                    // With a coefficient of 1 the follower lands on the input at every sample,
                    // which makes the filter flat.
                    m.m_tone = 1.0f;
                } else {
                    m.m_tone = 1.0f - std::exp((-500.0f - 300000.0f * v * v * v) / m.sampleRate);
                }
            })
            .text(aroundMiddle)
            .ownCurve("shows 200 v - 100 %, a one-pole low-pass below -2 % and high-pass above +2 % (flat "
                      "between), whose corner moves as the cube of the setting"),
    };
    return kSlots;
}


void FX_Distort::init(float rate)
{
    storeRate(*this, rate);
    m_state[0] = m_state[1] = 0.0f;
    applyAll();
}

void FX_Distort::process(float* buffer, int32_t frames, double, bool* silent)
{
    // The tail check stands before the mix test, so it also runs for blocks that a zero mix leaves
    // untouched.
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames) || m_mix == 0.0f)
        return;
    for (int32_t k = 0; k < 2 * frames; ++k) {
        float& s = m_state[k & 1];
        // The tiny offset keeps the follower from decaying into denormal floats during silence,
        // which are slow to compute.
        const float e = buffer[k] + 1e-8f;
        s += (e - s) * m_tone;
        const float pre = m_highPass ? s - e : s;
        const float c = std::clamp(pre * m_drive, -1.0f, 1.0f);
        const float c3 = c * c * c;
        // At full clip c equals its cube, so the peaks stay at m_out whatever the bias; only the
        // path between them bends. With c = 0.5 and m_out = 0.5, a weight of 1 gives 0.25 (the
        // plain clipped wave) and a weight of 3 gives 0.625.
        const float y = ((c - c3) * m_bias + c3) * m_out;
        buffer[k] = (y - e) * m_mix + e;
    }
}

// ---------------------------------------------------------------------------------------
// Overdrive

const FX_Overdrive::Slots& FX_Overdrive::slotList()
{
    static constexpr Slots kSlots{
        "Overdrive",
        Param(Mix, nullptr, FXKindMix, 0.5f).law(store<&FX_Overdrive::m_mix>).applied(percent),
        Param(Drive, "Drive", FXKindDepth, 0.5f)
            .law([](FX_Overdrive& m, float v) { m.m_drive = std::exp(3.5f * v); })
            .ownCurve("shows 100 v %, drives by exp(3.5 v): 0 dB at 0, +15.2 dB in the middle, +30.4 dB at 1"),
        Param(Bias, "Bias", FXKindDepth, 0.5f)
            .law([](FX_Overdrive& m, float v) {
                m.m_bias = v;
                // Runs v through the curve process() applies, since silent input leaves only the
                // bias to be squared. The result is the level to take off so that silence stays at
                // zero: -0.25 for v = 0.5, 0.25 for v = 1. With v up to 1, z ends at 0.5, so the
                // flat part of the curve needs no case here.
                const float z = v * v - 0.5f;
                m.m_offset = z > 0.0f ? z - z * z : z;
            })
            .text([](const FX_Overdrive&, float v, char* text) { percentAroundMiddle(text, v); })
            .ownCurve("shows 200 v - 100 %, adds v to the driven signal before its square law and takes "
                      "the offset that leaves back off"),
        Param(Out, "Out", FXKindDepth, 0.0f)
            .law([](FX_Overdrive& m, float v) { m.m_out = v * v; })
            .ownCurve("shows 100 v %, the output gain is v^2: -12 dB in the middle"),
    };
    return kSlots;
}


void FX_Overdrive::init(float rate)
{
    storeRate(*this, rate);
    m_dc[0] = m_dc[1] = 0.0f;
    m_dcCoefficient = 1.0f - std::exp(-300.0f / sampleRate);
    applyAll();
}

void FX_Overdrive::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames) || m_mix == 0.0f)
        return;
    for (int32_t k = 0; k < 2 * frames; ++k) {
        float& dc = m_dc[k & 1];
        const float x = buffer[k];
        const float b = x * m_drive + m_bias;
        float c = b * b - 0.5f;
        // Above zero the curve bends as c - c^2, which peaks at 0.25 when c = 0.5; holding 0.25
        // from there on continues it without a jump. Before the offset the result therefore lies
        // between -0.5 and 0.25.
        if (c > 0.0f)
            c = c > 0.5f ? 0.25f : c - c * c;
        // What is left after the fixed offset still drifts with the signal, so dc slowly gathers
        // the output's mean and takes it off. It learns from the corrected value, which makes the
        // pair a high-pass.
        c -= dc + m_offset;
        dc += c * m_dcCoefficient;
        buffer[k] = (c * m_out - x) * m_mix + x;
    }
}

// ---------------------------------------------------------------------------------------
// Bit Reduction

const FX_Degrade::Slots& FX_Degrade::slotList()
{
    // Depth and Mode share this law because the mask depends on both, so it reads both settings
    // and ignores its own argument. The remainder by 32 keeps the shift below the word's width,
    // beyond which it would be undefined.
    constexpr auto quantiser = [](FX_Degrade& m, float) {
        const float depth = m.paramValue[Depth];
        m.m_compand = m.paramValue[Mode] > 0.5f;
        const int32_t n = fxtext::choice(10.9f * depth, 10);
        const int32_t bits = depth <= 0.1f ? 0 : ((m.m_compand ? 14 : 6) + n) % 32;
        m.m_mask = 0xffffffffu << bits;
        // Linear mode lifts samples into 8 .. 16, where neighbouring floats are evenly 2^-20
        // apart, so clearing low bits gives the same step at every level. At v = 0.5, n is 5 and
        // 11 bits go: 0.3 becomes 12.8001, is cut to a multiple of 1/512 and returns as 0.2988.
        // Compand adds nothing, so its step grows with the sample's own exponent.
        m.m_add = m.m_compand ? 0.0f : 12.5001f;
        m.m_subtract = m.m_compand ? 0.0f : 12.5f;
    };
    static constexpr Slots kSlots{
        "Bit Reduction",
        Param(Mix, nullptr, FXKindMix, 0.5f).law(store<&FX_Degrade::m_mix>).applied(percent),
        Param(Rate, nullptr, FXKindRate, 0.5f)
            .law([](FX_Degrade& m, float v) {
                // The added 1 rounds the hold up: at 44.1 kHz, v = 0.5 gives 44100 / 7000 = 6.3
                // and a hold of 7 frames, v = 1 gives 0.9 and a hold of 1.
                m.m_holdLength = static_cast<int32_t>(m.sampleRate / (48000.0f * v * v * v + 1000.0f)) + 1;
                m.m_holdLength = std::max(m.m_holdLength, 1);
                m.m_scale = 1.5f / static_cast<float>(m.m_holdLength);
            })
            .text([](const FX_Degrade& m, float, char* text) {
                fxtext::print(text, "%.0f Hz", static_cast<double>(m.m_scale * m.sampleRate));
            })
            .ownCurve("shows 1.5 rate / hold Hz, holds each sample for hold = rate / (48000 v^3 + 1000) + 1 "
                      "samples: the held rate is 2/3 of the text (44.1 kHz: 44100 Hz at the shown 66150, "
                      "6300 Hz at the middle's 9450)"),
        Param(Depth, nullptr, FXKindDepth, 0.5f)
            .law(quantiser)
            .text([](const FX_Degrade&, float v, char* text) {
                fxtext::print(text, "%d bit", 16 - fxtext::choice(10.9f * v, 10));
            })
            .ownCurve("shows 16 - n bit (n = int(10.9 v)); Linear rounds to steps of 2^(n - 14), 15 - n "
                      "bits over -1 .. 1, and not at all up to v = 0.1; Compand keeps 9 - n of each sample's "
                      "23 mantissa bits (at the top none, and an exponent bit goes too)"),
        Param(SlewRate, "Slew Rate", FXKindNone, 0.0f)
            .law([](FX_Degrade& m, float v) {
                // The limit is per frame, so it is divided by the rate to keep the same slope in
                // time.
                m.m_slew = v > 0.95f ? 10.0f : (19800.0f * v * v * v + 200.0f) / m.sampleRate;
            })
            .text([](const FX_Degrade&, float v, char* text) {
                const double u = 1.0 - v;
                fxtext::print(text, "%.3f ms", 4.95 * u * u * u + 0.05);
            })
            .ownCurve("shows 4.95 (1 - v)^3 + 0.05 ms, the slope limit takes 1 / (19800 v^3 + 200) s per "
                      "unit of full scale: 5.0 ms at 0 as shown, 0.37 ms at the middle's shown 0.67, no "
                      "limit above v = 0.95"),
        Param(Mode, "Mode", FXKindNone, 0.0f)
            .law(quantiser)
            .text([](const FX_Degrade& m, float, char* text) { fxtext::print(text, "%s", kQuantisers[m.m_compand]); })
            .appliedChoice([](const FX_Degrade&, float v) { return switchStep(v); }, kQuantisers),
    };
    return kSlots;
}

void FX_Degrade::init(float rate)
{
    storeRate(*this, rate);
    m_y[0] = m_y[1] = m_h[0] = m_h[1] = 0.0f;
    applyAll();
}

void FX_Degrade::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames) || m_mix == 0.0f)
        return;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        // Both channels share one counter, so they are sampled on the same frame.
        if (--m_hold <= 0) {
            m_hold = m_holdLength;
            for (int32_t c = 0; c < 2; ++c) {
                const float q = floatBits(bitsOf(frame[c] + m_add) & m_mask) - m_subtract;
                // The output ramps towards the sample instead of jumping. The scale of 1.5 / hold
                // carries it half as far again as the distance: over 7 frames from 0 towards 0.7,
                // each step is 0.15 and the ramp ends at 1.05. The next hold starts from there, so
                // for a steady input the error halves and changes sign each time, unless the slew
                // limit cuts the step.
                float h = std::clamp((q - m_y[c]) * m_scale, -m_slew, m_slew);
                if (std::fabs(h) < 1e-8f)
                    h = 0.0f;
                m_h[c] = h;
            }
        }
        for (int32_t c = 0; c < 2; ++c) {
            m_y[c] += m_h[c];
            frame[c] = (m_y[c] - frame[c]) * m_mix + frame[c];
        }
    }
}

// ---------------------------------------------------------------------------------------
// Tube Drive

const FX_TubeDrive::Slots& FX_TubeDrive::slotList()
{
    static constexpr Slots kSlots{
        "Tube Drive",
        Param(Mix, nullptr, FXKindMix, 1.0f).law(store<&FX_TubeDrive::m_mix>).applied(percent),
        Param(Drive, "Drive", FXKindDepth, 0.0f)
            .law([](FX_TubeDrive& m, float v) { m.m_target = 100.0f * v * v * v + 8.0f; })
            .ownCurve("shows 100 v %, drives the tube stage by 100 v^3 + 8, glided there"),
        Param(Clip, "Clip", FXKindDepth, 0.0f)
            .law([](FX_TubeDrive& m, float v) {
                // The old rest has to be read before the shape changes, as moveRest() needs the
                // difference between the two. The Bias law follows the same order.
                const float rest = m.rest();
                m.m_soft = v > 0.5f;
                m.moveRest(rest);
            })
            .text([](const FX_TubeDrive& m, double, char* text) { fxtext::print(text, "%s", kClipShapes[m.m_soft]); })
            .appliedChoice([](const FX_TubeDrive&, float v) { return switchStep(v); }, kClipShapes),
        Param(Bias, "Bias", FXKindDepth, 0.5f)
            .law([](FX_TubeDrive& m, float v) {
                const float rest = m.rest();
                m.m_bias = -2.0f * v;
                m.moveRest(rest);
            })
            .ownCurve("shows 100 v %, biases the tube stage's input by -2 v"),
        // Cutoffs over the rate: below 44.1 kHz the upper settings would overshoot (and below
        // 22 kHz run away).
        Param(HiCut, "Hi Cut", FXKindDepth, 0.5f)
            .law([](FX_TubeDrive& m, float v) {
                m.m_highCut = fxblocks::followerCoefficient((34000.0f * v + 10000.0f) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the low-pass follower's corner stands at 34000 v + 10000 Hz"),
        Param(LoCut, "Lo Cut", FXKindDepth, 0.5f)
            .law([](FX_TubeDrive& m, float v) {
                m.m_lowCut = fxblocks::followerCoefficient((10000.0f * v * v + 20.0f) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the high-pass follower's corner stands at 10000 v^2 + 20 Hz"),
        Param(Mode, "Mode", FXKindNone, 0.0f)
            .law([](FX_TubeDrive& m, float v) { m.m_stereo = v > 0.5f; })
            .text(
                [](const FX_TubeDrive& m, double, char* text) { fxtext::print(text, "%s", kTubeLayouts[m.m_stereo]); })
            .appliedChoice([](const FX_TubeDrive&, float v) { return switchStep(v); }, kTubeLayouts),
    };
    return kSlots;
}

void FX_TubeDrive::init(float rate)
{
    storeRate(*this, rate);
    // The laws have to run first: they set m_target and the bias, and those for Clip and Bias also
    // shift m_low, which is then overwritten with the final rest.
    applyAll();
    m_drive = m_target;
    m_low[0] = m_low[1] = rest();
    m_high[0] = m_high[1] = 0.0f;
}

// Both shapes reach 0.25 at an input of 2, so they share one ceiling. The soft cubic is also level
// there, since its slope 1 - c^2 / 4 falls to zero, and so meets the clamp without a corner.
float FX_TubeDrive::shape(float c) const
{
    if (std::fabs(c) >= 2.0f)
        c = c > 0.0f ? 2.0f : -2.0f;
    return m_soft ? (c - 0.083333336f * c * c * c) * 0.1875f : c * 0.125f;
}

// Shifts both low followers by the change in resting level, so that a switch of Clip or Bias does
// not leave them to crawl to the new level as an audible thump.
void FX_TubeDrive::moveRest(float before)
{
    const float shift = rest() - before;
    m_low[0] += shift;
    m_low[1] += shift;
}

// The low follower tracks f - x, the difference between shaped and dry signal, and the second
// follower smooths f - lo. Slow content thus settles at the dry level: for a constant x, lo
// becomes f - x and hi becomes x. In silence lo rests at shape(m_bias), for example -0.125 with
// hard clipping and a bias of -1, and hi at zero. The low follower must move first because the
// second one uses its new value.
float FX_TubeDrive::chain(int32_t channel, float x, float drive)
{
    const float f = shape(drive * x + m_bias);
    float& lo = m_low[channel];
    float& hi = m_high[channel];
    lo += (f - x - lo) * m_lowCut;
    hi += (f - lo - hi) * m_highCut;
    return (hi - x) * m_mix + x;
}

void FX_TubeDrive::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    // This comes before the tail check because that may return without running the glide below,
    // and the next audible block would then start from an outdated drive.
    if (silent && *silent && tailCountdown < 0)
        m_drive = m_target;
    if (tailHasRunOut(silent, frames))
        return;
    float step = 0.0f;
    // Blocks up to 1250 frames cover 1/1250 of the gap per frame, so 64 frames close about 5 % of
    // it. Longer blocks divide the gap by their length and arrive at the end, where the fixed
    // fraction would overshoot.
    if (m_drive != m_target)
        step = frames <= 1250 ? (m_target - m_drive) * 8e-4f : (m_target - m_drive) / static_cast<float>(frames);
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        if (m_stereo) {
            frame[0] = chain(0, frame[0], m_drive);
            frame[1] = chain(1, frame[1], m_drive);
        } else {
            // The mono layout shapes the left input alone and writes it to both sides, even at a
            // mix of zero.
            frame[0] = frame[1] = chain(0, frame[0], m_drive);
        }
        m_drive += step;
    }
    // Each block closes only part of the gap, so a small remainder is snapped shut to end the
    // glide.
    if (std::fabs(m_drive - m_target) < 1e-5f)
        m_drive = m_target;
    if (std::fabs(m_low[0]) < 1e-8f)
        m_low[0] = 0.0f;
    if (std::fabs(m_high[0]) < 1e-8f)
        m_high[0] = 0.0f;
}

// ---------------------------------------------------------------------------------------
// Waveshaper

const FX_Waveshaper::Slots& FX_Waveshaper::slotList()
{
    static constexpr Slots kSlots{
        "Waveshaper",
        Param(Mix, nullptr, FXKindMix, 0.5f).law(store<&FX_Waveshaper::m_mix>).applied(percent),
        Param(Drive, "Drive", FXKindDepth, 0.5f)
            .law([](FX_Waveshaper& m, float v) { m.m_drive = 33.0f * v * v * v + 0.5f; })
            .ownCurve("shows 100 v %, folds the input over its level 33 v^3 + 0.5 times"),
        // expm1 keeps the slowest follower above zero, where 1 - exp() rounds to nothing and
        // the follower would never leave its starting value of 0.
        Param(Rate, "Rate", FXKindDepth, 0.5f)
            .law([](FX_Waveshaper& m, float v) {
                m.m_follow = static_cast<float>(-std::expm1(-std::exp(12.0 - 24.0 * v) / m.sampleRate));
            })
            .ownCurve("shows 100 v %, the level follower moves at exp(12 - 24 v) per second: 163000/s at 0, "
                      "1/s in the middle"),
        Param(Out, "Out", FXKindDepth, 0.0f)
            .law([](FX_Waveshaper& m, float v) { m.m_out = v * v; })
            .ownCurve("shows 100 v %, the output gain is v^2 of the follower's level: -12 dB in the middle"),
    };
    return kSlots;
}


void FX_Waveshaper::init(float rate)
{
    storeRate(*this, rate);
    applyAll();
    m_env = 0.0f;
}

void FX_Waveshaper::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames) || m_mix == 0.0f)
        return;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        // One level follows the louder channel, so both sides are folded by the same factor. The
        // added 0.01 is the level it approaches in silence, which bounds the inverse.
        m_env += (std::max(std::fabs(frame[0]), std::fabs(frame[1])) + 0.01f - m_env) * m_follow;
        const float inverse = m_env > 0.0f ? 1.0f / m_env : 0.0f;
        for (int32_t c = 0; c < 2; ++c) {
            const float x = frame[c];
            // Wraps the normalised sample into a sawtooth from -1 to 1. The odd 101 puts zero
            // input at e = 0 and keeps the argument positive while the driven sample stays above
            // -101, which matters because fmod keeps the sign of its dividend. A driven value of
            // 1.5 gives 102.5, a remainder of 0.5 and e = -0.5.
            const float argument = m_drive * x * inverse + 101.0f;
            const float e = static_cast<float>(std::fmod(static_cast<double>(argument), 2.0)) - 1.0f;
            // The cubic is zero at e = -1, 0 and 1, so the sawtooth's jump from 1 to -1 makes no
            // step in the output. For e = -0.5 it gives -0.375, which the follower's level then
            // scales back to the loudness of the input.
            const float y = (e - e * e * e) * m_env * m_out;
            frame[c] = (y - x) * m_mix + x;
        }
    }
}

} // namespace organ
