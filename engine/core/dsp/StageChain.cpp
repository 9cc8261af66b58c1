/*
 * Derives a filter record's shared coefficients from one normalised frequency, lowering the
 * damping and capping the frequency as it rises.
 */
#include "engine/core/dsp/StageChain.h"

#include <algorithm>

namespace Vesk::Z6 {

void initStageChain(StageChain& chain)
{
    chain.type = 1;
    chain.gain = 1e-8f;
    chain.offset = 1e-8f;
    for (StageChain::Channel& c : chain.channels)
        c = StageChain::Channel{};
}

void StageChain::design(float normalisedFrequency)
{
    float w = 3.14159265f * normalisedFrequency;
    // Pre-warp: the integrators run flat, so the frequency is pulled down near Nyquist.
    w -= w >= 2.5f ? 0.65f : 0.0416f * w * w * w;
    float d = 1.5f;
    float first = w;
    if (w > 0.75f) {
        const float t = std::min(w - 0.75f, 1.0f);
        // The unsigned cast puts negative types with those from 2 up, at 0.25.
        const float q = static_cast<uint32_t>(type) < 2u ? 0.72f : 0.25f;
        d = (q - 1.5f) * t + 1.5f;
        if (1.95f - 0.8f * d < w)
            w = first = 1.95f - 0.8f * d;
    }
    float second = w;
    // At d = 1.5 the scale is 0.45 for type 0 and 0.75 for the others; both reach 1 at d = 1, so
    // the second coefficient has no jump there.
    if (type < 3 && d > 1.0f)
        second = type == 0 ? (2.1f - 1.1f * d) * w : (1.5f - 0.5f * d) * w;
    f1 = first;
    f2 = second;
    damping = d;
    limit = std::min(w, 1.0f);
}

} // namespace Vesk::Z6
