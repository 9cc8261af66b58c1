/*
 * Splits MIDI and audio between the patch and the parts inside this group: up to three conditions
 * decide which notes reach those parts, and a strip gives their sound its level, pan, sends and
 * bus. An event enters handleMidiEvent, which applies waiting parameter changes; handleEvent then
 * evaluates the conditions, updates the tables of held keys and builds the notes to send.
 * Parameter laws do not send MIDI themselves but set resend flags, and process() turns these, knob
 * moves and keyswitch changes into events before the children render. Evaluation has to come
 * before note tracking, and tracking before triggering, since each step reads what the one before
 * left.
 */
#include "engine/midi/groups/FilterGroup.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/patch/PatchSharedSettings.h"
#include "engine/core/patch/Z6Patch.h"
#include "framework/FourCC.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeOnOff kOnOff;
// The step number is used directly as a ConditionType value, so the order of these names must
// match that enum.
const vqParameterTypeString
    kConditionTypes("Key|Velocity|ModWheel|Sustain Pedal|Soft Pedal|Playing Speed|Legato Interval|"
                    "Held Notes|Random Value|Smart Knob 1|Smart Knob 2|Smart Knob 3|Smart Knob 4|"
                    "Smart Knob 5|Smart Knob 6|Keyswitch");
const vqParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeInt kController("%d", "", 0, 127, 8);
// The step is stored as m_triggerMode, so the order must match the TriggerMode values.
const vqParameterTypeString kTriggerModes("Note On|Note Off|Key Up|Condition A True");
const vqParameterTypeString kVelocitySources("Note-on|Note-off");
// The display range matches decayTime(), which is exponential: 0 gives 0.01 s, 0.5 gives 0.01 x
// 100 = 1 s and 1 gives 100 s.
const vqParameterTypeExp kDecay("%.2f", "s", 0.01f, 100.0f);
const vqParameterTypeInt kOctave("%+d", "oct", -4, 8, 1);
const vqParameterTypeInt kSemitones("%+d", "semi", -12, 24, 1);
const vqParameterTypeFloat kCents("%+.1f", "cents", -100.0f, 100.0f);
const vqParameterTypeString kBendRange("-|0|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24");
const vqParameterTypedB kLevel("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const vqParameterTypePan kPan("LCR", "", 200.0f);
// Step 0 is the patch itself; the law of OutputBus tests for it to decide whether process()
// reports sound in the caller's buffers.
const vqParameterTypeString kOutputBus("Patch|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|"
                                       "Out 12|Out 13|Out 14|Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|"
                                       "Out 23|Out 24|Out 25|Out 26|Out 27|Out 28|Out 29|Out 30|Out 31|Out 32");
const vqParameterTypeLin_dB kSendLevel("%+.1f", "dB", -100.0f, 0.0f);

// The natural logarithm of 5: once a note has been held for exactly its level decay time,
// exp(-kLn5) leaves a fifth of the gain.
constexpr float kLn5 = 1.6094379f;
constexpr int32_t kImportTag = vesk::fourCC("reci");
// The position in this table is also the slot in m_lastControllers and m_resendController, so the
// order must match the one classifyEvent records in.
const int32_t kControllers[3] = {1, 64, 67};

// The patch parameters an import takes, in the order they are kept.
const char* const kImportNames[] = {"Octave",   "Transpose",  "FineTune", "BendRangeUp", "BendRangeDown", "Level",
                                    "Pan",      "OutputBus",  "Send1On",  "Send1Pre",    "Send1Level",    "Send2On",
                                    "Send2Pre", "Send2Level", "Send3On",  "Send3Pre",    "Send3Level",    "Send4On",
                                    "Send4Pre", "Send4Level", "KeyLow",   "KeyLowFade",  "KeyHigh",       "KeyHighFade",
                                    "VelLow",   "VelLowFade", "VelHigh",  "VelHighFade"};
constexpr int32_t kImportCount = sizeof(kImportNames) / sizeof(kImportNames[0]);
// Entries 0..4 are the pitch settings, 5..19 the strip, 20..23 the key range and 24..27 the
// velocity range. Inserting a name above shifts these offsets and the ones applyImport uses.
constexpr int32_t kImportKeyRange = 20;
constexpr int32_t kImportVelocityRange = 24;

// The conditions' parameters lie in equal runs between Condition1 and SendNoteOn, so the remainder
// after dividing by the run length tells the field whichever condition it belongs to.
bool isRangeEnd(int32_t index)
{
    if (index < FilterGroup::Condition1 || index >= FilterGroup::SendNoteOn)
        return false;
    const int32_t field = (index - FilterGroup::Condition1) % FilterGroup::FieldCount;
    return field == FilterGroup::RangeLow || field == FilterGroup::RangeHigh;
}

// A condition's type, 0..15.
int32_t conditionTypeOf(float x)
{
    // Clamped to the 16 known types, because the result selects how a condition is evaluated and
    // displayed.
    const int32_t type = kConditionTypes.toStep(x);
    return type < 0 ? 0 : (type > 15 ? 15 : type);
}

// Rounds to the nearest controller number: the default 0.127 gives 16.129 + 0.5, cut to 16. The
// top is held at 127.
int32_t controllerOf(float x) { return std::min(127, static_cast<int32_t>(127.0f * x + 0.5f)); }

// The seconds over which a held note's level falls to a fifth, or its velocity to none.
float decayTime(float x) { return 0.01f * std::pow(10000.0f, x); }

// The strip's level gain.
float stripLevel(float x) { return 4.0f * x * x; }

float onOff(FilterGroup&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }

} // namespace

