#pragma once
// The four-pole low-pass of the synthesizer base's voices (sample player and super-analogue
// oscillator stack): four trapezoidal one-pole stages in series with a soft-clipped
// feedback from the last stage. Coefficients come once per control block from the voice's
// cutoff (a normalised angular frequency) and resonance (0..1).

namespace Vesk::Z6 {

struct SynthFilter {
    float g = 0.0f;
    float k = 0.0f;
    float previous[4] = {}; // each stage's input the sample before
    float s[4] = {};

    void clear() { *this = SynthFilter(); }

    void setCoefficients(float cutoff, float resonance)
    {
        float a = 0.278f * cutoff;
        a = a * (0.426f * a + 1.0f);
        if (!(a <= 0.99f))
            a = 0.99f;
        g = ((1.0f - a) * 0.8f + 1.0f) * a;
        const float d = (a - 0.366f) * (a - 0.366f);
        k = ((20.0f * d + 7.0f) * d + 2.5f) * (1.0576f * resonance) * (1.0f - a);
    }

    float process(float x)
    {
        float u = x + 0.00000001f;
        float f = s[3] - u;
        f = f < -2.0f ? -2.0f : (f > 2.0f ? 2.0f : f);
        u -= (f - f * f * f * 0.083333f) * k;
        float in = u;
        for (int n = 0; n < 4; ++n) {
            const float before = previous[n];
            previous[n] = in;
            s[n] += ((in + before) - 2.0f * s[n]) * g;
            in = s[n];
        }
        return s[3];
    }
};

} // namespace Vesk::Z6
