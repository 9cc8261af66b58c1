/*
 * Takes the processor and controller through a host's life cycle inside the test process. open()
 * creates, initialises and connects the pair held by HostPair; start() does that and then switches
 * processing on, which process() and render() need. The state helpers pass bytes through memory
 * streams, so a test can save, compare and restore them without files. stop() takes the pair down
 * again and also runs from the destructor, so a test that returns early still cleans up.
 */
#pragma once
// The organ as a VST 3 host drives it: its processor and controller made by the organ's
// classes, initialised under one host context and connected, with the embedded banks and
// impulse responses. For tests that need the whole instrument behind the host interfaces.

#include "frame/organ/ZunaDSP.h"
#include "frame/organ/ZunaPlugin.h"
#include "frame/vst3/VstHostPair.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace organrig {

using namespace Steinberg;
using namespace Steinberg::Vst;
using vsttest::make;

struct OrganRig : vsttest::HostPair {
    // Borrowed from the processor: set by open(), null before it and after stop().
    ZunaPlugin* plugin = nullptr;
    // The left and right samples of the latest process() call; the next call overwrites them.
    std::vector<float> out[2];

    OrganRig() = default;
    // A copy would tear down the same pair a second time from its own destructor.
    OrganRig(const OrganRig&) = delete;
    OrganRig& operator=(const OrganRig&) = delete;
    ~OrganRig() { stop(); }

    // Processor, then controller, under context (a new host when null); processing on.
    bool start(double rate = 44100.0, int32 maxBlock = 1024, zunahost::HostApplication* context = nullptr)
    {
        if (!open(context))
            return false;
        ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
        // VST 3 fixes this order: set-up while inactive, then activation, then processing. Blocks
        // passed to process() must not be longer than the maxBlock given here.
        processor->setupProcessing(setup);
        processor->setActive(true);
        processor->setProcessing(true);
        return true;
    }

    // Only initialised and connected: no set-up, not active.
    bool open(zunahost::HostApplication* context = nullptr)
    {
        // Wrapping the raw pointer adds a reference, so a caller's context stays the caller's to
        // release and two rigs can share it.
        host = context ? IPtr<zunahost::HostApplication>(context) : make<zunahost::HostApplication>();
        // The cast names IComponent on the way, since each VST 3 interface brings its own FUnknown
        // base and the path down to the class has to be clear.
        processor = static_cast<VeskVstProcess*>(static_cast<IComponent*>(VeskVstProcess::createInstance()));
        if (processor->initialize(host.get()) != kResultOk)
            return false;
        // Gives null if the instance is of another class; the return at the end then reports
        // failure, although the pair is already connected.
        plugin = dynamic_cast<ZunaPlugin*>(processor->pluginInstance());
        controller = static_cast<VeskVstController*>(
            static_cast<IEditController*>(VeskVstController::createInstance()));
        if (controller->initialize(host.get()) != kResultOk)
            return false;
        connection = zunahost::connectPair(static_cast<IComponent*>(processor),
                                           static_cast<IEditController*>(controller));
        handler = make<zunahost::ComponentHandler>();
        controller->setComponentHandler(handler.get());
        return plugin != nullptr;
    }

    void stop()
    {
        stopPair();
        // The instance goes with the processor, so the pointer must not stay behind.
        plugin = nullptr;
    }

    // One block of n samples into out[0] and out[1].
    tresult process(int32 n, IEventList* events = nullptr, IParameterChanges* changes = nullptr)
    {
        // Zeroed for each block, so samples of the previous one cannot pass for new output. At
        // least one element is kept, so that n = 0 still gives valid channel pointers.
        for (auto& channel : out)
            channel.assign(static_cast<std::size_t>(std::max<int32>(n, 1)), 0.0f);
        float* outPtr[2] = {out[0].data(), out[1].data()};
        AudioBusBuffers outputs{};
        outputs.numChannels = 2;
        outputs.channelBuffers32 = outPtr;
        // Zero-initialised, so there are no input buses and no process context unless set below.
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = n;
        data.numOutputs = 1;
        data.outputs = &outputs;
        data.inputParameterChanges = changes;
        data.inputEvents = events;
        return processor->process(data);
    }

    // Renders frames samples in blocks of block; both channels, left first.
    std::vector<float> render(int32 frames, int32 block = 512, IEventList* firstEvents = nullptr)
    {
        std::vector<float> left, right;
        for (int32 at = 0; at < frames; at += block) {
            // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and 488. The
            // block size must be positive, or the loop would not advance.
            const int32 n = std::min(block, frames - at);
            // Events go in with the first block only, so their sample offsets must lie within it.
            process(n, at == 0 ? firstEvents : nullptr);
            left.insert(left.end(), out[0].begin(), out[0].begin() + n);
            right.insert(right.end(), out[1].begin(), out[1].begin() + n);
        }
        // For 1000 frames the result has 2000 values, with the right channel starting at index
        // 1000.
        left.insert(left.end(), right.begin(), right.end());
        return left;
    }

    std::vector<char> processorState()
    {
        auto stream = make<zunahost::MemoryStream>();
        processor->getState(stream.get());
        return stream->data;
    }
    std::vector<char> controllerState()
    {
        auto stream = make<zunahost::MemoryStream>();
        controller->getState(stream.get());
        return stream->data;
    }
    tresult setProcessorState(const std::vector<char>& bytes)
    {
        auto stream = make<zunahost::MemoryStream>(bytes);
        // The result is passed on, so a test can tell a refused state from one that was taken.
        return processor->setState(stream.get());
    }
    tresult setControllerState(const std::vector<char>& bytes)
    {
        auto stream = make<zunahost::MemoryStream>(bytes);
        // This is the controller's own state; VST 3 hands it the processor's state through a
        // different call.
        return controller->setState(stream.get());
    }
};

// Root mean square from index from to the end: {3, 4} gives the root of 25 / 2, about 3.54. On a
// render() result, from skips samples at the start of the left channel only.
inline double rms(const std::vector<float>& x, std::size_t from = 0)
{
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    // The check avoids a division by zero and an unsigned wrap when from is at or past the end;
    // the result is then 0.
    return x.size() > from ? std::sqrt(sum / static_cast<double>(x.size() - from)) : 0.0;
}

} // namespace organrig
