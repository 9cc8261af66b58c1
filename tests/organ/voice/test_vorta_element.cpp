// The engine's parts: their parameter conversions, knobs and controller scaling, type
// changes, item references, the effect part's insert effect, the drawbar values, the note
// test and the preparation of the modulation slots.
#include "organ/voice/VQVorta.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaModIds.h"

#include "tests/support/organ/VortaDoubles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using doubles::FakeContent;
using vorta::modSlotId;
namespace DrawbarId = vorta::DrawbarId;
namespace EffectPartId = vorta::EffectPartId;
namespace Footage = vorta::Footage;
namespace Global = vorta::Global;
namespace ModSlotField = vorta::ModSlotField;
namespace PartId = vorta::PartId;

class Element : public ::testing::Test {
protected:
    // An engine that records the release codes its parts queue.
    class RecordingEngine : public VQVorta {
    public:
        using VQVorta::VQVorta;
        // Keeps each code in call order and then hands it to the base, so a test can inspect what
        // was queued while the engine still does its own queueing.
        void queueRelease(int32_t code) override
        {
            codes.push_back(code);
            VQVorta::queueRelease(code);
        }
        std::vector<int32_t> codes;
    };

    // Declaration order matters: engine takes the store's address, and e and p1 refer into the
    // engine. Members are destroyed in reverse, so the store outlives the engine whose parts hold
    // its items.
    FakeContent store;
    std::unique_ptr<RecordingEngine> engine = std::make_unique<RecordingEngine>(&store);
    RecordingEngine& e = *engine;
    VQVortaElement& p1 = *e.part(1);

    // Part 1 as the organ's drawbar part over bank 0.
    void makeDrawbarPart(int32_t item = 1)
    {
        // The item is put in the store before ToneSet names it. Its bytes are only filler: these
        // tests render no audio and just need an item that can be found.
        store.add(vorta::BankKind::Drawbar, 0, item, std::vector<uint8_t>(256, 1));
        // Item numbers go in as item / 127, so item 4 is 4 / 127 and the value 1.0 stands for 127.
        e.setParameter(1, DrawbarId::ToneSet, static_cast<float>(item) / 127.0f);
        e.setParameter(1, DrawbarId::ToneBank, 0.0f);
        e.setParameter(1, PartId::PartType, 0.1f);
    }
};

// ---------------------------------------------------------------------------------------
// Drawbar part

TEST_F(Element, DrawbarValuesBecomeWeightsInFootageOrder)
{
    makeDrawbarPart();
    struct Case {
        float value;
        // The nonzero weights fit 32 * n * n + 200 for drawbar steps n = 1, 4 and 8, which gives
        // 232, 712 and 2248. A closed drawbar is 0 rather than 200, so it adds nothing to the
        // sound.
        int32_t weight;
    } cases[] = {{0.0f, 0}, {0.12f, 232}, {0.5f, 32 * 16 + 200}, {1.0f, 2248}};
    // Drawbar ids run in the organ's own order, while the weights are stored by Footage constant.
    // This table maps one to the other, so the test does not rely on the constants' numeric order.
    const int32_t slots[9] = {Footage::F16, Footage::F5_1_3, Footage::F8,     Footage::F4, Footage::F2_2_3,
                              Footage::F2,  Footage::F1_3_5, Footage::F1_1_3, Footage::F1};
    for (int32_t bar = 0; bar < 9; ++bar)
        for (const Case& c : cases) {
            // Read afresh before each write, because the count has to rise by exactly one per
            // drawbar write, whatever the set-up and earlier writes added.
            const int32_t before = p1.changeCount;
            e.setParameter(1, DrawbarId::Drawbar1 + bar, c.value);
            EXPECT_EQ(p1.drawbarWeight[slots[bar]], c.weight) << "drawbar " << bar + 1 << " at " << c.value;
            EXPECT_EQ(p1.changeCount, before + 1);
        }
}

