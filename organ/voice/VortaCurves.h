#pragma once
// Small shared functions of the older engine: the 128-entry zone gain table, the time curve
// of normalised time values and the one-pole smoothing coefficient.

#include <cmath>
#include <cstdint>

namespace vorta {

// Full gain in a zone table.
constexpr int32_t kZoneFull = 10000;

// A normalised value scaled and truncated as the engine decodes its choices: int(scale v).
// Values that are not numbers count as 0; the result is limited to 0..limit.
inline int32_t choice(float v, float scale, int32_t limit)
{
    if (!(v > 0.0f))
        return 0;
    const float x = v * scale;
    return x >= static_cast<float>(limit) ? limit : static_cast<int32_t>(x);
}

} // namespace vorta

// Fills a key or velocity gain table (0..10000 per entry) for the zone low..high with a fade
// of fade^2 x 128 entries on either side. With low above high the zone is inverted: both
// ends are kept and the middle fades out.
inline void zoneTable(int16_t* table, float low, float high, float fade)
{
    const int32_t lo = vorta::choice(low, 127.9f, 127);
    const int32_t hi = 1 + vorta::choice(high, 127.9f, 127);
    const int32_t width = 1 + vorta::choice(fade * fade, 127.9f, 127);
    const int32_t step = vorta::kZoneFull / width;
    for (int32_t k = 0; k < 128; ++k) {
        int32_t g = vorta::kZoneFull;
        if (lo <= hi) {
            if (k < lo)
                g = vorta::kZoneFull - step * (lo - k);
            else if (k >= hi)
                g = vorta::kZoneFull - step * (k - hi + 1);
        } else if (k >= hi && k < lo) {
            const int32_t d = k - hi + 1 < lo - k ? k - hi + 1 : lo - k;
            g = vorta::kZoneFull - step * d;
        }
        table[k] = static_cast<int16_t>(g < 0 ? 0 : g);
    }
}

// Seconds for a normalised time: 4 x^2 up to 0.5, 32 x^5 above (1 s at 0.5, 32 s at 1).
inline float timeCurve(float x)
{
    if (x > 0.5f) {
        const float x2 = x * x;
        return 32.0f * x2 * x2 * x;
    }
    return 4.0f * x * x;
}

// One-pole coefficient that covers about 97 % of a step within t seconds when applied every
// step seconds; 1 (an instant jump) for t below a microsecond.
inline float smoothingCoefficient(float t, float step)
{
    if (!(t >= 0.000001f))
        return 1.0f;
    return 1.0f - std::exp(-3.45f * step / t);
}
