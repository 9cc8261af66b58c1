#pragma once
// A log-domain stereo compressor ("Dyn3Compressor"): the peak envelope of the louder
// channel becomes a level in octaves of amplitude through a table of base-2 logarithms, a
// static curve with a quadratic soft knee gives the gain change, and the output gain is 2
// to the power of that change plus a make-up gain. Curve coefficients and make-up glide
// every 8 samples. Meters: 'rmtl'/'rmtr' the reduction on a 40 dB scale, 'omtl'/'omtr'
// the output peaks, 'metr' the reduction held since the last 'rmtl'.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// derives its targets at the start of its next block. Meters are atomics.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class Dyn3Compressor : public DeclaredModule<Dyn3Compressor, Z6Effect> {
public:
    enum Parameter : int32_t { Threshold = 0, Ratio, Knee, Attack, Release, Output, kParameterCount };
    static constexpr int32_t kMeterTag = 0x6D657472;          // 'metr'
    static constexpr int32_t kReductionLeftTag = 0x726D746C;  // 'rmtl'
    static constexpr int32_t kReductionRightTag = 0x726D7472; // 'rmtr'
    static constexpr int32_t kOutputLeftTag = 0x6F6D746C;     // 'omtl'
    static constexpr int32_t kOutputRightTag = 0x6F6D7472;    // 'omtr'
    static constexpr int32_t kTableSize = 4097;

    Dyn3Compressor(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    const void* getData(int32_t id, int32_t* length) override;

    // The make-up gain in octaves for the normalised "Output" value.
    static float makeUpOf(float output);

private:
    struct Triple {
        float a = 1e-14f, b = 1e-14f, c = 1e-14f;
    };
    void rebuildCurve();
    void settleGlides();
    float levelOf(float envelope) const;

    float m_log2[kTableSize] = {};

    // Targets (audio thread).
    float m_threshold = 0.0f, m_ratio = 1.0f, m_knee = 0.0f, m_makeUpTarget = 0.0f;
    float m_bottomTarget = 0.0f, m_widthTarget = 0.0f;
    Triple m_targets[3]; // below, inside and above the knee
    float m_attack = 1.0f, m_release = 0.0f;

    // Glided copies and running values.
    Triple m_glided[3];
    float m_bottom = 0.0f, m_width = 0.0f, m_makeUp = 0.0f;
    int32_t m_glideCounter = 1;
    float m_glideCoefficient = 265.0f / 44100.0f;
    float m_envelope = 0.1f;

    std::atomic<float> m_lowestMeter{1.0f};
    std::atomic<float> m_outputPeak[2] = {};
    float m_lastReduction = 0.0f;
    float m_answer = 0.0f;
};

} // namespace Vesk::Z6
