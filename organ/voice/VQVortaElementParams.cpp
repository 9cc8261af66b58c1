// The engine part's ids shared by every part type (0..15 and 49..152) and those of part
// types 2..5, each converted once into the value the voices and the note handling read;
// and the sample-map note selection of type 2.
#include "organ/voice/VQVorta.h"
#include "organ/voice/VQVortaElement.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/VortaModes.h"
#include "organ/voice/TempoDivisions.h"
#include "organ/voice/bank/VortaContent.h"
#include "organ/voice/VortaCurves.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vorta;

namespace {

// ln(2) / 12, one equal-tempered semitone as a natural log: pitches add in this unit, and exp(12 *
// kSemitoneLog) is 2.
constexpr float kSemitoneLog = 0.0577622652f;
// 10 ln(2): a full 0..1 sweep multiplied by this spans ten octaves, so a step of 0.1 is one
// octave.
constexpr float kTenOctaves = 6.93147182f;

// Envelope 1 time in samples.
float envelopeSamples(float v, float rate) { return 1.0f + rate * (v > 0.5f ? v * v * v * v * v : v * v / 8.0f); }

// The sustain slope of ids FilterSustainSlope and AmpSustainSlope.
float sustainSlope(float v)
{
    // The magnitude is largest beside the dead zone and shrinks towards both ends: 0.52 gives
    // exp(4.6), about 99.5, and 1 gives exp(-5), about 0.0067. The lower half mirrors this with a
    // negative sign.
    if (v >= 0.52f)
        return std::exp(15.0f - 20.0f * v);
    // Dead zone around the centre, so a control left near 0.5 gives exactly no slope.
    if (v > 0.48f)
        return 0.0f;
    return -std::exp(20.0f * v - 5.0f);
}

// Sustain levels of ids FilterSustain and AmpSustain.
float sustainLevel(float x) { return x < 0.00000001f ? 0.00000001f : std::min(x, 0.99f); }

// Squares the distance from the centre and keeps its sign, for finer control near 0.5: 0.75 gives
// 0.125, 1 gives 0.5, 0 gives -0.5.
float bipolarSquare(float v) { return 2.0f * (v - 0.5f) * std::fabs(v - 0.5f); }

// Exactly 0.5 counts as off.
bool flag(float v) { return v > 0.5f; }

} // namespace

// Turns a time into a coefficient per control block. The result depends on blockTime, so the ids
// that use it have to be applied again after a rate change.
float VQVortaElement::smooth(float t) const { return smoothingCoefficient(t, blockTime); }

