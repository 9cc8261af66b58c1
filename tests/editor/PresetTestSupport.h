#pragma once
// Shared pieces of the preset suites: the application object, a temporary set of the
// maker's system folders (the shell-folder resolver pointed at it for the fixture's life),
// and preset files written through the preset file writer.

#include "frame/presets/PresetFile.h"
#include "vqHXPI/vqQtGUI/core/vqUtilities.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <vector>

inline QApplication& presetTestApp()
{
    static int argc = 1;
    static char name[] = "preset-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Program files, machine and user data and documents folders below one temporary folder.
class PresetFolders {
public:
    PresetFolders()
    {
        presetTestApp();
        const QString base = dir.path();
        previous = setShellFolderResolver([base](ShellFolder folder) -> QString {
            switch (folder) {
            case ShellFolder::ProgramFiles:
            case ShellFolder::ProgramFilesX86:
                return base + "/programs";
            case ShellFolder::CommonAppData:
                return base + "/common";
            case ShellFolder::LocalAppData:
                return base + "/local";
            case ShellFolder::PersonalDocuments:
                return base + "/docs";
            default:
                return QString();
            }
        });
        for (const char* sub : {"programs", "common", "local", "docs"})
            QDir(base).mkpath(sub);
    }
    ~PresetFolders() { setShellFolderResolver(previous); }

    // The factory preset root, with a trailing '/'.
    QString root() const { return dir.path() + "/programs/Veskara/Zuna/Presets/"; }

    // A preset below the root holding the given values and state bytes.
    void writePreset(const QString& relative, const std::vector<float>& values = {0.5f},
                     const QByteArray& state = QByteArray("state"))
    {
        const QString file = root() + relative;
        QDir().mkpath(QFileInfo(file).path());
        veskRsqData content;
        content.values = values;
        if (!state.isNull())
            content.chunks[veskRsq::Magic] = state;
        veskRsqWriter writer(veskRsq::InstrumentVersion);
        ASSERT_TRUE(writer.writeFile(content, file)) << qPrintable(writer.errorString());
    }
    void writeRaw(const QString& relative, const QByteArray& bytes)
    {
        const QString file = root() + relative;
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    QTemporaryDir dir;

private:
    ShellFolderResolver previous;
};
