// The MIDI part's event queue: events reach the child parts at exactly their samples,
// whatever the host's block size; queue order, commands, a full queue; the swing curve.
#include "engine/midi/MidiModuleRig.h"
#include "QueueProbe.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace miditest;

namespace {

// Command arguments are matched against this tag; the table test further down also uses kTagKey +
// 256, which has the same low byte.
constexpr uint8_t kTagKey = 1;

// Velocity is fixed at 100, so the tests tell their notes apart by key and time alone.
QueuedEvent note(uint8_t key, int32_t time, int32_t tag = 0)
{
    return QueuedEvent::noteOn(Z6NoteEvent::noteOn(key, 100), time, tag);
}

class QueueTest : public ::testing::Test {
protected:
    // The type has to be registered before the rig can load it by name. A failed ASSERT here also
    // keeps the test body from running, so no test dereferences a null probe.
    void SetUp() override
    {
        registerModuleType("QueueProbe", makeModule<QueueProbe>, PartCategory::MidiProcessor);
        ASSERT_NE(rig.load("QueueProbe"), nullptr);
        probe = rig.moduleAs<QueueProbe>();
        ASSERT_NE(probe, nullptr);
    }
    // Reads the key byte of each record from head to tail, so the result shows queue order rather
    // than the order of posting.
    std::vector<int32_t> keysInQueue() const
    {
        std::vector<int32_t> keys;
        for (int32_t i = 0; i < probe->queuedCount(); ++i)
            keys.push_back(probe->queuedAt(i)->bytes[1]);
        return keys;
    }

