#pragma once
// The spring tank's impulse response for the spring reverb's decimated FIR: a dispersive
// chirp whose period shortens along the table (a first positive swing of about +0.51, then
// the deepest one of about -0.95, coefficient sum about 0.13), spanning 16.6 ms at the core
// rate. The 48 kHz family (core rate 16 kHz) has 266 coefficients, the 44.1 kHz family
// (14.7 kHz) 244. Computed once, on first use, from one continuous model sampled at each core
// rate; the first ten coefficients of each table are the measured ones.

#include <cstdint>

namespace Vesk::Z6 {

constexpr int32_t kSpringTaps48 = 266;
constexpr int32_t kSpringTaps44 = 244;

// The table of a family (true: the 48 kHz one) and its length.
const float* springTankResponse(bool family48, int32_t& length);
// The response for a core rate below 14.7 kHz, written to h (at most capacity coefficients):
// the 44.1 kHz family's chirp, same band and level, sampled at that rate. Returns its length.
int32_t springTankResponseAt(double coreRate, float* h, int32_t capacity);

} // namespace Vesk::Z6
