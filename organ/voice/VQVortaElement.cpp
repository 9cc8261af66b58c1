// An engine part: construction, rate, the parameter dispatch (storage, knob inputs,
// controller scaling, type remapping, item references), the effect and drawbar ids, the
// note test and destruction. The shared ids and those of types 2..5 are in
// VQVortaElementParams.cpp, the modulation slots in VQVortaElementSlots.cpp.
#include "organ/voice/VQVortaElement.h"

#include "framework/UiThread.h"
#include "organ/voice/VQVorta.h" // the engine that owns this part: one state, see tools/check-layers
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/bank/VortaContent.h"
#include "organ/voice/VortaCurves.h"
#include "organ/voice/VortaEffects.h"
#include "organ/voice/VortaModes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vorta;

namespace {

// Both ends of a range are inclusive: the entry 25, 26 sets two ids, and an entry with first equal
// to last sets one.
struct Default {
    int32_t first;
    int32_t last;
    float value;
};
// Construction defaults; every other value is 0.
constexpr Default kDefaults[] = {
    {PartId::Muted, PartId::Muted, 1.0f},
    {PartId::ControllerScaling, PartId::AlternativeGlide, 1.0f},
    {PartId::KnobModeA, PartId::KnobModeB, 0.67f},
    {PartId::KnobTargetRange0, PartId::KnobTargetRange0, 0.5f},
    {PartId::KnobTargetRange1, PartId::KnobTargetRange1, 0.5f},
    {PartId::KnobTargetRange2, PartId::KnobTargetRange2, 0.5f},
    {PartId::KnobTargetRange3, PartId::KnobInputB, 0.5f},
    // Ids of the part types, by number: what they mean depends on the type.
    {19, 19, 1.0f},
    {25, 26, 0.5f},
    {27, 27, 1.0f},
    {29, 29, 1.0f},
    {33, 33, 0.5f},
    {34, 34, 1.0f},
    {PartId::KeyZoneHigh, PartId::KeyZoneHigh, 1.0f},
    {PartId::VelocityZoneHigh, PartId::VelocityZoneHigh, 1.0f},
    {PartId::VoiceLimit, PartId::VoiceLimit, 1.0f},
    {PartId::UnisonDetune, PartId::UnisonSpread, 0.5f},
    {PartId::DelayVelocity, PartId::DelayVelocity, 0.5f},
    {PartId::StartVelocity, PartId::StartVelocity, 0.5f},
    {PartId::Octave, PartId::KeyTracking, 0.5f},
    {PartId::BendOn, PartId::BendOn, 1.0f},
    {PartId::GlideRate, PartId::GlideRate, 0.25f},
    {PartId::GlideVelocity, PartId::ReleasePitchOffset, 0.5f},
    {PartId::Legato, PartId::MonoReleaseRetrigger, 1.0f},
    {PartId::LfoShape, PartId::LfoShape, 0.16f},
    {PartId::LfoSync, PartId::LfoSync, 0.5f},
    {PartId::LfoRate, PartId::LfoRate, 0.75f},
    {PartId::EnvLevel1, PartId::EnvLevel1, 0.5f},
    {PartId::EnvLevel2, PartId::EnvLevel2, 0.5f},
    {PartId::EnvTime2, PartId::EnvTime2, 0.25f},
    {PartId::EnvLevel3, PartId::EnvLevel3, 1.0f},
    {PartId::EnvTime3, PartId::EnvLevel5, 0.5f},
    {PartId::WaveKeyFollow, PartId::WaveVelocity, 0.5f},
    {PartId::FilterType, PartId::FilterType, 0.16f},
    {PartId::Resonance, PartId::Resonance, 0.12f},
    {PartId::ResonanceVelocity, PartId::ResonanceVelocity, 0.5f},
    {PartId::Cutoff, PartId::Cutoff, 1.0f},
    {PartId::CutoffKeyFollow, PartId::CutoffVelocity, 0.5f},
    {PartId::FilterEnvAmount, PartId::FilterEnvAmount, 0.5f},
    {PartId::FilterDecay, PartId::FilterDecay, 0.5f},
    {PartId::FilterSustain, PartId::FilterSustain, 0.25f},
    {PartId::FilterSustainSlope, PartId::FilterRelease, 0.5f},
    {PartId::FilterPeakVelocity, PartId::FilterDecayKey, 0.5f},
    {PartId::AmpDecay, PartId::AmpDecay, 0.5f},
    {PartId::AmpSustain, PartId::AmpSustain, 1.0f},
    {PartId::AmpSustainSlope, PartId::AmpSustainSlope, 0.5f},
    {PartId::AmpRelease, PartId::AmpRelease, 0.1f},
    {PartId::AmpPeakVelocity, PartId::AmpPeakVelocity, 0.875f},
    {PartId::AmpAttackVelocity, PartId::AmpDecayKey, 0.5f},
    {PartId::AmpReleaseKey, PartId::AmpReleaseKey, 0.5f},
    {PartId::VelocityOn, PartId::VelocityOn, 1.0f},
    {PartId::Level, PartId::PanKeyFollow, 0.5f},
    {PartId::PanAlternate, PartId::Priority, 0.5f},
    {PartId::Flag147, PartId::Flag147, 1.0f},
    {PartId::Flag149, PartId::Flag149, 1.0f},
};

// The footage slot of drawbars 1..9 (16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1').
constexpr int32_t kDrawbarSlot[9] = {Footage::F16, Footage::F5_1_3, Footage::F8,     Footage::F4, Footage::F2_2_3,
                                     Footage::F2,  Footage::F1_3_5, Footage::F1_1_3, Footage::F1};

// Parameter i of an insert effect is kept in params[InsertParam0 + i], where it stays when there
// is no effect to receive it.
constexpr int32_t kEffectParameterId = EffectPartId::InsertParam0; // effect parameters 0..11

} // namespace

