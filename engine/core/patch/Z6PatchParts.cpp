// The patch's part list: lock-free publication, the part edits, and running the parts with
// their mute, solo and bypass crossfades.
#include "engine/core/patch/Z6Patch.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/dsp/MixKernels.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/instance/StreamManager.h"
#include "engine/core/base/XmlTree.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace Vesk::Z6 {

namespace {

char* copyName(const char* text)
{
    const size_t n = std::strlen(text);
    char* out = new char[n + 1];
    std::memcpy(out, text, n + 1);
    return out;
}

bool alive(const PartEntry& e) { return e.record && e.record->module; }

// Layout bits for the channel count of an aux bus (3 or 4: quad, 7 or 8: eight channels).
uint32_t auxLayout(int32_t channels)
{
    if (channels >= 7)
        return ProcessFlag::Layout8;
    if (channels == 6)
        return ProcessFlag::Layout6;
    if (channels == 5)
        return ProcessFlag::Layout5;
    if (channels >= 3)
        return ProcessFlag::Layout4;
    return 0;
}

// x - floor(x). Above zero and below 1 that is x itself (x - 0 to the bit), the usual
// phase a block moves to; below 2^53 the floor is the truncation, and both conversions are
// exact, so the answer is floor's to the bit at a fraction of its cost. Zero (whose sign the
// subtraction decides), negatives and the rest take floor itself.
double fraction(double x)
{
    if (x > 0.0 && x < 1.0)
        return x;
    if (x > 0.0 && x < 4503599627370496.0)
        return x - static_cast<double>(static_cast<int64_t>(x));
    return x - std::floor(x);
}

// A block's step of the LFO clocks' free phases, by the increments the block before set, and
// the increments for the next block's step.
inline void advanceFreePhases(ModulatorParams (&clocks)[2], double (&increments)[2], int32_t frames)
{
    ModulatorParams& first = clocks[0];
    ModulatorParams& second = clocks[1];
#if defined(__SSE2__)
    // Both clocks in the two lanes: each lane's sum and product are the scalar ones. A phase
    // that stays inside (0, 1), the usual block, is its own fraction; any other takes
    // fraction lane by lane.
    const __m128d sums = _mm_add_pd(_mm_set_pd(second.freePhase, first.freePhase), _mm_loadu_pd(increments));
    const __m128d inside = _mm_and_pd(_mm_cmpgt_pd(sums, _mm_setzero_pd()), _mm_cmplt_pd(sums, _mm_set1_pd(1.0)));
    if (__builtin_expect(_mm_movemask_pd(inside) == 3, 1)) {
        _mm_storel_pd(&first.freePhase, sums);
        _mm_storeh_pd(&second.freePhase, sums);
    } else {
        first.freePhase = fraction(_mm_cvtsd_f64(sums));
        second.freePhase = fraction(_mm_cvtsd_f64(_mm_unpackhi_pd(sums, sums)));
    }
    const __m128d speeds = _mm_set_pd(second.speedPerSample, first.speedPerSample);
    _mm_storeu_pd(increments, _mm_mul_pd(_mm_set1_pd(static_cast<double>(frames)), speeds));
#else
    for (int l = 0; l < 2; ++l) {
        ModulatorParams& lfo = clocks[l];
        lfo.freePhase = fraction(lfo.freePhase + increments[l]);
        increments[l] = static_cast<double>(frames) * lfo.speedPerSample;
    }
#endif
}

} // namespace

// ---------------------------------------------------------------------------------------
// Publication

void Z6Patch::takePendingParts()
{
    // Most blocks find nothing: a plain load spares them the locked exchange.
    if (!m_pending.load(std::memory_order_acquire))
        return;
    PartArray* fresh = m_pending.exchange(nullptr, std::memory_order_acq_rel);
    if (!fresh)
        return;
    PartArray* old = m_current.exchange(fresh, std::memory_order_acq_rel);
    m_plainArray = nullptr; // the new list is asked part by part until it has played plainly
    for (int32_t i = 0; i < fresh->size && alive(fresh->entries[i]); ++i)
        fresh->entries[i].record->module->setData(PartTag::ChildList, &fresh->entries[i],
                                                  static_cast<int32_t>(sizeof(PartEntry)));
    if (old) {
        // The idle path frees it; retired arrays queue up should idle fall behind.
        PartArray* head = m_retired.load(std::memory_order_relaxed);
        do
            old->nextRetired = head;
        while (!m_retired.compare_exchange_weak(head, old, std::memory_order_release, std::memory_order_relaxed));
    }
}

