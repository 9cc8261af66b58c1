#include "engine/effects/time/reverbs/SpringTank.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Vesk::Z6 {

namespace {

// The tank's measured start, per family.
constexpr float kStart48[10] = {-0.03754f, -0.08347f, -0.11325f, -0.09567f, -0.01782f,
                                0.10559f,  0.24445f,  0.36694f,  0.45062f,  0.48746f};
constexpr float kStart44[10] = {-0.05267f, -0.09973f, -0.11185f, -0.05597f, 0.06332f,
                                0.21344f,  0.35190f,  0.44760f,  0.48782f,  0.47159f};
constexpr double kSum = 0.13;

// The continuous model: a linear chirp from 902 Hz to 2 kHz over 16.6 ms under an envelope
// that swells to its deepest swing near 1 ms and a slower tail, plus a small offset.
double model(double t)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double span = 0.0166, f0 = 902.048, f1 = 2000.0, phase = -1.08993;
    constexpr double a = 0.872425, peak = 0.000905208, k = 5.11055, b = 0.172537, tau = 0.00707449, offset = 0.00300613;
    const double phi = phase + 2.0 * kPi * (f0 * t + (f1 - f0) * t * t / (2.0 * span));
    const double x = (t + 1e-5) / peak;
    const double envelope = a * std::pow(x, k) * std::exp(k * (1.0 - x))
                            + b * std::exp(-t / tau) * (1.0 - std::exp(-t / 0.001));
    return envelope * std::sin(phi) + offset;
}

template <int N>
std::array<float, N> build(double coreRate, const float* start)
{
    std::array<float, N> h{};
    double sum = 0.0;
    for (int n = 0; n < N; ++n) {
        h[n] = n < 10 ? start[n] : static_cast<float>(model(n / coreRate));
        sum += h[n];
    }
    // The model's tail carries the small remainder that brings the sum to its measured value.
    const float correction = static_cast<float>((kSum - sum) / (N - 10));
    for (int n = 10; n < N; ++n)
        h[n] += correction;
    return h;
}

} // namespace

int32_t springTankResponseAt(double coreRate, float* h, int32_t capacity)
{
    // The 44.1 kHz family's response is the reference: its measured start is read at this
    // rate's times, and every coefficient is scaled by how much sparser they lie, so the band
    // and the level of the chirp are the reference's.
    int32_t unused = 0;
    const float* reference = springTankResponse(false, unused);
    constexpr double kReferenceRate = 14700.0;
    const double step = kReferenceRate / coreRate;
    const int32_t n = std::min(std::max(static_cast<int32_t>(0.0166 * coreRate + 0.5), 11), capacity);
    double sum = 0.0;
    int32_t tail = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double at = i * step;
        double v;
        if (at < 9.0) {
            const auto k = static_cast<int32_t>(at);
            v = reference[k] + (at - k) * (reference[k + 1] - reference[k]);
        } else {
            v = model(i / coreRate);
            ++tail;
        }
        h[i] = static_cast<float>(step * v);
        sum += h[i];
    }
    const float correction = static_cast<float>((kSum - sum) / std::max(tail, 1));
    for (int32_t i = n - tail; i < n; ++i)
        h[i] += correction;
    return n;
}

const float* springTankResponse(bool family48, int32_t& length)
{
    static const std::array<float, kSpringTaps48> table48 = build<kSpringTaps48>(16000.0, kStart48);
    static const std::array<float, kSpringTaps44> table44 = build<kSpringTaps44>(14700.0, kStart44);
    length = family48 ? kSpringTaps48 : kSpringTaps44;
    return family48 ? table48.data() : table44.data();
}

} // namespace Vesk::Z6
