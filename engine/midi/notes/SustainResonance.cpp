/*
 * Strikes resonance notes for the keys held when the sustain pedal goes down. Each note-on is
 * recorded per key with its sample time whether the pedal is up or down, but passes on only while
 * it is down. A pedal press walks the held keys, works out from each record how far velocity and
 * level have fallen, and sends a new note. Ages come from m_counter, which process advances block
 * by block.
 */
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
// The age (seconds at middle C, key-tracked) after which the decay slows: 10 x^2.
const vqParameterTypeSquared kSlowDelay("%.2f", "s", 0.0f, 10.0f);

// What a second of holding adds to the natural log of the level and to the velocity (both
// fall).
float levelRate(float x) { return -std::exp(9.22f * x - 6.78f); }
float velocityRate(float x) { return -std::exp(9.22f * x - 4.61f); }
// How the times scale with the key: e^((key - 60) k) for k = 0.05775 x.
float keyTracking(float x) { return x * 0.05775f; }

} // namespace

const SustainResonance::Parameters& SustainResonance::parameters()
{
    using S = SustainResonance;
    // Each law derives the member the audio code reads, and applied reports the same quantity in
    // the shown unit, so the two must change together. TimeToLevel at 0.5 gives -0.114 a second,
    // shown as 0.99 dB/sec.
    static constexpr Parameters kList{
        Param(TimeToLevel, "TimeToLevel", "Time To Level", &kLevelTime, 0.5f)
            .law([](S& m, float x) { m.m_levelRate = levelRate(x); })
            .unclamped()
            .applied([](S&, float x) { return -gainInDecibels(std::exp(levelRate(x))); }),
        Param(TimeToVelocity, "TimeToVelocity", "Time To Velocity", &kVelocityTime, 0.5f)
            .law([](S& m, float x) { m.m_velocityRate = velocityRate(x); })
            .unclamped()
            .applied([](S&, float x) { return -velocityRate(x); }),
        Param(TimeKeytrack, "TimeKeytrack", "Time Keytrack", &kPercent, 0.5f)
            .law([](S& m, float x) { m.m_keyTracking = keyTracking(x); })
            .unclamped()
            // In octaves of time per octave of key: 100 % doubles the times an octave up.
            .applied([](S&, float x) { return 100.0f * 12.0f * keyTracking(x) / std::log(2.0f); }),
        Param(SlowDelay, "SlowDelay", "Slow Delay", &kSlowDelay, 0.5f)
            .law([](S& m, float x) { m.m_slowDelay = 10.0f * x * x; })
            .unclamped()
            .applied([](S&, float x) { return 10.0f * x * x; }),
        Param(SlowDecay, "SlowDecay", "Slow Decay", &kPercent, 0.5f)
            .law([](S& m, float x) { m.m_slowDecay = x * x; })
            .unclamped()
            .ownCurve("a taper of the shown share: the decay after the slow delay runs at x^2 of the first's speed, "
                      "25 % where it shows 50 %"),
    };
    return kList;
}

SustainResonance::SustainResonance(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    applyAll();
}

bool SustainResonance::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    applyAll();
    // Recorded key times mean something only against the counter they were taken from, so the held
    // keys go when the counter restarts.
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
    applyPending();
    m_counter += static_cast<uint32_t>(frames > 0 ? frames : 0);
    Z6MidiPart::process(inputs, outputs, frames, flags, offset);
}

bool SustainResonance::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    applyPending();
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
    // A key release is not passed on: notes already sent are ended by the all-notes-off when the
    // pedal comes up.
    if (kind == 0x80 || kind == 0x90) {
        m_held.noteOff(bytes[1]);
        return true;
    }
    // Only a change of state counts, with 64 and above as down, so a continuous pedal moving from
    // 80 to 100 strikes nothing again.
    if (kind == 0xB0 && bytes[1] == 64 && (bytes[2] > 63) != m_pedal) {
        m_pedal = !m_pedal;
        if (!m_pedal) {
            const uint8_t allOff[3] = {0xB0, 123, 0};
            // Goes straight to the base, so m_held keeps the keys still down and the next press
            // can strike them again.
            Z6MidiPart::handleMidiEvent(allOff, offset, false);
        } else {
            const int32_t count = m_held.count;
            for (int32_t i = 0; i < count; ++i) {
                const uint8_t k = m_held.keys[i];
                const KeyRecord& r = m_keys[k];
                // Unsigned subtraction stays right when the counter wraps: 10 - 4294967286 gives
                // 20.
                const uint32_t elapsed = m_counter - r.time;
                // The age in seconds, stretched by key: with full tracking, key 72 held for 2 s
                // counts as 4 s, and key 48 as 1 s.
                float t = std::exp((static_cast<float>(k) - 60.0f) * m_keyTracking) * m_secondsPerSample
                          * static_cast<float>(elapsed);
                const float v = m_velocityRate * t + static_cast<float>(r.velocity);
                if (!(v >= 1.0f))
                    continue; // decayed away (or no number)
                const int32_t velocity = v > 127.0f ? 127 : static_cast<int32_t>(v);
                // Comes after the velocity, which therefore keeps falling at the first speed. With
                // 2.5 s and 0.25, t = 6.5 becomes 4 x 0.25 + 2.5 = 3.5, so the level slows without
                // a jump.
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
