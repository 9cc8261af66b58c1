/*
 * Opens a plug-in's editor in an X11 window, plays a scripted user on it and prints what came of
 * it. parseEditorOptions turns the command line into settings and an ordered list of steps, and
 * runEditor plays them on either a VST 3 or a VST 2 plug-in. The calling thread pumps the editor,
 * a user thread sends input over its own X connection, and an audio thread processes blocks in
 * real time. Steps that need the host pass through HostQueue to the calling thread, which queues
 * them for the audio thread. Audio stops before the edits and parameter values are printed, and
 * the editor closes before the session stops.
 */
#include "tools/zuna-host/EditorHost.h"

#include "tools/zuna-host/HostObjects.h"
#include "tools/zuna-host/PluginSession.h"
#include "tools/zuna-host/Vst2Session.h"
#include "tools/zuna-host/Vst3Module.h"
#include "tools/zuna-host/WavFile.h"
#include "tools/zuna-host/XImagePng.h"

#include "platform/vst3/plugview.h"
#include "platform/vst3/refcount.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cctype>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zunahost {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------------------------------
// Options

bool parseInts(const char* text, int* out, int count)
{
    // Reads exactly count comma-separated integers: "10,20" fills two, while "10,20," and "10"
    // both fail for a count of two. Numbers read before a failure are already in out, so callers
    // use out only after a true result.
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        // The range is halved so that the difference of two accepted values still fits an int.
        // Text too large for a long comes back from strtol as its largest or smallest value and is
        // refused here too.
        if (end == p || v < INT_MIN / 2 || v > INT_MAX / 2)
            return false;
        out[i] = static_cast<int>(v);
        p = end;
        if (i + 1 < count) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    return *p == '\0';
}

bool parseAssignment(const char* text, uint32_t& id, double& value)
{
    // "64=0.5" gives id 64 and value 0.5. The '=' must follow the number directly, and nothing may
    // follow the value. The id is stored only on success, but value may already have been
    // overwritten when the result is false.
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (end == text || *end != '=' || n > 0xFFFFFFFFul)
        return false;
    const char* v = end + 1;
    value = std::strtod(v, &end);
    if (end == v || *end)
        return false;
    id = static_cast<uint32_t>(n);
    return true;
}

// The pages --page opens: the editor's page buttons by the names they show, then the page
// actions they trigger, which the editor state names.
struct PageName {
    const char* button; // null: a page without a button of its own
    const char* action;
};
// The action strings go into the editor state as they stand, so their spelling and case matter
// there, although a user may type them in any case.
constexpr PageName kPages[] = {
    {"ORGAN", "FirstPage"},     {"CABINET", "SecondPage"},           {"SETUP", "SetupPage"},
    {nullptr, "TweakPage"},     {nullptr, "ShowMissingContentPage"}, {nullptr, "ShowDefaultPage"},
    {nullptr, "_defaultpage_"}, // the editor's name for its edition's first page
};

bool sameLetters(const std::string& a, const char* b)
{
    // The length check comes first, so the loop can index both strings by the same i. The casts to
    // unsigned char are needed because tolower is undefined for negative values other than EOF.
    if (a.size() != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The action of a page named by its button or its action (either in any case); empty for none.
std::string pageAction(const std::string& name)
{
    // Both "setup" and "setuppage" give "SetupPage": the result is the table's own spelling, not
    // what the user typed. The empty result doubles as the error mark in parseEditorOptions.
    for (const PageName& page : kPages)
        if ((page.button && sameLetters(name, page.button)) || sameLetters(name, page.action))
            return page.action;
    return {};
}

std::string pageList()
{
    // Builds the text for the error message, in table order: "ORGAN (FirstPage), CABINET
    // (SecondPage), SETUP (SetupPage); without a button: TweakPage, ...". A separator is added
    // only once a list already has an entry.
    std::string buttons, others;
    for (const PageName& page : kPages) {
        if (page.button)
            buttons += std::string(buttons.empty() ? "" : ", ") + page.button + " (" + page.action + ")";
        else
            others += std::string(others.empty() ? "" : ", ") + page.action;
    }
    return buttons + "; without a button: " + others;
}

// Where a pointer step lies outside a window of that size: the step's text, else empty.
std::string offWindow(const EditorStep& step, int width, int height)
{
    // Pixels run from 0 to width - 1 and 0 to height - 1, so a click at 640,10 in a window 640
    // wide is outside.
    const auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < width && y < height; };
    char text[96] = {};
    switch (step.kind) {
    case EditorStep::Kind::Move:
    case EditorStep::Kind::Click:
    case EditorStep::Kind::RightClick:
    case EditorStep::Kind::Hold:
        if (!inside(step.x, step.y))
            std::snprintf(text, sizeof text, "the point %d,%d", step.x, step.y);
        break;
    case EditorStep::Kind::Drag:
        if (!inside(step.x, step.y) || !inside(step.x2, step.y2))
            std::snprintf(text, sizeof text, "the drag %d,%d to %d,%d", step.x, step.y, step.x2, step.y2);
        break;
    case EditorStep::Kind::Watch:
        // The extent is compared with the room left of the window, which is positive because the
        // corner was found inside first. At x 600 in a window 640 wide, a region 40 wide fits and
        // one 41 wide does not.
        if (!inside(step.x, step.y) || step.width > width - step.x || step.height > height - step.y)
            std::snprintf(text, sizeof text, "the region %d,%d,%d,%d", step.x, step.y, step.width, step.height);
        break;
    // Keys, text, waits, shots, controllers, parameters and settling carry no point, so their text
    // stays empty and they count as inside.
    default: break;
    }
    return text;
}

} // namespace

