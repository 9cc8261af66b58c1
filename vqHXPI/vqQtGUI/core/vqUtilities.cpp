/*
 * Shared helpers for the editor: they fill placeholders in value texts, write debug messages, read
 * the keyboard modifiers, repaint part of a widget tree and locate vendor folders. A folder search
 * starts in locateCompanyFolder or locateVendorFolder, which turns a kind into a relative path and
 * a list of base folders. Each base is resolved by the installed resolver, or by shellFolderPath
 * when there is none, so a resolver has to be installed before the first search it should affect.
 */
#include "vqHXPI/vqQtGUI/core/vqUtilities.h"

#include "framework/DSPInterfaces.h"
#include "framework/ParameterType.h"
#include "platform/DebugOutput.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>

QString formatValueText(const QString& format, const vqParameterType* type, double value)
{
    QString text = format;
    // The unit goes in before the value, so a "%u" inside the value text is left as it is.
    if (text.contains(QLatin1String("%u"))) {
        char unit[vqParameterType::TextCapacity] = {};
        if (type)
            type->formatUnit(unit, float(value));
        // Ends the string even if the formatter filled the whole buffer.
        unit[sizeof(unit) - 1] = 0;
        text.replace(QLatin1String("%u"), QString::fromUtf8(unit));
    }
    if (text.contains(QLatin1String("%v"))) {
        QString valueText;
        if (type) {
            char buffer[vqParameterType::TextCapacity] = {};
            type->formatValue(buffer, float(value));
            buffer[sizeof(buffer) - 1] = 0;
            valueText = QString::fromUtf8(buffer);
        } else {
            // Without a type the value is read as a fraction: 0.25 gives "25 %". The unit above is
            // then empty.
            valueText = QString::asprintf("%g %%", value * 100.0);
        }
        text.replace(QLatin1String("%v"), valueText);
    }
    return text;
}

QString formatParameterText(const vqParameterInfo* info, const QString& format, double value)
{
    QString text = format;
    // With no record, "%n: %v" becomes "--: -", so no raw placeholder of these four reaches the
    // screen.
    if (!info) {
        text.replace(QLatin1String("%n"), QLatin1String("--"));
        text.replace(QLatin1String("%N"), QLatin1String("---"));
        text.replace(QLatin1String("%v"), QLatin1String("-"));
        text.replace(QLatin1String("%u"), QString());
        return text;
    }
    // Replacement is case-sensitive, which keeps "%n" (display name) apart from "%N" (name).
    // Either name may be null and then counts as empty.
    text.replace(QLatin1String("%n"), QString::fromUtf8(info->displayName ? info->displayName : ""));
    text.replace(QLatin1String("%N"), QString::fromUtf8(info->name ? info->name : ""));
    return formatValueText(text, info->type, value);
}

void debugLog(const char* format, ...)
{
    // Longer messages are cut to 511 characters plus the terminator.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    buffer[sizeof(buffer) - 1] = 0;
    platform::debugOutput(buffer);
}

