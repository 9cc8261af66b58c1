/*
 * Tests the VST 3 controller against a recording DSP and simulated hosts: what it publishes, how
 * it converts and stores values, and which processor it binds to. The fixtures start a Rig, whose
 * controller and processor share one plug-in instance, drive the controller through its host
 * interfaces, then read the effect from the DSP's log, values and data blocks. The binding tests
 * also build pairs by hand, because order of initialise and connection is what they vary.
 * Controllers and processors are registered in process-wide tables, so a test has to leave both
 * tables empty for the next one.
 */
#include "frame/vst3/VstRig.h"

#include "framework/StreamInfo.h"
#include "framework/FourCC.h"
#include "platform/vst3/Messages.h"
#include "platform/vst3/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vst_controller_unit {

namespace {

using namespace vsttest;
using zunahost::MemoryStream;
namespace hostTables = veskVst::hostTables;

// For the router's parameters index and id are the same number. The MIDI-controller parameters
// follow directly by index, but their ids start at 9999, so index and id differ from kRouterCount
// on.
constexpr int32 kRouterCount = RecordingDsp::kPublicCount;

// Reads at most 128 units, the length of a String128, which is what the titles, units and names
// checked here are.
std::string text(const char16* units) { return text16ToUtf8(units, 128); }

// Widens byte by byte, which is right for ASCII only; a multi-byte UTF-8 character would become
// several wrong units. The typed texts in the cases below are all ASCII.
std::u16string units(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class Controller : public ::testing::Test {
protected:
    // GoogleTest calls SetUp after the fixture is fully constructed, so the virtual withEditor()
    // resolves to a derived fixture's answer here.
    void SetUp() override
    {
        // The flag is static and must be set before rig.start(), which brings up the instance that
        // the test will use.
        Instance::withEditor() = withEditor();
        ASSERT_EQ(rig.start(), kResultOk);
    }
    // The rig is stopped before the tables are counted, as a live pair is still registered. The
    // editor flag goes back to false because it outlives the fixture, and the tests that use no
    // fixture expect no editor.
    void TearDown() override
    {
        rig.stop();
        Instance::withEditor() = false;
        EXPECT_EQ(hostTables::processorCount(), 0u);
        EXPECT_EQ(hostTables::controllerCount(), 0u);
    }
    virtual bool withEditor() const { return false; }
    Rig rig;
};

// ---- Host parameters ---------------------------------------------------------------------

struct RecordCase {
    // Serves as the index asked for and also as the id expected back.
    int32 index;
    const char* title;
    const char* shortTitle;
    const char* units;
    // VST 3 counts steps, not positions: 0 is continuous, 1 a switch, and 4 gives five positions.
    int32 stepCount;
    double defaultValue;
    int32 flags;
};

TEST_F(Controller, PublishesOneParameterPerRouterParameterFromItsDescriptor)
{
    // The router's, the MIDI controllers', and the program list's program change.
    ASSERT_EQ(rig.controller->getParameterCount(), kRouterCount + 16 * 130 + 1);
    // A sample of the router's parameters, not all of them: 9 and 11 are left out. Defaults are
    // normalised, so the note parameter's key 60 of 0 to 127 is written 60.0 / 127.0.
    const RecordCase cases[] = {
        {0, "Volume", "Vol", "%", 0, 0.5, ParameterInfo::kCanAutomate},
        {1, "Mode", "Mode", "", 4, 0.0, ParameterInfo::kCanAutomate},
        // Without a value type: decibels, no steps, default 0, automatable.
        {2, "Raw", "Raw", "dB", 0, 0.0, ParameterInfo::kCanAutomate},
        // A parameter whose kind says not automatable; the short title is cut to 7.
        {3, "Fixed Setting", "Fixed S", "%", 0, 0.25, 0},
        {4, "Output Level", "Lvl", "dB", 0, 0.75, ParameterInfo::kCanAutomate},
        {5, "Cutoff", "Cutoff", "Hz", 0, 0.5, ParameterInfo::kCanAutomate},
        {6, "Split Key", "Split K", "", 127, 60.0 / 127.0, ParameterInfo::kCanAutomate},
        {7, "Switch", "Switch", "", 1, 0.0, ParameterInfo::kCanAutomate},
        {8, "Rotor Speed", "Speed", "", 2, 0.0, ParameterInfo::kCanAutomate},
        {10, "Attack Time", "Attack ", "ms", 0, 0.3, ParameterInfo::kCanAutomate},
    };
    for (const RecordCase& c : cases) {
        ParameterInfo info{};
        ASSERT_EQ(rig.controller->getParameterInfo(c.index, info), kResultOk) << c.index;
        EXPECT_EQ(info.id, static_cast<ParamID>(c.index));
        EXPECT_EQ(text(info.title), c.title);
        EXPECT_EQ(text(info.shortTitle), c.shortTitle) << c.index;
        EXPECT_EQ(text(info.units), c.units) << c.index;
        EXPECT_EQ(info.stepCount, c.stepCount) << c.index;
        // The tolerance absorbs a pass through float: 0.3 stored as a float is off by about 1e-8,
        // well inside 1e-6.
        EXPECT_NEAR(info.defaultNormalizedValue, c.defaultValue, 1e-6) << c.index;
        EXPECT_EQ(info.flags, c.flags) << c.index;
        EXPECT_EQ(info.unitId, 1);
    }
}

// Covers the whole block of 16 channels with 130 controllers each, 2080 parameters with ids 9999
// to 12078, and then the program change that ends the list. ASSERT stops at the first wrong entry
// instead of reporting up to 2080 of them.
TEST_F(Controller, MidiControllerParametersAreHiddenAndNotAutomatable)
{
    for (int32 k = 0; k < 16 * 130; ++k) {
        ParameterInfo info{};
        ASSERT_EQ(rig.controller->getParameterInfo(kRouterCount + k, info), kResultOk);
        ASSERT_EQ(info.id, static_cast<ParamID>(9999 + k));
        // Equality, not a bit test: hidden has to be the one flag set, which also rules out
        // kCanAutomate.
        ASSERT_EQ(info.flags, ParameterInfo::kIsHidden) << k;
        ASSERT_EQ(info.unitId, 0);
    }
    ParameterInfo first{};
    ParameterInfo last{};
    rig.controller->getParameterInfo(kRouterCount, first);
    rig.controller->getParameterInfo(kRouterCount + 2079, last);
    // The titles are the plain position within the block, counted from 0, so the last one is 2079
    // and not its id 12078.
    EXPECT_EQ(text(first.title), "0");
    EXPECT_EQ(last.id, 12078u);
    EXPECT_EQ(text(last.title), "2079");
    ParameterInfo program{};
    ASSERT_EQ(rig.controller->getParameterInfo(kRouterCount + 2080, program), kResultOk);
    EXPECT_EQ(program.id, 12079u);
    EXPECT_EQ(program.flags, ParameterInfo::kIsProgramChange | ParameterInfo::kIsList);
    EXPECT_EQ(program.unitId, 0) << "in the unit that owns the program list";
    ParameterInfo none{};
    // The program change sits at offset 2080, the last valid index, so 2081 is the first one past
    // the end. Both ends of the range must be refused.
    EXPECT_EQ(rig.controller->getParameterInfo(kRouterCount + 2081, none), kResultFalse);
    EXPECT_EQ(rig.controller->getParameterInfo(-1, none), kResultFalse);
}

struct MappingCase {
    int32 bus;
    int16 channel;
    int16 controller;
    tresult result;
    // Compared only when result is kResultOk; the refused cases carry 0 as filler.
    ParamID id;
};

class MidiMapping : public Controller,
                    public ::testing::WithParamInterface<MappingCase> {};

// The expected id is 9999 + channel * 130 + controller. Channel 2, controller 7 gives 9999 + 260 +
// 7 = 10266.
TEST_P(MidiMapping, NamesTheParameterOfEachControllerOnBusZero)
{
    const MappingCase& c = GetParam();
    IPtr<IMidiMapping> mapping = queryInterfaceOf<IMidiMapping>(static_cast<IEditController*>(rig.controller));
    ASSERT_TRUE(mapping);
    // A value that no case expects. If it is still there after a refusal, the controller left the
    // host's variable alone.
    ParamID id = 4242;
    EXPECT_EQ(mapping->getMidiControllerAssignment(c.bus, c.channel, c.controller, id), c.result);
    if (c.result == kResultOk)
        EXPECT_EQ(id, c.id);
    else
        EXPECT_EQ(id, 4242u);
}

// After-touch and pitch bend take slots 128 and 129 of a channel, so channel 15's pitch bend is
// 9999 + 1950 + 129 = 12078, the last id. Program change is numbered 130 and must be refused: by
// the formula it would land on controller 0 of the next channel. The other refusals step just
// outside the valid bus, channel and controller.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiMapping,
    ::testing::Values(MappingCase{0, 0, 7, kResultOk, 10006}, MappingCase{0, 2, 7, kResultOk, 9999 + 2 * 130 + 7},
                      MappingCase{0, 0, kAfterTouch, kResultOk, 9999 + 128},
                      MappingCase{0, 3, kPitchBend, kResultOk, 9999 + 3 * 130 + 129},
                      MappingCase{0, 15, kPitchBend, kResultOk, 12078},
                      MappingCase{0, 0, kCtrlProgramChange, kResultFalse, 0}, MappingCase{1, 0, 7, kResultFalse, 0},
                      MappingCase{0, 16, 7, kResultFalse, 0}, MappingCase{0, -1, 7, kResultFalse, 0},
                      MappingCase{0, 0, -1, kResultFalse, 0}));

// ---- Values and texts ----------------------------------------------------------------------

struct TextCase {
    ParamID id;
    double value;      // normalised
    const char* text;  // what the value type shows (no unit)
    const char* typed; // typed text read back
    // Belongs to typed, not to text: the two directions use different values, so a case does not
    // simply undo its own first half.
    double parsed;     // the value the typed text stands for
};

class ValueTexts : public Controller,
                   public ::testing::WithParamInterface<TextCase> {};

TEST_P(ValueTexts, ConvertBothWaysThroughTheValueType)
{
    const TextCase& c = GetParam();
    String128 shown{};
    ASSERT_EQ(rig.controller->getParamStringByValue(c.id, c.value, shown), kResultOk);
    EXPECT_EQ(text(shown), c.text);
    std::u16string typed = units(c.typed);
    // Starts outside 0 to 1, so a conversion that reports success without writing a value fails
    // the comparison below.
    ParamValue value = -1.0;
    ASSERT_EQ(rig.controller->getParamValueByString(c.id, typed.data(), value), kResultOk);
    EXPECT_NEAR(value, c.parsed, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ValueTexts,
                         ::testing::Values(TextCase{0, 0.5, "50", "25", 0.25},                  // percent
                                           TextCase{1, 0.5, "2", "3", 0.75},                    // integer steps
                                           TextCase{4, 1.0, "6.0", "-6", 0.50119},              // decibels
                                           TextCase{5, 0.5, "632", "2k5", 0.69897},             // exponential (Hz)
                                           TextCase{6, 60.0 / 127.0, "C3", "D3", 62.0 / 127.0}, // note
                                           TextCase{7, 1.0, "On", "off", 0.0},                  // on/off
                                           TextCase{8, 0.5, "Fast", "stop", 1.0},               // names
                                           TextCase{9, 0.5, "<C>", "L 50", 0.25},               // pan
                                           TextCase{11, 0.25, "0.25", "0.8", 0.8}));            // plain float

// Id 2 is a real parameter with no value type, so showing it succeeds with an empty text while
// reading text fails. An id without texts fails in both directions, which is how a caller can tell
// the two apart.
TEST_F(Controller, ParametersWithoutAValueTypeShowNothingAndTakeNoText)
{
    String128 shown{};
    // Puts a character in the buffer first, so the zero found afterwards proves that the
    // controller wrote the terminator.
    shown[0] = u'x';
    EXPECT_EQ(rig.controller->getParamStringByValue(2, 0.5, shown), kResultOk);
    EXPECT_EQ(shown[0], 0);
    std::u16string typed = u"12";
    ParamValue value = 0.3;
    EXPECT_EQ(rig.controller->getParamValueByString(2, typed.data(), value), kResultFalse);
    EXPECT_EQ(value, 0.3);
    // MIDI-controller and unknown ids have no texts.
    EXPECT_EQ(rig.controller->getParamStringByValue(9999, 0.5, shown), kResultFalse);
    EXPECT_EQ(rig.controller->getParamValueByString(9999, typed.data(), value), kResultFalse);
    EXPECT_EQ(rig.controller->getParamStringByValue(500, 0.5, shown), kResultFalse);
}

// For router parameters the controller keeps no copy of its own: a write shows in the DSP at once,
// and a write to the DSP shows in the controller. Plain and normalised values are the same number
// here, so both conversions return their input.
TEST_F(Controller, ValuesLiveInTheRouter)
{
    veskPlugin::IDSPInterface* router = rig.processor->dsp();
    EXPECT_EQ(rig.controller->setParamNormalized(0, 0.3), kResultOk);
    EXPECT_FLOAT_EQ(router->getParameter(0), 0.3f);
    // 0.75 is exact in a float, so it comes back through the router unchanged and the exact double
    // comparisons below hold. 0.3 is not exact, hence the float comparison above.
    router->setParameter(1, 0.75f);
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(1), 0.75);
    EXPECT_DOUBLE_EQ(rig.controller->normalizedParamToPlain(1, 0.75), 0.75);
    EXPECT_DOUBLE_EQ(rig.controller->plainParamToNormalized(1, 0.75), 0.75);

    // A MIDI-controller parameter keeps its value in the controller; it reaches the DSP as
    // MIDI through the processor.
    rig.takeLog();
    // The value must come back from the controller while the DSP's log stays empty, which is why
    // the log is drained just before.
    EXPECT_EQ(rig.controller->setParamNormalized(9999 + 7, 0.4), kResultOk);
    EXPECT_DOUBLE_EQ(rig.controller->getParamNormalized(9999 + 7), 0.4);
    EXPECT_TRUE(rig.takeLog().empty());

    // 5000 lies in the gap between the router's ids and 9999. Setting it is refused, and reading
    // it gives 0.0 since the call has no result code to fail with.
    EXPECT_EQ(rig.controller->setParamNormalized(5000, 0.4), kResultFalse);
    EXPECT_EQ(rig.controller->getParamNormalized(5000), 0.0);
}

// ---- State -------------------------------------------------------------------------------

class ControllerState : public Controller {
protected:
    // Saves one known state into the state member, then wipes the values and blocks, so whatever a
    // test finds later must have come from its load. The order matters: the log is drained last
    // because setting the values back to zero may write to it too.
    void SetUp() override
    {
        Controller::SetUp();
        rig.dsp->dataIds = {vesk::fourCC("prst")};
        rig.dsp->blocks[vesk::fourCC("chnk")] = "organ settings";
        rig.dsp->blocks[vesk::fourCC("midi")] = "assignments";
        rig.dsp->blocks[vesk::fourCC("prst")] = "Root/Presets/Warm.rsq";
        // Gives each parameter its own non-zero value, 0.05, 0.10, 0.15 and so on, so a shifted or
        // skipped entry on loading shows up.
        for (int32 i = 0; i < kRouterCount; ++i)
            rig.dsp->setParameter(i, 0.05f * static_cast<float>(i + 1));
        auto stream = make<MemoryStream>();
        EXPECT_EQ(rig.controller->getState(stream.get()), kResultOk);
        state = stream->data;
        for (int32 i = 0; i < kRouterCount; ++i)
            rig.dsp->setParameter(i, 0.0f);
        rig.dsp->blocks.clear();
        rig.takeLog();
    }

