/*
 * Drives a VST 3 audio processor as a host would and checks both what reaches the DSP behind it
 * and what goes back to the host. A Rig brings up the processor with its controller, plug-in
 * instance and recording DSP; the DSP writes renders, MIDI messages, parameter changes and data
 * blocks into one text log in the order they arrive. takeLog empties that log as it returns it, so
 * a test calls it just before the step it measures to drop what set-up wrote. The opposite
 * direction is read from the handler's calls, and changes made on the audio thread show up there
 * only after a tick on the UI thread. Several counters are process-wide, so a rig has to be
 * stopped before they are compared with zero.
 */
#include "frame/vst3/VstRig.h"

#include "frame/vst3/HostStateStream.h"
#include "frame/vst3/VeskVstHostInterfaces.h"
#include "framework/StreamInfo.h"
#include "framework/FourCC.h"
#include "platform/Denormals.h"
#include "platform/support/TraceSwitch.h"
#include "platform/vst3/strings.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vst_processor_unit {

namespace {

using namespace vsttest;
using zunahost::ComponentHandler;
using zunahost::EventList;
using zunahost::MemoryStream;
using zunahost::ParameterChanges;
namespace hostTables = veskVst::hostTables;

// Goes through an initializer list so that sequence({7}) is one element of value 7, not seven
// zeros.
std::vector<int32> sequence(std::initializer_list<int32> values) { return std::vector<int32>(values); }

// Counts the lines that begin with the prefix: rfind with start position 0 can match at the front
// of the line only. A prefix that ends in a number also matches longer numbers, so "data auxo 8"
// would count "data auxo 80" too.
int count(const std::vector<std::string>& log, const std::string& prefix)
{
    int n = 0;
    for (const std::string& line : log)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// Gives each test a freshly started rig and checks after it that the shared tables are empty
// again, so a leak is reported by the test that caused it and not by a later one.
class Processor : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so the bodies can use the
    // rig's pointers without checking them. TearDown still runs in that case.
    void SetUp() override { ASSERT_EQ(rig.start(), kResultOk); }
    void TearDown() override
    {
        // Has to be explicit: the rig member is destroyed only after TearDown returns, which would
        // be too late for the counts below.
        rig.stop();
        // Nothing of this test stays in the process-wide tables.
        EXPECT_EQ(hostTables::processorCount(), 0u);
        EXPECT_EQ(hostTables::controllerCount(), 0u);
        EXPECT_EQ(InfoObject::liveCount(), 0);
    }
    Rig rig;
};

// ---- Set-up and life cycle ----------------------------------------------------------------

TEST_F(Processor, DeclaresItsBusesAndAsksTheInstanceForItsInterfaces)
{
    EXPECT_NE(rig.processor->dsp(), nullptr);
    EXPECT_EQ(rig.processor->dsp(), rig.instance->router());
    EXPECT_EQ(rig.processor->editor(), nullptr); // the instance offers no editor
    // With several interface bases, the address of the object depends on the base it is seen
    // through. The cast names the base whose address the instance was given, for both interface
    // ids.
    EXPECT_EQ(rig.instance->getInterface(vesk::InterfaceId::Automation),
              static_cast<veskPlugin::CExternalInterfaceAdapter*>(rig.processor));
    EXPECT_EQ(rig.instance->getInterface(vesk::InterfaceId::HostAdapter),
              static_cast<veskPlugin::CExternalInterfaceAdapter*>(rig.processor));
    // This limit is the processor's own. It is the length above which process splits a block, as
    // the BlockSizes table shows, and it does not follow the host's block size.
    EXPECT_EQ(rig.processor->streamInfo()->getMaxBlockSize(), 1536);
    EXPECT_FALSE(rig.processor->isSynthEffect());
    EXPECT_EQ(rig.processor->dspParameterCount(), RecordingDsp::kPublicCount);

    ASSERT_EQ(rig.processor->getBusCount(kAudio, kInput), 2);
    ASSERT_EQ(rig.processor->getBusCount(kAudio, kOutput), 1);
    ASSERT_EQ(rig.processor->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(rig.processor->getBusCount(kEvent, kOutput), 0);
    const struct {
        MediaType type;
        BusDirection dir;
        int32 index;
        const char* name;
        int32 channels;
    } buses[] = {{kAudio, kInput, 0, "In1", 2},
                 {kAudio, kInput, 1, "In2", 2},
                 {kAudio, kOutput, 0, "MainOut1", 2},
                 {kEvent, kInput, 0, "Event Input", 16}};
    // The event bus reports 16 as its channel count, one for each MIDI channel, while the audio
    // buses report 2 for stereo.
    for (const auto& b : buses) {
        BusInfo info{};
        ASSERT_EQ(rig.processor->getBusInfo(b.type, b.dir, b.index, info), kResultOk);
        EXPECT_EQ(text16ToUtf8(info.name, 128), b.name);
        EXPECT_EQ(info.channelCount, b.channels);
        EXPECT_EQ(info.busType, kMain);
    }
    SpeakerArrangement arrangement = 0;
    EXPECT_EQ(rig.processor->getBusArrangement(kOutput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, SpeakerArr::kStereo);
    // The main output's channels were announced to the DSP.
    EXPECT_EQ(count(rig.takeLog(), "data auxo 8"), 2);

    // Only the result code is checked for the class id, not the bytes written to it.
    TUID cid;
    EXPECT_EQ(rig.processor->getControllerClassId(cid), kResultOk);
    EXPECT_EQ(rig.processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(rig.processor->canProcessSampleSize(kSample64), kResultFalse);
}

TEST_F(Processor, SecondInitialiseIsRefusedAndChangesNothing)
{
    // The counts are taken before the refused call, so a second instance or a second timer created
    // on the way to the refusal would show even though the call returned kResultFalse.
    const std::size_t instances = Instance::alive().size();
    const std::size_t timers = rig.runLoop->timerCount();
    EXPECT_EQ(rig.processor->initialize(rig.host.get()), kResultFalse);
    EXPECT_EQ(Instance::alive().size(), instances);
    EXPECT_EQ(rig.runLoop->timerCount(), timers);
    EXPECT_EQ(rig.processor->pluginInstance(), rig.instance);
    EXPECT_EQ(rig.processor->getBusCount(kAudio, kInput), 2);
}

TEST_F(Processor, RefusesBusArrangementsItCannotTakeAndRejects64BitSamples)
{
    SpeakerArrangement one[1] = {SpeakerArr::kStereo};
    SpeakerArrangement two[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    // A refusal is traced only when traces are asked for: hosts propose in turn.
    for (const bool traced : {false, true}) {
        // Scoped to the loop body, so the trace setting of one pass does not carry over into the
        // next or into later tests.
        testsupport::TraceSwitch traces(traced);
        // The capture covers the refused call alone. Each trace line prints a pair of counts for
        // one direction, here 1 and 1 for both; with traces off the output must be empty.
        testing::internal::CaptureStdout();
        EXPECT_EQ(rig.processor->setBusArrangements(one, 1, one, 1), kResultFalse);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), traced ? "numIns 1 1 \nnumOuts 1 1 \n" : "");
    }
    EXPECT_EQ(rig.processor->setBusArrangements(two, 2, one, 1), kResultOk);

    ProcessSetup setup{kRealtime, kSample64, 512, 48000.0};
    EXPECT_EQ(rig.processor->setupProcessing(setup), kResultFalse);
    // The same set-up is sent again with only the sample size changed, so the first refusal can
    // only have been about the 64-bit samples.
    setup.symbolicSampleSize = kSample32;
    rig.takeLog();
    EXPECT_EQ(rig.processor->setupProcessing(setup), kResultOk);
    // The new rate reached the DSP, which prepared again.
    EXPECT_FLOAT_EQ(rig.dsp->sampleRate, 48000.0f);
    // The host announced blocks of 512 samples, yet the processor's limit stays at 1536: what the
    // DSP was told to expect does not shrink with the host's set-up.
    EXPECT_EQ(rig.processor->streamInfo()->getMaxBlockSize(), 1536);
}

// An output arrangement the processor accepts is one it fills: every channel the host hands
// over carries the sound or silence, never what the buffer held before, and a mono output
// hears both sides of the stereo sound.
struct OutputCase {
    // One output arrangement with the level expected on each host channel. The mono rows show that
    // the two sides are averaged: two equal sides give (1 + 1) / 2 = 1.0, and the right side alone
    // gives (0 + 1) / 2 = 0.5. A plain sum would give 2.0 in the first case, and taking just the
    // left side would give 0 in the second.
    const char* what;
    SpeakerArrangement arrangement;
    int32 channels;
    int toneFirstChannel;       // 1: the test DSP plays its right channel only
    std::vector<double> levels; // per host channel, relative to one channel of a stereo render
};

class OutputArrangements : public Processor,
                           public ::testing::WithParamInterface<OutputCase> {
protected:
    // The RMS level of each output channel over one block of a note; every channel
    // starts as NaN, so one left unwritten shows.
    std::vector<double> render(int32 channels)
    {
        // Below the 1536-sample limit, so the block reaches the DSP as one render.
        constexpr int32 kSamples = 1024;
        // At least one buffer is made even for an arrangement without channels, so
        // channelBuffers32 still points at something while numChannels says 0.
        std::vector<std::vector<float>> out(static_cast<std::size_t>(std::max<int32>(channels, 1)),
                                            std::vector<float>(kSamples, std::nanf("")));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        AudioBusBuffers outputs{};
        outputs.numChannels = channels;
        outputs.channelBuffers32 = pointers.data();
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kSamples;
        data.numOutputs = 1;
        data.outputs = &outputs;
        auto events = make<EventList>();
        events->events.push_back(zunahost::noteEvent(true, 0, 0, 69, 1.0f));
        // An offset equal to the block length lies one past the last sample. The note therefore
        // sounds through the whole block, and its release is delivered after the audio, so the
        // next call to render starts with no held note.
        events->events.push_back(zunahost::noteEvent(false, kSamples, 0, 69, 0.0f)); // after the block
        data.inputEvents = events.get();
        EXPECT_EQ(rig.processor->process(data), kResultOk);
        std::vector<double> levels;
        for (int32 c = 0; c < channels; ++c) {
            double sum = 0.0;
            // One NaN sample makes the whole sum NaN, and a NaN level fails the EXPECT_NEAR
            // comparison in the test. A channel that was filled only in part is caught in the same
            // way.
            for (float v : out[static_cast<std::size_t>(c)])
                sum += static_cast<double>(v) * v;
            levels.push_back(std::sqrt(sum / kSamples));
        }
        return levels;
    }
};

TEST_P(OutputArrangements, EveryChannelTheHostGetsIsFilled)
{
    const OutputCase& c = GetParam();
    rig.dsp->tone = true;
    // Measured on the stereo arrangement the rig starts with, before anything is changed. Later
    // levels are divided by it, which keeps the table independent of the tone's actual loudness.
    const double reference = render(2)[0];
    // A silent reference would make the ratios below meaningless, so the test stops here.
    ASSERT_GT(reference, 0.1);

    // Must come after the reference render: the reference is the left channel, which is silent
    // once the tone starts at channel 1.
    rig.dsp->toneFirstChannel = c.toneFirstChannel;
    SpeakerArrangement ins[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    SpeakerArrangement outs[1] = {c.arrangement};
    ASSERT_EQ(rig.processor->setBusArrangements(ins, 2, outs, 1), kResultOk) << c.what;
    BusInfo info{};
    ASSERT_EQ(rig.processor->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, c.channels) << c.what;
    // Set to zero first, so a call that returns success without writing an answer is noticed for
    // the non-empty arrangements.
    SpeakerArrangement answered = 0;
    EXPECT_EQ(rig.processor->getBusArrangement(kOutput, 0, answered), kResultOk);
    EXPECT_EQ(answered, c.arrangement) << c.what;

    const std::vector<double> levels = render(c.channels);
    ASSERT_EQ(levels.size(), c.levels.size()) << c.what;
    // The tolerance of 0.01 applies to the ratio, that is one percent of a stereo channel's level.
    // For the empty arrangement the loop has nothing to do, and the case checks only that the
    // arrangement is accepted and a block with no channels is processed.
    for (std::size_t k = 0; k < levels.size(); ++k)
        EXPECT_NEAR(levels[k] / reference, c.levels[k], 0.01) << c.what << ", channel " << k;

    // A refused proposal leaves the accepted arrangement in place.
    SpeakerArrangement one[1] = {SpeakerArr::kStereo};
    EXPECT_EQ(rig.processor->setBusArrangements(one, 1, one, 1), kResultFalse);
    EXPECT_EQ(rig.processor->getBusArrangement(kOutput, 0, answered), kResultOk);
    EXPECT_EQ(answered, c.arrangement) << c.what;
}

// The arrangement is a bit mask with one bit per speaker: 0x3F has six bits set, hence six
// channels. The stereo sound goes to the first two of them and the other four must hold zeros.
INSTANTIATE_TEST_SUITE_P(Table, OutputArrangements,
                         ::testing::Values(OutputCase{"stereo", SpeakerArr::kStereo, 2, 0, {1.0, 1.0}},
                                           OutputCase{"mono, both sides sound", SpeakerArr::kMono, 1, 0, {1.0}},
                                           OutputCase{
                                               "mono, only the right side sounds", SpeakerArr::kMono, 1, 1, {0.5}},
                                           OutputCase{"5.1", 0x3F, 6, 0, {1.0, 1.0, 0.0, 0.0, 0.0, 0.0}},
                                           OutputCase{"empty", SpeakerArr::kEmpty, 0, 0, {}}));

TEST_F(Processor, ActivationPreparesTheDspAgainAndDeactivationLeavesItAlone)
{
    // Hosts switch block sizes and reset plug-ins by deactivating and activating them; the
    // DSP must then start from its prepared state, not from wherever idling left it.
    const int before = rig.dsp->prepareCount;
    // Deactivating must not prepare the DSP; the preparation belongs to the activation that
    // follows. Counting relative to the start value leaves out the preparations made during
    // set-up.
    EXPECT_EQ(rig.processor->setActive(false), kResultOk);
    EXPECT_EQ(rig.dsp->prepareCount, before);
    EXPECT_EQ(rig.processor->setActive(true), kResultOk);
    EXPECT_EQ(rig.dsp->prepareCount, before + 1);
    EXPECT_FLOAT_EQ(rig.dsp->sampleRate, rig.processor->streamInfo()->getSampleRate());
}

TEST_F(Processor, AnswersTheVst2ExtensionAndTheDspsLatency)
{
    EXPECT_EQ(rig.processor->canDo("HASQOREXTENSIONS"), 0x31415926);
    EXPECT_EQ(rig.processor->canDo("other"), 0);
    // The same selector is answered or not depending on the last argument: 1.0 gets the magic
    // value, 0.5 gets 0.
    EXPECT_EQ(rig.processor->vendorSpecific(vesk::fourCC("Qor!"), 0, nullptr, 1.0f), 0x31415926);
    EXPECT_EQ(rig.processor->vendorSpecific(vesk::fourCC("Qor!"), 0, nullptr, 0.5f), 0);

    EXPECT_EQ(rig.processor->getLatencySamples(), 0u);
    const uint32_t latency = 321;
    // The latency is held as the raw bytes of a 32-bit integer in a data block. The answer is read
    // from the block at the time of the call, so changing the block changes the next answer.
    rig.dsp->blocks[vesk::fourCC("ltcy")] = std::string(reinterpret_cast<const char*>(&latency), 4);
    EXPECT_EQ(rig.processor->getLatencySamples(), 321u);
    // A block one byte short of an integer must read as no latency, not as a number made from
    // three bytes and whatever follows them.
    rig.dsp->blocks[vesk::fourCC("ltcy")] = std::string(reinterpret_cast<const char*>(&latency), 3);
    EXPECT_EQ(rig.processor->getLatencySamples(), 0u);
}

// ---- Audio: chunks and merge order ------------------------------------------------------

struct BlockCase {
    // One host block: its length, the render lengths the DSP should see for it, and the number of
    // input channels the host supplies, which also selects the row of expected input samples.
    int32 samples;
    std::vector<int32> chunks;
    int inputChannels;
};

class BlockSizes : public Processor,
                   public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockSizes, ReachTheDspInChunksOfAtMost1536AndFillTheWholeBlock)
{
    const BlockCase& c = GetParam();
    rig.inputChannels = c.inputChannels;
    rig.takeLog();
    ASSERT_EQ(rig.process(c.samples), kResultOk);
    EXPECT_EQ(rig.dsp->chunks, c.chunks);
    // A fatal assertion ends the test at the first missing sample, so a whole missing chunk does
    // not print a thousand failures.
    for (int ch = 0; ch < 2; ++ch)
        for (int32 i = 0; i < c.samples; ++i)
            ASSERT_FALSE(std::isnan(rig.out[ch][static_cast<std::size_t>(i)])) << "channel " << ch << " sample " << i;
    // Inputs: the host's own channels, its mono channel on both sides, or silence.
    const float expected[3][2] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {0.5f, 1.5f}};
    // The row is chosen by the channel count. With one host channel both DSP inputs read 0.5; with
    // two they read 0.5 and 1.5, so swapped sides would show.
    EXPECT_EQ(rig.dsp->lastInputSample[0], expected[c.inputChannels][0]);
    EXPECT_EQ(rig.dsp->lastInputSample[1], expected[c.inputChannels][1]);
    // The stream position moved on by the whole block.
    EXPECT_NEAR(rig.processor->streamInfo()->getPosition(), c.samples * 120.0 / 60.0 / 44100.0, 1e-9);
}

// The table follows one rule: while more than 1536 samples are left, render 1024; then render the
// rest at once. For 1537 that is 1024, then 513. For 4097 three chunks leave 1025, which goes out
// whole because it is within the limit, instead of as 1024 and a single sample. For 9000 seven
// chunks leave 1832, still too much, so an eighth follows and 808 remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockSizes,
    ::testing::Values(BlockCase{1, sequence({1}), 2}, BlockCase{7, sequence({7}), 1},
                      BlockCase{1536, sequence({1536}), 2}, BlockCase{1537, sequence({1024, 513}), 0},
                      BlockCase{4000, sequence({1024, 1024, 1024, 928}), 2},
                      BlockCase{4096, sequence({1024, 1024, 1024, 1024}), 1},
                      BlockCase{4097, sequence({1024, 1024, 1024, 1025}), 1},
                      BlockCase{8192, sequence({1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024}), 1},
                      BlockCase{9000, sequence({1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 808}), 0}));

TEST_F(Processor, NoteAndParameterAtOneOffsetArriveBetweenTheTwoRenders)
{
    auto events = make<EventList>();
    auto changes = make<ParameterChanges>();
    // The velocity 0.5 becomes 0.5 * 127 = 63.5, rounded to 64, which is the 40 in the expected
    // message; pitch 60 is 3C.
    events->events.push_back(zunahost::noteEvent(true, 100, 0, 60, 0.5f));
    changes->add(5, 100, 0.25);
    rig.takeLog();
    // The event at sample 100 cuts the block, and chunking starts again from there: 3900 samples
    // remain, giving three chunks of 1024 and a last one of 828. At a shared offset the event
    // comes before the parameter.
    rig.process(4000, events.get(), changes.get());
    EXPECT_EQ(rig.takeLog(), (std::vector<std::string>{"render 100", "midi 90 3C 40", "param 5 0.25", "render 1024",
                                                       "render 1024", "render 1024", "render 828"}));
}

TEST_F(Processor, ItemsOutsideTheBlockAndEqualOffsetsKeepTheirOrder)
{
    auto events = make<EventList>();
    auto changes = make<ParameterChanges>();
    // Parameter 4 is queued before parameter 2 on purpose: if points at one offset were ordered by
    // id instead of by queue, the two would swap.
    changes->add(4, 20, 0.1);
    changes->add(2, 20, 0.2);   // same offset, later queue
    changes->add(6, -5, 0.3);   // before any audio
    changes->add(7, 5000, 0.4); // after the block
    events->events.push_back(zunahost::noteEvent(true, 20, 0, 64, 1.0f));
    events->events.push_back(zunahost::noteEvent(false, 30, 0, 64, 0.0f));
    rig.takeLog();
    // The three renders add up to the block, 20 + 10 + 34 = 64. Neither out-of-range item is lost:
    // the one at offset -5 is applied before the first render, and the one at 5000 after the last,
    // so the parameter still ends at the value the host sent.
    rig.process(64, events.get(), changes.get());
    EXPECT_EQ(rig.takeLog(),
              (std::vector<std::string>{"param 6 0.3", "render 20", "midi 90 40 7F", "param 4 0.1", "param 2 0.2",
                                        "render 10", "midi 80 40 00", "render 34", "param 7 0.4"}));
}

// Hosts are asked for events in time order; one that lists a release before its press (both
// in one block, the press earlier in time) would otherwise leave the note hanging. Events
// at one offset keep the list's order and still come before the parameter points there.
TEST_F(Processor, EventsListedOutOfTimeOrderArriveInTimeOrder)
{
    auto events = make<EventList>();
    auto changes = make<ParameterChanges>();
    events->events.push_back(zunahost::noteEvent(false, 30, 0, 64, 0.0f));
    // Two presses share offset 20, the higher pitch listed first. The expected log keeps them in
    // that order, so the sort by time has to be stable.
    events->events.push_back(zunahost::noteEvent(true, 20, 0, 64, 1.0f));
    events->events.push_back(zunahost::noteEvent(true, 20, 0, 60, 1.0f));
    changes->add(4, 20, 0.1);
    rig.takeLog();
    rig.process(64, events.get(), changes.get());
    EXPECT_EQ(rig.takeLog(), (std::vector<std::string>{"render 20", "midi 90 40 7F", "midi 90 3C 7F", "param 4 0.1",
                                                       "render 10", "midi 80 40 00", "render 34"}));
}

struct MidiCase {
    // The ids form a grid: 9999 + 130 * channel + controller. Controllers 0 to 127 are MIDI
    // control changes, 128 is channel pressure and 129 is pitch bend, for channels 0 to 15.
    ParamID id;
    double value;
    const char* message; // null: nothing reaches the DSP
};

class MidiControllerParameters : public Processor,
                                 public ::testing::WithParamInterface<MidiCase> {};

TEST_P(MidiControllerParameters, BecomeMidiMessages)
{
    const MidiCase& c = GetParam();
    auto changes = make<ParameterChanges>();
    changes->add(c.id, 0, c.value);
    rig.takeLog();
    // The point lies at offset 0, so its message has to come before the single render of the
    // block.
    rig.process(16, nullptr, changes.get());
    std::vector<std::string> expected;
    if (c.message)
        expected.push_back(std::string("midi ") + c.message);
    expected.push_back("render 16");
    EXPECT_EQ(rig.takeLog(), expected);
}

// 9999 + 130 * 2 + 7 is controller 7 on channel 2, hence B2 07. Pressure is a two-byte message, as
// in DF 00. Pitch bend has 14 bits and is sent low seven bits first: 0.5 * 16383 = 8191.5 is cut
// to 8191, which is 63 * 128 + 127, so 7F 3F. A controller value is rounded instead: 0.5 * 127 =
// 63.5 gives 64, or 40. Unknown ids produce no message and leave the render as it is.
INSTANTIATE_TEST_SUITE_P(Cases, MidiControllerParameters,
                         ::testing::Values(MidiCase{9999 + 130 * 2 + 7, 1.0, "B2 07 7F"},
                                           MidiCase{9999 + 129, 0.5, "E0 7F 3F"}, MidiCase{9999 + 129, 1.0, "E0 7F 7F"},
                                           MidiCase{9999 + 130 * 15 + 128, 0.0, "DF 00"},
                                           MidiCase{9999 + 1, 0.5, "B0 01 40"}, // the nearest byte
                                           MidiCase{9999 + 1, 1.0 / 127.0, "B0 01 01"},
                                           MidiCase{9999 + 64, 7.0, "B0 40 7F"},    // clamped
                                           MidiCase{9999 + 130 * 16, 1.0, nullptr}, // past the last channel
                                           MidiCase{500, 1.0, nullptr},             // no such parameter
                                           MidiCase{0x80000001u, 1.0, nullptr}));   // a host's own id

TEST_F(Processor, DspNotesGoBackToTheHost)
{
    // Of these four messages two come back as events: the press and the release of note 60 on the
    // first channel. The control change and the note with status 0x91 do not.
    rig.dsp->midiOut = {{0x90, 60, 127}, {0xB0, 1, 2}, {0x80, 60, 0}, {0x91, 62, 100}};
    auto out = make<EventList>();
    rig.process(64, nullptr, nullptr, nullptr, out.get());
    ASSERT_EQ(out->events.size(), 2u);
    EXPECT_EQ(out->events[0].type, Event::kNoteOnEvent);
    EXPECT_EQ(out->events[0].sampleOffset, 0);
    EXPECT_EQ(out->events[0].noteOn.pitch, 60);
    EXPECT_FLOAT_EQ(out->events[0].noteOn.velocity, 1.0f);
    // The note id -1 means that the event carries no id of its own, so the host has to match it by
    // channel and pitch.
    EXPECT_EQ(out->events[0].noteOn.noteId, -1);
    EXPECT_EQ(out->events[1].type, Event::kNoteOffEvent);
    EXPECT_EQ(out->events[1].sampleOffset, 20);
    EXPECT_EQ(out->events[1].noteOff.pitch, 60);
}

TEST_F(Processor, SystemExclusiveDataPassesOnlyWhenComplete)
{
    // A system exclusive message starts with F0 and ends with F7. The second array is the same
    // message without its end byte and must not reach the DSP even in part.
    const uint8_t whole[] = {0xF0, 0x7F, 0x01, 0xF7};
    const uint8_t cut[] = {0xF0, 0x7F, 0x01};
    auto events = make<EventList>();
    // make_pair turns both arrays into plain pointers, which gives the two pairs one type despite
    // their different lengths. The size then has to travel beside the pointer.
    for (const auto& bytes : {std::make_pair(whole, 4u), std::make_pair(cut, 3u)}) {
        Event e{};
        e.type = Event::kDataEvent;
        e.data.type = DataEvent::kMidiSysEx;
        // The event stores the pointer and not the bytes, so both arrays must stay alive until
        // process has returned.
        e.data.bytes = bytes.first;
        e.data.size = bytes.second;
        events->events.push_back(e);
    }
    rig.takeLog();
    rig.process(8, events.get());
    EXPECT_EQ(rig.takeLog(), (std::vector<std::string>{"midi F0 7F 01 F7", "render 8"}));
}

TEST_F(Processor, EveryNoteOnVelocityArrivesAsItsByteAndNoneAsARelease)
{
    // Hosts send byte / 127; truncating that turned velocity 1 into 0, a release.
    for (int v = 0; v < 128; ++v) {
        auto events = make<EventList>();
        // Dividing by 127 in float and multiplying back can land just under the whole number, so a
        // conversion that cuts off the fraction would lose one step for some velocities. That is
        // why the whole range is tried and not a few samples.
        events->events.push_back(zunahost::noteEvent(true, 0, 3, 60, static_cast<float>(v) / 127.0f));
        rig.takeLog();
        rig.process(4, events.get());
        char expected[32];
        // Velocity 0 is expected as 1: in MIDI a note-on with velocity 0 is a release, and the
        // host asked for a press. Channel 3 gives the status byte 93.
        std::snprintf(expected, sizeof expected, "midi 93 3C %02X", std::max(1, v));
        EXPECT_EQ(rig.takeLog(), (std::vector<std::string>{expected, "render 4"})) << "velocity " << v;
    }
}

// One event with a single field out of range or not a number; its other fields are valid, so a
// rejection points to that field.
struct NoteFieldCase {
    const char* what;
    Event event;
};

// Places the note at offset 2, so a delivered event splits the render and its position shows in
// the log.
Event noteWith(bool on, int16 channel, int16 pitch, float velocity)
{
    return zunahost::noteEvent(on, 2, channel, pitch, velocity);
}

// Built by hand because noteEvent makes presses and releases only. The event uses the same offset
// as noteWith.
Event pressureWith(int16 channel, int16 pitch, float pressure)
{
    Event e{};
    e.sampleOffset = 2;
    e.type = Event::kPolyPressureEvent;
    e.polyPressure.channel = channel;
    e.polyPressure.pitch = pitch;
    e.polyPressure.pressure = pressure;
    e.polyPressure.noteId = -1;
    return e;
}

class NoteFields : public Processor,
                   public ::testing::WithParamInterface<NoteFieldCase> {};

TEST_P(NoteFields, OutOfRangeEventsAreDroppedInsteadOfWrapping)
{
    auto events = make<EventList>();
    // Masking to the MIDI range would turn these into other, valid notes: pitch 200 would become
    // 72, channel 40 would become 8 and channel -3 would become 13. Dropping the event is the rule
    // for pitch and channel; velocity is clamped instead unless it is NaN.
    events->events.push_back(GetParam().event);
    rig.takeLog();
    rig.process(8, events.get());
    EXPECT_EQ(count(rig.takeLog(), "midi"), 0) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Table, NoteFields,
                         ::testing::Values(NoteFieldCase{"note-on pitch 200", noteWith(true, 0, 200, 0.8f)},
                                           NoteFieldCase{"note-on pitch -1", noteWith(true, 0, -1, 0.8f)},
                                           NoteFieldCase{"note-on channel 40", noteWith(true, 40, 60, 0.8f)},
                                           NoteFieldCase{"note-on channel -3", noteWith(true, -3, 60, 0.8f)},
                                           NoteFieldCase{"note-on velocity NaN", noteWith(true, 0, 60, std::nanf(""))},
                                           NoteFieldCase{"note-off pitch 128", noteWith(false, 0, 128, 0.0f)},
                                           NoteFieldCase{"note-off channel 16", noteWith(false, 16, 60, 0.0f)},
                                           NoteFieldCase{"pressure pitch 300", pressureWith(0, 300, 0.5f)},
                                           NoteFieldCase{"pressure NaN", pressureWith(0, 60, std::nanf(""))}));

TEST_F(Processor, InRangeEdgesOfTheNoteFieldsStillPlay)
{
    auto events = make<EventList>();
    events->events.push_back(noteWith(true, 15, 127, 7.0f)); // velocity clamped to 127
    events->events.push_back(noteWith(true, 0, 0, -2.0f));   // clamped, and kept a note-on
    // A release with a NaN velocity still goes through, as velocity 0, whereas a press with one is
    // dropped. Losing the release would leave the note sounding, and its velocity matters less
    // than its arrival.
    events->events.push_back(noteWith(false, 15, 127, std::nanf("")));
    rig.takeLog();
    // At one shared offset the three messages keep the order of the list, and the renders around
    // them add up to the 8 samples.
    rig.process(8, events.get());
    EXPECT_EQ(rig.takeLog(),
              (std::vector<std::string>{"render 2", "midi 9F 7F 7F", "midi 90 00 01", "midi 8F 7F 00", "render 6"}));
}

struct SilenceCase {
    const char* what;
    int toneChannels; // channels the test DSP plays a held note on
    // One bit per channel, lowest bit for the left, set when that channel is silent: 3 means both
    // are silent, 0 neither, and 2 only the right.
    uint64 expected;
};

class SilenceFlags : public Processor,
                     public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilenceFlags, AreWrittenEveryBlock)
{
    const SilenceCase& c = GetParam();
    rig.dsp->tone = c.toneChannels > 0;
    rig.dsp->toneChannels = c.toneChannels;
    auto events = make<EventList>();
    events->events.push_back(zunahost::noteEvent(true, 0, 0, 69, 1.0f));
    // The second block sends no event but the note is still held, so both blocks have the same
    // expected flags. A processor that wrote the flags only on a change would leave the second
    // block's stale word behind.
    for (int block = 0; block < 2; ++block) {
        // The host's word holds stale bits; the processor owns it for the block.
        std::vector<float> left(64), right(64);
        float* outPtr[2] = {left.data(), right.data()};
        AudioBusBuffers outputs{};
        outputs.numChannels = 2;
        // The first word has all 64 bits set and the second a mixture. The comparison is with the
        // full word, so bits beyond the two channels have to be cleared as well.
        outputs.silenceFlags = block == 0 ? ~uint64(0) : uint64(0x5A);
        outputs.channelBuffers32 = outPtr;
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = 64;
        data.numOutputs = 1;
        data.outputs = &outputs;
        data.inputEvents = block == 0 ? events.get() : nullptr;
        ASSERT_EQ(rig.processor->process(data), kResultOk);
        EXPECT_EQ(outputs.silenceFlags, c.expected) << c.what << ", block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SilenceFlags,
                         ::testing::Values(SilenceCase{"nothing plays", 0, 3}, SilenceCase{"both channels play", 2, 0},
                                           SilenceCase{"only the left plays", 1, 2}));

#ifdef ZUNA_HAVE_MXCSR
// The DSP runs with denormals flushed to zero whatever the host's control word says (a tail
// decaying through denormal numbers costs tens of times more), and the host gets its own
// word back, every bit of it, after the call.
TEST_F(Processor, RendersWithDenormalsFlushedAndGivesTheHostItsControlWordBack)
{
    constexpr unsigned kFlushBits = 0x8040; // flush-to-zero and denormals-are-zero
    constexpr unsigned kRoundDown = 0x2000; // a rounding mode of the host's own
    const unsigned original = _mm_getcsr();
    // The first word has flushing off and a rounding mode of its own, the second has flushing
    // already on. Together they show that the processor turns flushing on when needed and does not
    // simply switch it off afterwards.
    for (const unsigned hostWord : {(original & ~kFlushBits) | kRoundDown, original | kFlushBits}) {
        SCOPED_TRACE(hostWord);
        // Cleared in each pass, so a result left from the previous render cannot satisfy the
        // check.
        rig.dsp->flushedDenormals = false;
        _mm_setcsr(hostWord);
        // The result and the control word are stored first and the thread's own word is put back
        // before any assertion. Otherwise the test framework would run under the altered rounding
        // mode, and a failed ASSERT would return with it still set.
        const tresult result = rig.process(64);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(original);
        ASSERT_EQ(result, kResultOk);
        EXPECT_TRUE(rig.dsp->flushedDenormals);
        EXPECT_EQ(after, hostWord);
    }
}
#endif

// ---- Transport -------------------------------------------------------------------------

ProcessContext playingAt(double tempo, double position, bool playing = true)
{
    // Builds a 4/4 host context with its fields marked valid. Positions are in quarter notes, and
    // the bar start is the position rounded down to a multiple of 4: 9.5 lies in the bar that
    // starts at 8.
    ProcessContext c{};
    c.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid | ProcessContext::kProjectTimeMusicValid
              | ProcessContext::kBarPositionValid | (playing ? ProcessContext::kPlaying : 0u);
    c.sampleRate = 44100.0;
    c.tempo = tempo;
    c.timeSigNumerator = 4;
    c.timeSigDenominator = 4;
    c.projectTimeMusic = position;
    c.barPositionMusic = std::floor(position / 4.0) * 4.0;
    return c;
}

// Keeps only the transport lines, so the checks do not depend on how the renders between them were
// split.
std::vector<std::string> transportLines(std::vector<std::string> log)
{
    std::vector<std::string> lines;
    for (const std::string& line : log)
        if (line.rfind("transport", 0) == 0)
            lines.push_back(line);
    return lines;
}

TEST_F(Processor, TransportChangesReachTheDspOncePerChange)
{
    ProcessContext c = playingAt(120.0, 8.0);
    // The number after "transport" is a set of change bits in hexadecimal, followed by the size of
    // the jump in quarter notes. Later steps show two of the bits alone: 20 for a tempo change and
    // 2 for a stop.
    rig.takeLog();
    rig.process(441, nullptr, nullptr, &c);
    // Started at a new position: start, jump (8 quarter notes), tempo and bar length.
    EXPECT_EQ(transportLines(rig.takeLog()), (std::vector<std::string>{"transport 6C 8.000"}));

    // The host moves on with the audio: no jump. Then the tempo changes.
    c.projectTimeMusic = 8.0 + 441 * 2.0 / 44100.0;
    // The position above is worked out with the old tempo, because the audio just played ran at
    // it: 441 samples at 120 beats per minute are 441 * 2 / 44100 = 0.02 quarter notes, so the
    // host now reads 8.02. The new tempo must not be mistaken for a jump.
    c.tempo = 121.0;
    rig.process(441, nullptr, nullptr, &c);
    EXPECT_EQ(transportLines(rig.takeLog()), (std::vector<std::string>{"transport 20 0.000"}));
    EXPECT_DOUBLE_EQ(rig.processor->streamInfo()->getTempo(), 121.0);

    // Only the playing bit is cleared. The position stays where it was in the previous block, and
    // the DSP is told about the stop without a jump.
    c.state &= ~static_cast<uint32>(ProcessContext::kPlaying);
    rig.process(441, nullptr, nullptr, &c);
    EXPECT_EQ(transportLines(rig.takeLog()), (std::vector<std::string>{"transport 2 0.000"}));
}

TEST_F(Processor, InvalidOrZeroTempoAndTimeSignatureAreNotUsed)
{
    veskPlugin::IStreamInfoInterface* stream = rig.processor->streamInfo();
    // A tempo of 0 would make the length of a quarter note infinite, and the zero denominator set
    // next would do the same to the bar length. The stream must keep its earlier 120 and 4
    // although the validity bits are set.
    ProcessContext c = playingAt(0.0, 0.0);
    c.timeSigDenominator = 0;
    rig.takeLog();
    rig.process(256, nullptr, nullptr, &c);
    EXPECT_DOUBLE_EQ(stream->getTempo(), 120.0);
    EXPECT_DOUBLE_EQ(stream->getBarLength(), 4.0);
    EXPECT_TRUE(std::isfinite(stream->getSamplesPerQuarterNote()));
    EXPECT_TRUE(std::isfinite(stream->getPosition()));

    // Fields without their validity bit are ignored however they read.
    ProcessContext unset{};
    // Only the playing bit is set. If the unmarked 7/8 were used, the bar length would read 7 * 4
    // / 8 = 3.5 instead of 4.
    unset.state = ProcessContext::kPlaying;
    unset.tempo = 1.0e300;
    unset.timeSigNumerator = 7;
    unset.timeSigDenominator = 8;
    unset.projectTimeMusic = std::numeric_limits<double>::infinity();
    rig.process(256, nullptr, nullptr, &unset);
    EXPECT_DOUBLE_EQ(stream->getTempo(), 120.0);
    EXPECT_DOUBLE_EQ(stream->getBarLength(), 4.0);
    EXPECT_TRUE(std::isfinite(stream->getPosition()));
    // The log was last emptied before the first of the two blocks, so this looks at the transport
    // lines of both. Emptying it here also leaves a clean log for the block without a context.
    for (const std::string& line : transportLines(rig.takeLog()))
        EXPECT_EQ(line.find("inf"), std::string::npos) << line;

    // Without any context the block still renders.
    rig.process(64);
    EXPECT_EQ(rig.takeLog(), (std::vector<std::string>{"render 64"}));
}

// ---- State -----------------------------------------------------------------------------

class ProcessorState : public Processor {
protected:
    void SetUp() override
    {
        // The rig has to be started first: the lines after this fill the DSP that belongs to it.
        Processor::SetUp();
        rig.dsp->dataIds = {vesk::fourCC("prst")};
        rig.dsp->blocks[vesk::fourCC("chnk")] = "organ settings";
        rig.dsp->blocks[vesk::fourCC("midi")] = "assignments";
        rig.dsp->blocks[vesk::fourCC("prst")] = "Root/Presets/Warm.rsq";
        // Each parameter gets a value of its own, 0.07 for the first and 0.28 for the fourth, so
        // values restored in the wrong order or one place off are noticed.
        for (int32 i = 0; i < RecordingDsp::kPublicCount; ++i)
            rig.dsp->setParameter(i, 0.07f * static_cast<float>(i + 1));
    }

    // Returns a copy of the bytes, which the tests can cut or patch without touching the
    // processor.
    std::vector<char> saved()
    {
        auto stream = make<MemoryStream>();
        EXPECT_EQ(rig.processor->getState(stream.get()), kResultOk);
        return stream->data;
    }

    // Brings the DSP to a state that differs from the saved one in every parameter and block, so
    // what a load restores cannot be a leftover. The log is dropped last because the steps above
    // can write to it.
    void forgetEverything()
    {
        for (int32 i = 0; i < RecordingDsp::kPublicCount; ++i)
            rig.dsp->setParameter(i, 0.0f);
        rig.dsp->blocks.clear();
        rig.takeLog();
    }

    // The host stream: junk before our data (a host's own header), short reads.
    IPtr<MemoryStream> hostStream(const std::vector<char>& state, std::size_t before = 13, int32 maxRead = 3)
    {
        auto stream = make<MemoryStream>();
        stream->data.assign(before, 'h');
        stream->data.insert(stream->data.end(), state.begin(), state.end());
        // The stream is handed over with its position at our first byte. Reading from the start of
        // the stream would find the filler instead, so offsets have to be counted from the
        // position at entry.
        stream->position = static_cast<int64>(before);
        // By default a read returns at most 3 bytes, fewer than one 4-byte integer. A load has to
        // repeat its reads until it has what it needs and must not treat a short read as the end.
        stream->maxRead = maxRead;
        return stream;
    }

    // Compares with the values written in SetUp. A missing block reads as an empty string here and
    // fails the comparison.
    void expectRestored()
    {
        for (int32 i = 0; i < RecordingDsp::kPublicCount; ++i)
            EXPECT_FLOAT_EQ(rig.dsp->getParameter(i), 0.07f * static_cast<float>(i + 1)) << i;
        EXPECT_EQ(rig.dsp->blocks[vesk::fourCC("chnk")], "organ settings");
        EXPECT_EQ(rig.dsp->blocks[vesk::fourCC("midi")], "assignments");
        EXPECT_EQ(rig.dsp->blocks[vesk::fourCC("prst")], "Root/Presets/Warm.rsq");
    }
};

TEST_F(ProcessorState, RoundTripStartsWithSessAndEndsWithPlfi)
{
    const std::vector<char> state = saved();
    // The raw little-endian layout: the count, then the values.
    int32_t n = 0;
    std::memcpy(&n, state.data(), 4);
    EXPECT_EQ(n, RecordingDsp::kPublicCount);

    forgetEverything();
    auto stream = hostStream(state);
    ASSERT_EQ(rig.processor->setState(stream.get()), kResultOk);
    const std::vector<std::string> log = rig.takeLog();
    ASSERT_GE(log.size(), 2u);
    // Two empty data messages frame the load: 'sess' comes before anything is restored and 'plfi'
    // after everything. The 14 in the 'chna' line is the length of "organ settings", so the
    // envelope's own bytes are gone.
    EXPECT_EQ(log.front(), "data sess 0");
    EXPECT_EQ(log.back(), "data plfi 0");
    // The instance chunk comes back as 'chna', unwrapped from its envelope.
    EXPECT_EQ(count(log, "data chna 14"), 1);
    expectRestored();
}

TEST_F(ProcessorState, FourZeroBytesRestoreNothingButStillFrameTheLoad)
{
    forgetEverything();
    // Four zero bytes are a parameter count of 0, after which the stream ends where a block could
    // begin. That is a valid empty state, and so the call succeeds.
    auto stream = make<MemoryStream>(std::vector<char>(4, 0));
    ASSERT_EQ(rig.processor->setState(stream.get()), kResultOk);
    EXPECT_EQ(rig.takeLog(), (std::vector<std::string>{"data sess 0", "data plfi 0"}));
}

TEST_F(ProcessorState, Vst2WrappersAreFoundFromWhereOurDataStarts)
{
    const std::vector<char> state = saved();
    // A VST 2 bank behind "VstW": our state at byte 192; a VST 2 program ("CcnK"): byte 76.
    for (const auto& wrapper : {std::make_pair(std::string("VstW"), std::size_t(192)),
                                std::make_pair(std::string("CcnK"), std::size_t(76))}) {
        // Apart from the four-byte tag the header is zeros, so the load has to get by with the tag
        // and the fixed offset.
        std::vector<char> wrapped(wrapper.second, 0);
        std::memcpy(wrapped.data(), wrapper.first.data(), 4);
        wrapped.insert(wrapped.end(), state.begin(), state.end());
        forgetEverything();
        // With 40 filler bytes in front, our state begins at stream position 40 + 192 = 232 or 40
        // + 76 = 116. Seeking to 192 or 76 from the start of the stream would miss it.
        auto stream = hostStream(wrapped, 40, 7);
        ASSERT_EQ(rig.processor->setState(stream.get()), kResultOk) << wrapper.first;
        expectRestored();
    }
}

TEST_F(ProcessorState, DamagedStatesAreRefusedAndChangeNothing)
{
    const std::vector<char> state = saved();
    // Returns a copy of the good state with one 32-bit integer overwritten, so each damaged state
    // differs from a loadable one in a single place.
    auto withInt = [&](std::size_t at, int32_t value) {
        std::vector<char> s = state;
        std::memcpy(s.data() + at, &value, 4);
        return s;
    };
    // The first block begins behind the count (4 bytes) and the values (4 bytes each), with its
    // own length as a 32-bit integer.
    const std::size_t firstBlock = 4 + 4 * RecordingDsp::kPublicCount;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<char> withNaN = state;
    // Byte 8 is the start of the second value: 4 bytes of count plus one value of 4 bytes. The
    // values around it stay valid.
    std::memcpy(withNaN.data() + 8, &nan, 4);
    // The cuts fall inside an item: 2 bytes leave half a count, 10 bytes one value and a half, and
    // firstBlock + 6 a full length with only two bytes after it. The huge count and length are
    // plausible as integers, so they must be compared with the data at hand before memory is
    // reserved or sizes are multiplied.
    const std::vector<std::vector<char>> damaged = {
        std::vector<char>(state.begin(), state.begin() + 2),              // inside the count
        std::vector<char>(state.begin(), state.begin() + 10),             // inside the values
        std::vector<char>(state.begin(), state.begin() + firstBlock + 6), // inside the first block
        std::vector<char>(state.begin(), state.end() - 1),                // inside the last block
        withInt(0, -1),                                                   // negative count
        withInt(0, 0x7FFFFFFF),                                           // absurd count
        withInt(firstBlock, -20),                                         // negative length
        withInt(firstBlock, 0x7FFFFFF0),                                  // absurd length
        withNaN,                                                          // a value that is no number
    };
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        forgetEverything();
        // A marker that is neither the cleared value 0 nor the saved 0.07, so both a reset and a
        // partial load of the first parameter would show.
        rig.dsp->setParameter(0, 0.75f);
        rig.takeLog();
        auto stream = hostStream(damaged[i]);
        EXPECT_EQ(rig.processor->setState(stream.get()), kResultFalse) << "case " << i;
        // An empty log means that not even the opening 'sess' was sent. The state has to be read
        // and checked to its end before the DSP hears of it.
        EXPECT_TRUE(rig.takeLog().empty()) << "case " << i;
        EXPECT_FLOAT_EQ(rig.dsp->getParameter(0), 0.75f) << "case " << i;
        EXPECT_TRUE(rig.dsp->blocks.empty()) << "case " << i;
    }
}

