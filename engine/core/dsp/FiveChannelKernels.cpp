// The five-channel forms of the smoothed section and gain, for the surround equaliser: the
// same morph, bypass and take-up of a waiting post as the stereo kernels, with each of the
// channels L R Ls Rs C run through its own states.
#include "engine/core/dsp/FilterSection.h"
#include "engine/core/dsp/SmoothedGain.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

constexpr int kChannels = 5;

// Moves the ramp part of the way to a target that, for the filter section, defaults to -0.2.
// Aiming below zero lets the ramp reach exactly 0 instead of creeping towards it, which the ramp
// == 0.0f tests below depend on: from 1 it has arrived once the distance to the target shrinks
// from 1.2 to 0.2.
inline float nextRamp(float ramp, float target, float coefficient)
{
    ramp = ramp + (target - ramp) * coefficient;
    return ramp >= 0.0f ? ramp : 0.0f;
}

inline void step(const FilterCoefficients& c, double& s1, double& s2, float& sample)
{
    const double x = sample;
    const double y = static_cast<double>(c.b0) * x + s1;
    // s1 needs the s2 of the previous sample, so it has to be updated before s2.
    s1 = static_cast<double>(c.d1) * y + static_cast<double>(c.b1) * x + s2;
    s2 = static_cast<double>(c.d2) * y + static_cast<double>(c.b2) * x;
    sample = static_cast<float>(y);
}

} // namespace

void FilterSection::processFiveChannels(float* const* channels, int32_t frames)
{
    if (morphing) {
        for (int32_t i = 0; i < frames; ++i) {
            ramp = nextRamp(ramp, rampTarget, rampCoefficient);
            current.b0 = target.b0 + ramp * difference.b0;
            current.b1 = target.b1 + ramp * difference.b1;
            current.b2 = target.b2 + ramp * difference.b2;
            current.d1 = target.d1 + ramp * difference.d1;
            current.d2 = target.d2 + ramp * difference.d2;
            // All channels take the same interpolated set in each frame, so the channel loop sits
            // inside the frame loop.
            for (int c = 0; c < kChannels; ++c)
                step(current, state[2 * c], state[2 * c + 1], channels[c][i]);
        }
        // The ramp may reach 0 in mid-block; the frames left then run on target plus zero times
        // difference, and enabled changes only after the last of them.
        if (ramp == 0.0f) {
            current = target;
            enabled = enabledAfterMorph;
            morphing = false;
        }
    } else {
        if (enabled)
            for (int c = 0; c < kChannels; ++c) {
                double s1 = state[2 * c], s2 = state[2 * c + 1];
                float* x = channels[c];
                for (int32_t i = 0; i < frames; ++i)
                    step(current, s1, s2, x[i]);
                state[2 * c] = s1;
                state[2 * c + 1] = s2;
            }
        // A post that arrives during a glide waits: its serial stays different until a block that
        // starts with no glide.
        if (postedSerial.load(std::memory_order_acquire) != appliedSerial)
            takePost();
    }
    // Cuts decaying tails to zero before they reach the denormal range, where arithmetic can be
    // slow.
    for (double& s : state)
        if (std::fabs(s) < 1e-15)
            s = 0.0;
}

void SmoothedGain::processFiveChannels(const float* const* inputs, float* const* outputs, int32_t frames)
{
    if (morphing) {
        for (int32_t i = 0; i < frames; ++i) {
            ramp = nextRamp(ramp, rampTarget, rampCoefficient);
            gain = target + ramp * difference;
            for (int c = 0; c < kChannels; ++c)
                outputs[c][i] = inputs[c][i] * gain;
        }
        if (ramp == 0.0f) {
            gain = target;
            active = activeAfterMorph;
            morphing = false;
        }
        return;
    }
    for (int c = 0; c < kChannels; ++c) {
        if (active) {
            for (int32_t i = 0; i < frames; ++i)
                outputs[c][i] = inputs[c][i] * gain;
        } else if (inputs[c] != outputs[c] && frames > 0) {
            // An inactive gain passes its input through; memmove also copes with partly
            // overlapping buffers.
            std::memmove(outputs[c], inputs[c], static_cast<size_t>(frames) * sizeof(float));
        }
    }
    if (static_cast<uint32_t>(postedSerial.load(std::memory_order_acquire)) != appliedSerial)
        takePost();
}

} // namespace Vesk::Z6
