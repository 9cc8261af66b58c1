#pragma once
// Reading a circular delay line at a fractional distance, averaged over a span: a reader
// that moves through the line faster or slower than real time (a pitch shifter's grain, a
// doubler's drifting voice, a slicer's replay) passes its span per output sample, so the
// read doubles as a cheap anti-alias filter.
//
// The line is a FloatBuffer resized to lastIndex + 1 with a guard of 2. The writer stores
// each new sample at the next lower index (after 0 comes lastIndex), so reading towards
// higher indices goes back in time; whenever it wraps from 0 to lastIndex it first copies
// entries 0 and 1 into the guard entries lastIndex + 1 and lastIndex + 2 (writeDelaySample
// does both).

#include <cstdint>

namespace Vesk::Z6 {

// Twice the mean of the linearly interpolated signal over [position, position + width]
// behind the newest sample (at writeIndex). position >= 0 with writeIndex + position below
// 2 (lastIndex + 1); width >= 0 (0.5 at normal speed, (1 + e) / 2 for a reader advancing
// 1 + e samples per output sample). Callers take the gain of 2 into account.
inline float readDelayIntegrated(float position, float width, int32_t writeIndex, const float* buffer,
                                 int32_t lastIndex)
{
    const int32_t i = static_cast<int32_t>(position);
    const float frac = position - static_cast<float>(i);
    int32_t k = writeIndex + i;
    if (k > lastIndex)
        k -= lastIndex + 1;
    const float s0 = buffer[k];
    const float s1 = buffer[k + 1];
    if (frac + width <= 1.0f)
        return 2.0f * s0 + 2.0f * (frac + 0.5f * width) * (s1 - s0);
    const float s2 = buffer[k + 2];
    return (1.0f - frac) * s0 + (2.0f - width) * s1 + (frac + width - 1.0f) * s2;
}

// Writes the next sample: moves writeIndex one step down (wrapping to lastIndex, after
// refreshing the guard entries) and stores x there.
inline void writeDelaySample(float x, int32_t& writeIndex, float* buffer, int32_t lastIndex)
{
    if (--writeIndex < 0) {
        buffer[lastIndex + 1] = buffer[0];
        buffer[lastIndex + 2] = buffer[1];
        writeIndex = lastIndex;
    }
    buffer[writeIndex] = x;
}

} // namespace Vesk::Z6
