// The content files and the bank container: reads across the embedded pieces, the piece
// folder rules, the zip walk and the listing.

#include "organ/voice/bank/VQVortaContent.h"
#include "organ/voice/bank/VQVortaFileQt.h"
#include "organ/voice/MemoryFile.h"
#include "tools/bank-gen/BankFileWriter.h"
#include "tools/bank-gen/StoredZip.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

// A path that can't be opened gives an empty vector instead of an error, because the stream
// iterators then start at the end. A wrong container path therefore first shows up as a size of 0.
std::vector<uint8_t> readWholeFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The function-local static loads the container on the first call and hands out the same bytes
// afterwards, so the tests share one copy and must not change it.
const std::vector<uint8_t>& unsplitContainer()
{
    static const std::vector<uint8_t> bytes = readWholeFile(ZUNA_BANK_CONTAINER);
    return bytes;
}

// ASSERT macros need a void function and leave only this helper: the calling test is marked as
// failed but carries on. The file is closed as f goes out of scope, so its bytes are on disk when
// the helper returns.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

std::string readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// A bank file of a kind with items of a few bytes each.
std::vector<uint8_t> smallBank(int32_t kind, std::vector<std::string> names)
{
    // Each item carries 16 bytes, all equal to the length of its name: "One" gets sixteen 3s. That
    // lets a test recognise an item's data without a separate fixture.
    bankfile::BankPlan plan;
    plan.kind = kind;
    for (const std::string& name : names)
        plan.items.push_back({name, "", std::vector<uint8_t>(16, static_cast<uint8_t>(name.size())), {}, 0});
    return bankfile::write(plan);
}

} // namespace

// ---- The embedded reader -----------------------------------------------------------------

TEST(EmbeddedContainer, PiecesFormTheWholeContainer)
{
    const std::vector<uint8_t>& whole = unsplitContainer();
    // More than 2 MiB means at least three pieces, so there is a middle piece and more than one
    // boundary to cross.
    ASSERT_GT(whole.size(), 2u * 1048576u) << "the container must span several pieces";
    VQVortaFileQt reader(VQVortaFileQt::EmbeddedFolder);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader.size(), static_cast<int32_t>(whole.size()));
    EXPECT_EQ(reader.pieceSize(), 1048576);
    // The division rounds up, so a partly filled last piece counts: 2097153 bytes give (2097153 +
    // 1048575) / 1048576 = 3.
    EXPECT_EQ(reader.pieceCount(), static_cast<int32_t>((whole.size() + 1048575) / 1048576));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/SplittedDat/Zuna_000.dat")));
}

TEST(EmbeddedContainer, RandomReadsAcrossPiecesEqualTheUnsplitBytes)
{
    const std::vector<uint8_t>& whole = unsplitContainer();
    VQVortaFileQt reader(VQVortaFileQt::EmbeddedFolder);
    ASSERT_TRUE(reader.ok());
    const auto size = static_cast<int32_t>(whole.size());

    // The boundary of the first two pieces: 6 bytes from one, 4 from the next.
    std::vector<uint8_t> buffer(4 * 1048576);
    ASSERT_TRUE(reader.seek(1048570));
    ASSERT_EQ(reader.read(buffer.data(), 10), 10);
    EXPECT_EQ(0, std::memcmp(buffer.data(), whole.data() + 1048570, 10));

    // The fixed seed makes a failing read come back on the next run with the same standard
    // library.
    std::mt19937 random(20240613u);
    const int32_t pieces = reader.pieceCount();
    for (int i = 0; i < 1000; ++i) {
        int32_t position;
        int32_t length;
        switch (i % 4) {
        case 0: // straddle a piece boundary
            // Starts 0 to 64 bytes before a boundary. With an offset of 10 and a length of 30, 10
            // bytes come from one piece and 20 from the next. The lower bound of 1 needs at least
            // two pieces, or the distribution's range would be invalid.
            position = std::uniform_int_distribution<int32_t>(1, pieces - 1)(random) * 1048576
                       - std::uniform_int_distribution<int32_t>(0, 64)(random);
            length = std::uniform_int_distribution<int32_t>(1, 128)(random);
            break;
        case 1: // span whole pieces
            position = std::uniform_int_distribution<int32_t>(0, size - 1)(random);
            // At up to 3 MiB, a read that starts in the middle of a piece can touch four pieces,
            // and the 4 MiB buffer still holds it.
            length = std::uniform_int_distribution<int32_t>(1048576, 3 * 1048576)(random);
            break;
        case 2: // past the end
            // The upper bound is size itself, so the position right at the end, where 0 bytes are
            // expected, is drawn too.
            position = std::uniform_int_distribution<int32_t>(size - 100, size)(random);
            length = std::uniform_int_distribution<int32_t>(1, 200)(random);
            break;
        default:
            position = std::uniform_int_distribution<int32_t>(0, size - 1)(random);
            length = std::uniform_int_distribution<int32_t>(1, 4096)(random);
            break;
        }
        ASSERT_TRUE(reader.seek(position)) << position;
        // A read past the end is cut short, not refused: 200 bytes asked for at size - 10 must
        // return 10. No position exceeds size, so the difference can't be negative.
        const int32_t expected = std::min(length, size - position);
        const int32_t got = reader.read(buffer.data(), length);
        ASSERT_EQ(got, expected) << "read " << length << " at " << position;
        ASSERT_EQ(0, std::memcmp(buffer.data(), whole.data() + position, static_cast<size_t>(got)))
            << "read " << length << " at " << position;
    }
}