// Reads options from argv[first] on and stops at the first mistake, with the reason in error; what
// was read before it stays in options. Steps keep their command-line order, while a repeated
// setting such as --page or --settle takes the last value given.
bool parseEditorOptions(int argc, char** argv, int first, EditorOptions& options, std::string& error)
{
    for (int i = first; i < argc; ++i) {
        const std::string key = argv[i];
        // Moves i on to the option's value, so the loop's own ++i then lands on the next option.
        // Whatever follows is taken as the value, even when it begins with dashes.
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) {
                error = key + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        // A fresh step for each option, so fields that one kind does not set keep their defaults
        // instead of values from an earlier step.
        EditorStep step;
        // The one option without a value has to be handled before value() is called, or it would
        // swallow the option after it.
        if (key == "--print-edits") {
            options.printEdits = true;
            continue;
        }
        if (!value(v))
            return false;
        if (key == "--page") {
            options.page = pageAction(v);
            if (options.page.empty()) {
                error = std::string("no page ") + v + "; the pages: " + pageList();
                return false;
            }
        } else if (key == "--screenshot") {
            options.screenshot = v;
        } else if (key == "--audio") {
            options.audio = v;
        } else if (key == "--settle" || key == "--reopen") {
            int n = 0;
            if (!parseInts(v, &n, 1) || n < 0 || n > 600000) {
                error = key + " takes a count";
                return false;
            }
            (key == "--settle" ? options.settleMilliseconds : options.reopen) = n;
        } else if (key == "--print-param") {
            int n = 0;
            if (!parseInts(v, &n, 1) || n < 0) {
                error = "--print-param takes a parameter id";
                return false;
            }
            options.printParameters.push_back(static_cast<uint32_t>(n));
        } else if (key == "--click" || key == "--right-click" || key == "--move") {
            int xy[2];
            if (!parseInts(v, xy, 2)) {
                error = key + " takes X,Y";
                return false;
            }
            step.kind = key == "--click"  ? EditorStep::Kind::Click
                        : key == "--move" ? EditorStep::Kind::Move
                                          : EditorStep::Kind::RightClick;
            step.x = xy[0];
            step.y = xy[1];
            options.steps.push_back(step);
        } else if (key == "--hold") {
            int xyt[3];
            if (!parseInts(v, xyt, 3) || xyt[2] < 0 || xyt[2] > 600000) {
                error = "--hold takes X,Y,MS";
                return false;
            }
            step.kind = EditorStep::Kind::Hold;
            step.x = xyt[0];
            step.y = xyt[1];
            step.milliseconds = xyt[2];
            options.steps.push_back(step);
        } else if (key == "--drag") {
            int xy[4];
            if (!parseInts(v, xy, 4)) {
                error = "--drag takes X1,Y1,X2,Y2";
                return false;
            }
            step.kind = EditorStep::Kind::Drag;
            step.x = xy[0];
            step.y = xy[1];
            step.x2 = xy[2];
            step.y2 = xy[3];
            options.steps.push_back(step);
        } else if (key == "--key" || key == "--type" || key == "--shot") {
            step.kind = key == "--key"    ? EditorStep::Kind::Key
                        : key == "--type" ? EditorStep::Kind::Type
                                          : EditorStep::Kind::Shot;
            step.text = v;
            options.steps.push_back(step);
        } else if (key == "--wait") {
            int ms = 0;
            if (!parseInts(v, &ms, 1) || ms < 0 || ms > 600000) {
                error = "--wait takes milliseconds";
                return false;
            }
            step.kind = EditorStep::Kind::Wait;
            step.milliseconds = ms;
            options.steps.push_back(step);
        } else if (key == "--watch") {
            int xywh[4];
            // A region needs a positive width and height and a corner that is not negative. Its
            // far edges can be checked only once the editor's size is known, which offWindow does.
            if (!parseInts(v, xywh, 4) || xywh[0] < 0 || xywh[1] < 0 || xywh[2] <= 0 || xywh[3] <= 0) {
                error = "--watch takes X,Y,W,H";
                return false;
            }
            step.kind = EditorStep::Kind::Watch;
            step.x = xywh[0];
            step.y = xywh[1];
            step.width = xywh[2];
            step.height = xywh[3];
            options.steps.push_back(step);
        } else if (key == "--until-settled") {
            int ms = 0;
            if (!parseInts(v, &ms, 1) || ms < 0 || ms > 600000) {
                error = "--until-settled takes milliseconds";
                return false;
            }
            step.kind = EditorStep::Kind::Settle;
            step.milliseconds = ms;
            options.steps.push_back(step);
        } else if (key == "--cc" || key == "--param") {
            if (!parseAssignment(v, step.id, step.value)) {
                error = key + " takes NUMBER=VALUE";
                return false;
            }
            // The range test is written as a negated "inside" so that "nan", which strtod accepts,
            // is refused: each comparison with it is false. The parameter test below has the same
            // form for the same reason.
            if (key == "--cc" && (step.id > 127 || !(step.value >= 0.0 && step.value <= 127.0))) {
                error = "--cc takes a controller 0..127 and a value 0..127";
                return false;
            }
            if (key == "--param" && !(step.value >= 0.0 && step.value <= 1.0)) {
                error = "--param takes a normalised value 0..1";
                return false;
            }
            step.kind = key == "--cc" ? EditorStep::Kind::ControlChange : EditorStep::Kind::Parameter;
            options.steps.push_back(step);
        } else {
            error = "unknown option " + key;
            return false;
        }
    }
    return true;
}

namespace {

// ---------------------------------------------------------------------------------------
// Host objects of the session

// The run loop, with the file descriptors its handlers wait on.
class LiveRunLoop : public RunLoop {
public:
    tresult registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        // An entry is kept only when the base class accepted the handler, so the list that pump
        // polls matches the accepted registrations. A handler registered for two descriptors gets
        // two entries.
        const tresult result = RunLoop::registerEventHandler(handler, fd);
        if (result == kResultOk)
            handlers.push_back({handler, fd});
        return result;
    }
    tresult unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        // Removes each entry of this handler, whatever descriptor it waits on, so the next pass of
        // pump no longer polls for it.
        handlers.erase(std::remove_if(handlers.begin(), handlers.end(),
                                      [handler](const Entry& e) { return e.handler == handler; }),
                       handlers.end());
        return RunLoop::unregisterEventHandler(handler);
    }

    struct Entry {
        Linux::IEventHandler* handler;
        int fd;
    };
    std::vector<Entry> handlers;
};

// The view's frame: the host's window follows the view's size requests.
class PlugFrame : public IPlugFrame {
    ZUNAHOST_REFCOUNT
public:
    // Display and window are borrowed, and the run loop is held as a plain pointer. runEditor
    // keeps all three alive until it has dropped its frame.
    PlugFrame(Display* display, Window window, RunLoop* runLoop)
        : m_display(display), m_window(window), m_runLoop(runLoop)
    {
    }
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (answerInterface<IPlugFrame>(this, iid, obj) || answerInterface<FUnknown, IPlugFrame>(this, iid, obj))
            return kResultOk;
        // A view on Linux asks its frame for the run loop on which it registers timers and
        // descriptors, so this request is passed on to the host's loop. Without that answer an
        // editor depending on the loop could get neither.
        if (sameUid(iid, Linux::IRunLoop::iid.data()) && m_runLoop)
            return m_runLoop->queryInterface(iid, obj);
        *obj = nullptr;
        return kNoInterface;
    }
    tresult resizeView(IPlugView* view, ViewRect* rect) override
    {
        if (!view || !rect)
            return kInvalidArgument;
        const int w = rect->right - rect->left;
        const int h = rect->bottom - rect->top;
        if (w <= 0 || h <= 0)
            return kInvalidArgument;
        // The X window changes first and XSync waits until the server has handled it; only then
        // does the view hear of its new size through onSize. When onSize runs, the space it is
        // told about therefore already exists.
        XResizeWindow(m_display, m_window, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(m_display, False);
        std::printf("resize %dx%d\n", w, h);
        std::fflush(stdout);
        view->onSize(rect);
        return kResultOk;
    }

protected:
    // Protected because the object's life is governed by its reference count; nothing outside the
    // class can delete it directly.
    virtual ~PlugFrame() = default;

private:
    Display* m_display;
    Window m_window;
    RunLoop* m_runLoop;
};

// ---------------------------------------------------------------------------------------
// The scripted user: its own connection, input through XTest.