// A law turns a stored value into the group's own state, while the applied functions only compute
// the value to report. Parameters without a law are handled elsewhere: the strip's are forwarded
// by setParameter, and the keytrack is read in decayForHold.
const FilterGroup::Parameters& FilterGroup::parameters()
{
    using F = FilterGroup;
    // One law serves all the conditions' parameters: the quotient picks condition 0..2 and the
    // remainder the field that applyCondition switches on.
    constexpr auto condition = [](F& m, int32_t index, float x) {
        m.applyCondition((index - Condition1) / FieldCount, (index - Condition1) % FieldCount, x);
    };
    // A range end in the units of the condition's input (percent for a random value or a
    // smart knob).
    constexpr auto rangeEnd = [](F& m, int32_t index, float x) {
        // The unit depends on the condition's type, so the same stored range end reports a
        // different value after the type changes.
        const int32_t type = m.m_conditions[(index - Condition1) / FieldCount].type;
        if (type == ConditionType::Keyswitch)
            return kOwnCurve;
        const float v = scaleRangeValue(type, x);
        return type == ConditionType::RandomValue
                       || (type >= ConditionType::SmartKnob1 && type <= ConditionType::SmartKnob6)
                   ? 100.0f * v
                   : v;
    };
    constexpr const char* kKeyswitchRange = "a keyswitch range end shows keyswitch 1 + round(31 x) (1..32), applies "
                                            "32 x against the patch's keyswitch counted from 0: a low end shown n "
                                            "(2..32) admits from keyswitch n + 1, a high end shown n up to n";
    // The fades' widths in percent of the range, as far as the range leaves room.
    constexpr auto fadeLow = [](F& m, int32_t index, float x) {
        // With the low end at 0.9 and a fade of 0.3, the sum is cut at 1, so the reported width is
        // 10 percent, not 30.
        const FilterCondition& c = m.m_conditions[(index - Condition1) / FieldCount];
        return 100.0f * (std::min(1.0f, x + c.low) - c.low);
    };
    constexpr auto fadeHigh = [](F& m, int32_t index, float x) {
        // The mirror case: a high end of 0.2 with a fade of 0.5 stops at 0, which reports 20
        // percent.
        const FilterCondition& c = m.m_conditions[(index - Condition1) / FieldCount];
        return 100.0f * (c.high - std::max(0.0f, c.high - x));
    };
    constexpr auto controller = [](F&, float x) { return static_cast<float>(controllerOf(x)); };
    // Octave and semitones share one law because the total needs both; it reads the two stored
    // values instead of the one passed in.
    constexpr auto transposition = [](F& m, float) {
        m.m_transposition = 12 * kOctave.toStep(m.getParameter(Octave)) + kSemitones.toStep(m.getParameter(Transpose));
    };
    constexpr auto bend = [](F& m, int32_t index, float x) {
        (index == BendRangeUp ? m.m_bendUp : m.m_bendDown) = kBendRange.toStep(x);
        // The children already hold a bend made with the old range, so process() sends the stored
        // bend again instead of waiting for the wheel to move.
        m.m_resendBend = true;
    };
// The seven parameters of one condition. Their order has to be the same for all three and agree
// with the field numbers, because indices are split into condition and field by division alone.
#define CONDITION(n, letter, type, active, cc) \
    Param("Condition" #n, "Condition " letter, &kConditionTypes, type) \
        .law(condition) \
        .unclamped() \
        .appliedThrough(&kConditionTypes), \
        Param("RangeLow" #n, "Range " letter " Low", &kPercent, 0.0f) \
            .law(condition) \
            .unclamped() \
            .applied(rangeEnd) \
            .ownCurve(kKeyswitchRange), \
        Param("RangeHigh" #n, "Range " letter " High", &kPercent, 1.0f) \
            .law(condition) \
            .unclamped() \
            .applied(rangeEnd) \
            .ownCurve(kKeyswitchRange), \
        Param("FadeLow" #n, "Range " letter " Fade Low", &kPercent, 0.0f).law(condition).unclamped().applied(fadeLow), \
        Param("FadeHigh" #n, "Range " letter " Fade High", &kPercent, 0.0f) \
            .law(condition) \
            .unclamped() \
            .applied(fadeHigh), \
        Param("Active" #n, "Range " letter " Active", &kOnOff, active) \
            .law(condition) \
            .unclamped() \
            .appliedThrough(&kOnOff), \
        Param("CustomCC" #n, "Range " letter " MIDI CC", &kController, cc) \
            .law(condition) \
            .unclamped() \
            .applied(controller)
    // The strip's own setters take the sends when they are set.
#define SEND(n) \
    Param("Send" #n "On", "Send " #n, &kOnOff, 0.0f).applied(onOff), \
        Param("Send" #n "Pre", "Send " #n " Pre", &kOnOff, 0.0f).applied(onOff), \
        Param("Send" #n "Level", "Send " #n " Level", &kSendLevel, 0.0f).applied([](F&, float x) { \
            return gainInDecibels(x); \
        })
    static constexpr Parameters kList{
        Param(Filtering, "Filtering", "Filtering Active", &kOnOff, 0.0f)
            .law([](F& m, float x) {
                // Evaluation is skipped while filtering is off, so the gains may be out of date
                // when it comes on. Marking the pedals and the wheel makes process() play their
                // last recorded values through the conditions again.
                const bool on = x > 0.5f;
                if (on && !m.m_filtering)
                    for (const FilterCondition& c : m.m_conditions)
                        m.markController(c.type);
                m.m_filtering = on;
            })
            .unclamped()
            .applied([](F&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        CONDITION(1, "A", 0.0f, 1.0f, 0.127f),
        CONDITION(2, "B", 0.07f, 1.0f, 0.15f),
        CONDITION(3, "C", 0.0f, 0.0f, 0.537f),
        Param(SendNoteOn, "SendNoteOn", "Trigger On", &kTriggerModes, 0.0f)
            .law([](F& m, float x) { m.m_triggerMode = kTriggerModes.toStep(x); })
            .unclamped()
            .appliedThrough(&kTriggerModes),
        Param(NoteOnVelocity, "NoteOnVelocity", "Velocity Source", &kVelocitySources, 0.0f)
            .law([](F& m, float x) { m.m_velocitySource = kVelocitySources.toStep(x); })
            .unclamped()
            .appliedThrough(&kVelocitySources),
        Param(HoldTimeToLevel, "HoldTimeToLevel", "Level Decay", &kDecay, 1.0f)
            .law([](F& m, float x) { m.m_levelDecay = decayTime(x); })
            .unclamped()
            .applied([](F&, float x) { return decayTime(x); }),
        Param(HoldTimeToVelocity, "HoldTimeToVelocity", "Velocity Decay", &kDecay, 1.0f)
            .law([](F& m, float x) { m.m_velocityDecay = decayTime(x); })
            .unclamped()
            .applied([](F&, float x) { return decayTime(x); }),
        Param(HoldTimeKeytrack, "HoldTimeKeytrack", "Decay Keytrack", &kPercent, 0.0f)
            .ownCurve("read where a held note's decay is worked out: shows 100 x %, scales the decay times by "
                      "(1 - x / 2) per octave above key 60, so 100 % halves them an octave up and 50 % takes 0.75 of "
                      "them"),
        Param(Octave, "Octave", "Octave", &kOctave, 0.5f).law(transposition).appliedThrough(&kOctave),
        Param(Transpose, "Transpose", "Semi", &kSemitones, 0.5f).law(transposition).appliedThrough(&kSemitones),
        Param(FineTune, "FineTune", "Fine Tune", &kCents, 0.5f)
            .law([](F& m, float x) {
                // Cents become hundredths, the unit modifyBend adds to the pitch: 25 cents are
                // kept as 0.25.
                m.m_fineTune = kCents.toDisplayValue(x) * 0.01f;
                m.m_resendBend = true;
            })
            .unclamped()
            .appliedThrough(&kCents),
        Param(BendRangeUp, "BendRangeUp", "Pitch Bend Up", &kBendRange, 0.0f)
            .law(bend)
            .unclamped()
            .appliedThrough(&kBendRange),
        Param(BendRangeDown, "BendRangeDown", "Pitch Bend Down", &kBendRange, 0.0f)
            .law(bend)
            .unclamped()
            .appliedThrough(&kBendRange),
        // The strip's own setters take the level, the pan and the bus when they are set.
        Param(Level, "Level", "Level", &kLevel, 0.5f).applied([](F&, float x) {
            return gainInDecibels(stripLevel(x));
        }),
        Param(Pan, "Pan", "Pan", &kPan, 0.5f).applied([](F&, float x) { return 200.0f * x; }), // the right side's share
        Param(OutputBus, "OutputBus", "Output", &kOutputBus, 0.0f)
            .law([](F& m, float x) { m.m_outputIsPatch = kOutputBus.toStep(x) == 0; })
            .unclamped()
            .appliedThrough(&kOutputBus),
        SEND(1),
        SEND(2),
        SEND(3),
        SEND(4),
    };
#undef CONDITION
#undef SEND
    return kList;
}

FilterGroup::FilterGroup(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    // Keys that have not been played yet start at 50 seconds, so they count as last played long
    // ago instead of just now.
    for (double& t : m_keyTimes)
        t = 50.0;
    // Each group keeps its own copy of the six range-end records, because getParameterInfo changes
    // their value type to suit this group's conditions. The high end of the second condition is
    // record 2 x 1 + 1 = 3.
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t end = 0; end < 2; ++end)
            m_rangeRecords[2 * c + end] = parameters().records()[parameterOf(c, RangeLow + end)];
    if (auto* patch = dynamic_cast<Z6Patch*>(m_patch))
        m_shared = &patch->shared();
    if (m_patch)
        m_output.streamManager = m_patch->streamManager();
    m_output.activeFlag = &m_outputActive;
    // Setting every parameter to its current value looks idle, but it is what carries the defaults
    // into the strip, which has its own copy of them.
    for (int32_t i = 0; i < ParamCount; ++i)
        setParameter(i, getParameter(i));
    applyAll();
    // An active condition with gain 0 blocks notes, so nothing passes on the strength of a
    // condition that no event has evaluated yet.
    for (FilterCondition& c : m_conditions)
        c.gain = 0.0f;
}

// ---------------------------------------------------------------------------------------
// Parameters

const vqParameterInfo* FilterGroup::getParameterInfo(int32_t index)
{
    // A range end shows a key, a percentage or another unit depending on the condition's type, so
    // its record is refreshed at every request.
    if (isRangeEnd(index)) {
        const int32_t c = (index - Condition1) / FieldCount;
        vqParameterInfo& record = m_rangeRecords[2 * c + ((index - Condition1) % FieldCount - RangeLow)];
        // From the stored type, not the audio thread's copy of it.
        record.type = rangeValueType(conditionTypeOf(getParameter(parameterOf(c, Type))));
        // The record belongs to the group and is reused: a later request for the same range end
        // may change the type in it.
        return &record;
    }
    return Z6MidiPart::getParameterInfo(index);
}

// Types that listen to no controller give -1, which matches no table entry, so the call has no
// effect for them.
void FilterGroup::markController(int32_t type)
{
    const int32_t controller = conditionController(type);
    for (int32_t i = 0; i < 3; ++i)
        if (kControllers[i] == controller)
            m_resendController[i] = true;
}

// Needs an active playing-speed condition, unlike m_speedTiming, which is set for an inactive one
// too. The first makes process() re-evaluate every block, the second just keeps the key clocks
// running.
void FilterGroup::updateSpeedFlag()
{
    m_speedInUse = false;
    for (const FilterCondition& c : m_conditions)
        m_speedInUse = m_speedInUse || (c.active && c.type == ConditionType::PlayingSpeed);
}

// Keeps the point of full gain in step with both the range end and the fade: whichever of the two
// changes, the sum is worked out again from the new value and the stored other one.
void FilterGroup::applyCondition(int32_t c, int32_t field, float v)
{
    FilterCondition& cond = m_conditions[c];
    switch (field) {
    case Type: {
        cond.type = conditionTypeOf(v);
        // One bit per condition, so changing one away from playing speed does not stop the key
        // clocks while another still has that type.
        if (cond.type == ConditionType::PlayingSpeed)
            m_speedMask |= 1 << c;
        else
            m_speedMask &= ~(1 << c);
        m_speedTiming = m_speedMask != 0;
        updateSpeedFlag();
        markController(cond.type);
        break;
    }
    case RangeLow:
        cond.low = v;
        // A low end of 0.4 with a fade of 0.2 reaches full gain at 0.6; the limit of 1 keeps that
        // point inside the input's range.
        cond.lowFull = std::min(1.0f, cond.low + getParameter(parameterOf(c, FadeLow)));
        break;
    case RangeHigh:
        cond.high = v;
        // Here the fade runs downwards from the high end: 0.8 with a fade of 0.3 has full gain up
        // to 0.5.
        cond.highFull = std::max(0.0f, cond.high - getParameter(parameterOf(c, FadeHigh)));
        break;
    case FadeLow: cond.lowFull = std::min(1.0f, v + cond.low); break;
    case FadeHigh: cond.highFull = std::max(0.0f, cond.high - v); break;
    case Active:
        cond.active = kOnOff.toStep(v);
        updateSpeedFlag();
        // An inactive condition is not evaluated and keeps its old gain, so a pedal or wheel
        // condition that has just been switched on needs its controller replayed.
        markController(cond.type);
        break;
    case CustomCC:
        cond.controller = controllerOf(v);
        markController(cond.type);
        break;
    default: break;
    }
}

// The base class stores the value first; the strip then gets it without waiting for the pending
// laws. From Level on, the group's parameters run in the strip's order, so subtracting Level gives
// the strip's index. Level itself goes through its square law, and the bus has both a law here and
// a copy in the strip.
void FilterGroup::setParameter(int32_t index, float value)
{
    DeclaredModule::setParameter(index, value);
    if (index < 0 || index >= ParamCount)
        return;
    // The strip's setters are atomic: they apply at once.
    if (index == Level)
        m_output.setParameter(Z6SendAndOutput::Level, stripLevel(value));
    else if (index == OutputBus)
        m_output.setParameter(Z6SendAndOutput::OutputBus, value);
    else if (index == Pan || index >= Send1On)
        m_output.setParameter(index - Level, value);
}

// Copies the display values into atomics, so that getData can read them while events are being
// handled. Relaxed order is enough because each value stands alone.
void FilterGroup::publishDisplays()
{
    for (int32_t c = 0; c < 3; ++c)
        m_shownDisplays[c].store(m_conditions[c].display, std::memory_order_relaxed);
}

bool FilterGroup::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_random.restart();
    veskPlugin::vqStreamInfo* s = getStreamInfo();
    for (float& d : m_displays)
        d = -1.0f;
    for (FilterCondition& c : m_conditions)
        c.display = -1.0f;
    // Without stream information, or with a rate of 0, 44100 Hz is assumed so that the division
    // below stays valid.
    const float rate = s && s->getSampleRate() > 0.0f ? s->getSampleRate() : 44100.0f;
    m_secondsPerSample = 1.0f / rate;
    for (int32_t i = 0; i < ParamCount; ++i)
        setParameter(i, getParameter(i));
    applyAll();
    publishDisplays();
    const int32_t capacity = s && s->getMaxBlockSize() > 0 ? s->getMaxBlockSize() : 4096;
    // The buffers are allocated anew only when the block size changes; otherwise they are just
    // cleared, and the pointers are set again either way.
    if (capacity != m_capacity || m_channelStore.empty()) {
        m_channelStore.assign(kChannels, std::vector<float>(static_cast<size_t>(capacity), 0.0f));
        m_capacity = capacity;
    }
    for (int32_t c = 0; c < kChannels; ++c) {
        std::fill(m_channelStore[static_cast<size_t>(c)].begin(), m_channelStore[static_cast<size_t>(c)].end(), 0.0f);
        m_channels[c] = m_channelStore[static_cast<size_t>(c)].data();
    }
    if (m_patch)
        m_output.streamManager = m_patch->streamManager();
    // The smaller step wins. At 48000 Hz with blocks of 512 it is 32 / 48000, about 0.00067; above
    // 1500 frames 1 / capacity is smaller and takes over.
    m_output.rampStep = std::min(32.0f / rate, 1.0f / static_cast<float>(capacity));
    m_output.updateGains();
    m_output.settle();
    m_heldKeys.allNotesOff();
    m_sustainedReleases.allNotesOff();
    return true;
}

// ---------------------------------------------------------------------------------------
// Data

bool FilterGroup::setData(int32_t id, const void* data, int32_t length)
{
    // The values are only collected here. Applying them waits until the child list arrives, since
    // applyImport looks for this part's own entry in the patch.
    if (id == kImportId || id == kImportTag) {
        // data is the patch itself, as a part's parent hands it out.
        auto* source = static_cast<vqDSP*>(const_cast<void*>(data));
        if (!source)
            return false;
        for (int32_t i = 0; i < kImportCount; ++i) {
            const int32_t index = source->findParameterIndex(kImportNames[i], 0);
            // NaN marks a parameter the source does not have, so that applyImport can leave the
            // group's own value alone.
            m_import[i] = index >= 0 ? source->getParameter(index) : NAN;
        }
        m_import[7] = 0.0f; // the output goes to the patch
        m_importPending = true;
        return true;
    }
    if (id == PartTag::ChildList) {
        // The base class takes the list first, then a waiting import is applied; clearing the flag
        // beforehand makes it run once, even if setting parameters leads back here.
        Z6MidiPart::setData(id, data, length);
        if (m_importPending) {
            m_importPending = false;
            applyImport();
        }
        return true;
    }
    if (id == PartTag::SharedSettings) {
        m_shared = static_cast<const PatchSharedSettings*>(data);
        // A null pointer is accepted: the strip keeps its last gains, and process() stops looking
        // for knob and keyswitch changes.
        if (m_shared) {
            m_output.setParameter(Z6SendAndOutput::SendsEnabled, m_shared->partSendsGain);
            m_output.setParameter(Z6SendAndOutput::OutputEnabled, m_shared->partOutputsGain);
            m_output.gainA = m_shared->levelGain;
            m_output.gainB = m_shared->masterGain;
            m_output.updateGains();
        }
        return true;
    }
    return false;
}

const void* FilterGroup::getData(int32_t id, int32_t* length)
{
    if (id == kDisplayId) {
        // The atomics are copied into a plain array that can be handed out by pointer; the next
        // request overwrites it.
        for (int32_t c = 0; c < 3; ++c)
            m_displays[c] = m_shownDisplays[c].load(std::memory_order_relaxed);
        *length = static_cast<int32_t>(sizeof m_displays);
        return m_displays;
    }
    return Z6MidiPart::getData(id, length);
}

void FilterGroup::applyImport()
{
    auto* patch = dynamic_cast<Z6Patch*>(m_patch);
    PartRecord* own = m_childEntry ? m_childEntry->record : nullptr;
    // Goes through the patch when it has a record that really belongs to this module, and sets the
    // parameter directly otherwise.
    auto set = [&](int32_t index, float value) {
        // NaN is the one value that does not equal itself, so this test finds the missing entries.
        if (!(value == value))
            return; // the patch did not have it
        if (patch && own && own->module == this)
            patch->setPartParameter(own, index, value);
        else
            setParameter(index, value);
    };
    set(Filtering, 0.0f);
    // Relies on Octave, Transpose, FineTune and the two bend ranges having consecutive indices, in
    // the order of the import names.
    for (int32_t i = 0; i < 5; ++i)
        set(Octave + i, m_import[i]);
    // Fifteen values: level, pan and bus, then on, pre and level for four sends.
    for (int32_t i = 0; i < 15; ++i)
        set(Level + i, m_import[5 + i]);
    const float* key = m_import + kImportKeyRange;
    // The kept order is low, low fade, high, high fade, so key[2] is the high end. A full range
    // without fades limits nothing, and condition A is switched off instead of being set up.
    if (key[0] == 0.0f && key[2] == 1.0f && key[1] == 0.0f && key[3] == 0.0f) {
        set(parameterOf(0, Active), 0.0f);
    } else {
        set(Filtering, 1.0f);
        set(parameterOf(0, Active), 1.0f);
        set(parameterOf(0, Type), 0.0f);
        set(parameterOf(0, RangeLow), key[0]);
        set(parameterOf(0, RangeHigh), key[2]);
        set(parameterOf(0, FadeLow), key[1]);
        set(parameterOf(0, FadeHigh), key[3]);
    }
    // Velocity uses condition B. A full velocity range leaves Filtering as the key range decided
    // it, so either range alone is enough to turn it on.
    const float* vel = m_import + kImportVelocityRange;
    if (vel[0] == 0.0f && vel[2] == 1.0f && vel[1] == 0.0f && vel[3] == 0.0f) {
        set(parameterOf(1, Active), 0.0f);
    } else {
        set(Filtering, 1.0f);
        set(parameterOf(1, Type), 0.069f);
        set(parameterOf(1, Active), 1.0f);
        set(parameterOf(1, RangeLow), vel[0]);
        set(parameterOf(1, RangeHigh), vel[2]);
        set(parameterOf(1, FadeLow), vel[1]);
        set(parameterOf(1, FadeHigh), vel[3]);
    }
}

// ---------------------------------------------------------------------------------------
// MIDI

ConditionContext FilterGroup::context()
{
    // The pointers lead to the group's own tables, so evaluation writes to them directly, while
    // the trigger mode and previous key are copies taken for this event.
    ConditionContext c;
    c.triggerMode = m_triggerMode;
    c.keyTimes = m_keyTimes;
    c.speedKey = &m_speedKey;
    c.previousKey = m_previousKey;
    c.heldKeys = &m_heldKeys;
    c.shared = m_shared;
    c.random = &m_random;
    return c;
}

void FilterGroup::evaluateAll(const ClassifiedEvent& event, float& product)
{
    // Inactive conditions are skipped and keep their last gain, so later code has to check the
    // active flag before it uses a gain.
    const ConditionContext ctx = context();
    for (int32_t i = 0; i < 3; ++i)
        if (m_conditions[i].active)
            evaluateCondition(m_conditions[i], i == 0, event, ctx, product);
}

void FilterGroup::passOn(const uint8_t* bytes, bool fromHost)
{
    if (bytes[0] == EventKind::NoteOn) {
        // The caller's bytes are const, so the transposition is added in a copy.
        Z6NoteEvent e;
        std::memcpy(e.bytes(), bytes, 32);
        // The sum is made in 64 bits and then clamped, because two large 32-bit transpositions
        // could overflow.
        const int64_t t = static_cast<int64_t>(e.transpose) + m_transposition;
        e.transpose = static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
        Z6MidiPart::handleMidiEvent(e.bytes(), 0, fromHost);
        return;
    }
    Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
}

void FilterGroup::modifyBend(uint8_t* bend) const
{
    // The pitch is a float at byte 8; copying it out and back avoids reading the byte buffer
    // through a float pointer.
    float pitch = 0.0f;
    std::memcpy(&pitch, bend + 8, sizeof pitch);
    pitch += m_fineTune;
    std::memcpy(bend + 8, &pitch, sizeof pitch);
    // Step 0 is "-" and leaves the range the event came with. The other steps are one above the
    // range they show: step 3 shows 2 and writes 2.
    if (m_bendUp != 0)
        bend[1] = static_cast<uint8_t>(m_bendUp - 1);
    if (m_bendDown != 0)
        bend[2] = static_cast<uint8_t>(m_bendDown - 1);
}

int32_t FilterGroup::findHeld(uint8_t key) const
{
    for (int32_t i = 0; i < m_heldCount; ++i)
        if (m_held[i].key == key)
            return i;
    return -1;
}

// Called from trackNotes for notes whose product is above 0. A key struck again keeps its place in
// the table, so no key appears twice; its hold time starts over with the new velocity.
void FilterGroup::addHeldNote(uint8_t key, uint8_t velocity, float gain, const uint8_t* note)
{
    const int32_t i = findHeld(key);
    if (i >= 0) {
        m_held[i].holdTime = 0.0f;
        // When the table is full a new key is not stored, but it still becomes the previous key
        // below.
        m_held[i].velocity = velocity;
    } else if (m_heldCount < kTableSize) {
        HeldEntry& e = m_held[m_heldCount++];
        e.key = key;
        e.velocity = velocity;
        e.holdTime = 0.0f;
        e.gain = gain;
        if (note)
            std::memcpy(e.note, note, sizeof e.note);
        else
            std::memset(e.note, 0, sizeof e.note);
    }
    m_previousKey = key;
}

// Runs after evaluation, so that the conditions still saw the time since the key's previous stroke
// and the key played before this one.
void FilterGroup::trackNotes(const uint8_t* bytes, float product)
{
    const uint8_t status = bytes[0];
    const uint8_t key = bytes[1] & 0x7F;
    if (status == EventKind::NoteOn || (status == 0x90 && bytes[2] > 0)) {
        if (product > 0.0f)
            addHeldNote(key, bytes[2], product, status == EventKind::NoteOn ? bytes : nullptr);
        // Done for filtered notes too: playing speed and the count of held keys follow what is
        // played, not just what sounds.
        m_keyTimes[key] = 0.0;
        m_heldKeys.noteOn(key);
    } else if (status == 0x80 || status == 0x90) {
        const int32_t i = findHeld(key);
        if (i >= 0) {
            // The entry is kept because a release note is built after the key has left the table
            // and still needs its velocity and hold time.
            m_lastReleased = m_held[i];
            // The later entries move down, which keeps the table in the order the keys were first
            // pressed.
            for (int32_t k = i + 1; k < m_heldCount; ++k)
                m_held[k - 1] = m_held[k];
            if (--m_heldCount == 0)
                m_previousKey = -1;
        }
        m_heldKeys.noteOff(key);
    } else if (status == 0xB0 && bytes[1] == 64) {
        // Values of 64 and up count as pressed. A pedal that sends many values acts only when it
        // crosses that point.
        const bool down = bytes[2] > 63;
        if (down == m_sustainDown)
            return;
        m_sustainDown = down;
        if (down)
            return;
        // The releases that waited for the pedal are now played as note-offs through the group
        // itself. m_sustainDown is already false, so handleEvent does not park them again, and
        // removing each key before sending it makes the loop end.
        if (m_triggerMode == TriggerMode::NoteOff) {
            while (m_sustainedReleases.count > 0) {
                const int32_t last = m_sustainedReleases.count - 1;
                const uint8_t k = m_sustainedReleases.keys[last];
                m_sustainedReleases.noteOff(k);
                const uint8_t off[3] = {0x90, k, 0};
                handleMidiEvent(off, 0, false);
            }
        } else {
            m_sustainedReleases.allNotesOff();
        }
    } else if (status == 0xB0 && (bytes[1] == 120 || bytes[1] == 123)) {
        m_heldCount = 0;
        m_heldKeys.allNotesOff();
        m_sustainedReleases.allNotesOff();
    }
}

// Works out what holding has left of a note. With lookUp the key is still in the table; without it
// the data comes from the entry just released. A key that is not found counts as velocity 100 with
// no hold time.
void FilterGroup::decayForHold(uint8_t key, bool lookUp, uint8_t releaseVelocity, uint8_t& velocity, float& gain)
{
    float v = 100.0f;
    float t = 0.0f;
    if (lookUp) {
        const int32_t i = findHeld(key);
        if (i >= 0) {
            v = m_held[i].velocity;
            t = m_held[i].holdTime;
        }
    } else {
        v = m_lastReleased.velocity;
        t = m_lastReleased.holdTime;
        // A release velocity of 0 falls back to the note-on velocity, as it would otherwise make a
        // silent release note.
        if (m_velocitySource == 1 && releaseVelocity > 0)
            v = releaseVelocity;
    }
    // With full keytrack every octave up halves the decay times.
    const float k = std::pow(1.0f - 0.5f * getParameter(HoldTimeKeytrack), (static_cast<float>(key) - 60.0f) / 12.0f);
    // The level falls exponentially: after one decay time the gain is 1/5, after two 1/25.
    gain = 1.0f / std::exp(kLn5 * t / (k * m_levelDecay));
    // The velocity falls in a straight line and stops at 0: a note played at 100 has 50 left after
    // half the decay time.
    const float left = std::max(0.0f, 1.0f - t / (k * m_velocityDecay));
    velocity = static_cast<uint8_t>(std::min(127.0f, left * v));
}

void FilterGroup::makeHeldNote(int32_t index)
{
    const HeldEntry& entry = m_held[index];
    uint8_t velocity = 0;
    float decayGain = 1.0f;
    decayForHold(entry.key, true, 0, velocity, decayGain);
    // Uses the product stored when the key was played, so the conditions' gains from that moment
    // still shape a note triggered later.
    m_outputNote = Z6NoteEvent::noteOn(entry.key, velocity, m_transposition, decayGain * entry.gain);
    m_outputNote.trigger = 1;
    if (entry.note[0] == EventKind::NoteOn) {
        Z6NoteEvent source;
        std::memcpy(source.bytes(), entry.note, 32);
        // The engine note's own transposition and gain are added on top of the group's; without
        // this, a held note that came in transposed would be triggered at the wrong pitch.
        m_outputNote.transpose += source.transpose;
        m_outputNote.gain *= source.gain;
        m_outputNote.pitchOffset = source.pitchOffset;
        m_outputNote.sliceIndex = source.sliceIndex;
    }
}

// Prepares m_outputNote and returns how many held notes are still to follow, or -1 for nothing to
// send. With three keys held and condition A turning true, indices 0, 1 and 2 return 2, 1 and 0.
int32_t FilterGroup::makeTriggerNote(const ClassifiedEvent& event, int32_t index)
{
    if (index > 0) {
        if (index >= m_heldCount)
            return -1;
        makeHeldNote(index);
        return m_heldCount - index - 1;
    }
    uint8_t velocity = 0;
    float decayGain = 1.0f;
    switch (m_triggerMode) {
    case TriggerMode::NoteOn:
        if (event.eventClass != EventClass::NoteOn)
            return -1;
        // trackNotes has just stored this key with hold time 0, so the decay leaves its velocity
        // and gain as played.
        decayForHold(event.value, true, 0, velocity, decayGain);
        break;
    case TriggerMode::NoteOff:
        if (event.eventClass != EventClass::NoteOff || m_sustainDown)
            return -1;
        decayForHold(event.value, false, event.velocity, velocity, decayGain);
        break;
    case TriggerMode::KeyUp:
        // Unlike Note Off, this mode does not look at the pedal: letting the key go is enough.
        if (event.eventClass != EventClass::NoteOff)
            return -1;
        decayForHold(event.value, false, event.velocity, velocity, decayGain);
        break;
    default: // condition A true
        // Fires on the change alone: condition A must have reached full gain with this event and
        // not had it before. Otherwise every further event would trigger the held notes again.
        if (!(m_conditions[0].gain >= 1.0f) || m_previousGainA == 1.0f || m_heldCount == 0)
            return -1;
        makeHeldNote(0);
        return m_heldCount - 1;
    }
    float gain = decayGain;
    // Multiplies the gains afresh instead of using the running product, which leaves out condition
    // A in one of the trigger modes.
    for (const FilterCondition& c : m_conditions)
        if (c.active)
            gain *= c.gain;
    m_outputNote = Z6NoteEvent::noteOn(event.value, velocity, m_transposition, gain);
    m_outputNote.trigger = m_triggerMode == TriggerMode::NoteOn ? 0 : 1;
    if (event.note) {
        Z6NoteEvent source;
        std::memcpy(source.bytes(), event.note, 32);
        m_outputNote.transpose += source.transpose;
        m_outputNote.gain *= source.gain;
        m_outputNote.pitchOffset = source.pitchOffset;
        m_outputNote.sliceIndex = source.sliceIndex;
        // A note that another group already marked as triggered keeps the mark, even in Note On
        // mode.
        if (source.trigger)
            m_outputNote.trigger = 1;
    }
    return 0;
}

void FilterGroup::sendOutputNote()
{
    // Sent through the base class, because the group's own handler would filter the note a second
    // time. Notes that faded to nothing are dropped.
    if (m_outputNote.gain > 0.0f)
        Z6MidiPart::handleMidiEvent(m_outputNote.bytes(), 0, false);
}

bool FilterGroup::handleMidiEvent(const uint8_t* bytes, int32_t, bool fromHost)
{
    if (!bytes)
        return false;
    // Parameter changes that are waiting take effect before the event, so it is judged by the
    // current ranges.
    applyPending();
    const bool taken = handleEvent(bytes, fromHost);
    publishDisplays();
    return taken;
}

bool FilterGroup::handleEvent(const uint8_t* bytes, bool fromHost)
{
    const uint8_t kind = bytes[0] & 0xF0;
    // A note-on with velocity 0 is a note-off by the MIDI convention.
    const bool noteOff = kind == 0x80 || (kind == 0x90 && bytes[2] == 0);

    // Releases that wait for the pedal, and releases of notes the group never started.
    if (m_filtering && noteOff && (m_triggerMode == TriggerMode::NoteOff || m_triggerMode == TriggerMode::KeyUp)) {
        // In Key Up mode, a release whose key is not in the table belongs to a note that was
        // filtered out; it updates the conditions and is reported as not taken.
        const bool held = findHeld(bytes[1] & 0x7F) >= 0;
        if (held || m_triggerMode == TriggerMode::NoteOff) {
            if (m_sustainDown && m_triggerMode == TriggerMode::NoteOff) {
                const ClassifiedEvent event = classifyEvent(bytes, m_lastControllers);
                float product = 1.0f;
                evaluateAll(event, product);
                // The key is only remembered here and stays in the held table, so its hold time
                // goes on growing until the pedal comes up.
                m_sustainedReleases.noteOn(bytes[1] & 0x7F);
                return true;
            }
        } else {
            const ClassifiedEvent event = classifyEvent(bytes, m_lastControllers);
            float product = 1.0f;
            evaluateAll(event, product);
            return false;
        }
    }

    // Saved before evaluation overwrites it; makeTriggerNote compares the two to see condition A
    // turn true.
    m_previousGainA = m_conditions[0].gain;

    uint8_t bend[12];
    if (kind == EventKind::Pitch) {
        // The bend is stored as it came and changed in a copy. Storing the changed one would add
        // the fine tune again at every resend.
        std::memcpy(m_storedBend, bytes, sizeof m_storedBend);
        std::memcpy(bend, bytes, sizeof bend);
        modifyBend(bend);
        bytes = bend;
    }

    // With filtering off, events go straight to the children with just the transposition and bend
    // changes, and no held keys are tracked.
    if (!m_filtering) {
        passOn(bytes, fromHost);
        return true;
    }

    const ClassifiedEvent event = classifyEvent(bytes, m_lastControllers);
    float product = 1.0f;
    evaluateAll(event, product);
    if (event.passesOn)
        passOn(bytes, fromHost);

    // Must come before makeTriggerNote, which reads the held table for a played note and the
    // released entry for a release.
    trackNotes(bytes, product);

    // With no active condition this stays true and the note passes. The negated comparison also
    // blocks a gain that is NaN.
    bool fires = true;
    for (const FilterCondition& c : m_conditions)
        if (c.active && !(c.gain > 0.0f))
            fires = false;
    const int32_t result = fires ? makeTriggerNote(event, 0) : -1;
    if (result < 0) {
        // The children get the release even when the conditions fail now; they may have let the
        // note start earlier, and it would go on sounding.
        if (m_triggerMode == TriggerMode::NoteOn && event.eventClass == EventClass::NoteOff) {
            const uint8_t off[3] = {0x80, event.value, event.velocity};
            Z6MidiPart::handleMidiEvent(off, 0, fromHost);
        }
        return true;
    }
    sendOutputNote();
    // Only Condition A True returns more than 0 for the first note; the loop then sends the other
    // held keys, each with its own decay.
    for (int32_t r = result, index = 1; r >= 1 && index < m_heldCount; ++index) {
        r = makeTriggerNote(event, index);
        sendOutputNote();
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Processing

void FilterGroup::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames <= 0 || !flags)
        return;
    applyPending();
    if (m_filtering && m_shared) {
        // The knobs are compared by a counter once per block, so several moves within a block
        // cause one evaluation.
        const int32_t knobs = m_shared->knobCounter;
        if (knobs != m_knobCount) {
            m_knobCount = knobs;
            const uint8_t e[4] = {kSmartKnobEvent, 0, 0, 0};
            handleMidiEvent(e, 0, false);
        }
        const int32_t keyswitch = m_shared->currentKeyswitch;
        if (keyswitch != m_keyswitch) {
            m_keyswitch = keyswitch;
            // A negative keyswitch is remembered but not evaluated, so the conditions keep the
            // result of the last valid one.
            if (keyswitch >= 0) {
                const uint8_t e[4] = {kKeyswitchEvent, 0, 0, 0};
                handleMidiEvent(e, 0, false);
            }
        }
    }
    // Playing speed changes as time passes without any event, so an active speed condition is
    // evaluated again in every block.
    if (m_filtering && m_speedInUse) {
        const uint8_t e[4] = {kKeyswitchEvent, 0, 0, 0};
        handleMidiEvent(e, 0, false);
    }
    if (m_resendBend) {
        m_resendBend = false;
        uint8_t bend[12];
        std::memcpy(bend, m_storedBend, sizeof bend);
        modifyBend(bend);
        // Goes straight to the children: the bend has been modified here, and the group's own
        // handler would add the fine tune twice.
        Z6MidiPart::handleMidiEvent(bend, 0, false);
    }
    for (int32_t i = 0; i < 3; ++i)
        if (m_resendController[i]) {
            // Sent through the group's own handler, because the aim is to have the conditions
            // evaluated with the last recorded value.
            const uint8_t cc[4] = {0xB0, static_cast<uint8_t>(kControllers[i]), m_lastControllers[i], 0};
            handleMidiEvent(cc, 0, false);
        }
    for (bool& r : m_resendController)
        r = false;

    if (offset < 0 || offset + frames > m_capacity) {
        // Not prepared for this block: the children play straight into the caller's buffers.
        Z6MidiPart::process(inputs, outputs, frames, flags, offset);
    } else {
        // The children start from flags that say silent; if the output flag is still set
        // afterwards, there is nothing to mix and the strip runs with no channels.
        uint32_t childFlags = (*flags & 0x20u) | ProcessFlag::InputSilent | ProcessFlag::OutputSilent;
        Z6MidiPart::process(m_channels, m_channels, frames, &childFlags, offset);
        if (childFlags & ProcessFlag::OutputSilent) {
            m_output.process(m_channels, frames, offset, 0);
        } else {
            const int32_t channels = layoutChannelCount(childFlags);
            m_output.groupBus = outputs;
            m_output.process(m_channels, frames, offset, channels);
            // The caller's buffers carry the group's sound only when the output is the patch. For
            // another bus the caller's flags stay untouched.
            if (m_outputIsPatch) {
                *flags &= ~ProcessFlag::OutputSilent;
                *flags = (*flags & ~ProcessFlag::LayoutMask) | (childFlags & ProcessFlag::LayoutMask);
            }
            // These buffers are also the children's input in the next block, so what was mixed has
            // to be cleared.
            for (int32_t c = 0; c < channels; ++c)
                std::memset(m_channels[c] + offset, 0, sizeof(float) * static_cast<size_t>(frames));
        }
    }

    // Time advances after the block's events and sound, in whole blocks: 480 frames at 48000 Hz
    // add 0.01 s to every held note.
    const float elapsed = static_cast<float>(frames) * m_secondsPerSample;
    for (int32_t i = 0; i < m_heldCount; ++i)
        m_held[i].holdTime += elapsed;
    // The 128 key clocks run only while some condition has the playing-speed type, active or not.
    if (m_speedTiming)
        for (double& t : m_keyTimes)
            t += elapsed;
}

} // namespace Vesk::Z6
