// zuna-vorta-impulse-gen: writes the band-limited impulse of the organ engine's oscillator
// voices as a C++ source file. The build runs it; the output is deterministic.
//
//   zuna-vorta-impulse-gen <out.cpp>
//
// kOscillatorImpulse (32 taps, 64 sub-sample positions per sample, 2048 + 1 values, indexed
// tap x 64 + position, one trailing 0): a Blackman-windowed sinc below 0.42 of the sample
// rate, turned minimum-phase through its cepstrum, faded out over its last four taps, and each
// position scaled so that its 32 taps sum to 1. Written as exact hexadecimal floats.
#include "tools/GeneratedSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr int32_t kImpulseTaps = 32;
constexpr int32_t kOversample = 64;
constexpr int32_t kImpulseLength = kImpulseTaps * kOversample;

void fft(std::vector<std::complex<double>>& a, bool inverse)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2.0 * M_PI / static_cast<double>(len) * (inverse ? 1.0 : -1.0);
        const std::complex<double> w(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> u(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> x = a[i + k], y = a[i + k + len / 2] * u;
                a[i + k] = x + y;
                a[i + k + len / 2] = x - y;
                u *= w;
            }
        }
    }
    if (inverse)
        for (auto& x : a)
            x /= static_cast<double>(n);
}

// A Blackman-windowed sinc below 0.42 of the sample rate, turned minimum-phase through its
// cepstrum, faded out over its last samples, and each of the 64 sub-sample phases scaled so
// that its 32 taps sum to 1.
std::array<float, kImpulseLength + 1> makeImpulse()
{
    constexpr size_t N = 16 * kImpulseLength;
    std::vector<std::complex<double>> a(N);
    const double cutoff = 0.42 / kOversample; // cycles per oversampled step
    const int32_t M = kImpulseLength;         // the linear-phase design
    for (int32_t i = 0; i < M; ++i) {
        const double t = i - (M - 1) / 2.0;
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * t) / (M_PI * t);
        const double w = 0.42 - 0.5 * std::cos(2.0 * M_PI * i / (M - 1)) + 0.08 * std::cos(4.0 * M_PI * i / (M - 1));
        a[static_cast<size_t>(i)] = sinc * w;
    }
    fft(a, false);
    for (auto& x : a)
        x = std::log(std::max(std::abs(x), 1e-9));
    fft(a, true);
    for (size_t i = 1; i < N / 2; ++i) {
        a[i] *= 2.0;
        a[N - i] = 0.0;
    }
    fft(a, false);
    for (auto& x : a)
        x = std::exp(x);
    fft(a, true);

    std::array<float, kImpulseLength + 1> table{};
    for (int32_t i = 0; i < kImpulseLength; ++i) {
        const double fade =
            i < kImpulseLength - 4 * kOversample
                ? 1.0
                : 0.5 + 0.5 * std::cos(M_PI * (i - (kImpulseLength - 4 * kOversample)) / (4.0 * kOversample));
        table[static_cast<size_t>(i)] = static_cast<float>(a[static_cast<size_t>(i)].real() * fade);
    }
    table[0] = 0.0f;
    for (int32_t c = 0; c < kOversample; ++c) {
        double sum = 0.0;
        for (int32_t j = 0; j < kImpulseTaps; ++j)
            sum += table[static_cast<size_t>(kOversample * j + c)];
        if (sum != 0.0)
            for (int32_t j = 0; j < kImpulseTaps; ++j)
                table[static_cast<size_t>(kOversample * j + c)] = static_cast<float>(
                    table[static_cast<size_t>(kOversample * j + c)] / sum);
    }
    table[kImpulseLength] = 0.0f;
    return table;
}

} // namespace

int main(int argc, char** argv)
{
    return zunagen::writeGeneratedSource(argc, argv, "zuna-vorta-impulse-gen", "vorta", [](FILE* f) {
        const std::array<float, kImpulseLength + 1> table = makeImpulse();
        zunagen::writeFloatTable(f, "kOscillatorImpulse", table.size(), "%a", [&](size_t i) { return table[i]; });
    });
}
