/*
 * Fills fixed slot tables with banks read from zip containers and lends out their items by use
 * count, while an idle pass loads and frees the data. loadContainer turns directory entries into
 * banks and files them through fileBank; acquirePart and release find a bank with getBank and pass
 * it the idle tick and the change counter. updateMemory walks the banks only when that counter
 * differs from the value it last settled on. Blocks and effects given to dispose go through a ring
 * and a retired place before deletion. Banks receive plain pointers to their container's reader,
 * so the containers must outlive them.
 */
#include "organ/voice/bank/VQVortaContent.h"

#include "engine/core/base/ByteOrder.h"
#include "organ/voice/bank/VQVortaFile.h"
#include "organ/voice/bank/VQVortaFileQt.h"
#include "organ/voice/VortaLog.h"

#include "organ/chain/fx/FX.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Vesk::Z6::ByteOrder::u16le;
using Vesk::Z6::ByteOrder::u32le;

constexpr int32_t kEndRecord = 22;
constexpr int32_t kCentralHeader = 46;
constexpr int32_t kLocalHeader = 30;

const char* const kKindTitles[VQVortaKind::Last + 1] = {
    "",
    "Patch Banks\n",
    "Sample Banks\n",
    "Wavetable Banks\n",
    "Tuning Banks\n",
    "Drawbar Banks\n",
    "Phrase Banks\n",
    "User Sample Banks\n",
};

int32_t slotsOf(int32_t kind)
{
    return kind == VQVortaKind::UserSample ? VQVortaKind::UserSampleSlots : VQVortaKind::Slots;
}

// Kind 7 files a user-sample map of bank b, item (map) m under slot b + 128 m, item 0.
bool mapUserSample(int32_t kind, int32_t& bank, int32_t& item)
{
    if (kind != VQVortaKind::UserSample)
        return true;
    // Both numbers are checked before they are combined, because 130 with map 0 would otherwise
    // land on the slot of bank 2 in map 1. Bank 5 in map 2 becomes slot 5 + 128 * 2 = 261.
    if (bank < 0 || bank >= VQVortaKind::Slots || item < 0 || item >= VQVortaKind::Slots)
        return false;
    bank += VQVortaKind::Slots * item;
    item = 0;
    return true;
}

// The total is kept in 64 bits but answered as an int, so a larger value is held at the int
// maximum instead of wrapping to a negative one.
int clampTotal(int64_t total) { return static_cast<int>(std::min<int64_t>(total, std::numeric_limits<int>::max())); }

} // namespace

// The trailing parentheses set every slot to null, which getBank and fileBank read as "no bank
// here".
VQVortaContent::VQVortaContent() : m_userSampleBanks(new VQVortaBank*[VQVortaKind::UserSampleSlots]()) {}

VQVortaContent::~VQVortaContent()
{
    for (auto& row : m_banks)
        for (VQVortaBank*& bank : row) {
            delete bank;
            bank = nullptr;
        }
    for (int32_t i = 0; i < VQVortaKind::UserSampleSlots; ++i) {
        delete m_userSampleBanks[i];
        m_userSampleBanks[i] = nullptr;
    }
    // The retired entry has already left the ring, so the loop over head to tail below would not
    // reach it.
    freeDisposal(m_retired);
    const uint32_t tail = m_disposeTail.load();
    for (uint32_t i = m_disposeHead.load(); i != tail; ++i)
        freeDisposal(m_disposals[i % DisposeCapacity]);
    // Comes after the banks are deleted, since they were given raw pointers to these readers.
    m_containers.clear();
}

// ---- Banks ----------------------------------------------------------------------------------

VQVortaBank*& VQVortaContent::slotOf(int32_t slot, int32_t kind)
{
    // Does no range check: callers must have validated kind and slot. Kinds count from 1, so the
    // row in m_banks is kind - 1, and user samples have their own, longer table.
    if (kind == VQVortaKind::UserSample)
        return m_userSampleBanks[slot];
    return m_banks[kind - 1][slot];
}

