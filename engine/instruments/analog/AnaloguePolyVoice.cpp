/*
 * Renders one note of a two-oscillator synthesizer voice, from the oscillators through mixer,
 * drive, filters and amplitude to a panned stereo output. The work runs at two rates: about once a
 * millisecond tick() turns the owner's shared values, the envelopes and the LFOs into targets and
 * per-sample steps, and sample() uses them to make one mono value. render() drives both, adds the
 * delayed copy and mixes the result into the caller's buffers. start() must come before
 * retrigger(), tick() and sample(), because they read the owner's values through pointers it
 * stores. release() lets the envelopes run down, while cut() ends synthesis and fades the last
 * output.
 */
#include "engine/instruments/analog/AnaloguePolyVoice.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/instruments/analog/AnaloguePoly.h" // the module whose settings the voice reads: one concern
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// ln(2) / 12: pitches here are natural logarithms, so offsets add and one exp() turns the sum into
// a phase increment. Twelve semitones give 0.693, a factor of 2.
constexpr float kSemitone = 0.057762265f;
// In cycles per sample. It keeps a phase from wrapping more than once in a sample, which the
// renderers rely on when they subtract 1 a single time.
constexpr float kMaximumIncrement = 0.15f;
// Detune offsets of the four phases in the same logarithmic units, before tick() scales them:
// 0.00504 is about 8.7 cents.
constexpr float kQuad1[4] = {0.00504f, 0.00752f, -0.00192f, -0.01088f};
constexpr float kQuad2[4] = {0.00604f, 0.0069f, -0.00127f, -0.01188f};
// The synced LFO cycle lengths, quarter notes.
constexpr double kBeats[20] = {8, 6,    5,         4,   3.5,   3,         2.5,  2,      1.5,       4.0 / 3.0,
                               1, 0.75, 2.0 / 3.0, 0.5, 0.375, 1.0 / 3.0, 0.25, 0.1875, 1.0 / 6.0, 0.125};

// The phase (-1..1) of a synced LFO of cycle length `beats` at the stream's song position,
// counted from the bar grid; a count-in (a negative position) lies on the same grid.
float syncedLfoPhase(veskPlugin::vqStreamInfo* info, double beats)
{
    // With a cycle of 4 beats, position 3 in the bar gives 2 * 3 / 4 - 1 = 0.5. The result starts
    // at -1 and stays below 1.
    return static_cast<float>(2.0 * positiveMod(positionInBar(info), beats) / beats - 1.0);
}

// Slots of the per-tick modulation.
enum Slot : int32_t {
    // The numbers are also the routing values: tick() uses lfo1Routing and the modulation
    // destinations directly as indices, so a slot can't be renumbered on its own.
    BothPitch = 1,
    Shape1 = 2,
    Shape2 = 3,
    Pitch1 = 4,
    Pitch2 = 5,
    CutoffSlot = 6,
    QuadDetune = 7,
    LevelSlot = 8
};
// What Env 3 writes, by its destination.
enum Env3Slot : int32_t {
    // env3Destination indexes m_env3Slots with these numbers, so their order must match the
    // parameter's values.
    E3Pitch = 1,
    E3Osc2Pitch,
    E3Lfo1Rate,
    E3Lfo2Rate,
    E3QuadDetune,
    E3Shape1,
    E3Shape2,
    E3Vol1,
    E3Vol2,
    E3Ring
};

// A repeatable pseudo-random walk: the same counter gives the same target, so voices that copy one
// clock drift alike. The root's scaled remainder u lies in 0..2 and the parabola maps it to 0..1.
// Counter 0 gives 0.5; counter 2 gives u = 0.2136 and a target of about 0.164.
float driftTarget(double& counter)
{
    const double k = counter;
    counter += 1.0;
    double c = std::fmod(k, 400.0);
    if (std::fmod(k, 800.0) > 400.0)
        c = 400.0 - c;
    const double u = std::fmod(std::sqrt(c) * 1000.0, 2.0);
    const double s = (1.0 - std::fabs(u - 1.0)) * (u - 1.0);
    return static_cast<float>(0.5 + 2.0 * s);
}

} // namespace

// Allocates the delay line up front, zeroed and at least 16 samples long, so starting a note needs
// no memory.
AnaloguePolyVoice::AnaloguePolyVoice(int32_t line)
    : m_line(new float[static_cast<size_t>(std::max(line, 16)) + 1]()), m_lineLength(std::max(line, 16))
{
}

float AnaloguePolyVoice::doublingLength(const Z6NoteEvent& event) const
{
    const AnalogueValues& v = *m_values;
    const float k = static_cast<float>(event.transpose + key) + event.pitchOffset - 9.0f - v.doublingDetune;
    float L = 4.0f * v.sampleRate / (27.5f * std::exp2(k / 12.0f));
    // An extreme pitch can make the power overflow or vanish; a delay of 20 ms stands in then.
    if (!std::isfinite(L) || L <= 0.0f)
        L = v.sampleRate * 0.02f;
    // The lower bound is 500 samples at 44100 Hz and the upper one 4000. Their ratio of 8 is wider
    // than an octave, so the halving below can't undo this doubling. The 32 rounds bound both
    // loops.
    for (int i = 0; i < 32 && L < v.sampleRate * 0.011337869f; ++i)
        L *= 2.0f;
    for (int i = 0; i < 32 && L > v.sampleRate * 0.09070295f; ++i)
        L *= 0.5f;
    // The distance between write and read head stays below the line length, so a longer delay
    // would never be reached and the crossfade in render() would not begin.
    return std::min(L, static_cast<float>(m_lineLength - 4));
}

// Splits one shape position into three controls. -0.4 gives blend 0.4 with height 1; 0.3 gives
// height 0.7; 1.6 gives height 0 and width 0.8. Height 1 is a sawtooth and height 0 a pulse. Blend
// fades oscillator 1 to a triangle, but oscillator 2 to noise.
void AnaloguePolyVoice::shapeControls(float u, float& blend, float& height, float& width) const
{
    blend = u < 0.0f ? -u : 0.0f;
    height = u < 0.0f ? 1.0f : (u < 1.0f ? 1.0f - u : 0.0f);
    width = u < 1.0f ? 0.5f : u * 0.5f;
}

