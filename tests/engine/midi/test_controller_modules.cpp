// ControllerToNote and AlternationControl on event times to the sample.
#include "MidiModuleRig.h"

#include "engine/midi/notes/AlternationControl.h"
#include "engine/midi/notes/ControllerToNote.h"

#include <gtest/gtest.h>

namespace controller_modules_unit {

using namespace miditest;

namespace {

// ---- ControllerToNote -------------------------------------------------------------------

class PedalNotes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(rig.load("ControllerToNote"), nullptr);
        rig.run(441, 441); // the all-notes-off of the first block after loading
        recording().clear();
    }
    std::vector<std::string> trace() const
    {
        std::vector<std::string> t;
        for (const Received& r : recording().events) {
            if (r.isEngineNoteOn())
                t.push_back("on" + std::to_string(r.key()) + "v" + std::to_string(r.velocity()) + "t"
                            + std::to_string(r.trigger()));
            else if (r.isNoteOff())
                t.push_back("off" + std::to_string(r.key()));
            else if ((r.status() & 0xF0) == 0xB0)
                t.push_back("cc" + std::to_string(r.key()) + "=" + std::to_string(r.velocity()));
        }
        return t;
    }
    MidiRig rig{44100.0f};
};

TEST_F(PedalNotes, SustainDownPlaysItsNoteAndUpEndsIt)
{
    const int64_t t = rig.nowSample();
    rig.controller(t, 64, 0);
    rig.controller(t + 100, 64, 127);
    rig.controller(t + 200, 64, 0);
    rig.run(441, 441);
    EXPECT_EQ(trace(), (std::vector<std::string>{"cc64=0", "on35v64t0", "cc64=127", "off35", "cc64=0"}));
    EXPECT_EQ(recording().events[1].time, t + 100);
}

TEST_F(PedalNotes, AContinuousPedalPlaysLouderTheFasterItMoves)
{
    const int64_t t = rig.nowSample();
    rig.controller(t, 64, 30);
    rig.controller(t + 441, 64, 90); // 60 x 0.1 x 44100 / 441 = 600: the loudest
    rig.controller(t + 882, 64, 30);
    rig.controller(t + 882, 64, 90);   // same block: no time between them
    rig.controller(t + 1323, 64, 100); // bit 6 unchanged: nothing
    rig.run(1764, 441);
    EXPECT_EQ(trace(), (std::vector<std::string>{"cc64=30", "on35v127t0", "cc64=90", "off35", "cc64=30", "on35v64t0",
                                                 "cc64=90", "cc64=100"}));
}

TEST_F(PedalNotes, TriggerButtonPlaysTheUserNotes)
{
    vqDSP* m = rig.module();
    m->setParameter(ControllerToNote::UserTrigger, 1.0f);
    rig.run(441, 441);
    m->setParameter(ControllerToNote::UserTrigger, 0.0f);
    rig.run(441, 441);
    EXPECT_EQ(trace(), (std::vector<std::string>{"on60v64t0", "off60"}));
}

TEST_F(PedalNotes, UserControllerAndSettingChanges)
{
    vqDSP* m = rig.module();
    m->setParameter(ControllerToNote::UserCC, 1.0f / 118.0f);  // controller 2
    m->setParameter(ControllerToNote::UserUp, 73.0f / 128.0f); // key 72
    rig.run(441, 441);
    EXPECT_EQ(trace(), (std::vector<std::string>{"cc123=0"})) << "a changed setting silences the children";
    recording().clear();
    rig.controller(rig.nowSample(), 2, 127);
    rig.controller(rig.nowSample() + 10, 2, 0);
    rig.run(441, 441);
    EXPECT_EQ(trace(), (std::vector<std::string>{"off72", "on60v64t0", "cc2=127", "off60", "on72v64t1", "cc2=0"}));
}

// ---- AlternationControl -----------------------------------------------------------------