class User {
public:
    // The connection is separate because this object works on the user thread while the UI thread
    // reads events from its own Display. A null name means DISPLAY, so after startPrivateServer
    // this reaches the private server too.
    explicit User(Window window) : m_window(window) { m_display = XOpenDisplay(nullptr); }
    ~User()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const
    {
        // The null check comes first, so a failed XOpenDisplay never reaches the XTest query.
        // runUserSteps calls this before any other method, since those use m_display unchecked.
        int event = 0, error = 0, major = 0, minor = 0;
        return m_display && XTestQueryExtension(m_display, &event, &error, &major, &minor);
    }

    void moveTo(int x, int y)
    {
        int rx = 0, ry = 0;
        Window child = 0;
        // Steps are given relative to the host's window, but XTest moves the pointer in root
        // coordinates. The translation is done on each move, so it follows the window if it has
        // been moved.
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(m_display, DefaultScreen(m_display), rx, ry, CurrentTime);
        // Xlib buffers requests, and nothing on this connection waits for events that would push
        // them out. Without the flush the input could sit here during the pauses, and the timing
        // of clicks and drags would be lost.
        XFlush(m_display);
    }
    void button(unsigned number, bool down)
    {
        XTestFakeButtonEvent(m_display, number, down ? True : False, CurrentTime);
        XFlush(m_display);
    }
    void click(int x, int y, unsigned number)
    {
        moveTo(x, y);
        // The editor lives on the UI thread, which pumps in short slices. The pause lets it take
        // in the pointer's arrival before the press, and the one below keeps press and release
        // apart as a hand would.
        pause(60);
        button(number, true);
        pause(80);
        button(number, false);
    }
    void hold(int x, int y, int ms)
    {
        moveTo(x, y);
        pause(60);
        button(1, true);
        pause(ms);
        button(1, false);
    }
    void drag(int x1, int y1, int x2, int y2)
    {
        moveTo(x1, y1);
        pause(60);
        button(1, true);
        pause(60);
        // The pointer travels in 12 moves of 25 ms, about 300 ms in all, so the editor sees a
        // motion and not a jump.
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            // Multiplying before dividing makes the last move land exactly on the target. From 10
            // to 50 the first move gives 10 + 40 * 1 / 12 = 13 and the twelfth gives 10 + 40 * 12
            // / 12 = 50.
            moveTo(x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
            pause(25);
        }
        pause(60);
        button(1, false);
    }
    bool key(KeySym symbol)
    {
        // A keycode of 0 means that no key of the current keyboard map carries the symbol. The
        // caller reports that as a failed step.
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        if (code == 0)
            return false;
        // A symbol on the shifted level needs the shift key.
        const bool shifted = XkbKeycodeToKeysym(m_display, code, 0, 0) != symbol
                             && XkbKeycodeToKeysym(m_display, code, 0, 1) == symbol;
        const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
        if (shifted)
            XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (shifted)
            XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
        XFlush(m_display);
        pause(30);
        return true;
    }
    bool type(const std::string& text)
    {
        for (char c : text) {
            // Printable ASCII characters have keysyms equal to their codes, so the cast is enough.
            // Bytes from 0x80 up are parts of longer UTF-8 characters and are refused. Typing
            // stops at the first character refused, with those before it already typed.
            const KeySym symbol = static_cast<unsigned char>(c) < 0x80 ? static_cast<KeySym>(c) : NoSymbol;
            if (symbol == NoSymbol || !key(symbol))
                return false;
        }
        return true;
    }

    // The window's picture as PNG, as the screen shows it: the editor within it and
    // whatever lies above it (its menus and dialogs).
    bool screenshot(const std::string& path)
    {
        // The size is read anew for each picture, so a window that the editor had resized since
        // opening is captured at its present size.
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, m_window, &attributes))
            return false;
        const Window root = DefaultRootWindow(m_display);
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, m_window, root, 0, 0, &rx, &ry, &child);
        XImage* image = XGetImage(m_display, root, rx, ry, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (!image)
            return false;
        const bool written = writeXImagePng(path, image);
        XDestroyImage(image);
        return written;
    }

    // The pixels of a region of the window, as the screen shows them; empty when the
    // region does not lie on the screen.
    std::vector<unsigned long> region(int x, int y, int w, int h)
    {
        std::vector<unsigned long> pixels;
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), x, y, &rx, &ry, &child);
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), rx, ry, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (!image)
            return pixels;
        pixels.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                pixels.push_back(XGetPixel(image, i, j));
        XDestroyImage(image);
        return pixels;
    }

    static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    Display* m_display = nullptr;
    Window m_window;
};

// ---------------------------------------------------------------------------------------
// The audio thread: blocks in real time, with the parameter changes the host queued.

class AudioThread {
public:
    // One block into the two output channels (cleared), with the changes the host queued
    // since the last one; false when the plug-in failed it.
    using Process = std::function<bool(float* const* outputs, int frames, int64_t position,
                                       const std::vector<std::pair<uint32_t, double>>& changes)>;

    // Nothing runs until start(). The process function is called only on the audio thread, so
    // whatever it refers to must live until stop() has joined that thread.
    AudioThread(Process process, double rate, int block) : m_process(std::move(process)), m_rate(rate), m_block(block)
    {
    }
    ~AudioThread() { stop(); }

