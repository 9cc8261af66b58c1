// The older engine's object and its globals: construction, the parameter write and its
// limits, prepare, transport, names, tuning, snapshots, the release queue, the knobs, the
// global LFO rates and the controller map.
#include "organ/voice/VQVorta.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaModIds.h"

#include "tests/support/organ/VortaDoubles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

using doubles::FakeContent;
using vorta::modSlotId;
namespace DrawbarId = vorta::DrawbarId;
namespace EffectPartId = vorta::EffectPartId;
namespace Global = vorta::Global;
namespace ModSlotField = vorta::ModSlotField;
namespace PartId = vorta::PartId;
// One semitone as the natural logarithm of a frequency ratio, ln 2 / 12 = 0.05776. Pitch offsets
// kept in this form add up where the ratios themselves would multiply.
constexpr float kSemitone = 0.0577622652f;

// GoogleTest builds a new fixture for each test, so no write carries over from one test to the
// next. The store is declared before the engine because the engine is given its address; members
// are destroyed in reverse order, so the engine goes first and its store outlives it.
class Engine : public ::testing::Test {
protected:
    FakeContent store;
    std::unique_ptr<VQVorta> engine = std::make_unique<VQVorta>(&store);
    // Bound once to the engine made above. A test that replaced the pointer would leave this
    // reference dangling.
    VQVorta& e = *engine;
};

// ---------------------------------------------------------------------------------------
// Construction and the parameter write

TEST_F(Engine, ConstructionLeavesOnePartOfTypeFiveAndNothingLastWritten)
{
    EXPECT_EQ(e.partCount, 1);
    EXPECT_EQ(e.hasParts, 1);
    EXPECT_EQ(e.lastWritten, -1);
    EXPECT_EQ(e.part(1)->partType, vorta::PartType::Analog);
    EXPECT_EQ(e.part(1)->muted, 0);
    EXPECT_EQ(e.part(2)->partType, vorta::PartType::Effect);
    EXPECT_EQ(e.part(2)->muted, 1) << "parts start muted";
    EXPECT_FLOAT_EQ(e.globals[Global::Level], 0.7071f);
    // The gain is 8 times the square of the level times the square of the master gain setting.
    // With both at 0.7071 the four factors multiply to about 0.25, so the engine starts at a gain
    // of about 2.
    EXPECT_FLOAT_EQ(e.masterGain, 8.0f * 0.7071f * 0.7071f * 0.7071f * 0.7071f);
    EXPECT_FLOAT_EQ(e.globals[Global::MasterGain], 0.7071f);
    EXPECT_FLOAT_EQ(e.globals[Global::PercussionGain], 0.5f);
    EXPECT_FLOAT_EQ(e.globals[Global::PhraseStepFirst], 0.5f);
    EXPECT_EQ(e.liveValues[vorta::Live::TopKeyPitch], -10.0f);
    EXPECT_EQ(e.liveValues[vorta::Live::Expression], 1.0f);
    EXPECT_FLOAT_EQ(e.liveValues[vorta::Live::Tempo], 120.0f);
    EXPECT_NEAR(e.fineTuneLog, 0.0f, 1e-7f) << "the fine tune was applied";
    // The active list starts as the identity, entry i naming voice i. The release test below
    // relies on entry 0 naming a real voice before any note has been played.
    for (int i = 0; i < vorta::kVoiceCount; ++i)
        EXPECT_EQ(e.activeVoices[i].voice, i);
    EXPECT_EQ(e.ccMap[7], Global::Level) << "controller 7 drives the master level";
}

TEST_F(Engine, WritesAreLimitedRoutedAndCounted)
{
    // The rows cover values inside the range, beyond both ends, and not finite: NaN must end as 0
    // and infinity as 1. Part 68 is the highest part accepted; 69 is refused in the next test.
    struct Case {
        int32_t part, id;
        float value;
        bool counted;
        float stored; // in the global or part value written
    } cases[] = {
        {0, Global::MasterPan, 0.25f, true, 0.25f},
        {0, Global::MasterPan, 1.5f, true, 1.0f},
        {0, Global::MasterPan, -0.2f, true, 0.0f},
        {0, Global::MasterPan, std::numeric_limits<float>::quiet_NaN(), true, 0.0f},
        {0, Global::MasterPan, std::numeric_limits<float>::infinity(), true, 1.0f},
        {1, PartId::Pan, 0.3f, true, 0.3f},
        {68, PartId::Pan, 0.3f, true, 0.3f},
    };
    for (const Case& c : cases) {
        // A value that had to be limited still counts as exactly one change, the same as one
        // stored unaltered.
        const int32_t before = e.changeCounter;
        e.setParameter(c.part, c.id, c.value);
        EXPECT_EQ(e.changeCounter, before + 1) << c.part << "/" << c.id;
        // The last write is kept as part * 256 + id, so an id of part 68 is recorded as 17408 plus
        // the id.
        EXPECT_EQ(e.lastWritten, c.part * 256 + c.id);
        const float got = c.part == 0 ? e.globals[c.id] : e.part(c.part)->params[c.id];
        EXPECT_EQ(got, c.stored) << c.part << "/" << c.id << " " << c.value;
    }
}