PartArray* Z6Patch::newestArray() const { return m_newest; }

PartEntry* Z6Patch::newestEntry(int32_t index) const
{
    if (index < 0 || index >= getPartCount())
        return nullptr;
    PartArray* array = newestArray();
    if (!array || index >= array->size || !alive(array->entries[index]))
        return nullptr;
    return &array->entries[index];
}

void Z6Patch::freeRetired()
{
    PartArray* array = m_retired.exchange(nullptr, std::memory_order_acquire);
    while (array) {
        PartArray* next = array->nextRetired;
        delete array;
        array = next;
    }
}

Z6Patch::EditBase Z6Patch::beginEdit()
{
    freeRetired();
    // The base is always the newest list. Taking it back from pending tells whether the
    // audio thread has seen it: when the exchange finds nothing, the audio thread has
    // taken it over (or is doing so right now) and may be running it.
    EditBase base;
    base.array = m_newest;
    base.pending = m_pending.exchange(nullptr, std::memory_order_acq_rel) != nullptr;
    return base;
}

void Z6Patch::publish(PartArray* fresh)
{
    freeRetired();
    for (Z6Assignment* a : m_orphans)
        fresh->garbage.push_back(a);
    m_orphans.clear();
    m_newest = fresh;
    m_pending.store(fresh, std::memory_order_release);
}

void Z6Patch::freeUnpublished(PartArray* array, PartArray* fresh)
{
    // The audio thread never saw this array, but it may still run parts of it that the
    // current list lists too: those records move to the current list and die with it.
    PartArray* current = m_current.load(std::memory_order_acquire);
    for (int32_t i = 0; i < array->size; ++i) {
        PartEntry& e = array->entries[i];
        if (!e.owned || !e.record || !current)
            continue;
        const int32_t j = current->find(e.record);
        if (j >= 0) {
            current->entries[j].owned = 1;
            e.owned = 0;
        }
    }
    PartArray* heir = current ? current : fresh;
    if (heir)
        heir->garbage.insert(heir->garbage.end(), array->garbage.begin(), array->garbage.end());
    else
        m_orphans.insert(m_orphans.end(), array->garbage.begin(), array->garbage.end());
    array->garbage.clear();
    delete array;
}

void Z6Patch::endEdit(EditBase base, PartArray* fresh)
{
    if (base.pending && base.array)
        freeUnpublished(base.array, fresh);
}

// ---------------------------------------------------------------------------------------
// Building parts

void Z6Patch::createSlots(PartRecord* record)
{
    vqDSP* module = record->module;
    record->count = std::max(module->getParameterCount(true), 0);
    delete[] record->parameterSlots;
    record->parameterSlots = new ParameterSlot[static_cast<size_t>(record->count) + 2];
    for (int32_t i = 0; i < record->count; ++i)
        record->parameterSlots[i].value = module->getParameter(i);
    record->parameterSlots[record->count].value = record->mute ? 1.0f : 0.0f;
    record->parameterSlots[record->count + 1].value = record->solo ? 1.0f : 0.0f;
}

PartRecord* Z6Patch::createPart(const char* type)
{
    PartRecord* record = newPartRecord();
    createModuleByName(*record, type, this, getStreamInfo());
    if (!record->module) {
        freePartRecord(record);
        return nullptr;
    }
    createSlots(record);
    return record;
}

void Z6Patch::finishPart(PartRecord* record, const XmlNode* element, bool flag, bool setIds)
{
    applyPartElement(element, record, flag, setIds, true);
    record->module->prepare(getStreamInfo());
    record->module->setData(PartTag::SharedSettings, &m_shared, static_cast<int32_t>(sizeof(PatchSharedSettings)));
}

