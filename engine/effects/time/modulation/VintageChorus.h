#pragma once
// A vintage-style chorus ("VintageChorus"): both inputs, summed, pass a fourth-order
// low-pass write path into one 12 ms line; a single tap swept by a smoothed triangle LFO is
// read back with cubic interpolation, its level following the delay slightly. Below the
// middle the one mix control blends the chorus into both channels; above it, it spreads
// them: more dry on the left, more chorus on the right. A hidden feedback recirculates the
// tap and, in the upper half of the mix, adds a fixed 5 ms tap on the left.
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the marked
// values at the start of its next block. getData('lfo ') answers from an atomic the audio thread writes.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class VintageChorus : public DeclaredModule<VintageChorus, Z6Effect> {
public:
    enum Parameter : int32_t { Rate = 0, Depth, Mix, Feedback, kParameterCount };
    static constexpr int32_t kPublicCount = 3;
    static constexpr int32_t kLfoTag = 0x6C666F20; // 'lfo '

    VintageChorus(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    const void* getData(int32_t id, int32_t* length) override;

private:
    // Dry left and right, chorus left and right, fixed tap, feedback, depth.
    enum Glide { GA, GB, GC, GD, GE, GFeedback, GDepth, kGlides };


    FloatBuffer m_line;
    int32_t m_length = 0;
    int32_t m_write = 0;
    int32_t m_fixedTap = 0;
    float m_baseDelay = 0;
    float m_phase = 0, m_increment = 0, m_lfo = 0, m_lfoCoefficient = 0;
    float m_filterCoefficient = 0;
    float m_s[4] = {};
    float m_target[kGlides] = {};
    float m_value[kGlides] = {};
    bool m_dirty = false;
    std::atomic<float> m_lfoPhase{0.0f};
    float m_lfoAnswer = 0.0f;
};

} // namespace Vesk::Z6
