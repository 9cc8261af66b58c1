// The older engine's object: construction, destruction, the parameter write and its
// routing, prepare, the transport hook, names, tuning, snapshots, the release queue and the
// hand-over of work between the audio thread and the idle path.
#include "organ/voice/VQVorta.h"

#include "engine/core/base/ByteOrder.h"
#include "engine/core/base/ModuleTempo.h"
#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaPartIds.h"

#include "framework/UiThread.h"
#include "organ/voice/VortaEffects.h"
#include "organ/voice/bank/VortaContent.h"
#include "organ/voice/VortaCurves.h"
#include "organ/voice/VortaPhraseSeam.h"
#include "organ/voice/VQVortaPhrasePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vorta;

namespace {

using Vesk::Z6::ByteOrder::f32le;
using Vesk::Z6::ByteOrder::i32le;

// One value for the ids first to last, both ends included; a single global has first equal to
// last. The Transpose to Polyphony row gives 0.5 to every id in that range.
struct GlobalDefault {
    int32_t first;
    int32_t last;
    float value;
};
// Globals that start away from 0; stored without running their actions.
constexpr GlobalDefault kGlobalDefaults[] = {
    {Global::AlternativeMode, Global::AlternativeMode, 0.5f},
    {Global::GlideMode, Global::GlideMode, 0.4f},
    {Global::Knob1, Global::Knob2, 0.5f},
    {Global::PhraseStepLength, Global::PhraseStepLength, 0.8f},
    {Global::PhraseGateLength, Global::PhraseGateLength, 0.5f},
    {Global::PhraseTranspose, Global::PhraseTranspose, 0.5f},
    {Global::PhraseSplitKey, Global::PhraseSplitKey, 0.415f},
    {Global::PhraseStored30, Global::PhraseStored30, 1.0f},
    {Global::KeyZoneHigh, Global::KeyZoneHigh, 1.0f},
    {Global::VelocityZoneHigh, Global::VelocityZoneHigh, 1.0f},
    {Global::Transpose, Global::Polyphony, 0.5f},
    {Global::MasterGain, Global::MasterGain, 0.7071f},
    {Global::MasterPan, Global::MasterPan, 0.5f},
    {Global::OutputPairs, Global::OutputPairs, 0.05f},
    {Global::LfoRouting, Global::LfoRouting, 0.18f},
    {Global::BendUpRange, Global::BendDownRange, 0.15f},
    {Global::TuningAItem, Global::TuningAItem, 1.0f},
    {Global::TuningAOffset, Global::TuningAOffset, 0.5f},
    {Global::TuningBItem, Global::TuningBItem, 1.0f},
    {Global::TuningBOffset, Global::TuningBAmount, 0.5f},
    {Global::LfoAShape, Global::LfoAShape, 0.16f},
    {Global::LfoARate, Global::LfoARate, 0.67f},
    {Global::LfoBShape, Global::LfoBShape, 0.28f},
    {Global::LfoBRate, Global::LfoBRate, 1.0f},
    {Global::Knob3, Global::Knob3, 0.5f},
    {Global::Knob4, Global::Knob4, 0.5f},
    {Global::Knob5, Global::Knob5, 0.5f},
    {Global::Knob6, Global::Knob6, 0.5f},
    {Global::ControllerSlot0, Global::ControllerSlot9, 0.5f},
    {Global::GlideControl, Global::GlideControl, 0.5f},
    {Global::PatchEnd151, Global::PatchEnd151, 1.0f},
    {Global::FineTuneTrim, Global::PercussionGain, 0.5f},
    {Global::PhraseStepFirst, Global::PhraseStepLast, 0.5f},
};

// Bounded copy into a field of capacity bytes, always terminated.
void copyText(char* field, int32_t capacity, const char* text)
{
    // Without room for even the terminator nothing may be written, since field[n] below would
    // already be out of bounds.
    if (capacity <= 0)
        return;
    // n stops at capacity - 1 to leave a byte for the NUL: a text of 10 characters in a field of 8
    // is cut to 7. A null text leaves n at 0, so the field becomes empty.
    int32_t n = 0;
    if (text)
        while (n < capacity - 1 && text[n])
            ++n;
    // memcpy must not be given a null pointer even for 0 bytes, hence the empty literal.
    std::memcpy(field, text ? text : "", static_cast<size_t>(n));
    field[n] = '\0';
}

} // namespace

