#pragma once
// The five-channel algorithmic reverb ("SurroundReverb"): five inputs (L R Ls Rs C) are
// folded into five feeds by a ring-shaped width matrix, run through the five-line early
// reflections and late reverb, mixed, high-cut per channel and spread back over the five
// outputs by a two-dimensional width matrix before the dry/wet mix. Every processed block
// announces the five-channel layout. 'Z6zz' caps a frozen decay.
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

class SurroundReverb : public DeclaredModule<SurroundReverb, Z6Effect> {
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
    static constexpr int32_t kPublicCount = 8;
    static constexpr int32_t kStopTag = 0x5A367A7A; // 'Z6zz'

    SurroundReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The input matrix's weights: own channel, its two ring neighbours, all five.
    float selfWeight() const { return m_self; }
    float neighbourWeight() const { return m_neighbour; }
    float allWeight() const { return m_all; }

private:
    friend struct Reverbs::CommonParameters<SurroundReverb>;
    enum Gain { Dry, Wet, Reflections, Tail, kGains };
    static constexpr int kLines = 5;

    void run(float* const* in, float* const* out, int32_t frames);

    std::atomic<bool> m_stop{false};
    int32_t m_maxBlock = 0;
    FloatBuffer m_work[2 * kLines]; // paths L R C Ls Rs, then their reflections
    EarlyReflections<5> m_reflections;
    LateReverb<5> m_tank;
    float m_x1[kLines] = {}, m_y1[kLines] = {};
    float m_cut = 0, m_cutHalf = 0.5f;
    float m_target[kGains] = {}, m_current[kGains] = {};
    float m_self = 1, m_neighbour = 0, m_all = 0;
    float m_outD = 1, m_outC = 0, m_widthGain = 1;
};

} // namespace Vesk::Z6
