/*
 * Feeds the host's input, or generated noise, to the output twice: directly at a smoothed thru
 * level, and once per sounding note through that voice's mode, envelope and pan. Parameter changes
 * and the thru's shut-off are only marked elsewhere; takePending() applies them ahead of each
 * handled event and block, and a change count tells running voices to refresh. Envelopes, pitch
 * and gain targets are worked out once every 32 frames, with linear gain ramps between. process()
 * adds to the output buffers, then measures them for the meter values that getData() returns.
 */
#include "engine/instruments/simple/AudioInputSynth.h"

#include "engine/core/instance/StreamManager.h"
#include "engine/core/modules/EngineValueTypes.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/instruments/synth/SynthParameters.h"
#include "engine/core/modules/EngineEvents.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeInt s_pitch("%+d", nullptr, -24, 48, 12);
const vqParameterTypeFloat s_fine("%+.0f", "cents", -100.0f, 100.0f);
const vqParameterTypeInt s_polyphony("%d", "voices", 1, 7, 1);
const vqParameterTypeString s_input("Stereo|Left|Right|Noise");
const vqParameterTypeString s_mode("Gate|Ring|Reso");
const Z6EnvelopeTime& s_time100 = SynthTypes::s_envelopeTime;
const vqParameterTypeSquared s_hold("%.1f", "ms", 0.0f, 500.0f);

// The voice count 1 .. 8 and the level of the thru and the voices (+12 dB at the top).
int32_t polyphonyVoices(float x) { return std::min(static_cast<int32_t>(7.0f * x + 0.5f), 7) + 1; }
// 0.5 gives a gain of 1 (0 dB) and 1.0 gives 4 (about +12 dB).
float squareGain(float x) { return 4.0f * x * x; }
// The hold stage's share of the envelope's time curve: 0 .. 500 ms as 500 x^2.
constexpr float kHoldScale = 0.35356f;

const int32_t kDisplayInfo[5] = {0, 0, 1, 1, 1};
// The natural logarithm of 2 divided by 12, so exp(n * kSemitone) is the frequency ratio of n
// semitones: 12 gives 2.
constexpr float kSemitone = 0.057762265f;
constexpr float kTwoPi = 6.2831853f;

// State of one sounding note. The increments are in cycles per output frame. low[] serves both as
// the Gate mode's slow average and as the Reso filter's low-pass state, so a mode change carries
// its content over. left and right are the current channel gains, moved by their steps with each
// frame.
struct InputVoice : Z6Voice {
    int32_t key = 0;
    uint8_t flag = 0, copiedFlag = 0;
    int32_t seenChange = 0;
    float increment = 0.0f;
    float ringPhase = 0.0f, ringIncrement = 0.0f;
    float q = 0.0f, damping = 0.01f;
    float band[2] = {}, low[2] = {};
    float lowCoefficient = 0.0f;
    EnvelopeState envelope;
    float gain = 1.0f, levelGain = 1.0f;
    float pan = 0.5f, left = 0.0f, right = 0.0f, leftStep = 0.0f, rightStep = 0.0f;
    int32_t countdown = 0;
};

} // namespace

