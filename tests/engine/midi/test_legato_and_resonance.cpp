// LegatoIntervalControl, SympatheticResonance and SustainResonance on event times.
#include "MidiModuleRig.h"

#include "engine/midi/notes/LegatoIntervalControl.h"
#include "engine/midi/notes/SustainResonance.h"
#include "engine/midi/notes/SympatheticResonance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace legato_and_resonance_unit {

using namespace miditest;

namespace {

// ---- LegatoIntervalControl --------------------------------------------------------------

class Legato : public ::testing::Test {
protected:
    // Called by each test rather than from SetUp, because the number of children decides whether
    // the control is valid: 13 with the extra low part, which is the default, and 12 without it.
    void load(int children = 13)
    {
        ASSERT_NE(rig.load("LegatoIntervalControl", children), nullptr);
        legato = rig.moduleAs<LegatoIntervalControl>();
        ASSERT_NE(legato, nullptr);
    }
    std::string partName()
    {
        int32_t length = 0;
        return static_cast<const char*>(legato->getData(LegatoIntervalControl::kPartNameId, &length));
    }
    // "rec<n>:on<key>@time" and "rec<n>:off<key>@time" per event.
    std::vector<std::string> trace() const
    {
        // Keeps the order in which events were delivered, so tests can check which of two events
        // on one sample came first. Events other than notes are left out.
        std::vector<std::string> t;
        for (const Received& r : recording().events)
            if (r.isNoteOn() || r.isNoteOff())
                t.push_back(r.part + ":" + (r.isNoteOn() ? "on" : "off") + std::to_string(r.key()) + "@"
                            + std::to_string(r.time));
        return t;
    }
    MidiRig rig{48000.0f};
    LegatoIntervalControl* legato = nullptr;
};

// The interval picks the part: 0 is the normal one, -5..-1 go to parts 2..6 and +1..+5 to parts
// 7..11. So 60 to 64 is +4 on part 10, and the return from 64 to 60 is -4 on part 3. In both steps
// the new note starts before the old one ends, so the line has no gap.
TEST_F(Legato, EachNoteGoesToThePartOfItsIntervalAndThePreviousEndsOnItsOwn)
{
    load();
    EXPECT_TRUE(legato->valid());
    rig.noteOn(0, 60);
    rig.noteOn(1000, 64);
    rig.run(2048, 512);
    EXPECT_EQ(trace(), (std::vector<std::string>{"rec0:on60@0", "rec10:on64@1000", "rec0:off60@1000"}));
    EXPECT_EQ(partName(), "Interval +4");

    // Releasing the new note while the old one is held: the old returns on the part for -4.
    recording().clear();
    rig.noteOff(3000, 64);
    rig.run(2048, 512);
    std::vector<std::string> t = trace();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0], "rec3:on60@3000");
    int allOffs = 0;
    for (const std::string& s : t)
        allOffs += s.find(":off64@3000") != std::string::npos;
    // 13 children each get the note-off, and part 10 gets one more from the schedule.
    EXPECT_EQ(allOffs, 14) << "every child at once, then the scheduled one on part 10";
    EXPECT_EQ(t.back(), "rec10:off64@3000");
    EXPECT_EQ(partName(), "Interval -4");
}

