#pragma once
// The half-time effect ("HalfTime"): plays the input back slowed down in tempo-synced
// loops. At every loop boundary of the song grid a read head restarts at the live input and
// falls behind it, so each loop of output plays the first share of that loop's input at
// 3/4, 1/2 or 1/4 speed; restarts crossfade from the old head. Optional high- and low-pass
// filters band the slowed signal (a changed cutoff glides there, the whole range in 200 ms),
// the dry parts outside the band can be added back, and "On" fades the effect in and out
// over tempo-related times.
//
// Tempo: the clamped host tempo, doubled (at most three times) until it is at least 50 bpm,
// so the rings sized for 50 bpm always hold a loop. Threads: setParameter from any thread
// stores and marks; the audio thread derives at the start of its next block.

#include "engine/core/dsp/FilterSection.h"
#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class HalfTime : public DeclaredModule<HalfTime, Z6Effect> {
public:
    enum Parameter : int32_t {
        On = 0,
        LoopLength,
        Mode,
        FadeInTime,
        FadeOutTime,
        Smooth,
        HPF,
        LPF,
        Band,
        Mix,
        kParameterCount
    };
    static constexpr int32_t kScratch = 4096;

    HalfTime(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The loop grid's tempo and its multiplier over the host tempo.
    double gridTempo() const { return m_tempo; }
    int32_t tempoMultiplier() const { return m_multiplier; }
    int32_t ringLength() const { return m_ringLength; }

private:
    // Designs a filter section at frequency; prepare's designs take effect at once.
    void design(FilterSection& s, float frequency, int32_t type);
    // The sections of the high-pass (band 0) or the low-pass (band 1) at the cutoff heard.
    void designCutoff(int band);
    // Moves each cutoff that was changed one block's way towards its value.
    void glideCutoffs(int32_t frames);
    void updateTempo();
    float fadeStep(int32_t index) const;
    int32_t samplesToBoundary(int32_t at);
    float readHead(const float* ring, float distance) const;
    void run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, int32_t blockStart);

    bool m_direct = false; // prepare: the filters start at their designs, with no glide
    FloatBuffer m_ring[2];
    FloatBuffer m_scratch[6]; // wet L/R, dry low L/R, dry high L/R
    int32_t m_ringLength = 0, m_write = 0;
    float m_head = 0, m_previousHead = 0;
    float m_fade = 1, m_fadeStep = 0;
    int32_t m_countdown = 0;
    bool m_skip = false, m_pendingRestart = false;
    double m_tempo = 120, m_samplesPerQuarter = 22050;
    int32_t m_multiplier = 1;
    float m_loopFadeStep = 0;
    bool m_on = false;
    float m_onLevel = 1, m_onStep = 0;
    float m_lag = 0.5f, m_smoothStep = 0.1f;
    double m_loopLength = 4.0 / 3.0;
    float m_target[4] = {}, m_value[4] = {}; // dry gain, wet gain, low flag, high flag
    FilterSection m_wetHigh, m_wetLow, m_dryHigh, m_dryLow;
    // The HPF and LPF values as stored and as the sections are designed at.
    float m_cutoffTarget[2] = {0.0f, 1.0f}, m_cutoffHeard[2] = {0.0f, 1.0f};
    float m_cutoffStep = 0.0f; // per sample
};

} // namespace Vesk::Z6
