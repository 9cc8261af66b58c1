// Preset files: the record layout against bytes written by hand from the documented layout,
// round trips, the reader's choices among records, damaged files, and loading and saving an
// instance's state through them.
#include "frame/router/FrameDoubles.h"
#include "frame/plugin/InstanceDoubles.h"
#include "frame/plugin/QDataStreamQt43.h"
#include "frame/presets/PresetFile.h"
#include "frame/presets/PresetTransfer.h"
#include "frame/router/Router.h"
#include "framework/FourCC.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace preset_file_unit {

namespace {

using Bytes = std::vector<uint8_t>;

// The edition code that the records carry in their version fields. A reader built with one edition
// keeps the records of that edition and steps over those of the other.
const int32_t kZuna = vesk::fourCC("Zuna");
const int32_t kZufx = vesk::fourCC("Zufx");
// 'Kexo' plays two parts in the format: it is the magic of a record header and also the id of the
// record holding the instance's state, so a header with it in both places is no slip.
const int32_t kKexo = vesk::fourCC("Kexo");
// Id of the value list. The reader decodes its payload into values and also keeps the raw payload
// among the chunks.
const int32_t kElck = vesk::fourCC("elck");

// The array is built with an explicit length, so zero bytes inside the data do not end it.
QByteArray toQt(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// One record header as the layout gives it: size, 1, magic, version twice, id, 32 zeros.
Bytes header(uint32_t size, const char (&magic)[5], const char (&version)[5], const char (&id)[5])
{
    // The size is stored high byte first and counts the 56 header bytes too: a record with 28
    // payload bytes has size 84, stored as 00 00 00 54.
    Bytes h = {static_cast<uint8_t>(size >> 24),
               static_cast<uint8_t>(size >> 16),
               static_cast<uint8_t>(size >> 8),
               static_cast<uint8_t>(size),
               0,
               0,
               0,
               1};
    // The parameters are arrays of five characters, so a literal of another length than four does
    // not compile. Copying text to text + 4 leaves out the closing zero.
    for (const char* text : {magic, version, version, id})
        h.insert(h.end(), text, text + 4);
    // With the 32 zeros the header comes to 4 + 4 + 16 + 32 = 56 bytes, the figure used throughout
    // these tests.
    h.insert(h.end(), 32, 0);
    return h;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The values 0.5 and 1.0, then a 'Kexo' record of three bytes, for the instrument.
const Bytes kFixture = concat({
    header(84, "Kexo", "Zuna", "elck"),
    {0x01, 0x01, 0x01, 0x01, 'd',  '_',  0, 0, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0, // 0.5
     'd',  '_',  0,    0,    0x3F, 0xF0, 0, 0, 0,    0,    0, 0},            // 1.0
    header(59, "Kexo", "Zuna", "Kexo"),
    {'a', 'b', 'c'},
});
// Record boundaries of the fixture.
const size_t kFixtureBoundaries[] = {0, 84, 143};

// Reads a file image from memory as the given edition. The result is null when the reader refuses
// the bytes; the reason is copied out if the caller passes an error string.
std::unique_ptr<veskRsqData> readBytes(const Bytes& bytes, int32_t version = kZuna, QString* error = nullptr)
{
    // The buffer keeps a pointer to this array, so the array is a named local that outlives it.
    QByteArray data = toQt(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    veskRsqReader reader(version);
    // The caller owns what read returns. The unique_ptr deletes it directly instead of going
    // through addRef and release.
    std::unique_ptr<veskRsqData> content(reader.read(buffer));
    if (error)
        *error = reader.errorString();
    return content;
}

Bytes writeBytes(veskRsqData& content, int32_t version = kZuna)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    veskRsqWriter writer(version);
    EXPECT_TRUE(writer.write(content, buffer));
    // QBuffer writes straight into the array, so all bytes are there although the buffer is still
    // open.
    return Bytes(data.begin(), data.end());
}

TEST(PresetFile, ReadsTheDocumentedLayout)
{
    const auto content = readBytes(kFixture);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->values, (std::vector<float>{0.5f, 1.0f}));
    ASSERT_EQ(content->chunks.size(), 2u);
    EXPECT_EQ(content->chunks.at(kKexo), QByteArray("abc"));
    // The raw value list stays as a chunk beside the decoded values: 4 bytes of mark and two
    // entries of 12 bytes make 28.
    EXPECT_EQ(content->chunks.at(kElck).size(), 28);
}

TEST(PresetFile, WritesTheDocumentedLayout)
{
    // Only the values are set here, no 'elck' chunk, so the first record of the expected bytes has
    // to come from the writer packing the values.
    veskRsqData content;
    content.values = {0.5f, 1.0f};
    content.chunks[kKexo] = QByteArray("abc");
    EXPECT_EQ(writeBytes(content), kFixture);
}

TEST(PresetFile, RoundTripKeepsEveryChunkAndValue)
{
    veskRsqData written;
    // Values outside 0 to 1 and a very small one are included: the file format must carry them as
    // they are, without clamping.
    written.values = {0.0f, 0.1f, 1.0f, 0.333f, -2.5f, 1e-30f};
    // The explicit length of 8 keeps the leading zero byte, which would otherwise end the string
    // at once.
    written.chunks[kKexo] = QByteArray("\x00\x01state\xff", 8);
    // An empty chunk must come back as an entry with no bytes, not vanish from the map.
    written.chunks[vesk::fourCC("aaaa")] = QByteArray();
    written.chunks[vesk::fourCC("zzzz")] = QByteArray(5000, 'z');
    const auto read = readBytes(writeBytes(written));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->values.size(), written.values.size());
    for (size_t i = 0; i < written.values.size(); ++i)
        EXPECT_EQ(read->values[i], written.values[i]) << "value " << i;
    // The reader adds an 'elck' entry that was not set above, so the sizes agree only if writing
    // has also stored the packed value list in the written content. That is why writeBytes takes
    // its content by non-const reference.
    ASSERT_EQ(read->chunks.size(), written.chunks.size());
    for (const auto& chunk : written.chunks)
        EXPECT_EQ(read->chunks.at(chunk.first), chunk.second) << std::hex << chunk.first;
    // 0.1 travels as the double of the float, so it comes back as the float nearest to 0.1.
    EXPECT_EQ(read->values[1], 0.1f);
}

TEST(PresetFile, WritesTheValueListFirstThenTheChunksInIdOrder)
{
    veskRsqData content;
    content.chunks[vesk::fourCC("zzzz")] = QByteArray("z");
    content.chunks[kKexo] = QByteArray("k");
    content.chunks[vesk::fourCC("AAAA")] = QByteArray("a");
    // No values were set, yet the list expected below starts with 'elck': the value record is
    // written even when there is nothing to put in it.
    const Bytes bytes = writeBytes(content);
    std::vector<std::string> ids;
    for (size_t at = 0; at + 56 <= bytes.size();) {
        // The id sits after the size, the constant 1, the magic and the two versions: 5 fields of
        // 4 bytes, so at offset 20.
        ids.emplace_back(reinterpret_cast<const char*>(&bytes[at + 20]), 4);
        // Steps to the next record using the low two bytes of the size, which is enough while the
        // records here stay below 65536 bytes.
        at += (static_cast<size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
    }
    // Ids sort by their character codes, so capitals come before small letters: 'AAAA', 'Kexo',
    // 'zzzz'. The value list stands outside that order.
    EXPECT_EQ(ids, (std::vector<std::string>{"elck", "AAAA", "Kexo", "zzzz"}));
}

TEST(PresetFile, AnIdTheContentLacksIsAnEmptyRecord)
{
    veskRsqData content;
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    veskRsqWriter writer(kZuna);
    ASSERT_TRUE(writer.writeRecord(kKexo, content, buffer));
    // A missing id is not an error for writeRecord: it gives a bare header whose size is 56, the
    // header alone.
    EXPECT_EQ(Bytes(data.begin(), data.end()), header(56, "Kexo", "Zuna", "Kexo"));
}

TEST(PresetFile, KeepsOnlyItsOwnRecordsAndTheLastOfAnId)
{
    const Bytes file = concat({
        header(57, "Kexo", "Zuna", "Kexo"),
        {'1'},
        header(57, "Kexo", "Zufx", "Kexo"),
        {'2'}, // the effect edition's
        header(57, "Oxek", "Zuna", "Kexo"),
        {'3'}, // another magic
        header(57, "Kexo", "Zuna", "Kexo"),
        {'4'}, // replaces the first
        header(57, "Kexo", "Zuna", "abcd"),
        {'5'},
    });
    // Of the five records three pass the magic and edition checks. Two of them share the id
    // 'Kexo', so two chunks remain and the later payload, 4, wins.
    const auto instrument = readBytes(file);
    ASSERT_TRUE(instrument);
    EXPECT_EQ(instrument->chunks.size(), 2u);
    EXPECT_EQ(instrument->chunks.at(kKexo), QByteArray("4"));
    EXPECT_EQ(instrument->chunks.at(vesk::fourCC("abcd")), QByteArray("5"));

    // The same bytes read as the other edition give just the second record, so what a file
    // contains depends on the edition asked for.
    const auto effect = readBytes(file, kZufx);
    ASSERT_TRUE(effect);
    ASSERT_EQ(effect->chunks.size(), 1u);
    EXPECT_EQ(effect->chunks.at(kKexo), QByteArray("2"));
}

TEST(PresetFile, AValueListWithoutItsMarkKeepsTheEntryButNoValues)
{
    // The last byte of the mark is 2 where a valid list has 1. The entry behind it is well formed,
    // so the mark alone decides that no value is decoded.
    Bytes payload = {0x01, 0x01, 0x01, 0x02, 'd', '_', 0, 0, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0};
    const auto content = readBytes(concat({header(56 + 16, "Kexo", "Zuna", "elck"), payload}));
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->values.empty());
    EXPECT_EQ(content->chunks.count(kElck), 1u);
}

TEST(PresetFile, ValueDecodingStopsAtAnUnmarkedOrPartEntry)
{
    // One entry of 12 bytes: 'd', '_', two zeros, then 0.5 as an eight-byte double, high byte
    // first.
    const Bytes half = {'d', '_', 0, 0, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        Bytes payload;
        size_t values;
    } cases[] = {
        {"two whole entries", concat({{1, 1, 1, 1}, half, half}), 2},
        {"a third entry cut after 8 bytes", concat({{1, 1, 1, 1}, half, half, {'d', '_', 0, 0, 0x3F, 0xE0, 0, 0}}), 2},
        {"an entry marked 'e'", concat({{1, 1, 1, 1}, half, {'e', '_', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, half}), 1},
        {"the mark alone", {1, 1, 1, 1}, 0},
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) {
        veskRsqData content;
        // Calls the decoder directly, without a file around it. A bad entry ends decoding but does
        // not undo the values before it: in the 'e' case the sound third entry is not reached,
        // which gives 1 and not 2.
        content.unpackValues(toQt(c.payload));
        EXPECT_EQ(content.values.size(), c.values) << c.what;
    }
}

TEST(PresetFile, EveryCutInsideARecordIsRefused)
{
    // Runs over cuts 1 to 142. Of the listed boundaries only 84 falls inside that range; cuts
    // below 56 split a header, and later ones split a header or a payload.
    for (size_t cut = 1; cut < kFixture.size(); ++cut) {
        const Bytes shortened(kFixture.begin(), kFixture.begin() + static_cast<std::ptrdiff_t>(cut));
        QString error;
        const auto content = readBytes(shortened, kZuna, &error);
        bool boundary = false;
        for (size_t b : kFixtureBoundaries)
            boundary = boundary || b == cut;
        if (boundary) {
            // The format has no count: a file cut between records reads the records before.
            ASSERT_TRUE(content) << "cut at " << cut;
            // The cut at 84 falls right after the value list, so both values are present although
            // the state record is gone.
            EXPECT_EQ(content->values.size(), 2u);
        } else {
            EXPECT_FALSE(content) << "cut at " << cut;
            EXPECT_FALSE(error.isEmpty()) << "cut at " << cut;
        }
    }
}

TEST(PresetFile, ASizeBelowTheHeaderOrPastTheEndIsRefused)
{
    // 0 and 55 are smaller than a header, 0x80000000 is negative when taken as a signed 32-bit
    // number, 0x7FFFFFFF is the largest positive one, and 60 promises four payload bytes where two
    // follow.
    for (const uint32_t size : {0u, 55u, 0x80000000u, 0x7FFFFFFFu, 60u}) {
        QString error;
        EXPECT_FALSE(readBytes(concat({header(size, "Kexo", "Zuna", "Kexo"), {'a', 'b'}}), kZuna, &error))
            << "size " << size;
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(PresetFile, AnEmptyFileIsAnEmptyPreset)
{
    // Reading succeeds here with nothing in the result. Refusing such a file is left to
    // PresetTransfer, which a later test checks.
    const auto content = readBytes({});
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->chunks.empty());
    EXPECT_TRUE(content->values.empty());
}

TEST(PresetFile, FilesThatCannotBeOpenedOrWrittenReportIt)
{
    QTemporaryDir folder;
    veskRsqReader reader(kZuna);
    EXPECT_EQ(reader.read(folder.filePath("missing.rsq")), nullptr);
    EXPECT_TRUE(reader.errorString().contains("missing.rsq"));

    veskRsqData content;
    veskRsqWriter writer(kZuna);
    // The parent folders do not exist, so the file cannot be created, and the writer must return
    // false with a message.
    EXPECT_FALSE(writer.writeFile(content, folder.filePath("no/such/folder/x.rsq")));
    EXPECT_FALSE(writer.errorString().isEmpty());
}

TEST(PresetFile, WritingAFileReplacesItWhole)
{
    QTemporaryDir folder;
    const QString name = folder.filePath("Organ.rsq");
    veskRsqData first;
    first.values = {0.25f};
    // The first file has 72 bytes of value list followed by this record, and the second file is 72
    // bytes long. Were the old tail left in place, this record would begin exactly at the new end
    // and be read as a sound one.
    first.chunks[kKexo] = QByteArray(300, 'x');
    veskRsqWriter writer(kZuna);
    ASSERT_TRUE(writer.writeFile(first, name));
    veskRsqData second;
    second.values = {0.75f};
    ASSERT_TRUE(writer.writeFile(second, name));

    veskRsqReader reader(kZuna);
    std::unique_ptr<veskRsqData> read(reader.read(name));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->values, std::vector<float>{0.75f});
    EXPECT_EQ(read->chunks.count(kKexo), 0u);
}

// A buffer that counts the payload bytes a reader takes from it.
class CountingBuffer : public QBuffer {
public:
    using QBuffer::QBuffer;
    // Counts header bytes as well as payload, whatever the reader pulls through readData; seeking
    // past data adds nothing.
    qint64 bytesRead = 0;

protected:
    qint64 readData(char* data, qint64 length) override
    {
        const qint64 got = QBuffer::readData(data, length);
        // readData may return -1, which must not lower the count.
        bytesRead += std::max<qint64>(0, got);
        return got;
    }
};

TEST(PresetFile, RecordsOfOtherProductsAreSteppedOverUnread)
{
    // The two foreign payloads are 10 MiB and 5 MiB, so the whole stays under the 16 MiB that the
    // reader's refusal message names in the next test.
    const Bytes foreign(10 * 1024 * 1024, 'f');
    QByteArray data = toQt(concat({
        header(static_cast<uint32_t>(56 + foreign.size()), "Kexo", "Zufx", "Kexo"),
        foreign,
        header(static_cast<uint32_t>(56 + foreign.size() / 2), "Oxek", "Zuna", "Kexo"),
        Bytes(foreign.begin(), foreign.begin() + static_cast<std::ptrdiff_t>(foreign.size() / 2)),
        header(59, "Kexo", "Zuna", "Kexo"),
        {'o', 'w', 'n'},
    }));
    CountingBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    veskRsqReader reader(kZuna);
    std::unique_ptr<veskRsqData> content(reader.read(buffer));
    ASSERT_TRUE(content) << reader.errorString().toStdString();
    EXPECT_EQ(content->chunks.at(kKexo), QByteArray("own"));
    // Three headers of 56 bytes and the payload "own" make 171 bytes. Reading a foreign payload
    // even once would exceed this by megabytes.
    EXPECT_LE(buffer.bytesRead, 3 * 56 + 3) << "only the headers and the reader's own payload";
}

TEST(PresetFile, AFileAboveTheLimitIsRefusedBeforeAnythingIsRead)
{
    // A 2 GB file whose one record belongs to the other edition: sparse on disk.
    QTemporaryDir folder;
    const QString name = folder.filePath("Huge.rsq");
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The size in the header equals the length the file is given below, so the record itself
        // is consistent and the length of the file is the only ground for refusing it.
        const Bytes h = header(0x7FFFFF00u, "Kexo", "Zufx", "Kexo");
        ASSERT_EQ(file.write(toQt(h)), 56);
        // Extends the file without writing the content. The enclosing block then closes it before
        // the reader opens it.
        ASSERT_TRUE(file.resize(0x7FFFFF00));
    }
    veskRsqReader reader(kZuna);
    EXPECT_EQ(reader.read(name), nullptr);
    EXPECT_TRUE(reader.errorString().contains("Huge.rsq")) << reader.errorString().toStdString();
    EXPECT_TRUE(reader.errorString().contains("16 MiB")) << reader.errorString().toStdString();

    // One byte past the limit is refused from memory too; the limit itself is read.
    for (const qint64 size : {veskRsq::MaxFileBytes, veskRsq::MaxFileBytes + 1}) {
        QByteArray data = toQt(header(static_cast<uint32_t>(size), "Kexo", "Zuna", "zzzz"));
        data.append(QByteArray(static_cast<int>(size - 56), 'z'));
        CountingBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        std::unique_ptr<veskRsqData> content(reader.read(buffer));
        EXPECT_EQ(content != nullptr, size == veskRsq::MaxFileBytes) << size;
        if (!content) {
            // A count of zero shows that the length is checked before the first header is read.
            EXPECT_EQ(buffer.bytesRead, 0) << size;
        }
    }
}

TEST(PresetFile, AValueListLongerThanItsFormatAllowsIsRefused)
{
    // The limit is inclusive: a list of MaxValues entries is read in full, and one entry more
    // makes the reader refuse the whole file instead of shortening the list.
    for (const int32_t count : {veskRsq::MaxValues, veskRsq::MaxValues + 1}) {
        Bytes payload = {1, 1, 1, 1};
        for (int32_t k = 0; k < count; ++k)
            payload.insert(payload.end(), {'d', '_', 0, 0, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0});
        QString error;
        const auto content = readBytes(
            concat({header(static_cast<uint32_t>(56 + payload.size()), "Kexo", "Zuna", "elck"), payload}), kZuna,
            &error);
        if (count <= veskRsq::MaxValues) {
            ASSERT_TRUE(content) << error.toStdString();
            EXPECT_EQ(content->values.size(), static_cast<size_t>(count));
        } else {
            EXPECT_FALSE(content);
            EXPECT_TRUE(error.contains("value list")) << error.toStdString();
        }
    }
}

TEST(PresetFile, SharedOwnershipAndItsLivenessRecord)
{
    auto* content = new veskRsqData;
    EXPECT_EQ(content->referenceCount(), 0);
    // The liveness record does not count as an owner. With two addRef calls after it, the second
    // release already deletes the object.
    vesk::refcounted::Liveness* weak = content->acquireLiveness();
    EXPECT_EQ(weak->object.load(), content);
    content->addRef();
    content->addRef();
    content->release();
    EXPECT_EQ(weak->alive.load(), 1);
    content->release(); // the last owner: deleted
    EXPECT_EQ(weak->alive.load(), 0);
    EXPECT_EQ(weak->object.load(), nullptr);
    // The record outlives the object it watches, which is how the two checks above can still read
    // it; its holder has to give it back separately.
    vesk::refcounted::releaseLiveness(weak);
}

// ---- Loading and saving an instance's state ------------------------------------------------

class PresetState : public ::testing::Test {
protected:
    void SetUp() override
    {
        router = new Router(&parent);
        dsp = new doubles::Dsp;
        router->attachDsp(dsp);
        instance.setDspInterface(router);
    }
    // Runs before the fixture's members are destroyed, so the router is released while the parent
    // and the instance still exist.
    void TearDown() override { router->release(); }

