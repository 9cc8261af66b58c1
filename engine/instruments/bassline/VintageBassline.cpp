/*
 * Renders one voice in three stages: parameter laws turn the 0..1 values into working
 * coefficients, note events set targets and envelope starts, and process moves the running state
 * towards them sample by sample. Both the event handler and process begin with applyPending, so
 * the coefficients stay fixed inside the sample loop. The laws scale their rates by m_f, so
 * prepare sets it before it calls applyAll. A note that finds another key held moves only the
 * pitch target, unless a retrigger was asked for.
 */
#include "engine/instruments/bassline/VintageBassline.h"

#include "engine/core/modules/EngineEvents.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/instruments/bassline/VintageBasslineRandomizer.h"
#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// The time the pitch takes to glide 99 % of the way to the new note, ln 100 e^(4 x - 5.5) s:
// 18.8 ms .. 1.03 s.
const vqParameterTypeExp s_glide(nullptr, "s", 0.018820f, 1.0276f);
// The low-pass's resting cutoff at the default Env Mod, 220 e^(6 (x - 0.125)) / (2 pi) Hz:
// 16.5 Hz .. 6.67 kHz.
const vqParameterTypeExp s_cutoff(nullptr, "Hz", 16.539f, 6672.5f);
const vqParameterTypeString s_driveType("Full|Bright");
const vqParameterTypedB s_level("%+.1f", "dB", -100.0f, 6.0f, "-Inf");

// The saw's level, from 1.5 at the left end through 1 in the middle to 0 (the square) at the right.
float waveLevel(float wave) { return wave >= 0.5f ? 2.0f - 2.0f * wave : 1.5f - wave; }
float subLevel(float x) { return 0.71f * x; }
// What Env Mod and Invert add to Cutoff before it sets the filter: -0.125 at the defaults.
float cutoffOffset(float envMod, float invert) { return envMod * envMod * (invert >= 0.5f ? 0.5f : -0.5f); }
float accentLevel(float x) { return 3.0f * x; }
float outputLevel(float level, float waveLevel) { return 0.015f * level * level * waveLevel + 0.06f * level * level; }

constexpr float kSemitone = 0.057762265f;
// The oscillator's phase falls by at most this much a sample, so one wrap a sample keeps it
// inside 0..1 whatever bend and offset the pitch events bring.
constexpr float kMaximumIncrement = 0.45f;
const int32_t kDisplayInfo[5] = {1, 1, 1, 1, 4};

} // namespace

