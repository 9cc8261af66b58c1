// The whole organ behind its VST 3 processor allocates nothing on the audio thread while the
// UI thread writes to it: host parameters through the controller, a restored state, the
// scanner's and the cabinet's own parameters, and the transport starting on a silent organ
// (which sends the cabinet and the scanner back to rest). Every one of those writes is taken
// over at the start of a block on the audio thread.
#include "AllocationCounter.h"
#include "frame/organ/OrganVstRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

using namespace organrig;

constexpr int32 kBlock = 512;
constexpr int32 kRouterCount = 31;

TEST(OrganAudioThread, TakesOverEveryOutsideWriteWithoutAllocating)
{
    OrganRig rig;
    ASSERT_TRUE(rig.start(48000.0, kBlock));
    ZunaDSP* dsp = rig.plugin->dsp();
    const std::vector<char> stateA = rig.processorState();
    for (int32 i = 0; i < kRouterCount; ++i)
        rig.controller->setParamNormalized(static_cast<ParamID>(i), (i % 3) / 2.0);
    const std::vector<char> stateB = rig.processorState();

    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    AudioBusBuffers outputs{};
    outputs.numChannels = 2;
    outputs.channelBuffers32 = outs;
    ProcessContext context{};
    context.sampleRate = 48000.0;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    context.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid
                    | ProcessContext::kProjectTimeMusicValid;
    auto events = make<zunahost::EventList>();
    events->events.reserve(8);
    auto changes = make<zunahost::ParameterChanges>();
    float peak = 0.0f;
    // Blocks with the transport stopped (the organ falls silent), then a start with a chord,
    // automation of a host parameter and a controller, then the transport stops again.
    auto play = [&] {
        for (int32 block = 0; block < 24; ++block) {
            const bool playing = block >= 12 && block < 22;
            context.state = playing ? context.state | ProcessContext::kPlaying
                                    : context.state & ~ProcessContext::kPlaying;
            events->events.clear();
            if (block == 12)
                for (int16 key : {48, 60, 64, 67})
                    events->events.push_back(zunahost::noteEvent(true, 0, 0, key, 0.8f));
            if (block == 18)
                for (int16 key : {48, 60, 64, 67})
                    events->events.push_back(zunahost::noteEvent(false, 7, 0, key, 0.0f));
            ProcessData data{};
            data.processMode = kRealtime;
            data.symbolicSampleSize = kSample32;
            data.numSamples = kBlock;
            data.numOutputs = 1;
            data.outputs = &outputs;
            data.inputEvents = events.get();
            data.inputParameterChanges = playing ? changes.get() : nullptr;
            data.processContext = &context;
            rig.processor->process(data);
            for (float x : left)
                peak = std::max(peak, std::fabs(x));
            context.projectTimeMusic += kBlock * 2.0 / 48000.0;
        }
    };
    changes->add(static_cast<ParamID>(21), 0, 0.75);
    changes->add(9999 + 1, 64, 1.0);

    // A first round unwatched: whatever is made on first use is made there.
    std::thread warmUp(play);
    warmUp.join();

    int64_t audioAllocations = 0;
    for (int round = 1; round < 13; ++round) {
        // The UI thread: the host's parameters, a state, the DSP's and the cabinet's own.
        for (int32 i = 0; i < kRouterCount; ++i)
            rig.controller->setParamNormalized(static_cast<ParamID>(i), ((i + round) % 5) / 4.0);
        if (round % 3 == 0) {
            ASSERT_EQ(rig.setProcessorState(round % 2 ? stateA : stateB), kResultOk);
        }
        dsp->setParameter(0, static_cast<float>(round % 2));
        dsp->setParameter(1, (round % 6) / 5.0f);
        if (veskPlugin::IDSPInterface* cabinet = dsp->cabinet())
            cabinet->setParameter(0, static_cast<float>((round / 2) % 2));
        std::thread audio([&] {
            alloccount::allocations = 0;
            alloccount::counting = true;
            play();
            alloccount::counting = false;
            audioAllocations += alloccount::allocations.load();
        });
        audio.join();
        rig.processor->onTick();
    }
    EXPECT_EQ(audioAllocations, 0);
    EXPECT_GT(peak, 0.01f) << "the organ played";
}

} // namespace
