// The main of the drivers that want an X display, as desktop hosts have one: the editors in
// X11 windows, and the load and unload cycles on the X11 platform (Qt 5's offscreen platform
// leaves its screens behind with every application object; its X11 platform frees them).
// Without a display the program runs itself again under xvfb-run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        if (!std::getenv("ZUNA_DISPLAY_TEST_UNDER_XVFB")) {
            setenv("ZUNA_DISPLAY_TEST_UNDER_XVFB", "1", 1);
            std::vector<char*> args;
            std::string xvfb = "xvfb-run", any = "-a", server = "-s", screen = "-screen 0 1280x1024x24";
            args.push_back(xvfb.data());
            args.push_back(any.data());
            args.push_back(server.data());
            args.push_back(screen.data());
            for (int i = 0; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            execvp("xvfb-run", args.data());
        }
        std::fprintf(stderr, "no X display, and xvfb-run could not give one\n");
        return 1;
    }
    // On a display the plug-in picks the X11 platform itself.
    unsetenv("QT_QPA_PLATFORM");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
