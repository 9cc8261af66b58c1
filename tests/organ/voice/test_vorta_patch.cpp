// Patch records: a whole program applied to the engine, the patch cleared, and records
// that are cut short, malformed or announce more than they hold.
#include "organ/voice/VQVorta.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/VortaGlobalIds.h"

#include "tests/support/organ/VortaDoubles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using doubles::FakeContent;
namespace DrawbarId = vorta::DrawbarId;
namespace Global = vorta::Global;
namespace PartId = vorta::PartId;

// The 256 globals begin at byte 544 and take 4 bytes each: 544 + 1024 = 1568.
constexpr int32_t kPartsAt = 1568;
// A part is 32 bytes of name and 256 floats: 32 + 1024 = 1056.
constexpr int32_t kPartRecord = 1056;

// A record: magic, version, part count, aux flags, texts, globals (all 0.25 but the ones
// given), parts (all 0.5, part type 1), then the tail bytes.
struct Record {
    std::vector<uint8_t> bytes;

    // Builds everything up to the end of the last part and no tail; a test appends the end mark
    // and what follows it. Version sits at byte 4, the part count at 20 and the program's name at
    // 32. The other bytes stay 0.
    explicit Record(int32_t parts, int32_t version = 210000000, const char* magic = "StSS")
    {
        bytes.assign(kPartsAt + parts * kPartRecord, 0);
        std::memcpy(bytes.data(), magic, 4);
        put(4, version);
        put(20, parts);
        std::memcpy(bytes.data() + 32, "Program", 7);
        for (int32_t id = 0; id < 256; ++id)
            putFloat(544 + 4 * id, 0.25f);
        for (int32_t p = 0; p < parts; ++p) {
            std::snprintf(reinterpret_cast<char*>(bytes.data() + kPartsAt + p * kPartRecord), 32, "Part %d", p + 1);
            for (int32_t id = 0; id < 256; ++id)
                putFloat(kPartsAt + p * kPartRecord + 32 + 4 * id, id == PartId::PartType ? 0.1f : 0.5f);
        }
    }
    // Grows the record when the integer lies past its end, which is what appendInt relies on.
    // Called inside the record, it overwrites in place.
    void put(size_t at, int32_t v)
    {
        if (bytes.size() < at + 4)
            bytes.resize(at + 4);
        std::memcpy(bytes.data() + at, &v, 4);
    }
    // Does not grow the record, so the offset must lie inside the bytes the constructor laid out.
    void putFloat(size_t at, float v) { std::memcpy(bytes.data() + at, &v, 4); }
    void global(int32_t id, float v) { putFloat(544 + 4 * static_cast<size_t>(id), v); }
    void append(const std::vector<uint8_t>& more)
    {
        // The old end has to be taken before the resize, as it is where the new bytes go.
        const size_t at = bytes.size();
        bytes.resize(at + more.size());
        if (!more.empty())
            std::memcpy(bytes.data() + at, more.data(), more.size());
    }
    void appendInt(int32_t v)
    {
        const size_t at = bytes.size();
        put(at, v);
    }
    const uint8_t* data() const { return bytes.data(); }
    int32_t size() const { return static_cast<int32_t>(bytes.size()); }
};

// The engine is given the store's address, so the store is declared first: members are destroyed
// in reverse order and the engine goes before what it points to.
class Patch : public ::testing::Test {
protected:
    FakeContent store;
    VQVorta e{&store};
};

TEST_F(Patch, NoRecordClearsThePatch)
{
    e.setName(0, "Old");
    // The slot takes over this heap block. The test must not delete it, since clearing the patch
    // hands it to the store for disposal.
    e.snapshotSlots[3] = new uint8_t[8]();
    e.snapshotLengths[3] = 8;
    EXPECT_TRUE(e.loadPatch(nullptr, 0));
    EXPECT_EQ(e.partCount, 0);
    EXPECT_EQ(e.hasParts, 0);
    EXPECT_STREQ(e.programName, "");
    EXPECT_EQ(e.snapshotSlots[3], nullptr);
    EXPECT_EQ(store.disposedCount, 1) << "the snapshot goes to the dispose queue";
    EXPECT_EQ(e.part(1)->params[PartId::ContentItem], 1.0f);
}

