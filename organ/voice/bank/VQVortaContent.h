#pragma once
// The older engine's bank store: banks filed by kind and number, items handed out by use
// count, item data loaded and freed only on the idle path, a dispose queue for objects the
// audio side lets go of, and the ten shared mixing buffers of the render loop.
//
// Threads. The audio thread calls acquire, release, dispose, findZone and getSample and
// reads item parts (VQVortaItem.h gives the holder's rules). The UI thread runs
// loadContainer, preloadBank, writeListing, prepare and the idle pass updateMemory, which
// loads and frees item data. Nothing takes a lock: use counts, slots and change counts are
// atomics, and data is freed only while no holder owns a count.

#include "organ/voice/bank/VQVortaBank.h"
#include "organ/voice/bank/VQVortaItem.h"
#include "organ/voice/bank/VortaContent.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class VQVortaFile;

class VQVortaContent : public IVortaContent {
public:
    using Destroy = void (*)(void*);
    static constexpr int32_t MixBufferCount = vorta::kMixBufferCount;
    static constexpr int32_t FurtherFlagCount = vorta::kMixFlagCount;
    static constexpr int32_t DisposeCapacity = 256;
    static constexpr int32_t DisposeCountdown = 4;

    VQVortaContent();
    // Frees the mixing buffers, every bank, every queued disposal and the containers.
    ~VQVortaContent() override;
    VQVortaContent(const VQVortaContent&) = delete;
    VQVortaContent& operator=(const VQVortaContent&) = delete;

    // ---- Banks (UI thread) ----------------------------------------------------------------

    // Takes the container in every case (deleted on failure) and files every bank of its
    // zip directory: entries "folder/NNN title", NNN 0..127, the first bank of a kind and
    // number wins. False when the container's end record or directory cannot be read; the
    // store then keeps what it had. A container that loaded stays open for the store's life
    // (items are read from it on demand), also when a later container is loaded.
    bool loadContainer(VQVortaFile* container);
    // The embedded container over ":/SplittedDat/"; nothing is loaded when a piece fails to
    // open. Every drawbar bank it holds is preloaded (preloadBank), so that every tonewheel
    // set sounds from the first block a player takes it in, idle passes or not.
    bool loadEmbeddedContainer() override;
    // Writes the listing of every bank and item to an open stream and closes it.
    void writeListing(std::FILE* file) override;
    // Loads every item of a bank now and keeps it loaded for the store's life, so that a
    // note finds its data from the first block (also when rendering offline, where no idle
    // pass runs). Meant for the drawbar banks, whose items the engine never lets go of. After
    // expectRate, the embedded container's drawbar items wait for the next prepareRate
    // (VQVortaBank::preload). Answers the number of items held.
    int32_t preloadBank(int32_t kind, int32_t slot);

    // Files an opened bank under a slot of its kind and takes it. False, with the bank not
    // taken, when its kind or the slot is out of range or the slot already holds a bank.
    bool fileBank(int32_t slot, VQVortaBank* bank);
    // Kinds 1 to 6 take slots 0 to 127, kind 7 slots 0 to 16383; null otherwise.
    VQVortaBank* getBank(int32_t slot, int32_t kind) const;

    bool diagnostics() const override { return m_diagnostics.load(std::memory_order_relaxed); }
    void setDiagnostics(bool on) { m_diagnostics.store(on, std::memory_order_relaxed); }

    // Shared tables 0 to 15 registered by the banks (the table's first byte is its number).
    const uint8_t* sharedTable(int32_t number) const;
    void registerSharedTable(int32_t number, const uint8_t* table);

    // The engine keeps the addresses of both (gain 1.0, semitone offset 0.0).
    float* sharedGain() override { return &m_sharedGain; }
    float* sharedSemitoneOffset() override { return &m_sharedSemitoneOffset; }

    // ---- Items (audio thread) -------------------------------------------------------------

    // Raises an item's use count and answers its data part (its alternative when asked and
    // present), or null for a missing bank or item or an item without data. Kind 7 takes
    // slot bank + 128 x item, item 0. acquire answers the same part untyped.
    VQVortaItemPart* acquirePart(int32_t kind, int32_t bank, int32_t item, bool alternative);
    const void* acquire(int32_t kind, int32_t bank, int32_t item, bool alternative) override
    {
        return acquirePart(kind, bank, item, alternative);
    }
    // Gives back what acquire handed out for the same arguments (kind 7 with the same slot
    // rule). Kind 4 is never released.
    void release(int32_t kind, int32_t bank, int32_t item, bool alternative) override;
    // The loaded bytes of a part from acquire and their count (null and 0 until loaded).
    const uint8_t* itemData(const void* part) const override;
    int32_t itemSize(const void* part) const override;
    const uint8_t* drawbarTables(const void* part, int32_t* size) const override;

