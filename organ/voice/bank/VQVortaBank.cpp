/*
 * Reads a bank's directory from its own file or a path, then loads and frees the bytes of its
 * items as they are held and let go. open checks the header and directory and sets up parts
 * without bytes; reference and release then move their use counts. Repeated calls of updateMemory
 * act on those counts, one kind of work per call, until it returns 0. Bytes pass through loadItem,
 * loadShared and fill, which publishes them in a part's atomic slot. For drawbar banks,
 * prepareRate sets the rate for which tables are attached, after preload may have left items for
 * it to load.
 */
#include "organ/voice/bank/VQVortaBank.h"

#include "engine/core/base/ByteOrder.h"
#include "organ/voice/bank/DrawbarRateTables.h"
#include "organ/voice/bank/VQVortaContent.h" // the store that opens this bank: one concern, see tools/check-layers
#include "organ/voice/bank/VQVortaFile.h"
#include "platform/CLocaleText.h"
#include "platform/MemoryPages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

using namespace VQVortaBankFormat;
using Vesk::Z6::ByteOrder::i32le;

// An item's record: the 16-byte groups at 8 (data) and 24 (alternative).
void takePart(VQVortaItemPart& part, const uint8_t* group)
{
    part.slot.store(nullptr);
    part.rateTables.store(nullptr);
    // With the group at record + 8 the offset comes from byte 16 of the record and the size from
    // byte 20; at record + 24 they come from bytes 32 and 36.
    part.offset = i32le(group + 8);
    part.size = i32le(group + 12);
    part.useCount.store(0);
    part.loadedSize = 0;
}

// A size in this range is a marker for a separate file, not a length. Code that shares bytes or
// adds part.size to a total must first see that it is above ExternalPhr.
bool isExternal(int32_t size) { return size >= ExternalFxp && size <= ExternalPhr; }

// A file opened for one load: the bank's own file, or its path opened now and closed again.
class FileForLoad {
public:
    // A file passed in is borrowed and stays open; one opened from the path belongs to m_owned and
    // closes with this object. With neither, get() is null, so callers test it.
    FileForLoad(VQVortaFile* file, const char* path) : m_file(file)
    {
        if (!m_file && path && *path) {
            m_owned.reset(VQVortaFile_stdio::open(path));
            m_file = m_owned.get();
        }
    }
    VQVortaFile* get() const { return m_file; }

private:
    VQVortaFile* m_file;
    std::unique_ptr<VQVortaFile> m_owned;
};

// The whole of a C stream from skip on, as a new block.
uint8_t* readRest(std::FILE* stream, long skip, int32_t* sizeOut)
{
    if (std::fseek(stream, 0, SEEK_END) != 0)
        return nullptr;
    const long end = std::ftell(stream);
    // A file of 1000 bytes with skip 60 gives a block of 940. One that ends at or before skip
    // gives null, not an empty block.
    if (end <= skip || end - skip > std::numeric_limits<int32_t>::max())
        return nullptr;
    const auto size = static_cast<int32_t>(end - skip);
    if (std::fseek(stream, skip, SEEK_SET) != 0)
        return nullptr;
    // The caller owns this block and must free it with delete[].
    auto* block = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (!block)
        return nullptr;
    if (std::fread(block, 1, static_cast<size_t>(size), stream) != static_cast<size_t>(size)) {
        delete[] block;
        return nullptr;
    }
    if (sizeOut)
        *sizeOut = size;
    return block;
}

// A tuning table from a ".tun" text: int32 128, then the deviation of notes 0..127 from
// equal temperament in semitones, from lines "note <n>=<cents>".
uint8_t* readTuning(std::FILE* stream, int32_t* sizeOut)
{
    constexpr int32_t values = 129;
    float table[values] = {};
    const int32_t count = 128;
    // The count goes in as integer bits in the place of the first float. formatValid reads it back
    // as an integer, and 4 + 4 * 128 is exactly the 516 bytes of the table.
    std::memcpy(&table[0], &count, 4);
    char line[1024];
    while (std::fgets(line, sizeof line, stream)) {
        int note = -1;
        float cents = 0.0f;
        // "note 60=6014" puts 60.14 - 60 = 0.14 semitones at table[61]. Lines that do not match,
        // or name a note outside 0..127, are passed over, so a note without a line keeps deviation
        // 0.
        if (platform::scanInCLocale(line, "note %d=%f", &note, &cents) == 2 && note >= 0 && note <= 127)
            table[note + 1] = cents * 0.01f - static_cast<float>(note);
    }
    auto* block = new (std::nothrow) uint8_t[sizeof table];
    if (!block)
        return nullptr;
    std::memcpy(block, table, sizeof table);
    if (sizeOut)
        *sizeOut = static_cast<int32_t>(sizeof table);
    return block;
}

