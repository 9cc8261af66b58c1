// The loop automator: its pattern blocks (current and older layout), lane timing to the
// sample through the patch's "AutoLane" assignments at several speeds, glides, back-and-forth
// loops, key-started lanes, the edit commands with the selection and undo, and the display.
#include "engine/midi/MidiModuleRig.h"

#include "engine/sequencers/automation/LoopAutomator.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

namespace loop_automator_unit {

using namespace miditest;
using namespace Vesk::Z6::Automation;

namespace {

using LA = LoopAutomator;

struct Sent {
    int64_t time;
    float value;
};
std::vector<Sent>& sent()
{
    static std::vector<Sent> log;
    return log;
}

// A part with one parameter, "Value", that logs every value set on it with the sample at
// which it arrived (the end of the last piece it rendered, as the MIDI recorders count).
class ValueProbe : public vqDSP {
public:
    ValueProbe(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* info) : vqDSP(parent, info)
    {
        static const vqParameterInfo kValue[] = {{0, "Value", 0, 0.5f, "Value", nullptr, nullptr, 0, nullptr}};
        setupParameters(kValue, 1, 1);
    }
    void process(float**, float**, int32_t frames, uint32_t*, int32_t offset) override
    {
        sync();
        m_now = recording().blockStart + offset + frames;
    }
    void setParameter(int32_t index, float value) override
    {
        sync();
        storeParameter(index, value);
        sent().push_back({m_now, value});
    }

private:
    void sync()
    {
        if (m_serial != recording().blockSerial) {
            m_serial = recording().blockSerial;
            m_now = recording().blockStart;
        }
    }
    int32_t m_serial = -1;
    int64_t m_now = 0;
};

Pattern lanePattern(std::initializer_list<std::pair<int32_t, float>> steps, int32_t lane = 0)
{
    Pattern p;
    for (const auto& [s, v] : steps) {
        p.lanes[lane].steps[s].flags = 1;
        p.lanes[lane].steps[s].value = v;
    }
    p.lanes[lane].hasSteps = 1;
    return p;
}

class Automator : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerModuleType("ValueProbe", makeModule<ValueProbe>, PartCategory::Instrument);
        const std::string text =
            "<Z6Patch Version=\"1.0\"><Z6Part Type=\"LoopAutomator\" id=\"m\" Name=\"m\" Children=\"1\"/>"
            "<Z6Part Type=\"ValueProbe\" id=\"probe\" Name=\"probe\"><Z6Assign Source=\"AutoLane1\" Dest=\"Value\"/>"
            "</Z6Part></Z6Patch>";
        rig.patch = rig.instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
        ASSERT_NE(rig.patch, nullptr);
        rig.instance->setPatch(0, rig.patch);
        rig.run(1, 1);
        automator = rig.moduleAs<LA>();
        ASSERT_NE(automator, nullptr);
        sent().clear();
        recording().clear();
    }
    bool load(const Pattern& p) { return automator->setData(LA::PatternId, &p, sizeof p); }
    // Lane 1 steps through all sixteen steps, step s at s x 10 - 80 %.
    static Pattern rampPattern()
    {
        Pattern p;
        for (int32_t s = 0; s < 16; ++s) {
            p.lanes[0].steps[s].flags = 1;
            p.lanes[0].steps[s].value = static_cast<float>(s * 10 - 80);
        }
        p.lanes[0].hasSteps = 1;
        return p;
    }
    // The song starts over and the lanes start with p from its beginning; the sample they start at.
    int64_t startLanes(const Pattern& p)
    {
        const int64_t from = restartSong();
        sent().clear();
        const float start = 0.0f;
        automator->setData(vesk::fourCC("strt"), &start, 4);
        EXPECT_TRUE(load(p));
        return from;
    }
    // Lanes that start take the song's position: the song starts over here.
    int64_t restartSong()
    {
        rig.info.setPosition(0.0);
        rig.info.setBarStart(0.0);
        return rig.nowSample();
    }
    void command(int32_t c, int32_t row, int32_t step, int32_t value = 0, int32_t clear = 0, int32_t lane = 0,
                 int32_t fine = 0)
    {
        const LA::EditCommand e{c, row, step, value, clear, lane, fine};
        automator->setData(LA::CommandId, &e, sizeof e);
    }
    // Values sent from `from` on, as (time - from, value).
    std::vector<Sent> since(int64_t from) const
    {
        std::vector<Sent> out;
        for (const Sent& s : sent())
            if (s.time >= from)
                out.push_back({s.time - from, s.value});
        return out;
    }
    MidiRig rig{48000.0f, 120.0};
    LA* automator = nullptr;
};