// Converts one shared id into the member that is read later. Cases that affect sounding voices
// also raise changeCount, and some cases write further ids through setParameter, so one call can
// change several members and stored values.
void VQVortaElement::applyCommon(int32_t id, float v)
{
    switch (id) {
    case PartId::Muted:
        muted = flag(v) ? 1 : 0;
        // Both the mute flag and the level lead to updateSilent, so it has to run after either
        // member has been set.
        updateSilent();
        break;
    case PartId::PartType: setPartType(v); break;
    case PartId::ControllerScaling: {
        const int32_t scaling = flag(v) ? 1 : 0;
        // An unchanged flag stops here, which spares the re-application of eleven ids below.
        if (scaling == controllerScaling)
            break;
        controllerScaling = scaling;
        // The new flag must be stored before this loop, since MonoMode tests it while being
        // re-applied. Each id is rebuilt from its stored 0..1 value, not from its derived member,
        // so scaling does not build up over repeated switches.
        for (int32_t again : {PartId::WaveValue, PartId::Cutoff, PartId::Resonance, PartId::AmpAttack, PartId::AmpDecay,
                              PartId::AmpRelease, PartId::FilterEnvAmount, PartId::FilterAttack, PartId::FilterDecay,
                              PartId::MonoMode, PartId::AlternativeGlide})
            setParameter(again, params[again]);
        break;
    }
    case PartId::AlternativeGlide: {
        const int32_t m = choice(liveValues[Live::AlternativeMode], 2.9f, 2);
        // The live mode can overrule the parameter: mode 0 forces the alternative on, mode 2
        // forces it off, and otherwise v decides, with 0.5 and below meaning on.
        const int32_t wanted = m == 0 ? 1 : (m == 2 ? 0 : (v <= 0.5f ? 1 : 0));
        if (wanted == useAlternative)
            break;
        useAlternative = wanted;
        // Replaces only bits 16..23 and keeps item and bank: item 5 in bank 3, 0x000305, becomes
        // 0x010305 when the alternative is wanted.
        setMainItem((mainItemRef & ~0xFF0000) | (wanted << 16));
        break;
    }
    case PartId::KnobModeA: knobModeA = choice(v, 3.9f, 3); break;
    case PartId::KnobModeB: knobModeB = choice(v, 3.9f, 3); break;
    case PartId::KnobTarget0: setKnobTarget(0, v); break;
    case PartId::KnobTarget1: setKnobTarget(1, v); break;
    case PartId::KnobTarget2: setKnobTarget(2, v); break;
    case PartId::KnobTarget3: setKnobTarget(3, v); break;
    // Either range id re-applies both targets of its pair. The value v is not passed on.
    case PartId::KnobTargetRange0:
    case PartId::KnobTargetRange1: reapplyTargets(0, 1); break;
    case PartId::KnobTargetRange2:
    case PartId::KnobTargetRange3: reapplyTargets(2, 3); break;
    case PartId::KnobInputA: setKnobInput(true, v); break;
    case PartId::KnobInputB: setKnobInput(false, v); break;

    case PartId::KeyZoneLow:
    case PartId::KeyZoneHigh:
    case PartId::KeyZoneFade:
        // The index is the distance from the first id, so the three zone ids must stay
        // consecutive. The whole table is rebuilt from all three values whichever one changed.
        keyZone[id - PartId::KeyZoneLow] = v;
        zoneTable(keyTable, keyZone[0], keyZone[1], keyZone[2]);
        break;
    case PartId::VelocityZoneLow:
    case PartId::VelocityZoneHigh:
    case PartId::VelocityZoneFade:
        velocityZone[id - PartId::VelocityZoneLow] = v;
        zoneTable(velocityTable, velocityZone[0], velocityZone[1], velocityZone[2]);
        break;
    case PartId::TriggerMode: triggerMode = choice(v, 15.9f, 15); break;
    case PartId::Group: group = choice(v, 15.9f, 15); break;
    case PartId::MonoMode: {
        int32_t m = choice(v, 4.9f, 4);
        // The live engine mode counts only while controller scaling is on and no knob targets this
        // id; a knob assignment takes precedence.
        if (!knobTargetBits[PartId::MonoMode] && controllerScaling) {
            const int32_t c = choice(liveValues[Live::MonoEngineMode], 2.9f, 2);
            // Forced poly leaves before the override below, so monoModeOverride cannot turn the
            // part mono again.
            if (c == 0) {
                monoMode = 0;
                break;
            }
            // Live mode 2 turns poly into mono mode 4 but respects a mono mode chosen by v. With v
            // = 0 the result is 4, or monoModeOverride if that is not zero.
            if (c == 2 && m == 0)
                m = 4;
        }
        if (m != 0 && monoModeOverride != 0)
            m = monoModeOverride;
        monoMode = m;
        break;
    }
    // Reads the stored value instead of v, so a v that differs from it has no influence on the
    // limit. The added 1 keeps the lowest setting at one voice.
    case PartId::VoiceLimit: voiceLimit = 1 + choice(params[PartId::VoiceLimit], 63.9f, 63); break;
    case PartId::SameKeyRetrigger: sameKeyRetrigger = flag(v) ? 1 : 0; break;
    case PartId::UnisonCount:
        unisonCount = choice(v, 7.9f, 7);
        // A count of 0 gets the scale 0 instead of a division by zero; a count of 4 gets 0.25.
        unisonScale = unisonCount ? 1.0f / static_cast<float>(unisonCount) : 0.0f;
        break;
    // The cube gives fine control at the low end: 0.5 is an eighth of a semitone, 1 a whole one.
    case PartId::UnisonDetune: unisonDetune = kSemitoneLog * v * v * v; break;
    case PartId::UnisonSpread: unisonSpread = 2.0f * v; break;
    case PartId::DelayMode: delayMode = choice(v, 7.9f, 7); break;
    case PartId::DelayTime: delayTime = v; break;
    // Centred depth: 0.5 means no velocity influence, and the ends reach -1.5 and 1.5.
    case PartId::DelayVelocity: delayVelocity = 3.0f * v - 1.5f; break;
    case PartId::DelayRandom: delayRandom = v; break;
    case PartId::StartPosition: startPosition = controlledValue(Live::StartPositionSlot, v); break;
    case PartId::StartVelocity: startVelocity = 2.0f * v - 1.0f; break;
    case PartId::StartRandom: startRandom = v; break;
    case PartId::Octave:
        // Rounds to one of nine steps and then moves the centre to zero: 0.5 gives 0, 0.625 gives
        // +12, and the ends give -48 and +48.
        octave = static_cast<float>((static_cast<int32_t>(8.0f * v + 0.5f) - 4) * 12);
        updateTranspose();
        break;
    case PartId::Semitone:
        // Rounds to whole semitones from -12 to 12, with 0.5 at zero.
        semitone = static_cast<int32_t>(24.0f * v + 0.5f) - 12;
        updateTranspose();
        break;
    case PartId::FineTune:
        fineTune = bipolarSquare(v);
        updateTranspose();
        break;
    // Normal tracking, one semitone per key, sits at v = 0.5. At 0.25 the key has no influence,
    // and below that the direction reverses.
    case PartId::KeyTracking: keyTracking = 4.0f * v - 1.0f; break;
    // 0.693147 is ln(2), so the widest random detune is one octave; at 0.5 the fourth power leaves
    // a sixteenth of that.
    case PartId::RandomDetune: randomDetune = 0.693147f * v * v * v * v; break;
    case PartId::BendOn: bendOn = flag(v) ? 1 : 0; break;
    case PartId::GlideMode: glideMode = choice(v, 3.9f, 3); break;
    case PartId::GlideFromCurrent: glideFromCurrent = flag(v) ? 1 : 0; break;
    case PartId::GlideRate:
        // Controller scaling comes first, then the time curve, then the coefficient; the time
        // curve is applied to the already scaled value.
        glideRate = smooth(timeCurve(controlledValue(Live::GlideRateSlot, v)));
        ++changeCount;
        break;
    case PartId::GlideVelocity: glideVelocity = kTenOctaves * (v - 0.5f); break;
    // The constant is 12 ln(2). With the signed square, at most 0.25, it gives three octaves
    // either way; v = 0.75 gives nine semitones up.
    case PartId::GlideStartOffset: glideStartOffset = 8.31776619f * (v - 0.5f) * std::fabs(v - 0.5f); break;
    case PartId::GlideStartVelocity: glideStartVelocity = 2.0f * v - 1.0f; break;
    case PartId::ReleasePitchOffset: releasePitchOffset = 8.31776619f * (v - 0.5f) * std::fabs(v - 0.5f); break;
    case PartId::Legato: legato = choice(v, 4.9f, 4); break;
    case PartId::MonoReleaseRetrigger: monoReleaseRetrigger = choice(v, 4.9f, 4); break;
    case PartId::LfoShape: lfoShape = choice(v, 15.9f, 15); break;
    case PartId::LfoSync: lfoSync = choice(v, 4.9f, 4); break;
    case PartId::LfoRate: {
        // The controller reaches the LFO rate only while the live routing value is above 0.5;
        // otherwise the raw parameter is used for both rates below.
        const float c = liveValues[Live::LfoRouting] > 0.5f ? controlledValue(Live::LfoRateSlot, v) : v;
        // Exponential range from 1/15 at c = 0 to 60 at c = 1, then scaled to one control block.
        lfoFreeRate = std::exp(6.8024f * c - 2.70805f) * blockTime;
        // Both rates are computed whatever lfoSync says, so a change of the sync mode needs no new
        // rate here. The tempo is left out because it is multiplied in later.
        lfoSyncedRate = tempoDivisionRate(c) * blockTime * 0.0333333351f;
        ++changeCount;
        break;
    }
    case PartId::LfoPhase: lfoPhase = v; break;
    case PartId::EnvLevel1:
    case PartId::EnvLevel2:
    case PartId::EnvLevel3:
    case PartId::EnvLevel4:
    // Level and time ids alternate, hence the division by two: id 93 is (93 - 89) / 2 = 2, the
    // third level.
    case PartId::EnvLevel5: envLevel[(id - PartId::EnvLevel1) / 2] = 2.0f * v - 1.0f; break;
    case PartId::EnvTime1:
    case PartId::EnvTime2:
    case PartId::EnvTime3:
    // The curve joins at v = 0.5, where both branches give 0.03125, and ends at one second. The
    // added 1 keeps the time at one sample or more, so it cannot become zero.
    case PartId::EnvTime4: envTime[(id - PartId::EnvTime1) / 2] = envelopeSamples(v, sampleRate); break;
    case PartId::WaveValue:
        // Sample maps take the raw value here, because in that part type the same controller slot
        // drives the key offset in applySampleMap.
        waveValue = partType == PartType::SampleMap ? v : controlledValue(Live::WaveValueSlot, v);
        ++changeCount;
        break;
    case PartId::WaveKeyFollow: waveKeyFollow = 2.0f * v - 1.0f; break;
    case PartId::WaveVelocity: waveVelocity = 3.0f * v - 1.5f; break;
    case PartId::WaveRandom: waveRandom = v; break;
    case PartId::Wave2Value:
        wave2Value = v;
        ++changeCount;
        break;
    case PartId::FilterType:
        filterType = choice(v, 15.9f, 15);
        // Raises a flag in the live value array, which this class reaches through a pointer. It is
        // only set here, not cleared.
        liveValues[Live::ContentChanged] = 1.0f;
        break;
    case PartId::Resonance:
        resonance = controlledValue(Live::ResonanceSlot, v);
        ++changeCount;
        break;
    case PartId::ResonanceVelocity: resonanceVelocity = 2.0f * v - 1.0f; break;
    case PartId::Cutoff:
        // The sum of logs is a product of frequencies. Because middleCLog contains the sample
        // rate, this id must be applied again when the rate changes.
        cutoff = kTenOctaves * controlledValue(Live::CutoffSlot, v) + middleCLog;
        ++changeCount;
        break;
    case PartId::CutoffKeyFollow:
        cutoffKeyFollow = 4.0f * v - 1.0f;
        ++changeCount;
        break;
    case PartId::CutoffVelocity: cutoffVelocity = v - 0.5f; break;
    case PartId::CutoffRandom: cutoffRandom = v * v / 2.0f; break;
    case PartId::FilterEnvAmount:
        // Bipolar: 0.5 gives no envelope influence, and the ends give ten octaves down or up.
        filterEnvAmount = kTenOctaves * (2.0f * controlledValue(Live::FilterEnvAmountSlot, v) - 1.0f);
        ++changeCount;
        break;
    case PartId::FilterAttack: filterAttack = timeCurve(controlledValue(Live::FilterAttackSlot, v)); break;
    case PartId::FilterDecay: filterDecay = timeCurve(controlledValue(Live::FilterDecaySlot, v)); break;
    // The limits keep the sustain above zero and below full: 0 becomes 0.00000001 and 1 becomes
    // 0.99.
    case PartId::FilterSustain: filterSustain = sustainLevel(controlledValue(Live::FilterSustainSlot, v)); break;
    case PartId::FilterSustainSlope: filterSustainSlope = sustainSlope(v); break;
    case PartId::FilterRelease: filterRelease = timeCurve(controlledValue(Live::FilterDecaySlot, v)); break;
    // Exponential from about 0.0009 at v = 0 to about 7.4 at v = 1.
    case PartId::FilterDecayCurve: filterDecayCurve = std::exp(9.0f * v - 7.0f); break;
    case PartId::FilterPeakVelocity: filterPeakVelocity = 4.0f * v - 2.0f; break;
    case PartId::FilterAttackVelocity: filterAttackVelocity = 4.0f - 8.0f * v; break;
    case PartId::FilterDecayVelocity:
        filterDecayVelocity = 4.0f - 8.0f * v;
        // Also sets the release velocity to half the decay value: v = 1 gives decay -4 and,
        // through 0.75, release -2. This overwrites the stored release parameter, so an
        // independent release value has to be written after this id.
        setParameter(PartId::FilterReleaseVelocity, 0.5f * v + 0.25f);
        break;
    case PartId::FilterDecayKey:
        filterDecayKey = 2.0f - 4.0f * v;
        // The release key follow is derived in the same way at 30 percent: v = 1 gives decay -2
        // and, through 0.65, release -0.6. A separate release value must again be written
        // afterwards.
        setParameter(PartId::FilterReleaseKey, 0.3f * v + 0.35f);
        break;
    case PartId::FilterReleaseVelocity: filterReleaseVelocity = 4.0f - 8.0f * v; break;
    case PartId::FilterReleaseKey: filterReleaseKey = 2.0f - 4.0f * v; break;
    case PartId::ModTempoScaling: modTempoScaling = v; break;
    case PartId::FastReleaseTime: fastReleaseTime = v * v; break;
    case PartId::InstantAttack: instantAttack = v; break;
    case PartId::AmpAttack: ampAttack = timeCurve(controlledValue(Live::AmpAttackSlot, v)); break;
    case PartId::AmpDecay: ampDecay = timeCurve(controlledValue(Live::AmpDecaySlot, v)); break;
    case PartId::AmpSustain: ampSustain = sustainLevel(controlledValue(Live::AmpSustainSlot, v)); break;
    case PartId::AmpSustainSlope: ampSustainSlope = sustainSlope(v); break;
    case PartId::AmpRelease: ampRelease = timeCurve(controlledValue(Live::AmpReleaseSlot, v)); break;
    case PartId::AmpDecayCurve: ampDecayCurve = std::exp(9.0f * v - 7.0f); break;
    case PartId::AmpPeakVelocity: ampPeakVelocity = 4.0f * v - 2.0f; break;
    case PartId::AmpAttackVelocity: ampAttackVelocity = 4.0f - 8.0f * v; break;
    case PartId::AmpDecayVelocity:
        ampDecayVelocity = 4.0f - 8.0f * v;
        // Release gets half the decay depth. Unlike the filter pair, no second parameter is
        // written; both members come from this one id.
        ampReleaseVelocity = 2.0f - 4.0f * v;
        break;
    case PartId::AmpDecayKey: ampDecayKey = 2.0f - 4.0f * v; break;
    // Values up to 0.01 mean "follow the decay": release takes 30 percent of ampDecayKey as it
    // stands now, so the decay id has to be applied first.
    case PartId::AmpReleaseKey: ampReleaseKey = v > 0.01f ? 2.0f - 4.0f * v : 0.3f * ampDecayKey; break;
    case PartId::VelocityOn: velocityOn = flag(v) ? 1 : 0; break;
    case PartId::Level:
        // Unity gain lies at v of about 0.707, and the top gives 2. The new level must be in place
        // before updateSilent and the product with the live expression value.
        level = 2.0f * v * v;
        updateSilent();
        levelScaled = level * liveValues[Live::Expression];
        ++changeCount;
        break;
    case PartId::Pan:
        pan = v;
        ++changeCount;
        break;
    case PartId::PanKeyFollow: panKeyFollow = 2.0f * v - 1.0f; break;
    case PartId::PanRandom: panRandom = v / 2.0f; break;
    case PartId::PanAlternate: panAlternate = 2.0f * v - 1.0f; break;
    case PartId::Priority: {
        const int32_t p = choice(v, 2.9f, 2);
        // The third choice is stored as 6, so the result is 0, 1 or 6 and not a continuous range.
        priority = p == 2 ? 6 : p;
        break;
    }
    case PartId::KnobSourceA: knobSourceA = choice(v, 7.9f, 7); break;
    case PartId::KnobSourceB: knobSourceB = choice(v, 7.9f, 7); break;
    case PartId::Flag147: id147 = flag(v) ? 1 : 0; break;
    case PartId::ReleaseKeyThreshold: {
        const int32_t k = choice(v, 128.9f, 128);
        // Choice 0 is turned into 128, which lies above every MIDI key.
        releaseKeyThreshold = k == 0 ? 128 : k;
        break;
    }
    case PartId::Flag149: id149 = flag(v) ? 1 : 0; break;
    case PartId::LfoDepth:
        // Inverted: v = 0 stores 1 and v = 1 stores 0.
        lfoDepth = 1.0f - v;
        ++changeCount;
        break;
    case PartId::LfoDelay: lfoDelay = timeCurve(v); break;
    case PartId::SampleKind: {
        // Here exactly 0.5 selects the user samples, unlike in flag().
        const int32_t kind = v >= 0.5f ? BankKind::UserSample : BankKind::Sample;
        if (kind == sampleKind)
            break;
        const int32_t oldKind = sampleKind;
        // The reference stays the same but names an item of another kind. As swapItem takes one
        // kind for both references, the change needs two calls: the first fetches the new item and
        // releases nothing, the second releases the old item under its old kind.
        mainItem = swapItem(kind, mainItemRef, kNoItemRef);
        swapItem(oldKind, kNoItemRef, mainItemRef);
        // Must change together with mainItem, because the zone and sample look-ups use sampleKind
        // to interpret the reference.
        sampleKind = kind;
        break;
    }
    default: break; // 16, 136, 153..171: stored only
    }
}