// Whether loaded bytes can be handed to holders of a bank of this kind.
bool formatValid(int32_t kind, bool sampleEntry, const uint8_t* data, int32_t size)
{
    if (sampleEntry)
        return true;
    switch (kind) {
    case VQVortaKind::Drawbar: return VQVortaDrawbar::valid(data, size);
    case VQVortaKind::Sample:
    case VQVortaKind::UserSample: return VQVortaZone::count(data, size) > 0;
    case VQVortaKind::Tuning: {
        if (size < 8)
            return false;
        // Held in 64 bits so that 4 + 4 * n cannot overflow for a huge count read from the data.
        const int64_t n = i32le(data);
        return n >= 1 && 4 + 4 * n <= size;
    }
    default: return true;
    }
}

} // namespace

VQVortaBank::VQVortaBank() = default;

VQVortaBank::~VQVortaBank()
{
    for (int32_t i = 0; i < m_itemCount; ++i) {
        releaseBytes(m_items[i].data);
        releaseBytes(m_items[i].alternative);
    }
    for (int32_t i = 0; i < m_sampleCount; ++i)
        releaseBytes(m_samples[i]);
}

void VQVortaBank::setPath(const char* path)
{
    m_path.reset();
    if (!path || !*path)
        return;
    // A path longer than PathLength bytes is cut there.
    const size_t n = strnlen(path, PathLength);
    m_path.reset(new char[n + 1]);
    std::memcpy(m_path.get(), path, n);
    m_path[n] = 0;
}

// Destroys the old items, so part pointers handed out by reference must no longer be in use.
// m_kind stays 0 until the whole directory has been accepted, and loadItem and preload do nothing
// while it is 0; each early return thus leaves a bank that loads nothing.
void VQVortaBank::open(const char* name, VQVortaContent* store, int32_t baseOffset)
{
    std::memset(m_name, 0, sizeof m_name);
    if (name)
        std::strncpy(m_name, name, NameLength);
    m_baseOffset = baseOffset;
    m_kind = 0;
    m_version = 0;
    m_folder = false;
    m_directory.reset();
    m_directorySize = 0;
    m_items.reset();
    m_samples.reset();
    m_itemCount = 0;
    m_sampleCount = 0;
    m_poolOffset = 0;
    m_poolSize = 0;

    const char* p = path();
    if (p && *p) {
        const char last = p[std::strlen(p) - 1];
        // A path ending in a separator names a folder, which has no header to read; only the flag
        // is set.
        if (last == '/' || last == '\\') {
            m_folder = true;
            return;
        }
    }
    FileForLoad file(m_file, p);
    if (!file.get() || baseOffset < 0 || !file.get()->seek(baseOffset))
        return;
    uint8_t header[HeaderSize];
    const int32_t got = file.get()->read(header, HeaderSize);
    const bool lettersOk = (std::memcmp(header, "Orv", 3) == 0 || std::memcmp(header, "Vo", 2) == 0)
                           && header[MakerByte] == static_cast<uint8_t>(MakerLetter);
    if (got != HeaderSize || !lettersOk)
        return;
    m_version = static_cast<int8_t>(header[VersionByte]);
    const int32_t kind = static_cast<int8_t>(header[KindByte]);
    // Version 13 stores masked offsets and sizes, which this reader cannot unmask.
    if (m_version > NewestVersion || m_version == MaskedVersion)
        return;
    if (kind < VQVortaKind::First || kind > VQVortaKind::Last)
        return;
    if (!readDirectory(file.get(), header, store))
        return;
    m_kind = kind;
}