TEST_F(Automator, AFreshModuleHoldsEmptyLanes)
{
    int32_t length = 0;
    const auto* p = static_cast<const Pattern*>(automator->getData(LA::PatternId, &length));
    ASSERT_EQ(length, 3408);
    for (const Lane& lane : p->lanes) {
        EXPECT_EQ(std::vector<int32_t>({lane.hasSteps, lane.reserved, lane.stepLength, lane.laneFlags, lane.glide,
                                        lane.loopStart, lane.loopEnd}),
                  (std::vector<int32_t>{0, 0, 2, 0, 0, 0, 16}));
        for (const Step& s : lane.steps) {
            EXPECT_EQ(s.flags, 0);
            EXPECT_EQ(s.value, 0.0f);
        }
    }
    EXPECT_STREQ(static_cast<const char*>(automator->getData(LA::LaneName1 + 11, &length)), "Param 12");
    const auto* cadi = static_cast<const int32_t*>(automator->getData(vesk::fourCC("CADi"), &length));
    EXPECT_EQ(std::vector<int32_t>(cadi, cadi + 5), (std::vector<int32_t>{0, 0, 1, 1, 2}));
    EXPECT_EQ(automator->getData(vesk::fourCC("none"), &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(automator->setData(vesk::fourCC("none"), nullptr, 0));
}

TEST_F(Automator, PatternBlocksOfBothLayoutsAreCheckedAndMended)
{
    Pattern p = lanePattern({{3, 40.0f}});
    EXPECT_FALSE(automator->setData(LA::PatternId, &p, sizeof p - 1));
    EXPECT_FALSE(automator->setData(LA::PatternId, &p, sizeof p + 1)) << "neither layout";
    EXPECT_EQ(automator->livePattern().lanes[0].hasSteps, 0);

    // The older layout: 24-byte steps with flags at 0 and the value at 20.
    std::vector<uint8_t> old(kOldPatternSize, 0);
    for (int32_t l = 0; l < kLanes; ++l) {
        const int32_t header[7] = {0, 0, 4, 1, 1, 2, 10};
        std::memcpy(old.data() + l * kOldLaneSize, header, sizeof header);
    }
    const int32_t on = 1;
    const float value = -75.0f;
    std::memcpy(old.data() + 5 * kOldLaneSize + 28 + 24 * 7, &on, 4);
    std::memcpy(old.data() + 5 * kOldLaneSize + 28 + 24 * 7 + 20, &value, 4);
    ASSERT_TRUE(automator->setData(LA::PatternId, old.data(), static_cast<int32_t>(old.size())));
    const Lane& lane = automator->livePattern().lanes[5];
    EXPECT_TRUE(lane.steps[7].active());
    EXPECT_EQ(lane.steps[7].value, -75.0f);
    EXPECT_EQ(lane.stepLength, 4);
    EXPECT_EQ(lane.loopStart, 2);
    EXPECT_EQ(lane.loopEnd, 10);
    EXPECT_EQ(lane.hasSteps, 1);

    // Headers no table has are reset; loops outside the lane are held inside it.
    struct Case {
        int32_t stepLength, glide, loopStart, loopEnd;
        std::vector<int32_t> expected; // step length, glide, loop start, loop end
    };
    const Case cases[] = {
        {9, 0, 4, 8, {2, 0, 0, 16}},    {3, 2, 4, 8, {2, 0, 0, 16}},    {-1, 1, 4, 8, {2, 0, 0, 16}},
        {3, 1, -5, 400, {3, 1, 0, 32}}, {3, 0, 20, 10, {3, 0, 20, 21}},
    };
    for (const Case& c : cases) {
        Pattern q;
        q.lanes[2].stepLength = c.stepLength;
        q.lanes[2].glide = c.glide;
        q.lanes[2].loopStart = c.loopStart;
        q.lanes[2].loopEnd = c.loopEnd;
        ASSERT_TRUE(load(q));
        const Lane& got = automator->livePattern().lanes[2];
        EXPECT_EQ(std::vector<int32_t>({got.stepLength, got.glide, got.loopStart, got.loopEnd}), c.expected);
    }

    // Bits that mean nothing in a block are cleared, the editor's shift mark among them, and
    // the reserved word is 0.
    Pattern q = lanePattern({{3, 40.0f}});
    q.lanes[0].reserved = 77;
    q.lanes[0].laneFlags = -1;
    q.lanes[0].steps[3].flags = 0x7FFFFFFF;
    q.lanes[0].steps[4].flags = ShiftMark;
    ASSERT_TRUE(load(q));
    const Lane& held = automator->livePattern().lanes[0];
    EXPECT_EQ(held.reserved, 0);
    EXPECT_EQ(held.laneFlags, PingPong | Restart);
    EXPECT_EQ(held.steps[3].flags, ActiveStep);
    EXPECT_EQ(held.steps[4].flags, 0);
}

// "AutoLane1" hears every active step of lane 1, a quarter of a beat apart at "1/4 Note",
// to the sample whatever the block size; the other speeds scale the step.
TEST_F(Automator, StepValuesReachTheAssignmentOnTheirSample)
{
    struct Case {
        int32_t speed;
        int64_t interval;
        int32_t block;
    };
    for (const Case c : {Case{2, 6000, 441}, Case{2, 6000, 4096}, Case{0, 1500, 441}, Case{4, 24000, 441}}) {
        SCOPED_TRACE(c.speed * 10000 + c.block);
        automator->setParameter(LA::Speed, c.speed / 4.0f);
        rig.run(7, 7);
        const int64_t from = startLanes(rampPattern());
        rig.run(c.interval * 20, c.block);
        const std::vector<Sent> got = since(from);
        ASSERT_GE(got.size(), 20u);
        for (size_t i = 0; i < 20; ++i) {
            EXPECT_EQ(got[i].time, c.interval * static_cast<int64_t>(i)) << i;
            EXPECT_FLOAT_EQ(got[i].value, static_cast<float>(static_cast<int32_t>(i % 16) * 10 - 80) * 0.005f + 0.5f)
                << i;
        }
        automator->setData(vesk::fourCC("Z6zz"), nullptr, 0);
        rig.run(1, 1);
    }
}

// Steps of a beat at 120 quarter notes per minute; the host's tempo halves 61000 samples
// in (beat 2.5417), when the step of beat 3 is already queued. It and the next step come on
// their beats at the new tempo: 83000 and 131000.
TEST_F(Automator, ATempoChangeMovesTheQueuedStepToItsBeat)
{
    automator->setParameter(LA::Speed, 1.0f);
    rig.run(7, 7);
    const int64_t from = startLanes(rampPattern());
    rig.run(61000, 500);
    rig.setTempo(60.0);
    rig.run(100000, 500);
    const std::vector<Sent> got = since(from);
    ASSERT_EQ(got.size(), 5u);
    const int64_t times[5] = {0, 24000, 48000, 83000, 131000};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].time, times[i]) << i;
        EXPECT_FLOAT_EQ(got[i].value, static_cast<float>(static_cast<int32_t>(i) * 10 - 80) * 0.005f + 0.5f) << i;
    }
}

