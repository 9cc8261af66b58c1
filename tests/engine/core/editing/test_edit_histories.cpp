// Undo and randomize histories and the edit-state store.
#include "engine/core/editing/EditStateBuffer.h"
#include "engine/core/editing/RandomizeHistory.h"
#include "engine/core/editing/UndoHistory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace edit_histories_unit {

using namespace Vesk::Z6;

namespace {

// Time in seconds for histories built on testClock. A test moves it by hand, so the merge window
// can be checked without waiting.
double g_now = 1000.0;
double testClock() { return g_now; }

using State = std::array<uint8_t, 16>;

State state(uint8_t v)
{
    State s{};
    s.fill(v);
    return s;
}

// A pattern owner following the calling protocol: the initial state once, then every edit.
struct Owner {
    // Each slot holds one whole State of 16 bytes.
    UndoHistory history{static_cast<int32_t>(sizeof(State)), testClock};
    State pattern = state(0);
    // Clearing the history does not reset this flag, so an edit made after a clear pushes no
    // initial state.
    bool initialRecorded = false;

    // The unedited pattern must be pushed before it is overwritten, or the first edit would have
    // nothing to go back to. After that the history receives the state that follows each edit.
    void edit(uint8_t value, int32_t gesture)
    {
        if (!initialRecorded) {
            history.push(pattern.data(), UndoHistory::kInitialGesture, 0, true);
            initialRecorded = true;
        }
        pattern = state(value);
        history.push(pattern.data(), gesture, 0, false);
    }
    // The restored state is written straight into pattern, which then serves as the live state for
    // the next edit.
    bool undo() { return history.canUndo() && history.undo(pattern.data()); }
    bool redo() { return history.canRedo() && history.redo(pattern.data()); }
};

// Row three shows where the window starts. The edit at 0 s opens an entry, the one at 1 s merges
// into it, and the one at 2 s opens another although it is just 1 s after its predecessor, so time
// counts from the opening of the entry. Exactly 2 s is already outside, as row four shows.
TEST(UndoHistoryTest, EditsMergeByGestureAndByTheTwoSecondWindow)
{
    const struct {
        const char* what;
        int32_t gestures[3];
        double times[3];
        int32_t entries; // made by the three edits
    } rows[] = {
        {"three edits of one gesture", {1, 1, 1}, {0.0, 1.0, 5.0}, 1},
        {"three gestures in one second", {1, 2, 3}, {0.0, 0.0, 0.0}, 1},
        {"three gestures 1 s apart", {1, 2, 3}, {0.0, 1.0, 2.0}, 2},
        {"three gestures 2 s apart", {1, 2, 3}, {0.0, 2.0, 4.0}, 3},
    };
    for (const auto& row : rows) {
        Owner o;
        for (int i = 0; i < 3; ++i) {
            g_now = 1000.0 + row.times[i];
            o.edit(static_cast<uint8_t>(i + 1), row.gestures[i]);
        }
        // One is taken off for the initial state, which stays an entry of its own even when the
        // first edit comes at the same instant.
        EXPECT_EQ(o.history.count() - 1, row.entries) << row.what;
        // The newest entry lies one slot behind the write index in the ring of 30. Adding 29
        // instead of subtracting 1 keeps the index from going negative: a write index of 0 gives
        // slot 29.
        EXPECT_TRUE(std::memcmp(o.history.slot((o.history.writeIndex() + 29) % 30), state(3).data(), 16) == 0)
            << row.what << ": the newest entry holds the last edit";
    }
}

TEST(UndoHistoryTest, FirstEditMakesOneUndoStepBackToTheInitialState)
{
    g_now = 2000.0;
    Owner o;
    EXPECT_FALSE(o.history.canUndo());
    o.edit(7, 1);
    EXPECT_TRUE(o.history.canUndo());
    EXPECT_TRUE(o.undo());
    EXPECT_EQ(o.pattern, state(0));
    EXPECT_FALSE(o.history.canUndo());
    EXPECT_TRUE(o.redo());
    EXPECT_EQ(o.pattern, state(7));
}

// The second edit has a new gesture and comes 10 s later, so neither merge rule can explain the
// unchanged count. The equal bytes alone keep it out.
TEST(UndoHistoryTest, AnEditThatChangesNothingRecordsNothing)
{
    g_now = 3000.0;
    Owner o;
    o.edit(7, 1);
    const int32_t count = o.history.count();
    g_now += 10.0;
    o.edit(7, 2);
    EXPECT_EQ(o.history.count(), count);
}

// The ring holds 0, 1, 2, 3 before the undo and 0, 1, 2, 2, 9 after the new edit, so two undo
// steps in a row give state 2.
TEST(UndoHistoryTest, AnEditAfterUndoEndsRedoAndFollowsTheRestoredState)
{
    g_now = 4000.0;
    Owner o;
    o.edit(1, 1);
    g_now += 2;
    o.edit(2, 2);
    g_now += 2;
    o.edit(3, 3);
    ASSERT_TRUE(o.undo());
    EXPECT_EQ(o.pattern, state(2));
    g_now += 2;
    o.edit(9, 4);
    EXPECT_FALSE(o.history.canRedo());
    ASSERT_TRUE(o.undo());
    EXPECT_EQ(o.pattern, state(2)) << "the restored state precedes the edit";
    // It took the place of the undone state 3, and the ring still holds state 2 before it.
    ASSERT_TRUE(o.undo());
    EXPECT_EQ(o.pattern, state(2));
    ASSERT_TRUE(o.undo());
    EXPECT_EQ(o.pattern, state(1));
}

// Once redo has reached the newest entry, the next edit adds no second copy of the restored state:
// the ring is 0, 1, 2, 3 and two undos give 2, then 1.
TEST(UndoHistoryTest, UndoThenRedoToTheNewestThenEditRecordsAsUsual)
{
    g_now = 5000.0;
    Owner o;
    o.edit(1, 1);
    g_now += 2;
    o.edit(2, 2);
    ASSERT_TRUE(o.undo());
    ASSERT_TRUE(o.redo());
    EXPECT_EQ(o.pattern, state(2));
    g_now += 2;
    o.edit(3, 3);
    ASSERT_TRUE(o.undo());
    EXPECT_EQ(o.pattern, state(2));
    ASSERT_TRUE(o.undo());
    EXPECT_EQ(o.pattern, state(1));
}

// The owner still counts its initial state as recorded, so the edit after the clear is the sole
// entry and has nothing before it to undo to.
TEST(UndoHistoryTest, ClearForgetsEverythingBefore)
{
    g_now = 6000.0;
    Owner o;
    o.edit(1, 1);
    g_now += 2;
    o.edit(2, 2);
    ASSERT_TRUE(o.undo());
    o.history.clear();
    EXPECT_FALSE(o.history.canUndo());
    EXPECT_FALSE(o.history.canRedo());
    g_now += 2;
    o.edit(5, 3);
    EXPECT_EQ(o.history.count(), 1);
    EXPECT_FALSE(o.history.canRedo());
    EXPECT_FALSE(o.history.canUndo());
}

TEST(UndoHistoryTest, ThirtyOneEntriesKeepTheNewestThirty)
{
    g_now = 7000.0;
    Owner o;
    for (int i = 1; i <= 30; ++i) { // with the initial state: 31 entries
        // Steps of 2 s keep neighbouring edits from merging.
        g_now += 2;
        o.edit(static_cast<uint8_t>(i), i);
    }
    EXPECT_EQ(o.history.count(), 30);
    int undos = 0;
    // Ends when canUndo turns false at the oldest entry. Thirty entries allow 29 steps.
    while (o.undo())
        ++undos;
    EXPECT_EQ(undos, 29);
    EXPECT_EQ(o.pattern, state(1)) << "the initial state was overwritten; the oldest held is edit 1";
}

TEST(UndoHistoryTest, NullStateIsIgnoredAndUndoPastTheEndsChangesNothing)
{
    UndoHistory h(4, testClock);
    h.push(nullptr, 1, 0, false);
    EXPECT_EQ(h.count(), 0);
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_FALSE(h.undo(out));
    EXPECT_FALSE(h.redo(out));
    EXPECT_EQ(out[0], 9);
}

// Snapshots 1, 2, 3, 4 are stepped back to 2. Pushing 5 there discards 3 and 4 and leaves 1, 2, 5,
// hence two steps back and none forward.
TEST(RandomizeHistoryTest, SeriesStepsBackAndForwardAndANewVariationDropsTheForwardSteps)
{
    RandomizeHistory h(30, 4);
    uint8_t out[4] = {};
    EXPECT_FALSE(h.back(out)) << "no series yet";

    const uint8_t live[4] = {1, 1, 1, 1};
    h.restart(live);
    h.push(live);
    EXPECT_EQ(h.backCount(), 0);
    for (uint8_t v = 2; v <= 4; ++v) {
        const uint8_t variation[4] = {v, v, v, v};
        h.push(variation);
    }
    EXPECT_EQ(h.backCount(), 3);
    ASSERT_TRUE(h.back(out));
    ASSERT_TRUE(h.back(out));
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(h.forwardCount(), 2);
    EXPECT_EQ(h.firstSnapshot()[0], 1) << "every variation starts from the first snapshot";

    const uint8_t next[4] = {5, 5, 5, 5};
    h.push(next);
    EXPECT_EQ(h.forwardCount(), 0);
    EXPECT_EQ(h.backCount(), 2);
    ASSERT_TRUE(h.back(out));
    EXPECT_EQ(out[0], 2);
    ASSERT_TRUE(h.forward(out));
    EXPECT_EQ(out[0], 5);
}

TEST(RandomizeHistoryTest, RingWrapsAtItsCapacity)
{
    RandomizeHistory h(10, 1);
    // Values 0 to 14 go into ten slots, so 0 to 4 are overwritten and 5 to 14 remain.
    for (uint8_t v = 0; v < 15; ++v)
        h.push(&v);
    EXPECT_EQ(h.backCount(), 9) << "ten snapshots held: nine steps back";
    uint8_t out = 0;
    int steps = 0;
    while (h.backCount() > 0 && h.back(&out))
        ++steps;
    EXPECT_EQ(steps, 9);
    EXPECT_EQ(out, 5) << "the oldest held; stepping on would have wrapped to the newest";
}

// A block is a four-byte length followed by the data, so the first data byte is at offset 4. An
// empty block is valid and takes just those four bytes, while a negative length or a null pointer
// with a positive length is refused.
TEST(EditStateBufferTest, StoresLengthPrefixedBlocksAndReplacesById)
{
    EditStateBuffer b;
    const uint8_t one[3] = {1, 2, 3};
    const uint8_t two[2] = {4, 5};
    b.store(7, one, 3);
    b.store(7, two, 2);
    const uint8_t* block = b.block(7);
    ASSERT_NE(block, nullptr);
    int32_t length = 0;
    std::memcpy(&length, block, 4);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(block[4], 4);
    EXPECT_EQ(b.blocks().size(), 1u);

    b.store(8, nullptr, 0);
    ASSERT_NE(b.block(8), nullptr);
    EXPECT_EQ(b.blocks().at(8).size(), 4u);
    std::memcpy(&length, b.block(8), 4);
    EXPECT_EQ(length, 0);

    b.store(7, two, -1);
    b.store(7, nullptr, 5);
    std::memcpy(&length, b.block(7), 4);
    EXPECT_EQ(length, 2) << "a bad block keeps the old one";
    EXPECT_EQ(b.block(9), nullptr);
}

} // namespace

} // namespace edit_histories_unit
