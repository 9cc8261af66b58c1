#include "engine/instruments/drums/DrumWaveTables.h"

#include <array>
#include <cmath>

namespace Vesk::Z6::Drums {
namespace {

// Sine amplitudes of harmonics 1..4 before the sign flip; each table is scaled so that its
// value at a quarter cycle is exactly -1.
constexpr double kW0Harmonics[4] = {1.0, 0.01341, -0.00124, 0.0019};
constexpr double kW1Harmonics[4] = {0.749, 0.0192, -0.251, 0.0};

using Table = std::array<float, kWaveTableSize>;

Table buildTable(const double (&harmonics)[4])
{
    constexpr double kTwoPi = 6.283185307179586;
    auto raw = [&](int i) {
        const double x = kTwoPi * i / kWaveTableSize;
        double s = 0.0;
        for (int h = 0; h < 4; ++h)
            s += harmonics[h] * std::sin((h + 1) * x);
        return -s;
    };
    const double scale = -1.0 / raw(kWaveTableSize / 4);
    Table t{};
    for (int i = 0; i < kWaveTableSize; ++i)
        t[static_cast<size_t>(i)] = static_cast<float>(raw(i) * scale);
    // Exact odd symmetry, so a cycle carries no offset whatever the rounding did.
    t[0] = 0.0f;
    t[kWaveTableSize / 2] = 0.0f;
    for (int i = 1; i < kWaveTableSize / 2; ++i)
        t[static_cast<size_t>(kWaveTableSize - i)] = -t[static_cast<size_t>(i)];
    return t;
}

// Built during static initialisation, before any audio thread can run a voice.
const Table kW0 = buildTable(kW0Harmonics);
const Table kW1 = buildTable(kW1Harmonics);

} // namespace

const float* waveTable0() noexcept { return kW0.data(); }
const float* waveTable1() noexcept { return kW1.data(); }

float lookupWave(const float* table, float phase) noexcept
{
    if (!std::isfinite(phase))
        return 0.0f;
    float cycle = phase - std::floor(phase); // 0 <= cycle <= 1 (1 only by rounding)
    const float pos = cycle * static_cast<float>(kWaveTableSize);
    int j = static_cast<int>(pos);
    const float f = pos - static_cast<float>(j);
    if (j >= kWaveTableSize)
        j -= kWaveTableSize;
    const int k = j + 1 == kWaveTableSize ? 0 : j + 1;
    return (1.0f - f) * table[j] + f * table[k];
}

} // namespace Vesk::Z6::Drums