// Steps 0 (-100) and 4 (+100) with glide: step 0 sends 0, then 16 ramp steps of 1500
// samples each add 1/16 and reach 1.0 together with step 4.
TEST_F(Automator, AGlideRampsToTheNextActiveStep)
{
    Pattern p = lanePattern({{0, -100.0f}, {4, 100.0f}});
    p.lanes[0].glide = 1;
    p.lanes[0].loopEnd = 8;
    const float start = 0.0f;
    const int64_t from = restartSong();
    automator->setData(vesk::fourCC("strt"), &start, 4);
    ASSERT_TRUE(load(p));
    rig.run(24001, 441);
    const std::vector<Sent> got = since(from);
    ASSERT_GE(got.size(), 17u);
    EXPECT_EQ(got[0].time, 0);
    EXPECT_FLOAT_EQ(got[0].value, 0.0f);
    for (size_t k = 1; k <= 16; ++k) {
        EXPECT_EQ(got[k].time, 1500 * static_cast<int64_t>(k)) << k;
        EXPECT_NEAR(got[k].value, static_cast<float>(k) / 16.0f, 1e-5f) << k;
    }
    EXPECT_FLOAT_EQ(got.back().value, 1.0f);
    EXPECT_EQ(got.back().time, 24000);
}

// Back and forth over 0..4 the end steps play twice, one step apart like every other.
TEST_F(Automator, PingPongLanesTurnAtTheirEnds)
{
    Pattern p = lanePattern({{0, 0.0f}, {1, 10.0f}, {2, 20.0f}, {3, 30.0f}});
    p.lanes[0].laneFlags = PingPong;
    p.lanes[0].loopEnd = 4;
    for (int32_t block : {441, 4096}) {
        const float start = 0.0f;
        rig.run(3, 3);
        const int64_t from = restartSong();
        sent().clear();
        automator->setData(vesk::fourCC("strt"), &start, 4);
        ASSERT_TRUE(load(p));
        rig.run(6000 * 12, block);
        const std::vector<int32_t> order{0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3};
        const std::vector<Sent> got = since(from);
        ASSERT_GE(got.size(), order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(got[i].time, 6000 * static_cast<int64_t>(i)) << block << " " << i;
            EXPECT_FLOAT_EQ(got[i].value, order[i] * 10 * 0.005f + 0.5f) << block << " " << i;
        }
        automator->setData(vesk::fourCC("Z6zz"), nullptr, 0);
        rig.run(1, 1);
    }
}