// The order matters: the tables, live values and voices come first, then the parts, which are
// handed liveValues, and only then the setParameter calls, which reach into parts[].
VQVorta::VQVorta(IVortaContent* store) : bankStore(store)
{
    // ownPhrasePlayer holds the ownership; the rest of the engine goes through the plain
    // phrasePlayer pointer and checks it for null.
    ownPhrasePlayer = std::make_unique<VQVortaPhrasePlayer>();
    phrasePlayer = ownPhrasePlayer.get();
    if (bankStore) {
        sharedGain = bankStore->sharedGain();
        sharedSemitoneOffset = bankStore->sharedSemitoneOffset();
    }
    // Same layout as a loaded tuning table: the count in entry 0, then the values as float bits.
    // All bits zero reads as 0.0, so the 12 pitch classes start without any offset.
    std::memset(ownTuning, 0, sizeof ownTuning);
    ownTuning[0] = 12;

    buildControllerMap(0);
    // The values go straight into globals, past applyGlobal; prepare() later runs the action of
    // each writable global on what is stored here.
    for (const GlobalDefault& d : kGlobalDefaults)
        for (int32_t id = d.first; id <= d.last; ++id)
            globals[id] = d.value;

    liveValues[Live::TempoFactor] = 1.0f;
    liveValues[Live::Tempo] = 120.0f;
    liveValues[Live::QuarterNotesPerSample] = static_cast<float>(quarterNotesPerSample);
    liveValues[Live::AlternativeMode] = 0.5f;
    liveValues[Live::Expression] = 1.0f;
    liveValues[Live::TopKeyPitch] = kTopKeyNone;
    liveValues[Live::VelocityBalance] = 0.375f;

    // The voices must exist before reseedRandomSources(), which writes a seed into each of them
    // and into its LFO.
    voices = std::make_unique<VQVortaVoice[]>(kVoiceCount);
    drawbarLanes = vorta::makeDrawbarLaneCache();
    // Each voice is listed exactly once, in index order. The first activeCount entries are the
    // sounding ones, and code that walks them finds the voice through this index.
    for (int32_t i = 0; i < kVoiceCount; ++i)
        activeVoices[i].voice = static_cast<int8_t>(i);
    reseedRandomSources();
    // The same length prepare() arrives at for a block size of 0.
    lfoBufferLength = 4;
    lfoBuffer = std::make_unique<float[]>(static_cast<size_t>(lfoBufferLength));

    for (int32_t p = 0; p < kAllPartCount; ++p) {
        parts[p] = std::make_unique<VQVortaElement>(bankStore, this, liveValues, availableOutputPairs);
        parts[p]->setSampleRate(sampleRate);
    }

    // Part numbers are 1-based here: 0 addresses the engine's globals and 1 is parts[0], which
    // therefore has to be built already.
    setParameter(0, Global::Level, 0.7071f);
    setParameter(1, PartId::Muted, 0.0f);
    setParameter(1, PartId::PartType, 0.35f);
    partCount = 1;
    hasParts = 1;
    refreshFlag = 1;
    // Writes the stored default back over itself so that its action runs, which the default loop
    // above left out.
    setParameter(0, Global::FineTune, globals[Global::FineTune]);
    engineSilent = 0;
    // Construction's own writes are not a "last written" value for controller learning.
    lastWritten = -1;
    learnArmed = 0;
}

