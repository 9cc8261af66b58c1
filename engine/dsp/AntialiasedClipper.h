#pragma once
// A symmetric hard clipper at +-threshold with first-order anti-aliasing: each output is
// the mean of the clipping curve min(v, b) between the previous and the current input
// (seen rectified in the orientation of the current side), so steps into the clipped
// region are spread over a sample instead of aliasing. Half a sample of delay. The
// distortion runs it inline; the fuzz-wah and an instrument call it per sample.

namespace Vesk::Z6 {

struct AntialiasedClipper {
    float sign = 1.0f;     // the orientation the input is seen in
    float previous = 0.0f; // the previous input, rectified by sign
    float threshold = 0.25f;

    explicit AntialiasedClipper(float b = 0.25f) : threshold(b) {}

    void reset(float previousInput = 0.0f)
    {
        sign = 1.0f;
        previous = previousInput;
    }

    float process(float x)
    {
        const float b = threshold;
        if (sign * x < 0.0f) {
            // The input changed side: look at the previous value from the other side.
            const float c = previous;
            sign = -sign;
            previous = c > b ? -b : -c;
        }
        const float v = sign * x;
        const float c = previous;
        float r;
        if (v >= b)
            r = c < b ? b - (b - c) * (b - c) / (2.0f * (v - c)) : b;
        else
            r = c >= b ? b - (b - v) * (b - v) / (2.0f * (c - v)) : 0.5f * (c + v);
        previous = v;
        return sign * r;
    }
};

} // namespace Vesk::Z6
