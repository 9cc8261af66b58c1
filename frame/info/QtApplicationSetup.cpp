#include "frame/info/QtApplicationSetup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QResource>
#include <QSettings>

#include <pwd.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace veskPlugin {

namespace {

struct Identity {
    QString organisation;
    QString application;
    bool set = false;
};

Identity& identity()
{
    static Identity id;
    return id;
}

// The application object this library made. A plain pointer with no destructor: the
// library's tear-down reads it at unload, when objects with destructors (a QPointer among
// them) may already be gone, in whatever order the C++ run time destroys them.
QCoreApplication* g_ownedApplication = nullptr;

bool applicationIsForeign()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app != g_ownedApplication;
}

// The argument vector lives as long as the process: Qt keeps references to it.
struct Arguments {
    char name[64] = "Zuna";
    char platformSwitch[16] = "-platform";
    char platform[32] = {};
    char* argv[4] = {};
    int argc = 0;
};

Arguments& arguments()
{
    static Arguments args;
    return args;
}

QCoreApplication* makeQApplication(int& argc, char** argv) { return new QApplication(argc, argv); }

// A process outside a login session (a host's plug-in scanner, a headless render) has no
// XDG_RUNTIME_DIR. Qt's GUI start-up then warns about it and makes a stand-in folder under
// the temporary folder. While our application object is made, that one warning is held back
// and a stand-in folder Qt made is removed again, so that a plug-in starts quietly and
// leaves nothing behind. The host's environment is not touched.
constexpr char kRuntimeWarning[] = "QStandardPaths: XDG_RUNTIME_DIR not set";

QtMessageHandler g_forwardMessages = nullptr;

void holdBackRuntimeWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String(kRuntimeWarning)))
        return;
    if (g_forwardMessages)
        g_forwardMessages(type, context, message);
}

// The folder Qt makes when XDG_RUNTIME_DIR is unset; empty when it is set.
QString standInRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return QString();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return QString();
    return QDir::tempPath() + QStringLiteral("/runtime-") + QString::fromLocal8Bit(found->pw_name);
}

class QuietRuntimeFolder {
public:
    QuietRuntimeFolder() : m_folder(standInRuntimeFolder())
    {
        if (m_folder.isEmpty())
            return;
        m_existed = QFileInfo::exists(m_folder);
        g_forwardMessages = qInstallMessageHandler(&holdBackRuntimeWarning);
    }
    ~QuietRuntimeFolder()
    {
        if (m_folder.isEmpty())
            return;
        qInstallMessageHandler(g_forwardMessages);
        g_forwardMessages = nullptr;
        // Only an empty folder goes, and only one that was not there before.
        if (!m_existed && QFileInfo::exists(m_folder))
            QDir().rmdir(m_folder);
    }
    QuietRuntimeFolder(const QuietRuntimeFolder&) = delete;
    QuietRuntimeFolder& operator=(const QuietRuntimeFolder&) = delete;

private:
    const QString m_folder;
    bool m_existed = false;
};

// Qt's first application object in a process sets the process's locale from the environment
// (setlocale(LC_ALL, "")). The process is the host's: its printf and strtod, and so what it
// writes into its session files and reads back, would follow the user's language from then
// on ("0,5" for 0.5 in a German desktop). Every category but the character type goes back to
// what the host had; Qt keeps LC_CTYPE, which its file names and text input depend on.
class HostLocale {
public:
    HostLocale()
    {
        for (std::size_t i = 0; i < kCount; ++i)
            if (const char* name = std::setlocale(kCategories[i], nullptr))
                m_names[i] = name;
    }
    ~HostLocale()
    {
        for (std::size_t i = 0; i < kCount; ++i)
            if (!m_names[i].empty())
                std::setlocale(kCategories[i], m_names[i].c_str());
    }
    HostLocale(const HostLocale&) = delete;
    HostLocale& operator=(const HostLocale&) = delete;

private:
    static constexpr int kCategories[] = {LC_NUMERIC,   LC_TIME,        LC_COLLATE,       LC_MONETARY,
                                          LC_MESSAGES,  LC_PAPER,       LC_NAME,          LC_ADDRESS,
                                          LC_TELEPHONE, LC_MEASUREMENT, LC_IDENTIFICATION};
    static constexpr std::size_t kCount = sizeof kCategories / sizeof kCategories[0];
    std::string m_names[kCount];
};

} // namespace

void setProductIdentity(const QString& organisation, const QString& application)
{
    Identity& id = identity();
    id.organisation = organisation;
    id.application = application;
    id.set = true;
    if (!applicationIsForeign()) {
        // Qt keeps the names until the process exits, after this library may be gone: hand
        // it copies of its own, never text that lives in this library's image (literals).
        QCoreApplication::setOrganizationName(QString(organisation.constData(), organisation.size()));
        QCoreApplication::setApplicationName(QString(application.constData(), application.size()));
    }
}

QString productOrganisation()
{
    return identity().set ? identity().organisation : QCoreApplication::organizationName();
}

