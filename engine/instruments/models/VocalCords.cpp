/*
 * Turns note events into voices that each run a band-limited pulse through brightness, noise,
 * nasal and body filters and add the result to both channels. The parameter laws write module-wide
 * fields, and a raised m_changeCount tells each voice to copy them at its next block. pitchVoice
 * sets only goals, which process approaches gradually, so a mono voice can change notes without
 * restarting. Ending a note likewise sets the amplitude's goal to 0, and the voice stays until
 * process has faded it out. The rate-dependent fields come from prepare, which the constructor
 * runs before a note can arrive.
 */
#include "engine/instruments/models/VocalCords.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/dsp/BandLimitedStep.h"
#include "engine/core/modules/EngineEvents.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_mode("Poly|Mono");
const vqParameterTypeInt s_octave("%+d", nullptr, -2, 4, 1);
const vqParameterTypeExp s_vibratoRate(nullptr, "Hz", 2.75f, 11.0f);

constexpr float kTwoPi = 6.2831853f;
constexpr float kPi = 3.14159265f;
constexpr float kNoiseMiddle = 0.5f * static_cast<float>(Random15::kMax);

// A one-pole coefficient for a frequency d (cycles per sample), warped.
float warped(float d) { return d * ((d * d - d) * 17.7f + kTwoPi); }

// An exponent, not a factor: process adds it inside exp, so the top raises the filter's corner by
// e^2, about 7.4 times.
float brightness(float x) { return 2.0f * x; }
// Also an exponent, multiplied by velocity - 1, so the hardest note is left alone and softer ones
// get darker.
float velocityBrightness(float x) { return 3.0f * x; }
// How much softer the softest note plays than the hardest, 1.3 x - 0.3 and never below 0: the
// lowest quarter leaves velocity out rather than playing soft notes louder.
float velocityLevel(float x) { return std::max(0.0f, 1.3f * x - 0.3f); }

// The velocity level in percent: 0 % up to 0.23, then up to 100 % at the top.
class VelocityLevelType : public vqParameterTypePercent {
public:
    using vqParameterTypePercent::vqParameterTypePercent;
    float toDisplayValue(float x) const override { return 100.0f * velocityLevel(x); }
    float parseText(const char* text, float current) const override
    {
        const float shown = std::clamp(readNumber(text, toDisplayValue(current)), 0.0f, 100.0f);
        // Inverts velocityLevel: 50 % gives 0.8 / 1.3 = 0.615. Typing 0 gives 0.231, the upper end
        // of the flat stretch where every position shows 0 %.
        return settleTypedText(text, (0.01f * shown + 0.3f) / 1.3f);
    }
};
const VelocityLevelType s_velocityLevel("%.0f", "%", 0.0f, 100.0f);

} // namespace

struct VocalCords::Voice : Z6Voice {
    // The order matters: the mono retake tests for Held or above, and level adds the state to the
    // amplitude, so at equal priority a sounding voice ranks over a pedal-held one, and that over
    // a released one.
    enum : int32_t { Sounding = 4, Held = 2, Released = 1 };
    int32_t key = 0;
    float semitones = 0, velocity = 1, increment = 0;
    // A seenChange that differs from m_changeCount makes process copy the module's fields again;
    // countdown is the samples left until the next control step.
    int32_t seenChange = 0, countdown = 1;
    // s2 is the smoothed pitch in cycles per sample that the oscillator really uses, and s1 the
    // speed at which it moves; increment is only the goal.
    float s1 = 0, s2 = 0, vibratoPhase = 0, jitter = 0, vibratoStep = 0, vibratoDepth = 0;
    float pulse = 0;
    BandLimitedStepBuffer ring;
    float glottal = 0, bright = 0, previousBright = 0, brightTarget = 0, brightCoefficient = 0;
    float noise = 0, noiseCoefficient = 0, r1 = 0, r2 = 0, resonatorCoefficient = 0, bodyState = 0;
    float breath = 0, buzz = 0, nose = 0, body = 0;
    float amplitude = 0, target = 0, amplitudeCoefficient = 0;
};

