#pragma once
// The host's audio input as a part of the patch: adds the host input, scaled by one level,
// to the signal already in the part's buffers, removes DC on the way and measures the
// input's peak for a level meter (data id 2). A host sample that is no number or beyond any
// audio level is taken as silence.
//
// Threads: process on the audio thread; setParameter from any thread (the gain target is
// handed over on its own, where the value is set); getData(2) on the UI thread, taking the
// last block's peak.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>
#include <immintrin.h>

namespace Vesk::Z6 {
class Z6StreamManager;
}

namespace organ {

class AudioInput : public Vesk::Z6::DeclaredModule<AudioInput, Vesk::Z6::Z6Effect> {
public:
    static constexpr int32_t kLevel = 0;
    static constexpr int32_t kParameterCount = 1;
    static constexpr int32_t kMeterData = 2;
    static constexpr int32_t kMaximumChannels = 8;

    AudioInput(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();
    ~AudioInput() override = default;

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    const void* getData(int32_t id, int32_t* length) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The meter value for a block peak: ln(peak + 1e-8) x 0.15 + 1, at most 1.
    static float meterOf(float peak);
    // The host input channel behind each internal channel (L R Ls Rs C LFE Lc Rc) for a host
    // input count of 0..8 (-1: none, read as silence), and how many internal channels that
    // count fills.
    static int32_t hostChannelFor(int32_t inputCount, int32_t channel);
    static int32_t channelCountFor(int32_t inputCount);

    float currentGain() const { return m_gain; }

private:
    // Every channel but a stereo pair's: answers the block's peak.
    float processChannels(float** inputs, float** outputs, int32_t frames, int32_t offset, int32_t count,
                          int32_t hostCount, float* const* host, float step);
    // The block, in plain code or in the processor's AVX2 encoding.
    template <bool Wide>
    void block(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset);
    void blockPlain(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset);
    __attribute__((target("avx2"))) void blockAvx2(float** inputs, float** outputs, int32_t frames, uint32_t* flags,
                                                   int32_t offset);
    // The blocks besides the stereo input's usual one, with their finish; out of line in the
    // AVX2 encoding.
    template <bool Wide>
    void otherBlock(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset, int32_t hostCount,
                    float* const* host, float target, float step);
    __attribute__((target("avx2"), noinline)) void otherBlockAvx2(float** inputs, float** outputs, int32_t frames,
                                                                  uint32_t* flags, int32_t offset, float target,
                                                                  float step);
    // The stereo input's block on from the first eight where a host sample carries signal
    // (m_signalFrom), the DC blockers' states in dcs as the frames before left them, with its
    // finish.
    __attribute__((target("avx2"), noinline)) void watchedRest(float** inputs, float** outputs, int32_t frames,
                                                               uint32_t* flags, int32_t offset, __m128 dcs,
                                                               float target, float step);
    // The gain ramp's end, the meter and the flags after the channels.
    void finishBlock(int32_t frames, int32_t count, float target, float step, float peakValue, uint32_t* flags);

    Vesk::Z6::Z6StreamManager* m_streams = nullptr;
    bool m_avx2 = false;
    std::atomic<float> m_gainTarget{1.0f};
    float m_gain = 1.0f;
    float m_dcCoefficient = 125.0f / 44100.0f;
    float m_dc[kMaximumChannels] = {};
    std::atomic<float> m_peak{0.0f}; // -1 once read
    float m_meter = 0.0f;
    int32_t m_signalFrom = 0; // the usual block's frame for watchedRest
};

// The registry's factory under "AudioInput".
vqDSP* createAudioInput(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

} // namespace organ
