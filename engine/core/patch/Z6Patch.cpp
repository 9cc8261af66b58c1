// The patch's construction, its own parameters and data tags, prepare and idle.
#include "engine/core/patch/Z6Patch.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/instance/StreamManager.h"
#include "engine/core/base/XmlTree.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Vesk::Z6 {

namespace {

using namespace PatchParam;

constexpr int32_t kPatchTag = PartTag::Patch;
// Controllers for Smart Knobs 1 to 6, used when the patch's owner is no Z6PatchOwner and so cannot
// name its own.
constexpr int32_t kDefaultKnobControllers[6] = {91, 93, 74, 71, 73, 72};

bool on(float v) { return v >= 0.5f; }

// Assignments driving assignments (a knob assigned to itself, keyswitches selecting each
// other) stop after a few levels instead of recursing without end.
thread_local int t_assignmentDepth = 0;
constexpr int kMaxAssignmentDepth = 4;

} // namespace

// Answers 0 outside the range, a linear ramp over the fades and 1 between them. With low at 60 and
// fadeIn at 1/4, the inputs 60, 61, 62 and 63 give 0.25, 0.5, 0.75 and 1. The upper fade is looked
// at only once the lower one has reached 1, so where the two overlap the lower ramp decides.
float RangeFade::gainAt(int32_t x) const
{
    const int32_t lowest = low;
    const int32_t highest = high;
    if (x < lowest || x > highest)
        return 0.0f;
    float g = static_cast<float>(x - lowest + 1) * fadeIn;
    if (g >= 1.0f) {
        g = static_cast<float>(highest - x + 1) * fadeOut;
        if (g >= 1.0f)
            g = 1.0f;
    }
    return g;
}

// ---------------------------------------------------------------------------------------
// Construction

Z6Patch::Z6Patch(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo, Z6ContentService* content,
                 Z6VoiceManager* voiceManager, Z6StreamManager* streamManager)
    : vqDSP(parent, streamInfo),
      m_content(content),
      m_voiceManager(voiceManager),
      m_streamManager(streamManager),
      m_voices(voiceManager)
{
    engineLog(LogMask::Lifetime, "patch %p", static_cast<void*>(this));
    // The patch needs its own copy of the table, because getParameterInfo rewrites the type of
    // single entries to suit this patch's state.
    std::memcpy(m_info, patchParameterTable(), sizeof m_info);
    // Changed before the slots and applyParameter below take their defaults from m_info.
    m_info[Mod1Rate].defaultValue = 0.8004f;
    for (int32_t k = 0; k < 6; ++k)
        m_knobTypes[k] = std::make_unique<vqParameterTypeMacroKnobDisplay>(this, k);
    setupParameters(m_info, kPublic, Count);

    m_ownRecord.module = this;
    m_ownRecord.typeName = "Z6Patch";
    m_ownRecord.bypassState.store(BypassState::Reset, std::memory_order_relaxed);
    m_ownRecord.count = kPublic;
    // The two slots past the public ones belong to the mute and solo codes, at count and count +
    // 1. Code that looks up a slot by destination relies on this layout.
    m_ownRecord.parameterSlots = new ParameterSlot[kPublic + 2];
    for (int32_t i = 0; i < kPublic; ++i)
        m_ownRecord.parameterSlots[i].value = m_info[i].defaultValue;

    m_sendAndOutput.streamManager = streamManager;
    for (ModulatorParams& lfo : m_lfo)
        lfo.streamInfo = streamInfo;
    for (ModulatorParams& clock : m_lfoClock)
        clock.streamInfo = streamInfo;
    // The LFOs take seed inputs 0 and 1 and their clocks 2 and 3, so no two of the four share one.
    for (uint32_t i = 0; i < 2; ++i) { // 'PLFO': a random source per modulator
        m_lfo[i].random.seed(Random15::seedFor(0x504C464Fu + i));
        m_lfoClock[i].random.seed(Random15::seedFor(0x504C464Fu + 2 + i));
    }
    clearLfoClockValues();
    m_voices.limit = 32;
    m_voices.priority = 1.0f;

    // The effects of the defaults, so that an unprepared patch is consistent too.
    for (int32_t i = 0; i < Count; ++i)
        applyParameter(i, m_info[i].defaultValue);
    // Replaces what the loop above stored for the displays. Mode 1 shows a knob with its table
    // type, while 0 follows the knob's destination and 2 is bipolar.
    m_knobDisplay[0] = m_knobDisplay[1] = m_knobDisplay[2] = 1;
    m_knobDisplay[3] = m_knobDisplay[4] = m_knobDisplay[5] = 1;
    makeDefaultAssignments();
    m_applyKnobAssignments = 1;
}

Z6Patch::~Z6Patch()
{
    engineLog(LogMask::Lifetime, "~patch %p", static_cast<void*>(this));
    // Display code tests a destination's module before it calls it, so clearing it takes this
    // patch out of reach as a destination.
    m_ownRecord.module = nullptr;
    for (auto& mode : m_knobDisplay)
        mode = 1;
    m_partCount.store(0);
    freeRetired();
    PartArray* pending = m_pending.exchange(nullptr);
    PartArray* current = m_current.exchange(nullptr);
    delete pending;
    // Both pointers can name the same list, which must be deleted only once.
    if (current != pending)
        delete current;
    m_newest = nullptr;
    for (Z6Assignment* a : m_orphans) {
        // Orphans are listed one by one but may still be linked to each other. Without cutting the
        // link, the destructor would delete the followers, which this loop then deletes again.
        a->nextInSource = nullptr;
        delete a;
    }
    m_assignments.clear();
    delete[] m_ownRecord.parameterSlots;
    m_ownRecord.parameterSlots = nullptr;
    xmlFreeText(m_stateText);
}

// Links the controllers a new patch answers to: four fixed ones for glide time, level, pan and
// glide mode, and one for each Smart Knob. All are marked untouchedDefault, so addAssignment
// replaces them by the first real assignment of their source, unless map has used them before.
void Z6Patch::makeDefaultAssignments()
{
    auto add = [this](int32_t controller, int32_t parameter, int32_t mode, float min, float max) {
        // If the owner answers a controller outside 0 to 131, that knob simply gets no default
        // assignment.
        if (controller < 0 || controller >= AssignSource::kControllers)
            return;
        auto* a = new Z6Assignment;
        a->destination = &m_ownRecord;
        a->destinationParameter = parameter;
        a->mode = mode;
        a->min = min;
        a->max = max;
        a->untouchedDefault = 1;
        // Two defaults can meet on one controller, for example when the owner gives a knob
        // controller 7. They then share its chain.
        Z6Assignment*& head = m_assignments.controllers[controller];
        if (head)
            head->appendToChain(a);
        else
            storeRelease(head, a);
    };
    add(5, GlideTime, AssignMode::Direct, 0.0f, 1.0f);
    add(7, Level, AssignMode::Direct, 0.0f, 1.0f);
    add(10, Pan, AssignMode::Direct, 0.0f, 1.0f);
    // Glide mode has the values 0 to 3, so 1/3 stands for Off and 1 for On. The controller
    // switches between these two and leaves out the others.
    add(65, GlideMode, AssignMode::Switch, 1.0f / 3.0f, 1.0f);
    auto* owner = dynamic_cast<Z6PatchOwner*>(getOwner());
    for (int32_t k = 0; k < 6; ++k)
        add(owner ? owner->smartKnobController(k) : kDefaultKnobControllers[k], Edit1 + k, AssignMode::Direct, 0.0f,
            1.0f);
}

