// Our VST 2 layer: the numbers hosts depend on, the chunk header reader and the host-side
// block objects the wrapper fills on the audio thread.
#include "platform/vst2/HostObjects.h"
#include "platform/vst2/Vst2Wrapper.h"
#include "platform/vst2/abi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

TEST(Vst2Abi, MagicAndOpcodesHaveTheHostsNumbers)
{
    // 'VstP' with the first character in the highest byte: "PtsV" in memory.
    AEffect effect{};
    effect.magic = vst2::kEffectMagic;
    // The check holds on little-endian machines, where V, in the highest byte, lies last.
    EXPECT_EQ(std::memcmp(&effect.magic, "PtsV", 4), 0);
    EXPECT_EQ(vst2::effGetChunk, 23);
    EXPECT_EQ(vst2::effProcessEvents, 25);
    EXPECT_EQ(vst2::effGetPlugCategory, 35);
    EXPECT_EQ(vst2::effVendorSpecific, 50);
    EXPECT_EQ(vst2::effCanDo, 51);
    EXPECT_EQ(vst2::effGetParameterProperties, 56);
    EXPECT_EQ(vst2::effGetVstVersion, 58);
    EXPECT_EQ(vst2::effGetNumMidiOutputChannels, 79);
    EXPECT_EQ(vst2::audioMasterGetTime, 7);
    EXPECT_EQ(vst2::audioMasterSizeWindow, 15);
    EXPECT_EQ(vst2::audioMasterGetProductString, 33);
    EXPECT_EQ(vst2::audioMasterVendorSpecific, 35);
    EXPECT_EQ(vst2::audioMasterEndEdit, 44);
    EXPECT_EQ(vst2::effFlagsIsSynth | vst2::effFlagsProgramChunks | vst2::effFlagsCanReplacing, 0x130);
    EXPECT_EQ(vst2::kVstTimeSigValid | vst2::kVstTempoValid | vst2::kVstPpqPosValid, 0x2600);
    EXPECT_EQ(vst2::kVstParameterSupportsDisplayCategory, 0x20);
}

struct ChunkCase {
    // One entry gives 8 bytes of header, which with a payload of 4 makes 12, too few for two
    // sizes.
    std::vector<int64_t> header; // the two sizes (or fewer bytes)
    int64_t payload;             // bytes after the header
    bool accepted;
    const char* what;
};

std::vector<char> chunkOf(const ChunkCase& c)
{
    std::vector<char> bytes;
    for (int64_t v : c.header) {
        const char* p = reinterpret_cast<const char*>(&v);
        bytes.insert(bytes.end(), p, p + 8);
    }
    bytes.resize(bytes.size() + static_cast<std::size_t>(c.payload), 'x');
    return bytes;
}

class ChunkHeaders : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkHeaders, AreReadOnlyWhenBothStatesFitTheBytes)
{
    const ChunkCase& c = GetParam();
    const std::vector<char> bytes = chunkOf(c);
    Vst2Wrapper::ChunkParts parts;
    ASSERT_EQ(Vst2Wrapper::splitChunk(bytes.data(), static_cast<int64>(bytes.size()), parts), c.accepted) << c.what;
    if (c.accepted) {
        // The parts point into the given bytes, with no copy: two sizes of 8 bytes, then the
        // component state, then the controller state right behind it. The buffer has to outlive
        // the parts.
        EXPECT_EQ(parts.component, bytes.data() + 16);
        EXPECT_EQ(parts.componentSize, c.header[0]);
        EXPECT_EQ(parts.controller, bytes.data() + 16 + c.header[0]);
        EXPECT_EQ(parts.controllerSize, c.header[1]);
    } else {
        EXPECT_EQ(parts.component, nullptr);
    }
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// With 16 bytes of payload, 10 + 6 just fits and 10 + 7 does not. Twice kMax would wrap to -2 in
// 64 bits, and 8 + (kMax - 4) to a negative number too, so a check on the sum alone would let them
// through; comparing each size with the bytes left, here 16 and then 8, catches both.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkHeaders,
    ::testing::Values(ChunkCase{{10, 6}, 16, true, "exact"}, ChunkCase{{10, 0}, 12, true, "trailing bytes"},
                      ChunkCase{{0, 0}, 0, true, "empty states"}, ChunkCase{{10, 7}, 16, false, "one byte short"},
                      ChunkCase{{17, 0}, 16, false, "component too long"}, ChunkCase{{-1, 0}, 16, false, "negative"},
                      ChunkCase{{0, -1}, 16, false, "negative controller"},
                      ChunkCase{{kMax, kMax}, 16, false, "sizes that overflow when added"},
                      ChunkCase{{8, kMax - 4}, 16, false, "controller beyond"}, ChunkCase{{4}, 4, false, "no header"}));

