// The step sequencer: its fresh patterns and data ids, pattern keys and latch, step and gate
// times to the sample at several speeds and block sizes, loops forward and back and forth,
// chords, scales, groove, and the editor's display lists, gestures and menus.
#include "engine/midi/MidiModuleRig.h"

#include "engine/sequencers/step/MonoStepSequencer.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

namespace step_sequencer_unit {

using namespace miditest;
using namespace Vesk::Z6::StepSeq;

namespace {

using Seq = MonoStepSequencer;
using Element = MonoStepSequencer::DisplayElement;

float listValue(int32_t index, int32_t entries) { return static_cast<float>(index) / static_cast<float>(entries - 1); }

class StepSequencer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(rig.load("MonoStepSequencer"), nullptr);
        seq = rig.moduleAs<Seq>();
        ASSERT_NE(seq, nullptr);
    }
    Pattern pattern(int32_t p)
    {
        int32_t length = 0;
        const void* data = seq->getData(Seq::Patt1 + p, &length);
        Pattern out;
        EXPECT_EQ(length, static_cast<int32_t>(sizeof(Pattern)));
        if (data && length == static_cast<int32_t>(sizeof(Pattern)))
            std::memcpy(&out, data, sizeof out);
        return out;
    }
    bool setPattern(int32_t p, const Pattern& pattern)
    {
        return seq->setData(Seq::Patt1 + p, &pattern, sizeof pattern);
    }
    // Lane 1 of pattern 1 as a note lane with the given steps on.
    Pattern single(std::initializer_list<int32_t> steps, int32_t length = 2, int32_t start = 0, int32_t end = 16,
                   bool pendulum = false)
    {
        Pattern p = Pattern::fresh();
        Lane& lane = p.lanes[0];
        lane.on = 1;
        lane.stepLength = length;
        lane.loopStart = start;
        lane.loopEnd = end;
        lane.pendulum = pendulum ? 1 : 0;
        for (int32_t s : steps)
            lane.steps[s].flags = 1;
        return p;
    }
    void gesture(int32_t action, int32_t x, int32_t y)
    {
        const int32_t g[3] = {action, x, y};
        seq->setData(Seq::GestureId, g, sizeof g);
    }
    std::vector<Element> list(int32_t tag)
    {
        int32_t length = 0;
        const auto* e = static_cast<const Element*>(seq->getData(tag, &length));
        std::vector<Element> out;
        for (int32_t i = 0; e && i < length / 24 && e[i].left != -1; ++i) {
            out.push_back(e[i]);
            if (e[i].left == -2)
                break;
        }
        return out;
    }
    std::vector<std::pair<int64_t, int32_t>> noteOns() const
    {
        std::vector<std::pair<int64_t, int32_t>> out;
        for (const Received& r : recording().noteOns())
            out.push_back({r.time, r.key()});
        return out;
    }
    MidiRig rig{48000.0f, 120.0};
    Seq* seq = nullptr;
};

