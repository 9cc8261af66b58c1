/*
 * Stands in for the engine's content store in memory, so a test can decide what each call finds
 * and check afterwards what was asked for. Tests fill a map of items; acquire hands out a pointer
 * into that map as an opaque handle, which itemData and itemSize cast back. Blocks from loadItem
 * are separate copies owned by the caller, who returns them through freeBlock or queues them with
 * dispose. Queued blocks live until updateMemory or the destructor frees them. Mixing buffers
 * exist only after prepare has run with a block size above zero.
 */
#pragma once
// A bank store for engine tests and benchmarks: items by (kind, bank, item) with bytes the
// caller gives, use counts, a record of acquires and releases, a dispose queue that frees on
// its idle pass, patch and phrase items for loadItem, and real mixing buffers.

#include "organ/voice/bank/VortaContent.h"
#include "organ/voice/VortaEffects.h"
#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaModIds.h"
#include "organ/voice/VortaPartIds.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace doubles {

class FakeContent : public IVortaContent {
public:
    struct Item {
        std::vector<uint8_t> bytes;
        bool loaded = true; // itemData answers the bytes only while loaded
        int32_t uses = 0;
        std::string name;
    };
    using Key = std::tuple<int32_t, int32_t, int32_t>; // kind, bank, item
    // Also used for loads, where item holds the whole selector and alternative is always false.
    struct Call {
        int32_t kind, bank, item;
        bool alternative;
    };

    ~FakeContent() override
    {
        // A test may end without an idle pass, so whatever is still queued is freed here.
        for (auto& d : disposals)
            freeDisposal(d);
    }

    Item& add(int32_t kind, int32_t bank, int32_t item, std::vector<uint8_t> bytes, const char* name = "")
    {
        // Adding an existing key replaces its bytes and name but keeps its use count and loaded
        // flag. Map entries don't move, so references and acquired handles stay valid as more
        // items are added.
        Item& it = items[{kind, bank, item}];
        it.bytes = std::move(bytes);
        it.name = name;
        return it;
    }
    // A tuning item: an int32 count, then the values.
    Item& addTuning(int32_t bank, int32_t item, const std::vector<float>& values, int32_t count = -1)
    {
        std::vector<uint8_t> bytes(4 + 4 * values.size());
        // A count of zero or more is written as given, even if it disagrees with the values: two
        // values with count 5 make 12 bytes headed by 5.
        const int32_t n = count < 0 ? static_cast<int32_t>(values.size()) : count;
        std::memcpy(bytes.data(), &n, 4);
        if (!values.empty())
            std::memcpy(bytes.data() + 4, values.data(), 4 * values.size());
        return add(vorta::BankKind::Tuning, bank, item, std::move(bytes));
    }
    Item* find(int32_t kind, int32_t bank, int32_t item)
    {
        auto it = items.find({kind, bank, item});
        return it == items.end() ? nullptr : &it->second;
    }

    const void* acquire(int32_t kind, int32_t bank, int32_t item, bool alternative) override
    {
        // Recorded before the lookup, so failed requests show up too. The alternative flag is only
        // recorded and does not affect which item is found.
        acquires.push_back({kind, bank, item, alternative});
        Item* it = find(kind, bank, item);
        if (!it || it->bytes.empty())
            return nullptr;
        ++it->uses;
        return it;
    }
    void release(int32_t kind, int32_t bank, int32_t item, bool alternative) override
    {
        releases.push_back({kind, bank, item, alternative});
        // The count stops at zero, so a surplus release can be seen only in the releases record.
        if (Item* it = find(kind, bank, item); it && it->uses > 0)
            --it->uses;
    }
    const uint8_t* itemData(const void* part) const override
    {
        // The handle must be null or come from acquire on this store, as the cast is unchecked.
        const Item* it = static_cast<const Item*>(part);
        return it && it->loaded ? it->bytes.data() : nullptr;
    }
    int32_t itemSize(const void* part) const override
    {
        const Item* it = static_cast<const Item*>(part);
        return it && it->loaded ? static_cast<int32_t>(it->bytes.size()) : 0;
    }

    bool dispose(uint8_t* block, organ::FX* effect) override
    {
        // On refusal nothing is queued or counted and the caller still owns both pointers. Setting
        // disposeRoom to 0 makes every call refuse.
        if (static_cast<int32_t>(disposals.size()) >= disposeRoom)
            return false;
        disposals.push_back({block, effect});
        ++disposedCount;
        if (effect)
            ++disposedEffects;
        return true;
    }
    uint8_t* loadItem(int32_t kind, int32_t bank, int32_t selector, int32_t* size) override
    {
        loads.push_back({kind, bank, selector, false});
        // Only the low 20 bits choose the item: selector 0x300005 finds item 5. The loaded flag is
        // not consulted here.
        Item* it = find(kind, bank, selector & 0xFFFFF);
        if (!it || it->bytes.empty())
            return nullptr;
        auto* block = new uint8_t[it->bytes.size()];
        std::memcpy(block, it->bytes.data(), it->bytes.size());
        if (size)
            *size = static_cast<int32_t>(it->bytes.size());
        return block;
    }
    void freeBlock(uint8_t* block) override { delete[] block; }

