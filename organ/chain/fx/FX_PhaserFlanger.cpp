/*
 * Runs five effects on interleaved stereo blocks in place: three phasers built from chains of
 * allpass stages and two flangers built on a short feedback delay line. A control tick every 32,
 * 64 or 256 frames works out where the sweep should be, and the frames in between glide there, so
 * that tuning and delay do not jump. The countdown to the tick lives across blocks. FX_BiPhaser
 * reuses FX_Phaser's control step and chain, and both flangers share the line handling. init must
 * run before process, because it sizes the line and fits the coefficients to the rate.
 */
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
    // The gain is 1 at every frequency and only the phase turns, from none at 0 Hz to inverted at
    // half the rate. The pole sits at -c, so c must stay between -1 and 1. y has to be computed
    // first, as the new state depends on it.
    const float y = c * x + s;
    s = x - c * y;
    return y;
}

// Centre of the sweep before division by the rate: 500 Hz .. about 26 kHz.
inline float phaserCentre(float v) { return 25672.375f * v * v * v + 500.0f; }

const char* const kSyncStates[2] = {"OFF", "ON"};

// What a Rate slot's generic text shows of an LFO at frequency Hz at value v: the frequency
// above the middle, the period below.
float shownRate(float v, float frequency) { return v > 0.5f ? frequency : 1.0f / frequency; }

// A delay in frames, in ms.
float milliseconds(float frames, float rate) { return 1000.0f * frames / rate; }


} // namespace

// ---------------------------------------------------------------------------------------
// Phaser

const FX_Phaser::Slots& FX_Phaser::slotList()
{
    constexpr auto rate = [](FX_Phaser& m, float v) {
        // The phase covers 2 units per cycle and moves once per 32 frames, hence 64. At 1 Hz and
        // 48000 Hz a step is 0.00133, so 1500 steps of 32 frames make one second.
        m.m_phaseStep = 64.0f * fxtext::modulationRate(v) / m.sampleRate;
    };
    static constexpr Slots kSlots{
        "Phaser",
        Param(Mix, "Mix", FXKindMix, 0.5f)
            .law([](FX_Phaser& m, float v) {
                // The two gains cross at the middle, 0.75 each for v = 0.5, and at v = 1 the dry
                // signal is gone.
                m.m_wet = 2.0f * v - v * v;
                m.m_dry = 1.0f - v * v;
            })
            .ownCurve("shows 100 v %, the wet is 2 v - v^2 and the dry 1 - v^2"),
        Param(RateAlias, "", FXKindNone, 0.0f).law(rate).ownCurve(kRateAliasReason),
        Param(Rate, "Rate", FXKindRate, 0.5f).law(rate).applied([](const FX_Phaser& m, float v) {
            // Turns the stored step back into Hz, so the value shown is the one the LFO really
            // uses.
            return shownRate(v, m.m_phaseStep * m.sampleRate / 64.0f);
        }),
        Param(Depth, "Depth", FXKindDepth, 0.5f)
            .law([](FX_Phaser& m, float v) { m.m_depth = 25600.0f * v * v / m.sampleRate; })
            .ownCurve("shows 100 v %, sweeps the allpass tuning over 25600 v^2 Hz (over the rate) along the "
                      "square of the LFO"),
        Param(Feedback, "Feedback", FXKindFeedback, 0.0f)
            .law([](FX_Phaser& m, float v) { m.m_feedback = 0.97f * v; })
            .ownCurve("shows 100 v %, feeds back 0.97 v"),
        Param(Stereo, "Stereo", FXKindPhase, 0.5f)
            .law([](FX_Phaser& m, float v) { m.m_stereo = 2.0f * v; })
            .applied([](const FX_Phaser& m, float) { return 180.0f * m.m_stereo; }),
        Param(Center, "Center", FXKindNone, 0.5f)
            .law([](FX_Phaser& m, float v) { m.m_centre = phaserCentre(v) / m.sampleRate - 1.0f; })
            .ownCurve("shows 100 v %, centres the sweep at 25672 v^3 + 500 Hz (over the rate)"),
    };
    return kSlots;
}

