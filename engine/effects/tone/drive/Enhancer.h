#pragma once
// A stereo exciter ("Enhancer"): adds to the dry signal a low-passed bass part of the mono
// sum, a resonant treble part per channel and generated harmonics (the half-wave rectified
// band above 750 Hz, high-passed at the treble frequency).
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the
// changes at its next block.

#include "engine/core/dsp/AllpassFilters.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class Enhancer : public DeclaredModule<Enhancer, Z6Effect> {
public:
    enum Parameter : int32_t {
        LowGain = 0,
        LowFreq,
        HighGain,
        HighFreq,
        Harmonics,
        HarmPhase,
        Output,
        kParameterCount
    };

    Enhancer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    enum Glide { GBass, GTreble, GHarmonics, GOutput, kGlides };

    void retune();

    float m_target[kGlides] = {};
    float m_value[kGlides] = {};
    bool m_changed = false;
    float m_bassCoefficient = 0;
    float m_trebleA = 0, m_trebleK = 0, m_trebleFrequency = 0.07f;
    bool m_retune = false;
    float m_u = 0, m_t = 0;
    float m_s1[2] = {}, m_s2[2] = {};
    TwoPathAllpass m_band[2];
    TwoPathAllpass m_harmonics[2];
};

} // namespace Vesk::Z6
