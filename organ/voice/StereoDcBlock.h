#pragma once
// The organ part's DC blocker on its stereo output, in place: per channel
//   out[i] = in[i] - s;  s += coefficient x out[i]
// with s the channel's state (state[0] left, state[1] right), carried from block to block.

#include <cmath>
#include <cstdint>

namespace vorta {

using StereoDcBlockKernel = void (*)(float* left, float* right, int32_t count, float coefficient, float state[2]);

// The reference: one channel after the other, one sample at a time.
void stereoDcBlockScalar(float* left, float* right, int32_t count, float coefficient, float state[2]);
// Both channels side by side in one register, one sample at a time (the build's baseline).
void stereoDcBlockPaired(float* left, float* right, int32_t count, float coefficient, float state[2]);
// The same steps with four samples of each channel loaded and stored at once. Only where the
// processor has AVX.
void stereoDcBlockAvx(float* left, float* right, int32_t count, float coefficient, float state[2]);
// A state this small is 0 after the organ part's block: the blocker's tail would otherwise
// run on in denormals.
constexpr float kSettledState = 1e-8f;
// Both channels' states settled so, as a block ends.
inline void settleDcState(float state[2])
{
    for (int32_t ch = 0; ch < 2; ++ch)
        state[ch] = std::fabs(state[ch]) < kSettledState ? 0.0f : state[ch];
}
// Adds the interleaved stereo source, times the gains, into left and right (into zeros when
// fromZero: 0 + source x gain), then blocks the sums: the same result, bit for bit, as
// mixBuffer adding and the blocker after it, in one pass, with the state settled as the part
// settles it after a block (below kSettledState in size: 0). Only where the processor has AVX.
void stereoAddDcBlockAvx(const float* source, int32_t frames, float* left, float* right, float leftGain,
                         float rightGain, bool fromZero, float coefficient, float state[2]);
// The fastest kernel this processor runs.
StereoDcBlockKernel stereoDcBlockBest();

} // namespace vorta
