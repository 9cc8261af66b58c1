// zuna-blep-gen: writes the two band-limited impulse tables of the engine's oscillators as
// a C++ source file. The build runs it; the output is deterministic.
//
//   zuna-blep-gen <out.cpp>
//
// Both tables hold a band-limited impulse sampled at 1/64 sample, indexed tap x 64 + phase,
// with one trailing 0 so that an interpolating read of the last phase stays inside.
//
// kBandLimitedStep16 (16 taps, 1024 + 1 values): a symmetric Kaiser-windowed sinc centred
// 8 samples in (between entries 511 and 512), cut off at 0.467 of the sample rate so that
// its response is 50 dB down at 0.567 (where the fifth partial of a 5 kHz tone at 44.1 kHz
// lies) and far down around the sample rate; first and last entries 0. Scaled so that the
// 16 taps of a phase sum to 0.9751.
//
// kBandLimitedStep32 (32 taps, 2048 + 1 values): the minimum-phase version of a long
// Kaiser-windowed sinc (cut off at 0.548 of the rate), so that its energy comes early (its
// peak near 0.81 at tap 3, phase 7) and it rings down behind; the ringing is faded out over
// the last quarter to reach 0 at tap 32. Scaled so that the 32 taps of a phase sum to 1.
#include "tools/GeneratedSource.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPhases = 64;

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 80; ++k) {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
    }
    return sum;
}

double kaiser(double r, double beta) // r in -1..1
{
    return std::fabs(r) >= 1.0 ? 0.0 : besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
}

double sinc(double x) { return std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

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
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = 2.0 * kPi / static_cast<double>(length) * (inverse ? 1.0 : -1.0);
        for (size_t k = 0; k < length / 2; ++k) {
            const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
            for (size_t i = 0; i < n; i += length) {
                const std::complex<double> u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
    if (inverse)
        for (auto& x : a)
            x /= static_cast<double>(n);
}

// Scales the table so that the mean over the phases of the taps' sum is sum. One factor
// for all: scaling each phase on its own would modulate the impulse once per sample and
// fold a copy of its pass band up to the sample rate, which aliases down again.
void normalise(std::vector<double>& table, int taps, double sum)
{
    double total = 0.0;
    for (int i = 0; i < taps * kPhases; ++i)
        total += table[static_cast<size_t>(i)];
    const double factor = sum * kPhases / total;
    for (double& v : table)
        v *= factor;
}

std::vector<double> symmetricTable()
{
    constexpr int taps = 16, n = taps * kPhases;
    constexpr double cutoff = 0.467, beta = 5.5;
    const double centre = (n - 1) / 2.0 / kPhases;
    const double half = (n - 1) / 2.0 / kPhases;
    std::vector<double> h(n + 1, 0.0);
    for (int i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / kPhases - centre;
        h[static_cast<size_t>(i)] = 2.0 * cutoff * sinc(2.0 * cutoff * x) * kaiser(x / half, beta);
    }
    h[0] = h[n - 1] = 0.0;
    normalise(h, taps, 0.9751);
    return h;
}

std::vector<double> minimumPhaseTable()
{
    constexpr int taps = 32, n = taps * kPhases;
    constexpr double cutoff = 0.548, beta = 10.0;
    constexpr int prototypeTaps = 64;
    constexpr size_t size = size_t{1} << 18;
    std::vector<std::complex<double>> a(size, 0.0);
    const int length = prototypeTaps * kPhases;
    const double centre = (length - 1) / 2.0;
    for (int i = 0; i < length; ++i) {
        const double x = (i - centre) / kPhases;
        a[static_cast<size_t>(i)] = 2.0 * cutoff * sinc(2.0 * cutoff * x) * kaiser((i - centre) / centre, beta);
    }
    // Real cepstrum, folded onto positive quefrencies: the minimum-phase response with the
    // same magnitude.
    fft(a, false);
    for (auto& x : a)
        x = std::log(std::max(std::abs(x), 1e-12));
    fft(a, true);
    for (size_t i = 1; i < size / 2; ++i)
        a[i] *= 2.0;
    for (size_t i = size / 2 + 1; i < size; ++i)
        a[i] = 0.0;
    fft(a, false);
    for (auto& x : a)
        x = std::exp(x);
    fft(a, true);
    std::vector<double> h(n + 1, 0.0);
    for (int i = 0; i < n; ++i) {
        const double r = static_cast<double>(i) / n;
        const double fade = r < 0.75 ? 1.0 : 0.5 + 0.5 * std::cos(kPi * (r - 0.75) / 0.25);
        h[static_cast<size_t>(i)] = a[static_cast<size_t>(i)].real() * fade;
    }
    normalise(h, taps, 1.0);
    return h;
}

} // namespace

int main(int argc, char** argv)
{
    return zunagen::writeGeneratedSource(argc, argv, "zuna-blep-gen", "Vesk::Z6", [](FILE* f) {
        const std::vector<double> symmetric = symmetricTable();
        zunagen::writeFloatTable(f, "kBandLimitedStep16", symmetric.size(), "%.9e",
                                 [&](size_t i) { return symmetric[i]; });
        const std::vector<double> minimumPhase = minimumPhaseTable();
        zunagen::writeFloatTable(f, "kBandLimitedStep32", minimumPhase.size(), "%.9e",
                                 [&](size_t i) { return minimumPhase[i]; });
    });
}
