/*
 * Builds a key and velocity map from a preset's bytes. The constructor walks the records after the
 * chunk header; for each "HaSm" record readZone decodes the fields and loads the sample, and
 * insertZone files the zone in a sorted linked list. findZone then answers the first match in that
 * list. Each listed zone holds one sample reference, which the destructor gives back. The folder
 * choice that last found a sample is shared between maps, so the next search starts there.
 */
#include "engine/core/content/maps/SampleMapHalion.h"

#include "engine/core/base/ByteOrder.h"
#include "engine/core/content/ContentStore.h"
#include "engine/core/content/audio/Sample.h"

#include <cstring>
#include <memory>
#include <string>

namespace Vesk::Z6 {

namespace {

// The preset's chunk data begins here.
constexpr uint32_t kChunkOffset = 60;
// Records are read while they start this far before the end of the file.
constexpr uint32_t kTrailingBytes = 1000;
// Version from which the ranges sit near the record's end.
constexpr uint32_t kLateLayoutVersion = 4111;
constexpr uint32_t kLateRangeFromEnd = 1312;

// Written on the loading thread only.
int32_t s_rememberedLocation = 0;
// Loading a sample can lead back into this constructor. A map built on a thread that is already
// parsing one stays empty, which ends the recursion.
thread_local int t_parseDepth = 0;

using ByteOrder::f32be;
using ByteOrder::f64be;
using ByteOrder::i32be;
using ByteOrder::u32be;

// Bounds-checked reads inside one record.
class RecordView {
public:
    RecordView(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {}
    // The readers below do not check bounds themselves, so has must approve an offset first. The
    // sum is 64-bit and cannot wrap for offsets derived from a record.
    bool has(int64_t offset, int64_t n) const { return offset >= 0 && offset + n <= m_size; }
    uint8_t byte(int64_t o) const { return m_data[o]; }
    int32_t intBE(int64_t o) const { return i32be(m_data + o); }
    // Host byte order is enough here, since the only value read this way is compared with zero.
    int32_t intRaw(int64_t o) const
    {
        int32_t v;
        std::memcpy(&v, m_data + o, 4);
        return v;
    }
    float floatBE(int64_t o) const { return f32be(m_data + o); }
    double doubleBE(int64_t o) const { return f64be(m_data + o); }
    // End of the zero-terminated text starting at o (the offset of its terminator), or -1.
    int64_t textEnd(int64_t o) const
    {
        if (o < 0 || o >= m_size)
            return -1;
        const void* z = std::memchr(m_data + o, 0, static_cast<size_t>(m_size - o));
        return z ? static_cast<const uint8_t*>(z) - m_data : -1;
    }
    const char* text(int64_t o) const { return reinterpret_cast<const char*>(m_data + o); }

private:
    const uint8_t* m_data;
    int64_t m_size;
};

} // namespace

int32_t SampleMapHalion::rememberedLocation() { return s_rememberedLocation; }

SampleMapHalion::SampleMapHalion(const char* path, uint8_t* bytes, uint32_t length, IContentStore* manager)
    : Z6ContentItem(path, nullptr, 0, manager), m_manager(manager)
{
    // Takes ownership before the first check, so the bytes are freed on every return.
    std::unique_ptr<uint8_t[]> owned(bytes);
    if (!bytes || !manager || t_parseDepth > 0 || length < kChunkOffset + 8
        || std::memcmp(bytes + kChunkOffset, "HaPa", 4) != 0)
        return;
    std::string folder;
    if (path) {
        // The later of the two separators ends the folder, which keeps it: "a/b\c" gives "a/b\". A
        // bare file name gives an empty folder.
        const char* slash = std::strrchr(path, '/');
        const char* back = std::strrchr(path, '\\');
        if (back && (!slash || back > slash))
            slash = back;
        if (slash)
            folder.assign(path, static_cast<size_t>(slash - path + 1));
    }
    ++t_parseDepth;
    // Skips the chunk's 8-byte header and its contents: a size of 100 puts the first record at
    // 168.
    int64_t offset = int64_t(kChunkOffset) + 8 + u32be(bytes + kChunkOffset + 4);
    // Signed 64-bit arithmetic makes the limit negative for files shorter than kTrailingBytes, so
    // the loop does not run. It also ensures that a record's 8-byte header can be read.
    while (offset < int64_t(length) - int64_t(kTrailingBytes)) {
        const uint8_t* record = bytes + offset;
        const uint32_t recordSize = u32be(record + 4);
        const int64_t available = int64_t(length) - offset - 8;
        if (recordSize > available)
            break; // a record that runs past the file ends the map
        if (std::memcmp(record, "HaSm", 4) == 0) {
            auto zone = std::make_unique<SampleZone>();
            if (readZone(*zone, record + 8, recordSize, recordSize & 0xFFFF, folder.c_str()) && zone->highVelocity != 0
                && zone->gain > 0) {
                insertZone(zone.release());
            } else {
                // A zone turned down for its highVelocity or gain may already hold a loaded
                // sample, whose reference is given back here.
                Z6ContentItem::release(zone->sample);
            }
        }
        offset += 8 + int64_t(recordSize);
    }
    --t_parseDepth;
}

SampleMapHalion::~SampleMapHalion()
{
    while (SampleZone* zone = m_zones) {
        m_zones = zone->next;
        Z6ContentItem::release(zone->sample);
        delete zone;
    }
}

// Where zones overlap, the one with the lowest lowKey wins, then the one with the lowest
// lowVelocity, because that is the list's order.
SampleZone* SampleMapHalion::findZone(int32_t key, int32_t velocity)
{
    for (SampleZone* z = m_zones; z; z = z->next)
        if (z->lowKey <= key && key <= z->highKey && z->lowVelocity <= velocity && velocity <= z->highVelocity)
            return z;
    return nullptr;
}

int32_t SampleMapHalion::zoneCount() const
{
    int32_t n = 0;
    for (SampleZone* z = m_zones; z; z = z->next)
        ++n;
    return n;
}

bool SampleMapHalion::readZone(SampleZone& zone, const uint8_t* data, uint32_t available, uint32_t recordLength,
                               const char* folder)
{
    const RecordView r(data, available);
    if (!r.has(0, 8))
        return false;
    const uint32_t version = u32be(data);
    // Two zero-terminated texts follow the first 8 bytes, and the fields are counted from behind
    // the second. With "a.wav" and an empty second text the terminators lie at 13 and 14, so base
    // is 15.
    const int64_t pathEnd = r.textEnd(8);
    const int64_t secondEnd = pathEnd < 0 ? -1 : r.textEnd(pathEnd + 1);
    if (secondEnd < 0)
        return false;
    const int64_t base = secondEnd + 1;

    const bool late = version >= kLateLayoutVersion;
    // The late layout counts ranges back from recordLength, the low 16 bits of the record size:
    // for 2000 the low key lies at 2000 - 1312 + 1157 = 1845.
    const int64_t rangeBase = late ? int64_t(recordLength) - kLateRangeFromEnd : base;
    const int64_t keyLo = rangeBase + (late ? 1157 : 687);
    const int64_t keyHi = rangeBase + (late ? 1161 : 691);
    const int64_t velLo = rangeBase + (late ? 1165 : 695);
    const int64_t velHi = rangeBase + (late ? 1169 : 699);
    const int64_t root = base + (late ? 39 : 715);
    const int64_t fixedPitch = base + (late ? 52 : 764);
    const int64_t octave = base + (late ? 40 : 700);
    const int64_t semitone = base + (late ? 44 : 772);
    const int64_t fine = base + (late ? 48 : 616);
    const int64_t gain = base + (late ? 0 : 584);
    // A short record can make rangeBase negative, which has rejects as well.
    if (!r.has(keyLo, 1) || !r.has(keyHi, 1) || !r.has(velLo, 1) || !r.has(velHi, 1) || !r.has(root, 1)
        || !r.has(fixedPitch, 4) || !r.has(octave, 4) || !r.has(semitone, 4) || !r.has(fine, 4) || !r.has(gain, 8))
        return false;

    auto range = [&](int64_t o) { return static_cast<uint8_t>(r.byte(o) > 127 ? 127 : r.byte(o)); };
    zone.lowKey = range(keyLo);
    zone.highKey = range(keyHi);
    zone.lowVelocity = range(velLo);
    zone.highVelocity = range(velHi);
    // A nonzero fixedPitch stores root key 0, the value by which a zone says that its pitch
    // ignores the key.
    zone.rootKey = r.intRaw(fixedPitch) == 0 ? static_cast<int8_t>(r.byte(root)) : 0;
    // Octave 5 and a fine value of 0.5 are neutral. Octave 6, semitone -2 and fine 0.75 give 12 -
    // 2 + 0.5, or 10.5 semitones.
    const int64_t pitch = (int64_t(r.intBE(octave)) - 5) * 12 + r.intBE(semitone);
    const float fineValue = r.floatBE(fine);
    zone.pitchOffset = static_cast<float>(pitch) + fineValue * 2.0f - 1.0f;
    const double gainValue = r.doubleBE(gain);
    // NaN, negative and huge gains become 0, and the constructor then drops the zone.
    zone.gain = gainValue > 0 && gainValue < 1e6 ? static_cast<float>(gainValue) : 0.0f;
    // Written as a negated range so that NaN fails too.
    if (!(zone.pitchOffset > -1000.0f && zone.pitchOffset < 1000.0f))
        return false;

    std::string samplePath(r.text(8), static_cast<size_t>(pathEnd - 8));
    for (char& c : samplePath)
        if (c == '\\')
            c = '/';
    const size_t lastSlash = samplePath.rfind('/');
    const std::string fileName = lastSlash == std::string::npos ? samplePath : samplePath.substr(lastSlash + 1);
    if (fileName.empty())
        return false;
    std::string shortPath = fileName;
    // Keeps the sample's parent folder: "C:/Lib/Piano/C3.wav" shortens to "Piano/C3.wav".
    if (lastSlash != std::string::npos && lastSlash > 0) {
        const size_t folderStart = samplePath.rfind('/', lastSlash - 1);
        shortPath = samplePath.substr(folderStart == std::string::npos ? 0 : folderStart + 1);
    }
    // The candidates add "Samples/" themselves, so a leading one is removed to avoid doubling it.
    if (shortPath.compare(0, 8, "samples/") == 0 || shortPath.compare(0, 8, "Samples/") == 0)
        shortPath.erase(0, 8);
    const std::string candidates[4] = {std::string(folder) + shortPath, std::string(folder) + "Samples/" + shortPath,
                                       std::string(folder) + fileName, std::string(folder) + "Samples/" + fileName};
    for (int32_t i = 0; i < 4; ++i) {
        // Starts at the choice that worked last and wraps round: from 2 the order is 2, 3, 0, 1.
        const int32_t choice = (s_rememberedLocation + i) % 4;
        Z6ContentItem* item = m_manager->load(candidates[choice].c_str(), true, false);
        if (!item)
            continue;
        // An item of another kind is given back and the search goes on.
        if (item->kind != Z6ContentItem::SampleKind) {
            Z6ContentItem::release(item);
            continue;
        }
        zone.sample = static_cast<Sample*>(item);
        s_rememberedLocation = choice;
        return true;
    }
    return false;
}

void SampleMapHalion::insertZone(SampleZone* zone)
{
    // Velocity stays below 128, so key and velocity combine into one sort value: key 60 with
    // velocity 64 gives 7744. Equal values go behind those already listed, which keeps the file's
    // order.
    const int32_t order = zone->lowKey * 128 + zone->lowVelocity;
    SampleZone** link = &m_zones;
    while (*link && (*link)->lowKey * 128 + (*link)->lowVelocity <= order)
        link = &(*link)->next;
    zone->next = *link;
    *link = zone;
}

} // namespace Vesk::Z6
