#pragma once
// Where the product's presets live on disk: "<data folder>/Veskara/<product>/<sub-folder>",
// in the XDG data folders.
//
//   factory presets  read from the first of these folders that exists: each XDG_DATA_DIRS
//                    entry (default /usr/local/share, /usr/share), the data folder of the
//                    installation the plug-in lies in (<prefix>/share), then the user's data
//                    folder (a user installation puts them there);
//   user presets     the user's data folder: XDG_DATA_HOME, else $HOME/.local/share.
//
// Nothing here creates a folder. The user's folder is made only when a preset is saved
// (PresetBrowserController), and never when HOME is unset, is "/" or does not exist.

#include <QString>
#include <QStringList>

namespace presetFolders {

constexpr const char* MakerFolder = "Veskara";

struct DataFolders {
    QString userData;       // the user's data folder; empty when there is no usable one
    QStringList systemData; // the XDG_DATA_DIRS entries, in order
    QString installData;    // <prefix>/share of the installation; empty when not installed
};

// The folders from the environment and from where this library lies.
DataFolders dataFolders();

// <prefix>/share for a library installed below <prefix>/lib (any depth, as in
// <prefix>/lib/vst3/Zuna.vst3/Contents/x86_64-linux/Zuna.so); empty for any other path.
QString installDataFolderOf(const QString& libraryPath);

// "<data>/Veskara/<product>/<subFolder>" for each factory candidate, in search order.
QStringList factoryCandidates(const DataFolders& folders, const QString& product, const QString& subFolder);
// The user's preset folder; empty without a usable data folder.
QString userFolder(const DataFolders& folders, const QString& product, const QString& subFolder);

} // namespace presetFolders