// Resets the voice for a new note. Storage is reused, so state left from the previous note must be
// overwritten here. Smoothed fields take their targets at once, otherwise the note would begin
// with a sweep from old settings.
void AnaloguePolyVoice::start(AnaloguePoly& owner, const Z6NoteEvent& event, float brightness, float decay, float pan,
                              int32_t glideFrom)
{
    m_owner = &owner;
    m_values = &owner.values();
    const AnalogueValues& v = *m_values;
    // The seed depends on this key and the owner's last key alone, so the same pair repeats the
    // same noise. The added 1 gives a nonzero seed when both keys are 0.
    m_random.seed(static_cast<uint32_t>(event.key) * 2654435761u + static_cast<uint32_t>(owner.m_lastKey) * 40503u
                  + 1u);
    key = static_cast<int32_t>(event.key) + AnaloguePoly::kTransposition;
    state = Sounding;
    tune = 1.0f;
    // Makes the first tick() set gains and filter coefficients directly instead of ramping to
    // them, and give oscillator 2 its start phase.
    m_firstTick = true;
    m_secondTick = false;
    // render() counts down before it tests, so 1 makes tick() run ahead of the first sample.
    m_countdown = 1;
    // 44 samples at 44100 Hz, and at least 1 so that the division below holds.
    m_samplesPerTick = std::max(1, static_cast<int32_t>(v.sampleRate * 0.001f));
    // Serves twice: as the share of a gap that a smoothed value covers per tick, and as the
    // per-sample step of ramps that last one tick.
    m_D = 1.0f / static_cast<float>(m_samplesPerTick);
    m_gainRamp = 0.2f * m_D;
    m_fastRelease = v.fastRelease;

    // A logarithmic cutoff offset: brightness 1 leaves the cutoff as it is, 0 adds -3, about a
    // twentieth of the frequency.
    m_brightness = 3.0f * brightness - 3.0f;
    m_pan = m_panTarget = std::clamp(pan, 0.0f, 1.0f);
    // The factor applied per tick. Decay 0.5 gives exp(-0.0003 * 15.64) = 0.9953, a time constant
    // of about 213 ticks; 1 or more turns the decay off.
    m_decayFactor = decay >= 1.0f ? 1.0f : std::exp(-0.0003f * std::exp(5.5f - 5.5f * decay));
    m_decayMultiplier = 1.0f;
    // Kept for the whole note: the line is cleared and its heads placed below only if doubling is
    // on now, so render() must not follow a later change of the setting.
    m_doubling = v.doubling;
    m_pitch1 = v.pitch1;
    m_pitch2 = v.pitch2;
    m_shape1 = v.shape1;
    m_shape2 = v.shape2;
    m_envShape1 = v.envShape1;
    m_envShape2 = v.envShape2;
    m_bend = owner.m_bend;
    m_cutoff = v.cutoff;
    m_envelopeAmount = v.envelopeAmount;
    m_keyTracking = v.keyTracking;
    m_slope = v.slope;
    m_saturation = v.saturationC;
    m_mod1Amount = v.mod1Amount;
    m_mod2Amount = v.mod2Amount;
    m_lfo1Depth = v.lfo1Depth;
    m_width = v.width;
    m_ampShape = v.ampShape;
    m_driveGain = v.driveGain;
    m_driveOffset = v.driveOffset;

    // Oscillators.
    m_phaseCount1 = v.quad1 ? kPhases : 1;
    // The phase counts also stay fixed for the note, since the other phases are not given a start
    // of their own once it sounds.
    m_phaseCount2 = v.quad2 ? kPhases : 1;
    m_osc1 = Oscillator();
    m_osc2 = Oscillator();
    for (int p = 0; p < kPhases; ++p) {
        m_osc1.squareSum[p] = -2.24575f;
        m_osc1.out[p] = 0.6813370f;
        m_osc2.out[p] = 0.5f;
        // -1 means that no wrap happened in this sample; 0 or more is the part of a sample since
        // the wrap.
        m_osc1.wrapFraction[p] = m_osc2.wrapFraction[p] = -1.0f;
    }
    // A full phase makes renderOscillator2() draw a fresh noise value the first time it blends
    // noise in.
    m_noisePhase = 1.0f;
    m_noise[0] = m_noise[1] = 0.0f;
    m_last1 = m_last1b = m_last2 = m_last2b = 0.0f;

    // Pitch.
    const float detune = v.doubling ? v.doublingDetune : 0.0f;
    // Distance from key 60 in logarithmic units: event key 72 becomes 48 after the transposition,
    // which is -12 semitones or -0.693.
    m_targetPitch = (static_cast<float>(event.transpose + key - 60) + event.pitchOffset + detune) * kSemitone;
    // glideFrom must already carry the transposition, like key, since it is not added here. A
    // negative value means no glide.
    if (glideFrom >= 0)
        m_currentPitch = (static_cast<float>(event.transpose + glideFrom - 60) + event.pitchOffset + detune)
                         * kSemitone;
    else
        m_currentPitch = m_targetPitch;

    // Env 3.
    const float q3 = v.env3Start;
    m_env3 = q3 < 0.0f ? -q3 * q3 : q3 * q3;
    // Without a start time the first segment is skipped and the first slope runs from the
    // beginning.
    m_env3Stage = v.env3StartTime <= 0.0f ? 1 : 0;
    m_env3Time = 0.0f;
    m_env3ReleaseLevel = 0.0f;
    std::memset(m_env3Slots, 0, sizeof m_env3Slots);

    // LFO depth fades.
    for (int l = 0; l < 2; ++l) {
        Lfo& lfo = m_lfo[l];
        // 0.5 means no fade, with a dead zone of 0.005 on both sides. Above it the LFO fades in,
        // below it the LFO fades out.
        const float f = v.depthFade[l];
        lfo.fading = false;
        lfo.fade = lfo.fadeTarget = 1.0f;
        if (f > 0.505f) {
            lfo.fade = 0.0f;
            lfo.fadeTarget = 1.0f;
            // At f = 1 the step is 0.00005, so the fade-in takes 20000 ticks, about 20 seconds.
            // The limit of 1 completes a fade within one tick at most speed.
            lfo.fadeStep = std::min(2.5e-5f / (f - 0.5f), 1.0f);
            lfo.fading = true;
        } else if (f < 0.495f) {
            lfo.fade = 1.0f;
            lfo.fadeTarget = 0.0f;
            // At f = 0.25 the first LFO fades out in 2500 ticks and the second in 5000. The floor
            // under f * f avoids a division by zero; f = 0 ends at the limit of -1, silent after
            // one tick.
            lfo.fadeStep = std::max(-0.001f / ((l == 0 ? 40.0f : 80.0f) * std::max(f * f, 1e-9f)), -1.0f);
            lfo.fading = true;
        }
    }

    // Velocity.
    const auto velocity = static_cast<float>(event.velocity);
    m_velocityOffset = 5.0f * velocity / 127.0f - 5.0f;
    const float x = 0.0048664f * velocity;
    // The factor makes velocity 127 come out at 0.618 * 1.618 = 1. Velocity 64 gives about 0.41,
    // softer than a straight line.
    m_velocityCurve = x * (1.0f + x);
    m_noteGain = event.gain;
    for (int e = 0; e < 2; ++e) {
        // The attack aims at 1.5 but ends at the limit of 1. An exponential approach to 1 itself
        // would slow down and not pass it.
        m_env[e] = 1e-6f;
        m_limit[e] = 1.0f;
        m_envTarget[e] = 1.5f;
        m_envStage[e] = 0;
    }

    // Doubling.
    if (m_doubling) {
        std::fill(m_line.get(), m_line.get() + m_lineLength + 1, 0.0f);
        m_maximumDelay = doublingLength(event);
        m_jump = m_maximumDelay * 0.5f;
        m_write = 0;
        // One sample behind the write head once the ring is closed, so the copy begins almost
        // without delay.
        m_read = static_cast<double>(m_lineLength - 1);
        m_crossfading = false;
        m_crossfade = 0.0f;
        // A crossfade between the two read heads lasts a quarter of a second.
        m_crossfadeStep = 4.0f * v.reciprocalRate;
        m_readRatio = v.doublingRatio;
    }

    // Mixer, filter, amplitude, LFO phases.
    std::memset(m_slots, 0, sizeof m_slots);
    std::memset(m_gain, 0, sizeof m_gain);
    std::memset(m_gainStep, 0, sizeof m_gainStep);
    std::memset(m_stage, 0, sizeof m_stage);
    m_driveClipper = AntialiasedClipper(0.5f);
    m_ampClipper = AntialiasedClipper(0.4f);
    m_ampClipper.sign = -1.0f;
    m_ampClipper.previous = 0.1f;
    m_mixLowPass = m_band = m_low = m_amplitude = m_amplitudeStep = m_ampLowPass = m_dc = 0.0f;
    m_g = m_gStep = m_stageCoefficient = m_stageStep = 0.0f;
    // velocityToAmp blends between a fixed gain at 0 and the full velocity curve at 1. tick() and
    // retrigger() use the same formula, so keep the three alike.
    m_ampGain = v.outputGain * (v.velocityToAmp * m_velocityCurve + 1.0f - v.velocityToAmp);
    m_lastLeft = m_lastRight = 0.0f;
    for (int l = 0; l < 2; ++l) {
        const AnalogueLfoClock& clock = owner.lfoClock(l);
        Lfo& lfo = m_lfo[l];
        // A synced LFO takes its phase from the song position, so notes started at different times
        // share it. Drift has no phase to align and is excluded.
        if (v.lfoSynced[l] && !v.lfoDrift[l]) {
            lfo.phase = syncedLfoPhase(owner.getStreamInfo(), clock.beatLength);
        } else {
            // The owner's clock runs one higher than the voice's range of -1..1.
            lfo.phase = static_cast<float>(clock.phase) - 1.0f;
        }
        // The voice picks up the walk where the owner's clock stands and then advances its own
        // copy in lfoTick().
        lfo.segmentsLeft = clock.segmentsLeft;
        lfo.target = clock.target;
        lfo.previous = clock.previous;
        lfo.counter = clock.counter;
        lfo.countdown = 1;
        lfo.drift = clock.previous;
    }
}

