// The older engine's globals: the action of every global id, the six edit knobs, the
// live-value block and its controller slots, the global LFO rates and the controller map.
#include "organ/voice/VQVorta.h"
#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaModIds.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/VortaModes.h"

#include "organ/voice/TempoDivisions.h"
#include "organ/voice/bank/VortaContent.h"
#include "organ/voice/VortaCurves.h"
#include "organ/voice/VortaPhraseSeam.h"

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace vorta;

namespace {

// The knob loops below index this table up to kKnobCount, so both sizes must agree.
static_assert(std::size(kKnobGlobals) == kKnobCount);

// The part id each controller slot of the live-value block re-applies.
int32_t slotPartId(int32_t slot, int32_t partType)
{
    switch (slot) {
    case Live::LfoRateSlot: return PartId::LfoRate;
    case Live::CutoffSlot: return PartId::Cutoff;
    case Live::ResonanceSlot: return PartId::Resonance;
    case Live::FilterEnvAmountSlot: return PartId::FilterEnvAmount;
    case Live::FilterAttackSlot: return PartId::FilterAttack;
    case Live::FilterDecaySlot: return PartId::FilterDecay;
    case Live::AmpAttackSlot: return PartId::AmpAttack;
    case Live::AmpDecaySlot: return PartId::AmpDecay;
    case Live::AmpReleaseSlot: return PartId::AmpRelease;
    case Live::StartPositionSlot: return PartId::StartPosition;
    case Live::GlideRateSlot: return PartId::GlideRate;
    case Live::AmpSustainSlot: return PartId::AmpSustain;
    case Live::FilterSustainSlot: return PartId::FilterSustain;
    case Live::MonoEngineMode: return PartId::MonoMode;
    case Live::AlternativeMode: return PartId::AlternativeGlide;
    default: break;
    }
    // Slots not listed above fall through to here, where the part's type decides between key
    // offset and wave value.
    return partType == PartType::SampleMap ? int32_t{SampleMapId::KeyOffset} : int32_t{PartId::WaveValue};
}

// Packs a part and an id into one number: part 1, id 21 gives 277. Ids must stay below 256, and
// parts below 128 for the result to fit the map's int16_t entries.
int32_t code(int32_t part, int32_t id) { return (part << 8) + id; }

} // namespace

// Sends the stored parameter through setParameter again, leaving the stored setting as the input,
// so that parts with controller scaling work out their value anew after a live value has changed.
void VQVorta::reapplyOnScaledParts(int32_t id)
{
    for (int32_t p = 0; p < partCount && p < kAllPartCount; ++p)
        if (parts[p]->controllerScaling)
            parts[p]->setParameter(id, parts[p]->params[id]);
}