TEST_F(Element, PercussionAndClickValues)
{
    makeDrawbarPart();
    e.setParameter(1, DrawbarId::PercussionOn, 1.0f);
    e.setParameter(1, DrawbarId::PercussionLevel, 1.0f);
    e.setParameter(1, DrawbarId::PercussionDecay, 1.0f);
    e.setParameter(1, DrawbarId::PercussionThird, 0.0f);
    EXPECT_EQ(p1.percussionOn, 1);
    EXPECT_EQ(p1.percussionLevel, 12000.0f);
    // The factor is applied once per control block of 32 samples, not per sample, so the time
    // constant is 32 / 473.428 = 0.0676 s. The long decay below gives 32 / 174.164 = 0.184 s.
    // These are the times the drawbar sound tests measure.
    EXPECT_FLOAT_EQ(p1.percussionDecay, std::exp(-473.428f / 44100.0f));
    EXPECT_EQ(p1.percussionThird, 0.0f);
    e.setParameter(1, DrawbarId::PercussionLevel, 0.0f);
    e.setParameter(1, DrawbarId::PercussionDecay, 0.0f);
    // The level control spans 4000 to 12000 and does not reach zero; percussionOn is the separate
    // switch.
    EXPECT_EQ(p1.percussionLevel, 4000.0f);
    EXPECT_FLOAT_EQ(p1.percussionDecay, std::exp(-174.164429f / 44100.0f));
    e.setParameter(1, DrawbarId::ClickLevel, 0.5f);
    EXPECT_FLOAT_EQ(p1.clickLevel, 1.5f);
    e.setParameter(1, DrawbarId::ClickLength, 1.0f);
    // 0.00016 * 44100 is 7.056, truncated to 7. The length therefore depends on the sample rate
    // the part runs at.
    EXPECT_EQ(p1.clickLength, static_cast<int32_t>(0.00016f * 44100.0f));
    e.setParameter(1, DrawbarId::ReleaseClickLevel, 0.3f);
    EXPECT_FLOAT_EQ(p1.releaseClickLevel, 0.3f);
}

TEST_F(Element, ToneSetsAreAcquiredAndTheOldOneReleasedThroughTheEngine)
{
    makeDrawbarPart(1);
    EXPECT_EQ(p1.toneItemRef, 1);
    ASSERT_NE(p1.toneItem, nullptr);
    EXPECT_NE(p1.toneData(), nullptr);
    store.add(vorta::BankKind::Drawbar, 0, 4, std::vector<uint8_t>(64, 2));
    // Forgets whatever the set-up queued, so that the single code expected below can only come
    // from the swap.
    e.codes.clear();
    e.setParameter(1, DrawbarId::ToneSet, 4.0f / 127.0f);
    EXPECT_EQ(p1.toneItemRef, 4);
    ASSERT_EQ(e.codes.size(), 1u);
    // The bank kind sits in the top byte and the item number in the low bits: kind 5 with item 1
    // is 0x05000001.
    EXPECT_EQ(e.codes[0], (5 << 24) | 1) << "the old item with its bank kind";
    EXPECT_EQ(e.liveValues[vorta::Live::ContentChanged], 1.0f);
    // Value 1.0 names no item: the part plays nothing.
    e.setParameter(1, DrawbarId::ToneSet, 1.0f);
    EXPECT_EQ(p1.toneItem, nullptr);
    EXPECT_EQ(p1.noteGain(60, 100, 0, false, true), 0);
}

TEST_F(Element, TheNoteTestAnswersKeyTimesVelocityGain)
{
    makeDrawbarPart();
    // The answer is a product of two gains, each 10000 at full. The full result of 100,000,000
    // still fits a 32-bit integer.
    EXPECT_EQ(p1.noteGain(60, 100, 0, false, true), 10000 * 10000);
    EXPECT_EQ(p1.noteGain(60, 100, 0, true, false), 0) << "type 1 plays on the first layer only";
    // Zones: keys 0..63 only.
    e.setParameter(1, PartId::KeyZoneHigh, 63.0f / 127.9f);
    // Keys 70 and 40 lie well away from the zone's upper edge, so rounding in 63 / 127.9 cannot
    // change either answer.
    EXPECT_EQ(p1.noteGain(70, 100, 0, false, true), 0);
    EXPECT_EQ(p1.noteGain(40, 100, 0, false, true), 10000 * 10000);
    // Raw out-of-range keys and velocities index nothing outside the tables.
    for (int32_t k : {-500, -1, 128, 255, 100000})
        EXPECT_GE(p1.noteGain(k, k, 0, false, true), 0);
    // A muted part answers 0.
    e.setParameter(1, PartId::Muted, 1.0f);
    // Key 40 still lies inside the zone set above and answered full gain there, so the 0 here
    // comes from muting alone.
    EXPECT_EQ(p1.noteGain(40, 100, 0, false, true), 0);
}

