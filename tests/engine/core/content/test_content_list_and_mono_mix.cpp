// The content list that players keep replaced samples in, the mono mix the analyses work
// on, the block copy of data blocks, and the patch's part lookup by module.
#include "engine/core/base/BlockCopy.h"
#include "engine/core/content/ContentList.h"
#include "engine/core/content/audio/MonoMix.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/Z6ContentItem.h"

#include "engine/core/AudioFileFixtures.h"
#include "engine/core/PatchTestParts.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vesk::Z6;

namespace {

int g_deleted = 0;

class CountedItem : public Z6ContentItem {
public:
    CountedItem() : Z6ContentItem("x.wav", nullptr, 0, nullptr) {}
    ~CountedItem() override { ++g_deleted; }
};

} // namespace

TEST(ContentList, ClearGivesEveryItemBackOnce)
{
    g_deleted = 0;
    auto* only = new CountedItem;
    auto* shared = new CountedItem;
    shared->referenceCount = 2; // a voice elsewhere still holds it
    {
        ContentList list;
        list.append(only);
        list.append(nullptr);
        list.append(shared);
        EXPECT_EQ(list.size(), 2);
        list.clear();
        EXPECT_EQ(g_deleted, 1);
        EXPECT_EQ(shared->referenceCount, 1);
        EXPECT_EQ(list.size(), 0);
        // Usable again after a clear; its destructor gives the rest back.
        list.append(shared);
    }
    EXPECT_EQ(g_deleted, 2);
}

TEST(MonoMix, SumsTheChannelsOfEveryDataCode)
{
    using namespace fixtures;
    // Two frames of stereo in each layout: (0.5, 0.25) and (-1, 0.5).
    const Bytes i16 = pcm16({16384, 8192, -32768, 16384});
    const Bytes i24 = pcm24({4194304, 2097152, -8388608, 4194304});
    const Bytes f32 = float32({0.5f, 0.25f, -1.0f, 0.5f});
    for (const auto& [code, bytes] : {std::pair{16, i16}, std::pair{24, i24}, std::pair{32, f32}}) {
        auto mono = mixToMono(bytes.data(), code, 2, 2, static_cast<int64_t>(bytes.size()));
        ASSERT_NE(mono, nullptr);
        EXPECT_FLOAT_EQ(mono[0], 0.75f) << code;
        EXPECT_FLOAT_EQ(mono[1], -0.5f) << code;
    }
}

TEST(MonoMix, ReadsNoFurtherThanTheDataHolds)
{
    const std::vector<float> data = {1.0f, 1.0f, 1.0f};
    // The sample claims four stereo frames but holds one and a half.
    auto mono = mixToMono(data.data(), 32, 2, 4, static_cast<int64_t>(data.size() * sizeof(float)));
    ASSERT_NE(mono, nullptr);
    EXPECT_FLOAT_EQ(mono[0], 2.0f);
    for (int f = 1; f < 4; ++f)
        EXPECT_EQ(mono[f], 0.0f);
    EXPECT_EQ(mixToMono(data.data(), 32, 0, 4, 12), nullptr);
    EXPECT_EQ(mixToMono(nullptr, 32, 2, 4, 12), nullptr);
}

TEST(MonoMix, AMonoFloatSampleIsItsOwnMix)
{
    auto* bytes = new uint8_t[12];
    const float values[3] = {0.1f, 0.2f, 0.3f};
    std::memcpy(bytes, values, 12);
    Sample mono("m.wav", bytes, 12, nullptr);
    mono.channels = 1;
    mono.frames = 3;
    mono.dataCode = 32;
    std::unique_ptr<float[]> owned;
    EXPECT_EQ(monoSignal(mono, owned), reinterpret_cast<const float*>(bytes));
    EXPECT_EQ(owned, nullptr);

    mono.dataCode = 16; // the same bytes read as six 16-bit samples: a mix is made
    mono.channels = 2;
    EXPECT_NE(monoSignal(mono, owned), nullptr);
    EXPECT_NE(owned, nullptr);
}

TEST(BlockCopy, TheTargetGetsAFreshCopyAndTheOldBlockGoes)
{
    uint8_t* target = nullptr;
    const char first[] = "curve";
    assignBlockCopy(target, first, 6, target);
    ASSERT_NE(target, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(target), "curve");
    EXPECT_NE(static_cast<void*>(target), static_cast<const void*>(first));
    assignBlockCopy(target, "xy", 3, target); // the old copy is freed (ASan checks)
    EXPECT_STREQ(reinterpret_cast<char*>(target), "xy");
    assignBlockCopy(target, "ignored", 0, target);
    EXPECT_EQ(target, nullptr);
}

TEST(PatchParts, IndexOfModuleFindsThePartOfAModule)
{
    using namespace patchtest;
    Rig rig;
    Z6Patch* patch = rig.load(patchText(part("TestGain", "a") + part("TestConst", "b")));
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->indexOfModule(patch->getPartModule(1)), 1);
    EXPECT_EQ(patch->indexOfModule(patch->getPartModule(0)), 0);
    EXPECT_EQ(patch->indexOfModule(patch), -1);
    EXPECT_EQ(patch->indexOfModule(nullptr), -1);
}
