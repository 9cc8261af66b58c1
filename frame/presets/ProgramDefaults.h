#pragma once
// The preset controller's answers to the host's program list (InterfaceId::ProgramList) and
// program changes (InterfaceId::ProgramChange), and its loading of the default preset, all
// worked out on its preset browser. The controller derives from the three defaults; they
// share one getter.

#include "frame/presets/ProgramInterfaces.h"

#include <atomic>
#include <cstdint>

class QString;

namespace veskPresetBrowser {

class PresetBrowserBase;

class IPresetBrowserGetter {
public:
    virtual ~IPresetBrowserGetter() = default;
    virtual PresetBrowserBase* presetBrowser() = 0;
};

class ProgramChangeDefaultImpl : public veskPlugin::IProgramChangeInterface,
                                 public virtual IPresetBrowserGetter {
public:
    // On the application's main thread the browser loads the preset directly and its answer
    // is the answer. From any other thread the index is kept for the main thread, which loads
    // it at its next deliverPendingProgramChange; the call never waits and answers true (a
    // later change from another thread replaces one still waiting).
    bool changeProgram(int32_t index) override;
    int32_t currentProgram() override;
    // Loads the program change that arrived from another thread, if any. Main thread (the
    // instance's tick). True when one was waiting.
    bool deliverPendingProgramChange();

private:
    static constexpr int64_t kNothingPending = INT64_MIN;
    std::atomic<int64_t> m_pendingProgram{kNothingPending};
};

class ProgramListDefaultImpl : public veskPlugin::IProgramListInterface,
                               public virtual IPresetBrowserGetter {
public:
    int32_t programCount() override;
    bool programName(int32_t index, char* text, uint32_t* length) override;
    bool programPath(int32_t index, char* text, uint32_t* length) override;
};

class LoadDefaultPresetImpl : public virtual IPresetBrowserGetter {
public:
    // Loads the preset named "Default" (any case), else the first one; nothing without
    // presets. Runs on the calling thread.
    virtual void loadDefaultPreset();
};

// The copy shared by programName and programPath (see IProgramListInterface).
bool copyProgramText(const QString& text, char* buffer, uint32_t* length);

} // namespace veskPresetBrowser
