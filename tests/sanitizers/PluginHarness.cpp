/*
 * Loads one plug-in through either the VST 3 or the VST 2 interface and plays host to it, so that
 * both forms can be driven through the same PluginHost calls. PluginHost::open first moves the
 * process into its own folders, then returns a started host, or null with the reason. From then on
 * two threads share the host: AudioThread calls processBlock in a loop, while the caller's thread
 * changes parameters, states and programs and gives the editor time through idle. VST 3 parameter
 * edits cross between them through a one-slot mailbox; VST 2 calls go straight to the effect. An
 * editor needs a HostWindow, which must outlive it.
 */
#include "sanitizers/PluginHarness.h"

#include "platform/vst3/unitinfo.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>


namespace pluginharness {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------
// Run loop and window

tresult PumpedRunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    const tresult result = RunLoop::registerEventHandler(handler, fd);
    // Only what the base class accepted is polled, so m_handlers holds no handler that the base
    // refused.
    if (result == kResultOk)
        m_handlers.push_back({handler, fd});
    return result;
}

tresult PumpedRunLoop::unregisterEventHandler(Linux::IEventHandler* handler)
{
    // Drops every entry of the handler, whatever its descriptor, so the next round of pump no
    // longer polls for it.
    m_handlers.erase(std::remove_if(m_handlers.begin(), m_handlers.end(),
                                    [handler](const Entry& e) { return e.handler == handler; }),
                     m_handlers.end());
    return RunLoop::unregisterEventHandler(handler);
}

// Runs on the thread that owns the editor. The body comes before the test, so even pump(0) does
// one round of descriptors and timers.
void PumpedRunLoop::pump(int milliseconds)
{
    // The origin is shared by all run loops of the process and set by the first pump, so the time
    // handed to advanceTo keeps rising from one call, or one loop, to the next.
    static const auto origin = Clock::now();
    auto now = [] { return std::chrono::duration<double, std::milli>(Clock::now() - origin).count(); };
    const double until = now() + milliseconds;
    do {
        // Built anew each round, because handlers may register or unregister between rounds. poll
        // only reads this list, so changes to m_handlers during dispatch cannot upset it.
        std::vector<pollfd> fds;
        for (const Entry& h : m_handlers)
            fds.push_back({h.fd, POLLIN, 0});
        // Both branches wait about 2 ms at most, which keeps timers running when no descriptor has
        // data.
        if (fds.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        else
            poll(fds.data(), fds.size(), 2);
        // revents starts at 0, so a timed-out poll dispatches nothing.
        for (const pollfd& fd : fds) {
            if (!(fd.revents & POLLIN))
                continue;
            // A handler may unregister itself while it runs.
            const std::vector<Entry> handlers = m_handlers;
            // Walks the copy, since an erase in m_handlers would invalidate the iteration.
            // Handlers are matched by descriptor, so two on the same one are both called. The copy
            // is taken per ready descriptor, so a removal made for one is seen by the next.
            for (const Entry& h : handlers)
                if (h.fd == fd.fd)
                    h.handler->onFDIsSet(h.fd);
        }
        advanceTo(now());
    } while (now() < until);
}

HostWindow::HostWindow(int width, int height)
{
    // Without a display the constructor leaves early and m_display is not set here; the destructor
    // and drain both test it for null.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    m_display = display;
    const int screen = DefaultScreen(display);
    // StructureNotifyMask has to be selected before the window is mapped, or the MapNotify awaited
    // below would not be delivered and the constructor would block. Sizes are raised to 1 because
    // X rejects a window of zero width or height.
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.event_mask = StructureNotifyMask;
    m_window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(std::max(width, 1)),
                             static_cast<unsigned>(std::max(height, 1)), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask, &attributes);
    XMapWindow(display, m_window);
    // Waits until the server has mapped the window, so that an editor is embedded in a window that
    // is already on the screen. Other structure events are dropped on the way.
    for (XEvent e{};;) {
        XWindowEvent(display, m_window, StructureNotifyMask, &e);
        if (e.type == MapNotify)
            break;
    }
}

HostWindow::~HostWindow()
{
    auto* display = static_cast<Display*>(m_display);
    if (!display)
        return;
    // The window goes first, since destroying it needs the open connection.
    if (m_window)
        XDestroyWindow(display, m_window);
    XCloseDisplay(display);
}