// Larger jumps share the outer parts: -12 lands on 1 and +6 on 12. A repeated key has no interval
// and stays on part 0. The call takes the new key first and the previous key second, the reverse
// of the row's order.
TEST_F(Legato, PartsForIntervalsAcrossTheRange)
{
    load();
    const struct {
        int32_t from, to, part;
    } rows[] = {{60, 48, 1}, {60, 55, 2}, {60, 59, 6}, {60, 61, 7}, {60, 65, 11}, {60, 66, 12}, {60, 60, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(legato->partForInterval(row.to, row.from), row.part) << row.from << " -> " << row.to;
    legato->setParameter(LegatoIntervalControl::HasExtraLowPart, 0.0f);
    rig.run(512, 512); // the audio thread takes the setting at its next block
    EXPECT_FALSE(legato->valid()) << "13 children, 12 parts needed";
    EXPECT_EQ(legato->partForInterval(48, 60), 0);
}

TEST_F(Legato, WithoutTheRightChildCountEveryNoteGoesToTheNormalPart)
{
    // The extra low part is on by default, so 13 are needed and 12 are not enough. The old note is
    // still ended when the new one starts; only the choice of part is lost.
    load(12);
    EXPECT_FALSE(legato->valid());
    rig.noteOn(0, 60);
    rig.noteOn(100, 64);
    rig.run(512, 512);
    EXPECT_EQ(trace(), (std::vector<std::string>{"rec0:on60@0", "rec0:on64@100", "rec0:off60@100"}));
    int32_t length = 0;
    EXPECT_EQ(*static_cast<const uint8_t*>(legato->getData(LegatoIntervalControl::kValidId, &length)), 0);
}

// 100 ms is 4800 samples. The note-off of 60 is due at 5800, and its repeat at 2000 comes before
// that. With 12 children both notes are on part 0, so the 60 that still sounds there can serve as
// the repeat.
TEST_F(Legato, TheWaitDelaysTheOldNoteOffAndARepeatWithinItKeepsItSounding)
{
    load(12);
    legato->setParameter(LegatoIntervalControl::NoteChokeTime, 0.1f); // 100 ms
    rig.noteOn(0, 60);
    rig.noteOn(1000, 64);
    rig.noteOn(2000, 60);
    // Blocks of 441 samples do not line up with the event times, so the delayed note-off has to
    // land inside a block.
    rig.run(12000, 441);
    EXPECT_EQ(trace(), (std::vector<std::string>{"rec0:on60@0", "rec0:on64@1000", "rec0:off64@6800"}))
        << "60's pending note-off is cancelled and no second note-on goes out; 64 ends 4800 samples later";
}

// Releasing the sounding key and the key it would return to on one sample starts no return
// note: a note-on and its note-off on one sample is a click at best, and a stuck note for a
// synth that takes the note-off first. A return whose key stays down still sounds at once.
TEST_F(Legato, KeysReleasedOnTheSampleTheirReturnWouldStartSendNoReturnNote)
{
    // When 67 and then 64 are released, the return to 64 is dropped and 60 returns instead. Its
    // interval is counted from 67, the last key that sounded: -7, hence part 1, and not -4 from
    // 64, which would be part 3. Releasing 67 and 60 leaves 64 at -3 on part 4.
    const struct {
        const char* what;
        std::vector<uint8_t> pressed;     // one after another, 1000 samples apart
        std::vector<uint8_t> released;    // in this order on one sample
        float wait;                       // normalised Note-Off Wait Time
        std::vector<std::string> returns; // note-ons expected on the release sample
    } rows[] = {
        {"two keys, the sounding one first", {67, 48}, {48, 67}, 0.0f, {}},
        {"two keys, the sounding one first, the other way up", {48, 67}, {67, 48}, 0.0f, {}},
        {"two keys, with a note-off wait", {67, 48}, {48, 67}, 0.1f, {}},
        {"two keys, the other one first", {67, 48}, {67, 48}, 0.0f, {}},
        {"three keys, all of them", {60, 64, 67}, {67, 64, 60}, 0.0f, {}},
        {"three keys, the two newest", {60, 64, 67}, {67, 64}, 0.0f, {"rec1:on60@10000"}},
        {"three keys, the newest and the oldest", {60, 64, 67}, {67, 60}, 0.0f, {"rec4:on64@10000"}},
        {"two keys, the sounding one alone", {67, 48}, {48}, 0.0f, {"rec12:on67@10000"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A rig per row starts again at sample 0, so the fixed time 10000 holds for each row.
        // trace() reads recording(), which is not tied to the fixture's own rig.
        MidiRig fresh{48000.0f};
        ASSERT_NE(fresh.load("LegatoIntervalControl", 13), nullptr);
        fresh.module()->setParameter(LegatoIntervalControl::NoteChokeTime, row.wait);
        int64_t time = 0;
        for (uint8_t key : row.pressed) {
            fresh.noteOn(time, key);
            time += 1000;
        }
        // Far enough after the presses that even with the 4800-sample wait their own note-offs are
        // already out.
        for (uint8_t key : row.released)
            fresh.noteOff(10000, key);
        fresh.run(20000, 512);

        std::vector<std::string> ons;
        for (const std::string& s : trace())
            if (s.find(":on") != std::string::npos && s.substr(s.find('@')) == "@10000")
                ons.push_back(s);
        EXPECT_EQ(ons, row.returns);

        // Every note that started has ended on its part, but the one of a key still down, and
        // none on the sample it started.
        std::map<std::string, int64_t> sounding; // "part:key" -> start
        for (const Received& r : recording().events) {
            const std::string note = r.part + ":" + std::to_string(r.key());
            if (r.isNoteOn()) {
                // Keyed by part as well as key, since a key that returns sounds on another part
                // than before.
                sounding[note] = r.time;
            } else if (r.isNoteOff() && sounding.count(note)) {
                // A release is sent to every child, so many note-offs match nothing that sounds.
                // The count() test skips them; a plain lookup would add entries to the map and
                // spoil the final count.
                EXPECT_LT(sounding[note], r.time) << note << " ends on the sample it starts";
                sounding.erase(note);
            }
        }
        // Cannot wrap below zero, because no row releases more keys than it presses.
        const size_t stillHeld = row.pressed.size() - row.released.size();
        EXPECT_EQ(sounding.size(), stillHeld > 0 ? 1u : 0u) << "only the key still down sounds";
    }
}

// Uses 127, the highest MIDI key, both as a new note and as the key returned from. The return
// itself is only run through; the checks cover the two starts.
TEST_F(Legato, KeysAtTheTopOfTheRangeAndBeyond)
{
    load();
    rig.noteOn(0, 120);
    rig.noteOn(100, 127);
    rig.noteOff(200, 127);
    rig.noteOff(300, 120);
    rig.run(512, 512);
    EXPECT_EQ(trace().front(), "rec0:on120@0");
    EXPECT_EQ(trace()[1], "rec12:on127@100") << "+7: the extra up part";
}

// ---- SympatheticResonance ------------------------------------------------------------------

std::vector<Received> strike(std::initializer_list<uint8_t> held, uint8_t struck)
{
    MidiRig rig;
    // Not an ASSERT, which cannot be used in a function that returns a value.
    EXPECT_NE(rig.load("SympatheticResonance"), nullptr);
    for (uint8_t k : held)
        rig.noteOn(0, k);
    rig.run(64, 64);
    recording().clear();
    rig.noteOn(rig.nowSample(), struck, 100);
    rig.run(64, 64);
    return recording().events;
}

// A held key rings at a partial it shares with the struck one. Struck 48 has its second harmonic
// on 60, the held key's own pitch, so the transpose is 0. Struck 67 has its second harmonic on 79,
// which is the third harmonic of 60, 19 semitones up.
TEST(Sympathetic, HeldKeysAtResonantIntervalsRingWithTheirHarmonic)
{
    std::vector<Received> ev = strike({60}, 48);
    ASSERT_EQ(ev.size(), 1u) << "the struck note is not passed on";
    EXPECT_EQ(ev[0].key(), 60);
    EXPECT_EQ(ev[0].transpose(), 0);
    EXPECT_EQ(ev[0].velocity(), 100);
    EXPECT_FLOAT_EQ(ev[0].gain(), 1.0f);

    ev = strike({60}, 67);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].transpose(), 19);
    EXPECT_NEAR(ev[0].gain(), 0.3249f, 1e-4f);

    EXPECT_TRUE(strike({}, 60).empty()) << "nothing held";
    // The same octave as the first case, so it is the height of the held key that keeps it silent.
    EXPECT_TRUE(strike({95}, 83).empty()) << "the top register never rings";
    EXPECT_TRUE(strike({60}, 61).empty()) << "no resonant interval";
    EXPECT_EQ(strike({60, 72}, 48).size(), 2u) << "each held key for itself";
}

// ---- SustainResonance ----------------------------------------------------------------------

class Sustain : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(rig.load("SustainResonance"), nullptr); }
    MidiRig rig{48000.0f};
};

