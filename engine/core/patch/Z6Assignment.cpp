/*
 * Turns the input of a control source into values for its destinations and keeps the chains in
 * which a source holds its assignments. An input goes through map, which picks the formula by mode
 * and leaves in current what a later Toggle press or a Relative offset reads. The tables reach a
 * chain head by source kind and index, and the mode names convert to and from state text. A chain
 * owns its links, so deleting a head frees what follows it.
 */
#include "engine/core/patch/Z6Assignment.h"

namespace Vesk::Z6 {

Z6Assignment::~Z6Assignment()
{
    // A chain may be long (a state text can hold thousands of assignments on one source):
    // delete it in a loop, never by recursion.
    Z6Assignment* next = nextInSource;
    nextInSource = nullptr;
    while (next) {
        // The link is cut before the delete, so the nested destructor finds no successor and the
        // depth stays at one.
        Z6Assignment* after = next->nextInSource;
        next->nextInSource = nullptr;
        delete next;
        next = after;
    }
}

void Z6Assignment::appendToChain(Z6Assignment* assignment)
{
    Z6Assignment* last = this;
    while (last->nextInSource)
        last = last->nextInSource;
    storeRelease(last->nextInSource, assignment);
}

float Z6Assignment::map(float x)
{
    if (!active)
        return kNoChange;
    untouchedDefault = 0;
    // The range is read once: an edit in between never mixes two ranges in one result.
    const float low = min;
    const float high = max;
    switch (mode) {
    // With min 0.2 and max 0.8 an input of 0.5 gives 0.5; a min above max inverts the control.
    case AssignMode::Direct: current = x; return low + (high - low) * x;
    case AssignMode::Switch: current = x; return x >= 0.5f ? high : low;
    case AssignMode::Relative:
        current = x;
        return kNoChange; // the caller re-sets the destination so that the offset applies
    case AssignMode::Current:
        if (x < 0.0f)
            return kNoChange;
        current = 1.0f;
        return high;
    case AssignMode::Trigger:
        if (x < 0.0f) {
            current = 0.0f;
            return kNoChange;
        }
        current = 1.0f;
        return high;
    case AssignMode::Toggle:
        if (x < 0.0f)
            return kNoChange;
        // current starts at 0.5, which is not 1, so the first press answers max and the second one
        // min.
        if (current == 1.0f) {
            current = 0.0f;
            return low;
        }
        current = 1.0f;
        return high;
    case AssignMode::Held:
        if (x < 0.0f) {
            current = 0.0f;
            return low;
        }
        current = 1.0f;
        return high;
    case AssignMode::Velocity:
        if (x < 0.0f) {
            current = 0.0f;
            return kNoChange;
        }
        current = 1.0f;
        return low + (high - low) * x;
    case AssignMode::Proportional:
    case AssignMode::Glide:
    case AssignMode::DrumPad:
    // These modes hand the input on as it is, so min and max have no effect here.
    default: return x;
    }
}

const char* Z6Assignment::modeName(int32_t mode)
{
    static const char* const names[AssignMode::Count] = {"",         "Switch",  "Relative", "Proportional",
                                                         "Current",  "Trigger", "Toggle",   "Held",
                                                         "Velocity", "Glide",   "DrumPad"};
    return mode >= 0 && mode < AssignMode::Count ? names[mode] : nullptr;
}

int32_t Z6Assignment::modeFromName(const char* name)
{
    if (!name)
        return AssignMode::Direct;
    switch (name[0]) {
    case 'S': return AssignMode::Switch;
    case 'R': return AssignMode::Relative;
    case 'P': return AssignMode::Proportional;
    case 'C': return AssignMode::Current;
    // Trigger and Toggle share their first letter, so the second one decides.
    case 'T': return name[1] == 'r' ? AssignMode::Trigger : AssignMode::Toggle;
    case 'H': return AssignMode::Held;
    case 'V': return AssignMode::Velocity;
    case 'G': return AssignMode::Glide;
    case 'D': return AssignMode::DrumPad;
    default: return AssignMode::Direct;
    }
}

Z6Assignment** AssignmentTables::head(int32_t kind, int32_t index)
{
    // kind is tested before it indexes kSizes; the order of these conditions matters.
    if (kind < 0 || kind >= AssignSource::KindCount || index < 0 || index >= AssignSource::kSizes[kind])
        return nullptr;
    switch (kind) {
    case AssignSource::Controller: return &controllers[index];
    case AssignSource::Knob: return &knobs[index];
    case AssignSource::Keyswitch: return &keyswitches[index];
    case AssignSource::DrumPad: return &drumPads[index];
    default: return &autoLanes[index];
    }
}

void AssignmentTables::clear()
{
    for (int32_t kind = 0; kind < AssignSource::KindCount; ++kind)
        for (int32_t i = 0; i < AssignSource::kSizes[kind]; ++i) {
            Z6Assignment** h = head(kind, i);
            delete *h;
            *h = nullptr;
        }
}

} // namespace Vesk::Z6
