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

const vqParameterTypeExp s_glide(nullptr, "s", 0.01f, 2.0f);
const vqParameterTypeExp s_cutoff(nullptr, "Hz", 20.0f, 20000.0f);
const vqParameterTypeString s_driveType("Full|Bright");
const vqParameterTypedB s_level("%+.1f", "dB", -100.0f, 6.0f, "-Inf");

const vqParameterInfo kParameters[] = {
    {0, "Wave", 0, 0.5f, "Waveform", &EffectTypes::biPercent, "Saw Octaves...Saw ... Square", 0, nullptr},
    {1, "Sub", 0, 0.0f, "Sub-Octave", &EffectTypes::percent, nullptr, 0, nullptr},
    {2, "Glide", 0, 0.5f, "Glide Time", &s_glide, nullptr, 0, nullptr},
    {3, "Cutoff", 0, 0.5f, "Cutoff", &s_cutoff, nullptr, 0, nullptr},
    {4, "Reso", 0, 0.5f, "Reso", &EffectTypes::percent, nullptr, 0, nullptr},
    {5, "EnvMod", 0, 0.5f, "Env Mod", &EffectTypes::percent, nullptr, 0, nullptr},
    {6, "Invert", 0, 0.0f, "Env Invert", &EffectTypes::onOff, nullptr, 0, nullptr},
    {7, "Decay", 0, 0.5f, "Decay", &EffectTypes::percent, nullptr, 0, nullptr},
    {8, "AccentDecay", 0, 0.35f, "Accent Decay", &EffectTypes::biPercent, "Accent to Filt Env Decay", 0, nullptr},
    {9, "AccentLevel", 0, 0.5f, "Accent Level", &EffectTypes::percent, "Accent to Amp Env Level", 0, nullptr},
    {10, "Drive", 0, 0.0f, "Drive", &EffectTypes::percent, nullptr, 0, nullptr},
    {11, "DriveType", 0, 0.0f, "Drive Type", &s_driveType, nullptr, 0, nullptr},
    {12, "Level", 0, 0.7071f, "Level", &s_level, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == VintageBassline::kParameterCount);

constexpr float kSemitone = 0.057762265f;
// The oscillator's phase falls by at most this much a sample, so one wrap a sample keeps it
// inside 0..1 whatever bend and offset the pitch events bring.
constexpr float kMaximumIncrement = 0.45f;
const int32_t kDisplayInfo[5] = {1, 1, 1, 1, 4};

} // namespace

VintageBassline::VintageBassline(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : vqDSP(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
    m_randomizer = std::make_unique<VintageBasslineRandomizer>(this);
    derive();
}

VintageBassline::~VintageBassline() = default;

vqDSP* VintageBassline::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new VintageBassline(parent, streamInfo);
}

void VintageBassline::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
    if (m_randomizer)
        m_randomizer->clearStarted();
}

void VintageBassline::takePending()
{
    if (m_pending.take([](int32_t) {}))
        derive();
}

void VintageBassline::derive()
{
    const float f = m_f;
    auto p = [this](int32_t i) { return unitValue(getParameter(i)); };
    const float wave = p(Wave), reso = p(Reso), envMod = p(EnvMod), decay = p(Decay), drive = p(Drive);
    const bool invert = p(Invert) >= 0.5f;
    m_waveLevel = wave >= 0.5f ? 2.0f - 2.0f * wave : 1.5f - wave;
    m_click = std::exp(-(400.0f + 1200.0f * (1.0f - wave) * (1.0f - wave)) * f);
    m_subLevel = 0.71f * p(Sub);
    m_glideCoefficient = 1.0f - std::exp(-std::exp(5.5f - 4.0f * p(Glide)) * f);
    const float s = invert ? 0.5f : -0.5f;
    m_cutoff = std::exp((envMod * envMod * s + p(Cutoff)) * 6.0f) * 220.0f * f;
    const float b = (1.48f - 0.296f * drive) * reso;
    m_resonance = 1.48f - b - (1.0f - (1.0f - 0.2f * drive) * reso) * b + 0.02f;
    m_envelopeAmount = invert ? -0.99f * envMod : 100.0f * envMod * envMod * envMod * envMod;
    m_decayCoefficient = 1.0f - std::exp(-std::exp(4.8f - 4.6f * decay) * f);
    m_accentDecayCoefficient = 1.0f - std::exp(-std::exp(4.8f - 4.6f * decay - 3.0f * (p(AccentDecay) - 0.5f)) * f);
    m_accentLevel = 3.0f * p(AccentLevel);
    m_driveTarget = 8.0f * drive * drive + 1.0f;
    m_clipLimit = drive < 0.01f ? 40.0f : 4.0f;
    m_bright = p(DriveType) >= 0.5f;
    const float level = p(Level);
    m_levelTarget = 0.015f * level * level * m_waveLevel + 0.06f * level * level;
}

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
    m_pending.clear();
    derive();
    m_gainCoefficient = m_click;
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
    return std::min(110.0f * std::exp((static_cast<float>(key) + pitch - 69.0f) * kSemitone), 8000.0f) * m_f;
}

