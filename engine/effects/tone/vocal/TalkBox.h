#pragma once
// A talk box ("TalkBox"): each channel runs through a 20-stage all-pole lattice whose
// reflection coefficients and gain come from a table of 42 vowel frames along a closed
// vowel path. The vowel position follows the Vowel setting, an LFO (free or synced to the
// song position) and an envelope follower; a formant shift stretches the coefficient set.
// The lattices run as 3, 6 or 12 interleaved state sets so that the formants stay at the
// same frequencies at every sample rate. Envelope, LFO and frame choice update once every
// 0.73 ms; the coefficients glide towards the chosen frame.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// derives its working values at the start of its next block. The vowel position an editor
// reads is an atomic; the record of LFO Rate an editor sees follows the stored Sync value,
// per instance.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/dsp/LatticeFilter.h"
#include "framework/ParameterType.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

// The vowel names over the 0..1 value: name int(x 12.9) of "OO" … "OH", "OO".
class vqParameterTypeVowel : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeVowel() : vqParameterTypeFloat(nullptr, "", 0.0f, 1.0f) {}
    void formatValue(char* text, float value) const override;
};

class TalkBox : public DeclaredModule<TalkBox, Z6Effect> {
public:
    enum Parameter : int32_t {
        Vowel = 0,
        Formant,
        LfoSync,
        LfoRate,
        LfoWave,
        LfoDepth,
        EnvThresh,
        EnvAttack,
        EnvRelease,
        EnvDepth,
        Mix,
        kParameterCount
    };
    enum Wave : int32_t { Sine = 0, Triangle, Saw, Square, SampleAndHold, Random };
    static constexpr int32_t kOrder = 20;
    static constexpr int32_t kPositionTag = 12; // getData: the vowel position, a float 0..1

    TalkBox(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    const void* getData(int32_t id, int32_t* length) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;

    // Audio-thread state for tests: the lattices' set count and the frame last chosen.
    int32_t setCount() const { return m_left.sets(); }
    int32_t chosenFrame() const { return m_frame; }
    float formantScale() const { return m_formantScale; }

private:
    void deriveRate();
    // The random waves take a new value every half cycle.
    bool doubledRate() const { return m_wave == SampleAndHold || m_wave == Random; }
    void controlStep();
    // Where the LFO, the vowel and the envelope put the filter on the path of frames (0..1).
    float pathPosition() const;
    // The coefficients of a frame, moved towards those of the next by a share, at once.
    void loadFrame(int32_t frame, int32_t next, float share);
    // Where the dithered glide settles for the present path position, at once.
    void loadSettledFrame();

    vqParameterInfo m_syncedRate; // the LFO Rate record with the division list

    int32_t m_controlCountdown = 1, m_controlPeriod = 32;
    bool m_highRate = false;
    float m_gain = 0.0f;
    float m_k[kOrder] = {};
    LatticeFilter m_left, m_right;
    float m_vowel = 0.3f, m_formantScale = 1.0f, m_smoothing = 0.0f;
    bool m_frameMoved = false; // the vowel or the formant shift changed since the last block
    float m_mixTarget = 1.0f, m_mix = 1.0f;
    float m_threshold = 0.03f, m_attack = 0.0f, m_release = 0.0f, m_envDepth = 1e-8f;
    float m_peak = 0.0f, m_envelope = 0.0f;
    float m_lfoDepth = 0.0f, m_syncFactor = 1.0f;
    bool m_sync = false;
    std::atomic<float> m_position{0.3f};
    float m_positionAnswer = 0.3f;
    uint32_t m_generator = 1234;
    int32_t m_wave = Sine;
    float m_lfoIncrement = 0.0f, m_lfoPhase = 0.0f;
    float m_random = 0.0f, m_randomSlope = 0.0f;
    int32_t m_frame = 0;
    Random15 m_draws; // the S&H and Random waves
};

} // namespace Vesk::Z6
