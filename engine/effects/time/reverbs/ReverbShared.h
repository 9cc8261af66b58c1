#pragma once
// What the two algorithmic reverb modules share besides their engines: the reverb-time
// value type, the width pair of their input and output matrices, and the one-pole high cut
// of their outputs.

#include "framework/ParameterType.h"

#include <cstdint>

namespace Vesk::Z6::Reverbs {

// Reverb time: (v + 0.45) / (1 - v) seconds ("%.1f" "s"), "+inf" above 0.99 (0 shows
// 0.45 s, 0.5 shows 1.9 s, 0.99 shows 144 s); a typed s becomes (s - 0.45) / (s + 1).
class vqParameterTypeRevTime : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeRevTime() : vqParameterTypeFloat("%.1f", "s", 0.45f, 144.0f) {}
    float toDisplayValue(float value) const override;
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
};

// The width pair (d, c) of a matrix d x + c y, c x + d y: 0 nearly mono (0.5082, 0.4918),
// 0.5 straight (0.8716, 0.0013), 1 widened (1.1912, -0.5956).
void widthPair(float x, float& d, float& c);

// The coefficient a of the output high cut y = a y1 + (1 - a) / 2 (x + x1) for F Hz.
float highCutCoefficient(float hz, float rate);

} // namespace Vesk::Z6::Reverbs
