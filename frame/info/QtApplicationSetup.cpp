#include "frame/info/QtApplicationSetup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QResource>
#include <QSettings>

#include <cstdlib>
#include <cstring>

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

QPointer<QCoreApplication>& ownedApplication()
{
    static QPointer<QCoreApplication> app;
    return app;
}

bool applicationIsForeign()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app != ownedApplication().data();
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

    QCoreApplication* app = (factory ? factory : &makeQApplication)(args.argc, args.argv);
    ownedApplication() = app;
    if (qobject_cast<QApplication*>(app)) {
        for (Qt::UIEffect effect : {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo, Qt::UI_AnimateTooltip,
                                    Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox})
            QApplication::setEffectEnabled(effect, false);
    }
    return true;
}

bool ownsApplication()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app == ownedApplication().data();
}

namespace {

const char* const kDialogBundles[] = {":/DialogBundles/DialogImages.rcc", ":/DialogBundles/DialogImagesAndLogos.rcc"};

int& dialogBundleUsers()
{
    static int users = 0;
    return users;
}

} // namespace

bool registerDialogImageBundles()
{
    bool found = true;
    if (dialogBundleUsers()++ > 0)
        return true;
    for (const char* name : kDialogBundles) {
        // The compiled bundles are stored uncompressed, so their data is the library's own
        // memory and stays valid while it is loaded.
        QResource bundle(QString::fromLatin1(name));
        if (!bundle.isValid() || bundle.compressionAlgorithm() != QResource::NoCompression || !bundle.data()
            || !QResource::registerResource(bundle.data()))
            found = false;
    }
    return found;
}

void unregisterDialogImageBundles()
{
    if (dialogBundleUsers() == 0 || --dialogBundleUsers() > 0)
        return;
    for (const char* name : kDialogBundles) {
        QResource bundle(QString::fromLatin1(name));
        if (bundle.isValid() && bundle.data())
            QResource::unregisterResource(bundle.data());
    }
}

void deleteOwnedApplication()
{
    if (!ownsApplication())
        return;
    delete ownedApplication().data();
    ownedApplication() = nullptr;
}

} // namespace veskPlugin
