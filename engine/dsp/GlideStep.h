#pragma once
// The per-frame step of a level gliding linearly to its target over a block. A step too
// small to hear ends the glide: the level takes its target and the step is 0, so a settled
// level costs nothing and never creeps on by rounding. A step that is not a number is
// answered as it is (Effects::glideSteps, by contrast, snaps it).

#include <cmath>

namespace Vesk::Z6 {

inline float stepTowards(float target, float& current, float ramp)
{
    const float s = (target - current) * ramp;
    if (std::fabs(s) < 1e-6f) {
        current = target;
        return 0.0f;
    }
    return s;
}

} // namespace Vesk::Z6