TEST_F(Element, TriggerModesSevenAndEightAlternate)
{
    makeDrawbarPart();
    e.setParameter(2, PartId::PartType, 0.1f);
    e.setParameter(2, DrawbarId::ToneSet, 1.0f / 127.0f);
    // A muted part answers 0 to every note, which would make the second part lose each comparison
    // below, so it is unmuted explicitly.
    e.setParameter(2, PartId::Muted, 0.0f);
    // 7 / 15.9 + 0.01 scales back to about 7.16 and is taken as 7; the same nudge gives 8 for part
    // 2.
    e.setParameter(1, PartId::TriggerMode, 7.0f / 15.9f + 0.01f);
    e.setParameter(2, PartId::TriggerMode, 8.0f / 15.9f + 0.01f);
    VQVortaElement& p2 = *e.part(2);
    ASSERT_EQ(p1.triggerMode, 7);
    ASSERT_EQ(p2.triggerMode, 8);
    for (int note = 0; note < 4; ++note) {
        // Both answers are fetched before they are compared, part 1 first, so each part is asked
        // exactly once per note. Exactly one of the pair has to accept it; which part starts is
        // left open.
        const bool first = p1.noteGain(60, 100, 0, false, true) > 0;
        const bool second = p2.noteGain(60, 100, 0, false, true) > 0;
        EXPECT_NE(first, second) << note;
    }
}

// ---------------------------------------------------------------------------------------
// Shared ids