TEST_F(Engine, RefusedWritesChangeNothingButStillCountAsLastWritten)
{
    const int32_t before = e.changeCounter;
    // The array has an entry at 252 although the parameter write refuses that id, so its value is
    // noted here to show that the entry stays untouched.
    const float g252 = e.globals[252];
    for (int32_t id : {252, 255, 256, 1000, -1})
        e.setParameter(0, id, 0.9f);
    e.setParameter(69, 0, 0.9f);
    e.setParameter(-3, 0, 0.9f);
    e.setParameter(1, -5, 0.9f);
    EXPECT_EQ(e.changeCounter, before);
    EXPECT_EQ(e.globals[252], g252);
    // The last refused write was part 1, id -5, which gives 256 - 5 = 251. The record is made even
    // when the write is refused, while the change counter moves only for accepted ones.
    EXPECT_EQ(e.lastWritten, 1 * 256 - 5);
}

TEST_F(Engine, PartIdsAbove255FoldIntoTheFirst32)
{
    // 300 folds to (300 + 15) mod 32 = 27; 256 to 15 (never a write past the 256 values).
    const int32_t before = e.changeCounter;
    e.setParameter(1, 300, 0.25f);
    EXPECT_EQ(e.part(1)->params[27], 0.25f);
    e.setParameter(1, 256, 0.125f);
    EXPECT_EQ(e.part(1)->params[15], 0.125f);
    // Folded ids are accepted writes and count as changes, unlike the ids from 252 up that part 0
    // refuses.
    EXPECT_EQ(e.changeCounter, before + 2);
}

TEST_F(Engine, PrepareSizesTheLfoBufferAndReappliesEverything)
{
    // The store is prepared first, with the same block size, so that its mix buffers are in place
    // when the engine takes their addresses; the pointer comparison below depends on it.
    store.prepare(1536);
    // Assigning the array entry directly bypasses the parameter write, so the polyphony field is
    // not updated. Only a prepare that runs the actions again can turn this 1.0 into 64 voices.
    e.globals[Global::Polyphony] = 1.0f; // stored without its action
    e.prepare(48000.0f, 1536);
    // The lengths expected in this test fit one entry per 16 samples plus 4: 1536 / 16 + 4 = 100,
    // and just the 4 when the block size is negative.
    EXPECT_EQ(e.lfoBufferLength, 100);
    EXPECT_EQ(e.polyphony, 64) << "prepare ran the action of every global";
    EXPECT_FLOAT_EQ(e.sampleRate, 48000.0f);
    // Block time is the duration of 32 samples, not of the host block: about 0.67 ms at 48000,
    // whatever the 1536 passed in.
    EXPECT_FLOAT_EQ(e.blockTime, 32.0f / 48000.0f);
    EXPECT_FLOAT_EQ(e.part(1)->sampleRate, 48000.0f);
    EXPECT_EQ(e.mixBuffers[0], store.mixBuffer(0));
    EXPECT_EQ(e.activeCount, 0);

    // Absurd rates and blocks keep the engine usable.
    e.prepare(0.0f, -7);
    // An unusable rate leaves the previous one standing, so 48000 here comes from the first
    // prepare and not from a built-in default.
    EXPECT_FLOAT_EQ(e.sampleRate, 48000.0f);
    EXPECT_EQ(e.lfoBufferLength, 4);
    e.prepare(std::numeric_limits<float>::quiet_NaN(), 64);
    EXPECT_FLOAT_EQ(e.sampleRate, 48000.0f);
}