    // Queues a block (new uint8_t[]) and an insert effect for freeing on the idle path,
    // after the audio side can no longer touch them; either may be null. False when the
    // queue is full: the caller then keeps both.
    bool dispose(uint8_t* block, organ::FX* effect) override;
    // Any object, deleted as T.
    template <class T>
    bool disposeObject(uint8_t* block, T* object)
    {
        Destroy destroy = [](void* p) { delete static_cast<T*>(p); };
        return disposeErased(block, object, object ? destroy : nullptr);
    }

    // An item, alternative or sample-table entry of a bank (VQVortaBank::loadItem) in a new
    // block owned by the caller. Reads files: never on the audio thread.
    uint8_t* loadItem(int32_t kind, int32_t bank, int32_t selector, int32_t* size) override;
    void freeBlock(uint8_t* block) override { delete[] block; }

    // The zone of a zone list (VQVortaItem.h) that holds key and velocity (0..127), or null
    // without a list. The list must end with its terminating zone; lists the store loads
    // are checked for it. Bank and item are not used.
    const uint8_t* findZone(int32_t bank, int32_t item, int32_t key, int32_t velocity,
                            const uint8_t* zoneList) override;
    // The loaded data of a sample-table entry, or null (no bank, index outside 1..count-1,
    // not loaded).
    const uint8_t* getSample(int32_t kind, int32_t slot, int32_t index) override;
    // An item's name by the acquire rule (kind 7: slot bank + 128 x item, item 0).
    void itemName(int32_t kind, int32_t bank, int32_t item, char* out, int32_t capacity) override;

    // ---- Idle pass (UI thread) ------------------------------------------------------------

    // Ages the dispose queue, then loads wanted and frees unwanted item data. Answers the
    // total of loaded bytes when nothing was left to do, else that total when it went down
    // or 1.
    int32_t updateMemory() override;
    int64_t memoryTotal() const { return m_memoryTotal; }
    int32_t idleTick() const { return m_idleTick.load(std::memory_order_relaxed); }
    // Disposals waiting (the retired one included).
    int32_t disposalsWaiting() const;

    // ---- Mixing buffers -------------------------------------------------------------------

    // Sizes the ten buffers to twice the block size (reallocating only on a change), then
    // zeroes them and clears both flag arrays. Not on the audio thread.
    void prepare(int32_t blockSize) override;
    // Every drawbar bank's items get their tables for rate (VQVortaBank::prepareRate), from
    // the process's shared blocks; banks filed later get them as they load.
    void prepareRate(float rate) override;
    void expectRate() override { m_rateExpected = true; }
    float tableRate() const { return m_tableRate; }
    float* mixBuffer(int32_t index) override
    {
        return index >= 0 && index < MixBufferCount ? m_mixBuffers[index].get() : nullptr;
    }
    int32_t mixBufferLength() const { return m_mixLength; }
    uint8_t* bufferFlags() override { return m_bufferFlags; }
    uint8_t* furtherFlags() override { return m_furtherFlags; }

private:
    struct Disposal {
        uint8_t* block = nullptr;
        void* object = nullptr;
        Destroy destroy = nullptr;
        int32_t countdown = 0;
    };

    bool disposeErased(uint8_t* block, void* object, Destroy destroy);
    static void freeDisposal(Disposal& d);
    void ageDisposals();
    VQVortaBank*& slotOf(int32_t slot, int32_t kind);
    void logItem(const char* verb, int32_t kind, int32_t slot, int32_t item, bool alternative, VQVortaBank* bank);

    const uint8_t* m_sharedTables[VQVortaBankFormat::SharedTables] = {};
    float m_sharedGain = 1.0f;
    float m_sharedSemitoneOffset = 0.0f;
    std::atomic<bool> m_diagnostics{false};

    std::unique_ptr<float[]> m_mixBuffers[MixBufferCount];
    int32_t m_mixLength = 0;
    float m_tableRate = 0.0f;
    uint8_t m_bufferFlags[MixBufferCount] = {};
    uint8_t m_furtherFlags[FurtherFlagCount] = {};

    VQVortaBank* m_banks[VQVortaKind::UserSample - 1][VQVortaKind::Slots] = {};
    std::unique_ptr<VQVortaBank*[]> m_userSampleBanks;

    int64_t m_memoryTotal = 0;
    bool m_rateExpected = false; // expectRate until the next prepareRate
    std::atomic<int32_t> m_changeCount{0};
    int32_t m_settledCount = 0;
    std::atomic<int32_t> m_idleTick{0};

    // Dispose queue: one producer (the audio side) appends at the tail, one consumer (the
    // idle pass) takes from the head. The entry taken last stays "retired" and is freed when
    // the next one is taken, or with the store.
    Disposal m_disposals[DisposeCapacity];
    std::atomic<uint32_t> m_disposeHead{0};
    std::atomic<uint32_t> m_disposeTail{0};
    Disposal m_retired;

    std::vector<std::unique_ptr<VQVortaFile>> m_containers;
};