// Stores the rate before the slots are applied, since their laws divide by it. A rate of 0 or less
// keeps the previous one. The coefficients start at 0 and reach the sweep over the first 32
// frames.
void FX_Phaser::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    // Makes the first frame run controlStep.
    m_countdown = 1;
    m_phase = 0.0f;
    for (int32_t c = 0; c < 2; ++c) {
        m_coefficient[c] = m_coefficientStep[c] = m_last[c] = 0.0f;
        std::fill(std::begin(m_stage[c]), std::end(m_stage[c]), 0.0f);
    }
    applyRange(0, Center);
}

// Advances the LFO and sets a per-frame slope for each channel's coefficient. Squaring the phase
// gives a curve that is equal at -1 and 1, so the wrap causes no jump.
void FX_Phaser::controlStep()
{
    m_phase += m_phaseStep;
    if (m_phase > 1.0f)
        m_phase -= 2.0f;
    // m_stereo runs from 0 to 2, one whole cycle. At 1 the right side is half a cycle away: a
    // phase of 0.25 gives 1.25, wrapped to -0.75, and squares of 0.0625 and 0.5625.
    float right = m_phase + m_stereo;
    if (right > 1.0f)
        right -= 2.0f;
    // Centre and depth are frequencies over the rate: below about 26 kHz the sweep would
    // reach past the allpass's stable range.
    const float targetL = fxblocks::stableAllpassCoefficient(m_phase * m_phase * m_depth + m_centre);
    // m_centre already holds the -1 of the coefficient. With Center at 0.5 and 48000 Hz it is 3709
    // / 48000 - 1 = -0.923, and the sweep moves up from there.
    const float targetR = fxblocks::stableAllpassCoefficient(right * right * m_depth + m_centre);
    // The slope starts from the present coefficient, not from the old target, so rounding errors
    // do not add up. The target is reached just as the next tick comes.
    m_coefficientStep[0] = (targetL - m_coefficient[0]) / 32.0f;
    m_coefficientStep[1] = (targetR - m_coefficient[1]) / 32.0f;
}

// Filters one sample of one channel and returns the mix of dry and wet. It also moves the
// coefficient on by one frame, so it must be called exactly once per channel and frame.
float FX_Phaser::runChannel(int32_t channel, float input)
{
    const float c = m_coefficient[channel] += m_coefficientStep[channel];
    // The feedback is the chain's output of the previous frame. Allpass stages have a gain of 1
    // and the feedback slot stops at 0.97, so the loop dies away.
    float x = input + m_feedback * m_last[channel];
    for (float& s : m_stage[channel])
        x = allpass(x, c, s);
    m_last[channel] = x;
    return input * m_dry + x * m_wet;
}

