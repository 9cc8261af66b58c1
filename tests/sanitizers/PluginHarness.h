#pragma once
// The shipped libraries as hosts drive them, for the drivers the sanitizer builds run: each
// library loaded with dlopen from the build, a VST 3 one through the project's own ABI
// layer and zuna-host's host objects, a VST 2 one through its entry; an audio thread that
// plays notes and automation while the test's own thread (the host's UI thread) restores
// states, changes programs, writes parameters, runs the plug-in's timers and opens and
// closes its editor in an X11 window.

#include "platform/vst2/abi.h"
#include "platform/vst3/plugview.h"
#include "tools/zuna-host/HostObjects.h"
#include "tools/zuna-host/PluginSession.h"
#include "tools/zuna-host/Vst3Module.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pluginharness {

// One of the four shipped libraries.
struct Library {
    const char* name; // for test names: "Zuna_vst3", ...
    const char* path; // the shared object
    bool vst3;
    bool effect; // the effect edition: audio in instead of notes
};

// The four libraries of this build.
const std::vector<Library>& libraries();
// The data folder holding this build's factory presets (Veskara/Zuna/Presets below it);
// empty when the build made none.
const char* factoryDataFolder();

// A timer and file-descriptor run loop whose timers fire by the wall clock when the host's
// UI thread pumps it, as a Linux host's event loop does.
class PumpedRunLoop : public zunahost::RunLoop {
public:
    Steinberg::tresult registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                            Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    // Polls the handlers' descriptors and fires due timers for about milliseconds.
    void pump(int milliseconds);

private:
    struct Entry {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    std::vector<Entry> m_handlers;
};

// An X11 top-level window to embed an editor in; needs DISPLAY.
class HostWindow {
public:
    HostWindow(int width, int height);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    bool valid() const { return m_window != 0; }
    unsigned long id() const { return m_window; }
    void* display() const { return m_display; }
    // Takes the window's pending events.
    void drain();

private:
    void* m_display = nullptr;
    unsigned long m_window = 0;
};

// Either format behind one face: the host's calls on its UI thread, and one block on the
// audio thread. Made by open(); null with why set when the library cannot be driven.
class PluginHost {
public:
    virtual ~PluginHost() = default;

    // Audio thread: one block of frames with notes (none for the effect edition, which
    // gets a sine at its input) and, every few blocks, automation of a host parameter.
    // False when the output held anything but finite numbers.
    virtual bool processBlock(int64_t block) = 0;

    // UI thread.
    virtual int parameterCount() = 0;
    virtual void setParameter(int index, double value) = 0;
    virtual double parameter(int index) = 0;
    virtual std::vector<char> saveState() = 0;
    virtual bool restoreState(const std::vector<char>& state) = 0;
    // The processor's own state again with its editor on the named page (a full-screen one
    // shows its background blurred on a worker thread); false where the format has no way.
    virtual bool showPage(const char* page) = 0;
    virtual int programCount() = 0;
    virtual void changeProgram(int program) = 0;
    // Runs the host's idle: the plug-in's timers and, for VST 2, its idle calls.
    virtual void idle(int milliseconds) = 0;
    // The editor in window (attached) or closed (null).
    virtual bool openEditor(HostWindow& window) = 0;
    virtual void closeEditor() = 0;
    virtual bool editorSize(int& width, int& height) = 0;

    static std::unique_ptr<PluginHost> open(const Library& library, std::string& why);

    // Frames of output that were not silent, counted by processBlock.
    std::atomic<int64_t> soundingFrames{0};

protected:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 256;
    static constexpr int kNoteEvery = 8; // blocks between note changes
};

// Runs processBlock on a thread of its own, block after block, until stopped.
class AudioThread {
public:
    explicit AudioThread(PluginHost& host);
    ~AudioThread() { stop(); }
    void stop();
    int64_t blocks() const { return m_blocks.load(); }
    bool finite() const { return m_finite.load(); }
    // Waits until at least n more blocks were processed.
    void waitBlocks(int64_t n) const;

private:
    PluginHost& m_host;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_finite{true};
    std::atomic<int64_t> m_blocks{0};
    std::thread m_thread;
};

} // namespace pluginharness
