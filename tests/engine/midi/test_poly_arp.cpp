// The polyphonic arpeggiator: chords snapped into a scale, the shared rhythm, swing and
// gate, accents, rests, ties and resets, on event times to the sample.
#include "MidiModuleRig.h"

#include "engine/midi/arp/PolyArp.h"

#include <gtest/gtest.h>

#include <map>

namespace poly_arp_unit {

using namespace miditest;

namespace {

float listValue(int32_t step, int32_t steps) { return static_cast<float>(step) / static_cast<float>(steps); }

class Poly : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(rig.load("PolyArp"), nullptr);
        arp = rig.moduleAs<PolyArp>();
        ASSERT_NE(arp, nullptr);
        rate(3); // 1/8: a step every 12000 samples at 120 bpm and 48 kHz
    }
    void set(int32_t index, float value) { arp->setParameter(index, value); }
    void rate(int32_t step) { set(PolyArp::Rate, listValue(step, 9)); }
    void every(int32_t index, int32_t text) { set(index, listValue(text, 21)); }
    void never() { set(PolyArp::ResetEvery, 1.0f); }
    // Lets setting changes reach the sub-arpeggiators, then strikes keys; answers the time.
    int64_t strike(std::initializer_list<uint8_t> keysStruck)
    {
        rig.run(64, 64);
        recording().clear();
        const int64_t t0 = rig.nowSample();
        for (uint8_t k : keysStruck)
            rig.noteOn(t0, k);
        return t0;
    }
    std::vector<int64_t> steps(int64_t t0) const
    {
        std::vector<int64_t> s;
        for (const Received& r : recording().noteOns())
            s.push_back((r.time - t0) / 12000);
        return s;
    }
    std::vector<int32_t> keys(size_t n, int64_t from = 0) const
    {
        std::vector<int32_t> k;
        for (const Received& r : recording().noteOns())
            if (r.time >= from && k.size() < n)
                k.push_back(r.key());
        return k;
    }
    MidiRig rig{48000.0f};
    PolyArp* arp = nullptr;
};

TEST_F(Poly, ScaleSnap)
{
    const struct {
        int32_t scale, key, expected;
    } rows[] = {{0, 60, 61}, {0, 64, 64}, {0, 67, 68}, {6, 61, 62},   {7, 64, 63},
                {7, 69, 68}, {7, 71, 70}, {0, -1, 1},  {0, 127, 126}, {23, 127, 126}};
    for (const auto& row : rows) {
        set(PolyArp::Scale, listValue(row.scale, 23));
        rig.run(64, 64); // the audio thread takes the setting at its next block
        EXPECT_EQ(arp->snapToScale(row.key), row.expected) << "scale " << row.scale << " key " << row.key;
    }
}

TEST_F(Poly, DefaultChordOnTheKeyInAMajorRestartingEveryTwoSteps)
{
    rig.noteOn(100, 60);
    rig.run(12000 * 6, 1536);
    std::vector<int32_t> set;
    for (int32_t i = 0; i < arp->arp(0).notes.count; ++i)
        set.push_back(arp->arp(0).notes.keys[i]);
    EXPECT_EQ(set, (std::vector<int32_t>{61, 64, 68, 73, 76, 80}));
    EXPECT_EQ(keys(6), (std::vector<int32_t>{61, 64, 61, 64, 61, 64}));
    const auto ons = recording().noteOns();
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(ons[i].time, 100 + 12000 * static_cast<int64_t>(i));
}

TEST_F(Poly, AllDegreesInCAndCMinor)
{
    never();
    set(PolyArp::AddOctave1, 0.0f);
    for (int32_t i = PolyArp::Add2; i <= PolyArp::Add7; ++i)
        set(i, 1.0f);
    set(PolyArp::Scale, listValue(6, 23)); // C
    strike({60});
    rig.run(12000 * 7, 1024);
    EXPECT_EQ(keys(7), (std::vector<int32_t>{60, 62, 64, 65, 67, 69, 71}));
    rig.noteOff(rig.nowSample(), 60);
    rig.run(12000, 1024);
    recording().clear();
    set(PolyArp::Scale, listValue(7, 23)); // Cm
    strike({60});
    rig.run(12000 * 7, 1024);
    EXPECT_EQ(keys(7), (std::vector<int32_t>{60, 62, 63, 65, 67, 68, 70}));
}

