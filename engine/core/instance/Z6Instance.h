#pragma once
// The top of the synthesis engine: it owns the shared services (content, voice pool,
// stream manager), runs its patches block by block between the host's buses, keeps the
// instance-wide settings (master volume and tuning, polyphony, CPU limit, Smart Knob
// controllers, keyswitch starts, note names, view-group names), sheds voices when blocks
// run too long, recognises bank and program changes and the master system-exclusive
// messages, and releases removed patches on the idle path.
//
// Threads. The audio thread runs process, the list upkeep, midiEvent and transportChanged;
// the user-interface thread runs construction, prepare, the data tags, the patch list
// operations, the instance parameters and idle. The patch list is a lock-free list pushed
// at its head by the user-interface thread and unlinked only by the audio thread; removed
// patches wait on a second lock-free list until the idle path releases them, one per call.

#include "engine/core/instance/ContentService.h"
#include "engine/core/modules/LoadGuard.h"
#include "engine/core/base/RelaxedAtomic.h"
#include "engine/core/instance/StreamManager.h"
#include "engine/core/modules/VoiceManager.h"
#include "engine/core/patch/Z6Patch.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vesk::Z6 {

namespace InstanceParam {
enum : int32_t {
    MasterVolume = 0,
    MasterFineTune,
    MasterTranspose,
    MaxPolyphony,
    BypassAllFX,
    Knob1DefaultCC,
    Knob2DefaultCC,
    Knob3DefaultCC,
    Knob4DefaultCC,
    Knob5DefaultCC,
    Knob6DefaultCC,
    KeyswitchStart,
    KeyswitchDrums,
    OctaveDisplay,
    MaxCPUUsage,
    ViewGroupName1,
    ViewGroupName8 = ViewGroupName1 + 7,
    Count,
    PublicCount = ViewGroupName1,
};
}

namespace InstanceTag {
constexpr int32_t State = vesk::fourCC("Z6in");
constexpr int32_t AuxMerge = vesk::fourCC("auxM");
constexpr int32_t AuxOutput = vesk::fourCC("auxo");
} // namespace InstanceTag

