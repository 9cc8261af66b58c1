#pragma once
// One part of a patch and the entries of the patch's flat part list, and what a part may
// reach of the patch that holds it.

#include "engine/core/base/RelaxedAtomic.h"
#include "framework/FourCC.h"

#include <atomic>
#include <cstdint>

class vqDSP;

namespace Vesk::Z6 {

struct Z6Assignment;
struct PatchVoices;
class Z6StreamManager;

// Registry categories.
namespace PartCategory {
enum : int32_t {
    MidiGroup = 0,     // a MIDI part holding a counted group of the parts after it
    MidiProcessor = 1, // a MIDI processor whose children are the rest of its group
    Instrument = 2,
    MidiEffect = 3, // an audio effect that also takes MIDI
    Effect = 4,     // an audio effect or plain part
};
}

// A parameter slot of a part: its value and the first Relative assignment that targets it.
// Parameters are set on either thread, so the value is a relaxed atomic; the chain is an
// assignment chain link (Z6Assignment.h).
struct ParameterSlot {
    RelaxedAtomic<float> value{0.0f};
    Z6Assignment* chain = nullptr;
};

// Bypass states of a part. The audio thread moves a part between them; only the idle path
// takes a part out of Bypassed, after it has reset the module, and it stores Reset with
// release so that the reset happens before the audio thread runs the module again.
namespace BypassState {
enum : int32_t { Active = 0, Crossfading = 1, Bypassed = 2, Reset = 3 };
}

// One part. The patch allocates the record and its slots and owns both (and the name).
// Module, names, slots, count and category are fixed before the record is published in a
// part list.
struct PartRecord {
    vqDSP* module = nullptr;        // null ends a walk of the list
    const char* typeName = nullptr; // the registry's constant type name
    char* partName = nullptr;       // the user-interface thread's
    std::atomic<int32_t> bypassState{BypassState::Reset};
    float dryShare = 0.0f;                   // the audio thread's (and prepare's)
    ParameterSlot* parameterSlots = nullptr; // count + 2: the parameters, then 'mute' and 'solo'
    int32_t count = 0;
    int32_t category = PartCategory::Effect;
    RelaxedAtomic<uint8_t> mute{0}; // set on either thread, read by the audio thread
    RelaxedAtomic<uint8_t> solo{0};
    uint8_t receivesMidi = 0; // categories 0 to 3
    uint8_t isMidiGroup = 0;  // categories 0 and 1
};
static_assert(sizeof(std::atomic<int32_t>) == 4 && sizeof(ParameterSlot) == 2 * sizeof(void*),
              "shared fields keep the plain types' sizes");

// An entry of the flat part list: a part followed by its children; childCount counts every
// entry below it. A list ends with an entry whose record is null.
struct PartEntry {
    PartRecord* record = nullptr;
    int32_t owned = 0;                    // the user-interface thread's bookkeeping
    RelaxedAtomic<int32_t> childCount{0}; // setPartChildCount may change it under a walk
};
static_assert(sizeof(PartEntry) == 16, "parts read the list by layout");

// Data tags between a patch and its parts.
namespace PartTag {
constexpr int32_t Patch = vesk::fourCC("Z6pp");     // asked of the parent: answers its Z6PartHost*
constexpr int32_t ChildList = vesk::fourCC("Z6pc"); // told to a MIDI part: its own PartEntry*
constexpr int32_t SharedSettings = vesk::fourCC("Z6ps");
constexpr int32_t StopAndClear = vesk::fourCC("Z6zz");
constexpr int32_t SoloActive = 136; // asked of the patch: its solo-active flag
}

// What a part reaches of the patch that holds it. The patch answers getData 'Z6pp' with
// a pointer to this interface.
class Z6PartHost {
public:
    virtual ~Z6PartHost() = default;
    // The patch's per-part step (bypass crossfade, mute and solo) on one entry, in place
    // on buffers.
    virtual void processPart(float** buffers, int32_t frames, uint32_t* flags, int32_t offset, PartEntry* entry) = 0;
    // Set while an instrument of the patch is soloed; read on the audio thread.
    virtual const bool* soloActiveFlag() = 0;
    virtual PatchVoices* patchVoices() = 0;
    virtual Z6StreamManager* streamManager() = 0;
};

// Walks the direct children of an entry: from the next entry, stepping over each child's
// own subtree, within the entry's group; stops at the list's end.
template <class F>
void forEachDirectChild(PartEntry* entry, F&& f)
{
    if (!entry)
        return;
    const int32_t count = entry->childCount;
    PartEntry* end = entry + 1 + (count > 0 ? count : 0);
    for (PartEntry* child = entry + 1; child < end && child->record;) {
        if (!child->record->module)
            break;
        const int32_t below = child->childCount;
        PartEntry* next = child + 1 + (below > 0 ? below : 0);
        f(child);
        child = next;
    }
}

} // namespace Vesk::Z6