// A state with a chunk from a newer version is refused whole, whichever chunk it is: a
// compatible chunk beside a newer one loads nothing either.
TEST_F(ProcessorState, StatesWithAChunkFromANewerVersionLoadNothing)
{
    const std::vector<char> current = saved();
    rig.dsp->blocks[vesk::fourCC("chnk")] = "other settings";
    rig.dsp->blocks[vesk::fourCC("midi")] = "other assignments";
    rig.dsp->setParameter(0, 0.75f);
    // A second good state that differs from the first in both chunks and one parameter. The
    // patched states are made from it, so anything loaded from them changes the DSP visibly.
    const std::vector<char> other = saved();
    const std::size_t chnkAt = 4 + 4 * RecordingDsp::kPublicCount;
    int32_t chnkLength = 0;
    std::memcpy(&chnkLength, other.data() + chnkAt, 4);
    // The MIDI block follows the instance block directly: past its 4-byte length and as many bytes
    // as that length says.
    const std::size_t midiAt = chnkAt + 4 + static_cast<std::size_t>(chnkLength);
    // The envelope's compatibility field, behind the block length, the envelope's version and
    // the product name ("Zuna"): one past this version's.
    const std::size_t compatibilityAt = 4 + 4 + 4 + 8;
    const unsigned char newer[] = {0x06, 0x32, 0xEA, 0x01};
    for (const auto& [name, blockAt] : {std::pair{"instance chunk", chnkAt}, std::pair{"MIDI chunk", midiAt}}) {
        SCOPED_TRACE(name);
        std::vector<char> state = other;
        std::memcpy(state.data() + blockAt + compatibilityAt, newer, 4);
        auto good = hostStream(current);
        // Loads a good state before each patched one. This gives the DSP known contents, since it
        // last held the other settings, and in the second pass the check below shows that a good
        // load clears the flag set by the refusal before.
        ASSERT_EQ(rig.processor->setState(good.get()), kResultOk);
        ASSERT_FALSE(rig.instance->incompatibleState());
        rig.takeLog();

        auto stream = hostStream(state);
        EXPECT_EQ(rig.processor->setState(stream.get()), kResultFalse);
        EXPECT_TRUE(rig.takeLog().empty());
        // Saving again and comparing all bytes covers parameters and blocks together, so a
        // compatible chunk that slipped in beside the newer one is found too.
        EXPECT_EQ(saved(), current);
        EXPECT_TRUE(rig.instance->incompatibleState()); // the instance shows why
    }
}