    // Builds a stream whose state starts after some filler bytes and whose position is already at
    // that start, as when a host embeds the state in its own file. A reader that goes back to
    // offset 0 would meet the filler instead.
    IPtr<MemoryStream> hostStream(const std::vector<char>& bytes, std::size_t before, int32 maxRead)
    {
        auto stream = make<MemoryStream>();
        stream->data.assign(before, 'h');
        stream->data.insert(stream->data.end(), bytes.begin(), bytes.end());
        stream->position = static_cast<int64>(before);
        stream->maxRead = maxRead;
        return stream;
    }

    void expectRestored()
    {
        for (int32 i = 0; i < kRouterCount; ++i)
            EXPECT_FLOAT_EQ(rig.dsp->getParameter(i), 0.05f * static_cast<float>(i + 1)) << i;
        EXPECT_EQ(rig.dsp->blocks[vesk::fourCC("chnk")], "organ settings");
        EXPECT_EQ(rig.dsp->blocks[vesk::fourCC("midi")], "assignments");
        EXPECT_EQ(rig.dsp->blocks[vesk::fourCC("prst")], "Root/Presets/Warm.rsq");
    }

    std::vector<char> state;
};

// Loading has to finish with the plfi entry, after the blocks are handed over, so that entry must
// be the last in the log. The 14 in the chna entry is the length of "organ settings", and it must
// arrive exactly once.
TEST_F(ControllerState, RoundTripRestoresValuesAndChunksAndEndsTheLoad)
{
    auto stream = hostStream(state, 21, 5);
    ASSERT_EQ(rig.controller->setState(stream.get()), kResultOk);
    const std::vector<std::string> log = rig.takeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "data plfi 0");
    EXPECT_EQ(std::count(log.begin(), log.end(), "data chna 14"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "data sess 0"), 0); // the processor's business
    expectRestored();