TEST_F(Engine, TransportKeepsTheLastTempoWhenTheHostReportsNone)
{
    // The second argument is quarter notes per sample: 90 beats a minute are 1.5 a second, divided
    // by 44100 samples.
    e.transportChanged(90.0, 90.0 / 60.0 / 44100.0, 0.0, 0.0, 0);
    EXPECT_FLOAT_EQ(e.liveValues[vorta::Live::Tempo], 90.0f);
    // The factor is relative to 120 beats a minute, so slower tempos give more than 1: 120 / 90 =
    // 1.333.
    EXPECT_FLOAT_EQ(e.liveValues[vorta::Live::TempoFactor], 120.0f / 90.0f);
    // Dividing 120 by a tempo of 0 or NaN would give a factor that is not finite. Each bad report
    // also passes 0 quarter notes per sample, and that figure too must stay above 0.
    for (double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        e.transportChanged(bad, 0.0, 1.0, 0.0, 0);
        EXPECT_EQ(e.tempo, 90.0);
        EXPECT_TRUE(std::isfinite(e.liveValues[vorta::Live::TempoFactor]));
        EXPECT_GT(e.quarterNotesPerSample, 0.0);
    }
}

TEST_F(Engine, NamesAreBoundedCopies)
{
    // Longer than any name the engine keeps, so each copy below has to be cut. Indexes 0 and 3
    // keep 31 characters and index -10 keeps 127, which leaves room for a terminator in 32 and 128
    // bytes.
    const std::string longText(300, 'x');
    e.setName(0, longText.c_str());
    e.setName(-10, longText.c_str());
    e.setName(-1, "Drive");
    e.setName(3, longText.c_str());
    char out[256];
    e.getName(0, out, sizeof out);
    EXPECT_EQ(std::strlen(out), 31u);
    e.getName(-10, out, sizeof out);
    EXPECT_EQ(std::strlen(out), 127u);
    e.getName(-1, out, sizeof out);
    EXPECT_STREQ(out, "Drive");
    // The reader's buffer is a second limit beside the stored length: 4 bytes receive three
    // characters and the terminator.
    char small[4];
    e.getName(-10, small, sizeof small);
    EXPECT_STREQ(small, "xxx");
    e.getName(3, out, sizeof out);
    EXPECT_EQ(std::strlen(out), 31u);
    // An index that names nothing yields an empty string, so the caller's buffer is still
    // terminated and the longer text left from the previous read is gone.
    e.getName(99, out, sizeof out);
    EXPECT_STREQ(out, "");
    e.setName(0, nullptr);
    e.getName(0, out, sizeof out);
    EXPECT_STREQ(out, "");
}

// ---------------------------------------------------------------------------------------
// Globals

TEST_F(Engine, GlobalActionsDeriveTheEngineFields)
{
    // The pointer to member lets one table check different integer fields. Polyphony never drops
    // below 1 voice even at 0, and transpose is centred on 0.5 with 36 semitones each way: 0.6 is
    // 0.1 * 72 = 7.2, kept as 7.
    struct Case {
        int32_t id;
        float value;
        int32_t VQVorta::*field;
        int32_t expected;
    } cases[] = {
        {Global::Polyphony, 0.5f, &VQVorta::polyphony, 32},
        {Global::Polyphony, 1.0f, &VQVorta::polyphony, 64},
        {Global::Polyphony, 0.0f, &VQVorta::polyphony, 1},
        {Global::Transpose, 0.5f, &VQVorta::transposeSemitones, 0},
        {Global::Transpose, 1.0f, &VQVorta::transposeSemitones, 36},
        {Global::Transpose, 0.0f, &VQVorta::transposeSemitones, -36},
        {Global::Transpose, 0.6f, &VQVorta::transposeSemitones, 7},
        {Global::NotesIgnored, 0.6f, &VQVorta::notesIgnored, 1},
        {Global::BendUpRange, 1.0f, &VQVorta::bendUpRange, 15},
        {Global::BendDownRange, 0.8f, &VQVorta::bendDownRange, 12},
        {Global::SustainCatch, 1.0f, &VQVorta::sustainCatch, 127},
        {Global::OutputPairs, 1.0f, &VQVorta::outputPairs, 1},
        {Global::OutputPairs, 0.0f, &VQVorta::outputPairs, 0},
        {Global::LfoRouting, 0.6f, &VQVorta::lfoRoutingBits, 4},
        {Global::GlideMode, 1.0f, &VQVorta::glideModeGlobal, 3},
        {Global::MixFlag, 0.7f, &VQVorta::mixFlag62, 1},
    };
    for (const Case& c : cases) {
        e.setParameter(0, c.id, c.value);
        EXPECT_EQ(e.*(c.field), c.expected) << "global " << c.id << " = " << c.value;
    }
    EXPECT_EQ(e.liveValues[vorta::Live::LfoRouting], 1.0f);
}

