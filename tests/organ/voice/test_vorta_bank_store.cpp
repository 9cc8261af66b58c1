// Bank files and the bank store: header and directory checks, item lifecycle over idle
// passes, external item files, the dispose queue, zone search, samples, mixing buffers and
// the diagnostics lines.

#include "organ/voice/bank/VQVortaContent.h"
#include "organ/voice/bank/VQVortaFileQt.h"
#include "organ/voice/VortaLog.h"
#include "organ/voice/MemoryFile.h"
#include "framework/UiThread.h"
#include "platform/DebugOutput.h"
#include "tools/bank-gen/BankFileWriter.h"
#include "tools/bank-gen/StoredZip.h"
#include "tools/bank-gen/TonewheelSets.h"

#include "CommaLocale.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using bankfile::getInt32;
using bankfile::putInt32;

// Byte i is seed + 7 * i modulo 256, so the first byte is the seed itself and tells which block
// was loaded: pattern(100, 1) starts 1, 8, 15. As 7 is odd, the values repeat only after 256
// bytes, and a shifted read shows in a comparison.
std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// A zone list: zones of (range word, sample index), optionally tagged as range form.
std::vector<uint8_t> zoneList(std::vector<std::pair<uint32_t, int32_t>> zones, bool rangeForm = false)
{
    // A zone takes 64 bytes; what is not set below stays 0.
    std::vector<uint8_t> list(zones.size() * 64, 0);
    for (size_t z = 0; z < zones.size(); ++z) {
        // The range word lies at byte 0 of the zone and the sample index at byte 8.
        putInt32(list, 64 * z, static_cast<int32_t>(zones[z].first));
        putInt32(list, 64 * z + 8, zones[z].second);
    }
    // The tag fills the last four bytes of the first zone, so a range-form list needs at least one
    // zone.
    if (rangeForm)
        std::memcpy(list.data() + 60, "ozur", 4);
    return list;
}

// Upper bounds alone, key in the top byte and velocity below it: sortedWord(59, 127) is
// 0x3B7F0000. Compared as numbers, such words order by key first and velocity second. A sorted
// list must end with a 127/127 zone to be loaded.
uint32_t sortedWord(int hiKey, int hiVelocity)
{
    return static_cast<uint32_t>(hiKey) << 24 | static_cast<uint32_t>(hiVelocity) << 16;
}
// The lower bounds fill the two bytes that sortedWord leaves 0: rangeWord(72, 127, 60, 0) is
// 0x487F3C00, keys 60 to 72 at any velocity.
uint32_t rangeWord(int hiKey, int hiVelocity, int loKey, int loVelocity)
{
    return static_cast<uint32_t>(hiKey) << 24 | static_cast<uint32_t>(hiVelocity) << 16
           | static_cast<uint32_t>(loKey) << 8 | static_cast<uint32_t>(loVelocity);
}

// A store over one container holding the given bank files as "Banks/NNN ...".
std::unique_ptr<VQVortaContent> storeWith(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& banks)
{
    std::vector<storedzip::Entry> entries;
    // The three digits that open a name are the bank number the store files it under: "004
    // Samples" is asked for as bank 4.
    for (const auto& [name, bytes] : banks)
        entries.push_back({"Banks/" + name, bytes});
    auto store = std::make_unique<VQVortaContent>();
    // An EXPECT, because ASSERT returns from the function without a value and cannot stand in one
    // that answers a store. A container that fails to load marks the test as failed and still
    // hands the store back.
    EXPECT_TRUE(store->loadContainer(new MemoryFile(storedzip::write(entries))));
    return store;
}

// One item for each case the loader has to tell apart: data alone (100 bytes), data with an
// alternative (40 and 24 bytes), and neither. The tests below count on these sizes and on the
// order.
bankfile::BankPlan threeItems(int32_t kind)
{
    bankfile::BankPlan plan;
    plan.kind = kind;
    plan.info = "three";
    plan.items.push_back({"Alpha", "first", pattern(100, 1), {}, 0});
    plan.items.push_back({"Beta", "", pattern(40, 2), pattern(24, 9), 0});
    plan.items.push_back({"Empty", "", {}, {}, 0});
    return plan;
}

// Runs idle passes until the store settles; answers how many it took.
int settle(VQVortaContent& store, int limit = 32)
{
    // A pass that finds nothing left to do leaves the idle tick where it was, and that is the sign
    // of rest. The tick must be read before the pass to see this. At the limit the answer is -1;
    // the callers here check the state of the items instead of the answer.
    for (int pass = 1; pass <= limit; ++pass) {
        const int32_t tick = store.idleTick();
        store.updateMemory();
        if (store.idleTick() == tick)
            return pass;
    }
    return -1;
}

} // namespace

// ---- Header and directory checks ---------------------------------------------------------