void FX_Phaser::process(float* buffer, int32_t frames, double, bool* silent)
{
    // The tail check stands last, so it is not reached for a null buffer or an empty block.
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

// ---------------------------------------------------------------------------------------
// Bi-Phaser

void FX_BiPhaser::init(float rate)
{
    // Resets the first chain, the LFO and the slots; the second chain is unknown to it and is
    // cleared below.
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
            // This is already the dry and wet mix of the first chain. The call also moves
            // m_coefficient[c] on, which the second chain below then uses, so the two stay tuned
            // alike.
            const float g = runChannel(c, frame[c]);
            float y = g;
            for (float& s : m_second[c])
                y = allpass(y, m_coefficient[c], s);
            // Mixes a second time with the same gains. Mix 0 returns the input, Mix 1 the two
            // chains in series. The feedback goes round the first chain alone.
            frame[c] = g * m_dry + y * m_wet;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Deep Phaser

const FX_DeepPhaser::Slots& FX_DeepPhaser::slotList()
{
    constexpr auto rate = [](FX_DeepPhaser& m, float v) {
        m.m_phaseStep = 64.0f * fxtext::modulationRate(v) / m.sampleRate;
    };
    static constexpr Slots kSlots{
        "Deep Phaser",
        Param(Mix, "Mix", FXKindMix, 0.5f)
            .law([](FX_DeepPhaser& m, float v) {
                // Half of the plain phaser's wet gain, because the chain here is fed the sum of
                // both channels.
                m.m_wet = v - 0.5f * v * v;
                m.m_dry = 1.0f - v * v;
            })
            .ownCurve("shows 100 v %, the wet is v - v^2 / 2 and the dry 1 - v^2"),
        Param(RateAlias, "", FXKindNone, 0.0f).law(rate).ownCurve(kRateAliasReason),
        Param(Rate, "Rate", FXKindRate, 0.5f).law(rate).applied([](const FX_DeepPhaser& m, float v) {
            return shownRate(v, m.m_phaseStep * m.sampleRate / 64.0f);
        }),
        Param(Depth, "Depth", FXKindDepth, 0.5f)
            .law([](FX_DeepPhaser& m, float v) { m.m_depth = 25600.0f * v * v / m.sampleRate; })
            .ownCurve("shows 100 v %, sweeps the allpass tuning over 25600 v^2 Hz (over the rate) along the "
                      "square of the LFO"),
        Param(Feedback, "Feedback", FXKindFeedback, 0.0f)
            .law([](FX_DeepPhaser& m, float v) { m.m_feedback = 0.8f * v; })
            .ownCurve("shows 100 v %, feeds back 0.8 v"),
        Param(Center, "Center", FXKindPhase, 0.5f)
            .law([](FX_DeepPhaser& m, float v) { m.m_centre = phaserCentre(v) / m.sampleRate - 1.0f; })
            .ownCurve("shows the generic phase text 360 v degrees, centres the sweep at 25672 v^3 + 500 Hz "
                      "(over the rate): 3709 Hz at the shown 180"),
        Param(EnvMod, "Env Mod", FXKindNone, 0.5f)
            .law([](FX_DeepPhaser& m, float v) { m.m_envAmount = v - 0.5f; })
            .text([](const FX_DeepPhaser&, float v, char* text) { fxtext::print(text, "%.0f %%", 200.0 * v - 100.0); })
            .ownCurve("shows 200 v - 100 %, pulls the left tuning by v - 0.5 of the follower's level"),
        Param(EnvRate, "Env Rate", FXKindNone, 0.0f)
            .law([](FX_DeepPhaser& m, float v) {
                const float u = 1.0f - v;
                m.m_envCoefficient = 1.0f - std::exp((-10.0f - 5000.0f * u * u) / m.sampleRate);
            })
            .ownCurve("shows 100 v %, the follower moves at 10 + 5000 (1 - v)^2 per second"),
    };
    return kSlots;
}

// Clears the stages, the follower and the LFO, then applies the slots, whose laws need the new
// rate.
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
    // Half a cycle of the 2-unit phase, so the right side's last stage sweeps opposite to the
    // left.
    m_offset = 1.0f;
    // The tuning a positive Env Mod pulls towards; at 48000 Hz it is 0.417.
    m_top = 20000.0f / sampleRate;
    applyRange(0, EnvRate);
}

// Computes two tunings: target1 for the shared stages and the left output, moved by the LFO and
// the follower, and target2 for the right output's last stage, moved by the LFO alone.
void FX_DeepPhaser::controlStep()
{
    m_phase += m_phaseStep;
    if (m_phase > 1.0f)
        m_phase -= 2.0f;
    m_envelope += m_envCoefficient * (m_energy - m_envelope);
    // Cleared once the follower has taken it, so each step sees the level of its own 32 frames.
    m_energy = 0.0f;
    const float t = m_phase * m_phase * m_depth + m_centre;
    // A positive amount closes the gap to m_top, a negative one the gap down to -1, and neither
    // can overshoot. An envelope of 2 with r = 0.5 leaves exp(-1) = 37 % of the gap; an envelope
    // of 0 leaves t as it is.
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
        // Both slopes advance once per frame, before the stages use them.
        m_c1 += m_c1Step;
        m_c2 += m_c2Step;
        float* frame = buffer + 2 * k;
        const float inL = frame[0];
        const float inR = frame[1];
        const float x = inL + inR;
        m_energy += std::fabs(x);
        // The feedback is subtracted here, where the plain phaser adds it, and it comes from the
        // left output of the previous frame.
        float y = x - m_feedback * m_last;
        // All stages but the last are shared. Their result then passes one final stage per side
        // with different tuning, and that is the whole stereo difference of the wet signal.
        for (int32_t s = 0; s < kStages - 1; ++s)
            y = allpass(y, m_c1, m_stage[s]);
        const float yR = allpass(y, m_c2, m_rightStage);
        const float yL = allpass(y, m_c1, m_stage[kStages - 1]);
        m_last = yL;
        frame[0] = inL * m_dry + yL * m_wet;
        frame[1] = inR * m_dry + yR * m_wet;
    }
}