TEST_F(Poly, GateSetsHowLongEachNoteSounds)
{
    set(PolyArp::Gate, 0.0f); // 0.05 of the step
    rig.noteOn(0, 60);
    rig.run(12000 * 4, 441);
    const auto ons = recording().noteOns();
    const auto offs = recording().noteOffs();
    ASSERT_GE(ons.size(), 3u);
    ASSERT_GE(offs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ons[i].time, 12000 * static_cast<int64_t>(i));
        EXPECT_EQ(offs[i].time - ons[i].time, 600) << "0.025 of a quarter note";
    }
}

// A key let go just after a step: the note the step struck still sounds the shortest gate the
// module plays (5 % of the step, 600 samples at 1/8), not one sample; one let go later ends
// where it is let go, and one let go on the step's own sample plays nothing.
TEST(PolyReleases, AKeyUpJustAfterAStepLeavesTheNoteTheShortestGate)
{
    struct Row {
        int64_t after;  // the key-up, samples after the step at 12000
        int64_t length; // of the note struck at 12000; 0: none
    };
    const std::vector<Row> rows = {{0, 0},     {1, 600},   {2, 600},   {300, 600},
                                   {599, 600}, {600, 600}, {601, 601}, {3000, 3000}};
    for (const float poly : {1.0f, 0.0f})
        for (const int32_t block : {1, 64, 1024})
            for (const Row& row : rows) {
                SCOPED_TRACE(testing::Message() << (poly > 0.5f ? "poly" : "mono") << ", block " << block << ", key-up "
                                                << row.after << " after the step");
                MidiRig rig(48000.0f);
                ASSERT_NE(rig.load("PolyArp"), nullptr);
                auto* arp = rig.moduleAs<PolyArp>();
                arp->setParameter(PolyArp::Rate, listValue(3, 9)); // 1/8: a step every 12000 samples
                arp->setParameter(PolyArp::PolyMode, poly);
                rig.run(64, 64);
                recording().clear();
                const int64_t t0 = rig.nowSample();
                rig.noteOn(t0, 60);
                rig.noteOff(t0 + 12000 + row.after, 60);
                rig.run(48000, block);
                std::map<int32_t, int64_t> started;
                int64_t length = 0;
                int32_t late = 0;
                for (const Received& r : recording().events) {
                    if (r.isNoteOn()) {
                        started[r.key()] = r.time;
                        late += r.time - t0 >= 12000 ? 1 : 0;
                    } else if (r.isNoteOff() && started.count(r.key())) {
                        if (started[r.key()] - t0 == 12000)
                            length = r.time - started[r.key()];
                        started.erase(r.key());
                    }
                }
                EXPECT_EQ(late, row.length > 0 ? 1 : 0) << "notes from the step on";
                EXPECT_EQ(length, row.length);
                EXPECT_TRUE(started.empty()) << "a note never ends";
            }
}

TEST_F(Poly, SwingLengthensAndShortensStepsInPairs)
{
    set(PolyArp::Swing, 1.0f); // a sixth of a step
    never();
    const int64_t t0 = strike({60});
    rig.run(12000 * 6, 512);
    const auto ons = recording().noteOns();
    ASSERT_GE(ons.size(), 5u);
    EXPECT_EQ(ons[1].time - ons[0].time, 14000);
    EXPECT_EQ(ons[2].time - ons[1].time, 10000);
    EXPECT_EQ(ons[4].time - t0, 48000) << "pairs keep the grid";
}

TEST_F(Poly, BreaksRestWithoutSkippingTheOrder)
{
    never();
    every(PolyArp::BreakEvery, 1); // "3"
    const int64_t t0 = strike({60});
    rig.run(12000 * 8 + 100, 1000);
    EXPECT_EQ(steps(t0), (std::vector<int64_t>{0, 1, 3, 4, 6, 7}));
    EXPECT_EQ(keys(6), (std::vector<int32_t>{61, 64, 68, 73, 76, 80}));
}

TEST_F(Poly, CombineTiesANoteOverTwoStepsAndLeavesTheNextOut)
{
    never();
    every(PolyArp::CombineEvery, 2); // "4"
    const int64_t t0 = strike({60});
    rig.run(12000 * 8 + 100, 1000);
    EXPECT_EQ(steps(t0), (std::vector<int64_t>{0, 2, 3, 4, 6, 7, 8}));
    EXPECT_EQ(keys(5), (std::vector<int32_t>{61, 68, 73, 76, 61}));
    const auto offs = recording().noteOffs();
    ASSERT_FALSE(offs.empty());
    EXPECT_EQ(offs[0].time - t0, 12000 + 6240) << "sounding on through the second step (gate 0.52)";
}

