#pragma once
// What the modulation effects share (chorus, flanger, phaser, ensemble and their vintage
// kin): the silence and tail rule with pending glides, the tap-pair read of a line written
// with a falling index, the emphasis smoother that lifts the highs the tap pair loses, and
// the law of the right channel's LFO offset.

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6Effect.h"

#include <cmath>
#include <cstdint>

namespace Vesk::Z6::Modulation {

// The silence rule at the start of a block: answers false (the module returns at once and
// leaves its outputs alone) only when the input is silent, the tail has run out and no
// glide is pending; otherwise the block is processed and the output-silent flag is clear.
inline bool beginBlock(Z6Effect& effect, uint32_t* flags, int32_t frames, bool gliding)
{
    if (!(*flags & ProcessFlag::InputSilent)) {
        effect.tailCounter = effect.tailSamples;
        *flags &= ~ProcessFlag::OutputSilent;
        return true;
    }
    if (effect.tailCounter > 0) {
        effect.tailCounter -= frames;
        *flags &= ~ProcessFlag::OutputSilent;
        return true;
    }
    if (!gliding) {
        *flags |= ProcessFlag::OutputSilent;
        return false;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    return true;
}

// After a processed block with silent input: sound still above 1e-6 reloads the tail.
inline void endBlock(Z6Effect& effect, uint32_t flags, const float* left, const float* right, int32_t frames)
{
    if (!(flags & ProcessFlag::InputSilent))
        return;
    for (int32_t n = 0; n < frames; ++n)
        if (std::fabs(left[n]) > 1e-6f || std::fabs(right[n]) > 1e-6f) {
            effect.tailCounter = effect.tailSamples;
            return;
        }
}

// Two linear reads half a sample apart at delay d behind the newest sample (at w) of a
// line of n floats written with a falling index, Stride floats a sample (2: one channel of
// an interleaved pair), plus 2 Stride guard floats from n on: twice the signal's level, with
// a gentle high cut.
template <int32_t Stride = 1>
inline float tapPair(const float* line, int32_t n, int32_t w, float d)
{
    const int32_t whole = static_cast<int32_t>(d);
    float f = d - static_cast<float>(whole);
    int32_t j = w + Stride * whole;
    if (j >= n)
        j -= n;
    const float a = line[j] + (line[j + Stride] - line[j]) * f;
    float f2 = f + 0.5f;
    int32_t k = j;
    if (f2 > 1.0f) {
        f2 -= 1.0f;
        k = j + Stride;
    }
    const float b = line[k] + (line[k + Stride] - line[k]) * f2;
    return a + b;
}

// The emphasis smoother s = s + (tap - s) 1.46: unity at DC, lifting the highs.
inline float emphasis(float& state, float tap)
{
    state += (tap - state) * 1.46f;
    return state;
}

// The right channel's LFO lead for the stored Offset value x, in phase units of an LFO that
// runs two units a cycle: 2x + 1, so that the degrees shown (-180 .. +180) are its lead.
inline float rightOffset(float x) { return 2.0f * x + 1.0f; }
// An offset in phase units as the lead in degrees the Offset value shows.
inline float leadInDegrees(float offset) { return 180.0f * offset - 360.0f; }

} // namespace Vesk::Z6::Modulation