// The engine and the content store may be null, and the code that uses them checks for it.
// liveValues is dereferenced without a check, so it has to point at the engine's block for as long
// as the part exists.
VQVortaElement::VQVortaElement(IVortaContent* content_, VQVorta* engine_, float* liveValues_,
                               int32_t engineOutputPairs_)
    : engineOutputPairs(engineOutputPairs_), liveValues(liveValues_), engine(engine_), content(content_)
{
    // These are plain stores with nothing applied yet. The fields derived from them follow when
    // setSampleRate, at the end, sends every stored value through setParameter.
    for (const Default& d : kDefaults)
        for (int32_t id = d.first; id <= d.last; ++id)
            params[id] = d.value;
    for (int32_t k = 0; k < kModSlotCount; ++k) {
        params[modSlotId(k, ModSlotField::Shape)] = 0.5f;
        params[modSlotId(k, ModSlotField::Amount)] = 0.5f;
    }
    // A starting rate, so that the derived fields hold usable values before the engine gives the
    // real one. This call is also what applies the defaults written above.
    setSampleRate(44100.0f);
}

VQVortaElement::~VQVortaElement()
{
    // Effects and items go out through the queues; the destructor runs off the audio thread,
    // so an effect is dropped at once rather than requested.
    m_requestedEffect.store(-1, std::memory_order_relaxed);
    // An offer that the audio thread did not take still belongs to this part. It goes to the
    // dispose queue, or is destroyed here when there is no content store or the queue refuses it.
    if (organ::FX* offered = m_offeredEffect.exchange(nullptr, std::memory_order_acq_rel))
        if (!content || !content->dispose(nullptr, offered))
            effects::destroy(offered);
    // 1.0 selects none (128): the part gives back the effect, map, wave set or wave it holds.
    setParameter(EffectPartId::InsertType, 1.0f);
    setParameter(AnalogId::Wave, 1.0f);
    // What remains after the writes above: an effect still installed, or one that a full dispose
    // queue had left parked. It is the last chance to give either away, so a second refusal ends
    // in destroy.
    for (organ::FX* effect : {insertEffect, m_retired})
        if (effect && (!content || !content->dispose(nullptr, effect)))
            effects::destroy(effect);
    insertEffect = nullptr;
    m_retired = nullptr;
}

