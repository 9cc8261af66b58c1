#pragma once
// The low-cost stereo reverb ("EconomyReverb"). The mono sum of the input is band-limited,
// diffused by six allpasses and pre-delayed in one circular buffer with eight moving
// positions, then fed into a four-line feedback network with a Householder-type mixing and
// one-pole damping in every line. The outputs are the diffused signal plus differences of
// two taps of two lines, with a width control. A change of size or pre-delay mutes the
// reverb, re-lays the positions and fades it back in.
//
// Threads: setParameter from any thread stores and marks; the audio thread applies the marked
// values at the start of its next block.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class EconomyReverb : public DeclaredModule<EconomyReverb, Z6Effect> {
public:
    enum Parameter : int32_t { PreDelay = 0, RevTime, LowCut, HighCut, Damping, Size, Width, Mix, kParameterCount };

    EconomyReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    bool relayoutPending() const { return m_relayout; }
    float wetLevel() const { return m_current[Wet]; }

private:
    enum Gain { Wet, Dry, WidthG, kGains };

    void layout();

    FloatBuffer m_diffuser;
    FloatBuffer m_lines[4];
    int32_t m_diffuserLength = 0; // the buffer's last index
    int32_t m_write = 0;
    int32_t m_lineLength = 0;
    int32_t m_p[8] = {};
    float m_inLow = 0, m_lowCut = 0, m_inHigh = 0, m_highCut = 1, m_damping = 1;
    float m_a1 = 0, m_a2 = 0, m_gain = 0, m_size = 0;
    float m_damped[4] = {};
    float m_target[kGains] = {}, m_current[kGains] = {};
    int32_t m_hold = 0;
    bool m_relayout = false;
    float m_lastPreDelay = -1.0f, m_lastSize = -1.0f;
};

} // namespace Vesk::Z6