// Puts the synced LFOs back on the song position, for use when that position jumps. A voice
// without an owner or values is left alone.
void AnaloguePolyVoice::syncLfos()
{
    if (!m_owner || !m_values)
        return;
    for (int l = 0; l < 2; ++l)
        if (m_values->lfoSynced[l] && !m_values->lfoDrift[l])
            m_lfo[l].phase = syncedLfoPhase(m_owner->getStreamInfo(), m_owner->lfoClock(l).beatLength);
}

// Moves a started voice to a new note without restarting it. Oscillators, filters and envelope
// stages go on, and m_currentPitch is kept, so tick() glides from the pitch now sounding.
void AnaloguePolyVoice::retrigger(const Z6NoteEvent& event)
{
    const AnalogueValues& v = *m_values;
    key = static_cast<int32_t>(event.key) + AnaloguePoly::kTransposition;
    tune = 1.0f;
    // Forces a tick() at the next sample, so the new pitch and velocity don't wait for the current
    // tick to run out.
    m_countdown = 1;
    const float detune = v.doubling ? v.doublingDetune : 0.0f;
    m_targetPitch = (static_cast<float>(event.transpose + key - 60) + event.pitchOffset + detune) * kSemitone;
    const auto velocity = static_cast<float>(event.velocity);
    m_velocityOffset = 5.0f * velocity / 127.0f - 2.5f;
    const float x = 0.0048664f * velocity;
    m_velocityCurve = x * (1.0f + x);
    m_bend = m_owner->m_bend;
    if (m_doubling) {
        // Only the delay limit follows the new pitch; the line and its heads stay, because
        // clearing them would interrupt the copy.
        m_maximumDelay = doublingLength(event);
        m_jump = m_maximumDelay * 0.5f;
    }
    state = Retriggered;
    m_ampGain = v.outputGain * (v.velocityToAmp * m_velocityCurve + 1.0f - v.velocityToAmp);
}

// Sends both envelopes towards 0 and starts the second Env 3 slope from the level reached now, so
// its value doesn't jump. The voice sounds on until render() returns false.
void AnaloguePolyVoice::release()
{
    state = Released;
    for (int e = 0; e < 2; ++e) {
        m_envStage[e] = 2;
        m_envTarget[e] = 0.0f;
    }
    m_env3ReleaseLevel = m_env3;
    m_env3Stage = 2;
    m_env3Time = 0.0f;
}

// Switches render() to fading its last output by this factor per sample, with no further
// oscillator or filter work.
void AnaloguePolyVoice::cut(float fastRelease)
{
    state = Cut;
    m_fastRelease = fastRelease;
}