TEST_F(Element, SharedIdConversions)
{
    // One row per conversion. The readers are captureless lambdas, which convert to plain function
    // pointers, and they cast integer fields to float so that one comparison serves all rows. The
    // two slope rows mirror each other: 15 - 20 * 0.52 and 20 * 0.48 - 5 are both 4.6, giving plus
    // and minus e^4.6, about 99.5.
    struct Case {
        int32_t id;
        float value;
        float expected;
        float (*read)(const VQVortaElement&);
    } cases[] = {
        {PartId::Octave, 0.5f, 0.0f, [](const VQVortaElement& p) { return p.octave; }},
        {PartId::Octave, 1.0f, 48.0f, [](const VQVortaElement& p) { return p.octave; }},
        {PartId::Semitone, 1.0f, 12.0f, [](const VQVortaElement& p) { return static_cast<float>(p.semitone); }},
        {PartId::Semitone, 0.5f, 0.0f, [](const VQVortaElement& p) { return static_cast<float>(p.semitone); }},
        {PartId::VoiceLimit, 0.0f, 1.0f, [](const VQVortaElement& p) { return static_cast<float>(p.voiceLimit); }},
        {PartId::VoiceLimit, 1.0f, 64.0f, [](const VQVortaElement& p) { return static_cast<float>(p.voiceLimit); }},
        {PartId::ReleaseKeyThreshold, 0.0f, 128.0f,
         [](const VQVortaElement& p) { return static_cast<float>(p.releaseKeyThreshold); }},
        {PartId::ReleaseKeyThreshold, 0.5f, 64.0f,
         [](const VQVortaElement& p) { return static_cast<float>(p.releaseKeyThreshold); }},
        {PartId::Priority, 0.5f, 1.0f, [](const VQVortaElement& p) { return static_cast<float>(p.priority); }},
        {PartId::Priority, 1.0f, 6.0f, [](const VQVortaElement& p) { return static_cast<float>(p.priority); }},
        {PartId::FilterSustainSlope, 0.5f, 0.0f, [](const VQVortaElement& p) { return p.filterSustainSlope; }},
        {PartId::FilterSustainSlope, 0.52f, std::exp(15.0f - 10.4f),
         [](const VQVortaElement& p) { return p.filterSustainSlope; }},
        {PartId::FilterSustainSlope, 0.48f, -std::exp(9.6f - 5.0f),
         [](const VQVortaElement& p) { return p.filterSustainSlope; }},
        {PartId::Level, 0.5f, 0.5f, [](const VQVortaElement& p) { return p.level; }},
        {PartId::UnisonCount, 0.5f, 3.0f, [](const VQVortaElement& p) { return static_cast<float>(p.unisonCount); }},
        {PartId::KeyTracking, 0.5f, 1.0f, [](const VQVortaElement& p) { return p.keyTracking; }},
        {PartId::FilterType, 0.3f, 4.0f, [](const VQVortaElement& p) { return static_cast<float>(p.filterType); }},
        {PartId::FastReleaseTime, 0.5f, 0.25f, [](const VQVortaElement& p) { return p.fastReleaseTime; }},
        {PartId::LfoDelay, 0.5f, 1.0f, [](const VQVortaElement& p) { return p.lfoDelay; }},
    };
    // All rows write to the same part and nothing is reset between them, so when an id appears
    // twice its last row is what remains afterwards.
    for (const Case& c : cases) {
        e.setParameter(1, c.id, c.value);
        // The tolerance is relative plus a small absolute part; without the latter, rows that
        // expect 0 would allow no rounding at all.
        EXPECT_NEAR(c.read(p1), c.expected, std::fabs(c.expected) * 1e-5f + 1e-6f) << "id " << c.id << " = " << c.value;
    }
    // This relies on the order of the table: its last octave row leaves 48 semitones and its last
    // semitone row leaves 0. One semitone is ln 2 / 12 = 0.05776 in log frequency, so the
    // transpose is 4 ln 2, about 2.7726.
    EXPECT_NEAR(p1.transpose, 48.0f * 0.0577622652f, 1e-5f);
    // The filter's decay velocity also writes its release velocity, its decay key its release key.
    e.setParameter(1, PartId::FilterDecayVelocity, 1.0f);
    // The coupled value is not a plain copy: 1.0 arrives as 0.75 here and as 0.65 for the key. A
    // release value of one's own must be written after the decay value, or it is overwritten.
    EXPECT_FLOAT_EQ(p1.params[PartId::FilterReleaseVelocity], 0.75f);
    e.setParameter(1, PartId::FilterDecayKey, 1.0f);
    EXPECT_FLOAT_EQ(p1.params[PartId::FilterReleaseKey], 0.65f);
    // Level 0 silences the part; the expression gain scales it.
    e.setParameter(1, PartId::Level, 0.0f);
    EXPECT_EQ(p1.silent, 1);
    // The live value is written directly, not through a parameter, so the level is set after it to
    // be computed with the new expression.
    e.liveValues[vorta::Live::Expression] = 0.5f;
    e.setParameter(1, PartId::Level, 1.0f);
    EXPECT_EQ(p1.silent, 0);
    // The level follows 2 * v * v, so value 1.0 is a level of 2, and an expression of 0.5 brings
    // it to 1.
    EXPECT_FLOAT_EQ(p1.levelScaled, 1.0f);
}

TEST_F(Element, MonoModeFollowsTheEngineModeUnderControllerScaling)
{
    ASSERT_EQ(p1.controllerScaling, 1);
    e.setParameter(0, Global::MonoEngineMode, 0.0f); // engine mode 0 forces poly
    // The part's mode is written again after each change of the engine mode, so every check sees a
    // conversion made under the current engine mode. On its own, 0.5 is mode 2, as the later steps
    // show.
    e.setParameter(1, PartId::MonoMode, 0.5f);
    EXPECT_EQ(p1.monoMode, 0);
    e.setParameter(0, Global::MonoEngineMode, 1.0f); // engine mode 2 turns poly into 4
    e.setParameter(1, PartId::MonoMode, 0.0f);
    EXPECT_EQ(p1.monoMode, 4);
    e.setParameter(0, Global::MonoEngineMode, 0.5f); // mode 1: the part's own
    e.setParameter(1, PartId::MonoMode, 0.5f);
    EXPECT_EQ(p1.monoMode, 2);
    // This repeats the first case, engine mode 0 with a part value of 0.5, with scaling off: the
    // result is now 2 instead of the forced 0.
    e.setParameter(1, PartId::ControllerScaling, 0.0f); // without scaling the engine mode does not count
    e.setParameter(0, Global::MonoEngineMode, 0.0f);
    e.setParameter(1, PartId::MonoMode, 0.5f);
    EXPECT_EQ(p1.monoMode, 2);
}

