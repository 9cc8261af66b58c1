#pragma once
// The stereo algorithmic reverb ("StereoReverb"): input width matrix, the two-line early
// reflections (which also delay the tank's feed), the four-line late reverb, a mix of
// reflections and tail, a one-pole high cut, the output width matrix and the dry/wet mix.
// Data id 18 clears it; 'Z6zz' caps a frozen decay so it dies away; 'THCC' makes the
// instance fully wet (its own Mix default becomes 100 %).
//
// Threads: setParameter and setData from any thread store and mark; the audio thread
// applies the marked values at the start of its next block.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/time/reverbs/EarlyReflections.h"
#include "engine/effects/time/reverbs/LateReverb.h"
#include "engine/effects/time/reverbs/ReverbShared.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class StereoReverb : public DeclaredModule<StereoReverb, Z6Effect> {
public:
    enum Parameter : int32_t {
        PreDelay = 0,
        ERGain,
        RoomSize,
        RTimeMain,
        RTimeHigh,
        RTFreqHigh,
        HighCut,
        Mix,
        InWidth,
        ERType,
        ERSpread,
        ReverbDelay,
        Density,
        Ambience,
        RTimeLow,
        RTFreqLow,
        OutWidth,
        kParameterCount
    };
    static constexpr int32_t kClearData = 18;
    static constexpr int32_t kStopTag = 0x5A367A7A; // 'Z6zz'
    static constexpr int32_t kWetTag = 0x54484343;  // 'THCC'

    StereoReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void resetToDefaults() override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    friend struct Reverbs::CommonParameters<StereoReverb>;
    enum Gain { Dry, Wet, Reflections, Tail, kGains };

    void run(float* const* in, float* const* out, int32_t frames);

    std::atomic<bool> m_clearRequest{false}, m_stop{false}, m_fullyWet{false};
    vqParameterInfo m_wetMix;
    int32_t m_maxBlock = 0;
    FloatBuffer m_work[4]; // paths left, right; reflections left, right
    EarlyReflections<2> m_reflections;
    LateReverb<4> m_tank;
    float m_x1[2] = {}, m_y1[2] = {};
    float m_cut = 0, m_cutHalf = 0.5f;
    float m_target[kGains] = {}, m_current[kGains] = {};
    float m_inD = 1, m_inC = 0, m_outD = 1, m_outC = 0;
};

} // namespace Vesk::Z6