    // The component state needs no reading here.
    auto component = make<MemoryStream>(state);
    EXPECT_EQ(rig.controller->setComponentState(component.get()), kResultOk);
    // The position is still 0, so setComponentState accepted the stream without consuming a byte
    // of it.
    EXPECT_EQ(component->position, 0);
}

// Each wrapper is a header of fixed size in front of the state: 192 bytes for VstW, 76 for CcnK.
// Only the four-byte tag is filled in, the rest stays zero. With 33 filler bytes ahead, the state
// itself begins at 33 + 192 = 225 or 33 + 76 = 109, so the header has to be skipped relative to
// the stream's starting position.
TEST_F(ControllerState, Vst2WrappersAreFoundFromWhereOurDataStarts)
{
    for (const auto& wrapper : {std::make_pair(std::string("VstW"), std::size_t(192)),
                                std::make_pair(std::string("CcnK"), std::size_t(76))}) {
        std::vector<char> wrapped(wrapper.second, 0);
        std::memcpy(wrapped.data(), wrapper.first.data(), 4);
        wrapped.insert(wrapped.end(), state.begin(), state.end());
        // Wipes what the previous wrapper's load restored; otherwise the second pass would succeed
        // without loading anything.
        for (int32 i = 0; i < kRouterCount; ++i)
            rig.dsp->setParameter(i, 0.0f);
        rig.dsp->blocks.clear();
        auto stream = hostStream(wrapped, 33, 0);
        ASSERT_EQ(rig.controller->setState(stream.get()), kResultOk) << wrapper.first;
        expectRestored();
    }
}