const AudioInputSynth::Parameters& AudioInputSynth::parameters()
{
    constexpr auto pitch = [](AudioInputSynth& m, float) {
        // Fine adds between -1 and +1 semitone, with 0 at its middle position.
        m.m_pitch = static_cast<float>(s_pitch.toStep(m.valueOf(Pitch))) + 2.0f * m.valueOf(Fine) - 1.0f;
        m.updatePitch();
    };
    constexpr auto seconds = [](AudioInputSynth&, float x) { return EnvelopeParams::stageSeconds(x); };
    static constexpr Parameters kList{
        Param(Pitch, "Pitch", "Pitch", &s_pitch, 0.5f).law(pitch).appliedThrough(&s_pitch),
        Param(Fine, "Fine", "Fine Tune", &s_fine, 0.5f).law(pitch).applied([](AudioInputSynth&, float x) {
            return 100.0f * (2.0f * x - 1.0f);
        }),
        Param(Polyphony, "Polyphony", "Polyphony", &s_polyphony, 0.44f)
            .law([](AudioInputSynth& m, float x) { m.setVoiceLimit(polyphonyVoices(x)); })
            .applied([](AudioInputSynth&, float x) { return static_cast<float>(polyphonyVoices(x)); }),
        Param(Input, "Input", "Input", &s_input, 0.0f)
            .kind(2)
            .law([](AudioInputSynth& m, float x) { m.m_input = s_input.toStep(x); })
            .appliedThrough(&s_input),
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f)
            .law([](AudioInputSynth& m, float x) { m.m_mode = s_mode.toStep(x); })
            .appliedThrough(&s_mode),
        Param(Thru, "Thru", "Thru", &EffectTypes::level12, 0.5f)
            .law([](AudioInputSynth& m, float x) {
                // The shut-off wins over the knob, so moving Thru afterwards cannot open the path
                // again.
                m.m_thruTarget = m.m_thruOff.load(std::memory_order_relaxed) ? 0.0f : squareGain(x);
            })
            .applied([](AudioInputSynth& m, float x) {
                return gainInDecibels(m.m_thruOff.load(std::memory_order_relaxed) ? 0.0f : squareGain(x));
            }),
        Param(Attack, "Attack", "Attack", &s_time100, 0.0f)
            .law([](AudioInputSynth& m, float x) { m.m_envelope.setParameter(x, 1); })
            .applied(seconds),
        Param(Hold, "Hold", "Hold", &s_hold, 0.1f)
            .law([](AudioInputSynth& m, float x) { m.m_envelope.setParameter(x * kHoldScale, 5); })
            .applied([](AudioInputSynth&, float x) { return 1000.0f * EnvelopeParams::stageSeconds(x * kHoldScale); }),
        Param(Decay, "Decay", "Decay", &s_time100, 0.5f)
            .law([](AudioInputSynth& m, float x) { m.m_envelope.setParameter(x, 9); })
            .applied(seconds),
        Param(Sustain, "Sustain", "Sustain", &EffectTypes::percent, 1.0f)
            .law([](AudioInputSynth& m, float x) { m.m_envelope.setParameter(x, 12); })
            .ownCurve("a taper of the shown share: holds x^2 of the peak level, 25 % (-12 dB) at 50 %"),
        Param(Release, "Release", "Release", &s_time100, 0.1f)
            .law([](AudioInputSynth& m, float x) { m.m_envelope.setParameter(x, 14); })
            .applied(seconds),
        Param(Level, "Level", "Level", &EffectTypes::level12, 0.5f)
            .law([](AudioInputSynth& m, float x) { m.m_levelGain = squareGain(x); })
            .applied([](AudioInputSynth&, float x) { return gainInDecibels(squareGain(x)); }),
        Param(VelSens, "VelSens", "Vel Sens", &EffectTypes::percent, 0.5f)
            .law([](AudioInputSynth& m, float x) { m.m_envelope.setParameter(x, 19); })
            .ownCurve("the softest note lies 96 x^2 dB below the loudest (e^(-11.05 x^2)), shown as 0 .. 100 %"),
    };
    return kList;
}

AudioInputSynth::AudioInputSynth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    m_streams = partHost() ? partHost()->streamManager() : nullptr;
    prepare(streamInfo);
}

AudioInputSynth::~AudioInputSynth() { releaseAllVoices(); }

// One factor serves all voices; each picks it up at its next 32-frame step, so bends and pitch
// changes also reach notes that are already sounding.
void AudioInputSynth::updatePitch() { m_pitchFactor = std::exp((m_pitch + m_bend) * kSemitone); }

