/*
 * Checks how the product gets its Qt application object: which platform it asks for, when it
 * leaves a host's object alone, and what it cleans up. The application object is one per process,
 * so the QtApplication fixture insists on starting without one, and after each test it deletes
 * whatever is left before the saved environment variables come back. Tests set the variables
 * first, then call createApplicationIfNone(), because the platform and the runtime folder are read
 * from the environment. The platform choice itself is also tested from a table, without any
 * application object.
 */
#include "frame/info/SettingsSandbox.h"

#include "frame/info/BrightfoldLoggerRegistry.h"
#include "frame/info/QtApplicationSetup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct PlatformCase {
    const char* what;
    const char* qpa;
    const char* display;
    const char* wayland;
    const char* chosen; // "" keeps the host's choice
};

// googletest finds this overload through the namespace of PlatformCase and names a failing case by
// its description instead of dumping the struct's bytes.
void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.what; }

class QtPlatform : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(QtPlatform, HostChoiceThenDisplayThenOffscreen)
{
    const PlatformCase& c = GetParam();
    EXPECT_EQ(veskPlugin::chooseQtPlatform(c.qpa, c.display, c.wayland), QByteArray(c.chosen));
}

// The rows spell out a precedence: the host's platform wins, then an X display, then offscreen.
// With ":1" and "wayland-0" both set the answer is "xcb"; take ":1" away and it is "offscreen", as
// Wayland alone is not used.
INSTANTIATE_TEST_SUITE_P(
    Environments, QtPlatform,
    ::testing::Values(PlatformCase{"host chose a platform", "wayland", ":0", nullptr, ""},
                      PlatformCase{"host chose offscreen without a display", "offscreen", nullptr, nullptr, ""},
                      PlatformCase{"X display", nullptr, ":0", nullptr, "xcb"},
                      PlatformCase{"X display under Wayland", nullptr, ":1", "wayland-0", "xcb"},
                      PlatformCase{"Wayland without an X display", nullptr, nullptr, "wayland-0", "offscreen"},
                      PlatformCase{"empty variables count as unset", "", "", "", "offscreen"},
                      PlatformCase{"no display at all", nullptr, nullptr, nullptr, "offscreen"}));

// Restores the variables a test changes.
struct Environment {
    // Keeps only the name pointers, which is fine for the string literals of the constructor but
    // not for names built at run time.
    std::vector<std::pair<const char*, QByteArray>> saved;
    // Entry i belongs to saved[i], so the size must grow with the list of names in the
    // constructor.
    bool hadValue[5] = {};
    Environment()
    {
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "TMPDIR"})
            saved.emplace_back(name, qgetenv(name));
        // Remembered apart from the value, so that a variable that was set but empty comes back
        // empty, while one that was unset is removed again.
        for (std::size_t i = 0; i < saved.size(); ++i)
            hadValue[i] = qEnvironmentVariableIsSet(saved[i].first);
    }
    ~Environment()
    {
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (hadValue[i])
                qputenv(saved[i].first, saved[i].second);
            else
                qunsetenv(saved[i].first);
        }
    }
};

// What the last recordingFactory() call was given; each call replaces the earlier list.
std::vector<std::string> g_arguments;

QCoreApplication* recordingFactory(int& argc, char** argv)
{
    // Copied before the constructor runs, since Qt's application classes may take arguments they
    // recognise out of argv.
    g_arguments.assign(argv, argv + argc);
    // A core application loads no platform plugin, so the tests can look at the arguments without
    // starting a platform.
    return new QCoreApplication(argc, argv);
}

struct QtApplication : ::testing::Test {
    void SetUp() override { ASSERT_EQ(QCoreApplication::instance(), nullptr); }
    void TearDown() override
    {
        // The product's own object goes first, through the function that tracks it. What then
        // remains is one a test made in the role of the host, and deleting null does nothing.
        veskPlugin::deleteOwnedApplication();
        delete QCoreApplication::instance();
    }
    // Destroyed with the fixture, after TearDown(), so the variables change back only once the
    // application object is gone.
    Environment environment;
};

