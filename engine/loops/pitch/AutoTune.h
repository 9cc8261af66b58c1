#pragma once
// A pitch corrector ("AutoTune"): one AutoTuneVoice tracks the periods of a monophonic
// voice (the mono mix of the first two channels) and resynthesises it; each voiced period
// is pulled towards the nearest note of the chosen key and scale within the retune time,
// with hysteresis between neighbouring notes. The corrected voice alone goes to both
// outputs through a fixed presence shelf (+3.5 dB above 8 kHz). 'tune' answers the
// correction (0.5 none, 0 and 1 half a semitone down or up or more).
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// applies its settings at the start of its next block. The shown correction is an atomic.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/loops/pitch/AutoTuneVoice.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class AutoTune : public DeclaredModule<AutoTune, Z6Effect>,
                 public AutoTuneVoiceUser {
public:
    enum Parameter : int32_t { RetuneTime = 0, Detection, Range, Key, Scale, Reference, kParameterCount };
    static constexpr int32_t kTuneTag = 0x74756E65; // 'tune'
    static constexpr int32_t kScaleCount = 14;

    AutoTune(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    const void* getData(int32_t id, int32_t* length) override;

    float targetFrequency(int32_t voiceIndex, bool voiced, float frequency, float periodMs) override;

    // The offset in semitones that a pitch class (relative to the key) is pulled by.
    static int32_t scaleOffset(int32_t scale, int32_t pitchClass);
    // The correction applied now, in semitones (audio thread's view).
    float correction() const { return m_correction; }

private:
    void designShelf();

    AutoTuneVoice m_voice;
    FloatBuffer m_full, m_decimated;
    PitchInputStage m_in;
    bool m_rangeChanged = true;
    int32_t m_rangeIndex = 2;
    // Shelf coefficients and its two states.
    float m_b0 = 1, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0, m_w1 = 0, m_w2 = 0;

    float m_correction = 0.0f;
    float m_lastChoice = -100.0f;
    float m_voicedTime = 0.0f;
    float m_reference = 440.0f;
    int32_t m_key = 0, m_scale = 1;
    float m_retuneStart = 31.6f, m_retuneEnd = 138.0f;
    float m_maxStep = 2.0f;
    std::atomic<float> m_correctionShown{0.0f};
    float m_tuneAnswer = 0.5f;
};

} // namespace Vesk::Z6
