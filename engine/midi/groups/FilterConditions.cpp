/*
 * Turns incoming MIDI bytes into classified events and computes how far a condition's range lets
 * each one through, as a gain from 0 to 1. classifyEvent comes first, because evaluateCondition
 * works from the event class rather than the raw bytes. evaluateCondition takes the measured value
 * from the event or from the shared context, scales the condition's four range points with
 * scaleRangeValue, and stores gain and display in the condition. The running product belongs to
 * the caller and carries the result from one condition to the next. An event that doesn't concern
 * a condition leaves its last gain and display standing.
 */
#include "engine/midi/groups/FilterConditions.h"

#include "engine/core/patch/PatchSharedSettings.h"
#include "framework/ParameterType.h"

#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeNote kKeyRange("%s%d", "", 0, 127, 12);
const vqParameterTypeInt kMidiRange("%d", "", 0, 127, 8);
const vqParameterTypeExp kSpeedRange("%.2f", "s", 0.01f, 100.0f);
const vqParameterTypeInt kIntervalRange("%+d", "", -24, 48, 12);
const vqParameterTypeInt kHeldRange("%d", "", 0, 10, 1);
const vqParameterTypePercent kPercentRange("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeInt kKeyswitchRange("%d", "", 1, 31, 4);

constexpr float kLargestSpeed = 50.0f;

} // namespace

// The status byte is compared whole, so channel messages are recognised only with their channel
// bits at zero. lastControllers holds mod wheel, sustain and soft pedal in that order; a slot
// changes only when its own controller arrives.
ClassifiedEvent classifyEvent(const uint8_t* bytes, uint8_t lastControllers[3])
{
    ClassifiedEvent c;
    const uint8_t status = bytes[0];
    if (status == 0x10) {
        c.eventClass = EventClass::NoteOn;
        c.value = bytes[1];
        c.velocity = bytes[2];
        c.note = bytes;
    } else if (status == 0x90) {
        // A note-on with velocity 0 counts as a note-off, as MIDI running status requires. The
        // 0x10 form above has no such rule and stays a note-on at velocity 0.
        c.eventClass = bytes[2] > 0 ? EventClass::NoteOn : EventClass::NoteOff;
        c.value = bytes[1];
        c.velocity = bytes[2];
    } else if (status == 0x80) {
        c.eventClass = EventClass::NoteOff;
        c.value = bytes[1];
        c.velocity = bytes[2];
    } else if (status == 0xB0) {
        c.value = bytes[2];
        switch (bytes[1]) {
        case 64:
            c.eventClass = EventClass::Sustain;
            lastControllers[1] = bytes[2];
            break;
        case 67:
            c.eventClass = EventClass::Soft;
            lastControllers[2] = bytes[2];
            break;
        case 1:
            c.eventClass = EventClass::ModWheel;
            lastControllers[0] = bytes[2];
            break;
        default: c.eventClass = EventClass::Other; break;
        }
    } else if (status == kSmartKnobEvent) {
        c.eventClass = EventClass::SmartKnobs;
    } else if (status == kKeyswitchEvent) {
        c.eventClass = EventClass::Keyswitch;
    }
    const int32_t k = c.eventClass;
    c.passesOn = !(k == EventClass::NoteOn || k == EventClass::NoteOff || k == EventClass::SmartKnobs
                   || k == EventClass::Keyswitch);
    return c;
}

// Maps a stored range point x, from 0 to 1, to the unit its condition is measured in.
// evaluateCondition's display formulas undo this, so the two must change together.
float scaleRangeValue(int32_t type, float x)
{
    using namespace ConditionType;
    // Relies on the key, velocity and controller types being numbered up to SoftPedal. Adding 0.5
    // before truncating rounds to the nearest step: x = 0.5 gives 64.
    if (type <= SoftPedal)
        return static_cast<float>(static_cast<int32_t>(127.0f * x + 0.5f));
    switch (type) {
    // Exponential from 0.01 s to 100 s, since exp(9.21) is about 10000; x = 0.5 gives 1 s. The
    // curve never reaches zero, so the lowest points are set to 0 to let a range include very
    // short times.
    case PlayingSpeed: return x < 0.01f ? 0.0f : 0.01f * std::exp(9.2103405f * x);
    case LegatoInterval: {
        // Steps 0 to 48 become -24 to +24 semitones: x = 0.75 gives step 36, an interval of +12.
        const int32_t s = static_cast<int32_t>(48.0f * x + 0.5f);
        return static_cast<float>(-24 + (s < 48 ? s : 48));
    }
    case ConditionType::HeldNotes: return static_cast<float>(static_cast<int32_t>(10.0f * x + 0.5f));
    case Keyswitch: return 32.0f * x;
    default: return x;
    }
}

// The returned pointers refer to constants of this file, so callers must not delete them.
const vqParameterType* rangeValueType(int32_t type)
{
    using namespace ConditionType;
    switch (type) {
    case Key: return &kKeyRange;
    case Velocity:
    case ModWheel:
    case SustainPedal:
    case SoftPedal: return &kMidiRange;
    case PlayingSpeed: return &kSpeedRange;
    case LegatoInterval: return &kIntervalRange;
    case ConditionType::HeldNotes: return &kHeldRange;
    case Keyswitch: return &kKeyswitchRange;
    default: return &kPercentRange;
    }
}

// These numbers must agree with the controllers classifyEvent recognises; -1 means the condition
// doesn't follow a controller.
int32_t conditionController(int32_t type)
{
    switch (type) {
    case ConditionType::ModWheel: return 1;
    case ConditionType::SustainPedal: return 64;
    case ConditionType::SoftPedal: return 67;
    default: return -1;
    }
}

