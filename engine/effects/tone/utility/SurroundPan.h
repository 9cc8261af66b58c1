#pragma once
// The 5.1 repositioner ("SurroundPan"): the five main input channels pass a 5 x 5 gain matrix
// into the five main outputs, and a bass feed goes to the LFE. The matrix comes from
// divergence controls, a rotation of the whole field (by hand, or turning on its own at a
// free or tempo-locked rate), a centre level that can make a phantom centre, a swap of the
// rear outputs and a master divergence towards an equal spread. It reads and writes six
// channels (L R Ls Rs C LFE) and announces at least six.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives at the
// start of its next block; the matrix follows at its next update (every 1.45 ms), gliding.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/tone/utility/SurroundShared.h"

#include <cstdint>

namespace Vesk::Z6 {

class SurroundPan : public DeclaredModule<SurroundPan, Z6Effect> {
public:
    enum Parameter : int32_t {
        LRCmix = 0,
        FrontDivergence,
        RearDivergence,
        FrontRearDivergence,
        Center,
        MasterDivergence,
        RearOrder,
        LFELevel,
        Rotate,
        Auto,
        Sync,
        Rate,
        kParameterCount
    };

    SurroundPan(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Rate shows the tempo list while this instance is synced.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The gain from input channel in to output channel out (internal order L R Ls Rs C).
    float gain(int in, int out) const { return m_gain[out][in]; }
    float phase() const { return m_clock.phase; }

private:
    void buildMatrix(bool immediate);

    vqParameterInfo m_syncedRate;
    float m_lrc = 1, m_front = 1, m_rear = 1, m_frontRear = 1, m_centre = 100, m_master = 1;
    bool m_rearSwap = false;
    float m_lfe = 0, m_rotation = 0, m_direction = 0;
    Surround::RotationClock m_clock;
    bool m_restart = false;
    float m_gain[5][5] = {}, m_step[5][5] = {};
    float m_lfeGain = 0, m_lfeStep = 0;
};

} // namespace Vesk::Z6