TEST(EmbeddedContainer, EndAndSeekLimits)
{
    VQVortaFileQt reader(VQVortaFileQt::EmbeddedFolder);
    ASSERT_TRUE(reader.ok());
    char byte = 0;
    // The position just behind the last byte is a legal seek target that reads 0 bytes; one
    // further is refused.
    ASSERT_TRUE(reader.seek(reader.size()));
    EXPECT_EQ(reader.read(&byte, 1), 0);
    EXPECT_FALSE(reader.seek(reader.size() + 1));
    EXPECT_FALSE(reader.seek(-1));
    EXPECT_EQ(reader.read(&byte, 0), 0);
    EXPECT_EQ(reader.read(nullptr, 4), 0);
}

// ---- Piece folders -----------------------------------------------------------------------

TEST(PieceFolder, PiecesAreOrderedByNameIgnoringCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The files are created out of name order, so creation order can't produce the expected text.
    // The pieces hold 4, 4 and 2 bytes: only the last may be shorter.
    writeFile(dir.filePath("b_001.dat"), "4567");
    writeFile(dir.filePath("A_000.dat"), "0123");
    writeFile(dir.filePath("c_002.dat"), "89");
    VQVortaFileQt reader(dir.path() + '/');
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader.pieceCount(), 3);
    EXPECT_EQ(reader.size(), 10);
    // The eleventh byte stays zero and ends the string for the comparison below.
    char text[11] = {};
    EXPECT_EQ(reader.read(text, 10), 10);
    EXPECT_STREQ(text, "0123456789");
}

TEST(PieceFolder, FoldersThatDoNotFormOneStreamAreNotOk)
{
    {
        QTemporaryDir dir;
        VQVortaFileQt reader(dir.path() + '/');
        EXPECT_FALSE(reader.ok()) << "an empty folder";
        char byte;
        // A reader that isn't ok must still answer calls, here with 0 bytes.
        EXPECT_EQ(reader.read(&byte, 1), 0);
    }
    {
        QTemporaryDir dir;
        // Finding a piece by dividing the position needs equal lengths before the last one. With
        // pieces of 4, byte 6 would be looked up in p1, which holds only two bytes, although it is
        // really the first byte of p2.
        writeFile(dir.filePath("p0.dat"), "0123");
        writeFile(dir.filePath("p1.dat"), "45");
        writeFile(dir.filePath("p2.dat"), "6789");
        VQVortaFileQt reader(dir.path() + '/');
        EXPECT_FALSE(reader.ok()) << "a short piece in the middle";
    }
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("p0.dat"), "");
        VQVortaFileQt reader(dir.path() + '/');
        EXPECT_FALSE(reader.ok()) << "an empty first piece";
        char byte;
        EXPECT_EQ(reader.read(&byte, 1), 0);
    }
    {
        QTemporaryDir dir;
        // Without the trailing slash the path names a single file, not a folder of pieces.
        VQVortaFileQt reader(dir.filePath("missing.dat"));
        EXPECT_FALSE(reader.ok());
        EXPECT_EQ(reader.size(), 0);
    }
}

TEST(PieceFolder, OneFileIsOnePiece)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("whole.zip"), "abcdef");
    VQVortaFileQt reader(dir.filePath("whole.zip"));
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader.pieceCount(), 1);
    // The piece size is the file's own length here, not the 1 MiB of the embedded pieces.
    EXPECT_EQ(reader.pieceSize(), 6);
    ASSERT_TRUE(reader.seek(2));
    char text[8] = {};
    // Eight bytes are asked for at offset 2 of 6, so four arrive, and the zeroed rest of the array
    // ends the string.
    EXPECT_EQ(reader.read(text, 8), 4);
    EXPECT_STREQ(text, "cdef");
}