// ---------------------------------------------------------------------------------------
// Parameters

float Z6Patch::modulated(const ParameterSlot& slot, float value, bool clamp) const
{
    // A value without Relative assignments is returned exactly as given, without the clamp.
    if (!loadAcquire(slot.chain))
        return value;
    // Offsets add up before the one clamp at the end: 0.5 with offsets of +0.4 and -0.2 gives 0.7,
    // and with +0.4 and +0.3 it gives 1.2, clamped to 1. The slot keeps the plain 0.5, so a later
    // change of an offset starts from the value that was set.
    float sum = value;
    for (const Z6Assignment* a = loadAcquire(slot.chain); a; a = loadAcquire(a->nextInDestination))
        sum += a->relativeOffset();
    return clamp ? std::clamp(sum, 0.0f, 1.0f) : sum;
}

// Stores the requested value in the public slot, then gives the value with its Relative offsets to
// the base class and to applyParameter. Two values therefore exist for a public parameter:
// getParameter answers the one that was set, vqDSP::getParameter the modulated one that the update
// methods work with.
void Z6Patch::setParameter(int32_t index, float value)
{
    // Only NaN is unequal to itself; it is refused here because the comparisons and clamps further
    // down would not stop it.
    if (index < 0 || index >= Count || !(value == value))
        return;
    float effective = value;
    if (index < kPublic) {
        ParameterSlot* slots = m_ownRecord.parameterSlots;
        // A key bound is stopped at the stored value of the other one: with KeyHigh at 0.5,
        // setting KeyLow to 0.7 stores 0.5.
        if (index == KeyLow)
            value = std::min(value, slots[KeyHigh].value.get());
        else if (index == KeyHigh)
            value = std::max(value, slots[KeyLow].value.get());
        slots[index].value = value;
        effective = modulated(slots[index], value, true);
    }
    vqDSP::setParameter(index, effective);
    // The base class already holds the new solo value when the owner hears of the change, so the
    // owner can read it back.
    if (index == Solo && getOwner())
        getOwner()->setData(PatchTag::SoloChanged, nullptr, 0);
    applyParameter(index, effective);
}

float Z6Patch::getParameter(int32_t index)
{
    if (index >= 0 && index < kPublic)
        return m_ownRecord.parameterSlots[index].value;
    return vqDSP::getParameter(index);
}

// Answers this patch's copy of the table entry after choosing its type for the current sync
// switch, LFO destination or knob display. The pointer for an index stays the same from call to
// call while its type may change, so a caller should not hold on to a type from an earlier call.
const vqParameterInfo* Z6Patch::getParameterInfo(int32_t index)
{
    if (index < 0 || index >= Count)
        return nullptr;
    vqParameterInfo& record = m_info[index];
    const vqParameterInfo* table = patchParameterTable();
    if (index == Mod1Rate || index == Mod2Rate) {
        const bool synced = on(vqDSP::getParameter(index == Mod1Rate ? Mod1Sync : Mod2Sync));
        record.type = synced ? &PatchValueTypes::lfoRateSynced() : &PatchValueTypes::lfoRateHz();
    } else if (index == Mod1Depth || index == Mod2Depth) {
        const int32_t lfo = index == Mod1Depth ? 0 : 1;
        const int32_t destination = lfo == 0 ? m_shared.lfo1Destination.get() : m_shared.lfo2Destination.get();
        record.type = destination == 2 ? &PatchValueTypes::depthBipolar() : &PatchValueTypes::depthPlain();
    } else if (index >= Edit1 && index <= Edit6) {
        const int32_t knob = index - Edit1;
        // An earlier call may have left another type in the record, so the choice starts again
        // from the table.
        record.type = table[index].type;
        if (m_knobDisplay[knob] == 2) {
            record.type = &PatchValueTypes::knobBipolar();
        } else if (m_knobDisplay[knob] == 0) {
            const Z6Assignment* a = m_assignments.knobs[knob];
            if (a && a->destination && a->destination->module) {
                const int32_t p = a->destinationParameter;
                // The mute and solo codes are not parameter indices, so the module is not asked
                // about them; the next test accepts them without an info record.
                const vqParameterInfo* target = p == kMuteCode || p == kSoloCode
                                                    ? nullptr
                                                    : a->destination->module->getParameterInfo(p);
                // A destination without an info record, or with the tag 'offs', leaves the knob
                // with its table type.
                if (p == kMuteCode || p == kSoloCode || (target && target->tag != vesk::fourCC("offs")))
                    record.type = m_knobTypes[knob].get();
            }
        }
    }
    return &record;
}

// Writes the current value of what the knob's first assignment drives. On false, text has not been
// touched and the caller must format the knob's own value. text needs room for TextCapacity
// characters.
bool Z6Patch::formatKnobDestination(int32_t knob, char* text)
{
    if (knob < 0 || knob >= 6)
        return false;
    const Z6Assignment* a = m_assignments.knobs[knob];
    if (!a || !a->destination || !a->destination->module)
        return false;
    PartRecord* record = a->destination;
    const int32_t p = a->destinationParameter;
    if (p == kMuteCode || p == kSoloCode) {
        // Mute and solo sit behind the record's ordinary slots, mute at count and solo at count +
        // 1. A record without slots reads as 0, which shows as "On".
        const float v = record->parameterSlots
                            ? record->parameterSlots[record->count + (p == kSoloCode ? 1 : 0)].value.get()
                            : 0.0f;
        std::snprintf(text, vqParameterType::TextCapacity, "%s", v < 0.5f ? "On" : (p == kMuteCode ? "Mute" : "Solo"));
        return true;
    }
    const vqParameterInfo* info = record->module->getParameterInfo(p);
    if (!info || !info->type)
        return false;
    // For the patch's own parameters the base class gives the value with its Relative offsets; the
    // overriding getParameter would give the plain slot value.
    const float v = record == &m_ownRecord ? vqDSP::getParameter(p) : record->module->getParameter(p);
    info->type->formatValueWithUnit(text, v);
    return true;
}

void vqParameterTypeMacroKnobDisplay::formatValue(char* text, float value) const
{
    if (!m_patch || !m_patch->formatKnobDestination(m_knob, text))
        vqParameterTypeFloat::formatValue(text, value);
}

// The unit stays empty because the destination's text, as formatKnobDestination writes it, already
// includes one.
void vqParameterTypeMacroKnobDisplay::formatUnit(char* text, float) const { text[0] = 0; }