const VintageBassline::Parameters& VintageBassline::parameters()
{
    // The cutoff and the envelope's amount, from Cutoff, EnvMod and Invert.
    constexpr auto tone = [](VintageBassline& m, float) {
        const float envMod = m.valueOf(EnvMod);
        const bool invert = m.valueOf(Invert) >= 0.5f;
        m.m_cutoff = std::exp((cutoffOffset(envMod, m.valueOf(Invert)) + m.valueOf(Cutoff)) * 6.0f) * 220.0f * m.m_f;
        // noteOn starts the envelope at (amount + 1) times the cutoff. Env Mod 0.5 gives 6.25, a
        // start 7.25 times higher; the 0.99 keeps a fully inverted start above zero, at 0.01 of
        // the cutoff.
        m.m_envelopeAmount = invert ? -0.99f * envMod : 100.0f * envMod * envMod * envMod * envMod;
    };
    constexpr auto resonance = [](VintageBassline& m, float) {
        const float reso = m.valueOf(Reso), drive = m.valueOf(Drive);
        // Reso 0 gives a damping of 1.5 whatever the drive. At Reso 1 it is 0.02 without drive and
        // 0.296 - 0.237 + 0.02 = 0.079 at full drive, so drive tames the peak.
        const float b = (1.48f - 0.296f * drive) * reso;
        m.m_resonance = 1.48f - b - (1.0f - (1.0f - 0.2f * drive) * reso) * b + 0.02f;
    };
    constexpr auto decays = [](VintageBassline& m, float) {
        const float decay = m.valueOf(Decay), f = m.m_f;
        // The fraction of the remaining distance covered in one sample. Decay 0.5 falls at e^2.5 =
        // 12.2 per second (82 ms); Accent Decay 0.35 adds 0.45 to the exponent and shortens that
        // to 52 ms.
        m.m_decayCoefficient = 1.0f - std::exp(-std::exp(4.8f - 4.6f * decay) * f);
        m.m_accentDecayCoefficient = 1.0f
                                     - std::exp(-std::exp(4.8f - 4.6f * decay - 3.0f * (m.valueOf(AccentDecay) - 0.5f))
                                                * f);
    };
    constexpr auto level = [](VintageBassline& m, float) {
        m.m_levelTarget = outputLevel(m.valueOf(Level), m.m_waveLevel);
    };
    static constexpr Parameters kList{
        Param(Wave, "Wave", "Waveform", &EffectTypes::biPercent, 0.5f)
            .help("Saw Octaves...Saw ... Square")
            .law([](VintageBassline& m, float x) {
                m.m_waveLevel = waveLevel(x);
                m.m_click = std::exp(-(400.0f + 1200.0f * (1.0f - x) * (1.0f - x)) * m.m_f);
                // The output level contains the saw's level just set, so it has to be derived
                // again after it.
                m.apply(Level);
            })
            .ownCurve("the saw's level 1.5 - x below the middle and 2 - 2 x above (the square at the top), the "
                      "click's decay 400 + 1200 (1 - x)^2 per second; shown as -100 .. 100 %"),
        Param(Sub, "Sub", "Sub-Octave", &EffectTypes::percent, 0.0f)
            .law([](VintageBassline& m, float x) { m.m_subLevel = subLevel(x); })
            .applied([](VintageBassline&, float x) { return 100.0f * subLevel(x) / subLevel(1.0f); }),
        Param(Glide, "Glide", "Glide Time", &s_glide, 0.5f)
            .law([](VintageBassline& m, float x) {
                m.m_glideCoefficient = 1.0f - std::exp(-std::exp(5.5f - 4.0f * x) * m.m_f);
            })
            .applied([](VintageBassline&, float x) {
                // The increment follows with a time constant of e^(4 x - 5.5) s.
                return std::log(100.0f) * std::exp(4.0f * x - 5.5f);
            }),
        Param(Cutoff, "Cutoff", "Cutoff", &s_cutoff, 0.5f)
            .help("Where the filter settles after its envelope, at the default Env Mod (which moves it)")
            .law(tone)
            .applied([](VintageBassline& m, float x) {
                // The low-pass's coefficient is 2 pi f / fs.
                return std::exp((cutoffOffset(m.valueOf(EnvMod), m.valueOf(Invert)) + x) * 6.0f) * 220.0f / 6.2831853f;
            }),
        Param(Reso, "Reso", "Reso", &EffectTypes::percent, 0.5f)
            .law(resonance)
            .ownCurve("the low-pass's damping falls with x along a curve the drive bends (0.02 at the top); shown as "
                      "0 .. 100 %"),
        Param(EnvMod, "EnvMod", "Env Mod", &EffectTypes::percent, 0.5f)
            .law(tone)
            .ownCurve("the filter envelope starts the cutoff 1 + 100 x^4 times higher (or 0.99 x lower inverted) and "
                      "sets it e^(-3 x^2) lower (or higher); shown as 0 .. 100 %"),
        Param(Invert, "Invert", "Env Invert", &EffectTypes::onOff, 0.0f)
            .law(tone)
            .applied([](VintageBassline&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Decay, "Decay", "Decay", &EffectTypes::percent, 0.5f)
            .law(decays)
            .ownCurve("the filter envelope falls with a time constant of e^(4.6 x - 4.8) s (8 ms .. 0.82 s); shown as "
                      "0 .. 100 %"),
        Param(AccentDecay, "AccentDecay", "Accent Decay", &EffectTypes::biPercent, 0.35f)
            .help("Accent to Filt Env Decay")
            .law(decays)
            .ownCurve("an accented note's filter envelope falls e^(3 (x - 0.5)) times slower than Decay sets (4.5 "
                      "times faster .. 4.5 times slower); shown as -100 .. 100 %"),
        Param(AccentLevel, "AccentLevel", "Accent Level", &EffectTypes::percent, 0.5f)
            .help("Accent to Amp Env Level")
            .law([](VintageBassline& m, float x) { m.m_accentLevel = accentLevel(x); })
            .applied([](VintageBassline&, float x) { return 100.0f * accentLevel(x) / accentLevel(1.0f); }),
        Param(Drive, "Drive", "Drive", &EffectTypes::percent, 0.0f)
            .law([](VintageBassline& m, float x) {
                // The damping curve depends on the drive, so the resonance is derived again.
                m.apply(Reso);
                m.m_driveTarget = 8.0f * x * x + 1.0f;
                m.m_clipLimit = x < 0.01f ? 40.0f : 4.0f;
            })
            .ownCurve("the drive's gain 1 + 8 x^2 (+19 dB at the top) into a clip at 4; shown as 0 .. 100 %"),
        Param(DriveType, "DriveType", "Drive Type", &s_driveType, 0.0f)
            .law([](VintageBassline& m, float x) { m.m_bright = x >= 0.5f; })
            .appliedThrough(&s_driveType),
        Param(Level, "Level", "Level", &s_level, 0.7071f).law(level).applied([](VintageBassline& m, float x) {
            // In dB below the top, which the display calls +6 dB.
            return 6.0f + gainInDecibels(outputLevel(x, m.m_waveLevel) / outputLevel(1.0f, m.m_waveLevel));
        }),
    };
    return kList;
}

VintageBassline::VintageBassline(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    m_randomizer = std::make_unique<VintageBasslineRandomizer>(this);
    applyAll();
}

VintageBassline::~VintageBassline() = default;

void VintageBassline::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    DeclaredModule::setParameter(index, value);
    if (m_randomizer)
        m_randomizer->clearStarted();
}