TEST(StdioFile, OpensOnlyFilesWithBytes)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("empty"), "");
    writeFile(dir.filePath("bytes"), "xyz");
    EXPECT_EQ(VQVortaFile_stdio::open(dir.filePath("missing").toLocal8Bit().constData()), nullptr);
    EXPECT_EQ(VQVortaFile_stdio::open(dir.filePath("empty").toLocal8Bit().constData()), nullptr);
    EXPECT_EQ(VQVortaFile_stdio::open(nullptr), nullptr);
    // The caller owns what open returns. Declared after dir, the file object is destroyed first,
    // before the temporary folder is removed.
    std::unique_ptr<VQVortaFile_stdio> file(VQVortaFile_stdio::open(dir.filePath("bytes").toLocal8Bit().constData()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 3);
    EXPECT_FALSE(file->seek(4));
    EXPECT_FALSE(file->seek(-1));
    ASSERT_TRUE(file->seek(1));
    char text[4] = {};
    // From offset 1 of 3 only two bytes are left, so the request for three is cut.
    EXPECT_EQ(file->read(text, 3), 2);
    EXPECT_STREQ(text, "yz");
}

// ---- The zip walk ------------------------------------------------------------------------

TEST(ContainerWalk, TheEmbeddedContainerFilesItsOneDrawbarBank)
{
    VQVortaContent store;
    auto* reader = new VQVortaFileQt(VQVortaFileQt::EmbeddedFolder);
    // The reader is checked before the hand-over. The test never deletes it, since the store takes
    // it over in loadContainer.
    ASSERT_TRUE(reader->ok());
    ASSERT_TRUE(store.loadContainer(reader));

    int32_t banks = 0;
    // Every kind is scanned, with kind 7 going up to slot 16383 and the others up to 127, so a
    // bank filed in a wrong place would raise the count.
    for (int32_t kind = VQVortaKind::First; kind <= VQVortaKind::Last; ++kind)
        for (int32_t slot = 0; slot < (kind == 7 ? 16384 : 128); ++slot)
            banks += store.getBank(slot, kind) ? 1 : 0;
    EXPECT_EQ(banks, 1);

    const VQVortaBank* bank = store.getBank(0, VQVortaKind::Drawbar);
    ASSERT_NE(bank, nullptr);
    EXPECT_STREQ(bank->name(), "000 Core Drawbars");
    EXPECT_EQ(bank->kind(), 5);
    EXPECT_EQ(bank->version(), 0);
    EXPECT_EQ(bank->itemCount(), 5);
    EXPECT_EQ(bank->sampleCount(), 1);
    EXPECT_EQ(bank->baseOffset(), 95);
    for (int32_t n = 0; n < 16; ++n)
        EXPECT_EQ(store.sharedTable(n), nullptr);
    // The bank reports a sampleCount of 1, yet each index from -1 to 2 gives null, and the listing
    // shows 0 samples for it.
    for (int32_t index = -1; index < 3; ++index)
        EXPECT_EQ(store.getSample(VQVortaKind::Drawbar, 0, index), nullptr);
    const char* names[] = {"Dirty", "Used", "New", "Soft", "Square"};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(bank->itemNameText(i), names[i]);
        EXPECT_STREQ(bank->itemInfoText(i), "");
    }
    char name[8];
    // Index -1 selects the bank's own name instead of an item's. The 8-byte buffer leaves room for
    // seven characters and the terminator.
    bank->itemName(-1, name, sizeof name);
    EXPECT_STREQ(name, "000 Cor") << "cut to the buffer";
}