class Z6Instance : public vqDSP,
                   public Z6PatchOwner {
public:
    // content: the shared content manager, owned by the instance; without one the instance
    // makes its own over the process's files.
    Z6Instance(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo, Z6ContentService* content = nullptr);
    ~Z6Instance() override;

    // ---- Module operations ---------------------------------------------------------
    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void onChildParameterChanged(vqDSP* child, int32_t index, float value) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void transportChanged(uint32_t flags, double offset) override;
    // Any block length: longer blocks than the prepared maximum run in pieces.
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // bytes: a MIDI message, or a complete system-exclusive message ending in 0xF7.
    bool midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void idle() override;

    // ---- Patches (user-interface thread) --------------------------------------------
    // A new patch built from a state text, not yet in the list; null when the text is
    // refused (see lastPatchMessage).
    virtual Z6Patch* loadPatchFromState(const char* text, int32_t length);
    virtual Z6Patch* loadPatchFromFile(const char* path);
    virtual void addPatch(Z6Patch* patch);
    // immediate: out at the next block; otherwise the patch takes no more MIDI and leaves
    // once its parts are silent.
    virtual bool removePatch(Z6Patch* patch, bool immediate);

    // ---- Instance parameters ----------------------------------------------------------
    virtual int32_t getInstanceParameterCount(bool all);
    virtual void setInstanceParameter(int32_t index, float value);
    virtual float getInstanceParameter(int32_t index);
    virtual const vqParameterInfo* getInstanceParameterInfo(int32_t index);

    // ---- Hooks of the MIDI handling ---------------------------------------------------
    // A program change received on the audio thread, delivered on the idle path.
    virtual void programChange(int32_t channel, int32_t bank, int32_t program, bool same);
    // 0 off, 1 General MIDI 1, 2 General MIDI 2; on the audio thread.
    virtual void setGMMode(int32_t mode);

    // The one patch of the slots; the old one fades out.
    void setPatch(int32_t slot, Z6Patch* patch);
    void setCpuLimit(float value);

    // Z6PatchOwner
    int32_t smartKnobController(int32_t knob) override;
    int32_t keyswitchStartNote(bool drums) override;

    // ---- Observation -------------------------------------------------------------------
    Z6Patch* getPatch() const { return m_slots.empty() ? nullptr : m_slots.front(); }
    // Patches in the list, newest first (the user-interface thread's view).
    std::vector<Z6Patch*> listedPatches() const;
    size_t retiredPatchCount() const;
    Z6VoiceManager& voiceManager() { return *m_voiceManager; }
    Z6StreamManager& streamManager() { return *m_streamManager; }
    Z6LoadGuard& loadGuard() { return m_loadGuard; }
    bool soloActive() const { return m_soloActive.load(std::memory_order_relaxed); }
    const char* viewGroupName(int32_t i) const;
    const std::string& lastPatchMessage() const { return m_lastPatchMessage; }

protected:
    void updatePatchList();

private:
    struct PatchNode {
        Z6Patch* patch = nullptr;
        std::atomic<PatchNode*> next{nullptr};
        PatchNode* freeNext = nullptr; // link on the free list; next stays for walks in progress
        std::atomic<int32_t> state{0}; // 0 new, 1 active, 2 fading out, 3 to be removed
    };
    struct ProgramChangeSlot {
        std::atomic<int32_t> lastBank{0};
        std::atomic<int32_t> lastProgram{-1};
        std::atomic<int32_t> bankSelect{0};
        std::atomic<int32_t> pendingBank{0};
        std::atomic<int32_t> pendingProgram{-1};
    };

    // One block from the start of the host's buffers that fits them.
    [[gnu::always_inline]] void processBlock(float* const* inputs, float* const* outputs, int32_t frames,
                                             uint32_t* flags);
    // process for the other calls: before prepare, at an offset, longer than the buffers.
    [[gnu::noinline]] void processOther(float** inputs, float** outputs, int32_t frames, uint32_t* flags,
                                        int32_t offset);
    void unlink(PatchNode* previous, PatchNode* node);
    bool systemExclusive(const uint8_t* bytes);
    void setMasterValue(int32_t index, float value);
    bool passOnData(int32_t id, const void* data, int32_t length);
    void setViewGroupName(int32_t index, const void* data, int32_t length);
    bool readState(const char* text, int32_t length);

    // Instance parameters: the host may set them on its audio thread as well; patches read
    // them while they load.
    RelaxedAtomic<int32_t> m_smartKnobControllers[6] = {91, 93, 74, 71, 73, 72};
    RelaxedAtomic<int32_t> m_keyswitchStart{24};
    RelaxedAtomic<int32_t> m_keyswitchDrums{84};
    RelaxedAtomic<int32_t> m_octaveDisplay{1};
    bool m_ownsContent = true;
    Z6ContentService* m_content;
    Z6VoiceManager* m_voiceManager;
    Z6StreamManager* m_streamManager;
    // Set by prepare, never while processing.
    float* const* m_workChannels = nullptr;
    int32_t m_capacity = 0; // longest block the buffers take
    std::vector<float*> m_hostInputs;
    std::vector<float*> m_hostOutputs;

    std::atomic<PatchNode*> m_patchList{nullptr};
    std::atomic<PatchNode*> m_freeList{nullptr};
    std::atomic<bool> m_patchListChanged{false};
    std::vector<Z6Patch*> m_slots;
    Z6Patch* m_loadingPatch = nullptr;

    ProgramChangeSlot m_programs[16];
    std::atomic<int32_t> m_programChangeCount{0};
    int32_t m_programChangeSeen = 0;

    std::unique_ptr<std::string> m_viewGroupNames[8];
    char* m_stateText = nullptr;
    std::string m_lastPatchMessage;

    std::atomic<float> m_masterVolume{0.5f};
    std::atomic<float> m_masterFineTune{0.5f};
    std::atomic<float> m_masterTranspose{0.5f};
    std::atomic<float> m_bypassAllFx{0.0f};
    std::atomic<bool> m_soloActive{false};
    Z6LoadGuard m_loadGuard;
};

// Inline, with the block it runs: a subclass's process that calls it and this call share one
// entry and exit (always: the block's inline load guard would otherwise make it too long to be
// taken in).
[[gnu::always_inline]] inline void Z6Instance::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags,
                                                       int32_t offset)
{
    // The usual call, a block from the start of the host's buffers that fits: the host's
    // arrays serve as they are (both hold the channel counts prepare was told). Its offset is
    // known to be 0, so only the frames are left to test.
    if (offset == 0 && frames <= m_capacity && inputs && outputs) {
        if (frames > 0)
            processBlock(inputs, outputs, frames, flags);
        return;
    }
    if (frames <= 0 || offset < 0)
        return;
    processOther(inputs, outputs, frames, flags, offset);
}

inline void Z6Instance::processBlock(float* const* inputs, float* const* outputs, int32_t frames, uint32_t* flags)
{
    // Offline (a bounce) a block may take as long as it takes: timing it against real time
    // would shed voices by how busy the machine is, and no two bounces would agree.
    const bool timed = !(getStreamInfo() && getStreamInfo()->isOffline());
    if (timed)
        m_loadGuard.beginBlock(*m_voiceManager);
    else
        m_loadGuard.beginUntimedBlock(*m_voiceManager);
    if (m_patchListChanged.load(std::memory_order_acquire))
        updatePatchList();
    m_streamManager->beginBlock(inputs, outputs, frames, 0);
    auto** work = const_cast<float**>(m_workChannels);
    for (PatchNode* node = m_patchList.load(std::memory_order_acquire); node; node = node->next.load())
        node->patch->process(work, work, frames, flags, 0);
    m_streamManager->foldDown(frames, 0);
    if (timed)
        m_loadGuard.endBlock(frames);
}

} // namespace Vesk::Z6