TEST(Vst2Chunk, NullDataIsRefused)
{
    Vst2Wrapper::ChunkParts parts;
    // The size is plausible, so the null pointer alone must cause the refusal.
    EXPECT_FALSE(Vst2Wrapper::splitChunk(nullptr, 100, parts));
}

TEST(Vst2HostObjects, QueuesKeepOffsetOrderAndTheNewestValueWhenFull)
{
    vst2::ParameterChanges changes(2);
    EXPECT_TRUE(changes.add(7, 0, 0.1));
    EXPECT_TRUE(changes.add(7, 5, 0.2));
    EXPECT_TRUE(changes.add(7, 5, 0.3)); // same offset: replaces
    EXPECT_TRUE(changes.add(9, 1, 0.4));
    // Ids 7 and 9 hold both queues, so a third id finds none.
    EXPECT_FALSE(changes.add(11, 1, 0.5)) << "every queue is taken";
    ASSERT_EQ(changes.getParameterCount(), 2);
    IParamValueQueue* q = changes.getParameterData(0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->getParameterId(), 7u);
    ASSERT_EQ(q->getPointCount(), 2);
    int32 offset = 0;
    ParamValue value = 0.0;
    ASSERT_EQ(q->getPoint(1, offset, value), kResultOk);
    EXPECT_EQ(offset, 5);
    EXPECT_DOUBLE_EQ(value, 0.3);
    EXPECT_EQ(q->getPoint(2, offset, value), kResultFalse);
    EXPECT_EQ(changes.getParameterData(2), nullptr);

    vst2::ParameterChanges one(1);
    // Offsets rise by one and ten points come too many. Each add still succeeds, the count stays
    // at kMaxPoints, and the last slot must hold the newest point, at offset kMaxPoints + 9.
    for (int32 i = 0; i < vst2::ParamValueQueue::kMaxPoints + 10; ++i)
        EXPECT_TRUE(one.add(3, i, i / 1000.0));
    IParamValueQueue* full = one.getParameterData(0);
    ASSERT_EQ(full->getPointCount(), vst2::ParamValueQueue::kMaxPoints);
    ASSERT_EQ(full->getPoint(vst2::ParamValueQueue::kMaxPoints - 1, offset, value), kResultOk);
    EXPECT_EQ(offset, vst2::ParamValueQueue::kMaxPoints + 9);
    one.clear();
    EXPECT_EQ(one.getParameterCount(), 0);
}

TEST(Vst2HostObjects, EventListRefusesEventsBeyondItsCapacity)
{
    vst2::EventList list(2);
    Event e{};
    e.sampleOffset = 4;
    EXPECT_EQ(list.addEvent(e), kResultOk);
    EXPECT_EQ(list.addEvent(e), kResultOk);
    // Unlike a full parameter queue, a full list reports the event it can't take, and the count
    // stays at 2.
    EXPECT_EQ(list.addEvent(e), kOutOfMemory);
    EXPECT_EQ(list.getEventCount(), 2);
    Event got{};
    EXPECT_EQ(list.getEvent(1, got), kResultOk);
    EXPECT_EQ(got.sampleOffset, 4);
    EXPECT_EQ(list.getEvent(2, got), kResultFalse);
    EXPECT_EQ(list.getEvent(-1, got), kResultFalse);
}

TEST(Vst2HostObjects, MemoryStreamsReadShortAtTheEndAndViewsRefuseWrites)
{
    vst2::MemoryStream stream;
    char text[] = "abcdef";
    int32 n = 0;
    EXPECT_EQ(stream.write(text, 6, &n), kResultOk);
    EXPECT_EQ(n, 6);
    int64 position = 0;
    // Writing left the position at the end, so a read needs this seek first: 6 - 2 gives 4, and
    // asking for 8 bytes there yields the last two with kResultOk.
    EXPECT_EQ(stream.seek(-2, IBStream::kIBSeekEnd, &position), kResultOk);
    EXPECT_EQ(position, 4);
    // Zeroed so that the two bytes read are followed by a terminator for the string comparison.
    char back[8] = {};
    EXPECT_EQ(stream.read(back, 8, &n), kResultOk);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(back, "ef");
    EXPECT_EQ(stream.seek(-1, IBStream::kIBSeekSet, nullptr), kResultFalse);

    vst2::MemoryStream view(text, 3);
    // n still holds 2 here, so the 0 below shows that a refused write sets the count.
    EXPECT_EQ(view.write(text, 1, &n), kResultFalse);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(view.read(back, 8, &n), kResultOk);
    EXPECT_EQ(n, 3);
    // A null buffer makes the stated size of 10 count for nothing, and reading gives 0 bytes, not
    // an error.
    vst2::MemoryStream empty(nullptr, 10);
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.read(back, 8, &n), kResultOk);
    EXPECT_EQ(n, 0);
}

} // namespace
