#pragma once
// A pitch display ("PitchDetector"): tracks the pitch of a monophonic voice on the mono
// mix of its first two channels with a PeriodFinder and reports it as a note text
// ('gTxt', e.g. "A3 +0.4 (220.051 Hz)") and a tuning value ('tune', 100 Hz → 0, 600 Hz
// → 1, 0.5 without a pitch). The audio passes through unchanged.
//
// Threads: setParameter from any thread stores and marks the range, which the audio thread
// applies at its next block; the detected period is an atomic that getData reads on the
// caller's thread.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/loops/pitch/PeriodFinder.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class PitchDetector : public DeclaredModule<PitchDetector, Z6Effect> {
public:
    enum Parameter : int32_t { Range = 0, kParameterCount };
    static constexpr int32_t kTextTag = 0x67547874; // 'gTxt'
    static constexpr int32_t kTuneTag = 0x74756E65; // 'tune'

    PitchDetector(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    const void* getData(int32_t id, int32_t* length) override;

    // The note text of a frequency ("A3 +0.4 (220.051 Hz)"), at most capacity bytes.
    static void noteText(float frequency, char* text, int32_t capacity);
    // The lowest and highest expected fundamental of a range index (0..4).
    static void voiceRange(int32_t index, float& low, float& high);

private:
    void applyRange();

    PeriodFinder m_finder;
    int32_t m_rangeIndex = 2;
    std::atomic<float> m_period{-1.0f};
    float m_rate = 44100.0f;
    char m_text[64] = "--";
    float m_tune = 0.5f;
};

} // namespace Vesk::Z6