TEST_F(QtApplication, CreatesOneOnTheHostsPlatformAndDeletesOnlyItsOwn)
{
    qputenv("QT_QPA_PLATFORM", "minimal"); // the host's choice
    ASSERT_TRUE(veskPlugin::createApplicationIfNone());
    // The cast fails for a plain QCoreApplication, so this also proves that the default factory
    // makes a full widget application.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(QGuiApplication::platformName(), "minimal");
    EXPECT_TRUE(veskPlugin::ownsApplication());
    for (Qt::UIEffect effect : {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo, Qt::UI_AnimateTooltip,
                                Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox})
        EXPECT_FALSE(QApplication::isEffectEnabled(effect)) << effect;

    EXPECT_FALSE(veskPlugin::createApplicationIfNone()); // one is enough
    EXPECT_EQ(QCoreApplication::instance(), app);

    // A host that turns no Qt event loop: what an editor let go with deleteLater is deleted
    // with the application rather than leaked.
    bool deleted = false;
    auto* page = new QObject;
    // The lambda runs inside the object's destructor, so the flag shows the moment of deletion
    // without touching the freed pointer.
    QObject::connect(page, &QObject::destroyed, [&deleted] { deleted = true; });
    page->deleteLater();
    veskPlugin::deleteOwnedApplication();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_FALSE(veskPlugin::ownsApplication());
}

TEST_F(QtApplication, ChosenPlatformGoesInAsAnArgumentAndTheEnvironmentStays)
{
    // With all three variables unset the choice falls to offscreen, which then has to appear after
    // the product name as the two arguments "-platform" and "offscreen".
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    veskPlugin::setProductIdentity("VeskaraTech", "Zuna");
    ASSERT_TRUE(veskPlugin::createApplicationIfNone(&recordingFactory));
    EXPECT_EQ(g_arguments, (std::vector<std::string>{"Zuna", "-platform", "offscreen"}));
    // The environment belongs to the whole process, host included, so the choice must not leak
    // into it.
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
    // Without this the second creation below would find an application object and return false.
    veskPlugin::deleteOwnedApplication();

    // Now the host has chosen, so the product name is the only argument left and Qt reads the
    // variable itself.
    qputenv("QT_QPA_PLATFORM", "minimal");
    ASSERT_TRUE(veskPlugin::createApplicationIfNone(&recordingFactory));
    EXPECT_EQ(g_arguments, (std::vector<std::string>{"Zuna"}));
}

TEST_F(QtApplication, HostApplicationIsNeitherReplacedNorRenamedNorDeleted)
{
    int argc = 1;
    char name[] = "host";
    char* argv[] = {name, nullptr};
    auto* host = new QCoreApplication(argc, argv);
    QCoreApplication::setOrganizationName("HostOrg");
    QCoreApplication::setApplicationName("HostApp");

    EXPECT_FALSE(veskPlugin::createApplicationIfNone());
    EXPECT_FALSE(veskPlugin::ownsApplication());
    veskPlugin::setProductIdentity("VeskaraTech", "Zuna");
    EXPECT_EQ(QCoreApplication::organizationName(), "HostOrg");
    EXPECT_EQ(QCoreApplication::applicationName(), "HostApp");

    // The product's settings still live in the product's own scope.
    const auto settings = veskPlugin::openProductSettings();
    EXPECT_EQ(settings->organizationName(), "VeskaraTech");
    EXPECT_EQ(settings->applicationName(), "Zuna");
    // Also protects the settings of whoever runs the test: the writes below are meant to land in
    // the sandbox folder only.
    EXPECT_TRUE(settings->fileName().startsWith(testsettings::SettingsSandbox::folder()))
        << settings->fileName().toStdString();

    // So the loggers read the product's switches, not the host's.
    testsettings::store("HostOrg", "HostApp", "log/midi", "HOST");
    // The two stored values differ so that the prefix tells which scope was read: "MIDI" gives
    // "[MIDI] ", whereas the host's entry would show up as "HOST".
    testsettings::store("VeskaraTech", "Zuna", "log/midi", "MIDI");
    CBrightfoldLoggerRegistry registry;
    std::unique_ptr<vesk::IDebugStream> stream(registry.createStream(vesk::loggerKey("midi")));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(static_cast<vesk::ConsoleOutputStream*>(stream.get())->prefix(), "[MIDI] ");

    // Must do nothing here, because the object belongs to the host; TearDown() deletes it.
    veskPlugin::deleteOwnedApplication();
    EXPECT_EQ(QCoreApplication::instance(), host);
}