TEST_F(Engine, MasterGainPanAndAuxLevels)
{
    e.setParameter(0, Global::MasterGain, 0.5f);
    // The gain is a product of both globals, so each is set to a known value: level 1 and gain
    // setting 0.5 give 8 * 0.5 * 0.5 = 2.
    e.setParameter(0, Global::Level, 1.0f);
    EXPECT_FLOAT_EQ(e.masterGain, 8.0f * 0.25f);
    e.setParameter(0, Global::MasterPan, 0.2f);
    EXPECT_FLOAT_EQ(e.masterPan, 0.2f);
    // Cleared by hand so that the two writes below show which of them raises it: aux level 2
    // leaves it at 0, aux level 3 sets it to 1.
    e.auxRefresh = 0.0f;
    e.setParameter(0, Global::AuxLevel2, 0.5f);
    // Aux levels follow a square law: 0.5 * 0.5 = 0.25. Global AuxLevel2 lands at index 1 of the
    // array.
    EXPECT_FLOAT_EQ(e.auxLevel[1], 0.25f);
    EXPECT_EQ(e.auxRefresh, 0.0f);
    e.setParameter(0, Global::AuxLevel3, 0.5f);
    EXPECT_EQ(e.auxRefresh, 1.0f);
}

TEST_F(Engine, FineTuningSpansOneSemitoneEitherWayAroundTheMiddle)
{
    e.setParameter(0, Global::FineTune, 0.5f);
    // The trim is put at its own middle so that it adds nothing and the later figures come from
    // the fine tune alone.
    e.setParameter(0, Global::FineTuneTrim, 0.5f);
    EXPECT_NEAR(e.fineTuneLog, 0.0f, 1e-7f);
    e.setParameter(0, Global::FineTune, 1.0f);
    EXPECT_NEAR(e.fineTuneLog, kSemitone, 1e-6f);
    EXPECT_NEAR(e.pitchOffsetLog, kSemitone, 1e-6f);
    e.setParameter(0, Global::FineTune, 0.0f);
    EXPECT_NEAR(e.fineTuneLog, -kSemitone, 1e-6f);
    // The bank store's shared offset adds in semitones.
    store.semitoneOffset = 2.0f;
    // Writing the fine tune again, at its middle, makes the engine work out the sum with the new
    // store offset: 0 + 2 * 0.05776 = 0.1155.
    e.setParameter(0, Global::FineTune, 0.5f);
    EXPECT_NEAR(e.fineTuneLog, 2.0f * kSemitone, 1e-6f);
}

TEST_F(Engine, KnobTargetsAndOutputs)
{
    // Knob 1, its offset, scale and target.
    e.setParameter(0, Global::Knob1Offset, 0.25f);
    e.setParameter(0, Global::Knob1Scale, 0.5f);
    e.setParameter(0, Global::Knob1Target, 0.0f);
    EXPECT_EQ(e.knobTarget[0], -1) << "target 0: none";
    e.setParameter(0, Global::Knob1Target, 1.0f);
    EXPECT_EQ(e.knobTarget[0], 14);
    // The knob is written last, when offset, scale and target are all set. (0.75 - 0.25) * 0.5 =
    // 0.25 is both kept as the knob's output and sent to the live value.
    e.setParameter(0, Global::Knob1, 0.75f);
    EXPECT_FLOAT_EQ(e.knobOutput[0], (0.75f - 0.25f) * 0.5f);
    EXPECT_FLOAT_EQ(e.liveValues[29], 0.25f) << "target 14 writes live value 15 + 14";

    // A part whose knob source A is knob 1 gets its value as knob input A.
    e.setParameter(1, PartId::KnobSourceA, 1.0f / 7.9f + 0.001f);
    ASSERT_EQ(e.part(1)->knobSourceA, 1);
    e.setParameter(0, Global::Knob1, 0.4f);
    // The part receives the raw knob position. The offset and scale set above would have made it
    // (0.4 - 0.25) * 0.5 = 0.075.
    EXPECT_FLOAT_EQ(e.part(1)->params[PartId::KnobInputA], 0.4f);
}