TEST_F(ProcessorState, OlderShorterStatesEndAtABlockBoundary)
{
    const std::vector<char> state = saved();
    // Count and values only: no blocks at all.
    forgetEverything();
    // This cut is accepted where one inside a block is refused: an older state may stop after any
    // complete item, and the blocks it lacks are left as they are.
    auto stream = hostStream(std::vector<char>(state.begin(), state.begin() + 4 + 4 * RecordingDsp::kPublicCount));
    ASSERT_EQ(rig.processor->setState(stream.get()), kResultOk);
    // The fourth parameter was saved as 0.07 * 4 = 0.28.
    EXPECT_FLOAT_EQ(rig.dsp->getParameter(3), 0.28f);
    EXPECT_TRUE(rig.dsp->blocks.empty());
}

// ---- Toward the host ---------------------------------------------------------------------

TEST_F(Processor, DspChangesOnTheAudioThreadReachTheHostOnTheNextTick)
{
    rig.dsp->notAutomatable5 = true;
    std::thread audio([&] {
        rig.process(32);
        rig.dsp->changeFromDsp(2, 0.2f);
        rig.dsp->changeFromDsp(2, 0.3f); // collapses with the first
        rig.dsp->changeFromDsp(4, 0.4f);
        rig.dsp->changeFromDsp(5, 0.5f); // not automatable: set, but not reported
    });
    // Joined before anything is read, so the test thread sees the finished changes and does not
    // share the DSP with a running thread.
    audio.join();
    // The DSP already has the new values, but the host has heard nothing: changes made on the
    // audio thread wait for the tick, because the host's handler is to be called on the UI thread.
    EXPECT_TRUE(rig.handler->calls.empty());
    EXPECT_FLOAT_EQ(rig.dsp->getParameter(2), 0.3f);
    EXPECT_FLOAT_EQ(rig.dsp->getParameter(5), 0.5f);

    rig.runLoop->fireAll();
    // Four changes become two reports: the two for parameter 2 merge into one with the later value
    // 0.3, parameter 4 gives the second, and parameter 5 is held back.
    ASSERT_EQ(rig.handler->calls.size(), 2u);
    EXPECT_EQ(rig.handler->calls[0].id, 2u);
    // The expected value is the float 0.3f widened to double, which is not the double 0.3. Writing
    // 0.3 here would fail.
    EXPECT_DOUBLE_EQ(rig.handler->calls[0].value, static_cast<double>(0.3f));
    EXPECT_EQ(rig.handler->calls[1].id, 4u);
    for (const auto& call : rig.handler->calls) {
        EXPECT_EQ(call.kind, ComponentHandler::Kind::Perform);
        EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
}

TEST_F(Processor, EditorGesturesOnTheUiThreadGoStraightToTheHost)
{
    veskPlugin::IAutomationInterface* automation = rig.processor;
    automation->beginEdit(3);
    automation->performEdit(3, 0.6f);
    automation->endEdit(3);
    // A negative index names no parameter and must not reach the host, which is why three calls
    // are expected after four.
    automation->beginEdit(-1);
    ASSERT_EQ(rig.handler->calls.size(), 3u);
    EXPECT_EQ(rig.handler->calls[0].kind, ComponentHandler::Kind::Begin);
    EXPECT_EQ(rig.handler->calls[1].kind, ComponentHandler::Kind::Perform);
    EXPECT_DOUBLE_EQ(rig.handler->calls[1].value, static_cast<double>(0.6f));
    EXPECT_EQ(rig.handler->calls[2].kind, ComponentHandler::Kind::End);
    // performEdit does two things: it reports the value to the host and sets it in the DSP,
    // without waiting for a tick.
    EXPECT_FLOAT_EQ(rig.dsp->getParameter(3), 0.6f);
    EXPECT_FALSE(automation->acceptsAutomationRequests(3));

    automation->programListChanged();
    EXPECT_EQ(rig.handler->calls.back().kind, ComponentHandler::Kind::Restart);
    // For a restart the recorded id holds the restart flags instead of a parameter number.
    EXPECT_EQ(rig.handler->calls.back().id, static_cast<uint32>(kParamTitlesChanged));
}

// ---- With an editor ----------------------------------------------------------------------

class ResizeView final : public veskVst::IHostWindowResizer {
public:
    ResizeView() = default;
    virtual ~ResizeView() = default;
    void resizeHostWindow(int32_t w, int32_t h, int32_t oldW, int32_t oldH) override
    {
        calls.push_back({w, h, oldW, oldH});
    }
    // One entry per call in the order new width, new height, old width, old height.
    std::vector<std::array<int32_t, 4>> calls;
};

// A host context that says which kind of VST 2 host it is, as the VST 2 adapter does.
class TypedHost : public zunahost::HostApplication,
                  public IVstHostType {
public:
    explicit TypedHost(int32 type) : m_type(type) {}
    // Answers for the host type first and leaves other interfaces to the base class, so the object
    // still works as an ordinary host application.
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (answerInterface<IVstHostType>(this, iid, obj))
            return kResultOk;
        return zunahost::HostApplication::queryInterface(iid, obj);
    }
    // Both bases declare the reference counting methods. Forwarding them to the one implementation
    // keeps a single count, whichever interface a caller holds.
    uint32 addRef() override { return zunahost::HostApplication::addRef(); }
    uint32 release() override { return zunahost::HostApplication::release(); }
    int32 getHostType() override { return m_type; }

private:
    int32 m_type;
};