void HostWindow::drain()
{
    auto* display = static_cast<Display*>(m_display);
    // XPending keeps XNextEvent from blocking: the loop ends as soon as no event is waiting. It
    // also flushes requests still in the output buffer.
    while (display && XPending(display)) {
        XEvent e{};
        XNextEvent(display, &e);
    }
}

namespace {

// The process's home, data, settings and temporary folders point into a folder of its own,
// removed at exit (the plug-ins keep their MIDI assignments and settings there), and its
// data folders at the build's factory presets, so that programs can change.
void sandboxProcess()
{
    // The static initialiser runs the lambda once per process, however many hosts are opened.
    static const bool done = [] {
        // Static because mkdtemp writes the final name into it and the exit handler, which
        // captures nothing, still reads it at the end.
        static char base[] = "/tmp/zuna-sanitizers-XXXXXX";
        if (*factoryDataFolder())
            setenv("XDG_DATA_DIRS", factoryDataFolder(), 1);
        if (!mkdtemp(base))
            return false;
        // With these unset, the XDG rules fall back to folders below HOME for data, settings and
        // cache, so they follow the new HOME; inherited values would still point into the user's
        // folders.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            unsetenv(name);
        setenv("HOME", base, 1);
        // The error_code overload keeps a failed removal from throwing, which inside an exit
        // handler would terminate the program.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(base, ignored);
        });
        return true;
    }();
    (void)done;
}

// The audio the effect edition gets at its input, and the notes the instrument plays.
void fillInput(std::vector<float>& channel, int64_t block, int frames)
{
    channel.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // Time comes from the absolute frame number, so the 220 Hz sine runs on without a jump
        // between blocks of equal size. With 480 frames, block 1 starts at 480 / 48000 = 0.01 s.
        const double t = static_cast<double>(block * frames + i) / 48000.0;
        channel[static_cast<size_t>(i)] = static_cast<float>(0.25 * std::sin(2.0 * 3.14159265358979 * 220.0 * t));
    }
}

// Counts a frame once if either channel exceeds 1e-5, which is -100 dB relative to full scale. A
// NaN fails both comparisons and is not counted, an infinity is. finite is only ever cleared here,
// so the caller must set it to true first.
int64_t countSounding(float* const* channels, int frames, bool& finite)
{
    int64_t sounding = 0;
    for (int i = 0; i < frames; ++i) {
        const float l = channels[0][i];
        const float r = channels[1][i];
        if (!std::isfinite(l) || !std::isfinite(r))
            finite = false;
        if (std::fabs(l) > 1e-5f || std::fabs(r) > 1e-5f)
            ++sounding;
    }
    return sounding;
}

// A host parameter write made on the UI thread, picked up by the audio thread with its next
// block as hosts pass such an edit on to the processor: the parameter in the high word, the
// value's bits in the low one; ~0 when none waits.
class Mailbox {
public:
    // There is one slot: a second post before the next take replaces the first. Parameter and
    // value share one atomic word, so the reader cannot see the id of one write with the value of
    // another. Id 5 with value 1.0f becomes 0x000000053F800000.
    void post(uint32_t id, float value)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        m_word.store((static_cast<uint64_t>(id) << 32) | bits, std::memory_order_release);
    }
    bool take(uint32_t& id, float& value)
    {
        // Reading and emptying are one step, so a write is taken once, and a post that arrives at
        // the same moment is either returned now or left for the next take.
        const uint64_t word = m_word.exchange(kEmpty, std::memory_order_acq_rel);
        if (word == kEmpty)
            return false;
        id = static_cast<uint32_t>(word >> 32);
        const auto bits = static_cast<uint32_t>(word);
        std::memcpy(&value, &bits, 4);
        return true;
    }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);
    std::atomic<uint64_t> m_word{kEmpty};
};

// ---------------------------------------------------------------------------------------
// VST 3