    // The file is closed on return, so the caller can load the path at once. Writing again under
    // the same name truncates what was there, which the loop over cuts depends on.
    QString write(const Bytes& bytes, const char* name = "Full Organ.rsq")
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toQt(bytes));
        return path;
    }
    // Texts come back in the order of the calls and with their closing zero byte, so expected
    // strings must include it.
    std::vector<std::string> pathTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& call : dsp->calls)
            if (call.id == 3001)
                texts.push_back(call.bytes);
        return texts;
    }
    // A preset holding these values and the instance's envelope around the DSP block.
    Bytes preset(const std::vector<float>& values, const std::string& block)
    {
        // getChunk wraps this block in the instance's envelope, which spares the tests from
        // building that by hand.
        dsp->blocks[vesk::fourCC("chnk")] = block;
        int32_t length = 0;
        char* chunk = instance.getChunk(vesk::fourCC("chnk"), &length);
        veskRsqData content;
        content.values = values;
        content.chunks[kKexo] = QByteArray(chunk, length);
        // The caller owns the array from getChunk; the QByteArray above has already copied it.
        delete[] chunk;
        // Without this the block would still be in the DSP, and a test could pass although its
        // load applied nothing.
        dsp->blocks.clear();
        return writeBytes(content);
    }

    QTemporaryDir folder;
    doubles::RecordingParent parent;
    doubles::Instance instance;
    Router* router = nullptr;
    doubles::Dsp* dsp = nullptr;
};

