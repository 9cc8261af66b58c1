// Note handling and voice allocation of the older engine: held keys, stealing under the
// polyphony, the release with and without the sustain pedal, all notes and all sound off,
// mono priority, controllers, pitch bend, transposition and controller learning.
#include "VortaOrganRig.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/VortaGlobalIds.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace vorta_notes_unit {

namespace {

using rig::Organ;
namespace Global = vorta::Global;
namespace PartId = vorta::PartId;
constexpr double kRate = 44100.0;
// One drawbar alone gives a single strong partial at the key's own pitch, so a spectrum peak or a
// tone measurement can be compared directly with rig::keyHz.
constexpr std::array<int32_t, 9> kEightFoot = {0, 0, 8, 0, 0, 0, 0, 0, 0};

// Skips the first 8192 samples so that the note's start does not disturb the spectrum. The caller
// must render at least first + 16384 samples, which is why the tests render 8192 + 16384.
double pitchOf(const std::vector<float>& out, size_t first = 8192)
{
    const rig::Spectrum s(out, first, 16384, kRate);
    return s.peakHz(20.0, 10000.0);
}

// Voices with a release state other than 0 are left out, so stolen or released voices that still
// fade do not count. The set folds a unison stack into one key; tests that care about the number
// of voices use organ.active().
std::set<int32_t> soundingKeys(Organ& organ)
{
    std::set<int32_t> keys;
    for (int32_t i = 0; i < organ.active(); ++i)
        if (organ.voiceOfEntry(i).releaseState == 0)
            keys.insert(organ.e().activeVoices[i].key);
    return keys;
}

TEST(HeldKeys, ListsKeepPressOrderAndPitchOrderAndARepeatedKeyStillSounds)
{
    Organ organ;
    VQVorta& e = organ.e();
    // 64 goes down before 60, so press order and pitch order differ and a mix-up of the two lists
    // would show.
    for (int key : {64, 60, 67})
        organ.noteOn(key);
    ASSERT_EQ(e.heldCount, 3);
    EXPECT_EQ(std::vector<int>(e.heldByPress, e.heldByPress + 3), (std::vector<int>{64, 60, 67}));
    EXPECT_EQ(std::vector<int>(e.heldAscending, e.heldAscending + 3), (std::vector<int>{60, 64, 67}));
    EXPECT_NEAR(e.liveValues[vorta::Live::TopKeyPitch], 67 * vorta::kSemitone, 1e-5);

    organ.noteOn(60);
    EXPECT_EQ(e.heldCount, 3) << "a held key is not listed twice";
    // The key sounds on, by the voice it has: a second one on the same wheels would add 6 dB.
    EXPECT_EQ(organ.active(), 3) << "nor given a second voice";
    EXPECT_EQ(soundingKeys(organ), (std::set<int32_t>{60, 64, 67}));

    organ.noteOff(67);
    // With 67 gone both 60 and 64 remain, and the top key's pitch falls back to the highest key
    // still held, 64, not to the last one pressed.
    EXPECT_EQ(std::vector<int>(e.heldAscending, e.heldAscending + 2), (std::vector<int>{60, 64}));
    EXPECT_NEAR(e.liveValues[vorta::Live::TopKeyPitch], 64 * vorta::kSemitone, 1e-5);
    organ.noteOff(60);
    organ.noteOff(64);
    EXPECT_EQ(e.heldCount, 0);
    // -10 stands for no key held. It lies below the pitch of any real key, since key 0 gives 0.
    EXPECT_EQ(e.liveValues[vorta::Live::TopKeyPitch], -10.0f);
}

TEST(HeldKeys, RawBytesBeyondTheMidiRangeNeitherIndexTablesNorStopTheEngine)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    // Key 200 must be dropped before it touches the voices or the held list, both of which the
    // next checks find empty.
    organ.noteOn(200, 100);
    EXPECT_EQ(organ.active(), 0) << "no key 200";
    EXPECT_EQ(organ.e().heldCount, 0);
    organ.noteOn(60, 250); // beyond the scale: full velocity
    ASSERT_EQ(organ.active(), 1);
    // An active voice could still be silent, so the peak shows that velocity 250 gave a sounding
    // note.
    EXPECT_GT(rig::peak(organ.renderLeft(4096)), 0.01f);
}

// ---------------------------------------------------------------------------------------
// Polyphony and stealing