    bool record(const std::string& path)
    {
        // Has to be called before start(): m_recording is a plain bool that the audio thread reads
        // on each block, and the writer belongs to that thread while it runs.
        m_recording = m_wav.open(path, 2, static_cast<int>(m_rate));
        return m_recording;
    }
    void start()
    {
        // Set before the thread exists; a thread that started first could find the flag false and
        // leave its loop at once.
        m_running = true;
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        // The exchange lets only the first call after a start do the work. The destructor calls
        // stop() again after an explicit one, and that second call returns here.
        if (!m_running.exchange(false))
            return;
        // The join comes before finish() because the audio thread may still be appending a block
        // to the writer. Changes still in m_pending at this point are dropped, as no further block
        // takes them.
        m_thread.join();
        if (m_recording)
            m_wav.finish();
    }
    void queue(uint32_t id, double value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back({id, value});
    }
    bool failed() const { return m_failed; }

private:
    // Each round takes the queued changes, processes one block, records it and sleeps until the
    // next block is due.
    void run()
    {
        std::vector<float> out[2];
        for (auto& channel : out)
            channel.assign(static_cast<size_t>(m_block), 0.0f);
        // The real time that one block lasts: 512 frames at 44100 Hz take about 11.6 ms.
        const auto period = std::chrono::duration<double>(m_block / m_rate);
        auto next = Clock::now();
        int64_t position = 0;
        while (m_running) {
            std::vector<std::pair<uint32_t, double>> pending;
            {
                // The lock is held only for the swap, so the UI thread never waits in queue() for
                // a whole block to be processed. Changes queued during a block are taken together,
                // in their order, by the next one.
                std::lock_guard<std::mutex> lock(m_mutex);
                pending.swap(m_pending);
            }
            for (auto& channel : out)
                std::fill(channel.begin(), channel.end(), 0.0f);
            float* outs[2] = {out[0].data(), out[1].data()};
            // One failed block marks the whole run as failed, but the loop goes on, and the block
            // is still recorded and counted in the position.
            if (!m_process(outs, m_block, position, pending))
                m_failed = true;
            if (m_recording) {
                const float* block[2] = {out[0].data(), out[1].data()};
                m_wav.append(block, m_block);
            }
            position += m_block;
            // The due time moves on by a fixed step and not from the current time, so one late
            // block does not delay all the later ones. When the thread is behind, sleep_until
            // returns at once until it has caught up.
            next += std::chrono::duration_cast<Clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }

    Process m_process;
    double m_rate;
    int m_block;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::pair<uint32_t, double>> m_pending;
    FloatWavWriter m_wav;
    bool m_recording = false;
};

// A VST 3 processor's block in real time: silence in, the queued parameter changes at its
// start, the transport playing at 120 bpm.
AudioThread::Process vst3Process(PluginSession& session, double rate)
{
    // These objects are made once and kept by the returned function, then cleared for each block
    // instead of being made anew. The silence sits behind a shared pointer so that copies of the
    // function share the same buffers. The session is held by reference and must outlive the audio
    // thread.
    auto changes = IPtr<ParameterChanges>::adopt(new ParameterChanges());
    auto events = IPtr<EventList>::adopt(new EventList());
    auto outEvents = IPtr<EventList>::adopt(new EventList());
    auto silence = std::make_shared<std::array<std::vector<float>, 2>>();
    return
        [&session, rate, changes, events, outEvents, silence](float* const* outputs, int frames, int64_t position,
                                                              const std::vector<std::pair<uint32_t, double>>& pending) {
            changes->clear();
            // The middle argument is the offset within the block: each queued change applies from
            // its first frame, whatever moment it was queued at.
            for (const auto& p : pending)
                changes->add(p.first, 0, p.second);
            events->events.clear();
            outEvents->events.clear();
            for (int c = 0; c < 2; ++c)
                (*silence)[c].assign(static_cast<size_t>(frames), 0.0f);
            float* inPtr[2] = {(*silence)[0].data(), (*silence)[1].data()};
            float* outPtr[2] = {outputs[0], outputs[1]};
            AudioBusBuffers inputs{};
            inputs.numChannels = 2;
            inputs.channelBuffers32 = inPtr;
            AudioBusBuffers outs{};
            outs.numChannels = 2;
            outs.channelBuffers32 = outPtr;
            ProcessContext context{};
            // The flags say which fields of the context count: without kTempoValid a plug-in
            // should not use the tempo set below.
            context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
            context.sampleRate = rate;
            context.tempo = 120.0;
            context.projectTimeSamples = position;
            context.continousTimeSamples = position;
            ProcessData data{};
            data.processMode = kRealtime;
            data.symbolicSampleSize = kSample32;
            data.numSamples = frames;
            // An instrument without an audio input bus must get zero inputs and a null pointer;
            // one with a bus gets the silent stereo pair.
            data.numInputs = session.component()->getBusCount(kAudio, kInput) > 0 ? 1 : 0;
            data.inputs = data.numInputs ? &inputs : nullptr;
            data.numOutputs = 1;
            data.outputs = &outs;
            data.inputParameterChanges = changes.get();
            data.inputEvents = events.get();
            data.outputEvents = outEvents.get();
            data.processContext = &context;
            return session.processor()->process(data) == kResultOk;
        };
}

// ---------------------------------------------------------------------------------------
// The session

int32_t readLe32(const std::vector<char>& data, size_t at)
{
    // Starts from the highest byte, so the bytes 02 01 00 00 give 258. Nothing is checked here:
    // the caller makes sure that four bytes exist from at on.
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<size_t>(i)]);
    return static_cast<int32_t>(v);
}

void putLe32(std::vector<char>& out, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF));
}

void putBe32(std::vector<char>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The editor state that opens the page: the action's name as a version-9 data stream
// string, then no page states.
std::vector<char> editorStateFor(const std::string& page)
{
    // The string is its length in bytes, big-endian, followed by two bytes per character with the
    // high one first. "SetupPage" has 9 letters, so the length is 18 and the whole state is 4 + 18
    // + 4 = 26 bytes. The zero high byte is right only for plain ASCII names, which the ones in
    // kPages are.
    std::vector<char> state;
    putBe32(state, static_cast<uint32_t>(page.size() * 2));
    for (char c : page) {
        state.push_back(0);
        state.push_back(c);
    }
    putBe32(state, 0);
    return state;
}

// The processor's state with its editor block replaced: the values, the instance and
// MIDI blocks, then the editor block.
bool replaceEditorState(std::vector<char>& state, const std::vector<char>& editor)
{
    // Walks the state to find where the editor block starts, checking each length against the
    // bytes that remain before it is used. The state is changed only by the final swap, so a false
    // result leaves it as it was.
    size_t at = 0;
    if (state.size() < 4)
        return false;
    const int32_t count = readLe32(state, 0);
    // Comparing the count with the number of whole values that fit avoids trusting a product. A
    // count of 3 needs 12 bytes after the count itself and puts the next block at byte 16.
    if (count < 0 || static_cast<size_t>(count) > (state.size() - 4) / 4)
        return false;
    at = 4 + static_cast<size_t>(count) * 4;
    // Steps over two blocks, each a 4-byte length and that many bytes. A length of 0 is allowed
    // and moves on by just the 4 bytes.
    for (int block = 0; block < 2; ++block) {
        if (at + 4 > state.size())
            return false;
        const int32_t length = readLe32(state, at);
        if (length < 0 || static_cast<size_t>(length) > state.size() - at - 4)
            return false;
        at += 4 + static_cast<size_t>(length);
    }
    if (at + 4 > state.size())
        return false;
    const int32_t oldLength = readLe32(state, at);
    if (oldLength < 0 || static_cast<size_t>(oldLength) > state.size() - at - 4)
        return false;
    std::vector<char> result(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(at));
    putLe32(result, static_cast<int32_t>(editor.size()));
    result.insert(result.end(), editor.begin(), editor.end());
    // The new block may be longer or shorter than the old one, so the tail is taken from behind
    // the old block's end and follows unchanged.
    result.insert(result.end(), state.begin() + static_cast<std::ptrdiff_t>(at + 4 + static_cast<size_t>(oldLength)),
                  state.end());
    state.swap(result);
    return true;
}

bool openOnPage(PluginSession& session, const std::string& page)
{
    // Takes the plug-in's own current state, swaps only the editor block and hands it back, so its
    // other settings stay as they were. It runs before the view is created, so that the editor
    // finds the page when it opens.
    auto stream = IPtr<MemoryStream>::adopt(new MemoryStream());
    if (session.component()->getState(stream.get()) != kResultOk)
        return false;
    std::vector<char> state = stream->data;
    if (!replaceEditorState(state, editorStateFor(page)))
        return false;
    auto in = IPtr<MemoryStream>::adopt(new MemoryStream(state));
    return session.component()->setState(in.get()) == kResultOk;
}

// The same through a VST 2 library's bank chunk: the processor's state after the two sizes,
// then the controller's.
bool openOnPage(Vst2Session& session, const std::string& page)
{
    void* chunk = nullptr;
    const intptr_t size = session.dispatch(vst2::effGetChunk, 0, 0, &chunk);
    if (size < 16 || !chunk)
        return false;
    const auto* bytes = static_cast<const char*>(chunk);
    // The chunk begins with two 64-bit little-endian sizes, the processor's at byte 0 and the
    // controller's at byte 8; the states themselves start at byte 16.
    const auto sizeAt = [&](std::size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return v;
    };
    const uint64_t processorSize = sizeAt(0), controllerSize = sizeAt(8);
    if (processorSize + controllerSize != static_cast<uint64_t>(size) - 16)
        return false;
    std::vector<char> state(bytes + 16, bytes + 16 + processorSize);
    if (!replaceEditorState(state, editorStateFor(page)))
        return false;
    // The new chunk is put together in a buffer of its own. Only the processor's size changes: if
    // its state grows from 500 to 520 bytes, the first field says 520 while the controller's size
    // and bytes are carried over as they were.
    std::vector<char> out;
    for (const uint64_t v : {static_cast<uint64_t>(state.size()), controllerSize})
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    out.insert(out.end(), state.begin(), state.end());
    out.insert(out.end(), bytes + 16 + processorSize, bytes + size);
    return session.dispatch(vst2::effSetChunk, 0, static_cast<intptr_t>(out.size()), out.data()) == 1;
}

// Work the user hands to the host's UI thread.
class HostQueue {
public:
    // Blocks the caller until the UI thread has run its work, so a step that needs the host is
    // finished before the next one begins. The work may therefore refer to the caller's locals.
    // Calling this on the UI thread would wait forever, as that thread is the one that runs the
    // work.
    void post(std::function<void()> work)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const uint64_t ticket = ++m_posted;
        m_work.push_back(std::move(work));
        // Tickets count posts and m_finished counts completed work, both in queue order: the third
        // post waits until m_finished reaches 3. The test in the wait also covers spurious
        // wake-ups.
        m_done.wait(lock, [&] { return m_finished >= ticket; });
    }
    // Work is swapped out under the lock and run without it, so a slow plug-in call does not hold
    // the mutex. Anything posted meanwhile waits for the next call.
    void runPending()
    {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            work.swap(m_work);
        }
        for (auto& w : work) {
            w();
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_finished;
        }
        if (!work.empty())
            m_done.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_work;
    uint64_t m_posted = 0;
    uint64_t m_finished = 0;
};