void evaluateCondition(FilterCondition& cond, bool isA, const ClassifiedEvent& event, const ConditionContext& context,
                       float& product)
{
    using namespace ConditionType;
    const int32_t cls = event.eventClass;
    float e = 0.0f;
    switch (cond.type) {
    case Key:
        if (cls != EventClass::NoteOn && cls != EventClass::NoteOff)
            return;
        e = event.value;
        break;
    case Velocity:
        if (cls != EventClass::NoteOn)
            return;
        e = event.velocity;
        break;
    case ModWheel:
        if (cls != EventClass::ModWheel)
            return;
        e = event.value;
        break;
    case SustainPedal:
        if (cls != EventClass::Sustain)
            return;
        e = event.value;
        break;
    case SoftPedal:
        if (cls != EventClass::Soft)
            return;
        e = event.value;
        break;
    case PlayingSpeed: {
        if (!context.keyTimes || !context.speedKey)
            return;
        if (cls == EventClass::NoteOn || cls == EventClass::NoteOff)
            *context.speedKey = event.value & 0x7F;
        // Any event class gets this far, so the condition is measured again between notes, using
        // the key of the latest note event. The reference makes the cap below write back into the
        // caller's table; the negated test also catches NaN.
        double& time = context.keyTimes[*context.speedKey & 0x7F];
        if (!(time < kLargestSpeed))
            time = kLargestSpeed;
        e = static_cast<float>(time);
        break;
    }
    case LegatoInterval: {
        if (cls != EventClass::NoteOn)
            return;
        const int32_t interval = static_cast<int32_t>(event.value) - context.previousKey;
        if (context.previousKey == -1 || context.previousKey == event.value || interval < -100) {
            cond.gain = 0.0f;
            return;
        }
        e = static_cast<float>(interval < -24 ? -24 : (interval > 24 ? 24 : interval));
        break;
    }
    case ConditionType::HeldNotes:
        if (cls != EventClass::NoteOn || !context.heldKeys)
            return;
        e = static_cast<float>(static_cast<int32_t>(context.heldKeys->count));
        break;
    case RandomValue: {
        const int32_t mode = context.triggerMode;
        // In ConditionATrue mode any event draws a new number; otherwise only the note event
        // matching the trigger mode does.
        const bool applies = mode == TriggerMode::ConditionATrue
                             || (mode == TriggerMode::NoteOn ? cls == EventClass::NoteOn : cls == EventClass::NoteOff);
        if (!applies || !context.random)
            return;
        // The factor is 1/32767, so a draw of 32767 becomes 1.
        e = static_cast<float>(context.random->next()) * 3.0518509e-5f;
        break;
    }
    case Keyswitch: {
        if (cls != EventClass::Keyswitch || !context.shared)
            return;
        const int32_t k = context.shared->currentKeyswitch;
        // A negative keyswitch means none is selected, and the condition then lets everything
        // through.
        if (k < 0) {
            cond.gain = 1.0f;
            return;
        }
        e = static_cast<float>(k);
        break;
    }
    default: // smart knobs
        // The type check also guards the index into knobs below.
        if (cls != EventClass::SmartKnobs || !context.shared || cond.type < SmartKnob1 || cond.type > SmartKnob6)
            return;
        e = context.shared->knobs[cond.type - SmartKnob1];
        break;
    }

    const float a = scaleRangeValue(cond.type, cond.low);
    const float b = scaleRangeValue(cond.type, cond.high);
    const float c = scaleRangeValue(cond.type, cond.lowFull);
    const float d = scaleRangeValue(cond.type, cond.highFull);
    // A fade of no width is a step: the value at its edge is inside.
    auto rising = [&] { return c > a ? (e - a) / (c - a) : 1.0f; };
    auto falling = [&] { return b > d ? (b - e) / (b - d) : 1.0f; };
    float gain;
    // With low to high in order, gain rises from a to c, stays full to d and falls to b. With a =
    // 40 and c = 60, a value of 50 gives 0.5. The full part is tested first, so shared edges count
    // as full.
    if (cond.high >= cond.low) {
        if (c <= e && e <= d)
            gain = 1.0f;
        else if (a <= e && e <= c)
            gain = rising();
        else if (d <= e && e <= b)
            gain = falling();
        else
            gain = 0.0f;
    } else {
        // With high below low the range wraps round, and the gap lies in the middle. For a = 100,
        // c = 110, d = 20 and b = 30, the values 105 and 25 give 0.5 and 60 gives 0.
        if (e >= c || e <= d)
            gain = 1.0f;
        else if (a <= e && e <= c)
            gain = rising();
        else if (d <= e && e <= b)
            gain = falling();
        else
            gain = 0.0f;
    }
    cond.gain = gain;

    float display;
    switch (cond.type) {
    // The logarithm inverts the speed curve: 1 s shows at 0.5. Zero is handled apart because its
    // logarithm is not finite.
    case PlayingSpeed: display = e > 0.0f ? std::log(100.0f * e) * 0.10857362f : 0.0f; break;
    case LegatoInterval: display = e / 48.0f + 0.5f; break;
    case ConditionType::HeldNotes: display = e * 0.1f; break;
    case Keyswitch: display = e / 32.0f; break;
    default: display = cond.type <= SoftPedal ? e * 0.007874016f : e; break;
    }
    cond.display = display;
    // In this mode condition A's gain is still stored for the caller to read, but it doesn't scale
    // the product.
    if (context.triggerMode == TriggerMode::ConditionATrue && isA)
        return;
    // An inactive condition keeps its gain and display current without affecting the product.
    if (cond.active)
        product *= gain;
}

} // namespace Vesk::Z6
