#pragma once
// The part of 0..1 that a meter's or a knob's corona and morph layers light for a value.

#include <algorithm>

struct vqValueSpan {
    double a = 0.0;
    double b = 0.0;
};

// From the zero value to t (in 0..1), reaching at least minWidth / 2 to either side of the
// zero value, within 0..1.
inline vqValueSpan spanFromZero(double t, double zeroValue, double minWidth)
{
    vqValueSpan s;
    s.a = std::clamp(std::min(zeroValue - minWidth / 2.0, t), 0.0, 1.0);
    s.b = std::min(std::max(zeroValue + minWidth / 2.0, t), 1.0);
    if (s.b < s.a)
        s.b = s.a;
    return s;
}

// With the morph shown, from t (in 0..1) to t + morphLength, widened about its middle to
// minWidth and cut to 0..1; else spanFromZero. An inverted widget shows it mirrored.
inline vqValueSpan valueSpan(double t, bool showMorph, double morphLength, double zeroValue, double minWidth,
                             bool inverted)
{
    vqValueSpan s;
    if (showMorph) {
        const double e = t + morphLength;
        s.a = std::min(t, e);
        s.b = std::max(t, e);
        if (s.b - s.a < minWidth) {
            const double grow = (minWidth - (s.b - s.a)) / 2.0;
            s.a -= grow;
            s.b += grow;
        }
        s.a = std::clamp(s.a, 0.0, 1.0);
        s.b = std::clamp(s.b, 0.0, 1.0);
    } else {
        s = spanFromZero(t, zeroValue, minWidth);
    }
    if (inverted)
        s = {1.0 - s.b, 1.0 - s.a};
    return s;
}