TEST(BankFile, CorruptHeadersAndDirectoriesAreRefusedWithoutOverRead)
{
    // Filled by the writer with the directory's size and the place of the name pool, so that the
    // edits below can aim just past them.
    bankfile::Layout layout;
    const std::vector<uint8_t> good = bankfile::write(threeItems(3), &layout);
    // The directory follows the 88-byte header, whose last word, at 84, is the directory's size.
    // It opens with four words: item count, name pool offset, sample table offset and sample
    // count. The items follow from d + 16, 48 bytes each, so d + 16 + 48 is the second item.
    const size_t d = 88;
    // Each case damages one thing in a good file. An expected kind of 0 means that the bank is
    // refused.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        int32_t kind;    // expected kind after open
        int32_t version; // expected version (-1: not checked)
    };
    // Version 20 is the last one accepted here. A refused version is still reported, so 21 and 13
    // expect kind 0 together with their own number.
    const Case cases[] = {
        {"intact", [](std::vector<uint8_t>&) {}, 3, 0},
        {"code word Vorta", [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "Vorta", 5); }, 3, 0},
        {"wrong code word", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, 0, -1},
        {"wrong maker byte", [](std::vector<uint8_t>& b) { b[41] = 'k'; }, 0, -1},
        {"version 20", [](std::vector<uint8_t>& b) { b[50] = 20; }, 3, 20},
        {"version 21", [](std::vector<uint8_t>& b) { b[50] = 21; }, 0, 21},
        {"masked version 13", [](std::vector<uint8_t>& b) { b[50] = 13; }, 0, 13},
        {"kind 0", [](std::vector<uint8_t>& b) { b[48] = 0; }, 0, -1},
        {"kind 8", [](std::vector<uint8_t>& b) { b[48] = 8; }, 0, -1},
        {"short header", [](std::vector<uint8_t>& b) { b.resize(87); }, 0, -1},
        {"short directory", [](std::vector<uint8_t>& b) { b.resize(88 + 40); }, 0, -1},
        {"directory size past the file",
         [](std::vector<uint8_t>& b) { putInt32(b, 84, static_cast<int32_t>(b.size())); }, 0, -1},
        {"directory size below its own header", [](std::vector<uint8_t>& b) { putInt32(b, 84, 12); }, 0, -1},
        {"negative directory size", [](std::vector<uint8_t>& b) { putInt32(b, 84, -5); }, 0, -1},
        {"item count past the end", [d](std::vector<uint8_t>& b) { putInt32(b, d, 1000); }, 0, -1},
        {"item count overflowing", [d](std::vector<uint8_t>& b) { putInt32(b, d, 0x7FFFFFFF); }, 0, -1},
        {"negative item count", [d](std::vector<uint8_t>& b) { putInt32(b, d, -1); }, 0, -1},
        {"sample count past the end", [d](std::vector<uint8_t>& b) { putInt32(b, d + 12, 500); }, 0, -1},
        {"sample table past the end",
         [d, &layout](std::vector<uint8_t>& b) { putInt32(b, d + 8, layout.directorySize - 8); }, 0, -1},
        {"name pool past the end",
         [d, &layout](std::vector<uint8_t>& b) { putInt32(b, d + 4, layout.directorySize + 1); }, 0, -1},
        {"name past the pool", [d](std::vector<uint8_t>& b) { putInt32(b, d + 16, 5000); }, 0, -1},
        {"negative name offset", [d](std::vector<uint8_t>& b) { putInt32(b, d + 16 + 48 + 4, -2); }, 0, -1},
        {"name without terminator",
         [d, &layout](std::vector<uint8_t>& b) {
             // Two offsets add up to the name's place in the file: the pool counts from the
             // directory's start, and the item's name offset counts from the pool's start.
             const size_t alpha = d + static_cast<size_t>(layout.poolOffset) + static_cast<size_t>(getInt32(b, d + 16));
             b[alpha] = 200; // length byte runs past the pool
         },
         0, -1},
        {"negative data size", [d](std::vector<uint8_t>& b) { putInt32(b, d + 16 + 20, -100); }, 0, -1},
        {"negative alternative offset", [d](std::vector<uint8_t>& b) { putInt32(b, d + 16 + 48 + 32, -1); }, 0, -1},
    };
    for (const Case& c : cases) {
        // Each case works on its own copy, edited before the file is made from it. The bank is
        // handed the file's address, so the file is declared first and outlives the bank.
        std::vector<uint8_t> bytes = good;
        c.edit(bytes);
        MemoryFile file(bytes);
        VQVortaBank bank;
        bank.setFile(&file);
        bank.open("042 Test", nullptr, 0);
        EXPECT_EQ(bank.kind(), c.kind) << c.what;
        if (c.version >= 0) {
            EXPECT_EQ(bank.version(), c.version) << c.what;
        }
        // A refused bank must answer every question harmlessly: no items, null pointers, and an
        // empty text instead of a null one, so callers can print a name without asking first.
        if (bank.kind() == 0) {
            EXPECT_EQ(bank.itemCount(), 0) << c.what;
            EXPECT_EQ(bank.item(0), nullptr) << c.what;
            EXPECT_EQ(bank.loadItem(0), nullptr) << c.what;
            EXPECT_STREQ(bank.itemNameText(0), "") << c.what;
        } else {
            // An edit that is accepted must leave the contents readable, the names and the bank's
            // info text included.
            EXPECT_EQ(bank.itemCount(), 3) << c.what;
            EXPECT_STREQ(bank.itemNameText(0), "Alpha") << c.what;
            EXPECT_STREQ(bank.itemInfoText(0), "first") << c.what;
            EXPECT_STREQ(bank.infoText(), "three") << c.what;
        }
    }
}

TEST(BankFile, ABankAtAnOffsetAndAFolderPath)
{
    // A thousand filler bytes stand before the bank. The items load correctly only if the offsets
    // inside the bank are counted from its own start and not from the file's.
    std::vector<uint8_t> bytes(1000, 0xEE);
    const std::vector<uint8_t> bank = bankfile::write(threeItems(4));
    bytes.insert(bytes.end(), bank.begin(), bank.end());
    MemoryFile file(bytes);
    VQVortaBank b;
    b.setFile(&file);
    b.open("001 Offset", nullptr, 1000);
    EXPECT_EQ(b.kind(), 4);
    int32_t size = 0;
    // loadItem hands over a new array that the caller must free, hence the unique_ptr. It bypasses
    // the store: no use count and no idle pass are involved.
    std::unique_ptr<uint8_t[]> data(b.loadItem(0, &size));
    ASSERT_TRUE(data);
    EXPECT_EQ(size, 100);
    EXPECT_EQ(0, std::memcmp(data.get(), pattern(100, 1).data(), 100));
    // The selector is the item number with a flag added: 1 with Alternative is Beta's second block
    // of 24 bytes.
    std::unique_ptr<uint8_t[]> alternative(b.loadItem(1 | VQVortaSelect::Alternative, &size));
    ASSERT_TRUE(alternative);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(b.loadItem(2), nullptr) << "no data";
    EXPECT_EQ(b.loadItem(3), nullptr) << "no such item";
    EXPECT_EQ(b.loadItem(1 | VQVortaSelect::SampleEntry), nullptr) << "no samples";

    VQVortaBank folder;
    folder.setPath("/some/where/");
    folder.open("002 Folder", nullptr, 0);
    // A folder has kind 0, as a refused bank has, so isFolder() is what identifies it.
    EXPECT_TRUE(folder.isFolder());
    EXPECT_EQ(folder.kind(), 0);
}

