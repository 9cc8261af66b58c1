#pragma once
// A DJ-style three-band isolator ("KillEQ"): each channel is split into low, mid and high
// bands by two complementary two-path allpass crossovers and summed with a gain per band;
// each band can be killed. Gains glide; the crossovers glide too, in small steps from the
// next block on.
//
// Threads: setParameter stores and marks on any thread (and re-announces the values that
// depend on it); the audio thread derives at its next block.

#include "engine/core/dsp/AllpassFilters.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class KillEQ : public DeclaredModule<KillEQ, Z6Effect> {
public:
    enum Parameter : int32_t {
        Low = 0,
        Mid,
        High,
        LowGain,
        LowFreq,
        MidGain,
        HighFreq,
        HighGain,
        FreqOffset,
        Output,
        kParameterCount
    };

    KillEQ(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    enum Band { BLow, BMid, BHigh, kBands };

    void reannounce(int32_t index);
    // A band's target gain from its level, its kill switch and the output.
    void setBandGain(Band band, int32_t level, int32_t kill);
    void retune();
    bool glideCrossovers();

    float m_target[kBands] = {};
    float m_gain[kBands] = {};
    float m_lowCutoff = 0.5f, m_highCutoff = 0.5f; // targets
    float m_lowTuned = 0.5f, m_highTuned = 0.5f;   // what the crossovers run at
    bool m_retune = false;                         // the crossovers are not yet at their targets
    int32_t m_glideCountdown = 0;                  // frames to the next glide step
    bool m_changed = false;
    // Per channel: the high crossover, then the low one fed with its low part.
    TwoPathAllpass m_highSplit[2];
    TwoPathAllpass m_lowSplit[2];
};

} // namespace Vesk::Z6
