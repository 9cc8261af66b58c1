#include "engine/midi/notes/SustainResonance.h"

#include "engine/core/modules/NoteEvent.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeExp kLevelTime("%.01f", "dB/sec", 0.01f, 100.0f);
const vqParameterTypeExp kVelocityTime("%.01f", "/sec", 0.01f, 100.0f);
const vqParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);

const vqParameterInfo kSustainParameters[] = {
    {SustainResonance::TimeToLevel, "TimeToLevel", 0, 0.5f, "Time To Level", &kLevelTime, nullptr, 0, nullptr},
    {SustainResonance::TimeToVelocity, "TimeToVelocity", 0, 0.5f, "Time To Velocity", &kVelocityTime, nullptr, 0,
     nullptr},
    {SustainResonance::TimeKeytrack, "TimeKeytrack", 0, 0.5f, "Time Keytrack", &kPercent, nullptr, 0, nullptr},
    {SustainResonance::SlowDelay, "SlowDelay", 0, 0.5f, "Slow Delay", &kPercent, nullptr, 0, nullptr},
    {SustainResonance::SlowDecay, "SlowDecay", 0, 0.5f, "Slow Decay", &kPercent, nullptr, 0, nullptr},
};

} // namespace

SustainResonance::SustainResonance(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6MidiPart(parent, streamInfo)
{
    setupParameters(kSustainParameters, ParamCount, ParamCount);
    for (int32_t i = 0; i < ParamCount; ++i)
        derive(i);
}

vqDSP* SustainResonance::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new SustainResonance(parent, streamInfo);
}

void SustainResonance::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_changes.mark(index);
}

void SustainResonance::takeParameters()
{
    m_changes.take([this](int32_t i) { derive(i); });
}

void SustainResonance::derive(int32_t index)
{
    if (index < 0 || index >= ParamCount)
        return;
    const float value = getParameter(index);
    switch (index) {
    case TimeToLevel: m_levelRate = -std::exp(9.22f * value - 6.78f); break;
    case TimeToVelocity: m_velocityRate = -std::exp(9.22f * value - 4.61f); break;
    case TimeKeytrack: m_keyTracking = value * 0.05775f; break;
    case SlowDelay: m_slowDelay = 10.0f * value * value; break;
    case SlowDecay: m_slowDecay = value * value; break;
    default: break;
    }
}

bool SustainResonance::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_changes.clear();
    for (int32_t i = 0; i < ParamCount; ++i)
        derive(i);
    m_held.allNotesOff();
    m_pedal = false;
    m_counter = 0;
    veskPlugin::vqStreamInfo* s = getStreamInfo();
    const float rate = s ? s->getSampleRate() : 0.0f;
    m_secondsPerSample = rate > 0.0f ? 1.0f / rate : 1.0f / 44100.0f;
    return true;
}

void SustainResonance::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    takeParameters();
    m_counter += static_cast<uint32_t>(frames > 0 ? frames : 0);
    Z6MidiPart::process(inputs, outputs, frames, flags, offset);
}

bool SustainResonance::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    takeParameters();
    const uint8_t kind = bytes[0] & 0xF0;
    if (kind == EventKind::NoteOn || kind == EventKind::ExtendedNoteOn) {
        Z6NoteEvent e;
        std::memcpy(e.bytes(), bytes, 32);
        const uint8_t key = e.key & 0x7F;
        m_held.noteOn(key);
        m_keys[key] = {m_counter, e.velocity, e.transpose, e.pitchOffset, e.gain};
        if (m_pedal)
            Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
        return true;
    }
    if (kind == 0x80 || kind == 0x90) {
        m_held.noteOff(bytes[1]);
        return true;
    }
    if (kind == 0xB0 && bytes[1] == 64 && (bytes[2] > 63) != m_pedal) {
        m_pedal = !m_pedal;
        if (!m_pedal) {
            const uint8_t allOff[3] = {0xB0, 123, 0};
            Z6MidiPart::handleMidiEvent(allOff, offset, false);
        } else {
            const int32_t count = m_held.count;
            for (int32_t i = 0; i < count; ++i) {
                const uint8_t k = m_held.keys[i];
                const KeyRecord& r = m_keys[k];
                const uint32_t elapsed = m_counter - r.time;
                float t = std::exp((static_cast<float>(k) - 60.0f) * m_keyTracking) * m_secondsPerSample
                          * static_cast<float>(elapsed);
                const float v = m_velocityRate * t + static_cast<float>(r.velocity);
                if (!(v >= 1.0f))
                    continue; // decayed away (or no number)
                const int32_t velocity = v > 127.0f ? 127 : static_cast<int32_t>(v);
                if (t > m_slowDelay)
                    t = (t - m_slowDelay) * m_slowDecay + m_slowDelay;
                Z6NoteEvent e = Z6NoteEvent::noteOn(k, static_cast<uint8_t>(velocity), r.transpose,
                                                    std::exp(m_levelRate * t) * r.gain);
                e.pitchOffset = r.fineTune;
                Z6MidiPart::handleMidiEvent(e.bytes(), offset, false);
            }
        }
    } else if (kind == 0xB0 && (bytes[1] == 120 || bytes[1] == 123)) {
        m_held.allNotesOff();
    }
    Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    return true;
}

} // namespace Vesk::Z6