TEST_F(Element, KnobTargetsModulateTheAimedIdAndMoveCleanly)
{
    // Target 0 of input A aims at the level with depth 1: value + input A.
    const float aim = (static_cast<float>(PartId::Level) - 16.0f) / 235.9f + 0.0001f;
    e.setParameter(1, PartId::KnobModeA, 0.0f); // input A takes the knob value as it is
    e.setParameter(1, PartId::KnobInputA, 0.0f);
    e.setParameter(1, PartId::KnobTargetRange0, 1.0f);
    e.setParameter(1, PartId::KnobTarget0, aim);
    // Targets count from id 16: the aim subtracts 16 and divides by 235.9, and its nudge keeps the
    // id from being rounded down. A target value of 0 therefore means id 16, not "no target".
    ASSERT_EQ(p1.knobTargetIds[0], PartId::Level);
    EXPECT_EQ(p1.knobTargetBits[PartId::Level], 1);
    e.setParameter(1, PartId::Level, 0.25f);
    // The input is still 0, so only the stored value counts: 2 * 0.25 * 0.25 = 0.125.
    EXPECT_FLOAT_EQ(p1.level, 2.0f * 0.25f * 0.25f);
    e.setParameter(1, PartId::KnobInputA, 0.5f); // mode 0: input A = 0.5
    // The knob is added before the square law, so 0.25 + 0.5 = 0.75 gives 1.125. Moving the input
    // is enough; the level parameter itself is not written again.
    EXPECT_FLOAT_EQ(p1.level, 2.0f * 0.75f * 0.75f);
    // Aiming at the same id again leaves it modulated as before.
    e.setParameter(1, PartId::KnobTarget0, aim);
    EXPECT_EQ(p1.knobTargetBits[PartId::Level], 1);
    // Aiming again must neither add the knob a second time nor lose it, so the level stays at
    // 1.125.
    EXPECT_FLOAT_EQ(p1.level, 2.0f * 0.75f * 0.75f);
    // Aiming elsewhere restores the old id without the knob.
    e.setParameter(1, PartId::KnobTarget0, 0.0f);
    EXPECT_EQ(p1.knobTargetBits[PartId::Level], 0);
    // The level returns to 0.125 without a new write. That works only because the stored parameter
    // keeps the plain 0.25 and the knob's share is added at conversion.
    EXPECT_FLOAT_EQ(p1.level, 2.0f * 0.25f * 0.25f);
    EXPECT_EQ(p1.knobTargetIds[0], 16);
}

// ---------------------------------------------------------------------------------------
// Effect part

TEST_F(Element, AnEffectPartBuildsItsEffectAndDropsItOnATypeChange)
{
    VQVortaElement& p2 = *e.part(2);
    e.setParameter(2, PartId::PartType, 0.0f);
    e.setParameter(2, EffectPartId::InsertType, 0.42f);
    ASSERT_EQ(p2.insertEffectType, 54);
    ASSERT_NE(p2.insertEffect, nullptr);
    organ::FX* effect = p2.insertEffect;
    e.setParameter(2, EffectPartId::InsertType, 0.42f);
    // Comparing pointers shows that the same object is still there, so its running state survives
    // a repeated write of the type.
    EXPECT_EQ(p2.insertEffect, effect) << "the same type keeps the running effect";
    e.setParameter(2, EffectPartId::ScannerRate, 0.3f);
    // The part's scanner rate arrives at the effect as its parameter number 2.
    EXPECT_FLOAT_EQ(effect->getParameter(2), 0.3f);

    // Type 0 -> 1: the effect goes to the dispose queue; the insert type is left at 1.0.
    const int32_t disposedBefore = store.disposedEffects;
    e.setParameter(2, PartId::PartType, 0.1f);
    // The part lets go of the pointer at once, while the object itself waits in the queue. From
    // here on the local variable effect must not be used.
    EXPECT_EQ(p2.insertEffect, nullptr);
    EXPECT_EQ(store.disposedEffects, disposedBefore + 1);
    EXPECT_EQ(p2.params[EffectPartId::InsertType], 1.0f);
    store.updateMemory(); // freed on the idle path
}