TEST_F(Poly, AccentsEveryThirdStep)
{
    never();
    every(PolyArp::AccentEvery, 1); // "3"
    strike({60});
    rig.run(12000 * 6 + 100, 1000);
    std::vector<int32_t> velocities;
    for (const Received& r : recording().noteOns())
        velocities.push_back(r.velocity());
    EXPECT_EQ(velocities, (std::vector<int32_t>{127, 90, 90, 127, 90, 90, 127}));
}

TEST_F(Poly, NewKeysJoinTheRunningRhythm)
{
    never();
    set(PolyArp::AddOctave1, 0.0f);
    set(PolyArp::Add3, 0.0f);
    set(PolyArp::Add5, 0.0f); // one note per key
    set(PolyArp::Scale, listValue(6, 23));
    rig.noteOn(0, 60);
    rig.noteOn(15000, 72); // mid-step: waits for the next step boundary
    rig.noteOn(24100, 84); // within the first note of 72? no: 72's pattern began at 24000
    rig.run(12000 * 4, 441);
    std::map<int64_t, std::vector<int32_t>> byTime;
    for (const Received& r : recording().noteOns())
        byTime[r.time].push_back(r.key());
    ASSERT_TRUE(byTime.count(24000));
    EXPECT_EQ(byTime[24000], (std::vector<int32_t>{60, 72})) << "72 joined at the step boundary";
    EXPECT_TRUE(byTime.count(36000));
    EXPECT_EQ(byTime[36000].size(), 3u) << "84 struck within the first note joined in unison";
}

TEST_F(Poly, AKeyLetGoBeforeItsPatternJoinedPlaysNothing)
{
    never();
    set(PolyArp::Scale, listValue(6, 23));
    for (const int32_t block : {1, 441, 1024}) {
        SCOPED_TRACE(block);
        const int64_t t0 = strike({60});
        rig.noteOn(t0 + 15000, 67);  // waits for the step at 24000...
        rig.noteOff(t0 + 18000, 67); // ...and is let go before it
        rig.noteOff(t0 + 50000, 60);
        rig.run(50000 + 12000 * 6, block);
        std::vector<int64_t> late;
        for (const Received& r : recording().noteOns())
            if (r.time >= t0 + 50000)
                late.push_back(r.time - t0);
        EXPECT_TRUE(late.empty()) << late.size() << " notes after every key is up, the first at " << late.front();
        for (int i = 0; i < PolyArp::kArps; ++i)
            EXPECT_EQ(arp->arp(i).state, PolyArp::ComplexArp::Idle) << i;
    }
}

TEST_F(Poly, AKeyWaitingForTheRhythmTakesOverWhenThePatternItWaitsForEnds)
{
    // 67 waits for the step at 36000 while 60's pattern plays; 60 is let go while its note
    // at 24000 sounds (to 30240), as it ends, or in the rest after it. 67 plays from 36000.
    never();
    set(PolyArp::Scale, listValue(6, 23));
    for (const int64_t release : {26000, 30240, 33000})
        for (const int32_t block : {1, 441, 1024}) {
            SCOPED_TRACE(testing::Message() << "release at " << release << ", block " << block);
            const int64_t t0 = strike({60});
            rig.noteOn(t0 + 25000, 67);
            rig.noteOff(t0 + release, 60);
            rig.run(12000 * 6, block);
            std::vector<int64_t> from67;
            for (const Received& r : recording().noteOns())
                if (r.time > t0 + release)
                    from67.push_back(r.time - t0);
            EXPECT_EQ(from67, (std::vector<int64_t>{36000, 48000, 60000}));
            rig.noteOff(rig.nowSample(), 67);
            rig.run(12000, block);
        }
}

TEST_F(Poly, TwoPatternsOnOneKeyAtOneStepSoundItOnce)
{
    // In C with the third, fifth and octave, 48's pattern joins 60's at its fourth step: from
    // the seventh step on both play 60, then both 64, on the same samples.
    never();
    set(PolyArp::Scale, listValue(6, 23));
    for (const int32_t block : {1, 441, 1024}) {
        SCOPED_TRACE(block);
        const int64_t t0 = strike({60});
        rig.noteOn(t0 + 30000, 48);
        rig.run(12000 * 9, block);
        std::map<std::pair<int64_t, int32_t>, std::string> atSample; // (time, key): "+" on, "-" off
        for (const Received& r : recording().events)
            if (r.isNoteOn() || r.isNoteOff())
                atSample[{r.time - t0, r.key()}] += r.isNoteOn() ? "+" : "-";
        EXPECT_EQ(atSample[std::make_pair(int64_t{72000}, 60)], "+");
        EXPECT_EQ(atSample[std::make_pair(int64_t{84000}, 64)], "+");
        for (const auto& [at, events] : atSample)
            EXPECT_TRUE(events == "+" || events.find('+') == std::string::npos)
                << "key " << at.second << " at " << at.first << ": " << events;
        rig.noteOff(rig.nowSample(), 60);
        rig.noteOff(rig.nowSample(), 48);
        rig.run(12000, block);
    }
}