// Global because the VST 2 callback is a plain function pointer and cannot carry a pointer to the
// test. The values stay until the next callback overwrites them.
intptr_t g_callbackArgs[3];
intptr_t vst2Callback(AEffect*, int32_t opcode, int32_t index, intptr_t value, void*, float)
{
    g_callbackArgs[0] = opcode;
    g_callbackArgs[1] = index;
    g_callbackArgs[2] = value;
    return 1;
}

// Switches the process-wide setting on for one scope and off again even when an ASSERT leaves the
// test early. It has to be constructed before the rig starts, since the instance is created during
// the start.
struct EditorOn {
    EditorOn() { Instance::withEditor() = true; }
    ~EditorOn() { Instance::withEditor() = false; }
};

TEST(ProcessorWithEditor, ResizeRequestsAreCarriedOutOnePerTick)
{
    EditorOn editorOn;
    Rig rig;
    ASSERT_EQ(rig.start(), kResultOk);
    Editor* editor = rig.instance->testEditor();
    EXPECT_EQ(editor->stored, 0); // not a sister host
    ResizeView view;
    rig.controller->viewAttached(&view);

    const int32_t first[2] = {800, 600};
    const int32_t second[2] = {1024, 768};
    // The size arrives as two raw 32-bit integers, 8 bytes together. setData answers false
    // although the request was taken: the count below shows both requests waiting.
    EXPECT_FALSE(rig.processor->setData(vesk::fourCC("resz"), first, 8));
    editor->width = 800;
    editor->height = 600;
    EXPECT_FALSE(rig.processor->setData(vesk::fourCC("resz"), second, 8));
    EXPECT_EQ(rig.processor->pendingResizes(), 2);
    rig.runLoop->fireAll();
    editor->width = 1024;
    editor->height = 768;
    rig.runLoop->fireAll();
    // A third tick with nothing waiting: the view still has two calls afterwards, but the editor's
    // idle ran once more.
    rig.runLoop->fireAll();
    ASSERT_EQ(view.calls.size(), 2u);
    // The old size is not read from the editor at the tick. By the first tick the editor already
    // reads 800 by 600, yet the call reports 640 by 480, the size before that request.
    EXPECT_EQ(view.calls[0], (std::array<int32_t, 4>{800, 600, 640, 480}));
    EXPECT_EQ(view.calls[1], (std::array<int32_t, 4>{1024, 768, 800, 600}));
    EXPECT_EQ(rig.processor->pendingResizes(), 0);
    // Every tick also ran the editor's idle.
    EXPECT_EQ(editor->idles, 3);
    // The view is declared after the rig and so is destroyed first. The controller has to let go
    // of it before that.
    rig.controller->viewRemoved(&view);
}