void vqParameterTypeMacroKnobDisplay::formatValueWithUnit(char* text, float value) const { formatValue(text, value); }

void Z6Patch::countParameterChange()
{
    m_parameterChanges.fetch_add(1, std::memory_order_relaxed);
    // The flag is stored last and with release, so a thread that acquires it also sees the count
    // and the settings written before it.
    m_changed.store(true, std::memory_order_release);
}

// Tuning and bend range changes have a counter of their own, so they can be told from other
// parameter changes.
void Z6Patch::countPitchChange()
{
    m_pitchChanges.fetch_add(1, std::memory_order_relaxed);
    m_changed.store(true, std::memory_order_release);
}

// Turns a value, offsets included, into the state the engine runs on: counters, shared settings,
// the send stage and the voice limits. Switches and lists use step, continuous parameters use v.
// Several update methods ignore v and read their inputs back through vqDSP::getParameter, so the
// base class must hold the new value before this is called.
void Z6Patch::applyParameter(int32_t index, float v)
{
    // The type comes from the constant table, since the entry in m_info may carry a display type
    // that getParameterInfo swapped in.
    const vqParameterType* type = patchParameterTable()[index].type;
    const int32_t step = type ? type->toStep(v) : 0;
    switch (index) {
    case Mute:
    case Solo:
    case SoloActive: updateMuted(); break;
    case LevelTrim:
    case Level: updateLevelGain(); break;
    case Pan:
    case OutputBus:
    case Send1On:
    case Send1Pre:
    case Send1Level:
    case Send2On:
    case Send2Pre:
    case Send2Level:
    case Send3On:
    case Send3Pre:
    case Send3Level:
    case Send4On:
    case Send4Pre:
    case Send4Level:
        // Patch parameters 4..17 are the send stage's 1..14.
        m_sendAndOutput.setParameter(index - Pan + Z6SendAndOutput::Pan, v);
        break;
    case PartSends:
    case PartOutputs: updatePartGains(); break;
    case MidiChannel:
        // Keys held under the old channel might never get their note-offs under the new one, so a
        // change asks for all notes off. A change to step 0 does not ask for it, and setting the
        // same channel again does nothing.
        if (step != m_midiChannel) {
            m_midiChannel = step;
            if (step != 0) {
                m_notesOffPending.store(true);
                m_changed.store(true, std::memory_order_release);
            }
        }
        break;
    case MidiBus:
        if (step != m_midiBus) {
            m_midiBus = step;
            m_notesOffPending.store(true);
            m_changed.store(true, std::memory_order_release);
        }
        break;
    case Octave:
    case Transpose:
    case MasterTranspose: updateTransposition(); break;
    case LiveTranspose:
    case FineTune:
    case MasterFineTune:
        updatePitchOffset();
        countPitchChange();
        break;
    case BendRangeUp:
        m_bendUp = static_cast<uint8_t>(std::clamp(step, 0, 24));
        countPitchChange();
        break;
    case BendRangeDown:
        m_bendDown = static_cast<uint8_t>(std::clamp(step, 0, 24));
        countPitchChange();
        break;
    case KeyLow: m_keyRange.low = step; break;
    case KeyHigh: m_keyRange.high = step; break;
    // The fade is kept as a slope for gainAt: 0 steps give 1, so the lowest key already has full
    // gain, and 3 steps give 1/4. Adding 1 also keeps the division away from zero.
    case KeyLowFade: m_keyRange.fadeIn = 1.0f / static_cast<float>(step + 1); break;
    case KeyHighFade: m_keyRange.fadeOut = 1.0f / static_cast<float>(step + 1); break;
    case VelLow: m_velocityRange.low = step; break;
    case VelHigh: m_velocityRange.high = step; break;
    case VelLowFade: m_velocityRange.fadeIn = 1.0f / static_cast<float>(step + 1); break;
    case VelHighFade: m_velocityRange.fadeOut = 1.0f / static_cast<float>(step + 1); break;
    case MonoMode:
        m_shared.monoMode.set(step);
        countParameterChange();
        break;
    case GlideMode:
        m_shared.glideMode.set(step);
        countParameterChange();
        break;
    case GlideTime:
        // The curve is exponential, with 1 at v = 0.5 and about 21 at v = 1. Below 0.04 the factor
        // 25 v pulls it down to exactly 0 at v = 0; at 0.04 that factor is 1, so the two pieces
        // meet without a jump.
        m_shared.glideTime.set(std::exp((v - 0.5f) * 6.1f) * (v > 0.04f ? 1.0f : 25.0f * v));
        countParameterChange();
        break;
    case MaxPoly: m_voices.limit = step; break;
    case Priority: m_voices.priority = static_cast<float>(step); break;
    case Edit1:
    case Edit2:
    case Edit3:
    case Edit4:
    case Edit5:
    case Edit6: setKnob(index - Edit1, v); break;
    case Mod1Source:
    case Mod2Source: updateLfoSource(index == Mod1Source ? 0 : 1); break;
    case Mod1Dest:
    case Mod2Dest: {
        const int lfo = index == Mod1Dest ? 0 : 1;
        // Steps 1 to 5 become the destination codes 2 to 6, larger steps stay at 6 and step 0
        // means none. Code 1 does not occur.
        const int32_t kind = step <= 0 ? 0 : std::min(step, 5) + 1;
        (lfo == 0 ? m_shared.lfo1Destination : m_shared.lfo2Destination).set(kind);
        // The new code must be stored before these calls, because the amplitude route and the
        // depth curve are both chosen by it.
        updateLfoSource(lfo);
        updateLfoDepth(lfo);
        // The depth's display follows the destination.
        const int32_t depth = lfo == 0 ? Mod1Depth : Mod2Depth;
        notifyObserver(vqObserver::KindParameter, depth, vqDSP::getParameter(depth));
        break;
    }
    case Mod1Depth:
    case Mod2Depth: updateLfoDepth(index == Mod1Depth ? 0 : 1); break;
    case MasterVolume: {
        // A value of 0.5 gives unity and 1 gives 4, about 12 dB. The send stage and the shared
        // block must carry the same gain.
        const float gain = 4.0f * v * v;
        m_sendAndOutput.gainB = gain;
        m_sendAndOutput.updateGains();
        m_shared.masterGain.set(gain);
        countParameterChange();
        break;
    }
    case SendAllCCsToParts: m_sendAllCCsToParts = on(v); break;
    case KeyswitchStartNote: m_keyswitchStartNote = step; break;
    case KeyswitchMidiEnable: m_keyswitchMidiEnable = on(v); break;
    case CurrentKeyswitch: setCurrentKeyswitch(v); break;
    case SoloSafe:
        m_soloSafeParameter = on(v);
        // A patch in either aux mode counts as solo safe whatever its own switch says, so the
        // switch is kept apart and the sum of both is worked out again when one of them changes.
        m_soloSafe = m_soloSafeParameter || m_auxMode != 0;
        updateMuted();
        break;
    case AuxEffectPatch: {
        // The old mode is needed because only leaving mode 1 has to restore an output bus.
        const int32_t previous = m_auxMode;
        m_auxMode = step;
        m_soloSafe = m_soloSafeParameter || m_auxMode != 0;
        if (m_auxMode == 1) {
            if (m_streamManager)
                m_streamManager->setCaptureActive();
            m_sendAndOutput.outputBus = -1;
            m_sendAndOutput.updateGains();
        } else if (previous == 1) {
            // Back to an ordinary output bus.
            m_sendAndOutput.outputBus = 0;
            // The stored bus is sent again, since mode 1 had replaced it by -1 without changing
            // the parameter.
            m_sendAndOutput.setParameter(Z6SendAndOutput::OutputBus, vqDSP::getParameter(OutputBus));
            m_sendAndOutput.updateGains();
        }
        // Runs after m_auxMode and m_soloSafe are set, as solo safety decides the mute and the
        // mode decides the gain of a muted patch.
        updateMuted();
        break;
    }
    // Unity lies at about 0.707, and 1 gives 2.
    case AuxMasterSend: m_auxSendTarget = 2.0f * v * v; break;
    case BypassAllFX: m_bypassAllFx = on(v); break;
    case Disabled: {
        const uint8_t disabled = on(v);
        // Only the step from enabled to disabled quiets the parts; setting the same state again
        // must not.
        const bool turnedOn = disabled && !m_midiDisabled;
        m_midiDisabled = disabled;
        if (turnedOn) {
            // The parts quiet down on the audio thread, at the start of its next block.
            m_quietPending.store(true, std::memory_order_relaxed);
            m_changed.store(true, std::memory_order_release);
        }
        break;
    }
    case Edit1Display:
    case Edit2Display:
    case Edit3Display:
    case Edit4Display:
    case Edit5Display:
    case Edit6Display: m_knobDisplay[index - Edit1Display] = step; break;
    case MuteGroup1Poly:
    case MuteGroup2Poly:
    case MuteGroup3Poly:
    case MuteGroup4Poly:
    case MuteGroup5Poly:
    case MuteGroup6Poly:
    case MuteGroup7Poly:
    // Groups count from 1 here, so MuteGroup1Poly goes to entry 1 and entry 0 is not set by any
    // parameter.
    case MuteGroup8Poly: m_voices.groupAllowance[index - MuteGroup1Poly + 1] = step; break;
    default:
        if ((index >= Mod1On && index < Mod1Source) || (index >= Mod2On && index < Mod2Source)) {
            // The audio thread's LFO clocks take the stored value over at their next block.
            m_changed.store(true, std::memory_order_release);
            if (index == Mod1Sync || index == Mod2Sync) { // the rate's display changes between Hz and tempo divisions
                const int32_t rate = index == Mod1Sync ? Mod1Rate : Mod2Rate;
                notifyObserver(vqObserver::KindParameter, rate, vqDSP::getParameter(rate));
            }
        }
        break; // everything else is stored only
    }
}