TEST_F(Patch, ARecordOfOnePartWithEndMarkZero)
{
    Record r(1);
    // These values differ from what the load leaves behind, so a load that merely copied the
    // percussion gain or the controller mode would fail below.
    r.global(Global::PercussionGain, 0.9f);
    r.global(Global::PhraseGateLength, 0.9f);
    r.global(Global::ControllerMode, 0.0f);
    r.appendInt(0);
    ASSERT_TRUE(e.loadPatch(r.data(), r.size()));
    EXPECT_EQ(e.partCount, 1);
    EXPECT_STREQ(e.programName, "Program");
    EXPECT_EQ(e.part(1)->partType, vorta::PartType::Drawbar);
    char name[32];
    e.getName(1, name, sizeof name);
    EXPECT_STREQ(name, "Part 1");
    // The record holds one part. Parts 2, 30 and 64 stand for the rest, the last part included,
    // and must end up muted instead of keeping earlier settings.
    for (int32_t p : {2, 30, 64}) {
        EXPECT_EQ(e.part(p)->params[PartId::Muted], 1.0f) << p;
        EXPECT_EQ(e.part(p)->params[PartId::ContentBank], 1.0f) << p;
    }
    // The record holds 0.25 for these globals, so 0, 0 and 1 come from the load itself.
    EXPECT_EQ(e.globals[Global::PatchEnd149], 0.0f);
    EXPECT_EQ(e.globals[Global::PatchEnd150], 0.0f);
    EXPECT_EQ(e.globals[Global::PatchEnd151], 1.0f);
    EXPECT_EQ(e.globals[Global::PhraseStored30], 1.0f);
    EXPECT_EQ(e.globals[Global::PercussionGain], 0.5f) << "a load resets the percussion gain";
    // Also set by the load: the record says 0.25.
    EXPECT_EQ(e.globals[Global::FineTuneTrim], 0.5f);
    EXPECT_EQ(e.globals[Global::PhraseGateLength], 0.9f) << "version 210000000 is not an old record";
    EXPECT_EQ(e.controllerMode, 5) << "mode 0 becomes 5";

    // An old record's phrase gate length is taken as 0.5.
    Record old(1, 200000000);
    old.global(Global::PhraseGateLength, 0.9f);
    old.appendInt(0);
    ASSERT_TRUE(e.loadPatch(old.data(), old.size()));
    // The engine still held 0.9 from the first load, and this record says 0.9 too, so 0.5 can come
    // from the version rule alone.
    EXPECT_EQ(e.globals[Global::PhraseGateLength], 0.5f);
}

TEST_F(Patch, AHeaderInFrontLoadsTheSameAndOutOfRangeGlobalsAreSkipped)
{
    Record r(1);
    r.global(Global::MasterPan, 1.5f);
    r.appendInt(0);
    // 60 filler bytes stand before the magic, so the loader has to find the record's start and
    // count its offsets from there.
    std::vector<uint8_t> withHeader(60 + r.bytes.size(), 0xEE);
    std::memcpy(withHeader.data() + 60, r.bytes.data(), r.bytes.size());
    // Read before the load, because a skipped global keeps the value the engine already had.
    const float pan = e.globals[Global::MasterPan];
    ASSERT_TRUE(e.loadPatch(withHeader.data(), static_cast<int32_t>(withHeader.size())));
    EXPECT_STREQ(e.programName, "Program");
    EXPECT_EQ(e.globals[Global::MasterPan], pan) << "1.5 is not applied";
}

TEST_F(Patch, EndMarkTwoBringsTheControllerMapAndSnapshots)
{
    Record r(1);
    r.appendInt(2);
    std::vector<uint8_t> map(256);
    for (int32_t c = 0; c < 128; ++c) {
        // A map entry holds the part number in its high byte and the parameter id in its low one;
        // controller 20 drives the first drawbar of part 1. -1 means no target.
        const int16_t code = c == 20 ? static_cast<int16_t>((1 << 8) + DrawbarId::Drawbar1) : static_cast<int16_t>(-1);
        std::memcpy(map.data() + 2 * c, &code, 2);
    }
    r.append(map);
    // The count is stored as the index of the last slot, so 1 announces two slots.
    r.appendInt(1); // slots 0 and 1
    r.appendInt(0); // slot 0 empty
    // A block starts with its own length, counted with the length field itself, so 60 covers the
    // whole block. A length of 0, as for slot 0, leaves the slot empty.
    std::vector<uint8_t> block(60, 0);
    const int32_t length = 60, flags = 1;
    std::memcpy(block.data(), &length, 4);
    std::memcpy(block.data() + 40, &flags, 4);
    r.append(block); // too short for its knob values: recalled, nothing read past it
    ASSERT_TRUE(e.loadPatch(r.data(), r.size()));
    EXPECT_EQ(e.ccMap[20], (1 << 8) + DrawbarId::Drawbar1);
    // The record's map has -1 for controller 95, so this entry is set after the map is read.
    EXPECT_EQ(e.ccMap[95], Global::MasterGain) << "controller 95 always ends as the master gain";
    EXPECT_EQ(e.lastSnapshot, 1);
    ASSERT_NE(e.snapshotSlots[1], nullptr);
    EXPECT_EQ(e.snapshotLengths[1], 60);
    EXPECT_EQ(e.snapshotSlots[0], nullptr);
}