TEST(Allocation, FortyHeldKeysOnThirtyTwoVoicesNeverSoundMoreThanThirtyEight)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    ASSERT_EQ(organ.e().polyphony, 32);
    // All at once: the 33rd to 38th keys steal softly, the rest hard.
    for (int i = 0; i < 40; ++i) {
        organ.noteOn(30 + i);
        EXPECT_LE(organ.active(), 38);
        if (i < 32)
            EXPECT_EQ(organ.active(), i + 1);
        else if (i < 38)
            EXPECT_EQ(organ.active(), i + 1) << "soft steal: the victim fades beside the new voice";
        else
            EXPECT_EQ(organ.active(), 38) << "hard steal";
    }
    // 38 active voices less 6 fading ones leave the 32 of the polyphony.
    EXPECT_EQ(organ.fading(), 6);
    (void)organ.renderLeft(256, 64);
    EXPECT_EQ(organ.active(), 32) << "the faded voices are gone";
    // The newest 32 keys sound.
    std::set<int32_t> expected;
    // Keys 30 to 69 were struck. The 8 oldest, 30 to 37, lost their voices, six by a soft steal
    // and two by a hard one, which leaves 38 to 69.
    for (int k = 38; k < 70; ++k)
        expected.insert(k);
    EXPECT_EQ(soundingKeys(organ), expected);
}

TEST(Allocation, KeysStruckOneByOneWhileRenderingStealTheOldest)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    std::vector<rig::Event> events;
    for (int i = 0; i < 40; ++i)
        events.push_back(rig::noteOnAt(100 * i, 30 + i));
    int32_t most = 0;
    // The last key falls at sample 3900, so 4400 samples leave 500 for the final fades.
    for (int64_t pos = 0; pos < 4400; pos += 50) {
        // The events carry positions from the start of the test, but renderLeft counts from the
        // start of its own call, so each slice takes its events with pos subtracted. Without this
        // a key at sample 3900 would lie outside its 50-sample slice.
        std::vector<rig::Event> now;
        for (auto& ev : events)
            if (ev.at >= pos && ev.at < pos + 50)
                now.push_back({ev.at - pos, ev.apply});
        (void)organ.renderLeft(50, 50, now);
        // Read after each slice, fading voices included, so the limit is the same 38 as for keys
        // struck at once.
        most = std::max(most, organ.active());
    }
    EXPECT_LE(most, 38);
    std::set<int32_t> expected;
    for (int k = 38; k < 70; ++k)
        expected.insert(k);
    EXPECT_EQ(soundingKeys(organ), expected);
}

TEST(Allocation, ThePartsVoiceLimitStealsWithinThePart)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    organ.e().setParameter(1, PartId::VoiceLimit, 3.0f / 63.0f); // 1 + int(63.9 v) = 4 voices
    ASSERT_EQ(organ.part().voiceLimit, 4);
    for (int key = 60; key < 66; ++key)
        organ.noteOn(key);
    (void)organ.renderLeft(256);
    // Six keys on four voices: 60 and 61 are stolen although the engine's own polyphony of 32 is
    // far from used up.
    EXPECT_EQ(soundingKeys(organ), (std::set<int32_t>{62, 63, 64, 65}));
}

// ---------------------------------------------------------------------------------------
// Release

// Renders two identical organs up to `at` in 32-sample blocks (so their control updates
// fall on the blocks' first samples), applies `change` to one of them, and answers both
// continuations.
std::pair<std::vector<float>, std::vector<float>> withAndWithout(const std::function<void(Organ&)>& setUp, int64_t at,
                                                                 const std::function<void(Organ&)>& change,
                                                                 int64_t after)
{
    // Both organs get the same setup and the same blocks, so a difference after `at` can come from
    // `change` alone. `at` should be a multiple of 32; 4096 is 128 whole blocks, while a remainder
    // would put the change inside a control block.
    Organ changed, same;
    setUp(changed);
    setUp(same);
    (void)changed.renderLeft(at, 32);
    (void)same.renderLeft(at, 32);
    change(changed);
    // The changed organ comes first in the pair; callers unpack it as faded, steady.
    return {changed.renderLeft(after, 32), same.renderLeft(after, 32)};
}