// A processor state (host values, then length-prefixed blocks: instance, MIDI, editor, data;
// little-endian lengths) with its editor block replaced by one naming page (a version-9
// data stream: the name as UTF-16, then no page states). Empty when the state is not one.
std::vector<char> withEditorPage(const std::vector<char>& state, const char* page)
{
    // Does no range check of its own; callers make sure that at + 4 lies within the state.
    auto le32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(state[at + static_cast<size_t>(i)]);
        return v;
    };
    auto put32 = [](std::vector<char>& out, uint32_t v, bool big) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (big ? 24 - 8 * i : 8 * i)));
    };
    // Skips the count and its 4-byte host values: with 10 values the first block's length is at 4
    // + 40 = 44. A state shorter than 4 bytes gives 4, which fails the check below.
    size_t at = 4 + 4 * static_cast<size_t>(state.size() >= 4 ? le32(0) : 0);
    // Steps over the instance and MIDI blocks, leaving at on the length of the editor block. If a
    // length runs past the end, the loop stops early and the next test rejects the state.
    for (int block = 0; block < 2 && at + 4 <= state.size(); ++block)
        at += 4 + le32(at);
    if (at + 4 > state.size() || at + 4 + le32(at) > state.size())
        return {};
    std::vector<char> editor;
    // Numbers inside the editor block are big-endian, unlike the lengths around it, and the name's
    // length counts bytes. The page "Main" gives 4 + 8 + 4 = 16 bytes: length, four UTF-16 units,
    // and the zero count of page states.
    put32(editor, static_cast<uint32_t>(2 * std::strlen(page)), true);
    for (const char* c = page; *c; ++c) {
        // Each character becomes a UTF-16 unit with a zero high byte, so the page name has to be
        // plain ASCII.
        editor.push_back(0);
        editor.push_back(*c);
    }
    put32(editor, 0, true);
    std::vector<char> out(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(at));
    put32(out, static_cast<uint32_t>(editor.size()), false);
    out.insert(out.end(), editor.begin(), editor.end());
    // at still refers to the old state, so le32(at) is the old block's length and the copy resumes
    // right behind it.
    out.insert(out.end(), state.begin() + static_cast<std::ptrdiff_t>(at + 4 + le32(at)), state.end());
    return out;
}

// The frame given to the plug-in's view. A view on Linux asks its frame for IRunLoop to register
// descriptors and timers, so that query is passed on to the run loop. The run loop pointer holds
// no reference: the host must drop the frame before the loop.
class Frame : public IPlugFrame {
    ZUNAHOST_REFCOUNT
public:
    explicit Frame(zunahost::RunLoop* runLoop) : m_runLoop(runLoop) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (answerInterface<IPlugFrame>(this, iid, obj) || answerInterface<FUnknown, IPlugFrame>(this, iid, obj))
            return kResultOk;
        if (sameUid(iid, Linux::IRunLoop::iid.data()))
            return m_runLoop->queryInterface(iid, obj);
        *obj = nullptr;
        return kNoInterface;
    }
    tresult resizeView(IPlugView* view, ViewRect* rect) override
    {
        // Grants the requested size by telling the view at once; the X window around it keeps its
        // own size.
        return view && rect ? view->onSize(rect) : kInvalidArgument;
    }

private:
    virtual ~Frame() = default;
    zunahost::RunLoop* m_runLoop;
};