// A bad state must be detected before the first value or block is applied: the log stays empty,
// the marker value 0.9 survives and no block appears.
TEST_F(ControllerState, DamagedStatesAreRefusedAndChangeNothing)
{
    // Returns a copy of the good state with four bytes overwritten, so the cases do not affect
    // each other.
    auto withInt = [&](std::size_t at, int32_t value) {
        std::vector<char> s = state;
        std::memcpy(s.data() + at, &value, 4);
        return s;
    };
    // Offset of the first block: a 4-byte count, then 4 bytes for each router parameter.
    const std::size_t firstBlock = 4 + 4 * kRouterCount;
    // In order: too short for the count, cut inside the first block's leading integer, last four
    // bytes missing, a negative count, a huge count, and a negative integer at the first block.
    // The huge count 0x40000000 times 4 bytes is 2^32, which wraps to 0 in 32 bits, so a size
    // check done in 32 bits would let it through.
    const std::vector<std::vector<char>> damaged = {
        std::vector<char>(state.begin(), state.begin() + 3),
        std::vector<char>(state.begin(), state.begin() + firstBlock + 2),
        std::vector<char>(state.begin(), state.end() - 4),
        withInt(0, -7),
        withInt(0, 0x40000000),
        withInt(firstBlock, -1),
    };
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        rig.dsp->setParameter(0, 0.9f);
        rig.takeLog();
        auto stream = hostStream(damaged[i], 3, 2);
        EXPECT_EQ(rig.controller->setState(stream.get()), kResultFalse) << "case " << i;
        EXPECT_TRUE(rig.takeLog().empty()) << "case " << i;
        EXPECT_FLOAT_EQ(rig.dsp->getParameter(0), 0.9f) << "case " << i;
        EXPECT_TRUE(rig.dsp->blocks.empty()) << "case " << i;
    }
}

