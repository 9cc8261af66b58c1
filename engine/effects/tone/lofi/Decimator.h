#pragma once
// The sample-rate and bit-depth reducer ("Decimator"): the signal is held at a lower rate
// that an LFO (free or tempo-synced) and an envelope follower modulate, quantised with an
// adjustable rounding bias, optionally driven into a noisy hard clip and rectified, then
// mixed with the dry signal. The anti-alias mode filters before and after the hold and
// builds the staircase from band-limited steps instead of hard jumps.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives at the
// start of its next block. All noise and LFO randomness comes from the instance's generator.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/dsp/BandLimitedStep.h"

#include <cstdint>

namespace Vesk::Z6 {

class Decimator : public DeclaredModule<Decimator, Z6Effect> {
public:
    enum Parameter : int32_t {
        BitDepth = 0,
        Clip,
        Rectify,
        Noise,
        SampleRate,
        AntiAlias,
        PreFilter,
        PostFilter,
        LfoSync,
        LfoRate,
        LfoWave,
        LfoDepth,
        EnvAttack,
        EnvRelease,
        EnvDepth,
        Mix,
        DcBias,
        kParameterCount
    };
    static constexpr int32_t kPublicCount = 16; // "DcBias" is hidden

    enum Wave : int32_t { Sine = 0, Tri, Saw, Square, Morse, SampleAndHold, Random, kWaveCount };

    Decimator(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // While synced, "LfoRate" reads as the note-division list (a record of this instance).
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Samples per held sample, as the last control step set it.
    float holdStep() const { return m_holdStep; }

private:
    struct Lfo {
        int32_t wave = Sine;
        float increment = 0, phase = 0, randomValue = 0, randomSlope = 0;
        float step(Random15& random);
    };
    struct AntiAliasState {
        float s1 = 0, s2 = 0, u1 = 0, u2 = 0, previousS2 = 0, previousU2 = 0;
        float w1 = 0, w2 = 0, z1 = 0, z2 = 0, previousW2 = 0;
        float lastHeld = 0;
        BandLimitedStepBuffer steps;
    };

    void updateRate();
    // The random waves take a new value every half cycle.
    bool doubledRate() const { return m_lfo.wave == Morse || m_lfo.wave == SampleAndHold || m_lfo.wave == Random; }
    void controlStep();
    float quantise(float x, float k) const;
    void clearFilters();
    // Glided values take their targets.
    void settleGlides();

    Random15 m_random{Random15::seedFor(0x44454349u)}; // 'DECI'; restarted at prepare
    vqParameterInfo m_syncedRate;
    int32_t m_controlCountdown = 1, m_controlPeriod = 32;
    float m_attack = 0, m_release = 0, m_envDepth = 0, m_peak = 0, m_envelope = 0;
    float m_lfoDepth = 0, m_syncFactor = 1;
    bool m_synced = false;
    float m_mixTarget = 1, m_mix = 1, m_levels = 1, m_outputScale = 0.25f;
    float m_rectifyTarget = 0, m_rectify = 0, m_noiseDepth = 0;
    float m_clipTarget = 1, m_clip = 1, m_clipCompensation = 0.5f;
    float m_bias = 100.13f;
    float m_logRateRatio = 0, m_counter = 0.5f, m_holdStep = 1, m_maxStep = 100.0f;
    float m_held[2] = {}, m_dc[2] = {}, m_dcCoefficient = 100.0f / 44100.0f;
    bool m_antiAlias = false;
    float m_preFactor = 3.2f, m_postFactor = 3.2f, m_pre = 1, m_post = 1;
    AntiAliasState m_aa[2];
    Lfo m_lfo;
};

} // namespace Vesk::Z6