    const uint8_t* findZone(int32_t, int32_t, int32_t, int32_t, const uint8_t* zoneList) override { return zoneList; }
    const uint8_t* getSample(int32_t, int32_t, int32_t) override { return nullptr; }
    void itemName(int32_t kind, int32_t bank, int32_t item, char* out, int32_t capacity) override
    {
        const Item* it = find(kind, bank, item);
        std::snprintf(out, static_cast<size_t>(capacity), "%s", it ? it->name.c_str() : "");
    }

    float* sharedGain() override { return &gain; }
    float* sharedSemitoneOffset() override { return &semitoneOffset; }
    void prepare(int32_t blockSize) override
    {
        // Each prepare zeroes the buffers and may move them, so pointers taken from mixBuffer
        // earlier must be fetched again. A block size of 256 gives 512 floats per buffer.
        for (auto& b : buffers)
            b.assign(static_cast<size_t>(2 * blockSize), 0.0f);
        ++prepares;
    }
    float* mixBuffer(int32_t index) override
    {
        return index >= 0 && index < vorta::kMixBufferCount && !buffers[index].empty() ? buffers[index].data()
                                                                                       : nullptr;
    }
    uint8_t* bufferFlags() override { return flags; }
    uint8_t* furtherFlags() override { return moreFlags; }

    // Frees every queued disposal (a real store waits a few passes).
    int32_t updateMemory() override
    {
        ++memoryPasses;
        for (auto& d : disposals)
            freeDisposal(d);
        disposals.clear();
        return 0;
    }
    bool diagnostics() const override { return listing; }
    bool loadEmbeddedContainer() override
    {
        ++containerLoads;
        return true;
    }
    void writeListing(std::FILE* file) override
    {
        // Takes over the file and closes it without writing, so the caller must not use it
        // afterwards.
        if (file)
            std::fclose(file);
    }

    // Room for n records of every kind, so that an audio thread's calls allocate nothing.
    void reserve(size_t n)
    {
        // The three call records are never cleared here, so n must cover the whole run; the
        // disposal queue keeps its capacity when updateMemory empties it.
        acquires.reserve(n);
        releases.reserve(n);
        loads.reserve(n);
        disposals.reserve(n);
    }

    std::map<Key, Item> items;
    std::vector<Call> acquires, releases, loads;
    int32_t disposeRoom = 1000;
    int32_t disposedCount = 0;
    int32_t disposedEffects = 0;
    int32_t memoryPasses = 0;
    int32_t prepares = 0;
    int32_t containerLoads = 0;
    bool listing = false;
    float gain = 1.0f;
    float semitoneOffset = 0.0f;

private:
    struct Disposal {
        uint8_t* block;
        organ::FX* effect;
    };
    static void freeDisposal(Disposal& d)
    {
        // Blocks passed to dispose must come from new uint8_t[], as those from loadItem do.
        delete[] d.block;
        vorta::effects::destroy(d.effect);
        d = {nullptr, nullptr};
    }

    std::vector<Disposal> disposals;
    std::vector<float> buffers[vorta::kMixBufferCount];
    uint8_t flags[vorta::kMixBufferCount] = {};
    uint8_t moreFlags[vorta::kMixFlagCount] = {};
};

// A patch record of one drawbar part: name "Gospel", the level at 0.5, the second global LFO
// at shape code 5 and synced, part 1 of type 1 with its first modulation slot aimed at the
// volume.
inline std::vector<uint8_t> patchRecord()
{
    // The 256 global values fill bytes 544 to 1568, where the part begins; its 32-byte head and
    // 256 values take the next 1056.
    std::vector<uint8_t> r(1568 + 1056 + 4, 0);
    std::memcpy(r.data(), "StSS", 4);
    const int32_t version = 210000000, parts = 1;
    std::memcpy(r.data() + 4, &version, 4);
    std::memcpy(r.data() + 20, &parts, 4);
    std::memcpy(r.data() + 32, "Gospel", 6);
    std::memcpy(r.data() + 448, "Drive", 5);
    for (int id = 0; id < 256; ++id) {
        const float v = id == vorta::Global::Level       ? 0.5f
                        : id == vorta::Global::LfoBShape ? 5.0f / 15.9f + 0.01f
                        : id == vorta::Global::LfoBSync  ? 0.75f
                                                         : 0.0f;
        std::memcpy(r.data() + 544 + 4 * id, &v, 4);
    }
    for (int id = 0; id < 256; ++id) {
        // Unnamed part values rest at 0.5, whereas unnamed global ones are 0.
        const float v = id == vorta::PartId::PartType                                 ? 0.1f
                        : id == vorta::modSlotId(0, vorta::ModSlotField::Destination) ? 5.0f / 15.9f + 0.01f
                                                                                      : 0.5f;
        std::memcpy(r.data() + 1568 + 32 + 4 * id, &v, 4);
    }
    return r;
}

} // namespace doubles