// ---------------------------------------------------------------------------------------
// Part operations

const char* Z6Patch::getPartTypeName(int32_t index)
{
    PartEntry* e = newestEntry(index);
    return e ? e->record->typeName : nullptr;
}

const char* Z6Patch::getPartName(int32_t index)
{
    PartEntry* e = newestEntry(index);
    return e ? e->record->partName : nullptr;
}

void Z6Patch::setPartName(int32_t index, const char* name)
{
    PartEntry* e = newestEntry(index);
    if (!e || !name)
        return;
    char* old = e->record->partName;
    e->record->partName = copyName(name);
    delete[] old;
    notifyObserver(vqObserver::KindCustom131, index, 0.0f);
}

int32_t Z6Patch::getPartChildCount(int32_t index)
{
    PartEntry* e = newestEntry(index);
    return e ? e->childCount.get() : 0;
}

void Z6Patch::setPartChildCount(int32_t index, int32_t count)
{
    PartEntry* e = newestEntry(index);
    if (!e || count < 0 || index + count >= getPartCount())
        return;
    e->childCount = count;
}

vqDSP* Z6Patch::getPartModule(int32_t index)
{
    PartEntry* e = newestEntry(index);
    return e ? e->record->module : nullptr;
}

const PartRecord* Z6Patch::getPartRecord(int32_t index)
{
    PartEntry* e = newestEntry(index);
    return e ? e->record : nullptr;
}

int32_t Z6Patch::findPart(const vqDSP* module)
{
    PartArray* array = newestArray();
    if (!array || !module)
        return -1;
    const int32_t count = std::min(getPartCount(), array->size);
    for (int32_t i = 0; i < count && alive(array->entries[i]); ++i)
        if (array->entries[i].record->module == module)
            return i;
    return -1;
}

float Z6Patch::getPartParameter(int32_t index, int32_t parameter)
{
    PartEntry* e = newestEntry(index);
    if (!e)
        return 0.0f;
    PartRecord* r = e->record;
    if (r->parameterSlots) {
        if (parameter >= 0 && parameter < r->count)
            return r->parameterSlots[parameter].value;
        if (parameter == kMuteCode)
            return r->parameterSlots[r->count].value;
        if (parameter == kSoloCode)
            return r->parameterSlots[r->count + 1].value;
    }
    return r->module->getParameter(parameter);
}

bool Z6Patch::setPartParameter(PartRecord* record, int32_t parameter, float value)
{
    if (!record || !record->module || !(value == value))
        return false;
    if (record == &m_ownRecord) {
        setParameter(parameter, value);
        return true;
    }
    const bool mute = parameter == kMuteCode;
    const bool solo = parameter == kSoloCode;
    const bool plain = parameter >= 0 && parameter < record->count;
    if ((!plain && !mute && !solo) || !record->parameterSlots) {
        record->module->setParameter(parameter, value);
        return true;
    }
    ParameterSlot& slot = record->parameterSlots[plain ? parameter : record->count + (solo ? 1 : 0)];
    slot.value = value;
    const float sum = modulated(slot, value, false);
    if (plain) {
        record->module->setParameter(parameter, std::clamp(sum, 0.0f, 1.0f));
        return true;
    }
    // The part follows through its bypass state at its next block.
    (mute ? record->mute : record->solo) = sum >= 0.5f;
    m_partStateChanges.fetch_add(1, std::memory_order_release);
    if (vqObserver* observer = record->module->getObserver())
        observer->notify(record->module, vqObserver::KindParameter, parameter, sum, nullptr, 0);
    return true;
}

void Z6Patch::setPartParameterAt(int32_t index, int32_t parameter, float value)
{
    if (PartEntry* e = newestEntry(index))
        setPartParameter(e->record, parameter, value);
}