// Advances one LFO by a tick and returns its value in -1..1, either from the drift walk or from a
// parabolic wave. The value is taken before the phase moves, so a phase set from the song position
// is heard as set.
float AnaloguePolyVoice::lfoTick(int32_t which, float rate, bool drift, bool synced, double beatLength, int32_t)
{
    Lfo& lfo = m_lfo[which];
    const AnalogueValues& v = *m_values;
    if (drift) {
        const float f = 1.0f - rate;
        // The segment length in ticks: at 44100 Hz it is 520 at rate 0, 82 at rate 0.5 and 20 at
        // rate 1.
        const auto length = static_cast<int32_t>(f * f * f * v.sampleRate * 0.011337869f + 20.0f);
        if (--lfo.segmentsLeft <= 0) {
            lfo.segmentsLeft = std::max(length, 1);
            lfo.previous = lfo.target;
            lfo.target = driftTarget(lfo.counter);
        }
        // The rate can change inside a segment, leaving more ticks than the new length holds; the
        // clamp below then keeps t from going negative.
        const float t = 1.0f - static_cast<float>(lfo.segmentsLeft) / static_cast<float>(std::max(length, 1));
        lfo.drift = lfo.previous + (lfo.target - lfo.previous) * std::clamp(t, 0.0f, 1.0f);
        return 2.0f * lfo.drift - 1.0f;
    }
    const float P = lfo.phase;
    // Phase 0.5 gives 1, -0.5 gives -1, and 0 and both ends give 0.
    const float out = 4.0f * (1.0f - std::fabs(P)) * P;
    // A cycle spans 2 in phase. One beat at tempoFactor 0.125 gives 0.004 per tick, so 500 ticks
    // per cycle. Free-running at rate 1 takes about 69 ticks.
    const float increment = synced ? static_cast<float>(0.032 / beatLength) * v.tempoFactor
                                   : 0.02901043f * rate * rate + 1.4512471e-5f;
    lfo.phase += increment;
    if (lfo.phase > 1.0f)
        lfo.phase -= 2.0f;
    return out;
}

