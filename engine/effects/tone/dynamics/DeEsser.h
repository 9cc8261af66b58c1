#pragma once
// A de-esser ("DeEsser"): each channel is split by the two-path allpass crossover into a
// low and a high band; the high band, scaled by the pressure, is limited at the threshold
// with one gain shared by both channels, and the bands are added again. "Key Listen"
// outputs the high band alone. getData 5 answers the lowest gain since the last read.
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// derives its values at the start of its next block (a new crossover cutoff glides there in
// semitone steps). The meter is an atomic.

#include "engine/core/dsp/AllpassFilters.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class DeEsser : public DeclaredModule<DeEsser, Z6Effect> {
public:
    enum Parameter : int32_t { Mode = 0, Freq, Thresh, Pressure, kParameterCount };
    static constexpr int32_t kMeterId = 5;

    DeEsser(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    const void* getData(int32_t id, int32_t* length) override;

private:
    void tune(float cutoff);

    int32_t m_outputMode = 1; // 1 split-band de-essing, 2 listen
    float m_cutoff = 0.0f;
    float m_appliedCutoff = -1.0f; // what the crossovers run at; -1: they start afresh
    int32_t m_glideCountdown = 0;  // frames to the next step towards a new cutoff
    float m_thresholdFactor = 1000.0f;
    float m_pressure = 1.0f;
    float m_attack = 1.0f, m_release = 1.0f;
    float m_gain = 1.0f;
    TwoPathAllpass m_split[2];

    std::atomic<float> m_meterMinimum{2.0f};
    float m_meterAnswer = 1.0f;
};

} // namespace Vesk::Z6
