#pragma once
// The recorded hits of the drum voice and its metal partials. A sample player plays one of
// seven recorded hits with tuning, fade-in, a spike, a stereo width, a high-pass and one of
// three clip modes (plain, a filtered pulse train of the hit's sign, a soft "swing" curve
// with its own filters). The metal component sums three decaying W0 partials whose pitch the
// 100 Hz noise band wobbles, drives them into a limiter and filters them.

#include "engine/instruments/drums/DrumContent.h"
#include "engine/instruments/drums/DrumFilters.h"
#include "engine/instruments/drums/DrumSources.h"

namespace Vesk::Z6::Drums {

struct SampleCoefficients {
    enum Clip { Normal = 0, ClipPulse, Swing };

    int sample = 0;
    float level = 4.0f, trim = 1.0f, fadeInMs = 0.1f;
    float spikeStart = 1.0f, spikeDecay = 0.0f, spikeCompensation = 1.0f;
    float tune = 1.0f, width = 1.0f;
    float highPassPart = 0.0f, highPassValue = 0.0f, highPassResonance = 0.0f;
    int clip = Normal;
    float lowPassFrequency = 0.0f, lowPassResonance = 1.0f;
    int lowPassMode = 1;
    bool linearDecay = false;
    float swingLevel = 0.5f;
    // The voice's envelope of this component.
    float hold = 0.25f, decay = 1.0f, holdDecay = 1.0f, release = 1.0f, linearStep = 0.0f;

    // row: 1 "MSm1Sample" .. 18 "MSm1ClipLPReso" (module index - 174, - 193 or - 212).
    void set(int row, float a, float sampleRate) noexcept;
};

class SamplePlayerVoice {
public:
    void start(const SampleCoefficients& k, float sampleRate, const DrumNoiseContent& content) noexcept;
    // One sample at the voice's envelope level; answers whether the fade-in has completed.
    bool step(float level, float& left, float& right) noexcept;

private:
    SampleCoefficients m_k;
    DrumSampleView m_data;
    bool m_loops = false, m_stopped = true, m_highPass = false;
    double m_position = 0.0, m_step = 1.0, m_end = 0.0;
    float m_dither = 1e-8f;
    float m_fade = 0.0f, m_fadeStep = 1.0f, m_spike = 1.0f, m_gain = 1.0f;
    float m_previousLeft = 0.0f, m_previousRight = 0.0f;
    DrumLadder m_a, m_a2, m_b;
    DrumBiquad m_lowPass[2], m_highPass2[2], m_firstOrder[2];
    bool m_useFirstOrder = false;
};

struct MetalCoefficients {
    float frequency1 = 219.0f, factor2Value = 0.067f, factor3Value = 0.1865f;
    float frequency2 = 498.0f, frequency3 = 995.0f;
    float attackTime = 0.0f, level1 = 0.26f, level2 = 0.31f, level3 = 0.49f;
    float decay1 = 1.0f, decay2 = 1.0f, decay3 = 1.0f;
    float clipGain = 64.0f, lowPass = 0.67f, highPass = 0.5f, noiseDepth = 0.0f;
    float fadeInStep = 1.0f, flam = 0.0f, frequencyFactor = 1.0f;
    float linearStep = 0.0f;

    // row: 1 "MRmFreq1" .. 21 "MRmReserved7" (module index - 231).
    void set(int row, float a, float sampleRate) noexcept;
};

class MetalVoice {
public:
    void start(const MetalCoefficients& k, float sampleRate, float ratio, const DrumSampleView& noise100) noexcept;
    float step() noexcept;
    // Both attacks are over (the voice's linear envelope starts then).
    bool attackOver() const noexcept { return m_attack1Over && m_attack23Over; }

private:
    MetalCoefficients m_k;
    float m_period = 1.0f / 44100.0f;
    float m_phase[3] = {}, m_increment[3] = {}, m_amp[3] = {};
    float m_t1 = 0.0f, m_t2 = 0.0f, m_previous = 0.0f, m_fade = 0.0f;
    bool m_attack1Over = false, m_attack23Over = false;
    DrumNoiseReader m_noise;
    DrumLadder m_lowPass, m_highPass;
};

} // namespace Vesk::Z6::Drums