TEST(ProcessorWithEditor, SisterHostsResizeAtOnceThroughTheVst2Callback)
{
    EditorOn editorOn;
    registerTestClasses();
    // adopt takes over the reference that new created, so the count is not raised twice. The host
    // is declared before the rig and therefore outlives it.
    auto host = IPtr<TypedHost>::adopt(new TypedHost(0));
    Rig rig;
    ASSERT_EQ(rig.start(true, host.get()), kResultOk);
    EXPECT_EQ(rig.instance->testEditor()->stored, 1);
    rig.processor->setVst2HostCallback(&vst2Callback);
    const int32_t size[2] = {500, 400};
    EXPECT_FALSE(rig.processor->setData(vesk::fourCC("resz"), size, 8));
    // The request went out during setData itself: the callback received the width as its index and
    // the height as its value, and nothing was left for a tick to do.
    EXPECT_EQ(g_callbackArgs[0], 15);
    EXPECT_EQ(g_callbackArgs[1], 500);
    EXPECT_EQ(g_callbackArgs[2], 400);
    EXPECT_EQ(rig.processor->pendingResizes(), 0);
    EXPECT_TRUE(rig.controller->isProgramListHost());
}

// ---- The tick --------------------------------------------------------------------------

TEST(ProcessorTick, RunsOnTheHostsRunLoopAndStopsAtTerminate)
{
    Rig rig;
    ASSERT_EQ(rig.start(true), kResultOk);
    EXPECT_EQ(rig.processor->timer().mode(), veskVst::ProcessorTimer::Mode::HostRunLoop);
    ASSERT_EQ(rig.runLoop->timerCount(), 1u);
    // Moves the loop's clock forward past five due times in one step; the missed ticks are made up
    // one by one and not merged.
    rig.runLoop->advanceTo(200.0);
    EXPECT_EQ(rig.instance->ticks, 5);
    rig.stop();
    EXPECT_EQ(rig.runLoop->timerCount(), 0u);
}