TEST_F(Engine, ControllerSlotsWriteTheLiveValuesAndReapplyScaledParts)
{
    // Controller slots turn 0 to 1 into -1 to 1 as 2 * value - 1. The glide control below does the
    // same: 0.25 becomes -0.5.
    e.setParameter(0, Global::ControllerSlot5, 0.0f);
    EXPECT_EQ(e.liveValues[5], -1.0f);
    e.setParameter(0, Global::ControllerSlot0, 1.0f);
    EXPECT_EQ(e.liveValues[0], 1.0f);
    e.setParameter(0, Global::GlideControl, 0.25f);
    EXPECT_EQ(e.liveValues[vorta::Live::GlideControl], -0.5f);
    e.setParameter(0, Global::VelocityBalance, 0.5f);
    EXPECT_FLOAT_EQ(e.liveValues[vorta::Live::VelocityBalance], 0.125f);

    // Slot 0 re-applies the wave value on a part with controller scaling: b = live 0 = 1 pushes the
    // wave value to 1.
    VQVortaElement& p = *e.part(1);
    e.setParameter(1, PartId::WaveValue, 0.2f);
    ASSERT_EQ(p.controllerScaling, 1);
    EXPECT_FLOAT_EQ(p.waveValue, 1.0f);
    // Only the slot is written, not the part's wave value. The part must therefore derive its
    // value again from the stored 0.2, which the earlier push to 1 did not overwrite.
    e.setParameter(0, Global::ControllerSlot0, 0.5f); // live 0 = 0: the value passes
    EXPECT_FLOAT_EQ(p.waveValue, 0.2f);
}

TEST_F(Engine, ControllerModesRebuildTheMapAndKeepLearningOtherwise)
{
    // A map entry packs its target as part * 256 + id, the same form the engine uses for its last
    // write: part 1, id 21 is 277. An entry of -1 means the controller drives nothing.
    auto code = [](int part, int id) { return static_cast<int16_t>((part << 8) + id); };
    // Mode n is written as n / 15.9 + 0.01, which scales back to n + 0.159 and so stays clear of
    // the edge between two modes. The rows run on one engine in order, so each new mode has to
    // replace the map left by the one before.
    struct Case {
        float value;
        int controller;
        int16_t target;
    } cases[] = {
        {0.0f, 16, code(0, Global::Knob1)},
        {0.0f, 7, code(0, Global::Level)},
        {0.0f, 95, code(0, Global::MasterGain)},
        {0.0f, 12, -1},
        {1.0f / 15.9f + 0.01f, 20, code(1, 21)},
        {1.0f / 15.9f + 0.01f, 30, code(1, PartId::Level)},
        {2.0f / 15.9f + 0.01f, 70, code(0, Global::VelocityBalance)},
        {3.0f / 15.9f + 0.01f, 16, code(1, DrawbarId::Drawbar5)},
        {3.0f / 15.9f + 0.01f, 12, code(1, DrawbarId::Drawbar1)},
        {3.0f / 15.9f + 0.01f, 31, code(2, EffectPartId::ScannerMode)},
        {3.0f / 15.9f + 0.01f, 72, code(1, DrawbarId::PercussionThird)},
        {3.0f / 15.9f + 0.01f, 5, code(0, Global::GlideControl)},
        {4.0f / 15.9f + 0.01f, 77, code(1, modSlotId(0, ModSlotField::Amount))},
        {4.0f / 15.9f + 0.01f, 78, code(1, modSlotId(0, ModSlotField::Shape))},
        {6.0f / 15.9f + 0.01f, 20, -1},
    };
    for (const Case& c : cases) {
        e.setParameter(0, Global::ControllerMode, c.value);
        EXPECT_EQ(e.ccMap[c.controller], c.target) << "mode " << e.controllerMode << " cc " << c.controller;
    }
    // Writing the same mode again keeps a learned assignment; a new mode drops it.
    e.setParameter(0, Global::ControllerMode, 0.0f);
    // Stands in for a learned assignment by writing the map directly. Controller 3 has no target
    // of its own in mode 3, which is why the last check expects -1.
    e.ccMap[3] = code(1, PartId::Cutoff);
    // A different value but the same mode: 0.01 * 15.9 = 0.159 is still mode 0. The rebuild
    // depends on the mode changing, not on the written value.
    e.setParameter(0, Global::ControllerMode, 0.01f);
    EXPECT_EQ(e.ccMap[3], code(1, PartId::Cutoff));
    // 0.2 * 15.9 = 3.18 selects mode 3, so the map is rebuilt and the assignment is lost.
    e.setParameter(0, Global::ControllerMode, 0.2f);
    EXPECT_EQ(e.ccMap[3], -1);
}

