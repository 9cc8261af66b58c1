#pragma once
// A vintage-style flanger ("VintageFlanger"): both channels run through one interleaved
// line with a common, smoothed triangle sweep; the two delayed signals are summed and fed
// back into both channels through a resonant band-pass whose state is clipped on one side
// at a level set by Headroom. Feedback above 60 % lowers the input level; the mix is a
// plain crossfade per channel.
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the marked
// values at the start of its next block. setData('Z6zz') is handed over through an atomic flag.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class VintageFlanger : public DeclaredModule<VintageFlanger, Z6Effect> {
public:
    enum Parameter : int32_t { Rate = 0, Depth, Feedback, Headroom, Mix, kParameterCount };

    VintageFlanger(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // 'Z6zz' (stop) caps the feedback at 0.85, which no longer rings.
    bool setData(int32_t id, const void* data, int32_t length) override;

private:
    float sweep() const;

    std::atomic<bool> m_stop{false};
    FloatBuffer m_buffer;
    int32_t m_length = 0;
    int32_t m_write = 1;
    float m_phase = 0, m_increment = 0;
    float m_delay = 0, m_smoothing = 0;
    float m_minimum = 0, m_width = 0;
    float m_feedback = 0, m_threshold = -0.06f;
    float m_inputTarget = 1, m_input = 1, m_mixTarget = 0.5f, m_mix = 0.5f;
    float m_band = 0, m_low = 0, m_k = 0, m_dc = 0;
};

} // namespace Vesk::Z6
