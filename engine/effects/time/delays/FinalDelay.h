#pragma once
// The studio echo with a resonant, self-limiting feedback path ("FinalDelay"). One
// interleaved stereo line of four seconds, two taps split by a ratio, crossfaded on every
// time change. The taps run through a damping low-pass, a resonant peak and a peak limiter
// before they are fed back, so even 100 % feedback stays bounded. With the ratio centred the
// channels cross at every pass (ping-pong); off the centre each tap reads its own channel
// and the longer one feeds both. Low cut and width act on the output only. Data id 11 or
// All Sound Off on channel 1 clears the line.
//
// Threads: setParameter, setData and the MIDI slot from any thread store and mark; the
// audio thread applies the marked values at the start of its next block (and the time in
// transportChanged).

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/dsp/PeakingBiquad.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class FinalDelay : public DeclaredModule<FinalDelay, Z6Effect> {
public:
    enum Parameter : int32_t {
        Ratio = 0,
        Sync,
        Time,
        Feedback,
        FdbkFilterFreq,
        FdbkFilterReso,
        FdbkResoFreq,
        LowCut,
        Width,
        Mix,
        kParameterCount
    };
    static constexpr int32_t kClearData = 11;

    FinalDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Time shows the division list while this instance is synced, the sounding milliseconds
    // otherwise.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t leftDistance() const { return m_dL; }
    int32_t rightDistance() const { return m_dR; }

private:
    enum Gain { Wet, Dry, FeedbackG, WidthG, kGains };

    // The time law's length in samples for the stored time value x.
    double timeLength(float x);
    void computeTaps();
    // The resonance's peaking filters from its frequency and gain, their states kept.
    // The resonant peaks at the frequency heard and the resonance's gain.
    void designPeaks();
    // Moves the frequency heard a piece of frames' way towards its setting and redesigns.
    void glideResonance(int32_t frames);
    void computeBalance();
    template <bool Crossfade>
    void run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);

    vqParameterInfo m_syncedTime;
    std::atomic<bool> m_clearRequest{false};
    FloatBuffer m_line;
    int32_t m_size = 0;
    int32_t m_write = 0;
    bool m_sync = true;
    bool m_ratioActive = false;
    int32_t m_dL = 0, m_dR = 0, m_nL = 0, m_nR = 0, m_oL = 0, m_oR = 0;
    int32_t m_changes = 0, m_applied = 0;
    float m_fade = 0.0f;
    float m_feedback = 0.4f;
    float m_compensation = 1.0f; // (1 / resonance gain)^0.75
    float m_resoFrequency = 1000.0f, m_resoGain = 1.0f;
    // The frequency the peaks are designed at while it glides to m_resoFrequency, and the
    // glide's factor per sample.
    float m_resoHeard = 1000.0f, m_resoGlide = 1.0f;
    float m_target[kGains] = {}, m_current[kGains] = {}, m_step[kGains] = {};
    float m_input = 0.0f, m_inputStep = 0.0f;
    float m_dmL = 0, m_dmR = 0, m_damping = 1.0f;
    float m_lcL = 0, m_lcR = 0, m_lowCut = 0.0f;
    PeakingBiquad m_peak[2];
    float m_envelope = 0.0f, m_attack = 0.0f, m_release = 0.0f;
    float m_balanceL = 1.0f, m_balanceR = 1.0f;
};

} // namespace Vesk::Z6
