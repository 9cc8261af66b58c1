/*
 * Keeps a set of master values and a lock-free linked list of patches, and passes parameters,
 * MIDI, transport and data tags on to them. A patch is loaded, given the current master values,
 * and pushed onto the list; updatePatchList later activates it, or unlinks a removed one and hands
 * it to a second list, from which idle releases it. Patches are therefore released outside the
 * list walk. prepare must run before processOther produces sound, because it sizes the buffers and
 * channel arrays that processing splits its blocks by.
 */
#include "engine/core/instance/Z6Instance.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/base/XmlTree.h"
#include "engine/core/content/Content.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// ---- Instance parameter table -------------------------------------------------------

const vqParameterTypedB s_masterVolume("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const vqParameterTypeFloat s_fineTune("%+.1f", "cents", -100.0f, 100.0f);
const vqParameterTypeInt s_transpose("%+d", "semi", -24, 48, 12);
const vqParameterTypeInt s_maxPolyphony("%d", "", 32, 992, 32);
const vqParameterTypeOnOff s_onOff;
const vqParameterTypeInt s_controller("%d", "", 0, 119, 10);
const vqParameterTypeNote s_note("%s%d", "", 0, 127, 12);
const vqParameterTypeString s_octaveDisplay("60|C3|C4");
const vqParameterTypeFloat s_cpu("%.0f", "%", 20.0f, 90.0f);

// The display name and the default change places between the macro's arguments and the
// initialiser, so a new row must follow the macro's order, not the struct's.
#define R(i, name, display, def, type) \
    { \
        i, name, 0, def, display, type, nullptr, 0, nullptr \
    }
// A row without type or default: code that converts values must keep these rows out before it uses
// the type pointer.
#define N(i, name) \
    { \
        i, name, 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr \
    }
// Each row must sit at its own index, because the code looks rows up by parameter number. Defaults
// are normalised to 0..1: the first knob's 0.7647059 is 91/119, and the keyswitch start's
// 0.1889764 is 24/127. The names are also the element names of the saved state, so renaming a row
// makes older states lose that value.
constexpr vqParameterInfo kInstanceTable[InstanceParam::Count] = {
    R(0, "MasterVolume", "Master Volume", 0.5f, &s_masterVolume),
    R(1, "MasterFineTune", "Master Fine Tune", 0.5f, &s_fineTune),
    R(2, "MasterTranspose", "Master Transpose", 0.5f, &s_transpose),
    R(3, "MaxPolyphony", "Max Polyphony", 1.0f, &s_maxPolyphony),
    R(4, "BypassAllFX", "Bypass All Effects", 0.0f, &s_onOff),
    R(5, "Knob1DefaultCC", "Smart Knob 1 CC", 0.7647059f, &s_controller),
    R(6, "Knob2DefaultCC", "Smart Knob 2 CC", 0.7815126f, &s_controller),
    R(7, "Knob3DefaultCC", "Smart Knob 3 CC", 0.6218488f, &s_controller),
    R(8, "Knob4DefaultCC", "Smart Knob 4 CC", 0.5966387f, &s_controller),
    R(9, "Knob5DefaultCC", "Smart Knob 5 CC", 0.6134454f, &s_controller),
    R(10, "Knob6DefaultCC", "Smart Knob 6 CC", 0.6050420f, &s_controller),
    R(11, "KeyswitchStart", "Keyswitch Start", 0.1889764f, &s_note),
    R(12, "KeyswitchDrums", "Keyswitch Start (Drums)", 0.6614173f, &s_note),
    R(13, "OctaveDisplay", "Label Middle C as", 0.5f, &s_octaveDisplay),
    R(14, "MaxCPUUsage", "Max CPU Usage", 1.0f, &s_cpu),
    N(15, "ViewGroupName1"),
    N(16, "ViewGroupName2"),
    N(17, "ViewGroupName3"),
    N(18, "ViewGroupName4"),
    N(19, "ViewGroupName5"),
    N(20, "ViewGroupName6"),
    N(21, "ViewGroupName7"),
    N(22, "ViewGroupName8"),
};
#undef R
#undef N

// The patch parameter each master value goes to.
int32_t patchParameterOf(int32_t index)
{
    // Callers pass just the four master indices; any other index would end up at BypassAllFX.
    switch (index) {
    case InstanceParam::MasterVolume: return PatchParam::MasterVolume;
    case InstanceParam::MasterFineTune: return PatchParam::MasterFineTune;
    case InstanceParam::MasterTranspose: return PatchParam::MasterTranspose;
    default: return PatchParam::BypassAllFX;
    }
}

// Names compared with bit 5 set on both sides: ASCII letters match without case.
bool sameLoosely(const char* a, const char* b)
{
    // A null name matches nothing, not even another null.
    if (!a || !b)
        return false;
    // Setting bit 5 turns 'A' (0x41) into 'a' (0x61), but it also makes some punctuation equal,
    // such as '[' and '{'. Names that differ just in such characters can't be told apart.
    for (; *a && *b; ++a, ++b)
        if ((static_cast<unsigned char>(*a) | 0x20) != (static_cast<unsigned char>(*b) | 0x20))
            return false;
    // The loop stops at the end of the shorter name, so the two characters are equal here just
    // when both names end together.
    return *a == *b;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Construction

Z6Instance::Z6Instance(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo, Z6ContentService* content)
    : vqDSP(parent, streamInfo),
      m_content(content ? content : new class content),
      m_voiceManager(new Z6VoiceManager(Z6VoiceManager::Voices::OnFirstUser)),
      m_streamManager(new Z6StreamManager)
{
    engineLog(LogMask::Lifetime, "content %p", static_cast<void*>(m_content));
    engineLog(LogMask::Lifetime, "instance %p", static_cast<void*>(this));
    setCpuLimit(1.0f);
    // The patch list is still empty, so the master values are merely stored here;
    // loadPatchFromState gives them to each patch it creates.
    for (int32_t i = 0; i < InstanceParam::PublicCount; ++i)
        setInstanceParameter(i, kInstanceTable[i].defaultValue);
}

// Patches go first, because they were created with pointers to the content service and both
// managers. The managers follow, and the content service goes last, if owned.
Z6Instance::~Z6Instance()
{
    engineLog(LogMask::Lifetime, "~instance %p", static_cast<void*>(this));
    // Taking the head with an exchange empties the list before its nodes are deleted.
    for (PatchNode* node = m_patchList.exchange(nullptr); node;) {
        PatchNode* next = node->next.load();
        node->patch->release();
        delete node;
        node = next;
    }
    // Retired nodes were unlinked from the patch list and are chained through freeNext, so no
    // patch is released twice.
    for (PatchNode* node = m_freeList.exchange(nullptr); node;) {
        PatchNode* next = node->freeNext;
        node->patch->release();
        delete node;
        node = next;
    }
    // The slots hold plain pointers to patches the nodes already released; clearing them releases
    // nothing.
    m_slots.clear();
    xmlFreeText(m_stateText);
    delete m_streamManager;
    delete m_voiceManager;
    if (m_ownsContent && m_content) {
        engineLog(LogMask::Lifetime, "~content %p", static_cast<void*>(m_content));
        delete m_content;
    }
}

// ---------------------------------------------------------------------------------------
// Instance parameters

int32_t Z6Instance::getInstanceParameterCount(bool all)
{
    return all ? InstanceParam::Count : InstanceParam::PublicCount;
}

// The pointer leads into the static table, so it stays valid and the caller must not free it.
const vqParameterInfo* Z6Instance::getInstanceParameterInfo(int32_t index)
{
    return index >= 0 && index < InstanceParam::Count ? &kInstanceTable[index] : nullptr;
}

// Reaches the patches on the list in any state, including those still dying away. A patch that is
// loaded but not yet added is missed, which is why loadPatchFromState sets the master values
// itself.
void Z6Instance::setMasterValue(int32_t index, float value)
{
    const int32_t target = patchParameterOf(index);
    for (PatchNode* node = m_patchList.load(std::memory_order_acquire); node; node = node->next.load())
        node->patch->setParameter(target, value);
}

// Takes a normalised value. NaN fails the comparison with itself and is dropped, as is an index
// outside the public range.
void Z6Instance::setInstanceParameter(int32_t index, float value)
{
    if (index < 0 || index >= InstanceParam::PublicCount || !(value == value))
        return;
    // The range check above must come first: the view group name rows have no type to convert
    // with.
    const int32_t step = kInstanceTable[index].type->toStep(value);
    switch (index) {
    case InstanceParam::MasterVolume:
        m_masterVolume.store(value);
        setMasterValue(index, value);
        break;
    case InstanceParam::MasterFineTune:
        m_masterFineTune.store(value);
        setMasterValue(index, value);
        break;
    case InstanceParam::MasterTranspose:
        m_masterTranspose.store(value);
        setMasterValue(index, value);
        break;
    case InstanceParam::BypassAllFX:
        m_bypassAllFx.store(value);
        setMasterValue(index, value);
        break;
    case InstanceParam::MaxPolyphony: m_voiceManager->setPolyphonyLimit(std::min(step, 1024)); break;
    case InstanceParam::KeyswitchStart: m_keyswitchStart = step; break;
    case InstanceParam::KeyswitchDrums: m_keyswitchDrums = step; break;
    // The three choices 60, C3 and C4 are steps 0, 1 and 2, stored for note display as 0, 3 and 4.
    case InstanceParam::OctaveDisplay:
        m_octaveDisplay = step;
        noteDisplayOctave.store(step == 0 ? 0 : step + 2);
        break;
    case InstanceParam::MaxCPUUsage: setCpuLimit(value); break;
    // What remains are the six knob indices, 5 to 10, which map to entries 0 to 5. A new public
    // parameter needs a case of its own, or it would write outside this array.
    default: m_smartKnobControllers[index - InstanceParam::Knob1DefaultCC] = step; break;
    }
}

// Master values come back exactly as stored, while stepped ones are rebuilt from their step and
// may differ from the value set. An unknown index, or one of a view group name, gives 0.
float Z6Instance::getInstanceParameter(int32_t index)
{
    switch (index) {
    case InstanceParam::MasterVolume: return m_masterVolume.load();
    case InstanceParam::MasterFineTune: return m_masterFineTune.load();
    case InstanceParam::MasterTranspose: return m_masterTranspose.load();
    case InstanceParam::BypassAllFX: return m_bypassAllFx.load();
    case InstanceParam::MaxCPUUsage: return m_loadGuard.maxCpuUsage;
    // The voice manager's effective limit is reported, which need not be the number last asked
    // for.
    case InstanceParam::MaxPolyphony: return s_maxPolyphony.fromStep(m_voiceManager->effectiveLimit());
    case InstanceParam::KeyswitchStart: return s_note.fromStep(m_keyswitchStart);
    case InstanceParam::KeyswitchDrums: return s_note.fromStep(m_keyswitchDrums);
    case InstanceParam::OctaveDisplay: return s_octaveDisplay.fromStep(m_octaveDisplay);
    default:
        if (index >= InstanceParam::Knob1DefaultCC && index <= InstanceParam::Knob6DefaultCC) {
            const int32_t n = m_smartKnobControllers[index - InstanceParam::Knob1DefaultCC];
            // The inverse of the table's defaults: controller 91 gives 91/119, about 0.7647. The
            // ends are pinned to exactly 0 and 1.
            return n <= 0 ? 0.0f : n >= 119 ? 1.0f : static_cast<float>(n) / 119.0f;
        }
        return 0.0f;
    }
}

// The guard's limit depends on the sample rate, so prepare calls this again with the unchanged
// limit. Both measurements restart at zero, since figures taken under the old settings would not
// compare with the new limit.
void Z6Instance::setCpuLimit(float value)
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    m_loadGuard.setLimit(value, info ? info->getSampleRate() : 44100.0f);
    m_loadGuard.lastBlockTicks = 0;
    m_loadGuard.maxBlockFrames = 0;
}

// Gives -1 for a knob outside 0..5, a value that is no controller number.
int32_t Z6Instance::smartKnobController(int32_t knob)
{
    return knob >= 0 && knob < 6 ? m_smartKnobControllers[knob].get() : -1;
}

int32_t Z6Instance::keyswitchStartNote(bool drums) { return drums ? m_keyswitchDrums.get() : m_keyswitchStart.get(); }

// The text belongs to the instance and goes away when the name is set again; null means no name is
// set.
const char* Z6Instance::viewGroupName(int32_t i) const
{
    return i >= 0 && i < 8 && m_viewGroupNames[i] ? m_viewGroupNames[i]->c_str() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Prepare and processing

bool Z6Instance::prepare(veskPlugin::vqStreamInfo* info)
{
    // The base class goes first, because the stream info is read back from it rather than taken
    // from the argument.
    vqDSP::prepare(info);
    veskPlugin::vqStreamInfo* kept = getStreamInfo();
    // Without stream info the layout falls back to two inputs and two outputs, but the block size
    // stays 0, so processOther treats the instance as not prepared.
    const int32_t maximumBlock = kept ? std::max(kept->getMaxBlockSize(), 0) : 0;
    const int32_t inputs = kept ? std::max(kept->getInputCount(), 0) : 2;
    const int32_t outputs = kept ? std::max(kept->getOutputCount(), 0) : 2;
    m_streamManager->setup(maximumBlock, inputs, outputs);
    m_workChannels = m_streamManager->workChannels();
    // The capacity is the longest piece processOther may run. It is also 0 when there is no work
    // buffer, whatever block size the host announced.
    m_capacity = m_workChannels[0] ? maximumBlock : 0;
    // The pointer arrays get their size here, so that processing only fills them in and allocates
    // nothing.
    m_hostInputs.assign(static_cast<size_t>(inputs), nullptr);
    m_hostOutputs.assign(static_cast<size_t>(outputs), nullptr);
    for (PatchNode* node = m_patchList.load(std::memory_order_acquire); node; node = node->next.load())
        node->patch->prepare(info);
    // Keeps the user's limit but works it out again for the sample rate, which may have changed.
    setCpuLimit(m_loadGuard.maxCpuUsage);
    return true;
}

void Z6Instance::transportChanged(uint32_t flags, double offset)
{
    for (PatchNode* node = m_patchList.load(std::memory_order_acquire); node; node = node->next.load())
        node->patch->transportChanged(flags, offset);
}

void Z6Instance::processOther(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (m_capacity <= 0) {
        // Not prepared: nothing can run, but the host still gets silence.
        veskPlugin::vqStreamInfo* info = getStreamInfo();
        const int32_t count = info ? info->getOutputCount() : 0;
        for (int32_t k = 0; outputs && k < count; ++k)
            if (outputs[k])
                std::memset(outputs[k] + offset, 0, sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    // The offset is folded into the channel pointers, and a block longer than the buffers
    // runs in pieces, each at the song position of its first sample (put back afterwards:
    // the host's position is the block's).
    veskPlugin::vqStreamInfo* info = frames > m_capacity ? getStreamInfo() : nullptr;
    // The position is read and written only when the block must be split; otherwise info is null
    // and the host's position stays untouched.
    const double start = info ? info->getPosition() : 0.0;
    double perSample = info ? info->getQuarterNotesPerSample() : 0.0;
    // An infinite or NaN rate would spoil the position of each piece, so the pieces then all stay
    // at the block's start.
    if (!std::isfinite(perSample))
        perSample = 0.0;
    // With a capacity of 512, a block of 1200 frames runs as 512, 512 and 176, the last piece at
    // start + 1024 * perSample.
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, m_capacity);
        // A missing channel stays null; adding the offset to it would make a pointer that looks
        // usable.
        for (size_t k = 0; k < m_hostInputs.size(); ++k)
            m_hostInputs[k] = inputs && inputs[k] ? inputs[k] + offset + done : nullptr;
        for (size_t k = 0; k < m_hostOutputs.size(); ++k)
            m_hostOutputs[k] = outputs && outputs[k] ? outputs[k] + offset + done : nullptr;
        if (info)
            info->setPosition(start + done * perSample);
        processBlock(m_hostInputs.data(), m_hostOutputs.data(), n, flags);
        done += n;
    }
    if (info)
        info->setPosition(start);
}

// ---------------------------------------------------------------------------------------
// Patch list

void Z6Instance::unlink(PatchNode* previous, PatchNode* node)
{
    // The node keeps its own next link after it is taken out, so a walk standing on it still
    // reaches the rest of the list.
    PatchNode* next = node->next.load(std::memory_order_acquire);
    if (!previous) {
        // A failed exchange overwrites its expected value, so a copy is passed and node keeps
        // pointing at the node to remove.
        PatchNode* expected = node;
        if (m_patchList.compare_exchange_strong(expected, next, std::memory_order_acq_rel))
            return;
        // New patches were pushed in front of it meanwhile: it is in the middle now. The
        // pushes never touch existing links, so its predecessor stays where it is found.
        previous = m_patchList.load(std::memory_order_acquire);
        while (previous && previous->next.load(std::memory_order_acquire) != node)
            previous = previous->next.load(std::memory_order_acquire);
        if (!previous)
            return;
    }
    previous->next.store(next, std::memory_order_release);
}

// Moves each patch through its states: 0 is new, 1 active, 2 leaving while its voices still sound,
// 3 ready to be taken out. The flag is cleared before the walk, so a change made during it raises
// the flag again and is handled next time.
void Z6Instance::updatePatchList()
{
    m_patchListChanged.store(false, std::memory_order_release);
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    PatchNode* previous = nullptr;
    for (PatchNode* node = m_patchList.load(std::memory_order_acquire); node;) {
        // Read before the node can go to the free list, where idle may delete it.
        PatchNode* next = node->next.load(std::memory_order_acquire);
        int32_t state = node->state.load(std::memory_order_acquire);
        // If the exchange fails, state receives the newer value, and the checks below act on it in
        // this same pass.
        if (state == 0) {
            // A removal may have marked it meanwhile: only a new node becomes active.
            if (node->state.compare_exchange_strong(state, 1))
                node->patch->transportChanged(info && info->isPlaying() ? 108u : 104u, 0.0);
        }
        if (state == 2) {
            if (node->patch->soundingParts() != 0) {
                m_patchListChanged.store(true, std::memory_order_release); // look again next block
            } else if (node->state.compare_exchange_strong(state, 3)) {
                // A failed exchange means an immediate removal has set 3 meanwhile; state then
                // holds 3 too, so both paths continue below.
                state = 3;
            }
        }
        if (state == 3) {
            unlink(previous, node);
            // The patch has left the list by now, so the solo state is worked out from the
            // remaining ones. Otherwise a removed soloed patch would keep the others in solo mode.
            if (node->patch->getParameter(PatchParam::Solo) >= 0.5f)
                setData(PatchTag::SoloChanged, nullptr, 0);
            // Releasing is left to idle. Once the push succeeds, the node belongs to the free list
            // and must not be touched here again.
            PatchNode* head = m_freeList.load(std::memory_order_relaxed);
            do
                node->freeNext = head;
            while (!m_freeList.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
        } else {
            // Moves on only past nodes that stay, so when two neighbours leave in one pass, the
            // second is unlinked from the same predecessor as the first.
            previous = node;
        }
        node = next;
    }
}

void Z6Instance::addPatch(Z6Patch* patch)
{
    if (!patch)
        return;
    // Preparation comes before the push, because a walk on another thread can reach the patch as
    // soon as it is on the list.
    patch->prepare(nullptr);
    m_loadingPatch = nullptr;
    auto* node = new PatchNode;
    node->patch = patch;
    // New nodes go in at the front. A failed exchange reloads head, so the link is set again on
    // each try; the release order makes the node's contents visible to whoever reads the new head.
    PatchNode* head = m_patchList.load(std::memory_order_relaxed);
    do
        node->next.store(head, std::memory_order_relaxed);
    while (!m_patchList.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
    m_patchListChanged.store(true, std::memory_order_release);
}

// Only marks the patch: updatePatchList takes it out and a later idle releases it, so the pointer
// outlives this call. Returns false when the patch is not on the list.
bool Z6Instance::removePatch(Z6Patch* patch, bool immediate)
{
    m_loadingPatch = nullptr;
    PatchNode* node = m_patchList.load(std::memory_order_acquire);
    while (node && node->patch != patch)
        node = node->next.load(std::memory_order_acquire);
    m_patchListChanged.store(true, std::memory_order_release);
    if (!node || !patch)
        return false;
    if (immediate) {
        // State 3 skips the wait for sounding voices, so the next pass cuts the patch off.
        node->state.store(3, std::memory_order_release);
    } else {
        // The state is only ever raised here: a patch already at 2 or 3 keeps its state, so a
        // gentle removal cannot undo an immediate one.
        int32_t state = node->state.load();
        while (state < 2 && !node->state.compare_exchange_weak(state, 2)) {
        }
        patch->setParameter(PatchParam::Disabled, 1.0f); // no more notes while its voices die away
    }
    // Raised again after the state is set: a pass that ran in between may have cleared the flag
    // without seeing the removal.
    m_patchListChanged.store(true, std::memory_order_release);
    return true;
}

// There is one slot, whatever index is given. The new patch takes over the old one's mixer and
// routing values before it is listed, so it starts with them. The old patch is removed gently, and
// its last notes can ring on under the new one. A null patch just empties the slot.
void Z6Instance::setPatch(int32_t, Z6Patch* patch)
{
    if (m_slots.size() != 1)
        m_slots.assign(1, nullptr);
    Z6Patch* old = m_slots.front();
    if (patch) {
        if (old) {
            static constexpr int32_t kCarried[9] = {
                PatchParam::Mute,      PatchParam::Solo,        PatchParam::Level,   PatchParam::Pan,
                PatchParam::OutputBus, PatchParam::MidiChannel, PatchParam::MidiBus, PatchParam::AutomationChannel,
                PatchParam::UiGroup};
            for (int32_t p : kCarried)
                patch->setParameter(p, old->getParameter(p));
        }
        addPatch(patch);
    }
    m_slots.front() = patch;
    if (old)
        removePatch(old, false);
}

// Returns a patch that is not yet listed and makes no sound until addPatch, or null when the state
// is refused.
Z6Patch* Z6Instance::loadPatchFromState(const char* text, int32_t length)
{
    auto* patch = new Z6Patch(this, getStreamInfo(), m_content, m_voiceManager, m_streamManager);
    // Set before the state is read, so that data tags arriving during the load reach this patch
    // through passOnData. It remains set after success, until the patch is added, a removal is
    // asked for, or idle releases the patch.
    m_loadingPatch = patch;
    const bool accepted = patch->setData(PatchTag::Chunk, text, length);
    // Copied before a refused patch is released, so the reason for the refusal stays available.
    m_lastPatchMessage = patch->lastMessage();
    if (!accepted) {
        m_loadingPatch = nullptr;
        patch->release();
        return nullptr;
    }
    // setMasterValue and the solo announcement reach listed patches only, so the current values
    // are handed over here.
    patch->setParameter(PatchParam::MasterVolume, m_masterVolume.load());
    patch->setParameter(PatchParam::MasterFineTune, m_masterFineTune.load());
    patch->setParameter(PatchParam::MasterTranspose, m_masterTranspose.load());
    patch->setParameter(PatchParam::BypassAllFX, m_bypassAllFx.load());
    patch->setParameter(PatchParam::SoloActive, soloActive() ? 1.0f : 0.0f);
    return patch;
}

Z6Patch* Z6Instance::loadPatchFromFile(const char* path)
{
    if (!path || !m_content)
        return nullptr;
    std::string bytes;
    if (!m_content->loadFile(path, bytes))
        return nullptr;
    // The state's length is passed as a 32-bit signed number, so a larger file is refused rather
    // than cut short.
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        return nullptr;
    return loadPatchFromState(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Patches still dying away are included; those ready to be taken out are not.
std::vector<Z6Patch*> Z6Instance::listedPatches() const
{
    std::vector<Z6Patch*> patches;
    for (PatchNode* node = m_patchList.load(std::memory_order_acquire); node; node = node->next.load())
        if (node->state.load() != 3)
            patches.push_back(node->patch);
    return patches;
}

// Walks nodes that idle deletes, so it must not run at the same time as idle.
size_t Z6Instance::retiredPatchCount() const
{
    size_t n = 0;
    for (PatchNode* node = m_freeList.load(std::memory_order_acquire); node; node = node->freeNext)
        ++n;
    return n;
}

void Z6Instance::onChildParameterChanged(vqDSP* child, int32_t index, float value)
{
    if (child && index >= 0)
        child->setParameter(index, value);
}

// ---------------------------------------------------------------------------------------
// MIDI

bool Z6Instance::systemExclusive(const uint8_t* bytes)
{
    // Read at most the six data bytes after 0xF0, stopping at the first status byte (the
    // terminator), so a short message is never read past its end.
    uint8_t d[6];
    // The entries of d from n on are not filled in, so each test below checks n before it looks at
    // the bytes.
    int n = 0;
    while (n < 6 && !(bytes[1 + n] & 0x80)) {
        d[n] = bytes[1 + n];
        ++n;
    }
    // A universal General MIDI message to all devices: 2 switches it off (mode 0), 3 selects GM2
    // (mode 2), and the rest, such as 1 for GM1, give mode 1. A message for one particular device
    // ID is not taken and goes on to the patches.
    if (n >= 4 && d[0] == 0x7E && d[1] == 0x7F && d[2] == 0x09) {
        setGMMode(d[3] == 2 ? 0 : d[3] == 3 ? 2 : 1);
        return true;
    }
    if (n >= 6 && d[0] == 0x7F && d[1] == 0x7F && d[2] == 0x04) {
        // Device control values have 14 bits, low byte first: bytes 0 and 64 make 8192, and 127
        // and 127 make 16383.
        const int32_t v = d[5] * 128 + d[4];
        switch (d[3]) {
        case 1: {
            // Divided by the largest value, so a full-scale message gives exactly 1.
            const float volume = static_cast<float>(v) * (1.0f / 16383.0f);
            m_masterVolume.store(volume);
            setMasterValue(InstanceParam::MasterVolume, volume);
            break;
        }
        case 3: {
            // Divided by 16384, so that the centre, 8192, gives exactly 0.5, the table's default.
            const float fine = static_cast<float>(v) / 16384.0f;
            m_masterFineTune.store(fine);
            setMasterValue(InstanceParam::MasterFineTune, fine);
            break;
        }
        case 4: {
            // Coarse tuning uses only the high byte. The centre, 64, gives 24/48 = 0.5, the
            // default; 40 and below give 0, 88 and above give 1.
            const float coarse = std::clamp(static_cast<float>(d[5] - 40) * (1.0f / 48.0f), 0.0f, 1.0f);
            m_masterTranspose.store(coarse);
            setMasterValue(InstanceParam::MasterTranspose, coarse);
            break;
        }
        default: break; // balance and the rest: taken, nothing to do
        }
        return true;
    }
    return false;
}

// Bank select and program change stop here and are kept for idle; other channel messages go to
// each listed patch. Returns true even when no patch is there to receive the event.
bool Z6Instance::midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    const uint8_t s = bytes[0];
    const int32_t c = s & 0x0F;
    const uint8_t kind = s & 0xF0;
    if (kind == 0xB0 && (bytes[1] == 0 || bytes[1] == 32)) {
        ProgramChangeSlot& slot = m_programs[c];
        const int32_t value = bytes[2] & 0x7F;
        const int32_t select = slot.bankSelect.load(std::memory_order_relaxed);
        // Controller 0 replaces the upper seven bits of the bank and controller 32 the lower
        // seven, in either order: values 1 and 3 make bank 1 * 128 + 3 = 131.
        slot.bankSelect.store(bytes[1] == 0 ? (value << 7) | (select & 0x7F) : (select & 0x3F80) + value,
                              std::memory_order_relaxed);
        return true;
    }
    if (kind == 0xC0) {
        ProgramChangeSlot& slot = m_programs[c];
        // The bank goes in before the program, whose release store pairs with idle's exchange, so
        // idle sees the bank that belongs to the program. A second change on the channel before
        // idle runs replaces the first.
        slot.pendingBank.store(slot.bankSelect.load(std::memory_order_relaxed), std::memory_order_relaxed);
        slot.pendingProgram.store(bytes[1] & 0x7F, std::memory_order_release);
        m_programChangeCount.fetch_add(1, std::memory_order_release);
        return true;
    }
    if (s == 0xF0 && systemExclusive(bytes))
        return true;
    // A system exclusive message not taken above still goes to the patches; the other system
    // messages are turned down.
    if (s > 0xF0)
        return false;
    for (PatchNode* node = m_patchList.load(std::memory_order_acquire); node; node = node->next.load())
        node->patch->midiEvent(bytes, offset, fromHost);
    return true;
}

// The offset and the source flag of the call are not used: the event counts as coming from the
// host, at the start of the block.
bool Z6Instance::handleMidiEvent(const uint8_t* bytes, int32_t, bool) { return midiEvent(bytes, 0, true); }

void Z6Instance::programChange(int32_t, int32_t, int32_t, bool) {}
void Z6Instance::setGMMode(int32_t) {}

// ---------------------------------------------------------------------------------------
// Idle

void Z6Instance::idle()
{
    // The count is compared and not reset, so a program change arriving during the loop is noticed
    // by the next idle at the latest.
    const int32_t count = m_programChangeCount.load(std::memory_order_acquire);
    if (count != m_programChangeSeen) {
        m_programChangeSeen = count;
        for (int32_t channel = 0; channel < 16; ++channel) {
            ProgramChangeSlot& slot = m_programs[channel];
            // Swapping in -1 takes the request and marks the channel as having none, so each
            // request is handled once.
            const int32_t program = slot.pendingProgram.exchange(-1, std::memory_order_acq_rel);
            if (program == -1)
                continue;
            const int32_t bank = slot.pendingBank.load(std::memory_order_relaxed);
            // Compared before the last values are updated, so programChange can tell a repeated
            // request from a new one.
            const bool same = program == slot.lastProgram.load() && bank == slot.lastBank.load();
            programChange(channel, bank, program, same);
            slot.lastBank.store(bank);
            slot.lastProgram.store(program);
        }
    }

    // One released patch per call; the audio thread pushes, only this path pops.
    PatchNode* node = m_freeList.load(std::memory_order_acquire);
    // A failed exchange loads the new head into node, and its link is read afresh. This relies on
    // idle being the sole popper: another one could delete the node between the two reads.
    while (node
           && !m_freeList.compare_exchange_weak(node, node->freeNext, std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
    }
    if (node) {
        // A patch removed directly, not through setPatch, may still be in its slot; without this,
        // passOnData would call a released patch.
        for (Z6Patch*& slot : m_slots)
            if (slot == node->patch)
                slot = nullptr;
        if (m_loadingPatch == node->patch)
            m_loadingPatch = nullptr;
        node->patch->release();
        delete node;
    }

    for (PatchNode* n = m_patchList.load(std::memory_order_acquire); n; n = n->next.load())
        n->patch->idle();
    if (m_content)
        m_content->sweep();
    engineLogFlush();
    vqDSP::idle();
}

// ---------------------------------------------------------------------------------------
// Data tags

void Z6Instance::setViewGroupName(int32_t index, const void* data, int32_t length)
{
    auto& name = m_viewGroupNames[index - InstanceParam::ViewGroupName1];
    // The length includes the terminator, so 1 means an empty text, which removes the name just as
    // null does.
    if (length < 2 || !data) {
        name.reset();
        return;
    }
    const auto* text = static_cast<const char*>(data);
    // Stops at the terminator or at length, whichever comes first, so the text need not be
    // terminated: "Pad" with length 4 stores three characters.
    name = std::make_unique<std::string>(text, strnlen(text, static_cast<size_t>(length)));
}

// Applies the elements it knows and skips the others; a parameter the text doesn't mention keeps
// its present value. Only a text without an XML element counts as a failure.
bool Z6Instance::readState(const char* text, int32_t length)
{
    XmlTreePtr root(text && length > 0 ? xmlParse(text, length) : nullptr);
    if (!root) {
        engineLog(LogMask::Always, "instance state refused: the text holds no XML element");
        return false;
    }
    if (!sameLoosely(root->name, "Z6Instance"))
        return true; // another document: nothing applies
    for (const XmlNode* c = root->firstChild; c; c = c->nextSibling) {
        // Attributes sit in the same chain as child elements but carry no parameters.
        if (c->isAttribute)
            continue;
        for (int32_t i = 0; i < InstanceParam::Count; ++i) {
            if (!sameLoosely(c->name, kInstanceTable[i].name))
                continue;
            if (i < InstanceParam::PublicCount) {
                // An element without text puts the parameter back to its default.
                float value = kInstanceTable[i].defaultValue;
                if (c->value)
                    xmlParseFloat(c->value, value);
                // Infinities and NaN are skipped before the clamp, which would turn an infinity
                // into a valid-looking end value and let NaN through.
                if (std::isfinite(value))
                    setInstanceParameter(i, std::clamp(value, 0.0f, 1.0f));
            } else {
                // The terminator is counted, or a one-letter name would look empty to
                // setViewGroupName. An element without text gives 0 and removes the name. The
                // table index doubles as the data tag here.
                const int32_t n = c->value ? static_cast<int32_t>(std::strlen(c->value)) + 1 : 0;
                setData(i, c->value, n);
            }
            break;
        }
    }
    return true;
}

bool Z6Instance::passOnData(int32_t id, const void* data, int32_t length)
{
    bool any = false;
    // The call stands left of the "or", so each patch gets the data even after one has accepted
    // it.
    for (Z6Patch* patch : m_slots)
        if (patch)
            any = patch->setData(id, data, length) || any;
    // A patch being loaded is in no slot yet and would otherwise miss the data.
    if (m_loadingPatch)
        any = m_loadingPatch->setData(id, data, length) || any;
    return any;
}

bool Z6Instance::setData(int32_t id, const void* data, int32_t length)
{
    if (id >= InstanceParam::ViewGroupName1 && id <= InstanceParam::ViewGroupName8) {
        setViewGroupName(id, data, length);
        return true;
    }
    switch (id) {
    case InstanceTag::State: return readState(static_cast<const char*>(data), length);
    // Sent when a patch's solo changes, and by updatePatchList when it takes out a soloed patch.
    // Patches ready to be taken out don't count, so they can't hold the rest in solo mode.
    case PatchTag::SoloChanged: {
        bool solo = false;
        for (PatchNode* node = m_patchList.load(std::memory_order_acquire); node; node = node->next.load())
            if (node->state.load() != 3 && node->patch->getParameter(PatchParam::Solo) >= 0.5f)
                solo = true;
        // Every listed patch already holds the old state: only a change is announced.
        if (m_soloActive.exchange(solo) != solo)
            for (PatchNode* node = m_patchList.load(std::memory_order_acquire); node; node = node->next.load())
                node->patch->setParameter(PatchParam::SoloActive, solo ? 1.0f : 0.0f);
        return true;
    }
    // The data is an array of two C strings, old path and new path. The content service is told
    // first, then the patches, and one acceptance from either is enough for true.
    case PatchTag::ReplacePath: {
        bool own = false;
        const auto* paths = static_cast<const char* const*>(data);
        if (paths && paths[0] && paths[1] && m_content)
            own = m_content->replacePath(paths[0], paths[1]);
        return passOnData(id, data, length) || own;
    }
    case PatchTag::RemovePath: return passOnData(id, data, length);
    case InstanceTag::AuxMerge:
        // Data of another size changes nothing, but the tag still counts as handled.
        if (length == 1 && data)
            m_streamManager->setAuxMerge(*static_cast<const uint8_t*>(data) != 0);
        return true;
    case InstanceTag::AuxOutput: {
        if (!data || length < 8)
            return true;
        int32_t pair[2];
        // Copied out, because the caller's bytes need not be aligned for 32-bit access.
        std::memcpy(pair, data, sizeof pair);
        // The pair is a host output index and an on/off value. Auxiliary outputs follow the main
        // ones two by two: with a main width of 2, outputs 2 and 3 mean bus 1, and 4 and 5 mean
        // bus 2. Either channel switches the whole bus.
        const int32_t main = m_streamManager->mainWidth();
        // Only channels the stream manager has buses for.
        if (pair[0] >= main && pair[0] - main < 2 * (Z6StreamManager::kBusCount - 1))
            m_streamManager->setAuxMapped((pair[0] - main) / 2 + 1, pair[1] != 0);
        return true;
    }
    default: return false;
    }
}

// The length may be null. It is set to 0 first, so it stays 0 whenever there is no data.
const void* Z6Instance::getData(int32_t id, int32_t* length)
{
    int32_t unused = 0;
    if (!length)
        length = &unused;
    *length = 0;
    if (id >= InstanceParam::ViewGroupName1 && id <= InstanceParam::ViewGroupName8) {
        const char* name = viewGroupName(id - InstanceParam::ViewGroupName1);
        if (name)
            *length = static_cast<int32_t>(std::strlen(name)) + 1;
        return name;
    }
    switch (id) {
    case InstanceTag::State: {
        XmlNode* root = xmlAddTextNode(nullptr, 0, "Z6Instance", nullptr);
        // Just these five values and the names that are set get written; the knob controllers,
        // keyswitches, octave display and bypass are not part of the saved state. Four decimals
        // are kept, so 0.61764 is read back as 0.6176.
        static constexpr int32_t kSaved[5] = {InstanceParam::MasterVolume, InstanceParam::MasterFineTune,
                                              InstanceParam::MasterTranspose, InstanceParam::MaxPolyphony,
                                              InstanceParam::MaxCPUUsage};
        for (int32_t i : kSaved)
            xmlAddNode(root, XmlFlag::AsChild, kInstanceTable[i].name, "%.4f",
                       static_cast<double>(getInstanceParameter(i)));
        for (int32_t k = 0; k < 8; ++k)
            if (const char* name = viewGroupName(k))
                xmlAddTextNode(root, XmlFlag::AsChild, kInstanceTable[InstanceParam::ViewGroupName1 + k].name, name);
        int32_t n = 0;
        char* text = xmlWriteDocument(root, &n, "UTF-8");
        xmlDeleteTree(root);
        // The instance keeps the text it hands out, so the caller must not free it and can use it
        // only until the next State request or the instance's end.
        xmlFreeText(m_stateText);
        m_stateText = text;
        *length = text ? n : 0;
        return text;
    }
    // Joins the patches' lists into one by putting each new chain in front of the result: A, B
    // from one patch and C from the next give C, A, B. The caller then owns the whole chain and
    // can free it with ContentListEntry::deleteChain.
    case PatchTag::LoadedContent:
    case PatchTag::MissingContent: {
        ContentListEntry* result = nullptr;
        for (Z6Patch* patch : m_slots) {
            if (!patch)
                continue;
            int32_t n = 0;
            auto* chain = static_cast<ContentListEntry*>(const_cast<void*>(patch->getData(id, &n)));
            if (!chain)
                continue;
            ContentListEntry* last = chain;
            while (last->next)
                last = last->next;
            last->next = result;
            result = chain;
        }
        // The length is 8 for a list of any size; the entries are found by following next until
        // null.
        if (result)
            *length = 8;
        return result;
    }
    default: return nullptr;
    }
}

} // namespace Vesk::Z6
