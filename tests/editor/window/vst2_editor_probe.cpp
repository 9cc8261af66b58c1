// A Linux VST 2 host's editor calls, as a program the X11 suite runs on its Xvfb server:
// loads the VST 2 library, makes a top-level window, opens the editor in it
// (effEditOpen with the window and the display), runs the host's GUI loop through
// effEditIdle, sizes the window to effEditGetRect, writes a screenshot of the first opening
// and closes the editor again. Prints what it saw, one fact a line; exit status 0 when
// every call answered as a host needs.
//
//   vst2_editor_probe <library.so> <shot.png> <openings>
#include "platform/vst2/abi.h"
#include "tools/zuna-host/XImagePng.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using EntryProc = AEffect* (*)(audioMasterCallback);

int g_sizeRequests = 0;

intptr_t hostCallback(AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float)
{
    switch (opcode) {
    case vst2::audioMasterVersion: return 2400;
    case vst2::audioMasterGetVendorString:
    case vst2::audioMasterGetProductString:
        if (ptr)
            std::strncpy(static_cast<char*>(ptr), "Probe", 63);
        return 1;
    case vst2::audioMasterSizeWindow:
        ++g_sizeRequests;
        std::printf("size request %dx%d\n", index, static_cast<int>(value));
        return 1;
    default: return 0;
    }
}

// The editor's window below ours, or 0.
int childCount(Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return -1;
    if (children)
        XFree(children);
    return static_cast<int>(count);
}

bool screenshot(Display* display, Window window, const std::string& path)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    const bool written = zunahost::writeXImagePng(path, image);
    XDestroyImage(image);
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: vst2_editor_probe <library.so> <shot.png> <openings>\n");
        return 2;
    }
    const int openings = std::atoi(argv[3]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto entry = library ? reinterpret_cast<EntryProc>(dlsym(library, "VSTPluginMain")) : nullptr;
    AEffect* effect = entry ? entry(&hostCallback) : nullptr;
    if (!effect) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], library ? "no effect" : dlerror());
        return 1;
    }
    auto call = [&](int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr) {
        return effect->dispatcher(effect, opcode, index, value, ptr, 0.0f);
    };
    call(vst2::effOpen);
    effect->dispatcher(effect, vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(vst2::effSetBlockSize, 0, 512);
    call(vst2::effMainsChanged, 0, 1);
    const bool hasEditor = (effect->flags & vst2::effFlagsHasEditor) != 0;
    std::printf("has editor %d\n", hasEditor ? 1 : 0);

    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.event_mask = StructureNotifyMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, 64, 64, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XMapWindow(display, window);
    for (XEvent e{};;) {
        XWindowEvent(display, window, StructureNotifyMask, &e);
        if (e.type == MapNotify)
            break;
    }

    // The host's GUI loop: its own events, then the plug-in's idle, every 10 ms.
    auto pump = [&](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            while (XPending(display)) {
                XEvent e{};
                XNextEvent(display, &e);
            }
            call(vst2::effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };

    // Pumps until done() holds or ms have passed.
    auto pumpUntil = [&](auto done, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        pump(40);
        while (!done() && std::chrono::steady_clock::now() < until)
            pump(10);
    };

    int status = hasEditor ? 0 : 1;
    int opened = 0;
    for (int round = 0; round < openings && status == 0; ++round) {
        if (call(vst2::effEditOpen, 0, reinterpret_cast<intptr_t>(display), reinterpret_cast<void*>(window)) != 1) {
            std::printf("open refused in round %d\n", round + 1);
            status = 1;
            break;
        }
        // As Ardour does: a while after opening, the size, and the window follows it.
        pump(round == 0 ? 400 : 60);
        ERect* rect = nullptr;
        if (call(vst2::effEditGetRect, 0, 0, &rect) != 1 || !rect) {
            std::printf("no size in round %d\n", round + 1);
            status = 1;
            break;
        }
        const int w = rect->right - rect->left;
        const int h = rect->bottom - rect->top;
        if (round == 0) {
            std::printf("size %dx%d\n", w, h);
            XResizeWindow(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
            // A loaded machine may take longer to map the editor: wait for it (up to 10 s),
            // then give it the time to paint.
            pumpUntil([&] { return childCount(display, window) > 0; }, 10000);
            pump(1200);
            std::printf("children while open %d\n", childCount(display, window));
            if (!screenshot(display, window, argv[2])) {
                std::printf("no screenshot\n");
                status = 1;
            }
        }
        call(vst2::effEditClose);
        pumpUntil([&] { return childCount(display, window) == 0; }, 10000);
        if (childCount(display, window) != 0) {
            std::printf("the editor's window stayed after closing in round %d\n", round + 1);
            status = 1;
        }
        ++opened;
    }
    std::printf("opened and closed %d times\n", opened);
    // A second close without an open is harmless.
    call(vst2::effEditClose);
    call(vst2::effMainsChanged, 0, 0);
    call(vst2::effClose);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    std::fflush(stdout);
    // The library stays loaded: Qt keeps references into it until the process ends.
    std::_Exit(status);
}