// Everything derived from the rate is recomputed here. The stored parameter values do not change,
// since each is written back as it was read.
void VQVortaElement::setSampleRate(float rate)
{
    // Written as a negated comparison so that NaN falls back to 44100 too, along with zero,
    // negative rates and rates below 1.
    if (!(rate >= 1.0f))
        rate = 44100.0f;
    sampleRate = rate;
    sampleTime = 1.0f / rate;
    blockTime = 32.0f / rate;
    blockRate = rate / 32.0f;
    // The natural logarithm of middle C in cycles per sample, about -5.127 at 44100. In this form
    // pitch offsets, which are logarithms as well (see updateTranspose), can be added to it.
    middleCLog = std::log(261.62558f / rate);
    // Some parameters turn into per-sample factors or sample counts, such as the percussion decay
    // and the click length, so all of them are applied again once the new times are in place. This
    // has to come after the assignments above.
    for (int32_t id = 0; id < kElementParameterCount; ++id)
        setParameter(id, params[id]);
    // An insert effect holds its own rate-dependent state and is initialised anew, with the tempo
    // given first, as in configureEffect.
    if (insertEffect) {
        effects::setTempo(insertEffect, liveValues[Live::Tempo], liveValues[Live::QuarterNotesPerSample]);
        effects::init(insertEffect, rate);
    }
}

// The entry for every parameter write. It stores the plain value, adds the share of any knob aimed
// at this id, and lets apply turn the result into the fields that voices read.
void VQVortaElement::setParameter(int32_t id, float value)
{
    if (id < 0)
        return;
    // Ids past the end are folded into 0..31 instead of being refused. An id of 1000, for example,
    // becomes 1015 % 32 = 23. Negative ids were dropped above, so the remainder cannot be
    // negative.
    if (id >= kElementParameterCount)
        id = (id + 15) % 32;
    // The value is stored before the knob share is added. Reapplying a target starts from this
    // plain value, so knob movements do not add up from one call to the next.
    params[id] = value;
    // The mask is passed negated, which is how controlledValue tells a set of knob targets from a
    // live value index.
    if (knobTargetBits[id])
        value = controlledValue(-static_cast<int32_t>(knobTargetBits[id]), value);
    apply(id, value);
}

// Sorts an id into one of three groups: modulation slots, ids whose meaning depends on the part
// type, and ids shared by the types. A type id is read by the current type's handler, so the same
// number can be an effect type in one part and a bank in another.
void VQVortaElement::apply(int32_t id, float value)
{
    if (id >= kFirstModSlotId) {
        applyModSlot(id, value);
        return;
    }
    if (id >= PartId::FirstTypeId && id <= PartId::LastTypeId) {
        switch (partType) {
        case PartType::Effect: applyEffectPart(id, value); break;
        case PartType::Drawbar: applyDrawbarPart(id, value); break;
        case PartType::SampleMap: applySampleMap(id, value); break;
        case PartType::Wavetable: applyWavetable(id, value); break;
        case PartType::FM: applyFM(id, value); break;
        case PartType::Analog: applyAnalog(id, value); break;
        default: break; // types 6..15 give these ids no meaning
        }
        return;
    }
    applyCommon(id, value);
}

// ---------------------------------------------------------------------------------------
// Knobs and controller scaling

float VQVortaElement::controlledValue(int32_t index, float value) const
{
    // A negative index is a negated mask of knob targets: bits 0 and 1 take knob A, bits 2 and 3
    // knob B. Each range 0..1 becomes a depth of -1..1, so 0.5 has no effect. With value 0.6,
    // range 0.75 and knob 0.5 the result is 0.6 + 0.5 * 0.5 = 0.85.
    if (index < 0) {
        const int32_t bits = -index;
        float v = value;
        if (bits & 1)
            v += (2.0f * params[PartId::KnobTargetRange0] - 1.0f) * knobValueA;
        if (bits & 2)
            v += (2.0f * params[PartId::KnobTargetRange1] - 1.0f) * knobValueA;
        if (bits & 4)
            v += (2.0f * params[PartId::KnobTargetRange2] - 1.0f) * knobValueB;
        if (bits & 8)
            v += (2.0f * params[PartId::KnobTargetRange3] - 1.0f) * knobValueB;
        // The sum is limited to 0..1, and a NaN fails the comparison and becomes 0.
        return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
    }
    if (!controllerScaling || index >= Live::KnobOffsets)
        return value;
    // The offset moves the value first, then the live value b pulls the result towards 1 by its
    // square. With value 0.4, offset 0.1 and b 0.5 this gives 0.75 * 0.5 + 0.25 = 0.625. A
    // negative b pulls towards 0 instead, because the second term is dropped.
    const float a = std::clamp(value + liveValues[Live::KnobOffsets + index], 0.0f, 1.0f);
    const float b = liveValues[index];
    return (1.0f - b * b) * a + (b > 0.0f ? b * b : 0.0f);
}