// Without a display the editor opens on a private Xvfb. The server picks a free display
// number itself and says which (-displayfd), so runs side by side never race for one, as
// xvfb-run -a does, and nothing of it is left to clean up but the process: it ends with this
// program, also when the program dies.
pid_t g_privateServer = -1;

void stopPrivateServer()
{
    // The test matters because kill with -1 addresses every process this one may signal. Resetting
    // the variable at the end lets the function run a second time, at exit, without effect.
    if (g_privateServer > 0) {
        kill(g_privateServer, SIGTERM);
        // Collects the ended server, so it does not stay behind as a zombie while this program
        // goes on.
        waitpid(g_privateServer, nullptr, 0);
    }
    g_privateServer = -1;
}

// Starts the server and points DISPLAY at it; false when it cannot start, or when the caller
// said the display given is the one to use (ZUNA_HOST_UNDER_XVFB).
bool startPrivateServer()
{
    if (std::getenv("ZUNA_HOST_UNDER_XVFB"))
        return false;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    std::fflush(stdout);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The server is told to end when its parent dies. Should the parent have died before this
        // call, no signal would come; the check of the parent's id that follows catches that case.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        // The server's own messages go to the null device, so they do not mix with the lines this
        // program prints.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // The descriptor's number is passed as text. The pipe stays open across the exec because
        // pipe() sets no close-on-exec flag.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must give up its writing end: as long as it held one, a server that died early
    // would not show as end of file, and the loop below would sit out its timeout.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    g_privateServer = pid;
    std::atexit(stopPrivateServer);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The server writes its display number and a newline once it has one, such as "7\n". Reading
    // ends at the newline, at end of file, or when nothing arrives for 15 seconds.
    while (poll(&p, 1, 15000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    // No digits means that the program could not be run, ended early or kept silent. The child is
    // stopped and collected before false is returned.
    if (number.empty()) {
        stopPrivateServer();
        return false;
    }
    // For the number 7 this sets ":7". Both the caller's second XOpenDisplay and the scripted
    // user's connection read the variable.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// The scripted user's steps, on a thread of their own, in the order given, then the final
// screenshot; what needs the host (a controller, a parameter) goes through the host's queue
// to hostStep, which answers false when the plug-in cannot take it.
void runUserSteps(const EditorOptions& options, Window window, HostQueue& hostQueue,
                  const std::function<bool(const EditorStep&)>& hostStep, std::atomic<int>& userStatus,
                  std::atomic<bool>& userDone)
{
    User user(window);
    if (!user.ok()) {
        std::fprintf(stderr, "zuna-host: the X server offers no XTest input\n");
        userStatus = 1;
        userDone = true;
        return;
    }
    // The last --watch step and the picture taken at that moment. They stay in force until another
    // --watch, so a second --until-settled without a new one still compares with the old picture.
    EditorStep watch;
    std::vector<unsigned long> watched;
    for (const EditorStep& step : options.steps) {
        switch (step.kind) {
        case EditorStep::Kind::Move: user.moveTo(step.x, step.y); break;
        case EditorStep::Kind::Click: user.click(step.x, step.y, 1); break;
        case EditorStep::Kind::RightClick: user.click(step.x, step.y, 3); break;
        case EditorStep::Kind::Hold: user.hold(step.x, step.y, step.milliseconds); break;
        case EditorStep::Kind::Drag: user.drag(step.x, step.y, step.x2, step.y2); break;
        case EditorStep::Kind::Key:
            // A failed step sets the status but does not end the script: later steps still run,
            // and the final screenshot is still taken.
            if (!user.key(XStringToKeysym(step.text.c_str()))) {
                std::fprintf(stderr, "zuna-host: no key %s\n", step.text.c_str());
                userStatus = 1;
            }
            break;
        case EditorStep::Kind::Type:
            if (!user.type(step.text)) {
                std::fprintf(stderr, "zuna-host: cannot type %s\n", step.text.c_str());
                userStatus = 1;
            }
            break;
        case EditorStep::Kind::Wait: User::pause(step.milliseconds); break;
        case EditorStep::Kind::ControlChange:
        case EditorStep::Kind::Parameter:
            // post() returns only after the work has run on the UI thread, so the plug-in is not
            // called from here and the references captured are still alive.
            hostQueue.post([&, step] {
                if (!hostStep(step))
                    userStatus = 1;
            });
            break;
        case EditorStep::Kind::Watch:
            watch = step;
            watched = user.region(step.x, step.y, step.width, step.height);
            if (watched.empty()) {
                std::fprintf(stderr, "zuna-host: the watched region lies off the screen\n");
                userStatus = 1;
            }
            break;
        case EditorStep::Kind::Settle: {
            // Polls the watched region until it differs from how it looked when
            // watching began and has then stood still for a while: what the editor
            // does in answer (a worker's result, a fade) has come and ended, however
            // slow the machine. Bounded by the step's time.
            if (watched.empty()) {
                std::fprintf(stderr, "zuna-host: --until-settled without a region to --watch\n");
                userStatus = 1;
                break;
            }
            constexpr int kPoll = 50;
            // Ten equal polls in a row, 50 ms apart, count as standing still, which is about half
            // a second without a changed pixel.
            constexpr int kStillPolls = 10;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.milliseconds);
            const auto began = std::chrono::steady_clock::now();
            long changedAfter = -1;
            std::vector<unsigned long> last;
            bool changed = false;
            int still = 0;
            for (;;) {
                const std::vector<unsigned long> now = user.region(watch.x, watch.y, watch.width, watch.height);
                if (!changed && now != watched)
                    changedAfter = static_cast<long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                            .count());
                // Once seen, a change stays seen, so a region that flashes and returns to its
                // first look can still settle.
                changed = changed || now != watched;
                // If the change is first seen at 200 ms and the picture then stays, still is 1 at
                // about 250 ms and 10 at about 700 ms. The report takes off the 500 ms of still
                // polls and says still since about 200 ms.
                still = changed && now == last ? still + 1 : 0;
                // Tested before the deadline, so a region that reaches its tenth equal poll just
                // as time runs out counts as settled.
                if (still >= kStillPolls)
                    break;
                if (std::chrono::steady_clock::now() >= deadline) {
                    std::fprintf(stderr, "zuna-host: the watched region %s within %d ms\n",
                                 changed ? "did not settle" : "did not change", step.milliseconds);
                    userStatus = 1;
                    break;
                }
                last = now;
                User::pause(kPoll);
            }
            if (still >= kStillPolls)
                std::printf("settled: changed after %ld ms, still since %ld ms\n", changedAfter,
                            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - began)
                                                  .count())
                                - kPoll * kStillPolls);
            break;
        }
        case EditorStep::Kind::Shot:
            User::pause(300);
            if (!user.screenshot(step.text)) {
                std::fprintf(stderr, "zuna-host: cannot write %s\n", step.text.c_str());
                userStatus = 1;
            } else {
                std::printf("screenshot %s\n", step.text.c_str());
            }
            break;
        }
        // Time for the plug-in's next ticks to take the input in.
        User::pause(150);
    }
    if (!options.screenshot.empty()) {
        User::pause(300);
        if (!user.screenshot(options.screenshot)) {
            std::fprintf(stderr, "zuna-host: cannot write %s\n", options.screenshot.c_str());
            userStatus = 1;
        } else {
            std::printf("screenshot %s\n", options.screenshot.c_str());
        }
    }
    // Set last, because playUser stops pumping as soon as it sees it. Until then posted work must
    // still be served, or post() would never return.
    userDone = true;
}

