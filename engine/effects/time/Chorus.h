#pragma once
// The engine's plain stereo chorus ("Chorus"): the mono sum of both inputs goes into one
// 50 ms line; two taps, one per output channel, are swept by one LFO, the right tap's
// phase offset from the left one's. The taps are fed back and added to the dry signal.
// The glide of its settings, its silence rule, its tap-pair read and its emphasis smoother
// are shared by the engine's other modulation effects (ModulationShared.h).
//
// Threads: setParameter from any thread stores and marks; the audio thread applies the marked
// values at the start of its next block. getData('lfo ') answers from an atomic the audio
// thread writes.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class Chorus : public DeclaredModule<Chorus, Z6Effect> {
public:
    enum Parameter : int32_t { Rate = 0, Depth, PreDelay, Feedback, LfoWave, LfoPhase, Mix, kParameterCount };
    static constexpr int32_t kLfoTag = 0x6C666F20; // 'lfo '

    Chorus(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    const void* getData(int32_t id, int32_t* length) override;

private:
    enum Glide { GDry, GWet, GDepth, GPreDelay, GFeedback, GOffset, kGlides };

    FloatBuffer m_line;
    int32_t m_length = 0; // N
    int32_t m_write = 0;
    float m_phase = 0.0f;     // 0..2, two units a cycle
    float m_increment = 0.0f; // phase units per sample
    int32_t m_wave = 1;       // 0 triangle, 1 smoothstep
    float m_target[kGlides] = {};
    float m_value[kGlides] = {};
    float m_smooth[2] = {};
    bool m_dirty = true;
    std::atomic<float> m_leftPhase{0.0f};
    float m_lfoAnswer = 0.0f;
};

} // namespace Vesk::Z6