void Z6Patch::clearLfoClockValues()
{
    for (auto& values : m_lfoApplied)
        for (float& v : values)
            v = std::numeric_limits<float>::quiet_NaN(); // never equal: the next update applies all
}

// Gives each LFO clock only the values that differ from those it was given last. The two LFO
// blocks list their parameters in the same order, so first + kind finds the same setting for
// either one.
void Z6Patch::updateLfoClocks()
{
    for (int lfo = 0; lfo < 2; ++lfo) {
        const int32_t first = lfo == 0 ? Mod1On : Mod2On;
        for (int32_t kind = 0; kind < kLfoClockKinds; ++kind) {
            const float v = vqDSP::getParameter(first + kind);
            if (v == m_lfoApplied[lfo][kind])
                continue;
            m_lfoApplied[lfo][kind] = v;
            m_lfoClock[lfo].setParameter(kind, v);
        }
    }
}

void Z6Patch::updateMuted()
{
    // The patch is silent when it is muted, or when a solo is active that is not its own and it is
    // not solo safe. Mute wins over its own solo.
    const bool mute = on(vqDSP::getParameter(Mute))
                      || (!on(vqDSP::getParameter(Solo)) && on(vqDSP::getParameter(SoloActive)) && !m_soloSafe);
    const bool was = m_muted.exchange(mute);
    // Only the change from sounding to muted asks for the sound to stop. The exchange gives the
    // old state, so repeated calls while muted do not ask again.
    if (mute && !was) {
        m_soundOffPending.store(true);
        m_changed.store(true, std::memory_order_release);
    }
    // Both methods read the muted state, so they must come after the exchange above.
    updatePartGains();
    updateLevelGain();
}

void Z6Patch::updateLevelGain()
{
    const float trim = vqDSP::getParameter(LevelTrim);
    float level = vqDSP::getParameter(Level);
    float gain;
    if (isMuted()) {
        // A muted master-effect patch still passes its input through.
        gain = m_auxMode == 1 ? 8.0f * (0.7072f * trim) * (0.7072f * trim) : 0.0f;
    } else {
        level *= trim;
        // Unity needs a product of about 0.354, for instance a level of 0.707 and a trim of 0.5;
        // with both at 1 the gain is 8. The muted case above puts 0.7072 in the place of the level
        // and still follows the trim.
        gain = 8.0f * level * level;
    }
    // updateGains follows the change of level so that the send stage works out its gains from the
    // new value.
    m_sendAndOutput.level = gain;
    m_sendAndOutput.updateGains();
    m_shared.levelGain.set(gain);
    countParameterChange();
}

// Muting reaches the parts through these two shared gains, while the stored PartSends and
// PartOutputs stay as they are and return when the mute ends.
void Z6Patch::updatePartGains()
{
    const bool muted = isMuted();
    m_shared.partSendsGain.set(muted ? 0.0f : vqDSP::getParameter(PartSends));
    m_shared.partOutputsGain.set(muted ? 0.0f : vqDSP::getParameter(PartOutputs));
    countParameterChange();
}

// Adds up whole semitones, an octave counting as 12. The sum is kept apart from the pitch offset
// and bumps no change counter.
void Z6Patch::updateTransposition()
{
    auto stepOf = [this](int32_t i) { return patchParameterTable()[i].type->toStep(vqDSP::getParameter(i)); };
    m_transposition = 12 * stepOf(Octave) + stepOf(Transpose) + stepOf(MasterTranspose);
}

void Z6Patch::updatePitchOffset()
{
    const float live = vqDSP::getParameter(LiveTranspose);
    // Live transpose is rounded to one of 25 steps around the middle, so it gives -12 to +12, and
    // the two fine tunes add up to 1 either way. A live value of 0.75 is step 18, or +6, and a
    // fine tune of 0.6 adds 0.2: with the master fine tune centred the offset is 6.2.
    const int32_t step = std::min(24, static_cast<int32_t>(24.0f * std::clamp(live, 0.0f, 1.0f) + 0.5f));
    m_pitchOffset = static_cast<float>(step - 12) + (2.0f * vqDSP::getParameter(FineTune) - 1.0f)
                    + (2.0f * vqDSP::getParameter(MasterFineTune) - 1.0f);
}

