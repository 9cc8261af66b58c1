#pragma once
// The stereo-to-surround panner ("StereoSurroundPan"): the L and R inputs are each shown as
// two images on the circle of the five main speakers, placed by width, left-right and
// front-rear position and by the surround panner's rotation (by hand, free-running or
// tempo-locked); a centre level, a swap of the rears, a divergence towards an even spread
// and an LFE feed of the pair's sum. The C, Ls, Rs and LFE inputs pass through and are
// added to their outputs. It reads and writes six channels and announces at least six.
//
// Threads: as the surround panner.

#include "engine/effects/tone/utility/SurroundPanner.h"

#include <cstdint>

namespace Vesk::Z6 {

class StereoSurroundPan : public Surround::Panner<StereoSurroundPan, 2> {
public:
    enum Parameter : int32_t {
        InputWidth = 0,
        LeftRight,
        FrontRear,
        Center,
        Divergence,
        RearOrder,
        LFELevel,
        Rotate,
        Auto,
        Sync,
        Rate,
        kParameterCount
    };

    StereoSurroundPan(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    friend class Surround::Panner<StereoSurroundPan, 2>;
    void buildMatrix(bool immediate);

    float m_width = 50, m_lr = 0, m_fr = 0, m_centre = 100, m_divergence = 1;
};

} // namespace Vesk::Z6
