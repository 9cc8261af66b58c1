#pragma once
// A filter cutoff that moves to a new value in steps of at most a semitone, for filters in a
// direct form (the two-path allpass): their states are the history of the coefficients they
// ran with, so a jump of many octaves leaves them out of step with the new coefficients, and
// near the bottom of the range, where the poles lie close to 1, that error rings up to
// hundreds of times the signal. Small steps keep the error small.

#include <algorithm>
#include <cstdint>

namespace Vesk::Z6 {

struct CutoffGlide {
    // Frames between two steps; the widest move of a two-path allpass, 0.0004 to 0.9 of
    // Nyquist (11 octaves), takes about 50 ms at 44.1 kHz.
    static constexpr int32_t kFrames = 16;
    static constexpr float kRatio = 1.0594631f; // a semitone

    // One step of now towards target (both above 0).
    static float towards(float now, float target)
    {
        return now < target ? std::min(now * kRatio, target) : std::max(now / kRatio, target);
    }
};

} // namespace Vesk::Z6