// ---------------------------------------------------------------------------------------
// Type 2: sample map

int32_t VQVortaElement::remapVariation(int32_t item) const
{
    // Replaces the chosen map according to the live scale mode, or returns kNoItem when the part
    // has no role in that mode.
    const int32_t m = variationMode;
    if (m == 0)
        return item;
    const float live41 = liveValues[Live::ScaleMode];
    // Limited before the conversion so that the cast stays defined; zero, negative and NaN values
    // all end as 0.
    const int32_t n = live41 > 0.0f ? (live41 < 1000.0f ? static_cast<int32_t>(live41) : 1000) : 0;
    // The quotient picks a row of candidates and the remainder a position 0..5 within it. For n =
    // 8 that is row 1 and position 2: Step2B returns 11, LowerA returns 7 and UpperC returns
    // kNoItem. From n = 12 upwards the last row is used.
    const int32_t q = n / 6;
    const int32_t r = n - 6 * q;
    static constexpr int32_t kCandidates[3][4] = {{8, 12, 10, 14}, {7, 11, 9, 13}, {0, 2, 1, 3}};
    const int32_t* c = kCandidates[std::min(q, 2)];
    const int32_t A = c[0], B = c[1], C = c[2], D = c[3];
    switch (m) {
    case VariationMode::LowerA: return r < 3 ? A : kNoItem;
    case VariationMode::Step1B: return r == 1 ? B : kNoItem;
    case VariationMode::LowerSame: return r > 2 ? kNoItem : item;
    case VariationMode::Step2B: return r == 2 ? B : kNoItem;
    case VariationMode::UpperC: return r > 2 ? C : kNoItem;
    case VariationMode::Step4D: return r == 4 ? D : kNoItem;
    case VariationMode::UpperSame: return r < 3 ? kNoItem : item;
    case VariationMode::Step5D: return r == 5 ? D : kNoItem;
    // Modes without a case leave the item as chosen.
    default: return item;
    }
}

