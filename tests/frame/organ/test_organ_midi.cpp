// MIDI setting the whole organ up as a VST 3 host sends it: the pitch-bend range chosen by
// registered parameter 0 (controllers 101, 100 and 6 as MIDI-controller parameter changes,
// each in a block of its own or gathered in one) and the scale tuning message as a
// system-exclusive event. What is measured is what a player hears: the pitch of a held key's
// 8' line, bent or tuned.
#include "frame/organ/OrganVstRig.h"
#include "organ/chain/ChainSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace organ_midi_unit {

using namespace organrig;

namespace {

constexpr double kRate = 44100.0;
constexpr int32 kBlock = 512;
constexpr int16 kA4 = 69;
constexpr ParamID kSpeedParameter = 23; // the cabinet's "Speed": Slow, Brake, Fast

class OrganMidi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start(kRate, kBlock));
        // The rotors braked to a stand, so that no Doppler shift moves the lines measured.
        auto changes = make<zunahost::ParameterChanges>();
        changes->add(kSpeedParameter, 0, 0.5);
        rig.process(kBlock, nullptr, changes.get());
        (void)rig.render(static_cast<int32>(8 * kRate), kBlock);
    }

    // One block of kBlock samples with one controller change (channel 1) at offset 0.
    void controller(CtrlNumber number, double value)
    {
        ParamID id = 0;
        ASSERT_EQ(rig.controller->getMidiControllerAssignment(0, 0, number, id), kResultOk);
        auto changes = make<zunahost::ParameterChanges>();
        changes->add(id, 0, value);
        rig.process(kBlock, nullptr, changes.get());
    }
    void cc(int number, int value) { controller(static_cast<CtrlNumber>(number), value / 127.0); }
    // Pitch bend as hosts map it: 0 full down, 1 full up.
    void bend(double value) { controller(kPitchBend, value); }
    void events(std::vector<Event> list)
    {
        auto e = make<zunahost::EventList>();
        e->events = std::move(list);
        rig.process(kBlock, e.get());
    }
    void play(int16 key) { events({zunahost::noteEvent(true, 0, 0, key, 100.0f / 127.0f)}); }
    // The bend range as a player sets it: each controller in a block of its own, the data
    // entry's fine part after it and the selection closed afterwards.
    void bendRange(int semitones)
    {
        cc(101, 0);
        cc(100, 0);
        cc(6, semitones);
        cc(38, 0);
        cc(101, 127);
        cc(100, 127);
    }
    // The same controllers delivered within one block, as hosts that gather them do: at
    // consecutive offsets with the selection closed after them, or all three at one offset,
    // each in a queue of its own in the order they came.
    void bendRangeInOneBlock(int semitones, bool oneOffset)
    {
        std::vector<std::pair<int, int>> rpn = {{101, 0}, {100, 0}, {6, semitones}};
        if (!oneOffset)
            rpn.insert(rpn.end(), {{38, 0}, {101, 127}, {100, 127}});
        auto changes = make<zunahost::ParameterChanges>();
        int32 offset = 0;
        for (const auto& [number, value] : rpn) {
            ParamID id = 0;
            ASSERT_EQ(rig.controller->getMidiControllerAssignment(0, 0, static_cast<CtrlNumber>(number), id),
                      kResultOk);
            changes->add(id, oneOffset ? 0 : offset++, value / 127.0);
        }
        rig.process(kBlock, nullptr, changes.get());
    }
    // The left channel of frames samples.
    std::vector<float> listen(int32 frames)
    {
        std::vector<float> both = rig.render(frames, kBlock);
        both.resize(static_cast<size_t>(frames));
        return both;
    }

    OrganRig rig;
};

double level(const std::vector<float>& x, size_t first, size_t count, double hz)
{
    return chainsignal::windowedAmplitude(x, hz, kRate, first, count);
}

// Where the strongest component within a quarter tone of hz lies, searched in steps of
// 0.05 % of hz.
double strongestNear(const std::vector<float>& x, size_t first, size_t count, double hz)
{
    double best = 0.0, at = 0.0;
    for (double f = hz * 0.985; f <= hz * 1.015; f += hz * 0.0005) {
        const double l = level(x, first, count, f);
        if (l > best) {
            best = l;
            at = f;
        }
    }
    return at;
}