QString productApplicationName()
{
    return identity().set ? identity().application : QCoreApplication::applicationName();
}

std::unique_ptr<QSettings> openProductSettings()
{
    return std::make_unique<QSettings>(QSettings::UserScope, productOrganisation(), productApplicationName());
}

QByteArray chooseQtPlatform(const char* qpaPlatform, const char* display, const char* waylandDisplay)
{
    (void)waylandDisplay;
    if (qpaPlatform && *qpaPlatform)
        return QByteArray();
    if (display && *display)
        return QByteArrayLiteral("xcb");
    return QByteArrayLiteral("offscreen");
}

bool createApplicationIfNone(ApplicationFactory factory)
{
    if (QCoreApplication::instance())
        return false;

    Arguments& args = arguments();
    const QByteArray name = productApplicationName().toUtf8();
    if (!name.isEmpty())
        std::strncpy(args.name, name.constData(), sizeof args.name - 1);
    args.argc = 0;
    args.argv[args.argc++] = args.name;
    // The platform goes in as an argument, not through the environment, so the host's
    // environment (and what its child processes inherit) stays as it was.
    const QByteArray platform = chooseQtPlatform(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                                 std::getenv("WAYLAND_DISPLAY"));
    if (!platform.isEmpty()) {
        std::memset(args.platform, 0, sizeof args.platform);
        std::strncpy(args.platform, platform.constData(), sizeof args.platform - 1);
        args.argv[args.argc++] = args.platformSwitch;
        args.argv[args.argc++] = args.platform;
    }
    args.argv[args.argc] = nullptr;

    QCoreApplication* app = nullptr;
    {
        QuietRuntimeFolder quiet;
        HostLocale locale;
        app = (factory ? factory : &makeQApplication)(args.argc, args.argv);
    }
    g_ownedApplication = app;
    if (qobject_cast<QApplication*>(app)) {
        for (Qt::UIEffect effect : {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo, Qt::UI_AnimateTooltip,
                                    Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox})
            QApplication::setEffectEnabled(effect, false);
    }
    return true;
}

namespace {

// Whether the process is exiting, for this library's tear-down functions (run when it is
// unloaded, and at process exit), which must not call into Qt when the process exits: Qt's
// own statics are destroyed by then. A static's destructor tells the two apart: the C
// library runs this library's static destructors at process exit before the tear-down
// functions, and when the library is unloaded after them. Nothing of it outlives the
// library (a handler posting a semaphore on the heap cost every load a leaked block and a
// slot in the exit list that no unload gave back).
bool g_staticsDestroyed = false;

struct ExitWatch {
    ExitWatch() = default;
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    ~ExitWatch() { g_staticsDestroyed = true; }
} const exitWatch;

bool processExiting() { return g_staticsDestroyed; }

} // namespace

bool ownsApplication()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app == g_ownedApplication;
}

namespace {

const char* const kDialogBundles[] = {":/DialogBundles/DialogImages.rcc", ":/DialogBundles/DialogImagesAndLogos.rcc"};

// The bundles' data as registered, and how many registrations are open. Plain values with no
// destructor: the library's tear-down reads them at unload, whatever the run time has
// destroyed by then.
const uchar* g_dialogBundleData[2] = {nullptr, nullptr};
int g_dialogBundleUsers = 0;

void releaseDialogImageBundles()
{
    if (processExiting())
        return;
    for (const uchar*& data : g_dialogBundleData) {
        if (data)
            QResource::unregisterResource(data);
        data = nullptr;
    }
    g_dialogBundleUsers = 0;
}

// Qt keeps the registered bundles in its own list, pointing into this library's memory: an
// information object still alive when the library is unloaded (a host that unloads with an
// effect open) must not leave them behind.
__attribute__((destructor)) void releaseDialogImageBundlesAtUnload() { releaseDialogImageBundles(); }

} // namespace

bool registerDialogImageBundles()
{
    if (g_dialogBundleUsers++ > 0)
        return g_dialogBundleData[0] && g_dialogBundleData[1];
    bool found = true;
    for (int i = 0; i < 2; ++i) {
        // The compiled bundles are stored uncompressed, so their data is the library's own
        // memory and stays valid while it is loaded.
        QResource bundle(QString::fromLatin1(kDialogBundles[i]));
        if (bundle.isValid() && bundle.compressionAlgorithm() == QResource::NoCompression && bundle.data()
            && QResource::registerResource(bundle.data()))
            g_dialogBundleData[i] = bundle.data();
        else
            found = false;
    }
    return found;
}

void unregisterDialogImageBundles()
{
    if (g_dialogBundleUsers > 0 && --g_dialogBundleUsers == 0)
        releaseDialogImageBundles();
}

void deleteOwnedApplication()
{
    // Once our object is gone (deleted by someone else), instance() no longer names it.
    if (ownsApplication() && !processExiting()) {
        // Widgets an editor let go with deleteLater wait for an event loop that a host
        // without Qt never turns; deleting the application drops those events and leaks them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete g_ownedApplication;
    }
    g_ownedApplication = nullptr;
}

} // namespace veskPlugin
