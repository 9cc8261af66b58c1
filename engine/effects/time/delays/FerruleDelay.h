#pragma once
// The compact ping-pong echo ("FerruleDelay"): seven parameters, one interleaved stereo line
// of twelve seconds. The echo time is half of the time law: with ping-pong on the right
// channel echoes after half the time and the left after the whole time, so the echoes
// alternate sides every half time; with ping-pong off the echoes cross between the channels
// inside the line and the wet signal is heard in mono, one echo every half time. Time
// changes crossfade. Data id 8 clears the line; All Sound Off on channel 1 restarts the
// tail and the filters.
//
// Threads: setParameter, setData and the MIDI slot from any thread store and mark; the
// audio thread applies the marked values at the start of its next block (and the time in
// transportChanged).

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class FerruleDelay : public DeclaredModule<FerruleDelay, Z6Effect> {
public:
    enum Parameter : int32_t { Mode = 0, Sync, Time, Feedback, LowCut, HighCut, Mix, kParameterCount };
    static constexpr int32_t kClearData = 8;

    FerruleDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t leftDistance() const { return m_dL; }
    int32_t rightDistance() const { return m_dR; }
    int32_t lineLength() const { return m_size; }

private:
    enum Gain { Wet, Dry, FeedbackL, FeedbackR, Spread, kGains };

    // The time law's length in samples for the stored time value x.
    double timeLength(float x);
    template <bool Crossfade>
    void run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, float pStep);

    std::atomic<bool> m_clearRequest{false};
    std::atomic<bool> m_soundOff{false};
    vqParameterInfo m_syncedTime;
    bool m_pingPong = true;
    bool m_sync = true;
    FloatBuffer m_line;
    int32_t m_size = 0;
    int32_t m_write = 0;
    int32_t m_dL = 0, m_dR = 0, m_oL = 0, m_oR = 0, m_nL = 0, m_nR = 0;
    int32_t m_changes = 0, m_applied = 0;
    float m_target[kGains] = {}, m_current[kGains] = {};
    float m_fade = 0.0f;
    float m_input = 0.0f;
    float m_hL = 0, m_hR = 0, m_lL = 0, m_lR = 0;
    float m_highCut = 1.0f, m_lowCut = 0.0f;
};

} // namespace Vesk::Z6