VQVortaBank* VQVortaContent::getBank(int32_t slot, int32_t kind) const
{
    if (kind < VQVortaKind::First || kind > VQVortaKind::Last || slot < 0 || slot >= slotsOf(kind))
        return nullptr;
    return const_cast<VQVortaContent*>(this)->slotOf(slot, kind);
}

bool VQVortaContent::fileBank(int32_t slot, VQVortaBank* bank)
{
    if (!bank)
        return false;
    const int32_t kind = bank->kind();
    // The slot is looked up last, so the index is known to be in range by then. An occupied slot
    // is refused rather than replaced, which keeps pointers to the earlier bank valid.
    if (kind < VQVortaKind::First || kind > VQVortaKind::Last || slot < 0 || slot >= slotsOf(kind)
        || slotOf(slot, kind))
        return false;
    // A bank filed after prepareRate gets the current rate here, before it can be found in its
    // slot; the rate is 0 while none has been set.
    bank->prepareRate(m_tableRate, m_memoryTotal);
    slotOf(slot, kind) = bank;
    return true;
}

const uint8_t* VQVortaContent::sharedTable(int32_t number) const
{
    return number >= 0 && number < VQVortaBankFormat::SharedTables ? m_sharedTables[number] : nullptr;
}

void VQVortaContent::registerSharedTable(int32_t number, const uint8_t* table)
{
    if (number >= 0 && number < VQVortaBankFormat::SharedTables)
        m_sharedTables[number] = table;
}

bool VQVortaContent::loadContainer(VQVortaFile* container)
{
    // Ownership is taken before the first check, so each early return below also deletes the
    // container.
    std::unique_ptr<VQVortaFile> file(container);
    if (!file)
        return false;
    const int32_t size = file->size();
    uint8_t end[kEndRecord];
    // The end record is taken from the very last 22 bytes, so the container must have no archive
    // comment behind it.
    if (size < kEndRecord || !file->seek(size - kEndRecord) || file->read(end, kEndRecord) != kEndRecord)
        return false;
    const int32_t entries = u16le(end + 8);
    const int64_t directorySize = u32le(end + 12);
    const int64_t directoryOffset = u32le(end + 16);
    // The sum is formed in 64 bits and cannot overflow. Once it is within the file size, offset
    // and length both fit the 32-bit casts below.
    if (directoryOffset + directorySize > size - kEndRecord)
        return false;
    const auto length = static_cast<int32_t>(directorySize);
    // Eight spare bytes hold the terminator of the last name and the bank-number characters
    // of a name that ends early.
    std::unique_ptr<uint8_t[]> directory(new uint8_t[static_cast<size_t>(length) + 8]());
    if (!file->seek(static_cast<int32_t>(directoryOffset)) || file->read(directory.get(), length) != length)
        return false;

    VQVortaFile* reader = file.get();
    // The container is stored before any bank opens on it. No failure is reported after this
    // point, so a loaded directory always leaves its reader in the store.
    m_containers.push_back(std::move(file));

    int64_t position = 0;
    for (int32_t e = 0; e < entries; ++e) {
        // A directory cut short ends the walk, and the banks filed up to here stay.
        if (position + kCentralHeader > length)
            break;
        uint8_t* header = directory.get() + position;
        const int32_t n = u16le(header + 28);
        const int32_t m = u16le(header + 30);
        const int32_t k = u16le(header + 32);
        const int64_t localHeader = u32le(header + 42);
        if (position + kCentralHeader + n > length)
            break;
        char* name = reinterpret_cast<char*>(header + kCentralHeader);
        // The terminator may overwrite the first byte of the extra field or of the next header.
        // That is harmless here: the lengths of this entry are already read, and the start of a
        // header is not examined.
        name[n] = 0;
        position += kCentralHeader + n + m + k;

        // Uses the name and extra lengths of the central header for the local one, so both headers
        // must agree on them. With a local header at 1000, a 20-byte name and no extra field, the
        // data starts at 1000 + 30 + 20 = 1050.
        const int64_t dataOffset = localHeader + kLocalHeader + n + m;
        if (dataOffset > std::numeric_limits<int32_t>::max())
            continue;
        char* separator = name;
        while (*separator && *separator != '/' && *separator != '\\')
            ++separator;
        // Skips names without a folder and entries that are only a folder, such as "Name/".
        if (!*separator || !separator[1])
            continue;
        const char* after = separator + 1;
        // "012 Title" gives 0 + 10 + 2 = 12. The limit of 127 below keeps the number inside the
        // slot table of every kind.
        const int32_t number = 100 * (after[0] - '0') + 10 * (after[1] - '0') + (after[2] - '0');
        if (number < 0 || number > 127)
            continue;

        auto* bank = new VQVortaBank();
        bank->setFile(reader);
        bank->open(after, this, static_cast<int32_t>(dataOffset));
        if (!fileBank(number, bank))
            delete bank; // unreadable, or a bank of that kind and number came first
    }
    return true;
}

