#pragma once
// A peaking-EQ biquad with a fixed quality of 0.8, run in direct form II.

#include <cstdint>

namespace Vesk::Z6 {

struct PeakingBiquad {
    float b0 = 1, b1 = 0, b2 = 0;
    float a1 = 0, a2 = 0; // with the cookbook's sign: y = b·x - a·y
    float state[3] = {};  // w[n-1], w[n-2], and one kept for the users' own use
};

// Centre frequency in Hz, linear gain (1 = flat). clearState zeroes the state.
void designPeakingEq(PeakingBiquad& f, float frequency, float gain, float sampleRate, bool clearState);

inline float peakingBiquadTick(PeakingBiquad& f, float x)
{
    const float w = x - f.a1 * f.state[0] - f.a2 * f.state[1];
    const float y = f.b0 * w + f.b1 * f.state[0] + f.b2 * f.state[1];
    f.state[1] = f.state[0];
    f.state[0] = w;
    return y;
}

} // namespace Vesk::Z6