void VintageBassline::noteOn(const uint8_t* bytes, bool extended)
{
    const Z6NoteEvent event = readNoteEvent(bytes);
    const float pitch = static_cast<float>(event.transpose) + event.pitchOffset;
    m_notes.push(event);
    m_targetIncrement = targetIncrement(event.key, pitch);
    if (m_notes.count == 1 || m_retrigger) {
        if (!m_glideFrom)
            m_increment = m_targetIncrement;
        const float brightness = extended ? event.brightness : 1.0f;
        m_filterEnvelope = (extended ? brightness * brightness : 1.0f) * (m_envelopeAmount + 1.0f) * m_cutoff;
        m_ampDecay = std::exp(-0.583f * m_f);
        if (extended && event.decay < 1.0f)
            m_ampDecay = std::exp(-std::exp(-0.5396f - (event.decay - 1.0f) * 4.5f) * m_f);
        m_filterDecay = &m_decayCoefficient;
        m_ampEnvelope = 1.0f;
        const int32_t v = event.velocity;
        if (v < 50) {
            m_gainCoefficient = 1.0f - std::exp(static_cast<float>(v - 50) * 0.07f) * (1.0f - m_click);
        } else {
            m_gainCoefficient = m_click;
            if (v > 100) {
                m_filterDecay = &m_accentDecayCoefficient;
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
    takePending();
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
            m_targetIncrement = m_increment = targetIncrement(value, 0.0f);
            m_glideFrom = true;
            break;
        case 120:
        case 123:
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
        frame = static_cast<int32_t>(15.0f * b + 0.5f) + 1 + (wave > 0.33f ? 16 : 0) + (wave > 0.66f ? 16 : 0);
    }
    m_displayFrame.store(frame, std::memory_order_relaxed);
}

void VintageBassline::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    takePending();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    const float f = m_f;
    const float levelTarget = m_volume * m_levelTarget;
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
    const float g0 = 1.95f - 0.8f * m_resonance;
    const float R = m_resonance;
    for (int32_t n = 0; n < frames; ++n) {
        // Oscillator.
        m_increment += (m_targetIncrement - m_increment) * m_glideCoefficient;
        const float inc = std::min(m_increment * m_bend, kMaximumIncrement);
        m_phase -= inc;
        if (!m_edgeDone && m_phase <= m_threshold) {
            addBandLimitedStep(m_steps, (m_threshold - m_phase) / inc, L - 1.0f);
            m_edgeDone = true;
        } else if (m_phase < 0.0f) {
            addBandLimitedStep(m_steps, -m_phase / inc, m_sub + 1.0f);
            m_sub = m_sub > 0.0f ? -m_sub : m_subLevel;
            m_phase += 1.0f;
            if (L != 1.0f)
                m_edgeDone = false;
            m_threshold = L < 1.0f ? 0.5f - 0.1f * L * L : 0.5f;
        }
        const float x = m_steps.take();
        const float previous = m_y;
        m_y = x - inc * L - previous * m_dcCoefficient + previous;

        // Filter and its envelope.
        m_filterEnvelope += (m_cutoff - m_filterEnvelope) * *m_filterDecay;
        const float in = m_y + previous;
        const float g = std::min(g0, m_filterEnvelope);
        m_s1 = ((in - m_s1) * R + in - m_s2) * g + m_s1;
        m_s2 = m_s1 * g + m_s2;
        m_s3 += (m_s2 - m_s3) * (g >= 0.5f ? 1.0f : 2.0f * g);

        // Amplitude.
        m_gain = m_ampEnvelope + (m_gain - m_ampEnvelope) * m_gainCoefficient;
        const float v = m_gain * m_s3;
        m_ampEnvelope *= m_ampEnvelope > 1.0f ? m_overshootDecay : m_ampDecay;

        // Drive.
        float out;
        if (m_bright) {
            const float t = m_drive * m_s1;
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