TEST_F(PresetState, LoadingAppliesTheStateTheValuesAndEndsTheLoad)
{
    const QString file = write(preset({0.9f, 0.8f, 0.7f}, "organ state"));
    PresetTransfer transfer(&instance, dsp, router, kZuna);
    // The extension is in capitals on purpose: the path reaches the DSP without it, whatever its
    // case.
    ASSERT_TRUE(transfer.load(file, "Jazz/Full Organ.RSQ")) << transfer.errorString().toStdString();

    EXPECT_EQ(dsp->blocks[vesk::fourCC("chnk")], "organ state");
    EXPECT_FLOAT_EQ(dsp->getParameter(0), 0.9f);
    EXPECT_FLOAT_EQ(dsp->getParameter(1), 0.8f);
    EXPECT_FLOAT_EQ(dsp->getParameter(2), 0.7f);
    EXPECT_FLOAT_EQ(dsp->getParameter(3), 0.03f); // not in the preset: kept
    // Every host value was resent, and the path went to the DSP before and after.
    EXPECT_EQ(parent.changes.size(), static_cast<size_t>(router->getParameterCount(false)));
    // The length of 16 takes in the closing zero after the 15 characters, since the DSP gets the
    // path with its terminator.
    const std::string path("Jazz/Full Organ\0", 16);
    EXPECT_EQ(pathTexts(), (std::vector<std::string>{path, path}));
    ASSERT_FALSE(dsp->calls.empty());
    EXPECT_EQ(dsp->calls.back().id, vesk::fourCC("plfi"));
}