// Silences the voice and starts it from a fixed state. Bend and volume are not reset, so the last
// pitch and controller 7 events stay in force.
bool VintageBassline::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    veskPlugin::vqStreamInfo* stream = getStreamInfo();
    const float rate = stream && stream->getSampleRate() > 0.0f ? stream->getSampleRate() : 44100.0f;
    const int32_t maxBlock = stream && stream->getMaxBlockSize() > 0 ? stream->getMaxBlockSize() : 1536;
    m_f = 1.0f / rate;
    m_notes.count = 0;
    m_retrigger = m_glideFrom = false;
    m_steps.clear();
    m_phase = 0.5f;
    m_threshold = 0.5f;
    m_sub = 0.0f;
    m_edgeDone = false;
    m_targetIncrement = m_increment = 65.406395f * m_f;
    m_y = 0.0f;
    m_filterEnvelope = 0.0f;
    m_filterDecay = &m_decayCoefficient;
    m_s1 = m_s2 = m_s3 = 0.0f;
    m_ampEnvelope = 0.0f;
    m_gain = 0.0f;
    m_dc = 0.0f;
    m_pan = m_panTarget = 0.5f;
    m_ampDecay = std::exp(-0.583f * m_f);
    m_overshootDecay = std::exp(-10.0f * m_f);
    m_dcCoefficient = 440.0f * m_f;
    m_panCoefficient = 200.0f * m_f;
    applyAll();
    // Has to follow applyAll, which derives m_click for the new rate.
    m_gainCoefficient = m_click;
    // The share of the remaining distance that process adds each sample, capped so that a block of
    // up to maxBlock frames cannot overshoot. At 44100 Hz, 1536 frames give 32 * 1536 / 44100 =
    // 1.11 and the cap applies; 512 frames give 0.37 and it does not.
    m_smoothingFraction = 32.0f * m_f * static_cast<float>(maxBlock) > 1.0f ? 1.0f / static_cast<float>(maxBlock)
                                                                            : 32.0f * m_f;
    m_drive = m_driveTarget;
    m_level = m_volume * m_levelTarget;
    m_sinceKeyUp = 100.0f;
    m_displayFrame.store(0, std::memory_order_relaxed);
    return true;
}