TEST_F(Automator, KeyLanesStartOnTheirKeyAndStopAsTheirModeSays)
{
    Pattern p = lanePattern({{0, 20.0f}, {1, 40.0f}, {2, 60.0f}, {3, 80.0f}});
    p.lanes[0].loopEnd = 4;
    ASSERT_TRUE(load(p));
    struct Case {
        int32_t mode;
        int64_t release; // key release, samples after the press
        size_t steps;    // step values before the lane stops
    };
    for (const Case c : {Case{LA::KeyTrig, 100, 4}, Case{LA::KeyHeld, 13000, 3}}) {
        automator->setParameter(LA::LaneMode1, c.mode / 2.0f);
        rig.run(10, 10);
        EXPECT_FALSE(automator->laneRunning(0)) << "a key lane waits for its key";
        sent().clear();
        const int64_t from = rig.nowSample();
        rig.noteOn(from, 12); // C-1: lane 1's key
        rig.noteOff(from + c.release, 12);
        rig.run(48000, 441);
        const std::vector<Sent> got = since(from);
        ASSERT_EQ(got.size(), c.steps + 1) << c.mode;
        for (size_t i = 0; i < c.steps; ++i)
            EXPECT_FLOAT_EQ(got[i].value, (20.0f * static_cast<float>(i + 1)) * 0.005f + 0.5f);
        EXPECT_FLOAT_EQ(got.back().value, 0.5f) << "a stopped lane leaves its destination at 0.5";
        EXPECT_FALSE(automator->laneRunning(0));
    }
}

TEST_F(Automator, TurningALaneOffStopsItAtTheMiddleValue)
{
    ASSERT_TRUE(load(lanePattern({{0, 100.0f}})));
    const float start = 0.0f;
    automator->setData(vesk::fourCC("strt"), &start, 4);
    rig.run(1000, 441);
    ASSERT_TRUE(automator->laneRunning(0));
    sent().clear();
    const int32_t toggle = 0;
    automator->setData(LA::ToggleId, &toggle, 4);
    EXPECT_EQ(automator->getParameter(LA::LaneActive1), 0.0f);
    rig.run(10, 10);
    EXPECT_FALSE(automator->laneRunning(0));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].value, 0.5f);
    automator->setData(LA::ToggleId, &toggle, 4);
    rig.run(10, 10);
    EXPECT_TRUE(automator->laneRunning(0));
}

