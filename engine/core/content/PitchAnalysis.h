#pragma once
// The pitch analysis a sample carries: one (period in samples, clarity) pair of floats per
// 256 frames, frames / 256 + 2 pairs in all. Stored in a file's "Kexo" chunk as the block
// "PitA" and rebuilt from there by restoreAnalysis.

#include "engine/core/content/Sample.h"

namespace Vesk::Z6 {

class PitchAnalysis : public Sample::Metadata {
public:
    static constexpr int32_t kTag = 0x50697441; // 'PitA'

    // Takes pairs: (count + 1) pairs of floats, allocated with new float[].
    PitchAnalysis(Sample::Metadata* next, float* pairs, int32_t count);
    ~PitchAnalysis() override;

    const void* getBlock(int32_t& tag, int32_t& size) override;

    float* pairs;  // period, clarity, period, clarity, ...
    int32_t count; // pairs - 1
};

// Rebuilds a stored analysis from its block in a "Kexo" chunk. Only "PitA" is known; a
// block whose size does not match the sample's frames is discarded. swap: the floats are
// stored in the other byte order.
void restoreAnalysis(Sample* sample, int32_t tag, int32_t length, const uint8_t* data, bool swap);

} // namespace Vesk::Z6
