#pragma once
// The two-integrator filter record that several effects run per channel (the transient
// shaper's key filter, the diode clipper's band split): a state-variable section whose
// coefficients come from one normalised frequency and the record's type. The record holds
// the shared coefficients and up to seven channels of state; its users run the sections
// themselves, sample by sample, with the states they need.

#include <cstdint>

namespace Vesk::Z6 {

struct StageChain {
    static constexpr int kChannels = 7;

    // One channel's states: the previous input (with the offset added), low, band, and a
    // smoothed high output.
    struct Channel {
        float z = 0.0f;
        float lo = 0.0f;
        float bd = 0.0f;
        float hi = 0.0f;
    };

    int32_t type = 1;     // decides the damping limit and the second integrator's scale
    float gain = 1e-8f;   // spare value the start state sets
    float offset = 1e-8f; // added to each stored input: keeps the integrators out of denormals
    float f1 = 0.0f;      // first integrator
    float f2 = 0.0f;      // second integrator
    float damping = 1.5f; // d
    float limit = 0.0f;   // m: min(w, 1), scales the high output's smoother
    Channel channels[kChannels];

    // Designs f1, f2, damping and limit for a frequency given as a fraction of the sample
    // rate (frequency / rate); the type stays.
    void design(float normalisedFrequency);
};

// The start state: type 1, both spare values 1e-8, every channel state 0. The design
// fields stay as they were.
void initStageChain(StageChain& chain);

} // namespace Vesk::Z6
