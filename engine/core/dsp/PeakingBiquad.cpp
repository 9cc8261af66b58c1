/*
 * Computes the coefficients that peakingBiquadTick runs, all divided by the leading denominator
 * term so that the tick needs no division.
 */
#include "engine/core/dsp/PeakingBiquad.h"

#include <cmath>

namespace Vesk::Z6 {

void designPeakingEq(PeakingBiquad& f, float frequency, float gain, float sampleRate, bool clearState)
{
    const float w = 6.2831855f * frequency / sampleRate;
    const float alpha = 0.625f * std::sin(w); // quality 0.8
    const float a = std::sqrt(gain);
    const float n = 1.0f / (1.0f + alpha / a);
    f.b0 = (1.0f + alpha * a) * n;
    f.b1 = -2.0f * std::cos(w) * n;
    // At gain 1 this is 1, so b0 is 1, b2 equals a2 and the filter passes its input unchanged.
    f.a1 = f.b1;
    f.b2 = (1.0f - alpha * a) * n;
    f.a2 = (1.0f - alpha / a) * n;
    if (clearState)
        f.state[0] = f.state[1] = f.state[2] = 0.0f;
}

} // namespace Vesk::Z6