const VocalCords::Parameters& VocalCords::parameters()
{
    static constexpr Parameters kList{
        Param(Mono, "Mono", "Mode", &s_mode, 0.0f)
            .law([](VocalCords& m, float x) { m.m_mono = x > 0.5f; })
            .applied([](VocalCords&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(Octave, "Octave", "Octave", &s_octave, 0.5f)
            .law([](VocalCords& m, float x) { m.m_octave = s_octave.toStep(x); })
            .appliedThrough(&s_octave),
        Param(Scoop, "Scoop", "Pitch Scoop", &EffectTypes::percent, 0.5f)
            .law([](VocalCords& m, float x) { m.m_scoop = std::exp(-0.03f * x); })
            .ownCurve("a note starts at e^(-0.06 x) of its pitch (about a semitone flat at the top) and rises to "
                      "it, shown as 0 .. 100 %"),
        Param(Jitter, "Jitter", "Pitch Jitter", &EffectTypes::percent, 0.5f)
            .law([](VocalCords& m, float x) { m.m_jitter = 0.7f * x * x * x; })
            .ownCurve("the pitch's random wander 0.7 x^3 of the pitch, shown as 0 .. 100 %"),
        Param(VibRate, "VibRate", "Vib Rate", &s_vibratoRate, 0.5f)
            .law([](VocalCords& m, float x) {
                // Radians per control step of 32 samples: 5.5 Hz at 44.1 kHz gives 0.025. Process
                // also uses it as the smoothing rate of pitch and brightness, so this parameter
                // changes how fast a scoop rises too.
                m.m_vibratoStep = s_vibratoRate.toDisplayValue(x) * kTwoPi * 32.0f * m.m_samplePeriod;
            })
            .appliedThrough(&s_vibratoRate),
        Param(VibDepth, "VibDepth", "Vib Depth", &EffectTypes::percent, 0.2f)
            .law([](VocalCords& m, float x) { m.m_vibratoDepth = 0.06f * x * x; })
            .ownCurve("the vibrato swings the pitch by about 0.07 x^2 of itself (a semitone at the top), shown as 0 .. "
                      "100 %"),
        Param(VibAT, "VibAT", "AT>Vib", &EffectTypes::percent, 0.4f)
            .law([](VocalCords& m, float x) { m.m_aftertouchDepth = 0.06f * x * x; })
            .ownCurve("full aftertouch swings the pitch by 0.06 x^2 of itself, shown as 0 .. 100 %"),
        Param(Bright, "Bright", "Bright", &EffectTypes::percent, 0.5f)
            .law([](VocalCords& m, float x) { m.m_brightness = brightness(x); })
            .applied([](VocalCords&, float x) { return 100.0f * brightness(x) / brightness(1.0f); }),
        Param(KeyBright, "KeyBright", "Key>Bright", &EffectTypes::biPercent, 0.5f)
            .law([](VocalCords& m, float x) { m.m_keyBrightness = (x - 1.0f) * 0.1155f; })
            .ownCurve("the brightness's corner moves 2 x - 2 semitones a key against the note's 1: at 0 % it stays "
                      "in place, at 100 % it follows the note, at -100 % it moves the other way"),
        Param(VelBright, "VelBright", "Vel>Bright", &EffectTypes::percent, 1.0f)
            .law([](VocalCords& m, float x) { m.m_velocityBrightness = velocityBrightness(x); })
            .applied([](VocalCords&, float x) { return 100.0f * velocityBrightness(x) / velocityBrightness(1.0f); }),
        Param(VelLevel, "VelLevel", "Vel>Level", &s_velocityLevel, 0.25f)
            .help("How much softer soft notes play: the softest is silent at 100 %")
            .law([](VocalCords& m, float x) { m.m_velocityLevel = velocityLevel(x); })
            .applied([](VocalCords&, float x) { return 100.0f * velocityLevel(x); }),
        Param(Breath, "Breath", "Breath", &EffectTypes::percent, 0.5f)
            .law([](VocalCords& m, float x) { m.m_breath = 1.8311106e-6f * x * x + 3.0518508e-11f; })
            .ownCurve("the breath noise's gain 1.83e-6 x^2 on the 15-bit noise (x^2 of its top; its spread is for 44.1 "
                      "kHz, kept per hertz at other rates), shown as 0 .. 100 %"),
        Param(Buzz, "Buzz", "Buzz", &EffectTypes::percent, 0.5f)
            .law([](VocalCords& m, float x) { m.m_buzz = 3.6622212e-6f * x * x + 3.0518508e-11f; })
            .ownCurve("the buzz's gain 3.66e-6 x^2 on the 15-bit noise (x^2 of its top; its spread is for 44.1 kHz, "
                      "kept per hertz at other rates), shown as 0 .. 100 %"),
        Param(Nose, "Nose", "Nose", &EffectTypes::biPercent, 0.5f)
            .law([](VocalCords& m, float x) { m.m_nose = 0.7f * x - 0.5f; })
            .ownCurve("the nasal mix 0.7 x - 0.5 (-0.5 .. 0.2, -0.15 where the display shows 0 %), shown as -100 .. "
                      "100 %"),
        Param(Body, "Body", "Body", &EffectTypes::biPercent, 0.5f)
            .law([](VocalCords& m, float x) {
                // The cap holds the frequency below half the sample rate, where warped still gives
                // a usable coefficient; at 44.1 kHz even the highest, 600 Hz, is only 0.0136.
                m.m_body = warped(std::min(std::exp(6.4f - 2.2f * x) * m.m_samplePeriod, 0.45f));
            })
            .ownCurve("the body's resonance at e^(6.4 - 2.2 x) Hz: 600 Hz at -100 %, 200 Hz at 0, 67 Hz at 100 %"),
    };
    return kList;
}

VocalCords::VocalCords(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    prepare(streamInfo);
}

VocalCords::~VocalCords() { releaseAllVoices(); }

void VocalCords::takePending()
{
    // A count instead of a flag lets every voice notice the change by itself, whenever it next
    // renders.
    if (applyPending())
        ++m_changeCount;
}

bool VocalCords::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_random.restart();
    takeStream(info);
    m_notes.count = 0;
    m_sustain = false;
    m_aftertouch = 0.0f;
    m_bend = 1.0f;
    m_noiseCoefficient = warped(2800.0f * m_samplePeriod);
    // 1 at 44.1 kHz and 1.41 at 88.2 kHz: twice the bandwidth needs twice the noise power, which
    // is the root of two in amplitude.
    m_noiseSpread = std::sqrt(m_sampleRate / 44100.0f);
    // Must follow the taking of the stream, since the VibRate and Body laws multiply by the sample
    // period.
    applyAll();
    ++m_changeCount;
    return true;
}

// Leaves the oscillator, the filters and the current amplitude alone, so it serves both a fresh
// voice and a legato change in mono.
void VocalCords::pitchVoice(Voice& v, int32_t key, float fine, int32_t velocity)
{
    v.key = key;
    v.semitones = static_cast<float>(key + 12 * m_octave - 60) + fine;
    // Velocity counts by its square: 127 gives 1.0 and 64 gives 0.25.
    v.velocity = static_cast<float>(velocity * velocity) * 6.200012e-5f;
    // Cycles per sample, from middle C at key 60; 0.057762265 is ln 2 / 12, so key 72 doubles the
    // frequency.
    v.increment = std::exp(0.057762265f * v.semitones) * 261.62558f * m_samplePeriod;
    const float L = m_velocityLevel;
    // With L at 0 every note aims at 0.3; with L at 1 the goal is half the squared velocity, 0.5
    // at 127 and 0.127 at 64.
    v.target = (0.2f * L + 0.3f) * ((v.velocity - 1.0f) * L + 1.0f);
    // One behind on purpose: the brightness depends on key and velocity, so process must work it
    // out again even if no parameter moved.
    v.seenChange = m_changeCount - 1;
}

void VocalCords::startVoice(int32_t key, float fine, int32_t velocity)
{
    auto* v = newVoice<Voice>();
    if (!v)
        return;
    pitchVoice(*v, key, fine, velocity);
    v->ring.clear();
    v->pulse = v->glottal = v->bright = v->previousBright = v->noise = v->r1 = v->r2 = v->bodyState = 0.0f;
    // Zero marks the coefficient as unset; process then jumps to the first target instead of
    // sliding up from a closed filter.
    v->brightCoefficient = 0.0f;
    v->amplitude = 0.0f;
    v->s1 = 0.0f;
    // Two factors of e^(-0.03 x) make the e^(-0.06 x) start: at x = 0.5 the note begins at 0.97 of
    // its pitch, about half a semitone flat.
    v->s2 = m_scoop * m_scoop * v->increment;
    // A random phase from -3 to 3, inside the -pi .. pi that process wraps to, keeps the voices of
    // a chord from swinging together.
    v->vibratoPhase = static_cast<float>(m_random.next()) * 0.00018311106f - 3.0f;
    v->noiseCoefficient = m_noiseCoefficient;
    v->resonatorCoefficient = std::min(12000.0f * m_samplePeriod, 1.0f);
    // A time constant of 10 ms at any rate, used for the attack and for an ordinary release.
    v->amplitudeCoefficient = 100.0f * m_samplePeriod;
    // Makes the first sample run a control step, so the pitch starts moving at once.
    v->countdown = 1;
}

// Fades faster than an ordinary release: 0.01 per sample is a time constant of 100 samples,
// against 441 at 44.1 kHz. The voice still renders until process drops it.
void VocalCords::kill(Voice& v)
{
    v.state = Voice::Released;
    v.amplitudeCoefficient = 0.01f;
    v.target = 0.0f;
    v.increment *= m_scoop;
}

void VocalCords::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    // The voice plays its own fade, so there is no remaining output to pass on.
    if (handover)
        handover[0] = handover[1] = 0.0f;
    kill(*static_cast<Voice*>(voice));
}