const void* VintageBassline::getData(int32_t id, int32_t* length)
{
    int32_t unused = 0;
    if (!length)
        length = &unused;
    *length = 0;
    if (id == vesk::fourCC("rand")) {
        *length = static_cast<int32_t>(sizeof(VintageBasslineRandomizer));
        return m_randomizer.get();
    }
    if (id == vesk::fourCC("CADi")) {
        *length = static_cast<int32_t>(sizeof kDisplayInfo);
        return kDisplayInfo;
    }
    if (id == vesk::fourCC("CADs")) {
        m_displayAnswer = m_displayFrame.load(std::memory_order_relaxed);
        *length = 4;
        return &m_displayAnswer;
    }
    return nullptr;
}

float VintageBassline::targetIncrement(int32_t key, float pitch) const
{
    // Key 69 gives 110 Hz, which the bend factor's default of 0.5 halves to 55 cycles a second.
    // The 8000 Hz cap applies before the bend.
    return std::min(110.0f * std::exp((static_cast<float>(key) + pitch - 69.0f) * kSemitone), 8000.0f) * m_f;
}

void VintageBassline::noteOn(const uint8_t* bytes, bool extended)
{
    const Z6NoteEvent event = readNoteEvent(bytes);
    const float pitch = static_cast<float>(event.transpose) + event.pitchOffset;
    m_notes.push(event);
    m_targetIncrement = targetIncrement(event.key, pitch);
    // The push has already counted this note, so 1 means no other note is held. m_retrigger still
    // holds what the last plain note left and is replaced only further down, so a note's trigger
    // flag acts on the one after it.
    if (m_notes.count == 1 || m_retrigger) {
        // After controller 84 the increment already holds the pitch to glide from and must not
        // jump.
        if (!m_glideFrom)
            m_increment = m_targetIncrement;
        const float brightness = extended ? event.brightness : 1.0f;
        m_filterEnvelope = (extended ? brightness * brightness : 1.0f) * (m_envelopeAmount + 1.0f) * m_cutoff;
        m_ampDecay = std::exp(-0.583f * m_f);
        // The rate meets the default at decay 1, where e^-0.5396 = 0.583 per second, and reaches
        // e^3.96 = 52 per second at 0, a 19 ms time constant.
        if (extended && event.decay < 1.0f)
            m_ampDecay = std::exp(-std::exp(-0.5396f - (event.decay - 1.0f) * 4.5f) * m_f);
        // Points at the member instead of copying it, so a turn of Decay reaches the sounding
        // note.
        m_filterDecay = &m_decayCoefficient;
        m_ampEnvelope = 1.0f;
        const int32_t v = event.velocity;
        if (v < 50) {
            // Soft notes rise more slowly but start from the same envelope: at velocity 10 each
            // step is e^-2.8 = 0.061 of the normal one. The formula meets m_click at 50, and 50 to
            // 100 play alike.
            m_gainCoefficient = 1.0f - std::exp(static_cast<float>(v - 50) * 0.07f) * (1.0f - m_click);
        } else {
            m_gainCoefficient = m_click;
            if (v > 100) {
                m_filterDecay = &m_accentDecayCoefficient;
                // At the default Accent Level the envelope starts at 2.5 and falls to 1 at the
                // overshoot rate before the note's own decay takes over.
                m_ampEnvelope = m_accentLevel + 1.0f;
            }
        }
    }
    if (extended)
        m_panTarget = std::clamp(event.pan, 0.0f, 1.0f);
    else
        m_retrigger = event.trigger != 0;
    m_glideFrom = false;
    m_sinceKeyUp = 0.0f;
}

