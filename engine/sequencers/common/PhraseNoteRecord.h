#pragma once
// The per-note record through which an editor keeps the values a Standard MIDI File cannot
// carry (decay, filter, pan, glide) across an export and a later import: one 44-byte record
// per exported note, in note order. Shared by the piano-roll and phrase sequencers; the
// piano roll keeps pan in -1..1, the phrase sequencer in 0..1.

#include <cstdint>

namespace Vesk::Z6 {

struct PhraseNoteRecord {
    float reserved0 = 0.0f;
    float decay = 1.0f;
    float filter = 1.0f; // cutoff
    float reserved12 = 1.0f;
    float pan = 0.0f;
    float reserved20 = 0.0f;
    float reserved24 = 0.0f;
    int32_t reserved28 = 0;
    float grid = 0.25f; // the edit grid in beats
    float glide = 0.0f; // above 0: the note glides
    float reserved40 = 0.0f;
};
static_assert(sizeof(PhraseNoteRecord) == 44, "44-byte records");

} // namespace Vesk::Z6