// Handles the ids that have a special meaning while the part is a sample map. Most of the members
// set here are inputs of selectSampleZone.
void VQVortaElement::applySampleMap(int32_t id, float v)
{
    switch (id) {
    case SampleMapId::VariationMode: variationMode = choice(v, 15.9f, 15); break;
    case SampleMapId::Bank: {
        const int32_t bank = choice(v, 128.9f, 128);
        // A preliminary value: selectSampleZone replaces it from the map's own flag word when the
        // first layer of a note finds a loaded map.
        fixedPitch = bank < 10 ? 1 : 0;
        setMainItem(withBank(mainItemRef, bank));
        break;
    }
    case SampleMapId::Map:
        // The remapping uses variationMode and the live scale mode as they are at this moment, so
        // variationMode has to be set before this id. The no-item value 128 fits in the item byte
        // and survives the mask.
        setMainItem((mainItemRef & ~0xFF) | (remapVariation(choice(v, 128.9f, 128)) & 0xFF));
        liveValues[Live::ContentChanged] = 1.0f;
        break;
    case SampleMapId::ForceMono: forceMono = flag(v) ? 1 : 0; break;
    case SampleMapId::KeyOffset:
        keyOffset = static_cast<int32_t>(24.0f * controlledValue(Live::WaveValueSlot, v) + 0.5f) - 12;
        break;
    // The ends are -0.1905 and 0.1905 keys per velocity step: at v = 1, velocity 127 is 63 above
    // the centre and shifts the key by 12.
    case SampleMapId::VelocityToKey: velocityToKey = 0.381f * v - 0.1905f; break;
    case SampleMapId::KeyRandom: keyRandom = 12.0f * v; break;
    case SampleMapId::LegatoStartOffset: legatoStartOffset = v; break;
    case SampleMapId::LegatoAmpAttack: legatoAmpAttack = v * v / 4.0f; break;
    case SampleMapId::LegatoFilterAttack: legatoFilterAttack = v * v / 4.0f; break;
    // Offset 64 at v = 0.5 restores the centre that selectSampleZone subtracts. With velocityDepth
    // also at 0.5, which gives 1, and no randomness, velocity 100 becomes 36 + 64 = 100 again.
    case SampleMapId::VelocityOffset: velocityOffset = static_cast<int32_t>(256.0f * v + 0.5f) - 64; break;
    case SampleMapId::VelocityDepth: velocityDepth = 4.0f * v - 1.0f; break;
    case SampleMapId::VelocityRandom: velocityRandom = 64.0f * v; break;
    default: break;
    }
}