// When the stack returns a note, the pitch glides to it without restarting the envelopes.
// Otherwise envelope and gain both fall at the click rate; a soft note's slow gain coefficient is
// replaced because it would drag out the end.
void VintageBassline::releaseKey(uint8_t key)
{
    if (const Z6NoteEvent* now = m_notes.release(key)) {
        const float pitch = static_cast<float>(now->transpose) + now->pitchOffset;
        m_targetIncrement = targetIncrement(now->key, pitch);
        return;
    }
    m_ampDecay = m_click;
    m_gainCoefficient = m_click;
}

bool VintageBassline::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes || bytes[0] < 0x10 || bytes[0] > 0xBF)
        return false;
    // Comes first because a note start reads the derived cutoff, envelope amount and accent level,
    // which must include earlier parameter changes.
    applyPending();
    const uint8_t kind = bytes[0] & 0xF0;
    switch (kind) {
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn:
    case EventKind::MidiNoteOn: {
        const bool extended = kind == EventKind::ExtendedNoteOn;
        const uint8_t key = bytes[1], velocity = bytes[2];
        if (extended) {
            if (eventFloat(bytes, 44) < -0.02f)
                return false;
            if (velocity == 1 && bytes[16]) {
                releaseKey(key);
                return true;
            }
        }
        if (velocity == 0 || key <= 1) {
            releaseKey(key);
            return true;
        }
        noteOn(bytes, extended);
        return true;
    }
    case EventKind::MidiNoteOff: releaseKey(bytes[1]); return true;
    case EventKind::Pitch: {
        m_bend = 0.5f * std::exp(bendSemitones(readPitchEvent(bytes)) * kSemitone);
        return true;
    }
    case EventKind::MidiController: {
        const uint8_t value = bytes[2];
        switch (bytes[1]) {
        case 7: {
            const float v = static_cast<float>(value) / 127.0f;
            m_volume = v * v;
            break;
        }
        case 84:
            // Setting both increments moves a sounding voice at once; the flag lets the next note
            // glide from this key.
            m_targetIncrement = m_increment = targetIncrement(value, 0.0f);
            m_glideFrom = true;
            break;
        case 120:
        case 123:
            // With the count at zero no earlier key is left to return to; 0xFF lies above the MIDI
            // keys 0..127.
            m_notes.count = 0;
            releaseKey(0xFF);
            break;
        default: break;
        }
        return true;
    }
    default: return false;
    }
}

void VintageBassline::updateDisplay()
{
    int32_t frame = 0;
    if (m_sinceKeyUp < 0.5f) {
        const float inc = std::min(m_increment * m_bend, kMaximumIncrement);
        float b = inc > 0.0f ? 1.0f - m_filterEnvelope / inc * 0.0025f : 0.0f;
        b = b > 0.0f ? std::min(b, 1.0f) : 0.0f; // a NaN shows the first frame
        const float wave = unitValue(getParameter(Wave));
        // Each of three waveform groups has 16 frames: Wave 0.5 with b = 0.5 gives 8 + 1 + 16 =
        // 25.
        frame = static_cast<int32_t>(15.0f * b + 0.5f) + 1 + (wave > 0.33f ? 16 : 0) + (wave > 0.66f ? 16 : 0);
    }
    m_displayFrame.store(frame, std::memory_order_relaxed);
}

