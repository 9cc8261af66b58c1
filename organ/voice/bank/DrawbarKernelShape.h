#pragma once
// The resampling kernel of the drawbar rate tables (DrawbarRateTables.h): a Kaiser-windowed
// sinc, sampled finely once. tools/drawbar-kernel-gen writes its points as constant data
// (DrawbarResampleKernel), so that no process computes them.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace VQVortaDrawbar::kernelshape {

// Half-width in samples of the lower rate, points per sample of its table, and the Kaiser
// window's shape (side lobes near -120 dB; the transition spans 0.38 to 0.62 of the lower
// rate: the sets' partials stay below 0.3 of their own rate, so their images start above 0.7).
constexpr int32_t kHalfWidth = 16;
constexpr int32_t kKernelSteps = 4096;
constexpr double kKaiserBeta = 12.3;
// sinc(u) times the window at u / kHalfWidth for u = 0 .. kHalfWidth at kKernelSteps points
// per unit, and one zero beyond.
constexpr int32_t kKernelPoints = kHalfWidth * kKernelSteps + 2;

inline double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int32_t k = 1; k < 200; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// Point i of the kernel (0 .. kKernelPoints - 1).
inline float point(int32_t i)
{
    constexpr double kPi = 3.14159265358979323846;
    if (i > kHalfWidth * kKernelSteps)
        return 0.0f;
    const double norm = besselI0(kKaiserBeta);
    const double u = static_cast<double>(i) / kKernelSteps;
    const double r = u / kHalfWidth;
    const double window = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    const double sinc = i == 0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
    return static_cast<float>(sinc * window);
}

} // namespace VQVortaDrawbar::kernelshape