// Several cases ignore v and read globals[] instead, because their result depends on more than one
// global. The caller must therefore have stored v in globals[id] before calling.
void VQVorta::applyGlobal(int32_t id, float v)
{
    switch (id) {
    case Global::NotesIgnored: notesIgnored = v > 0.5f ? 1 : 0; break;
    case Global::AlternativeMode:
        liveValues[Live::AlternativeMode] = v;
        reapplyOnScaledParts(PartId::AlternativeGlide);
        break;
    case Global::GlideFlag: glideFlag = v > 0.5f ? 1 : 0; break;
    case Global::GlideMode: glideModeGlobal = choice(v, 3.9f, 3); break;
    case Global::PhraseItem: requestPhrase(); break;
    case Global::KeyZoneLow:
    case Global::KeyZoneHigh:
    case Global::KeyZoneFade:
        // The table depends on all three settings, so a change to one of them rebuilds it from the
        // stored values.
        zoneTable(engineKeyTable, globals[Global::KeyZoneLow], globals[Global::KeyZoneHigh],
                  globals[Global::KeyZoneFade]);
        break;
    case Global::VelocityZoneLow:
    case Global::VelocityZoneHigh:
    case Global::VelocityZoneFade:
        zoneTable(engineVelocityTable, globals[Global::VelocityZoneLow], globals[Global::VelocityZoneHigh],
                  globals[Global::VelocityZoneFade]);
        break;
    // Adds a half before the cast to round to the nearest semitone, giving -36..36: v = 0.5 is
    // 36.5, cut to 36, so 0.
    case Global::Transpose: transposeSemitones = static_cast<int32_t>(72.0f * v + 0.5f) - 36; break;
    case Global::FineTune:
    case Global::FineTuneTrim:
        // The two settings cancel out when both are 0.5. Moving one of them from 0.5 to 1 adds ln
        // 2 / 12, a semitone, and both at 1 give two semitones. The shared offset counts in
        // semitones.
        fineTuneLog = (globals[Global::FineTune] + globals[Global::FineTuneTrim]) * kLn2 / 6.0f - kLn2 / 6.0f
                      + sharedOffset() * kLn2 / 12.0f;
        // The current bend is added again here, so retuning while the wheel is held keeps the
        // bend.
        pitchOffsetLog = fineTuneLog + bendSemitones * kLn2 / 12.0f;
        break;
    case Global::MonoEngineMode:
        liveValues[Live::MonoEngineMode] = v;
        reapplyOnScaledParts(PartId::MonoMode);
        break;
    case Global::Polyphony: polyphony = 1 + choice(v, 63.9f, 63); break;
    case Global::MasterGain:
    case Global::Level:
        // Both controls act as squares: 0.5 and 0.5 give 8 * 0.25 * 0.25 = 0.5, and both at 1 give
        // a gain of 8.
        masterGain = 8.0f * globals[Global::MasterGain] * globals[Global::MasterGain] * globals[Global::Level]
                     * globals[Global::Level];
        break;
    case Global::MasterPan: masterPan = v; break;
    case Global::OutputPairs: outputPairs = std::min(choice(v, 32.9f, 32), availableOutputPairs); break;
    case Global::MixFlag: mixFlag62 = v > 0.5f ? 1 : 0; break;
    case Global::AuxLevel1:
    case Global::AuxLevel2:
    case Global::AuxLevel3:
    case Global::AuxLevel4:
        auxLevel[id - Global::AuxLevel1] = v * v;
        if (id == Global::AuxLevel1 || id == Global::AuxLevel3)
            auxRefresh = 1.0f;
        break;
    case Global::ControllerMode: {
        const int32_t mode = choice(v, 15.9f, 15);
        // Building the map wipes it first, so writing the mode already in force leaves it
        // untouched.
        if (mode != controllerMode) {
            controllerMode = mode;
            buildControllerMap(mode);
        }
        break;
    }
    case Global::SustainCatch: sustainCatch = choice(v, 127.9f, 127); break;
    case Global::LfoRouting:
        // Bits 0 and 1 let LFO 0 and LFO 1 follow the rate controller in updateLfoRate, and bit 2
        // goes out as a live value. A choice of 5 routes LFO 0 and sets the live value to 1.
        lfoRoutingBits = choice(v, 7.9f, 7);
        liveValues[Live::LfoRouting] = (lfoRoutingBits & 4) ? 1.0f : 0.0f;
        break;
    // The balance is neutral at 0.375, not at the middle, and runs from -0.375 to 0.625.
    case Global::VelocityBalance: liveValues[Live::VelocityBalance] = v - 0.375f; break;
    case Global::VariationUpper:
    case Global::VariationStep:
    case Global::VariationGroup:
        // Packs three settings into one number: the group adds 0, 6 or 12, the upper switch adds 3
        // and the step adds up to 2.9. Group 0.5, step 0.5 and upper on give 6 + 1.45 + 3 = 10.45.
        liveValues[Live::ScaleMode] = 6.0f * std::floor(2.9f * globals[Global::VariationGroup])
                                      + 2.9f * globals[Global::VariationStep]
                                      + (globals[Global::VariationUpper] > 0.5f ? 3.0f : 0.0f);
        // The first eight parts set their map again after the new mode is in place. The loop does
        // not look at partCount, so these eight entries must exist.
        for (int32_t p = 0; p < 8; ++p)
            parts[p]->setParameter(SampleMapId::Map, parts[p]->params[SampleMapId::Map]);
        break;
    case Global::BendUpRange: bendUpRange = choice(v, 15.9f, 15); break;
    case Global::BendDownRange: bendDownRange = choice(v, 15.9f, 15); break;
    case Global::TuningABank:
    case Global::TuningAItem: {
        // Bank and item are both read from the stored globals. If both were stored beforehand and
        // the bank differs, the bank's call loads the new pair and the item's call then finds
        // nothing to change.
        const int32_t bank = choice(globals[Global::TuningABank], 128.9f, 128);
        const int32_t item = choice(globals[Global::TuningAItem], 128.9f, 128);
        const bool changed = id == Global::TuningABank ? bank != tuningABank : item != tuningAItem;
        if (!changed)
            break;
        // The release needs the old bank and item numbers, so it has to come before they are
        // overwritten.
        if (bankStore)
            bankStore->release(BankKind::Tuning, tuningABank, tuningAItem, false);
        tuningABank = bank;
        tuningAItem = item;
        // Without a bank store the item is null, but the chosen numbers are still remembered.
        tuningItemA = bankStore ? bankStore->acquire(BankKind::Tuning, bank, item, false) : nullptr;
        tuningAOwn = false;
        break;
    }
    // Rounds to whole steps from -12 to 12, with 0 at v = 0.5.
    case Global::TuningAOffset: tuningOffsetA = static_cast<int32_t>(24.0f * v + 0.5f) - 12; break;
    case Global::TuningBBank:
    case Global::TuningBItem: {
        const int32_t bank = choice(globals[Global::TuningBBank], 128.9f, 128);
        const int32_t item = choice(globals[Global::TuningBItem], 128.9f, 128);
        const bool changed = id == Global::TuningBBank ? bank != tuningBBank : item != tuningBItem;
        if (!changed)
            break;
        // As with tuning A, the old pair is given back before its numbers are replaced.
        if (bankStore)
            bankStore->release(BankKind::Tuning, tuningBBank, tuningBItem, false);
        tuningBBank = bank;
        tuningBItem = item;
        tuningItemB = bankStore ? bankStore->acquire(BankKind::Tuning, bank, item, false) : nullptr;
        break;
    }
    case Global::TuningBOffset: tuningOffsetB = static_cast<int32_t>(24.0f * v + 0.5f) - 12; break;
    // A signed square reaching -4 and 4 at the ends, fine around the centre: v = 0.75 gives 16 *
    // 0.25 * 0.25 = 1.
    case Global::TuningBAmount: tuningBAmount = 16.0f * (v - 0.5f) * std::fabs(v - 0.5f); break;
    case Global::LfoAShape:
    case Global::LfoBShape: {
        const int32_t i = id == Global::LfoAShape ? 0 : 1;
        const int32_t shape = choice(v, 15.9f, 15);
        // A reset takes the LFO back to its start phase, so it is kept for a real change of shape.
        if (shape != lfoShape[i]) {
            lfoShape[i] = shape;
            resetLfo(i);
        }
        break;
    }
    case Global::LfoASync:
    case Global::LfoBSync: {
        const int32_t i = id == Global::LfoASync ? 0 : 1;
        // The mode decides which formula updateLfoRate uses, so the increment has to be worked out
        // again.
        lfoSyncMode[i] = choice(v, 4.9f, 4);
        updateLfoRate(i);
        break;
    }
    case Global::LfoARate: updateLfoRate(0); break;
    case Global::LfoBRate: updateLfoRate(1); break;
    case Global::LfoAPhase: lfoStartPhase[0] = v; break;
    case Global::LfoBPhase: lfoStartPhase[1] = v; break;
    // Stored the other way round: v = 0 gives 1 and v = 1 gives 0.
    case Global::LfoADepth: lfoDepth[0] = 1.0f - v; break;
    case Global::LfoBDepth: lfoDepth[1] = 1.0f - v; break;
    case Global::LfoADelay: lfoDelay[0] = timeCurve(v); break;
    case Global::LfoBDelay: lfoDelay[1] = timeCurve(v); break;
    case Global::Knob1Target:
    case Global::Knob2Target:
    case Global::Knob3Target:
    case Global::Knob4Target:
    case Global::Knob5Target:
    case Global::Knob6Target:
        // Choice 0 becomes -1, which means no target; the others become live-value slots 0..14.
        for (int32_t k = 0; k < kKnobCount; ++k)
            if (kKnobGlobals[k].target == id)
                knobTarget[k] = choice(v, 15.9f, 15) - 1;
        // A full rebuild is needed here because it also clears the offset left at the knob's
        // former target.
        updateKnobs();
        break;
    case Global::Knob1Offset:
    case Global::Knob1Scale:
    case Global::Knob2Offset:
    case Global::Knob2Scale:
    case Global::Knob3Offset:
    case Global::Knob3Scale:
    case Global::Knob4Offset:
    case Global::Knob4Scale:
    case Global::Knob5Offset:
    case Global::Knob5Scale:
    case Global::Knob6Offset:
    case Global::Knob6Scale: updateKnobs(); break;
    case Global::ControllerSlot0:
    case Global::ControllerSlot1:
    case Global::ControllerSlot2:
    case Global::ControllerSlot3:
    case Global::ControllerSlot4:
    case Global::ControllerSlot5:
    case Global::ControllerSlot6:
    case Global::ControllerSlot7:
    case Global::ControllerSlot8:
    // The ten ids follow one another, so the difference is the live-value slot itself. The value
    // becomes -1..1 with 0.5 as its neutral centre.
    case Global::ControllerSlot9: setLiveValue(id - Global::ControllerSlot0, 2.0f * v - 1.0f); break;
    case Global::GlideControl:
        liveValues[Live::GlideControl] = 2.0f * v - 1.0f;
        reapplyOnScaledParts(PartId::GlideRate);
        break;
    case Global::MonoModeOverride: {
        // Limited like every write (0..1), so the override is a mono mode 0..4.
        const int32_t monoOverride = choice(v, 4.9f, 4);
        // The override is stored before the part's own mono mode is sent again, so that
        // setParameter runs with the new override in place.
        for (int32_t p = 0; p < partCount && p < kAllPartCount; ++p) {
            parts[p]->monoModeOverride = monoOverride;
            parts[p]->setParameter(PartId::MonoMode, parts[p]->params[PartId::MonoMode]);
        }
        break;
    }
    default:
        if (id == Global::Knob1 || id == Global::Knob2 || id == Global::Knob3 || id == Global::Knob4
            || id == Global::Knob5 || id == Global::Knob6) {
            for (int32_t k = 0; k < kKnobCount; ++k)
                if (kKnobGlobals[k].value == id)
                    knobWrite(k, v);
        } else if (((id >= Global::PhraseOn && id <= Global::PhraseSwing)
                    || (id >= Global::PhraseTranspose && id <= Global::PhraseLastSetting))
                   && phrasePlayer) {
            // Both id ranges are counted from PhraseOn, so the player's numbering keeps the gap
            // between them. With no player these ids are only stored.
            phrasePlayer->setParameter(id - Global::PhraseOn, v);
        } else if (id >= Global::PhraseStepFirst && id <= Global::PhraseStepLast && phrasePlayer) {
            // Five ids make up one step: offset 8 is step 1, field 3. Field 1 is doubled to 0..2,
            // fields 3 and 4 become whole numbers, and fields 0 and 2 pass unchanged.
            const int32_t r = (id - Global::PhraseStepFirst) / 5;
            const int32_t f = (id - Global::PhraseStepFirst) % 5;
            const float x = f == 1 ? 2.0f * v : (f >= 3 ? static_cast<float>(choice(v, 126.9f, 126)) : v);
            phrasePlayer->setStepField(r, f, x);
        }
        break; // all others are stored only
    }
}