int32_t VQVortaContent::preloadBank(int32_t kind, int32_t slot)
{
    VQVortaBank* bank = getBank(slot, kind);
    return bank ? bank->preload(m_memoryTotal, m_rateExpected) : 0;
}

bool VQVortaContent::loadEmbeddedContainer()
{
    auto* reader = new VQVortaFileQt(VQVortaFileQt::EmbeddedFolder);
    if (!reader->ok()) {
        // Deleted by hand only on this path; loadContainer owns the reader from its call on, even
        // when it fails.
        delete reader;
        return false;
    }
    if (!loadContainer(reader))
        return false;
    // Every tonewheel set now, not only the one "Mode" plays: a set a player takes later would
    // sound only after an idle pass had loaded it, and where none runs while the audio does
    // (an offline render, a headless host) a change of "Mode" would fall silent. The four sets
    // not played cost about 16 MB and nearly half of the first start; their tables wait until
    // a player takes them. The set played keeps only its tables, made at the host's prepare.
    for (int32_t slot = 0; slot < VQVortaKind::Slots; ++slot)
        preloadBank(VQVortaKind::Drawbar, slot);
    return true;
}

void VQVortaContent::writeListing(std::FILE* file)
{
    if (!file)
        return;
    int32_t allItems = 0;
    int32_t allSamples = 0;
    for (int32_t kind = VQVortaKind::First; kind <= VQVortaKind::Last; ++kind) {
        std::fputs(kKindTitles[kind], file);
        int32_t kindItems = 0;
        for (int32_t slot = 0; slot < slotsOf(kind); ++slot) {
            const VQVortaBank* bank = slotOf(slot, kind);
            if (!bank)
                continue;
            std::fprintf(file, "  %.3d %s\t\t%s", slot, bank->name(), bank->infoText());
            // Entry 0 of the sample table is not counted; getSample likewise accepts indexes from
            // 1.
            std::fprintf(file, "\t(%d items, %d samples)\n", bank->itemCount(), bank->sampleCount() - 1);
            for (int32_t i = 0; i < std::min(bank->itemCount(), 128); ++i) {
                const char* itemName = bank->itemNameText(i);
                if (*itemName)
                    std::fprintf(file, "    %.3d %s\t\t%s\n", i, itemName, bank->itemInfoText(i));
            }
            std::fputs("\n", file);
            kindItems += bank->itemCount();
            allSamples += bank->sampleCount() - 1;
        }
        std::fprintf(file, "  (%d items of this type)\n\n", kindItems);
        allItems += kindItems;
    }
    std::fprintf(file, "Total %d items + %d samples\n", allItems, allSamples);
    std::fclose(file);
}

// ---- Items ----------------------------------------------------------------------------------

