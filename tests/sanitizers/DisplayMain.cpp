// The main of the drivers that want an X display, as desktop hosts have one: the editors in
// X11 windows, and the load and unload cycles on the X11 platform (Qt 5's offscreen platform
// leaves its screens behind with every application object; its X11 platform frees them).
// Without a display the program starts a private Xvfb server of its own.
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    Xvfb server;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        if (!server.start()) {
            std::fprintf(stderr, "no X display, and none could be started: %s\n", server.error().c_str());
            return 1;
        }
        setenv("DISPLAY", server.display().c_str(), 1);
    }
    // On a display the plug-in picks the X11 platform itself.
    unsetenv("QT_QPA_PLATFORM");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