// The VST 3 host. Indices in the PluginHost calls refer to m_visible, not to the controller's own
// parameter numbering. processBlock belongs to the audio thread; controller, view and run loop
// belong to the caller's thread.
class Vst3Host : public PluginHost {
public:
    bool start(const Library& library, std::string& why)
    {
        m_effect = library.effect;
        if (!m_module.open(library.path)) {
            why = m_module.error();
            return false;
        }
        m_runLoop = IPtr<PumpedRunLoop>::adopt(new PumpedRunLoop());
        if (!m_session.start(m_module.factory(), kRate, kBlock, m_runLoop.get())) {
            why = m_session.error();
            return false;
        }
        IEditController* controller = m_session.controller();
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            if (controller->getParameterInfo(i, info) != kResultOk)
                continue;
            // The program parameter is kept out of m_visible, so the automation in processBlock
            // does not switch programs. stepCount is one less than the number of values: 127 steps
            // mean 128 programs.
            if (info.flags & ParameterInfo::kIsProgramChange) {
                m_programId = info.id;
                m_programs = info.stepCount + 1;
            } else if (!(info.flags & ParameterInfo::kIsHidden)) {
                m_visible.push_back(info.id);
            }
        }
        m_events = IPtr<zunahost::EventList>::adopt(new zunahost::EventList());
        m_changes = IPtr<zunahost::ParameterChanges>::adopt(new zunahost::ParameterChanges());
        for (auto& c : m_out)
            c.assign(kBlock, 0.0f);
        return true;
    }

    // The order matters: the view uses the frame and the run loop, the session uses the run loop,
    // and all plug-in code lives in the module, which therefore closes last. This also runs after
    // a start that failed halfway.
    ~Vst3Host() override
    {
        closeEditor();
        m_session.stop();
        m_runLoop = nullptr;
        m_module.close();
    }

    bool processBlock(int64_t block) override
    {
        m_events->events.clear();
        m_changes->clear();
        // Every kNoteEvery blocks the previous key is released and the next one played. Keys climb
        // from 48 to 71 and start over: the 26th note, with index 25, is 48 + 25 % 24 = 49.
        if (!m_effect && block % kNoteEvery == 0) {
            const auto key = static_cast<int16>(48 + (block / kNoteEvery) % 24);
            m_events->events.push_back(zunahost::noteEvent(false, 0, 0, m_lastKey, 0.0f));
            m_events->events.push_back(zunahost::noteEvent(true, 17, 0, key, 0.8f));
            m_lastKey = key;
        }
        // Every third block automates one visible parameter, in turn, with a value from 0 to 1.
        // With four of them, block 6 writes index 2 with 6 / 10 = 0.6; the offset also moves with
        // the block number, staying below kBlock.
        if (!m_visible.empty() && block % 3 == 0) {
            const ParamID id = m_visible[static_cast<size_t>(block / 3) % m_visible.size()];
            m_changes->add(id, static_cast<int32>(block % kBlock), static_cast<double>(block % 11) / 10.0);
        }
        uint32_t id = 0;
        float value = 0.0f;
        // UI edits apply from the first frame of the block.
        while (m_mailbox.take(id, value))
            m_changes->add(id, 0, value);
        std::vector<float> in[2];
        fillInput(in[0], block, kBlock);
        in[1] = in[0];
        float* inPtr[2] = {in[0].data(), in[1].data()};
        // Cleared so that a processor that writes nothing counts as silent and not as repeating
        // its last block.
        for (auto& c : m_out)
            std::fill(c.begin(), c.end(), 0.0f);
        float* outPtr[2] = {m_out[0].data(), m_out[1].data()};
        AudioBusBuffers inputs{};
        inputs.numChannels = 2;
        inputs.channelBuffers32 = inPtr;
        AudioBusBuffers outputs{};
        outputs.numChannels = 2;
        outputs.channelBuffers32 = outPtr;
        ProcessContext context{};
        context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
        context.sampleRate = kRate;
        context.tempo = 120.0;
        context.projectTimeSamples = block * kBlock;
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kBlock;
        // An instrument without an audio input gets no input bus at all, so the sine reaches only
        // plug-ins that declare one.
        data.numInputs = m_session.component()->getBusCount(kAudio, kInput) > 0 ? 1 : 0;
        data.inputs = data.numInputs ? &inputs : nullptr;
        data.numOutputs = 1;
        data.outputs = &outputs;
        data.inputParameterChanges = m_changes.get();
        data.inputEvents = m_events.get();
        data.processContext = &context;
        // A refused block and a non-finite sample both come back as false; the audio thread does
        // not tell them apart.
        if (m_session.processor()->process(data) != kResultOk)
            return false;
        bool finite = true;
        soundingFrames += countSounding(outPtr, kBlock, finite);
        return finite;
    }

    int parameterCount() override { return static_cast<int>(m_visible.size()); }
    void setParameter(int index, double value) override
    {
        const ParamID id = m_visible[static_cast<size_t>(index)];
        // As a host's own control does: the controller at once, the processor with its
        // next block.
        m_session.controller()->setParamNormalized(id, value);
        // Two edits within one block both reach the controller, but the processor sees only the
        // later one.
        m_mailbox.post(id, static_cast<float>(value));
    }
    double parameter(int index) override
    {
        return m_session.controller()->getParamNormalized(m_visible[static_cast<size_t>(index)]);
    }
    std::vector<char> saveState() override
    {
        std::vector<char> state;
        m_session.saveState(state);
        return state;
    }
    bool restoreState(const std::vector<char>& state) override { return m_session.loadState(state); }
    // Changes the page without touching the editor's widgets: takes the processor's state, swaps
    // the editor block and sets the result. False when a step fails or the state does not have the
    // expected layout.
    bool showPage(const char* page) override
    {
        auto out = IPtr<zunahost::MemoryStream>::adopt(new zunahost::MemoryStream());
        if (m_session.component()->getState(out.get()) != kResultOk)
            return false;
        std::vector<char> state = withEditorPage(out->data, page);
        if (state.empty())
            return false;
        auto in = IPtr<zunahost::MemoryStream>::adopt(new zunahost::MemoryStream(std::move(state)));
        return m_session.component()->setState(in.get()) == kResultOk;
    }
    int programCount() override { return m_programId == kNoProgram ? 0 : m_programs; }
    void changeProgram(int program) override
    {
        if (m_programId == kNoProgram || m_programs < 2)
            return;
        // Maps the program to the normalised range, wrapping numbers past the end: with 128
        // programs, 130 becomes 2 and then 2 / 127. The guard above for fewer than two programs
        // avoids a division by zero.
        const double value = static_cast<double>(program % m_programs) / (m_programs - 1);
        m_session.controller()->setParamNormalized(m_programId, value);
        m_mailbox.post(m_programId, static_cast<float>(value));
    }
    void idle(int milliseconds) override { m_runLoop->pump(milliseconds); }

    bool editorSize(int& width, int& height) override
    {
        // A view made only for the question: it is not attached, and is released on return.
        IPtr<IPlugView> view = IPtr<IPlugView>::adopt(m_session.controller()->createView(ViewType::kEditor));
        ViewRect rect{};
        if (!view || view->getSize(&rect) != kResultOk)
            return false;
        width = rect.right - rect.left;
        height = rect.bottom - rect.top;
        return true;
    }
    bool openEditor(HostWindow& window) override
    {
        closeEditor();
        m_view = IPtr<IPlugView>::adopt(m_session.controller()->createView(ViewType::kEditor));
        if (!m_view || m_view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue)
            return false;
        m_frame = IPtr<Frame>::adopt(new Frame(m_runLoop.get()));
        // The frame has to be set before attached, because the view looks for the run loop through
        // it while it builds its window.
        m_view->setFrame(m_frame.get());
        return m_view->attached(reinterpret_cast<void*>(window.id()), kPlatformTypeX11EmbedWindowID) == kResultOk;
    }
    void closeEditor() override
    {
        if (!m_view)
            return;
        // removed comes while the frame is still set, so the view can still reach the run loop to
        // unregister. The view is released before the frame it was given. With no view open, the
        // call does nothing.
        m_view->removed();
        m_view->setFrame(nullptr);
        m_view = nullptr;
        m_frame = nullptr;
    }

