/*
 * Computes the coefficients and start states of the two allpass structures. The filtering itself
 * is the inline tick of the header, which works on the same struct, so a cutoff change between
 * blocks keeps the signal history.
 */
#include "engine/core/dsp/AllpassFilters.h"

#include <cmath>

namespace Vesk::Z6 {

void twoPathAllpassInit(TwoPathAllpass& f)
{
    f = TwoPathAllpass{};
    twoPathAllpassSetCutoff(f, 0.5f);
    f.offset = static_cast<double>(-1e-10f);
}

void twoPathAllpassSetCutoff(TwoPathAllpass& f, float cutoff)
{
    double fc = cutoff;
    const double low = static_cast<double>(kTwoPathAllpassLowestCutoff);
    // The negated test also sends a NaN cutoff to the lower bound.
    if (!(fc >= low))
        fc = low;
    if (fc > 0.999)
        fc = 0.999;
    const double w = fc * 1.5707963705062866;
    // At fc = 0.5 cosine and sine are equal, so b, k1 and k3 are practically 0. Towards fc = 1, b
    // nears -1, which would put a pole on the unit circle.
    const double b = (std::cos(w) - std::sin(w)) / (std::cos(w) + std::sin(w));
    const double bb = b * b;
    f.b = b;
    f.k1 = 2.2978 * b / (0.1489 * bb + 1.0);
    f.k2 = -(bb + 0.1489) / (0.1489 * bb + 1.0);
    f.k3 = 3.2034 * b / (0.6017 * bb + 1.0);
    f.k4 = -(bb + 0.6017) / (0.6017 * bb + 1.0);
}

void twoPathAllpassProcess(TwoPathAllpass& f, const float* in, float* out, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = twoPathAllpassTick(f, in[i]);
}

void hilbertAllpassInit(HilbertAllpass& h)
{
    h = HilbertAllpass{};
    h.sign[0] = 1.0f;
    h.sign[1] = -1.0f;
    h.sign[2] = -1.0f;
    h.sign[3] = 1.0f;
    h.offset = -1e-10f;
    const float a[6] = {0.0638359487f, 0.422101229f, 0.73875016f, 0.898276269f, 0.963409722f, 0.989318132f};
    const float b[6] = {0.225621775f, 0.600833118f, 0.835030317f, 0.938383281f, 0.979095101f, 0.99672395f};
    for (int k = 0; k < 6; ++k) {
        h.chainA[k] = a[k];
        h.chainB[k] = b[k];
    }
}

} // namespace Vesk::Z6
