#pragma once
// A stereo flanger ("Flanger"): a short delay line per channel (interleaved in one buffer),
// both taps swept by one LFO, the right one a phase offset away. The LFO morphs from
// triangle towards a rounder shape and runs free or locked to the host's tempo and bar.
// Feedback, positive or negative, is soft-limited inside the loop and reaches
// self-oscillation; a low cut sits in front of the lines. A momentary Trigger restarts the
// sweep and ducks the mix to 50 %, which returns over two quarter notes.
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the marked
// values at the start of its next block, and follows the tempo in transportChanged. setData('Z6zz') is handed over
// through an atomic flag.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class Flanger : public DeclaredModule<Flanger, Z6Effect> {
public:
    enum Parameter : int32_t {
        Trigger = 0,
        Sync,
        Rate,
        Depth,
        PreDelay,
        Feedback,
        Invert,
        LowCut,
        LfoWave,
        LfoPhase,
        Mix,
        kParameterCount
    };

    Flanger(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Rate shows the division list while this instance is synced, the LFO rate otherwise.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // 'Z6zz' (stop) pulls the feedback back to a loop gain of 0.75.
    bool setData(int32_t id, const void* data, int32_t length) override;

    // The LFO phase, -1..1 (for displays and tests).
    float lfoPhase() const { return m_phase; }

private:
    enum Glide { GFeedback, GOffset, GWave, GWet, GDry, GDepth, GPreDelay, kGlides };

    void updateIncrement();
    void mixLaw(float m);
    double hostPhase() const;

    vqParameterInfo m_syncedRate;
    std::atomic<bool> m_stop{false};
    FloatBuffer m_buffer;
    int32_t m_length = 0; // L: both channels interleaved
    int32_t m_write = 2;
    float m_phase = 0.0f;
    double m_increment = 0.0;
    bool m_synced = false;
    double m_syncFactor = 2.0;
    bool m_button = false, m_triggered = false;
    float m_fade = 0.0f;
    float m_target[kGlides] = {};
    float m_value[kGlides] = {};
    float m_lowCut = 0.0f;
    float m_low[2] = {}, m_emphasis[2] = {};
    bool m_dirty = false;
};

} // namespace Vesk::Z6
