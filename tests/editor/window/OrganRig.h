#pragma once
// The organ's processor and controller as the VST 3 host side builds them, with its editor,
// under a host with a run loop, in a temporary home of their own (every folder and setting
// the editor reads or writes). Shared by the editor suites that run the real instance.
#include "editor/controller/BrightfoldController.h"
#include "editor/window/ZunaGUI.h"
#include "frame/organ/ZunaPlugin.h"
#include "frame/vst3/VeskVstController.h"
#include "frame/vst3/VeskVstProcess.h"
#include "tools/zuna-host/HostApplication.h"
#include "tools/zuna-host/HostObjects.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace organrig {

using namespace Steinberg;
using namespace Steinberg::Vst;

// A home of our own for every folder and setting the editor reads or writes.
struct Home {
    Home()
    {
        setenv("HOME", dir.path().toUtf8().constData(), 1);
        setenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8().constData(), 1);
        setenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8().constData(), 1);
        setenv("XDG_CONFIG_DIRS", (dir.path() + "/system").toUtf8().constData(), 1);
        setenv("XDG_DATA_DIRS", (dir.path() + "/share").toUtf8().constData(), 1);
    }
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QTemporaryDir dir;
};
inline Home& home()
{
    static Home h;
    return h;
}
inline const bool s_homeFirst = (home(), true);

inline QString assignmentFolder() { return home().path(QStringLiteral("data/Veskara/Zuna/MIDIAssignments")); }

template <class T, class... Args>
IPtr<T> make(Args&&... args)
{
    return IPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

// The organ's processor and controller under a host with a run loop.
struct Organ {
    Organ()
    {
        host = make<zunahost::HostApplication>();
        runLoop = make<zunahost::RunLoop>();
        host->setRunLoop(runLoop.get());
        processor = static_cast<VeskVstProcess*>(static_cast<IComponent*>(VeskVstProcess::createInstance()));
        initialised = processor->initialize(host.get()) == kResultOk;
        controller = static_cast<VeskVstController*>(
            static_cast<IEditController*>(VeskVstController::createInstance()));
        controller->initialize(host.get());
        handler = make<zunahost::ComponentHandler>();
        controller->setComponentHandler(handler.get());
        ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
        processor->setupProcessing(setup);
        processor->setActive(true);
        processor->setProcessing(true);
        instance = dynamic_cast<ZunaPlugin*>(processor->pluginInstance());
        editor = instance ? dynamic_cast<ZunaGUI*>(instance->productEditor()) : nullptr;
    }
    ~Organ()
    {
        controller->terminate();
        controller->release();
        processor->setProcessing(false);
        processor->setActive(false);
        processor->terminate();
        processor->release();
    }

    // One 40 ms tick of the UI thread.
    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            runLoop->fireAll();
    }
    // One block of 512 frames; answers its loudest sample.
    float process(IEventList* events = nullptr)
    {
        std::vector<float> out[2];
        float* outs[2];
        for (int c = 0; c < 2; ++c) {
            out[c].assign(512, 0.0f);
            outs[c] = out[c].data();
        }
        AudioBusBuffers outputs{};
        outputs.numChannels = 2;
        outputs.channelBuffers32 = outs;
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = 512;
        data.numOutputs = 1;
        data.outputs = &outputs;
        data.inputEvents = events;
        processor->process(data);
        float peak = 0.0f;
        for (const auto& channel : out)
            for (float x : channel)
                peak = std::max(peak, std::abs(x));
        return peak;
    }
    CBrightfoldController* pages() const { return editor->pageController(); }
    template <class P>
    P* page() const
    {
        return dynamic_cast<P*>(pages()->currentPage());
    }

    IPtr<zunahost::HostApplication> host;
    IPtr<zunahost::RunLoop> runLoop;
    IPtr<zunahost::ComponentHandler> handler;
    VeskVstProcess* processor = nullptr;
    VeskVstController* controller = nullptr;
    ZunaPlugin* instance = nullptr;
    ZunaGUI* editor = nullptr;
    bool initialised = false;
};

} // namespace organrig