// ---- Binding -----------------------------------------------------------------------------

TEST_F(Controller, SurvivesASecondInitialiseAndStaysBound)
{
    const int32 count = rig.controller->getParameterCount();
    EXPECT_EQ(rig.controller->initialize(rig.host.get()), kResultFalse);
    EXPECT_EQ(rig.controller->getParameterCount(), count);
    EXPECT_EQ(rig.controller->boundInstance(), rig.instance);
    EXPECT_EQ(hostTables::controllerCount(), 1u);
    ParamID id = 0;
    EXPECT_EQ(rig.controller->getMidiControllerAssignment(0, 1, 1, id), kResultOk);
    EXPECT_EQ(id, 9999u + 131u);
}

TEST_F(Controller, FollowsItsProcessorWhenThatMakesANewInstance)
{
    // The processor is terminated and initialised again: a new instance, and the controller
    // registered under the context binds to it.
    rig.processor->terminate();
    // With the instance gone the controller is unbound, and saving a state fails rather than
    // writing an empty one.
    EXPECT_EQ(rig.controller->boundInstance(), nullptr);
    auto stream = make<MemoryStream>();
    EXPECT_EQ(rig.controller->getState(stream.get()), kResultFalse);
    ASSERT_EQ(rig.processor->initialize(rig.host.get()), kResultOk);
    Instance* fresh = static_cast<Instance*>(rig.processor->pluginInstance());
    EXPECT_EQ(rig.controller->boundInstance(), fresh);
    EXPECT_EQ(rig.controller->dspInterface(), rig.processor->dsp());
    // The rig's pointers still name the instance from before terminate, so they are moved to the
    // new one before TearDown works with the rig.
    rig.instance = fresh;
    rig.dsp = fresh->recordingDsp();
}

// Some hosts (Ardour) hand automation to the controller from their audio thread, while
// plug-ins come and go on the UI thread.
TEST_F(Controller, ValueCallsFromAnotherThreadLeaveTheProcessWideTablesAlone)
{
    // Tells the automation thread to finish; atomic because one thread writes it while the other
    // polls it.
    std::atomic<bool> stop{false};
    std::thread automation([&] {
        for (int i = 0; !stop.load(); ++i) {
            const double v = (i % 100) / 100.0;
            rig.controller->setParamNormalized(static_cast<ParamID>(i % kRouterCount), v);
            rig.controller->getParamNormalized(static_cast<ParamID>((i + 1) % kRouterCount));
            rig.controller->plainParamToNormalized(0, v);
        }
    });
    for (int round = 0; round < 20; ++round) {
        // Each round registers and removes another pair under the same host context while the
        // automation thread keeps calling, so the tables change underneath those calls.
        Rig other;
        ASSERT_EQ(other.start(true, rig.host.get()), kResultOk);
        other.stop();
    }
    stop = true;
    // The binding is checked after the join, when no other thread is using the controller any
    // more.
    automation.join();
    EXPECT_EQ(rig.controller->boundInstance(), rig.instance);
}

// The reverse of the usual order: the controller has already lost its instance when it is
// terminated, and must still leave the table. TearDown then stops a rig whose two halves are both
// terminated.
TEST_F(Controller, TerminatesAfterItsProcessor)
{
    rig.processor->terminate();
    EXPECT_EQ(rig.controller->terminate(), kResultOk);
    EXPECT_EQ(hostTables::controllerCount(), 0u);
}

// A failed initialise must leave nothing behind, neither parameters nor a table entry. The
// controller is therefore just released, without a terminate.
TEST(ControllerBinding, WithoutAnyProcessorInitialiseFails)
{
    registerTestClasses();
    auto host = Rig::makeHost(false);
    auto* controller = static_cast<VeskVstController*>(
        static_cast<IEditController*>(VeskVstController::createInstance()));
    // No processor lives, under this context or the last one recorded.
    ASSERT_EQ(hostTables::processorCount(), 0u);
    EXPECT_EQ(controller->initialize(host.get()), kResultFalse);
    EXPECT_EQ(controller->getParameterCount(), 0);
    EXPECT_FALSE(controller->hasEditor());
    EXPECT_EQ(hostTables::controllerCount(), 0u);
    controller->release();
}

// When the controller's own context has no processor, it falls back to the one initialised last.
// boundContext() then gives that processor's context, not the one passed to initialize.
TEST(ControllerBinding, AnotherContextBindsToTheProcessorInitialisedLast)
{
    Rig rig;
    ASSERT_EQ(rig.start(true, nullptr, false), kResultOk);
    auto otherHost = Rig::makeHost(false);
    auto* controller = static_cast<VeskVstController*>(
        static_cast<IEditController*>(VeskVstController::createInstance()));
    EXPECT_EQ(controller->initialize(otherHost.get()), kResultOk);
    EXPECT_EQ(controller->boundInstance(), rig.instance);
    EXPECT_EQ(controller->boundContext(), rig.host.get());
    controller->terminate();
    controller->release();
}

