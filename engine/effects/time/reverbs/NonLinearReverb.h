#pragma once
// The non-natural reverb envelopes ("NonLinearReverb"): "Gated", a dense burst of flat
// amplitude that stops abruptly, and "Reverse", a build-up through a long allpass cascade.
// Both run on one mono circular buffer with up to eighteen moving positions; the dry signal
// has its own delay of up to 1.5 s, so the effect can come before the dry sound. The tag
// 'THCC' makes the instance fully wet (its own Mix default becomes 100 %).
//
// Threads: setParameter and setData from any thread store and mark; the audio thread
// applies the marked values at the start of its next block.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class NonLinearReverb : public DeclaredModule<NonLinearReverb, Z6Effect> {
public:
    enum Parameter : int32_t {
        DryDelay = 0,
        PreDelay,
        RevTime,
        Diffusion,
        LowCut,
        HighCut,
        Width,
        Shape,
        Mix,
        kParameterCount
    };
    static constexpr int32_t kWetTag = 0x54484343; // 'THCC'

    NonLinearReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void resetToDefaults() override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The gate's burst in samples (g x T1 at 44.1 and 48 kHz, as long in time at any other
    // rate) and the span of the whole layout.
    int32_t gateLength() const { return m_gateLength; }
    int32_t layoutSpan() const { return m_span; }
    int32_t bufferLength() const { return m_length; }

private:
    enum Gain { Wet, Dry, WidthG, kGains };

    void layout();
    // Where each gain glides to now: the wet level waits out a re-layout and its hold, the
    // dry level a change of its delay.
    float goal(int g) const;

    std::atomic<bool> m_fullyWet{false};
    vqParameterInfo m_wetMix;
    FloatBuffer m_inputs; // interleaved: right at even, left at the odd index above it
    FloatBuffer m_effect;
    bool m_reverse = false;
    int32_t m_length = 0; // N
    int32_t m_write = 1;
    int32_t m_preDelay = 0, m_dryDelay = 0;
    int32_t m_p[18] = {};
    int32_t m_ends[4] = {}; // the gated combs' ends: how far behind p6 each reads the burst's end
    int32_t m_positions = 12;
    float m_h1 = 0, m_h2 = 0, m_low = 0, m_lowCut = 0, m_highCut = 1;
    float m_target[kGains] = {}, m_current[kGains] = {};
    int32_t m_hold = 0;
    bool m_dryDelayPending = false, m_relayout = false;
    int32_t m_priming = 0; // samples of zeros still to write before the gate opens
    int32_t m_gateLength = 0, m_span = 0;
    float m_lastPreDelay = -1.0f, m_lastRevTime = -1.0f, m_lastShape = -1.0f;
};

} // namespace Vesk::Z6