TEST_F(QtApplication, WithoutAHostApplicationTheIdentityNamesTheApplication)
{
    // Qt keeps these names in static storage, so they can be set and read back before any
    // application object exists.
    veskPlugin::setProductIdentity("VeskaraTech", "ZunaTest");
    EXPECT_EQ(QCoreApplication::organizationName(), "VeskaraTech");
    EXPECT_EQ(QCoreApplication::applicationName(), "ZunaTest");
    EXPECT_EQ(veskPlugin::productApplicationName(), "ZunaTest");
}

std::vector<QString> g_messages;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) { g_messages.push_back(message); }

// Outside a login session there is no XDG_RUNTIME_DIR: our application object starts
// without Qt's warning about it and leaves no stand-in folder in the temporary folder, and
// other messages still reach the handler that was installed before.
TEST_F(QtApplication, StartsQuietlyWithoutARuntimeFolder)
{
    // An empty folder of the test's own becomes the temporary folder, so whatever is found in it
    // at the end was made during start-up.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    qputenv("QT_QPA_PLATFORM", "minimal");
    g_messages.clear();
    // Installed before the application is created, so it plays the handler that the host already
    // had.
    const QtMessageHandler before = qInstallMessageHandler(&recordMessage);
    ASSERT_TRUE(veskPlugin::createApplicationIfNone());
    // Sent while recordMessage() should be the active handler again; it has to arrive as the last
    // message, which shows that start-up did not leave messages cut off.
    qWarning("after start-up");
    qInstallMessageHandler(before);

    for (const QString& message : g_messages)
        EXPECT_FALSE(message.contains("XDG_RUNTIME_DIR")) << message.toStdString();
    EXPECT_EQ(g_messages.back(), "after start-up");
    // Hidden entries are listed too, so a folder whose name starts with a dot would also fail the
    // test.
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// Qt's first application object sets the process's locale from the environment. Ours leaves
// the host's as it was, but for the character type: a host in the C locale goes on writing
// "0.5". In a process of its own, where Qt has made no application object yet.
TEST(QtApplicationLocale, TheHostsLocaleStaysButForTheCharacterType)
{
    // In this style the child runs the test program afresh up to this statement, instead of
    // forking with whatever Qt state earlier tests left behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 when all is well, otherwise the number of
    // categories that changed, with 100 added if no application was created. Two changed
    // categories give 2; a failed creation with none changed gives 100. LC_CTYPE is not in the
    // list because it is the one allowed to change.
    EXPECT_EXIT(
        {
            std::setlocale(LC_ALL, "C");
            setenv("LC_ALL", "C.UTF-8", 1); // the user's environment names another
            qputenv("QT_QPA_PLATFORM", "minimal");
            const bool created = veskPlugin::createApplicationIfNone();
            int changed = created ? 0 : 100;
            for (int category : {LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_MESSAGES, LC_MEASUREMENT}) {
                // A null locale only asks for the current name and changes nothing.
                const char* name = std::setlocale(category, nullptr);
                if (!name || std::strcmp(name, "C") != 0) {
                    std::fprintf(stderr, "category %d is now %s\n", category, name ? name : "unknown");
                    ++changed;
                }
            }
            veskPlugin::deleteOwnedApplication();
            std::exit(changed);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