void Z6Patch::updateLfoSource(int lfo)
{
    const float v = vqDSP::getParameter(lfo == 0 ? Mod1Source : Mod2Source);
    const int32_t a = lfo == 0 ? 10 : 8;
    const int32_t b = lfo == 0 ? 1 : 2;
    // The control crosses between two sources. Above the centre a comes first, below it b does,
    // and the mix falls from 1 at the centre to 0.5 at either end. A value of 0.25 gives b first
    // with a mix of 0.75; 0.75 gives a first with the same mix.
    const int32_t first = v >= 0.5f ? a : b;
    const int32_t second = v >= 0.5f ? b : a;
    const float mix = v >= 0.5f ? 1.5f - v : v + 0.5f;
    auto& source = lfo == 0 ? m_shared.lfo1Source : m_shared.lfo2Source;
    source[0].set(first);
    source[1].set(second);
    (lfo == 0 ? m_shared.lfo1Mix : m_shared.lfo2Mix).set(mix);
    const int32_t destination = (lfo == 0 ? m_shared.lfo1Destination : m_shared.lfo2Destination).get();
    // The route only matters for destination 5, amplitude; for others it is 0. It tells which of
    // the two sources comes first: 4 for a, 3 for b.
    const int32_t route = destination != 5 ? 0 : (first == a ? 4 : 3);
    (lfo == 0 ? m_shared.lfo1AmpRoute : m_shared.lfo2AmpRoute).set(route);
    // The pan offset depends on the source control as well as on destination and depth, so it is
    // worked out again here too.
    updatePanOffset();
    countParameterChange();
}

void Z6Patch::updateLfoDepth(int lfo)
{
    const float d = vqDSP::getParameter(lfo == 0 ? Mod1Depth : Mod2Depth);
    const int32_t destination = (lfo == 0 ? m_shared.lfo1Destination : m_shared.lfo2Destination).get();
    float depth;
    if (destination == 2) {
        // The squared curve keeps the sign and is finest around the centre. At d = 1 it reaches
        // 0.693, the natural logarithm of 2 and so one octave; at 0.75 it is a quarter of that.
        depth = 2.7725887f * (d - 0.5f) * std::fabs(d - 0.5f);
    } else if (destination == 3) {
        const float x = 2.0f * d - 1.0f;
        const float x4 = x * x * x * x;
        // The fourth power takes the sign of x, which keeps the curve symmetric about the centre.
        // For x = 0.5 the result is 3.80045 times 0.5625, about 2.14, and the ends reach about 7.6
        // either way.
        depth = 3.80045f * (x + (x < 0.0f ? -x4 : x4));
    } else {
        depth = 2.0f * d - 1.0f;
    }
    (lfo == 0 ? m_shared.lfo1Depth : m_shared.lfo2Depth).set(depth);
    updatePanOffset();
    countParameterChange();
}

void Z6Patch::updatePanOffset()
{
    // Both LFOs share one offset, so it is summed from scratch on each call. Only an LFO with
    // destination 6, pan, and a source control above the centre adds to it: source 1 with depth 1
    // gives -0.5, source 0.75 with depth 1 gives -0.25.
    float offset = 0.0f;
    for (int lfo = 0; lfo < 2; ++lfo) {
        const int32_t destination = (lfo == 0 ? m_shared.lfo1Destination : m_shared.lfo2Destination).get();
        const float v = vqDSP::getParameter(lfo == 0 ? Mod1Source : Mod2Source);
        if (destination == 6 && v > 0.5f)
            offset += (0.5f - vqDSP::getParameter(lfo == 0 ? Mod1Depth : Mod2Depth)) * 2.0f * (v - 0.5f);
    }
    m_shared.panOffset.set(offset);
}

void Z6Patch::setKnob(int32_t knob, float value)
{
    // Setting the value a knob already has does nothing, so its assignments do not run again and
    // destinations changed since then keep their values.
    if (value == m_shared.knobs[knob].get())
        return;
    // The assignments run before the knob's own value is stored. A knob that drives itself
    // therefore still sees its old value and is not stopped by the test above, but by the depth
    // limit in applyAssignments.
    if (m_applyKnobAssignments)
        applyAssignments(m_assignments.knobs[knob], value);
    m_shared.knobs[knob].set(value);
    m_shared.knobCounter.set(m_shared.knobCounter.get() + 1);
    countParameterChange();
}

// Stores the new keyswitch and then releases the one before it: its active Current assignments
// return their destinations to min. Going from keyswitch 2 to 5 walks the chain of 2; the
// assignments of 5 are not run here.
void Z6Patch::setCurrentKeyswitch(float value)
{
    const int32_t step = patchParameterTable()[CurrentKeyswitch].type->toStep(value);
    const int32_t previous = m_currentKeyswitch;
    if (step == previous)
        return;
    // Stored before the walk, so a destination that sets this same keyswitch again returns at the
    // test above.
    m_currentKeyswitch = step;
    m_shared.currentKeyswitch.set(step);
    countParameterChange();
    // The start value -1 means that no keyswitch was current, so there is nothing to release.
    if (previous < 0 || previous >= AssignSource::kKeyswitches)
        return;
    for (Z6Assignment* a = loadAcquire(m_assignments.keyswitches[previous]); a; a = loadAcquire(a->nextInSource)) {
        if (!a->active || a->mode != AssignMode::Current)
            continue;
        a->current = 0.0f;
        // A min of -1 equals kNoChange: such an assignment has no value to return to and leaves
        // its destination alone.
        if (a->min != -1.0f)
            setDestination(a->destination, a->destinationParameter, a->min);
    }
}

// A real change goes to the owner, which is expected to pass it on, and is not set here. Without
// an owner, or when the value is the same, it is set directly.
void Z6Patch::setThroughParent(int32_t index, float value)
{
    if (getParameter(index) != value && getOwner())
        getOwner()->childParameterChanged(this, index, value);
    else
        setParameter(index, value);
}

// ---------------------------------------------------------------------------------------
// Assignments

Z6Assignment* Z6Patch::assignments(int32_t kind, int32_t index)
{
    Z6Assignment** head = m_assignments.head(kind, index);
    return head ? loadAcquire(*head) : nullptr;
}

// The patch's own parameters go through setParameter, which may move a knob or keyswitch and so
// start further assignments; the depth count in applyAssignments ends such a loop.
void Z6Patch::setDestination(PartRecord* record, int32_t parameter, float value)
{
    if (!record)
        return;
    if (record == &m_ownRecord)
        setParameter(parameter, value);
    else
        setPartParameter(record, parameter, value);
}

