/*
 * Works out the preset folders from the environment and from the path this code was loaded from,
 * building strings without creating anything on disk. dataFolders gathers the three sources into
 * one record; factoryCandidates and userFolder turn such a record into product paths and read no
 * environment themselves. An empty string stands for "no such folder", and no preset path is built
 * on one.
 */
#include "editor/presets/PresetFolders.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace presetFolders {

namespace {

// An unset, empty or relative variable gives an empty string. Cleaning drops trailing slashes, on
// which the comparison with "/" and the prefix test on home below depend.
QString absoluteEnvironmentPath(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

// XDG_DATA_HOME, else $HOME/.local/share. A home that is unset, the root folder or missing
// gives none: nothing of ours may go there.
QString userDataFolder()
{
    const QString home = absoluteEnvironmentPath("HOME");
    const bool homeUsable = !home.isEmpty() && home != QLatin1String("/") && QFileInfo(home).isDir();
    const QString dataHome = absoluteEnvironmentPath("XDG_DATA_HOME");
    if (!dataHome.isEmpty()) {
        // Making it later must not make a missing home.
        if (!home.isEmpty() && !homeUsable && dataHome.startsWith(home + QLatin1Char('/')))
            return QString();
        return dataHome == QLatin1String("/") ? QString() : dataHome;
    }
    return homeUsable ? home + QStringLiteral("/.local/share") : QString();
}

QStringList systemDataFolders()
{
    QStringList folders;
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    for (const QString& entry : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(entry))
            folders << QDir::cleanPath(entry);
    // Also reached when the variable is set but holds only relative entries.
    if (folders.isEmpty())
        folders << QStringLiteral("/usr/local/share") << QStringLiteral("/usr/share");
    return folders;
}

QString thisLibraryPath()
{
    // Asking for the address of a function defined here makes dladdr name the library holding this
    // code, not the host program.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&thisLibraryPath), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
}

QString presetFolderIn(const QString& data, const QString& product, const QString& subFolder)
{
    return data + QLatin1Char('/') + QLatin1String(MakerFolder) + QLatin1Char('/') + product + QLatin1Char('/')
           + subFolder;
}

} // namespace

QString installDataFolderOf(const QString& libraryPath)
{
    if (!QDir::isAbsolutePath(libraryPath))
        return QString();
    // By the path alone, up to the nearest folder named "lib" (or "lib64"): its parent is
    // the prefix.
    const QStringList parts = QDir::cleanPath(libraryPath).split(QLatin1Char('/'));
    // Skips the file name and walks backwards, so the innermost match wins:
    // "/usr/lib/vst3/Zuna.so" splits into "", "usr", "lib", "vst3", "Zuna.so", matches at i = 2
    // and gives "/usr/share".
    for (int i = parts.size() - 2; i >= 1; --i)
        if (parts[i] == QLatin1String("lib") || parts[i] == QLatin1String("lib64")) {
            const QString prefix = parts.mid(0, i).join(QLatin1Char('/'));
            return (prefix.isEmpty() ? QString() : prefix) + QStringLiteral("/share");
        }
    return QString();
}

DataFolders dataFolders()
{
    DataFolders folders;
    folders.userData = userDataFolder();
    folders.systemData = systemDataFolders();
    folders.installData = installDataFolderOf(thisLibraryPath());
    return folders;
}

QStringList factoryCandidates(const DataFolders& folders, const QString& product, const QString& subFolder)
{
    QStringList candidates;
    auto add = [&](const QString& data) {
        if (data.isEmpty())
            return;
        const QString folder = presetFolderIn(data, product, subFolder);
        // A folder reached from two sources keeps its earlier place, so /usr/share from
        // XDG_DATA_DIRS and again from the installation is listed once.
        if (!candidates.contains(folder))
            candidates << folder;
    };
    for (const QString& data : folders.systemData)
        add(data);
    add(folders.installData);
    add(folders.userData);
    return candidates;
}

QString userFolder(const DataFolders& folders, const QString& product, const QString& subFolder)
{
    return folders.userData.isEmpty() ? QString() : presetFolderIn(folders.userData, product, subFolder);
}

} // namespace presetFolders