// Velocity loses 1 per second, so key 60 goes from 100 to 95. Its level decays at full rate for
// 2.5 s and at a quarter of it afterwards: 2.5 + 2.5 * 0.25 = 3.125 s, a gain of about 0.70. Key
// 64 ages 1.122 times as fast, so its 2 s count as 2.245, still before the slow part, and velocity
// 97.755 is cut to 97.
TEST_F(Sustain, PedalDownStrikesHeldKeysAgainDecayedByTheirAge)
{
    rig.noteOn(0, 60, 100);
    rig.noteOn(48000 * 3, 64, 100);
    rig.controller(48000 * 5, 64, 127); // 60 held 5 s, 64 held 2 s
    // Runs a little past the pedal event, which falls exactly on sample 240000.
    rig.run(48000 * 5 + 100, 4096);
    const auto ons = recording().noteOns();
    ASSERT_EQ(ons.size(), 2u) << "note-ons while the pedal is up reach nobody";
    const float keytrack = std::exp(4.0f * 0.028875f); // key 64 ages a little faster
    EXPECT_EQ(ons[0].key(), 60);
    EXPECT_EQ(ons[0].velocity(), 95);
    EXPECT_NEAR(ons[0].gain(), std::exp(-0.1142f * 3.125f), 1e-3f) << "slow decay after 2.5 s";
    EXPECT_EQ(ons[1].key(), 64);
    EXPECT_EQ(ons[1].velocity(), static_cast<int>(100.0f - 2.0f * keytrack));
    EXPECT_NEAR(ons[1].gain(), std::exp(-0.1142f * 2.0f * keytrack), 1e-3f);
    EXPECT_EQ(ons[0].time, 48000 * 5);
}