TEST_F(StepSequencer, AFreshModuleHoldsItsDefaultPatternsNamesAndConstants)
{
    const Pattern first = pattern(0);
    const Lane& lane = first.lanes[0];
    EXPECT_EQ(lane.on, 1);
    EXPECT_EQ(lane.type, NoteLane);
    EXPECT_EQ(lane.loopStart, 0);
    EXPECT_EQ(lane.loopEnd, 16);
    EXPECT_EQ(lane.stepLength, 2);
    for (int32_t s = 0; s < 64; ++s) {
        EXPECT_EQ(lane.steps[s].on(), s < 16 && s % 2 == 0) << s;
        EXPECT_EQ(lane.steps[s].velocity, 100);
        EXPECT_EQ(lane.steps[s].gate, 6);
    }
    for (int32_t l = 1; l < 8; ++l) {
        EXPECT_EQ(first.lanes[l].on, 0);
        EXPECT_EQ(first.lanes[l].type, AutomationLane);
    }
    EXPECT_EQ(pattern(5).lanes[0].on, 0);

    int32_t length = 0;
    EXPECT_STREQ(static_cast<const char*>(seq->getData(Seq::PattName1 + 11, &length)), "Pattern 12");
    EXPECT_EQ(length, 11);
    const auto* cadi = static_cast<const int32_t*>(seq->getData(vesk::fourCC("CADi"), &length));
    ASSERT_NE(cadi, nullptr);
    EXPECT_EQ(length, 20);
    EXPECT_EQ(std::vector<int32_t>(cadi, cadi + 5), (std::vector<int32_t>{0, 0, 1, 1, 2}));
    length = 7;
    EXPECT_EQ(seq->getData(Seq::NothingId, &length), nullptr);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(seq->getData(vesk::fourCC("none"), &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(seq->setData(vesk::fourCC("none"), nullptr, 0));
}

TEST_F(StepSequencer, PatternBlocksRoundTripAndShortBlocksAreRefused)
{
    Pattern p = single({1, 3, 5}, 4, 1, 9, true);
    p.lanes[3].steps[10].value = -0.5f;
    ASSERT_TRUE(setPattern(7, p));
    EXPECT_EQ(std::memcmp(&p, &seq->livePattern(7), sizeof p), 0);
    EXPECT_EQ(std::memcmp(&p, &seq->storedPattern(7), sizeof p), 0);
    const Pattern back = pattern(7);
    EXPECT_EQ(std::memcmp(&p, &back, sizeof p), 0);

    // A block shorter than a pattern would be read past its end: refused, the pattern stays.
    const Pattern other = single({0});
    EXPECT_FALSE(seq->setData(Seq::Patt1 + 7, &other, sizeof other - 1));
    EXPECT_FALSE(seq->setData(Seq::Patt1 + 7, nullptr, sizeof other));
    EXPECT_EQ(std::memcmp(&p, &seq->livePattern(7), sizeof p), 0);
    // A longer one: the pattern's own bytes only.
    std::vector<uint8_t> longer(sizeof(Pattern) + 100, 0xEE);
    std::memcpy(longer.data(), &other, sizeof other);
    EXPECT_TRUE(seq->setData(Seq::Patt1 + 7, longer.data(), static_cast<int32_t>(longer.size())));
    EXPECT_EQ(std::memcmp(&other, &seq->livePattern(7), sizeof other), 0);
}

// A block with values outside every range is held to them as it is read: the pattern keeps
// and answers only what it plays, and a step transposed past two octaves plays two octaves up.
TEST_F(StepSequencer, ABlocksValuesAreHeldToTheirRanges)
{
    Pattern p = single({0});
    Lane& notes = p.lanes[0];
    notes.on = 9;
    notes.stepLength = 77;
    notes.pendulum = -1;
    notes.loopStart = -5;
    notes.loopEnd = 1000;
    Step& loud = notes.steps[0];
    loud.flags = 0x7FFFFFFF;
    loud.transpose = 40;
    loud.velocity = 500;
    loud.gate = -3;
    loud.chord = 99;
    Lane& automation = p.lanes[2];
    automation.loopStart = 70;
    automation.loopEnd = -2;
    automation.steps[1].transpose = std::numeric_limits<int32_t>::min();
    automation.steps[1].value = std::numeric_limits<float>::quiet_NaN();
    automation.steps[2].value = 5.0f;
    automation.steps[3].velocity = -8;
    automation.type = 7; // kept: a lane of another type stands still
    ASSERT_TRUE(setPattern(0, p));

    const Pattern held = pattern(0);
    EXPECT_EQ(std::memcmp(&held, &seq->storedPattern(0), sizeof held), 0);
    const Lane& n = held.lanes[0];
    EXPECT_EQ(std::vector<int32_t>({n.on, n.stepLength, n.pendulum, n.loopStart, n.loopEnd}),
              std::vector<int32_t>({1, kStepLengths - 1, 1, 0, kSteps}));
    const Step& s = n.steps[0];
    EXPECT_EQ(std::vector<int32_t>({s.flags, s.transpose, s.velocity, s.gate, s.chord}),
              std::vector<int32_t>({1, 24, 127, 0, kChords}));
    const Lane& a = held.lanes[2];
    EXPECT_EQ(a.loopStart, kSteps - 1);
    EXPECT_EQ(a.loopEnd, kSteps);
    EXPECT_EQ(a.type, 7);
    EXPECT_EQ(a.steps[1].transpose, -24);
    EXPECT_EQ(a.steps[1].value, 0.0f);
    EXPECT_EQ(a.steps[2].value, 1.0f);
    EXPECT_EQ(a.steps[3].velocity, 1);

    // Played plain (no chord), from key 36: the step's note two octaves above the lane's 24.
    Pattern plain = held;
    plain.lanes[0].steps[0].chord = 0;
    ASSERT_TRUE(setPattern(0, plain));
    rig.noteOn(rig.nowSample(), 36);
    recording().clear();
    rig.run(2000, 512);
    ASSERT_FALSE(recording().noteOns().empty());
    EXPECT_EQ(recording().noteOns().front().key(), 48);
    EXPECT_EQ(recording().noteOns().front().velocity(), 127);
}

TEST_F(StepSequencer, NamesBelowSixtyTwoBytesAreTaken)
{
    struct Case {
        int32_t characters;
        bool terminated;
        bool taken;
    };
    for (const Case c : {Case{60, true, true}, Case{61, true, false}, Case{10, false, false}, Case{0, true, true}}) {
        std::string text(static_cast<size_t>(c.characters), 'n');
        std::vector<char> block(text.begin(), text.end());
        if (c.terminated)
            block.push_back(0);
        ASSERT_TRUE(seq->setData(Seq::PattName1 + 2, "old", 4));
        EXPECT_TRUE(seq->setData(Seq::PattName1 + 2, block.data(), static_cast<int32_t>(block.size())));
        int32_t length = 0;
        const char* name = static_cast<const char*>(seq->getData(Seq::PattName1 + 2, &length));
        EXPECT_EQ(std::string(name), c.taken ? text : std::string("old")) << c.characters;
        EXPECT_EQ(length, static_cast<int32_t>(std::strlen(name)) + 1);
    }
}

TEST_F(StepSequencer, SmallBlocksAreCheckedForLength)
{
    const int32_t outputs[16] = {1, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    EXPECT_FALSE(seq->setData(Seq::OutputsId, outputs, 60));
    EXPECT_TRUE(seq->setData(Seq::OutputsId, outputs, sizeof outputs));
    int32_t length = 0;
    const auto* back = static_cast<const int32_t*>(seq->getData(Seq::OutputsId, &length));
    EXPECT_EQ(length, 64);
    EXPECT_EQ(std::memcmp(back, outputs, sizeof outputs), 0);

    const float groove[16] = {};
    EXPECT_FALSE(seq->setData(Seq::GrooveId, groove, 63));
    EXPECT_TRUE(seq->setData(Seq::GrooveId, groove, 64));
    const int32_t lane = 5;
    EXPECT_FALSE(seq->setData(vesk::fourCC("slB2"), &lane, 3));
    EXPECT_TRUE(seq->setData(vesk::fourCC("slB2"), &lane, 4));
    back = static_cast<const int32_t*>(seq->getData(Seq::OutputsId, &length));
    EXPECT_EQ(back[3], 5);
}

// Lane 1 at 1/16, every other step on, 120 quarter notes per minute, 48 kHz: a note every
// 12000 samples from the key's own sample, whatever the host's block size; each note lasts
// its gate (0.25 beat = 6000 samples) from the sample it starts at.
TEST_F(StepSequencer, NotesLandOnTheirSampleWhateverTheBlockSize)
{
    struct Case {
        int32_t block;
        int64_t keyAt;
    };
    for (const Case c : {Case{441, 0}, Case{441, 1000}, Case{64, 333}, Case{4096, 5000}, Case{1000, 0}}) {
        SCOPED_TRACE(c.block);
        rig.noteOn(rig.nowSample() + c.keyAt, 36);
        const int64_t start = rig.nowSample() + c.keyAt;
        recording().clear();
        rig.run(c.keyAt + 48000 + 10, c.block);
        const auto ons = noteOns();
        ASSERT_EQ(ons.size(), 5u);
        std::set<int64_t> offs;
        for (const Received& r : recording().noteOffs())
            offs.insert(r.time);
        for (size_t i = 0; i < ons.size(); ++i) {
            EXPECT_EQ(ons[i].first, start + 12000 * static_cast<int64_t>(i));
            EXPECT_EQ(ons[i].second, 24);
            if (i < 4) {
                EXPECT_TRUE(offs.count(ons[i].first + 6000)) << "note " << i << " ends after its gate";
            }
        }
        rig.noteOff(rig.nowSample(), 36);
        seq->setData(vesk::fourCC("Z6zz"), nullptr, 0);
        rig.run(10, 10);
        ASSERT_FALSE(seq->running());
    }
}

// Sixteenths at 120 quarter notes per minute; the host's tempo halves at sample c, when the
// step of beat 2.75 is already queued: at beat 2.5417, and one sample after the step of beat
// 2.5, which must not play again. Every step from there on comes on its beat at the new
// tempo: step k at 12000 k - c.
TEST_F(StepSequencer, ATempoChangeMovesTheQueuedStepToItsBeat)
{
    for (const int64_t c : {61000, 60001}) {
        SCOPED_TRACE(c);
        MidiRig r{48000.0f, 120.0};
        ASSERT_NE(r.load("MonoStepSequencer"), nullptr);
        auto* m = r.moduleAs<Seq>();
        const Pattern p = single({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
        ASSERT_TRUE(m->setData(Seq::Patt1, &p, sizeof p));
        r.noteOn(0, 36);
        r.run(c, 500);
        r.setTempo(60.0);
        r.run(60000, 500);
        std::vector<int64_t> got, expected;
        for (const Received& n : recording().noteOns())
            got.push_back(n.time);
        for (int64_t k = 0; k <= 10; ++k)
            expected.push_back(6000 * k);
        for (int64_t k = 11; 12000 * k - c < c + 60000; ++k)
            expected.push_back(12000 * k - c);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(StepSequencer, SpeedScalesStepAndGateTimes)
{
    struct Case {
        int32_t speed;
        int64_t interval;
        int64_t gate;
    };
    for (const Case c : {Case{0, 24000, 12000}, Case{1, 12000, 6000}, Case{2, 6000, 3000}}) {
        SCOPED_TRACE(c.speed);
        seq->setParameter(Seq::Speed, listValue(c.speed, 3));
        const int64_t start = rig.nowSample();
        rig.noteOn(start, 36);
        recording().clear();
        rig.run(4 * c.interval - 1, 441);
        const auto ons = noteOns();
        ASSERT_EQ(ons.size(), 4u);
        std::set<int64_t> offs;
        for (const Received& r : recording().noteOffs())
            offs.insert(r.time);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(ons[i].first - start, c.interval * static_cast<int64_t>(i));
            EXPECT_TRUE(offs.count(ons[i].first + c.gate));
        }
        seq->setData(vesk::fourCC("Z6zz"), nullptr, 0);
        rig.noteOff(rig.nowSample(), 36);
        rig.run(1, 1);
    }
}

// Loop 4..8 with each step's transposition naming it: forward it wraps to 4, back and forth
// it plays the end steps twice, one step apart like every other step.
TEST_F(StepSequencer, LoopsWrapOrTurnAtTheirEnds)
{
    struct Case {
        bool pendulum;
        std::vector<int32_t> steps;
    };
    for (const Case& c :
         {Case{false, {4, 5, 6, 7, 4, 5, 6, 7, 4, 5}}, Case{true, {4, 5, 6, 7, 7, 6, 5, 4, 4, 5, 6, 7, 7}}}) {
        Pattern p = single({4, 5, 6, 7}, 2, 4, 8, c.pendulum);
        for (int32_t s = 4; s < 8; ++s)
            p.lanes[0].steps[s].transpose = s;
        ASSERT_TRUE(setPattern(0, p));
        for (int32_t block : {441, 4096}) {
            SCOPED_TRACE(testing::Message() << c.pendulum << " " << block);
            const int64_t start = rig.nowSample();
            rig.noteOn(start, 36);
            recording().clear();
            rig.run(6000 * static_cast<int64_t>(c.steps.size()) - 1, block);
            const auto ons = noteOns();
            ASSERT_EQ(ons.size(), c.steps.size());
            for (size_t i = 0; i < ons.size(); ++i) {
                EXPECT_EQ(ons[i].second - 24, c.steps[i]) << i;
                EXPECT_EQ(ons[i].first - start, 6000 * static_cast<int64_t>(i)) << i;
            }
            seq->setData(vesk::fourCC("Z6zz"), nullptr, 0);
            rig.noteOff(rig.nowSample(), 36);
            rig.run(1, 1);
        }
    }
}

// Lanes with 1/4 and 1/3 beat steps run side by side; the second lane's octave comes from
// its output pair, and an inactive lane keeps its clock silently.
TEST_F(StepSequencer, LanesRunTheirOwnClocks)
{
    Pattern p = single({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    Lane& second = p.lanes[1];
    second.on = 1;
    second.type = NoteLane;
    second.stepLength = 3; // 1/16T = 1/3 beat = 8000 samples
    for (Step& s : second.steps)
        s.flags = 1;
    ASSERT_TRUE(setPattern(0, p));
    int32_t outputs[16] = {};
    outputs[3] = 1; // lane 2 an octave up
    ASSERT_TRUE(seq->setData(Seq::OutputsId, outputs, sizeof outputs));
    rig.noteOn(0, 36);
    rig.run(48000, 441);
    std::vector<int64_t> low, high;
    for (const auto& [t, key] : noteOns())
        (key == 24 ? low : high).push_back(t);
    ASSERT_EQ(low.size(), 8u);
    ASSERT_EQ(high.size(), 6u);
    for (size_t i = 0; i < low.size(); ++i)
        EXPECT_EQ(low[i], 6000 * static_cast<int64_t>(i));
    for (size_t i = 0; i < high.size(); ++i)
        EXPECT_EQ(high[i], 8000 * static_cast<int64_t>(i));
    for (const auto& on : noteOns())
        EXPECT_TRUE(on.second == 24 || on.second == 36);

    // Lane 2 inactive from here (after the step already queued): silent, but it comes back
    // on its own grid.
    seq->setParameter(Seq::LaneActive1 + 1, 0.0f);
    rig.run(8000, 441);
    recording().clear();
    rig.run(40000, 441);
    for (const auto& on : noteOns())
        EXPECT_EQ(on.second, 24);
    seq->setParameter(Seq::LaneActive1 + 1, 1.0f);
    recording().clear();
    rig.run(48000, 441);
    high.clear();
    for (const auto& [t, key] : noteOns())
        if (key == 36)
            high.push_back(t);
    ASSERT_FALSE(high.empty());
    for (int64_t t : high)
        EXPECT_EQ(t % 8000, 0) << t;
}

TEST_F(StepSequencer, ChordsAndScalesShapeTheNotes)
{
    struct Case {
        int32_t chord;
        int32_t transpose;
        int32_t scaleType;    // list index, 0 "From Master"
        int32_t scaleRoot;    // list index, 0 "From Master", 1 "A", 4 "C"
        int32_t inputRootKey; // key 60 and up, or -1
        std::vector<int32_t> keys;
    };
    const Case cases[] = {
        {1, 0, 0, 0, -1, {24, 31, 36, 40, 43, 48}},
        {14, 0, 0, 0, -1, {24, 30, 36, 39, 42, 48}},
        {0, 1, 2, 4, -1, {26}}, // C# in C major moves up to D
        {0, 1, 2, 1, -1, {25}}, // in A major C# is a scale tone
        {0, 3, 4, 4, -1, {28}}, // D# in C major b7 moves up to E
        {0, 3, 3, 4, -1, {27}}, // and stays in C minor
        {0, 0, 0, 0, 64, {28}}, // the input root E moves the note
        {0, 0, 2, 4, 61, {25}}, // a note on the input root's class is never corrected
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chord * 100 + c.transpose);
        Pattern p = single({0});
        p.lanes[0].steps[0].chord = c.chord;
        p.lanes[0].steps[0].transpose = c.transpose;
        ASSERT_TRUE(setPattern(0, p));
        seq->setParameter(Seq::ScaleType, listValue(c.scaleType, 6));
        seq->setParameter(Seq::ScaleRoot, listValue(c.scaleRoot, 13));
        rig.noteOn(rig.nowSample(), static_cast<uint8_t>(c.inputRootKey >= 0 ? c.inputRootKey : 60));
        rig.noteOn(rig.nowSample(), 36);
        recording().clear();
        rig.run(100, 100);
        std::vector<int32_t> keys;
        for (const auto& on : noteOns())
            keys.push_back(on.second);
        EXPECT_EQ(keys, c.keys);
        seq->setData(vesk::fourCC("Z6zz"), nullptr, 0);
        rig.noteOff(rig.nowSample(), 36);
        rig.run(1, 1);
    }
}

TEST_F(StepSequencer, SwingDelaysTheOffBeatSixteenths)
{
    ASSERT_TRUE(setPattern(0, single({0, 1, 2, 3, 4})));
    seq->setParameter(Seq::GrooveMode, listValue(1, 6)); // "1/16 Swing"
    seq->setParameter(Seq::GrooveDepth, 1.0f);
    rig.noteOn(0, 36);
    rig.run(30000, 441);
    std::vector<int64_t> times;
    for (const auto& on : noteOns())
        times.push_back(on.first);
    // 0.25 beat later by a third of a step: 2000 samples (the swing's third is a hair short
    // of 1/3); the even steps stay on the grid.
    const std::vector<int64_t> expected{0, 8000, 12000, 20000, 24000};
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(static_cast<double>(times[i]), static_cast<double>(expected[i]), 1.0) << i;
}

TEST_F(StepSequencer, PatternKeysSelectStartAndStop)
{
    for (int32_t p : {4, 5})
        ASSERT_TRUE(setPattern(p, single({0, 4, 8, 12})));
    seq->setParameter(Seq::Latch, 0.0f);
    rig.noteOn(0, 40, 90);
    rig.run(100, 100);
    EXPECT_TRUE(seq->running());
    EXPECT_EQ(seq->currentPattern(), 4);
    // The same key again while running, and a second key: the clocks go on undisturbed.
    rig.noteOn(3000, 40, 90);
    rig.noteOn(9000, 41, 90);
    rig.run(48000 - 100, 441);
    EXPECT_EQ(seq->currentPattern(), 5);
    std::vector<int64_t> times;
    for (const auto& on : noteOns())
        times.push_back(on.first);
    EXPECT_EQ(times, (std::vector<int64_t>{0, 24000}));

    // Keys from 60 set the root and neither start nor stop; 50 is swallowed.
    recording().clear();
    rig.noteOn(rig.nowSample(), 64);
    rig.noteOn(rig.nowSample(), 50);
    rig.noteOff(rig.nowSample() + 10, 50);
    rig.run(20, 20);
    EXPECT_EQ(seq->inputRoot(), 4);
    EXPECT_TRUE(seq->running());
    for (const Received& r : recording().events)
        EXPECT_NE(r.key(), 50);
    // Without latch, releasing the last pattern key stops and silences the children.
    rig.noteOff(rig.nowSample(), 40);
    rig.run(10, 10);
    EXPECT_TRUE(seq->running());
    recording().clear();
    rig.noteOff(rig.nowSample(), 41);
    rig.run(10, 10);
    EXPECT_FALSE(seq->running());
    bool allOff = false;
    for (const Received& r : recording().events)
        allOff = allOff || (r.isController(0x7B));
    EXPECT_TRUE(allOff);
    // Other events pass to the children.
    recording().clear();
    rig.controller(rig.nowSample(), 1, 99);
    rig.run(10, 10);
    ASSERT_EQ(recording().events.size(), 1u);
    EXPECT_TRUE(recording().events[0].isController(1));
}

TEST_F(StepSequencer, LatchKeepsRunningUntilAStopAtTheRelease)
{
    rig.noteOn(0, 36);
    rig.noteOff(1000, 36);
    rig.run(5000, 441);
    EXPECT_TRUE(seq->running()); // latch on by default
    rig.noteOn(rig.nowSample(), 36);
    rig.run(10, 10);
    seq->setData(vesk::fourCC("Z6zz"), nullptr, 0);
    rig.run(441, 441);
    EXPECT_TRUE(seq->running()) << "a key is held: the stop waits for its release";
    rig.noteOff(rig.nowSample(), 36);
    rig.run(10, 10);
    EXPECT_FALSE(seq->running());

    // Turning latch off with no key held stops at once.
    rig.noteOn(rig.nowSample(), 36);
    rig.noteOff(rig.nowSample() + 5, 36);
    rig.run(441, 441);
    ASSERT_TRUE(seq->running());
    seq->setParameter(Seq::Latch, 0.0f);
    rig.run(10, 10);
    EXPECT_FALSE(seq->running());
}

// Stopping drops the queued note-ends but silences the children: no note is left hanging.
TEST_F(StepSequencer, NoNoteHangsAfterAStop)
{
    Pattern p = single({0, 1, 2, 3});
    p.lanes[0].steps[1].gate = 24; // 16 beats
    ASSERT_TRUE(setPattern(0, p));
    rig.noteOn(0, 36);
    rig.run(20000, 441);
    rig.stop();
    rig.run(100000, 441);
    const auto& events = recording().events;
    std::vector<int32_t> sounding(128, 0);
    for (const Received& r : events) {
        if (r.isController(0x7B))
            std::fill(sounding.begin(), sounding.end(), 0);
        else if (r.isNoteOn())
            sounding[r.key()] = 1;
        else if (r.isNoteOff())
            sounding[r.key()] = 0;
    }
    EXPECT_EQ(std::count(sounding.begin(), sounding.end(), 1), 0);
    EXPECT_FALSE(seq->running());
}

TEST_F(StepSequencer, LaneTypeChangesTheCurrentPatternOnly)
{
    rig.noteOn(0, 37); // pattern 2 current
    rig.run(10, 10);
    seq->setParameter(Seq::LaneType1 + 4, 0.0f);
    seq->idle();
    EXPECT_EQ(seq->livePattern(1).lanes[4].type, NoteLane);
    EXPECT_EQ(seq->livePattern(0).lanes[4].type, AutomationLane);
    EXPECT_EQ(pattern(1).lanes[4].type, NoteLane);
}

// ---------------------------------------------------------------------------------------
// Editor protocol

TEST_F(StepSequencer, PressAndReleaseTogglesTheStepUnderThePointer)
{
    // Row 1 is lane 2 (an automation lane): press (100, 80) is step 3.
    gesture(Seq::Press, 100, 80);
    gesture(Seq::Release, 100, 80);
    EXPECT_TRUE(seq->livePattern(0).lanes[1].steps[3].on());
    EXPECT_EQ(seq->livePattern(0).lanes[1].on, 1);
    gesture(Seq::Press, 100, 80);
    gesture(Seq::Release, 100, 80);
    EXPECT_FALSE(seq->livePattern(0).lanes[1].steps[3].on());
    EXPECT_EQ(seq->livePattern(0).lanes[1].on, 0);

    // With ViewLane 2 and steps 17-32 shown, row 0 is lane 3 and column 3 step 19.
    seq->setParameter(Seq::ViewLane, 0.5f);
    seq->setParameter(Seq::ViewStep, listValue(1, 4));
    gesture(Seq::Press, 90, 20);
    gesture(Seq::Release, 90, 20);
    EXPECT_TRUE(seq->livePattern(0).lanes[2].steps[19].on());
}

TEST_F(StepSequencer, DraggingAStepChangesItsVelocityOrValue)
{
    // Lane 1, step 2 (on): press in the velocity band, 20 pixels down.
    gesture(Seq::Press, 2 * 26 + 5, 25);
    gesture(Seq::DragValue, 2 * 26 + 5, 45);
    EXPECT_EQ(seq->livePattern(0).lanes[0].steps[2].velocity, 90);
    gesture(Seq::DragValue, 2 * 26 + 5, -1000);
    EXPECT_EQ(seq->livePattern(0).lanes[0].steps[2].velocity, 127);

    // An automation step: 0.02 per pixel, held within -1..+1.
    gesture(Seq::Press, 26, 53 + 30);
    gesture(Seq::Release, 26, 53 + 30);
    gesture(Seq::Press, 26, 53 + 30);
    gesture(Seq::DragValue, 26, 53 + 40);
    EXPECT_NEAR(seq->livePattern(0).lanes[1].steps[1].value, -0.2f, 1e-5f);
    gesture(Seq::DragValue, 26, 53 + 400);
    EXPECT_EQ(seq->livePattern(0).lanes[1].steps[1].value, -1.0f);
}

TEST_F(StepSequencer, DraggingTheLoopEndPastTheWindowPagesOnce)
{
    const int32_t endX = 26 * 16; // the end marker of lane 1 at step 16
    gesture(Seq::Press, endX - 2, 5);
    gesture(Seq::DragMarker, 26 * 17, 5);
    EXPECT_EQ(seq->livePattern(0).lanes[0].loopEnd, 17);
    EXPECT_NEAR(seq->getParameter(Seq::ViewStep), 1.0f / 3.0f, 1e-6f) << "pages to 17-32";
    // Within the next half second a further drag is ignored.
    gesture(Seq::DragMarker, 26 * 5, 5);
    EXPECT_EQ(seq->livePattern(0).lanes[0].loopEnd, 17);
    rig.run(24000, 441);
    gesture(Seq::DragMarker, 26 * 5, 5);
    EXPECT_EQ(seq->livePattern(0).lanes[0].loopEnd, 16 + 5);
    // The start marker cannot pass the end.
    seq->setParameter(Seq::ViewStep, 0.0f);
    gesture(Seq::Press, 0, 5);
    gesture(Seq::DragMarker, 26 * 40, 5);
    EXPECT_EQ(seq->livePattern(0).lanes[0].loopStart, 20);
}

TEST_F(StepSequencer, PopupMenusSetTheStepTheyWereOpenedFor)
{
    struct Case {
        int32_t y; // band inside row 0
        int32_t kind;
        int32_t entry;
        const char* text;
    };
    const Case cases[] = {
        {10, 0, 9, "1/8"}, {38, 1, 24, "0"}, {38, 1, 0, "+24"}, {38, 1, 48, "-24"}, {45, 2, 3, "Major 7"}};
    for (const Case& c : cases) {
        gesture(Seq::Press, 4 * 26 + 5, c.y);
        const auto* menu = static_cast<const Seq::MenuBlock*>(seq->getData(vesk::fourCC("menu"), nullptr));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->kind, c.kind);
        EXPECT_STREQ(menu->entries[c.entry], c.text);
        gesture(Seq::MenuChoice, c.kind, c.entry);
    }
    const Step& u = seq->livePattern(0).lanes[0].steps[4];
    EXPECT_EQ(u.gate, 9);
    EXPECT_EQ(u.transpose, -24);
    EXPECT_EQ(u.chord, 3);
    // Choices the menu does not offer leave the step alone.
    gesture(Seq::MenuChoice, 0, 25);
    gesture(Seq::MenuChoice, 1, -1);
    gesture(Seq::MenuChoice, 2, 27);
    EXPECT_EQ(u.gate, 9);
    EXPECT_EQ(u.transpose, -24);
    EXPECT_EQ(u.chord, 3);
    // The side panel's step length menu.
    gesture(Seq::Press, 430, 53 + 5);
    const auto* menu = static_cast<const Seq::MenuBlock*>(seq->getData(vesk::fourCC("menu"), nullptr));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->kind, 3);
    EXPECT_STREQ(menu->entries[5], "1/8T");
    gesture(Seq::MenuChoice, 3, 5);
    EXPECT_EQ(seq->livePattern(0).lanes[1].stepLength, 5);
    gesture(Seq::MenuChoice, 3, 6);
    EXPECT_EQ(seq->livePattern(0).lanes[1].stepLength, 5);
    // A new press frees the menu.
    gesture(Seq::Press, 4 * 26 + 5, 25);
    EXPECT_EQ(seq->getData(vesk::fourCC("menu"), nullptr), nullptr);
}

TEST_F(StepSequencer, ClipboardAndRevertActions)
{
    const Pattern original = seq->livePattern(0);
    gesture(Seq::CopyLane, 0, 0);
    gesture(Seq::PasteLane, 0, 53 * 2); // lane 3
    EXPECT_EQ(std::memcmp(&seq->livePattern(0).lanes[2], &original.lanes[0], sizeof(Lane)), 0);
    gesture(Seq::RevertLane, 0, 53 * 2);
    EXPECT_EQ(seq->livePattern(0).lanes[2].type, NoteLane) << "stored lanes start as note lanes";
    EXPECT_FALSE(seq->livePattern(0).lanes[2].anyStepOn());
    gesture(Seq::CopyPattern, 0, 0);
    gesture(Seq::ClearPattern, 0, 0);
    EXPECT_FALSE(seq->livePattern(0).lanes[0].anyStepOn());
    EXPECT_EQ(seq->livePattern(0).lanes[0].on, 0);
    gesture(Seq::PastePattern, 0, 0);
    EXPECT_TRUE(seq->livePattern(0).lanes[0].steps[2].on());
    gesture(Seq::ClearLane, 0, 0);
    EXPECT_FALSE(seq->livePattern(0).lanes[0].anyStepOn());
    EXPECT_EQ(seq->livePattern(0).lanes[0].loopEnd, 16) << "the header stays";
}

TEST_F(StepSequencer, TheWindowListDrawsStepsAndNumbers)
{
    Pattern p = single({0});
    p.lanes[0].steps[0].transpose = -1;
    p.lanes[1].on = 1;
    p.lanes[1].steps[5].flags = 1;
    p.lanes[1].steps[5].value = 0.5f;
    ASSERT_TRUE(setPattern(0, p));
    const int32_t* redraw = static_cast<const int32_t*>(seq->getData(vesk::fourCC("redr"), nullptr));
    ASSERT_NE(redraw, nullptr);
    const std::vector<Element> window = list(vesk::fourCC("ele1"));
    auto has = [&](Element e) {
        return std::any_of(window.begin(), window.end(),
                           [&](const Element& w) { return std::memcmp(&w, &e, sizeof e) == 0; });
    };
    const int32_t rowY = 17;
    // Step 0 of lane 1: minus sign, figures 0 and 1, velocity bar 15, gate 6, chord 0.
    EXPECT_TRUE(has({25, 66, 30, 70, 5, rowY + 20}));
    EXPECT_TRUE(has({25, 0, 29, 5, 10, rowY + 19}));
    EXPECT_TRUE(has({25, 6, 29, 11, 15, rowY + 19}));
    EXPECT_TRUE(has({0, 13 * 15, 22, 13 * 15 + 13, 2, rowY + 1}));
    EXPECT_TRUE(has({57, 54, 80, 63, 1, rowY - 9}));
    EXPECT_TRUE(has({33, 2, 55, 11, 3, rowY + 27}));
    // Step 1 of lane 1 is off.
    EXPECT_TRUE(has({0, 0, 22, 13, 26 + 2, rowY + 1}));
    // Lane 1's loop: start marker at column 0, end marker at 16 (shaded group), labels.
    EXPECT_TRUE(has({0, 423, 4, 432, 0, 4}));
    EXPECT_TRUE(has({100, 438, 104, 447, 26 * 16 - 4, 4}));
    EXPECT_TRUE(has({29, 247 + 20, 57, 258 + 20, 422, rowY - 13}));
    // Lane 2, step 5 (shade 90): frame, a bar 6 high, and the number +050%.
    const int32_t y2 = 17 + 53, x0 = 5 + 26 * 5;
    EXPECT_TRUE(has({90, 299, 105, 325, x0 + 1, y2 - 6}));
    EXPECT_TRUE(has({90, 389 - 6, 105, 390, x0 + 1, y2 + 6 - 6}));
    EXPECT_TRUE(has({115, 61, 120, 65, x0 - 3, y2 + 26}));
    EXPECT_TRUE(has({115, 0, 119, 5, x0 + 1, y2 + 25}));
    EXPECT_TRUE(has({115, 30, 119, 35, x0 + 5, y2 + 25}));
    EXPECT_TRUE(has({115, 0, 119, 5, x0 + 9, y2 + 25}));
    EXPECT_TRUE(has({115, 78, 120, 83, x0 + 13, y2 + 25}));
    const int32_t before = *redraw;
    seq->setParameter(Seq::ViewStep, listValue(2, 4));
    seq->getData(vesk::fourCC("redr"), nullptr);
    EXPECT_EQ(*redraw, before + 1);
}

TEST_F(StepSequencer, ThePlayCursorListReportsOnlyChanges)
{
    EXPECT_EQ(list(vesk::fourCC("ele2")).size(), 0u) << "stopped: a terminator only";
    rig.noteOn(0, 36);
    rig.run(100, 100);
    std::vector<Element> cursor = list(vesk::fourCC("ele2"));
    // The cursor stands on the step the lane's queued event belongs to: the next one.
    ASSERT_EQ(cursor.size(), 1u);
    EXPECT_EQ(cursor[0].left, 0);
    EXPECT_EQ(cursor[0].top, 260);
    EXPECT_EQ(cursor[0].x, 26 * 1 + 2);
    cursor = list(vesk::fourCC("ele2"));
    ASSERT_FALSE(cursor.empty());
    EXPECT_EQ(cursor[0].left, -2);
    rig.run(6000, 441);
    cursor = list(vesk::fourCC("ele2"));
    ASSERT_EQ(cursor.size(), 1u);
    EXPECT_EQ(cursor[0].x, 26 * 2 + 2);
}

TEST_F(StepSequencer, LaneMenusListTargetsAndTheirParameters)
{
    const auto* targets = static_cast<const Seq::MenuBlock*>(seq->getData(vesk::fourCC("slA2"), nullptr));
    ASSERT_NE(targets, nullptr);
    EXPECT_STREQ(targets->entries[0], "Electric Piano");
    EXPECT_STREQ(targets->entries[2], "Drum Module");
    EXPECT_STREQ(targets->entries[3], "");
    const int32_t target = 1;
    ASSERT_TRUE(seq->setData(vesk::fourCC("slA2"), &target, 4));
    const auto* second = static_cast<const Seq::MenuBlock*>(seq->getData(vesk::fourCC("slB2"), nullptr));
    EXPECT_STREQ(second->entries[2], "Prm 3");
    EXPECT_STREQ(second->entries[3], "");
    second = static_cast<const Seq::MenuBlock*>(seq->getData(vesk::fourCC("slB1"), nullptr));
    EXPECT_STREQ(second->entries[5], "C5"); // a note lane: its octaves

    // A list from outside: counts held to the table, names cut at 31 characters, and a
    // short block leaves the rest empty.
    std::vector<uint8_t> block(8000, 'x');
    const int32_t count = 100000;
    std::memcpy(block.data(), &count, 4);
    ASSERT_TRUE(seq->setData(Seq::TargetListId, block.data(), static_cast<int32_t>(block.size())));
    targets = static_cast<const Seq::MenuBlock*>(seq->getData(vesk::fourCC("slA1"), nullptr));
    EXPECT_EQ(std::strlen(targets->entries[5]), 31u);
    second = static_cast<const Seq::MenuBlock*>(seq->getData(vesk::fourCC("slB2"), nullptr));
    EXPECT_STREQ(second->entries[0], "");
}

} // namespace

} // namespace step_sequencer_unit