// Expects the file to stand right behind the header, where open's read left it, and reads on from
// there without a seek. After a failure the bank has no directory, items or samples.
bool VQVortaBank::readDirectory(VQVortaFile* file, const uint8_t* header, VQVortaContent* store)
{
    const int32_t size = i32le(header + DirectorySize);
    // The directory follows the header inside the file.
    const int64_t room = static_cast<int64_t>(file->size()) - m_baseOffset - HeaderSize;
    if (size < DirectoryHeader || size > room)
        return false;
    std::unique_ptr<uint8_t[]> directory(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!directory || file->read(directory.get(), size) != size)
        return false;
    const uint8_t* d = directory.get();
    // The counts and offsets are widened to 64 bits so that a huge value cannot wrap round in the
    // products and sums below and pass the bounds checks.
    const int64_t itemCount = i32le(d);
    const int64_t poolOffset = i32le(d + 4);
    const int64_t sampleOffset = i32le(d + 8);
    const int64_t sampleCount = i32le(d + 12);
    if (itemCount < 0 || DirectoryHeader + ItemRecord * itemCount > size)
        return false;
    if (sampleCount < 0 || (sampleCount > 0 && (sampleOffset < 0 || sampleOffset + SampleRecord * sampleCount > size)))
        return false;
    if (poolOffset < 0 || poolOffset > size)
        return false;

    // The members are set before the records are checked, because nameEntryValid reads the pool
    // through them. A bad record therefore has to undo all of this further down.
    m_directory = std::move(directory);
    m_directorySize = size;
    m_poolOffset = static_cast<int32_t>(poolOffset);
    m_poolSize = static_cast<int32_t>(size - poolOffset);
    m_itemCount = static_cast<int32_t>(itemCount);
    m_sampleCount = static_cast<int32_t>(sampleCount);
    m_items.reset(new VQVortaItem[static_cast<size_t>(m_itemCount)]);
    m_samples.reset(new VQVortaItemPart[static_cast<size_t>(m_sampleCount)]);

    bool ok = true;
    for (int32_t i = 0; i < m_itemCount && ok; ++i) {
        const uint8_t* record = d + DirectoryHeader + static_cast<size_t>(ItemRecord) * i;
        VQVortaItem& item = m_items[i];
        item.nameOffset = i32le(record);
        item.infoOffset = i32le(record + 4);
        takePart(item.data, record + 8);
        takePart(item.alternative, record + 24);
        // Data offsets and sizes are checked here for their sign alone; whether the bytes lie
        // inside the file is tested by loadItem when they are wanted.
        ok = nameEntryValid(item.nameOffset) && nameEntryValid(item.infoOffset) && item.data.size >= 0
             && item.data.offset >= 0 && item.alternative.size >= 0 && item.alternative.offset >= 0;
    }
    for (int32_t i = 0; i < m_sampleCount && ok; ++i) {
        const uint8_t* record = d + sampleOffset + static_cast<size_t>(SampleRecord) * i;
        VQVortaItemPart& sample = m_samples[i];
        sample.offset = i32le(record + 8);
        sample.size = i32le(record + 12);
        ok = sample.size >= 0 && sample.offset >= 0;
    }
    if (!ok) {
        m_items.reset();
        m_samples.reset();
        m_directory.reset();
        m_itemCount = m_sampleCount = m_directorySize = m_poolOffset = m_poolSize = 0;
        return false;
    }

    // Comes last so that a refused directory registers nothing. The first byte of the table is its
    // number, and the address passed on points into m_directory, which the next open lets go.
    const int32_t shared = i32le(header + SharedTableOffset);
    if (shared > 0 && shared < size && d[shared] < SharedTables && store)
        store->registerSharedTable(d[shared], d + shared);
    return true;
}

bool VQVortaBank::nameEntryValid(int32_t offset) const
{
    if (offset < 0 || offset >= m_poolSize)
        return false;
    const uint8_t* pool = m_directory.get() + m_poolOffset;
    const int64_t end = static_cast<int64_t>(offset) + 1 + pool[offset];
    return end < m_poolSize && pool[end] == 0;
}

// Steps over the length byte; the zero that nameEntryValid has checked makes the rest a C string.
// A bad offset gives an empty text, so callers need no null test.
const char* VQVortaBank::poolText(int32_t offset) const
{
    if (!m_directory || !nameEntryValid(offset))
        return "";
    return reinterpret_cast<const char*>(m_directory.get() + m_poolOffset + offset + 1);
}

const char* VQVortaBank::infoText() const { return poolText(2); }

const char* VQVortaBank::itemNameText(int32_t item) const
{
    return item >= 0 && item < m_itemCount ? poolText(m_items[item].nameOffset) : "";
}

const char* VQVortaBank::itemInfoText(int32_t item) const
{
    return item >= 0 && item < m_itemCount ? poolText(m_items[item].infoOffset) : "";
}