TEST_F(Controller, TheConnectionCarriesEachSidesTokenThroughTheHostsProxiesInHostMessages)
{
    // Both sides spoke through the host's proxies, never to each other directly, in
    // messages the host made.
    ASSERT_TRUE(rig.connection.toController && rig.connection.toComponent);
    EXPECT_NE(std::find(rig.connection.toController->passed.begin(), rig.connection.toController->passed.end(),
                        std::string(veskVst::kProcessorMessage)),
              rig.connection.toController->passed.end());
    EXPECT_NE(std::find(rig.connection.toComponent->passed.begin(), rig.connection.toComponent->passed.end(),
                        std::string(veskVst::kControllerMessage)),
              rig.connection.toComponent->passed.end());
    EXPECT_GE(rig.host->messagesMade(), 1);
    EXPECT_EQ(hostTables::connectedProcessorOf(rig.controller), static_cast<veskVst::IProcessorPeer*>(rig.processor));
    // A message that names no live peer, or comes from elsewhere, binds nothing.
    IPtr<IMessage> stray = createMessage(nullptr, veskVst::kProcessorMessage);
    // A token that no live processor holds. The message has the right name, so it is the token
    // lookup that must reject it and leave the existing binding in place.
    stray->getAttributes()->setInt(veskVst::kTokenAttribute, 12345);
    EXPECT_EQ(static_cast<IConnectionPoint*>(rig.controller)->notify(stray.get()), kResultFalse);
    EXPECT_EQ(rig.controller->boundInstance(), rig.instance);
}

// Hosts that give every plug-in one context (Ardour) create and initialise several pairs in
// any interleaving; the connection the host makes between a component and its controller,
// before or after their initialise, is what pairs them, never the order of creation.
enum class Connect { BeforeInitialise, AfterThePair, AfterEveryPair, Never };

// One initialise call: the controller's when the flag is set, otherwise the processor's.
struct Step {
    int pair;
    bool controller;
};

// Every merge of the pairs' two-step sequences (processor, then its controller).
void interleavings(std::vector<int>& left, std::vector<Step>& order, std::vector<std::vector<Step>>& out)
{
    bool done = true;
    for (std::size_t p = 0; p < left.size(); ++p) {
        if (left[p] == 0)
            continue;
        done = false;
        order.push_back({static_cast<int>(p), left[p] == 1});
        --left[p];
        interleavings(left, order, out);
        ++left[p];
        order.pop_back();
    }
    if (done)
        out.push_back(order);
}

// Labels a failure with its case, for example "PA PB CA CB connect at the end": P is a processor's
// initialise, C a controller's, and the letter is the pair.
std::string describe(const std::vector<Step>& order, Connect connect)
{
    std::string text;
    for (const Step& s : order)
        text += std::string(s.controller ? "C" : "P") + char('A' + s.pair) + " ";
    const char* names[] = {"connect before initialise", "connect after each pair", "connect at the end",
                           "never connect"};
    return text + names[static_cast<int>(connect)];
}