TEST_F(PresetState, ADamagedPresetChangesNothing)
{
    const Bytes good = preset({0.9f, 0.8f}, "organ state");
    // Set after the preset is built, because building it clears the blocks.
    dsp->blocks[vesk::fourCC("chnk")] = "current";
    for (size_t cut = 1; cut < good.size(); ++cut) {
        // Two values take 56 + 4 + 2 * 12 = 84 bytes, so this cut leaves a readable preset that
        // has values and no state.
        if (cut == 84) // the value list alone, a whole record
            continue;
        const QString file = write(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
        PresetTransfer transfer(&instance, dsp, router, kZuna);
        ASSERT_FALSE(transfer.load(file, "Full Organ")) << "cut at " << cut;
        EXPECT_FALSE(transfer.errorString().isEmpty());
    }
    EXPECT_TRUE(dsp->calls.empty());
    EXPECT_EQ(dsp->blocks[vesk::fourCC("chnk")], "current");
    EXPECT_FLOAT_EQ(dsp->getParameter(0), 0.0f);
    EXPECT_TRUE(parent.changes.empty());
}

TEST_F(PresetState, AStateTheInstanceRefusesChangesNothing)
{
    // Whole records, but the envelope inside was cut short.
    Bytes good = preset({0.9f}, "organ state");
    veskRsqData content;
    const auto read = readBytes(good);
    content.values = read->values;
    // Takes six bytes off the end of the envelope, then writes a fresh record around it. The
    // reader finds nothing wrong, so the refusal has to come from the instance.
    content.chunks[kKexo] = read->chunks.at(kKexo).left(read->chunks.at(kKexo).size() - 6);
    const QString file = write(writeBytes(content));
    PresetTransfer transfer(&instance, dsp, router, kZuna);
    EXPECT_FALSE(transfer.load(file, "Full Organ"));
    // The value list was sound and held 0.9, so the values must not be applied before the instance
    // has accepted the state.
    EXPECT_FLOAT_EQ(dsp->getParameter(0), 0.0f);
    EXPECT_TRUE(parent.changes.empty());
}

// A file the reader finds nothing of this edition in, the other edition's preset or an empty
// file, is refused: the current preset keeps its name, since nothing of the file would sound.
TEST_F(PresetState, AFileWithoutThisEditionsRecordsIsRefusedAndKeepsThePresetName)
{
    veskRsqData effect;
    effect.values = {0.9f, 0.8f};
    // The first file is well formed but written as the other edition; the second has no bytes. The
    // reader accepts both and finds no chunks for this edition.
    const QString files[] = {write(writeBytes(effect, kZufx), "Effect.rsq"), write(Bytes{}, "Empty.rsq")};
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        PresetTransfer transfer(&instance, dsp, router, kZuna);
        EXPECT_FALSE(transfer.load(file, "Other"));
        EXPECT_FALSE(transfer.errorString().isEmpty());
    }
    EXPECT_TRUE(pathTexts().empty()) << "the name of a preset that does not sound";
    EXPECT_TRUE(dsp->calls.empty());
    EXPECT_FLOAT_EQ(dsp->getParameter(0), 0.0f);
    EXPECT_TRUE(parent.changes.empty());
}