void VintageBassline::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    const float f = m_f;
    const float levelTarget = m_volume * m_levelTarget;
    // Both terms count: a new note has a full envelope but hardly any gain, while a released one
    // keeps gain after its envelope has gone. An idle voice leaves the outputs and the silence
    // flag untouched.
    if (m_ampEnvelope + m_gain < 0.000001f) {
        m_drive = m_driveTarget;
        m_level = levelTarget;
        m_sinceKeyUp += static_cast<float>(frames) * f;
        updateDisplay();
        return;
    }
    float driveStep = (m_driveTarget - m_drive) * m_smoothingFraction;
    if (std::fabs(m_driveTarget - m_drive) < 1e-8f)
        driveStep = 0.0f;
    float levelStep = (levelTarget - m_level) * m_smoothingFraction;
    if (std::fabs(levelTarget - m_level) < 1e-8f)
        levelStep = 0.0f;

    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    const float L = m_waveLevel;
    const float k = m_clipLimit;
    // The filter recursion below is stable while g^2 + 2 g R < 4, and this ceiling keeps to it: R
    // = 0.39 gives g0 = 1.638 and 2.68 + 1.28 = 3.96. Raising either constant can make the filter
    // run away.
    const float g0 = 1.95f - 0.8f * m_resonance;
    const float R = m_resonance;
    for (int32_t n = 0; n < frames; ++n) {
        // Oscillator.
        m_increment += (m_targetIncrement - m_increment) * m_glideCoefficient;
        const float inc = std::min(m_increment * m_bend, kMaximumIncrement);
        m_phase -= inc;
        // The phase falls from 1 to 0. Over a cycle the ramp loses L, this middle edge adds L - 1
        // and the wrap adds 1, so the sum returns to its start. The second argument is the time
        // since the edge in samples: phase 0.49 after an increment of 0.02 is half a sample past
        // 0.5.
        if (!m_edgeDone && m_phase <= m_threshold) {
            addBandLimitedStep(m_steps, (m_threshold - m_phase) / inc, L - 1.0f);
            m_edgeDone = true;
        } else if (m_phase < 0.0f) {
            addBandLimitedStep(m_steps, -m_phase / inc, m_sub + 1.0f);
            // The sub changes sign at each wrap and so runs at half the frequency; at a level s
            // the wraps step by 1 + s and 1 - s in turn. A changed level enters only here, at an
            // edge.
            m_sub = m_sub > 0.0f ? -m_sub : m_subLevel;
            m_phase += 1.0f;
            if (L != 1.0f)
                m_edgeDone = false;
            m_threshold = L < 1.0f ? 0.5f - 0.1f * L * L : 0.5f;
        }
        const float x = m_steps.take();
        const float previous = m_y;
        // Integrates the steps minus the ramp; the leak of 440 per second draws the sum back
        // towards zero, so offsets cannot build up.
        m_y = x - inc * L - previous * m_dcCoefficient + previous;

        // Filter and its envelope.
        m_filterEnvelope += (m_cutoff - m_filterEnvelope) * *m_filterDecay;
        const float in = m_y + previous;
        const float g = std::min(g0, m_filterEnvelope);
        m_s1 = ((in - m_s1) * R + in - m_s2) * g + m_s1;
        // Uses the m_s1 just updated; the stability limit depends on this order.
        m_s2 = m_s1 * g + m_s2;
        // A third pole at twice the coefficient; above 0.5 that would exceed 1, so it simply
        // follows m_s2.
        m_s3 += (m_s2 - m_s3) * (g >= 0.5f ? 1.0f : 2.0f * g);

        // Amplitude.
        m_gain = m_ampEnvelope + (m_gain - m_ampEnvelope) * m_gainCoefficient;
        const float v = m_gain * m_s3;
        m_ampEnvelope *= m_ampEnvelope > 1.0f ? m_overshootDecay : m_ampDecay;

        // Drive.
        float out;
        if (m_bright) {
            const float t = m_drive * m_s1;
            // Adds only what the clip cuts off, so nothing changes while t stays within k; t = 6
            // at a limit of 4 contributes -2 times the gain.
            out = 2.0f * v + m_gain * (std::clamp(t, -k, k) - t);
        } else {
            const float t = m_drive * v;
            out = 0.67f * (v + 2.0f * std::clamp(t, -k, k));
        }
        m_drive += driveStep;

        // Level, DC and pan.
        const float z = m_level * out + 1e-8f - m_dc;
        m_dc += z * m_dcCoefficient;
        m_level += levelStep;
        m_pan += (m_panTarget - m_pan) * m_panCoefficient;
        // m_pan is the left share, so 1 is hard left and 0.5 gives each side half.
        left[n] += m_pan * z;
        right[n] += (1.0f - m_pan) * z;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    if (m_notes.count > 0)
        m_sinceKeyUp = 0.0f;
    else
        m_sinceKeyUp += static_cast<float>(frames) * f;
    updateDisplay();
}

} // namespace Vesk::Z6
