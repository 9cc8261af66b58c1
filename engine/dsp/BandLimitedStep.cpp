#include "engine/dsp/BandLimitedStep.h"

namespace Vesk::Z6 {

namespace {

template <int Taps>
inline void addStep(BandLimitedStepRing<Taps>& buffer, const float* table, float position, float height)
{
    // The phase and the fraction between it and the next; position 1 reads the last phase
    // at its far end instead of one past it.
    const float p = position > 0.0f ? (position < 1.0f ? 64.0f * position : 64.0f) : 0.0f;
    int32_t d = static_cast<int32_t>(p);
    float a = p - static_cast<float>(d);
    if (d > 63) {
        d = 63;
        a = 1.0f;
    }
    const int32_t start = buffer.index;
    for (int32_t t = 0; t < Taps; ++t) {
        const float* e = table + 64 * t + d;
        buffer.slots[(start + t) & (Taps - 1)] += height * (e[0] + (e[1] - e[0]) * a);
    }
}

} // namespace

void addBandLimitedStep(BandLimitedStepBuffer& buffer, float position, float height)
{
    addStep(buffer, kBandLimitedStep16, position, height);
}

void addBandLimitedStep32(BandLimitedStepBuffer32& buffer, float position, float height)
{
    addStep(buffer, kBandLimitedStep32, position, height);
}

} // namespace Vesk::Z6