// A preset saved by a newer version is refused whole, as a host's state of one is: the user
// is told why, and neither its values nor its name take the place of what sounds.
TEST_F(PresetState, APresetFromANewerVersionChangesNothingAndSaysWhy)
{
    QByteArray envelope;
    {
        QDataStreamQt43 out(&envelope, QIODevice::WriteOnly);
        const qint32 newer = CBrightfoldPlugin::FormatVersion + 1;
        // The casts and typed variables fix the width of what is streamed. The envelope is
        // complete up to its trailer, so the version is what is left to refuse.
        out << newer << QStringLiteral("Zuna") << newer << QByteArray("newer state")
            << static_cast<qint32>(CBrightfoldPlugin::Trailer);
    }
    veskRsqData content;
    content.values = {0.9f, 0.8f};
    content.chunks[kKexo] = envelope;
    const QString file = write(writeBytes(content));
    // Taken before the load, so the check compares with what really sounded and not with an
    // assumed default.
    const float before[] = {dsp->getParameter(0), dsp->getParameter(1)};
    PresetTransfer transfer(&instance, dsp, router, kZuna);
    EXPECT_FALSE(transfer.load(file, "Newer"));
    EXPECT_FALSE(transfer.errorString().isEmpty());
    EXPECT_EQ(instance.alertTitle, "incompatible settings");
    EXPECT_FLOAT_EQ(dsp->getParameter(0), before[0]);
    EXPECT_FLOAT_EQ(dsp->getParameter(1), before[1]);
    EXPECT_TRUE(pathTexts().empty());
    EXPECT_TRUE(parent.changes.empty());
}