void VQVortaElement::reapplyTargets(int32_t first, int32_t last)
{
    // Writes each target's stored value again so that the current knob position takes effect. Two
    // targets on the same id do no harm: each pass starts from the plain value and adds both
    // shares once.
    for (int32_t t = first; t <= last; ++t)
        setParameter(knobTargetIds[t], params[knobTargetIds[t]]);
}

// Turns an input value into the knob's offset and reapplies the two targets that belong to it, 0
// and 1 for input A, 2 and 3 for input B.
void VQVortaElement::setKnobInput(bool inputA, float value)
{
    const int32_t mode = inputA ? knobModeA : knobModeB;
    float& knob = inputA ? knobValueA : knobValueB;
    // An input of 0.25 gives 0.25, -0.75, -0.25 or 0 in the four modes. Any other mode leaves the
    // knob where it was, yet its targets are still reapplied below.
    switch (mode) {
    case KnobInputMode::Unipolar: knob = value; break;
    case KnobInputMode::Negative: knob = value - 1.0f; break;
    case KnobInputMode::Centred: knob = value - 0.5f; break;
    case KnobInputMode::Switch: knob = value > 0.5f ? 1.0f : 0.0f; break;
    default: break;
    }
    if (inputA)
        reapplyTargets(0, 1);
    else
        reapplyTargets(2, 3);
}

void VQVortaElement::setKnobTarget(int32_t target, float value)
{
    const int32_t inputId = target < 2 ? PartId::KnobInputA : PartId::KnobInputB;
    // The bit is cleared while knobTargetIds still names the old id, and the input is then written
    // again, so that reapplying the targets gives the old parameter back its value without this
    // target's share.
    knobTargetBits[knobTargetIds[target]] &= static_cast<uint8_t>(~(1u << target));
    setParameter(inputId, params[inputId]);
    // Targets run from 16 to 251, which keeps ids 0..15 out of a knob's reach. The new bit must be
    // set before the input is written once more, or the new target would be applied without its
    // share.
    knobTargetIds[target] = 16 + choice(value, 235.9f, 235);
    knobTargetBits[knobTargetIds[target]] |= static_cast<uint8_t>(1u << target);
    setParameter(inputId, params[inputId]);
}

// A level of zero, below zero or NaN counts as silent, just as muting does. noteGain refuses every
// note while this is set.
void VQVortaElement::updateSilent() { silent = (muted || !(level > 0.0f)) ? 1 : 0; }

void VQVortaElement::updateTranspose()
{
    ++changeCount;
    // The factor is ln 2 / 12, so the sum is in semitones and the result is the logarithm of a
    // frequency ratio. An octave of 12 gives 0.693, which is ln 2 and doubles the frequency.
    transpose = (octave + static_cast<float>(semitone) + fineTune) * 0.0577622652f;
}

// ---------------------------------------------------------------------------------------
// Items

const void* VQVortaElement::swapItem(int32_t kind, int32_t newRef, int32_t oldRef)
{
    const void* acquired = nullptr;
    if (namesItem(newRef) && content)
        acquired = content->acquire(kind, bankOf(newRef), itemOf(newRef), alternativeOf(newRef) != 0);
    // The old item is not freed here, since voices may still be playing it. Its code goes to the
    // engine with the kind placed above bit 23, and the engine passes it on when no sounding voice
    // carries it.
    if (namesItem(oldRef) && engine)
        engine->queueRelease(oldRef + kind * (1 << 24));
    return acquired;
}

void VQVortaElement::setToneItem(int32_t kind, int32_t ref)
{
    // An unchanged reference ends here, so replaying all parameters, as setSampleRate does,
    // neither acquires nor releases the item again.
    if (ref == toneItemRef)
        return;
    const int32_t old = toneItemRef;
    toneItemRef = ref;
    toneItem = swapItem(kind, ref, old);
}

void VQVortaElement::setMainItem(int32_t ref)
{
    if (ref == mainItemRef)
        return;
    const int32_t old = mainItemRef;
    mainItemRef = ref;
    // The release code of the old item is built with the current sampleKind. The old item must
    // therefore be dropped before sampleKind changes, or it would be released under the wrong
    // kind.
    mainItem = swapItem(sampleKind, ref, old);
}

const void* VQVortaElement::toneData() const { return toneItem && content ? content->itemData(toneItem) : nullptr; }

