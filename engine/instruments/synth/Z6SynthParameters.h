/*
 * Turns each shared knob, a normalised value x, into state the voices can use, and into the number
 * shown for it. Every row of the table pairs a parameter with a law that writes into the Z6Synth
 * passed to it, or marks it as stored only; the rows also say how the effective value is
 * displayed, or describe in words a curve that no single number fits. The laws work on common
 * state: pitch rows end in updatePitchOffset(), filter keytracking rows run the Cutoff law again,
 * and envelope, LFO and matrix rows forward to parameter sets under a local number. A few laws
 * also read the patch's settings, which can override or scale the part's own knob.
 */
#pragma once
// The 192 parameters the synthesizer base shares with its subclasses, declared once with
// their laws: each subclass's list takes them in at index 3 (Z6Synth::sharedParameters()).
// Included by the subclasses' sources, which build their one constant table from them.

#include "engine/core/dsp/Envelope.h"
#include "engine/core/dsp/Modulator.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/instruments/synth/ModMatrix.h"
#include "engine/instruments/synth/SynthParameters.h"
#include "engine/instruments/synth/Z6Synth.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace SynthLaws {

// One equal-tempered semitone as a natural logarithm, ln 2 / 12. Twelve of them add up to 0.6931,
// and e^0.6931 is 2, an octave. The cutoff is kept as a natural logarithm too, so a key distance
// times this constant can simply be added to it.
inline constexpr float kSemitone = 0.057762265f;

// The pitch's keytracking factor, -1 .. 3 in steps of 1/10000.
inline float pitchKeytrack(float x) { return std::floor(x * 40000.0f + 1.0f) / 10000.0f - 1.0f; }

// The glide's time: the envelope curve's seconds scaled by the patch's glide factor.
inline float glideSeconds(float factor, float x)
{
    // A factor that is not finite counts as 0, which the Glide Time law treats as no glide at all.
    // Without the guard an infinite factor would make the exponent there -0, the coefficient 0,
    // and the pitch would never leave the old note. The law and the displayed time both call this,
    // so they agree.
    return EnvelopeParams::stageSeconds(x) * (std::isfinite(factor) ? factor : 0.0f);
}

// The normalised angular frequency at which the voices' filter stops rising: its
// coefficient 0.278 w (0.426 (0.278 w) + 1) reaches 0.99 there.
inline float filterTop()
{
    // The positive root of 0.426 u^2 + u - 0.99 = 0, where u stands for 0.278 w. The square root
    // is 1.639, so u is about 0.750 and the returned w about 2.70 radians per sample. The result
    // does not depend on the sample rate; converted to Hz at 44.1 kHz it is 18.9 kHz.
    const float u = (std::sqrt(1.0f + 4.0f * 0.426f * 0.99f) - 1.0f) / (2.0f * 0.426f);
    return u / 0.278f;
}

// An LFO's rate as its record shows it: Hz, or the step of the note lengths while synced.
inline float lfoRateShown(const ModulatorParams& p, float x)
{
    // Synced, adding 0.5 before the cast rounds to the nearest of 16 steps: x = 0.5 gives 7.5 +
    // 0.5 = 8, x = 1 gives 15. The clamp keeps the step in the list even if x strays outside 0 ..
    // 1. The same x therefore reads as a step or as Hz, depending on the LFO's Sync row.
    return p.sync.get() ? static_cast<float>(std::clamp(static_cast<int>(15.0f * x + 0.5f), 0, 15))
                        : ModulatorParams::freeRateHz(x);
}

} // namespace SynthLaws

