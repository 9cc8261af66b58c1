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

// Part id Group: which sounding voices a new note of the part fades out (4..15: the voices
// started in the same group, other keys or mono parts only).
namespace ChokeGroup {
enum : int32_t {
    SameKey = 1,    // every voice on the same key, in any part
    OtherParts = 2, // every voice of the other parts
    Everything = 3,
};
}

// Part id MonoMode above 0: which held key a mono part plays.
namespace MonoPriority {
enum : int32_t { LowNote = 1, HighNote = 2, FirstNote = 3, LastNote = 4 };
}

// Part id DelayMode: how long a voice waits before it sounds (other values: no wait).
namespace DelayMode {
enum : int32_t {
    Time = 1,          // the delay time, shortened by velocity, randomised
    TempoDivision = 2, // one tempo division
    KeyRelease = 3,    // the voice starts when the key is released
};
}

// Global GlideMode, deciding for parts with controller scaling: whether a new voice glides.
namespace GlideKind {
enum : int32_t {
    None = 0,
    AsPart = 1, // the part's own glide mode
    Legato = 2, // only while another key is held
    Always = 3,
};
}

// Globals BendUpRange / BendDownRange: semitones at full bend, except these codes.
namespace BendRange {
enum : int32_t {
    Semitones12 = 13, // 12, in whole-semitone steps
    Stepped = 14,     // a fixed stepped curve over about +-12
    Semitones24 = 15,
};
}

// Part id FilterType: which filter state is the voice's output (0 and 9..15: no filter,
// the output is twice the input). The inverted taps output 2 x input - tap.
namespace VoiceFilter {
enum : int32_t {
    FourPoleLowPass = 1,
    TwoPoleLowPass = 2,
    FourPoleBandPass = 3,
    TwoPoleBandPass = 4,
    HighPass = 5,
    InvertedBandPass = 6,
    InvertedHighPass = 7,
    UncoupledLowPass = 8, // the band coefficient does not follow the cutoff
};
}

// Drawbar id PercussionMode: the percussion level of a key pressed while another is held.
namespace PercussionMode {
enum : int32_t {
    CarryOn = 0,         // the running percussion carries on
    VelocityRestart = 1, // full level above velocity 80, else as CarryOn
    FirstKeyOnly = 2,    // none
    EveryKey = 3,        // full level
};
}

// Wavetable id ShapeMode: the shape oscillator mixed with the table (7: RingSaw at a
// quarter of the height). Square and Triangle run at twice the rate and flip sign every
// half cycle.
namespace WaveShape {
enum : int32_t {
    Saw = 0,
    Square = 1,
    Triangle = 2,
    AlternatingSaw = 3, // a saw alternately at 1.5 and 0.5 of its height
    Noise = 4,
    RingNoise = 5, // noise times the table
    RingSaw = 6,   // the saw times the table
};
}

// Analog ids Osc2Mode and Osc3Mode: what oscillators 2 and 3 make.
namespace AnalogOscMode {
enum : int32_t {
    SyncSaw = 0, // hard-synced at a rate the control value raises
    SyncSquare = 1,
    Pulse = 2, // the control value is the width
    Saw = 3,   // the control value detunes
    Square = 4,
    SevenSaws = 5, // the main saw and six detuned ones
    Wavetable = 6, // 6 and above: the wavetable block
};
}

// Oscillator 1's mode (other values: a square without the halving).
namespace Osc1Mode {
enum : int32_t { Saw = 0, Square = 1, Triangle = 2 };
}

// The stages of a voice's envelope 1, each a straight line to its next level.
namespace Env1Stage {
enum : int32_t {
    Segment1 = 0, // level 1 to level 2 in time 1
    Segment2 = 1,
    Segment3 = 2,
    Hold = 3,    // at level 4 until the key is released
    Release = 4, // to level 5 in time 4
};
}

// Global ControllerMode: which controllers the engine's controller map adds to its base map.
namespace ControllerMode {
enum : int32_t {
    Tone = 1,            // part 1's wave, filter and level ids
    VelocityBalance = 2, // controller 70 sets the velocity balance
    Drawbars = 3,        // part 1's drawbars and percussion; a bend without range is a rotor switch
    ModSlot = 4,         // part 1's first modulation slot
};
}

// Sample map id VariationMode: which item a variation step r (0..5; 3..5 with the upper
// variation) maps the part's item to; candidates A..D follow the variation group.
namespace VariationMode {
enum : int32_t {
    LowerA = 1,    // A for r 0..2
    Step1B = 2,    // B for r 1
    LowerSame = 3, // the item itself for r 0..2
    Step2B = 4,    // B for r 2
    UpperC = 5,    // C for r 3..5
    Step4D = 6,    // D for r 4
    UpperSame = 7, // the item itself for r 3..5
    Step5D = 8,    // D for r 5
};
}

} // namespace vorta
