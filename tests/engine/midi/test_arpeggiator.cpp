// The arpeggiator on event times to the sample: the step grid against the host's blocks,
// key orders per mode, latch, the pedal and switching on and off.
#include "MidiModuleRig.h"

#include "engine/midi/arp/Arpeggiator.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace arpeggiator_unit {

using namespace miditest;

namespace {

float listValue(int32_t step, int32_t steps) { return static_cast<float>(step) / static_cast<float>(steps); }

class ArpTest : public ::testing::Test {
protected:
    void load(float rate = 48000.0f)
    {
        rig = std::make_unique<MidiRig>(rate, 120.0);
        ASSERT_NE(rig->load("Arpeggiator"), nullptr);
        arp = rig->moduleAs<Arpeggiator>();
        ASSERT_NE(arp, nullptr);
    }
    void set(int32_t index, float value) { arp->setParameter(index, value); }
    void rate(int32_t step) { set(Arpeggiator::Rate, listValue(step, 9)); }
    void mode(int32_t m) { set(Arpeggiator::Mode, listValue(m, 6)); }
    void octaves(int32_t n) { set(Arpeggiator::Octaves, listValue(n - 1, 3)); }
    std::vector<int32_t> keys(size_t n) const
    {
        std::vector<int32_t> k;
        for (const Received& r : recording().noteOns())
            if (k.size() < n)
                k.push_back(r.key());
        return k;
    }

    std::unique_ptr<MidiRig> rig;
    Arpeggiator* arp = nullptr;
};

class ArpGrid : public ArpTest,
                public ::testing::WithParamInterface<int32_t> {};

TEST_P(ArpGrid, EighthNotesAt120BpmAnd48kHzStartEvery12000SamplesWhateverTheBlockSize)
{
    load(48000.0f);
    rate(3); // "1/8 note"
    const int64_t pressed = 1000;
    for (uint8_t k : {60, 64, 67})
        rig->noteOn(pressed, k);
    rig->run(12000 * 9, GetParam());
    const std::vector<Received> ons = recording().noteOns();
    ASSERT_GE(ons.size(), 9u);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(ons[i].time, pressed + 12000 * static_cast<int64_t>(i))
            << "note " << i << ", blocks of " << GetParam();
    const std::vector<Received> offs = recording().noteOffs();
    ASSERT_GE(offs.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(offs[i].time, pressed + 12000 * static_cast<int64_t>(i) + 6000) << "released half a step later";
        EXPECT_EQ(offs[i].velocity(), 64);
        EXPECT_EQ(offs[i].key(), ons[i].key());
    }
}

INSTANTIATE_TEST_SUITE_P(HostBlocks, ArpGrid, ::testing::Values(441, 1536, 1, 1000, 4096));

TEST_F(ArpTest, HalfStepsThatAreNoWholeSampleCountStayOnTheExactGrid)
{
    load(44100.0f); // 1/16 at 120 bpm: half a step is 2756.25 samples
    for (uint8_t k : {60, 64, 67})
        rig->noteOn(0, k);
    rig->run(44100 * 2, 512);
    std::vector<int64_t> calls;
    const auto& ev = recording().events;
    for (const Received& r : ev)
        if (r.isNoteOn() || r.isNoteOff())
            calls.push_back(r.time);
    ASSERT_GT(calls.size(), 30u);
    std::set<int64_t> gaps;
    for (size_t i = 1; i < calls.size(); ++i)
        gaps.insert(calls[i] - calls[i - 1]);
    EXPECT_EQ(gaps, (std::set<int64_t>{2756, 2757})) << "whole sample counts just below and above";
    for (size_t n = 1; n < calls.size(); ++n)
        EXPECT_NEAR(static_cast<double>(calls[n] - calls[0]), n * 2756.25, 1.0) << "call " << n;
}

TEST_F(ArpTest, KeyOrdersPerMode)
{
    const struct {
        int32_t mode, octaves;
        std::vector<uint8_t> held;
        std::vector<int32_t> expected;
    } rows[] = {
        {Arpeggiator::Up, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60, 64}},
        {Arpeggiator::Down, 2, {60, 64, 67}, {79, 76, 72, 67, 64, 60, 79, 76}},
        {Arpeggiator::UpAndDown, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64}},
        {Arpeggiator::UpThenDown, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 79, 76, 72, 67, 64, 60, 60, 64}},
        {Arpeggiator::PlayOrder, 2, {67, 60, 64}, {67, 60, 64, 79, 72, 76, 67}},
        {Arpeggiator::Up, 2, {120}, {120, 120, 120}},
        {Arpeggiator::Up, 1, {64}, {64, 64, 64}},
    };
    for (const auto& row : rows) {
        load();
        mode(row.mode);
        octaves(row.octaves);
        for (uint8_t k : row.held)
            rig->noteOn(0, k);
        rig->run(48000 * 4, 1536);
        EXPECT_EQ(keys(row.expected.size()), row.expected) << "mode " << row.mode;
    }
}

TEST_F(ArpTest, ChordModeWalksThroughInversions)
{
    load();
    mode(Arpeggiator::Chord);
    octaves(2);
    for (uint8_t k : {60, 64, 67})
        rig->noteOn(0, k);
    rig->run(48000 * 3, 1024);
    std::map<int64_t, std::vector<int32_t>> chords;
    for (const Received& r : recording().noteOns())
        chords[r.time].push_back(r.key());
    const std::vector<std::vector<int32_t>> expected = {
        {60, 64, 67}, {72, 64, 67}, {72, 76, 67}, {72, 76, 79}, {72, 76, 67}, {72, 64, 67}, {60, 64, 67}, {72, 64, 67},
    };
    ASSERT_GE(chords.size(), expected.size());
    auto it = chords.begin();
    for (size_t i = 0; i < expected.size(); ++i, ++it)
        EXPECT_EQ(it->second, expected[i]) << "chord " << i;
}

