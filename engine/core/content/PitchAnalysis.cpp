/*
 * Turns a stored block of float pairs into metadata attached to a sample, and hands the same
 * floats out again as a block through getBlock.
 */
#include "engine/core/content/PitchAnalysis.h"

#include <cstring>
#include <utility>

namespace Vesk::Z6 {

PitchAnalysis::PitchAnalysis(Sample::Metadata* next_, float* pairs_, int32_t count_)
    : Sample::Metadata(kTag, next_), pairs(pairs_), count(count_)
{
}

PitchAnalysis::~PitchAnalysis()
{
    delete[] pairs;
}

const void* PitchAnalysis::getBlock(int32_t& tag_, int32_t& size)
{
    tag_ = tag;
    // count is one less than the number of pairs, so the extra 8 bytes cover the last one: count 4
    // gives 40 bytes.
    size = 8 * count + 8;
    return pairs;
}

void restoreAnalysis(Sample* sample, int32_t tag, int32_t length, const uint8_t* data, bool swap)
{
    if (!sample || tag != PitchAnalysis::kTag || !data || length < 8)
        return;
    if (sample->findAnalysis(PitchAnalysis::kTag))
        return;
    const int32_t pairCount = length / 8;
    // A sample of 1000 frames needs 3 + 2 = 5 pairs, so lengths 40 to 47 pass.
    if (pairCount != sample->frames / 256 + 2)
        return;
    const int32_t floats = pairCount * 2;
    auto* pairs = new float[static_cast<size_t>(floats)];
    for (int32_t i = 0; i < floats; ++i) {
        uint8_t b[4];
        std::memcpy(b, data + 4 * i, 4);
        if (swap) {
            std::swap(b[0], b[3]);
            std::swap(b[1], b[2]);
        }
        std::memcpy(&pairs[i], b, 4);
    }
    sample->addAnalysis(new PitchAnalysis(nullptr, pairs, pairCount - 1));
}

} // namespace Vesk::Z6
