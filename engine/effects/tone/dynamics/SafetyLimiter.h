#pragma once
// A latency-free safety limiter ("SafetyLimiter"): a backward pass over each block builds
// a peak envelope that rises ahead of each peak (decaying by the attack pole per sample
// of distance), a forward pass holds it with a release towards 0.99 and divides both
// channels by it wherever it exceeds 1. The left channel counts 0.01 higher.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// derives its values at the start of its next block.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class SafetyLimiter : public DeclaredModule<SafetyLimiter, Z6Effect> {
public:
    enum Parameter : int32_t { Attack = 0, Release, kParameterCount };

    SafetyLimiter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Blocks longer than the stream's maximum block run in pieces of that length.
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    void limit(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);

    float m_pole = 0.0f;
    float m_release = 1.0f;
    float m_envelope = 0.0f;
    FloatBuffer m_ahead;
};

} // namespace Vesk::Z6