// The continuation fades linearly to nothing over the first control block.
void expectFadeOverOneBlock(const std::vector<float>& faded, const std::vector<float>& steady)
{
    const float level = rig::peak(steady);
    // Without this check two silent renderings would pass as a perfect fade. The tolerances below
    // scale with the level.
    ASSERT_GT(level, 0.01f);
    // Sample 0 is already down to 31/32 of the steady signal and sample 31 reaches 0, so there is
    // no step at the block's end.
    for (size_t i = 0; i < 32; ++i)
        EXPECT_NEAR(faded[i], steady[i] * (1.0f - static_cast<float>(i + 1) / 32.0f), 0.01f * level) << i;
    // Looks from sample 32 on, so the caller must pass more than one block.
    EXPECT_LT(rig::peak(faded, 32), 1e-5f);
}

TEST(Release, AReleasedVoiceFadesOverOneControlBlockAndLeaves)
{
    auto [faded, steady] = withAndWithout(
        [](Organ& o) {
            o.setDrawbars(kEightFoot);
            o.noteOn(60);
        },
        4096, [](Organ& o) { o.noteOff(60); }, 64);
    expectFadeOverOneBlock(faded, steady);

    // At any phase of the control blocks the voice is gone within two of them.
    Organ organ;
    organ.setDrawbars(kEightFoot);
    organ.noteOn(60);
    (void)organ.renderLeft(4096 + 5, 32);
    organ.noteOff(60);
    // The key was released 5 samples into a control block. The update comes 27 samples later and
    // the fade takes 32 more, so there is silence from sample 59, and 64 samples leave 5 to prove
    // it.
    const std::vector<float> out = organ.renderLeft(64, 32);
    EXPECT_EQ(organ.active(), 0);
    EXPECT_LT(rig::peak(out, 27 + 32), 1e-5f);
}

TEST(Release, ThePedalHoldsReleasedKeysUntilItIsLifted)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    // Controller 64 is the sustain pedal in MIDI. It goes down before the key, so the note-off
    // below finds it already pressed.
    organ.send(0xB0, 64, 127);
    organ.noteOn(60);
    (void)organ.renderLeft(1024);
    organ.noteOff(60);
    (void)organ.renderLeft(2048);
    ASSERT_EQ(organ.active(), 1) << "sustained";
    // The key is no longer held, and 0xFF in its place marks a voice that the pedal keeps.
    EXPECT_EQ(organ.e().activeVoices[0].held, 0xFF);
    EXPECT_GT(rig::peak(organ.renderLeft(1024)), 0.01f);
    organ.send(0xB0, 64, 0);
    (void)organ.renderLeft(128);
    EXPECT_EQ(organ.active(), 0) << "released by the pedal";
    // The pedal's release must clear the top key's pitch too, not just the voices.
    EXPECT_EQ(organ.e().liveValues[vorta::Live::TopKeyPitch], -10.0f);
}

TEST(Release, AllNotesOffReleasesTheKeysButNotThePedal)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    organ.noteOn(60);
    organ.noteOn(64);
    // Controller 123 is all notes off. No pedal is down here, so both voices are free to end.
    organ.send(0xB0, 123, 0);
    EXPECT_EQ(organ.e().heldCount, 0);
    (void)organ.renderLeft(256, 64);
    EXPECT_EQ(organ.active(), 0);

    organ.noteOn(60);
    organ.send(0xB0, 64, 127);
    organ.noteOff(60); // held by the pedal now
    // The key is already up and the voice belongs to the pedal, so all notes off finds no key to
    // release and the voice must survive it.
    organ.send(0xB0, 123, 0);
    (void)organ.renderLeft(256, 64);
    ASSERT_EQ(organ.active(), 1);
    EXPECT_EQ(organ.e().activeVoices[0].held, 0xFF);
}

TEST(Release, AllSoundOffFadesEveryVoiceAudiblyAndQuickly)
{
    auto [faded, steady] = withAndWithout(
        [](Organ& o) {
            o.setDrawbars({8, 8, 8, 8, 8, 8, 8, 8, 8});
            // The pedal makes the case strict: a mere note release would leave these four voices
            // sounding, while all sound off, controller 120, must end them in one block.
            o.send(0xB0, 64, 127);
            for (int key : {48, 60, 64, 67})
                o.noteOn(key);
        },
        4096, [](Organ& o) { o.send(0xB0, 120, 0); }, 128);
    expectFadeOverOneBlock(faded, steady);
}