// Chooses the threshold set by the seventh character of the map's name. The buffer starts zeroed,
// so without content the answer is false. Renaming a map can therefore change its layer switching.
bool VQVortaElement::layerVelocitySetTwo() const
{
    char name[40] = {};
    if (content)
        content->itemName(sampleKind, bankOf(mainItemRef), itemOf(mainItemRef), name,
                          static_cast<int32_t>(sizeof name));
    return name[6] == '2';
}

int32_t VQVortaElement::selectSampleZone(int32_t key, int32_t velocity, bool firstLayer)
{
    // Velocity as a distance from 64. With velocity switched off a constant 8 is used, so key
    // shift and sample choice no longer depend on the playing.
    int32_t d = velocityOn ? velocity - 64 : 8;
    const uint8_t* list = static_cast<const uint8_t*>(mainData());
    // The first layer restarts at the head of the zone list and reads the flags there. Later
    // layers keep currentZone, so findZone receives the zone found for the layer before.
    if (firstLayer && list) {
        currentZone = list;
        int32_t flagWord = 0;
        std::memcpy(&flagWord, list + 4, 4);
        // Bit 9 of the flag word decides for the whole note whether the map has a fixed pitch.
        fixedPitch = (flagWord >> 9) & 1;
        if (flagWord & (1 << 10)) {
            const float live43 = liveValues[Live::Controller130];
            // With bit 10 set, a live controller replaces velocity as the source of d: 0 gives -60
            // and 15 gives 60. The clamp comes before the cast to keep the conversion defined.
            d = static_cast<int32_t>(std::clamp(live43, -1000.0f, 1000.0f)) * 8 - 60;
        }
    }
    Vesk::Z6::Random15& random = engine->random;
    // Scaling by 1/16384 maps a draw of 0..32767 to -1 up to just below 1.
    const float r1 = static_cast<float>(random.next()) * 0.00006103515625f - 1.0f;
    // Velocity shift and random shift are added before truncation, so small amounts of both can
    // cancel or join to move one key.
    const int32_t o = static_cast<int32_t>(static_cast<float>(d) * velocityToKey + r1 * keyRandom) + keyOffset;
    int32_t k;
    // With keyOffset 12 the offset inside o cancels against the -12, and the played key selects
    // the zone. With another offset the key is ignored and the choice centres on 48 plus that
    // offset.
    if (fixedPitch)
        k = keyOffset == 12 ? o + key - 12 : o + 48;
    else
        k = static_cast<int32_t>(octave + 60.5f + static_cast<float>(semitone)
                                 + static_cast<float>(key - 60) * keyTracking)
            - o;
    k = std::clamp(k, 0, 127);
    if ((variationMode == VariationMode::LowerSame || variationMode == VariationMode::UpperSame)
        && liveValues[Live::VelocityBalance] < 0.285f)
        return 0;
    int32_t w;
    if (variationMode == VariationMode::LowerA || variationMode == VariationMode::UpperC) {
        // In these two modes the velocity comes from the threshold sets, without random spread.
        w = pickLayerVelocity(velocity);
    } else {
        const float r2 = static_cast<float>(random.next()) * 0.00006103515625f - 1.0f;
        w = static_cast<int32_t>(r2 * velocityRandom + static_cast<float>(d) * velocityDepth) + velocityOffset;
        // The lower limit is 1, so a strong negative offset still searches with a valid note-on
        // velocity.
        w = std::clamp(w, 1, 127);
    }
    if (!list || !currentZone)
        return 0;
    currentZone = content->findZone(bankOf(mainItemRef), itemOf(mainItemRef), k, w, currentZone);
    // currentZone is now null, so further layers of this note also return 0 until a first layer
    // restarts the list.
    if (!currentZone)
        return 0;
    int32_t sampleIndex = 0;
    std::memcpy(&sampleIndex, currentZone + 8, 4);
    // User samples have one slot per bank and item, so bank 2, item 3 is 2 + 3 * 128 = 386; the
    // other kind is addressed by bank alone.
    const int32_t slot = sampleKind == BankKind::UserSample ? bankOf(mainItemRef) + itemOf(mainItemRef) * 128
                                                            : bankOf(mainItemRef);
    currentSample = content->getSample(sampleKind, slot, sampleIndex);
    // A sample that cannot be supplied counts as no match, even though a zone was found.
    return currentSample ? 1 : 0;
}

