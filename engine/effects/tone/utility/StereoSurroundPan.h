#pragma once
// The stereo-to-surround panner ("StereoSurroundPan"): the L and R inputs are each shown as
// two images on the circle of the five main speakers, placed by width, left-right and
// front-rear position and by the surround panner's rotation (by hand, free-running or
// tempo-locked); a centre level, a swap of the rears, a divergence towards an even spread
// and an LFE feed of the pair's sum. The C, Ls, Rs and LFE inputs pass through and are
// added to their outputs. It reads and writes six channels and announces at least six.
//
// Threads: as the surround panner.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/tone/utility/SurroundShared.h"

#include <cstdint>

namespace Vesk::Z6 {

class StereoSurroundPan : public DeclaredModule<StereoSurroundPan, Z6Effect> {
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

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The gain from input L (0) or R (1) to an output channel (internal order L R Ls Rs C).
    float gain(int input, int out) const { return m_gain[input][out]; }

private:
    void buildMatrix(bool immediate);

    vqParameterInfo m_syncedRate;
    float m_width = 50, m_lr = 0, m_fr = 0, m_centre = 100, m_divergence = 1;
    bool m_rearSwap = false;
    float m_lfe = 0, m_rotation = 0, m_direction = 0;
    Surround::RotationClock m_clock;
    bool m_restart = false;
    float m_gain[2][5] = {}, m_step[2][5] = {};
    float m_lfeGain = 0, m_lfeStep = 0;
};

} // namespace Vesk::Z6