TEST(ContainerWalk, TheListingHasTheExactLayout)
{
    VQVortaContent store;
    ASSERT_TRUE(store.loadContainer(new VQVortaFileQt(VQVortaFileQt::EmbeddedFolder)));
    QTemporaryDir dir;
    const QString path = dir.filePath("content.txt");
    std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "w");
    ASSERT_NE(file, nullptr);
    // The file is read back right after this call without an fclose in the test, so the text has
    // to reach the disk within writeListing.
    store.writeListing(file);

    // The bank line shows "000" twice because the bank's name keeps its own number behind the
    // printed one. Kinds without banks still get a heading and a zero count.
    const std::string expected = "Patch Banks\n"
                                 "  (0 items of this type)\n\n"
                                 "Sample Banks\n"
                                 "  (0 items of this type)\n\n"
                                 "Wavetable Banks\n"
                                 "  (0 items of this type)\n\n"
                                 "Tuning Banks\n"
                                 "  (0 items of this type)\n\n"
                                 "Drawbar Banks\n"
                                 "  000 000 Core Drawbars\t\t\t(5 items, 0 samples)\n"
                                 "    000 Dirty\t\t\n"
                                 "    001 Used\t\t\n"
                                 "    002 New\t\t\n"
                                 "    003 Soft\t\t\n"
                                 "    004 Square\t\t\n"
                                 "\n"
                                 "  (5 items of this type)\n\n"
                                 "Phrase Banks\n"
                                 "  (0 items of this type)\n\n"
                                 "User Sample Banks\n"
                                 "  (0 items of this type)\n\n"
                                 "Total 5 items + 0 samples\n";
    EXPECT_EQ(readText(path), expected);
}

TEST(ContainerWalk, EntryNamesDecideWhetherAndWhereABankIsFiled)
{
    struct Case {
        const char* name;
        int32_t kind;
        int32_t expectedSlot; // -1: not filed
    };
    // The number must follow the first slash or backslash directly and lie in 0 to 127. In
    // "Phrases/a/005" the text after the first separator starts with "a/0", so it is not filed,
    // while "/099" passes with nothing before its separator.
    const Case cases[] = {
        {"Drawbars/000 Core", 5, 0},
        {"Samples\\042 Backslash", 2, 42},
        {"Tunings/127 Last", 4, 127},
        {"Tunings/128 Too high", 4, -1},
        {"Tunings/-12 Negative", 4, -1},
        {"Tunings/0-1 Minus inside", 4, -1},
        {"NoSeparator 003", 3, -1},
        {"Nothing after/", 3, -1},
        {"Phrases/a/005 Second separator", 6, -1},
        {"/099 Leading separator", 6, 99},
        {"Patches/012", 1, 12},
        {"UserSamples/077 User", 7, 77},
    };
    for (const Case& c : cases) {
        // Each case has its own container and store, so no earlier case can occupy a slot. The
        // kind comes from the bank file, not from the folder name.
        std::vector<storedzip::Entry> entries = {{c.name, smallBank(c.kind, {"One"})}};
        VQVortaContent store;
        // The load succeeds even when the only bank in the container isn't filed; an unsuitable
        // name skips that entry, not the container.
        ASSERT_TRUE(store.loadContainer(new MemoryFile(storedzip::write(entries)))) << c.name;
        // Looking at all 128 slots also catches a bank filed under a wrong number; with -1 no slot
        // may hold one.
        for (int32_t slot = 0; slot < 128; ++slot) {
            const VQVortaBank* bank = store.getBank(slot, c.kind);
            EXPECT_EQ(bank != nullptr, slot == c.expectedSlot) << c.name << " slot " << slot;
            if (bank) {
                const char* separator = std::strpbrk(c.name, "/\\");
                EXPECT_EQ(std::string(bank->name()), std::string(separator + 1).substr(0, 31)) << c.name;
            }
        }
    }
}

TEST(ContainerWalk, TheFirstBankOfAKindAndNumberWinsAndUnreadableBanksAreDropped)
{
    std::vector<uint8_t> broken = smallBank(2, {"Broken"});
    // One changed byte makes this bank unreadable. It must not reserve slot 2 of its kind, because
    // the later "E/002" entry is expected there.
    broken[41] = 'X';
    // The order matters: A and B compete for kind 3, number 1, and the earlier entry wins. C has
    // the same number but another kind, so it doesn't collide.
    const std::vector<storedzip::Entry> entries = {
        {"Folder/", {}},
        {"A/001 First", smallBank(3, {"first"})},
        {"B/001 Second", smallBank(3, {"second"})},
        {"C/001 Other kind", smallBank(4, {"tuning"})},
        {"D/002 Broken", broken},
        {"E/002 Long name that runs well past the thirty-one characters", smallBank(2, {"x"})},
    };
    VQVortaContent store;
    ASSERT_TRUE(store.loadContainer(new MemoryFile(storedzip::write(entries))));
    ASSERT_NE(store.getBank(1, 3), nullptr);
    EXPECT_STREQ(store.getBank(1, 3)->itemNameText(0), "first");
    ASSERT_NE(store.getBank(1, 4), nullptr);
    ASSERT_NE(store.getBank(2, 2), nullptr);
    // Names are kept to 31 characters, which cuts this one inside "past".
    EXPECT_STREQ(store.getBank(2, 2)->name(), "002 Long name that runs well pa");
}