TEST(ProcessorTick, WithoutARunLoopTheFallbackDrivesIt)
{
    Rig rig;
    ASSERT_EQ(rig.start(false), kResultOk);
    EXPECT_EQ(rig.processor->timer().mode(), veskVst::ProcessorTimer::Mode::Fallback);
    // Counted from here and not from zero, because without a run loop the calls made during the
    // start can already run a tick.
    const int before = rig.instance->ticks;
    // Returns the number of processors it ticked, here the one in this test.
    EXPECT_EQ(veskVst::ProcessorTimer::runFallbackTicks(), 1);
    EXPECT_EQ(rig.instance->ticks, before + 1);
    // A view's frame with a run loop takes the tick over.
    auto loop = make<zunahost::RunLoop>();
    auto frameHost = make<zunahost::HostApplication>();
    frameHost->setRunLoop(loop.get());
    EXPECT_TRUE(rig.processor->timer().moveToRunLoop(frameHost.get()));
    // After the move the fallback must no longer know this timer, or the processor would be ticked
    // from both sides.
    EXPECT_EQ(veskVst::ProcessorTimer::fallbackCount(), 0);
    loop->fireAll();
    EXPECT_EQ(rig.instance->ticks, before + 2);
    // The loop is declared after the rig and would be destroyed first, so the processor has to
    // take its timer off it before the test ends.
    rig.stop();
    EXPECT_EQ(loop->timerCount(), 0u);
}

