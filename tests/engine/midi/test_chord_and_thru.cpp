// MidiChord, Thru and TestArp as the patch runs them.
#include "MidiModuleRig.h"

#include "engine/midi/notes/MidiChord.h"
#include "engine/midi/notes/Thru.h"
#include "framework/FourCC.h"

#include <gtest/gtest.h>

namespace chord_and_thru_unit {

using namespace miditest;

namespace {

TEST(MidiChordTest, DefaultsPlayAMinorTriadOnTheKeyAndOneNoteOffEndsIt)
{
    MidiRig rig;
    ASSERT_NE(rig.load("MidiChord"), nullptr);
    rig.noteOn(10, 60, 100);
    rig.noteOff(500, 60);
    rig.run(1000, 256);
    const auto ons = recording().noteOns();
    ASSERT_EQ(ons.size(), 3u);
    const int32_t transpositions[3] = {0, 3, 7};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ons[i].key(), 60) << "the key stays as played";
        EXPECT_EQ(ons[i].transpose(), transpositions[i]);
        EXPECT_EQ(ons[i].velocity(), 100);
        EXPECT_EQ(ons[i].time, 10);
    }
    ASSERT_EQ(recording().noteOffs().size(), 1u);
    EXPECT_EQ(recording().noteOffs()[0].time, 500);
}

TEST(MidiChordTest, VelocityOffsetsStayWithinOneTo127AndFineTuneAddsToThePitch)
{
    const struct {
        float velParam;
        uint8_t played, expected;
    } rows[] = {{0.0f, 40, 1}, {1.0f, 100, 127}, {0.5f, 90, 90}, {0.75f, 90, 122}};
    for (const auto& row : rows) {
        MidiRig rig;
        ASSERT_NE(rig.load("MidiChord"), nullptr);
        auto* chord = rig.moduleAs<MidiChord>();
        for (int32_t n = 1; n < MidiChord::kNotes; ++n)
            chord->setParameter(4 * n, 0.0f); // only note 1
        chord->setParameter(3, row.velParam);
        chord->setParameter(2, 1.0f); // +100 cents
        rig.noteOn(0, 60, row.played);
        rig.run(64, 64);
        const auto ons = recording().noteOns();
        ASSERT_EQ(ons.size(), 1u);
        EXPECT_EQ(ons[0].velocity(), row.expected) << row.velParam << " on " << int(row.played);
        EXPECT_FLOAT_EQ(ons[0].fineTune(), 1.0f);
    }
}

TEST(MidiChordTest, WithNoChordNoteOnANoteOnGoesNowhere)
{
    MidiRig rig;
    ASSERT_NE(rig.load("MidiChord"), nullptr);
    for (int32_t n = 0; n < MidiChord::kNotes; ++n)
        rig.module()->setParameter(4 * n, 0.0f);
    rig.noteOn(0, 60);
    rig.controller(0, 1, 64);
    rig.run(64, 64);
    EXPECT_TRUE(recording().noteOns().empty());
    EXPECT_EQ(recording().events.size(), 1u) << "other events pass";
}

TEST(ThruTest, ActivityCounterRunsThroughThirtyFramesAfterAnEvent)
{
    MidiRig rig;
    ASSERT_NE(rig.load("Thru"), nullptr);
    vqDSP* thru = rig.module();
    int32_t length = 0;
    const int32_t* info = static_cast<const int32_t*>(thru->getData(vesk::fourCC("CADi"), &length));
    ASSERT_EQ(length, 20);
    EXPECT_EQ(std::vector<int32_t>(info, info + 5), (std::vector<int32_t>{0, 0, 1, 1, 3}));
    auto frame = [&] { return *static_cast<const int32_t*>(thru->getData(vesk::fourCC("CADs"), &length)); };
    for (int i = 0; i < 31 && frame() != 0; ++i) {
        // whatever the patch sent at its start has run out
    }
    EXPECT_EQ(frame(), 0);
    rig.noteOn(0, 60);
    rig.run(64, 64);
    ASSERT_EQ(recording().noteOns().size(), 1u) << "the event passes";
    for (int32_t i = 1; i <= 30; ++i)
        EXPECT_EQ(frame(), i);
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(frame(), 0);

    rig.noteOn(rig.nowSample(), 62);
    rig.run(64, 64);
    EXPECT_EQ(frame(), 1);
    rig.controller(rig.nowSample(), 123, 0);
    rig.run(64, 64);
    EXPECT_EQ(frame(), 0) << "all notes off (any controller from 120 on) stops it";
}

TEST(TestArpTest, MirrorsNoteKeysAndLeavesOtherEvents)
{
    MidiRig rig;
    ASSERT_NE(rig.load("TestArp"), nullptr);
    rig.noteOn(0, 0);
    rig.noteOn(0, 100);
    rig.at(0, {0xE0, 0x00, 0x60}); // a bend: the patch's pitch event
    rig.noteOff(10, 100);
    rig.run(64, 64);
    const auto& ev = recording().events;
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].key(), 127);
    EXPECT_EQ(ev[1].key(), 27);
    EXPECT_EQ(ev[2].status(), EventKind::Pitch);
    EXPECT_EQ(ev[2].key(), 2) << "the bend range, unmirrored";
    EXPECT_EQ(ev[3].key(), 27);
}

} // namespace

} // namespace chord_and_thru_unit
