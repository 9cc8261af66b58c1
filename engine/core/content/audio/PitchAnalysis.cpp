/*
 * Restores a sample's pitch analysis and tempo from stored bytes and answers period and clarity
 * queries by frame position. restoreAnalysis checks a block's values once and attaches it to the
 * sample; the queries then index the pairs without checking them again. In the queries the last
 * pair serves only as the end point of the interpolation.
 */
#include "engine/core/content/audio/PitchAnalysis.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace Vesk::Z6 {

PitchAnalysis::PitchAnalysis(Sample::Metadata* next_, float* pairs_, int32_t count_)
    : Sample::Metadata(kTag, next_), pairs(pairs_), count(count_)
{
}

PitchAnalysis::~PitchAnalysis() { delete[] pairs; }

const void* PitchAnalysis::getBlock(int32_t& tag_, int32_t& size)
{
    tag_ = tag;
    size = 8 * count + 8;
    return pairs;
}

float PitchAnalysis::periodAt(double position) const
{
    if (!pairs)
        return kMinimumPeriod;
    const double blocks = position / 256.0;
    // The negated comparison also catches NaN. Keeping blocks below count means that pair b + 1
    // exists, as the array holds count + 1 pairs.
    if (!(blocks >= 0.0) || blocks >= static_cast<double>(count))
        return pairs[0];
    const int32_t b = static_cast<int32_t>(blocks);
    const float period = pairs[2 * b];
    if (pairs[2 * b + 1] < 0.0f)
        return period;
    // Position 640 is block 2.5: periods of 100 in block 2 and 110 in block 3 give 105.
    return period + static_cast<float>(blocks - b) * (pairs[2 * b + 2] - period);
}

float PitchAnalysis::clarityAt(double position) const
{
    if (!pairs)
        return 0.0f;
    const double blocks = position / 256.0;
    const int32_t b = !(blocks >= 0.0) || blocks >= static_cast<double>(count) ? 0 : static_cast<int32_t>(blocks);
    // The sign only marks a jump for periodAt, so it is stripped here.
    return std::fabs(pairs[2 * b + 1]);
}

void restoreBeatTempo(Sample* sample, const uint8_t* data, bool swap)
{
    if (!sample || !data || sample->tempo != 0.0f)
        return;
    uint8_t b[4];
    // No length is passed in, so the caller must supply at least 4 bytes.
    std::memcpy(b, data, 4);
    if (swap) {
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
    }
    float tempo;
    std::memcpy(&tempo, b, 4);
    if (tempo > 0.0f && std::isfinite(tempo))
        sample->tempo = tempo;
}

void restoreAnalysis(Sample* sample, int32_t tag, int32_t length, const uint8_t* data, bool swap)
{
    if (!sample || tag != PitchAnalysis::kTag || !data || length < 8)
        return;
    if (sample->findAnalysis(PitchAnalysis::kTag))
        return;
    const int32_t pairCount = length / 8;
    // For 2560 frames this asks for 10 + 2 = 12 pairs, a block of 96 bytes.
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
    for (int32_t k = 0; k < pairCount; ++k) {
        const float period = pairs[2 * k];
        const float clarity = pairs[2 * k + 1];
        // Tested after the byte swap, on the final values. NaN fails both comparisons, so the
        // negated form rejects it; a negative clarity passes, as it is the jump mark.
        if (!(period >= PitchAnalysis::kMinimumPeriod && period <= PitchAnalysis::kMaximumPeriod)
            || !std::isfinite(clarity)) {
            delete[] pairs; // a damaged block: the analysis is made again when a player needs it
            return;
        }
    }
    sample->addAnalysis(new PitchAnalysis(nullptr, pairs, pairCount - 1));
}

} // namespace Vesk::Z6