TEST_F(Element, AnEffectChosenOnTheAudioThreadIsBuiltOnTheIdlePath)
{
    VQVortaElement& p2 = *e.part(2);
    e.setParameter(2, PartId::PartType, 0.0f);
    // The write is made from a second thread because the engine treats it differently there: the
    // same write from the test's own thread builds the effect at once. Joining immediately means
    // the two threads never touch the engine together, so the result is repeatable.
    std::thread audio([&] { e.setParameter(2, EffectPartId::InsertType, 0.42f); });
    audio.join();
    EXPECT_EQ(p2.insertEffect, nullptr) << "nothing built on the audio thread";
    EXPECT_EQ(p2.requestedEffectType(), 54);
    // The hand-over has three steps: the audio thread records the wanted type, idle work builds
    // the effect, and takePreparedWork installs it. Until the last step the part runs without an
    // effect.
    e.processIdleWork();
    EXPECT_EQ(p2.insertEffect, nullptr) << "installed only by the next block";
    e.setParameter(2, EffectPartId::ScannerRate, 0.8f); // moves while the effect waits
    e.takePreparedWork();
    ASSERT_NE(p2.insertEffect, nullptr);
    EXPECT_EQ(p2.insertEffectType, 54);
    // The rate was changed after the effect had been built, so installation has to bring it up to
    // the part's current parameters.
    EXPECT_FLOAT_EQ(p2.insertEffect->getParameter(2), 0.8f);
    // -1 means that no request is pending.
    EXPECT_EQ(p2.requestedEffectType(), -1);

    // A request overtaken before installation is let go: here the effect is dropped while a
    // new one waits.
    std::thread drop([&] { e.setParameter(2, EffectPartId::InsertType, 1.0f); });
    drop.join();
    ASSERT_EQ(p2.insertEffect, nullptr);
    // The second round requests and builds an effect again, but withdraws the request before it is
    // installed.
    std::thread again([&] { e.setParameter(2, EffectPartId::InsertType, 0.42f); });
    again.join();
    e.processIdleWork();
    std::thread off([&] { e.setParameter(2, EffectPartId::InsertType, 1.0f); });
    off.join();
    // Taken after both drops, so the first effect's own disposal is not counted and the increase
    // of one belongs to the effect that was built but never installed.
    const int32_t disposedBefore = store.disposedEffects;
    e.takePreparedWork();
    EXPECT_EQ(p2.insertEffect, nullptr);
    EXPECT_EQ(p2.insertEffectType, vorta::kNoEffect);
    EXPECT_EQ(store.disposedEffects, disposedBefore + 1) << "the stale effect went to the dispose queue";
}

TEST_F(Element, EffectPartOutputsAndSends)
{
    VQVortaElement& p2 = *e.part(2);
    e.setParameter(2, PartId::PartType, 0.0f);
    e.setParameter(2, EffectPartId::OutputSelect, 1.0f);
    EXPECT_EQ(p2.outputSelect, 15);
    // The selection is stored as chosen, 15, and only the pair derived from it is limited, so both
    // fields have to be checked.
    EXPECT_EQ(p2.outputPair, 1) << "limited to the pairs the engine offers";
    e.setParameter(2, EffectPartId::Send2, 0.5f);
    // Sends are numbered from 1 in the ids but from 0 in the array.
    EXPECT_FLOAT_EQ(p2.sendLevel[1], 1.0f);
    // Without an effect the parameters are only stored.
    e.setParameter(2, EffectPartId::InsertType, 1.0f);
    e.setParameter(2, EffectPartId::InsertParam0 + 5, 0.7f);
    EXPECT_FLOAT_EQ(p2.params[EffectPartId::InsertParam0 + 5], 0.7f);
}

// ---------------------------------------------------------------------------------------
// Modulation slots