// A host that offers a run loop only to views and turns no Qt loop (a headless session)
// never fires our timer: its own calls on the UI thread run the overdue tick, so what waits
// on the idle path (here a change made on the audio thread, parked for the host) is not held
// back for the whole session. The audio thread never ticks, and a host run loop keeps the
// tick to itself.
TEST(ProcessorTick, WithNothingDrivingItTheHostsUiCallsRunTheOverdueTick)
{
    for (const bool withRunLoop : {false, true}) {
        SCOPED_TRACE(withRunLoop ? "host run loop" : "nothing drives the tick");
        Rig rig;
        ASSERT_EQ(rig.start(withRunLoop), kResultOk);
        const int before = rig.instance->ticks;
        std::thread audio([&] {
            rig.process(32);
            rig.dsp->changeFromDsp(2, 0.3f);
            // Called from the audio thread, this must do nothing. The change made just before it
            // therefore stays parked, which the checks after the join confirm.
            rig.processor->catchUpTick();
        });
        audio.join();
        EXPECT_EQ(rig.instance->ticks, before);
        EXPECT_TRUE(rig.handler->calls.empty());

        // The start's own calls ticked; the next tick is due an interval later.
        std::this_thread::sleep_for(std::chrono::milliseconds(veskVst::ProcessorTimer::kIntervalMs + 10));
        auto stream = make<MemoryStream>();
        // Stands for a host call on the UI thread. Saving the state has nothing to do with the
        // parked change; it is merely the first such call after the tick became overdue.
        ASSERT_EQ(rig.processor->getState(stream.get()), kResultOk);
        // The run loop was not fired in this test, so the tick is just as overdue here. It still
        // must not run from getState, since the loop is its one driver.
        if (withRunLoop) {
            EXPECT_EQ(rig.instance->ticks, before);
            EXPECT_TRUE(rig.handler->calls.empty());
            continue;
        }
        EXPECT_EQ(rig.instance->ticks, before + 1);
        // The catch-up tick did the full work of a normal one: the change was reported once, from
        // the thread that called getState.
        ASSERT_EQ(rig.handler->calls.size(), 1u);
        EXPECT_EQ(rig.handler->calls[0].id, 2u);
        EXPECT_EQ(rig.handler->calls[0].thread, std::this_thread::get_id());
    }
}