// ---------------------------------------------------------------------------------------
// Knobs and live values

void VQVorta::knobWrite(int32_t k, float v)
{
    const KnobGlobalIds& g = kKnobGlobals[k];
    // The offset is the knob position that gives zero: a knob at 0.75 with offset 0.5 and scale 2
    // gives 0.5.
    knobOutput[k] = (v - globals[g.offset]) * globals[g.scale];
    // Knob sources in a part count from 1, so a source of 0 matches no knob. Parts receive the raw
    // position v, not the scaled output.
    auto drive = [&](VQVortaElement& p) {
        if (p.knobSourceA == k + 1)
            p.setParameter(PartId::KnobInputA, v);
        if (p.knobSourceB == k + 1)
            p.setParameter(PartId::KnobInputB, v);
    };
    for (int32_t p = 0; p < partCount && p < kAllPartCount; ++p)
        drive(*parts[p]);
    // These two parts are driven by fixed index, whatever partCount says, so both must exist.
    drive(*parts[66]);
    drive(*parts[67]);

    const int32_t t = knobTarget[k];
    if (t < 0)
        return;
    liveValues[Live::KnobOffsets + t] = knobOutput[k];
    // Target 12 is special for knobs 2 to 6 only; knob 1 with this target goes on to the ordinary
    // live-value path below.
    if (t == 12 && k >= 1) {
        if (k == 1 && partCount == 1) {
            // One part alone: knob 2 detunes the analogue tone's oscillators A and B apart.
            writePartDirect(1, WavetableId::PitchAFine, 0.5f + knobOutput[k]);
            writePartDirect(1, AnalogId::PitchBFine, 0.5f - knobOutput[k]);
        } else {
            // Knob 2 drives rotary parameter 0 and knobs 3 to 6 drive 2 to 5, so index 1 is left
            // out.
            static constexpr int32_t kRotaryIndex[5] = {0, 2, 3, 4, 5};
            setRotaryParameter(kRotaryIndex[k - 1], knobOutput[k]);
        }
        return;
    }
    // Writes the slot's own value back unchanged. The point is the side effect: setLiveValue sends
    // the affected parameters again, now that the knob offset is new.
    setLiveValue(t, liveValues[t]);
}