double semitonesBetween(double hz, double reference) { return 12.0 * std::log2(hz / reference); }

constexpr size_t kFirst = 11025, kCount = 32768;

} // namespace

// A held A4 bent fully up and then fully down sounds the range set over MIDI away from 440
// Hz: ranges up to 12 the engine has as they are, wider ones it bends within 24 semitones.
TEST_F(OrganMidi, TheBendRangeSetOverMidiIsTheRangeABendSounds)
{
    for (int range : {24, 19, 12, 7, 2}) {
        SCOPED_TRACE(range);
        bendRange(range);
        play(kA4);
        for (double wheel : {1.0, 0.0}) {
            bend(wheel);
            const std::vector<float> heard = listen(static_cast<int32>(kFirst + kCount));
            const double expected = 440.0 * std::pow(2.0, (wheel > 0.5 ? range : -range) / 12.0);
            const double at = strongestNear(heard, kFirst, kCount, expected);
            EXPECT_NEAR(semitonesBetween(at, expected), 0.0, 0.015) << "wheel " << wheel;
            if (range != 2) {
                // Nothing where the default range of 2 semitones would have put the line.
                const double old = 440.0 * std::pow(2.0, (wheel > 0.5 ? 2.0 : -2.0) / 12.0);
                EXPECT_GT(20.0 * std::log10(level(heard, kFirst, kCount, at) / level(heard, kFirst, kCount, old)), 20.0)
                    << "wheel " << wheel;
            }
        }
        bend(0.5);
        events({zunahost::noteEvent(false, 0, 0, kA4, 0.0f)});
        (void)listen(22050);
    }
}

TEST_F(OrganMidi, ABendRangeSentWithinOneBlockIsTakenToo)
{
    for (bool oneOffset : {false, true}) {
        SCOPED_TRACE(oneOffset ? "one offset" : "consecutive offsets");
        const int range = oneOffset ? 7 : 12;
        bendRangeInOneBlock(range, oneOffset);
        play(kA4);
        bend(1.0);
        const std::vector<float> heard = listen(static_cast<int32>(kFirst + kCount));
        const double expected = 440.0 * std::pow(2.0, range / 12.0);
        EXPECT_NEAR(semitonesBetween(strongestNear(heard, kFirst, kCount, expected), expected), 0.0, 0.015);
        bend(0.5);
        events({zunahost::noteEvent(false, 0, 0, kA4, 0.0f)});
        (void)listen(22050);
    }
}

// The scale tuning message (F0 7F 7F 08 08 ...) reaches the organ through the patch: A a
// quarter tone up, E a third of a semitone down, the other pitch classes as they were.
TEST_F(OrganMidi, TheScaleTuningMessageTunesThePitchClasses)
{
    std::vector<uint8> tuning = {0xF0, 0x7F, 0x7F, 0x08, 0x08, 0x00, 0x00, 0x01};
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        tuning.push_back(static_cast<uint8>(64 + (pitchClass == 9 ? 50 : pitchClass == 4 ? -33 : 0)));
    tuning.push_back(0xF7);
    Event sysEx{};
    sysEx.type = Event::kDataEvent;
    sysEx.data.type = DataEvent::kMidiSysEx;
    sysEx.data.size = static_cast<uint32>(tuning.size());
    sysEx.data.bytes = tuning.data();
    events({sysEx});

    const struct {
        int16 key;
        double cents;
    } keys[] = {{kA4, 50.0}, {64, -33.0}, {60, 0.0}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        play(k.key);
        const std::vector<float> heard = listen(static_cast<int32>(kFirst + kCount));
        const double tempered = 440.0 * std::pow(2.0, (k.key - kA4) / 12.0);
        const double at = strongestNear(heard, kFirst, kCount, tempered * std::pow(2.0, k.cents / 1200.0));
        EXPECT_NEAR(100.0 * semitonesBetween(at, tempered), k.cents, 1.5);
        events({zunahost::noteEvent(false, 0, 0, k.key, 0.0f)});
        (void)listen(22050);
    }
}

} // namespace organ_midi_unit
