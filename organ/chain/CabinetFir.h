#pragma once
// The rotary cabinet's horn filters: four direct-form FIRs over one shared input, run over
// a stretch of samples whose four windows stay the same:
//   y_j[n] = sum over i < length of h_j[i] * x[n - i].
// Each window is given reversed, r_j[length - 1 - i] = h_j[i], so that eight taps meet eight
// consecutive input samples in time order; the four windows share every input load, so they
// are computed together.

#include <cstdint>

namespace organ {

// out[4 n + j] = y_j[n] for n < count. x points at the input of the first output; the kernel
// reads x[-(length - 1)] .. x[count - 1] and reversed[j][0 .. length).
using CabinetFir4 = void (*)(const float* const reversed[4], int32_t length, const float* x, int32_t count, float* out);

// The reference: plain sums in tap order, newest sample first.
void cabinetFir4Scalar(const float* const reversed[4], int32_t length, const float* x, int32_t count, float* out);
// AVX2 and FMA, eight taps at a time with unaligned loads. Only where the processor has both.
void cabinetFir4Avx2(const float* const reversed[4], int32_t length, const float* x, int32_t count, float* out);
bool cabinetFirHasAvx2();
// The fastest kernel this processor runs.
CabinetFir4 cabinetFir4Best();
// The kernel to call for windows of one length: at the lengths the rates use, the AVX2
// kernel's code for that length alone, which skips its dispatch on the length; else kernel.
CabinetFir4 cabinetFir4ForLength(CabinetFir4 kernel, int32_t length);

} // namespace organ