// Rebuilds the live values from the stored globals after a knob's target, offset or scale has
// changed. The order matters: clear, then knob offsets, then controller slots, because applying a
// slot sends part parameters and LFO rates that should meet the finished offsets.
void VQVorta::updateKnobs()
{
    voicesTouched();
    for (int32_t i = 0; i < 30; ++i)
        liveValues[i] = 0.0f;
    for (int32_t k = 0; k < kKnobCount; ++k) {
        const KnobGlobalIds& g = kKnobGlobals[k];
        knobOutput[k] = (globals[g.value] - globals[g.offset]) * globals[g.scale];
        // This assigns rather than adds, so when two knobs share a target the higher-numbered one
        // wins.
        if (knobTarget[k] >= 0)
            liveValues[Live::KnobOffsets + knobTarget[k]] = knobOutput[k];
    }
    for (int32_t id = Global::ControllerSlot0; id <= Global::ControllerSlot9; ++id)
        applyGlobal(id, globals[id]);
    liveValues[Live::StartPositionSlot] = 0.0f;
    reapplyOnScaledParts(PartId::StartPosition);
    applyGlobal(Global::GlideControl, globals[Global::GlideControl]);
}

// Stores one live value and sends on what depends on it. The voices are marked as touched even
// when the slot is out of range and nothing is stored.
void VQVorta::setLiveValue(int32_t slot, float value)
{
    voicesTouched();
    if (slot < 0 || slot >= kLiveValueCount)
        return;
    liveValues[slot] = value;
    // The global LFOs read this slot in updateLfoRate, so both rates are worked out again after
    // the store.
    if (slot == Live::LfoRateSlot) {
        applyGlobal(Global::LfoARate, globals[Global::LfoARate]);
        applyGlobal(Global::LfoBRate, globals[Global::LfoBRate]);
    }
    for (int32_t p = 0; p < partCount && p < kAllPartCount; ++p) {
        VQVortaElement& e = *parts[p];
        if (!e.controllerScaling)
            continue;
        // The decay controller also governs the release, but slotPartId can name only one id per
        // slot, so the release is sent separately here.
        if (slot == Live::FilterDecaySlot)
            e.setParameter(PartId::FilterRelease, e.params[PartId::FilterRelease]);
        const int32_t id = slotPartId(slot, e.partType);
        e.setParameter(id, e.params[id]);
    }
}

