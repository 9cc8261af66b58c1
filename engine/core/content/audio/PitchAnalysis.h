#pragma once
// The pitch analysis a sample carries: one (period in samples, clarity) pair of floats per
// 256 frames, frames / 256 + 2 pairs in all. Stored in a file's "Kexo" chunk as the block
// "PitA" and rebuilt from there by restoreAnalysis.

#include "engine/core/content/audio/Sample.h"

namespace Vesk::Z6 {

class PitchAnalysis : public Sample::Metadata {
public:
    static constexpr int32_t kTag = 0x50697441; // 'PitA'
    // Every period an analysis holds lies in this range (frames).
    static constexpr float kMinimumPeriod = 2.0f;
    static constexpr float kMaximumPeriod = 1048576.0f;

    // Takes pairs: (count + 1) pairs of floats, allocated with new float[].
    PitchAnalysis(Sample::Metadata* next, float* pairs, int32_t count);
    ~PitchAnalysis() override;

    const void* getBlock(int32_t& tag, int32_t& size) override;

    // The period at a frame position: block position / 256 interpolated towards the next
    // block unless the block's clarity is negative (a jump follows); block 0's period for
    // positions outside the analysed range.
    float periodAt(double position) const;
    // The clarity (magnitude) of the block holding position, same range rule.
    float clarityAt(double position) const;

    float* pairs;  // period, clarity, period, clarity, ...
    int32_t count; // pairs - 1
};

// The beat analysis's stored block: its tempo, one float.
constexpr int32_t kBeatTempoTag = 0x42337461; // 'B3ta'

// A stored beat tempo becomes the sample's tempo when the sample has none yet; a value
// that is not a positive finite tempo is ignored. swap: stored in the other byte order.
void restoreBeatTempo(Sample* sample, const uint8_t* data, bool swap);

// Rebuilds a stored analysis from its block in a "Kexo" chunk. Only "PitA" is known; a
// block whose size does not match the sample's frames is discarded, and so is one holding
// a period that is not a finite number of at least kMinimumPeriod frames (players walk the
// sample period by period: such a period would never let them advance). swap: the floats
// are stored in the other byte order.
void restoreAnalysis(Sample* sample, int32_t tag, int32_t length, const uint8_t* data, bool swap);

} // namespace Vesk::Z6