const void* VQVortaElement::drawbarTables(int32_t* size) const
{
    *size = 0;
    return toneItem && content ? content->drawbarTables(toneItem, size) : nullptr;
}
const void* VQVortaElement::mainData() const { return mainItem && content ? content->itemData(mainItem) : nullptr; }

// ---------------------------------------------------------------------------------------
// Part type and the part's own state ids

void VQVortaElement::setPartType(float value)
{
    // These three are reset by every write of the type, including one that names the type already
    // set.
    variationMode = 0;
    legatoAmpAttack = 0.0f;
    legatoFilterAttack = 0.0f;
    const int32_t type = choice(value, 15.9f, 15);
    if (type == partType)
        return;
    // This must run while partType still names the old type, because that type's handler knows
    // what to give back. It also leaves 1.0 stored under this id, so the new type starts with
    // nothing selected there.
    if (partType == PartType::Effect || partType == PartType::SampleMap || partType == PartType::Wavetable)
        setParameter(EffectPartId::InsertType, 1.0f); // none: also the map or wave set
    partType = type;
    // The stored values have so far been read as the old type's parameters. Applying them again
    // fills the new type's fields from the same numbers.
    for (int32_t id = PartId::FirstTypeId; id <= PartId::LastTypeId; ++id)
        setParameter(id, params[id]);
}

// ---------------------------------------------------------------------------------------
// Effect part, type 0

void VQVortaElement::configureEffect(organ::FX* effect)
{
    // The effect keeps a link into the engine's live values, which must outlive it. The twelve
    // parameters are sent after init, from the stored values, so the effect starts with the
    // settings the part already has.
    effects::setTempo(effect, liveValues[Live::Tempo], liveValues[Live::QuarterNotesPerSample]);
    effects::setControlLink(effect, &liveValues[Live::TopKeyPitch]);
    effects::init(effect, sampleRate);
    for (int32_t i = 0; i < effects::kParameterCount; ++i)
        effects::setParameter(effect, i, params[kEffectParameterId + i]);
}

void VQVortaElement::retire(organ::FX* effect)
{
    if (!effect)
        return;
    // Never freed here, where the audio thread may run: a full dispose queue keeps the
    // effect parked until a later retirement finds room.
    if (m_retired && content && content->dispose(nullptr, m_retired))
        m_retired = nullptr;
    if (content && content->dispose(nullptr, effect))
        return;
    if (!m_retired)
        m_retired = effect;
}

void VQVortaElement::installEffect(int32_t type, organ::FX* effect)
{
    // The new effect and its type are in place before the old one is retired. Either may be null:
    // a null new effect means none, and retire ignores a null old one.
    organ::FX* old = insertEffect;
    insertEffect = effect;
    insertEffectType = type;
    retire(old);
}

// Chooses how to reach the wanted type: nothing to do, drop at once, build at once on the UI
// thread, or leave a request for the idle path. In the last case the current effect stays until
// installOfferedEffect replaces it.
void VQVortaElement::setInsertEffectType(int32_t type)
{
    // Returning to the installed type must also cancel a waiting request, or an effect built for
    // it would later replace the one wanted now.
    if (type == insertEffectType) {
        m_requestedEffect.store(-1, std::memory_order_release);
        return;
    }
    if (type >= kNoEffect) {
        // Dropping needs nothing built.
        m_requestedEffect.store(-1, std::memory_order_release);
        installEffect(kNoEffect, nullptr);
        return;
    }
    // Building may not happen on this thread, so just the type is noted. A later request
    // overwrites an earlier one that is still waiting.
    if (!vesk::isUiThread()) {
        m_requestedEffect.store(type, std::memory_order_release);
        return;
    }
    m_requestedEffect.store(-1, std::memory_order_release);
    organ::FX* effect = effects::create(type);
    if (effect)
        configureEffect(effect);
    // The type is recorded even when create gave no effect, so the same type written again is not
    // built a second time.
    installEffect(type, effect);
}