void VocalCords::noteOff(uint8_t received, bool killing)
{
    // The received key is mapped to the one it sounded as, so a transposition changed while the
    // key is down cannot leave the note hanging.
    const auto key = static_cast<uint8_t>(m_soundingKeys.of(received));
    const Z6NoteEvent* now = m_notes.release(key);
    const Z6NoteEvent next = now ? *now : Z6NoteEvent();
    forEachVoice<Voice>([&](Voice& v) {
        // In mono, letting go of a key the voice is not playing only takes it off m_notes; the
        // pitch stays.
        if (v.key != key)
            return;
        if (killing) {
            // The order of the cases decides: a kill ignores the pedal, and the pedal comes before
            // mono's return to an earlier key, so with it down the voice stays on the released
            // note.
            kill(v);
        } else if (m_sustain) {
            v.state = Voice::Held;
        } else if (m_mono && now) {
            pitchVoice(v, next.key, next.pitchOffset, next.velocity);
            v.state = Voice::Sounding;
        } else {
            v.state = Voice::Released;
            v.target = 0.0f;
            v.increment *= m_scoop;
        }
    });
}

void VocalCords::controller(uint8_t number, uint8_t value)
{
    switch (number) {
    case 64: {
        const bool down = value > 63;
        // Only the pedal's way up ends notes, and only those whose keys are already up; Sounding
        // voices wait for their own note-off.
        if (m_sustain && !down)
            forEachVoice<Voice>([this](Voice& v) {
                if (v.state == Voice::Held)
                    kill(v);
            });
        m_sustain = down;
        break;
    }
    case 120:
    case 123:
        // The held keys go with the voices, or in mono the next key's release re-pitches
        // the voice to one of them and holds it for good.
        forEachVoice<Voice>([this](Voice& v) { kill(v); });
        m_notes.count = 0;
        break;
    case 121:
        controller(64, 0);
        m_aftertouch = 0.0f;
        // Voices read the aftertouch only while copying changed fields, so without this the old
        // vibrato depth would stay.
        ++m_changeCount;
        break;
    default: break;
    }
}

