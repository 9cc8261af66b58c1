#pragma once
// Allpass-based building blocks: the two-path allpass low-pass (a polyphase half-band
// style filter tuned by one warped coefficient, kept in double for low noise) and the
// start state of the 90-degree phase splitter of the frequency shifter.

#include <cstdint>

namespace Vesk::Z6 {

struct TwoPathAllpass {
    // Input history, path A (second-order allpass), path B (second-order allpass then a
    // first-order one with the warped coefficient b) and the first-order output history.
    double g1 = 0, g2 = 0;
    double a1 = 0, a2 = 0;
    double b1 = 0, b2 = 0;
    double c1 = 0;
    double b = 0;                // warped coefficient of the first-order section
    double k1 = 0, k2 = 0;       // path A
    double k3 = 0, k4 = 0;       // path B
    double offset = -1e-10f;     // added to every halved input: keeps the paths out of denormals
    double lastA = 0, lastC = 0; // both path outputs of the last tick (lastA - lastC is the high-pass)
};

// The lowest cutoff a two-path allpass is tuned to, as a fraction of the Nyquist frequency.
constexpr float kTwoPathAllpassLowestCutoff = 0.0004f;

// Clears the histories, tunes to half the Nyquist frequency, sets the input offset.
void twoPathAllpassInit(TwoPathAllpass& f);
// Cutoff as a fraction of the Nyquist frequency, clamped to 0.0004..0.999. States stay.
void twoPathAllpassSetCutoff(TwoPathAllpass& f, float cutoff);
// One sample through the low-pass.
inline float twoPathAllpassTick(TwoPathAllpass& f, float x)
{
    const double g = 0.5 * static_cast<double>(x) + f.offset;
    const double a = f.k1 * (f.a1 - f.g1) + f.g2 + f.k2 * (f.a2 - g);
    const double bb = f.k3 * (f.b1 - f.g1) + f.g2 + f.k4 * (f.b2 - g);
    const double c = f.b * (f.c1 - bb) + f.b1;
    f.g2 = f.g1;
    f.g1 = g;
    f.a2 = f.a1;
    f.a1 = a;
    f.b2 = f.b1;
    f.b1 = bb;
    f.c1 = c;
    f.lastA = a;
    f.lastC = c;
    return static_cast<float>(a + c);
}
// A block through the low-pass; in and out may be the same buffer.
void twoPathAllpassProcess(TwoPathAllpass& f, const float* in, float* out, int32_t count);

// 90-degree phase splitter: two chains of six first-order-in-z^2 allpass sections.
struct HilbertAllpass {
    float state[26] = {};
    float sign[4] = {};
    float zero = 0;
    float offset = 0;
    float chainA[6] = {};
    float chainB[6] = {};
};

void hilbertAllpassInit(HilbertAllpass& h);

} // namespace Vesk::Z6