// Builds the whole table as a constant expression, so the helpers below capture nothing and reach
// all state through the Z6Synth& they are handed. Laws come in two shapes: one takes just the
// value, the other also takes the parameter's index, so that one helper can serve a whole block of
// rows. That index counts from the start of the subclass's full list, which is why the block
// helpers subtract kBase before the block's own offset.
constexpr Z6Synth::Rows<Z6Synth::kShared> Z6Synth::sharedParameters()
{
    using namespace SynthTypes;
    using namespace SynthLaws;
    // For knobs whose effect is linear in x, so that 0.25 reads 25. Where a percentage knob acts
    // along another curve, the row uses ownCurve() with a description instead of this.
    constexpr auto percent = [](Z6Synth&, float x) { return 100.0f * x; };
    // A level of x^2, in dB (at full velocity for the sustain).
    constexpr auto squareLevel = [](Z6Synth&, float x) { return gainInDecibels(x * x); };
    // Octave and Semitones share this law. Neither the value nor the index is passed on, so both
    // knobs lead to the same recalculation, and applyTuning() has to find their values in the
    // synth itself. Fine Tune does not come this way: its row stores m_cents and calls
    // updatePitchOffset().
    constexpr auto tuning = [](Z6Synth& m, float) { m.applyTuning(); };
    // Depth and Invert combine into one result, so either row triggers the same recalculation and
    // ignores its own x. The Filt Env switch calls applyEnvelopeDepth() as well, but from its own
    // law, because it has a flag to store first.
    constexpr auto envelopeDepth = [](Z6Synth& m, float) { m.applyEnvelopeDepth(); };
    // The switch and its key threshold are settled together, so One-Shot and One-Shot Above both
    // call this and neither passes its value along.
    constexpr auto oneShot = [](Z6Synth& m, float) { m.applyOneShot(); };
    // Turns the full index into the envelope's own numbering: the row FilterEnvelope + 9 arrives
    // as kBase + FilterEnvelope + 9 and leaves as 9, the decay time. The offsets in the rows must
    // therefore match the numbering setParameter() expects. Note the argument order: the envelope
    // takes the value first and the number second, the LFOs and the matrix the other way round,
    // and a swapped int and float would still compile.
    constexpr auto filterEnvelope = [](Z6Synth& m, int32_t index, float x) {
        m.m_filterParams.setParameter(x, index - kBase - FilterEnvelope);
    };
    // The same numbering, 0 .. 21, for the amplitude envelope. Redamper and Overlap also write
    // into m_ampParams but lie outside this block, so their laws pass the fixed numbers 23 and 24
    // rather than a number worked out from the index.
    constexpr auto ampEnvelope = [](Z6Synth& m, int32_t index, float x) {
        m.m_ampParams.setParameter(x, index - kBase - AmpEnvelope);
    };
    // The filter envelope's own parameter set goes along with x, because the time of a stage is
    // not settled by the knob alone: the same set also holds the envelope's tempo sync switch.
    // Attack, Hold, Decay and Release use it.
    constexpr auto filterTime = [](Z6Synth& m, float x) { return m.stageTimeShown(m.m_filterParams, x); };
    // The counterpart for the amplitude envelope. Passing the wrong set would show one envelope's
    // times under the other's settings. Voice Mute Fadeout does not use it, since its knob is
    // halved before it meets the time curve and its result is shown in milliseconds.
    constexpr auto ampTime = [](Z6Synth& m, float x) { return m.stageTimeShown(m.m_ampParams, x); };
    // The softest note lies 96 x^2 dB below the loudest: e^(-11.05 x^2).
    constexpr auto velocitySensitivity = [](Z6Synth&, float x) { return -gainInDecibels(std::exp(-11.0524f * x * x)); };
    // LFO 3 lives in element 0 and its ten rows become the numbers 0 .. 9; Lfo3 + 5, the delay, is
    // passed on as 5. Here the number comes first and the value second.
    constexpr auto lfo3 = [](Z6Synth& m, int32_t index, float x) {
        m.m_lfoParams[0].setParameter(index - kBase - Lfo3, x);
    };
    // Must differ from the LFO 3 law in both places, the block offset and the array element. If
    // only one were changed, a row would either write to the other LFO or hand over a number from
    // outside 0 .. 9.
    constexpr auto lfo4 = [](Z6Synth& m, int32_t index, float x) {
        m.m_lfoParams[1].setParameter(index - kBase - Lfo4, x);
    };
    // Reads the sync switch each time it is called, so the displayed rate changes its unit as soon
    // as LFO3 Sync is switched, although the rate knob's x has not moved.
    constexpr auto lfo3Rate = [](Z6Synth& m, float x) { return lfoRateShown(m.m_lfoParams[0], x); };
    // The same reading for element 1, so each LFO follows its own sync switch.
    constexpr auto lfo4Rate = [](Z6Synth& m, float x) { return lfoRateShown(m.m_lfoParams[1], x); };
    // Delay and Fade share one time curve. It needs nothing from the synth, so these times read
    // the same whether or not the LFO's rate is synced.
    constexpr auto lfoSeconds = [](Z6Synth&, float x) { return ModulatorParams::delaySeconds(x); };
    // The block holds 16 slots of five rows: source, modifier, amount, destination, depth. The
    // local number divided by 5 gives the slot and the remainder the field, so Matrix + 38 is the
    // eighth slot's destination (38 = 7 * 5 + 3). setParameter() gets that local number along with
    // x and its list step, while matrixStep() is given the full index; the two must not be
    // confused.
    constexpr auto matrix = [](Z6Synth& m, int32_t index, float x) {
        m.m_matrix.setParameter(index - kBase - Matrix, x, m.matrixStep(index, x));
    };
    // Needs the full index because the meaning of an amount depends on the modifier chosen in the
    // same slot, so x alone cannot be turned into a number.
    constexpr auto matrixAmount = [](Z6Synth& m, int32_t index, float x) { return m.matrixAmount(index, x); };
    // Takes the index for a similar reason: the depth acts on the cutoff and on the LFO rates by
    // different laws, so the slot's destination has to be known.
    constexpr auto matrixDepth = [](Z6Synth& m, int32_t index, float x) { return m.matrixDepth(index, x); };

    // Goes with the Mono and Glide Mode rows, whose applied() returns kOwnCurve while the patch
    // overrides them. In that state the knob's own step would be misleading, and this sentence
    // describes what happens instead.
    constexpr const char* kPatchChooses = "while the patch sets it for all its parts, the patch's choice plays";
    // Marks rows that have storedOnly() in place of a law: the unison knobs and Filter Mode.
    // Turning them changes no synth state through this table, yet the rows must stay, since their
    // values are kept in states.
    constexpr const char* kNotPlayed =
        "shown and kept in states, but the synthesizer plays no unison and one filter: nothing reads it";
    // Worked through: at x = 0 the factor (1 - 2 x) is 1, so a note at vel 0.5 moves the time knob
    // by -0.5 of its travel and the stage gets shorter. At x = 1 the same note moves it by +0.5.
    // At x = 0.5, or at vel 1, the product is 0 and the set time stands. The shift is along the
    // knob, before the time curve, so it is not a fixed number of seconds.
    constexpr const char* kStageVelocity =
        "velocity moves the stage's time by (1 - 2 x) (vel - 1) of the time knob's travel (at -100 % softer notes "
        "take less time, at 100 % more), shown as -100 .. 100 %";
    // The same product as for the stage times, applied to the level knob. With Sustain at 0.8,
    // this knob at x = 0.25 and vel 0.5, the shift is 0.5 * -0.5 = -0.25 and the knob acts as
    // 0.55. As the level is the knob's square, it falls from 0.64 to about 0.30.
    constexpr const char* kSustainVelocity =
        "velocity moves the sustain level by (1 - 2 x) (vel - 1) of the level knob's travel, shown as -100 .. 100 %";
    // At x = 0.5 the exponent is 0 and no bend is left, hence the straight line near the middle.
    // The attack rows default to x = 0.25, an exponent of 4.6; the hold, decay and release rows
    // default to x = 0, the strongest bend at 9.2.
    constexpr const char* kStageCurve =
        "the segment's bend, an exponential of 9.2 (1 - 2 x) over the stage (straight near the middle), shown as -100 "
        ".. 100 % (turned round on a rising segment)";
    // 0.0578 is the logarithm of a semitone, so the factor follows pitch ratios. At x = 0 a
    // release at key 72 lasts e^(0.0578 * 12), twice as long, and at key 48 half as long; x = 1
    // turns this round. At x = 0.5, or on key 60 itself, the factor is 1.
    constexpr const char* kReleaseKey =
        "the release lasts e^(0.0578 (1 - 2 x)) times longer a key above key 60 (at -100 % higher notes release "
        "longer, at 100 % shorter), shown as -100 .. 100 %";
    // The release key's law, but for all stages and not just the release. At x = 0.25 the slope is
    // halved, so it takes two octaves to double the times: at key 84 the exponent is 0.0578 * 0.5
    // * 24 = 0.69.
    constexpr const char* kEnvelopeKeytrack =
        "every stage lasts e^(0.0578 (1 - 2 x)) times longer a key above key 60 (at -100 % higher notes take longer, "
        "at 100 % less), shown as -100 .. 100 %";
    // The square makes the lower half of the knob gentle. At x = 0.5 the exponent reaches 0.29 at
    // most, so a note's rate is up to a third faster or a quarter slower; at x = 1 it reaches
    // 1.15, a factor of about 3.2.
    constexpr const char* kRandomRate =
        "each note's rate is e^(1.15 b x^2) times the set one, b a random -1 .. 1 (up to 3.2 times either way at 100 "
        "%), shown as 0 .. 100 %";
    // The two time laws meet at x = 0.25: the lower one gives 0.01 e^(9.21 * 0.25), which is 0.1
    // s, the same as the curve from 10 ms to 100 s gives there, so the time does not jump. For
    // Switch the middle of the knob is a threshold of 0, and the ends stop at -0.99 and 0.99, just
    // short of full scale.
    constexpr const char* kMatrixAmount =
        "without a modifier the amount does nothing; Switch sets its threshold at 1.98 x - 0.99, Curve and Exp bend "
        "the source their own way; Drift, Lag and Smooth show 10 ms .. 100 s but below x = 0.25 take 0.01 e^(9.21 (2 x "
        "- 0.25)) s (1 ms at 0, shown 10 ms); Peak Hold falls in half the time shown; at the top (inf) the timed "
        "operators stop";
    // For the LFO rates the middle of the knob is neutral, as e^0 is 1. At x = 1 the factor is
    // e^2.3, about ten, and at x = 0 a tenth. The text accompanies matrixDepth on every depth row,
    // because which law applies depends on the slot's destination.
    constexpr const char* kMatrixDepth =
        "into Cutoff the depth moves the cutoff by (y + y^4) 3.8 of its log range (y = 2 x - 1: 5.5 octaves at 100 %), "
        "into the LFO rates by e^(4.6 (x - 0.5)) (ten times either way); shown as -100 .. 100 %";
    // These six rows close the table. With 192 rows starting at index 3, the last index is 194, so
    // the six slots fall on 189 .. 194. Adding or removing a shared row would move these ids, and
    // states that refer to them would no longer match.
    constexpr const char* kDataSlot =
        "a data slot the patch keeps: the LFO 3 / LFO 4 names and shapes and the envelopes' names (data ids 189 .. "
        "194)";

    // A row gives the parameter's number within the shared block, its key, its label, its value
    // type and its default as a normalised x; the data slots have neither label nor value type.
    // law() is what setting the value does, applied() computes the effective number, and
    // appliedThrough() reads it from the value type. A row may carry both applied() and
    // ownCurve(): the text then covers the cases in which applied() returns kOwnCurve.
    return Rows<kShared>{
        Param(MidiMute, "MidiMute", "MIDI Mute", &s_onOff, 0.0f)
            .help("Part receives MIDI events")
            .law([](Z6Synth& m, float x) { m.m_midiMuted = s_onOff.toStep(x) != 0; })
            .appliedThrough(&s_onOff),
        Param(KeyLow, "KeyLow", "Key Range Low", &s_note, 0.0f)
            .law([](Z6Synth& m, float x) { m.m_keyWindow.low = s_note.toStep(x); })
            .appliedThrough(&s_note),
        Param(KeyLowFade, "KeyLowFade", "Key Fade Low", &s_int127, 0.0f)
            .law([](Z6Synth& m, float x) { m.m_keyWindow.fadeIn = 1.0f / static_cast<float>(s_int127.toStep(x) + 1); })
            .appliedThrough(&s_int127),
        Param(KeyHigh, "KeyHigh", "Key Range High", &s_note, 1.0f)
            .law([](Z6Synth& m, float x) { m.m_keyWindow.high = s_note.toStep(x); })
            .appliedThrough(&s_note),
        Param(KeyHighFade, "KeyHighFade", "Key Fade High", &s_int127, 0.0f)
            .law([](Z6Synth& m, float x) { m.m_keyWindow.fadeOut = 1.0f / static_cast<float>(s_int127.toStep(x) + 1); })
            .appliedThrough(&s_int127),
        Param(VelLow, "VelLow", "Vel Range Low", &s_velocity, 0.0f)
            .law([](Z6Synth& m, float x) { m.m_velocityWindow.low = s_velocity.toStep(x); })
            .appliedThrough(&s_velocity),
        Param(VelLowFade, "VelLowFade", "Vel Fade Low", &s_int127, 0.0f)
            .law([](Z6Synth& m, float x) {
                // The width is stored as a slope. The + 1 keeps the division valid for a width of
                // 0, which gives 1, a full step at once; a width of 3 gives 0.25 and one of 127
                // gives 1/128. The key fades use the same formula on m_keyWindow.
                m.m_velocityWindow.fadeIn = 1.0f / static_cast<float>(s_int127.toStep(x) + 1);
            })
            .appliedThrough(&s_int127),
        Param(VelHigh, "VelHigh", "Vel Range High", &s_velocity, 1.0f)
            .law([](Z6Synth& m, float x) { m.m_velocityWindow.high = s_velocity.toStep(x); })
            .appliedThrough(&s_velocity),
        Param(VelHighFade, "VelHighFade", "Vel Fade High", &s_int127, 0.0f)
            .law([](Z6Synth& m, float x) {
                // The upper edge has a slope of its own, so the two sides of the velocity window
                // can fade over different widths.
                m.m_velocityWindow.fadeOut = 1.0f / static_cast<float>(s_int127.toStep(x) + 1);
            })
            .appliedThrough(&s_int127),
        Param(Mono, "Mono", "Mono", &s_offOn, 0.0f)
            .law([](Z6Synth& m, float x) {
                // The patch's setting comes first: 0 leaves the choice to the part, 1 forces mono
                // off, any other value forces it on. With a setting of 2, for example, the part
                // plays mono even if its own switch is off. The setting is read when the law runs,
                // so after a change in the patch the law has to run again for this assignment to
                // follow.
                const int32_t override = m.settings().monoMode;
                m.m_mono = override == 0 ? s_offOn.toStep(x) != 0 : override != 1;
            })
            .applied([](Z6Synth& m, float x) {
                // The test mirrors the law's: the switch's step is reported just when the part's
                // own choice is in force. The two conditions must stay in line, or the display
                // would claim a mode that is not playing.
                return m.settings().monoMode == 0 ? static_cast<float>(s_offOn.toStep(x)) : kOwnCurve;
            })
            .ownCurve(kPatchChooses),
        Param(MonoMode, "MonoMode", "Mono Mode", &s_monoMode, 0.0f)
            .law([](Z6Synth& m, float x) { m.m_notes.mode = std::clamp(s_monoMode.toStep(x), 0, 3); })
            .appliedThrough(&s_monoMode),
        Param(Legato, "Legato", "Legato", &s_offOn, 0.0f)
            .help("Don't retrigger voice when playing mono legato")
            .law([](Z6Synth& m, float x) { m.m_legato = s_offOn.toStep(x) != 0; })
            .appliedThrough(&s_offOn),
        Param(KeyPoly, "KeyPoly", "Key Poly", &s_keyPoly, 0.0f)
            .help("Limit simultaneous voices per key")
            .law([](Z6Synth& m, float x) { m.m_notesPerKey = s_keyPoly.toStep(x); })
            .appliedThrough(&s_keyPoly),
        Param(MaxPoly, "MaxPoly", "Max Poly", &s_maxPoly, 0.0f)
            .help("Limit total voices used by part")
            .law([](Z6Synth& m, float x) { m.setVoiceLimit(s_maxPoly.toStep(x)); })
            .appliedThrough(&s_maxPoly),
        Param(Priority, "Priority", "Priority", &s_priority, 0.5f)
            .help("Low priority voices are stolen first")
            .law([](Z6Synth& m, float x) { m.setPriority(s_priority.toStep(x)); })
            .appliedThrough(&s_priority),
        Param(UnisonVoices, "UnisonVoices", "Unison Voices", &s_unisonVoices, 0.0f).storedOnly(kNotPlayed),
        Param(UnisonDetune, "UnisonDetune", "Unison Detune", &s_unisonDetune, 0.5f).storedOnly(kNotPlayed),
        Param(UnisonPan, "UnisonPan", "Unison Pan", &EffectTypes::percent, 0.5f).storedOnly(kNotPlayed),
        Param(DelaySync, "DelaySync", "Delay Sync", &s_onOff, 0.0f)
            .help("Sync note-on delay time to tempo")
            .law([](Z6Synth& m, float x) { m.m_delaySynced = s_onOff.toStep(x) != 0; })
            .appliedThrough(&s_onOff),
        Param(Delay, "Delay", "Delay", &s_envelopeTime, 0.0f)
            .help("Delay before voice starts playing")
            .law([](Z6Synth& m, float x) { m.m_delay = x; })
            .applied([](Z6Synth& m, float x) {
                // Synced, the voice waits 2 t quarter notes: 8 t sixteenths.
                const float t = EnvelopeParams::stageSeconds(x);
                // The number returned changes its unit with Delay Sync: seconds when free,
                // sixteenths when synced. A knob position worth 0.5 s thus becomes 4 sixteenths,
                // one quarter note. The law stores the raw x rather than a time, so switching the
                // sync does not require the delay to be set again.
                return m.m_delaySynced ? 8.0f * t : t;
            }),
        Param(Octave, "Octave", "Octave", &s_octave, 0.5f).law(tuning).appliedThrough(&s_octave),
        Param(Semitones, "Semitones", "Semitones", &s_semitones, 0.5f).law(tuning).appliedThrough(&s_semitones),
        Param(Cents, "Cents", "Fine Tune", &s_cents, 0.5f)
            .law([](Z6Synth& m, float x) {
                // Converts cents into semitones, so 50 cents are stored as 0.5. The value has to
                // be in place before the next call, because updatePitchOffset() takes no arguments
                // and works from the members.
                m.m_cents = s_cents.toDisplayValue(x) * 0.01f;
                m.updatePitchOffset();
            })
            .appliedThrough(&s_cents),
        Param(PitchKeytrack, "PitchKeytrack", "Keytrack", &s_pitchKeytrack, 0.5f)
            .law([](Z6Synth& m, float x) {
                // Stored before the offset is refreshed, for the same reason as the cents. The
                // display calls pitchKeytrack() too, so the percentage shown is the stepped factor
                // in use and not the raw knob.
                m.m_keytrack = pitchKeytrack(x);
                m.updatePitchOffset();
            })
            .applied([](Z6Synth&, float x) { return 100.0f * pitchKeytrack(x); }),
        Param(PitchBend, "PitchBend", "Pitch Bend", &s_onOff, 1.0f)
            .help("Receive pitch bend (range specified in patch)")
            .law([](Z6Synth& m, float x) {
                // The flag is written first so that the refresh below already works with the new
                // choice. In the other order the pitch offset would still reflect the old switch
                // position until something else refreshed it.
                m.m_pitchBendOn = s_onOff.toStep(x) != 0;
                m.updatePitchOffset();
            })
            .appliedThrough(&s_onOff),
        Param(GlideMode, "GlideMode", "Glide Mode", &s_glideMode, 0.0f)
            .law([](Z6Synth& m, float x) {
                // 0 in the patch's setting means that the part decides, so the forced modes are
                // stored one higher than the modes themselves: a setting of 1 selects mode 0, a
                // setting of 2 selects mode 1. Hence the - 1, which the part's own step does not
                // need.
                const int32_t override = m.settings().glideMode;
                m.m_glideMode = override != 0 ? override - 1 : s_glideMode.toStep(x);
            })
            .applied([](Z6Synth& m, float x) {
                // Uses the law's test for 0, so the part's step is shown just while it is the one
                // in use; otherwise kOwnCurve hands over to the text about the patch's choice.
                return m.settings().glideMode == 0 ? static_cast<float>(s_glideMode.toStep(x)) : kOwnCurve;
            })
            .ownCurve(kPatchChooses),
        Param(GlideTime, "GlideTime", "Glide Time", &s_envelopeTime, 0.25f)
            .law([](Z6Synth& m, float x) {
                // The patch's factor scales the time, so a factor of 2 turns a glide of 0.1 s into
                // 0.2 s. Both it and the sample rate are built into the coefficient here, which
                // means that a change to either calls for this law to run again.
                const float t = glideSeconds(m.settings().glideTime, x);
                // The share of the remaining distance covered in each block. At t = 0.1 s and 48
                // kHz the glide spans 4800 samples, or 4800 / kBlock blocks; each leaves e^(-3.5
                // kBlock / 4800) of the distance, and together they leave e^-3.5. A time of 0 or
                // less would divide by zero or make the glide run away, so it gets 1: the pitch
                // arrives within one block.
                m.m_glideCoefficient = t > 0.0f
                                           ? 1.0f - std::exp(-3.5f * static_cast<float>(kBlock) / (t * m.m_sampleRate))
                                           : 1.0f;
            })
            .applied([](Z6Synth& m, float x) {
                // The pitch comes within e^-3.5 (3 %) of the new note in t.
                return glideSeconds(m.settings().glideTime, x);
            }),
        Param(FilterMode, "FilterMode", "Filter Mode", &s_filterMode, 0.0f).storedOnly(kNotPlayed),
        Param(Cutoff, "Cutoff", "Cutoff", &s_cutoff, 1.0f)
            .law([](Z6Synth& m, float x) {
                // The cutoff is the natural logarithm of the normalised angular frequency, so the
                // terms add where frequencies would multiply. The knob spans 7.6, a factor of
                // about 2000 or 11 octaves above the floor. The last term moves the keytracking
                // pivot: with the root at key 48 and full tracking it adds 12 semitones, 0.693,
                // which offsets the lower pitch of that key. It depends on two other rows, so
                // their laws must run this one again.
                m.m_cutoff = x * 7.6f + m.m_cutoffFloor + m.m_rootOffset * m.m_keytrack2;
                // Raised after the new value is in place, as the Level and Pan laws do. The filter
                // keytracking rows need no such line of their own, since they apply the Cutoff
                // parameter and so pass through here.
                m.m_smoothing = true;
            })
            .applied([](Z6Synth& m, float x) {
                // At the keytracking root, where the note's pitch and the root cancel; the
                // filter's coefficient stops at a = 0.99 (18.9 kHz at 44.1 kHz).
                const float omega = std::exp(x * 7.6f + m.m_cutoffFloor);
                // Omega is in radians per sample, so multiplying by the sample rate and dividing
                // by 2 pi gives Hz: 0.1 at 48 kHz is about 764 Hz. From filterTop() upwards a
                // number would promise a cutoff the filter does not reach, so kOwnCurve gives way
                // to the text below.
                return omega < filterTop() ? omega * m.m_sampleRate / 6.2831853f : kOwnCurve;
            })
            .ownCurve("Open: the filter's coefficient stops where 0.278 w (1 + 0.118 w) reaches 0.99, 18.9 kHz at "
                      "44.1 kHz (x = 0.90) and 41.2 kHz at 96 kHz, and the filter opens no further"),
        Param(Resonance, "Resonance", "Resonance", &EffectTypes::percent, 0.0f)
            .law([](Z6Synth& m, float x) { m.m_resonance = x; })
            .applied(percent),
        Param(FilterKeytrack, "FilterKeytrack", "Filter Keytrack", &s_filterKeytrack, 0.5f)
            .law([](Z6Synth& m, float x) {
                // The range is 0 .. 2, with the default x = 0.5 giving 1, where the cutoff follows
                // the keys semitone for semitone. It must be stored before the Cutoff law runs
                // again, because m_cutoff contains the product of this factor and the root offset.
                m.m_keytrack2 = 2.0f * x;
                m.apply(kBase + Cutoff);
            })
            .applied([](Z6Synth&, float x) { return 200.0f * x; }),
        Param(FilterRootKey, "FilterRootKey", "Filter Keytrack Root", &s_note, 0.475f)
            .help("Pivot point for filter keytracking")
            .law([](Z6Synth& m, float x) {
                // The distance from the root to key 60 in log units: a root of 72 gives -12
                // semitones, -0.693, and a root of 60 gives 0, so that the keytracking amount then
                // leaves m_cutoff unchanged. As with the amount, the Cutoff law has to follow to
                // take the new offset in.
                m.m_rootOffset = static_cast<float>(60 - s_note.toStep(x)) * kSemitone;
                m.apply(kBase + Cutoff);
            })
            .appliedThrough(&s_note),
        Param(FilterVelSens, "FilterVelSens", "Filter Vel Sens", &s_bipolarPercent, 0.5f)
            .law([](Z6Synth& m, float x) {
                // Maps the knob to -1 .. 1, so the default of 0.5 gives 0 and velocity leaves the
                // cutoff alone.
                const float s = 2.0f * x - 1.0f;
                // Squares the amount but keeps its sign, which s * s would lose. At 50 % this is
                // 0.25 * 7.6009 = 1.90, a quarter of the cutoff's log range, and at -50 % it is
                // -1.90. The square gives finer control around the middle.
                m.m_filterVelocity = s * std::fabs(s) * 7.6009f;
            })
            .ownCurve("the softest note sets the cutoff (2 x - 1) |2 x - 1| of its whole range lower (a square: 50 % "
                      "moves it a quarter of the range), shown as -100 .. 100 %"),
        Param(FilterEnvDepth, "FilterEnvDepth", "Filt Env Depth", &EffectTypes::percent, 0.0f)
            .law(envelopeDepth)
            .ownCurve("the filter envelope moves the cutoff by (x + x^4) 3.8 (half its whole range at 100 %, 2.1 % "
                      "of it at 25 %), shown as 0 .. 100 %"),
        Param(FilterEnvInvert, "FilterEnvInvert", "Filt Env Invert", &s_onOff, 0.0f)
            .law(envelopeDepth)
            .applied([](Z6Synth&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(FiltEnvOn, "FiltEnvOn", "Filt Env", &s_onOff, 1.0f)
            .law([](Z6Synth& m, float x) {
                // Needs its own law rather than the shared envelopeDepth, because m_filterEnvOn
                // has to hold the new state before applyEnvelopeDepth() is called; that call
                // receives no arguments.
                m.m_filterEnvOn = s_onOff.toStep(x) != 0;
                m.applyEnvelopeDepth();
            })
            .appliedThrough(&s_onOff),
        Param(FilterEnvelope, "FiltInitLevel", "Filt Env Init Level", &s_level0, 0.0f)
            .law(filterEnvelope)
            .applied(squareLevel),
        Param(FilterEnvelope + 1, "FiltAttack", "Filt Env Attack", &s_envelopeTime, 0.0f)
            .law(filterEnvelope)
            .applied(filterTime),
        Param(FilterEnvelope + 2, "FiltAttackVel", "Filt Env Attack Vel", &s_bipolarPercent, 0.5f)
            .law(filterEnvelope)
            .ownCurve(kStageVelocity),
        Param(FilterEnvelope + 3, "FiltAttackCurve", "Filt Env Attack Curve", &s_bipolarPercent, 0.25f)
            .law(filterEnvelope)
            .ownCurve(kStageCurve),
        Param(FilterEnvelope + 4, "FiltAttackLevel", "Filt Env Attack Level", &s_level0, 1.0f)
            .law(filterEnvelope)
            .applied(squareLevel),
        Param(FilterEnvelope + 5, "FiltHold", "Filt Env Hold", &s_envelopeTime, 0.0f)
            .law(filterEnvelope)
            .applied(filterTime),
        Param(FilterEnvelope + 6, "FiltHoldVel", "Filt Env Hold Vel", &s_bipolarPercent, 0.5f)
            .law(filterEnvelope)
            .ownCurve(kStageVelocity),
        Param(FilterEnvelope + 7, "FiltHoldCurve", "Filt Env Hold Curve", &s_bipolarPercent, 0.0f)
            .law(filterEnvelope)
            .ownCurve(kStageCurve),
        Param(FilterEnvelope + 8, "FiltHoldLevel", "Filt Env Hold Level", &s_level0, 1.0f)
            .law(filterEnvelope)
            .applied(squareLevel),
        Param(FilterEnvelope + 9, "FiltDecay", "Filt Env Decay", &s_envelopeTime, 0.5f)
            .law(filterEnvelope)
            .applied(filterTime),
        Param(FilterEnvelope + 10, "FiltDecayVel", "Filt Env Decay Vel", &s_bipolarPercent, 0.5f)
            .law(filterEnvelope)
            .ownCurve(kStageVelocity),
        Param(FilterEnvelope + 11, "FiltDecayCurve", "Filt Env Decay Curve", &s_bipolarPercent, 0.0f)
            .law(filterEnvelope)
            .ownCurve(kStageCurve),
        Param(FilterEnvelope + 12, "FiltSustain", "Filt Env Sustain Level", &s_level0, 0.0f)
            .law(filterEnvelope)
            .applied(squareLevel),
        Param(FilterEnvelope + 13, "FiltSustainVel", "Filt Env Sustain Vel", &s_bipolarPercent, 0.5f)
            .law(filterEnvelope)
            .ownCurve(kSustainVelocity),
        Param(FilterEnvelope + 14, "FiltRelease", "Filt Env Release", &s_envelopeTime, 0.25f)
            .law(filterEnvelope)
            .applied(filterTime),
        Param(FilterEnvelope + 15, "FiltReleaseVel", "Filt Env Release Vel", &s_bipolarPercent, 0.5f)
            .law(filterEnvelope)
            .ownCurve(kStageVelocity),
        Param(FilterEnvelope + 16, "FiltReleaseCurve", "Filt Env Release Curve", &s_bipolarPercent, 0.0f)
            .law(filterEnvelope)
            .ownCurve(kStageCurve),
        Param(FilterEnvelope + 17, "FiltReleaseKey", "Filt Env Release Key", &s_bipolarPercent, 0.5f)
            .law(filterEnvelope)
            .ownCurve(kReleaseKey),
        Param(FilterEnvelope + 18, "FiltEnvKeytrack", "Filt Env Keytrack", &s_bipolarPercent, 0.5f)
            .law(filterEnvelope)
            .ownCurve(kEnvelopeKeytrack),
        Param(FilterEnvelope + 19, "FiltVelSens", "Filt Env Vel Sens", &s_velSens, 1.0f)
            .law(filterEnvelope)
            .applied(velocitySensitivity),
        Param(FilterEnvelope + 20, "FiltVelCurve", "Filt Env Vel Curve", &s_velCurve, 0.4f)
            .law(filterEnvelope)
            .appliedThrough(&s_velCurve),
        Param(FilterEnvelope + 21, "FiltSync", "Filt Env Sync", &s_onOff, 0.0f)
            .help("Sync filter envelope times to tempo")
            .law(filterEnvelope)
            .appliedThrough(&s_onOff),
        // The gain x^2, 0 dB at the top, times the expression's square.
        Param(Level, "Level", "Level", &s_level0, 0.5f)
            .law([](Z6Synth& m, float x) {
                // The knob's square is kept apart from the final gain, so the gain can be worked
                // out again for another expression value without going back to x.
                m.m_levelSquared = x * x;
                // Both controls act as squares. The default x = 0.5 gives 0.25 at full expression;
                // with the expression at 0.5 the gain falls to 0.25 * 0.25 = 0.0625. The level
                // shown in dB is that of the knob alone and leaves the expression out.
                m.m_levelGain = m.m_expression * m.m_levelSquared * m.m_expression;
                // Set once both level members hold their new values, in the same way as for the
                // cutoff.
                m.m_smoothing = true;
            })
            .applied(squareLevel),
        Param(Pan, "Pan", "Pan", &EffectTypes::pan, 0.5f)
            .law([](Z6Synth& m, float x) {
                // Taken from the patch when the law runs, so a new patch offset enters m_panOffset
                // when this parameter is applied again.
                const float offset = m.settings().panOffset;
                // Shifts the knob so that the centre is 0, then adds the patch's offset: x = 0.75
                // with an offset of 0.1 gives 0.35. An offset that is not finite counts as 0,
                // since a single NaN would otherwise spoil the whole sum and the part would lose
                // its own pan position as well.
                m.m_panOffset = x - 0.5f + (std::isfinite(offset) ? offset : 0.0f);
                // Pan raises the same flag as Cutoff and Level, again after its value has been
                // written.
                m.m_smoothing = true;
            })
            .applied([](Z6Synth& m, float x) {
                // The patch's pan offset moves it on.
                const float offset = m.settings().panOffset;
                // The scale differs from the law's: the middle is 100 here and not 0, so x = 0.75
                // with an offset of 0.1 reads 170. The offset needs the same finite check as in
                // the law, or the display and the stored position would part ways.
                return 200.0f * (x + (std::isfinite(offset) ? offset : 0.0f));
            }),
        Param(AmpEnvelope, "AmpInitLevel", "Init Level", &s_level0, 0.0f).law(ampEnvelope).applied(squareLevel),
        Param(AmpEnvelope + 1, "AmpAttack", "Attack", &s_envelopeTime, 0.0f).law(ampEnvelope).applied(ampTime),
        Param(AmpEnvelope + 2, "AmpAttackVel", "Attack Vel", &s_bipolarPercent, 0.5f)
            .law(ampEnvelope)
            .ownCurve(kStageVelocity),
        Param(AmpEnvelope + 3, "AmpAttackCurve", "Attack Curve", &s_bipolarPercent, 0.25f)
            .law(ampEnvelope)
            .ownCurve(kStageCurve),
        Param(AmpEnvelope + 4, "AmpAttackLevel", "Attack Level", &s_level0, 1.0f).law(ampEnvelope).applied(squareLevel),
        Param(AmpEnvelope + 5, "AmpHold", "Hold", &s_envelopeTime, 0.0f).law(ampEnvelope).applied(ampTime),
        Param(AmpEnvelope + 6, "AmpHoldVel", "Hold Vel", &s_bipolarPercent, 0.5f)
            .law(ampEnvelope)
            .ownCurve(kStageVelocity),
        Param(AmpEnvelope + 7, "AmpHoldCurve", "Hold Curve", &s_bipolarPercent, 0.0f)
            .law(ampEnvelope)
            .ownCurve(kStageCurve),
        Param(AmpEnvelope + 8, "AmpHoldLevel", "Hold Level", &s_level0, 1.0f).law(ampEnvelope).applied(squareLevel),
        Param(AmpEnvelope + 9, "AmpDecay", "Decay", &s_envelopeTime, 0.5f).law(ampEnvelope).applied(ampTime),
        Param(AmpEnvelope + 10, "AmpDecayVel", "Decay Vel", &s_bipolarPercent, 0.5f)
            .law(ampEnvelope)
            .ownCurve(kStageVelocity),
        Param(AmpEnvelope + 11, "AmpDecayCurve", "Decay Curve", &s_bipolarPercent, 0.0f)
            .law(ampEnvelope)
            .ownCurve(kStageCurve),
        Param(AmpEnvelope + 12, "AmpSustain", "Sustain Level", &s_level0, 1.0f).law(ampEnvelope).applied(squareLevel),
        Param(AmpEnvelope + 13, "AmpSustainVel", "Sustain Vel", &s_bipolarPercent, 0.5f)
            .law(ampEnvelope)
            .ownCurve(kSustainVelocity),
        Param(AmpEnvelope + 14, "AmpRelease", "Release", &s_envelopeTime, 0.158f).law(ampEnvelope).applied(ampTime),
        Param(AmpEnvelope + 15, "AmpReleaseVel", "Release Vel", &s_bipolarPercent, 0.5f)
            .law(ampEnvelope)
            .ownCurve(kStageVelocity),
        Param(AmpEnvelope + 16, "AmpReleaseCurve", "Release Curve", &s_bipolarPercent, 0.0f)
            .law(ampEnvelope)
            .ownCurve(kStageCurve),
        Param(AmpEnvelope + 17, "AmpReleaseKey", "Release Key", &s_bipolarPercent, 0.5f)
            .law(ampEnvelope)
            .ownCurve(kReleaseKey),
        Param(AmpEnvelope + 18, "AmpEnvKeytrack", "Amp Env Keytrack", &s_bipolarPercent, 0.5f)
            .law(ampEnvelope)
            .ownCurve(kEnvelopeKeytrack),
        Param(AmpEnvelope + 19, "AmpVelSens", "Vel Sens", &s_velSens, 0.5f)
            .law(ampEnvelope)
            .applied(velocitySensitivity),
        Param(AmpEnvelope + 20, "AmpVelCurve", "Vel Curve", &s_velCurve, 0.4f)
            .law(ampEnvelope)
            .appliedThrough(&s_velCurve),
        Param(AmpEnvelope + 21, "AmpSync", "Amp Env Tempo Sync", &s_onOff, 0.0f)
            .help("Sync amp envelope times to tempo")
            .law(ampEnvelope)
            .appliedThrough(&s_onOff),
        Param(Redamper, "Redamper", "Re-damper", &s_onOff, 0.0f)
            .help("Sustain pedal makes release use decay time")
            .law([](Z6Synth& m, float x) { m.m_ampParams.setParameter(x, 23); })
            .ownCurve("shown and stored, but the amplitude envelope plays no re-damper: the sustain pedal holds "
                      "released notes whatever it says"),
        Param(Overlap, "Overlap", "Voice Mute Fadeout", &s_overlap, 0.0f)
            .help("Fade-out time when a voice is stolen or muted")
            .law([](Z6Synth& m, float x) { m.m_ampParams.setParameter(x, 24); })
            .applied([](Z6Synth& m, float x) {
                // The amplitude envelope's last stage, 0.5 x on its curve: x^2 s.
                return m.m_ampParams.sync.get() ? kOwnCurve : 1000.0f * EnvelopeParams::stageSeconds(0.5f * x);
            })
            .ownCurve("while the amp envelope follows the tempo, the fade lasts its sync factor times longer, as the "
                      "envelope's stages do"),
        Param(OneShot, "OneShot", "One-Shot", &s_onOff, 0.0f)
            .help("Bypass Amp Env Sustain and Release phases")
            .law(oneShot)
            .applied([](Z6Synth&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(OneShotAbove, "OneShotAbove", "One-Shot Above", &s_note, 0.0f)
            .help("One-shot mode works above specified key")
            .law(oneShot)
            .appliedThrough(&s_note),
        Param(Lfo3, "Mod3On", "LFO3 On", &s_onOff, 1.0f).law(lfo3).appliedThrough(&s_onOff),
        Param(Lfo3 + 1, "Mod3Mode", "LFO3 Mode", &s_lfoMode, 0.0f).law(lfo3).appliedThrough(&s_lfoMode),
        Param(Lfo3 + 2, "Mod3Sync", "LFO3 Sync", &s_onOff, 0.0f).law(lfo3).appliedThrough(&s_onOff),
        Param(Lfo3 + 3, "Mod3Rate", "LFO3 Rate", &s_lfoRate, 0.5f).law(lfo3).applied(lfo3Rate),
        Param(Lfo3 + 4, "Mod3Trig", "LFO3 Key Trig", &s_lfoTrigger, 0.0f).law(lfo3).appliedThrough(&s_lfoTrigger),
        Param(Lfo3 + 5, "Mod3Delay", "LFO3 Delay", &s_lfoTime, 0.0f).law(lfo3).applied(lfoSeconds),
        Param(Lfo3 + 6, "Mod3Fade", "LFO3 Fade", &s_lfoTime, 0.0f).law(lfo3).applied(lfoSeconds),
        Param(Lfo3 + 7, "Mod3RandomRate", "LFO3 Random Rate", &EffectTypes::percent, 0.0f)
            .law(lfo3)
            .ownCurve(kRandomRate),
        Param(Lfo3 + 8, "Mod3RandomDepth", "LFO3 Random Depth", &s_randomDepth, 0.0f)
            .law(lfo3)
            .applied([](Z6Synth&, float x) { return 200.0f * x; }),
        Param(Lfo3 + 9, "Mod3RandomStart", "LFO3 Random Start", &EffectTypes::percent, 0.0f).law(lfo3).applied(percent),
        Param(Lfo4, "Mod4On", "LFO4 On", &s_onOff, 1.0f).law(lfo4).appliedThrough(&s_onOff),
        Param(Lfo4 + 1, "Mod4Mode", "LFO4 Mode", &s_lfoMode, 0.0f).law(lfo4).appliedThrough(&s_lfoMode),
        Param(Lfo4 + 2, "Mod4Sync", "LFO4 Sync", &s_onOff, 0.0f).law(lfo4).appliedThrough(&s_onOff),
        Param(Lfo4 + 3, "Mod4Rate", "LFO4 Rate", &s_lfoRate, 0.5f).law(lfo4).applied(lfo4Rate),
        Param(Lfo4 + 4, "Mod4Trig", "LFO4 Key Trig", &s_lfoTrigger, 0.0f).law(lfo4).appliedThrough(&s_lfoTrigger),
        Param(Lfo4 + 5, "Mod4Delay", "LFO4 Delay", &s_lfoTime, 0.0f).law(lfo4).applied(lfoSeconds),
        Param(Lfo4 + 6, "Mod4Fade", "LFO4 Fade", &s_lfoTime, 0.0f).law(lfo4).applied(lfoSeconds),
        Param(Lfo4 + 7, "Mod4RandomRate", "LFO4 Random Rate", &EffectTypes::percent, 0.0f)
            .law(lfo4)
            .ownCurve(kRandomRate),
        Param(Lfo4 + 8, "Mod4RandomDepth", "LFO4 Random Depth", &s_randomDepth, 0.0f)
            .law(lfo4)
            .applied([](Z6Synth&, float x) { return 200.0f * x; }),
        Param(Lfo4 + 9, "Mod4RandomStart", "LFO4 Random Start", &EffectTypes::percent, 0.0f).law(lfo4).applied(percent),
        Param(Matrix, "ModSource1", "Source 1", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 1, "ModModifier1", "Modifier 1", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 2, "ModAmount1", "Amount 1", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 3, "ModDest1", "Dest 1", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 4, "ModDepth1", "Depth 1", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 5, "ModSource2", "Source 2", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 6, "ModModifier2", "Modifier 2", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 7, "ModAmount2", "Amount 2", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 8, "ModDest2", "Dest 2", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 9, "ModDepth2", "Depth 2", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 10, "ModSource3", "Source 3", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 11, "ModModifier3", "Modifier 3", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 12, "ModAmount3", "Amount 3", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 13, "ModDest3", "Dest 3", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 14, "ModDepth3", "Depth 3", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 15, "ModSource4", "Source 4", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 16, "ModModifier4", "Modifier 4", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 17, "ModAmount4", "Amount 4", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 18, "ModDest4", "Dest 4", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 19, "ModDepth4", "Depth 4", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 20, "ModSource5", "Source 5", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 21, "ModModifier5", "Modifier 5", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 22, "ModAmount5", "Amount 5", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 23, "ModDest5", "Dest 5", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 24, "ModDepth5", "Depth 5", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 25, "ModSource6", "Source 6", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 26, "ModModifier6", "Modifier 6", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 27, "ModAmount6", "Amount 6", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 28, "ModDest6", "Dest 6", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 29, "ModDepth6", "Depth 6", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 30, "ModSource7", "Source 7", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 31, "ModModifier7", "Modifier 7", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 32, "ModAmount7", "Amount 7", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 33, "ModDest7", "Dest 7", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 34, "ModDepth7", "Depth 7", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 35, "ModSource8", "Source 8", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 36, "ModModifier8", "Modifier 8", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 37, "ModAmount8", "Amount 8", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 38, "ModDest8", "Dest 8", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 39, "ModDepth8", "Depth 8", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 40, "ModSource9", "Source 9", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 41, "ModModifier9", "Modifier 9", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 42, "ModAmount9", "Amount 9", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 43, "ModDest9", "Dest 9", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 44, "ModDepth9", "Depth 9", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 45, "ModSource10", "Source 10", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 46, "ModModifier10", "Modifier 10", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 47, "ModAmount10", "Amount 10", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 48, "ModDest10", "Dest 10", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 49, "ModDepth10", "Depth 10", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 50, "ModSource11", "Source 11", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 51, "ModModifier11", "Modifier 11", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 52, "ModAmount11", "Amount 11", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 53, "ModDest11", "Dest 11", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 54, "ModDepth11", "Depth 11", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 55, "ModSource12", "Source 12", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 56, "ModModifier12", "Modifier 12", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 57, "ModAmount12", "Amount 12", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 58, "ModDest12", "Dest 12", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 59, "ModDepth12", "Depth 12", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 60, "ModSource13", "Source 13", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 61, "ModModifier13", "Modifier 13", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 62, "ModAmount13", "Amount 13", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 63, "ModDest13", "Dest 13", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 64, "ModDepth13", "Depth 13", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 65, "ModSource14", "Source 14", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 66, "ModModifier14", "Modifier 14", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 67, "ModAmount14", "Amount 14", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 68, "ModDest14", "Dest 14", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 69, "ModDepth14", "Depth 14", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 70, "ModSource15", "Source 15", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 71, "ModModifier15", "Modifier 15", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 72, "ModAmount15", "Amount 15", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 73, "ModDest15", "Dest 15", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 74, "ModDepth15", "Depth 15", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Matrix + 75, "ModSource16", "Source 16", &MatrixTypes::sources, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::sources),
        Param(Matrix + 76, "ModModifier16", "Modifier 16", &MatrixTypes::modifiers, 0.0f)
            .law(matrix)
            .appliedThrough(&MatrixTypes::modifiers),
        Param(Matrix + 77, "ModAmount16", "Amount 16", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixAmount)
            .ownCurve(kMatrixAmount),
        Param(Matrix + 78, "ModDest16", "Dest 16", &MatrixTypes::destinations, 0.0f)
            .law(matrix)
            .applied([](Z6Synth& m, float x) { return static_cast<float>(m.destinationList()->toStep(x)); }),
        Param(Matrix + 79, "ModDepth16", "Depth 16", &MatrixTypes::percent, 0.5f)
            .law(matrix)
            .applied(matrixDepth)
            .ownCurve(kMatrixDepth),
        Param(Mod3Name, "Mod3Name", nullptr, nullptr, 0.0f).tag(vesk::fourCC("text")).storedOnly(kDataSlot),
        Param(Mod3Data, "Mod3Data", nullptr, nullptr, 0.0f).storedOnly(kDataSlot),
        Param(Mod4Name, "Mod4Name", nullptr, nullptr, 0.0f).tag(vesk::fourCC("text")).storedOnly(kDataSlot),
        Param(Mod4Data, "Mod4Data", nullptr, nullptr, 0.0f).storedOnly(kDataSlot),
        Param(FiltEnvName, "FiltEnvName", nullptr, nullptr, 0.0f).tag(vesk::fourCC("text")).storedOnly(kDataSlot),
        Param(AmpEnvName, "AmpEnvName", nullptr, nullptr, 0.0f).tag(vesk::fourCC("text")).storedOnly(kDataSlot),
    };
}

} // namespace Vesk::Z6