    MidiRig rig;
    QueueProbe* probe = nullptr;
};

// Absolute times of queued events, chosen to land on, before and after block boundaries of
// every block size below, and two at one sample.
const std::vector<int32_t> kTimes = {0, 0, 1, 100, 440, 441, 882, 1535, 1536, 1537, 3071, 5000, 12345};

// Each block size runs on a fresh fixture, so neither the queue nor the song position carries over
// from one size to the next.
class QueueAcrossBlocks : public QueueTest,
                          public ::testing::WithParamInterface<int32_t> {};

TEST_P(QueueAcrossBlocks, ChildrenGetEventsAtTheirSamplesAndRenderTheBlockInPiecesBetweenThem)
{
    const int32_t block = GetParam();
    // Keys 40 and 41 both fall at sample 0, and the distinct keys are what reveals a swap between
    // them. kTimes must stay in ascending order, because the loop below compares the i-th received
    // event with the i-th posted one.
    for (size_t i = 0; i < kTimes.size(); ++i)
        ASSERT_TRUE(probe->post(note(static_cast<uint8_t>(40 + i), kTimes[i])));
    // The run has to go past the last event at 12345 so that everything falls due. 14000 is not a
    // whole number of blocks of 441, 1536 or 4096, yet the pieces must still add up to exactly
    // this length.
    const int64_t total = 14000;
    rig.run(total, block);

    const std::vector<Received>& events = recording().events;
    // A fatal check, since the loop below indexes events by the size of kTimes.
    ASSERT_EQ(events.size(), kTimes.size());
    const double perSample = rig.info.getQuarterNotesPerSample();
    for (size_t i = 0; i < kTimes.size(); ++i) {
        EXPECT_EQ(events[i].time, kTimes[i]) << "event " << i << " with blocks of " << block;
        EXPECT_EQ(events[i].key(), 40 + i) << "in the order queued";
        EXPECT_NEAR(events[i].position, kTimes[i] * perSample, 1e-9) << "the song position of the cut";
    }
    // The pieces tile the timeline without gaps; none crosses an event time.
    int64_t expected = 0;
    // A gap or overlap would shift every later piece, so the first mismatch ends the test instead
    // of reporting them all.
    for (const Piece& p : recording().pieces) {
        ASSERT_EQ(p.start, expected);
        ASSERT_GT(p.frames, 0);
        EXPECT_NEAR(p.position, p.start * perSample, 1e-9) << "children see their piece's position";
        // Both comparisons are strict because an event may sit exactly on a cut. The piece from
        // 100 to 440 is fine: 100 is its start and 440 is already the start of the next one.
        for (int32_t t : kTimes)
            EXPECT_FALSE(t > p.start && t < p.start + p.frames) << "piece at " << p.start << " crosses " << t;
        expected += p.frames;
    }
    EXPECT_EQ(expected, total);
    EXPECT_EQ(probe->queuedCount(), 0);
    // The position moves from piece to piece while the children render. If it were not restored,
    // the host's own advance would be added on top and the sum would drift from 14000 samples.
    EXPECT_NEAR(rig.info.getPosition(), total * perSample, 1e-9) << "the position is put back after each block";
}

// With 441, the event at 440 is on the last sample of the first block and 441 on the first sample
// of the second. 1536 does the same for 1535 and 1536. Blocks of 1 leave no room for a cut, while
// 4096 puts eleven of the thirteen events into the first block.
INSTANTIATE_TEST_SUITE_P(HostBlocks, QueueAcrossBlocks, ::testing::Values(441, 1536, 1, 1000, 4096));

TEST_F(QueueTest, EmptyQueueRendersTheWholeBlockOnceAndLeavesThePosition)
{
    EXPECT_EQ(probe->nextEventTime(), Z6MidiPartArp::kNoEvent);
    // A start other than 0 shows that the position is left alone and not merely reset.
    rig.info.setPosition(3.0);
    rig.run(256, 256);
    ASSERT_EQ(recording().pieces.size(), 1u);
    EXPECT_EQ(recording().pieces[0].frames, 256);
    EXPECT_DOUBLE_EQ(recording().pieces[0].position, 3.0);
}

TEST_F(QueueTest, EventsAtOneTimeAreHandledTogetherWithNothingRenderedBetween)
{
    probe->post(note(60, 0));
    probe->post(note(61, 0));
    probe->post(note(62, 100));
    rig.run(256, 256);
    // The second event at 0 must not produce a piece of zero frames. The only cut is at 100, which
    // splits the 256 frames into 100 and 156.
    EXPECT_EQ(probe->handledAt, (std::vector<int32_t>{0, 0, 100}));
    ASSERT_EQ(recording().pieces.size(), 2u);
    EXPECT_EQ(recording().pieces[0].frames, 100);
    EXPECT_EQ(recording().pieces[1].start, 100);
    EXPECT_EQ(recording().pieces[1].frames, 156);
}

TEST_F(QueueTest, EventAtTheBlockEndWaitsForTheNextBlock)
{
    // A block of 256 covers samples 0 to 255, so time 256 belongs to the next one. After the first
    // run it has counted down to 256 - 256 = 0.
    probe->post(note(60, 256));
    rig.run(256, 256);
    EXPECT_TRUE(probe->handledAt.empty());
    EXPECT_EQ(probe->nextEventTime(), 0) << "its time counts down by the block";
    rig.run(256, 256);
    EXPECT_EQ(probe->handledAt, (std::vector<int32_t>{0}));
    // The probe notes times relative to the current block, here 0, while the recording keeps
    // absolute times, here 256.
    EXPECT_EQ(recording().events.at(0).time, 256);
}

TEST_F(QueueTest, LateEventIsHandledAtTheFirstCut)
{
    // A time before the block is handled at sample 0, so the children never see a negative offset.
    probe->post(note(60, -5));
    rig.run(64, 64);
    EXPECT_EQ(probe->handledAt, (std::vector<int32_t>{0}));
    EXPECT_EQ(recording().events.at(0).time, 0);
}

TEST_F(QueueTest, EqualTimesKeepTheOrderTheyWereQueuedIn)
{
    // A new event goes behind those with an equal time and ahead of later ones. B at 3 therefore
    // follows A, and D at 2 moves to the front although it was posted last.
    probe->post(note(1, 3)); // A
    probe->post(note(2, 3)); // B
    probe->post(note(3, 5)); // C
    probe->post(note(4, 2)); // D
    EXPECT_EQ(keysInQueue(), (std::vector<int32_t>{4, 1, 2, 3})) << "D, A, B, C";

    // Commands act as soon as they are posted and take no place in the queue, so the next three
    // posts start from an empty one.
    probe->postRaw(QueuedEvent::command(QueueCommand::Clear).bytes);
    probe->post(note(1, 3));
    probe->post(note(2, 5));
    probe->post(note(3, 3));
    EXPECT_EQ(keysInQueue(), (std::vector<int32_t>{1, 3, 2})) << "A, C, B";
}

TEST_F(QueueTest, RetriggerQueuedAsNoteOffThenNoteOnAtOneSampleStaysInThatOrder)
{
    // A release and a new start of one key at one sample: whatever is queued later, the
    // release must reach the instrument first or it would cut the new note.
    probe->post(QueuedEvent::ownNoteOff(60, 0, 480));
    probe->post(note(60, 480));
    // The fillers lie at 100 to 119, ahead of the pair at 480. Each insert pushes the pair back by
    // one place, which must not swap the two.
    for (int i = 0; i < 20; ++i)
        probe->post(note(static_cast<uint8_t>(70 + i), 100 + i));
    rig.run(1024, 1024);
    std::vector<Received> at480;
    for (const Received& r : recording().events)
        if (r.time == 480)
            at480.push_back(r);
    ASSERT_EQ(at480.size(), 2u);
    EXPECT_TRUE(at480[0].isNoteOff());
    EXPECT_TRUE(at480[1].isNoteOn());
}

TEST_F(QueueTest, QueuedKindsReachTheChildrenInTheirEngineForms)
{
    Z6PitchEvent bend;
    bend.bend = 0.5f;
    probe->post(QueuedEvent::pitchBend(bend, 10));
    probe->post(QueuedEvent::midi(0xB0, 7, 99, 20));
    const uint8_t payload[12] = {1, 2, 3};
    probe->post(QueuedEvent::custom(payload, 30));
    const uint8_t raw[3] = {0x90, 64, 1};
    // This event is posted last but arrives first at time 0, because it bypasses the queue. That
    // is also why handledAt below has no entry for it.
    EXPECT_TRUE(probe->postRaw(raw)) << "other first bytes pass at once";
    rig.run(64, 64);
    const auto& ev = recording().events;
    ASSERT_EQ(ev.size(), 3u) << "module-defined events go to the module only";
    EXPECT_EQ(ev[0].status(), 0x90);
    EXPECT_EQ(ev[0].time, 0);
    EXPECT_EQ(ev[1].status(), EventKind::Pitch);
    EXPECT_FLOAT_EQ(ev[1].readFloat(4), 0.5f);
    EXPECT_EQ(ev[1].time, 10);
    EXPECT_EQ(ev[2].status(), 0xB0);
    EXPECT_EQ(ev[2].key(), 7);
    EXPECT_EQ(ev[2].velocity(), 99);
    EXPECT_EQ(ev[2].time, 20);
    // The custom event at 30 appears here but not in the recording: it was handled by the module
    // and not passed on.
    EXPECT_EQ(probe->handledAt, (std::vector<int32_t>{10, 20, 30}));
}

TEST_F(QueueTest, CommandFourCancelsAndMakesOwnNoteOffsDueBehindEarlierEvents)
{
    probe->post(note(60, 50));
    probe->post(QueuedEvent::ownNoteOff(60, 0, 100));
    // The note-off's time becomes 0 but the queue is not sorted again, so the order is now 50, 0.
    // The note-off has to wait until the cancelled record at 50 leaves the head.
    probe->postRaw(QueuedEvent::command(QueueCommand::ReleaseNow).bytes);
    ASSERT_EQ(probe->queuedCount(), 2);
    EXPECT_EQ(probe->queuedAt(0)->kind(), QueueKind::Cancelled);
    EXPECT_EQ(probe->queuedAt(0)->time(), 50) << "a cancelled event keeps its time and place";
    EXPECT_EQ(probe->queuedAt(1)->time(), 0);
    rig.run(128, 128);
    ASSERT_EQ(recording().events.size(), 1u);
    EXPECT_TRUE(recording().events[0].isNoteOff());
    EXPECT_EQ(recording().events[0].time, 50) << "right after the cancelled event left the head";

    // The next insert sorts a note-off made due to the front.
    probe->post(note(61, 50));
    probe->post(QueuedEvent::ownNoteOff(61, 0, 100));
    probe->postRaw(QueuedEvent::command(QueueCommand::CancelNotesReleaseNow).bytes);
    // Inserting at 10 puts the queue back in time order, so the note-off at 0 no longer waits
    // behind the cancelled note at 50.
    probe->post(note(62, 10));
    EXPECT_TRUE(probe->queuedAt(0)->isOwnNoteOff());
}

TEST_F(QueueTest, CommandFiveSparesNoteOffsOfEarlierNotes)
{
    probe->post(QueuedEvent::ownNoteOff(60, 0, 30));
    probe->post(note(60, 40));
    probe->post(QueuedEvent::ownNoteOff(60, 0, 40));
    probe->post(QueuedEvent::ownNoteOff(60, 0, 90));
    probe->post(QueuedEvent::ownNoteOff(61, 0, 95));
    // The mark holds the time of the queued note-on and is the limit for the command below.
    // Note-offs of key 60 at 40 and 90 are cancelled, so a time equal to the mark counts as later.
    // The one at 30 ends an earlier note and stays, as does key 61 at 95.
    EXPECT_EQ(probe->lastNoteOnMark(), 40);
    probe->postRaw(QueuedEvent::command(QueueCommand::CancelLaterOwnNoteOffs, 60).bytes);
    std::vector<uint8_t> kinds;
    for (int32_t i = 0; i < probe->queuedCount(); ++i)
        kinds.push_back(probe->queuedAt(i)->kind());
    EXPECT_EQ(kinds, (std::vector<uint8_t>{0x80, 0x10, 0x00, 0x00, 0x80}));
}

TEST_F(QueueTest, CommandsCancelByKindKeyAndTag)
{
    struct Case {
        uint8_t command, argument;
        std::vector<uint8_t> kinds; // after the command, queue order
    };
    // Each row lists the kinds left after one command, where 0x00 is a cancelled record that still
    // holds its place. Own note-offs and plain MIDI events both show 0x80, so the third and fourth
    // columns differ only by position. The last row is an unknown command, which must change
    // nothing.
    const std::vector<Case> cases = {
        {QueueCommand::CancelTag, kTagKey, {0x00, 0x00, 0x80, 0x00, 0x10}},
        {QueueCommand::CancelAllButOwnNoteOffs, 0, {0x00, 0x00, 0x80, 0x00, 0x00}},
        {QueueCommand::CancelOwnNoteOffsOfKey, 60, {0x10, 0x30, 0x00, 0x80, 0x10}},
        {QueueCommand::CancelNotes, 0, {0x00, 0x00, 0x80, 0x80, 0x00}},
        {QueueCommand::CancelMidiTag, kTagKey, {0x10, 0x30, 0x80, 0x00, 0x10}},
        {9, 0, {0x10, 0x30, 0x80, 0x80, 0x10}},
    };
    for (const Case& c : cases) {
        probe->postRaw(QueuedEvent::command(QueueCommand::Clear).bytes);
        probe->post(note(60, 1, kTagKey));
        Z6PitchEvent bend;
        probe->post(QueuedEvent::pitchBend(bend, 2, kTagKey));
        probe->post(QueuedEvent::ownNoteOff(60, 0, 3, 7));
        probe->post(QueuedEvent::midi(0xB0, 1, 2, 4, kTagKey));
        // 257 has the low byte 1, the same as kTagKey, so a comparison of the low byte alone would
        // wrongly cancel this note.
        probe->post(note(61, 5, kTagKey + 256)); // a tag above 255 never matches
        probe->postRaw(QueuedEvent::command(c.command, c.argument).bytes);
        std::vector<uint8_t> kinds;
        for (int32_t i = 0; i < probe->queuedCount(); ++i)
            kinds.push_back(probe->queuedAt(i)->kind());
        EXPECT_EQ(kinds, c.kinds) << "command " << int(c.command);
    }
    // The unknown command left all five events live. Clear removes the records themselves, unlike
    // the cancelling commands, which keep the count.
    probe->postRaw(QueuedEvent::command(QueueCommand::Clear).bytes);
    EXPECT_EQ(probe->queuedCount(), 0);
}

TEST_F(QueueTest, FullQueueNeverLosesAPendingNoteOff)
{
    for (int32_t i = 0; i < Z6MidiPartArp::kCapacity; ++i)
        ASSERT_TRUE(probe->post(note(static_cast<uint8_t>(i % 128), 1000 + i)));
    // Time 5 would put this note at the head, but being early does not win it a place.
    EXPECT_FALSE(probe->post(note(1, 5))) << "a note-on is refused while the queue is full";
    EXPECT_EQ(probe->queuedCount(), Z6MidiPartArp::kCapacity);

    // An own note-off takes the place of the latest event that is not one.
    EXPECT_TRUE(probe->post(QueuedEvent::ownNoteOff(60, 0, 2000)));
    EXPECT_EQ(probe->queuedCount(), Z6MidiPartArp::kCapacity);
    EXPECT_EQ(probe->queuedAt(Z6MidiPartArp::kCapacity - 1)->time(), 2000);
    EXPECT_EQ(probe->queuedAt(Z6MidiPartArp::kCapacity - 2)->time(), 1000 + Z6MidiPartArp::kCapacity - 2);

    // A cancelled record makes room for anything.
    probe->postRaw(QueuedEvent::command(QueueCommand::CancelOwnNoteOffsOfKey, 60).bytes);
    EXPECT_TRUE(probe->post(note(2, 7)));
    EXPECT_EQ(probe->queuedAt(0)->time(), 7);

    // Nothing but note-offs: a further one hands the earliest on at once.
    probe->postRaw(QueuedEvent::command(QueueCommand::Clear).bytes);
    for (int32_t i = 0; i < Z6MidiPartArp::kCapacity; ++i)
        ASSERT_TRUE(probe->post(QueuedEvent::ownNoteOff(static_cast<uint8_t>(i % 128), 0, 100 + i)));
    // Cleared so that the one event found next can only come from the post itself, before any
    // block runs.
    recording().clear();
    EXPECT_TRUE(probe->post(QueuedEvent::ownNoteOff(5, 0, 5000)));
    ASSERT_EQ(recording().events.size(), 1u);
    EXPECT_TRUE(recording().events[0].isNoteOff());
    EXPECT_EQ(recording().events[0].key(), 0) << "the earliest, key 0 at 100";
    // 6000 samples reach past the last note-off at 5000. One was handed on early, kCapacity - 1
    // were still waiting and one was added, which makes kCapacity + 1.
    rig.run(6000, 512);
    EXPECT_EQ(recording().noteOffs().size(), static_cast<size_t>(Z6MidiPartArp::kCapacity) + 1)
        << "every note-off reached the instrument";
}

TEST_F(QueueTest, HandlerThatLeavesItsEventOrRepostsItCannotHoldTheBlock)
{
    probe->handler = QueueProbe::Handler::LeaveEvent;
    probe->post(note(60, 10));
    rig.run(64, 64);
    EXPECT_EQ(probe->handledAt.size(), 1u);
    EXPECT_EQ(probe->queuedCount(), 0) << "the base took the event off";

    // Reposting at the same time would keep the event due for ever. The base has to stop handling
    // after some number of rounds and go on rendering.
    probe->handler = QueueProbe::Handler::RepostAtOnce;
    probe->post(note(60, 10));
    rig.run(64, 64);
    EXPECT_GT(probe->handledAt.size(), 100u);
    int64_t rendered = 0;
    for (const Piece& p : recording().pieces)
        rendered += p.frames;
    // The recording spans both runs, hence 64 + 64 frames.
    EXPECT_EQ(rendered, 128) << "the rest of the block still renders";
}

TEST_F(QueueTest, NoteOnMarkCountsDownWhilePositive)
{
    // The block length is subtracted only while the mark is above 0: 300 - 256 = 44, then 44 - 256
    // = -212, and from there it stays.
    probe->post(note(60, 300));
    EXPECT_EQ(probe->lastNoteOnMark(), 300);
    rig.run(256, 256);
    EXPECT_EQ(probe->lastNoteOnMark(), 44);
    rig.run(256, 256);
    EXPECT_EQ(probe->lastNoteOnMark(), -212) << "it may become negative and then stays";
    rig.run(256, 256);
    EXPECT_EQ(probe->lastNoteOnMark(), -212);
}

TEST(SwingOffset, TriangleOverEachPairOfSteps)
{
    // Positions are in steps and offsets in fractions of a step. The offset climbs to a third of a
    // step at odd steps and returns to 0 at even ones. With steps of 0.25, position 0.25 gives
    // about 0.083 and position 0.5 gives 0.
    const struct {
        float position, expected;
    } rows[] = {
        {0.0f, 0.0f}, {0.5f, 1.0f / 6.0f}, {1.0f, 1.0f / 3.0f}, {1.5f, 1.0f / 6.0f},
        {2.0f, 0.0f}, {2.5f, 1.0f / 6.0f}, {3.0f, 1.0f / 3.0f},
    };
    for (float s : {0.25f, 0.5f, 1.0f}) {
        for (const auto& row : rows)
            EXPECT_NEAR(Z6MidiPartArp::swingOffset(row.position * s, s), row.expected * s, 1e-5f)
                << "position " << row.position << " steps of " << s;
    }
    // Neither a zero step nor an infinite position has a place within a pair of steps, so both
    // must give exactly 0.
    EXPECT_EQ(Z6MidiPartArp::swingOffset(0.3f, 0.0f), 0.0f) << "a step length of 0";
    EXPECT_EQ(Z6MidiPartArp::swingOffset(INFINITY, 0.25f), 0.0f);
}

} // namespace