TEST_F(PresetState, NonNumbersInTheValueListLeaveTheirParameters)
{
    veskRsqData content;
    // A value that is not finite is skipped but keeps its place, so 0.5 still goes to parameter 1
    // and not to parameter 0.
    content.values = {std::numeric_limits<float>::quiet_NaN(), 0.5f, std::numeric_limits<float>::infinity()};
    const QString file = write(writeBytes(content));
    dsp->setParameter(0, 0.25f);
    dsp->setParameter(2, 0.125f);
    PresetTransfer transfer(&instance, dsp, router, kZuna);
    // No state record was set, and the load still succeeds: values of this edition are enough.
    ASSERT_TRUE(transfer.load(file, "x"));
    EXPECT_FLOAT_EQ(dsp->getParameter(0), 0.25f);
    EXPECT_FLOAT_EQ(dsp->getParameter(1), 0.5f);
    EXPECT_FLOAT_EQ(dsp->getParameter(2), 0.125f);
}

TEST_F(PresetState, AByteSwappedStateRecordIsTakenToo)
{
    dsp->blocks[vesk::fourCC("chnk")] = "swapped";
    int32_t length = 0;
    char* chunk = instance.getChunk(vesk::fourCC("chnk"), &length);
    veskRsqData content;
    // 'oxeK' is 'Kexo' with its four bytes reversed. Only the id is swapped; the envelope inside
    // keeps its normal byte order.
    content.chunks[vesk::fourCC("oxeK")] = QByteArray(chunk, length);
    delete[] chunk;
    dsp->blocks.clear();
    const QString file = write(writeBytes(content));
    PresetTransfer transfer(&instance, dsp, router, kZuna);
    ASSERT_TRUE(transfer.load(file, "x"));
    EXPECT_EQ(dsp->blocks[vesk::fourCC("chnk")], "swapped");
}

