#pragma once
// The stereo pan trim ("StereoPanTrim"): a 2 x 2 gain matrix; each input has its own level
// and pan between the two outputs, and each of the four paths can be inverted.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives at the
// start of its next block, and the gains glide there.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class StereoPanTrim : public DeclaredModule<StereoPanTrim, Z6Effect> {
public:
    enum Parameter : int32_t { LevelL = 0, PanL, PhaseLL, PhaseLR, LevelR, PanR, PhaseRL, PhaseRR, kParameterCount };

    StereoPanTrim(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    enum Path { LL, LR, RL, RR, kPaths };

    // The two paths of one input from its level, pan and phases.
    void designInput(int32_t level, int32_t pan, int32_t toLeft, int32_t toRight, Path left, Path right);

    float m_target[kPaths] = {}, m_current[kPaths] = {};
    bool m_changed = false;
};

} // namespace Vesk::Z6
