#pragma once
// What effects of every folder share: the steps of a set of values gliding to their targets
// over a block, and the tail rule of the effects that keep working while a change is pending.

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6Effect.h"

#include <cmath>
#include <cstdint>

namespace Vesk::Z6::Effects {

// The steps a sample of count (at most 32) values gliding to their targets at the ramp step
// (the effect's rampStep); a step below 1e-6, or one that is not a number, puts its value at
// its target at once (step 0).
// Answers whether a value still glides; the values in slow (bit g for value g) glide too but
// are left out of the answer: their owner judges them by a rule of its own.
inline bool glideSteps(const float* target, float* value, float* step, int count, float rampStep, uint32_t slow = 0)
{
    bool gliding = false;
    for (int g = 0; g < count; ++g) {
        step[g] = (target[g] - value[g]) * rampStep;
        if (std::fabs(step[g]) >= 1e-6f) {
            if (!(slow >> g & 1u))
                gliding = true;
        } else {
            value[g] = target[g];
            step[g] = 0.0f;
        }
    }
    return gliding;
}

// The tail rule at the start of a block of a module that must keep running while a change
// is pending (a glide, a crossfade, a re-layout): answers false when the block is to be
// skipped, its outputs untouched. Silent input with the tail used up sets OutputSilent; with
// something pending the block still runs with OutputSilent set (endBlock clears it for the
// callers that run it).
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