bool Z6Patch::insertPart(int32_t position, const char* text, int32_t length, bool flag)
{
    const int32_t count = getPartCount();
    if (position < 0 || position > count)
        return false;
    XmlTreePtr tree;
    const char* name = nullptr;
    PartRecord* record = createPartOfText(text, length, tree, name);
    if (!record)
        return false;
    finishPart(record, tree.get(), flag, true);

    EditBase base = beginEdit();
    auto* fresh = new PartArray(count + 2);
    for (int32_t i = 0; i < count && base.array; ++i) {
        PartEntry e = base.array->entries[i];
        e.owned = 1;
        if (i < position && i + e.childCount >= position)
            e.childCount = e.childCount + 1;
        fresh->entries[i < position ? i : i + 1] = e;
        base.array->entries[i].owned = 0;
    }
    fresh->entries[position] = PartEntry{record, 1, 0};
    normaliseChildCounts(fresh->entries.get(), count + 1);
    m_partCount.store(count + 1, std::memory_order_release);
    publish(fresh);
    setPartName(position, name);
    countPitchChange();
    endEdit(base, fresh);
    return true;
}

bool Z6Patch::replacePart(int32_t index, const char* text, int32_t length, bool flag1, bool flag2)
{
    std::lock_guard<std::mutex> lock(m_replaceMutex);
    const int32_t count = getPartCount();
    if (index < 0 || index >= count)
        return false;
    // Check the text and build the new module first: a refused text loses nothing.
    XmlTreePtr tree;
    const char* name = nullptr;
    PartRecord* record = createPartOfText(text, length, tree, name);
    if (!record)
        return false;

    EditBase base = beginEdit();
    if (!base.array || index >= base.array->size || !alive(base.array->entries[index])) {
        // Cannot happen while the count is right; keep the list as it was.
        if (base.pending)
            m_pending.store(base.array, std::memory_order_release);
        freePartRecord(record);
        return false;
    }
    removeAssignmentsTo(base.array->entries[index].record);
    finishPart(record, tree.get(), flag1, flag2);

    auto* fresh = new PartArray(count + 1);
    for (int32_t i = 0; i < count; ++i) {
        PartEntry e = base.array->entries[i];
        e.owned = 1;
        if (i == index)
            e.record = record; // keeps the old entry's group
        else
            base.array->entries[i].owned = 0;
        fresh->entries[i] = e;
    }
    normaliseChildCounts(fresh->entries.get(), count);
    publish(fresh);
    setPartName(index, name);
    countPitchChange();
    endEdit(base, fresh);
    return true;
}

bool Z6Patch::removePart(int32_t index)
{
    const int32_t count = getPartCount();
    if (index < 0 || index >= count)
        return false;
    EditBase base = beginEdit();
    if (!base.array || index >= base.array->size || !alive(base.array->entries[index])) {
        if (base.pending)
            m_pending.store(base.array, std::memory_order_release);
        return false;
    }
    removeAssignmentsTo(base.array->entries[index].record);
    auto* fresh = new PartArray(count);
    for (int32_t i = 0; i < count; ++i) {
        if (i == index)
            continue; // keeps its ownership in the base, and dies with it
        PartEntry e = base.array->entries[i];
        e.owned = 1;
        if (i < index && i + e.childCount >= index)
            e.childCount = e.childCount - 1;
        fresh->entries[i < index ? i : i - 1] = e;
        base.array->entries[i].owned = 0;
    }
    normaliseChildCounts(fresh->entries.get(), count - 1);
    m_partCount.store(count - 1, std::memory_order_release);
    publish(fresh);
    endEdit(base, fresh);
    return true;
}

void Z6Patch::removeAssignmentsTo(PartRecord* record)
{
    if (!record)
        return;
    if (record->parameterSlots)
        for (int32_t s = 0; s < record->count + 2; ++s)
            storeRelease(record->parameterSlots[s].chain, nullptr);
    for (int32_t kind = 0; kind < AssignSource::KindCount; ++kind) {
        for (int32_t i = 0; i < AssignSource::kSizes[kind]; ++i) {
            Z6Assignment** link = m_assignments.head(kind, i);
            while (*link) {
                Z6Assignment* a = *link;
                if (a->destination != record) {
                    link = &a->nextInSource;
                    continue;
                }
                storeRelease(*link, a->nextInSource); // a keeps its link for a walk in progress
                retireAssignment(a, false);
            }
        }
    }
    const int32_t keyswitch = m_currentKeyswitch;
    if (keyswitch >= 0 && keyswitch < AssignSource::kKeyswitches && !m_keyswitchNames[keyswitch]
        && !m_assignments.keyswitches[keyswitch])
        setParameter(PatchParam::CurrentKeyswitch, 0.0f);
}