VQVorta::~VQVorta()
{
    // The entries of parts are null from here on, so nothing further down may follow them.
    for (auto& p : parts)
        p.reset();
    // With no active voices forwardReleases() finds no code in use, so a full queue is the one
    // thing that can hold a code back.
    activeCount = 0;
    // Each round forwards as many codes as the queue takes and then empties it, until none is
    // pending. The body runs at least once because codes may still sit in releaseQueue when
    // pendingReleaseCount is already 0.
    do {
        forwardReleases();
        while (!releaseQueue.empty())
            processReleaseQueue();
    } while (pendingReleaseCount > 0);
    // The engine owns the blocks in its snapshot slots; an empty slot is null, which delete[]
    // accepts.
    for (int32_t i = 0; i < kSnapshotCount; ++i) {
        delete[] snapshotSlots[i];
        snapshotSlots[i] = nullptr;
    }
    // Takes a phrase that the idle path loaded but that was not yet installed; null when there is
    // none.
    delete[] m_phraseReady.exchange(nullptr);
}

// ---------------------------------------------------------------------------------------
// Parameters

void VQVorta::setParameter(int32_t partNumber, int32_t id, float value)
{
    voicesTouched();
    learnArmed = 0;
    // Part and id in one number: part 1, id 5 gives 261. It is set ahead of the range checks, so a
    // refused write is remembered too.
    lastWritten = partNumber * 256 + id;
    if (!(value >= 0.0f))
        value = 0.0f; // also a value that is not a number
    else if (value > 1.0f)
        value = 1.0f;
    if (partNumber >= 1) {
        if (partNumber > kAllPartCount || id < 0)
            return;
        // A part write ends here and does not touch globals; changeCounter moves just for writes
        // that passed the range checks.
        parts[partNumber - 1]->setParameter(id, value);
        ++changeCounter;
        return;
    }
    if (partNumber < 0 || id < 0 || id >= kWritableGlobals)
        return;
    // Stored before applyGlobal(), so an action that reads globals already sees the new value.
    globals[id] = value;
    applyGlobal(id, value);
    ++changeCounter;
}

// Writes a part's parameter as setParameter() does, but leaves lastWritten and learnArmed alone,
// so controller learning does not take it for the last written control.
void VQVorta::writePartDirect(int32_t partNumber, int32_t id, float value)
{
    voicesTouched();
    VQVortaElement* p = part(partNumber);
    if (!p)
        return;
    // A value that is not a number has to be replaced before the clamp, because std::clamp would
    // hand it through unchanged.
    p->setParameter(id, std::clamp(value == value ? value : 0.0f, 0.0f, 1.0f));
    ++changeCounter;
}

void VQVorta::prepare(float rate, int32_t maxBlock)
{
    voicesTouched();
    // A rate below 1, infinite or not a number is ignored and the previous rate with its derived
    // times stays in force. The derived times must change together with sampleRate.
    if (rate >= 1.0f && std::isfinite(rate)) {
        sampleRate = rate;
        sampleTime = 1.0f / rate;
        blockTime = 32.0f * sampleTime;
        tenSampleTime = 10.0f * sampleTime;
    }
    std::memset(keyDetune, 0, sizeof keyDetune);
    // A prepared engine draws the same numbers whatever it played before.
    reseedRandomSources();
    // Puts the stored globals into effect, among them the defaults the constructor did not apply.
    // It comes after the rate is set, so an action that uses sampleRate gets the new one.
    for (int32_t id = 0; id < kWritableGlobals; ++id)
        applyGlobal(id, globals[id]);
    for (auto& p : parts)
        p->setSampleRate(sampleRate);
    // The knob values are applied once more after the other globals and the parts' sample rate, so
    // whatever they drive is set last.
    for (const KnobGlobalIds& knob : kKnobGlobals)
        applyGlobal(knob.value, globals[knob.value]);

    // A sixteenth of the block plus 4 spare entries: 512 samples give 32 + 4 = 36. A negative
    // block size counts as 0 and gives 4.
    lfoBufferLength = (std::max(maxBlock, 0) >> 4) + 4;
    lfoBuffer = std::make_unique<float[]>(static_cast<size_t>(lfoBufferLength));

    // Held keys and sounding voices are dropped without a release phase; the list of voices goes
    // back to index order below.
    heldCount = 0;
    activeCount = 0;
    if (bankStore) {
        // The store's buffer pointers are cached here, so they are only as current as the last
        // prepare().
        for (int32_t i = 0; i < kMixBufferCount; ++i)
            mixBuffers[i] = bankStore->mixBuffer(i);
        mixBufferFlags = bankStore->bufferFlags();
        mixFlags = bankStore->furtherFlags();
    }
    for (int32_t i = 0; i < kVoiceCount; ++i)
        activeVoices[i].voice = static_cast<int8_t>(i);
    if (phrasePlayer)
        phrasePlayer->prepare(sampleRate);
}

