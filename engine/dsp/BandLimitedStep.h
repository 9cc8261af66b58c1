#pragma once
// Band-limited steps for oscillators that place their waveform edges at the exact
// sub-sample time: each edge adds a band-limited impulse of the edge's height into a small
// ring of accumulators, the oscillator reads (and clears) one slot per sample and
// integrates what it reads, which turns the impulses into steps without aliasing.
//
// Two shapes, tables from the build's generator (tools/blep-gen):
//   - 16 taps: a symmetric impulse centred 8 samples in, so the band-limited signal runs
//     8 samples behind the edges; each phase sums to 0.9751 (the integrated step is that
//     high). The basslines, the analogue polysynth and the singing voice use it.
//   - 32 taps: a minimum-phase impulse whose energy comes within a few samples and which
//     rings down behind; each phase sums to 1. The super-analogue oscillator stack uses it.
//
// position: how long before the current sample the edge happened, 0..1 of a sample; values
// outside (a NaN too) are held inside that range, so no read leaves the table.

#include <cstdint>

namespace Vesk::Z6 {

// tap x 64 + phase, plus one trailing 0.
extern const float kBandLimitedStep16[1025];
extern const float kBandLimitedStep32[2049];

template <int Taps>
struct BandLimitedStepRing {
    static constexpr int kTaps = Taps;
    int32_t index = 0;
    float slots[Taps] = {};

    void clear()
    {
        index = 0;
        for (float& s : slots)
            s = 0.0f;
    }
    // The slot of the current sample, cleared, and the ring moved on.
    float take()
    {
        const float x = slots[index];
        slots[index] = 0.0f;
        index = (index + 1) & (Taps - 1);
        return x;
    }
};

using BandLimitedStepBuffer = BandLimitedStepRing<16>;
using BandLimitedStepBuffer32 = BandLimitedStepRing<32>;

void addBandLimitedStep(BandLimitedStepBuffer& buffer, float position, float height);
void addBandLimitedStep32(BandLimitedStepBuffer32& buffer, float position, float height);

} // namespace Vesk::Z6
