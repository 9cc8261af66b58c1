#pragma once
// One plug-in hosted by zuna-host the way a Linux host drives it: the processor created from
// the factory's audio module class and initialised with the host context, the controller
// created from the class the processor names and initialised with the same context, the
// component handler set, processing set up and switched on. Control changes, pitch bend and
// channel pressure reach the plug-in as parameter changes through its MIDI mapping, program
// changes through its program-change parameter; notes as events, system-exclusive messages
// as data events; all in the file's order, also on one sample. The run loop's timers fire as
// the rendered time passes (this host's UI thread is the one that renders).

#include "tools/zuna-host/HostApplication.h"
#include "tools/zuna-host/HostObjects.h"
#include "tools/zuna-host/MidiFile.h"

#include "platform/vst3/audioprocessor.h"
#include "platform/vst3/editcontroller.h"
#include "platform/vst3/factory.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zunahost {

class PluginSession {
public:
    PluginSession() = default;
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;
    ~PluginSession() { stop(); }

    // False with error() set when any step fails. runLoop: the run loop the host context
    // offers (a new one, fired as rendered time passes, when null).
    bool start(Steinberg::IPluginFactory* factory, double sampleRate, int blockSize, RunLoop* runLoop = nullptr);
    void stop();

    // Receives each rendered block: two channel pointers and the frame count. Answers false
    // to stop the render (render then fails with the sink's reason left to the caller).
    using BlockSink = std::function<bool(const float* const* channels, int32_t frames)>;

    // The frames a render of the sequence (and of audio input audioFrames long) plus tail
    // seconds lasts at the session's rate.
    int64_t framesFor(const MidiSequence& sequence, double tailSeconds, int64_t audioFrames = 0) const;
    // Renders the sequence plus tail seconds in blocks of the block size, handing each block
    // to sink as it is made; nothing of the render is kept. audio (one or two channels at the
    // session's rate) reaches the plug-in's audio input, silence after its end.
    bool render(const MidiSequence& sequence, double tailSeconds, const BlockSink& sink,
                const std::vector<std::vector<float>>* audio = nullptr);

    // Both states in one byte sequence: "ZHST", version, the two sizes (int64 each), the
    // processor's state, the controller's. The states are written into one stream after that
    // header, as hosts do, so neither starts at position 0.
    bool saveState(std::vector<char>& out);
    bool loadState(const std::vector<char>& in);

    const std::string& error() const { return m_error; }
    // True when start failed because the processor refused to initialise.
    bool initialiseRefused() const { return m_initialiseRefused; }
    Steinberg::Vst::IEditController* controller() const { return m_controller.get(); }
    Steinberg::Vst::IComponent* component() const { return m_component.get(); }
    Steinberg::Vst::IAudioProcessor* processor() const { return m_processor.get(); }
    HostApplication* host() const { return m_host.get(); }
    ComponentHandler* handler() const { return m_handler.get(); }
    int blockSize() const { return m_blockSize; }

private:
    bool fail(std::string message);

    Steinberg::IPtr<HostApplication> m_host;
    Steinberg::IPtr<RunLoop> m_runLoop;
    Steinberg::IPtr<ComponentHandler> m_handler;
    Steinberg::IPtr<Steinberg::Vst::IComponent> m_component;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> m_processor;
    Steinberg::IPtr<Steinberg::Vst::IEditController> m_controller;
    ConnectionPair m_connection;
    bool m_componentInitialised = false;
    bool m_controllerInitialised = false;
    bool m_processing = false;
    bool m_initialiseRefused = false;
    double m_sampleRate = 44100.0;
    int m_blockSize = 512;
    std::string m_error;
};

} // namespace zunahost
