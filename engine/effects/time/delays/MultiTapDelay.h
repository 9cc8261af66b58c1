#pragma once
// The five-tap echo, stereo ("MultiTapDelay") and five-channel ("MultiTapSurround"): the
// inputs summed into one mono line of up to four seconds, five crossfading taps at fractions
// of one master delay (free, or locked to up to 16 sixteenths) with their own level and pan,
// and a feedback path from one tap's delay back to the input or to another tap's delay.
// Tap layouts are offered as presets through the data id of the Preset parameter (seventeen
// stereo, six surround ones).
//
// The surround form reads and writes L R Ls Rs C: each tap splits between the front pair and
// the rear pair by a rear send of its own, and a Center Output value stands before the mix
// (kept; the taps give the centre nothing). It announces the five-channel layout after every
// processed block; in the stereo layout only L and R feed the line and get the dry gain, the
// other channels pass through and still receive the taps' rear share.
//
// Threads: setParameter from any thread stores and marks; the audio thread applies the marked
// values at the start of its next block (and the delays in transportChanged). The
// descriptors refresh this instance's own delay value types.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/time/delays/MultiTapCore.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

template <int Channels>
class MultiTapEcho : public DeclaredModule<MultiTapEcho<Channels>, Z6Effect> {
    static_assert(Channels == 2 || Channels == 5, "the stereo and the surround form");

public:
    using Parameters = ParameterList<MultiTapEcho>;
    static constexpr bool kSurround = Channels == 5;
    // Each tap's parameters: on, delay, level, pan, and in the surround form its rear send.
    static constexpr int32_t kTapStride = kSurround ? 5 : 4;
    enum Parameter : int32_t {
        Sync = 0,
        Delay,
        Feedback,
        From,
        To,
        LowCut,
        HighCut,
        CentreOutput = 7, // the surround form only: the stereo form's Mix stands there
        Mix = kSurround ? 8 : 7,
        Tap1 = Mix + 1, // tap n from Tap1 + kTapStride (n - 1)
        Preset = Tap1 + MultiTapCore<Channels>::kTaps * kTapStride,
        kParameterCount
    };
    static constexpr int32_t kPublicCount = Preset;
    static constexpr int32_t kPresetData = Preset;
    static constexpr int32_t kRecirculatesData = Preset + 2;
    static constexpr int32_t kExactData = Preset + 3;

    MultiTapEcho(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    const void* getData(int32_t id, int32_t* length) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float masterDelay() const { return m_core.masterDelay(); }

private:
    enum TapParameter : int32_t { TapOn = 0, TapDelay, TapLevel, TapPan, TapRear };

    static int32_t tapParameter(int32_t tap, int32_t which) { return Tap1 + kTapStride * tap + which; }
    void updateTap(int32_t tap);
    int32_t tapDelay(int32_t tap);
    // Tells getData whether the feedback enters after it leaves (a recirculating loop).
    void noteFeedbackEnds();

    MultiTapCore<Channels> m_core;
    std::atomic<bool> m_recirculates{false}, m_exact{true};
    vqParameterTypeDelay::View m_views[6];
    vqParameterTypeDelay m_types[6];
    vqParameterInfo m_delayRecords[6];
};

extern template class MultiTapEcho<2>;
extern template class MultiTapEcho<5>;

using MultiTapDelay = MultiTapEcho<2>;

} // namespace Vesk::Z6