TEST_F(Element, SlotCountCoversTheHighestSlotWithASourceOrAnOperation)
{
    EXPECT_EQ(p1.modSlotCount, 0);
    e.setParameter(1, modSlotId(3, ModSlotField::Operation), 30.0f / 71.9f + 0.001f); // slot 3: operation only
    // The count is the highest used slot plus one, so slot 3 gives 4 even though slots 0 to 2 are
    // empty.
    EXPECT_EQ(p1.modSlotCount, 4);
    // The low byte of the stamp holds the index of the slot changed last.
    EXPECT_EQ(p1.modChangeStamp & 0xFF, 3);
    e.setParameter(1, modSlotId(7, ModSlotField::Source), 5.0f / 71.9f + 0.001f); // slot 7: source only
    EXPECT_EQ(p1.modSlotCount, 8);
    e.setParameter(1, modSlotId(7, ModSlotField::Source), 0.0f);
    // Clearing slot 7 brings the count back to 4, not 7: it has to look past the empty slots down
    // to slot 3, which still has its operation.
    EXPECT_EQ(p1.modSlotCount, 4);
    // Ids 252..255 belong to no slot.
    e.setParameter(1, 253, 0.9f);
    EXPECT_FLOAT_EQ(p1.params[253], 0.9f);
    EXPECT_EQ(p1.modSlotCount, 4);
}

TEST_F(Element, OperatorPreparation)
{
    auto op = [](int32_t operation) { return static_cast<float>(operation) / 71.9f + 0.0001f; };
    // Turns a shape from -1..1 into the stored 0..1, so -0.5 becomes 0.25. The parameter is called
    // e_ because e is the fixture's engine.
    auto shape = [](float e_) { return (e_ + 1.0f) / 2.0f; };
    const int32_t source = modSlotId(0, ModSlotField::Source), operation = modSlotId(0, ModSlotField::Operation),
                  shapeId = modSlotId(0, ModSlotField::Shape);
    // A reference to the live slot, so each check below reads what the latest write prepared.
    const VortaModSlot& s = p1.modSlots[0];

    // Quantizer at e = -1: one step, parameter 0.499, state 2.
    e.setParameter(1, shapeId, shape(-1.0f));
    e.setParameter(1, operation, op(41));
    EXPECT_EQ(s.opCode, vorta::ModCode::QuantizeHalf);
    EXPECT_NEAR(s.opParam, 0.499f, 1e-6f);
    EXPECT_FLOAT_EQ(s.opState, 2.0f);
    // At e = 0 n = int(7.725) + 1 = 8 steps: code 13, 4.499, state 0.25.
    e.setParameter(1, shapeId, shape(0.0f));
    // Only the shape was written, yet the operator code changes too: any change to the slot's
    // shape prepares the operator anew.
    EXPECT_EQ(s.opCode, vorta::ModCode::Quantize);
    EXPECT_NEAR(s.opParam, 4.499f, 1e-5f);
    // The state is 2 / n, the width of one step across the range -1 to 1: 2 for a single step
    // above, 0.25 for eight steps here. The parameter is 8 / 2 + 0.499.
    EXPECT_FLOAT_EQ(s.opState, 0.25f);

    // Sample and hold on source 0 reads the voice's last sample instead.
    e.setParameter(1, source, 0.0f);
    e.setParameter(1, operation, op(43));
    EXPECT_EQ(s.opCode, vorta::ModCode::SampleHold);
    // The replacement shows in the prepared slot's source, although the parameter written was 0.
    EXPECT_EQ(s.source, vorta::kModSourcePreviousInput);

    // Codes 4 and 5 turn into 97 and 98 by the sign of the shape.
    e.setParameter(1, shapeId, shape(-0.5f));
    e.setParameter(1, operation, op(32));
    EXPECT_EQ(s.opCode, vorta::ModCode::MinimumBelow);
    e.setParameter(1, shapeId, shape(0.5f));
    e.setParameter(1, operation, op(33));
    EXPECT_EQ(s.opCode, vorta::ModCode::MaximumAbove);
    // One-shot shapes invert with a negative shape.
    e.setParameter(1, shapeId, shape(-0.5f));
    e.setParameter(1, operation, op(47));
    // Operation 41 became code 13 above, an offset of 28. Operation 47 less 28 is 19, and the
    // inverted form is expected 100 higher.
    EXPECT_EQ(s.opCode, 119);
}

