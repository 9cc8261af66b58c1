#pragma once
// The stereo five-tap echo ("MultiTapDelay"): both inputs summed into one mono line of up to
// four seconds, five crossfading taps at fractions of one master delay (free, or locked to
// up to 16 sixteenths) with their own level and pan, and a feedback path from one tap's
// delay back to the input or to another tap's delay. Seventeen tap layouts are offered as
// presets through data id 28.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives at the
// start of its next block (and in transportChanged). The descriptors refresh this
// instance's own delay value types.

#include "engine/core/modules/PendingParameters.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/time/delays/MultiTapCore.h"

#include <cstdint>

namespace Vesk::Z6 {

class MultiTapDelay : public Z6Effect {
public:
    enum Parameter : int32_t {
        Sync = 0,
        Delay,
        Feedback,
        From,
        To,
        LowCut,
        HighCut,
        Mix,
        Tap1 = 8, // tap n: on at Tap1 + 4 (n - 1), then Delay, Level, Pan
        Preset = 28,
        kParameterCount
    };
    static constexpr int32_t kPublicCount = 28;
    static constexpr int32_t kPresetData = 28;
    static constexpr int32_t kRecirculatesData = 30;
    static constexpr int32_t kExactData = 31;

    MultiTapDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    const void* getData(int32_t id, int32_t* length) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    static vqDSP* create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

    float masterDelay() const { return m_core.masterDelay(); }

private:
    void derive(int32_t index);
    void updateTap(int32_t tap);
    int32_t tapDelay(int32_t tap);

    PendingParameters<kParameterCount> m_pending;
    MultiTapCore<2> m_core;
    std::atomic<bool> m_recirculates{false}, m_exact{true};
    vqParameterTypeDelay::View m_views[6];
    vqParameterTypeDelay m_types[6];
    vqParameterInfo m_delayRecords[6];
};

} // namespace Vesk::Z6