void VQVortaElement::offerEffect(int32_t type, organ::FX* effect)
{
    // The hand-over holds one offer, and a type of 0 or more marks it as full. This side is off
    // the audio thread, so the surplus effect can be destroyed directly.
    if (m_offeredType.load(std::memory_order_acquire) >= 0) {
        // The previous offer was not taken yet.
        effects::destroy(effect);
        return;
    }
    // Only what needs no value the audio thread writes; the tempo and the part's values
    // follow when the audio thread installs it.
    if (effect) {
        effects::setControlLink(effect, &liveValues[Live::TopKeyPitch]);
        effects::init(effect, sampleRate);
    }
    // The pointer is stored first and the type last with release order. An audio thread that reads
    // the type with acquire order therefore sees the matching pointer, which may be null for a
    // type that could not be built.
    m_offeredEffect.store(effect, std::memory_order_relaxed);
    m_offeredType.store(type, std::memory_order_release);
    if (engine)
        engine->noteEffectOffered();
}

void VQVortaElement::installOfferedEffect()
{
    const int32_t type = m_offeredType.load(std::memory_order_acquire);
    if (type < 0)
        return;
    // The pointer is taken before the type is set back to -1. In the other order the idle path
    // could see a free slot and store a new effect, which this exchange would then take for the
    // old one.
    organ::FX* effect = m_offeredEffect.exchange(nullptr, std::memory_order_relaxed);
    m_offeredType.store(-1, std::memory_order_release);
    int32_t wanted = type;
    // The exchange succeeds, and clears the request, when the request still names the offered
    // type. If type 5 was built but 7 is wanted by now, the effect for 5 is retired and the
    // request for 7 stays. A part that is no longer an effect part leaves the request untouched.
    if (partType != PartType::Effect
        || !m_requestedEffect.compare_exchange_strong(wanted, -1, std::memory_order_acq_rel)) {
        // Built for a request that has changed since.
        retire(effect);
        return;
    }
    if (effect) {
        // The part's values may have moved while it was built.
        effects::setTempo(effect, liveValues[Live::Tempo], liveValues[Live::QuarterNotesPerSample]);
        for (int32_t i = 0; i < effects::kParameterCount; ++i)
            effects::setParameter(effect, i, params[kEffectParameterId + i]);
    }
    installEffect(type, effect);
}