TEST(ContainerWalk, BrokenDirectoriesEndTheWalkWithoutReadingPastIt)
{
    const std::vector<storedzip::Entry> entries = {
        {"A/001 One", smallBank(3, {"one"})},
        {"A/002 Two", smallBank(3, {"two"})},
    };
    const std::vector<uint8_t> zip = storedzip::write(entries);
    // A zip without a comment ends with a 22-byte end record. It holds the directory's size at
    // offset 12 and its start at offset 16.
    const size_t end = zip.size() - 22;
    const uint32_t directoryOffset = static_cast<uint32_t>(bankfile::getInt32(zip, end + 16));
    const uint32_t directorySize = static_cast<uint32_t>(bankfile::getInt32(zip, end + 12));

    { // the second header's name runs past the directory: only the first bank is filed
        std::vector<uint8_t> bytes = zip;
        // A directory header has 46 fixed bytes followed by the name, here the 9 characters of
        // "A/001 One", so the second header starts 55 bytes in.
        const size_t second = directoryOffset + 46 + 9;
        // This is the low byte of the name length, which becomes 255 while only 9 bytes of the
        // directory remain.
        bytes[second + 28] = 0xFF;
        VQVortaContent store;
        ASSERT_TRUE(store.loadContainer(new MemoryFile(bytes)));
        EXPECT_NE(store.getBank(1, 3), nullptr);
        EXPECT_EQ(store.getBank(2, 3), nullptr);
    }
    { // more entries than the directory holds
        std::vector<uint8_t> bytes = zip;
        // The entry count now claims 200, but the walk has to stop when the directory's bytes run
        // out, with both real banks filed.
        bytes[end + 8] = 200;
        VQVortaContent store;
        ASSERT_TRUE(store.loadContainer(new MemoryFile(bytes)));
        EXPECT_NE(store.getBank(2, 3), nullptr);
    }
    { // a directory that reaches into the end record is refused
        std::vector<uint8_t> bytes = zip;
        bankfile::putInt32(bytes, end + 12, static_cast<int32_t>(directorySize + 1));
        VQVortaContent store;
        EXPECT_FALSE(store.loadContainer(new MemoryFile(bytes)));
    }
    { // a local header offset that puts the data past the container: the bank is dropped
        std::vector<uint8_t> bytes = zip;
        // Offset 42 of a directory header holds the local header's position. The value lies 256
        // below 2^31, so adding 256 or more would overflow an int32_t. Unlike a damaged directory
        // header, this loses only its own entry and the walk goes on to the second.
        bankfile::putInt32(bytes, directoryOffset + 42, 0x7FFFFF00);
        VQVortaContent store;
        ASSERT_TRUE(store.loadContainer(new MemoryFile(bytes)));
        EXPECT_EQ(store.getBank(1, 3), nullptr);
        EXPECT_NE(store.getBank(2, 3), nullptr);
    }
}

TEST(ContainerWalk, AFailedLoadKeepsWhatTheStoreHad)
{
    VQVortaContent store;
    ASSERT_TRUE(store.loadContainer(new MemoryFile(storedzip::write({{"A/001 One", smallBank(3, {"one"})}}))));
    // 21 bytes are one too few for the zip end record, so no directory can be found.
    EXPECT_FALSE(store.loadContainer(new MemoryFile(std::vector<uint8_t>(21, 0))));
    EXPECT_FALSE(store.loadContainer(nullptr));
    ASSERT_NE(store.getBank(1, 3), nullptr);

    // A second container files its banks beside the first; the first one's banks still
    // read their items from the container they came from.
    ASSERT_TRUE(store.loadContainer(new MemoryFile(storedzip::write({{"A/002 Two", smallBank(3, {"two"})}}))));
    ASSERT_NE(store.getBank(2, 3), nullptr);
    // The arguments start with kind, then slot, the reverse of getBank(1, 3); the third is the
    // item index.
    VQVortaItemPart* part = store.acquirePart(3, 1, 0, false);
    ASSERT_NE(part, nullptr);
    // The data is looked at only after two updateMemory calls; getting the part alone isn't taken
    // as proof that its bytes are loaded.
    store.updateMemory();
    store.updateMemory();
    ASSERT_NE(part->data(), nullptr);
    // smallBank filled the item with the length of "one", hence 3.
    EXPECT_EQ(part->data()[0], 3) << "the item's bytes";
}
