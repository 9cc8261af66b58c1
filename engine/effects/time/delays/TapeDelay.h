#pragma once
// A tape echo with one record head and four playback heads ("TapeDelay"). The mono sum of
// the inputs plus the heads' feedback is driven into an asymmetric soft saturation,
// band-limited and written onto a circular tape at a variable speed that wow (a cubic
// oscillator) and flutter (filtered noise) modulate. Each head has its own position, level,
// pan and feedback polarity. Slowing the tape lengthens every echo and darkens it. Five tap
// layouts are offered as presets through data id 33.
//
// Threads: setParameter and setData from any thread store and mark; the audio thread
// applies the marked values at the start of its next block (and the time in
// transportChanged).

#include "engine/core/base/Random15.h"
#include "engine/core/dsp/AllpassFilters.h"
#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class TapeDelay : public DeclaredModule<TapeDelay, Z6Effect> {
public:
    enum Parameter : int32_t {
        Sync = 0,
        Time,
        Speed,
        Input,
        Output,
        Feedback,
        Highpass,
        Lowpass,
        FlutRate,
        Flutter,
        WowRate,
        Wow,
        Mix,
        On1,
        Del1,
        Mix1,
        Pan1,
        Fbk1, // head n at On1 + 5 (n - 1)
        Preset = 33,
        kParameterCount
    };
    static constexpr int32_t kPublicCount = 33;
    static constexpr int32_t kHeads = 4;
    static constexpr int32_t kPresetData = 33;
    static constexpr int32_t kStopTag = 0x5A367A7A; // 'Z6zz'

    TapeDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float tapeRate() const { return m_tapeRate; }
    int32_t tapeLength() const { return m_length; }
    float longestDistance() const { return m_maxDistance; }
    float headFeedbackTarget(int32_t head) const { return m_head[head].target[Fb]; }

private:
    enum HeadValue { Distance, Gain, Pan, Fb, kHeadValues };
    struct Head {
        float target[kHeadValues] = {};
        float current[kHeadValues] = {};
        float step[kHeadValues] = {};
    };
    enum Glide { SpeedG, InputG, DryG, kGlides };

    void computeTime();
    void computeHeadGain(int32_t head);
    // The wet and dry levels from Output and Mix, and every head's gain with them.
    void computeLevels();
    // Every head's feedback from Feedback and the heads' own amounts.
    void computeFeedback();
    // Gives the band-limiting filters a cutoff; glideHighCut moves the high cut one step
    // towards its setting and answers whether it is still on its way.
    void setCutoff(float cutoff);
    bool glideHighCut();

    std::atomic<bool> m_stop{false};
    vqParameterInfo m_syncedTime;
    Random15 m_random{Random15::seedFor(0x54415045u)}; // 'TAPE'; restarted at prepare
    float m_tapeRate = 44100.0f;
    FloatBuffer m_tape;
    int32_t m_length = 0;
    int32_t m_write = 0;
    float m_position = 0.0f;
    float m_history[3] = {};
    bool m_sync = false;
    float m_maxDistance = 0.0f;
    float m_target[kGlides] = {}, m_current[kGlides] = {};
    Head m_head[kHeads];
    float m_wet = 0.0f;
    float m_lowCut = 0.0f, m_highCut = 0.0f, m_lastCutoff = -1.0f;
    float m_highCutNow = 0.0f; // the high cut the filters have, gliding to m_highCut
    TwoPathAllpass m_recordFilter, m_leftFilter, m_rightFilter, m_feedbackFilter;
    float m_hpL = 0, m_hpR = 0, m_hpRecord = 0;
    float m_flutterCoefficient = 0, m_flutterDepth = 0, m_flutter = 1.0f;
    float m_wowIncrement = 0, m_wowDepth = 0, m_wowPhase = 0;
};

} // namespace Vesk::Z6
