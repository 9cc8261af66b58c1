#pragma once
// Slot layouts that several members of the insert-effect family share. A member inherits one
// to name those slots and declares the rest of its slots itself.

#include <cstdint>

namespace organ::fxslots {

// Choruses, phasers and the flanger. Writing RateAlias sets the rate from its own value too.
struct Modulation {
    enum Slot : int32_t { Mix = 0, RateAlias = 1, Rate = 2, Depth = 3 };
    // What RateAlias's declaration says of it.
    static constexpr const char* kRateAliasReason =
        "a slot without a name that sets the rate from its own value when written (init writes it before Rate)";
};

// The wah and the talk box, whose rate may follow the tempo.
struct SyncedModulation {
    enum Slot : int32_t { Mix = 0, Sync = 1, Rate = 2, Depth = 3 };
};

// Reverbs that take only a time and the EQ at their input.
struct TimeAndEq {
    enum Slot : int32_t { Mix = 0, Time = 2, LowEQ = 3, HighEQ = 4 };
};

} // namespace organ::fxslots