TEST(BankFile, TruncatedItemsFailToLoadAndReturnToFree)
{
    bankfile::Layout layout;
    std::vector<uint8_t> bytes = bankfile::write(threeItems(3), &layout);
    bytes.resize(bytes.size() - 10);           // Beta's alternative loses its end
    // The offset plus Alpha's 100 bytes exceeds the largest int32, so a range check that adds the
    // two in 32 bits would wrap to a negative number and let it through.
    putInt32(bytes, 88 + 16 + 16, 0x7FFFFFF0); // Alpha's data lies far past the end
    auto store = storeWith({{"000 Truncated", bytes}});
    // The bank still opens: data that runs past the end of the file is found when the item is
    // loaded, not when the directory is checked.
    VQVortaBank* bank = store->getBank(0, 3);
    ASSERT_NE(bank, nullptr);
    // The part is handed out before its data is read. A caller must therefore be ready for data()
    // to stay null, as it does for both items here.
    VQVortaItemPart* alpha = store->acquirePart(3, 0, 0, false);
    VQVortaItemPart* beta = store->acquirePart(3, 0, 1, true);
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta, &bank->item(1)->alternative);
    settle(*store);
    EXPECT_EQ(alpha->data(), nullptr);
    EXPECT_EQ(alpha->useCount.load(), 0) << "a failed load frees the item";
    EXPECT_EQ(beta->data(), nullptr);
    EXPECT_EQ(store->memoryTotal(), 0);
}

TEST(BankFile, SharedTablesAreRegisteredByNumber)
{
    bankfile::BankPlan plan = threeItems(3);
    plan.sharedTable = 7;
    auto store = storeWith({{"000 Shared", bankfile::write(plan)}});
    // The first value of a shared table is its own number, which shows that the right one was
    // registered.
    ASSERT_NE(store->sharedTable(7), nullptr);
    EXPECT_EQ(*store->sharedTable(7), 7);

    // Table numbers run from 0 to 15. With 16 no table is registered, but the bank itself is still
    // filed and usable.
    plan.sharedTable = 16; // not a table number
    auto other = storeWith({{"000 Not shared", bankfile::write(plan)}});
    for (int32_t n = 0; n < 16; ++n)
        EXPECT_EQ(other->sharedTable(n), nullptr);
    EXPECT_NE(other->getBank(0, 3), nullptr);
}

// ---- Item lifecycle ----------------------------------------------------------------------

TEST(BankStore, AnItemLoadsOnTheSecondPassAndIsFreedOnTheSecondPassAfterItsRelease)
{
    VQVortaContent store;
    // Loaded this way, the sets wait for an idle pass like any other item.
    // loadEmbeddedContainer(), used in the next test, has them in memory at once and would hide
    // the stages checked here.
    ASSERT_TRUE(store.loadContainer(new VQVortaFileQt(VQVortaFileQt::EmbeddedFolder)));
    VQVortaBank* bank = store.getBank(0, VQVortaKind::Drawbar);
    ASSERT_NE(bank, nullptr);
    const int32_t size = bank->item(2)->data.size;
    // The size comes from the directory and is known before any data is loaded; itemSize() further
    // down stays 0 until the load.
    EXPECT_EQ(size, static_cast<int32_t>(tonewheel::buildDrawbarItem(tonewheel::kSets[2]).size()));

    VQVortaItemPart* part = store.acquirePart(VQVortaKind::Drawbar, 0, 2, false);
    ASSERT_EQ(part, &bank->item(2)->data);
    EXPECT_EQ(part->data(), nullptr);
    EXPECT_EQ(store.itemData(part), nullptr);
    EXPECT_EQ(store.itemSize(part), 0);

    // The bank adds to the total it is given, so this direct call gets one of its own and leaves
    // the store's count alone.
    int64_t scratch = 0;
    // 99 means that the bank was touched in the very tick it is asked about and has to wait. An
    // item is thus neither loaded nor freed in the tick of its last acquire or release, which is
    // why both take two passes.
    EXPECT_EQ(bank->updateMemory(store.idleTick(), scratch), 99) << "touched since the last pass";
    EXPECT_EQ(store.updateMemory(), 1) << "the bank is busy";
    EXPECT_EQ(part->data(), nullptr);
    EXPECT_EQ(store.updateMemory(), 1) << "loads";
    // While there is work the store answers 1, and once it rests, the bytes held. Loading happened
    // in the pass that still answered 1, so the data is there before the total is reported.
    ASSERT_NE(part->data(), nullptr);
    EXPECT_EQ(store.itemSize(part), size);
    EXPECT_EQ(store.memoryTotal(), size);
    EXPECT_TRUE(VQVortaDrawbar::valid(part->data(), size));
    EXPECT_EQ(store.updateMemory(), size) << "settled";

    // Release only lowers the use count. The data stays readable through the next pass and goes in
    // the one after it.
    store.release(VQVortaKind::Drawbar, 0, 2, false);
    EXPECT_EQ(store.updateMemory(), 1) << "busy again";
    EXPECT_NE(part->data(), nullptr);
    EXPECT_EQ(store.updateMemory(), 0) << "freed: the new, lower total";
    EXPECT_EQ(part->data(), nullptr);
    EXPECT_EQ(store.memoryTotal(), 0);

    EXPECT_EQ(store.updateMemory(), 0) << "settles";
    // Nothing moved since: the pass answers at once and visits no bank.
    const int32_t tick = store.idleTick();
    EXPECT_EQ(store.updateMemory(), 0);
    EXPECT_EQ(store.updateMemory(), 0);
    EXPECT_EQ(store.idleTick(), tick);
}

