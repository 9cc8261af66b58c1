#pragma once
// A stereo chorus with 3, 4 or 6 voices ("MultiChorus"). Each input channel is split by a
// low cut: the part below stays dry at full level, the part above feeds a delay line of its
// own channel. Up to six read pointers move through the two lines, each steered by one LFO
// at its own phase; their sum is mixed back with a stereo-width control. No feedback.
// Triangle with 6 voices runs a cascade: the right line is fed from voices of the left one.
// Voice delays are set every 32 samples; in between each voice moves linearly, and a delay
// grows by at most one sample a frame, so the pitch never runs backwards.
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the marked
// values at the start of its next block.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class MultiChorus : public DeclaredModule<MultiChorus, Z6Effect> {
public:
    enum Parameter : int32_t { Rate = 0, Depth, PreDelay, Width, LowCut, Mode, LfoWave, Mix, kParameterCount };

    MultiChorus(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    struct Voice {
        int32_t index = 100;
        float fraction = 0.0f;
        float slope = -1.0f;
    };
    enum Glide { GFade, GWidth, GDry, GWet, kGlides };

    void control(bool cascade);
    float read(Voice& v, const float* line);
    void wrap();

    FloatBuffer m_lines[2];
    int32_t m_length = 0; // N: the lines hold N + 1 samples
    int32_t m_write = 0;
    Voice m_voices[6];
    float m_phase = 0.0f, m_increment = 0.0f;
    int32_t m_countdown = 1;
    int32_t m_modeTarget = 1, m_mode = 1, m_waveTarget = 1, m_wave = 1;
    float m_voiceOffset = 0.4f, m_pairGain = 1.0f;
    float m_depthTarget = 0, m_depth = 0, m_preTarget = 0, m_pre = 0, m_cutTarget = 0, m_cut = 0;
    float m_target[kGlides] = {};
    float m_value[kGlides] = {};
    float m_split[2][2] = {}; // per channel: band state, low state
    float m_emphasis[2] = {};
    bool m_dirty = true;
};

} // namespace Vesk::Z6
