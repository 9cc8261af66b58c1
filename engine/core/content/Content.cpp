/*
 * Turns a path into a reference-counted item: the path is normalised, looked up among the listed
 * items, opened through the path handler or taken from the built-in table, then decoded by
 * extension, tried as audio, or kept as raw bytes. Listed items form a singly linked list whose
 * sizes add up in m_total, so linking and unlinking must keep both in step. The sweep drains the
 * audio thread's ring first and then ages items without holders until unloadItem deletes them. A
 * region description skips the lookup: renderRegion writes a new file and makes its item from
 * that.
 */
#include "engine/core/content/Content.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/content/BuiltinContent.h"
#include "engine/core/content/ContentListener.h"
#include "engine/core/content/files/DefaultZ6PathHandler.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/audio/SampleFile.h"
#include "engine/core/content/maps/SampleMapHalion.h"
#include "engine/core/content/maps/SampleMapSFZ.h"
#include "engine/core/content/rex/SampleREX.h"
#include "engine/core/content/maps/TuningBlock.h"
#include "engine/core/content/Z6ContentItem.h"
#include "engine/core/content/audio/TrackhallRegion.h"
#include "engine/core/content/files/Z6File.h"
#include "engine/core/content/files/Z6File_stdio.h"
#include "engine/core/content/files/Z6MemoryFile.h"

#include <cstring>
#include <string>
#include <vector>

