#pragma once
// Waveshaping helpers of the drum voice: a fast power approximation for per-sample pitch and
// level curves, and the two saturators its components drive. All pure per-sample functions.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Vesk::Z6::Drums {

// a^b through the usual fastlog2 / fastpow2 bit tricks, to within a few per mille. The
// exponent is kept within -126..127 so the result's bit pattern never overflows (a huge
// product gives a huge finite value, not undefined behaviour); a base of 0 or below, which
// has no real logarithm, gives 0.
inline float fastPow(float a, float b) noexcept
{
    if (!(a > 0.0f) || !std::isfinite(a) || !std::isfinite(b))
        return 0.0f;
    uint32_t v;
    std::memcpy(&v, &a, sizeof v);
    const uint32_t mbits = (v & 0x007FFFFFu) | 0x3F000000u;
    float x;
    std::memcpy(&x, &mbits, sizeof x);
    const float l = static_cast<float>(v) * 1.1920928955078125e-7f - 124.22552f - 1.4980303f * x
                    - 1.72588f / (0.35208872f + x);
    float p = l * b;
    if (!(p >= -126.0f))
        p = -126.0f;
    if (p > 127.0f)
        p = 127.0f;
    const float w = p - std::trunc(p) + (p < 0.0f ? 1.0f : 0.0f);
    const int32_t bits = static_cast<int32_t>((p + 121.274055f + 27.728024f / (4.8425255f - w) - 1.4901291f * w)
                                              * 8388608.0f);
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// Gain with a rounded knee into a hard ceiling of +-1; the two half-waves may take different
// gains. A knee of width 0 (or less) is a plain hard clip rather than a division by zero.
inline float kneeSaturate(float x, float gainPos, float gainNeg, float knee) noexcept
{
    const float g = x >= 0.0f ? gainPos : gainNeg;
    const float y = g * x;
    const float d = std::fabs(y);
    const float s = x >= 0.0f ? 1.0f : -1.0f;
    if (knee <= 0.0f)
        return d <= 1.0f ? y : s;
    if (d <= 1.0f - knee)
        return y;
    if (d <= 1.0f + knee) {
        const float e = d - 1.0f - knee;
        return s * (1.0f - e * e / (4.0f * knee));
    }
    return s;
}

// Odd polynomial bend of the driven signal, scaled back by the drive and limited to +-1.
// With no drive the bend is its small-signal limit (1 + t) x instead of a division by zero.
inline float polySaturate(float x, float gain, float shape) noexcept
{
    const float t = -6.6667f * shape * shape;
    float y;
    if (gain == 0.0f) {
        y = (1.0f + t) * x;
    } else {
        const float a = gain * x;
        y = (1.0f + t - t * std::fabs(a)) * a / gain;
    }
    return y > 1.0f ? 1.0f : (y < -1.0f ? -1.0f : y);
}

} // namespace Vesk::Z6::Drums
