#pragma once
// What effects of every folder share: the tail rule of the effects that keep working while a
// change is pending.

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6Effect.h"

#include <cmath>
#include <cstdint>

namespace Vesk::Z6::Effects {

// The tail rule at the start of a block of a module that must keep running while a change
// is pending (a glide, a crossfade, a re-layout): answers false when the block is to be
// skipped, its outputs untouched. Silent input with the tail used up sets OutputSilent; with
// something pending the block still runs (and OutputSilent stays set until the block's end
// clears it).
inline bool beginBlock(Z6Effect& effect, uint32_t* flags, int32_t frames, bool pending)
{
    if (*flags & ProcessFlag::InputSilent) {
        if (effect.tailCounter > 0) {
            effect.tailCounter -= frames;
            *flags &= ~ProcessFlag::OutputSilent;
            return true;
        }
        *flags |= ProcessFlag::OutputSilent;
        return pending;
    }
    effect.tailCounter = effect.tailSamples;
    *flags &= ~ProcessFlag::OutputSilent;
    return true;
}

// After a processed block: OutputSilent cleared; with silent input, any output sample above
// 1e-6 reloads the tail (an echo still rings).
inline void endBlock(Z6Effect& effect, uint32_t* flags, float* const* outputs, int32_t channels, int32_t offset,
                     int32_t frames)
{
    *flags &= ~ProcessFlag::OutputSilent;
    if (!(*flags & ProcessFlag::InputSilent))
        return;
    for (int32_t c = 0; c < channels; ++c) {
        const float* p = outputs[c] + offset;
        for (int32_t n = 0; n < frames; ++n)
            if (std::fabs(p[n]) > 1e-6f) {
                effect.tailCounter = effect.tailSamples;
                return;
            }
    }
}

} // namespace Vesk::Z6::Effects