// Plays the user's steps on a thread of their own while the host's UI thread pumps and runs
// what the steps hand it; true when a step failed.
bool playUser(const EditorOptions& options, Window window, const std::function<bool(const EditorStep&)>& hostStep,
              const std::function<void(double)>& pump)
{
    HostQueue hostQueue;
    std::atomic<bool> userDone{false};
    std::atomic<int> userStatus{0};
    std::thread userThread([&] { runUserSteps(options, window, hostQueue, hostStep, userStatus, userDone); });
    // Pumping and queued work alternate on this thread, in slices of about 5 ms, so the editor
    // keeps answering while the user thread waits on a post.
    while (!userDone) {
        pump(5);
        hostQueue.runPending();
    }
    userThread.join();
    return userStatus != 0;
}

const char* editName(ComponentHandler::Kind kind)
{
    switch (kind) {
    case ComponentHandler::Kind::Begin: return "beginEdit";
    case ComponentHandler::Kind::Perform: return "performEdit";
    case ComponentHandler::Kind::End: return "endEdit";
    case ComponentHandler::Kind::Restart: return "restartComponent";
    case ComponentHandler::Kind::ProgramListChange: return "programListChange";
    }
    return "?";
}


// The first point of the steps outside the window, printed; true when there is one.
bool refuseOffWindow(const EditorOptions& options, int width, int height)
{
    for (const EditorStep& step : options.steps) {
        const std::string where = offWindow(step, width, height);
        if (!where.empty()) {
            std::fprintf(stderr, "zuna-host: %s lies outside the editor's window (0,0 to %d,%d)\n", where.c_str(),
                         width - 1, height - 1);
            return true;
        }
    }
    return false;
}

Window makeWindow(Display* display, int width, int height)
{
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    // The loop below waits for MapNotify, which the server sends only to clients that selected
    // StructureNotifyMask.
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, window, "zuna-host");
    XMapWindow(display, window);
    // Returns only once the window is mapped, so the plug-in is never given a parent that is not
    // yet on the screen. XWindowEvent takes just the matching events of this window and leaves
    // others in the queue.
    for (XEvent e{};;) {
        XWindowEvent(display, window, StructureNotifyMask, &e);
        if (e.type == MapNotify)
            break;
    }
    return window;
}

