#pragma once
// A spectral editor ("Spectral"): each channel runs through its own overlapped FFT engine
// whose per-frame edit keeps a frequency band, gates and limits bins by level with attack
// and release per bin, drops bins at random (dissolve) at a free or tempo-synced rate,
// can keep only the bins near the harmonics of the last note-on (harmonize), and turns the
// bin phases by a table per channel (stereo). The dry signal is delayed by the engines'
// 2048 samples for the mix; 'ltcy' answers 2048.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// derives its values at the start of its next block; note-ons arrive on the audio thread.
// The synced "Rate" descriptor is a record of this instance.

#include "engine/core/base/Random15.h"
#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/dsp/OverlapFFT.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class SpectralOverlapFFT : public OverlapFFT {
public:
    static constexpr int32_t kBins = kFrameSize / 2;

    int32_t bandLow = 0, bandHigh = 4096; // float indices (twice the bin number)
    float minimumLevel = 0.0f, maximumLevel = 1.0f;
    float attack = 1.0f, release = 1.0f;
    float dissolve = 0.0f;
    float rate = 1.0f, phase = 0.0f;
    float power[kBins] = {};
    float gain[kBins] = {};
    bool marks[kBins] = {};
    float secondsPerSample = 1.0f / 44100.0f;
    float harmonizeWidth = 1000.0f;
    bool harmonize = false;
    float harmonizeFrequency = 220.0f;
    Random15 random{Random15::seedFor(0)}; // seeded per channel by its owner at prepare

    void restart(); // every bin at power 1, gain 1; phase 0

protected:
    void processFrame(float* spectrum, int32_t n) override;
};

class Spectral : public DeclaredModule<Spectral, Z6Effect> {
public:
    enum Parameter : int32_t {
        MinFreq = 0,
        MaxFreq,
        MinLev,
        MaxLev,
        Attack,
        Release,
        Dissolve,
        Sync,
        Rate,
        Stereo,
        StereoLP,
        Harm,
        HarmOn,
        Mix,
        Gain,
        kParameterCount,
    };
    static constexpr int32_t kLatency = OverlapFFT::kFrameSize;
    static constexpr int32_t kLatencyTag = 0x6C746379; // 'ltcy'

    Spectral(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    const void* getData(int32_t id, int32_t* length) override;

    const SpectralOverlapFFT& engine(int32_t channel) const { return m_engines[channel]; }

private:
    int32_t floatIndexOf(float a) const;
    // The mean time between an engine's frames at this rate.
    float frameSeconds() const { return static_cast<float>(OverlapFFT::kFrameSize) / 3.0f * samplePeriod; }

    vqParameterInfo m_syncedRate;
    SpectralOverlapFFT m_engines[2];
    FloatBuffer m_in[2], m_out[2][2];
    float m_phaseTables[2][OverlapFFT::kFrameSize] = {};
    float m_dry[2][kLatency] = {};
    int32_t m_dryPosition = 0;
    float m_mixTarget = 1.0f, m_mix = 1.0f, m_gainTarget = 1.0f, m_gain = 1.0f;
    bool m_synced = false;
    double m_quarterNotesPerSample = 0.0;
    float m_division = 1.0f;
    int32_t m_latencyAnswer = kLatency;
};

} // namespace Vesk::Z6
