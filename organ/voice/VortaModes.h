#pragma once
// Small codes the engine reads from normalised values (int(k.9 v)) or passes between its
// parts: what each number of a mode means. The numbers are those of stored patch records.

#include <cstdint>

namespace vorta {

// Bits of the flags the engine hands a part's note test with every note.
namespace NoteFlag {
enum : int32_t {
    OddNote = 1,        // the engine's note counter was odd before this note
    WheelAboveHalf = 2, // the modulation wheel is above half
    SustainDown = 4,
};
}

// Part id TriggerMode: which notes a part plays (other values: every note).
namespace TriggerMode {
enum : int32_t {
    WheelUp = 1,
    WheelDown = 2,
    SustainUp = 3,
    SustainDown = 4,
    OddNote = 5,
    EvenNote = 6,
    OddTrigger = 7, // by the part's own count of notes it was asked to play
    EvenTrigger = 8,
};
}

// Part ids KnobModeA/B: how a knob input's value 0..1 becomes its knob value.
namespace KnobInputMode {
enum : int32_t {
    Unipolar = 0, // v
    Negative = 1, // v - 1
    Centred = 2,  // v - 0.5
    Switch = 3,   // 1 above half, else 0
};
}

// Global PhrasePlayMode: what the phrase player plays at each step.
namespace PhrasePlayMode {
enum : int32_t {
    Up = 0, // 0..4: arpeggio orders over the held notes
    Down = 1,
    UpDown = 2,
    AsPlayed = 3,
    Random = 4,
    ChordSteps = 5, // 5, 6: the step table's chords, in turn or at random
    RandomChordSteps = 6,
    ControllerSteps = 7, // the step table's controllers only
    DrumSteps = 8,
    Phrase = 9, // 9 and above: a phrase item (above 9 read as a script)
};
}

// The five fields of a row of the phrase player's step table.
namespace PhraseStepField {
enum : int32_t { Pitch = 0, VelocityScale = 1, Length = 2, ControllerA = 3, ControllerB = 4 };
}

} // namespace vorta
