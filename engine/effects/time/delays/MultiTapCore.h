#pragma once
// The engine of the multi-tap delays: the inputs are summed into one mono line of up to four
// seconds (plus a maximum block); five crossfading taps read it at fractions of one master
// delay, free or tempo-locked; a feedback path takes the line at one tap's delay ("From"),
// filters it and adds it back at the input or at another tap's delay ("To"), crossfading
// when either moves. A low cut and a high cut filter both the input and the feedback.
// Channels is 2 (left, right) or 5 (L R Ls Rs C).
//
// The owner applies its parameters through the setters on its audio thread (or in prepare)
// and runs process. Tap delays are shown by vqParameterTypeDelay, one object per parameter
// and instance, following the instance's sync and master delay.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/time/delays/CrossfadeDelayTap.h"
#include "framework/ParameterType.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace veskPlugin {
class vqStreamInfo;
}

namespace Vesk::Z6 {

// A delay shown in sixteenths while synced ("/16th", up to maximum), else in seconds or
// milliseconds (maximum seconds, squared when the view says so). The view belongs to one
// parameter of one module instance, which refreshes it whenever its descriptor is asked for.
class vqParameterTypeDelay : public vqParameterType {
public:
    struct View {
        std::atomic<float> maximum{4.0f};
        std::atomic<bool> sync{false};
        std::atomic<bool> squared{true};
    };

    explicit vqParameterTypeDelay(const View& view) : vqParameterType(nullptr, nullptr, 0, 0, 1), m_view(view) {}
    void formatValue(char* text, float value) const override;
    void formatUnit(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
    float toDisplayValue(float value) const override;

private:
    const View& m_view;
};

template <int Channels>
class MultiTapCore {
public:
    static constexpr int32_t kTaps = 5;

    // Sizes both lines (zero-filled); the tail of the effect becomes the line's length.
    void prepare(Z6Effect& effect);
    // After the owner applied every parameter, and in skipped silence: everything takes its
    // target.
    void settle(float inputFade);

    void setSync(bool sync) { m_sync = sync; }
    bool synced() const { return m_sync; }
    // x: the stored Delay value. Sets the master delay (halving a synced one that is too long).
    void setMasterDelay(veskPlugin::vqStreamInfo* info, float rate, float x);
    // The master delay in samples for x, as setMasterDelay takes it; exact: it was not halved.
    double masterFor(veskPlugin::vqStreamInfo* info, float rate, float x, bool& exact) const;
    float masterDelay() const { return m_master; }
    bool exact() const { return m_exact; }
    void setFeedback(float x) { m_feedbackTarget = x * 0.99f; }
    void setFromTarget(int32_t d) { m_fromTarget = d; }
    void setToTarget(int32_t d) { m_toTarget = d; }
    int32_t fromTarget() const { return m_fromTarget; }
    int32_t toTarget() const { return m_toTarget; }
    void setLowCut(float coefficient) { m_lowCut = coefficient; }
    void setHighCut(float coefficient) { m_highCut = coefficient; }
    // Dry target 1 - x^2; answers the wet gain (2x - x^2) x 0.6675 that scales the taps.
    float setMix(float x)
    {
        m_dryTarget = 1.0f - x * x;
        m_wet = (2.0f * x - x * x) * 0.6675f;
        return m_wet;
    }
    float wet() const { return m_wet; }
    CrossfadeDelayTap<Channels>& tap(int32_t k) { return m_taps[k]; }

    // Stereo owners pass surroundLayout false; the five-channel owner passes whether the
    // incoming layout carries more than two channels.
    void process(Z6Effect& effect, float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset,
                 bool surroundLayout);

private:
    template <bool Crossfade>
    void run(float* const* in, float* const* out, int32_t frames, int32_t sumChannels, float fadeStep);

    FloatBuffer m_feedbackLine, m_cleanLine;
    int32_t m_write = 0;
    int32_t m_length = 0;
    int32_t m_fromNext = 0, m_fromCurrent = 0, m_fromTarget = 0;
    int32_t m_toNext = 0, m_toCurrent = 0, m_toTarget = 0;
    float m_dryTarget = 1.0f, m_dry = 1.0f, m_wet = 0.0f;
    float m_feedbackTarget = 0.0f, m_feedback = 0.0f;
    float m_position = 0.0f, m_fadeStep = 0.0f;
    float m_inputFade = 0.0f;
    float m_master = 0.0f;
    float m_inLow = 0, m_fbLow = 0, m_lowCut = 0, m_inHigh = 0, m_fbHigh = 0, m_highCut = 1;
    bool m_sync = true, m_exact = true;
    CrossfadeDelayTap<Channels> m_taps[kTaps];
    // Per-block increments.
    float m_dryStep = 0, m_feedbackStep = 0, m_fadeInStep = 0;
};

extern template class MultiTapCore<2>;
extern template class MultiTapCore<5>;

} // namespace Vesk::Z6