void Z6Patch::applyAssignments(Z6Assignment* chain, float x)
{
    if (!chain || t_assignmentDepth >= kMaxAssignmentDepth)
        return;
    ++t_assignmentDepth;
    for (Z6Assignment* a = chain; a; a = loadAcquire(a->nextInSource)) {
        if (a->mode == AssignMode::Relative) {
            // For a Relative assignment map only moves its current value. The destination is then
            // set to its own stored value, which makes setParameter add the offsets again. With a
            // slot at 0.5 and the full range, an input of 0.6 means an offset of +0.2, so the
            // destination sounds at 0.7 while the slot stays at 0.5.
            a->map(x);
            if (!a->destination || !a->active)
                continue;
            const int32_t p = a->destinationParameter;
            const ParameterSlot* slot = nullptr;
            if (a->destination->parameterSlots) {
                if (p >= 0 && p < a->destination->count)
                    slot = &a->destination->parameterSlots[p];
                else if (p == kMuteCode)
                    slot = &a->destination->parameterSlots[a->destination->count];
                else if (p == kSoloCode)
                    slot = &a->destination->parameterSlots[a->destination->count + 1];
            }
            // A destination without slots, or a code that has no slot, offers no stored value to
            // set again and is skipped.
            if (slot)
                setDestination(a->destination, p, slot->value);
            continue;
        }
        const float result = a->map(x);
        if (result != Z6Assignment::kNoChange)
            setDestination(a->destination, a->destinationParameter, result);
    }
    // Nothing inside the loop returns, so each increment finds its decrement. An early return
    // added there would use up a level of this thread for good.
    --t_assignmentDepth;
    if (getOwner())
        getOwner()->childParameterChanged(this, -1, 0.0f);
}

// Puts the assignment at the front of its destination slot's chain and sets the slot's own value
// again, so the offset applies at once. With the full range and the initial current of 0.5 the
// offset is 0, so linking a new one moves nothing.
void Z6Patch::linkRelative(Z6Assignment* a)
{
    PartRecord* r = a->destination;
    if (!r || !r->parameterSlots)
        return;
    const int32_t p = a->destinationParameter;
    int32_t slot = -1;
    if (p >= 0 && p < r->count)
        slot = p;
    else if (p == kMuteCode)
        slot = r->count;
    else if (p == kSoloCode)
        slot = r->count + 1;
    if (slot < 0)
        return;
    a->nextInDestination = r->parameterSlots[slot].chain; // a is not in this chain yet
    storeRelease(r->parameterSlots[slot].chain, a);
    setDestination(r, p, r->parameterSlots[slot].value);
}

void Z6Patch::unlinkRelative(Z6Assignment* a)
{
    PartRecord* r = a->destination;
    if (!r || !r->parameterSlots)
        return;
    // Looks through all slots, mute and solo included, instead of trusting destinationParameter.
    // Walking by the address of the link lets the first assignment of a chain be taken out like
    // one further in.
    for (int32_t s = 0; s < r->count + 2; ++s)
        for (Z6Assignment** link = &r->parameterSlots[s].chain; *link; link = &(*link)->nextInDestination)
            if (*link == a) {
                // a keeps its link for a walk in progress; it is retired, never linked again.
                storeRelease(*link, a->nextInDestination);
                return;
            }
}

// Takes ownership of the assignment in every case: it either joins the source's chain or, for an
// unknown source, is deleted here. The caller must not use the pointer after a failed index.
void Z6Patch::addAssignment(int32_t kind, int32_t index, Z6Assignment* assignment)
{
    Z6Assignment** head = m_assignments.head(kind, index);
    if (!head || !assignment) {
        delete assignment;
        return;
    }
    // The assignment becomes the last of its chain, so a link left from elsewhere must not come
    // along.
    assignment->nextInSource = nullptr;
    if (!*head) {
        storeRelease(*head, assignment);
    } else if ((*head)->untouchedDefault) {
        // A built-in default gives way to the first real assignment of its source.
        Z6Assignment* old = *head;
        storeRelease(*head, assignment);
        // Retiring deals with the source chain only. A Relative assignment also hangs in a
        // destination chain and has to leave it first, or that chain would keep a pointer to a
        // deleted assignment.
        for (Z6Assignment* a = old; a; a = a->nextInSource)
            if (a->mode == AssignMode::Relative)
                unlinkRelative(a);
        retireAssignment(old, true);
    } else {
        (*head)->appendToChain(assignment);
    }
    // Linked to its destination last, as this step already sets the destination with the new
    // offset.
    if (assignment->mode == AssignMode::Relative)
        linkRelative(assignment);
}

void Z6Patch::retireAssignment(Z6Assignment* assignment, bool wholeChain)
{
    // The audio thread may be walking the chain right now: the assignment (with the rest
    // of its chain when the whole chain goes) dies with the list the audio thread runs,
    // which it lets go of only at the start of a later call. Without such a list the
    // assignments wait for the next published one (or the end of the patch).
    PartArray* holder = m_current.load(std::memory_order_acquire);
    for (Z6Assignment* a = assignment; a;) {
        // The next pointer is read but never cleared, so a walk that stands on a retired
        // assignment still finds its way to the end of the chain.
        Z6Assignment* next = wholeChain ? a->nextInSource : nullptr;
        if (holder)
            holder->garbage.push_back(a);
        else
            m_orphans.push_back(a);
        a = next;
    }
}

// ---------------------------------------------------------------------------------------
// Data tags

bool Z6Patch::setData(int32_t id, const void* data, int32_t length)
{
    switch (id) {
    case PatchTag::Chunk:
    case PatchTag::ChunkAlt: return setState(static_cast<const char*>(data), length, false, false);
    case PatchTag::Parameters: return setState(static_cast<const char*>(data), length, true, true);
    case PatchTag::ReplacePath:
    case PatchTag::RemovePath: {
        bool any = false;
        PartArray* array = newestArray();
        for (int32_t i = 0; array && i < array->size; ++i) {
            // The walk stops at the first entry without a module, so the filled entries of a list
            // must come first. The other loops over parts rely on the same order.
            PartRecord* r = array->entries[i].record;
            if (!r || !r->module)
                break;
            // The call stands to the left of the or, so each part gets the path even after an
            // earlier one has answered true.
            any = r->module->setData(id, data, length) || any;
        }
        return any;
    }
    case PatchTag::PartTable: return true;
    case PatchTag::UiMidi: return queueUiMidi(static_cast<const uint8_t*>(data));
    case Mod1Data:
    case Mod2Data:
        // Null data leaves the shape as it is and still counts as handled.
        if (data)
            m_lfo[id == Mod1Data ? 0 : 1].setShape(static_cast<const uint8_t*>(data), length);
        return true;
    default: break;
    }
    if (id >= Mod1Name && id <= UiRef) {
        if (!data)
            return true;
        // A length of 0 or less marks a zero-terminated text, stored with its terminator: "abc"
        // takes 4 bytes. A positive length is taken as it is, so binary data may contain zeros.
        size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(static_cast<const char*>(data)) + 1;
        OwnedBlock& block = m_blocks[id - Mod1Name];
        const auto* bytes = static_cast<const uint8_t*>(data);
        block.bytes.assign(bytes, bytes + n);
        block.set = true;
        return true;
    }
    return false;
}

