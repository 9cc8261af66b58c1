#pragma once
// The noise generator of the drum voice (snares, claps, hi-hats, cymbals): one of three sets
// of twelve band-limited noise samples, crossfaded between neighbouring bands by a density
// that moves with an envelope; a train of grains shapes it, up to three ladder filters in
// one of six arrangements colour it, its peak is held at full scale, and a spike or a soft
// fade-in opens it.

#include "engine/core/base/Random15.h"
#include "engine/instruments/drums/DrumContent.h"
#include "engine/instruments/drums/DrumFilters.h"
#include "engine/instruments/drums/DrumSources.h"

namespace Vesk::Z6::Drums {

struct NoiseCoefficients {
    enum Arrangement { LowHighResLow = 0, LowHighResHigh, SixLowHigh, Clap, TwoBandPass, BandPass };
    enum GrainMode { Count = 0, EnvRandom, Env };

    float level = 0.125f, width = 1.0f;
    int arrangement = LowHighResLow;
    float bandwidthValue = 1.0f, bandwidthPart = 0.9f, midPart = 0.6f, span = 0.8f;
    float resonance = 0.0f, filterDecay = 0.4f, filterDepth = 0.0f;
    float grainSmoothing = 1.0f, grainDecay = 0.5f, grainSpeed = 1000.0f, grainVariation = 0.5f;
    float speedEnvValue = 0.0f;
    int grainCount = 1;
    float speedDecay = 0.0f, perGrainBase = 0.15f;
    int grainMode = EnvRandom;
    float density = 1.0f, densityDepth = 0.0f, densityDecay = 1.0f, tune = 1.0f;
    float antiBoost = 600.0f;
    float spikeValue = 0.5f, spikeLengthValue = 0.5f;
    float spikeStart = 1.0f, spikeLength = 1.0f, spikeCompensation = 1.0f, fadeInMs = 0.0f;
    float trim = 1.0f, startMs = 0.0f;
    int bandSet = 0;
    float hold = 0.125f, decay = 1.0f, release = 1.0f;

    // row: 1 "MGnLevel" .. 29 "MGnGrainMode" (module index - 79, or - 144 for the second).
    void set(int row, float a, float sampleRate) noexcept;
};

class NoiseGeneratorVoice {
public:
    // rng seeds the grains in "Env-Rand" mode; the other modes repeat one pattern per note.
    void start(const NoiseCoefficients& k, float sampleRate, const DrumNoiseContent& content, Random15& rng) noexcept;
    void step(float& left, float& right) noexcept;

private:
    void bandPair(float& left, float& right) noexcept;
    void nextGrain() noexcept;

    NoiseCoefficients m_k;
    float m_sr = 44100.0f;
    const DrumSampleView* m_bands = nullptr;
    int32_t m_frames = 0;
    bool m_loops = false;
    double m_position = 0.0, m_step = 1.0, m_end = 0.0;
    bool m_stopped = false;
    float m_dither = 1e-8f;
    float m_densityEnv = 0.0f, m_densityPos = 0.0f;
    float m_value = 1.0f, m_smoothed = 0.0f, m_decay = 1.0f, m_phase = 0.0f, m_rate = 0.0f;
    float m_speedEnv = 1.0f, m_grainDecay = 0.5f, m_perGrainStep = 0.0f;
    int m_grains = 1;
    bool m_lastGrain = false, m_envelopeMayMove = true;
    DrumNoise16 m_random;
    DrumLadder m_a, m_b, m_c;
    int m_counter = 0;
    float m_antiBoost = 1.0f, m_fade = 1.0f, m_fadeStep = 1.0f, m_spike = 1.0f, m_outGain = 1.0f;
};

} // namespace Vesk::Z6::Drums