// Runs each order with each way of connecting, on a fresh host and fresh objects. All objects are
// created first, in pair order, so that creation order says nothing about which step comes when.
TEST(ControllerBinding, EveryInterleavingOfTwoAndThreePairsBindsEachControllerToItsOwnProcessor)
{
    registerTestClasses();
    int cases = 0;
    for (int pairs : {2, 3}) {
        std::vector<int> left(static_cast<std::size_t>(pairs), 2);
        std::vector<Step> order;
        std::vector<std::vector<Step>> orders;
        interleavings(left, order, orders);
        for (const std::vector<Step>& steps : orders)
            for (Connect connect :
                 {Connect::BeforeInitialise, Connect::AfterThePair, Connect::AfterEveryPair, Connect::Never}) {
                const std::string what = describe(steps, connect);
                ++cases;
                auto host = Rig::makeHost(false);
                std::vector<VeskVstProcess*> processors;
                std::vector<VeskVstController*> controllers;
                std::vector<zunahost::ConnectionPair> connections(static_cast<std::size_t>(pairs));
                for (int p = 0; p < pairs; ++p) {
                    processors.push_back(
                        static_cast<VeskVstProcess*>(static_cast<IComponent*>(VeskVstProcess::createInstance())));
                    controllers.push_back(static_cast<VeskVstController*>(
                        static_cast<IEditController*>(VeskVstController::createInstance())));
                }
                auto connectPair = [&](int p) {
                    connections[static_cast<std::size_t>(p)] = zunahost::connectPair(
                        static_cast<IComponent*>(processors[static_cast<std::size_t>(p)]),
                        static_cast<IEditController*>(controllers[static_cast<std::size_t>(p)]));
                };
                if (connect == Connect::BeforeInitialise)
                    for (int p = 0; p < pairs; ++p)
                        connectPair(p);
                for (const Step& s : steps) {
                    if (!s.controller) {
                        ASSERT_EQ(processors[static_cast<std::size_t>(s.pair)]->initialize(host.get()), kResultOk)
                            << what;
                        continue;
                    }
                    // Initialise has to succeed even where the controller cannot yet tell which
                    // processor is its own; the pairing may come later with the connection.
                    ASSERT_EQ(controllers[static_cast<std::size_t>(s.pair)]->initialize(host.get()), kResultOk) << what;
                    // A pair's controller step is its second, so both halves are initialised at
                    // this point, while other pairs may be halfway through.
                    if (connect == Connect::AfterThePair)
                        connectPair(s.pair);
                }
                if (connect == Connect::AfterEveryPair)
                    for (int p = 0; p < pairs; ++p)
                        connectPair(p);

                // Each controller drives its own processor's DSP, and each processor's edits
                // reach its own controller's handler. A host that never connects leaves a
                // controller unbound where the context cannot tell, and never bound wrongly.
                std::vector<IPtr<zunahost::ComponentHandler>> handlers;
                for (int p = 0; p < pairs; ++p) {
                    VeskVstProcess* processor = processors[static_cast<std::size_t>(p)];
                    VeskVstController* controller = controllers[static_cast<std::size_t>(p)];
                    auto* instance = static_cast<Instance*>(processor->pluginInstance());
                    handlers.push_back(make<zunahost::ComponentHandler>());
                    controller->setComponentHandler(handlers.back().get());
                    EXPECT_EQ(controller->getParameterCount(), kRouterCount + 2080 + 1) << what; // and the program
                    // Staying unbound is accepted only for a host that makes no connection. A
                    // controller that did bind goes on to the checks, because a wrong binding is a
                    // failure in that case too.
                    if (connect == Connect::Never && !controller->boundInstance())
                        continue;
                    EXPECT_EQ(controller->boundInstance(), instance) << what << ", pair " << char('A' + p);
                    EXPECT_EQ(hostTables::controllerOf(processor), controller) << what << ", pair " << char('A' + p);
                    instance->recordingDsp()->log.clear();
                    // Each pair gets its own value, 0.125, 0.25 or 0.375, so a write that lands in
                    // another pair's DSP cannot pass for the right one. These are exact in binary,
                    // so the log text is predictable: pair B expects "param 3 0.25".
                    controller->setParamNormalized(3, 0.125 * (p + 1));
                    char expected[32];
                    std::snprintf(expected, sizeof expected, "param 3 %.4g", 0.125 * (p + 1));
                    EXPECT_EQ(instance->recordingDsp()->log, std::vector<std::string>{expected})
                        << what << ", pair " << char('A' + p);
                    // The opposite direction: one edit made by the processor must produce one call
                    // on this pair's handler.
                    static_cast<veskPlugin::IAutomationInterface*>(processor)->performEdit(2, 0.5f);
                    ASSERT_EQ(handlers.back()->calls.size(), 1u) << what << ", pair " << char('A' + p);
                }
                if (connect == Connect::Never) {
                    // Initialised one pair after the other, a shared context still says which.
                    bool sequential = true;
                    // Looks at the steps two at a time. PA CA PB CB counts as sequential, PA PB CA
                    // CB does not, since its first two steps belong to different pairs. In a
                    // sequential order the newest processor is the right one when each controller
                    // starts.
                    for (std::size_t i = 0; i + 1 < steps.size(); i += 2)
                        sequential = sequential && steps[i].pair == steps[i + 1].pair;
                    if (sequential) {
                        for (int p = 0; p < pairs; ++p) {
                            EXPECT_EQ(controllers[static_cast<std::size_t>(p)]->boundInstance(),
                                      processors[static_cast<std::size_t>(p)]->pluginInstance())
                                << what;
                        }
                    }
                }

                // Connections are undone first, then controllers end before processors. For a host
                // that made no connection, disconnectPair gets a default-constructed pair.
                for (int p = 0; p < pairs; ++p) {
                    zunahost::disconnectPair(connections[static_cast<std::size_t>(p)]);
                    controllers[static_cast<std::size_t>(p)]->terminate();
                    controllers[static_cast<std::size_t>(p)]->release();
                }
                for (VeskVstProcess* processor : processors) {
                    processor->terminate();
                    processor->release();
                }
                // Checked after each case because the tables are shared by the whole process: a
                // leftover processor could be picked up by a controller of the next case.
                ASSERT_EQ(hostTables::processorCount(), 0u) << what;
                ASSERT_EQ(hostTables::controllerCount(), 0u) << what;
            }
    }
    // Guards the enumeration itself: 96 orders times 4 ways of connecting makes 384 cases, so a
    // lost order cannot go unnoticed.
    EXPECT_EQ(cases, (6 + 90) * 4);
}

// ---- Units, programs and the VST 2 support interfaces ------------------------------------

