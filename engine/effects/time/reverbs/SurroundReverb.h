#pragma once
// The five-channel algorithmic reverb ("SurroundReverb"): five inputs (L R Ls Rs C) are
// folded into five feeds by a ring-shaped width matrix, run through the five-line early
// reflections and late reverb, mixed, high-cut per channel and spread back over the five
// outputs by a two-dimensional width matrix before the dry/wet mix. Every processed block
// announces the five-channel layout. 'Z6zz' caps a frozen decay.
//
// Threads: setParameter and setData from any thread store and mark; the audio thread
// applies the marked values at the start of its next block.

#include "engine/effects/time/reverbs/ReverbShared.h"

#include <cstdint>

namespace Vesk::Z6 {

class SurroundReverb : public Reverbs::Algorithmic<SurroundReverb, 5, 5> {
public:
    static constexpr int32_t kPublicCount = 8;

    SurroundReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool setData(int32_t id, const void* data, int32_t length) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The input matrix's weights: own channel, its two ring neighbours, all five.
    float selfWeight() const { return m_self; }
    float neighbourWeight() const { return m_neighbour; }
    float allWeight() const { return m_all; }

private:
    friend class Reverbs::Algorithmic<SurroundReverb, 5, 5>;
    static constexpr int kLines = 5; // paths L R C Ls Rs

    void run(float* const* in, float* const* out, int32_t frames);

    float m_self = 1, m_neighbour = 0, m_all = 0;
    float m_outD = 1, m_outC = 0, m_widthGain = 1;
};

} // namespace Vesk::Z6
