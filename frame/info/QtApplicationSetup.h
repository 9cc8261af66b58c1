#pragma once
// The Qt side of the process as the plug-in sees it: where the product's settings live,
// which platform plug-in a Qt application of ours uses, and the application object itself.
//
// A host may be a Qt program with its own application object (and its own names and
// settings). The plug-in then keeps the host's object untouched: it never renames it and
// never deletes it. It creates an application object only when the process has none.

#include <QByteArray>
#include <QString>

#include <memory>

class QCoreApplication;
class QSettings;

namespace veskPlugin {

// Scope of every settings object of the plug-in: the organisation and the product's
// settings name. Also names the Qt application, unless the application object belongs to
// the host.
void setProductIdentity(const QString& organisation, const QString& application);
// The scope set above; before that, the Qt application's names.
QString productOrganisation();
QString productApplicationName();
// The product's settings, user scope (on Linux a file in the XDG config folder).
std::unique_ptr<QSettings> openProductSettings();

// The platform plug-in our application object should use, from the environment values
// (null when unset). Empty: keep the host's choice in QT_QPA_PLATFORM. Otherwise "xcb"
// when an X display is named, else "offscreen". A Wayland session without an X display
// gets "offscreen": editors embed into X11 windows, and xcb without a display aborts.
QByteArray chooseQtPlatform(const char* qpaPlatform, const char* display, const char* waylandDisplay);

// Makes a Qt application object; argc and argv must outlive it.
using ApplicationFactory = QCoreApplication* (*)(int& argc, char** argv);

// Creates the application object when the process has none, with factory (a QApplication
// when null), on the platform chooseQtPlatform picks, and turns off the animated and faded
// menu, combo box, tool tip and tool box effects. The process's locale stays the host's, but
// for the character type Qt sets from the environment. True when it created one.
bool createApplicationIfNone(ApplicationFactory factory = nullptr);
// True while the application object is one that createApplicationIfNone made.
bool ownsApplication();
// Deletes the application object when createApplicationIfNone made it; never the host's.
void deleteOwnedApplication();

// The two bundles of dialog images travel as compiled resource files inside the library
// (":/DialogBundles/"); registering them makes their images readable under ":/png/". Each
// call of registerDialogImageBundles is undone by one of unregisterDialogImageBundles.
// Answers whether the bundles are in the library.
bool registerDialogImageBundles();
void unregisterDialogImageBundles();

} // namespace veskPlugin