// ---------------------------------------------------------------------------------------
// Processing

float* const* Z6Patch::dryChannels(int32_t depth) const
{
    if (depth == 0 && m_streamManager && m_streamManager->dryChannels()[0])
        return m_streamManager->dryChannels();
    if (depth < 0 || depth >= kDryLevels || !m_dry[depth][0])
        return nullptr;
    return m_dry[depth];
}

bool Z6Patch::silenced(const PartRecord* r)
{
    if (r->mute)
        return true;
    if (r->category == PartCategory::Instrument) {
        if (r->solo) {
            m_soloActive = true;
            m_soloSeen = true;
            return false;
        }
        return m_soloActive;
    }
    return r->category == PartCategory::Effect && m_bypassThisBlock;
}

bool Z6Patch::playsPlainly(const PartRecord& r) const
{
    if (r.mute || r.solo || r.bypassState.load(std::memory_order_acquire) != BypassState::Active)
        return false;
    if (r.category == PartCategory::Instrument)
        return !m_soloActive;
    return r.category != PartCategory::Effect || !m_bypassThisBlock;
}

float Z6Patch::mixCrossfade(float** buffers, float* const* dry, int32_t dryCount, int32_t channels, int32_t frames,
                            int32_t offset, float share, float step)
{
    channels = std::min(channels, 8);
    for (int32_t c = 0; c < channels; ++c) {
        float* out = buffers[c];
        if (!out)
            continue;
        out += offset;
        if (c < dryCount && dry && dry[c]) {
            const float* d = dry[c];
            for (int32_t k = 0; k < frames; ++k) {
                const float g = share + step * static_cast<float>(k);
                out[k] = (d[k] - out[k]) * g + out[k];
            }
        } else {
            // A channel the part added has no dry signal.
            for (int32_t k = 0; k < frames; ++k)
                out[k] *= 1.0f - (share + step * static_cast<float>(k));
        }
    }
    return std::clamp(share + step * static_cast<float>(frames), 0.0f, 1.0f);
}