int32_t VQVortaElement::pickLayerVelocity(int32_t velocity) const
{
    static constexpr uint8_t kSets[2][4][4] = {
        {{52, 73, 106, 128}, {46, 69, 92, 116}, {26, 49, 76, 100}, {0, 0, 37, 91}},
        {{80, 125, 128, 128}, {72, 102, 115, 121}, {43, 78, 101, 120}, {0, 0, 64, 103}},
    };
    // These equal row 1 of each set, the thresholds at balance 0, so the answer names a layer in
    // unshifted terms however far the balance has moved the switching points.
    static constexpr uint8_t kAnswers[2][4] = {{46, 69, 92, 116}, {72, 102, 115, 121}};
    const int32_t set = layerVelocitySetTwo() ? 1 : 0;
    const float balance = liveValues[Live::VelocityBalance];
    // Position in the rows as 8-bit fixed point: balance -0.25 is row 0, 0 is row 1 and 0.5 is row
    // 3. The inner clamp protects the cast, the outer one the row index.
    const int32_t c = std::clamp(256 + static_cast<int32_t>(1024.0f * std::clamp(balance, -2.0f, 2.0f)), 0, 768);
    const int32_t row = c / 256;
    const int32_t f = c % 256;
    const uint8_t* lo = kSets[set][row];
    // At the last row there is no next one; f is 0 there, so reusing the row changes nothing.
    const uint8_t* hi = kSets[set][std::min(row + 1, 3)];
    // Each threshold is interpolated between two rows. In the first set a balance of 0.125 gives c
    // = 384, row 1 and f = 128, so the thresholds are 36, 59, 84 and 108. Velocity 70 passes two
    // of them and returns 69.
    int32_t t[4];
    for (int32_t j = 0; j < 4; ++j)
        t[j] = lo[j] + ((static_cast<int32_t>(hi[j]) - lo[j]) * f >> 8);
    // Below the first threshold no layer is reached, and the lowest velocity is returned instead
    // of an entry of kAnswers.
    if (velocity < t[0])
        return 1;
    int32_t n = 0;
    for (int32_t j = 0; j < 4; ++j)
        if (t[j] <= velocity)
            ++n;
    return kAnswers[set][std::clamp(n, 1, 4) - 1];
}

