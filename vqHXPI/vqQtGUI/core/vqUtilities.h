#pragma once
// Free functions the toolkit and the editor share: display texts of parameter values, the
// debug log, the physical modifier keys, redrawing the widgets in a rectangle, and finding
// the maker's folders.

#include <QRect>
#include <QString>
#include <Qt>

#include <functional>

class QWidget;
class vqParameterType;
struct vqParameterInfo;

// format with every "%u" replaced by the type's unit text and every "%v" by its value text
// (without a type: no unit, and value * 100 as "%g %"). Each text is asked for only when its
// placeholder is present.
QString formatValueText(const QString& format, const vqParameterType* type, double value);
// "%n" display name, "%N" name, then formatValueText with the record's type; without a
// record "--", "---", "-" and an empty unit.
QString formatParameterText(const vqParameterInfo* info, const QString& format, double value);

// printf-style text to the debugger output, cut to 511 characters; nothing is added.
void debugLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Shift, Control and Alt as held at the moment of the call (not as queued with the event).
Qt::KeyboardModifiers asyncKeyboardModifiers();

// update() on start and, recursively, on its children, for every visible widget whose
// rectangle (one pixel larger on the right and at the bottom, in root coordinates)
// intersects rect.
void updateWidgetsInRect(QWidget* root, QWidget* start, const QRect& rect);

// a + separator + b when both are non-empty, else the non-empty one.
QString joinPath(const QString& a, const QString& b);

// Shell folder kinds, numbered as on the original platform; each maps to an XDG folder here.
enum class ShellFolder : int {
    PersonalDocuments = 5,
    RoamingAppData = 26,
    LocalAppData = 28,
    CommonAppData = 35,
    ProgramFiles = 38,
    ProgramFilesX86 = 42,
    CommonDocuments = 46,
};

// The base folder of a kind, or an empty text when this system has none for it.
QString shellFolderPath(ShellFolder folder);
// Replaces shellFolderPath for the folder searches below; an empty function restores it.
// Returns the previous resolver. Meant for tests.
using ShellFolderResolver = std::function<QString(ShellFolder)>;
ShellFolderResolver setShellFolderResolver(ShellFolderResolver resolver);

// The first existing candidate "<shell folder>/<relative path>" for the kind (0..6), else
// the first candidate (with requireExistingBase: the first whose base folder exists), else
// an empty text. Creates nothing.
QString locateVendorFolder(int kind, const QString& vendor, const QString& product, const QString& subFolder,
                           bool requireExistingBase);
// locateVendorFolder with the company folder "Veskara" and names = (product, sub-folder).
QString locateCompanyFolder(const QString& product, const QString& subFolder, int kind, bool requireExistingBase);
