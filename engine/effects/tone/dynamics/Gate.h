#pragma once
// A stereo noise gate ("Gate") with hold, a range that runs from a full gate (+100 %)
// through no effect (0 %) to a ducker (-100 %), and an optional key filter (low-pass and
// two-path allpass high-pass on the detector path) that can be listened to. One gain for
// both channels; getData 9 answers the gate state for an editor's lamp.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// derives its coefficients at the start of its next block (a new key high-pass glides there
// in semitone steps while the key filter runs). The gate state is an atomic.

#include "engine/core/dsp/AllpassFilters.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class Gate : public DeclaredModule<Gate, Z6Effect> {
public:
    enum Parameter : int32_t {
        Thresh = 0,
        Attack,
        Hold,
        Release,
        Range,
        Highpass,
        Lowpass,
        KeyFilter,
        kParameterCount,
    };
    enum KeyMode : int32_t { KeyOut = 0, KeyIn, KeyListen };
    static constexpr int32_t kStateId = 9;

    Gate(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    const void* getData(int32_t id, int32_t* length) override;

private:
    void silentBlock(int32_t frames);
    void tuneKey(float cutoff);

    // Derived values (audio thread).
    float m_threshold = 0.0316f;
    float m_attack = 1.0f, m_release = 1.0f;
    int32_t m_holdLength = 0;
    float m_openTarget = 1.0f, m_closedTarget = 1e-8f;
    int32_t m_keyMode = KeyOut;
    float m_lowpass = 1.0f;
    float m_cutoff = 0.0f;

    // Running values.
    float m_gain = 0.0f;
    int32_t m_holdCounter = 0;
    float m_open = 1.0f, m_closed = 1e-8f;
    float m_low1[2] = {}, m_low2[2] = {};
    float m_appliedCutoff = -1.0f; // what the key filters run at; -1: they start afresh
    int32_t m_glideCountdown = 0;  // frames to the next step towards a new key cutoff
    TwoPathAllpass m_key[2];

    std::atomic<int32_t> m_state{0};
    int32_t m_stateAnswer = 0;
};

} // namespace Vesk::Z6
