#pragma once
// A stereo phaser ("Phaser"): per channel a chain of first-order allpass stages (2, 4, 6
// or 8 poles) whose common break frequency an LFO sweeps on a log scale between 100 Hz and
// 10 kHz, the right channel at a phase offset. The LFO runs free or locked to the host's
// tempo and bar, its shape morphing from triangle towards rounder curves. The last stage
// is fed back through a low cut. Coefficients are set every ~0.36 ms and interpolated.
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the marked
// values at the start of its next block, and follows the tempo in transportChanged.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class Phaser : public DeclaredModule<Phaser, Z6Effect> {
public:
    enum Parameter : int32_t {
        Sync = 0,
        Rate,
        Depth,
        Feedback,
        LowCut,
        Centre,
        Poles,
        LfoWave,
        Offset,
        Mix,
        kParameterCount
    };

    Phaser(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Rate shows the division list while this instance is synced, the LFO rate otherwise.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    enum Glide { GWet, GDry, GFeedback, GMix, kGlides };
    struct Channel {
        float coefficient = 0, step = 0;
        float memory[10] = {}; // the input memory, then the stage memories
        float feedback = 0, low = 0;
    };

    void updateIncrement();
    // The sweep's span and base from Depth and Centre.
    void designSweep();
    // The feedback's low cut and its gain from Feedback and Low Cut.
    void designFeedback();
    float shape(float q) const;
    double hostPhase() const;
    void control(double increment);

    vqParameterInfo m_syncedRate;
    int32_t m_period = 16;
    int32_t m_countdown = 1;
    double m_phase = 0.0, m_increment = 0.0;
    bool m_synced = false;
    double m_syncFactor = 2.0, m_syncOffset = 0.0;
    float m_morph = 0.0f;
    float m_offsetTarget = 1.0f, m_offset = 1.0f;
    float m_base = 0.0f, m_span = 0.0f;
    float m_target[kGlides] = {};
    float m_value[kGlides] = {};
    float m_lowCut = 0.0f;
    int32_t m_poles = 2; // step: 2, 4, 6 or 8 poles
    Channel m_channels[2];
};

} // namespace Vesk::Z6
