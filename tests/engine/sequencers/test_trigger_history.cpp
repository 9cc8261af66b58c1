// The step engines' guard against a second trigger of one note.
#include "engine/sequencers/common/TriggerHistory.h"

#include <gtest/gtest.h>

namespace trigger_history_unit {

using namespace Vesk::Z6;

namespace {

TEST(TriggerHistoryTest, SameKeyAndNoteWithinFiftyMillisecondsIsADoubleTrigger)
{
    const struct {
        float firstOffset, blockGap, secondOffset; // seconds
        int32_t secondNote;
        int32_t expected;
    } rows[] = {
        {0.0f, 0.04f, 0.0f, 60, TriggerHistory::DoubleTrigger},
        {0.0f, 0.06f, 0.0f, 60, TriggerHistory::NewTrigger},
        {0.0f, 0.01f, 0.0f, 62, TriggerHistory::OtherNote},
        {0.010f, 0.0f, 0.045f, 60, TriggerHistory::DoubleTrigger}, // one block: 35 ms apart
        {0.010f, 0.0f, 0.061f, 60, TriggerHistory::NewTrigger},    // one block: 51 ms apart
    };
    for (const auto& row : rows) {
        // A fresh history per row, so no entry from an earlier row can count as the first trigger.
        TriggerHistory h;
        EXPECT_EQ(h.registerTrigger(row.firstOffset, 7, 60), TriggerHistory::NewTrigger);
        // Advancing ages the stored entry: with a gap of 0.04 the second call at offset 0 comes 40
        // ms after the first. Rows with no gap stay in one block, where only the offsets differ.
        if (row.blockGap > 0.0f)
            h.advance(row.blockGap);
        float nearest = 0.0f;
        EXPECT_EQ(h.registerTrigger(row.secondOffset, 7, row.secondNote, &nearest), row.expected)
            << "gap " << row.blockGap << " offsets " << row.firstOffset << "/" << row.secondOffset;
        // Key 7 went from note 60 to 62, so asking for 62 again must now match.
        if (row.expected == TriggerHistory::OtherNote) {
            EXPECT_EQ(h.registerTrigger(0.0f, 7, row.secondNote), TriggerHistory::DoubleTrigger)
                << "the entry holds the new note";
        }
    }
    TriggerHistory h;
    // Starting from 0 shows that the call itself writes the 100.
    float nearest = 0.0f;
    EXPECT_EQ(h.registerTrigger(0.0f, 1, 60, &nearest), TriggerHistory::NewTrigger);
    EXPECT_FLOAT_EQ(nearest, 100.0f) << "no earlier trigger of the key";
    EXPECT_EQ(h.registerTrigger(0.0f, 2, 60), TriggerHistory::NewTrigger) << "another key";
}

TEST(TriggerHistoryTest, KeepsTheNewestSixtyFour)
{
    TriggerHistory h;
    // Seventy different keys go in and 64 stay, so keys 0 to 5 drop out and 6 to 69 remain.
    for (int32_t k = 0; k < 70; ++k)
        h.registerTrigger(0.0f, k, 60);
    EXPECT_EQ(h.count(), 64);
    EXPECT_EQ(h.registerTrigger(0.0f, 69, 60), TriggerHistory::DoubleTrigger);
    EXPECT_EQ(h.registerTrigger(0.0f, 0, 60), TriggerHistory::NewTrigger) << "the oldest were dropped";
    // The entries were all made at offset 0, so they are now 50 ms old, and at that age they are
    // already gone.
    h.advance(0.05f);
    EXPECT_EQ(h.count(), 0);
}

} // namespace

} // namespace trigger_history_unit
