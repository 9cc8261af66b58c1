/*
 * Applies a stereo gain whose changes arrive from a control thread as a posted factor and flag.
 * setDecibels writes the post, process compares serials once its output is written, and takePost
 * turns a new post into a glide. Later blocks run that glide through processScalar until the ramp
 * reaches 0. No post is looked at during a glide, so one ends before the next begins.
 */
#include "engine/core/dsp/SmoothedGain.h"

#include "engine/core/dsp/MixKernels.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// The target lies below zero, so the ramp crosses 0 in finite time instead of creeping towards it,
// and the clamp gives the exact 0 that ends a glide. From 1 towards -0.2 at 44100 Hz the
// coefficient is about 0.00203, and 0 is reached after some 880 samples, or 20 ms.
inline float rampStep(float ramp, float target, float coefficient)
{
    ramp = ramp + (target - ramp) * coefficient;
    return ramp >= 0.0f ? ramp : 0.0f;
}

void copyIfMoved(const float* in, float* out, int32_t frames)
{
    if (in != out && frames > 0)
        std::memmove(out, in, static_cast<size_t>(frames) * sizeof(float));
}

} // namespace

void SmoothedGain::reset(float sampleRate)
{
    const float rate = sampleRate >= 32000.0f ? sampleRate : 32000.0f;
    morphing = false;
    ramp = 0.0f;
    difference = 0.0f;
    postedSerial.store(0, std::memory_order_relaxed);
    appliedSerial = 0;
    rampCoefficient = 89.37601f / rate;
    rampTarget = -0.2f;
    // With smoothing off, setDecibels installs the gain without touching the serial, so both
    // serials stay 0 and no glide is waiting.
    smooth = false;
    setDecibels(0.0f);
    smooth = true;
}

void SmoothedGain::setDecibels(float dB)
{
    float value = dB >= -48.0f ? dB : -48.0f; // NaN falls to the lower bound
    if (value > 48.0f)
        value = 48.0f;
    bool on = true;
    if (value > -0.1f && value < 0.1f) {
        value = 0.0f;
        on = false;
    }
    // For example, 6 dB gives 10^0.3, about 1.995.
    const float factor = static_cast<float>(std::pow(10.0, static_cast<double>(value) * 0.05));
    decibels = value;
    if (smooth) {
        // Odd while being written. Each value is stored with release and read with acquire,
        // so a reader that sees any new value also sees the odd serial after it.
        postedSerial.fetch_add(1, std::memory_order_relaxed);
        postedGain.store(factor, std::memory_order_release);
        postedActive.store(on, std::memory_order_release);
        postedSerial.fetch_add(1, std::memory_order_release);
    } else {
        gain = target = factor;
        difference = 0.0f;
        active = activeAfterMorph = on;
        postedGain.store(factor, std::memory_order_relaxed);
        postedActive.store(on, std::memory_order_relaxed);
    }
}

// Both early returns leave appliedSerial as it was, so the comparison at the end of the next block
// calls this again.
void SmoothedGain::takePost()
{
    const int32_t serial = postedSerial.load(std::memory_order_acquire);
    if (serial & 1)
        return; // being written: the next block takes it
    const float p = postedGain.load(std::memory_order_acquire);
    const bool on = postedActive.load(std::memory_order_acquire);
    if (postedSerial.load(std::memory_order_relaxed) != serial)
        return; // rewritten while it was read
    target = p;
    // Starting at ramp 1 makes the first gains continue from the old one. From 1.0 to 0.5 the
    // difference is 0.5, and the gain is 0.75 when the ramp is at one half.
    difference = gain - p;
    appliedSerial = static_cast<uint32_t>(serial);
    activeAfterMorph = on;
    morphing = true;
    ramp = 1.0f;
}

void SmoothedGain::processScalar(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                 int32_t frames)
{
    if (morphing) {
        for (int32_t i = 0; i < frames; ++i) {
            ramp = rampStep(ramp, rampTarget, rampCoefficient);
            gain = target + ramp * difference;
            outLeft[i] = inLeft[i] * gain;
            outRight[i] = inRight[i] * gain;
        }
        // The ramp may reach 0 inside the block; it then stays there and the remaining frames use
        // the target. The flag changes only now, so a move to 0 dB is multiplied through to its
        // end before blocks become plain copies.
        if (ramp == 0.0f) {
            gain = target;
            active = activeAfterMorph;
            morphing = false;
        }
        return;
    }
    if (active) {
        copyScaledScalar(outLeft, inLeft, frames, gain);
        copyScaledScalar(outRight, inRight, frames, gain);
    } else {
        copyIfMoved(inLeft, outLeft, frames);
        copyIfMoved(inRight, outRight, frames);
    }
    if (static_cast<uint32_t>(postedSerial.load(std::memory_order_acquire)) != appliedSerial)
        takePost();
}

void SmoothedGain::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t frames)
{
    // The block kernels take one constant gain, while a glide needs a new one for each frame.
    if (morphing) {
        processScalar(inLeft, inRight, outLeft, outRight, frames);
        return;
    }
    if (active) {
        copyScaled(outLeft, inLeft, frames, gain);
        copyScaled(outRight, inRight, frames, gain);
    } else {
        copyIfMoved(inLeft, outLeft, frames);
        copyIfMoved(inRight, outRight, frames);
    }
    if (static_cast<uint32_t>(postedSerial.load(std::memory_order_acquire)) != appliedSerial)
        takePost();
}

} // namespace Vesk::Z6