// A VST 2 library's editor as a Linux VST 2 host opens it: effEditOpen with the host's window
// and display, the host's GUI loop calling effEditIdle, the window sized to effEditGetRect;
// the processor runs on an audio thread, controllers reach it as MIDI events, host
// parameter changes through setParameter.
int runVst2Editor(Display* display, const std::string& plugin, const EditorOptions& options)
{
    // Failures before the editor is running return at once; later ones are kept in status, so the
    // run goes on and still prints what it can.
    int status = 0;
    Vst2Session session;
    if (!session.start(plugin, options.rate, options.block)) {
        std::fprintf(stderr, "zuna-host: %s\n", session.error().c_str());
        return 1;
    }
    AEffect* effect = session.effect();
    if (!(effect->flags & vst2::effFlagsHasEditor)) {
        std::fprintf(stderr, "zuna-host: the plug-in has no editor\n");
        return 1;
    }
    if (!options.page.empty() && !openOnPage(session, options.page)) {
        std::fprintf(stderr, "zuna-host: the plug-in refused the page %s\n", options.page.c_str());
        status = 1;
    }
    // A provisional size: the editor is asked for its own only after it has opened, and the window
    // is then resized to it.
    const Window window = makeWindow(display, 64, 64);
    const auto started = Clock::now();
    auto nowMs = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); };
    // The host's GUI loop: its own window events, then the plug-in's idle, every 5 ms.
    auto pump = [&](double forMs) {
        // The body runs at least once, even for a time of 0, so each call gives the editor an idle
        // tick. The host's own events are read only to empty the queue.
        const double until = nowMs() + forMs;
        do {
            while (XPending(display)) {
                XEvent e{};
                XNextEvent(display, &e);
            }
            session.dispatch(vst2::effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (nowMs() < until);
    };
    auto open = [&] {
        return session.dispatch(vst2::effEditOpen, 0, reinterpret_cast<intptr_t>(display),
                                reinterpret_cast<void*>(window))
               == 1;
    };
    if (!open()) {
        std::fprintf(stderr, "zuna-host: the editor refused the window\n");
        XDestroyWindow(display, window);
        return 1;
    }
    pump(100);
    ERect* rect = nullptr;
    if (session.dispatch(vst2::effEditGetRect, 0, 0, &rect) != 1 || !rect) {
        std::fprintf(stderr, "zuna-host: the editor gives no size\n");
        session.dispatch(vst2::effEditClose);
        XDestroyWindow(display, window);
        return 1;
    }
    // X refuses a window with a side of 0, so an empty rectangle becomes one pixel.
    const int width = std::max(1, rect->right - rect->left);
    const int height = std::max(1, rect->bottom - rect->top);
    std::printf("editor %dx%d\n", width, height);
    if (refuseOffWindow(options, width, height)) {
        session.dispatch(vst2::effEditClose);
        XDestroyWindow(display, window);
        return 2;
    }
    XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display, False);
    pump(100);
    // Closes and opens the editor in the same window and session, with idle time after each, so
    // that leftovers from one round have a chance to show in the next.
    for (int i = 0; i < options.reopen; ++i) {
        session.dispatch(vst2::effEditClose);
        pump(40);
        if (!open()) {
            std::fprintf(stderr, "zuna-host: the editor did not open again (round %d)\n", i + 1);
            status = 1;
            break;
        }
        pump(40);
    }
    if (options.reopen > 0 && status == 0)
        std::printf("reopened %d times\n", options.reopen);

    // Controllers travel to the audio thread as MIDI messages: the id carries the controller
    // number above this flag.
    constexpr uint32_t kController = 0x80000000u;
    const double rate = options.rate;
    // Splits the changes of a block by the flag: parameters are set at once, before the block,
    // while controllers become MIDI events passed along with it. This function reports success for
    // each block.
    AudioThread audio(
        [&session, effect, rate](float* const* outputs, int frames, int64_t position,
                                 const std::vector<std::pair<uint32_t, double>>& changes) {
            std::vector<VstMidiEvent> midi;
            std::vector<VstEvent*> events;
            // events keeps pointers into midi. Reserving room for all changes up front stops the
            // vector from moving its elements as it grows, which would leave the earlier pointers
            // dangling.
            midi.reserve(changes.size());
            for (const auto& c : changes) {
                if (!(c.first & kController)) {
                    effect->setParameter(effect, static_cast<int32_t>(c.first), static_cast<float>(c.second));
                    continue;
                }
                VstMidiEvent e{};
                e.type = vst2::kVstMidiType;
                e.byteSize = sizeof e;
                // 0xB0 is the MIDI status byte for a control change on the first channel; the
                // controller number and the rounded value follow.
                e.midiData[0] = static_cast<char>(0xB0);
                e.midiData[1] = static_cast<char>(c.first & 0x7F);
                e.midiData[2] = static_cast<char>(std::lround(c.second));
                midi.push_back(e);
                events.push_back(reinterpret_cast<VstEvent*>(&midi.back()));
            }
            // At 120 bpm two quarters pass per second. At 44100 Hz, position 110250 is 2.5 seconds
            // or 5 quarters, and the bar start passed below is 4, the last multiple of 4.
            const double quarters = static_cast<double>(position) / rate * 2.0; // 120 bpm
            session.process(events, nullptr, const_cast<float**>(outputs), frames, position, 120.0, quarters,
                            std::floor(quarters / 4.0) * 4.0, 4, 4);
            return true;
        },
        options.rate, options.block);
    if (!options.audio.empty() && !audio.record(options.audio)) {
        std::fprintf(stderr, "zuna-host: cannot write %s\n", options.audio.c_str());
        status = 1;
    }
    audio.start();
    pump(options.settleMilliseconds);

    // Runs on the UI thread through the host queue and only passes the change on to the audio
    // thread. Parameter ids are checked against the plug-in's count, which also keeps them clear
    // of the controller flag.
    const auto hostStep = [&](const EditorStep& step) {
        if (step.kind == EditorStep::Kind::ControlChange)
            audio.queue(kController | step.id, step.value);
        else if (step.id < static_cast<uint32_t>(effect->numParams))
            audio.queue(step.id, step.value);
        else
            return false;
        return true;
    };
    if (playUser(options, window, hostStep, pump))
        status = 1;
    pump(50);
    // Audio stops before the edits and values are read, so no block can change them while they are
    // printed.
    audio.stop();
    if (!options.audio.empty())
        std::printf("audio %s\n", options.audio.c_str());
    if (options.printEdits)
        for (const Vst2Session::Edit& edit : session.edits()) {
            if (edit.opcode == vst2::audioMasterAutomate)
                std::printf("performEdit %d %.6f\n", edit.index, static_cast<double>(edit.value));
            else
                std::printf("%s %d\n", edit.opcode == vst2::audioMasterBeginEdit ? "beginEdit" : "endEdit", edit.index);
        }
    for (uint32_t id : options.printParameters)
        std::printf("param %u %.6f\n", id,
                    id < static_cast<uint32_t>(effect->numParams)
                        ? static_cast<double>(effect->getParameter(effect, static_cast<int32_t>(id)))
                        : 0.0);
    std::fflush(stdout);
    // The editor is closed first and given a last 50 ms of idling, then the session stops, and the
    // window that held the editor goes last.
    session.dispatch(vst2::effEditClose);
    pump(50);
    session.stop();
    XDestroyWindow(display, window);
    return status;
}

} // namespace

