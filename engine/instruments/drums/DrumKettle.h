#pragma once
// The kettle of the drum voice (toms, congas, timpani-like and tonal hits): an additive
// resonator of a fundamental and five W0 partials whose ratios glide from an inharmonic set
// to a harmonic one, with a falling pitch, two frequency modulators, a decaying distortion,
// a spike at the start and a stereo spread from detuned copies of the partials. Stages skip
// the parts that have died away; they are re-examined after every block.

#include "engine/core/base/Random15.h"
#include "engine/instruments/drums/DrumSources.h"

namespace Vesk::Z6::Drums {

struct KettleCoefficients {
    float level = 0.125f, frequencyValue = 0.1f;
    bool range10 = false;
    float frequency = 127.0f;
    float attackTime = 0.0005f, rampTime = 0.0f;
    float spikeStart = 1.0f, spikeCompensation = 1.0f, spikeDecay = 1.0f;
    float harmonicLevel = 0.64f, harmonicDamping = 1.0f, harmonicHigh = 0.755f, harmonicWidth = 0.5f;
    int spectrum = 0;
    float harmonizeSpeed = 0.0f, pitchAmount = 2.05f, pitchDecay = 0.01f;
    float fm1Depth = 0.0f, fm1Ratio = 1.0f, fm1Shape = 0.0f, fm1Decay = 1.0f;
    bool fm1Tracking = false;
    float fm2Depth = 0.0f, fm2Ratio = 1.0f, fm2Shape = 0.0f, fm2Decay = 1.0f;
    bool fm2Tracking = false, fm2IntoFm1 = false;
    float distortion = 0.0f, distortionDecay = 1.0f;
    // The voice's envelope of this component.
    float hold = 0.0f, decay = 1.0f, release = 1.0f;

    // row: 1 "MKtLevel" .. 34 "MKtReserved5" (module index - 44, or - 109 for the second kettle).
    void set(int row, float a, float sampleRate) noexcept;
};

class KettleVoice {
public:
    enum Stage { Full = 0, MonoPartials, MonoPartialsClean, FundamentalFm, MonoPartialsNoFm, Fundamental, FullNoFm };

    void start(const KettleCoefficients& k, float sampleRate, float ratio) noexcept;
    void step(float& left, float& right) noexcept;
    // Drops the stages whose parts have died away; the owner calls it after every block.
    void endBlock() noexcept;
    int stage() const noexcept { return m_stage; }

private:
    KettleCoefficients m_k;
    float m_sr = 44100.0f, m_period = 1.0f / 44100.0f;
    int m_stage = Full;
    float m_elapsed = 0.0f;
    float m_current = 0.0f, m_base = 0.0f;
    float m_phase0 = 0.75f;
    float m_phase[5] = {}, m_detunedPhase[5] = {}, m_amp[5] = {}, m_detune[5] = {};
    const float* m_setA = nullptr;
    const float* m_setB = nullptr;
    float m_harmonize = 0.0f, m_spike = 1.0f, m_ramp = 1.0f, m_rampStep = 0.0f;
    float m_damping = 1.0f, m_dist = 0.0f, m_distDecay = 1.0f;
    float m_fm1Phase = 0.0f, m_fm2Phase = 0.0f, m_fm1Depth = 0.0f, m_fm2Depth = 0.0f;
    float m_fm1Decay = 1.0f, m_fm2Decay = 1.0f, m_fm2Coefficient = 0.0f;
    float m_outGain = 1.0f;
    DrumNoiseBlend m_fm2Noise;
    Random15 m_rng{Random15::seedFor(9120)};
};

} // namespace Vesk::Z6::Drums