TEST_F(PresetState, SavingThenLoadingRestoresTheValues)
{
    // Gives each parameter its own value, 1/3, 1/4, 1/5 and so on, none of them zero, so a shifted
    // or missing value cannot go unnoticed.
    for (int32_t i = 0; i < router->getParameterCount(false); ++i)
        dsp->setParameter(i, 1.0f / static_cast<float>(i + 3));
    dsp->blocks[vesk::fourCC("chnk")] = "saved state";
    const QString file = folder.filePath("User.rsq");
    PresetTransfer transfer(&instance, dsp, router, kZuna);
    ASSERT_TRUE(transfer.save(file, "User/Mine"));
    // Saving sends the path once, whereas a load sends it twice. This is checked here because the
    // load below adds its own calls to the same record.
    EXPECT_EQ(pathTexts(), std::vector<std::string>{std::string("User/Mine\0", 10)});

    // Overwrites the values, and then the block, so that whatever the checks find after the load
    // must have come from the file.
    for (int32_t i = 0; i < router->getParameterCount(false); ++i)
        dsp->setParameter(i, 0.0f);
    dsp->blocks.clear();
    ASSERT_TRUE(transfer.load(file, "User/Mine.rsq"));
    for (int32_t i = 0; i < router->getParameterCount(false); ++i)
        EXPECT_FLOAT_EQ(dsp->getParameter(i), 1.0f / static_cast<float>(i + 3)) << i;
    EXPECT_EQ(dsp->blocks[vesk::fourCC("chnk")], "saved state");

    // The other edition's reader sees an empty preset in the same file.
    veskRsqReader effect(kZufx);
    std::unique_ptr<veskRsqData> other(effect.read(file));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->chunks.empty());
}

} // namespace

} // namespace preset_file_unit
