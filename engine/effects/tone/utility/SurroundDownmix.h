#pragma once
// The 5.1 level and fold-down utility ("SurroundDownmix"): trims the levels of a 5.1 signal,
// narrows or widens its front and rear pairs, and can fold the rear pair, the centre and
// the LFE into the front pair, clearing those channel groups from the layout bits.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives at the
// start of its next block, and the gains glide there.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class SurroundDownmix : public DeclaredModule<SurroundDownmix, Z6Effect> {
public:
    enum Parameter : int32_t {
        LevelL = 0,
        LevelR,
        WidthLR,
        LevelLs,
        LevelRs,
        WidthLsRs,
        DownmixLsRs,
        LevelC,
        DownmixC,
        LevelLFE,
        DownmixLFE,
        Output,
        kParameterCount
    };

    SurroundDownmix(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    enum Value { GL, GR, GLs, GRs, GC, GLfe, WF, WR, kValues };

    void setTarget(Value value, float target);

    float m_output = 1.0f;
    float m_target[kValues] = {}, m_current[kValues] = {};
    bool m_rearDown = true, m_centreDown = true, m_lfeDown = true;
    bool m_changed = false;
};

} // namespace Vesk::Z6
