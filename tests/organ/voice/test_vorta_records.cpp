// The engine's small records: item reference words, a fresh voice's operators and the
// release queue.
#include "organ/voice/VQVorta.h"

#include <gtest/gtest.h>

namespace {

TEST(VortaItemRef, WordsCarryItemBankAndAlternative)
{
    // The word packs the item from bit 0, the bank from bit 8 and the alternative from bit 16,
    // here 0x010703.
    const int32_t ref = 3 | (7 << 8) | (1 << 16);
    EXPECT_EQ(vorta::itemOf(ref), 3);
    EXPECT_EQ(vorta::bankOf(ref), 7);
    EXPECT_EQ(vorta::alternativeOf(ref), 1);
    EXPECT_TRUE(vorta::namesItem(ref));
    EXPECT_FALSE(vorta::namesItem(vorta::kNoItemRef));
    // A bank of 128 is enough for the word to name no item, even with a plain item number of 5.
    EXPECT_FALSE(vorta::namesItem(5 | (128 << 8)));
}

TEST(VQVortaVoice, UnusedOperatorsReadAndWriteTheVoicesSilentValue)
{
    VQVortaVoice voice;
    for (const ModOperator& op : voice.modOperators) {
        // Compared by address: an operator nobody has set still points at valid memory inside its
        // own voice.
        EXPECT_EQ(op.input, &voice.modDummy);
        EXPECT_EQ(op.via, &voice.modDummy);
        EXPECT_EQ(op.target, &voice.modDummy);
        EXPECT_EQ(op.code, 0);
        EXPECT_EQ(op.output, 0.0f);
    }
    // Running one leaves the dummy where it was: 0 x anything.
    Vesk::Z6::Random15 random(1u);
    voice.modOperators[0].run(random);
    EXPECT_EQ(voice.modDummy, 0.0f);
}

TEST(VortaReleaseQueue, CodesComeOutInOrderAndAFullRingRefuses)
{
    auto queue = std::make_unique<VortaReleaseQueue>();
    int32_t code = 0;
    EXPECT_FALSE(queue->front(code));
    // All kCapacity pushes must succeed, so no slot is held back to tell full from empty.
    for (uint32_t i = 0; i < VortaReleaseQueue::kCapacity; ++i)
        ASSERT_TRUE(queue->push(static_cast<int32_t>(i)));
    // The refused code must not overwrite a waiting one; the loop below still reads 0 first.
    EXPECT_FALSE(queue->push(-1)) << "full";
    for (uint32_t i = 0; i < VortaReleaseQueue::kCapacity; ++i) {
        ASSERT_TRUE(queue->front(code));
        EXPECT_EQ(code, static_cast<int32_t>(i));
        queue->pop();
    }
    EXPECT_TRUE(queue->empty());
    // Popping frees the slots for reuse once the ring has been filled.
    EXPECT_TRUE(queue->push(9));
}

} // namespace