TEST(Release, AVoiceWaitingForTheReleaseStartsQuieterTheLongerTheKeyWasHeld)
{
    // Builds a new organ for each hold time, so no envelope or delay state carries over, and
    // answers the peak of the 2048 samples after the key release.
    auto released = [](int64_t heldFor) {
        Organ organ;
        organ.setDrawbars(kEightFoot);
        organ.e().setParameter(1, PartId::DelayMode, 3.0f / 7.0f);  // delay mode 3: start at the key release
        organ.e().setParameter(1, PartId::DelayTime, 0.3f);         // over 4 x 0.09 = 0.36 s
        organ.e().setParameter(1, PartId::ControllerScaling, 0.0f); // plain release time
        organ.e().setParameter(1, PartId::AmpRelease, 0.6f);
        organ.noteOn(60);
        std::vector<float> out = organ.renderLeft(heldFor, 64);
        // This delay mode starts the voice at the release, so sound while the key is down would
        // mean the wrong mode was set.
        EXPECT_LT(rig::peak(out), 1e-5f) << "silent while held";
        organ.noteOff(60);
        out = organ.renderLeft(2048, 64);
        return rig::peak(out);
    };
    const float quick = released(64);
    // 15876 samples are 0.36 s at 44100. Both calls share the first 64 samples, so their ratio
    // covers exactly the delay time.
    const float held = released(64 + 15876); // 0.36 s more: e^-3.45 quieter
    EXPECT_GT(quick, 0.01f);
    // e^-3.45 is about 0.032, so the tolerance of 0.01 still rejects a level that ignores the hold
    // time, where the ratio would be 1.
    EXPECT_NEAR(held / quick, std::exp(-3.45f), 0.01f);
}

// ---------------------------------------------------------------------------------------
// Mono

TEST(Mono, FirstNotePriorityIgnoresLaterKeysAndFallsBackToTheOldestHeld)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    // These settings must come before the first key, because the test follows the same mono voice
    // from key to key.
    organ.e().setParameter(1, PartId::MonoMode, 0.75f);            // mono mode 3
    organ.e().setParameter(1, PartId::MonoReleaseRetrigger, 0.0f); // no release retrigger
    ASSERT_EQ(organ.part().monoMode, 3);
    organ.noteOn(60);
    organ.noteOn(64);
    organ.noteOn(67);
    EXPECT_EQ(soundingKeys(organ), (std::set<int32_t>{60}));
    EXPECT_NEAR(pitchOf(organ.renderLeft(8192 + 16384)), rig::keyHz(60), 1.0);
    // 64 and 67 are both still down. 64 was pressed first, so it takes over, and the second pitch
    // measurement shows that the sound moved and not just the key number.
    organ.noteOff(60);
    EXPECT_EQ(soundingKeys(organ), (std::set<int32_t>{64}));
    EXPECT_NEAR(pitchOf(organ.renderLeft(8192 + 16384)), rig::keyHz(64), 1.0);
}