void Z6Patch::processPart(float** buffers, int32_t frames, uint32_t* flags, int32_t offset, PartEntry* entry)
{
    PartRecord* r = entry ? entry->record : nullptr;
    if (!r || !r->module || !flags || frames <= 0)
        return;
    vqDSP* module = r->module;
    const float s = m_crossfadeStep;
    const float n = static_cast<float>(frames);
    const int32_t c = layoutChannelCount(*flags);
    const bool off = silenced(r);

    // Runs the module between a dry copy and the mix; answers the new dry share.
    auto crossfade = [&](bool fadingIn) {
        const int32_t depth = m_processDepth;
        float* const* dry = frames <= m_dryCapacity ? dryChannels(depth) : nullptr;
        if (dry)
            for (int32_t k = 0; k < c; ++k)
                if (buffers[k])
                    std::memcpy(dry[k], buffers[k] + offset, sizeof(float) * static_cast<size_t>(frames));
        ++m_processDepth;
        module->process(buffers, buffers, frames, flags, offset);
        --m_processDepth;
        const int32_t widened = layoutChannelCount(*flags);
        float share = r->dryShare;
        float step;
        if (fadingIn) {
            step = share - n * s <= 0.0f ? -(share / n) : -s;
        } else if (r->category == PartCategory::MidiProcessor) {
            share = 1.0f; // a MIDI processor leaves at once; its children fade on their own
            step = 0.0f;
        } else {
            step = n * s + share >= 1.0f ? (1.0f - share) / n : s;
        }
        if (dry)
            r->dryShare = mixCrossfade(buffers, dry, c, std::max(c, widened), frames, offset, share, step);
        else
            r->dryShare = fadingIn ? 0.0f : 1.0f; // nowhere to keep the dry signal: switch at once
    };

    // Acquire: a part the idle path has reset (Reset) comes back as it left it.
    int32_t state = r->bypassState.load(std::memory_order_acquire);
    if (!off) {
        switch (state) {
        case BypassState::Active: module->process(buffers, buffers, frames, flags, offset); break;
        case BypassState::Reset:
            r->dryShare = r->category == PartCategory::MidiProcessor ? 0.0f : 1.0f;
            state = BypassState::Crossfading;
            r->bypassState.store(state, std::memory_order_relaxed);
            [[fallthrough]];
        case BypassState::Crossfading:
            crossfade(true);
            if (r->dryShare < 0.001f) {
                r->dryShare = 0.0f;
                r->bypassState.store(BypassState::Active, std::memory_order_relaxed);
            }
            break;
        default: // bypassed until the idle path has reset it
            if (!(*flags & ProcessFlag::InputSilent))
                *flags &= ~ProcessFlag::OutputSilent;
            break;
        }
    } else {
        switch (state) {
        case BypassState::Active:
            state = BypassState::Crossfading;
            r->bypassState.store(state, std::memory_order_relaxed);
            r->dryShare = 0.0f;
            [[fallthrough]];
        case BypassState::Crossfading:
            crossfade(false);
            if (r->dryShare > 0.999f) {
                r->dryShare = 1.0f;
                // Release: the idle path resets the module as this block left it.
                r->bypassState.store(BypassState::Bypassed, std::memory_order_release);
                m_resetNeeded.store(true, std::memory_order_relaxed);
            }
            break;
        default: // bypassed, or bypassed and reset: the signal passes unchanged
            if (!(*flags & ProcessFlag::InputSilent))
                *flags &= ~ProcessFlag::OutputSilent;
            if (r->category == PartCategory::MidiGroup) {
                for (int32_t k = 1; k <= entry->childCount; ++k)
                    if (entry[k].record && entry[k].record->solo)
                        m_soloSeen = true;
            } else if (r->category == PartCategory::MidiProcessor) {
                ++m_processDepth;
                forEachDirectChild(entry,
                                   [&](PartEntry* child) { processPart(buffers, frames, flags, offset, child); });
                --m_processDepth;
            }
            break;
        }
    }
    if (!(*flags & ProcessFlag::OutputSilent)) {
        *flags &= ~ProcessFlag::InputSilent;
        ++m_soundingCount;
    }
}