const void* Z6Patch::getData(int32_t id, int32_t* length)
{
    // Callers may pass no length; the cases below can then write through the pointer without a
    // test. Many answers share the buffers m_answer and m_meters, so a caller has to copy what it
    // needs before it asks again.
    int32_t unused = 0;
    if (!length)
        length = &unused;
    *length = 0;
    switch (id) {
    case PatchTag::Chunk: return writeState(length);
    // The cast matters because the pointer travels as const void: the receiver must turn it back
    // into a Z6PartHost, whose address within the patch can differ from that of the patch itself.
    case kPatchTag: *length = 8; return static_cast<Z6PartHost*>(this);
    case PatchTag::LoadedContent:
    case PatchTag::MissingContent: {
        ContentListEntry* result = nullptr;
        PartArray* array = newestArray();
        for (int32_t i = 0; array && i < array->size; ++i) {
            PartRecord* r = array->entries[i].record;
            if (!r || !r->module)
                break;
            int32_t n = 0;
            auto* chain = static_cast<ContentListEntry*>(const_cast<void*>(r->module->getData(id, &n)));
            if (!chain)
                continue;
            // The list of each part goes in front of what was gathered so far, so the lists come
            // out in reverse order of the parts. The joining writes into the part's own last
            // entry.
            ContentListEntry* last = chain;
            while (last->next)
                last = last->next;
            last->next = result;
            result = chain;
        }
        if (result)
            *length = 8;
        return result;
    }
    case Mod1Data:
    case Mod2Data: {
        const int lfo = id == Mod1Data ? 0 : 1;
        const ModulatorParams& p = m_lfo[lfo];
        uint8_t* out = m_shapeBlock[lfo];
        for (int k = 0; k < 8; ++k)
            out[k] = p.header[k];
        // Byte 3 of the header is the number of points, limited here to what the array holds. Each
        // point takes 8 bytes, the time and then the level as floats, behind the 8 header bytes: 3
        // points make a block of 32 bytes.
        const int count = std::clamp(static_cast<int>(out[3]), 0, ModulatorParams::kMaxPoints);
        for (int i = 0; i < count; ++i) {
            const float time = p.points[i].time;
            const float level = p.points[i].level;
            std::memcpy(out + 8 + 8 * i, &time, 4);
            std::memcpy(out + 12 + 8 * i, &level, 4);
        }
        *length = 8 * count + 8;
        return out;
    }
    case PatchTag::MidiCounter:
        m_answer[0] = m_midiEventCount.load(std::memory_order_relaxed);
        *length = 4;
        return m_answer;
    case PatchTag::MonoMeter: {
        // Reading a peak also resets it, so a reading covers the time since the last one. The mono
        // and stereo meters empty the same three peaks and therefore take readings from each
        // other.
        const float peak = std::max({m_peaks[0].exchange(0.0f), m_peaks[1].exchange(0.0f), m_peaks[2].exchange(0.0f)});
        m_meters[0] = meterReading(peak);
        *length = 4;
        return m_meters;
    }
    case PatchTag::StereoMeter: {
        const float left = m_peaks[0].exchange(0.0f);
        const float right = m_peaks[1].exchange(0.0f);
        const float centre = m_peaks[2].exchange(0.0f);
        const float pan = vqDSP::getParameter(Pan);
        // The outer peaks are weighted by the pan value and the centre peak counts fully on both
        // sides. At pan 0.25 the left peak counts 0.75 and the right one 0.25.
        m_meters[0] = meterReading(std::max((1.0f - pan) * left, centre));
        m_meters[1] = meterReading(std::max(pan * right, centre));
        *length = 8;
        return m_meters;
    }
    case PatchTag::HeldKeys: *length = static_cast<int32_t>(sizeof(HeldNotes)); return &m_heldNotes;
    case PatchTag::Voices:
        m_answer[0] = m_voices.count;
        m_answer[1] = m_voices.limit;
        *length = 8;
        return m_answer;
    case PatchTag::LastController: {
        m_answer[0] = m_lastController.source.load(std::memory_order_relaxed);
        const float value = m_lastController.value.load(std::memory_order_relaxed);
        // The second word carries the bits of the float, not a converted number, so the reader has
        // to take it as a float.
        std::memcpy(&m_answer[1], &value, 4);
        m_answer[2] = m_lastController.counter.load(std::memory_order_relaxed);
        *length = 12;
        return m_answer;
    }
    case PatchTag::SoloActive: *length = 1; return &m_soloActive;
    case PatchTag::Attention:
        // Asking also clears the flag, so one raise is reported once. The pointer being non-null
        // is the whole answer; m_answer is not filled for it.
        if (!m_shared.attention.get())
            return nullptr;
        m_shared.attention.set(0);
        *length = 4;
        return m_answer;
    case PatchTag::Keyswitches:
        for (int32_t k = 0; k < AssignSource::kKeyswitches; ++k) {
            const Z6Assignment* a = m_assignments.keyswitches[k];
            // 0 means no assignment, 1 assigned and 3 assigned with its first assignment switched
            // on. Later assignments in the chain are not looked at.
            m_answer[k] = !a ? 0 : (a->current == 1.0f ? 3 : 1);
        }
        *length = 4 * AssignSource::kKeyswitches;
        return m_answer;
    default: break;
    }
    if (id >= Mod1Name && id <= UiRef) {
        const OwnedBlock& block = m_blocks[id - Mod1Name];
        if (!block.set || block.bytes.empty())
            return nullptr;
        *length = static_cast<int32_t>(block.bytes.size());
        return block.bytes.data();
    }
    return nullptr;
}

// Logarithmic scale: a peak of 1 reads 1 and a peak of 0.1 about 0.68. The limit keeps the
// logarithm away from 0.
float Z6Patch::meterReading(float peak) { return peak < 1e-6f ? 0.0f : 1.0f + 0.14f * std::log(peak); }

// Null stands for an index out of range as well as for a controller without a name. The text
// belongs to the patch.
const char* Z6Patch::controllerName(int32_t index) const
{
    return index >= 0 && index < AssignSource::kControllers && m_controllerNames[index]
               ? m_controllerNames[index]->c_str()
               : nullptr;
}

const char* Z6Patch::knobName(int32_t knob) const
{
    return knob >= 0 && knob < AssignSource::kKnobs && m_knobNames[knob] ? m_knobNames[knob]->c_str() : nullptr;
}

const char* Z6Patch::keyswitchName(int32_t index) const
{
    return index >= 0 && index < AssignSource::kKeyswitches && m_keyswitchNames[index]
               ? m_keyswitchNames[index]->c_str()
               : nullptr;
}

// ---------------------------------------------------------------------------------------
// Prepare and idle

