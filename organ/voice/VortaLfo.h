#pragma once
// The older engine's low-frequency oscillator, stepped once per 32-sample control block. The
// engine keeps two (the global LFOs) and every voice its own. Its phase counts half cycles:
// the record runs through 0..1 twice per cycle, with secondHalf telling the halves apart.

#include "engine/core/base/Random15.h"

#include <cstdint>

namespace vorta {
// Shape codes as reset takes them.
namespace LfoShape {
enum : int32_t {
    Zero = 0,
    One = 1,
    Sine = 2,
    Triangle = 3,
    FallingSaw = 4,
    Square = 5,
    RandomJumps = 6,
    RandomPulses = 7,
    RandomGlide = 8,
    RandomWalk = 9,
};
}
} // namespace vorta

struct VortaLfo {
    float phase = 0.0f; // half cycles, 0..1 within the current half
    float value = 0.0f; // output of every shape but the sine
    float slope = 0.0f; // change of value per unit of phase
    int32_t shape = 0;
    int32_t secondHalf = 0;
    float delay = 0.0f;            // samples still to wait before the oscillator moves
    Vesk::Z6::Random15 random{0u}; // seeded by the engine (VQVorta::reseedRandomSources)

    // Starts at phase (a fraction of a cycle) with a shape and a delay in samples; answers
    // the first output.
    float reset(float startPhase, int32_t newShape, float delaySamples);
    // Advances by one control block (increment in half cycles); answers the output.
    float step(float increment);
    // The same without the value: for a caller that weighs it by 0.
    void advance(float increment);
    // The current output without moving.
    float output() const;

private:
    float randomBipolar(); // -1..1
    float randomUnit();    // 0..1
    void walkTarget();
    bool setPeriodicShape(); // value and slope of the shapes without chance; false for others
    void enterHalf();
};
