// The toolkit's X11 platform made and dropped on a host's UI thread round after round, as a
// plug-in makes its application object when it loads and deletes it when it unloads. Each
// round opens and closes a display connection that the toolkit drives through both X client
// libraries, the lower one taking the connection back from the higher one through a callback.
// The thread sanitizer keeps a thread's held locks in a list of 64 and never drops a lock
// from it that is destroyed while it thinks the thread holds it: were one unlock of each
// display's lock hidden from it, the run time's own check would stop the program after
// about 64 rounds, long before a host stops reloading plug-ins.
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace x11_client_locks_unit {

TEST(X11ClientLocks, ToolkitApplicationsComeAndGoMoreRoundsThanTheSanitizerTracksLocks)
{
    constexpr int kRounds = 80;
    for (int round = 0; round < kRounds; ++round) {
        char name[] = "host", platformSwitch[] = "-platform", platform[] = "xcb";
        char* argv[] = {name, platformSwitch, platform, nullptr};
        int argc = 3;
        auto app = std::make_unique<QGuiApplication>(argc, argv);
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "round " << round;
        ASSERT_NE(QGuiApplication::primaryScreen(), nullptr) << "round " << round;
        app->processEvents();
    }
}

} // namespace x11_client_locks_unit
