#pragma once
// One opened bank file: its 88-byte header, its directory (items, name pool, sample
// table) and the loaded data of its items, which the idle memory pass loads and frees.
//
// Bank file (all numbers little-endian):
//   header, 88 bytes: identification text (bytes 0..46, beginning "Orvel" or "Vorta", the
//   maker's initial 'K' at 41), 0x1A at 47, kind at 48, format version at 50 (up to 20),
//   shared-table offset within the directory at 80 (0 = none), directory size at 84;
//   directory: item count, name-pool offset, sample-table offset, sample-table count
//   (entry 0 holds no sample), then 48-byte item records: name and info offsets, 8-byte
//   slot, data offset and size, 8-byte slot, alternative offset and size, two use counts;
//   name pool: entries of a length byte, the characters and a zero; offset 0 is empty,
//   offset 2 is the bank's own info text;
//   sample table: 32-byte entries: 8-byte slot, data offset, data size, reserved, use
//   count, 8 reserved bytes.
// Every offset and count of the directory is checked on opening: a bank whose records,
// names or tables would reach past its directory is refused (kind 0).

#include "organ/voice/bank/VQVortaItem.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class VQVortaContent;
class VQVortaFile;

namespace VQVortaBankFormat {
constexpr int32_t HeaderSize = 88;
constexpr int32_t MakerByte = 41;
constexpr char MakerLetter = 'K';
constexpr int32_t EofByte = 47;
constexpr int32_t KindByte = 48;
constexpr int32_t VersionByte = 50;
constexpr int32_t SharedTableOffset = 80;
constexpr int32_t DirectorySize = 84;
constexpr int32_t NewestVersion = 20;
constexpr int32_t MaskedVersion = 13; // offsets and sizes XOR-masked: not readable here
constexpr int32_t DirectoryHeader = 16;
constexpr int32_t ItemRecord = 48;
constexpr int32_t SampleRecord = 32;
constexpr int32_t NameLength = 31; // bank names
constexpr int32_t PathLength = 1026;
constexpr int32_t SharedTables = 16;
// Item sizes 1 to 4 name an external file next to the bank: ".fxp", ".fxb", ".tun", ".phr".
constexpr int32_t ExternalFxp = 1;
constexpr int32_t ExternalFxb = 2;
constexpr int32_t ExternalTun = 3;
constexpr int32_t ExternalPhr = 4;
} // namespace VQVortaBankFormat

// loadItem selector bits: the low 20 bits are the index.
namespace VQVortaSelect {
constexpr int32_t IndexMask = 0xFFFFF;
constexpr int32_t Alternative = 1 << 24;
constexpr int32_t SampleEntry = 1 << 25;
} // namespace VQVortaSelect

class VQVortaBank {
public:
    VQVortaBank();
    ~VQVortaBank(); // frees every loaded item, alternative and sample
    VQVortaBank(const VQVortaBank&) = delete;
    VQVortaBank& operator=(const VQVortaBank&) = delete;

    // Set before open: the bank's path (empty for a bank in the container; a path ending in
    // '/' or '\' is a folder bank) and the file it is read from (the container, not owned;
    // null for a bank in a file of its own, which is opened by path when needed).
    void setPath(const char* path);
    void setFile(VQVortaFile* file) { m_file = file; }

    // Reads the header and directory at base offset. The bank's kind stays 0 when the
    // header is not accepted or the directory cannot be read or does not check out. A
    // shared table the bank names is registered with the store (may be null).
    void open(const char* name, VQVortaContent* store, int32_t baseOffset);

    int32_t kind() const { return m_kind; }
    int32_t version() const { return m_version; }
    bool isFolder() const { return m_folder; }
    const char* name() const { return m_name; }
    const char* path() const { return m_path.get(); }
    int32_t baseOffset() const { return m_baseOffset; }
    int32_t itemCount() const { return m_itemCount; }
    // Sample-table entries, entry 0 included.
    int32_t sampleCount() const { return m_sampleCount; }

    // The bank's info text (name-pool entry 2), an item's name and its info text; "" when
    // there is none.
    const char* infoText() const;
    const char* itemNameText(int32_t item) const;
    const char* itemInfoText(int32_t item) const;
    // Copies an item's name (the bank's name for an item below 0) into out, cut to fit
    // capacity bytes with the terminator.
    void itemName(int32_t item, char* out, size_t capacity) const;

    VQVortaItem* item(int32_t index);
    const VQVortaItem* item(int32_t index) const;
    const VQVortaItemPart* sample(int32_t index) const;

    // Raises the use count of an item's data, or of its alternative when asked and present;
    // null for an item out of range or without data. Marks the bank busy until the idle
    // pass after tick. A count that leaves 0 raises the bank's and the store's change count.
    VQVortaItemPart* reference(int32_t item, bool alternative, int32_t tick, std::atomic<int32_t>* storeChangeCount);
    // Lowers a use count (not below 0); reaching 0 raises both change counts.
    void release(int32_t item, bool alternative, int32_t tick, std::atomic<int32_t>* storeChangeCount);

