#pragma once
// How the phrase, drum and REX players read their list and swing settings.

#include <cstdint>

namespace Vesk::Z6::PlayerSettings {

// The entry that the normalised value v picks from a list of entries: the first below the
// range (or for a value that is no number), the last above it.
inline int32_t listIndex(float v, int32_t entries)
{
    if (!(v > 0.0f))
        return 0;
    const int32_t steps = entries - 1;
    const int32_t i = static_cast<int32_t>(static_cast<float>(steps) * (v > 1.0f ? 1.0f : v) + 0.5f);
    return i > steps ? steps : i;
}

// The swing modes' steps in quarter notes: 1/32, 1/16, 1/8, 1/4.
inline constexpr float kSwingSteps[4] = {0.125f, 0.25f, 0.5f, 1.0f};

// The swing depth 0..1 (1: every other step a third of a step late).
inline float swingDepth(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// What the players' phrase and name rows hold, for their declarations.
inline constexpr const char* kPhraseSlotReason =
    "the slot's phrase comes as a Standard MIDI File (setData Phrase1 + slot); the row names it in stored states";
inline constexpr const char* kNameSlotReason =
    "the slot's name, kept for the patch and the editor (setData PhraseName1 + slot)";

} // namespace Vesk::Z6::PlayerSettings
