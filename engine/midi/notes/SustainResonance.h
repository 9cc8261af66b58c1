#pragma once
// Notes for a resonance sound under the sustain pedal. While the pedal is down new notes
// pass on; when it goes down, every key held at that moment is struck again with a velocity
// and level that decayed with the time since the key went down; when it comes up,
// everything is silenced.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives its
// settings when it next handles an event or a block.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/Z6MidiPart.h"

namespace Vesk::Z6 {

class SustainResonance : public DeclaredModule<SustainResonance, Z6MidiPart> {
public:
    enum Parameter : int32_t { TimeToLevel, TimeToVelocity, TimeKeytrack, SlowDelay, SlowDecay, ParamCount };
    static constexpr int32_t kParameterCount = ParamCount;

    SustainResonance(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    struct KeyRecord {
        uint32_t time = 0; // the sample counter when the key went down
        int32_t velocity = 0;
        int32_t transpose = 0;
        float fineTune = 0.0f;
        float gain = 1.0f;
    };

    HeldNotes m_held;
    KeyRecord m_keys[128];
    uint32_t m_counter = 0;
    float m_secondsPerSample = 1.0f / 44100.0f;
    bool m_pedal = false;
    float m_levelRate = 0.0f;
    float m_velocityRate = 0.0f;
    float m_keyTracking = 0.0f;
    float m_slowDelay = 0.0f;
    float m_slowDecay = 0.0f;
};

} // namespace Vesk::Z6