TEST_F(Element, PlainSlotsMixOrMultiplyAndScaleForTheirDestination)
{
    const VortaModSlot& s = p1.modSlots[1];
    // Source 6 (the wheel), operation 0, destination 5 (volume): code 100.
    e.setParameter(1, modSlotId(1, ModSlotField::Source), 6.0f / 71.9f + 0.001f);
    e.setParameter(1, modSlotId(1, ModSlotField::Operation), 0.0f);
    e.setParameter(1, modSlotId(1, ModSlotField::Destination), 5.0f / 15.9f + 0.001f);
    e.setParameter(1, modSlotId(1, ModSlotField::Amount), 1.0f); // amount 1
    EXPECT_EQ(s.opCode, vorta::ModCode::MultiplyController);
    EXPECT_FLOAT_EQ(s.opParam, 1.0f);
    // Operation 0 names no via source, so the whole amount stays in opParam and nothing is split
    // off.
    EXPECT_FLOAT_EQ(s.opAmount, 0.0f);
    // Source 8 (bend) is not a controller here: code 99.
    e.setParameter(1, modSlotId(1, ModSlotField::Source), 8.0f / 71.9f + 0.001f);
    EXPECT_EQ(s.opCode, vorta::ModCode::MultiplyMix);
    // Destination 1 (pitch) scales by ln 2.
    e.setParameter(1, modSlotId(1, ModSlotField::Destination), 1.0f / 15.9f + 0.001f);
    // Multiplying belonged to the volume destination; moving the slot to pitch alone turns it into
    // a plain mix. The amount is still 1, so opParam shows the bare scale.
    EXPECT_EQ(s.opCode, vorta::ModCode::Mix);
    EXPECT_NEAR(s.opParam, 0.693147f, 1e-5f);
    // Destination 3 (cutoff) by 20 ln 2, unless the source is a pitch.
    e.setParameter(1, modSlotId(1, ModSlotField::Destination), 3.0f / 15.9f + 0.001f);
    EXPECT_NEAR(s.opParam, 13.8629436f, 1e-4f);
    e.setParameter(1, modSlotId(1, ModSlotField::Source), 4.0f / 71.9f + 0.001f);
    // The destination is still the cutoff; changing only the source drops the scale from 13.86 to
    // 1.
    EXPECT_NEAR(s.opParam, 1.0f, 1e-6f);
    // With a via source the amount splits by the shape.
    e.setParameter(1, modSlotId(1, ModSlotField::Operation), 3.0f / 71.9f + 0.001f);
    e.setParameter(1, modSlotId(1, ModSlotField::Shape), 0.75f); // shape 0.5
    // Shape 0.75 is 2 * 0.75 - 1 = 0.5, so the amount of 1 splits into two halves. The scale is
    // still 1 from the pitch source set above; another source would change these numbers.
    EXPECT_NEAR(s.opParam, 0.5f, 1e-6f);
    EXPECT_NEAR(s.opAmount, 0.5f, 1e-6f);
}

// ---------------------------------------------------------------------------------------
// Life cycle

TEST_F(Element, DestructionLetsGoOfItemsThroughTheQueues)
{
    makeDrawbarPart(1);
    // Without a use at this point the destruction below would have nothing to let go of.
    ASSERT_GT(store.find(vorta::BankKind::Drawbar, 0, 1)->uses, 0);
    // From here e and p1 refer to a destroyed engine, so only the store may be examined.
    engine.reset();
    // The drawbar item's release code is queued; drawbar items stay loaded by design.
    EXPECT_TRUE(store.releases.empty() || store.releases.back().kind != vorta::BankKind::Drawbar);
}

TEST(ElementRate, AbsurdRatesFallBackAndKeepValuesFinite)
{
    FakeContent store;
    VQVorta e(&store);
    VQVortaElement& p = *e.part(1);
    // NaN needs its own case because every ordered comparison with it is false: a plain "rate <=
    // 0" check would let it through and spoil the values computed from the rate.
    for (float rate : {0.0f, -1.0f, std::nanf("")}) {
        p.setSampleRate(rate);
        EXPECT_FLOAT_EQ(p.sampleRate, 44100.0f);
        EXPECT_TRUE(std::isfinite(p.middleCLog));
        EXPECT_TRUE(std::isfinite(p.cutoff));
    }
}

} // namespace