void AudioInputSynth::takePending()
{
    // The acquire pairs with the release store in setData(). Both the target and the current level
    // are cleared, so the thru stops at once instead of gliding down.
    if (m_thruOff.load(std::memory_order_acquire) && m_thruTarget != 0.0f) {
        m_thruTarget = 0.0f;
        m_thru = 0.0f;
    }
    // Any change makes the voices take the level and the envelope again.
    if (applyPending())
        ++m_changeCount;
}

bool AudioInputSynth::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_random.restart();
    takeStream(info);
    // The noise buffer is replaced only when the block size differs from that of the last call.
    if (m_noiseLength != m_maxBlock) {
        m_noise.reset(new float[static_cast<size_t>(m_maxBlock)]());
        m_noiseLength = m_maxBlock;
    }
    m_heldPeak.store(0.0f);
    m_meter.store(0.0f);
    m_gainSum.store(0.0f);
    m_display.store(0);
    // Voices advance their envelope once per 32 frames, so it runs at that lower rate: 1500 steps
    // a second at 48 kHz. The 32 here must match the countdown in process().
    m_envelope.sampleRate = m_sampleRate / 32.0f;
    m_envelope.setParameter(0.6f, 20);
    m_envelope.setParameter(0.1f, 24);
    applyAll();
    ++m_changeCount;
    // Jumps to the target that applyAll() has just derived, so playback does not begin with a
    // glide of the thru.
    m_thru = m_thruTarget;
    return true;
}

bool AudioInputSynth::setData(int32_t id, const void* data, int32_t length)
{
    if (id != PartTag::StopAndClear)
        return VoiceInstrument::setData(id, data, length);
    // Only a flag is set here; the levels belong to the audio thread, which clears them in
    // takePending().
    m_thruOff.store(true, std::memory_order_release);
    return true;
}

// The audio thread may raise the peak at the same moment. A failed exchange reloads held, so the
// halving is applied to the newest value and no fresh peak is lost.
void AudioInputSynth::halveHeldPeak()
{
    float held = m_heldPeak.load(std::memory_order_relaxed);
    while (!m_heldPeak.compare_exchange_weak(held, held * 0.5f, std::memory_order_relaxed)) {
    }
}

// The atomics are copied into members because the caller receives a pointer, which must stay valid
// after the return; the next query of the same id overwrites the answer. Reading the meter or the
// display value also halves the held peak, so the fall of the meter follows how often it is read:
// each halving takes about 0.07 off it.
const void* AudioInputSynth::getData(int32_t id, int32_t* length)
{
    int32_t unused = 0;
    if (!length)
        length = &unused;
    *length = 0;
    if (id == kMeterId) {
        m_meterAnswer = m_meter.load(std::memory_order_relaxed);
        halveHeldPeak();
        *length = 4;
        return &m_meterAnswer;
    }
    if (id == kGainSumId) {
        m_gainSumAnswer = m_gainSum.load(std::memory_order_relaxed);
        *length = 4;
        return &m_gainSumAnswer;
    }
    if (id == vesk::fourCC("CADi")) {
        *length = static_cast<int32_t>(sizeof kDisplayInfo);
        return kDisplayInfo;
    }
    if (id == vesk::fourCC("CADs")) {
        m_displayAnswer = m_display.load(std::memory_order_relaxed);
        halveHeldPeak();
        *length = 4;
        return &m_displayAnswer;
    }
    return VoiceInstrument::getData(id, length);
}

void AudioInputSynth::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    // Zeros tell the caller that there is no gain to carry over, since this voice fades out by
    // itself.
    if (handover)
        handover[0] = handover[1] = 0.0f;
    auto* v = static_cast<InputVoice*>(voice);
    v->state = 0;
    v->envelope.enterStage(EnvelopeState::FadeOut);
}

