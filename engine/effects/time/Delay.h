#pragma once
// The engine's plain stereo echo ("Delay"): one interleaved stereo line of four seconds
// feeds two taps, one per output channel. The tap distances come from one delay time, free
// in milliseconds or locked to the host tempo, split between left and right by a ratio.
// The taps pass a high cut and a low cut, are fed back in one of three routings (mono,
// stereo, cross), narrowed or widened, and mixed with the dry input. Every change is
// applied by a short crossfade from the old taps and gains to the new ones.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives at the
// start of its next block (and in transportChanged, which the host calls on it).

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/PendingParameters.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class Delay : public Z6Effect {
public:
    enum Parameter : int32_t { Mode = 0, Sync, Time, Feedback, Ratio, Width, LowCut, HighCut, Mix, kParameterCount };
    enum Routing : int32_t { Mono = 0, Stereo = 1, Cross = 2 };

    Delay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    // Time shows the division list while this instance is synced, milliseconds otherwise.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    static vqDSP* create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

    // Tap distances in floats of the interleaved line (left even, right odd).
    int32_t leftDistance() const { return m_dL; }
    int32_t rightDistance() const { return m_dR; }

private:
    enum Gain { Wet, Dry, FeedbackL, FeedbackR, WidthG, kGains };

    void derive(int32_t index);
    void computeDistances();
    void computeFeedback();
    void steadyBlock(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, float pStep);
    void crossfadeBlock(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, float pStep);
    void write(float xl, float xr, float yl, float yr, float fb);

    PendingParameters<kParameterCount> m_pending;
    vqParameterInfo m_syncedTime;
    bool m_sync = true;
    int32_t m_routing = Stereo;
    FloatBuffer m_line;
    int32_t m_size = 0; // S: floats in the line
    int32_t m_write = 0;
    int32_t m_dL = 0, m_dR = 0, m_oL = 0, m_oR = 0, m_nL = 0, m_nR = 0;
    int32_t m_changes = 0, m_applied = 0;
    float m_target[kGains] = {}, m_current[kGains] = {};
    float m_cross = 0.0f;
    float m_fade = 0.0f;  // crossfade position x
    float m_input = 0.0f; // input fade P
    float m_hL = 0, m_hR = 0, m_lL = 0, m_lR = 0;
    float m_highCut = 1.0f, m_lowCut = 0.0f;
};

} // namespace Vesk::Z6