bool VocalCords::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes || bytes[0] < 0x10 || bytes[0] > 0xDF)
        return false;
    // Taken before the event, so a note uses an octave, scoop or mode that was changed just ahead
    // of it.
    takePending();
    switch (bytes[0] & 0xF0) {
    case EventKind::NoteOn: {
        const Z6NoteEvent e = readNoteEvent(bytes);
        const int32_t key = std::clamp(static_cast<int32_t>(e.key) + e.transpose, 0, 127);
        m_soundingKeys.press(e.key, key);
        if (m_mono) {
            Z6NoteEvent pushed = e;
            // Stored as the sounding key because noteOff releases by that: key 60 with a transpose
            // of 12 goes in and comes out as 72.
            pushed.key = static_cast<uint8_t>(key);
            m_notes.push(pushed);
            // A voice that is down or pedal-held is re-pitched and glides to the new key. One
            // already fading is left to end, and the note gets a fresh voice.
            if (auto* first = static_cast<Voice*>(voices()); first && first->state >= Voice::Held) {
                pitchVoice(*first, key, e.pitchOffset, e.velocity);
                first->state = Voice::Sounding;
                return true;
            }
        }
        startVoice(key, e.pitchOffset, e.velocity);
        return true;
    }
    case EventKind::MidiNoteOff:
    // MIDI data bytes end at 127, so 128 as the release velocity is free to mark a kill. Both raw
    // kinds end a note here; starting one takes a NoteOn event.
    case EventKind::MidiNoteOn: noteOff(bytes[1] & 0x7F, (bytes[0] & 0xF0) == 0x80 && bytes[2] == 128); return true;
    // Needs no change count, since process reads the bend for each voice in every block.
    case EventKind::Pitch: m_bend = std::exp(bendSemitones(readPitchEvent(bytes)) * 0.057762265f); return true;
    case EventKind::MidiController: controller(bytes[1], bytes[2]); return true;
    case 0xD0:
        m_aftertouch = static_cast<float>(bytes[1] & 0x7F) * 0.007874016f;
        ++m_changeCount;
        return true;
    default: return false;
    }
}