TEST_F(Patch, MalformedRecordsAreRefusedOrReadOnlyWithinTheirLength)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // The header, the globals and the announced parts must be complete, or the load is
        // refused. Faults in the tail after the parts do not refuse it: the program is loaded as
        // far as the record goes.
        bool accepted;
    };
    std::vector<Case> cases;
    cases.push_back({"no magic", Record(1, 210000000, "ABCD").bytes, false});
    cases.push_back({"version too new", Record(1, 220000000).bytes, false});
    {
        Record r(2);
        // Leaves 10 of the second part's 1056 bytes, while the header still announces two.
        r.bytes.resize(kPartsAt + kPartRecord + 10); // the second part cut short
        cases.push_back({"parts cut short", r.bytes, false});
    }
    {
        Record r(0);
        // Changes the count alone and adds no part bytes. 65 is one more than the last part, 64.
        r.put(20, 65);
        cases.push_back({"part count 65", r.bytes, false});
    }
    {
        Record r(0);
        r.put(20, -1);
        cases.push_back({"negative part count", r.bytes, false});
    }
    {
        Record r(0);
        // 100 bytes still hold the magic, version and part count, but end before the globals at
        // 544.
        r.bytes.resize(100);
        cases.push_back({"header only", r.bytes, false});
    }
    cases.push_back({"tiny", {'S', 't', 'S'}, false});
    {
        Record r(1);
        // The flag at byte 24 announces one more part after the ordinary ones, and the record ends
        // where it would begin.
        r.bytes[24] = 1; // an aux part that is not there
        cases.push_back({"missing aux part", r.bytes, false});
    }
    {
        Record r(1); // no end mark at all: treated as 0
        cases.push_back({"no end mark", r.bytes, true});
    }
    {
        Record r(1);
        r.appendInt(2);
        // The map needs 256 bytes and gets 100.
        r.bytes.resize(r.bytes.size() + 100); // the controller map cut short
        cases.push_back({"map cut short", r.bytes, true});
    }
    {
        Record r(1);
        r.appendInt(2);
        r.append(std::vector<uint8_t>(256, 0xFF));
        r.appendInt(1000);    // announces 1001 blocks
        r.appendInt(1 << 30); // the first is longer than the record
        cases.push_back({"huge snapshot block", r.bytes, true});
    }
    {
        Record r(1);
        r.appendInt(7);
        cases.push_back({"unknown end mark", r.bytes, true});
    }
    for (const Case& c : cases) {
        // A new engine for each case, so one case's program cannot hide what another one failed to
        // load. They share the fixture's store.
        VQVorta engine(&store);
        // Exactly the record's bytes on the heap, so that a read past its end is caught.
        auto* exact = new uint8_t[c.bytes.size()];
        std::memcpy(exact, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(engine.loadPatch(exact, static_cast<int32_t>(c.bytes.size())), c.accepted) << c.what;
        // The engine is destroyed after this delete, so it must not keep pointers into the record
        // it loaded.
        delete[] exact;
    }
}

TEST_F(Patch, SnapshotsCopiedAheadAreTakenOverWithoutCopying)
{
    Record r(1);
    r.appendInt(2);
    r.append(std::vector<uint8_t>(256, 0xFF));
    // A last slot index of 0 announces a single block.
    r.appendInt(0);
    std::vector<uint8_t> block(48, 0);
    const int32_t length = 48;
    std::memcpy(block.data(), &length, 4);
    r.append(block);
    VQVorta::PatchSnapshots copies;
    // The copying needs no engine, so it can be done before the load, and the blocks are then
    // passed in.
    ASSERT_TRUE(VQVorta::copyPatchSnapshots(r.data(), r.size(), copies));
    // Kept here because the load clears the entry in copies.
    uint8_t* copy = copies.blocks[0];
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(e.loadPatch(r.data(), r.size(), &copies));
    // The same address shows that the slot took the block itself. The entry left in copies must
    // become null, or two owners would hold one block.
    EXPECT_EQ(e.snapshotSlots[0], copy);
    EXPECT_EQ(copies.blocks[0], nullptr);
}

} // namespace