TEST(BankStore, PreloadedDrawbarSetsAreThereForTheFirstNoteAndStay)
{
    VQVortaContent store;
    ASSERT_TRUE(store.loadEmbeddedContainer());
    const VQVortaBank* bank = store.getBank(0, VQVortaKind::Drawbar);
    ASSERT_NE(bank, nullptr);
    int64_t total = 0;
    for (int32_t i = 0; i < bank->itemCount(); ++i) {
        const void* part = store.acquire(VQVortaKind::Drawbar, 0, i, false);
        ASSERT_NE(store.itemData(part), nullptr) << "item " << i << " without any idle pass";
        total += bank->item(i)->data.size;
    }
    EXPECT_EQ(store.memoryTotal(), total);
    // With every use count back at 0 the sets are still kept: preloaded items are exempt from the
    // freeing seen in the test above, so the total does not move.
    for (int32_t i = 0; i < bank->itemCount(); ++i)
        store.release(VQVortaKind::Drawbar, 0, i, false);
    settle(store);
    for (int32_t i = 0; i < bank->itemCount(); ++i)
        EXPECT_NE(bank->item(i)->data.data(), nullptr) << "item " << i;
    EXPECT_EQ(store.memoryTotal(), total);
}

TEST(BankStore, AcquireAndReleaseEdges)
{
    auto store = storeWith(
        {{"000 Three", bankfile::write(threeItems(3))}, {"001 Tunings", bankfile::write(threeItems(4))}});
    VQVortaBank* bank = store->getBank(0, 3);
    ASSERT_NE(bank, nullptr);

    // A refused acquire must leave no trace. Had it raised the change count or a use count, the
    // idle pass would have work for an item that nobody holds.
    const int32_t changes = bank->changeCount();
    EXPECT_EQ(store->acquirePart(3, 0, 2, false), nullptr) << "no data";
    EXPECT_EQ(store->acquirePart(3, 0, 3, false), nullptr) << "no such item";
    EXPECT_EQ(store->acquirePart(3, 0, -1, false), nullptr);
    EXPECT_EQ(bank->changeCount(), changes);
    EXPECT_EQ(bank->item(2)->data.useCount.load(), 0);

    // Asking for an alternative that does not exist falls back to the data, and the use is counted
    // there.
    EXPECT_EQ(store->acquirePart(3, 0, 0, true), &bank->item(0)->data) << "no alternative: the data";
    EXPECT_EQ(store->acquirePart(3, 0, 1, true), &bank->item(1)->alternative);
    EXPECT_EQ(store->acquirePart(3, 5, 0, false), nullptr) << "no bank";
    EXPECT_EQ(store->acquirePart(9, 0, 0, false), nullptr) << "no kind";
    EXPECT_EQ(store->acquirePart(3, 200, 0, false), nullptr);

    // Release never goes below 0, and kind 4 is never released.
    store->release(3, 0, 0, false);
    // Item 0 was acquired once, through the fallback above, so this second release finds the count
    // at 0 already.
    store->release(3, 0, 0, false);
    EXPECT_EQ(bank->item(0)->data.useCount.load(), 0);
    VQVortaItemPart* tuning = store->acquirePart(4, 1, 0, false);
    ASSERT_NE(tuning, nullptr);
    store->release(4, 1, 0, false);
    // The release of a tuning is ignored and the count stays at 1, so tunings remain in memory
    // once they are used.
    EXPECT_EQ(tuning->useCount.load(), 1);
}

TEST(BankStore, UserSampleMapsUseOneSlotForAcquireAndRelease)
{
    bankfile::BankPlan plan;
    plan.kind = 7;
    plan.items.push_back({"Map", "", zoneList({{sortedWord(127, 127), 0}}), {}, 0});
    // Declared before the store, since the bank filed there keeps reading from this file's
    // address; the store must be destroyed first.
    MemoryFile file(bankfile::write(plan));
    auto* bank = new VQVortaBank();
    bank->setFile(&file);
    bank->open("003 User", nullptr, 0);
    ASSERT_EQ(bank->kind(), 7);
    VQVortaContent store;
    // Slot 259 is 2 * 128 + 3, where map 2 of bank 3 belongs. With 128 banks and 128 maps the
    // slots end at 16383, so 16384 further down finds nothing. Once filed, the bank is no longer
    // deleted by the test.
    ASSERT_TRUE(store.fileBank(259, bank));
    EXPECT_FALSE(store.fileBank(259, bank)) << "taken";
    EXPECT_EQ(store.getBank(259, 7), bank);

    VQVortaItemPart* part = store.acquirePart(7, 3, 2, false);
    ASSERT_EQ(part, &bank->item(0)->data) << "bank 3, map 2: slot 259, item 0";
    EXPECT_EQ(store.acquirePart(7, 128, 0, false), nullptr);
    EXPECT_EQ(part->useCount.load(), 1);
    // Release has to work out the slot exactly as acquire does; otherwise the count would stay at
    // 1 and the map would never be freed.
    store.release(7, 3, 2, false);
    EXPECT_EQ(part->useCount.load(), 0) << "released from the same slot";
    store.release(7, 259, 0, false); // bank number out of range: nothing
    EXPECT_EQ(store.getBank(16384, 7), nullptr);
}

