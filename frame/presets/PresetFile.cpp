/*
 * Converts presets between a veskRsqData object and a run of records, each a big-endian header
 * followed by its payload. The reader gathers payloads by chunk id and then decodes the value list
 * into floats; the writer packs the floats back into that chunk and emits one record per chunk.
 * Reader and writer are each bound to one version at construction. Failures come back as null or
 * false, with the reason in m_error. The reference counting that shared objects build on is here
 * too.
 */
#include "frame/presets/PresetFile.h"

#include "framework/FourCC.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>

#include <cstring>
#include <memory>

const int32_t veskRsqData::ValueListId = vesk::fourCC("elck");
const int32_t veskRsq::Magic = vesk::fourCC("Kexo");
const int32_t veskRsq::InstrumentVersion = vesk::fourCC("Zuna");
const int32_t veskRsq::EffectVersion = vesk::fourCC("Zufx");

namespace {

constexpr char kValueListMark[4] = {1, 1, 1, 1};
// Four tag bytes followed by an eight-byte double.
constexpr int kValueEntrySize = 12;

uint32_t readBig32(const char* p)
{
    // Read as unsigned, because a plain char of 0x80 or more could sign-extend and spoil the
    // higher bytes.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16)
           | (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

void writeBig32(char* p, uint32_t v)
{
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

QString hexId(int32_t id) { return QStringLiteral("0x%1").arg(static_cast<uint32_t>(id), 8, 16, QLatin1Char('0')); }

} // namespace

// ---------------------------------------------------------------------------------------
// Shared ownership

namespace vesk {

refcounted::refcounted() : m_liveness(new Liveness) { m_liveness->object.store(this); }

// The liveness block can outlive the object: it is marked dead and its pointer cleared first, and
// only then is the object's own share dropped, so remaining holders find null.
refcounted::~refcounted()
{
    int32_t expected = 1;
    m_liveness->alive.compare_exchange_strong(expected, 0);
    m_liveness->object.store(nullptr);
    releaseLiveness(m_liveness);
}

void refcounted::addRef() { m_count.fetch_add(1); }

void refcounted::release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (m_count.fetch_sub(1) == 1)
        delete this;
}

// Each call must be paired with one releaseLiveness, or the block leaks.
refcounted::Liveness* refcounted::acquireLiveness()
{
    m_liveness->count.fetch_add(1);
    return m_liveness;
}

void refcounted::releaseLiveness(Liveness* liveness)
{
    if (liveness && liveness->count.fetch_sub(1) == 1)
        delete liveness;
}

} // namespace vesk

// ---------------------------------------------------------------------------------------
// Content

void veskRsqData::packValues()
{
    // Rebuilds the whole chunk from values. Two values give 4 + 2 * 12 = 28 bytes; an empty list
    // still gives the four mark bytes.
    QByteArray payload;
    payload.reserve(4 + kValueEntrySize * static_cast<int>(values.size()));
    payload.append(kValueListMark, 4);
    for (const float value : values) {
        char entry[kValueEntrySize] = {'d', '_', 0, 0};
        // Floats are stored widened to double, which is exact. 1.0 has the bits
        // 0x3FF0000000000000, so its entry is 'd', '_', 0, 0, 3F, F0 and six zero bytes.
        const double wide = static_cast<double>(value);
        uint64_t bits = 0;
        std::memcpy(&bits, &wide, sizeof bits);
        writeBig32(entry + 4, static_cast<uint32_t>(bits >> 32));
        writeBig32(entry + 8, static_cast<uint32_t>(bits));
        payload.append(entry, kValueEntrySize);
    }
    chunks[ValueListId] = payload;
}

// Appends to values without clearing them, so it expects an object whose list is still empty. A
// payload without the mark adds nothing. With 30 bytes, the entries at offsets 4 and 16 are read,
// and the two bytes left over are ignored.
void veskRsqData::unpackValues(const QByteArray& entry)
{
    if (entry.size() < 4 || std::memcmp(entry.constData(), kValueListMark, 4) != 0)
        return;
    const char* bytes = entry.constData();
    // Only whole entries: a payload cut inside an entry must not be read past its end.
    for (int offset = 4; offset + kValueEntrySize <= entry.size(); offset += kValueEntrySize) {
        const char* p = bytes + offset;
        // The first entry with another tag ends the list; values decoded before it are kept.
        if (p[0] != 'd' || p[1] != '_' || p[2] != 0)
            break;
        const uint64_t bits = (static_cast<uint64_t>(readBig32(p + 4)) << 32) | readBig32(p + 8);
        double value = 0.0;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(static_cast<float>(value));
    }
}

// ---------------------------------------------------------------------------------------
// Reading

veskRsqReader::veskRsqReader(int32_t version) : m_magic(veskRsq::Magic), m_version(version) {}

veskRsqData* veskRsqReader::read(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot open the preset file %1: %2").arg(fileName, file.errorString());
        return nullptr;
    }
    veskRsqData* content = read(file);
    // The inner read has already set the reason; the file name is put in front of it here. The
    // two-argument arg() substitutes in one pass, so a percent sign in the name is not taken for a
    // placeholder.
    if (!content)
        m_error = QStringLiteral("%1: %2").arg(fileName, m_error);
    return content;
}

veskRsqData* veskRsqReader::read(QIODevice& device)
{
    m_error.clear();
    // The record walk relies on size(), pos() and seek(), which a sequential device cannot
    // provide.
    if (device.isSequential()) {
        m_error = QStringLiteral("the preset must be read from a file or a buffer");
        return nullptr;
    }
    const qint64 end = device.size();
    // Measured from the current position, so a preset may start partway into the device.
    if (end - device.pos() > veskRsq::MaxFileBytes) {
        m_error = QStringLiteral("the preset is %1 bytes long; a preset file may hold at most %2 bytes (16 MiB)")
                      .arg(end - device.pos())
                      .arg(veskRsq::MaxFileBytes);
        return nullptr;
    }
    auto fail = [&](const QString& why) -> veskRsqData* {
        m_error = why;
        return nullptr;
    };
    // Frees the partly filled content on every failing return.
    std::unique_ptr<veskRsqData> content(new veskRsqData);
    // A device with nothing left to read yields empty content, not null. The record number in
    // messages counts skipped records too.
    for (int record = 0; device.pos() < end; ++record) {
        const qint64 at = device.pos();
        char header[veskRsq::HeaderSize];
        const qint64 got = device.read(header, veskRsq::HeaderSize);
        if (got != veskRsq::HeaderSize)
            return fail(QStringLiteral("record %1 at byte %2 is cut short inside its header").arg(record).arg(at));
        // The size field includes the header. A value of 0x80000000 or more turns negative here
        // and is refused by the next check.
        const auto size = static_cast<int32_t>(readBig32(header));
        if (size < veskRsq::HeaderSize)
            return fail(QStringLiteral("record %1 at byte %2 has the size %3, less than its header")
                            .arg(record)
                            .arg(at)
                            .arg(size));
        const qint64 payloadLength = size - veskRsq::HeaderSize;
        // Compared with the bytes left after the header and before any allocation, so a false size
        // cannot cause a huge read.
        if (payloadLength > end - device.pos())
            return fail(QStringLiteral("record %1 at byte %2 claims %3 bytes but the file ends after %4")
                            .arg(record)
                            .arg(at)
                            .arg(size)
                            .arg(end - at));
        const auto magic = static_cast<int32_t>(readBig32(header + 8));
        const auto version = static_cast<int32_t>(readBig32(header + 12));
        const auto id = static_cast<int32_t>(readBig32(header + 20));
        if (magic != m_magic || version != m_version) {
            // Not ours: its payload is never read.
            if (!device.seek(device.pos() + payloadLength))
                return fail(QStringLiteral("record %1 at byte %2 could not be stepped over").arg(record).arg(at));
            continue;
        }
        if (id == veskRsqData::ValueListId && payloadLength > veskRsq::MaxValueListBytes)
            return fail(QStringLiteral("record %1 at byte %2 is a value list of %3 bytes; one holds at most %4 values")
                            .arg(record)
                            .arg(at)
                            .arg(payloadLength)
                            .arg(veskRsq::MaxValues));
        QByteArray payload = device.read(payloadLength);
        if (payload.size() != payloadLength)
            return fail(QStringLiteral("record %1 at byte %2 could not be read whole").arg(record).arg(at));
        // A later record with the same id replaces the earlier one.
        content->chunks[id] = payload;
    }
    // Decoded after the loop, so that only the last value list counts; decoding each as it came
    // would append them all.
    const auto values = content->chunks.find(veskRsqData::ValueListId);
    if (values != content->chunks.end())
        content->unpackValues(values->second);
    // The caller takes ownership.
    return content.release();
}

// ---------------------------------------------------------------------------------------
// Writing

veskRsqWriter::veskRsqWriter(int32_t version) : m_magic(veskRsq::Magic), m_version(version) {}

bool veskRsqWriter::writeRecord(int32_t chunkId, const veskRsqData& data, QIODevice& device)
{
    const auto found = data.chunks.find(chunkId);
    // A chunk id that is absent from data becomes a record with a header and no payload.
    const QByteArray payload = found == data.chunks.end() ? QByteArray() : found->second;
    QByteArray record(veskRsq::HeaderSize, '\0');
    char* header = record.data();
    writeBig32(header, static_cast<uint32_t>(payload.size() + veskRsq::HeaderSize));
    // The reader uses neither this field nor the one at 16; it matches the version at 12.
    writeBig32(header + 4, 1);
    writeBig32(header + 8, static_cast<uint32_t>(m_magic));
    writeBig32(header + 12, static_cast<uint32_t>(m_version));
    writeBig32(header + 16, static_cast<uint32_t>(m_version));
    writeBig32(header + 20, static_cast<uint32_t>(chunkId));
    record.append(payload);
    // A short write counts as a failure as well as an error result.
    if (device.write(record) != record.size()) {
        m_error = QStringLiteral("writing the record %1 failed: %2").arg(hexId(chunkId), device.errorString());
        return false;
    }
    return true;
}

bool veskRsqWriter::write(veskRsqData& data, QIODevice& device)
{
    m_error.clear();
    // Refreshes the stored value list from values, so edited floats are what gets saved. This is
    // why data is not const.
    data.packValues();
    if (!writeRecord(veskRsqData::ValueListId, data, device))
        return false;
    // The value list has already gone out first, so it is skipped here. A failure leaves the
    // earlier records on the device.
    for (const auto& chunk : data.chunks)
        if (chunk.first != veskRsqData::ValueListId && !writeRecord(chunk.first, data, device))
            return false;
    return true;
}

bool veskRsqWriter::writeFile(veskRsqData& data, const QString& fileName)
{
    // Written beside the old file and put in its place only once complete, so that a failed
    // save never destroys the preset that was there.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot open the preset file %1: %2").arg(fileName, file.errorString());
        return false;
    }
    if (!write(data, file)) {
        // Discards the temporary file, so a half-written preset cannot be committed.
        file.cancelWriting();
        m_error = QStringLiteral("%1: %2").arg(fileName, m_error);
        return false;
    }
    // The target is replaced only here, so success is not known until commit returns true.
    if (!file.commit()) {
        m_error = QStringLiteral("cannot complete the preset file %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}