void Z6Patch::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (m_pending.load(std::memory_order_acquire)) // tested here too: most blocks spare the call
        takePendingParts();
    if (m_changed.load(std::memory_order_acquire) && m_changed.exchange(false, std::memory_order_acq_rel))
        applyPendingSettings();
    if (frames <= 0 || offset < 0)
        return;
    float** buffers = outputs ? outputs : inputs;
    uint32_t partFlags = ProcessFlag::InputSilent | ProcessFlag::OutputSilent | ProcessFlag::ClearOutputs;
    m_bypassThisBlock = m_bypassAllFx != 0;

    const int32_t auxMode = m_auxMode;
    if (auxMode == 0) {
        if (m_lfoClockShared.load(std::memory_order_relaxed)) {
            veskPlugin::vqStreamInfo* info = getStreamInfo();
            const double position = info ? info->getPosition() - info->getBarStart() : 0.0;
            for (ModulatorParams& lfo : m_lfoClock)
                lfo.syncPhase = fraction(position * lfo.cyclesPerBeat + 8.0);
        }
        // The free phases run in every block: each depends on all the blocks before it.
        advanceFreePhases(m_lfoClock, m_lfoIncrement, frames);
    } else {
        if (isMuted())
            m_bypassThisBlock = true;
        if (!m_streamManager)
            return;
        float* const* bus;
        int32_t width;
        if (auxMode == 1) {
            bus = m_streamManager->captureChannels();
            width = m_streamManager->captureWidth();
        } else {
            SendChannelSet& send = m_streamManager->sendSet(std::clamp(auxMode - 2, 0, 3));
            bus = send.channels;
            width = std::max(send.width, 0);
            send.width = std::max(send.width, 0);
            const float target = m_auxSendTarget;
            if (m_auxSendCurrent != target || target != 1.0f) {
                const float start = m_auxSendCurrent;
                const float step = m_auxSendCurrent == target ? 0.0f : (target - m_auxSendCurrent) * m_crossfadeStep;
                for (int32_t ch = 0; ch < std::min(width, 8); ++ch) {
                    float* p = bus[ch];
                    if (!p)
                        continue;
                    p += offset;
                    for (int32_t k = 0; k < frames; ++k)
                        p[k] *= start + step * static_cast<float>(k);
                }
                if (step != 0.0f) {
                    const float reached = start + step * static_cast<float>(frames);
                    m_auxSendCurrent = std::fabs(target - reached) < 0.001f ? target : reached;
                }
            }
        }
        buffers = const_cast<float**>(bus);
        if (width >= 1 && width <= 8) {
            partFlags &= ~ProcessFlag::InputSilent;
            partFlags |= auxLayout(width);
        }
    }
    if (!buffers)
        return;

    m_soloSeen = false;
    m_soundingCount = 0;
    m_processDepth = 0;
    if (PartArray* array = m_current.load(std::memory_order_relaxed)) {
        // The array's size and entries are fixed once published: held here, the parts'
        // calls do not make them be read again at every step.
        PartEntry* const entries = array->entries.get();
        const int32_t size = array->size;
        auto play = [&](PartRecord* r) {
            r->module->process(buffers, buffers, frames, &partFlags, offset);
            if (!(partFlags & ProcessFlag::OutputSilent)) {
                partFlags &= ~ProcessFlag::InputSilent;
                ++m_soundingCount;
            }
        };
        const uint32_t changes = m_partStateChanges.load(std::memory_order_acquire);
        if (array == m_plainArray && changes == m_plainChanges && !m_soloActive && !m_bypassThisBlock) {
            // Every part played plainly when last asked and nothing that decides it changed.
            if (m_plainModuleCount >= 0) {
                // The walk's modules, in its order: the entries are not read again. A part
                // may run others through processPart, which counts those itself. The count
                // is added to where it lies, which leaves a register for the loop.
                for (int32_t i = 0; i < m_plainModuleCount; ++i) {
                    m_plainModules[i]->process(buffers, buffers, frames, &partFlags, offset);
                    if (!(partFlags & ProcessFlag::OutputSilent)) {
                        partFlags &= ~ProcessFlag::InputSilent;
                        ++m_soundingCount;
                    }
                }
            } else {
                for (int32_t e = 0; e < size;) {
                    PartEntry* entry = &entries[e];
                    PartRecord* r = entry->record;
                    if (!r || !r->module)
                        break;
                    play(r);
                    e += std::max(entry->childCount.get(), 0) + 1;
                }
            }
        } else {
            bool allPlain = true;
            int32_t played = 0;
            for (int32_t e = 0; e < size;) {
                PartEntry* entry = &entries[e];
                PartRecord* r = entry->record;
                if (!r || !r->module)
                    break;
                if (playsPlainly(*r)) {
                    allPlain = allPlain && r->category > PartCategory::MidiProcessor;
                    if (played < kPlainModules)
                        m_plainModules[played] = r->module;
                    ++played;
                    play(r);
                } else {
                    allPlain = false;
                    processPart(buffers, frames, &partFlags, offset, entry);
                }
                e += std::max(entry->childCount.get(), 0) + 1;
            }
            // A walk that ran a part through its bypass state (the effects' bypass or a solo
            // may have sent it there without a change counted) leaves no list behind: the
            // modules written above are only this walk's.
            m_plainArray = allPlain ? array : nullptr;
            if (allPlain) {
                m_plainChanges = changes;
                m_plainModuleCount = played <= kPlainModules ? played : -1;
            }
        }
    }
    m_soloActive = m_soloSeen;
    // Published once the parts have run, not part by part.
    m_soundingParts.store(m_soundingCount, std::memory_order_relaxed);

    const int32_t channels = layoutChannelCount(partFlags);
    const int32_t outputChannels = (partFlags & ProcessFlag::OutputSilent) ? 0 : channels;
    if (outputChannels == 2 && buffers[0] && buffers[1] && buffers[0] != buffers[1]) {
        // The usual block: the front pair mixed, metered and cleared in one pass.
        Z6SendAndOutput::PairMix job;
        if (m_sendAndOutput.takePair(buffers, frames, offset, job)) {
            meterPair(job.source[0], job.source[1], frames);
            mixPairAndClear(job.destination, job.source, frames, job.gain);
            return;
        }
    }
    m_sendAndOutput.process(buffers, frames, offset, outputChannels);
    static constexpr int kMeter[8] = {0, 1, 0, 1, 2, 2, 0, 1};
    int32_t ch = 0;
    if (outputChannels >= 2 && buffers[0] && buffers[1] && buffers[0] != buffers[1]) {
        // The front pair of a sounding block, the usual case, metered in one pass.
        float* left = buffers[0] + offset;
        float* right = buffers[1] + offset;
        meterPair(left, right, frames);
        std::memset(left, 0, sizeof(float) * static_cast<size_t>(frames));
        std::memset(right, 0, sizeof(float) * static_cast<size_t>(frames));
        ch = 2;
    }
    for (; ch < std::min(channels, 8); ++ch) {
        float* p = buffers[ch];
        if (!p)
            continue;
        if (ch < outputChannels)
            meterChannel(p + offset, frames, kMeter[ch]);
        std::memset(p + offset, 0, sizeof(float) * static_cast<size_t>(frames));
    }
}