TEST(BankStore, PassCodesWalkTheStagesOfASampleBank)
{
    bankfile::BankPlan plan;
    plan.kind = 2;
    // The data names samples 1 and 2 and the alternative names sample 3, so each sample's use can
    // be traced to one list.
    plan.items.push_back({"Keys", "", zoneList({{sortedWord(59, 127), 1}, {sortedWord(127, 127), 2}}),
                          zoneList({{sortedWord(127, 127), 3}}), 0});
    plan.samples = {pattern(300, 1), pattern(200, 2), pattern(100, 3)};
    MemoryFile file(bankfile::write(plan));
    VQVortaBank bank;
    bank.setFile(&file);
    bank.open("010 Piano", nullptr, 0);
    ASSERT_EQ(bank.kind(), 2);
    // Samples are numbered from 1 and entry 0 holds none, so three samples make a count of 4.
    EXPECT_EQ(bank.sampleCount(), 4);

    // The bank is driven directly here. The change counter, the total and the tick, which the
    // store otherwise keeps, are the test's own, and the tick has to be advanced by hand.
    std::atomic<int32_t> storeChanges{0};
    int64_t total = 0;
    int32_t tick = 0;
    ASSERT_NE(bank.reference(0, false, tick, &storeChanges), nullptr);
    ASSERT_NE(bank.reference(0, true, tick, &storeChanges), nullptr);
    EXPECT_EQ(storeChanges.load(), 2);
    EXPECT_EQ(bank.updateMemory(tick, total), 99);
    ++tick;
    const int32_t listSize = 2 * 64;
    // A pass answers the bank's kind, here 2, plus a bit for the stage it has just done: none for
    // data loaded, 256 data freed, 512 alternative loaded, 1024 alternative freed, 2048 samples
    // loaded, 4096 sample freed. 0 means nothing was left to do.
    EXPECT_EQ(bank.updateMemory(tick, total), 2) << "data";
    EXPECT_EQ(total, listSize);
    EXPECT_EQ(bank.updateMemory(tick, total), 2 + 512) << "alternative";
    // The samples come last, as the zone lists that name them must be in memory first. All three
    // load in one pass: 128 + 64 + 600 bytes make 792.
    EXPECT_EQ(bank.updateMemory(tick, total), 2 + 2048) << "samples";
    EXPECT_EQ(total, listSize + 64 + 600);
    for (int32_t s = 1; s <= 3; ++s)
        EXPECT_EQ(bank.sample(s)->useCount.load(), 1) << s;
    EXPECT_EQ(bank.updateMemory(tick, total), 0) << "settled";
    EXPECT_FALSE(bank.pending());

    bank.release(0, true, tick, &storeChanges);
    ++tick;
    EXPECT_EQ(bank.updateMemory(tick, total), 2 + 1024) << "alternative freed";
    // Freeing the list gives back its hold on the sample at once; the sample's own memory goes in
    // the next pass.
    EXPECT_EQ(bank.sample(3)->useCount.load(), 0);
    EXPECT_EQ(bank.updateMemory(tick, total), 2 + 4096) << "its sample freed";
    bank.release(0, false, tick, &storeChanges);
    ++tick;
    EXPECT_EQ(bank.updateMemory(tick, total), 2 + 256) << "data freed";
    // Samples are freed one per pass, unlike their loading, so samples 1 and 2 take a pass each
    // before the bank rests.
    EXPECT_EQ(bank.updateMemory(tick, total), 2 + 4096);
    EXPECT_EQ(bank.updateMemory(tick, total), 2 + 4096);
    EXPECT_EQ(bank.updateMemory(tick, total), 0);
    EXPECT_EQ(total, 0);
}

TEST(BankStore, SamplesOfLoadedZoneLists)
{
    bankfile::BankPlan plan;
    plan.kind = 2;
    plan.items.push_back({"Keys",
                          "",
                          zoneList({{sortedWord(59, 127), 1}, {sortedWord(64, 127), 99}, {sortedWord(127, 127), 2}}),
                          {},
                          0});
    // This list stops at key 60. A search for a higher key would find no zone to stop at and run
    // past the end of the data.
    plan.items.push_back({"No end", "", zoneList({{sortedWord(60, 127), 1}}), {}, 0});
    plan.samples = {pattern(64, 5), pattern(32, 6)};
    auto store = storeWith({{"004 Samples", bankfile::write(plan)}});
    VQVortaItemPart* keys = store->acquirePart(2, 4, 0, false);
    VQVortaItemPart* noEnd = store->acquirePart(2, 4, 1, false);
    settle(*store);
    // The second zone of "Keys" names sample 99, which does not exist. That does not keep the list
    // from loading, nor the samples of the other zones.
    ASSERT_NE(keys->data(), nullptr);
    EXPECT_EQ(noEnd->data(), nullptr) << "a zone list without its terminating zone is not handed out";
    EXPECT_EQ(noEnd->useCount.load(), 0);
    const uint8_t* one = store->getSample(2, 4, 1);
    ASSERT_NE(one, nullptr);
    // Sample 1 is the first in the plan, whose pattern starts with its seed, 5.
    EXPECT_EQ(one[0], 5);
    ASSERT_NE(store->getSample(2, 4, 2), nullptr);
    EXPECT_EQ(store->getSample(2, 4, 0), nullptr);
    EXPECT_EQ(store->getSample(2, 4, 3), nullptr);
    EXPECT_EQ(store->getSample(2, 5, 1), nullptr);
    // Key 62 lies above the first zone's 59 and within the second's 64, so the answer is the zone
    // 64 bytes into the list.
    EXPECT_EQ(store->findZone(4, 0, 62, 90, keys->data()), keys->data() + 64);
}

