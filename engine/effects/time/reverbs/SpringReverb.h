#pragma once
// The spring tank ("SpringReverb"). The mono input is pre-delayed, band-limited and
// decimated to a core rate of about 15-16 kHz (a third of the rate below 44.1 kHz), where a
// FIR of 16.6 ms (the tank's dispersive chirp, sampled at the core rate) gives the spring
// sound; the result is brought back to the host rate, shaped by a low shelf, diffused by four
// allpasses and sent through a four-line feedback network. The outputs combine the spring
// signal with two decorrelated network taps. The tag 'THCC' makes the instance fully wet (its
// own Mix default becomes 100 %).
//
// Threads: setParameter and setData from any thread store and mark; the audio thread
// applies the marked values at the start of its next block.

#include "engine/core/dsp/AllpassFilters.h"
#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/time/reverbs/SpringTank.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class SpringReverb : public DeclaredModule<SpringReverb, Z6Effect> {
public:
    enum Parameter : int32_t { PreDelay = 0, RevTime, LowCut, Diffusion, Width, Mix, kParameterCount };
    static constexpr int32_t kWetTag = 0x54484343; // 'THCC'
    static constexpr int32_t kRing = 1000;

    SpringReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void resetToDefaults() override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t decimation() const { return m_factor; }
    int32_t firLength() const { return m_firLength; }
    float shape() const { return m_shapeTarget; }

private:
    enum Glide { D1, D2, FeedbackG, ShelfC, ShelfShape, WidthG, Dry, Wet, kGlides };

    void layout();

    std::atomic<bool> m_fullyWet{false};
    vqParameterInfo m_wetMix;
    FloatBuffer m_input;
    FloatBuffer m_lines[4];
    int32_t m_inputWrite = 0, m_inputLength = 0;
    int32_t m_write = 0, m_lineLength = 0;
    int32_t m_preDelay = 0;
    float m_shelf = 0, m_shapeTarget = 0, m_damping = 0;
    TwoPathAllpass m_decimator, m_interpolator;
    float m_networkSize = 0;
    float m_q[4] = {};
    float m_target[kGlides] = {}, m_current[kGlides] = {};
    float m_held = 0;
    float m_ring[kRing] = {};
    int32_t m_ringIndex = 0;
    const float* m_fir = nullptr;
    float m_lowRateFir[kSpringTaps44] = {}; // the tank's response for a core below 14.7 kHz
    int32_t m_firLength = 0;
    int32_t m_countdown = 1, m_factor = 3;
    int32_t m_hold = 0;
    bool m_relayout = false;
    float m_lastPreDelay = -1.0f;
};

} // namespace Vesk::Z6
