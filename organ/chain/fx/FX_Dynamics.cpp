/*
 * Shapes the loudness of interleaved stereo blocks in place with six effects whose gain follows
 * the level of the signal itself. The laws in an effect's slot table turn knob values into gains,
 * thresholds and per-sample coefficients kept in members. process then moves a level detector
 * frame by frame, derives a gain from it and multiplies both channels by that same gain, so the
 * stereo balance holds; the multiband effect does this once per band. init has to come before
 * process: it stores the sample rate, which the time laws divide by, then clears the running state
 * and applies the slots. The maximizer also delays the signal, so that its gain can come down
 * before a peak is played.
 */
#include "organ/chain/fx/FX_Dynamics.h"

#include "engine/core/dsp/VoicedRate.h"
#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SlotTexts.h"

#include <algorithm>
#include <cmath>

namespace organ {

namespace {

using Vesk::Z6::gainInDecibels;

// Look-ahead weights of the eight segment peaks, oldest segment first.
constexpr float kLookAheadWeights[8] = {1.0f / 7, 2.0f / 7, 3.0f / 7, 4.0f / 7, 5.0f / 7, 6.0f / 7, 1.0f, 1.0f};

// A rate of zero or below is ignored and the rate stored earlier stays in force, while the tail
// length is worked out again in either case. The tail is in whole frames: 0.1 s at 44.1 kHz gives
// 4410.
void storeRate(FX& fx, float rate, float tailSeconds)
{
    if (rate > 0.0f) {
        fx.sampleRate = rate;
        fx.samplePeriod = 1.0f / rate;
    }
    fx.tailLength = static_cast<int32_t>(fx.sampleRate * tailSeconds);
}

// The louder channel decides for both. One shared peak means one shared gain, so a loud left
// channel does not pull the stereo image to the right.
inline float peakOf(float a, float b) { return std::max(std::fabs(a), std::fabs(b)); }

void dbText(char* text, double db) { fxtext::print(text, "%+.1f dB", db); }

// The punch's output level at full scale and the depth of its knee below -12 dB FS, in
// natural-log units.
double punchOutput(double v) { return std::exp((v - 0.5) * 4.60517); }
// The cap keeps the knee strictly below zero: a drive of 0 gives -1e-4 and not 0. A drive of 1
// gives -6.908, a factor of 0.001 or -60 dB, which matches the 60 v dB that the slot shows.
double punchKnee(double drive) { return std::min(-6.90775527898214 * drive, -1e-4); }

// The multiband compressor's first split, s += (x - s) k, leaves its high band as x - s; the
// two halves are equally loud where k / (1 - k) = 2 sin(w / 2), w in radians per sample. As
// voiced at 44.1 and 48 kHz k is 18000 / rate (near 5 kHz); at another rate k is set so the
// halves cross where they cross as voiced, which 18000 / rate would take lower at high rates
// and past Nyquist below 24 kHz.
float multibandSplitStep(float rate)
{
    // The exact comparison is meant: at the voiced rates the plain 18000 / rate step is used as it
    // is, with no rounding from the trigonometry below.
    if (Vesk::Z6::voicedRateRatio(rate) == 1.0f)
        return fxblocks::followerCoefficient(18000.0f / rate);
    const float voiced = 18000.0f / Vesk::Z6::voicedRate(rate);
    // Solves the crossing formula for w at the voiced rate, then rescales it to the running rate.
    // With a voiced rate of 44.1 kHz, k is 0.408, k / (1 - k) is 0.690 and w is 0.704 radians; a
    // ratio of 0.5 halves that to 0.352, which gives q = 0.350 and a step of 0.259.
    const float crossing = 2.0f * std::asin(0.5f * voiced / (1.0f - voiced)) * Vesk::Z6::voicedRateRatio(rate);
    // Capped at pi, which is Nyquist: beyond it the sine would fall again and the step would
    // shrink where it should be largest. At the cap q is 2 and the step 2/3, so the filter stays
    // stable.
    const float q = 2.0f * std::sin(0.5f * std::min(crossing, 3.14159265f));
    return q / (1.0f + q);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Limiter

const FX_Limiter::Slots& FX_Limiter::slotList()
{
    // The table is static and shared by all limiters, so its lambdas capture nothing and get the
    // instance they work on as an argument.
    static constexpr Slots kSlots{
        "Limiter",
        Param(Output, "Output", FXKindMix, 0.5f)
            .law([](FX_Limiter& m, float v) { m.m_output = std::exp(4.6052f * v - 3.0f); })
            .text([](const FX_Limiter&, double v, char* text) { dbText(text, 40.0 * v - 20.0); })
            .ownCurve("shows 40 v - 20 dB, applies 40 v - 26.06 dB: the drive applies 6.02 dB above its text and "
                      "the output takes it back, so the two together apply what they show"),
        Param(Drive, "Drive", FXKindRate, 0.5f)
            .law([](FX_Limiter& m, float v) {
                // The detector follows the driven peaks: a new drive scales what it holds by
                // as much, as if the drive had always been the new one. Left as it was, a
                // jump of the whole range would pass 30 dB more gain unlimited until the
                // detector caught up.
                const float drive = 2.0f * std::exp(3.4539f * v);
                // Relies on m_drive not being zero, which holds after this law has run once, as
                // the exponential is positive. Going from 0 to 1 multiplies the held level by
                // 31.6, the 30 dB of the range.
                m.m_env *= drive / m.m_drive;
                m.m_drive = drive;
            })
            .text([](const FX_Limiter&, double v, char* text) { dbText(text, 30.0 * v); })
            .ownCurve("shows 30 v dB, applies 30 v + 6.02 dB (twice the gain shown), which the output takes back"),
        Param(Attack, "Attack", FXKindDepth, 0.5f)
            .law([](FX_Limiter& m, float v) {
                const float u = 1.0f - v;
                // The per-sample step of a one-pole follower, derived from a speed per second so
                // that the timing holds at other rates. The cube puts most of the range near the
                // fast end: at 44.1 kHz the step is 0.68 at 0, but only 0.0023 at 1.
                m.m_attack = 1.0f - std::exp((-100.0f - 50000.0f * u * u * u) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the detector rises at 100 + 50000 (1 - v)^3 per second"),
        Param(Release, "Release", FXKindNone, 0.0f)
            .law([](FX_Limiter& m, float v) {
                const float u = 1.0f - v;
                m.m_release = 1.0f - std::exp((-1.0f - 50.0f * u * u * u) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the detector falls at 1 + 50 (1 - v)^3 per second"),
    };
    return kSlots;
}


void FX_Limiter::init(float rate)
{
    storeRate(*this, rate, 0.1f);
    // Cleared before the slots are applied: the Drive law scales whatever the detector holds, and
    // zero stays zero under that scaling.
    m_env = 0.0f;
    applyAll();
}

void FX_Limiter::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    // Done ahead of the early return below, so the detector is also cleared for a block which that
    // return skips. Sound after a pause then starts from an empty detector and not from the old
    // level.
    if (tailIsOver(silent))
        m_env = 0.0f;
    if (tailHasRunOut(silent, frames))
        return;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float yL = m_drive * frame[0];
        const float yR = m_drive * frame[1];
        const float peak = peakOf(yL, yR);
        // The detector moves before the gain is taken, so a peak already counts in its own frame.
        // With a step of 0.679, a jump from 0 to 2 brings it to 1.36 in the first frame and 1.79
        // in the second.
        m_env += (peak - m_env) * (m_env < peak ? m_attack : m_release);
        // Up to a level of 1 the gain is the plain output gain; above it the detector level is
        // divided out. With the detector at 4 and an output of 0.5 the gain is 0.125, so a driven
        // sample of 4 leaves at 0.5. The test also keeps a zero detector out of the division.
        const float gain = m_env > 1.0f ? m_output / m_env : m_output;
        frame[0] = yL * gain;
        frame[1] = yR * gain;
    }
}

// ---------------------------------------------------------------------------------------
// Compressor

const FX_Compressor::Slots& FX_Compressor::slotList()
{
    static constexpr Slots kSlots{
        "Compressor",
        Param(Output, "Output", FXKindMix, 0.5f)
            .law([](FX_Compressor& m, float v) { m.m_output = std::exp(4.6f * v - 2.3f); })
            .text([](const FX_Compressor&, double v, char* text) { dbText(text, 40.0 * v - 20.0); })
            .applied([](const FX_Compressor& m, float) { return gainInDecibels(m.m_output); }),
        Param(Thresh, "Thresh", FXKindRate, 0.5f)
            .law([](FX_Compressor& m, float v) { m.m_threshold = std::exp(4.6f * v - 3.5f); })
            .text([](const FX_Compressor&, double v, char* text) { dbText(text, 40.0 * v - 30.0); })
            .ownCurve("shows 40 v - 30 dB, the detector's threshold stands at 39.96 v - 30.40 dB, 0.40 dB "
                      "below the text at 0 and 0.45 dB at 1"),
        Param(Ratio, "Ratio", FXKindDepth, 0.5f)
            .law([](FX_Compressor& m, float v) { m.m_ratio = 1.2f * v * v * v; })
            .text(
                [](const FX_Compressor&, double v, char* text) { fxtext::print(text, "%.1f : 1", 19.0 * v * v + 1.0); })
            .ownCurve("shows 19 v^2 + 1 : 1, the gain above the threshold falls as 1 / (1.2 v^3 (level / "
                      "threshold - 1) + 1): a curve of its own, no fixed ratio"),
        Param(Attack, "Attack", FXKindNone, 0.0f)
            .law([](FX_Compressor& m, float v) {
                m.m_attack = 1.0f - std::exp(-std::exp(9.0f - 4.0f * v) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the detector rises at exp(9 - 4 v) per second: 8103/s at 0, 148/s at 1"),
        Param(Release, "Release", FXKindNone, 0.0f)
            .law([](FX_Compressor& m, float v) {
                // Kept as the factor that remains per sample, not as a step, since the release
                // multiplies the detector. Computed in double because the factor lies very close
                // to 1: about 0.99917 at 0 and 44.1 kHz.
                m.m_releaseFactor = std::exp(-std::exp(3.6 - 2.6 * v) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the release speeds up toward a fall of exp(3.6 - 2.6 v) per second: "
                      "36.6/s at 0, 2.7/s at 1"),
    };
    return kSlots;
}


void FX_Compressor::init(float rate)
{
    storeRate(*this, rate, 0.1f);
    m_env = 0.0f;
    // The starting value has no effect on the sound: the detector is zero, so the product stays
    // zero, and the first frame with any level sets the multiplier to 1.
    m_multiplier = 0.0;
    applyAll();
}

void FX_Compressor::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        m_env = 0.0f;
    if (tailHasRunOut(silent, frames))
        return;
    const double rho = m_releaseFactor;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float peak = peakOf(frame[0], frame[1]);
        // A rising level re-arms the release. With the multiplier back at 1, the first falling
        // frame leaves the detector where it is, which rounds off the turn from attack to release.
        if (m_env < peak) {
            m_multiplier = 1.0;
            m_env += (peak - m_env) * m_attack;
        } else {
            // The release starts without decay and speeds up toward rho per sample.
            m_env = static_cast<float>(m_env * m_multiplier);
            // Updated after use, and approaching rho at the speed that rho itself stands for. At
            // the fastest setting, 36.6 per second, the decay needs some 27 ms to get most of the
            // way to full speed.
            m_multiplier += (rho - m_multiplier) * (1.0 - rho);
        }
        float gain = m_output;
        // The divisor is m_ratio * (level / threshold - 1) + 1, which is 1 right at the threshold,
        // so the gain has no step there. With the knob at 0.5 m_ratio is 0.15, and a level of
        // twice the threshold is divided by 1.15, about 1.2 dB down. Above an m_ratio of 1, which
        // the top of the knob reaches, louder input comes out quieter.
        if (m_env > m_threshold)
            gain /= m_ratio * m_env / m_threshold + 1.0f - m_ratio;
        frame[0] *= gain;
        frame[1] *= gain;
    }
}

// ---------------------------------------------------------------------------------------
// Multiband Comp

const FX_MultiBand::Slots& FX_MultiBand::slotList()
{
    // Shared by four slots, because the band gains depend on several of them at once; it reads the
    // stored values, so a change to one recomputes all. With Output 0.5, Drive 0, an even Lo/Hi
    // and Mid at 1, b is 2, the three gains are 1 and the compression is 0: the bands add up to
    // the input again.
    constexpr auto gains = [](FX_MultiBand& m, float) {
        const float drive = m.paramValue[Drive];
        const float balance = m.paramValue[LoHi];
        m.m_compression = 30.0f * drive * drive * drive;
        const float b = 2.0f * std::exp(4.6f * m.paramValue[Output] + 2.4f * drive - 2.3f);
        m.m_highGain = b * balance;
        m.m_lowGain = b - b * balance;
        m.m_midGain = m.paramValue[Mid] * 0.5f * b;
    };
    static constexpr Slots kSlots{
        "Multiband Comp",
        Param(Output, "Output", FXKindMix, 0.5f)
            .law(gains)
            .text([](const FX_MultiBand&, double v, char* text) { dbText(text, 40.0 * v - 20.0); })
            .ownCurve("shows 40 v - 20 dB, the bands' gain is 2 exp(4.6 v + 2.4 drive - 2.3), before their "
                      "compression: 6.0 dB above the text and 20.8 dB more per unit of drive"),
        Param(Drive, "Drive", FXKindRate, 0.5f)
            .law(gains)
            .text([](const FX_MultiBand&, double v, char* text) { dbText(text, 30.0 * v); })
            .ownCurve("shows 30 v dB, sets the bands' compression 30 v^3 and their make-up gain, 20.8 v dB"),
        Param(LoHi, "Lo/Hi", FXKindDepth, 0.5f)
            .law(gains)
            .text([](const FX_MultiBand&, double v, char* text) {
                fxtext::print(text, "%.0f : %.0f", 100.0 - 100.0 * v, 100.0 * v);
            })
            .applied([](const FX_MultiBand& m, float) { return 100.0f * m.m_lowGain / (m.m_lowGain + m.m_highGain); }),
        Param(Mid, "Mid", FXKindNone, 0.0f)
            .law(gains)
            .ownCurve("shows 100 v %, the mid band's gain is v / 2 of the low and high bands' sum (50 % at the "
                      "top)"),
        Param(Attack, "Attack", FXKindNone, 0.0f)
            .law([](FX_MultiBand& m, float v) {
                m.m_attack = 1.0f - std::exp(-std::exp(9.0f - 4.0f * v) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the band detectors rise at exp(9 - 4 v) per second: 8103/s at 0, 148/s "
                      "at 1"),
        Param(Release, "Release", FXKindNone, 0.0f)
            .law([](FX_MultiBand& m, float v) {
                m.m_release = 1.0f - std::exp(-std::exp(3.6f - 2.6f * v) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the band detectors fall at exp(3.6 - 2.6 v) per second: 36.6/s at 0, "
                      "2.7/s at 1"),
    };
    return kSlots;
}


void FX_MultiBand::init(float rate)
{
    storeRate(*this, rate, 0.5f);
    m_k1 = multibandSplitStep(sampleRate);
    // A one-pole step of 250 per second, which puts the lower split near 40 Hz. Unlike the first
    // split it scales directly with the rate: at 44.1 kHz it is 0.0057, small enough for the plain
    // quotient to serve.
    m_k2 = 250.0f / sampleRate;
    m_split1[0] = m_split1[1] = m_split2[0] = m_split2[1] = 0.0f;
    m_envHigh = m_envMid = m_envLow = 0.0f;
    applyAll();
}

void FX_MultiBand::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    // Only the band detectors are cleared; the split filters keep their states.
    if (tailIsOver(silent))
        m_envHigh = m_envMid = m_envLow = 0.0f;
    if (tailHasRunOut(silent, frames))
        return;
    // One pair of time constants serves all three bands: attack while the level is above the
    // detector, release otherwise.
    auto follow = [this](float& e, float level) { e += (level - e) * (e < level ? m_attack : m_release); };
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        float low[2], mid[2], high[2];
        for (int32_t c = 0; c < 2; ++c) {
            const float x = frame[c];
            // The tiny offset makes the state settle near 1e-8 in silence, so it does not decay
            // into denormal numbers, which are slow on many processors. The high band below is
            // taken from x without the offset.
            m_split1[c] += (x + 1e-8f - m_split1[c]) * m_k1;
            m_split2[c] += (m_split1[c] - m_split2[c]) * m_k2;
            // The bands are differences of the same two states, so low + mid + high gives x back
            // except for rounding. With equal band gains the splits therefore leave no trace.
            // Changing one of the three lines alone would break that sum.
            low[c] = m_split2[c];
            mid[c] = m_split1[c] - m_split2[c];
            high[c] = x - m_split1[c];
        }
        // The detectors hear the sum of both channels, not the louder one: equal channels read as
        // twice their level, while opposite ones such as 0.5 and -0.5 cancel to 0. The gain that
        // follows is still common to both.
        follow(m_envHigh, std::fabs(high[0] + high[1]));
        follow(m_envMid, std::fabs(mid[0] + mid[1]));
        follow(m_envLow, std::fabs(low[0] + low[1]));
        // There is no threshold: the gain falls smoothly from the quietest level on. With the
        // compression at 30, a detector level of 0.1 gives a divisor of 4. The divisor is at least
        // 1, so silence needs no special case.
        const float gh = m_highGain / (m_envHigh * m_compression + 1.0f);
        const float gm = m_midGain / (m_envMid * m_compression + 1.0f);
        const float gl = m_lowGain / (m_envLow * m_compression + 1.0f);
        for (int32_t c = 0; c < 2; ++c)
            frame[c] = low[c] * gl + mid[c] * gm + high[c] * gh;
    }
}

// ---------------------------------------------------------------------------------------
// Punch

const FX_Punch::Slots& FX_Punch::slotList()
{
    // The curve is rebuilt where the block starts.
    constexpr auto curve = [](FX_Punch& m, float) { ++m.m_changes; };
    static constexpr Slots kSlots{
        "Punch",
        Param(Output, "Output", FXKindMix, 0.5f)
            .law(curve)
            .text([](const FX_Punch&, double v, char* text) { dbText(text, 40.0 * v - 20.0); })
            .applied([](const FX_Punch&, float v) { return gainInDecibels(static_cast<float>(punchOutput(v))); }),
        Param(Drive, "Drive", FXKindRate, 0.5f)
            .law(curve)
            .text([](const FX_Punch&, double v, char* text) { dbText(text, 60.0 * v); })
            .applied(
                [](const FX_Punch&, float v) { return -gainInDecibels(static_cast<float>(std::exp(punchKnee(v)))); }),
        Param(Ratio, "Ratio", FXKindDepth, 0.5f)
            .law(curve)
            .text(
                [](const FX_Punch&, double v, char* text) { fxtext::print(text, "%1.1f : 1", 1.0 / (1.0 - 0.95 * v)); })
            .ownCurve("shows 1 / (1 - 0.95 v) : 1, the gain above the knee falls along a straight line from "
                      "1 at the knee to exp(0.95 v * knee) at full scale: no fixed ratio"),
        Param(Attack, "Attack", FXKindNone, 0.0f)
            .law([](FX_Punch& m, float v) {
                // A one-pole glide takes about 2.2 time constants from 10 to 90 %, hence 2200 over
                // a time in milliseconds: 10 ms at 44.1 kHz gives a step of 0.005. At v = 0 the
                // time is 0.01 ms and the quotient almost 5, so the cap is needed; a step above 2
                // would make the gain run away.
                const double t = std::exp(6.90874478925533 * v);
                m.m_attack = static_cast<float>(std::min(2200.0 / (t - 0.99) / m.sampleRate, 0.99));
            })
            .text([](const FX_Punch&, double v, char* text) {
                fxtext::print(text, "%1.2f ms", std::exp(6.90874478925533 * v) - 0.99);
            })
            .ownCurve("shows exp(6.91 v) - 0.99 ms, the gain's 10-90 % glide is shorter at the short end: "
                      "0.17 ms at the shown 0.20, 0.98 at 1.01, 6.92 at 6.96 (44.1 kHz), within 0.5 % from "
                      "8 ms"),
        Param(Release, "Release", FXKindNone, 0.0f)
            .law([](FX_Punch& m, float v) {
                // Here t starts at 1 and nothing is subtracted, so the step is at most 2200 /
                // rate, about 0.05 at 44.1 kHz. The cap only acts at rates below about 2.2 kHz.
                const double t = std::exp(9.210340371976184 * v);
                m.m_release = static_cast<float>(std::min(2200.0 / t / m.sampleRate, 0.99));
            })
            .text([](const FX_Punch&, double v, char* text) {
                fxtext::print(text, "%1.2f ms", std::exp(9.210340371976184 * v) - 0.99);
            })
            .ownCurve("shows exp(9.21 v) - 0.99 ms, the coefficient is set from exp(9.21 v) ms: the gain's "
                      "10-90 % glide lasts about 0.96 ms longer than shown (0.97 ms at the shown 0.01, 1.97 at "
                      "1.01, 99.8 at 99.0; 44.1 kHz)"),
    };
    return kSlots;
}


void FX_Punch::init(float rate)
{
    storeRate(*this, rate, 0.1f);
    m_env = 0.0f;
    m_gain = 1.0f;
    // The detector falls at about 440 per second, independent of the Release slot, which smooths
    // the gain and not the detector.
    m_decay = 1.0f - 440.0f / sampleRate;
    applyAll();
}

// Finds the line on which the output level runs from the threshold, where the gain is 1, to full
// scale, where it is e. The gain is then bk / level + a, and a + bk equals e, so the make-up
// brings full scale to exactly the Output level. With Drive, Ratio and Output at 0.5 the threshold
// is 0.0079, e is 0.194 and the make-up 5.16: quiet sound rises by 14 dB. As e stays above the
// threshold, a is positive and louder input still comes out louder.
void FX_Punch::rebuildCurve()
{
    const double d = punchKnee(paramValue[Drive]);
    const double threshold = 0.25 * std::exp(d);
    const double e = std::exp(0.95 * paramValue[Ratio] * d);
    const double k = (1.0 - e) / (1.0 - threshold);
    const double a = 1.0 - k;
    const double bk = k * threshold;
    m_threshold = static_cast<float>(threshold);
    m_a = static_cast<float>(a);
    m_bk = static_cast<float>(bk);
    m_makeUp = static_cast<float>(punchOutput(paramValue[Output]) / (a + bk));
}

void FX_Punch::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames))
        return;
    // The Output, Drive and Ratio laws only count up m_changes. Comparing the counts here rebuilds
    // the curve once per block, however many of those slots moved, and with all their new values
    // together.
    if (m_changes != m_applied) {
        m_applied = m_changes;
        rebuildCurve();
    }
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float peak = peakOf(frame[0], frame[1]);
        // The detector jumps to a new peak at once; the Attack slot takes effect further down, on
        // the gain.
        m_env = m_env < peak ? peak : m_env * m_decay;
        // The threshold is above zero, so the division is not reached with an empty detector. At
        // the threshold the curve gives 1, so both branches meet there.
        const float target = m_env >= m_threshold ? m_bk / m_env + m_a : 1.0f;
        m_gain += (target - m_gain) * (target <= m_gain ? m_attack : m_release);
        frame[0] *= m_gain * m_makeUp;
        frame[1] *= m_gain * m_makeUp;
    }
    // A decay by multiplication does not get to zero for a long time and would pass through
    // denormal numbers on the way. Checking once per block is enough to stop that.
    if (m_env < 1e-8f)
        m_env = 0.0f;
    if (m_gain < 1e-8f)
        m_gain = 0.0f;
}

// ---------------------------------------------------------------------------------------
// Maximizer

const FX_Maximizer::Slots& FX_Maximizer::slotList()
{
    static constexpr Slots kSlots{
        "Maximizer",
        Param(Drive, "Drive", FXKindMix, 0.5f)
            .law([](FX_Maximizer& m, float v) { m.m_drive = std::exp(3.45f * v); })
            .text([](const FX_Maximizer&, double v, char* text) { fxtext::print(text, "%.1f dB", 30.0 * v); })
            .applied([](const FX_Maximizer& m, float) { return gainInDecibels(m.m_drive); }),
        Param(Sync, nullptr, FXKindSync, 0.0f)
            .storedOnly("nothing reads it: the maximizer follows no tempo; the slot keeps its value and text"),
        // The ceiling is the level its text shows, 20v - 20 dB: at most full scale.
        Param(Output, "Output", FXKindRate, 0.5f)
            .law([](FX_Maximizer& m, float v) { m.m_ceiling = std::pow(10.0f, v - 1.0f); })
            .text([](const FX_Maximizer&, double v, char* text) { fxtext::print(text, "%.1f dB", 20.0 * v - 20.0); })
            .applied([](const FX_Maximizer& m, float) { return gainInDecibels(m.m_ceiling); }),
        Param(LookAhead, "Look-Ahead", FXKindDepth, 0.5f)
            .law([](FX_Maximizer& m, float v) {
                // Whole frames per segment, rounded down, with a minimum of one, since the slope
                // is divided by it. At the top of the knob and 44.1 kHz, 882 frames make segments
                // of 110 and a delay of 770.
                m.m_segment = std::max(static_cast<int32_t>(m.sampleRate * 0.02f * v * v) / 8, 1);
                m.m_delay = 7 * m.m_segment;
            })
            .text([](const FX_Maximizer&, double v, char* text) { fxtext::print(text, "%.1f ms", 20.0 * v * v); })
            .ownCurve("shows 20 v^2 ms, delays by 7 of the 8 segments that time is cut into, at least 7 "
                      "samples: 17.46 ms at the shown 20.0, 0.16 ms at the shown 0.0 (44.1 kHz)"),
        Param(Release, "Release", FXKindNone, 0.0f)
            .law([](FX_Maximizer& m, float v) {
                m.m_release = 1.0f - std::exp(-std::exp(4.0f - 4.0f * v) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the gain recovers at exp(4 - 4 v) per second, itself eased in"),
    };
    return kSlots;
}

void FX_Maximizer::init(float rate)
{
    storeRate(*this, rate, 0.0f);
    // Room for 25 ms, while the look-ahead asks for 20 ms at most: at 44.1 kHz that is 1102 frames
    // against the 880 of eight full segments, which lookAgain scans. The minimum of 8 holds eight
    // segments of one frame.
    const int32_t frames = std::max(static_cast<int32_t>(sampleRate * 0.025f), 8);
    if (frames != m_frames || m_buffer.empty()) {
        m_buffer.assign(static_cast<size_t>(2 * frames), 0.0f);
        m_frames = frames;
    } else {
        std::fill(m_buffer.begin(), m_buffer.end(), 0.0f);
    }
    // Replaces the zero tail stored above. The line still holds sound after the input stops, and
    // its full length covers the longest delay the Look-Ahead slot can set.
    tailLength = m_frames;
    m_write = m_counter = m_ringIndex = 0;
    m_peak = 0.0f;
    std::fill(std::begin(m_ring), std::end(m_ring), 0.0f);
    m_ramp = 1.0f;
    m_slope = 0.0f;
    m_gain = 1.0f;
    m_releaseState = 0.0f;
    applyAll();
    m_appliedDelay = m_delay; // the line is clear: nothing to look at again
    m_reading.setRate(sampleRate);
    m_reading.rest();
}

// Has to run between frames, when m_write is the next slot to be filled and the newest frame sits
// one above it. m_appliedDelay is brought up to date at the end, so one change of the delay is
// handled once.
void FX_Maximizer::lookAgain()
{
    // A new look-ahead moves the read point to frames the segment peaks were not taken for:
    // they are taken again from the line, newest segment first, and the gain comes down at
    // once to what every frame still to be played needs.
    const float* line = m_buffer.data();
    const int32_t n = m_frames;
    auto peakAt = [&](int32_t age) { // frames back from the newest, 1 = the newest
        const int32_t i = (m_write + age) % n;
        return peakOf(line[2 * i], line[2 * i + 1]);
    };
    float pending = 0.0f;
    for (int32_t age = 1; age <= m_delay; ++age)
        pending = std::max(pending, peakAt(age));
    // Fills the ring in the layout process expects: m_ringIndex is the slot written next and holds
    // the oldest segment, the newest lies one above it. For k = 8 the mask wraps around to
    // m_ringIndex itself.
    for (int32_t k = 1; k <= 8; ++k) {
        float p = 0.0f;
        for (int32_t age = (k - 1) * m_segment + 1; age <= k * m_segment; ++age)
            p = std::max(p, peakAt(age));
        m_ring[(m_ringIndex + k) & 7] = p;
    }
    // A fresh segment starts here. With the slope at zero the ramp holds its value until that
    // segment is complete and a new target is worked out.
    m_counter = 0;
    m_peak = 0.0f;
    m_slope = 0.0f;
    // The gain is only ever lowered here; if it is already low enough it stays and recovers as
    // usual. A pending peak of 2 calls for a gain of 0.5.
    if (pending > 1.0f && 1.0f / pending < m_gain) {
        m_gain = m_ramp = 1.0f / pending;
        m_releaseState = 0.0f;
    }
    m_appliedDelay = m_delay;
}

void FX_Maximizer::process(float* buffer, int32_t frames, double, bool* silent)
{
    // Without init there is no line to write to, so the block passes unchanged.
    if (m_buffer.empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent)) {
        // The tail played out the line: the gain is back at rest, as the silence would
        // have released it, and a look-ahead set meanwhile has nothing to look at again.
        std::fill(std::begin(m_ring), std::end(m_ring), 0.0f);
        m_peak = 0.0f;
        m_counter = 0;
        m_ramp = m_gain = 1.0f;
        m_slope = m_releaseState = 0.0f;
        m_appliedDelay = m_delay;
        m_reading.rest();
    }
    if (tailHasRunOut(silent, frames))
        return;
    if (m_delay != m_appliedDelay)
        lookAgain();
    float* line = m_buffer.data();
    const int32_t n = m_frames;
    // The delay fits the buffer at every ordinary rate; the modulo keeps odd ones inside.
    int32_t read = (m_write + m_delay) % n;
    // The line holds samples relative to the ceiling, so 1 means just at the ceiling in all the
    // tests below. The ceiling is multiplied back in on output: with a ceiling of 0.316 and a
    // drive of 1, a sample of 0.2 is stored as 0.632 and leaves as 0.2.
    const float s = m_drive / m_ceiling;
    const bool fading = m_reading.follow(m_delay);
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = s * frame[0];
        const float xR = s * frame[1];
        line[2 * m_write] = xL;
        line[2 * m_write + 1] = xR;
        // The line is written downwards, so a higher index, wrapped at n, means an older frame.
        // The read position moves down in step and keeps its distance.
        m_write = m_write > 0 ? m_write - 1 : n - 1;
        m_peak = std::max(m_peak, peakOf(xL, xR));
        if (++m_counter >= m_segment) {
            m_counter = 0;
            m_ring[m_ringIndex] = m_peak;
            m_ringIndex = m_ringIndex > 0 ? m_ringIndex - 1 : 7;
            m_peak = 0.0f;
            // The scan starts at the oldest segment, whose frames have been played, and goes on
            // from the newest to the second oldest. A new peak thus enters with a weight of 2/7
            // and gains 1/7 per segment. A peak of 3.5 first counts as 1, then 1.5, then 2, and in
            // full one segment before it is played, which leaves the ramp that segment to arrive.
            float a = 0.0f;
            for (int32_t j = 0; j < 8; ++j)
                a = std::max(a, kLookAheadWeights[j] * m_ring[(m_ringIndex + j) & 7]);
            const float target = a > 1.0f ? 1.0f / a : 1.0f;
            // Spreads the change evenly over the coming segment, so the ramp reaches the target
            // when the next one is set.
            m_slope = (target - m_ramp) / static_cast<float>(m_segment);
        }
        m_ramp += m_slope;
        // The gain follows the ramp down at once, but rises on its own toward 1. The release speed
        // restarts from 0 after each reduction and eases up to m_release, so the recovery sets in
        // gently; if it overtakes the ramp, the next frame pulls it back.
        if (m_ramp < m_gain) {
            m_gain = m_ramp;
            m_releaseState = 0.0f;
        } else {
            m_gain += (1.0f - m_gain) * m_releaseState;
            m_releaseState += (m_release - m_releaseState) * m_release;
        }
        // The frame plays under the gain its look-ahead prepared, held at the ceiling: the
        // release may creep on for a frame past a peak the gain already met (0.02 dB).
        if (fading) {
            // Each read held at the ceiling on its own, so their fade stays under it too.
            m_reading.begin(m_delay);
            const auto played = [&](int32_t delay, int32_t c) {
                // m_write has already moved on to the next slot, so the 1 added here leads back to
                // the frame just written. For a delay of m_delay this is the same slot as read.
                const int32_t i = (m_write + 1 + delay) % n;
                const float p = peakOf(line[2 * i], line[2 * i + 1]);
                return line[2 * i + c] * (m_ceiling * (p * m_gain > 1.0f ? 1.0f / p : m_gain));
            };
            frame[0] = m_reading.read([&](int32_t delay) { return played(delay, 0); });
            frame[1] = m_reading.read([&](int32_t delay) { return played(delay, 1); });
            m_reading.end();
        } else {
            const float a = peakOf(line[2 * read], line[2 * read + 1]);
            const float out = m_ceiling * (a * m_gain > 1.0f ? 1.0f / a : m_gain);
            frame[0] = line[2 * read] * out;
            frame[1] = line[2 * read + 1] * out;
        }
        read = read > 0 ? read - 1 : n - 1;
    }
}

// ---------------------------------------------------------------------------------------
// Gate

const FX_Gate::Slots& FX_Gate::slotList()
{
    // Both levels depend on the Output slot, so either slot recomputes the pair. Range sets how
    // far the closed level lies below the open one: with Output at 0.5 the open gain is 1, and a
    // Range of 0.5 closes to 0.5. At 0 the two levels match and the gate no longer acts on the
    // level.
    constexpr auto levels = [](FX_Gate& m, float) {
        m.m_open = std::exp(4.6f * m.paramValue[Output] - 2.3f);
        m.m_floor = m.m_open + 1e-10f - m.m_open * m.paramValue[Range];
    };
    static constexpr Slots kSlots{
        "Gate",
        Param(Output, "Output", FXKindMix, 0.5f)
            .law(levels)
            .text([](const FX_Gate&, double v, char* text) { dbText(text, 40.0 * v - 20.0); })
            .applied([](const FX_Gate& m, float) { return gainInDecibels(m.m_open); }),
        Param(Thresh, "Thresh", FXKindRate, 0.5f)
            .law([](FX_Gate& m, float v) { m.m_threshold = std::exp(4.6f * v - 4.6f); })
            .text([](const FX_Gate&, double v, char* text) { dbText(text, 40.0 * v - 40.0); })
            .applied([](const FX_Gate& m, float) { return gainInDecibels(m.m_threshold); }),
        Param(Range, "Range", FXKindDepth, 0.5f).law(levels).applied([](const FX_Gate& m, float) {
            return 100.0f * (m.m_open - m.m_floor) / m.m_open;
        }),
        Param(Attack, "Attack", FXKindNone, 0.0f)
            .law([](FX_Gate& m, float v) { m.m_attack = 1.0f - std::exp(-std::exp(8.0f - 7.0f * v) / m.sampleRate); })
            .ownCurve("shows 100 v %, the gate opens at exp(8 - 7 v) per second: 2981/s at 0, 2.7/s at 1"),
        Param(Release, "Release", FXKindNone, 0.0f)
            .law([](FX_Gate& m, float v) { m.m_release = 1.0f - std::exp(-std::exp(7.0f - 8.0f * v) / m.sampleRate); })
            .ownCurve("shows 100 v %, the gate closes at exp(7 - 8 v) per second after its 50 ms hold: "
                      "1097/s at 0, 0.37/s at 1"),
    };
    return kSlots;
}


void FX_Gate::init(float rate)
{
    storeRate(*this, rate, 0.1f);
    // The gain starts at zero, so the first sound fades in at the attack speed.
    m_env = m_gain = 0.0f;
    m_hold = 0;
    m_holdLength = static_cast<int32_t>(sampleRate * 0.05f);
    applyAll();
}

void FX_Gate::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        m_env = 0.0f;
    if (tailHasRunOut(silent, frames))
        return;
    // The detector falls at a fifth of the closing speed, so it bridges the zero crossings of a
    // wave and a slower Release also makes it slower.
    const float fall = 1.0f - 0.2f * m_release;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float peak = peakOf(frame[0], frame[1]);
        m_env = m_env < peak ? peak : m_env * fall;
        // Two thresholds keep the gate from chattering. With the threshold at 0.1, a level above
        // 0.1 refills the hold, one below 0.07 counts it down, and in between it stands still: an
        // open gate stays open there and a closed one stays closed.
        if (m_env > m_threshold)
            m_hold = m_holdLength;
        else if (m_env < 0.7f * m_threshold && m_hold > 0)
            --m_hold;
        // The gate counts as open until the hold has run out, 50 ms of frames below the lower
        // threshold. The gain glides to its level in both directions, so neither opening nor
        // closing clicks like a hard switch.
        if (m_hold != 0)
            m_gain += (m_open - m_gain) * m_attack;
        else
            m_gain += (m_floor - m_gain) * m_release;
        frame[0] *= m_gain;
        frame[1] *= m_gain;
    }
}

} // namespace organ
