#pragma once
// Preset files (".rsq"): a sequence of tagged records and nothing else. Each record is a
// 56-byte header followed by its payload:
//
//   offset  width  field
//    0       4     record size, header included (payload length + 56)
//    4       4     1
//    8       4     magic 'Kexo'
//   12       4     version: the product code of the writer ('Zuna', or 'Zufx' in the
//                  effect edition)
//   16       4     the version again
//   20       4     chunk id (four-character code)
//   24      32     zero
//   56             payload
//
// Every integer of the header is big-endian. A reader keeps only the records whose magic
// and first version field are its own, so a preset of the other edition reads as an empty
// content object. A later record replaces an earlier one of the same id.
//
// The 'elck' record carries the list of parameter values:
//   bytes 01 01 01 01, then per value 'd' '_' 0 0 and the value as a big-endian IEEE
//   double (12 bytes a value).
//
// Unlike a plain sequential read, the reader refuses the whole file when a record is cut
// short or its size field is below the header size: nothing of a damaged preset is handed
// out, so a caller that applies only what it gets changes nothing.
//
// Limits: a preset file holds at most veskRsq::MaxFileBytes (16 MiB); a larger one is
// refused before anything is read. Records that are not the reader's own (another magic or
// version) are stepped over without reading their payload. A value list may claim at most
// veskRsq::MaxValues values; one that claims more is refused like a damaged record.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

class QIODevice;

namespace vesk {

class Irefcounted {
public:
    virtual ~Irefcounted() = default;
    virtual void addRef() = 0;
    virtual void release() = 0;
};

// Shared ownership with an intrusive count (starting at 0: the first addRef makes the first
// owner) and a separately allocated liveness record that weak handles may share; the record
// outlives the object as long as a handle holds a count on it.
class refcounted : public virtual Irefcounted {
public:
    struct Liveness {
        std::atomic<int32_t> count{1};
        std::atomic<int32_t> alive{1};
        std::atomic<refcounted*> object{nullptr};
    };

    refcounted();
    ~refcounted() override;
    refcounted(const refcounted&) = delete;
    refcounted& operator=(const refcounted&) = delete;

    void addRef() override;
    // Deletes the object when the count reaches zero.
    void release() override;
    int32_t referenceCount() const { return m_count.load(); }

    // A weak handle: the liveness record with one more count on it, for releaseLiveness.
    Liveness* acquireLiveness();
    static void releaseLiveness(Liveness* liveness);

private:
    std::atomic<int32_t> m_count{0};
    Liveness* m_liveness;
};

} // namespace vesk

// The content of one preset file: its records by chunk id and the decoded value list.
class veskRsqData : public vesk::refcounted {
public:
    static const int32_t ValueListId; // 'elck'

    veskRsqData() = default;

    // Encodes the value list as the 'elck' payload and stores it (replacing any entry).
    void packValues();
    // Decodes an 'elck' payload and appends its values. A payload without the leading
    // 01 01 01 01 appends nothing; decoding ends at the first entry that is not marked
    // 'd' '_' 0 or does not fit whole.
    void unpackValues(const QByteArray& entry);

    std::map<int32_t, QByteArray> chunks;
    std::vector<float> values;
};

class veskRsqReader : public vesk::refcounted {
public:
    explicit veskRsqReader(int32_t version);

    // A new content object the caller owns, or null when the file cannot be opened or is
    // damaged (errorString says why).
    veskRsqData* read(const QString& fileName);
    // The same from an open, random-access device, from its current position to its end.
    veskRsqData* read(QIODevice& device);

    const QString& errorString() const { return m_error; }
    int32_t magic() const { return m_magic; }
    int32_t version() const { return m_version; }

private:
    const int32_t m_magic;
    const int32_t m_version;
    QString m_error;
};

class veskRsqWriter : public vesk::refcounted {
public:
    explicit veskRsqWriter(int32_t version);

    // Packs the values, then writes the 'elck' record followed by every other chunk in
    // ascending id order. The file is replaced only when everything was written: on any
    // failure the answer is false and an existing file keeps its old content.
    bool writeFile(veskRsqData& data, const QString& fileName);
    // Writes every record of the content (the same order) to a device; false when a write
    // fails.
    bool write(veskRsqData& data, QIODevice& device);
    // One record in one write; an id the content lacks gives an empty record (size 56).
    bool writeRecord(int32_t chunkId, const veskRsqData& data, QIODevice& device);

    const QString& errorString() const { return m_error; }

private:
    const int32_t m_magic;
    const int32_t m_version;
    QString m_error;
};

namespace veskRsq {
constexpr int32_t HeaderSize = 56;
// The largest preset file the reader takes, in bytes.
constexpr int64_t MaxFileBytes = 16 * 1024 * 1024;
// The most values a value list ('elck') may hold, and so its largest payload.
constexpr int32_t MaxValues = 16384;
constexpr int64_t MaxValueListBytes = 4 + 12 * static_cast<int64_t>(MaxValues);
// The record magic, 'Kexo'; also the chunk id of the instance's state in a preset.
extern const int32_t Magic;
// The product codes written as the records' version.
extern const int32_t InstrumentVersion; // 'Zuna'
extern const int32_t EffectVersion;     // 'Zufx'
} // namespace veskRsq
