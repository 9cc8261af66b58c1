#pragma once
// Rhythmic ducking ("Pumper"): a trigger starts a gain envelope on both channels (an attack
// down to a floor, a hold, and a shaped release back to full gain). Triggers come from the
// song grid (at a note division, shifted by milliseconds), from note-ons sent to the
// module, or from the manual-trigger parameter. An editor reads the time since the last
// trigger and a counter that moves whenever the envelope's shape changes.
//
// The grid is computed from the host tempo through the clamped module tempo: a host tempo
// of 0 never turns into an infinite number of samples per beat.
//
// Threads: setParameter stores and marks on any thread (a manual trigger is an atomic flag
// and the parameter reads 0 again at once); the audio thread applies the marked values at
// its next block and takes MIDI and transport notices. The display values are atomics.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class Pumper : public DeclaredModule<Pumper, Z6Effect> {
public:
    enum Parameter : int32_t {
        Depth = 0,
        AttackTime,
        HoldTime,
        ReleaseTime,
        ReleaseShape,
        AutoOn,
        Shift,
        Speed,
        Trigger,
        kParameterCount
    };
    static constexpr int32_t kChangeId = 10;
    static constexpr int32_t kChangeTag = 0x63686764; // 'chgd'
    static constexpr int32_t kSinceId = 11;
    static constexpr int32_t kSinceTag = 0x63727073; // 'crps'

    Pumper(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // A manual trigger fires once and reads 0 again; every other value is marked.
    void setParameter(int32_t index, float value) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // Note-ons (engine note events or MIDI) with a velocity fire a trigger.
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    const void* getData(int32_t id, int32_t* length) override;

private:
    enum Stage : int32_t { Attack = 0, Hold, Release, Idle };

    void fire();
    int32_t nextGridTrigger(int32_t offset);
    void changed();

    std::atomic<bool> m_manual{false};
    std::atomic<int32_t> m_changes{0};
    std::atomic<float> m_secondsSince{0.0f};
    int32_t m_changeAnswer = 0;
    float m_sinceAnswer = 0.0f;
    double m_samplesPerBeat = 22050.0;
    float m_floor = 0.04f;
    float m_rate[4] = {};
    float m_power = 1.0f;
    bool m_auto = true;
    double m_triggersPerBeat = 1.0;
    float m_shiftMs = 0.0f;
    int32_t m_stage = Idle;
    float m_progress = 0.0f;
    float m_start = 0.04f, m_span = 0.96f, m_gain = 1.0f, m_curve = 1.0f;
    float m_before = 0.01f, m_after = 0.01f, m_fraction = 1.0f; // release points B, A and w
    int64_t m_countdown = -1;
    int64_t m_samplesSince = 10000000;
};

} // namespace Vesk::Z6
