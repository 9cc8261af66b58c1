#pragma once
// A stereo transient shaper ("Transient"): boosts or cuts the attack portion of sounds and,
// independently, their sustain, by comparing envelope followers of different speeds on a
// high-passed key signal. The attack gain acts on the key part only, the sustain gain and
// the output level on the whole signal; an optional hard limit at full scale follows.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// derives its coefficients at the start of its next block.

#include "engine/core/dsp/StageChain.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class Transient : public DeclaredModule<Transient, Z6Effect> {
public:
    enum Parameter : int32_t {
        Attack = 0,
        AttackLength,
        Sustain,
        Output,
        Limit, // public
        FastEnv,
        SlowEnv,
        Smooth,
        HPFilterCutoff,
        Curve,
        kParameterCount,
        kPublicCount = FastEnv,
    };

    Transient(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    float gainOf(float ratio, float amount, bool cut) const;

    float m_attackAmount = 0, m_sustainAmount = 0;
    bool m_attackCut = false, m_sustainCut = false;
    float m_attackFast = 0, m_attackSlow = 0, m_fast = 1, m_slow = 1, m_smooth = 1;
    float m_curve = 0.415f;
    float m_outputTarget = 1.0f, m_output = 1.0f;
    bool m_limit = true;
    float m_cutoff = 0.0f;
    float m_peak = 1.0f, m_a = 1e-8f, m_b = 1e-8f, m_f = 1e-8f, m_s = 1e-8f;
    StageChain m_filter;
};

} // namespace Vesk::Z6
