#pragma once
// The ducking echo ("DynamicDelay"): the stereo delay with an input envelope follower that
// turns its feedback and wet level down (or up) with the playing level. Line, taps, sync,
// crossfade, routings, filters, width, mix and tail are the stereo delay's. The tag 'THCC'
// turns tempo sync off.
//
// Threads: setParameter and setData from any thread store and mark; the audio thread
// applies the marked values at the start of its next block (and the time in
// transportChanged).

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/time/delays/StereoEcho.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace Vesk::Z6 {

class DynamicDelay : public DeclaredModule<DynamicDelay, Z6Effect> {
public:
    enum Parameter : int32_t {
        Mode = 0,
        Sync,
        Time,
        Feedback,
        Ratio,
        Width,
        LowCut,
        HighCut,
        EnvFbk,
        EnvMix,
        EnvRate,
        Mix,
        kParameterCount
    };
    static constexpr int32_t kSyncOffTag = 0x54484343; // 'THCC'

    DynamicDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t leftDistance() const { return m_echo.leftDistance(); }
    float envelope() const { return m_follower.e2; }

    // The input envelope (instant attack, then smoothed once more) and the two factors it
    // drives: depth a and offset o per target, factor = clamp(o + a e2, 0, 1).
    struct Follower {
        float e1 = 0, e2 = 0, k = 0;
        float depthF = 0, offsetF = 1, depthM = 0, offsetM = 1;
        float gF = 1, gM = 1;
        void frame(float xL, float xR)
        {
            const float m = std::max(std::fabs(xL) + 1e-8f, std::fabs(xR));
            e1 = m > e1 ? m : e1 + (m - e1) * k;
            e2 += (e1 - e2) * k;
            gF = std::clamp(offsetF + depthF * e2, 0.0f, 1.0f);
            gM = std::clamp(offsetM + depthM * e2, 0.0f, 1.0f);
        }
        float feedback() const { return gF; }
        float wet() const { return gM; }
        void silenced() { e1 = e2 = 0.0f; }
    };

private:
    friend struct StereoEchoParameters<DynamicDelay>;

    vqParameterInfo m_syncedTime;
    StereoEcho m_echo;
    Follower m_follower;
};

} // namespace Vesk::Z6