// ---------------------------------------------------------------------------------------
// Type 3: wavetable tone

void VQVortaElement::recomputePitchA()
{
    // Coarse and fine tuning are stored apart and summed here, so a change of either keeps the
    // other. A sum of 12 gives the ratio 2.
    pitchRatioA = std::exp((pitchACoarse + pitchAFine) * kSemitoneLog);
    ++changeCount;
}

void VQVortaElement::recomputePitchB()
{
    pitchRatioB = std::exp((pitchBCoarse + pitchBFine) * kSemitoneLog);
    ++changeCount;
}

void VQVortaElement::applyWavetable(int32_t id, float v)
{
    switch (id) {
    // Only the bank byte changes; the wave set chosen earlier stays in the reference.
    case WavetableId::Bank: setToneItem(BankKind::Wavetable, withBank(toneItemRef, choice(v, 128.9f, 128))); break;
    case WavetableId::WaveSet:
        setToneItem(BankKind::Wavetable, (toneItemRef & ~0xFF) | choice(v, 128.9f, 128));
        liveValues[Live::ContentChanged] = 1.0f;
        break;
    case WavetableId::Sync:
        sync = flag(v) ? 1 : 0;
        ++changeCount;
        break;
    case WavetableId::PitchACoarse:
        // Whole semitones from -24 to 24, with 0.5 at zero.
        pitchACoarse = std::floor(48.0f * v + 0.5f) - 24.0f;
        recomputePitchA();
        break;
    case WavetableId::PitchAFine:
        pitchAFine = bipolarSquare(v);
        recomputePitchA();
        break;
    case WavetableId::WaveMask:
        // The maximum 16383 fits the 16-bit member; v = 0.5 gives 4095 after truncation.
        waveMask = static_cast<int16_t>(16383.0f * v * v);
        ++changeCount;
        break;
    case WavetableId::ShapeMode: shapeMode = choice(v, 7.9f, 7); break;
    case WavetableId::Mix:
        // The tiny offset keeps the value from being exactly zero.
        mix = v + 0.00000001f;
        ++changeCount;
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------
// Type 4: two sets of eight FM values

void VQVortaElement::applyFM(int32_t id, float v)
{
    // Two runs of eight consecutive ids share one layout: the remainder gives the field and the
    // run gives the set. Id 25 is field 0 of fmSetB.
    if (id >= FmId::Operator1First && id <= FmId::Operator2Last) {
        const int32_t i = (id - FmId::Operator1First) % 8;
        float* set = id <= FmId::Operator1Last ? fmSetA : fmSetB;
        float x = 0.0f;
        switch (i) {
        // Ratios come in steps of 0.5. The lower half runs evenly from 0 to 6, the upper half
        // grows exponentially from there to 32.
        case FmField::Ratio: x = 0.5f * std::floor(v > 0.5f ? std::exp(3.378f * v + 0.796f) : 24.0f * v); break;
        case FmField::Detune: x = v * v / 2.0f; break;
        // The one field whose conversion differs by operator: 0..3 rising for operator 1, 1..0
        // falling for operator 2.
        case FmField::MixOrKeyFollow: x = id == FmId::Operator1Mix ? 3.0f * v : 1.0f - v; break;
        case FmField::AmountOrLevel: x = 3.0f * v * v; break;
        case FmField::Velocity: x = v; break;
        case FmField::ScalingBelow: x = 3.0f - 4.0f * v; break;
        case FmField::BreakKey: x = 127.9f * v; break;
        // A curve from -2 to 2 that rises fastest at the bottom; v = 0.5 already gives 1.
        case FmField::ScalingAbove: x = (2.0f - v) * v * 4.0f - 2.0f; break;
        default: break;
        }
        set[i] = x;
        return;
    }
    switch (id) {
    case FmId::Operator2Smoothing: operator2Smoothing = smooth(timeCurve(v)); break;
    case FmId::Operator2LevelStart: operator2LevelStart = 2.0f * v; break;
    // The fourth power cannot be negative, so -1 is free to act as a marker.
    case FmId::FixedFrequency: fixedFrequency = v > 0.05f ? 100.0f * v * v * v * v : -1.0f; break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------
// Type 5: analogue-style tone

void VQVortaElement::applyAnalog(int32_t id, float v)
{
    switch (id) {
    case AnalogId::LadderFilter: ladderFilter = flag(v) ? 1 : 0; break;
    case AnalogId::OscSign: analogSign = v > 0.5f ? -1.0f : 1.0f; break;
    case AnalogId::Osc2Mode: osc2Mode = choice(v, 7.9f, 7); break;
    // Equals 1 - sampleTime * exp(3 + 7v): at 44100 Hz about 0.9995 for v = 0 and 0.5 for v = 1.
    // It has to be recomputed when the sample rate changes.
    case AnalogId::Leak: leak = 1.0f - std::exp(std::log(sampleTime) + 3.0f + 7.0f * v); break;
    case AnalogId::Osc2Level:
        // The sign is folded into the level as it stands now, so the OscSign id has to be applied
        // before this one.
        osc2Level = (v * v + 0.00000001f) * analogSign;
        ++changeCount;
        break;
    case WavetableId::PitchACoarse:
    // These ids mean the same in both tone types, so the wavetable code sets the shared members
    // and raises changeCount.
    case WavetableId::PitchAFine: applyWavetable(id, v); break;
    case AnalogId::ShapeAmount: shapeAmount = 0.1f * v + 0.001f; break;
    case AnalogId::PitchBCoarse:
        pitchBCoarse = std::floor(48.0f * v + 0.5f) - 24.0f;
        recomputePitchB();
        break;
    case AnalogId::PitchBFine:
        pitchBFine = bipolarSquare(v);
        recomputePitchB();
        break;
    case AnalogId::Osc3Mode: osc3Mode = choice(v, 7.9f, 7); break;
    case WavetableId::ShapeMode:
    case WavetableId::Mix: applyWavetable(id, v); break;
    case AnalogId::SubOffset:
        // The factor is -3 dB as a gain, so the value stays at about 0.708 or below.
        subOffset = 0.707945824f * v * v + 0.00000001f;
        ++changeCount;
        break;
    case AnalogId::NoiseLevel:
        noiseLevel = v * v;
        ++changeCount;
        break;
    case AnalogId::CutoffModulation:
        cutoffModulation = 0.68f * v * v;
        ++changeCount;
        break;
    case AnalogId::Osc3Level:
        osc3Level = v + 0.00000001f;
        ++changeCount;
        break;
    case AnalogId::Wave:
        // The reference is built from the item alone, so bank and alternative flag become 0,
        // whereas the wavetable part keeps its bank.
        setToneItem(BankKind::Wavetable, choice(v, 128.9f, 128));
        liveValues[Live::ContentChanged] = 1.0f;
        break;
    case AnalogId::Drive:
        drive = v / 2.0f;
        ++changeCount;
        break;
    case AnalogId::WaveMask:
        waveMask = static_cast<int16_t>(16383.0f * v * v);
        ++changeCount;
        break;
    default: break; // 37..48 have no effect
    }
}