TEST(BankStore, DrawbarItemsThatReachPastTheirDataAreNotLoaded)
{
    std::vector<uint8_t> item = tonewheel::buildDrawbarItem(tonewheel::kSets[3]);
    // Table starts and lengths are counted in 16-bit units, so this is the size they are checked
    // against. As a length it must fail, because the table starts behind the header.
    const int32_t units = static_cast<int32_t>(item.size() / 2);
    // value is the index of a 32-bit header word and number is what is written there. Words 4 to
    // 15 hold the table starts of the twelve classes and words 16 to 27 their lengths, so 16 + 11
    // is the last table's length. A frame is 8 units.
    struct Case {
        const char* what;
        int32_t value;
        int32_t number;
        bool loads;
    };
    const Case cases[] = {
        {"intact", 0, -1, true},
        {"last table over the end", 16 + 11, units, false},
        {"start inside the header", 4 + 0, 10, false},
        {"length not whole frames", 16 + 5, 8 * 300 + 3, false},
        {"length 0", 16 + 2, 0, false},
        {"negative start", 4 + 7, -8, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> edited = item;
        // Leaves the intact case (0, -1) unedited, while the negative start, with number -8 but
        // word 11, is still written.
        if (c.number >= 0 || c.value > 0)
            putInt32(edited, static_cast<size_t>(4 * c.value), c.number);
        bankfile::BankPlan plan;
        plan.kind = 5;
        plan.items.push_back({"Set", "", edited, {}, 0});
        auto store = storeWith({{"000 Sets", bankfile::write(plan)}});
        VQVortaItemPart* part = store->acquirePart(5, 0, 0, false);
        settle(*store);
        // acquire succeeds in every case; a bad item shows only as data that is still null after
        // the idle passes.
        EXPECT_EQ(part->data() != nullptr, c.loads) << c.what;
    }
    // Header word 1 is a float. A NaN there passes no sensible comparison and must be refused
    // although the tables are in order.
    float nan = std::nanf("");
    std::memcpy(item.data() + 4, &nan, 4);
    EXPECT_FALSE(VQVortaDrawbar::valid(item.data(), static_cast<int32_t>(item.size())));
}

// ---- External item files -----------------------------------------------------------------

namespace {

// A bank file of kind 4 in dir whose items all lie in external files (marker 1 to 4: ".fxp",
// ".fxb", ".tun", ".phr"), which the caller writes next to it; the bank's path.
std::string externalBank(const QTemporaryDir& dir, const char* name,
                         const std::vector<std::pair<const char*, int32_t>>& items)
{
    const std::string path = dir.filePath(name).toStdString();
    bankfile::BankPlan plan;
    plan.kind = 4;
    for (const auto& [itemName, marker] : items)
        plan.items.push_back({itemName, "", {}, {}, marker});
    const std::vector<uint8_t> bank = bankfile::write(plan);
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before a bank opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bank.data()), static_cast<long>(bank.size()));
    return path;
}

} // namespace

TEST(BankStore, ExternalItemFilesNextToTheBank)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = externalBank(
        dir, "Extras.bank", {{"Scale", 3}, {"Prog", 1}, {"Set", 2}, {"Phrase", 4}, {"Missing", 4}, {"Short", 1}});
    {
        // An item's file is named by the bank's whole path, the item's number in three digits, a
        // space, its name and the ending its marker stands for: "Extras.bank000 Scale.tun". Item 4
        // gets no file on purpose. Lines for note 200 and note x name no MIDI note and must be
        // skipped.
        std::ofstream(path + "000 Scale.tun")
            << "! a scale\nnote 60=6000\nnote 61=6110\nnote 200=5\nnote x=1\nnote 0=-5\n";
        const std::vector<uint8_t> fxp = pattern(70, 10);
        std::ofstream(path + "001 Prog.fxp", std::ios::binary).write(reinterpret_cast<const char*>(fxp.data()), 70);
        const std::vector<uint8_t> fxb = pattern(200, 20);
        std::ofstream(path + "002 Set.fxb", std::ios::binary).write(reinterpret_cast<const char*>(fxb.data()), 200);
        std::ofstream(path + "003 Phrase.phr", std::ios::binary) << "phrase";
        std::ofstream(path + "005 Short.fxp", std::ios::binary) << "tiny";
    }
    auto* bank = new VQVortaBank();
    bank->setPath(path.c_str());
    bank->open("001 Extras", nullptr, 0);
    ASSERT_EQ(bank->kind(), 4);

    int32_t size = 0;
    std::unique_ptr<uint8_t[]> fxp(bank->loadItem(1, &size));
    ASSERT_TRUE(fxp);
    // A ".fxp" file loses its first 60 bytes, so 10 of the 70 remain, starting at byte 60 of the
    // pattern. A ".fxb" file loses 160, which leaves 40 of 200, and a ".phr" file is kept whole.
    EXPECT_EQ(size, 10);
    EXPECT_EQ(0, std::memcmp(fxp.get(), pattern(70, 10).data() + 60, 10));
    std::unique_ptr<uint8_t[]> fxb(bank->loadItem(2, &size));
    ASSERT_TRUE(fxb);
    EXPECT_EQ(size, 40);
    std::unique_ptr<uint8_t[]> phr(bank->loadItem(3, &size));
    ASSERT_TRUE(phr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(phr.get()), static_cast<size_t>(size)), "phrase");
    EXPECT_EQ(bank->loadItem(4), nullptr) << "missing file";
    // Four bytes do not even fill the 60-byte header; the size left after it must not come out
    // negative.
    EXPECT_EQ(bank->loadItem(5), nullptr) << "nothing after the header";

    // The tuning table through the store: loaded on the idle path, kept when released.
    VQVortaContent store;
    ASSERT_TRUE(store.fileBank(1, bank));
    VQVortaItemPart* part = store.acquirePart(4, 1, 0, false);
    ASSERT_NE(part, nullptr);
    settle(store);
    ASSERT_NE(part->data(), nullptr);
    // The text becomes a table of an int32 count and 128 floats, 516 bytes, whatever number of
    // notes the file names.
    ASSERT_EQ(store.itemSize(part), 129 * 4);
    int32_t count;
    std::memcpy(&count, part->data(), 4);
    EXPECT_EQ(count, 128);
    for (int32_t note = 0; note < 128; ++note) {
        float value;
        std::memcpy(&value, part->data() + 4 * (note + 1), 4);
        // The file gives cents from note 0 and the table holds the deviation from equal
        // temperament in semitones: (6110 - 61 * 100) / 100 is 0.1, and -5 for note 0 is -0.05.
        // Notes the file leaves out stay at 0.
        const float expected = note == 61 ? 0.1f : (note == 0 ? -0.05f : 0.0f);
        EXPECT_NEAR(value, expected, 1e-5f) << note;
    }
    EXPECT_EQ(store.memoryTotal(), 0) << "external files are not counted";
}