TEST_F(ArpTest, RandomModeStaysWithinTheHeldKeysAndOctaves)
{
    load();
    mode(Arpeggiator::Random);
    octaves(3);
    for (uint8_t k : {60, 63})
        rig->noteOn(0, k);
    rig->run(48000 * 8, 1024);
    std::set<int32_t> seen;
    for (const Received& r : recording().noteOns())
        seen.insert(r.key());
    const std::set<int32_t> allowed = {60, 63, 72, 75, 84, 87};
    for (int32_t k : seen)
        EXPECT_TRUE(allowed.count(k)) << k;
    EXPECT_GE(seen.size(), 4u);
}

TEST_F(ArpTest, LatchKeepsThePatternUntilANewKeyOrLatchOff)
{
    load();
    set(Arpeggiator::Latch, 1.0f);
    rate(3);
    for (uint8_t k : {60, 64})
        rig->noteOn(0, k);
    for (uint8_t k : {60, 64})
        rig->noteOff(100, k);
    rig->run(48000, 1000);
    EXPECT_EQ(keys(4), (std::vector<int32_t>{60, 64, 60, 64})) << "the released chord goes on";

    recording().clear();
    rig->noteOn(rig->nowSample(), 70);
    rig->run(48000, 1000);
    EXPECT_EQ(keys(3), (std::vector<int32_t>{70, 70, 70})) << "a new key replaces the latched chord";

    rig->noteOff(rig->nowSample(), 70);
    rig->run(1000, 1000);
    set(Arpeggiator::Latch, 0.0f);
    rig->run(24000, 1000);
    recording().clear();
    rig->run(48000, 1000);
    EXPECT_TRUE(recording().noteOns().empty()) << "latch off stops the pattern";
    EXPECT_EQ(arp->state(), Arpeggiator::Idle);
}

TEST_F(ArpTest, SwitchedOffItPassesTheChordOnAndSwitchingOnArpeggiatesIt)
{
    load();
    set(Arpeggiator::Active, 0.0f);
    rig->run(64, 64);
    for (uint8_t k : {60, 64})
        rig->noteOn(0 + 64, k);
    rig->run(1000, 500);
    ASSERT_EQ(recording().noteOns().size(), 2u) << "passed through";
    EXPECT_EQ(arp->notes().count(), 2) << "and still known";

    recording().clear();
    set(Arpeggiator::Active, 1.0f);
    rig->run(48000, 500);
    const auto& ev = recording().events;
    ASSERT_GE(ev.size(), 3u);
    EXPECT_TRUE(ev[0].isController(64));
    EXPECT_EQ(ev[0].velocity(), 0) << "sustain off first";
    EXPECT_TRUE(ev[1].isController(123)) << "then all notes off";
    EXPECT_TRUE(ev[2].isNoteOn());
    EXPECT_EQ(ev[2].time, ev[0].time) << "the pattern starts at once";
}

TEST_F(ArpTest, SwitchingOffUnderThePedalHandsTheChordOverAsPlainNotes)
{
    load();
    for (uint8_t k : {60, 64})
        rig->noteOn(0, k);
    rig->controller(10, 64, 127);
    rig->noteOff(20, 60); // released under the pedal: marked only
    rig->run(5000, 1000);
    recording().clear();
    set(Arpeggiator::Active, 0.0f);
    rig->run(1000, 1000);
    std::vector<std::string> seen;
    for (const Received& r : recording().events) {
        if (r.isController(64))
            seen.push_back("sus" + std::to_string(r.velocity()));
        else if (r.isNoteOn())
            seen.push_back("on" + std::to_string(r.key()));
        else if (r.isNoteOff() && r.velocity() == 0)
            seen.push_back("off" + std::to_string(r.key()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"sus127", "on60", "off60", "on64"}));
}

TEST_F(ArpTest, StepDataAndStepLight)
{
    load();
    int32_t length = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(arp->getData(Arpeggiator::kStepDataId, &length)), -1) << "idle";
    EXPECT_EQ(length, 4);
    rig->noteOn(0, 60);
    rig->run(100, 100);
    EXPECT_EQ(*static_cast<const int32_t*>(arp->getData(Arpeggiator::kStepDataId, &length)), 0);
    EXPECT_FLOAT_EQ(*static_cast<const float*>(arp->getData(vesk::fourCC("stld"), &length)), 1.0f);
    rig->noteOff(rig->nowSample(), 60);
    rig->run(48000, 1000);
    EXPECT_FLOAT_EQ(*static_cast<const float*>(arp->getData(vesk::fourCC("stld"), &length)), 0.7f);
    EXPECT_EQ(arp->getData(99, &length), nullptr);
}

TEST_F(ArpTest, TempoZeroNeverStallsTheSteps)
{
    load();
    rig->info.setTempoValue(0.0);
    rig->info.setSamplesPerQuarterNote(INFINITY);
    rig->info.setQuarterNotesPerSample(0.0);
    rig->noteOn(0, 60);
    rig->run(24000, 512);
    EXPECT_EQ(recording().noteOns().size(), 4u) << "1/16 (6000 samples) at the fallback tempo of 120";
}

} // namespace

} // namespace arpeggiator_unit
