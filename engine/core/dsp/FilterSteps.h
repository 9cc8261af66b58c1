#pragma once
// The steps of the engine's small recursive filters, held inside their stable range. Their
// coefficients are frequencies over the sample rate, so low rates push the upper settings
// past Nyquist and past where the filters hold; a step that never gets there at the usual
// rates is left as it is.

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

// The warped one-pole step: the coefficient c of s += (x - s) c for a frequency w in cycles
// per sample, 2 pi w - 17.7 w^2 + 17.7 w^3, close to 1 - exp(-2 pi w) up to Nyquist, where it
// is 0.93. Past Nyquist the cubic climbs fast (6.3 at the rate) and the filters built on it
// run away; a frequency past Nyquist stops there.
inline float warpedOnePole(float w)
{
    w = std::min(w, 0.5f);
    return ((w * w - w) * 17.7f + 6.2831855f) * w;
}

// The frequency step f of a two-integrator loop, band += f (x - d band - low); low += f band
// (or any of its mirrored forms), is stable only while d f < 2 and f^2 + 2 d f < 4; it is
// held just inside both.
inline float stableLoopStep(float f, float d)
{
    const float byDamping = 1.9f / std::max(d, 1e-6f);
    const float byTrace = std::sqrt(d * d + 3.9f) - d;
    return std::min(f, std::min(byDamping, byTrace));
}

} // namespace Vesk::Z6