void VQVortaContent::logItem(const char* verb, int32_t kind, int32_t slot, int32_t item, bool alternative,
                             VQVortaBank* bank)
{
    const char* bankName = bank && slot < VQVortaKind::Slots ? bank->name() : "";
    const char* itemName = bank && item < bank->itemCount() ? bank->itemNameText(item) : "";
    vortaLog("%s %d.%d.%d%s %s: %s", verb, kind, slot, item, alternative ? "e" : "", bankName, itemName);
}

VQVortaItemPart* VQVortaContent::acquirePart(int32_t kind, int32_t bank, int32_t item, bool alternative)
{
    if (!mapUserSample(kind, bank, item))
        return nullptr;
    VQVortaBank* b = getBank(bank, kind);
    // Logged after the mapping and before the null check, so user samples show their combined slot
    // and a request for a missing bank still leaves a trace.
    if (diagnostics())
        logItem("load", kind, bank, item, alternative, b);
    if (!b)
        return nullptr;
    return b->reference(item, alternative, m_idleTick.load(std::memory_order_relaxed), &m_changeCount);
}

void VQVortaContent::itemName(int32_t kind, int32_t bank, int32_t item, char* out, int32_t capacity)
{
    if (!out || capacity <= 0)
        return;
    // Ended before the lookups, so a bad bank or item leaves an empty string in the caller's
    // buffer.
    out[0] = '\0';
    if (!mapUserSample(kind, bank, item))
        return;
    if (const VQVortaBank* b = getBank(bank, kind); b && item >= 0 && item < b->itemCount())
        b->itemName(item, out, static_cast<size_t>(capacity));
}

void VQVortaContent::release(int32_t kind, int32_t bank, int32_t item, bool alternative)
{
    // Returns before the bank is touched, so a tuning item keeps each count that acquirePart
    // raised.
    if (kind == VQVortaKind::Tuning)
        return;
    if (!mapUserSample(kind, bank, item))
        return;
    VQVortaBank* b = getBank(bank, kind);
    if (!b)
        return;
    if (diagnostics())
        logItem("unload", kind, bank, item, alternative, b);
    b->release(item, alternative, m_idleTick.load(std::memory_order_relaxed), &m_changeCount);
}

const uint8_t* VQVortaContent::itemData(const void* part) const
{
    return part ? static_cast<const VQVortaItemPart*>(part)->data() : nullptr;
}

const uint8_t* VQVortaContent::drawbarTables(const void* part, int32_t* size) const
{
    if (!part) {
        *size = 0;
        return nullptr;
    }
    return static_cast<const VQVortaItemPart*>(part)->playable(size);
}

int32_t VQVortaContent::itemSize(const void* part) const
{
    // The size is written before the slot is published.
    return itemData(part) ? static_cast<const VQVortaItemPart*>(part)->loadedSize : 0;
}

uint8_t* VQVortaContent::loadItem(int32_t kind, int32_t bank, int32_t selector, int32_t* size)
{
    if (size)
        *size = 0;
    // Unlike acquirePart, this does not map user samples: for that kind the caller passes the
    // combined slot.
    const VQVortaBank* b = getBank(bank, kind);
    return b ? b->loadItem(selector, size) : nullptr;
}

