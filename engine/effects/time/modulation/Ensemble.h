#pragma once
// A three-voice ensemble chorus ("Ensemble"): both inputs, summed, feed one 50 ms line that
// three voices read. Each voice's delay follows a slow bipolar sweep of one LFO at its own
// phase plus a sine shimmer at 5, 6 and 7 times the LFO rate. All voices go to both
// outputs, the difference of the first two adds width, and a fixed part of their sum is fed
// back. Voice delays are set every 64 samples and approached linearly in between.
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the marked
// values at the start of its next block.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class Ensemble : public DeclaredModule<Ensemble, Z6Effect> {
public:
    enum Parameter : int32_t { Rate = 0, Depth, Delay, Shimmer, Width, Mix, kParameterCount };

    Ensemble(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    struct Voice {
        int32_t index = 100;
        float fraction = 0.0f;
        float slope = 0.0f;
    };
    enum Glide { GWidth, GDry, GWet, kGlides };

    void control();

    FloatBuffer m_line;
    int32_t m_length = 0;
    int32_t m_write = 0;
    Voice m_voices[3];
    float m_phase = 0.0f, m_increment = 0.0f;
    int32_t m_countdown = 1;
    float m_depthTarget = 0, m_depth = 0, m_delayTarget = 0, m_delay = 0, m_shimmerTarget = 0, m_shimmer = 0;
    float m_target[kGlides] = {};
    float m_value[kGlides] = {};
    bool m_dirty = true;
};

} // namespace Vesk::Z6