// ---------------------------------------------------------------------------------------
// Global LFOs

void VQVorta::resetLfo(int32_t i)
{
    // The delay is cut to whole samples: 0.0101 s at 48000 Hz is 484.8, so 484.
    globalLfo[i].reset(lfoStartPhase[i], lfoShape[i],
                       static_cast<float>(static_cast<int32_t>(lfoDelay[i] * sampleRate)));
}

// Works out the LFO's increment per control block, either from the tempo or from a free
// exponential rate. The stored rate global stays as it is; only the local copy is bent by the
// controller.
void VQVorta::updateLfoRate(int32_t i)
{
    float r = globals[i == 0 ? Global::LfoARate : Global::LfoBRate];
    if (lfoRoutingBits & (1 << i)) {
        const float c = std::clamp(r + liveValues[Live::KnobOffsets + Live::LfoRateSlot], 0.0f, 1.0f);
        const float x = liveValues[Live::LfoRateSlot];
        // The controller pulls the rate towards 1 when positive and towards 0 when negative, by
        // its square. With c = 0.4, x = 0.5 gives 0.4 * 0.75 + 0.25 = 0.55 and x = -0.5 gives 0.3.
        // At the ends the setting no longer matters.
        r = c * (1.0f - x * x) + (x > 0.0f ? x * x : 0.0f);
    }
    lfoRateFactor[i] = tempoDivisionRate(r);
    // Holds everything but the tempo, which is multiplied in separately below. It is filled in for
    // free-running modes too.
    lfoBlockFactor[i] = lfoRateFactor[i] * blockTime / 30.0f;
    // Modes 3 and 4 follow the tempo. Modes 0 to 2 use the exponential rate, which runs from about
    // 0.067 per second at r = 0 to about 60 at r = 1.
    if (lfoSyncMode[i] > 2)
        lfoIncrement[i] = static_cast<float>(tempo) * lfoBlockFactor[i];
    else
        lfoIncrement[i] = std::exp(6.8024f * r - 2.70805f) * blockTime;
}

