#pragma once
// The conditions of a filter group. Each condition measures one aspect of the playing (the
// key, the velocity, a pedal or the modulation wheel, how long ago the key was last played,
// the interval from the previous note, how many keys are held, a random value, a smart
// knob, the keyswitch) and turns it into a gain 0..1 through a range with a fade at each
// end. The group lets a note through only while every active condition has a gain above 0,
// and gives it the product of the gains.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/HeldNotes.h"

#include <cstdint>

class vqParameterType;

namespace Vesk::Z6 {

struct PatchSharedSettings;

namespace ConditionType {
enum : int32_t {
    Key = 0,
    Velocity,
    ModWheel,
    SustainPedal,
    SoftPedal,
    PlayingSpeed,
    LegatoInterval,
    HeldNotes,
    RandomValue,
    SmartKnob1,
    SmartKnob6 = SmartKnob1 + 5,
    Keyswitch,
    Count
};
}

namespace TriggerMode {
enum : int32_t { NoteOn = 0, NoteOff = 1, KeyUp = 2, ConditionATrue = 3 };
}

// Event classes the conditions apply to.
namespace EventClass {
enum : int32_t {
    NoteOn = 0,
    NoteOff = 1,
    Sustain = 2,
    Soft = 3,
    ModWheel = 4,
    SmartKnobs = 5,
    Keyswitch = 6,
    Other = 7
};
}

// Internal events of the group: the smart knobs moved; the keyswitch changed (or the
// per-block refresh of speed conditions).
constexpr uint8_t kSmartKnobEvent = 0x50;
constexpr uint8_t kKeyswitchEvent = 0x51;

struct FilterCondition {
    float gain = 0.0f;
    int32_t active = 0;
    int32_t type = ConditionType::Key;
    float low = 0.0f;
    float lowFull = 0.0f;
    float high = 0.0f;
    float highFull = 0.0f;
    int32_t controller = 0;
    float display = 0.0f; // the last input normalised for an editor; -1 until evaluated
};

struct ClassifiedEvent {
    int32_t eventClass = EventClass::Other;
    uint8_t value = 0;             // key or controller value
    uint8_t velocity = 0;          // note velocity or release velocity
    const uint8_t* note = nullptr; // the engine note-on, when the event is one
    bool passesOn = true;          // false for the classes the group decides about itself
};

// The state of the group that evaluation reads (and, for the key times, writes).
struct ConditionContext {
    int32_t triggerMode = TriggerMode::NoteOn;
    double* keyTimes = nullptr; // 128 entries: seconds since each key was last played
    uint8_t* speedKey = nullptr;
    int32_t previousKey = -1;
    const HeldNotes* heldKeys = nullptr;
    const PatchSharedSettings* shared = nullptr;
    Random15* random = nullptr;
};

// Classifies an event and records the last values of controllers 1, 64 and 67 into
// lastControllers[0..2].
ClassifiedEvent classifyEvent(const uint8_t* bytes, uint8_t lastControllers[3]);

// Evaluates one condition for one event; may multiply the note's running product by its
// gain. isA: it is condition A (which never multiplies under "Condition A True").
void evaluateCondition(FilterCondition& condition, bool isA, const ClassifiedEvent& event,
                       const ConditionContext& context, float& product);

// A range end in the units of the condition's input.
float scaleRangeValue(int32_t type, float x);

// The value type the range ends of a condition of that type report.
const vqParameterType* rangeValueType(int32_t type);

// The controller a condition of that type listens to (1, 64, 67), or -1.
int32_t conditionController(int32_t type);

} // namespace Vesk::Z6