// A user's tuning is written with a point; a host in a comma locale must read it alike.
TEST(BankStore, AnExternalTuningReadsAlikeInACommaLocale)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = externalBank(dir, "Tunings.bank", {{"Stretched", 3}});
    std::ofstream(path + "000 Stretched.tun") << "note 60=6000.5\nnote 61=6112.25\n";
    auto bank = std::make_unique<VQVortaBank>();
    bank->setPath(path.c_str());
    bank->open("001 Tunings", nullptr, 0);
    ASSERT_EQ(bank->kind(), 4);

    // Comes after the files are written and the bank is open, so the load below is the step that
    // runs under the comma locale. A parser that follows the locale would stop at the point and
    // read 6000 and 6112, giving 0 and 0.12.
    const CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale can be made here";
    int32_t size = 0;
    std::unique_ptr<uint8_t[]> table(bank->loadItem(0, &size));
    ASSERT_TRUE(table);
    ASSERT_EQ(size, 129 * 4);
    // Note n lies at 4 * (n + 1), behind the count, so this reads notes 60 and 61.
    float cents[2];
    std::memcpy(cents, table.get() + 4 * 61, sizeof cents);
    EXPECT_NEAR(cents[0], 0.005f, 1e-5f);
    EXPECT_NEAR(cents[1], 0.1225f, 1e-5f);
}

