#pragma once
// The stereo algorithmic reverb ("StereoReverb"): input width matrix, the two-line early
// reflections (which also delay the tank's feed), the four-line late reverb, a mix of
// reflections and tail, a one-pole high cut, the output width matrix and the dry/wet mix.
// Data id 18 clears it; 'Z6zz' caps a frozen decay so it dies away; 'THCC' makes the
// instance fully wet (its own Mix default becomes 100 %).
//
// Threads: setParameter and setData from any thread store and mark; the audio thread
// applies the marked values at the start of its next block.

#include "engine/effects/time/reverbs/ReverbShared.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class StereoReverb : public Reverbs::Algorithmic<StereoReverb, 2, 4> {
public:
    static constexpr int32_t kClearData = 18;
    static constexpr int32_t kWetTag = 0x54484343; // 'THCC'

    StereoReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void resetToDefaults() override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    friend class Reverbs::Algorithmic<StereoReverb, 2, 4>;

    void run(float* const* in, float* const* out, int32_t frames);

    std::atomic<bool> m_clearRequest{false}, m_fullyWet{false};
    vqParameterInfo m_wetMix;
    float m_inD = 1, m_inC = 0, m_outD = 1, m_outC = 0;
};

} // namespace Vesk::Z6
