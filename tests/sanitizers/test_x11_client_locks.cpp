// The toolkit's X11 platform made and dropped on a host's UI thread round after round, as a
// plug-in makes its application object when it loads and deletes it when it unloads. Each
// round opens and closes a display connection that the toolkit drives through both X client
// libraries, the lower one taking the connection back from the higher one through a callback.
// The thread sanitizer keeps a thread's held locks in a list of 64 and never drops a lock
// from it that is destroyed while it thinks the thread holds it: were one unlock of each
// display's lock hidden from it, the run time's own check would stop the program after
// about 64 rounds, long before a host stops reloading plug-ins. Other builds make a few
// rounds: a round costs most of a second on the X server of the test.
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZUNA_X11_LOCKS_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZUNA_X11_LOCKS_THREAD_SANITIZER 1
#endif

namespace x11_client_locks_unit {

TEST(X11ClientLocks, ToolkitApplicationsComeAndGoMoreRoundsThanTheSanitizerTracksLocks)
{
#if defined(ZUNA_X11_LOCKS_THREAD_SANITIZER)
    constexpr int kRounds = 80;
#else
    constexpr int kRounds = 4;
#endif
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