void VQVorta::reseedRandomSources()
{
    // One fixed seed per generator: the engine's, each global LFO's, each voice's and its LFO's.
    uint32_t n = 0;
    // The numbering is part of the sound: the engine takes 0, L global LFOs take 1 to L, and voice
    // i takes L + 1 + 2i with its LFO on the next number. A generator added in the middle shifts
    // all the seeds after it.
    random.seed(Vesk::Z6::Random15::seedFor(n++));
    for (VortaLfo& lfo : globalLfo)
        lfo.random.seed(Vesk::Z6::Random15::seedFor(n++));
    for (int32_t i = 0; i < kVoiceCount; ++i) {
        voices[i].random.seed(Vesk::Z6::Random15::seedFor(n++));
        voices[i].lfo.random.seed(Vesk::Z6::Random15::seedFor(n++));
    }
}

void VQVorta::transportChanged(double newTempo, double newQuarterNotesPerSample, double position, double barStart,
                               uint32_t flags)
{
    // A host that reports no tempo (0, negative or not a number) keeps the last one. One
    // beyond the range the engine's modules hold (a broken process context) is held at its
    // end: at a million beats a minute the phrase player would step thousands of times a block.
    if (newTempo > 0.0 && std::isfinite(newTempo)) {
        // The host's quarter notes per sample are used only when the tempo was not clamped, since
        // otherwise the two would disagree. The fallback derives them: 120 at 48000 Hz is 120 /
        // 2880000, about 0.0000417.
        tempo = Vesk::Z6::clampTempo(newTempo);
        quarterNotesPerSample = tempo == newTempo && newQuarterNotesPerSample > 0.0
                                        && std::isfinite(newQuarterNotesPerSample)
                                    ? newQuarterNotesPerSample
                                    : tempo / (60.0 * sampleRate);
    }
    // Relative to 120 beats a minute: 1 at 120, 0.5 at 240. The division is defined because tempo
    // only takes values above 0 here.
    liveValues[Live::TempoFactor] = static_cast<float>(120.0 / tempo);
    liveValues[Live::Tempo] = static_cast<float>(tempo);
    liveValues[Live::QuarterNotesPerSample] = static_cast<float>(quarterNotesPerSample);

    for (auto& p : parts)
        if (p->partType == PartType::Effect && p->insertEffect)
            effects::setTempo(p->insertEffect, static_cast<float>(tempo), static_cast<float>(quarterNotesPerSample));
    if (phrasePlayer)
        phrasePlayer->transport(tempo, position, flags);

    for (int32_t i = 0; i < 2; ++i) {
        // Modes up to 2 do not follow the tempo and keep their increment; 3 follows it in rate
        // only, and those above 3 can also be set to the bar position below.
        if (lfoSyncMode[i] <= 2)
            continue;
        lfoIncrement[i] = static_cast<float>(tempo) * lfoBlockFactor[i];
        if (lfoSyncMode[i] > 3 && (flags & (1u << 6))) {
            // Cycles since the start of the bar plus the start phase, where the factor 1.1111
            // makes a stored 0.9 come to almost one full cycle.
            double phase = (position - barStart) * lfoRateFactor[i] + lfoStartPhase[i] * 1.1111;
            // Taking away the floor keeps the fraction for negative positions as well: 1.5 becomes
            // 0.5 and -0.25 becomes 0.75. A broken position from the host gives 0.
            phase = std::isfinite(phase) ? phase - std::floor(phase) : 0.0;
            globalLfo[i].reset(static_cast<float>(phase), lfoShape[i],
                               static_cast<float>(static_cast<int32_t>(lfoDelay[i] * sampleRate)));
        }
    }
    // Voices hold their own LFO rate, so those already sounding have to be updated here to follow
    // a tempo change.
    for (int32_t e = 0; e < activeCount; ++e) {
        VQVortaVoice& v = voices[activeVoices[e].voice];
        if (v.part && v.part->lfoSync > 2) {
            voicesTouched();
            v.lfoRate = static_cast<float>(tempo) * v.part->lfoSyncedRate;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Names

void VQVorta::getName(int32_t selector, char* out, int32_t capacity) const
{
    if (!out || capacity <= 0)
        return;
    const char* text = "";
    // Selector 0 is the program, -10 to -7 are its four texts, and -6 to -1 are the knobs, with -6
    // on knobName[0] and -1 on knobName[5]. Others are looked up as part numbers; an unknown one
    // leaves the text empty.
    if (selector == 0)
        text = programName;
    else if (selector == -10)
        text = programTextB;
    else if (selector == -9)
        text = programTextA;
    else if (selector == -8)
        text = programTextD;
    else if (selector == -7)
        text = programTextC;
    else if (selector >= -6 && selector <= -1)
        text = knobName[selector + 6];
    else if (const VQVortaElement* p = part(selector))
        text = p->name;
    copyText(out, capacity, text);
}

// Takes the same selectors as getName(), and the two chains must stay in step. An unknown selector
// changes nothing, and a null text clears the name.
void VQVorta::setName(int32_t selector, const char* text)
{
    if (selector == 0)
        copyText(programName, sizeof programName, text);
    else if (selector == -10)
        copyText(programTextB, sizeof programTextB, text);
    else if (selector == -9)
        copyText(programTextA, sizeof programTextA, text);
    else if (selector == -8)
        copyText(programTextD, sizeof programTextD, text);
    else if (selector == -7)
        copyText(programTextC, sizeof programTextC, text);
    else if (selector >= -6 && selector <= -1)
        copyText(knobName[selector + 6], sizeof knobName[0], text);
    else if (VQVortaElement* p = part(selector))
        copyText(p->name, sizeof p->name, text);
}

// ---------------------------------------------------------------------------------------
// Tuning

namespace {

// Entry index of a table of count values for key - base: clamped for long tables, wrapped
// for short ones.
int32_t tuningIndex(int32_t offsetKey, int32_t count)
{
    // A table of 128 values covers the keys one by one, so -3 reads entry 0 and 130 reads entry
    // 127. A table of 12 repeats instead: 13 reads entry 1.
    if (count > 100)
        return std::clamp(offsetKey, 0, count - 1);
    // The remainder keeps the sign of offsetKey in C++, so -1 with 12 values gives -1 and is moved
    // up to 11. count must be above 0, which the callers check.
    const int32_t r = offsetKey % count;
    return r < 0 ? r + count : r;
}

float tableValue(const int32_t* table, int32_t index)
{
    // Entry 0 of a table is its count, so the value for index 0 sits one place further on.
    return f32le(reinterpret_cast<const uint8_t*>(table + 1 + index));
}

} // namespace

const int32_t* VQVorta::tuningDataA() const
{
    // The engine's own table takes precedence over a loaded item as soon as setScaleTuning() has
    // been called.
    if (tuningAOwn)
        return ownTuning;
    if (!tuningItemA || !bankStore)
        return nullptr;
    return reinterpret_cast<const int32_t*>(bankStore->itemData(tuningItemA));
}

const int32_t* VQVorta::tuningDataB() const
{
    if (!tuningItemB || !bankStore)
        return nullptr;
    return reinterpret_cast<const int32_t*>(bankStore->itemData(tuningItemB));
}

// Adds up both tunings, in cents. tableValueOut receives the value of table B alone, in semitones
// and before tuningBAmount is applied; it is 0 when B has nothing to give.
float VQVorta::keyTuningCents(int32_t key, float* tableValueOut) const
{
    float cents = 0.0f;
    if (tableValueOut)
        *tableValueOut = 0.0f;
    // Loaded tuning items hold semitones; the engine's own table holds cents.
    auto itemCount = [this](const void* item, const int32_t* data) {
        if (!data)
            return 0;
        // The count in the table is limited to what the item has room for: 52 bytes hold (52 - 4)
        // / 4 = 12 values, whatever the header claims.
        const int32_t bytes = bankStore ? bankStore->itemSize(item) : 0;
        const int32_t room = bytes >= 4 ? (bytes - 4) / 4 : 0;
        return std::clamp(data[0], 0, room);
    };
    if (const int32_t* b = tuningDataB()) {
        const int32_t n = itemCount(tuningItemB, b);
        if (n > 0) {
            // An entry of 0.5 semitones is 50 cents; with an amount of 0.5 it adds 25 cents, while
            // tableValueOut still reports 0.5.
            const float v = 100.0f * tableValue(b, tuningIndex(key - tuningOffsetB, n));
            cents += v * tuningBAmount;
            if (tableValueOut)
                *tableValueOut = v * 0.01f;
        }
    }
    if (const int32_t* a = tuningDataA()) {
        const int32_t n = tuningAOwn ? 12 : itemCount(tuningItemA, a);
        if (n > 0) {
            const float v = tableValue(a, tuningIndex(key - tuningOffsetA, n));
            cents += tuningAOwn ? v : 100.0f * v;
        }
    }
    return cents;
}

void VQVorta::setScaleTuning(int32_t pitchClass, float cents)
{
    voicesTouched();
    if (!std::isfinite(cents))
        cents = 0.0f;
    // The second remainder brings negative numbers into 0 to 11: -1 becomes 11.
    const int32_t pc = ((pitchClass % 12) + 12) % 12;
    const float old = tableValue(ownTuning, pc);
    // The table is an int32_t array, so the float's bits are copied in rather than written through
    // a cast pointer.
    std::memcpy(&ownTuning[1 + pc], &cents, 4);
    // Sounding voices move by the difference alone, which leaves everything else in their
    // basePitch as it is: from 10 to 25 cents they move by 15.
    const float move = (cents - old) * kCent;
    for (int32_t e = 0; e < activeCount; ++e) {
        const ActiveVoiceEntry& entry = activeVoices[e];
        if (((entry.key % 12) + 12) % 12 == pc)
            voices[entry.voice].basePitch += move;
    }
    tuningAOwn = true;
}

// ---------------------------------------------------------------------------------------
// Snapshots

void VQVorta::recallSnapshot(int32_t index)
{
    voicesTouched();
    if (index < 0 || index >= kSnapshotCount || !snapshotSlots[index])
        return;
    currentSnapshot = index;
    const uint8_t* s = snapshotSlots[index];
    const int32_t length = snapshotLengths[index];
    // Every field is read only when the block reaches that far.
    if (length < 44)
        return;
    // Bit 0 says the block carries knob values, bit 1 that it carries phrase settings and steps.
    const int32_t flags = i32le(s + 40);
    if ((flags & 1) && length >= 44 + 24)
        for (int32_t k = 0; k < kKnobCount; ++k)
            setParameter(0, kKnobGlobals[k].value, f32le(s + 44 + 4 * k));
    // The 80 step values of four bytes each start at 172, so the block has to reach byte 492.
    if ((flags & 2) && length >= 172 + 80 * 4) {
        static constexpr int32_t kSnapshotSettings[] = {
            Global::PhrasePlayMode,
            Global::PhraseOctaves,
            Global::PhraseStepCount,
            Global::PhraseRestartMode,
            Global::PhraseGateLength,
            Global::PhraseSwing,
            Global::PhraseTranspose,
            Global::PhraseSplitKey,
            Global::PhraseStored30,
            31,
            32,
            Global::PhraseScaleRoot,
        };
        // A setting's place follows from its id: one 5 ids above PhraseOn lies at 92 + 20 = 112.
        // Renumbering these globals would therefore misread stored blocks. Going through
        // setParameter() also limits each value to 0..1.
        for (int32_t g : kSnapshotSettings)
            setParameter(0, g, f32le(s + 92 + 4 * (g - Global::PhraseOn)));
        for (int32_t g = Global::PhraseStepFirst; g <= Global::PhraseStepLast; ++g)
            setParameter(0, g, f32le(s + 172 + 4 * (g - Global::PhraseStepFirst)));
    }
    if (length >= 504 && i32le(s + 500) != 0 && phrasePlayer)
        phrasePlayer->setPendingPhrase(s + 496, length - 496);
}

// On success the slot owns block. A refusal is not reported, so a caller compares
// snapshotSlots[slot] with its block, as installPhrase() does, and must not use the block after a
// mismatch.
void VQVorta::setSnapshot(int32_t slot, uint8_t* block, int32_t length)
{
    if (slot < 0 || slot >= kSnapshotCount) {
        if (bankStore)
            bankStore->freeBlock(block);
        return;
    }
    // The old block is passed to the store's dispose() instead of being deleted on the spot, and
    // it has to be accepted before the slot may be overwritten.
    if (snapshotSlots[slot] && (!bankStore || !bankStore->dispose(snapshotSlots[slot], nullptr))) {
        // No room to dispose of the old block: keep it rather than free it here.
        if (bankStore)
            bankStore->freeBlock(block);
        return;
    }
    snapshotSlots[slot] = block;
    snapshotLengths[slot] = block ? length : 0;
}

// ---------------------------------------------------------------------------------------
// Release queue

void VQVorta::queueRelease(int32_t code)
{
    // With no room left the item keeps its use and stays loaded; nothing is freed early.
    if (pendingReleaseCount < kPendingReleases)
        pendingReleases[pendingReleaseCount++] = code;
}

void VQVorta::forwardReleases()
{
    // Compacts the list in place: kept never runs ahead of i, so no unread code is overwritten.
    // With A, B and C pending and B still played, A and C are forwarded and B moves to the front.
    int32_t kept = 0;
    for (int32_t i = 0; i < pendingReleaseCount; ++i) {
        const int32_t code = pendingReleases[i];
        bool inUse = false;
        for (int32_t e = 0; e < activeCount && !inUse; ++e)
            inUse = voices[activeVoices[e].voice].contentCode == code;
        // The voice test comes first, so a code in use is never pushed; a full queue keeps the
        // code for a later call.
        if (inUse || !releaseQueue.push(code))
            pendingReleases[kept++] = code;
    }
    pendingReleaseCount = kept;
}

// Handles at most one code per call, so a caller that wants the queue empty has to loop, as the
// destructor does.
void VQVorta::processReleaseQueue()
{
    int32_t code = 0;
    if (!releaseQueue.front(code))
        return;
    releaseQueue.pop();
    const int32_t kind = (code >> 24) & 0xFF;
    // The code is already off the queue here, so tuning and drawbar codes are simply dropped
    // without a call to the store.
    if (kind == BankKind::Tuning || kind == BankKind::Drawbar || !bankStore)
        return;
    bankStore->release(kind, bankOf(code), itemOf(code), alternativeOf(code) != 0);
}

// ---------------------------------------------------------------------------------------
// Rotary effects driven by knobs and the pitch wheel

void VQVorta::setRotaryParameter(int32_t index, float value)
{
    voicesTouched();
    // Only the first part that fits is written: an effect part that is not silent and has insert
    // type 55 or 56. With no such part the call changes no parameter.
    for (auto& p : parts)
        if (p->partType == PartType::Effect && !p->silent && (p->insertEffectType == 55 || p->insertEffectType == 56)) {
            p->setParameter(index + EffectPartId::InsertParam0, std::clamp(value == value ? value : 0.0f, 0.0f, 1.0f));
            ++changeCounter;
            return;
        }
}

// ---------------------------------------------------------------------------------------
// Work handed between the audio thread and the idle path

void VQVorta::requestPhrase()
{
    const int32_t b = choice(globals[Global::PhraseBank], 128.9f, 128);
    const int32_t i = choice(globals[Global::PhraseItem], 128.9f, 128);
    // Bank 0 with item 0 counts as no phrase chosen.
    if (b + i == 0 || b > 127 || !bankStore)
        return;
    // The UI thread may wait for a file, so it loads and installs at once. Other threads leave the
    // bank and item packed in m_phraseRequest: bank 2, item 5 is 517.
    if (vesk::isUiThread()) {
        int32_t length = 0;
        if (uint8_t* block = bankStore->loadItem(BankKind::Phrase, b, i, &length))
            installPhrase(block, length);
        return;
    }
    // Reading the phrase is file work: the idle path does it.
    m_phraseRequest.store((b << 8) | i, std::memory_order_release);
}

void VQVorta::installPhrase(uint8_t* block, int32_t length)
{
    // Read before recallSnapshot(0), which sets currentSnapshot to 0 and would make the test below
    // always true.
    const bool wasZero = currentSnapshot == 0;
    setSnapshot(0, block, length);
    // setSnapshot() kept the old block and gave this one up, so there is nothing new to recall.
    if (snapshotSlots[0] != block)
        return;
    lastSnapshot = std::max(lastSnapshot, 0);
    recallSnapshot(0);
    if (wasZero)
        recallSnapshot(0);
}

void VQVorta::processIdleWork()
{
    processReleaseQueue();
    for (auto& p : parts) {
        // A negative type means the part asks for nothing. Effects are created here on the idle
        // path and only offered; takePreparedWorkNow() has the part install them. A part whose
        // offer still waits gets no second one.
        const int32_t type = p->requestedEffectType();
        if (type >= 0 && !p->effectOffered())
            p->offerEffect(type, effects::create(type));
    }
    // The exchange takes the request and leaves -1, so each is handled once; of several made in
    // between, only the newest is left.
    const int32_t request = m_phraseRequest.exchange(-1, std::memory_order_acq_rel);
    // m_phraseReady holds a single block. Loading while it is still occupied would overwrite a
    // pointer nobody else has and leak that block.
    if (request >= 0 && bankStore && !m_phraseReady.load(std::memory_order_acquire)) {
        int32_t length = 0;
        if (uint8_t* block = bankStore->loadItem(BankKind::Phrase, request >> 8, request & 0xFF, &length)) {
            // The length goes in before the pointer's release store, so whoever sees the pointer
            // through an acquire also sees the length that belongs to it.
            m_phraseReadyLength.store(length, std::memory_order_relaxed);
            m_phraseReady.store(block, std::memory_order_release);
        }
    }
}

void VQVorta::restartEffects()
{
    for (auto& p : parts)
        if (p->insertEffect)
            effects::restart(p->insertEffect);
}

// The receiving end of processIdleWork(): it passes on releases that no voice needs any more and
// installs effects and phrases that were prepared there, without creating or loading any itself.
void VQVorta::takePreparedWorkNow()
{
    if (pendingReleaseCount > 0)
        forwardReleases();
    // An offer that comes after the flag is taken sets it again for the next block.
    if (m_effectOffered.exchange(false, std::memory_order_acq_rel))
        for (auto& p : parts)
            p->installOfferedEffect();
    // Taking the pointer out hands over ownership of the block and frees the place for the next
    // phrase. The acquire makes the relaxed read of the length sufficient.
    if (uint8_t* block = m_phraseReady.exchange(nullptr, std::memory_order_acq_rel))
        installPhrase(block, m_phraseReadyLength.load(std::memory_order_relaxed));
}