TEST(BankStore, BanksInTheContainerHaveNoExternalFiles)
{
    bankfile::BankPlan plan;
    plan.kind = 1;
    plan.items.push_back({"Prog", "", {}, {}, 1});
    auto store = storeWith({{"000 Patches", bankfile::write(plan)}});
    ASSERT_NE(store->getBank(0, 1), nullptr);
    // Starts at -1 to show that a failed load writes the size as well, and does not just leave it.
    int32_t size = -1;
    EXPECT_EQ(store->loadItem(1, 0, 0, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// ---- Dispose queue -----------------------------------------------------------------------

namespace {
// Counts its own destruction in an int it does not own, which must outlive it. The counters are
// therefore declared before the store.
struct Tracked {
    explicit Tracked(int* freed_) : freed(freed_) {}
    ~Tracked() { ++*freed; }
    int* freed;
};
} // namespace

TEST(DisposeQueue, TheFirstObjectIsFreedWhenTheSecondBecomesHead)
{
    int first = 0;
    int second = 0;
    {
        VQVortaContent store;
        // The first argument is an array and the second an object with a destructor; either may be
        // null.
        ASSERT_TRUE(store.disposeObject(nullptr, new Tracked(&first)));
        ASSERT_TRUE(store.disposeObject(new uint8_t[16], new Tracked(&second)));
        EXPECT_EQ(store.disposalsWaiting(), 2);
        for (int pass = 1; pass <= 11; ++pass) {
            store.updateMemory();
            ASSERT_EQ(first, 0) << "pass " << pass;
        }
        store.updateMemory(); // pass 12: the second becomes head
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 0);
        EXPECT_EQ(store.disposalsWaiting(), 1);
        // More passes than freed the first object, so it is not time that holds the second one
        // back. The queue's head is kept as long as nothing follows it.
        for (int pass = 0; pass < 20; ++pass)
            store.updateMemory();
        EXPECT_EQ(second, 0) << "the head stays until a later node replaces it";
    }
    EXPECT_EQ(second, 1) << "or the store goes";
}

TEST(DisposeQueue, AFullQueueRefusesAndTheCallerKeepsTheObject)
{
    int freed = 0; // outlives the store, whose destructor frees what is still queued
    VQVortaContent store;
    for (int32_t i = 0; i < VQVortaContent::DisposeCapacity; ++i)
        ASSERT_TRUE(store.disposeObject(nullptr, new Tracked(&freed)));
    // Lives on the stack, so a store that took it in spite of the full queue would later delete
    // something that did not come from new.
    Tracked kept(&freed);
    EXPECT_FALSE(store.disposeObject(nullptr, &kept));
    EXPECT_TRUE(store.dispose(nullptr, nullptr) == false);
    // Seven passes make room in a full queue, where the two objects above needed twelve for the
    // first to go.
    for (int pass = 0; pass < 7; ++pass)
        store.updateMemory();
    EXPECT_TRUE(store.dispose(new uint8_t[4], nullptr)) << "room again";
}

// ---- Zone search -------------------------------------------------------------------------

TEST(ZoneSearch, SortedAndRangeFormLists)
{
    VQVortaContent store;
    // Ordered by key and then velocity. Two zones share the key bound 127 and split at velocity
    // 63, so key 60 gives zone 1 at velocity 63 and zone 2 at 100.
    const std::vector<uint8_t> sorted = zoneList({
        {sortedWord(59, 127), 1},
        {sortedWord(127, 63), 2},
        {sortedWord(127, 127), 3},
    });
    // These zones need not be ordered or cover everything: all four bounds must hold, and a key or
    // velocity in a gap finds no zone. Key 40 at velocity 120 fails on the second zone's limit of
    // 100.
    const std::vector<uint8_t> ranged = zoneList(
        {
            {rangeWord(72, 127, 60, 0), 1},
            {rangeWord(59, 100, 36, 1), 2},
            {rangeWord(127, 127, 100, 100), 3},
        },
        true);
    struct Case {
        const std::vector<uint8_t>* list;
        int32_t key, velocity;
        int32_t zone; // -1: none
    };
    // The bounds themselves belong to a zone, as 59/127 and 60/63 show. Key -5 at velocity 300
    // answers as 0 and 127 would, instead of missing every zone.
    const Case cases[] = {
        {&sorted, 40, 1, 0},   {&sorted, 59, 127, 0},  {&sorted, 60, 50, 1},   {&sorted, 60, 63, 1},
        {&sorted, 60, 100, 2}, {&sorted, 127, 127, 2}, {&sorted, -5, 300, 0},  {&ranged, 60, 0, 0},
        {&ranged, 40, 50, 1},  {&ranged, 40, 120, -1}, {&ranged, 110, 110, 2}, {&ranged, 80, 10, -1},
        {&ranged, 20, 10, -1},
    };
    for (const Case& c : cases) {
        // The store has no banks at all: a list that is passed in is searched as it stands,
        // without looking up bank or item.
        const uint8_t* zone = store.findZone(0, 0, c.key, c.velocity, c.list->data());
        const int32_t index = zone ? static_cast<int32_t>((zone - c.list->data()) / 64) : -1;
        EXPECT_EQ(index, c.zone) << (c.list == &sorted ? "sorted" : "range") << " key " << c.key << " velocity "
                                 << c.velocity;
    }
    EXPECT_EQ(store.findZone(0, 0, 60, 60, nullptr), nullptr);
}

// ---- Mixing buffers ----------------------------------------------------------------------

TEST(MixBuffers, SizedForTwiceTheBlockAndClearedOnEveryPrepare)
{
    VQVortaContent store;
    EXPECT_EQ(store.mixBuffer(0), nullptr);
    store.prepare(512);
    EXPECT_EQ(store.mixBufferLength(), 1024);
    float* first = store.mixBuffer(0);
    ASSERT_NE(first, nullptr);
    for (int32_t b = 0; b < VQVortaContent::MixBufferCount; ++b)
        std::fill(store.mixBuffer(b), store.mixBuffer(b) + 1024, 1.0f);
    // Buffers and flags are dirtied first, so the zeros found after the second prepare come from
    // that call and not from the first allocation.
    store.bufferFlags()[9] = 1;
    store.furtherFlags()[63] = 1;
    store.prepare(512);
    EXPECT_EQ(store.mixBuffer(0), first) << "same size: kept";
    for (int32_t b = 0; b < VQVortaContent::MixBufferCount; ++b)
        for (int32_t i = 0; i < 1024; ++i)
            ASSERT_EQ(store.mixBuffer(b)[i], 0.0f);
    EXPECT_EQ(store.bufferFlags()[9], 0);
    EXPECT_EQ(store.furtherFlags()[63], 0);
    // A smaller block changes the length too, to 2 * 64, so code that mixes must read the length
    // again after a prepare.
    store.prepare(64);
    EXPECT_EQ(store.mixBufferLength(), 128);
    EXPECT_EQ(store.mixBuffer(10), nullptr);
    // The neutral values: a gain of 1 and no transposition.
    EXPECT_EQ(*store.sharedGain(), 1.0f);
    EXPECT_EQ(*store.sharedSemitoneOffset(), 0.0f);
}

// ---- Diagnostics -------------------------------------------------------------------------

namespace {
// Takes over the debug sink for its lifetime and gives the previous one back at the end. The sink
// holds a pointer to this object, so the restoring must not be left out.
class CapturedLines {
public:
    CapturedLines()
    {
        // The log writes directly on the recorded thread and queues lines from any other, so the
        // testing thread has to be recorded before the first line.
        vesk::recordUiThread();
        m_previous = platform::setDebugSink([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text += text;
        });
    }
    ~CapturedLines() { platform::setDebugSink(m_previous); }
    std::string take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Reading also empties the text, so each check sees only the lines since the one before.
        return std::exchange(m_text, {});
    }

private:
    std::mutex m_mutex;
    std::string m_text;
    platform::DebugSink m_previous;
};
} // namespace

TEST(VortaLog, LinesCarryThePrefixAndAreCut)
{
    CapturedLines lines;
    vortaLog("value %d", 5);
    EXPECT_EQ(lines.take(), "Vorta value 5\n");
    vortaLog("%s", std::string(400, 'x').c_str());
    // The limit of 255 characters applies to the formatted text alone; the prefix and the line end
    // come on top.
    EXPECT_EQ(lines.take(), "Vorta " + std::string(255, 'x') + "\n");

    std::thread other([] { vortaLog("from %s", "elsewhere"); });
    other.join();
    EXPECT_EQ(lines.take(), "") << "queued, not written on that thread";
    // The flush runs on the recorded thread, writes what other threads queued and answers the
    // number of lines.
    EXPECT_EQ(vortaLogFlush(), 1);
    EXPECT_EQ(lines.take(), "Vorta from elsewhere\n");
}

TEST(VortaLog, TheStoreReportsLoadsUnloadsAndMemory)
{
    CapturedLines lines;
    auto store = storeWith({{"012 Three", bankfile::write(threeItems(3))}});
    store->setDiagnostics(true);
    store->acquire(3, 12, 1, true);
    store->acquire(3, 12, 0, false);
    // The numbers are kind, bank and item, with an "e" for the alternative, followed by the bank's
    // and the item's name. The line is written at acquire, before anything is loaded.
    EXPECT_EQ(lines.take(), "Vorta load 3.12.1e 012 Three: Beta\nVorta load 3.12.0 012 Three: Alpha\n");
    settle(*store);
    // Only Alpha's 100 bytes count. Beta's alternative was acquired but stays out, since this bank
    // has no samples.
    EXPECT_EQ(lines.take(), "Vorta memory = 100\n") << "alternatives load only in banks with samples";
    store->release(3, 12, 1, true);
    // Like the load line, this marks the request: it appears at the release, with no idle pass in
    // between.
    EXPECT_EQ(lines.take(), "Vorta unload 3.12.1e 012 Three: Beta\n");
    store->acquire(3, 12, 7, false);
    EXPECT_EQ(lines.take(), "Vorta load 3.12.7 012 Three: \n") << "no such item: no item name";
    store->setDiagnostics(false);
    store->acquire(3, 12, 0, false);
    EXPECT_EQ(lines.take(), "");
}