TEST(Mono, UnisonStacksSpreadTheirVoices)
{
    Organ organ;
    organ.setDrawbars(kEightFoot);
    organ.e().setParameter(1, PartId::MonoMode, 1.0f);           // mono, last-note priority
    organ.e().setParameter(1, PartId::UnisonCount, 3.0f / 7.0f); // unison count 3: four voices
    organ.noteOn(60);
    ASSERT_EQ(organ.active(), 4);
    std::set<int32_t> numbers;
    // A set of four distinct numbers shows that no two voices of the stack share a unison number,
    // which would put them on top of each other instead of spreading them.
    for (int i = 0; i < 4; ++i)
        numbers.insert(organ.voiceOfEntry(i).unisonNumber);
    EXPECT_EQ(numbers, (std::set<int32_t>{1, 2, 3, 4}));
    // 60 is still down, so the four voices are moved instead of four more being started, and the
    // count stays 4 instead of 8.
    organ.noteOn(62); // legato: the stack moves to the new key
    EXPECT_EQ(organ.active(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(organ.e().activeVoices[i].key, 62);
}

// ---------------------------------------------------------------------------------------
// Controllers and pitch

TEST(Pitch, BendRangesAndTranspositionMoveThePitch)
{
    struct Case {
        const char* name;
        float upRange; // global 73
        // The two 7-bit halves make a 14-bit value with its centre at 8192. 127, 127 is 16383, or
        // 8191 / 8192 of full bend; 96, 0 is 12288, or exactly half; 64, 0 is the centre, no bend.
        int bendHigh, bendLow;
        // 0.5 is 36 / 72, no shift, so 48 / 72 lies 12 steps above it, one octave up.
        float transpose; // global 55
        double semitones;
    } cases[] = {
        {"default range 2, full up", 0.15f, 127, 127, 0.5f, 2.0 * 8191.0 / 8192.0},
        {"range 13 rounds to semitones", 13.0f / 15.0f, 96, 0, 0.5f, 6.0},
        {"range 15 is two octaves", 1.0f, 96, 0, 0.5f, 12.0},
        {"transpose up an octave", 0.15f, 64, 0, 48.0f / 72.0f, 12.0},
    };
    for (const Case& c : cases) {
        Organ organ;
        organ.setDrawbars(kEightFoot);
        organ.e().setParameter(0, Global::BendUpRange, c.upRange);
        organ.e().setParameter(0, Global::Transpose, c.transpose);
        // A MIDI bend message carries its low half first. It is sent before the note, so the pitch
        // is steady over the whole measurement.
        organ.send(0xE0, c.bendLow, c.bendHigh);
        organ.noteOn(60);
        const double hz = pitchOf(organ.renderLeft(8192 + 16384));
        // 12 x log2 of the frequency ratio gives semitones, and 0.02 of one is two cents.
        EXPECT_NEAR(12.0 * std::log2(hz / rig::keyHz(60)), c.semitones, 0.02) << c.name;
    }
}

TEST(Pitch, RangeFourteenUsesItsTable)
{
    Organ organ;
    organ.e().setParameter(0, Global::BendUpRange, 14.0f / 15.0f);
    organ.send(0xE0, 0, 96); // bend 0.5: index int(3 x 0.5 + 3.5) = 5
    // That gives 0.225 + 8.84 = 9.065 semitones for half a bend. The field is read directly, so no
    // note is needed.
    EXPECT_NEAR(organ.e().bendSemitones, 0.5f * 0.45f + 8.84f, 1e-5f);
}

TEST(Controllers, ExpressionScalesTheLevelBySquare)
{
    // The expression is sent before the note, and the first 4096 samples are skipped so that the
    // level has settled. Measuring the tone at the key's pitch keeps other sounds out of the
    // result.
    auto level = [](int expression) {
        Organ organ;
        organ.setDrawbars(kEightFoot);
        organ.send(0xB0, 11, expression);
        organ.noteOn(60);
        const std::vector<float> out = organ.renderLeft(8192);
        return rig::toneAmplitude(out, 4096, 4096, rig::keyHz(60), kRate);
    };
    // (64 / 127) squared is about 0.254; a linear law would give 0.504. The ratio cancels the
    // organ's absolute level.
    EXPECT_NEAR(level(64) / level(127), std::pow(64.0 / 127.0, 2.0), 0.01);
}

TEST(Controllers, ALearnedControllerTakesOverItsTarget)
{
    Organ organ;
    VQVorta& e = organ.e();
    // Learning aims at the parameter written last, so this write must come right before arming.
    e.setParameter(0, Global::MasterPan, 0.5f); // the last written: master pan
    e.learnArmed = 1;
    organ.send(0xB0, 0, 10); // bank select cannot be learned: still armed
    EXPECT_EQ(e.learnArmed, 1);
    e.setParameter(0, Global::MasterPan, 0.5f);
    e.learnArmed = 1;
    organ.send(0xB0, 64, 127); // the pedal's controller now moves the pan
    // The map now holds the learned target's code under controller 64, in place of the pedal.
    EXPECT_EQ(e.ccMap[64], 60);
    EXPECT_EQ(e.sustain, 0) << "not the pedal any more";
    organ.send(0xB0, 64, 0);
    // Value 0 puts the pan at its low end, which the engine keeps at a tiny positive number.
    EXPECT_NEAR(e.masterPan, 1e-8f, 1e-7f);
    // Controller 10, the pan controller in MIDI, loses its entry when the target moves to 64; -1
    // means no target.
    EXPECT_EQ(e.ccMap[10], -1) << "a target has one controller";
}

} // namespace

} // namespace vorta_notes_unit