// Computes the control values for the next stretch of samples. The order carries data: Env 3 bends
// the LFO rates, envelopes and LFOs fill the modulation slots, and pitch, shape, cutoff and
// amplitude then read those slots.
void AnaloguePolyVoice::tick()
{
    const AnalogueValues& v = *m_values;
    const float D = m_D;
    auto smooth = [D](float& value, float target) { value += (target - value) * D; };

    // 1. Depth fades.
    for (Lfo& lfo : m_lfo)
        if (lfo.fading) {
            lfo.fade += lfo.fadeStep;
            if ((lfo.fadeStep > 0.0f && lfo.fade >= lfo.fadeTarget)
                || (lfo.fadeStep < 0.0f && lfo.fade <= lfo.fadeTarget)) {
                lfo.fade = lfo.fadeTarget;
                lfo.fading = false;
            }
        }
    // 2. Env 1 and Env 2.
    for (int e = 0; e < 2; ++e) {
        // Rates and sustain are read from the owner on each tick, so a held note follows changes
        // of these settings.
        float coefficient = v.attack[e];
        if (m_envStage[e] == 1) {
            coefficient = v.decay[e];
            m_envTarget[e] = v.sustain[e];
        } else if (m_envStage[e] == 2) {
            coefficient = v.release[e];
        }
        m_env[e] += (m_envTarget[e] - m_env[e]) * coefficient;
        // With a coefficient of 0.1 the level passes 1 on the 11th tick. It is then set to exactly
        // 1 and the decay begins.
        if (m_envStage[e] == 0 && m_env[e] > m_limit[e]) {
            m_env[e] = 1.0f;
            m_envStage[e] = 1;
            m_limit[e] = 999.9f;
            m_envTarget[e] = v.sustain[e];
        }
    }
    // 3. The note's own decay.
    m_decayMultiplier *= m_decayFactor;
    // 4. Env 3.
    const float q3 = v.env3Start;
    if (m_env3Stage == 0) {
        m_env3Time += 1.0f / std::max(v.env3StartTime, 1.0f);
        // Falls from the start level to 0 in two pieces that meet at half time: q3 / 6 from either
        // side, 0.1 for a start level of 0.6.
        m_env3 = m_env3Time < 0.5f ? q3 / (10.0f * m_env3Time + 1.0f) : q3 * (1.0f - m_env3Time) / 3.0f;
        if (m_env3Time >= 1.0f) {
            m_env3Stage = 1;
            m_env3Time = 0.0f;
        }
    } else {
        // The first slope starts from 0 while the note is held, the second from the level stored
        // by release().
        const int32_t s = m_env3Stage == 1 ? 0 : 1;
        const float rate = v.slopeRate[s];
        const float limit = s == 0 ? 30000.0f : 10000.0f;
        const float base = s == 0 ? 0.0f : m_env3ReleaseLevel;
        // A rate at or above the limit means a flat slope that stays at its base.
        if (rate < limit) {
            // With a rate of 1000 the level has moved by 0.075 * 1.718 = 0.129 after 1000 ticks.
            // The bound of 20 on the time below keeps the exponential from overflowing.
            const float e = 0.075f * (std::exp(m_env3Time) - 1.0f);
            m_env3 = base + (v.slopeFalls[s] ? -e : e);
            if (std::fabs(m_env3Time) < 20.0f)
                m_env3Time += 1.0f / rate;
        } else {
            m_env3 = base;
        }
    }
    // Cleared on each tick, so a changed destination leaves no old value in its former slot.
    std::memset(m_env3Slots, 0, sizeof m_env3Slots);
    switch (v.env3Destination) {
    case E3Pitch:
    case E3Osc2Pitch: m_env3Slots[v.env3Destination] = 4.0f * m_env3; break;
    case E3Lfo1Rate:
    case E3Lfo2Rate: m_env3Slots[v.env3Destination] = m_env3; break;
    case E3QuadDetune:
    case E3Shape1:
    case E3Shape2: m_env3Slots[v.env3Destination] = 2.0f * m_env3; break;
    // The mixer squares level + 1, so a value below -1 would make the volume rise again.
    case E3Vol1:
    case E3Vol2:
    case E3Ring: m_env3Slots[v.env3Destination] = std::max(m_env3, -1.0f); break;
    default: break;
    }
    // 5. LFOs.
    float lfoOut[2];
    for (int l = 0; l < 2; ++l) {
        // Env 3 shifts the raw rate before the table lookup, so it also moves a synced LFO: 0.5
        // rounds to entry 10, one beat, and the clamp keeps the index within 0..19.
        const float F = std::clamp(v.lfoRate[l] + m_env3Slots[l == 0 ? E3Lfo1Rate : E3Lfo2Rate], 0.0f, 1.0f);
        const int32_t i = std::min(static_cast<int32_t>(19.0f * F + 0.5f), 19);
        lfoOut[l] = lfoTick(l, F, v.lfoDrift[l], v.lfoSynced[l], kBeats[i], v.driftLength[l]);
    }
    // 6. Modulation slots.
    std::memset(m_slots, 0, sizeof m_slots);
    smooth(m_lfo1Depth, v.lfo1Depth);
    const float lfo1 = lfoOut[0] * v.lfo1Scale * m_lfo1Depth * m_lfo[0].fade;
    // When LFO 1 drives the level, the fixed part shrinks as the depth grows: depth 0.4 leaves 0.6
    // of the note gain for the LFO to swing around.
    m_slots[LevelSlot] = v.lfo1Routing == 8 ? (1.0f - m_lfo1Depth) * m_noteGain : m_noteGain;
    if (v.lfo1Routing >= 1 && v.lfo1Routing <= 8)
        m_slots[v.lfo1Routing] += lfo1;
    // Routing 9 is pan and has no slot, so it is handled apart from the indexed routings.
    m_panTarget = v.lfo1Routing == 9 ? std::clamp(m_pan + lfo1 * 0.7f, 0.0f, 1.0f) : m_pan;
    smooth(m_mod1Amount, v.mod1Amount);
    smooth(m_mod2Amount, v.mod2Amount);
    // Sources 1 and 2 are the envelopes. Sources 3 and 4 are oscillators and are applied per
    // sample in sample().
    if ((v.mod1Source == 1 || v.mod1Source == 2) && v.mod1Destination >= 1 && v.mod1Destination <= 7)
        m_slots[v.mod1Destination] += m_mod1Amount * m_env[v.mod1Source - 1];
    if (v.mod2Destination >= 1 && v.mod2Destination <= 7)
        m_slots[v.mod2Destination] += m_mod2Amount * lfoOut[1] * m_lfo[1].fade;
    // 7. Glide.
    if (state >= Sounding)
        m_currentPitch += (m_targetPitch - m_currentPitch) * v.glide;
    // 8, 9. Oscillator increments every second tick.
    m_bend += (m_owner->m_bend - m_bend) * std::min(2.0f * D, 1.0f);
    m_secondTick = !m_secondTick;
    // The exponentials for up to eight phases are the costly part, so they run every second tick.
    if (m_secondTick || m_firstTick) {
        smooth(m_pitch1, v.pitch1);
        smooth(m_pitch2, v.pitch2);
        const float h1 = m_pitch1 + m_bend + m_slots[BothPitch] + m_slots[Pitch1] + m_currentPitch
                         + m_env3Slots[E3Pitch];
        largestIncrement = 0.0f;
        if (m_phaseCount1 == kPhases) {
            const float d = m_env3Slots[E3QuadDetune] + v.quadDetune1 + m_slots[QuadDetune];
            // A squared control gives fine steps near 0: 0.25 yields a spread of 1, and 1 yields
            // 8.5.
            const float J = std::clamp(d * d * 8.0f + 0.5f, 0.5f, 8.5f);
            for (int p = 0; p < kPhases; ++p)
                m_osc1.increment[p] = std::min(std::exp(std::min(h1 + kQuad1[p] * J, 5.0f)) * tune, kMaximumIncrement);
        } else {
            // The limit of 5 keeps exp() finite for extreme modulation; the second limit then
            // holds the increment to its maximum.
            m_osc1.increment[0] = std::min(std::exp(std::min(h1, 5.0f)) * tune, kMaximumIncrement);
        }
        float h2 = m_pitch2 + m_bend + m_slots[BothPitch] + m_slots[Pitch2] + m_env3Slots[E3Pitch]
                   + m_env3Slots[E3Osc2Pitch];
        // In the low range oscillator 2 ignores the key and keeps its own pitch.
        if (!v.low2)
            h2 += m_currentPitch;
        if (m_phaseCount2 == kPhases) {
            const float J = std::clamp(v.quadDetune2, 0.5f, 2.5f);
            for (int p = 0; p < kPhases; ++p)
                m_osc2.increment[p] = std::min(std::exp(std::min(h2 + kQuad2[p] * J, 5.0f)) * tune, kMaximumIncrement);
        } else {
            m_osc2.increment[0] = std::min(std::exp(std::min(h2, 5.0f)) * tune, kMaximumIncrement);
        }
        // In the low range the noise follows oscillator 2 at four values per cycle; otherwise it
        // draws 20000 values a second whatever the pitch.
        m_noiseRate = v.low2 ? 4.0f * m_osc2.increment[0] : 20000.0f * v.reciprocalRate;
        for (int p = 0; p < kPhases; ++p)
            largestIncrement = std::max({largestIncrement, m_osc1.increment[p], m_osc2.increment[p]});
    }
    // 10. Shapes.
    smooth(m_shape1, v.shape1);
    smooth(m_shape2, v.shape2);
    smooth(m_envShape1, v.envShape1);
    smooth(m_envShape2, v.envShape2);
    // The upper limit of 1.99 keeps the pulse width at 0.995, so its falling edge comes before the
    // wrap. The lower limit keeps blend at 1.
    const float u1 = std::clamp(m_envShape1 * m_env[0] + m_shape1 + m_slots[Shape1] + m_env3Slots[E3Shape1], -1.0f,
                                1.99f);
    const float u2 = std::clamp(m_envShape2 * m_env[0] + m_shape2 + m_slots[Shape2] + m_env3Slots[E3Shape2], -1.0f,
                                1.99f);
    shapeControls(u1, m_blend1, m_height1, m_width1);
    shapeControls(u2, m_blend2, m_height2, m_width2);
    // 11. Mixer gains.
    const float bases[3] = {v.gain1, v.gain2, v.ringGain};
    const float levels[3] = {m_env3Slots[E3Vol1], m_env3Slots[E3Vol2], m_env3Slots[E3Ring]};
    for (int i = 0; i < 3; ++i) {
        const float e = levels[i];
        // A positive envelope adds its square, a negative one scales the base down: base 0.8
        // becomes 1.05 at 0.5, 0.2 at -0.5 and practically 0 at -1.
        m_gainTarget[i] = std::clamp((e > 0.0f ? e * e + bases[i] : bases[i] * (e + 1.0f) * (e + 1.0f)) + 1e-8f, 0.0f,
                                     2.0f);
        if (m_firstTick || std::fabs(m_gainTarget[i] - m_gain[i]) < 1e-4f) {
            m_gain[i] = m_gainTarget[i];
            m_gainStep[i] = 0.0f;
        } else {
            // sample() adds this step per sample, so a gain covers a fifth of its gap in one tick.
            m_gainStep[i] = (m_gainTarget[i] - m_gain[i]) * m_gainRamp;
        }
    }
    // 12. Smoothed values.
    smooth(m_driveGain, v.driveGain);
    smooth(m_driveOffset, v.driveOffset);
    smooth(m_width, v.width);
    smooth(m_saturation, v.saturationC);
    smooth(m_slope, v.slope);
    smooth(m_cutoff, v.cutoff);
    smooth(m_envelopeAmount, v.envelopeAmount);
    smooth(m_keyTracking, v.keyTracking);
    smooth(m_ampGain, v.outputGain * (v.velocityToAmp * m_velocityCurve + 1.0f - v.velocityToAmp));
    // 13. Cutoff.
    const float P = std::exp(std::clamp(m_keyTracking * m_currentPitch + m_cutoff + m_envelopeAmount * m_env[0]
                                            + m_slots[CutoffSlot] + v.velocityToFilter * m_velocityOffset
                                            + m_brightness,
                                        -30.0f, 10.0f));
    // A more strongly damped resonator gets a lower limit: 1.0 at damping 1, 1.95 at 0. sample()
    // repeats the expression wherever it changes m_g, so all places must agree.
    const float gLimit = 1.95f - 0.95f * v.damping;
    // P is the exponential of the summed cutoff terms. The curve reaches 1.5 - 0.1485 = 1.3515 at
    // P = 1.5 and holds there, so the two pieces join without a jump.
    const float g = std::min(P > 1.5f ? 1.3515f : P - 0.044f * P * P * P, gLimit);
    m_resonatorDrive = (v.saturationA - v.damping) * 0.5f;
    const float Q = P * v.saturationB;
    // Both pieces give about 0.862 at Q = 0.4. The cap of 1 keeps a filter stage from overshooting
    // its input.
    const float stage = std::min(Q > 0.4f ? 0.862f + 0.22f * (Q - 0.4f) : Q * ((Q * Q - Q) * 17.2f + 6.2831855f), 1.0f);
    if (m_firstTick) {
        m_g = g;
        m_stageCoefficient = stage;
        m_gStep = m_stageStep = 0.0f;
    } else {
        // The damping may have risen since the last tick, so the present value is limited before
        // the new ramp is laid from it.
        m_g = std::min(m_g, gLimit);
        m_gStep = (g - m_g) * D;
        m_stageStep = (stage - m_stageCoefficient) * D;
    }
    // 14. Amplitude.
    const float A = std::max(m_slots[LevelSlot], 0.0f) * m_ampGain * m_env[1] * m_decayMultiplier;
    if (A >= 1e-6f) {
        // The ramp reaches A as the next tick falls due; differences too small to matter are
        // closed at once.
        m_amplitudeStep = (A - m_amplitude) * D;
        if (std::fabs(m_amplitudeStep) < 1e-8f) {
            m_amplitude = A;
            m_amplitudeStep = 0.0f;
        }
    } else {
        m_amplitude = m_amplitudeStep = 0.0f;
    }
    // 15. Amp shape.
    m_ampShape += (v.ampShape - m_ampShape) * 0.3f * D;
    if (std::fabs(v.ampShape - m_ampShape) < 1e-6f)
        m_ampShape = v.ampShape;
    // The weight of the cubic term in sample(): constant up to shape 0.5, then falling to 0 at
    // shape 1, with both pieces equal at 0.5.
    m_V = m_ampShape <= 0.5f ? 2.0833333f : 4.1666665f * (1.0f - m_ampShape);
    // 16. Oscillator 2 starts.
    if (m_firstTick) {
        if (m_phaseCount2 == kPhases) {
            // Scattered start phases keep the four detuned copies from beginning in step; draws of
            // 0 to 32767 spread them over 0.1 to 0.9.
            for (int p = 0; p < kPhases; ++p)
                m_osc2.phase[p] = 0.1f + static_cast<float>(m_random.next()) * 2.4414809e-5f;
        } else {
            m_osc2.phase[0] = v.phase2;
        }
        // Cleared last, because the gain, pitch and filter steps above still test it.
        m_firstTick = false;
    }
}

