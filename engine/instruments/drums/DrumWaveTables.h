#pragma once
// The drum voice's two single-cycle wave tables and their lookups. W0 is a negated sine with
// a trace of second to fourth harmonics, W1 a negated sine with a third of its weight in the
// third harmonic (a softer square); both are odd about the cycle's middle. Built once when
// the library loads, read-only afterwards, so any thread may look them up.

namespace Vesk::Z6::Drums {

inline constexpr int kWaveTableSize = 10000;

// The raw tables (kWaveTableSize floats each).
const float* waveTable0() noexcept;
const float* waveTable1() noexcept;

// Linear interpolation in a table at a phase in cycles; any finite phase is folded into one
// cycle first, so a negative or large phase never reads outside the table.
float lookupWave(const float* table, float phase) noexcept;

inline float lookupW0(float phase) noexcept { return lookupWave(waveTable0(), phase); }
inline float lookupW1(float phase) noexcept { return lookupWave(waveTable1(), phase); }

// (1 - mix) x W0 + mix x W1 at one phase, mix in 0..1.
inline float lookupCrossfaded(float phase, float mix) noexcept
{
    return (1.0f - mix) * lookupW0(phase) + mix * lookupW1(phase);
}

} // namespace Vesk::Z6::Drums