// ---------------------------------------------------------------------------------------
// Flanger

const FX_Flanger::Slots& FX_Flanger::slotList()
{
    constexpr auto rate = [](FX_Flanger& m, float v) {
        // 1608.4955 is 256 * 2 pi, so this is the sine's phase in radians per 256-frame tick.
        m.m_phaseStep = 1608.4955f * fxtext::modulationRate(v) / m.sampleRate;
    };
    constexpr auto delayText = [](const FX_Flanger&, double v, char* text) {
        fxtext::print(text, "%.2f ms", 12.0 * v);
    };
    static constexpr Slots kSlots{
        "Flanger",
        Param(Mix, "Mix", FXKindMix, 0.5f)
            .law([](FX_Flanger& m, float v) {
                // At v = 1 the wet gain is 0.5 and the dry 0; at v = 0.5 they are 0.375 and 0.75.
                m.m_wet = (2.0f * v - v * v) * 0.5f;
                m.m_dry = 1.0f - v * v;
            })
            .ownCurve("shows 100 v %, the wet is (2 v - v^2) / 2 and the dry 1 - v^2"),
        Param(RateAlias, "", FXKindNone, 0.0f).law(rate).ownCurve(kRateAliasReason),
        Param(Rate, "Rate", FXKindRate, 0.5f).law(rate).applied([](const FX_Flanger& m, float v) {
            return shownRate(v, m.m_phaseStep * m.sampleRate / 1608.4955f);
        }),
        Param(Depth, "Depth", FXKindDepth, 0.5f)
            .law([](FX_Flanger& m, float v) { m.m_depth = 0.012f * m.sampleRate * v; })
            .text(delayText)
            .applied([](const FX_Flanger& m, float) { return milliseconds(m.m_depth, m.sampleRate); }),
        Param(Feedback, "Feedback", FXKindFeedback, 0.75f)
            .law([](FX_Flanger& m, float v) { m.m_feedback = -0.95f * v; })
            .ownCurve("shows 100 v %, feeds back -0.95 v, inverted"),
        Param(PreDel, "Pre Del", FXKindNone, 0.5f)
            .law([](FX_Flanger& m, float v) { m.m_base = 0.012f * m.sampleRate * v; })
            .text(delayText)
            .applied([](const FX_Flanger& m, float) { return milliseconds(m.m_base, m.sampleRate); }),
    };
    return kSlots;
}

// Prepares a cleared line of the given length with extra samples past its end for the
// interpolation. A frame takes two samples, so the length is always even: 0.025 s at 48000 Hz
// gives 2400 samples.
void FX_Flanger::resetLine(float seconds, int32_t guards)
{
    const int32_t length = 2 * std::max(static_cast<int32_t>(sampleRate * seconds), 1);
    // Allocates when the length changes and otherwise just clears. The guard count is not
    // compared, so a class must pass the same one each time.
    if (length != m_lineLength || m_line.empty()) {
        m_line.assign(static_cast<size_t>(length + guards), 0.0f);
        m_lineLength = length;
    } else {
        std::fill(m_line.begin(), m_line.end(), 0.0f);
    }
    // Both positions point at the left sample of a frame, with the right one just below. They
    // start at 1 and move by 2, so they stay odd.
    m_write = m_read = 1;
    m_countdown = 1;
    m_phase = 0.0f;
    m_lastLeft = m_lastRight = m_fraction = m_readStep = 0.0f;
}

void FX_Flanger::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    // Pre Del and Depth can add up to 24 ms, which fits into this line of 25 ms. The rate must be
    // stored first, as it sets the length.
    resetLine(0.025f, 2);
    applyRange(0, PreDel);
}

