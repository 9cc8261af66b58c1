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

#include "engine/effects/tone/utility/SurroundPanner.h"

#include <cstdint>

namespace Vesk::Z6 {

class SurroundPan : public Surround::Panner<SurroundPan, 5> {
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

    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    friend class Surround::Panner<SurroundPan, 5>;
    void buildMatrix(bool immediate);

    float m_lrc = 1, m_front = 1, m_rear = 1, m_frontRear = 1, m_centre = 100, m_master = 1;
};

} // namespace Vesk::Z6