// A negative item asks for the bank's own name. The text is cut to fit: a capacity of 8 takes at
// most 7 bytes and the closing zero.
void VQVortaBank::itemName(int32_t item, char* out, size_t capacity) const
{
    if (!out || capacity == 0)
        return;
    const char* text = item < 0 ? m_name : itemNameText(item);
    const size_t n = strnlen(text, capacity - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

VQVortaItem* VQVortaBank::item(int32_t index) { return index >= 0 && index < m_itemCount ? &m_items[index] : nullptr; }

const VQVortaItem* VQVortaBank::item(int32_t index) const
{
    return index >= 0 && index < m_itemCount ? &m_items[index] : nullptr;
}

const VQVortaItemPart* VQVortaBank::sample(int32_t index) const
{
    return index >= 0 && index < m_sampleCount ? &m_samples[index] : nullptr;
}

void VQVortaBank::countChange(std::atomic<int32_t>* storeChangeCount)
{
    m_changeCount.fetch_add(1);
    if (storeChangeCount)
        storeChangeCount->fetch_add(1);
}

// Takes a hold and returns the part even when its bytes are not loaded yet: updateMemory loads
// them later, so a holder must expect a null slot. Without an alternative the item's data is taken
// instead. A null result means that no hold was taken and none is to be released.
VQVortaItemPart* VQVortaBank::reference(int32_t index, bool alternative, int32_t tick,
                                        std::atomic<int32_t>* storeChangeCount)
{
    // Keeps updateMemory away for the rest of this tick: a reference at tick 10 stores 11, so a
    // pass at tick 10 returns 99 and one at tick 11 goes ahead.
    m_busyTick.store(tick + 1, std::memory_order_relaxed);
    VQVortaItem* it = item(index);
    if (!it)
        return nullptr;
    VQVortaItemPart* part = nullptr;
    if (alternative && it->alternative.size != 0)
        part = &it->alternative;
    else if (it->data.size != 0)
        part = &it->data;
    else
        return nullptr;
    // The count goes up before the change counts: a pass that read the change count before
    // this raise sees the count when it scans. A drawbar item the store holds itself wants
    // its tables once a player takes it.
    const int32_t before = part->useCount.fetch_add(1);
    if (before == 0 || (m_kind == VQVortaKind::Drawbar && before == part->storeHolds && !part->rateTables.load()))
        countChange(storeChangeCount);
    return part;
}

// Needs the same index and alternative flag as the reference it undoes, since it picks the part by
// the same rule; other arguments would lower another part's count.
void VQVortaBank::release(int32_t index, bool alternative, int32_t tick, std::atomic<int32_t>* storeChangeCount)
{
    m_busyTick.store(tick + 1, std::memory_order_relaxed);
    VQVortaItem* it = item(index);
    if (!it)
        return;
    VQVortaItemPart& part = alternative && it->alternative.size != 0 ? it->alternative : it->data;
    int32_t count = part.useCount.load();
    // A failed exchange reloads count, so the loop tries again with the fresh value. It stops at 0
    // because updateMemory sets the count to 0 after a failed load, while holders may still have
    // releases to make.
    while (count > 0 && !part.useCount.compare_exchange_weak(count, count - 1)) {
    }
    // count is the value from before the exchange, so 1 means that the last hold has just gone.
    // Reaching 0 frees nothing here; a later updateMemory does that.
    if (count <= 1)
        countChange(storeChangeCount);
}

uint8_t* VQVortaBank::loadExternal(int32_t index, int32_t marker, int32_t* sizeOut) const
{
    const char* p = path();
    if (!p || !*p)
        return nullptr; // a bank in the container has no folder of its own
    char number[16];
    // Index 7 gives "007 ", so with the path "banks/A" and the item name "Flute" an .fxp marker
    // opens "banks/A007 Flute.fxp". The path is used as a plain prefix, with no separator added.
    std::snprintf(number, sizeof number, "%.3d ", index);
    std::string fileName = p;
    fileName += number;
    if (index < m_itemCount)
        fileName += itemNameText(index);
    static const char* const extensions[] = {".fxp", ".fxb", ".tun", ".phr"};
    fileName += extensions[marker - 1];

    std::FILE* stream = std::fopen(fileName.c_str(), marker == ExternalTun ? "r" : "rb");
    if (!stream)
        return nullptr;
    uint8_t* block = nullptr;
    switch (marker) {
    case ExternalFxp: block = readRest(stream, 60, sizeOut); break;
    case ExternalFxb: block = readRest(stream, 160, sizeOut); break;
    case ExternalTun: block = readTuning(stream, sizeOut); break;
    default: block = readRest(stream, 0, sizeOut); break;
    }
    std::fclose(stream);
    return block;
}

// Returns a new block that the caller frees with delete[], or null. It reads the directory's
// values but changes no part, so publishing the bytes is left to fill.
uint8_t* VQVortaBank::loadItem(int32_t selector, int32_t* sizeOut) const
{
    if (sizeOut)
        *sizeOut = 0;
    if (m_kind == 0)
        return nullptr;
    const int32_t index = selector & VQVortaSelect::IndexMask;
    const VQVortaItemPart* part = nullptr;
    if (selector & VQVortaSelect::SampleEntry) {
        // Entry 0 of the sample table is refused; the sample loops in updateMemory start at 1 as
        // well.
        if (index < 1 || index >= m_sampleCount)
            return nullptr;
        part = &m_samples[index];
    } else {
        if (index >= m_itemCount)
            return nullptr;
        const VQVortaItem& it = m_items[index];
        part = (selector & VQVortaSelect::Alternative) && it.alternative.size != 0 ? &it.alternative : &it.data;
    }
    const int32_t size = part->size;
    if (size <= 0)
        return nullptr;
    if (isExternal(size))
        return loadExternal(index, size, sizeOut);

    FileForLoad file(m_file, path());
    if (!file.get())
        return nullptr;
    const int64_t start = static_cast<int64_t>(m_baseOffset) + part->offset;
    // Tested before the allocation, so a record whose size runs past the end of the file costs no
    // memory. The seek is needed on each load because the bank's file keeps a position between
    // loads.
    if (start + size > file.get()->size() || !file.get()->seek(static_cast<int32_t>(start)))
        return nullptr;
    auto* block = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (!block)
        return nullptr;
    platform::backPagesForWriting(block, static_cast<size_t>(size));
    if (file.get()->read(block, size) != size) {
        delete[] block;
        return nullptr;
    }
    if (sizeOut)
        *sizeOut = size;
    return block;
}

vorta::SharedBytes VQVortaBank::loadShared(int32_t selector, int32_t* sizeOut) const
{
    *sizeOut = 0;
    auto load = [this, selector](int32_t* got) -> vorta::SharedBytes {
        uint8_t* block = loadItem(selector, got);
        if (!block)
            return nullptr;
        try {
            return vorta::SharedBytes(block, std::default_delete<uint8_t[]>());
        } catch (const std::bad_alloc&) {
            return nullptr; // the block was freed by the deleter
        }
    };
    const char* shared = sharedName();
    const int32_t index = selector & VQVortaSelect::IndexMask;
    const VQVortaItemPart* part = nullptr;
    if (selector & VQVortaSelect::SampleEntry)
        part = sample(index);
    else if (const VQVortaItem* it = item(index))
        part = (selector & VQVortaSelect::Alternative) && it->alternative.size != 0 ? &it->alternative : &it->data;
    // A block is shared under the container's name, offset and size. A marker size stands for a
    // separate file that those values do not describe, so it is loaded for this bank alone.
    if (shared && part && part->size > ExternalPhr)
        return vorta::SharedBlocks::fileBlock(shared, static_cast<int64_t>(m_baseOffset) + part->offset, part->size,
                                              load, sizeOut);
    return load(sizeOut);
}

// Returns before touching the part when the load or the check fails, so whatever bytes it had stay
// in place; prepareRate depends on this when it replaces tables with the item's own bytes.
bool VQVortaBank::fill(VQVortaItemPart& part, int32_t selector, bool checkFormat, bool tables)
{
    int32_t size = 0;
    vorta::SharedBytes bytes = loadShared(selector, &size);
    if (!bytes)
        return false;
    if (!formatValid(m_kind, !checkFormat, bytes.get(), size))
        return false;
    part.bytes = std::move(bytes);
    part.bytesAreTables = false;
    part.loadedSize = size;
    // Has to follow the lines above, because tablesFor makes tables from part.bytes, and to
    // precede the slot, so that a holder who sees the bytes finds their tables too.
    if (tables)
        attachTables(part);
    part.slot.store(part.bytes.get()); // publishes the bytes (and their size and tables) to holders
    return true;
}

const char* VQVortaBank::sharedName() const { return m_file ? m_file->sharedName() : nullptr; }

// Finds or makes the tables of a drawbar part for m_tableRate without changing the part. The
// result is null for other kinds and while no rate is set.
vorta::SharedBytes VQVortaBank::tablesFor(const VQVortaItemPart& part, int32_t* sizeOut) const
{
    *sizeOut = 0;
    if (m_kind != VQVortaKind::Drawbar || !(m_tableRate > 0.0f))
        return nullptr;
    // Bytes that are themselves tables for some rate are not used as a source for new ones; the
    // item is then read again from the file.
    const bool ownBytes = part.bytes && !part.bytesAreTables;
    const char* shared = sharedName();
    // Outside a named container the part's own bytes are the only source, so a part without them
    // gets no tables.
    if (!shared || part.size <= ExternalPhr)
        return ownBytes ? vorta::SharedBlocks::rateTables(part.bytes, part.loadedSize, m_tableRate,
                                                          VQVortaDrawbar::makeSharedRateTables, sizeOut)
                        : nullptr;
    const int64_t start = static_cast<int64_t>(m_baseOffset) + part.offset;
    const int32_t size = part.size;
    const float rate = m_tableRate;
    // Not null here, since sharedName has a name to give only when m_file is set.
    VQVortaFile* file = m_file;
    auto make = [&part, ownBytes, start, size, rate, file](int32_t* made) -> vorta::SharedBytes {
        if (ownBytes)
            return VQVortaDrawbar::makeSharedRateTables(part.bytes.get(), part.loadedSize, rate, made);
        // Straight from the container's pieces, a table at a time.
        const VQVortaDrawbar::ItemRead read = [file, start](int64_t at, int32_t count, uint8_t* out) {
            // at counts from the start of the item: with start 4096 and at 100 the read begins at
            // 4196. Each piece seeks for itself, so the maker may ask for pieces in any order.
            const int64_t from = start + at;
            return at >= 0 && count >= 0 && from + count <= file->size() && file->seek(static_cast<int32_t>(from))
                   && file->read(out, count) == count;
        };
        return VQVortaDrawbar::makeSharedRateTablesRead(read, size, rate, made);
    };
    return vorta::SharedBlocks::fileRateTables(shared, start, size, rate, make, sizeOut);
}

// Makes one block serve as both the bytes and the tables, which spares the item's own copy. When
// no tables can be had it returns false with the part unchanged, and the caller falls back to
// fill.
bool VQVortaBank::takeTablesAsBytes(VQVortaItemPart& part)
{
    int32_t size = 0;
    vorta::SharedBytes tables = tablesFor(part, &size);
    if (!tables)
        return false;
    // Both pointers are cleared before the blocks behind them are let go, and set again once the
    // new block and its sizes are in place.
    part.slot.store(nullptr);
    part.rateTables.store(nullptr);
    part.bytes = tables;
    part.bytesAreTables = true;
    part.loadedSize = size;
    part.tables = std::move(tables);
    part.rateTablesSize = size;
    part.tablesRate = m_tableRate;
    part.rateTables.store(part.tables.get());
    part.slot.store(part.bytes.get());
    return true;
}

void VQVortaBank::attachTables(VQVortaItemPart& part) const
{
    // The new tables are found (or made) while the part still holds its old ones, so that
    // tables for the same rate are taken over, not made again.
    int32_t size = 0;
    vorta::SharedBytes tables = tablesFor(part, &size);
    part.rateTables.store(nullptr);
    part.tables = std::move(tables);
    part.rateTablesSize = part.tables ? size : 0;
    // The rate is noted even when no tables came back; updateMemory takes a matching rate as
    // already tried and does not try again on each pass.
    part.tablesRate = m_tableRate;
    part.rateTables.store(part.tables.get());
}

// Replaces bytes and tables that are already published, and the old blocks may be freed at once,
// so no voice may be reading this bank during the call.
void VQVortaBank::prepareRate(float rate, int64_t& total)
{
    m_tableRate = rate > 0.0f ? rate : 0.0f;
    if (m_kind != VQVortaKind::Drawbar)
        return;
    // Tables for what plays now; the rest are made when a player takes them (tables of
    // another rate are let go).
    for (int32_t i = 0; i < m_itemCount; ++i) {
        VQVortaItemPart& part = m_items[i].data;
        const bool waiting = !part.slot.load() && part.storeHolds > 0; // left by preload
        if (!part.slot.load() && !waiting)
            continue;
        const bool wanted = part.played() && m_tableRate > 0.0f;
        // A player's item of the library's container: its tables are all it keeps.
        if (wanted && (waiting || part.bytesAreTables) && takeTablesAsBytes(part)) {
            // preload left this item out of total, so it is added now. An item that merely changes
            // its tables is in total already. part.size is counted, not the length of the tables,
            // because updateMemory later subtracts part.size.
            if (waiting)
                total += part.size;
            continue;
        }
        if (waiting || part.bytesAreTables) {
            // Bytes of its own, so that a set no player holds sounds from the first block
            // one takes it in.
            if (fill(part, i, true, false)) {
                if (waiting)
                    total += part.size;
            } else if (waiting) {
                // Gives back the hold that preload took in advance for an item that turns out not
                // to load.
                part.useCount.fetch_sub(1);
                --part.storeHolds;
                continue;
            }
            // Else tables of another rate stay its bytes: a valid item, played as it is.
        }
        if (wanted) {
            attachTables(part);
        } else {
            part.rateTables.store(nullptr);
            part.rateTablesSize = 0;
            part.tables.reset();
            // Forgetting the rate lets updateMemory make the tables once a player takes the item.
            part.tablesRate = 0.0f;
        }
    }
}

bool VQVortaBank::takeUnused(VQVortaItemPart& part)
{
    // Take the bytes out of the slot first, then look at the count again: a holder that
    // raised it before that look may have read the old slot, so the bytes go back; one that
    // raises it after the look reads the cleared slot.
    const uint8_t* tables = part.rateTables.exchange(nullptr);
    const uint8_t* bytes = part.slot.exchange(nullptr);
    if (!bytes)
        return false;
    // The exchanges above and this load need their default sequentially consistent order. With
    // weaker ordering this side could miss a raised count while the holder still reads the old
    // slot, and the bytes would be freed under it.
    if (part.useCount.load() != 0) {
        part.rateTables.store(tables);
        part.slot.store(bytes);
        return false;
    }
    // The part still owns its block through part.bytes; the caller finishes by calling
    // releaseBytes.
    return true;
}

// Clears the published pointers before letting go of the blocks. loadedSize is kept on purpose:
// updateMemory subtracts it from total after this call.
void VQVortaBank::releaseBytes(VQVortaItemPart& part)
{
    part.bytesAreTables = false;
    part.slot.store(nullptr);
    part.rateTables.store(nullptr);
    part.rateTablesSize = 0;
    part.tables.reset();
    part.tablesRate = 0.0f;
    part.bytes.reset();
}

// Adds delta for each zone that names a sample, so a sample used by three zones counts three
// times, and the same list with -1 takes it back. The terminating zone is counted too, as the end
// test comes after. The walk relies on a list that formatValid has accepted.
void VQVortaBank::adjustSampleUse(const uint8_t* zoneList, int32_t delta)
{
    if (!zoneList || m_sampleCount <= 1)
        return;
    for (const uint8_t* zone = zoneList;; zone += VQVortaZone::Size) {
        const int32_t index = VQVortaZone::sampleIndex(zone);
        if (index > 0 && index < m_sampleCount && m_samples[index].size != 0) {
            std::atomic<int32_t>& use = m_samples[index].useCount;
            use.store(std::max(0, use.load() + delta));
        }
        if (VQVortaZone::terminates(zone))
            break;
    }
}

// Returns 0 when nothing is left to do, 99 when the bank was used in this tick, and otherwise
// m_kind plus a number for the step taken. Loads come before frees, so a sample that both a new
// and an outgoing zone list use keeps a count above 0 and stays loaded.
int VQVortaBank::updateMemory(int32_t tick, int64_t& total)
{
    if (m_busyTick.load(std::memory_order_relaxed) > tick)
        return 99;
    // Read before the scans: a change counted while they run leaves m_settledCount behind
    // m_changeCount, so it is not taken as settled.
    const int32_t remembered = m_changeCount.load();
    const bool zoneLists = m_kind == VQVortaKind::Sample || m_kind == VQVortaKind::UserSample;

    // Tables for the prepared rate of the drawbar items a player took since: tables that
    // were null, which no voice reads, so the pass may set them while voices play.
    bool handled = false;
    if (m_kind == VQVortaKind::Drawbar && m_tableRate > 0.0f) {
        for (int32_t i = 0; i < m_itemCount; ++i) {
            VQVortaItemPart& part = m_items[i].data;
            // An equal tablesRate with null tables marks an item whose tables could not be made
            // for this rate; passing it over keeps the pass from reporting work forever.
            if (!part.slot.load() || part.rateTables.load() || part.tablesRate == m_tableRate || !part.played())
                continue;
            attachTables(part);
            handled = true;
        }
        if (handled)
            return m_kind + 128;
    }

    // Data loads: every wanted item at once (tables only for a player's: an item preload left
    // for the next prepare is held by the store alone).
    for (int32_t i = 0; i < m_itemCount; ++i) {
        VQVortaItemPart& part = m_items[i].data;
        if (part.useCount.load() <= 0 || part.slot.load())
            continue;
        handled = true;
        if (!fill(part, i, true, part.played())) {
            // Dropping the holds keeps a failed item from being tried on each pass; a new
            // reference starts another attempt.
            part.useCount.store(0);
            part.storeHolds = 0;
            continue;
        }
        // For an external file part.size is a marker, so it stays out of total here and when the
        // item is freed.
        if (part.size > ExternalPhr)
            total += part.size;
        if (zoneLists)
            adjustSampleUse(part.slot.load(), +1);
    }
    if (handled)
        return m_kind;

    // Entry 0 is not loaded as a sample, so a count of 1 means there are none. Alternatives are
    // loaded and freed just in banks that have samples.
    if (m_sampleCount > 1) {
        for (int32_t i = 0; i < m_itemCount; ++i) {
            VQVortaItemPart& part = m_items[i].alternative;
            if (part.useCount.load() <= 0 || part.slot.load())
                continue;
            handled = true;
            if (!fill(part, i | VQVortaSelect::Alternative, true)) {
                part.useCount.store(0);
                continue;
            }
            total += part.loadedSize;
            if (zoneLists)
                adjustSampleUse(part.slot.load(), +1);
        }
        if (handled)
            return m_kind + 512;

        // Samples: about 8 MB per pass.
        const int64_t limit = total + 8388608;
        for (int32_t i = 1; i < m_sampleCount; ++i) {
            VQVortaItemPart& sample = m_samples[i];
            if (sample.useCount.load() <= 0 || sample.slot.load())
                continue;
            handled = true;
            if (!fill(sample, i | VQVortaSelect::SampleEntry, false)) {
                sample.useCount.store(0);
                continue;
            }
            total += sample.loadedSize;
            // The sample that crosses the limit is still kept: of three samples of 5 MB, two load
            // in this pass (10 MB is over 8) and the third in the next.
            if (total > limit)
                break;
        }
        if (handled)
            return m_kind + 2048;

        for (int32_t i = 1; i < m_sampleCount; ++i) {
            VQVortaItemPart& sample = m_samples[i];
            if (sample.useCount.load() != 0 || !sample.slot.load())
                continue;
            // At most one block is freed per call. If a holder came in between, takeUnused puts
            // the bytes back and the search goes on.
            if (takeUnused(sample)) {
                releaseBytes(sample);
                total -= sample.loadedSize;
                return m_kind + 4096;
            }
        }

        for (int32_t i = 0; i < m_itemCount; ++i) {
            VQVortaItemPart& part = m_items[i].alternative;
            if (part.useCount.load() != 0 || !part.slot.load())
                continue;
            if (takeUnused(part)) {
                // Reads the zone list from part.bytes, since takeUnused has cleared the slot, and
                // must do so before releaseBytes. Samples whose count drops to 0 here are freed by
                // later passes.
                if (zoneLists)
                    adjustSampleUse(part.bytes.get(), -1);
                releaseBytes(part);
                total -= part.loadedSize;
                return m_kind + 1024;
            }
        }
    }

    for (int32_t i = 0; i < m_itemCount; ++i) {
        VQVortaItemPart& part = m_items[i].data;
        if (part.useCount.load() != 0 || !part.slot.load())
            continue;
        if (takeUnused(part)) {
            if (zoneLists)
                adjustSampleUse(part.bytes.get(), -1);
            releaseBytes(part);
            if (part.size > ExternalPhr)
                total -= part.size;
            return m_kind + 256;
        }
    }

    m_settledCount = remembered;
    return 0;
}

// Takes one store hold on each item that has data, which keeps updateMemory from freeing it, and
// returns how many items it holds. A second call adds a second hold.
int32_t VQVortaBank::preload(int64_t& total, bool rateToCome)
{
    if (m_kind == 0)
        return 0;
    int32_t loaded = 0;
    const bool zoneLists = m_kind == VQVortaKind::Sample || m_kind == VQVortaKind::UserSample;
    // The next prepare makes the tables of what a player holds then straight from the library's
    // container, without the item's own copy, and loads the rest.
    const bool forPrepare = rateToCome && m_kind == VQVortaKind::Drawbar && sharedName();
    for (int32_t i = 0; i < m_itemCount; ++i) {
        VQVortaItemPart& part = m_items[i].data;
        if (part.size == 0)
            continue;
        part.useCount.fetch_add(1);
        // An item already loaded had its zones counted when it was filled, so just the hold is
        // added. One left for prepareRate counts as loaded too; prepareRate knows it by its empty
        // slot and its store hold.
        if (part.slot.load() || (forPrepare && part.size > ExternalPhr)) {
            ++part.storeHolds;
            ++loaded;
            continue;
        }
        if (!fill(part, i, true, false)) {
            part.useCount.fetch_sub(1);
            continue;
        }
        ++part.storeHolds;
        if (part.size > ExternalPhr)
            total += part.size;
        if (zoneLists)
            adjustSampleUse(part.slot.load(), +1);
        ++loaded;
    }
    return loaded;
}