    // A new block (new uint8_t[], owned by the caller) with the data of an item, its
    // alternative or a sample-table entry (selector bits above), or null. The size goes to
    // sizeOut when given. External files of sizes 1 to 4 are read from next to the bank's
    // path; a bank without a path (in the container) has none.
    uint8_t* loadItem(int32_t selector, int32_t* sizeOut = nullptr) const;

    // One stage of the idle memory pass; answers what it did (0 nothing, 99 busy, else the
    // kind plus a stage code). total is the store's count of loaded bytes.
    int updateMemory(int32_t tick, int64_t& total);
    // Loads every item's data now and keeps each with one use count of the store's own.
    // Answers the number of items held. UI thread, like the memory pass. It makes no drawbar
    // tables: the next prepareRate does (the organ loads its container between its first
    // prepare, at the stream's default rate, and the host's). A drawbar bank of the library's
    // own container loads nothing yet when a prepareRate is to come before the first block
    // (rateToCome): that call makes the tables of the items a player holds then straight from
    // the container's pieces, and loads the others.
    int32_t preload(int64_t& total, bool rateToCome = false);
    // A drawbar bank: gives every loaded item a player holds, and every item the memory pass
    // loads or a player takes from now on, its tables for rate (none for a rate of 0); lets
    // go of the others' tables, and loads what preload left for it. total is the store's
    // count of loaded bytes. Set-up only, while no voice plays.
    void prepareRate(float rate, int64_t& total);

    // Adds delta to the use count of every sample the zone list names (floored at 0).
    void adjustSampleUse(const uint8_t* zoneList, int32_t delta);

    int32_t changeCount() const { return m_changeCount.load(); }
    int32_t settledCount() const { return m_settledCount; }
    bool pending() const { return m_changeCount.load() != m_settledCount; }
    int32_t busyTick() const { return m_busyTick.load(std::memory_order_relaxed); }

private:
    bool readDirectory(VQVortaFile* file, const uint8_t* header, VQVortaContent* store);
    bool nameEntryValid(int32_t offset) const;
    const char* poolText(int32_t offset) const;
    uint8_t* loadExternal(int32_t index, int32_t marker, int32_t* sizeOut) const;
    // What loadItem reads, held shared: blocks of a file with a shared name come from the
    // process's shared blocks (VortaSharedBlocks.h), so every store reads them once.
    vorta::SharedBytes loadShared(int32_t selector, int32_t* sizeOut) const;
    // Loads a part's bytes and checks them for the bank's kind; false when it failed. With
    // tables, a drawbar item gets its tables for the prepared rate before it is published.
    bool fill(VQVortaItemPart& part, int32_t selector, bool checkFormat, bool tables = true);
    // A drawbar item's tables for the prepared rate, before its bytes are published.
    void attachTables(VQVortaItemPart& part) const;
    // The tables of a drawbar item for the prepared rate: one set per item and rate in the
    // process for the library's own container (made from the item's bytes when the part holds
    // them, else from the container), else made from the part's bytes. Null when none.
    vorta::SharedBytes tablesFor(const VQVortaItemPart& part, int32_t* sizeOut) const;
    // Makes a held drawbar item of the library's own container play its tables in place of
    // bytes of its own (VQVortaItem.h); false, with the part as it was, when there are none.
    bool takeTablesAsBytes(VQVortaItemPart& part);
    // The name the library's own container shares its blocks under, or null.
    const char* sharedName() const;
    // Clears an unused part's slot (and tables) and answers true, the caller then frees its
    // bytes with release(); false (all kept) when a holder raised the count meanwhile.
    static bool takeUnused(VQVortaItemPart& part);
    static void releaseBytes(VQVortaItemPart& part);
    void countChange(std::atomic<int32_t>* storeChangeCount);

    std::atomic<int32_t> m_changeCount{0};
    int32_t m_settledCount = 0;
    std::atomic<int32_t> m_busyTick{0};
    bool m_folder = false;
    char m_name[VQVortaBankFormat::NameLength + 1] = {};
    std::unique_ptr<char[]> m_path;
    int32_t m_kind = 0;
    int32_t m_version = 0;
    int32_t m_baseOffset = 0;
    int32_t m_itemCount = 0;
    int32_t m_sampleCount = 0;
    std::unique_ptr<uint8_t[]> m_directory;
    int32_t m_directorySize = 0;
    int32_t m_poolOffset = 0;
    int32_t m_poolSize = 0;
    std::unique_ptr<VQVortaItem[]> m_items;
    std::unique_ptr<VQVortaItemPart[]> m_samples;
    VQVortaFile* m_file = nullptr;
    float m_tableRate = 0.0f;
};
