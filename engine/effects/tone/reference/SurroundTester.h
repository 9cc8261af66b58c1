#pragma once
// The surround tester ("SurroundTester"): names the outputs of a surround layout by ear. A
// tone steps through the eight channels of the widest layout, one second each at its own
// pitch ((channel + 1) x 250 Hz, in the internal order L R Ls Rs C LFE Lc Rc), then one
// second of silence, and starts over. Steps change at block boundaries; the phase carries
// over, so a change is free of jumps. No parameters.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class SurroundTester : public DeclaredModule<SurroundTester, Z6Effect> {
public:
    static constexpr int32_t kParameterCount = 0;

    SurroundTester(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t step() const { return m_step; }

private:
    int32_t m_counter = 0, m_stepLength = 44100, m_step = 0;
    float m_phase = 0.0f;
};

} // namespace Vesk::Z6