TEST_F(Engine, GlobalLfoRatesAreFreeOrFollowTheTempo)
{
    e.prepare(44100.0f, 512);
    // LFO B, free: rate 0.5 is 1 Hz, two half cycles a second.
    e.setParameter(0, Global::LfoBSync, 0.0f);
    e.setParameter(0, Global::LfoBRate, 0.5f);
    // The increment is counted in half cycles per 32 samples, hence the factor 2: at 1 Hz it is 2
    // * 32 / 44100 = 0.00145. LFO B is index 1.
    EXPECT_NEAR(e.lfoIncrement[1], 2.0f * 1.0f * 32.0f / 44100.0f, 1e-6f);
    // The free rate is exponential. The ends, 30 Hz and 0.0333 Hz, each lie a factor of 30 from
    // the 1 Hz in the middle.
    e.setParameter(0, Global::LfoBRate, 1.0f);
    EXPECT_NEAR(e.lfoIncrement[1], 2.0f * 30.0f * 32.0f / 44100.0f, 1e-4f);
    e.setParameter(0, Global::LfoBRate, 0.0f);
    EXPECT_NEAR(e.lfoIncrement[1], 2.0f * 0.0333f * 32.0f / 44100.0f, 1e-6f);
    // Sync mode 3: division 1/4 (one cycle a beat) at 120 beats a minute is 2 Hz.
    e.setParameter(0, Global::LfoBSync, 0.75f);
    ASSERT_EQ(e.lfoSyncMode[1], 3);
    e.setParameter(0, Global::LfoBRate, 0.5f);
    EXPECT_NEAR(e.lfoIncrement[1], 2.0f * 2.0f * 32.0f / 44100.0f, 1e-6f);
    // No LFO global is written here; the tempo report alone must bring the synced rate down from 2
    // Hz to 1 Hz.
    e.transportChanged(60.0, 60.0 / 60.0 / 44100.0, 0.0, 0.0, 0);
    EXPECT_NEAR(e.lfoIncrement[1], 2.0f * 1.0f * 32.0f / 44100.0f, 1e-6f);
    // A shape change restarts the oscillator; depth and delay.
    e.setParameter(0, Global::LfoBShape, 5.0f / 15.9f + 0.01f);
    EXPECT_EQ(e.lfoShape[1], 5);
    // The oscillator holds its own copy of the shape beside the engine's setting, and the two have
    // to agree after the write.
    EXPECT_EQ(e.globalLfo[1].shape, 5);
    e.setParameter(0, Global::LfoBDepth, 0.25f);
    EXPECT_FLOAT_EQ(e.lfoDepth[1], 0.75f);
    e.setParameter(0, Global::LfoBDelay, 0.5f);
    EXPECT_FLOAT_EQ(e.lfoDelay[1], 1.0f);
}

TEST_F(Engine, MonoModeOverrideTakesTheLimitedValue)
{
    e.setParameter(0, Global::MonoEngineMode, 0.5f); // the engine leaves the mono mode to the parts
    e.setParameter(1, PartId::MonoMode, 0.5f);       // mono mode 2
    ASSERT_EQ(e.part(1)->monoMode, 2);
    // The override takes the place of the part's own mode 2 without erasing it, so setting it back
    // to 0 at the end restores mode 2 with no new write to the part.
    e.setParameter(0, Global::MonoModeOverride, 1.0f);
    EXPECT_EQ(e.part(1)->monoModeOverride, 4);
    EXPECT_EQ(e.part(1)->monoMode, 4);
    e.setParameter(0, Global::MonoModeOverride, 7.0f); // limited to 1 like every write
    EXPECT_EQ(e.part(1)->monoModeOverride, 4);
    e.setParameter(0, Global::MonoModeOverride, 0.0f);
    EXPECT_EQ(e.part(1)->monoMode, 2);
}

TEST_F(Engine, APhraseSelectionOfBankZeroItemZeroLoadsNothing)
{
    // Bank 0 with item 0 stands for no phrase. Both writes must leave the store without a load
    // request and the first snapshot slot empty.
    e.setParameter(0, Global::PhraseBank, 0.0f);
    e.setParameter(0, Global::PhraseItem, 0.0f);
    EXPECT_TRUE(store.loads.empty());
    EXPECT_EQ(e.snapshotSlots[0], nullptr);
}