void AudioInputSynth::startVoice(const uint8_t* bytes)
{
    const Z6NoteEvent e = readNoteEvent(bytes);
    const bool extended = (bytes[0] & 0xF0) == EventKind::ExtendedNoteOn;
    // A triggering note releases earlier triggering ones. copiedFlag is set only after a voice has
    // been through a block, so the notes of a chord arriving before the same block do not cut each
    // other off.
    if (e.trigger)
        forEachVoice<InputVoice>([](InputVoice& v) {
            if (v.state > 1 && v.copiedFlag) {
                v.state = 1;
                v.envelope.enterStage(EnvelopeState::Release);
            }
        });
    InputVoice* v = newVoice<InputVoice>();
    if (!v)
        return;
    v->key = e.key;
    v->copiedFlag = 0;
    v->flag = e.trigger;
    // One behind the current count, so the first block refreshes the level gain and the envelope.
    v->seenChange = m_changeCount - 1;
    // Ring and Reso sound at the note's pitch: the key, the patch's transposition and the
    // note's fine pitch (a tuning's offset).
    v->increment = std::exp((static_cast<float>(e.key + e.transpose) + e.pitchOffset - 69.0f) * kSemitone) * 440.0f
                   * m_samplePeriod;
    v->damping = 0.01f;
    v->pan = extended ? std::clamp(e.pan, 0.0f, 1.0f) : 0.5f;
    // Sets the Gate mode's high-pass to about 20 Hz at any sample rate, as 125 / (2 pi) is 19.9.
    v->lowCoefficient = 125.0f * m_samplePeriod;
    v->gain = e.gain;
    v->levelGain = e.gain * m_levelGain;
    v->envelope = EnvelopeState();
    // The note's decay factor becomes an offset to the knob: a factor of 0.5 with Decay at 0.6
    // gives -0.3, and a factor of 1 changes nothing. It has to follow the envelope's reset above,
    // which would wipe it.
    if (extended)
        v->envelope.offsets[EnvelopeState::Decay] += (e.decay - 1.0f) * unitValue(getParameter(Decay));
    v->envelope.start(&m_envelope, static_cast<float>(e.velocity) / 127.0f, 0.0f);
    // The gains begin at the envelope's first value and split linearly: left and right add up to
    // g, each half of it at pan 0.5.
    const float g = v->envelope.value() * v->levelGain;
    v->right = g * v->pan;
    v->left = g - v->right;
    // Makes the very first frame run the 32-frame step, which sets the pitch and the ramps.
    v->countdown = 0;
}

bool AudioInputSynth::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes || bytes[0] < 0x10 || bytes[0] > 0xBF)
        return false;
    // A parameter changed just before a note is thus in force when the note starts.
    takePending();
    const uint8_t kind = bytes[0] & 0xF0;
    switch (kind) {
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn: startVoice(bytes); return true;
    case EventKind::MidiNoteOn:
        // A MIDI note-on with a velocity above 0 is turned into the engine's own event and handled
        // by a second call. Velocity 0 means note-off in MIDI and falls through.
        if (bytes[2] > 0) {
            const Z6NoteEvent e = Z6NoteEvent::noteOn(bytes[1] & 0x7F, bytes[2]);
            return handleMidiEvent(e.bytes(), 0, false);
        }
        [[fallthrough]];
    case EventKind::MidiNoteOff: {
        // 128 lies outside the MIDI velocity range of 0 to 127, so it can serve as a mark for
        // muting the note instead of releasing it.
        const bool mute = kind == EventKind::MidiNoteOff && bytes[2] == 128;
        forEachVoice<InputVoice>([&](InputVoice& v) {
            if (v.key != bytes[1])
                return;
            v.state = mute ? 0 : 1;
            v.envelope.enterStage(mute ? EnvelopeState::FadeOut : EnvelopeState::Release);
        });
        return true;
    }
    case EventKind::Pitch: {
        const Z6PitchEvent p = readPitchEvent(bytes);
        // Kept apart from the bend because controller 121 below returns to this offset, not to
        // zero.
        m_eventOffset = p.pitchOffset;
        m_bend = bendSemitones(p);
        updatePitch();
        return true;
    }
    case EventKind::MidiController:
        // 120 (all sound off) and 123 (all notes off) are treated alike: both fade every voice and
        // skip the release stage.
        if (bytes[1] == 120 || bytes[1] == 123) {
            forEachVoice<InputVoice>([](InputVoice& v) {
                v.state = 0;
                v.envelope.enterStage(EnvelopeState::FadeOut);
            });
        } else if (bytes[1] == 121) {
            m_bend = m_eventOffset;
            updatePitch();
        }
        return true;
    default: return false;
    }
}