TEST_F(Poly, AllNotesOffStopsEverythingAtTheNextBlock)
{
    rig.noteOn(0, 60);
    rig.run(6000, 1000);
    rig.controller(rig.nowSample(), 123, 0);
    rig.run(1000, 1000);
    recording().clear();
    rig.run(48000, 1000);
    EXPECT_TRUE(recording().noteOns().empty());
    for (int i = 0; i < PolyArp::kArps; ++i)
        EXPECT_EQ(arp->arp(i).state, PolyArp::ComplexArp::Idle);
}

TEST_F(Poly, MonoModePlaysTheHeldKeysThemselves)
{
    set(PolyArp::PolyMode, 0.0f);
    never();
    strike({67, 60, 64});
    rig.run(12000 * 4, 1000);
    EXPECT_EQ(keys(4), (std::vector<int32_t>{67, 64, 67, 60}))
        << "the first step plays the key that started the pattern, then the held keys in order";
    rig.noteOff(rig.nowSample(), 60);
    rig.noteOff(rig.nowSample(), 64);
    rig.noteOff(rig.nowSample(), 67);
    rig.run(1000, 1000);
    EXPECT_EQ(arp->arp(0).state, PolyArp::ComplexArp::Idle);
}

TEST_F(Poly, MonoModeNeverPlaysAKeyLetGoBeforeItsStep)
{
    // 60 64 67 held, a step every 12000: 67 is the key of the step at 24000, chosen when the
    // note before it ends (at 18240). Let go after that, before its step, it must not sound.
    set(PolyArp::PolyMode, 0.0f);
    never();
    for (const int64_t release : {18241, 20000, 23999})
        for (const int32_t block : {1, 441, 1024}) {
            SCOPED_TRACE(testing::Message() << "67 let go at " << release << ", block " << block);
            const int64_t t0 = strike({60, 64, 67});
            rig.noteOff(t0 + release, 67);
            rig.run(12000 * 5, block);
            std::vector<int32_t> played;
            for (const Received& r : recording().noteOns())
                played.push_back(r.key());
            ASSERT_GE(played.size(), 3u);
            EXPECT_EQ(std::vector<int32_t>(played.begin(), played.begin() + 2), (std::vector<int32_t>{60, 64}));
            for (const Received& r : recording().noteOns())
                EXPECT_FALSE(r.key() == 67 && r.time > t0 + release) << "67 sounds at " << r.time - t0;
            rig.noteOff(rig.nowSample(), 60);
            rig.noteOff(rig.nowSample(), 64);
            rig.run(12000, block);
        }
}

// A setting that restarts the patterns reaches the ones running when it changed: a key struck
// in the same block starts its pattern once, from its first note, however the blocks fall.
TEST(PolyResets, ASettingChangeRestartsRunningPatternsNotOneStartedWithIt)
{
    const std::vector<int32_t> chordInC{60, 64, 67, 72, 76, 79, 60};
    for (int32_t block : {64, 441, 1536, 4096}) {
        MidiRig rig(48000.0f);
        ASSERT_NE(rig.load("PolyArp"), nullptr);
        auto* arp = rig.moduleAs<PolyArp>();
        arp->setParameter(PolyArp::Rate, listValue(3, 9));   // 1/8: a step every 12000 samples
        arp->setParameter(PolyArp::Scale, listValue(6, 23)); // C
        arp->setParameter(PolyArp::ResetEvery, 1.0f);        // "Never", from "2"
        rig.noteOn(0, 60);
        rig.run(12000 * 6 + 100, block);
        std::vector<int32_t> keys;
        for (const Received& r : recording().noteOns())
            keys.push_back(r.key());
        EXPECT_EQ(keys, chordInC) << "block " << block;

        // The same kind of change while the pattern runs restarts it at its next step.
        recording().clear();
        rig.run(12000 * 2, block);
        arp->setParameter(PolyArp::ResetEvery, 0.0f); // "2"
        rig.run(12000 * 4, block);
        keys.clear();
        for (const Received& r : recording().noteOns())
            keys.push_back(r.key());
        EXPECT_EQ(keys, (std::vector<int32_t>{64, 67, 60, 64, 60, 64})) << "block " << block;
    }
}

} // namespace

} // namespace poly_arp_unit