bool Z6Patch::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    info = getStreamInfo();
    m_heldNotes.allNotesOff();
    // One behind the counter, so the two differ and the pitch counts as changed after a prepare.
    m_pitchApplied = m_pitchChanges.load() - 1;
    clearLfoClockValues();
    // Moves the read position up to the write position, which drops the user-interface MIDI still
    // waiting from before.
    m_uiRead = m_uiWrite.load(std::memory_order_acquire);
    m_changed.store(true, std::memory_order_release);

    const float rate = info && info->getSampleRate() > 0.0f ? info->getSampleRate() : 44100.0f;
    const int32_t maximumBlock = info ? info->getMaxBlockSize() : 0;
    for (ModulatorParams& lfo : m_lfo) {
        lfo.streamInfo = info;
        lfo.setTickRate(rate, 32);
        lfo.random.restart();
    }
    for (ModulatorParams& clock : m_lfoClock) {
        clock.streamInfo = info;
        clock.setTickRate(rate, 32);
        clock.random.restart();
    }

    // While the stored values are replayed, a knob must not run its assignments: it would
    // overwrite destinations that were set on their own after the knob last moved.
    m_applyKnobAssignments = 0;
    // Public parameters are replayed from their slots, not from the base class, whose values
    // already include the Relative offsets. A slot of 0.5 with an offset of +0.2 stands at 0.7
    // there, and replaying that would add the offset twice and give 0.9.
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, i < kPublic ? m_ownRecord.parameterSlots[i].value.get() : vqDSP::getParameter(i));
    m_applyKnobAssignments = 1;

    if (PartArray* array = newestArray()) {
        for (int32_t i = 0; i < array->size; ++i) {
            PartRecord* r = array->entries[i].record;
            if (!r || !r->module)
                break;
            r->module->prepare(info);
            // A part is silent when it is muted, or when solo is active and it is not soloed. The
            // comparison takes for granted that m_soloActive is set while any part is soloed.
            const bool silent = r->mute || (r->solo != 0) != m_soloActive;
            r->bypassState.store(silent ? BypassState::Reset : BypassState::Active, std::memory_order_relaxed);
            r->dryShare = 0.0f;
        }
    }
    m_partStateChanges.fetch_add(1, std::memory_order_release);
    m_resetNeeded.store(false);

    // Dry copies for crossfades: level 0 is the stream manager's when it has one.
    const int32_t capacity = std::max(maximumBlock, 0);
    // The storage is only built anew when the block size changes; a prepare with the same size
    // keeps the buffers and their addresses.
    if (capacity != m_dryCapacity) {
        // Storage only for the levels the patch fills itself.
        const int32_t firstOwn = m_streamManager ? 1 : 0;
        const size_t ownLevels = static_cast<size_t>(kDryLevels - firstOwn);
        // One zeroed block holds 8 channels of capacity samples for each level the patch fills
        // itself. With a capacity of 512, channel 1 of the first such level starts at sample 512
        // and the next level at 4096. With no capacity all pointers are null.
        m_dryStorage.reset(capacity > 0 ? new float[static_cast<size_t>(capacity) * 8 * ownLevels]() : nullptr);
        for (int32_t level = 0; level < kDryLevels; ++level)
            for (int32_t c = 0; c < 8; ++c)
                m_dry[level][c] = m_dryStorage && level >= firstOwn
                                      ? m_dryStorage.get() + (static_cast<size_t>(level - firstOwn) * 8 + c) * capacity
                                      : nullptr;
        m_dryCapacity = capacity;
    }
    m_crossfadeStep = 32.0f / rate;
    // At 48000 Hz the step is 1/1500, so a fade takes 1500 samples. A block of 2048 would be
    // longer than that, so the step becomes 1/2048 and the fade spans the whole block.
    if (maximumBlock > 0 && static_cast<float>(maximumBlock) * 32.0f / rate > 1.0f)
        m_crossfadeStep = 1.0f / static_cast<float>(maximumBlock);
    m_sendAndOutput.streamManager = m_streamManager;
    m_sendAndOutput.rampStep = m_crossfadeStep;
    m_sendAndOutput.mainIsFinal = !(m_streamManager && m_streamManager->captureActive());
    m_sendAndOutput.updateGains();
    m_sendAndOutput.settle();
    for (auto& peak : m_peaks)
        peak.store(0.0f);
    // The aux send starts at its target, so the first block after a prepare has no ramp from an
    // old value.
    m_auxSendCurrent = m_auxSendTarget;
    return true;
}

void Z6Patch::transportChanged(uint32_t flags, double offset)
{
    // A newly published part list is taken over first, so that its parts hear of this transport
    // change too.
    takePendingParts();
    if (PartArray* array = m_current.load(std::memory_order_relaxed)) {
        for (int32_t i = 0; i < array->size; ++i) {
            PartRecord* r = array->entries[i].record;
            if (!r || !r->module)
                break;
            r->module->transportChanged(flags, offset);
        }
    }
    if (flags & veskPlugin::TransportFlag::TempoChanged)
        for (ModulatorParams& clock : m_lfoClock)
            if (clock.sync)
                clock.setParameter(ModulatorParams::Rate, clock.rateValue);
}

void Z6Patch::idle()
{
    freeRetired();
    PartArray* array = m_current.load(std::memory_order_acquire);
    // The request is taken before the walk, so one that is raised during the walk stays for the
    // next call.
    if (m_resetNeeded.exchange(false) && array) {
        for (int32_t i = 0; i < array->size; ++i) {
            PartRecord* r = array->entries[i].record;
            if (!r || !r->module)
                break;
            // The audio thread leaves a bypassed part alone until it sees Reset: the acquire
            // sees the module as its last block left it, the release hands it back reset.
            if (r->bypassState.load(std::memory_order_acquire) == BypassState::Bypassed) {
                r->module->prepare(nullptr);
                r->bypassState.store(BypassState::Reset, std::memory_order_release);
                m_partStateChanges.fetch_add(1, std::memory_order_release);
            }
        }
    }
    // The newest list is used here, so parts the audio thread has not taken over yet get their
    // idle calls as well.
    if (PartArray* newest = newestArray()) {
        for (int32_t i = 0; i < newest->size; ++i) {
            PartRecord* r = newest->entries[i].record;
            if (!r || !r->module)
                break;
            r->module->idle();
        }
    }
    if (m_content)
        m_content->runDeferredUnloads();
    vqDSP::idle();
}

// A change that comes from a part in the running list goes through setPartParameter with that
// part's record, so the patch takes part in it. A child that is not in the list gets the value
// directly.
void Z6Patch::onChildParameterChanged(vqDSP* child, int32_t index, float value)
{
    if (!child)
        return;
    // Only the list the audio thread runs: this may be called from there.
    if (PartArray* array = m_current.load(std::memory_order_acquire)) {
        for (int32_t i = 0; i < array->size; ++i) {
            PartRecord* r = array->entries[i].record;
            if (!r || !r->module)
                break;
            if (r->module == child) {
                setPartParameter(r, index, value);
                return;
            }
        }
    }
    child->setParameter(index, value);
}

} // namespace Vesk::Z6