// Builds the wave by summing band-limited edges instead of computing levels. In one cycle the
// edges 1 and h - 1 and the steady slope -h cancel: with h = 0.3 that is 1 - 0.7 - 0.3 = 0, so the
// level doesn't wander.
void AnaloguePolyVoice::renderOscillator1(float blend, float h, float w)
{
    Oscillator& o = m_osc1;
    for (int p = 0; p < m_phaseCount1; ++p) {
        const float a = o.increment[p];
        o.wrapFraction[p] = -1.0f;
        o.phase[p] += a;
        if (o.phase[p] >= 1.0f) {
            // A width edge passed in the same sample as the wrap must be added before the phase is
            // reduced, or it would be lost.
            if (!o.widthDone[p] && h < 1.0f && std::fabs(h - 1.0f) > 0.001f)
                addBandLimitedStep(o.pulse[p], std::min((o.phase[p] - w) / a, 1.0f), h - 1.0f);
            if (!o.halfDone[p])
                addBandLimitedStep(o.square[p], std::min((o.phase[p] - 0.5f) / a, 1.0f), -6.0f);
            o.phase[p] -= 1.0f;
            // The part of a sample since the wrap: a phase of 1.06 with an increment of 0.1 gives
            // 0.6, which places the edge between two samples.
            const float f = std::min(o.phase[p] / a, 1.0f);
            // renderOscillator2() reads this for sync, so oscillator 1 has to be rendered first in
            // each sample.
            o.wrapFraction[p] = f;
            addBandLimitedStep(o.pulse[p], f, 1.0f);
            addBandLimitedStep(o.square[p], f, 6.0f);
            o.widthDone[p] = o.halfDone[p] = false;
        }
        if (!o.widthDone[p] && o.phase[p] >= w) {
            if (std::fabs(h - 1.0f) > 0.001f)
                addBandLimitedStep(o.pulse[p], std::min((o.phase[p] - w) / a, 1.0f), h - 1.0f);
            o.widthDone[p] = true;
        }
        if (!o.halfDone[p] && o.phase[p] >= 0.5f) {
            addBandLimitedStep(o.square[p], std::min((o.phase[p] - 0.5f) / a, 1.0f), -6.0f);
            o.halfDone[p] = true;
        }
        const float pulse = o.pulse[p].take();
        // The square is summed here and then integrated again into out, which gives the triangle.
        // The small leaks let leftover offsets die away.
        o.squareSum[p] += o.square[p].take() - a * o.squareSum[p];
        o.out[p] += (pulse - a * h) * (1.0f - blend) - blend * a * o.squareSum[p] - 0.1f * a * o.out[p];
    }
}