private:
    static constexpr ParamID kNoProgram = ~ParamID(0);
    zunahost::Vst3Module m_module;
    IPtr<PumpedRunLoop> m_runLoop;
    zunahost::PluginSession m_session;
    IPtr<zunahost::EventList> m_events;
    IPtr<zunahost::ParameterChanges> m_changes;
    IPtr<IPlugView> m_view;
    IPtr<Frame> m_frame;
    std::vector<float> m_out[2];
    std::vector<ParamID> m_visible;
    ParamID m_programId = kNoProgram;
    int m_programs = 0;
    int16 m_lastKey = 60;
    bool m_effect = false;
    Mailbox m_mailbox;
};

// ---------------------------------------------------------------------------------------
// VST 2

intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float)
{
    // Can be called from within VSTPluginMain, before an effect exists, so the effect argument is
    // not used. 2400 announces VST 2.4; opcodes not listed get 0, the usual answer for
    // unsupported.
    switch (opcode) {
    case vst2::audioMasterVersion: return 2400;
    case vst2::audioMasterGetVendorString:
    case vst2::audioMasterGetProductString:
        if (ptr)
            std::strcpy(static_cast<char*>(ptr), "Sanitizer Host");
        return ptr ? 1 : 0;
    default: return 0;
    }
}

class Vst2Host : public PluginHost {
public:
    bool start(const Library& library, std::string& why)
    {
        m_effectEdition = library.effect;
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a run; RTLD_LOCAL
        // keeps the plug-in's symbols from serving libraries loaded later.
        m_handle = dlopen(library.path, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            const char* error = dlerror();
            why = error ? error : "dlopen failed";
            return false;
        }
        using Entry = AEffect* (*)(audioMasterCallback);
        auto entry = reinterpret_cast<Entry>(dlsym(m_handle, "VSTPluginMain"));
        m_effect = entry ? entry(&hostCallback) : nullptr;
        if (!m_effect || m_effect->magic != vst2::kEffectMagic) {
            why = "VSTPluginMain made no effect";
            return false;
        }
        // Rate and block size are set while the effect is still switched off; effMainsChanged with
        // 1 then turns it on, and only after that does processing start. The destructor undoes
        // these steps in reverse.
        call(vst2::effOpen);
        call(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
        call(vst2::effSetBlockSize, 0, kBlock);
        call(vst2::effMainsChanged, 0, 1);
        call(vst2::effStartProcess);
        for (auto& c : m_out)
            c.assign(kBlock, 0.0f);
        return true;
    }

    ~Vst2Host() override
    {
        if (m_effect) {
            closeEditor();
            call(vst2::effStopProcess);
            call(vst2::effMainsChanged, 0, 0);
            call(vst2::effClose);
        }
        // An effect frees itself on effClose, so the pointer is dropped before the library that
        // holds its code is unloaded.
        m_effect = nullptr;
        if (m_handle)
            dlclose(m_handle);
    }

    bool processBlock(int64_t block) override
    {
        // Declared outside the branch because an effect may keep the event pointers until
        // processReplacing; they must live through that call.
        VstEvents list{};
        VstMidiEvent notes[2]{};
        if (!m_effectEdition && block % kNoteEvery == 0) {
            const auto key = static_cast<char>(48 + (block / kNoteEvery) % 24);
            notes[0] = {
                vst2::kVstMidiType, sizeof(VstMidiEvent), 0, 0, 0, 0, {char(0x80), m_lastKey, 0, 0}, 0, 0, 0, 0};
            // Status 0x90 starts the key 17 frames into the block, after the 0x80 above has
            // released the last one at frame 0.
            notes[1] = {vst2::kVstMidiType, sizeof(VstMidiEvent), 17, 0, 0, 0, {char(0x90), key, 100, 0}, 0, 0, 0, 0};
            m_lastKey = key;
            list.numEvents = 2;
            list.events[0] = reinterpret_cast<VstEvent*>(&notes[0]);
            list.events[1] = reinterpret_cast<VstEvent*>(&notes[1]);
            call(vst2::effProcessEvents, 0, 0, &list);
        }
        // Automation as a VST 2 host sends it: setParameter on the audio thread.
        if (m_effect->numParams > 0 && block % 3 == 0)
            m_effect->setParameter(m_effect, static_cast<int32_t>((block / 3) % m_effect->numParams),
                                   static_cast<float>(block % 11) / 10.0f);
        std::vector<float> in[2];
        fillInput(in[0], block, kBlock);
        in[1] = in[0];
        float* ins[2] = {in[0].data(), in[1].data()};
        for (auto& c : m_out)
            std::fill(c.begin(), c.end(), 0.0f);
        float* outs[2] = {m_out[0].data(), m_out[1].data()};
        // processReplacing reports no result, so here only the samples decide whether the block
        // passed.
        m_effect->processReplacing(m_effect, ins, outs, kBlock);
        bool finite = true;
        soundingFrames += countSounding(outs, kBlock, finite);
        return finite;
    }

    int parameterCount() override { return m_effect->numParams; }
    void setParameter(int index, double value) override
    {
        m_effect->setParameter(m_effect, index, static_cast<float>(value));
    }
    double parameter(int index) override { return m_effect->getParameter(m_effect, index); }
    std::vector<char> saveState() override
    {
        void* data = nullptr;
        // Index 0 asks for the whole bank, not a single program. The memory stays the plug-in's,
        // hence the copy made below.
        const intptr_t size = call(vst2::effGetChunk, 0, 0, &data);
        if (size <= 0 || !data)
            return {};
        const auto* bytes = static_cast<const char*>(data);
        return std::vector<char>(bytes, bytes + size);
    }
    bool restoreState(const std::vector<char>& state) override
    {
        // The dispatcher takes a writable pointer, so the caller's state is handed over as a copy.
        std::vector<char> copy = state;
        return call(vst2::effSetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()) != 0;
    }
    int programCount() override { return m_effect->numPrograms; }
    bool showPage(const char*) override { return false; }
    void changeProgram(int program) override
    {
        if (m_effect->numPrograms > 0)
            call(vst2::effSetProgram, 0, program % m_effect->numPrograms);
    }
    // The VST 2 host has no run loop: the editor gets its time from these calls, about every 5 ms
    // and at least once even for 0 ms.
    void idle(int milliseconds) override
    {
        const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
        do {
            if (m_editorOpen)
                call(vst2::effEditIdle);
            call(vst2::effIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (Clock::now() < until);
    }
    bool editorSize(int& width, int& height) override
    {
        // The plug-in points this at a rectangle of its own, so it is only read and not freed.
        ERect* rect = nullptr;
        if (!call(vst2::effEditGetRect, 0, 0, &rect) || !rect)
            return false;
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
        return true;
    }
    bool openEditor(HostWindow& window) override
    {
        closeEditor();
        // As Linux hosts call it: the window, and the display in the value.
        m_editorOpen = call(vst2::effEditOpen, 0, reinterpret_cast<intptr_t>(window.display()),
                            reinterpret_cast<void*>(window.id()))
                       != 0;
        return m_editorOpen;
    }
    void closeEditor() override
    {
        if (!m_editorOpen)
            return;
        call(vst2::effEditClose);
        m_editorOpen = false;
    }

private:
    intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        // Needs a live effect; the destructor tests m_effect before it comes here.
        return m_effect->dispatcher(m_effect, opcode, index, value, ptr, opt);
    }

    void* m_handle = nullptr;
    AEffect* m_effect = nullptr;
    std::vector<float> m_out[2];
    // The first note event releases key 60 although nothing has played it yet.
    char m_lastKey = 60;
    bool m_effectEdition = false;
    bool m_editorOpen = false;
};

} // namespace

std::unique_ptr<PluginHost> PluginHost::open(const Library& library, std::string& why)
{
    // Has to come before the library is loaded, so that the plug-in finds the changed folders from
    // its first look at the environment.
    sandboxProcess();
    if (library.vst3) {
        auto host = std::make_unique<Vst3Host>();
        // On failure the half-started host is destroyed here, which closes whatever it had opened;
        // why already holds the reason.
        if (!host->start(library, why))
            return nullptr;
        return host;
    }
    auto host = std::make_unique<Vst2Host>();
    if (!host->start(library, why))
        return nullptr;
    return host;
}

// ---------------------------------------------------------------------------------------
// Audio thread

AudioThread::AudioThread(PluginHost& host) : m_host(host)
{
    // Started in the constructor body, when all members are initialised. A failed block clears
    // m_finite for good but does not end the loop, so the run goes on and the failure stays
    // readable afterwards.
    m_thread = std::thread([this] {
        for (int64_t block = 0; m_running.load(std::memory_order_acquire); ++block) {
            if (!m_host.processBlock(block))
                m_finite.store(false);
            // Published after the block is done, so the count covers finished blocks only.
            m_blocks.store(block + 1, std::memory_order_release);
        }
    });
}

void AudioThread::stop()
{
    // The exchange lets only the first call join; later ones return at once. The block under way
    // is still finished, so once the joining call returns the host is no longer in use by this
    // thread.
    if (!m_running.exchange(false))
        return;
    m_thread.join();
}

void AudioThread::waitBlocks(int64_t n) const
{
    // Waits for n more finished blocks: with 10 done and n = 3 it returns at 13. A block already
    // under way counts as the first, so at least 2 are needed for one that began after the call.
    // The thread must be running, or the count stands still.
    const int64_t target = m_blocks.load() + n;
    while (m_blocks.load() < target)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace pluginharness