namespace Vesk::Z6 {

namespace {

bool isAbsolute(const char* path)
{
    const auto c = static_cast<unsigned char>(path[0]);
    // An empty path gives c == 0 and fails both tests before path[1] is read.
    return c == '/' || (c >= 0x41 && c <= 0x7F && path[1] == ':');
}

// The last four characters, lower-cased ("" for shorter paths).
void extensionOf(const char* path, char out[5])
{
    const size_t n = std::strlen(path);
    std::memset(out, 0, 5);
    if (n < 4)
        return;
    // Setting bit 0x20 lowers ASCII letters and leaves '.' and digits alone, since they already
    // carry it: "LOOP.RX2" gives ".rx2".
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(path[n - 4 + i] | 0x20);
}

} // namespace

content::content(Z6PathHandler* handler) : m_pathHandler(handler ? handler : new DefaultZ6PathHandler) {}

content::~content()
{
    // Releases the audio thread left behind, then everything still listed.
    for (uint32_t r = m_releaseRead.load(std::memory_order_relaxed);
         r != m_releaseWrite.load(std::memory_order_acquire); ++r) {
        Z6ContentItem::release(m_releaseRing[r % kAudioReleaseSlots]);
        m_releaseRead.store(r + 1, std::memory_order_release);
    }
    while (Z6ContentItem* item = m_items) {
        // The head moves on before the item is deleted, because its next link dies with it.
        m_items = item->next;
        unloadItem(item);
    }
    notify(ContentListener::ManagerGone, nullptr);
}

void content::setPathHandler(Z6PathHandler* handler)
{
    // Names of items already listed stay as the previous handler left them; only later loads go
    // through the new one.
    m_pathHandler.reset(handler ? handler : new DefaultZ6PathHandler);
}

void content::notify(int kind, const char* path)
{
    if (m_listener)
        m_listener->notify(kind, path);
}

void content::unloadItem(Z6ContentItem* item)
{
    engineLog(LogMask::Content, "  unload shared content: %s", item->name ? item->name : "");
    // The listener is told while the item still exists, as the name it receives belongs to the
    // item.
    notify(ContentListener::Unloaded, item->name);
    // This takes back what registerItem or renderRegion added, so a listed item's size must not
    // change in between.
    m_total -= item->size;
    delete item;
}

int32_t content::listedCount() const
{
    int32_t n = 0;
    for (Z6ContentItem* i = m_items; i; i = i->next)
        ++n;
    return n;
}

Z6ContentItem* content::registerItem(Z6ContentItem* item, bool share, bool preview)
{
    // An unshared item has no owner, is in neither the list nor the total, and causes no Loaded
    // notice.
    if (!share) {
        item->owner = nullptr;
        return item;
    }
    item->owner = this;
    m_total += item->size;
    item->next = m_items;
    m_items = item;
    if (preview)
        item->noticePending = 1;
    else
        notify(ContentListener::Loaded, item->name);
    return item;
}

Z6ContentItem* content::load(const char* path, bool share, bool preview)
{
    if (!path || !*path)
        return nullptr;
    const size_t length = std::strlen(path);
    // At least 1024 bytes, so the handler has room to rewrite a short path in place; the zero fill
    // supplies the terminator.
    std::vector<char> buffer(length + 1 > 1024 ? length + 1 : 1024, 0);
    std::memcpy(buffer.data(), path, length);
    for (size_t i = 0; i < length; ++i)
        if (buffer[i] == '\\')
            buffer[i] = '/';
    char* normalised = buffer.data();

    if (normalised[0] == 0x01)
        return renderRegion(normalised + 1, share);

    engineLog(LogMask::Content, "  content::load %s", normalised);
    // Done before the lookup, so that the list is searched under the same form of the name that a
    // new item would get.
    if (isAbsolute(normalised))
        m_pathHandler->relativizePath(normalised, static_cast<int32_t>(buffer.size()));
    // Guarantees a terminator whatever the handler wrote into the buffer.
    buffer.back() = 0;

    for (Z6ContentItem* item = m_items; item; item = item->next) {
        // An item at -4 is due for deletion in the next counting pass and is not revived; the path
        // is loaded afresh beside it.
        if (item->referenceCount <= kLowestWaitingCount || !item->name || std::strcmp(item->name, normalised) != 0)
            continue;
        // A waiting item restarts at 1 instead of counting up from its negative value: -2 becomes
        // 1, not -1.
        item->referenceCount = item->referenceCount > 0 ? item->referenceCount + 1 : 1;
        engineLog(LogMask::Content, "    content already loaded - will be shared");
        // The first full load of an item that a preview listed sends the notice held back by
        // registerItem, and clears the flag so that it goes out once.
        if (item->noticePending && !preview) {
            item->noticePending = 0;
            notify(ContentListener::Loaded, item->name);
        }
        return item;
    }

    std::unique_ptr<Z6File> file(m_pathHandler->openFile(normalised));
    if (!file && !isAbsolute(normalised))
        if (const BuiltinContentFile* builtin = findBuiltinContent(normalised))
            file = std::make_unique<Z6MemoryFile>(builtin->bytes, builtin->size);
    if (!file) {
        engineLog(LogMask::Content, "Could not open file");
        if (!preview)
            notify(ContentListener::OpenFailed, normalised);
        return nullptr;
    }
    const int32_t size = file->size();
    char extension[5];
    extensionOf(normalised, extension);

    if (!std::strcmp(extension, ".rex") || !std::strcmp(extension, ".rcy") || !std::strcmp(extension, ".rx2")) {
        // REX loops are decoded by the outside REX library.
        // An empty file is unreadable: the decoder is not asked about it.
        Z6ContentItem* raw = size > 0 ? loadRaw(file.get(), normalised, size) : nullptr;
        if (!raw) {
            notify(ContentListener::ReadFailed, normalised);
            return nullptr;
        }
        file.reset();
        const int32_t rawSize = static_cast<int32_t>(raw->size);
        uint8_t* bytes = raw->data;
        // Detaches the bytes before the raw item is deleted, because the SampleREX made below
        // works on them.
        raw->data = nullptr;
        delete raw;
        auto* rex = new SampleREX(normalised, bytes, rawSize, this, m_rexLayout != 0);
        if (rex->failed()) {
            engineLog(LogMask::Always, "%s", rex->errorText());
            notify(ContentListener::ReadFailed, normalised);
            delete rex;
            return nullptr;
        }
        return registerItem(rex, share, preview);
    }

    auto* sample = new Sample(normalised, nullptr, 0, nullptr);
    SampleFile reader;
    // The reader has three outcomes: success, failure with a message, which ends the load as a
    // read error, and failure without one, which lets the file go on as a map, a tuning or raw
    // bytes.
    const bool ok = reader.read(sample, file.get(), size, m_wideFormats != 0, preview ? kPreviewSeconds : 0.0f);
    if (reader.message()[0])
        engineLog(LogMask::Content, "%s", reader.message());
    if (ok) {
        file.reset();
        // A preview that cut the sample is not what a full load of the path would give.
        return registerItem(sample, share && sample->skippedFrames == 0, preview);
    }
    Z6ContentItem::release(sample);
    if (reader.message()[0]) {
        notify(ContentListener::ReadFailed, normalised);
        return nullptr;
    }

    // The audio attempt may have moved the file position; loadRaw seeks back to the start.
    Z6ContentItem* raw = loadRaw(file.get(), normalised, size);
    if (!raw)
        return nullptr;
    file.reset();
    if (!std::strcmp(extension, ".sfz") || !std::strcmp(extension, ".fxp")) {
        // The map takes the bytes; its samples load through this manager.
        Z6ContentItem* map = nullptr;
        bool hasZones = false;
        // Only .sfz and .fxp get here, so the letter after the dot is enough to tell them apart.
        if (extension[1] == 's') {
            auto* sfz = new SampleMapSFZ(normalised, raw->data, raw->size, this);
            hasZones = sfz->firstZone() != nullptr;
            map = sfz;
        } else {
            auto* halion = new SampleMapHalion(normalised, raw->data, raw->size, this);
            hasZones = halion->firstZone() != nullptr;
            map = halion;
        }
        raw->data = nullptr;
        delete raw;
        // A map without a single zone counts as a failed load and is deleted before it can be
        // listed.
        if (!hasZones) {
            delete map;
            return nullptr;
        }
        return registerItem(map, share, preview);
    }
    if (!std::strcmp(extension, ".scl") || !std::strcmp(extension, ".tun")) {
        uint32_t blockLength = raw->size;
        uint8_t* text = raw->data;
        raw->data = nullptr;
        // The item ends up holding the converted tuning block under the file's name, so loadFile
        // on such a path delivers the block and not the text.
        raw->data = extension[1] == 's' ? readScalaText(text, blockLength) : readTuningText(text, blockLength);
        raw->size = raw->data ? blockLength : 0;
        if (!raw->data) {
            engineLog(LogMask::Content, "Not a tuning: %s", normalised);
            delete raw;
            return nullptr;
        }
    }
    return registerItem(raw, share, preview);
}

// Reads the whole file into a new unlisted item. A size below 1 means "ask the file"; if that is
// still 0, the result is a valid item with null data, while a negative size, a failed seek or a
// short read gives null.
Z6ContentItem* content::loadRaw(Z6File* file, const char* path, int32_t size)
{
    if (size < 1)
        size = file->size();
    if (size > kMaxRawSize) {
        engineLog(LogMask::Content, "File is too big");
        return nullptr;
    }
    if (size < 0 || (file->position() != 0 && !file->seek(0))) {
        engineLog(LogMask::Content, "Could not read file");
        return nullptr;
    }
    uint8_t* bytes = size > 0 ? new uint8_t[static_cast<size_t>(size)] : nullptr;
    if (size > 0 && file->read(bytes, size) != size) {
        delete[] bytes;
        engineLog(LogMask::Content, "Could not read file");
        return nullptr;
    }
    return new Z6ContentItem(path, bytes, static_cast<uint32_t>(size), nullptr);
}

bool content::releaseFromAudioThread(Z6ContentItem* item)
{
    if (!item)
        return true;
    // Both counters run freely and wrap; their unsigned difference is the number of queued items
    // even across the wrap: write 2 and read 0xFFFFFFFF give 3. The slot count must stay a power
    // of two, so that the modulo index continues without a jump there.
    const uint32_t w = m_releaseWrite.load(std::memory_order_relaxed);
    if (w - m_releaseRead.load(std::memory_order_acquire) >= static_cast<uint32_t>(kAudioReleaseSlots))
        return false;
    m_releaseRing[w % kAudioReleaseSlots] = item;
    // Publishes the slot only after it is filled; the sweep's acquire load pairs with this store.
    m_releaseWrite.store(w + 1, std::memory_order_release);
    return true;
}

void content::sweep()
{
    for (uint32_t r = m_releaseRead.load(std::memory_order_relaxed);
         r != m_releaseWrite.load(std::memory_order_acquire); ++r) {
        Z6ContentItem* item = m_releaseRing[r % kAudioReleaseSlots];
        m_releaseRing[r % kAudioReleaseSlots] = nullptr;
        // The slot is given back only after its pointer was copied out and cleared, since the
        // audio thread may refill it at once.
        m_releaseRead.store(r + 1, std::memory_order_release);
        Z6ContentItem::release(item);
    }

    // The list is walked only while drops are unsettled. The ring is drained first, so releases
    // queued there can already start their countdown in this pass.
    if (m_changeCount != m_seenChangeCount) {
        bool waiting = false;
        bool removed = false;
        Z6ContentItem* previous = nullptr;
        for (Z6ContentItem* item = m_items; item;) {
            Z6ContentItem* next = item->next;
            if (item->referenceCount >= 1) {
                previous = item;
            } else if (--item->referenceCount >= kLowestWaitingCount) {
                waiting = true;
                previous = item;
            } else {
                (previous ? previous->next : m_items) = next;
                // Already unlinked here, so a listener that looks at the list during the notice
                // does not meet the dying item.
                unloadItem(item);
                removed = true;
            }
            item = next;
        }
        // Settled only after a pass that neither kept a waiting item nor removed one. A removal
        // forces another pass, so a drop reported while an item was being deleted is not swallowed
        // by this assignment.
        if (!waiting && !removed)
            m_seenChangeCount = m_changeCount;
    }

    // The total is looked at on every 51st sweep and logged only if it changed since the last
    // report.
    if (++m_sweepCount > 50) {
        m_sweepCount = 0;
        if (m_total != m_reportedTotal) {
            engineLog(LogMask::Content, "  content = %lld bytes (was: %lld)", static_cast<long long>(m_total),
                      static_cast<long long>(m_reportedTotal));
            m_reportedTotal = m_total;
        }
    }
}

bool content::loadFile(const char* path, std::string& bytes)
{
    Z6ContentItem* item = load(path, true, false);
    if (!item)
        return false;
    // An empty file still succeeds and clears bytes; a failed load leaves them untouched. The copy
    // is made before the reference is given back.
    if (item->data && item->size)
        bytes.assign(reinterpret_cast<const char*>(item->data), item->size);
    else
        bytes.clear();
    Z6ContentItem::release(item);
    return true;
}

// Renames matching items in place, so holders keep their pointers. oldPath is compared as it
// stands, without load's slash conversion or relativizing, and must be spelled like the stored
// name.
bool content::replacePath(const char* oldPath, const char* newPath)
{
    // Renaming is for whoever listens; without a listener nothing would learn of it.
    if (!oldPath || !newPath || !m_listener)
        return false;
    bool any = false;
    for (Z6ContentItem* item = m_items; item; item = item->next) {
        if (item->referenceCount <= kLowestWaitingCount || !item->name || std::strcmp(item->name, oldPath) != 0)
            continue;
        notify(ContentListener::Unloaded, oldPath);
        item->setName(newPath);
        notify(ContentListener::Loaded, newPath);
        // The walk goes on after a match, because an unrevivable item can leave room for a second
        // entry of the same name.
        any = true;
    }
    return any;
}

// Each call that succeeds writes its own file: the same description loaded twice gives two files
// and two items. Every early exit has to release the region.
Z6ContentItem* content::renderRegion(const char* description, bool share)
{
    auto* region = new TrackhallRegion(nullptr, description);
    if (region->frames <= 0) {
        Z6ContentItem::release(region);
        return nullptr;
    }
    const char* folder = m_pathHandler->getFolder("%Session");
    if (!folder) {
        engineLog(LogMask::Always, "Render TH regions: No session path");
        Z6ContentItem::release(region);
        return nullptr;
    }
    // The name comes from the host's text: it must stay a plain file name inside the
    // session folder.
    std::string name = region->regionName();
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':')
            c = '_';
    // "a/b:c" has become "a_b_c" by now; an empty name turns into "_" and ".." into "_..".
    if (name.empty() || name == "." || name == "..")
        name = "_" + name;
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    path += ".wav";
    const auto exists = [](const std::string& p) {
        std::unique_ptr<Z6File> f(Z6File_stdio::open(p.c_str(), false));
        return f != nullptr;
    };
    if (exists(path)) {
        const std::string stem = path.substr(0, path.size() - 4);
        bool found = false;
        // With "take.wav" present, "take.1.wav" to "take.999.wav" are tried in turn and the first
        // one that cannot be opened is used.
        for (int i = 1; i <= 999 && !found; ++i) {
            const std::string candidate = stem + "." + std::to_string(i) + ".wav";
            if (!exists(candidate)) {
                path = candidate;
                found = true;
            }
        }
        if (!found) {
            engineLog(LogMask::Always, "Render TH regions: Could not create %s", path.c_str());
            Z6ContentItem::release(region);
            return nullptr;
        }
    }
    // Leaves one byte for the terminator in the fixed buffer below: at most 1023 characters pass.
    if (path.size() >= kRegionPathCapacity) {
        engineLog(LogMask::Always, "Render TH regions: Could not create %s", path.c_str());
        Z6ContentItem::release(region);
        return nullptr;
    }
    region->writeWav(path.c_str(), m_wideFormats == 0);
    std::vector<char> relative(kRegionPathCapacity, 0);
    std::memcpy(relative.data(), path.c_str(), path.size());
    m_pathHandler->relativizePath(relative.data(), kRegionPathCapacity);
    relative.back() = 0;
    // The item takes the written file's handler-relative path as its name, so a later load of that
    // file finds it in the list.
    region->setName(relative.data());
    if (!share) {
        region->owner = nullptr;
        return region;
    }
    region->owner = this;
    m_total += region->size;
    region->next = m_items;
    m_items = region;
    // Regions do not know about previews, so the notice goes out at once.
    notify(ContentListener::Loaded, region->name);
    return region;
}

} // namespace Vesk::Z6