TEST(ProcessorLifeCycle, ReleaseWithoutTerminateLeavesNothingBehind)
{
    registerTestClasses();
    auto host = Rig::makeHost(true);
    // The class has several interface bases, so the pointer is first named as IComponent and only
    // then taken down to the class. The downcast can then adjust the address correctly.
    auto* processor = static_cast<VeskVstProcess*>(static_cast<IComponent*>(VeskVstProcess::createInstance()));
    ASSERT_EQ(processor->initialize(host.get()), kResultOk);
    EXPECT_EQ(hostTables::processorCount(), 1u);
    // Gives up the last reference without terminate. Destruction then has to do what terminate
    // would have done: leave the table, remove the timer and free the instance and the shared
    // object.
    processor->release();
    EXPECT_EQ(hostTables::processorCount(), 0u);
    EXPECT_EQ(host->runLoop()->timerCount(), 0u);
    EXPECT_TRUE(Instance::alive().empty());
    EXPECT_EQ(InfoObject::liveCount(), 0);
}

TEST(ProcessorLifeCycle, OneInformationObjectWhileAnyProcessorLives)
{
    registerTestClasses();
    // This counter only grows over the whole run, so earlier tests have already raised it. The
    // check below compares with this starting value.
    const int created = InfoObject::createdCount();
    {
        Rig first;
        Rig second;
        ASSERT_EQ(first.start(), kResultOk);
        ASSERT_EQ(second.start(), kResultOk);
        EXPECT_EQ(InfoObject::liveCount(), 1);
        // Stopping the first processor must keep the shared object alive for the second; it goes
        // when the last user stops.
        first.stop();
        EXPECT_EQ(InfoObject::liveCount(), 1);
        second.stop();
        EXPECT_EQ(InfoObject::liveCount(), 0);
    }
    EXPECT_EQ(InfoObject::createdCount(), created + 1);
    // After the count fell to zero a later processor must get a live object again and not the one
    // already destroyed.
    Rig third;
    ASSERT_EQ(third.start(), kResultOk);
    EXPECT_EQ(InfoObject::liveCount(), 1);
}

// Ardour hands every plug-in the same host context.
TEST(SharedHostContext, EachProcessorKeepsItsOwnInstanceAndController)
{
    auto host = Rig::makeHost(true);
    Rig a;
    Rig b;
    ASSERT_EQ(a.start(true, host.get()), kResultOk);
    ASSERT_EQ(b.start(true, host.get()), kResultOk);
    // With one context for both rigs, the host pointer cannot tell the processors apart. The
    // checks that follow show each controller paired with its own instance all the same.
    ASSERT_NE(a.instance, b.instance);
    EXPECT_EQ(a.controller->boundInstance(), a.instance);
    EXPECT_EQ(b.controller->boundInstance(), b.instance);
    EXPECT_EQ(hostTables::controllerOf(a.processor), a.controller);
    EXPECT_EQ(hostTables::controllerOf(b.processor), b.controller);

    // Each processor's edits reach its own controller's handler.
    static_cast<veskPlugin::IAutomationInterface*>(a.processor)->performEdit(1, 0.5f);
    // The edit reached the handler at once and only on its own side; a lookup by host context
    // could have sent it to b.
    EXPECT_EQ(a.handler->calls.size(), 1u);
    EXPECT_TRUE(b.handler->calls.empty());

    // Each tick drives its own instance, once.
    host->runLoop()->fireAll();
    EXPECT_EQ(a.instance->ticks, 1);
    EXPECT_EQ(b.instance->ticks, 1);

    // Two rounds: first a is stopped while b works on, then a is started again and b is stopped.
    // This covers the loss of the older and of the newer processor.
    for (Rig* gone : {&a, &b}) {
        Rig* other = gone == &a ? &b : &a;
        // Read anew in each round: b has ticked before, while a restarted with a new instance
        // whose count begins again.
        const int ticks = other->instance->ticks;
        gone->stop();
        // The other processor works on: audio, its tick, state through its controller.
        other->takeLog();
        EXPECT_EQ(other->process(300), kResultOk);
        EXPECT_EQ(other->takeLog(), (std::vector<std::string>{"render 300"}));
        host->runLoop()->fireAll();
        // One firing gives exactly one tick, so the stopped processor's timer is gone from the
        // shared loop and the remaining one was not removed with it.
        EXPECT_EQ(other->instance->ticks, ticks + 1);
        EXPECT_EQ(other->controller->boundInstance(), other->instance);
        auto stream = make<MemoryStream>();
        EXPECT_EQ(other->controller->getState(stream.get()), kResultOk);
        // The stopped processor must not take the shared object with it while the other still uses
        // it.
        EXPECT_EQ(InfoObject::liveCount(), 1);
        if (gone == &a) {
            // Restart a under the same context for the second round.
            ASSERT_EQ(a.start(true, host.get()), kResultOk);
            EXPECT_EQ(a.controller->boundInstance(), a.instance);
            EXPECT_EQ(b.controller->boundInstance(), b.instance);
        }
    }
    // b was already stopped in the second round, so this relies on stop being harmless when
    // repeated. It keeps the clean-up independent of how the loop ended.
    b.stop();
    a.stop();
    EXPECT_EQ(InfoObject::liveCount(), 0);
}

} // namespace

} // namespace vst_processor_unit
