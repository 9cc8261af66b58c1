#pragma once
// A vocal doubler ("VocalDoubler"): up to 32 copies of the mono input, each reading one
// shared second-long delay line at its own slowly drifting speed and delay, spread across
// the stereo field around the untouched lead. Pitch targets are renewed every 400 ms,
// delay targets every 200 ms; a copy that drifts too far from its target delay jumps by
// whole periods of the signal (zero-crossing tracker on a band-passed mono mix) under a
// 58 ms crossfade. Targets and glides move on a grid of 64 frames, whatever the block
// length. Growing the voice count fades the new copies in, shrinking it fades the surplus
// out before the count drops.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// derives its working values (the voice count and pan layout included) at the start of
// its next block.

#include "engine/core/base/Random15.h"
#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class VocalDoubler : public DeclaredModule<VocalDoubler, Z6Effect> {
public:
    enum Parameter : int32_t { Pitch = 0, PitchSpeed, Delay, Spread, VoiceNum, LeadVol, DoubVol, kParameterCount };
    static constexpr int32_t kMaxVoices = 32;
    static constexpr int32_t kCountSteps = 9;
    static constexpr int32_t kControlPeriod = 64; // frames between voice target updates
    static const int32_t kVoiceCounts[kCountSteps];
    static const float kCountGains[kCountSteps];

    struct Voice {
        bool up = true;
        float pitchTarget = 0.0f, pitchNow = 0.0f, pitchBlock = 0.0f;
        int32_t pitchInterval = 0, pitchCounter = 0;
        float delayTarget = 0.0f;
        int32_t timingInterval = 0, timingCounter = 0;
        float readPos = 0.0f, readPos2 = 0.0f;
        float spliceStep = 0.0f, splicePos = 1.0f;
        float gainLeft = 0.0f, gainRight = 0.0f, smoothLeft = 0.0f, smoothRight = 0.0f;
        float fadeStep = 0.0f, fadePos = 1.0f;
        bool restart = false;
    };

    VocalDoubler(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Audio-thread state for tests and meters: the voices that render now.
    int32_t activeVoices() const { return m_voiceCount; }
    const Voice& voice(int32_t i) const { return m_voices[i]; }
    float period() const { return m_period; }

private:
    void applyCount(int32_t n);
    void panLayout(int32_t n);
    void resetVoice(Voice& v);
    void restartVoice(Voice& v);
    void updateVoice(Voice& v, int32_t frames);
    float renderVoice(Voice& v);
    float read(float position, float width) const;
    void resetRunningState();
    // A skipped silent block: what a setting started is complete when the sound comes back.
    void silentBlock();

    Random15 m_random;

    FloatBuffer m_ring;
    int32_t m_last = 0; // lastIndex of the ring (int(rate))
    int32_t m_write = 0;
    int32_t m_controlCountdown = 1;
    float m_preparedRate = 0.0f;

    float m_k = 0.0f, m_s1 = 0.0f, m_s2 = 0.0f, m_y = 0.0f;
    float m_sinceCrossing = 500.0f, m_period = 500.0f, m_minPeriod = 88.2f;

    float m_upOffset = 0.0f, m_downOffset = 0.0f;
    float m_moveShare = 1.0f, m_rangeFactor = 0.0f;
    float m_timingSeconds = 0.0f;
    float m_spread = 0.0f, m_gainBase = 1.0f;
    int32_t m_voiceCount = 1, m_countIndex = 0;
    int32_t m_requestedCount = 1;
    int32_t m_pendingCount = -1;
    bool m_fadingOut = false;
    float m_spliceLimit = 0.0f, m_fadeStep = 0.0f;
    float m_leadTarget = 1.0f, m_leadNow = 1.0f, m_doublerTarget = 1.0f, m_doublerNow = 1.0f;
    float m_leadLeft = 1.0f, m_leadRight = 1.0f, m_leadRightTarget = 1.0f;

    Voice m_voices[kMaxVoices];
};

} // namespace Vesk::Z6