void VQVortaElement::applyEffectPart(int32_t id, float value)
{
    switch (id) {
    case EffectPartId::InsertType: setInsertEffectType(choice(value, 128.9f, 128)); break;
    case EffectPartId::OutputSelect:
        // Both fields come from the same value at different scales, so one write sets the two
        // together. The pair is limited to the output pairs the engine has.
        outputSelect = choice(value, 15.9f, 15);
        outputPair = std::min(choice(value, 32.9f, 32), engineOutputPairs);
        break;
    case EffectPartId::Send1:
    case EffectPartId::Send2:
    case EffectPartId::Send3:
    // A square curve with unity in the middle: 0.5 gives 1, and 1.0 gives 4.
    case EffectPartId::Send4: sendLevel[id - EffectPartId::Send1] = 4.0f * value * value; break;
    default:
        // Without an effect the value is still kept in params, and it reaches the next effect when
        // that one is configured or installed.
        if (id >= kEffectParameterId && id < kEffectParameterId + effects::kParameterCount && insertEffect)
            effects::setParameter(insertEffect, id - kEffectParameterId, value);
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Drawbar part, type 1

void VQVortaElement::applyDrawbarPart(int32_t id, float value)
{
    switch (id) {
    // Bank and item arrive as separate writes, and each replaces its own half of the reference. A
    // write that changes the reference swaps the item at once, so choosing a new bank and a new
    // item can pass through a combination of the two.
    case DrawbarId::ToneBank: setToneItem(BankKind::Drawbar, withBank(toneItemRef, choice(value, 128.9f, 128))); break;
    case DrawbarId::ToneSet:
        setToneItem(BankKind::Drawbar, withItem(toneItemRef, choice(value, 128.9f, 128)));
        liveValues[Live::ContentChanged] = 1.0f;
        break;
    case DrawbarId::PercussionMode: percussionMode = choice(value, 3.9f, 3); break;
    case DrawbarId::PercussionOn: percussionOn = value > 0.5f ? 1 : 0; break;
    case DrawbarId::PercussionLevel: percussionLevel = value > 0.5f ? 12000.0f : 4000.0f; break;
    case DrawbarId::PercussionDecay:
        // The factor for one sample, about 0.9893 above the switch point and 0.9961 below it at
        // 44100. It depends on sampleTime and is refreshed when setSampleRate applies all
        // parameters again.
        percussionDecay = std::exp((value > 0.5f ? -473.428f : -174.164429f) * sampleTime);
        break;
    case DrawbarId::PercussionThird: percussionThird = value > 0.5f ? 1.0f : 0.0f; break;
    case DrawbarId::ClickLevel: clickLevel = 6.0f * value * value; break;
    // Between 0.03 and 0.16 ms, cut to whole samples: at 44100 a value of 0 gives 1 sample and a
    // value of 1 gives 7.
    case DrawbarId::ClickLength: clickLength = static_cast<int32_t>((0.00013f * value + 0.00003f) * sampleRate); break;
    case DrawbarId::ReleaseClickLevel: releaseClickLevel = value; break;
    default:
        if (id >= DrawbarId::Drawbar1 && id <= DrawbarId::Drawbar9) {
            const int32_t n = choice(value, 8.9f, 8);
            // Step 0 is fully off, while step 1 already gives 232 and step 8 gives 2248. The
            // constant 200 lifts the low steps, so the curve jumps between 0 and 1.
            drawbarWeight[kDrawbarSlot[id - DrawbarId::Drawbar1]] = n == 0 ? 0 : 32 * n * n + 200;
            ++changeCount;
        }
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Note test

int32_t VQVortaElement::noteGain(int32_t key, int32_t velocity, int32_t flags, bool fullVelocity, bool firstLayer)
{
    // The result is the note's gain, and 0 means that it does not play. A caller asks with
    // firstLayer set first and then without it for further layers, because currentSample and
    // currentZone carry the position from one call to the next.
    if (silent || partType == PartType::Effect)
        return 0;
    const int32_t g = keyTable[std::clamp(key, 0, 127)];
    if (g == 0)
        return 0;
    // Counted after the silence and key tests but before the trigger mode is looked at, so a
    // refused trigger still moves the odd and even modes on. Without that, a part refused once
    // would be refused for good.
    ++triggerCount;
    if (firstLayer) {
        currentZone = nullptr;
    } else {
        if (!currentSample || !currentZone)
            return 0;
        // The next layer starts after this zone, never past the list's terminating zone or
        // its loaded bytes.
        const uint8_t* list = static_cast<const uint8_t*>(mainData());
        int32_t range = 0;
        // The zone is raw bytes, so its first four are copied out instead of being read through an
        // int pointer that might be misaligned.
        std::memcpy(&range, currentZone, 4);
        // Two zone sizes are needed from here: the current zone and the whole of the next. Without
        // content the size counts as 0 and the layer is refused.
        if (!list || range >= kZoneTerminator
            || currentZone + 2 * kZoneSize > list + (content ? content->itemSize(mainItem) : 0))
            return 0;
        currentZone += kZoneSize;
    }
    bool plays = true;
    // A mode without a case here lets every note through.
    switch (triggerMode) {
    case TriggerMode::WheelUp: plays = (flags & NoteFlag::WheelAboveHalf) != 0; break;
    case TriggerMode::WheelDown: plays = (flags & NoteFlag::WheelAboveHalf) == 0; break;
    case TriggerMode::SustainUp: plays = (flags & NoteFlag::SustainDown) == 0; break;
    case TriggerMode::SustainDown: plays = (flags & NoteFlag::SustainDown) != 0; break;
    case TriggerMode::OddNote: plays = (flags & NoteFlag::OddNote) != 0; break;
    case TriggerMode::EvenNote: plays = (flags & NoteFlag::OddNote) == 0; break;
    case TriggerMode::OddTrigger: plays = (triggerCount & 1) != 0; break;
    case TriggerMode::EvenTrigger: plays = (triggerCount & 1) == 0; break;
    default: break;
    }
    if (!plays)
        return 0;
    velocity = std::clamp(velocity, 0, 127);
    // Drawbar, wavetable and analog parts have a single layer. A drawbar part needs its tone data,
    // while the other two go on without it. Types without a case leave currentSample as it was.
    switch (partType) {
    case PartType::Drawbar:
    case PartType::Wavetable:
    case PartType::Analog:
        if (!firstLayer)
            return 0;
        currentSample = toneData();
        if (partType == PartType::Drawbar && !currentSample)
            return 0;
        break;
    case PartType::SampleMap:
        if (!selectSampleZone(key, velocity, firstLayer))
            return 0;
        break;
    default: break;
    }
    // A whole-number product of key gain and velocity gain. A velocity entry of 0 also silences
    // the note, unless fullVelocity puts the full gain in its place.
    return g * (fullVelocity ? kZoneFull : velocityTable[velocity]);
}
