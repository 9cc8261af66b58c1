// MIDI setting the whole organ up as a VST 3 host sends it: the pitch-bend range chosen by
// registered parameter 0 (controllers 101, 100 and 6 as MIDI-controller parameter changes,
// each in a block of its own or gathered in one) and the scale tuning message as a
// system-exclusive event; the settings a key fixes as it goes down (percussion, tone set,
// click), changed on the very sample it goes down, and the texts the host shows for the
// percussion switches. What is measured is what a player hears: the pitch of a held key's
// 8' line, bent or tuned, and the partials and click of a key.
#include "frame/organ/OrganVstRig.h"
#include "organ/chain/ChainSignals.h"
#include "platform/vst3/strings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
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

// A key held down sounds as loud after a second note-on for it (a second keyboard, the
// on-screen keys, overlapping notes of a sequence) as before: the organ has one voice per
// key, not two on the same wheels that add 6 dB. Its release still ends it.
TEST_F(OrganMidi, ASecondNoteOnForAHeldKeyLeavesItsLevelAsItWas)
{
    const struct {
        const char* how;
        int32 offset; // of the second note-on within its block
        int16 channel;
    } cases[] = {{"in a later block", 0, 0}, {"late in a block", kBlock - 1, 0}, {"on another channel", 100, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        play(kA4);
        const std::vector<float> once = listen(static_cast<int32>(kFirst + kCount));
        events({zunahost::noteEvent(true, c.offset, c.channel, kA4, 100.0f / 127.0f)});
        const std::vector<float> twice = listen(static_cast<int32>(kFirst + kCount));
        const double before = level(once, kFirst, kCount, 440.0);
        ASSERT_GT(before, 1e-3);
        EXPECT_NEAR(20.0 * std::log10(level(twice, kFirst, kCount, 440.0) / before), 0.0, 0.5);
        events({zunahost::noteEvent(false, 0, 0, kA4, 0.0f)});
        const std::vector<float> released = listen(static_cast<int32>(kFirst + kCount));
        EXPECT_LT(level(released, kFirst, kCount, 440.0), before * 1e-3);
    }
}

// ---------------------------------------------------------------------------------------
// What a key fixes as it goes down

namespace {

constexpr int16 kA3 = 57;
constexpr double kA3Hz = 220.0;
constexpr size_t kHeard = 16384; // samples of the key kept, from its first

// A setting as a host sends it: a host parameter by its title, or a MIDI controller
// through the controller's map when controller >= 0.
struct Setting {
    const char* parameter;
    int controller;
    double value;
};

ParamID hostId(OrganRig& rig, const Setting& s)
{
    if (s.controller >= 0) {
        ParamID id = 0;
        EXPECT_EQ(rig.controller->getMidiControllerAssignment(0, 0, static_cast<CtrlNumber>(s.controller), id),
                  kResultOk)
            << "controller " << s.controller;
        return id;
    }
    for (int32 i = 0; i < rig.controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (rig.controller->getParameterInfo(i, info) == kResultOk && text16ToUtf8(info.title, 128) == s.parameter)
            return info.id;
    }
    ADD_FAILURE() << "no host parameter " << s.parameter;
    return 0;
}

// A new organ with only its 8' drawbar out (so that nothing but percussion and the tone set
// sound the 2 2/3' and 4' partials) and the settings given, then A3 held; the settings of
// onKeysSample come in a call of no samples just before the key's block, as a host sends a
// controller that comes before a note on one sample. Answers the key's left channel.
std::vector<float> playA3(const std::vector<Setting>& first, const std::vector<Setting>& onKeysSample = {})
{
    OrganRig rig;
    if (!rig.start(kRate, kBlock)) {
        ADD_FAILURE() << "the organ does not start";
        return std::vector<float>(kHeard, 0.0f);
    }
    std::vector<Setting> setUp = {
        {"Drawbar 1", -1, 0.0}, {"Drawbar 2", -1, 0.0}, {"Drawbar 4", -1, 0.0}, {"Drawbar 5", -1, 0.0}};
    setUp.insert(setUp.end(), first.begin(), first.end());
    auto changes = make<zunahost::ParameterChanges>();
    for (const Setting& s : setUp)
        changes->add(hostId(rig, s), 0, s.value);
    rig.process(kBlock, nullptr, changes.get());
    (void)rig.render(4 * kBlock, kBlock);
    if (!onKeysSample.empty()) {
        auto late = make<zunahost::ParameterChanges>();
        for (const Setting& s : onKeysSample)
            late->add(hostId(rig, s), 0, s.value);
        rig.process(0, nullptr, late.get());
    }
    auto key = make<zunahost::EventList>();
    key->events = {zunahost::noteEvent(true, 0, 0, kA3, 100.0f / 127.0f)};
    std::vector<float> heard = rig.render(static_cast<int32>(kHeard), kBlock, key.get());
    heard.resize(kHeard);
    return heard;
}

double dB(double ratio) { return 20.0 * std::log10(ratio); }

// The 2 2/3' partial over the key's first 46 ms, where the third-harmonic percussion sounds.
double percussionPartial(const std::vector<float>& x) { return level(x, 0, 2048, 3.0 * kA3Hz); }
// The same partial while the key holds: the tone set's own third harmonic.
double heldThirdHarmonic(const std::vector<float>& x) { return level(x, 8192, 8192, 3.0 * kA3Hz); }
// The click: the RMS of the second difference over the key's first 20 ms, of which the
// 220 Hz line gives almost nothing.
double clickLevel(const std::vector<float>& x)
{
    double sum = 0.0;
    const size_t count = 882;
    for (size_t i = 2; i < count; ++i) {
        const double d = static_cast<double>(x[i]) - 2.0 * x[i - 1] + x[i - 2];
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(count - 2));
}

} // namespace

// A controller or a host parameter on the key's own sample reaches the key: it sounds as it
// does when the setting came a block earlier, not with the setting before.
TEST(OrganKeySettings, ASettingOnTheKeysSampleIsTheOneTheKeyPlays)
{
    const struct {
        Setting setting;
        double (*measure)(const std::vector<float>&);
    } cases[] = {
        {{"Percussion (controller 75)", 75, 1.0}, percussionPartial},
        {{"Percussion", -1, 1.0}, percussionPartial},
        {{"Tonewheels Syn2 (controller 79)", 79, 1.0}, heldThirdHarmonic},
        {{"Key Click 0 % (controller 10)", 10, 0.0}, clickLevel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.parameter);
        const double unchanged = c.measure(playA3({}));
        const double earlier = c.measure(playA3({c.setting}));
        const double onTheSample = c.measure(playA3({}, {c.setting}));
        ASSERT_GT(std::fabs(dB(earlier / unchanged)), 12.0) << "the setting is heard";
        EXPECT_NEAR(dB(onTheSample / earlier), 0.0, 1.0)
            << "unchanged " << unchanged << ", earlier " << earlier << ", on the key's sample " << onTheSample;
    }
}

// Half way, each percussion switch shows the name of the side it plays: its key sounds as at
// that end, and the text is that end's.
TEST(OrganKeySettings, APercussionSwitchHalfWayNamesTheSideItPlays)
{
    // The percussion's partials (4' and 2 2/3') early, later and late in the key.
    const auto partials = [](const std::vector<float>& x) {
        std::vector<double> levels;
        for (size_t from : {0, 6144, 12288})
            for (double harmonic : {2.0, 3.0})
                levels.push_back(dB(level(x, from, 2048, harmonic * kA3Hz) + 1e-9));
        return levels;
    };
    const auto apart = [](const std::vector<double>& a, const std::vector<double>& b) {
        double sum = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += std::fabs(a[i] - b[i]);
        return sum;
    };
    OrganRig texts;
    ASSERT_TRUE(texts.start(kRate, kBlock));
    const auto shown = [&](const char* parameter, double value) {
        String128 text{};
        EXPECT_EQ(texts.controller->getParamStringByValue(hostId(texts, {parameter, -1, 0.0}), value, text), kResultOk);
        return text16ToUtf8(text, 128);
    };
    for (const char* parameter : {"Perc. Level", "Perc. Decay", "Perc. Harm."}) {
        SCOPED_TRACE(parameter);
        std::vector<double> at[3];
        const double values[3] = {0.0, 0.5, 1.0};
        for (int i = 0; i < 3; ++i)
            at[i] = partials(playA3({{"Percussion", -1, 1.0}, {parameter, -1, values[i]}}));
        ASSERT_GT(apart(at[0], at[2]), 12.0) << "the two sides sound apart";
        const double plays = apart(at[1], at[0]) < apart(at[1], at[2]) ? 0.0 : 1.0;
        EXPECT_LT(std::min(apart(at[1], at[0]), apart(at[1], at[2])), 1.0) << "half way sounds as one end";
        EXPECT_EQ(shown(parameter, 0.5), shown(parameter, plays));
    }
}

} // namespace organ_midi_unit