TEST_F(Automator, StepCommandsStartAndStopTheirLane)
{
    command(2, 0, 5);
    EXPECT_EQ(automator->livePattern().lanes[0].hasSteps, 1);
    rig.run(100, 100);
    EXPECT_TRUE(automator->laneRunning(0));
    command(4, 0, 0);
    command(3, 0, 5);
    EXPECT_EQ(automator->livePattern().lanes[0].hasSteps, 0);
    rig.run(100, 100);
    EXPECT_FALSE(automator->laneRunning(0));
    // Loop ends are held by the loop start and the lane.
    Pattern p;
    p.lanes[1].loopStart = 4;
    ASSERT_TRUE(load(p));
    command(15, 1, 0);
    EXPECT_EQ(automator->livePattern().lanes[1].loopEnd, 5);
    command(15, 1, 40);
    EXPECT_EQ(automator->livePattern().lanes[1].loopEnd, 32);
    command(14, 1, 40);
    EXPECT_EQ(automator->livePattern().lanes[1].loopStart, 31);
    command(17, 1, 0, 9);
    EXPECT_EQ(automator->livePattern().lanes[1].stepLength, 2) << "no such step length";
    command(17, 1, 0, 6);
    EXPECT_EQ(automator->livePattern().lanes[1].stepLength, 6);
    command(2, 7, 5);  // no such row
    command(2, 0, 32); // no such step
    command(2, 0, -1);
    for (const Lane& lane : automator->livePattern().lanes)
        EXPECT_FALSE(lane.anyActive());
}

TEST_F(Automator, SelectionsMoveAndTransformTheirSteps)
{
    ASSERT_TRUE(load(lanePattern({{4, 10.0f}, {5, 20.0f}, {6, 60.0f}})));
    command(18, 0, 4, 0x0103); // 3 steps by 1 lane from step 4 of lane 1
    ASSERT_EQ(automator->selectionCount(), 1);
    command(28, 0, 0); // a straight line up
    EXPECT_EQ(automator->livePattern().lanes[0].steps[4].value, -100.0f);
    EXPECT_EQ(automator->livePattern().lanes[0].steps[5].value, 0.0f);
    EXPECT_EQ(automator->livePattern().lanes[0].steps[6].value, 100.0f);
    automator->seedRandom(7);
    command(24, 0, 0);
    for (int32_t s = 4; s < 7; ++s) {
        const float v = automator->livePattern().lanes[0].steps[s].value;
        EXPECT_TRUE(v >= -100.0f && v <= 100.0f) << v;
    }
    command(25, 0, 0); // all to their mean
    const float mean = automator->livePattern().lanes[0].steps[4].value;
    EXPECT_EQ(automator->livePattern().lanes[0].steps[6].value, mean);

    // Move one step left (0x81), then two right (0x02).
    command(21, 0, 0);
    command(20, 0, 0, 0x81);
    EXPECT_TRUE(automator->livePattern().lanes[0].steps[3].active());
    EXPECT_FALSE(automator->livePattern().lanes[0].steps[6].active());
    command(21, 0, 0);
    command(20, 0, 0, 0x02);
    EXPECT_FALSE(automator->livePattern().lanes[0].steps[3].active());
    EXPECT_TRUE(automator->livePattern().lanes[0].steps[7].active());
    // Down one lane (dy in the second byte) as a copy.
    command(21, 0, 0);
    command(20, 0, 0, 0x0100, 1);
    EXPECT_TRUE(automator->livePattern().lanes[0].steps[5].active());
    EXPECT_TRUE(automator->livePattern().lanes[1].steps[5].active());

    // One selected step: a line needs two.
    command(18, 0, 5, 0x0101);
    const float before = automator->livePattern().lanes[0].steps[5].value;
    command(28, 0, 0);
    EXPECT_EQ(automator->livePattern().lanes[0].steps[5].value, before);

    // Inverting a selection of all but one lane gives that lane.
    command(30, 0, 0);
    command(18, 0, 0, 0);
    EXPECT_EQ(automator->selectionCount(), 0);
    command(33 + 4, 0, 0);
    command(31, 0, 0);
    int32_t cells = 0;
    for (int32_t i = 0; i < automator->selectionCount(); ++i) {
        const SelectionRect& r = automator->selection()[i];
        cells += (r.endStep - r.firstStep) * (r.endLane - r.firstLane);
        EXPECT_FALSE(r.holds(4, 0));
    }
    EXPECT_EQ(cells, 32 * 11);
}