void Z6Patch::meterPair(const float* left, const float* right, int32_t frames)
{
    float peakLeft = m_peaks[0].load(std::memory_order_relaxed);
    float peakRight = m_peaks[1].load(std::memory_order_relaxed);
#if defined(__SSE2__)
    // Both channels in the two low lanes: maxps (x > peak ? x : peak) is std::max(peak, x)
    // lane by lane, a NaN sample keeping the peak as it does there.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peaks = _mm_unpacklo_ps(_mm_set_ss(peakLeft), _mm_set_ss(peakRight));
    auto take = [&](size_t k) {
        return _mm_and_ps(_mm_unpacklo_ps(_mm_load_ss(left + k), _mm_load_ss(right + k)), magnitude);
    };
    if (frames > 16 && frames <= 32) {
        // The short blocks hosts play live: the loop's four samples in a row, in its order.
        peaks = _mm_max_ps(take(16), _mm_max_ps(take(8), _mm_max_ps(take(4), _mm_max_ps(take(2), peaks))));
    } else {
        for (size_t k = 2; k < static_cast<size_t>(frames); k *= 2)
            peaks = _mm_max_ps(take(k), peaks);
    }
    peakLeft = _mm_cvtss_f32(peaks);
    peakRight = _mm_cvtss_f32(_mm_shuffle_ps(peaks, peaks, 1));
#else
    for (size_t k = 2; k < static_cast<size_t>(frames); k *= 2) {
        peakLeft = std::max(peakLeft, std::fabs(left[k]));
        peakRight = std::max(peakRight, std::fabs(right[k]));
    }
#endif
    m_peaks[0].store(peakLeft, std::memory_order_relaxed);
    m_peaks[1].store(peakRight, std::memory_order_relaxed);
}

void Z6Patch::meterChannel(const float* channel, int32_t frames, int32_t index)
{
    float peak = m_peaks[index].load(std::memory_order_relaxed);
    for (int32_t k = 2; k < frames; k *= 2)
        peak = std::max(peak, std::fabs(channel[k]));
    m_peaks[index].store(peak, std::memory_order_relaxed);
}

} // namespace Vesk::Z6