const uint8_t* VQVortaContent::findZone(int32_t, int32_t, int32_t key, int32_t velocity, const uint8_t* zoneList)
{
    if (!zoneList)
        return nullptr;
    key = std::clamp(key, 0, 127);
    velocity = std::clamp(velocity, 0, 127);
    const uint8_t* zone = zoneList;
    // The word packs high key, high velocity, low key and low velocity from the top byte down:
    // 0x487F3C00 covers keys 60 to 72 at velocities 0 to 127. The first match in list order wins,
    // and a gap between zones gives null.
    if (VQVortaZone::rangeForm(zoneList)) {
        for (;; zone += VQVortaZone::Size) {
            const auto word = static_cast<uint32_t>(VQVortaZone::rangeWord(zone));
            const int32_t highKey = static_cast<int32_t>(word >> 24);
            const int32_t highVelocity = static_cast<int32_t>((word >> 16) & 0xFF);
            const int32_t lowKey = static_cast<int32_t>((word >> 8) & 0xFF);
            const int32_t lowVelocity = static_cast<int32_t>(word & 0xFF);
            if (lowKey <= key && key <= highKey && lowVelocity <= velocity && velocity <= highVelocity)
                return zone;
            // Tested after the match, so the closing zone can still be the answer.
            if ((highKey >= 127 && highVelocity >= 127) || VQVortaZone::terminates(zone))
                return nullptr;
        }
    }
    // Puts key and velocity in the top two bytes, where zones keep their upper limits. The largest
    // value, 0x7F7F0000, still fits a signed word.
    const int32_t target = (key * 256 + velocity) * 65536;
    while (VQVortaZone::rangeWord(zone) < target)
        zone += VQVortaZone::Size;
    // The first search may stop on a higher key whose velocity limit is too low, so a second one
    // keeps that key and asks for the velocity again. Key 60, velocity 100 is 0x3C640000; with
    // zones 0x40320000 and 0x407F0000 the first search stops at 0x4032, the bound becomes
    // 0x40640000, and the second moves on to 0x407F.
    const auto bound = static_cast<int32_t>((static_cast<uint32_t>(VQVortaZone::rangeWord(zone)) & 0xFF000000u)
                                            | (static_cast<uint32_t>(target) & 0x00FFFFFFu));
    while (VQVortaZone::rangeWord(zone) < bound)
        zone += VQVortaZone::Size;
    return zone;
}

const uint8_t* VQVortaContent::getSample(int32_t kind, int32_t slot, int32_t index)
{
    const VQVortaBank* bank = getBank(slot, kind);
    if (!bank || index < 1 || index >= bank->sampleCount())
        return nullptr;
    return bank->sample(index)->data();
}

// ---- Dispose queue --------------------------------------------------------------------------

bool VQVortaContent::disposeErased(uint8_t* block, void* object, Destroy destroy)
{
    const uint32_t tail = m_disposeTail.load(std::memory_order_relaxed);
    // Unsigned subtraction gives the fill level even after the counters wrap. The acquire pairs
    // with the release in ageDisposals, so a freed place is seen as cleared before it is written
    // again.
    if (tail - m_disposeHead.load(std::memory_order_acquire) >= static_cast<uint32_t>(DisposeCapacity))
        return false;
    Disposal& d = m_disposals[tail % DisposeCapacity];
    d.block = block;
    d.object = object;
    d.destroy = destroy;
    d.countdown = DisposeCountdown;
    // Publishes the entry; its fields must be written before this store, or the idle pass could
    // read a half-filled one.
    m_disposeTail.store(tail + 1, std::memory_order_release);
    return true;
}

bool VQVortaContent::dispose(uint8_t* block, organ::FX* effect)
{
    Destroy destroy = [](void* p) { delete static_cast<organ::FX*>(p); };
    return disposeErased(block, effect, effect ? destroy : nullptr);
}

void VQVortaContent::freeDisposal(Disposal& d)
{
    delete[] d.block;
    if (d.object && d.destroy)
        d.destroy(d.object);
    // Resetting the entry keeps a later call on it from freeing the same pointers again.
    d = Disposal{};
}

void VQVortaContent::ageDisposals()
{
    const uint32_t head = m_disposeHead.load(std::memory_order_relaxed);
    if (head == m_disposeTail.load(std::memory_order_acquire))
        return;
    Disposal& first = m_disposals[head % DisposeCapacity];
    // Only the head entry counts down. Starting from 4, the passes that see 4, 3, 2, 1 and 0
    // return, and the sixth sees -1 and goes on. Entries behind it start their own count once they
    // reach the head.
    if (first.countdown-- >= 0)
        return;
    // The first entry has waited its six passes: it becomes the retired one, and the one
    // retired before it is freed.
    freeDisposal(m_retired);
    m_retired = first;
    first = Disposal{};
    // Must follow the copy and the reset, because the producer may reuse the place as soon as the
    // head has moved.
    m_disposeHead.store(head + 1, std::memory_order_release);
    if (diagnostics())
        vortaLog("memory/fx dispose");
}