void AnaloguePolyVoice::nextNoise()
{
    m_noise[0] = m_noise[1];
    m_noise[1] = static_cast<float>(m_random.next()) / 32767.0f - 0.5f;
}

// Works like oscillator 1, but can restart with its wraps, and its blend leads to noise. It relies
// on wrapFraction from the same sample.
void AnaloguePolyVoice::renderOscillator2(float blend, float h, float w)
{
    Oscillator& o = m_osc2;
    const bool sync = m_values->sync;
    for (int p = 0; p < m_phaseCount2; ++p) {
        const float a = o.increment[p];
        // Phase p follows the same phase of oscillator 1; if that has a single phase, all copies
        // follow it.
        const int source = std::min(p, m_phaseCount1 - 1);
        const float f = sync ? m_osc1.wrapFraction[source] : -1.0f;
        if (f >= 0.0f) {
            // Oscillator 1 wrapped f of a sample ago: start over there.
            o.phase[p] += a * (1.0f - f);
            const float level = (1.0f - h) * (o.widthDone[p] ? 0.5f : -0.5f) + (0.5f - o.phase[p]) * h;
            addBandLimitedStep(o.pulse[p], std::clamp(f, 0.0f, 1.0f), 0.5f - level);
            // The restart lies inside the sample: with a = 0.1 and f = 0.6 the phase first ran
            // 0.04 up to the wrap, then starts again at 0.06.
            o.phase[p] = f * a;
            o.widthDone[p] = false;
        } else {
            o.phase[p] += a;
        }
        if (o.phase[p] >= 1.0f) {
            if (!o.widthDone[p] && h < 1.0f && std::fabs(h - 1.0f) > 0.001f)
                addBandLimitedStep(o.pulse[p], std::min((o.phase[p] - w) / a, 1.0f), h - 1.0f);
            o.phase[p] -= 1.0f;
            addBandLimitedStep(o.pulse[p], std::min(o.phase[p] / a, 1.0f), 1.0f);
            o.widthDone[p] = false;
        }
        if (!o.widthDone[p] && o.phase[p] >= w) {
            if (std::fabs(h - 1.0f) > 0.001f)
                addBandLimitedStep(o.pulse[p], std::min((o.phase[p] - w) / a, 1.0f), h - 1.0f);
            o.widthDone[p] = true;
        }
        o.out[p] += o.pulse[p].take() - a * h - 0.1f * a * o.out[p];
    }
    if (blend > 0.0f) {
        m_noisePhase += m_noiseRate;
        while (m_noisePhase >= 1.0f) {
            m_noisePhase -= 1.0f;
            nextNoise();
        }
        // Interpolates between the last two random values, which softens the noise at low rates.
        const float noise = m_noise[0] + (m_noise[1] - m_noise[0]) * m_noisePhase;
        for (int p = 0; p < m_phaseCount2; ++p)
            o.out[p] += (noise - o.out[p]) * blend;
    }
}

// Makes one mono sample before pan and doubling. The oscillators run first, then mix and drive,
// the slope filter, the resonator, and last amplitude, amp shape and DC removal.
float AnaloguePolyVoice::sample()
{
    const AnalogueValues& v = *m_values;
    const float n = static_cast<float>(m_random.next()) / 32767.0f - 0.5f;

    // 1. Audio-rate modulation from an oscillator.
    float blendShift = 0.0f;
    // A depth within 0.005 of the centre counts as off, which saves the table lookup.
    if ((v.mod1Source == 3 || v.mod1Source == 4) && std::fabs(v.raw[AnaloguePoly::Mod1Depth] - 0.5f) > 0.005f) {
        const float last = v.mod1Source == 3 ? m_last1 + m_last1b : m_last2 + m_last2b;
        // The source is the sum of its last two outputs, since this sample's output doesn't exist
        // yet. The clamp keeps the argument inside the table's range.
        const float e = std::clamp(last * v.mod1Amount * 0.125f, -19.0f, 19.0f);
        const float F = AnaloguePoly::expTableLookup(e);
        switch (v.mod1Destination) {
        case BothPitch:
        case Pitch1:
        case Pitch2:
            for (int p = 0; p < kPhases; ++p) {
                // The factor works on the stored increment, so it accumulates from sample to
                // sample until tick() writes a fresh one.
                if (v.mod1Destination != Pitch2)
                    m_osc1.increment[p] = std::min(m_osc1.increment[p] * F, kMaximumIncrement);
                if (v.mod1Destination != Pitch1)
                    m_osc2.increment[p] = std::min(m_osc2.increment[p] * F, kMaximumIncrement);
            }
            break;
        case CutoffSlot:
            m_g = std::min(m_g * F, 1.95f - 0.95f * v.damping);
            m_stageCoefficient = std::min(m_stageCoefficient * F, 1.0f);
            break;
        case Shape1: blendShift = e; break;
        default: break;
        }
    }

    // 2, 3. Oscillators.
    float b1 = m_blend1, h1 = m_height1, w1 = m_width1;
    if (blendShift != 0.0f) {
        // Recovers the shape position from the controls, -0.4 from blend 0.4 or 0.3 from height
        // 0.7, so that the shift can be added before they are split again.
        const float u = std::clamp((b1 > 0.0f ? -b1 : 1.0f - h1) + blendShift, -1.0f, 1.99f);
        shapeControls(u, b1, h1, w1);
    }
    renderOscillator1(b1, h1, w1);
    renderOscillator2(m_blend2, m_height2, m_width2);
    float o1 = 0.0f, o2 = 0.0f;
    for (int p = 0; p < m_phaseCount1; ++p)
        o1 += m_osc1.out[p];
    for (int p = 0; p < m_phaseCount2; ++p)
        o2 += m_osc2.out[p];
    m_last1b = m_last1;
    m_last1 = o1;
    m_last2b = m_last2;
    m_last2 = o2;

    // 4, 5. Mix and drive.
    const float m = o1 * m_gain[0] + o2 * m_gain[1] + o1 * o2 * m_gain[2];
    for (int i = 0; i < 3; ++i)
        m_gain[i] += m_gainStep[i];
    m_mixLowPass += (m + 1e-8f - m_mixLowPass) * 3000.0f * v.reciprocalRate;
    const float t = m_mixLowPass;
    const float k = m_driveClipper.process(m_driveGain * (10.0f * t * t + 10.0f * m_driveOffset * t + t))
                    - m_driveOffset * t;

    // 6. The slope filter.
    m_stage[0] = m + k;
    // Four one-pole low-passes in series; m_stage[0] holds their unfiltered input.
    for (int s = 1; s < 5; ++s)
        m_stage[s] += (m_stage[s - 1] - m_stage[s]) * m_stageCoefficient;
    m_stageCoefficient = std::clamp(m_stageCoefficient + m_stageStep, 0.0f, 1.0f);
    // Stays just below 4 so that i + 1 is at most 4, the last stage. A slope of 2.5 takes the mean
    // of stages 2 and 3.
    const float slope = std::clamp(m_slope, 0.0f, 3.999999f);
    const auto i = static_cast<int32_t>(slope);
    const float y = m_stage[i] + (m_stage[i + 1] - m_stage[i]) * (slope - static_cast<float>(i));

    // 7. Resonator, two passes.
    const float x = (n * 1e-4f + y) * m_resonatorDrive;
    // Runs twice per sample for finer steps of the feedback loop. The cubic passes small values
    // nearly unchanged, 0.1 as 0.0997, and limits the band to 2/3, which bounds the resonance.
    for (int pass = 0; pass < 2; ++pass) {
        float band = m_band + m_g * (x - v.damping * m_band - m_low);
        band = 2.0f * std::clamp(band, -1.0f, 1.0f);
        band = (0.5f - band * band / 24.0f) * band;
        m_band = band;
        m_low += m_g * band;
    }
    m_g = std::min(m_g + m_gStep, 1.95f - 0.95f * v.damping);
    const float z = 2.0f * y + 2.0f * m_band + 2e-4f * n;

    // 8. Amplitude, amp shape, DC.
    m_amplitude += m_amplitudeStep;
    if (m_amplitude < 0.0f)
        m_amplitude = 0.0f;
    m_ampLowPass += (z * m_amplitude + 1e-8f - m_ampLowPass) * 4398.23f * v.reciprocalRate;
    const float qq = m_ampClipper.process(5.0f * m_ampLowPass - 0.1f);
    // The constants offset the bias of -0.1 fed to the clipper: if that value comes back unchanged
    // at silence, the bracket adds up to 0.
    const float signal = (0.1f - 0.001f * m_V - m_V * qq * qq * qq + qq - m_ampLowPass) * m_ampShape + z * m_amplitude
                         - m_dc;
    // A slow follower of the output, subtracted above as the DC part. render() also waits for it
    // to settle before a voice ends.
    m_dc += signal * 100.0f * v.reciprocalRate;
    return signal;
}