TEST_F(Controller, DeclaresTheRootUnitAndUnitOneAndThePlainProgramList)
{
    // The root unit owns the program list; unit 1, which every router parameter names, is
    // its child.
    ASSERT_EQ(rig.controller->getUnitCount(), 2);
    UnitInfo unit{};
    ASSERT_EQ(rig.controller->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, kRootUnitId);
    EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
    EXPECT_EQ(text(unit.name), "Root");
    EXPECT_EQ(unit.programListId, 1);
    UnitInfo one{};
    ASSERT_EQ(rig.controller->getUnitInfo(1, one), kResultOk);
    EXPECT_EQ(one.id, 1);
    EXPECT_EQ(one.parentUnitId, kRootUnitId);
    EXPECT_FALSE(text(one.name).empty());
    EXPECT_EQ(one.programListId, kNoProgramListId);
    // Walks every parameter, the MIDI controllers and program change included, since a host
    // resolves each unitId against the units declared above.
    for (int32 i = 0; i < rig.controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(rig.controller->getParameterInfo(i, info), kResultOk);
        ASSERT_TRUE(info.unitId == 0 || info.unitId == 1) << "parameter " << i << " names an undeclared unit";
    }
    ASSERT_EQ(rig.controller->getProgramListCount(), 1);
    ProgramListInfo list{};
    ASSERT_EQ(rig.controller->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.id, 1);
    EXPECT_EQ(text(list.name), "default");
    EXPECT_EQ(list.programCount, 1);
    String128 name{};
    ASSERT_EQ(rig.controller->getProgramName(1, 0, name), kResultOk);
    EXPECT_EQ(text(name), "Default") << "a new instance's one program is spelt as the factory preset";

    // The current preset's name shows as the one program's name on a plain host.
    static_cast<veskPlugin::IAutomationInterface*>(rig.processor)->programNameChanged("Warm Jazz");
    ASSERT_EQ(rig.controller->getProgramName(1, 0, name), kResultOk);
    EXPECT_EQ(text(name), "Warm Jazz");
    EXPECT_FALSE(rig.controller->isProgramListHost());
    // Program 0 exists in the list, yet selecting it and asking for its name through the support
    // interface are both refused, because this host is not a program-list host.
    EXPECT_FALSE(rig.controller->setProgram(0));
    char buffer[32];
    uint32 length = sizeof buffer;
    EXPECT_FALSE(rig.controller->getProgramName(0, buffer, &length, false, false));
    EXPECT_TRUE(rig.controller->postInit());
    EXPECT_TRUE(rig.controller->getParameterProperties(0, nullptr));
    EXPECT_FALSE(rig.controller->hasEditor());
    // This fixture runs without an editor, so there is no view to create.
    EXPECT_EQ(rig.controller->createView("editor"), nullptr);
}

TEST_F(Controller, AnswersItsOwnInterfacesWithOneMoreReference)
{
    // addRef() returns the new count, so one less is the count before the call; the release below
    // restores it. Measuring it avoids assuming how many references the proxies hold.
    auto* asController = static_cast<IEditController*>(rig.controller);
    // The host's connection proxies hold references of their own.
    const uint32 held = asController->addRef() - 1;
    asController->release();
    for (const Uid* iid : {&IMidiMapping::iid, &IVstParameterProperties::iid, &IVstProgramChange::iid,
                           &IVstPostInit::iid, &IVstGetProgramName::iid, &IVeskVstHasEditor::iid, &IEditController::iid,
                           &IEditController2::iid, &IUnitInfo::iid, &IConnectionPoint::iid, &FUnknown::iid}) {
        void* obj = nullptr;
        ASSERT_EQ(asController->queryInterface(iid->data(), &obj), kResultOk);
        ASSERT_NE(obj, nullptr);
        // Release returns the remaining count. Getting back to held shows that the query added
        // exactly one reference, and that every interface counts on the same counter.
        EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), held);
    }
    // Starts as a non-null value, so the null found afterwards shows that a failed query cleared
    // it.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(asController->queryInterface(IAudioProcessor::iid.data(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

class ControllerWithEditor : public Controller {
protected:
    bool withEditor() const override { return true; }
};

TEST_F(ControllerWithEditor, HostValuesReachTheEditorAndItsStateTravelsWithTheProcessor)
{
    Editor* editor = rig.instance->testEditor();
    EXPECT_TRUE(rig.controller->hasEditor());
    EXPECT_EQ(editor->stored, 0); // not a program-list host
    // A value set by the host must reach the editor once, with the parameter's id.
    rig.controller->setParamNormalized(4, 0.5);
    ASSERT_EQ(editor->hostValues.size(), 1u);
    EXPECT_EQ(editor->hostValues[0].first, 4);

    // The editor's state is part of both states; only the processor's reader restores it.
    editor->state = "page: drawbars";
    auto processorState = make<MemoryStream>();
    auto controllerState = make<MemoryStream>();
    ASSERT_EQ(rig.processor->getState(processorState.get()), kResultOk);
    ASSERT_EQ(rig.controller->getState(controllerState.get()), kResultOk);
    EXPECT_EQ(processorState->data, controllerState->data);
    // Cleared after saving, so that the text found at the end can only come from a load.
    editor->state.clear();
    // Saving left both streams at their end; they are rewound so the loads start at the first
    // byte.
    processorState->position = 0;
    controllerState->position = 0;
    ASSERT_EQ(rig.controller->setState(controllerState.get()), kResultOk);
    // The controller's load read the same bytes but did not pass the editor's part on. The count
    // rises to 1 with the processor's load, so a host that loads both states restores the editor
    // once.
    EXPECT_EQ(editor->stateSets, 0);
    ASSERT_EQ(rig.processor->setState(processorState.get()), kResultOk);
    EXPECT_EQ(editor->stateSets, 1);
    EXPECT_EQ(editor->state, "page: drawbars");
    EXPECT_FALSE(editor->keepPage);
}

} // namespace

} // namespace vst_controller_unit
