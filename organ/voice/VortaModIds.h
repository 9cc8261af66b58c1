#pragma once
// The ids of the modulation slots and the numbers a slot holds. Slot k of a part is part ids
// 172 + 5k .. 176 + 5k; the numbers are those of stored patch records, so they never change.

#include <cstdint>

namespace vorta {

constexpr int32_t kModSlotCount = 16;
constexpr int32_t kFirstModSlotId = 172;
constexpr int32_t kLastModSlotId = 251;

// The five ids of one slot, by their offset from the slot's first id.
namespace ModSlotField {
enum : int32_t { Source = 0, Operation = 1, Shape = 2, Destination = 3, Amount = 4 };
}

// The part id of one field of slot k.
constexpr int32_t modSlotId(int32_t slot, int32_t field) { return kFirstModSlotId + 5 * slot + field; }

// A slot's source: the value of the voice or the engine it reads (other numbers read 0).
namespace ModSource {
enum : int32_t {
    Zero = 0,
    One = 1,
    Random = 2, // drawn at the voice's start
    Velocity = 3,
    KeyPitch = 4,
    ModulatedPitch = 5,
    ModWheel = 6,
    Pressure = 7,
    Bend = 8,
    Breath = 9,
    Controller3 = 10,
    Foot = 11,
    Sustain = 12,
    SoftPedalAtStart = 13,
    Knob1 = 14, // 14..19: the six knob outputs
    Knob2 = 15,
    Knob3 = 16,
    Knob4 = 17,
    Knob5 = 18,
    Knob6 = 19,
    Tuning = 20,
    Controller128 = 21, // the velocity balance in controller mode VelocityBalance
    Controller129 = 22,
    GlobalLfo1 = 23,
    GlobalLfo2 = 24,
    VoiceLfo = 25,
    Envelope1 = 26,
    FilterEnvelope = 27,
    AmpEnvelope = 28,
    SlotOutputFirst = 29, // 29..43: the outputs of slots 0..14
    SlotOutputLast = 43,
    BendAtStart = 59,
    ModWheelAtStart = 60,
    KnobAtStart = 61,
    PreviousInput = 99, // the voice's last raw sample
};
}

// Source numbers that the preparation treats specially (the voice numbers the others).
constexpr int32_t kModSourceZero = ModSource::Zero;
constexpr int32_t kModSourcePreviousInput = ModSource::PreviousInput;

// A slot's destination: the value of the voice it adds to (other numbers reach nothing).
namespace ModDestination {
enum : int32_t {
    Pitch = 1,
    Wave = 2,
    Cutoff = 3,
    Resonance = 4,
    Volume = 5, // slots multiply onto it
    Pan = 6,
    LfoSpeed = 7,
    Env1Speed = 8,
    Wave2 = 9,
    LfoDepth = 10,
};
}
constexpr int32_t kModDestinationVolume = ModDestination::Volume;

// A slot's operation 29..58 chooses an operator, code operation - 28 (58 is plain mixing
// with a base); every other operation names the via source of plain mixing.
namespace ModOperation {
enum : int32_t {
    FirstOperator = 29,
    Add = 29,
    Multiply = 30,
    MultiplyClamped = 31,
    Minimum = 32, // code 97 when the shape is negative
    Maximum = 33, // code 98 when the shape is positive
    FoldAbove = 34,
    FoldBelow = 35,
    Cubic = 36,
    Sine = 37,
    Exp = 38,
    Log = 39,
    Comparator = 40,
    QuantizeA = 41, // 41, 42: quantizers that differ in their rounding offset
    QuantizeB = 42,
    SampleHold = 43,
    RandomGlide = 44,
    SineOscillator = 45,
    SineOscillatorSourceRate = 46,
    LinearRise = 47, // 47..52: one-shot shapes, inverted when the shape is negative
    DelayedRise = 48,
    ExponentialRise = 49,
    MultiplyingRise = 50,
    RiseAndFall = 51,
    Gate = 52,
    Smoother = 53,
    Slew = 54,
    PeakFollower = 55,
    Differentiator = 56,
    Parabola = 57,
    BaseMix = 58,
    LastOperator = 58,
};
}

// Operator codes run by ModOperator::run (0 is plain mixing).
namespace ModCode {
enum : int32_t {
    Mix = 0,
    Add = 1,
    Multiply = 2,
    MultiplyClamped = 3,
    Minimum = 4,
    Maximum = 5,
    FoldAbove = 6,
    FoldBelow = 7,
    Cubic = 8,
    Sine = 9,
    Exp = 10,
    Log = 11,
    Comparator = 12,
    Quantize = 13,
    QuantizeHalf = 14,
    SampleHold = 15,
    RandomGlide = 16,
    SineOscillator = 17,
    SineOscillatorSourceRate = 18,
    LinearRise = 19, // 19..24: one-shot shapes over the state running from 0 to 1
    DelayedRise = 20,
    ExponentialRise = 21,
    MultiplyingRise = 22,
    RiseAndFall = 23,
    Gate = 24,
    Smoother = 25,
    Slew = 26,
    PeakFollower = 27,
    Differentiator = 28,
    Parabola = 29,
    MinimumBelow = 97,
    MaximumAbove = 98,
    MultiplyMix = 99,
    MultiplyController = 100,
    Inverted = 100, // added to codes 19..24: their inverted forms 119..124
    LinearFall = 119,
    DelayedFall = 120,
    ExponentialFall = 121,
    MultiplyingFall = 122,
    FallAndRise = 123,
    InvertedGate = 124,
};
}

} // namespace vorta