// The slow delay's text is the age at which the decay slows: with no slow decay, keys held
// past it come back at the level of that age.
TEST_F(Sustain, TheSlowDelayTextIsTheAgeAtWhichTheDecaySlows)
{
    vqDSP& m = *rig.module();
    m.setParameter(SustainResonance::SlowDelay,
                   m.getParameterInfo(SustainResonance::SlowDelay)->type->parseText("2 s", 0.5f));
    // No decay at all after the delay, so the gain stays at exp(-0.2284), about 0.80, instead of
    // sinking to about 0.57 by 5 s.
    m.setParameter(SustainResonance::SlowDecay, 0.0f);
    rig.noteOn(0, 60, 100);
    rig.controller(48000 * 5, 64, 127);
    rig.run(48000 * 5 + 100, 4096);
    const auto ons = recording().noteOns();
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_NEAR(ons[0].gain(), std::exp(-0.1142f * 2.0f), 1e-3f) << "held 5 s, decayed for 2 s";
}

// The note-off under the pedal is not passed on, so the resonance keeps ringing after the key is
// up. Controller 123, all notes off, ends it when the pedal rises, and goes out before the pedal
// event itself.
TEST_F(Sustain, NotesPassOnlyUnderThePedalAndPedalUpSilences)
{
    rig.controller(0, 64, 127);
    rig.noteOn(10, 60);
    rig.noteOff(20, 60);
    rig.controller(30, 64, 0);
    rig.run(64, 64);
    std::vector<std::string> t;
    for (const Received& r : recording().events)
        t.push_back(r.isNoteOn() ? "on" : r.isNoteOff() ? "off" : "cc" + std::to_string(r.key()));
    EXPECT_EQ(t, (std::vector<std::string>{"cc64", "on", "cc123", "cc64"}));
}

TEST_F(Sustain, KeysDecayedToNothingAreSkipped)
{
    // After 2 s this takes 200 from a velocity of 100, so nothing is left to strike.
    rig.module()->setParameter(SustainResonance::TimeToVelocity, 1.0f); // 100 per second
    rig.noteOn(0, 60, 100);
    rig.controller(48000 * 2, 64, 127);
    rig.run(48000 * 2 + 64, 4096);
    EXPECT_TRUE(recording().noteOns().empty());
}

} // namespace

} // namespace legato_and_resonance_unit