// Adds the voice to the buffers rather than overwriting them, and returns false once it has faded
// out. The tick countdown carries over between calls, so block size doesn't shift the control
// rate.
bool AnaloguePolyVoice::render(float* left, float* right, int32_t frames)
{
    if (state == Cut) {
        for (int32_t n = 0; n < frames; ++n) {
            m_lastLeft *= m_fastRelease;
            m_lastRight *= m_fastRelease;
            left[n] += m_lastLeft;
            right[n] += m_lastRight;
        }
        // With a factor of 0.99, a full-scale output needs about 1375 samples to fall below this
        // threshold.
        return std::fabs(m_lastLeft) >= 1e-6f || std::fabs(m_lastRight) >= 1e-6f;
    }
    const AnalogueValues& v = *m_values;
    for (int32_t n = 0; n < frames; ++n) {
        if (--m_countdown <= 0) {
            tick();
            m_countdown = m_samplesPerTick;
        }
        const float x = sample();
        const float p = m_panTarget;
        float d;
        if (!m_doubling) {
            d = (1.0f - p) * x;
        } else {
            // Written before reading, since the read head starts close enough behind to need this
            // sample.
            m_line[static_cast<size_t>(m_write)] = x;
            auto readAt = [this](double position) {
                while (position < 0.0)
                    position += m_lineLength;
                while (position >= m_lineLength)
                    position -= m_lineLength;
                const auto i = static_cast<int32_t>(position);
                const float frac = static_cast<float>(position - i);
                const float a = m_line[static_cast<size_t>(i)];
                const float b = m_line[static_cast<size_t>(i + 1 < m_lineLength ? i + 1 : 0)];
                return a + (b - a) * frac;
            };
            double distance = static_cast<double>(m_write) - m_read;
            if (distance < 0.0)
                distance += m_lineLength;
            if (!m_crossfading) {
                // The head is slower than the writer, which lowers the copy by about 9 cents and
                // lengthens its delay by 0.005 samples per sample.
                m_read += 0.995;
                d = readAt(m_read);
                // At the limit a second head takes over half the delay further on, and the
                // crossfade hides the jump.
                if (distance >= m_maximumDelay) {
                    m_crossfading = true;
                    m_crossfade = 0.0f;
                    m_secondRead = m_read + m_jump;
                }
            } else {
                // Both heads move at the same ratio during the crossfade, so their distance stays
                // m_jump.
                m_read += m_readRatio;
                m_secondRead += m_readRatio;
                d = (1.0f - m_crossfade) * readAt(m_read) + m_crossfade * readAt(m_secondRead);
                m_crossfade += m_crossfadeStep;
                if (m_crossfade >= 1.0f) {
                    m_read = m_secondRead;
                    m_crossfading = false;
                }
            }
            if (m_read >= m_lineLength)
                m_read -= m_lineLength;
            if (m_secondRead >= m_lineLength)
                m_secondRead -= m_lineLength;
            m_write = m_write + 1 < m_lineLength ? m_write + 1 : 0;
            d *= 1.0f - p;
        }
        // Width 1 leaves x * p on the left and d on the right; width 0 puts their mean on both
        // sides.
        const float side = (x * p - d) * 0.5f * m_width;
        const float mid = (x * p + d) * 0.5f;
        m_lastLeft = mid + side;
        m_lastRight = mid - side;
        left[n] += m_lastLeft;
        right[n] += m_lastRight;
    }
    // Drops a tiny remainder to exactly 0 so that it isn't carried on through further blocks.
    if (std::fabs(m_dc) < 1e-8f)
        m_dc = 0.0f;
    m_owner->raiseMeter(std::min((v.raw[AnaloguePoly::AmpShape] * 4.0f + 1.0f) * m_amplitude, 1.0f));
    // The state's number forms the whole part and Env 2 the fraction, so the order of the state
    // values matters here, as it does for the glide test in tick().
    level = static_cast<float>(state) + m_env[1];
    // Env 2 decides the end, not the state: a held note whose sustain is 0 finishes in the same
    // way as a released one.
    return std::fabs(m_dc) + m_env[1] >= 1e-6f;
}

} // namespace Vesk::Z6
