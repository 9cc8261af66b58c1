#pragma once
// A resonant four-pole filter in the manner of an analogue synthesizer filter
// ("VintageFilter"): five modes (LP24, LP18, LP12, BP, HP) crossfaded in steps, a
// saturating feedback path, a "fat" feedback that takes in the input, and an envelope
// follower and an LFO (free or locked to the bar) that move the cutoff. The filter runs at
// twice the sample rate (each input sample followed by a zero) and comes back through a
// two-path allpass half-band decimator, then a DC blocker.
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the
// changes at its next block and in transportChanged.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class VintageFilter : public DeclaredModule<VintageFilter, Z6Effect> {
public:
    enum Parameter : int32_t {
        Mode = 0,
        Cutoff,
        Resonance,
        Fat,
        EnvDepth,
        Attack,
        Release,
        LfoDepth,
        LfoRate,
        LfoSync,
        Output,
        kParameterCount
    };
    // The largest per-sample cutoff coefficient: beyond it the four stages at twice the
    // rate would no longer be stable with full feedback.
    static constexpr float kMaximumCutoff = 0.4535f;
    // The lowest cutoff the modulation reaches, in Hz: below a few hertz the stages would
    // stand still, holding what they had, and let it out at the next change of Mode or Cutoff.
    static constexpr float kLowestCutoffHz = 2.0f;

    VintageFilter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // LfoRate shows the division list while this instance is synced, Hz otherwise.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The per-sample cutoff coefficient in use (for displays and tests).
    float cutoffCoefficient() const { return m_g; }

private:
    struct Channel {
        float s[4] = {};
        float previous = 0; // the previous stage-1 input
        float taps[6] = {}; // S4, S3, S2, band-pass, high-pass, previous input
        // Decimator: the two first-order allpass paths at the output rate.
        float aIn = 0, aOut = 0, bIn = 0, bOut = 0;
        float dc = 0;
    };

    void updateLfoStep();
    double hostPhase();
    void halfSample(Channel& c, float x, float u);
    float tapMix(const Channel& c) const;

    vqParameterInfo m_syncedRate;
    int32_t m_modeTarget = 0, m_mode = 0;
    float m_crossfade = 0.0f, m_crossfadeStep = 0.0f;
    float m_cutoffTarget = 0.0f, m_cutoff = 0.0f;
    float m_resonance = 0.5f, m_fat = 1.0f;
    float m_gainTarget = 1.0f, m_gain = 1.0f;
    float m_attack = 0.0f, m_release = 0.0f, m_envDepth = 0.0f, m_lfoDepth = 0.0f;
    bool m_synced = false;
    double m_syncFactor = 2.0; // twice the division's cycles per quarter note
    double m_phase = 0.0;      // -1..1
    double m_stepPerSample = 0.0;
    int32_t m_period = 22;
    int32_t m_countdown = 1;
    float m_g = 0.45f, m_gStep = 0.0f;
    float m_lowestCutoff = 0.0f; // kLowestCutoffHz as a per-sample coefficient
    float m_meanSquare = 0.0001f, m_envelope = 0.0001f, m_envelopeLow = 0.0f;
    Channel m_channels[2];
};

} // namespace Vesk::Z6
