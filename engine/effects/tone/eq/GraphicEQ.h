#pragma once
// A ten-band octave graphic equaliser ("GraphicEQ"): per channel, ten parallel two-pole
// resonators and a low-frequency path summed with per-band gains. A band next to a cut
// neighbour is pulled down with it. The gains glide one per sample in turn.
//
// Threads: setParameter stores and marks on any thread; the audio thread computes the
// marked gains at its next block.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class GraphicEQ : public DeclaredModule<GraphicEQ, Z6Effect> {
public:
    static constexpr int32_t kBands = 10;
    static constexpr int32_t kParameterCount = kBands + 1;
    static constexpr int32_t kOutput = kBands;

    GraphicEQ(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The target gain of band (0..9) or of the output (10) in the left bank.
    float targetGain(int32_t index) const { return m_banks[0].target[index]; }

private:
    struct Bank {
        float x1 = 0, x2 = 0;
        float low = 0;
        float lowCoefficient = 0;
        float k0 = 0;
        float c1[kBands] = {}, c2[kBands] = {};
        float y1[kBands] = {}, y2[kBands] = {};
        float gain[kParameterCount] = {};   // bands, then the output
        float target[kParameterCount] = {}; // bands, then the output
        float norm[kParameterCount] = {};   // bands, then the output's 0.318
        float glide = 0;
        int32_t turn = kBands; // whose gain moves next
    };

    // The target gains of index and of its two neighbours, which it pulls down with it.
    void setGainsAround(int32_t index);
    void design(Bank& b) const;
    void settle();
    void run(Bank& b, const float* in, float* out, int32_t frames);

    Bank m_banks[2];
};

} // namespace Vesk::Z6