TEST_F(Engine, APhraseChosenOnTheAudioThreadIsReadOnTheIdlePath)
{
    // A phrase item holds its flags at byte 40 and six knob values as floats from byte 44 to 68.
    // Flag bit 1 asks for the knob values to be recalled.
    std::vector<uint8_t> phrase(600, 0);
    const int32_t flags = 1;
    std::memcpy(phrase.data() + 40, &flags, 4);
    const float knobs[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    std::memcpy(phrase.data() + 44, knobs, sizeof knobs);
    store.add(vorta::BankKind::Phrase, 0, 3, phrase);
    // The writes come from a second thread because that is what makes the engine put off the load.
    // The tuning tests write from the test's own thread and find their table at once.
    std::thread audio([&] {
        e.setParameter(0, Global::PhraseBank, 0.0f);
        e.setParameter(0, Global::PhraseItem, 3.0f / 128.9f + 0.001f);
    });
    // Joining before any check makes the thread's writes visible here and keeps the two threads
    // from touching the engine together.
    audio.join();
    EXPECT_TRUE(store.loads.empty()) << "no file work on the audio thread";
    e.processIdleWork();
    ASSERT_EQ(store.loads.size(), 1u);
    EXPECT_EQ(e.snapshotSlots[0], nullptr) << "not before the next block";
    // Loading takes two steps: the idle path reads the item, then this call, made at a block's
    // start, installs it in the slot and recalls its knobs. The third float, at byte 52, is the
    // 0.3 expected in Knob3.
    e.takePreparedWork();
    ASSERT_NE(e.snapshotSlots[0], nullptr);
    EXPECT_FLOAT_EQ(e.globals[Global::Knob3], 0.3f) << "the snapshot's knob values were recalled";
}

// ---------------------------------------------------------------------------------------
// Tuning

TEST_F(Engine, ScaleTuningIsInCentsAndLoadedTuningItemsInSemitones)
{
    // A scale tuning belongs to a pitch class, the key modulo 12: 61 and 73 both leave 1, while 60
    // leaves 0.
    e.setScaleTuning(1, 25.0f);
    EXPECT_FLOAT_EQ(e.keyTuningCents(61, nullptr), 25.0f);
    EXPECT_FLOAT_EQ(e.keyTuningCents(73, nullptr), 25.0f) << "wraps over the octave";
    EXPECT_FLOAT_EQ(e.keyTuningCents(60, nullptr), 0.0f);
    e.setScaleTuning(-11, 5.0f); // the pitch class of -11 is 1
    EXPECT_FLOAT_EQ(e.keyTuningCents(61, nullptr), 5.0f);

    // Tuning A from a bank: 128 values, one per note, in semitones.
    std::vector<float> table(128, 0.0f);
    // Bank tables are in semitones and the query answers in cents, so 0.1 is reported as 10.
    table[61] = 0.1f;
    store.addTuning(0, 2, table);
    e.setParameter(0, Global::TuningAItem, 2.0f / 128.9f + 0.001f);
    ASSERT_NE(e.tuningDataA(), nullptr);
    EXPECT_NEAR(e.keyTuningCents(61, nullptr), 10.0f, 1e-4f);
    EXPECT_EQ(e.keyTuningCents(60, nullptr), 0.0f);
    // The scale tuning takes the engine's own table back.
    e.setScaleTuning(0, 3.0f);
    EXPECT_FLOAT_EQ(e.keyTuningCents(60, nullptr), 3.0f);
}

TEST_F(Engine, TuningBAddsByItsAmountAndReportsItsValue)
{
    // A table of 12 values repeats every octave, so key 64 reads entry 64 mod 12 = 4. The
    // 128-value table in the previous test is read by note instead.
    std::vector<float> table(12, 0.0f);
    table[4] = 0.5f; // semitones
    store.addTuning(3, 1, table);
    e.setParameter(0, Global::TuningBBank, 3.0f / 128.9f + 0.001f);
    e.setParameter(0, Global::TuningBItem, 1.0f / 128.9f + 0.001f);
    e.setParameter(0, Global::TuningBAmount, 0.75f); // amount 16 x 0.25 x 0.25 = 1
    // Starts at a value the table cannot produce, so the check shows that the call wrote it. The
    // reported value is in semitones, 0.5, while the return value is the same amount in cents, 50.
    float value = -1.0f;
    EXPECT_NEAR(e.keyTuningCents(64, &value), 50.0f, 1e-4f);
    EXPECT_NEAR(value, 0.5f, 1e-6f);
    EXPECT_EQ(e.keyTuningCents(65, &value), 0.0f);
}

TEST_F(Engine, MalformedTuningItemsAreReadOnlyWithinTheirBytes)
{
    store.addTuning(0, 5, {}, 0);           // count 0: nothing to read
    // The last argument is the count the item claims, apart from the values it really holds. Reads
    // have to be bounded by the item's size, or keys above 0 would run past its single float.
    store.addTuning(0, 6, {0.25f}, 100000); // claims far more than it holds
    store.addTuning(0, 7, {0.25f}, -4);
    for (float item : {5.0f, 6.0f, 7.0f}) {
        e.setParameter(0, Global::TuningAItem, item / 128.9f + 0.001f);
        for (int key = 0; key < 128; ++key)
            EXPECT_TRUE(std::isfinite(e.keyTuningCents(key, nullptr)));
    }
    // The loop ended on item 7, so item 6 is chosen again. Its one real value must still be used
    // despite the false count: 0.25 semitones are 25 cents.
    e.setParameter(0, Global::TuningAItem, 6.0f / 128.9f + 0.001f);
    EXPECT_NEAR(e.keyTuningCents(0, nullptr), 25.0f, 1e-4f);
}

// ---------------------------------------------------------------------------------------
// Snapshots, release queue, rotary

TEST_F(Engine, SnapshotRecallReadsOnlyWhatTheBlockHolds)
{
    auto block = [](int32_t length, int32_t flags) {
        auto* b = new uint8_t[static_cast<size_t>(length)]();
        if (length >= 44)
            std::memcpy(b + 40, &flags, 4);
        // Fills knob values only while a whole float fits: a block of 60 bytes gets four, at 44 to
        // 56, and one of 68 bytes gets all six.
        for (int32_t at = 44; at + 4 <= length && at < 68; at += 4) {
            const float v = 0.9f;
            std::memcpy(b + at, &v, 4);
        }
        return b;
    };
    e.snapshotSlots[1] = block(60, 1); // too short for the knob values
    e.snapshotLengths[1] = 60;
    const float before = e.globals[Global::Knob1];
    // The recall is all or nothing. The value for knob 1 is present at byte 44, but the six
    // together need 68 bytes, so none is applied; the snapshot still becomes the current one.
    e.recallSnapshot(1);
    EXPECT_EQ(e.currentSnapshot, 1);
    EXPECT_EQ(e.globals[Global::Knob1], before);
    // Flags 3 ask for the knob values (1) and the phrase settings (2). The block ends where the
    // phrase settings would begin, so only the knobs are recalled.
    e.snapshotSlots[2] = block(68, 3); // knob values, but no room for the phrase settings
    e.snapshotLengths[2] = 68;
    e.recallSnapshot(2);
    EXPECT_FLOAT_EQ(e.globals[Global::Knob1], 0.9f);
    // Indexes outside the slots, 64 and -1, are ignored and snapshot 2 stays current.
    e.recallSnapshot(64);
    e.recallSnapshot(-1);
    EXPECT_EQ(e.currentSnapshot, 2);
}

TEST_F(Engine, ReleasesWaitWhileAVoiceUsesTheContent)
{
    // A content code packs the kind from bit 24, the bank from bit 8 and the item in the low bits.
    // The release recorded below must unpack to the same 2, 3 and 4.
    const int32_t code = (2 << 24) | (3 << 8) | 4; // sample bank 3 item 4
    e.queueRelease(code);
    // Imitates a sounding voice without playing a note: one active entry, whose voice carries the
    // queued code.
    e.activeCount = 1;
    e.voices[e.activeVoices[0].voice].contentCode = code;
    e.takePreparedWork(); // the audio side keeps it while the voice sounds
    e.processReleaseQueue();
    EXPECT_TRUE(store.releases.empty());
    EXPECT_EQ(e.pendingReleaseCount, 1);
    // The voice keeps its content code; only the active count changes. Voices beyond that count do
    // not hold content back, so the release can now go through both the audio step and the queue
    // step.
    e.activeCount = 0;
    e.takePreparedWork();
    e.processReleaseQueue();
    ASSERT_EQ(store.releases.size(), 1u);
    EXPECT_EQ(store.releases[0].kind, 2);
    EXPECT_EQ(store.releases[0].bank, 3);
    EXPECT_EQ(store.releases[0].item, 4);
    // Drawbar and tuning codes leave their items loaded.
    e.queueRelease((5 << 24) | 1);
    e.queueRelease((4 << 24) | 1);
    e.takePreparedWork();
    e.processReleaseQueue();
    // Two codes were queued, so the queue is run twice. Both must leave it without a request to
    // the store, whose count stays at the one release made earlier.
    e.processReleaseQueue();
    EXPECT_EQ(store.releases.size(), 1u);
    EXPECT_TRUE(e.releaseQueue.empty());
}

} // namespace