TEST_F(Automator, UndoAndRedoWalkTheEdits)
{
    LoopAutomatorPatternModel& model = automator->patternModel();
    EXPECT_FALSE(model.canUndo());
    int32_t length = 0;
    auto* handed = static_cast<const LoopAutomatorPatternModel*>(automator->getData(LA::ModelId, &length));
    EXPECT_EQ(handed, &model);
    command(4, 0, 0);
    command(13, 0, 3, 50);
    EXPECT_EQ(automator->livePattern().lanes[0].steps[3].value, 50.0f);
    command(30, 0, 0); // a selection, which undo clears
    ASSERT_TRUE(model.canUndo());
    model.undo();
    EXPECT_FALSE(automator->livePattern().lanes[0].steps[3].active());
    EXPECT_EQ(automator->selectionCount(), 0);
    EXPECT_FALSE(model.canUndo());
    ASSERT_TRUE(model.canRedo());
    model.redo();
    EXPECT_EQ(automator->livePattern().lanes[0].steps[3].value, 50.0f);
    EXPECT_TRUE(automator->livePattern().lanes[0].steps[3].active());
    EXPECT_FALSE(model.canRedo());
    // A new pattern block starts a new history.
    ASSERT_TRUE(load(Pattern()));
    EXPECT_FALSE(model.canUndo());
}

TEST_F(Automator, TheDisplayShowsTheViewedLanesAndWrap)
{
    Pattern p = lanePattern({{2, 10.0f}, {6, 50.0f}}, 9);
    p.lanes[9].loopEnd = 8;
    ASSERT_TRUE(load(p));
    automator->setParameter(LA::ViewLane, 1.0f); // lanes 9..12
    command(9, 0, 0);
    EXPECT_EQ(automator->getParameter(LA::ViewLane), 1.0f) << "no further than 8";
    automator->idle();
    int32_t length = 0;
    const auto* d = static_cast<const DisplayBlock*>(automator->getData(LA::DisplayId, &length));
    ASSERT_EQ(length, 3440);
    const DisplayLane& lane = d->lanes[1]; // lane 10
    EXPECT_EQ(d->lanes[0].firstLane, 8);
    EXPECT_EQ(lane.hasSteps, 1);
    EXPECT_EQ(lane.activeCount, 2);
    EXPECT_EQ(lane.loopEnd, 8);
    EXPECT_EQ(lane.steps[2].distance, 4);
    EXPECT_EQ(lane.steps[2].nextValue, 50);
    // From step 6 the search passes the loop end (2 steps away) and finds step 2 after 4.
    EXPECT_EQ(lane.steps[6].distance, 2);
    EXPECT_EQ(lane.wrapDistance, 2);
    EXPECT_EQ(lane.wrapValue, static_cast<int32_t>(2.0f / 4.0f * (10.0f - 50.0f) + 50.0f));
    EXPECT_EQ(lane.wrapFirstValue, 10);
    EXPECT_EQ(lane.steps[3].active, 0);
}

TEST_F(Automator, TheActivityCounterFallsOnEachRead)
{
    ASSERT_TRUE(load(lanePattern({{0, 0.0f}})));
    const float start = 0.0f;
    automator->setData(vesk::fourCC("strt"), &start, 4);
    rig.run(100, 100);
    std::vector<int32_t> reads;
    int32_t length = 0;
    for (int i = 0; i < 6; ++i)
        reads.push_back(*static_cast<const int32_t*>(automator->getData(vesk::fourCC("CADs"), &length)));
    EXPECT_EQ(reads, (std::vector<int32_t>{8, 6, 4, 2, 0, 0}));
}

} // namespace

} // namespace loop_automator_unit
