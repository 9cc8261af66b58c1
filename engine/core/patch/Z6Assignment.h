#pragma once
// A link from a control source (a MIDI controller, pitch bend or pressure, a Smart Knob, a
// keyswitch, a drum pad or an automation lane) to one parameter of a patch or of one of
// its parts, with a value mapping chosen by a mode. Relative assignments add a bipolar
// offset to their destination instead of setting it.
//
// An assignment is owned by the chain of its source (deleting one deletes the rest of its
// chain); a Relative one is also linked, not owned, into its destination slot's chain.
//
// Threads. The user-interface thread builds and links assignments; the audio thread walks
// the chains (MIDI, keyswitches) and maps through them, and so may the user-interface
// thread (Smart Knobs, keyswitches set as parameters). A chain link is stored with release
// once what it links is complete, and walked with acquire loads (loadAcquire); the source
// and destination are fixed before the assignment is linked. Range, mode and switches may
// be edited on a linked assignment, and map moves the current value on whichever thread
// maps: those are relaxed atomics.

#include "engine/core/patch/PartRecord.h"
#include "engine/core/base/RelaxedAtomic.h"

#include <cstdint>

namespace Vesk::Z6 {

namespace AssignMode {
enum : int32_t {
    Direct = 0,
    Switch = 1,
    Relative = 2,
    Proportional = 3,
    Current = 4,
    Trigger = 5,
    Toggle = 6,
    Held = 7,
    Velocity = 8,
    Glide = 9,
    DrumPad = 10,
    Count = 11,
};
}

// The destination codes of a part's mute and solo, usable wherever a parameter index is.
constexpr int32_t kMuteCode = vesk::fourCC("mute");
constexpr int32_t kSoloCode = vesk::fourCC("solo");

struct Z6Assignment {
    // What map answers for "leave the destination as it is".
    static constexpr float kNoChange = -1.0f;

    Z6Assignment() = default;
    // Deletes every assignment after this one in its source chain (iteratively).
    virtual ~Z6Assignment();
    // Links assignment behind the last one of this chain.
    virtual void appendToChain(Z6Assignment* assignment);

    Z6Assignment(const Z6Assignment&) = delete;
    Z6Assignment& operator=(const Z6Assignment&) = delete;

    // The destination value for an input x (x < 0: a key or keyswitch going up), or
    // kNoChange. Clears untouchedDefault while active.
    float map(float x);
    // The offset a Relative assignment adds to its destination: -1 .. +1.
    float relativeOffset() const
    {
        const float low = min;
        return 2.0f * (low + (max - low) * current) - 1.0f;
    }

    // The mode's name in state texts ("" for Direct); null outside 0..10.
    static const char* modeName(int32_t mode);
    // The mode a state text names, by its first letters; Direct when none matches.
    static int32_t modeFromName(const char* name);

    Z6Assignment* nextInSource = nullptr;      // release store, acquire load once linked
    Z6Assignment* nextInDestination = nullptr; // the same
    RelaxedAtomic<uint8_t> active{1};
    PartRecord* destination = nullptr;
    int32_t destinationParameter = -1;
    RelaxedAtomic<float> min{0.0f};
    RelaxedAtomic<float> max{1.0f};
    RelaxedAtomic<float> current{0.5f};
    RelaxedAtomic<int32_t> mode{AssignMode::Direct};
    RelaxedAtomic<uint8_t> untouchedDefault{0};
};

// The five kinds of assignment source and their sizes.
namespace AssignSource {
enum Kind : int32_t { Controller = 0, Knob = 1, Keyswitch = 2, DrumPad = 3, AutoLane = 4, KindCount = 5 };
constexpr int32_t kControllers = 132; // 0..127, 128 pitch bend, 129 bend up, 130 bend down, 131 pressure
constexpr int32_t kKnobs = 6;
constexpr int32_t kKeyswitches = 32;
constexpr int32_t kDrumPads = 16;
constexpr int32_t kAutoLanes = 12;
constexpr int32_t kSizes[KindCount] = {kControllers, kKnobs, kKeyswitches, kDrumPads, kAutoLanes};
constexpr int32_t kPitchBend = 128;
constexpr int32_t kBendUp = 129;
constexpr int32_t kBendDown = 130;
constexpr int32_t kChannelPressure = 131;
} // namespace AssignSource

// The heads of the assignment chains of a patch, one table per source kind. A head is a
// chain link like any other: release store, acquire load.
struct AssignmentTables {
    Z6Assignment* controllers[AssignSource::kControllers] = {};
    Z6Assignment* knobs[AssignSource::kKnobs] = {};
    Z6Assignment* keyswitches[AssignSource::kKeyswitches] = {};
    Z6Assignment* drumPads[AssignSource::kDrumPads] = {};
    Z6Assignment* autoLanes[AssignSource::kAutoLanes] = {};

    // The head of source index of a kind, or null when out of range.
    Z6Assignment** head(int32_t kind, int32_t index);
    // Deletes every chain (no walk may be in progress).
    void clear();
};

} // namespace Vesk::Z6
