#pragma once
// A small VST 3 host around one processor and its controller, for the frame's tests: the
// host objects of zuna-host, the test instance, and helpers to run blocks.

#include "frame/vst3/VstTestInstance.h"

#include "frame/vst3/VstHostPair.h"

#include <cmath>
#include <limits>
#include <vector>

namespace vsttest {

struct Rig : HostPair {
    IPtr<zunahost::RunLoop> runLoop;
    Instance* instance = nullptr;
    RecordingDsp* dsp = nullptr;

    // Audio of the last block: the host's two output channels and its input.
    std::vector<float> out[2];
    std::vector<float> in[2];
    int inputChannels = 0; // 0: no input bus

    Rig() = default;
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    ~Rig() { stop(); }

    static IPtr<zunahost::HostApplication> makeHost(bool withRunLoop)
    {
        auto h = make<zunahost::HostApplication>();
        if (withRunLoop) {
            auto loop = make<zunahost::RunLoop>();
            h->setRunLoop(loop.get());
        }
        return h;
    }

    // Creates and initialises processor and controller under context (a new host when null).
    tresult start(bool withRunLoop = true, zunahost::HostApplication* context = nullptr, bool withController = true)
    {
        registerTestClasses();
        host = context ? IPtr<zunahost::HostApplication>(context) : makeHost(withRunLoop);
        runLoop = IPtr<zunahost::RunLoop>(host->runLoop());
        processor = static_cast<VeskVstProcess*>(static_cast<IComponent*>(VeskVstProcess::createInstance()));
        const tresult result = processor->initialize(host.get());
        if (result != kResultOk)
            return result;
        instance = static_cast<Instance*>(processor->pluginInstance());
        dsp = instance->recordingDsp();
        if (withController)
            startController();
        ProcessSetup setup{kRealtime, kSample32, 8192, 44100.0};
        processor->setupProcessing(setup);
        processor->setActive(true);
        processor->setProcessing(true);
        return result;
    }

    void startController()
    {
        controller = static_cast<VeskVstController*>(
            static_cast<IEditController*>(VeskVstController::createInstance()));
        controller->initialize(host.get());
        handler = make<zunahost::ComponentHandler>();
        controller->setComponentHandler(handler.get());
        // As hosts do: the two sides connected through the host's proxies.
        connection = zunahost::connectPair(static_cast<IComponent*>(processor),
                                           static_cast<IEditController*>(controller));
    }

    void stop()
    {
        stopPair();
        instance = nullptr;
        dsp = nullptr;
    }

    // Runs one block of n samples; outputs start as NaN so unwritten samples show.
    tresult process(int32 n, IEventList* events = nullptr, IParameterChanges* changes = nullptr,
                    ProcessContext* context = nullptr, IEventList* outEvents = nullptr)
    {
        const std::size_t size = static_cast<std::size_t>(std::max<int32>(n, 1));
        float* outPtr[2];
        float* inPtr[2];
        for (int c = 0; c < 2; ++c) {
            out[c].assign(size, std::numeric_limits<float>::quiet_NaN());
            in[c].assign(size, 0.5f + static_cast<float>(c));
            outPtr[c] = out[c].data();
            inPtr[c] = in[c].data();
        }
        AudioBusBuffers inputs{};
        inputs.numChannels = inputChannels;
        inputs.channelBuffers32 = inPtr;
        AudioBusBuffers outputs{};
        outputs.numChannels = 2;
        outputs.channelBuffers32 = outPtr;
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = n;
        data.numInputs = inputChannels > 0 ? 1 : 0;
        data.inputs = inputChannels > 0 ? &inputs : nullptr;
        data.numOutputs = 1;
        data.outputs = &outputs;
        data.inputParameterChanges = changes;
        data.inputEvents = events;
        data.outputEvents = outEvents;
        data.processContext = context;
        return processor->process(data);
    }

    // Everything the DSP logged, then forgotten.
    std::vector<std::string> takeLog()
    {
        std::vector<std::string> log;
        log.swap(dsp->log);
        dsp->chunks.clear();
        return log;
    }
};

} // namespace vsttest