// Writes one frame plus feedback and steps down, so older frames lie at higher positions. The
// feedback is what was read for the previous frame.
void FX_Flanger::writeFrame(float left, float right)
{
    float* line = m_line.data();
    // The small constant keeps a fading feedback loop out of the slow subnormal range.
    line[m_write] = m_feedback * m_lastLeft + left + 1e-8f;
    line[m_write - 1] = m_feedback * m_lastRight + right + 1e-8f;
    m_write -= 2;
    if (m_write < 0) {
        // The frame at the bottom is repeated past the end, so that readFrame at the last frame
        // can interpolate with r + 1 and r + 2 without wrapping.
        line[m_lineLength] = line[0];
        line[m_lineLength + 1] = line[1];
        m_write = m_lineLength - 1;
    }
}

// Interpolates between the frame at r and the next older one, so a larger m_fraction means a
// longer delay. r must be odd and below the line length.
void FX_Flanger::readFrame(int32_t r, float& left, float& right) const
{
    const float* line = m_line.data();
    left = line[r] + (line[r + 2] - line[r]) * m_fraction;
    right = line[r - 1] + (line[r + 1] - line[r - 1]) * m_fraction;
}

// Sets the read speed so that the delay reaches delayFrames after period frames. The present delay
// is the distance from write to read in whole frames plus m_fraction.
void FX_Flanger::retarget(float delayFrames, int32_t period)
{
    int32_t distance = m_read - m_write;
    // The positions run round a ring, so a negative difference means that the write position has
    // wrapped and the read position has not yet.
    if (distance < 0)
        distance += m_lineLength;
    const int32_t distanceFrames = distance / 2; // the line holds frames of two samples
    const float d = static_cast<float>(distanceFrames);
    // A step of -1 keeps pace with the writes and holds the delay. From 100 frames to 356 in 256
    // frames the step is 1 - 1 = 0 and the read stands still. The cap stops it from going
    // backwards, so the delay grows by at most one frame per frame.
    m_readStep = std::min((delayFrames - m_fraction - d) / static_cast<float>(period) - 1.0f, 0.0f);
}

void FX_Flanger::advanceRead()
{
    m_fraction += m_readStep;
    // A shrinking delay needs steps below -1, which can pass more than one frame, hence a loop.
    // m_fraction is never raised by the step, so no upward carry is needed.
    while (m_fraction < 0.0f) {
        m_fraction += 1.0f;
        m_read -= 2;
        if (m_read < 0)
            m_read = m_lineLength - 1;
    }
}

void FX_Flanger::process(float* buffer, int32_t frames, double, bool* silent)
{
    // The line is empty until init has run, and the buffer then passes unchanged.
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
            // Where the depth exceeds the base the sweep folds back at 0 instead of asking for a
            // negative delay: a 2 ms base with 5 ms depth gives 3 ms at the bottom of the sine.
            retarget(std::fabs(std::sin(m_phase) * m_depth + m_base), 256);
        }
        float* frame = buffer + 2 * k;
        const float inL = frame[0];
        const float inR = frame[1];
        // Writing before reading lets a delay of 0 return the current frame. The read also
        // refreshes the feedback that the next write uses.
        writeFrame(inL, inR);
        readFrame(m_read, m_lastLeft, m_lastRight);
        // The wet signal is subtracted, so with a short delay the lows cancel.
        frame[0] = inL * m_dry - m_lastLeft * m_wet;
        frame[1] = inR * m_dry - m_lastRight * m_wet;
        advanceRead();
    }
}

// ---------------------------------------------------------------------------------------
// Step Flanger

