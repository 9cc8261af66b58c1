#pragma once
// One sounding drum hit: the ten components with their envelopes, mixed into the outputs
// and, while it records, into the hit cache. A voice plays in one of four modes: record
// (play and record), live (play only), tail (record only, off the audio thread) and replay
// (play back the cache). The module owns the voices' storage; the pool's records only link
// to it.

#include "engine/core/base/Random15.h"
#include "engine/instruments/drums/DrumContent.h"
#include "engine/instruments/drums/DrumKettle.h"
#include "engine/instruments/drums/DrumKick.h"
#include "engine/instruments/drums/DrumNoiseGenerator.h"
#include "engine/instruments/drums/DrumSamplePlayer.h"

#include <cstdint>

namespace Vesk::Z6::Drums {

// Components in the order they start, render and mix.
enum Component : int {
    Kick = 0,
    SecondKick,
    Kettle1,
    Noise1,
    Kettle2,
    Noise2,
    Sample1,
    Sample2,
    Sample3,
    Metal,
    kComponentCount
};

// Everything a voice takes from its module when it starts.
struct DrumSettings {
    float sampleRate = 44100.0f;
    float fastFade = 0.99f;
    bool on[kComponentCount] = {};
    KickCoefficients kick;
    SecondKickCoefficients secondKick;
    KettleCoefficients kettle[2];
    NoiseCoefficients noise[2];
    SampleCoefficients sample[3];
    MetalCoefficients metal;
};

// The recording buffers a voice writes in modes record and tail.
struct DrumCacheView {
    float* left = nullptr;
    float* right = nullptr;
    int32_t size = 0;
};

class DrumVoice {
public:
    enum Mode { Record = 0, Live, Tail, Replay };

    // noiseLoaded: without the noise content only the kettles sound.
    void start(const DrumSettings& s, const DrumNoiseContent& content, bool noiseLoaded, Random15& rng, int mode,
               int key, float velocity, float eventGain, float moduleGain, float velocitySensitivity,
               float ratio) noexcept;
    // Adds frames of sound to left and right (modes record, live, replay) and records (modes
    // record and tail) at the cache length, which it advances. Answers whether it still sounds.
    bool render(float* left, float* right, int32_t frames, DrumCacheView cache, int32_t& cacheLength,
                int32_t cacheValidLength) noexcept;
    void release(bool hard) noexcept;
    void cut() noexcept;

    int mode = Live;
    int key = -1, glideKey = -1;
    bool glideFlag = false;
    int poolState = 0;
    float gain = 1.0f;
    SecondKickVoice& secondKick() noexcept { return m_kick2; }
    // The loudest component level (for choosing which voice to cut).
    float loudness() const noexcept;

private:
    struct Envelope {
        bool on = false, fastFaded = false, linearDecay = false;
        float level = 0.0f, decay = 1.0f, hold = 0.0f, release = 1.0f, holdDecay = 1.0f, linearStep = 0.0f;
    };
    float componentSample(int c, float t, float& left, float& right) noexcept;

    float m_sr = 44100.0f, m_period = 1.0f / 44100.0f, m_fastFade = 0.99f;
    // The release's and the cut's decays per sample, for m_sr (set when it changes).
    float m_releaseDecay = 0.99f, m_cutDecay = 0.95f;
    int32_t m_replayPosition = 0;
    float m_replayFade = 1.0f, m_replayStep = 1.0f;
    float m_elapsed = 0.0f;
    Envelope m_env[kComponentCount];
    float m_metalLinear = 1.0f, m_metalLinearStep = 0.0f;
    KickVoice m_kick;
    SecondKickVoice m_kick2;
    KettleVoice m_kettle[2];
    NoiseGeneratorVoice m_noise[2];
    SamplePlayerVoice m_sample[3];
    MetalVoice m_metal;
};

} // namespace Vesk::Z6::Drums