int32_t VQVortaContent::disposalsWaiting() const
{
    const bool retired = m_retired.block || m_retired.object;
    return static_cast<int32_t>(m_disposeTail.load() - m_disposeHead.load()) + (retired ? 1 : 0);
}

// ---- Idle pass ------------------------------------------------------------------------------

int32_t VQVortaContent::updateMemory()
{
    vortaLogFlush();
    ageDisposals();
    // Read before the walk, so a change that arrives during it leaves the counters unequal and
    // brings another pass.
    const int32_t changes = m_changeCount.load();
    const int64_t before = m_memoryTotal;
    if (changes == m_settledCount)
        return clampTotal(before);

    const int32_t tick = m_idleTick.load(std::memory_order_relaxed);
    int result = 0;
    // Patch and phrase banks are not visited by this pass.
    static constexpr int32_t managed[] = {VQVortaKind::Sample, VQVortaKind::Wavetable, VQVortaKind::Tuning,
                                          VQVortaKind::Drawbar};
    for (int32_t slot = 0; slot < VQVortaKind::Slots; ++slot)
        for (int32_t kind : managed)
            if (VQVortaBank* bank = m_banks[kind - 1][slot]; bank && bank->pending())
                result |= bank->updateMemory(tick, m_memoryTotal);
    for (int32_t slot = 0; slot < VQVortaKind::UserSampleSlots; ++slot)
        if (VQVortaBank* bank = m_userSampleBanks[slot]; bank && bank->pending())
            result |= bank->updateMemory(tick, m_memoryTotal);
    // The tick advances only in passes that walked the banks, so it does not measure time while
    // nothing changes.
    m_idleTick.store(tick + 1, std::memory_order_relaxed);

    // The settled count is left alone, so the next call walks again. A total going from 500 to 300
    // answers 300; one going from 500 to 800 answers 1.
    if (result != 0)
        return m_memoryTotal < before ? clampTotal(m_memoryTotal) : 1;
    m_settledCount = changes;
    if (diagnostics())
        vortaLog("memory = %d", clampTotal(m_memoryTotal));
    return clampTotal(m_memoryTotal);
}

// ---- Mixing buffers -------------------------------------------------------------------------

void VQVortaContent::prepare(int32_t blockSize)
{
    const int32_t length = blockSize > 0 ? 2 * blockSize : 0;
    // An unchanged length keeps the allocations, so addresses from mixBuffer stay valid; a changed
    // one invalidates them. A block size of 0 or less leaves the buffers null.
    if (length != m_mixLength) {
        for (auto& buffer : m_mixBuffers)
            buffer.reset(length > 0 ? new float[static_cast<size_t>(length)] : nullptr);
        m_mixLength = length;
    }
    for (auto& buffer : m_mixBuffers)
        if (buffer)
            std::fill(buffer.get(), buffer.get() + m_mixLength, 0.0f);
    std::memset(m_bufferFlags, 0, sizeof m_bufferFlags);
    std::memset(m_furtherFlags, 0, sizeof m_furtherFlags);
}

void VQVortaContent::prepareRate(float rate)
{
    // NaN fails the comparison and infinity fails isfinite; both are stored as 0, like a rate that
    // is not positive.
    m_tableRate = rate > 0.0f && std::isfinite(rate) ? rate : 0.0f;
    m_rateExpected = false;
    for (VQVortaBank* bank : m_banks[VQVortaKind::Drawbar - 1])
        if (bank)
            bank->prepareRate(m_tableRate, m_memoryTotal);
}
