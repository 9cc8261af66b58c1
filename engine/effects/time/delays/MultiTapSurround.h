#pragma once
// The five-channel multi-tap echo ("MultiTapSurround"): the multi-tap delay's line, feedback
// path, crossfades, filters and tempo lock, with taps that split between the front pair and
// the rear pair by a per-tap rear send. It reads and writes L R Ls Rs C and announces the
// five-channel layout after every processed block; in the stereo layout only L and R feed
// the line and get the dry gain, the other channels pass through and still receive the
// taps' rear share.
//
// Threads: as the multi-tap delay.

#include "engine/core/modules/PendingParameters.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/time/delays/MultiTapCore.h"

#include <cstdint>

namespace Vesk::Z6 {

class MultiTapSurround : public Z6Effect {
public:
    enum Parameter : int32_t {
        Sync = 0,
        Delay,
        Feedback,
        From,
        To,
        LowCut,
        HighCut,
        CentreOutput,
        Mix,
        Tap1 = 9, // tap n: on at Tap1 + 5 (n - 1), then Delay, Level, Pan, Rear
        Preset = 34,
        kParameterCount
    };
    static constexpr int32_t kPublicCount = 34;
    static constexpr int32_t kPresetData = 34;
    static constexpr int32_t kRecirculatesData = 36;
    static constexpr int32_t kExactData = 37;

    MultiTapSurround(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    const void* getData(int32_t id, int32_t* length) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    static vqDSP* create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

private:
    void derive(int32_t index);
    void updateTap(int32_t tap);
    int32_t tapDelay(int32_t tap);

    PendingParameters<kParameterCount> m_pending;
    MultiTapCore<5> m_core;
    std::atomic<bool> m_recirculates{false}, m_exact{true};
    vqParameterTypeDelay::View m_views[6];
    vqParameterTypeDelay m_types[6];
    vqParameterInfo m_delayRecords[6];
};

} // namespace Vesk::Z6