class Alternation : public ::testing::Test {
protected:
    void load(int children = 1)
    {
        ASSERT_NE(rig.load("AlternationControl", children), nullptr);
        alt = rig.moduleAs<AlternationControl>();
        ASSERT_NE(alt, nullptr);
    }
    // Note-ons of key 60 every `spacing` samples; answers the alternation field of each.
    std::vector<int32_t> play(int count, int64_t spacing, uint8_t key = 60)
    {
        recording().clear();
        const int64_t t0 = rig.nowSample();
        for (int i = 0; i < count; ++i)
            rig.noteOn(t0 + spacing * i, key);
        rig.run(spacing * count, 441);
        std::vector<int32_t> fields;
        for (const Received& r : recording().noteOns())
            fields.push_back(r.alternation());
        return fields;
    }
    MidiRig rig{44100.0f};
    AlternationControl* alt = nullptr;
};

TEST_F(Alternation, ZonesCountOnAfterTheMinimumTimeAndReturnAfterTheTimeout)
{
    load();
    EXPECT_EQ(alt->minimumTime(), 1394) << "0.0316 s at 44.1 kHz";
    EXPECT_EQ(alt->timeout(), 132300) << "3 s";
    EXPECT_EQ(play(6, 2205), (std::vector<int32_t>{1, 2, 3, 4, 5, 6})) << "50 ms apart, no reset count";
    rig.run(132300, 4096);
    EXPECT_EQ(play(9, 441), (std::vector<int32_t>{1, 1, 1, 1, 2, 2, 2, 2, 3}))
        << "10 ms apart: the minimum time counts from the last change";
}

TEST_F(Alternation, ResetAfterWrapsToTheFirstAlternation)
{
    load();
    alt->setParameter(AlternationControl::FirstAlt, 1.0f / 8.0f); // "2"
    alt->setParameter(AlternationControl::NumAlt, 3.0f / 8.0f);
    EXPECT_EQ(play(7, 4410), (std::vector<int32_t>{2, 3, 4, 2, 3, 4, 2}));
}

TEST_F(Alternation, KeysOutsideTheRangePassWithoutMovingIt)
{
    load();
    alt->setParameter(AlternationControl::HiKey, 72.0f / 127.0f);
    play(2, 4410);
    EXPECT_EQ(play(3, 4410, 80), (std::vector<int32_t>{2, 2, 2}));
}

TEST_F(Alternation, PartsModeRoutesEachNoteToOneChildAndNoteOffsToAll)
{
    load(3);
    alt->setParameter(AlternationControl::Dest, 1.0f);
    recording().clear();
    const int64_t t0 = rig.nowSample();
    for (int i = 0; i < 4; ++i)
        rig.noteOn(t0 + 4410 * i, static_cast<uint8_t>(60 + i));
    rig.noteOff(t0 + 4410 * 4, 60);
    rig.run(4410 * 5, 441);
    std::vector<std::string> parts;
    for (const Received& r : recording().noteOns())
        parts.push_back(r.part);
    EXPECT_EQ(parts, (std::vector<std::string>{"rec0", "rec1", "rec2", "rec0"}));
    EXPECT_EQ(recording().noteOffs().size(), 3u) << "every child gets the note-off";
    int32_t length = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(alt->getData(AlternationControl::kAlternationDataId, &length)), 3);
}

TEST_F(Alternation, RandomFirstAlternationAndSyncedTimes)
{
    load();
    alt->setParameter(AlternationControl::FirstAlt, 1.0f);
    for (int round = 0; round < 20; ++round) {
        const std::vector<int32_t> f = play(1, 10);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_GE(f[0], 1);
        EXPECT_LE(f[0], 11);
        alt->setParameter(AlternationControl::Reset, 1.0f);
    }
    rig.setTempo(120.0);
    alt->setParameter(AlternationControl::SyncMinTime, 1.0f);
    alt->setParameter(AlternationControl::MinTime, 12.0f / 18.0f); // "4": a quarter note
    rig.run(441, 441); // the audio thread takes the settings at its next block
    EXPECT_EQ(alt->minimumTime(), 22050);
    rig.setTempo(60.0);
    EXPECT_EQ(alt->minimumTime(), 44100) << "synced times follow the tempo";
    rig.info.setTempoValue(0.0);
    rig.setTempo(0.0);
    EXPECT_EQ(alt->minimumTime(), 22050) << "no tempo from the host counts as 120";
}

} // namespace

} // namespace controller_modules_unit