const FX_StepFlange::Slots& FX_StepFlange::slotList()
{
    // Sync and Step Rate share this law, so it reads both from paramValue. Free steps count cycles
    // per 64-frame tick, synced ones cycles per quarter note.
    constexpr auto steps = [](FX_StepFlange& m, float) {
        m.m_sync = m.paramValue[Sync] > 0.5f;
        m.m_stepPhaseStep = 64.0f * fxtext::modulationRate(m.paramValue[StepRate]) / m.sampleRate;
        m.m_syncedRate = tempoDivisionRate(0.75f * m.paramValue[StepRate] + 0.25f);
    };
    constexpr auto delayText = [](const FX_StepFlange&, float v, char* text) {
        fxtext::print(text, "%.2f ms", 4.0 * v);
    };
    static constexpr Slots kSlots{
        "Step Flanger",
        Param(Mix, "Mix", FXKindMix, 0.5f)
            .law([](FX_StepFlange& m, float v) {
                m.m_wet = (2.0f * v - v * v) * 0.5f;
                m.m_dry = 1.0f - v * v;
            })
            .ownCurve("shows 100 v %, the wet is (2 v - v^2) / 2 and the dry 1 - v^2"),
        Param(Sync, "Sync", FXKindSync, 0.0f)
            .law(steps)
            .appliedChoice([](const FX_StepFlange&, float v) { return v > 0.5f ? 1 : 0; }, kSyncStates),
        Param(Rate, "Rate", FXKindRate, 0.5f)
            .law([](FX_StepFlange& m, float v) { m.m_sweepStep = 256.0f * fxtext::modulationRate(v) / m.sampleRate; })
            .applied(
                [](const FX_StepFlange& m, float v) { return shownRate(v, m.m_sweepStep * m.sampleRate / 256.0f); }),
        Param(Depth, "Depth", FXKindDepth, 0.5f)
            .law([](FX_StepFlange& m, float v) { m.m_depth = 0.004f * m.sampleRate * v; })
            .text(delayText)
            .applied([](const FX_StepFlange& m, float) { return milliseconds(m.m_depth, m.sampleRate); }),
        Param(Feedback, "Feedback", FXKindFeedback, 0.75f)
            .law([](FX_StepFlange& m, float v) { m.m_feedback = -0.95f * v; })
            .ownCurve("shows 100 v %, feeds back -0.95 v, inverted"),
        Param(PreDel, "Pre Del", FXKindNone, 0.5f)
            .law([](FX_StepFlange& m, float v) { m.m_base = 0.004f * m.sampleRate * v; })
            .text(delayText)
            .applied([](const FX_StepFlange& m, float) { return milliseconds(m.m_base, m.sampleRate); }),
        Param(StepRate, "Step Rate", FXKindRate, 0.0f)
            .law(steps)
            .text([](const FX_StepFlange& m, float v, char* text) {
                // Uses the same 0.75 v + 0.25 mapping as the law, so the name shown is the
                // division that plays; the two must change together.
                if (m.m_sync)
                    tempoDivisionName(text, 0.75f * v + 0.25f);
                else
                    fxtext::print(text, "%.2f Hz", static_cast<double>(fxtext::modulationRate(v)));
            })
            .applied([](const FX_StepFlange& m, float) {
                // Synced, the rate depends on the tempo, so no value in Hz is given.
                return m.m_sync ? kOwnCurve : m.m_stepPhaseStep * m.sampleRate / 64.0f;
            })
            .ownCurve("while synced the text shows a note length, the steps follow the song position"),
        Param(StepDepth, "Step Depth", FXKindMix, 0.0f)
            .law([](FX_StepFlange& m, float v) { m.m_stepDepth = 2.0f * v - v * v; })
            .ownCurve("shows 100 v %, each step jumps the read by (2 v - v^2) of the sweep's delay"),
    };
    return kSlots;
}

void FX_StepFlange::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    // The two delays reach 4 ms each, so 12 ms leaves room for the sweep and the step offset
    // together.
    resetLine(0.012f, 4);
    m_sweep = m_stepPhase = 0.0f;
    m_offset = m_previousOffset = 0;
    m_crossfade = m_crossfadeStep = 0.0f;
    applyRange(0, StepDepth);
}

void FX_StepFlange::setTempo(float, float quarterNotesPerSample)
{
    // NaN, infinite and negative tempos become 0; synced steps then move with the song position at
    // block starts and not in between.
    m_quartersPerSample = std::isfinite(quarterNotesPerSample) && quarterNotesPerSample > 0.0f ? quarterNotesPerSample
                                                                                               : 0.0f;
}