void VocalCords::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    takePending();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    if (voices())
        *flags &= ~ProcessFlag::OutputSilent;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    renderVoices<Voice>([&](Voice& v) {
        const float P = m_bend * v.increment;
        if (v.seenChange != m_changeCount) {
            v.seenChange = m_changeCount;
            v.body = m_body;
            v.nose = m_nose;
            v.breath = m_breath;
            v.buzz = m_buzz;
            v.vibratoStep = m_vibratoStep;
            // Aftertouch blends from the VibDepth amount to the VibAT amount: 0.0024 and 0.0096 at
            // the defaults, 0.006 at half pressure. A VibAT below VibDepth therefore reduces the
            // vibrato.
            v.vibratoDepth = (m_aftertouchDepth - m_vibratoDepth) * m_aftertouch + m_vibratoDepth;
            v.jitter = m_jitter;
            // The corner is a multiple of the note's frequency, at least half of it. Key>Bright at
            // 0 % adds -0.0578 a semitone, which cancels the increment's own rise and keeps the
            // corner in place.
            const float d = std::max(std::exp(m_keyBrightness * v.semitones + m_brightness
                                              + (v.velocity - 1.0f) * m_velocityBrightness),
                                     0.5f)
                            * v.increment;
            // 0.929 is what warped gives at 0.5, so the coefficient meets the cap without a jump.
            v.brightTarget = d >= 0.5f ? 0.929f : warped(d);
            if (v.brightCoefficient == 0.0f)
                v.brightCoefficient = v.brightTarget;
        }
        for (int32_t n = 0; n < frames; ++n) {
            if (--v.countdown <= 0) {
                v.countdown = 32;
                const float r = static_cast<float>(m_random.next());
                v.vibratoPhase += v.vibratoStep;
                if (v.vibratoPhase > kPi)
                    v.vibratoPhase -= kTwoPi;
                const float ph = v.vibratoPhase;
                // The cubic stands in for a sine: 0.101324 is 1 / pi^2, so it is zero at both ends
                // of the phase and peaks near 1.21.
                const float target = P + P * v.vibratoDepth * (ph - 0.101324f * ph * ph * ph)
                                     + P * v.jitter * (r / 32767.0f - 0.5f);
                // A damped second-order follower: s2 settles on the target with some overshoot,
                // which turns the scoop, the bend and mono note changes into glides.
                v.s1 += v.vibratoStep * (target - 0.7f * v.s1 - v.s2);
                v.s2 += v.vibratoStep * v.s1;
                v.brightCoefficient += (v.brightTarget - v.brightCoefficient) * v.vibratoStep;
            }
            // The lower bound keeps the division by inc below finite; the upper one keeps the
            // pitch under half the sample rate.
            const float inc = std::clamp(v.s2, 1e-7f, 0.49f);
            v.pulse -= inc;
            if (v.pulse < 0.0f) {
                // The fraction tells how long ago the phase crossed zero: from 0.002 with inc 0.01
                // it falls to -0.008, so the step lies 0.8 of a sample back.
                addBandLimitedStep(v.ring, -v.pulse / inc, 1.0f);
                v.pulse += 1.0f;
                if (v.pulse < 0.0f)
                    v.pulse = 0.0f;
            }
            const float x = v.ring.take();
            // Taking inc off each sample removes 1 per period, the size of the step, so the
            // integrator does not drift; the leak makes it forget old offsets.
            v.glottal = v.glottal * (1.0f - inc) + x - inc;
            v.bright += (v.glottal - v.bright) * v.brightCoefficient;
            // The buzz sounds only in the last quarter of each cycle, before the next step.
            const float amount = v.breath + (v.pulse < 0.25f ? v.buzz : 0.0f);
            // A draw's spread about its middle, scaled for the rate: each sample's noise spreads
            // over 0 .. fs / 2, so at a fixed spread a higher rate puts less of it in any band
            // heard. The middle stays as it is: gated by the buzz, it is a pulse at the pitch.
            const float r = static_cast<float>(m_random.next()) - kNoiseMiddle;
            const float noise = (r * m_noiseSpread + kNoiseMiddle) * amount;
            // The state follows noise minus voice, so h below holds the noise above the corner
            // plus the voice beneath it.
            v.noise += (noise - v.noise - v.bright) * v.noiseCoefficient;
            const float h = noise - v.noise;
            const float c = v.resonatorCoefficient;
            // r1 and r2 form a resonator near 1.9 kHz (12000 radians per second) with r2 as its
            // band-pass output, which the nose amount mixes in or subtracts.
            v.r1 += c * v.r2;
            v.r2 += c * (v.bright + v.previousBright - v.r1 - v.r2);
            v.previousBright = v.bright;
            const float y = v.nose * v.r2 - v.bodyState + h;
            // bodyState tracks the low end of the mix and is subtracted above, so the body
            // coefficient sets where the bass is cut.
            v.bodyState += v.body * y;
            const float out = y * v.amplitude;
            v.amplitude += (v.target - v.amplitude) * v.amplitudeCoefficient;
            left[n] += out;
            right[n] += out;
        }
        v.level = static_cast<float>(v.state) + v.priority + v.amplitude;
        // The target is counted so that a new voice, still at amplitude 0, is not dropped. A
        // release from 0.3 takes about 12.6 time constants to get here, some 126 ms.
        return v.amplitude + v.target > 1e-6f;
    });
}

} // namespace Vesk::Z6