// Returns 0 when all went well, 2 when a step points outside the editor's window, 3 when a VST 3
// session reports that initialisation was refused, and 1 for other failures.
int runEditor(const std::string& plugin, const EditorOptions& options)
{
    Display* display = XOpenDisplay(nullptr);
    // A display that can be opened is used as it is; the private server is only the second choice.
    // When it starts, it has already set DISPLAY, so the same call now reaches it.
    if (!display && startPrivateServer())
        display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "zuna-host: cannot open the X display%s\n",
                     std::getenv("ZUNA_HOST_UNDER_XVFB") ? "" : ", and Xvfb cannot be started (install xvfb)");
        return 1;
    }
    std::string why;
    const ModuleFormat format = moduleFormat(plugin, why);
    if (format == ModuleFormat::Unknown) {
        std::fprintf(stderr, "zuna-host: %s\n", why.c_str());
        XCloseDisplay(display);
        return 1;
    }
    if (format == ModuleFormat::Vst2) {
        const int status = runVst2Editor(display, plugin, options);
        XCloseDisplay(display);
        return status;
    }
    int status = 0;
    {
        // Declared first in this block and so destroyed last: the run loop, session, view and
        // frame are gone before the module that holds the plug-in's code.
        Vst3Module module;
        if (!module.open(plugin)) {
            std::fprintf(stderr, "zuna-host: %s\n", module.error().c_str());
            XCloseDisplay(display);
            return 1;
        }
        auto runLoop = IPtr<LiveRunLoop>::adopt(new LiveRunLoop());
        PluginSession session;
        if (!session.start(module.factory(), options.rate, options.block, runLoop.get())) {
            std::fprintf(stderr, "zuna-host: %s\n", session.error().c_str());
            XCloseDisplay(display);
            return session.initialiseRefused() ? 3 : 1;
        }
        if (!options.page.empty() && !openOnPage(session, options.page)) {
            std::fprintf(stderr, "zuna-host: the plug-in refused the page %s\n", options.page.c_str());
            status = 1;
        }

        IEditController* controller = session.controller();
        // Makes a new view on each call, as reopening needs one per round. A plug-in without a
        // controller gives an empty pointer, which the callers test.
        auto makeView = [&]() -> IPtr<IPlugView> {
            return controller ? IPtr<IPlugView>::adopt(controller->createView(ViewType::kEditor)) : IPtr<IPlugView>();
        };
        IPtr<IPlugView> view = makeView();
        if (!view || view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
            std::fprintf(stderr, "zuna-host: the plug-in has no X11 editor view\n");
            XCloseDisplay(display);
            return 1;
        }
        ViewRect rect{};
        view->getSize(&rect);
        const int width = std::max(1, rect.right - rect.left);
        const int height = std::max(1, rect.bottom - rect.top);
        std::printf("editor %dx%d\n", width, height);
        // Input meant for the editor that would land beside it is a mistake in the script.
        if (refuseOffWindow(options, width, height)) {
            view = IPtr<IPlugView>();
            session.stop();
            XCloseDisplay(display);
            return 2;
        }

        const Window window = makeWindow(display, width, height);
        auto frame = IPtr<PlugFrame>::adopt(new PlugFrame(display, window, runLoop.get()));

        const auto started = Clock::now();
        auto nowMs = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); };
        // The host's UI thread: timers, file descriptors, window events.
        auto pump = [&](double forMs) {
            const double until = nowMs() + forMs;
            do {
                // Built anew on each pass, because the plug-in may register or drop handlers at
                // any time. The display's connection is added last, so X events also end the wait,
                // and the handler loop skips that entry by stopping one short.
                std::vector<pollfd> fds;
                for (const auto& h : runLoop->handlers)
                    fds.push_back({h.fd, POLLIN, 0});
                fds.push_back({ConnectionNumber(display), POLLIN, 0});
                // Waits at most 2 ms, so the timers are advanced often even when no descriptor has
                // anything to read.
                poll(fds.data(), fds.size(), 2);
                for (size_t i = 0; i + 1 < fds.size(); ++i)
                    if (fds[i].revents & POLLIN)
                        for (const auto& h : runLoop->handlers)
                            if (h.fd == fds[i].fd)
                                h.handler->onFDIsSet(h.fd);
                while (XPending(display)) {
                    XEvent e{};
                    XNextEvent(display, &e);
                }
                runLoop->advanceTo(nowMs());
            } while (nowMs() < until);
        };

        auto attach = [&](IPlugView* v) {
            // The frame is set before attached(), so that the view can already ask it for the run
            // loop while it builds its window.
            v->setFrame(frame.get());
            return v->attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID) == kResultOk;
        };
        if (!attach(view.get())) {
            std::fprintf(stderr, "zuna-host: the view refused the window\n");
            status = 1;
        }
        pump(100);
        for (int i = 0; i < options.reopen; ++i) {
            // Each round detaches the view before dropping it, lets the loop run, then attaches a
            // new one to the same window and frame.
            view->removed();
            view = IPtr<IPlugView>();
            pump(40);
            view = makeView();
            if (!view || !attach(view.get())) {
                std::fprintf(stderr, "zuna-host: the editor did not open again (round %d)\n", i + 1);
                status = 1;
                break;
            }
            pump(40);
        }
        if (options.reopen > 0 && status == 0)
            std::printf("reopened %d times\n", options.reopen);

        // Created after the reopening rounds, so blocks are processed only once the editor has its
        // final view. It is declared after the session and so is destroyed, with its thread
        // joined, before it.
        AudioThread audio(vst3Process(session, options.rate), options.rate, options.block);
        if (!options.audio.empty() && !audio.record(options.audio)) {
            std::fprintf(stderr, "zuna-host: cannot write %s\n", options.audio.c_str());
            status = 1;
        }
        audio.start();
        pump(options.settleMilliseconds);

        // The user, on a thread of its own; what needs the host goes through the queue.
        IPtr<IMidiMapping> mapping = queryInterfaceOf<IMidiMapping>(controller);
        const auto hostStep = [&](const EditorStep& step) {
            if (step.kind == EditorStep::Kind::ControlChange) {
                ParamID id = 0;
                // A controller reaches a VST 3 plug-in as a parameter, and the mapping names which
                // one for bus 0 and channel 0. Without a mapping, or for an unassigned controller,
                // the step fails.
                if (!mapping
                    || mapping->getMidiControllerAssignment(0, 0, static_cast<CtrlNumber>(step.id), id) != kResultOk)
                    return false;
                // Brings the range 0..127 to the normalised 0..1: 127 gives 1.0 and 64 gives about
                // 0.504.
                audio.queue(id, step.value / 127.0);
                return true;
            }
            // A VST 3 plug-in keeps its editing side and its processor apart, so the host tells
            // both: the controller here, so that the editor shows the value, and the processor
            // through the next block.
            if (controller)
                controller->setParamNormalized(step.id, step.value);
            audio.queue(step.id, step.value);
            return true;
        };
        if (playUser(options, window, hostStep, pump))
            status = 1;
        // The script is over, but its last changes may still be on their way: this gives the audio
        // thread some time to take them and the editor time to react before audio stops.
        pump(50);

        audio.stop();
        if (audio.failed()) {
            std::fprintf(stderr, "zuna-host: the processor failed a block\n");
            status = 1;
        }
        if (!options.audio.empty())
            std::printf("audio %s\n", options.audio.c_str());
        if (options.printEdits)
            if (ComponentHandler* handler = session.handler())
                for (const ComponentHandler::Call& call : handler->calls) {
                    if (call.kind == ComponentHandler::Kind::Perform)
                        std::printf("%s %u %.6f\n", editName(call.kind), call.id, call.value);
                    else
                        std::printf("%s %u\n", editName(call.kind), call.id);
                }
        for (uint32_t id : options.printParameters)
            std::printf("param %u %.6f\n", id, controller ? controller->getParamNormalized(id) : 0.0);
        std::fflush(stdout);

        // The view is detached and released before the frame it was given. The loop then runs once
        // more, the session stops, and only after that does the window go.
        view->removed();
        view = IPtr<IPlugView>();
        frame = IPtr<PlugFrame>();
        pump(50);
        session.stop();
        XDestroyWindow(display, window);
    }
    XCloseDisplay(display);
    return status;
}

} // namespace zunahost