// Splits the sweep's delay in two: a part that the read position follows smoothly and a part,
// m_offset, that changes only when a step falls due. A short crossfade hides each change.
void FX_StepFlange::process(float* buffer, int32_t frames, double songPosition, bool* silent)
{
    if (m_line.empty())
        return;
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames))
        return;
    // Synced, the phase runs on at the division's rate between block starts and is set from
    // the song position at each: where it stands before the next control tick, so that the
    // tick lands on the song's phase at its own sample and the steps keep to the beat at any
    // block size.
    float stepAdvance = m_stepPhaseStep;
    if (m_sync) {
        const double perSample = static_cast<double>(m_syncedRate) * m_quartersPerSample;
        stepAdvance = static_cast<float>(64.0 * perSample);
        if (std::isfinite(songPosition)) {
            // The next tick falls on frame m_countdown - 1 of this block and adds 64 frames of
            // phase itself, hence the 65. With a countdown of 33 the tick is at frame 32, and -32
            // + 64 = 32 puts it on the song's phase there.
            const double cycles = static_cast<double>(m_syncedRate) * songPosition
                                  + static_cast<double>(m_countdown - 65) * perSample;
            // floor rather than truncation keeps the phase in 0 to 1 for negative song positions
            // too.
            const float q = static_cast<float>(cycles - std::floor(cycles));
            // Within a tenth of a cycle of where the phase ran to, the nearest whole cycle
            // away: a phase that wrapped just early has stepped already, one just short
            // steps at the next tick. Further off (a jump in the song) the song's phase.
            float d = q - m_stepPhase;
            // With the phase at 0.02 and the song at 0.98, d goes from 0.96 to -0.04, and the
            // phase becomes -0.02 without a second step. With 0.99 and 0.01 it becomes 1.01, and
            // the step comes at the next tick.
            d -= std::round(d);
            m_stepPhase = std::fabs(d) < 0.1f ? m_stepPhase + d : q;
        }
    }
    const int32_t last = m_lineLength - 1;
    for (int32_t k = 0; k < frames; ++k) {
        if (--m_countdown <= 0) {
            m_countdown = 64;
            m_sweep += m_sweepStep;
            if (m_sweep > 4.0f)
                m_sweep -= 4.0f;
            // Folds the 0 to 4 sweep into a triangle from 0 to 2, which the next line centres to
            // -1 to 1.
            const float tri = m_sweep > 2.0f ? 4.0f - m_sweep : m_sweep;
            const float e = std::fabs((tri - 1.0f) * m_depth + m_base);
            m_stepPhase += stepAdvance;
            if (m_stepPhase > 1.0f) {
                // The old offset is saved before m_offset changes, because the crossfade still
                // reads from it. The fade lasts 64 frames and so ends before the next tick can
                // start another.
                m_previousOffset = m_offset;
                m_crossfade = 1.0f;
                m_crossfadeStep = 1.0f / 64.0f;
                m_stepPhase -= 1.0f;
                // Truncated to whole frames and doubled, as the line holds two samples per frame;
                // an odd offset would swap the channels.
                m_offset = 2 * static_cast<int32_t>(e * m_stepDepth);
            }
            // The read position covers the rest of the delay. With e = 100 and a step depth of
            // 0.75 the offset is 75 frames and the read aims at 25. Until the next step the offset
            // stays while this part sweeps on.
            retarget(e - e * m_stepDepth, 64);
        }
        float* frame = buffer + 2 * k;
        const float inL = frame[0];
        const float inR = frame[1];
        writeFrame(inL, inR);
        int32_t i = m_read + m_offset;
        // One subtraction is enough, as the offset is shorter than the line.
        if (i > last)
            i -= m_lineLength;
        float left, right;
        readFrame(i, left, right);
        if (m_crossfade > 0.0f) {
            // Lowered before use, so the old tap starts at 63/64. The step of 1/64 is exact in
            // binary, so the fade ends at exactly 0.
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
        // The feedback takes the crossfaded signal, so a step puts no click into the line.
        m_lastLeft = left;
        m_lastRight = right;
        frame[0] = inL * m_dry - left * m_wet;
        frame[1] = inR * m_dry - right * m_wet;
        advanceRead();
    }
}

} // namespace organ