// ---------------------------------------------------------------------------------------
// Controller map

void VQVorta::buildControllerMap(int32_t mode)
{
    // An entry of -1 marks a controller with no assignment; it cannot clash with a real code, as
    // those are not negative.
    for (int16_t& entry : ccMap)
        entry = -1;
    // One row sends a controller number to an id of a part, where part 0 stands for the globals.
    struct Assign {
        int32_t controller;
        int32_t part;
        int32_t id;
    };
    static constexpr Assign kBase[] = {
        {5, 0, Global::GlideControl},     {7, 0, Global::Level},
        {9, 0, Global::NotesIgnored},     {10, 0, Global::MasterPan},
        {16, 0, Global::Knob1},           {17, 0, Global::Knob2},
        {18, 0, Global::Knob3},           {19, 0, Global::Knob4},
        {80, 0, Global::Knob5},           {81, 0, Global::Knob6},
        {65, 0, Global::GlideMode},       {69, 0, Global::PhraseOn},
        {70, 0, Global::ControllerSlot0}, {71, 0, Global::ControllerSlot3},
        {72, 0, Global::ControllerSlot9}, {73, 0, Global::ControllerSlot7},
        {74, 0, Global::ControllerSlot2}, {75, 0, Global::ControllerSlot8},
        {76, 0, Global::ControllerSlot1}, {77, 0, Global::ControllerSlot5},
        {78, 0, Global::ControllerSlot6}, {79, 0, Global::ControllerSlot4},
        {91, 0, Global::AuxLevel1},       {92, 0, Global::AuxLevel2},
        {93, 0, Global::AuxLevel3},       {94, 0, Global::AuxLevel4},
        {95, 0, Global::MasterGain},
    };
    // Part 1's ids 21, 33, 29, 30, 31, 35 mean what its type says.
    static constexpr Assign kMode1[] = {
        {20, 1, 21},
        {21, 1, PartId::WaveValue},
        {22, 1, 33},
        {23, 1, PartId::Wave2Value},
        {24, 1, 29},
        {25, 1, 30},
        {26, 1, 31},
        {27, 1, PartId::Cutoff},
        {28, 1, PartId::Resonance},
        {29, 1, 35},
        {30, 1, PartId::Level},
    };
    static constexpr Assign kMode2[] = {{70, 0, Global::VelocityBalance}};
    // The organ's drawbar part 1 and its effect part 2.
    static constexpr Assign kMode3[] = {
        {12, 1, DrawbarId::Drawbar1},        {13, 1, DrawbarId::Drawbar2},        {14, 1, DrawbarId::Drawbar3},
        {15, 1, DrawbarId::Drawbar4},        {16, 1, DrawbarId::Drawbar5},        {17, 1, DrawbarId::Drawbar6},
        {18, 1, DrawbarId::Drawbar7},        {19, 1, DrawbarId::Drawbar8},        {20, 1, DrawbarId::Drawbar9},
        {31, 2, EffectPartId::ScannerMode},  {66, 1, DrawbarId::PercussionOn},    {70, 1, DrawbarId::PercussionLevel},
        {71, 1, DrawbarId::PercussionDecay}, {72, 1, DrawbarId::PercussionThird},
    };
    // Addresses the first modulation slot of part 1, so these controllers end up in that part's
    // slot ids.
    static constexpr Assign kMode4[] = {
        {77, 1, modSlotId(0, ModSlotField::Amount)},
        {78, 1, modSlotId(0, ModSlotField::Shape)},
    };
    // The base list goes in first so that a mode's list can replace single entries. In the drawbar
    // mode controller 16 changes from knob 1 to drawbar 5, while controller 7 keeps the level.
    for (const Assign& a : kBase)
        ccMap[a.controller] = static_cast<int16_t>(code(a.part, a.id));
    auto apply = [this](const Assign* list, size_t n) {
        for (size_t i = 0; i < n; ++i)
            ccMap[list[i].controller] = static_cast<int16_t>(code(list[i].part, list[i].id));
    };
    switch (mode) {
    case ControllerMode::Tone: apply(kMode1, std::size(kMode1)); break;
    case ControllerMode::VelocityBalance: apply(kMode2, std::size(kMode2)); break;
    case ControllerMode::Drawbars: apply(kMode3, std::size(kMode3)); break;
    case ControllerMode::ModSlot: apply(kMode4, std::size(kMode4)); break;
    // Modes without a list of their own keep the plain base map.
    default: break;
    }
}
