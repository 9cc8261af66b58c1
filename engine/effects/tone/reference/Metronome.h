#pragma once
// The metronome ("Metronome"): decaying square-wave clicks locked to the host's song
// position, added to the module's outputs or to an output bus of the engine. A click sounds
// on every quarter note (on every eighth in bars with an odd number of eighths); the first
// of a bar is louder and higher by "Accent Level" and "Accent Pitch". The owner of the
// patch hears 'play' with the on byte whenever "On" changes.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives at the
// start of its next block. The 'play' notice is sent from the audio thread.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class Z6StreamManager;

class Metronome : public DeclaredModule<Metronome, Z6Effect> {
public:
    enum Parameter : int32_t { On = 0, Level, Decay, Pitch, Accent, AccentPitch, OutputBus, kParameterCount };

    Metronome(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float halfPeriod() const { return m_halfPeriod; }
    float accentHalfPeriod() const { return m_accentHalfPeriod; }

private:
    void render(float* left, float* right, int32_t frames);

    vqDSP_Parent* m_patchOwner = nullptr;
    Z6StreamManager* m_streams = nullptr;
    bool m_on = false, m_announced = false;
    float m_level = 0.0f, m_decay = 0.0f;
    float m_halfPeriod = 44.1f, m_accentHalfPeriod = 44.1f, m_accent = 0.0f;
    int32_t m_bus = 0;
    float m_amplitude = 0.0f, m_clickHalfPeriod = 44.1f, m_countdown = 0.0f;
};

} // namespace Vesk::Z6