Qt::KeyboardModifiers asyncKeyboardModifiers()
{
    // Without an application object there is no platform to query.
    if (!qGuiApp)
        return Qt::NoModifier;
    // Asks for the current key state instead of that of the last event processed. The mask drops
    // the other flags, such as the keypad one, so callers can compare for equality.
    return QGuiApplication::queryKeyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

void updateWidgetsInRect(QWidget* root, QWidget* start, const QRect& rect)
{
    if (!root || !start || !start->isVisible())
        return;
    // rect is in root's coordinates, and mapTo needs root to be start itself or one of its
    // ancestors.
    const QPoint topLeft = start->mapTo(root, QPoint(0, 0));
    const QPoint bottomRight = start->mapTo(root, QPoint(start->width(), start->height()));
    // Ends the whole branch: children of a widget outside rect are not visited.
    if (!QRect(topLeft, bottomRight).intersects(rect))
        return;
    start->update();
    // children() also holds layouts and other plain objects, so the type test must come before the
    // cast.
    for (QObject* child : start->children())
        if (child->isWidgetType())
            updateWidgetsInRect(root, static_cast<QWidget*>(child), rect);
}

QString joinPath(const QString& a, const QString& b)
{
    // The separator appears only between two non-empty parts: "a" and "" give "a", with nothing
    // trailing.
    if (!a.isEmpty() && !b.isEmpty())
        return QStringLiteral("%1%2%3").arg(a, QDir::separator(), b);
    return a.isEmpty() ? b : a;
}

namespace {

QString homeSub(const char* sub)
{
    const QString home = QDir::homePath();
    return home.isEmpty() ? QString() : home + QLatin1Char('/') + QLatin1String(sub);
}

QString envOr(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    // A variable that is set but empty counts as unset.
    return value.isEmpty() ? fallback : value;
}

ShellFolderResolver& resolverSlot()
{
    // Built on first use, so it is ready even for a call made during static initialization.
    // Nothing locks it: install a resolver before other threads search.
    static ShellFolderResolver resolver;
    return resolver;
}

QString resolveShellFolder(ShellFolder folder)
{
    const ShellFolderResolver& resolver = resolverSlot();
    // An installed resolver replaces the defaults entirely; its empty answer is not retried with
    // shellFolderPath.
    return resolver ? resolver(folder) : shellFolderPath(folder);
}

} // namespace

// The Windows shell folders on an XDG desktop: per-user data and settings under the XDG
// homes, machine-wide data in the first XDG data folder, installed programs under /opt.
// Shared documents have no counterpart: that folder fails and is skipped.
QString shellFolderPath(ShellFolder folder)
{
    switch (folder) {
    case ShellFolder::PersonalDocuments: return envOr("XDG_DOCUMENTS_DIR", homeSub("Documents"));
    case ShellFolder::RoamingAppData: return envOr("XDG_CONFIG_HOME", homeSub(".config"));
    case ShellFolder::LocalAppData: return envOr("XDG_DATA_HOME", homeSub(".local/share"));
    case ShellFolder::CommonAppData: {
        const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
        // "/a:/b" gives "/a"; an unset list or one starting with a colon gives "/usr/share".
        const QString first = dirs.section(QLatin1Char(':'), 0, 0);
        return first.isEmpty() ? QStringLiteral("/usr/share") : first;
    }
    case ShellFolder::ProgramFiles:
    case ShellFolder::ProgramFilesX86: return QStringLiteral("/opt");
    case ShellFolder::CommonDocuments: break;
    }
    return QString();
}

ShellFolderResolver setShellFolderResolver(ShellFolderResolver resolver)
{
    // The previous resolver is handed back so the caller can restore it. Passing an empty one
    // brings the defaults back.
    ShellFolderResolver previous = std::move(resolverSlot());
    resolverSlot() = std::move(resolver);
    return previous;
}

QString locateVendorFolder(int kind, const QString& vendor, const QString& product, const QString& subFolder,
                           bool requireExistingBase)
{
    QString relative;
    std::initializer_list<ShellFolder> folders;
    using SF = ShellFolder;
    // An initializer_list does not own its elements. These lists are static so that folders,
    // assigned in the switch, still refers to live arrays in the loop. Their order is the search
    // order.
    static const std::initializer_list<SF> programs = {SF::ProgramFilesX86, SF::ProgramFiles, SF::CommonAppData,
                                                       SF::RoamingAppData, SF::LocalAppData};
    static const std::initializer_list<SF> documents = {SF::PersonalDocuments, SF::CommonDocuments};
    static const std::initializer_list<SF> common = {SF::CommonAppData};
    static const std::initializer_list<SF> local = {SF::LocalAppData};
    static const std::initializer_list<SF> programFiles = {SF::ProgramFilesX86, SF::ProgramFiles};
    switch (kind) {
    case 0:
    case 1:
        relative = vendor;
        folders = kind == 0 ? programs : documents;
        break;
    case 2:
    case 3:
        relative = joinPath(vendor, product);
        folders = kind == 2 ? programs : documents;
        break;
    case 4:
    case 5:
    case 6:
        relative = joinPath(joinPath(vendor, product), subFolder);
        folders = kind == 4 ? common : (kind == 5 ? local : programFiles);
        break;
    default: return QString();
    }
    // An empty relative path would make the base folder itself the result.
    if (relative.isEmpty())
        return QString();

    // An existing candidate wins over the fallback, which is the first usable base. For kind 2
    // with "V" and "P" under the default paths, "/usr/share/V/P" is returned if it exists and
    // "/opt/V/P" does not; if no candidate exists, "/opt/V/P" is returned, provided /opt exists or
    // requireExistingBase is false.
    QString fallback;
    bool haveFallback = false;
    for (ShellFolder folder : folders) {
        const QString base = resolveShellFolder(folder);
        if (base.isEmpty())
            continue;
        const QString candidate = QStringLiteral("%1%2%3").arg(base, QDir::separator(), relative);
        if (!haveFallback && (!requireExistingBase || QFileInfo::exists(base))) {
            fallback = candidate;
            haveFallback = true;
        }
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // This path did not exist when checked, and it is empty when no base qualified.
    return fallback;
}

QString locateCompanyFolder(const QString& product, const QString& subFolder, int kind, bool requireExistingBase)
{
    // Note that kind comes third here but first in the called function.
    return locateVendorFolder(kind, QStringLiteral("Veskara"), product, subFolder, requireExistingBase);
}