void AudioInputSynth::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    takePending();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    // The input pair.
    if (std::fabs(m_thruTarget - m_thru) < 1e-8f)
        m_thru = m_thruTarget;
    const float* inL = nullptr;
    const float* inR = nullptr;
    if (m_input == Noise) {
        const int32_t n = std::min(frames, m_noiseLength);
        // With 15-bit random numbers the noise lies between about -0.25 and 0.25.
        for (int32_t i = 0; i < n; ++i)
            m_noise[static_cast<size_t>(i)] = static_cast<float>(m_random.next()) / 65534.0f - 0.25f;
        for (int32_t i = n; i < m_noiseLength; ++i)
            m_noise[static_cast<size_t>(i)] = 0.0f;
        inL = inR = m_noise.get();
        if (n < frames)
            inL = inR = nullptr; // a block longer than prepared for: no noise rather than a read past it
    } else if (m_streams && m_streams->hostInputs()) {
        float* const* host = m_streams->hostInputs();
        const int32_t count = m_streams->inputChannelCount();
        if (count >= 2) {
            // Stereo takes channels 0 and 1, Left takes channel 0 for both sides and Right channel
            // 1 for both. A single host channel feeds both sides, and without channels the
            // pointers stay null.
            inL = host[m_input == Right ? 1 : 0];
            inR = host[m_input == Left ? 0 : 1];
        } else if (count == 1) {
            inL = inR = host[0];
        }
        // Host channels cover the whole buffer and need the offset; the noise was written from
        // index 0 and does not. A null channel must stay null, because the reader below takes that
        // as silence.
        if (inL)
            inL += offset;
        if (inR)
            inR += offset;
    }
    auto in = [&](const float* p, int32_t n) { return p ? p[n] : 0.0f; };
    // The thru closes in on its target with a time constant of 1/32 second, about 31 ms, whatever
    // the sample rate.
    const float thruStep = 32.0f * m_samplePeriod;
    bool heard = false; // any input sample that is not 0: the thru adds sound
    for (int32_t n = 0; n < frames; ++n) {
        const float l = in(inL, n), r = in(inR, n);
        heard = heard || l != 0.0f || r != 0.0f;
        outL[n] += l * m_thru;
        outR[n] += r * m_thru;
        m_thru += (m_thruTarget - m_thru) * thruStep;
    }

    // Voices.
    if (voices())
        *flags &= ~ProcessFlag::OutputSilent;
    const int32_t mode = m_mode;
    renderVoices<InputVoice>([&](InputVoice& v) {
        // A level or envelope change reaches running voices here, once per change.
        if (v.seenChange != m_changeCount) {
            v.seenChange = m_changeCount;
            v.levelGain = m_levelGain * v.gain;
            v.envelope.refresh();
        }
        for (int32_t n = 0; n < frames; ++n) {
            if (--v.countdown <= 0) {
                v.countdown = 32;
                v.ringIncrement = m_pitchFactor * v.increment;
                // w is the pitch in radians per frame, capped at 1, which is about 7.6 kHz at 48
                // kHz. The cubic approximates 2 sin(w / 2), the tuning coefficient of the Reso
                // filter below.
                const float w = std::min(1.0f, kTwoPi * v.ringIncrement);
                v.q = w - 0.0416f * w * w * w;
                float g = v.envelope.advance() * v.levelGain;
                if (mode == Reso)
                    g *= 0.5f;
                // Spreads the way to the new gain over the 32 frames until the next step, so
                // envelope and pan changes make no audible stairs.
                v.rightStep = (v.pan * g - v.right) / 32.0f;
                v.leftStep = ((1.0f - v.pan) * g - v.left) / 32.0f;
            }
            const float x[2] = {in(inL, n), in(inR, n)};
            float y[2];
            for (int c = 0; c < 2; ++c) {
                switch (mode) {
                case Ring: {
                    // Both channels share one oscillator, so the phase moves on the first channel
                    // only. A full cycle spans -1 to 1, which is why the increment counts double.
                    if (c == 0) {
                        v.ringPhase += 2.0f * v.ringIncrement;
                        if (v.ringPhase > 1.0f)
                            v.ringPhase -= 2.0f;
                    }
                    const float p = v.ringPhase;
                    // A polynomial close to sin(pi p): 0 at p = 0 and p = 1, and 0.984 at p = 0.5.
                    const float h = 3.0f * p + p * p * p * (1.5f * p * p - 4.5f);
                    y[c] = h * x[c];
                    break;
                }
                case Reso:
                    // State-variable filter with a fixed damping of 0.01, a strong resonance with
                    // a Q of about 100. The band must be updated before the low-pass, which uses
                    // its new value. The tiny constant keeps the state out of the slow denormal
                    // range when the input is silent.
                    v.band[c] = (x[c] - 0.01f * v.band[c] - v.low[c] + 1e-8f) * v.q + v.band[c];
                    v.low[c] = v.band[c] * v.q + v.low[c];
                    y[c] = v.band[c];
                    break;
                default:
                    // The slow average follows any constant offset in the input, and subtracting
                    // it leaves the signal without it.
                    v.low[c] += (x[c] + 1e-8f - v.low[c]) * v.lowCoefficient;
                    y[c] = x[c] + 1e-8f - v.low[c];
                    break;
                }
            }
            outL[n] += y[0] * v.left;
            outR[n] += y[1] * v.right;
            v.left += v.leftStep;
            v.right += v.rightStep;
        }
        // From now on a later triggering note may release this voice.
        v.copiedFlag = v.flag;
        v.level = static_cast<float>(v.state) + v.priority + v.left + v.right;
        return !v.envelope.isOff();
    });

    // Meter.
    float peak = 0.000045f;
    // Measures the output buffers as a whole, so sound that was in them before this block's
    // additions counts too.
    for (int32_t n = 0; n < frames; ++n)
        peak = std::max(peak, std::max(std::fabs(outL[n]), std::fabs(outR[n])));
    float held = m_heldPeak.load(std::memory_order_relaxed);
    // Raises the shared peak only if it is still lower, retrying when a reader halves it in
    // between.
    while (peak > held && !m_heldPeak.compare_exchange_weak(held, peak, std::memory_order_relaxed)) {
    }
    // A successful exchange leaves the old value in held, so the new peak is taken over here.
    held = std::max(held, peak);
    // Logarithmic scale: a peak of 1 gives 1, 0.1 gives 0.77, and the floor of 0.000045 gives
    // practically 0 while keeping the logarithm finite.
    const float meter = std::min(1.0f, 0.1f * std::log(held) + 1.0f);
    const auto* first = static_cast<const InputVoice*>(voices());
    // Only the first voice in the list counts, not the sum over all of them.
    const float sum = first ? first->left + first->right : 0.0f;
    m_meter.store(meter, std::memory_order_relaxed);
    m_gainSum.store(sum, std::memory_order_relaxed);
    // Scaled to whole steps from 0 to 31: a meter of 0.77 with a gain sum of 1 gives 0.87 and thus
    // 26.
    m_display.store(static_cast<int32_t>(std::clamp(std::min(1.0f, 0.1f * sum + meter), 0.0f, 1.0f) * 31.0f),
                    std::memory_order_relaxed);
    // The thru of a silent input adds nothing: the block keeps its silent mark.
    if (m_thruTarget + m_thru > 0.0f && heard)
        *flags &= ~ProcessFlag::OutputSilent;
}

} // namespace Vesk::Z6
