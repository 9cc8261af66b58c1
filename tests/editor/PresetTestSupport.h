#pragma once
// Shared pieces of the preset suites: the application object, a temporary set of data
// folders (the XDG variables pointed at it for the fixture's life), and preset files written
// through the preset file writer.

#include "frame/presets/PresetFile.h"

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

// The XDG data folders below one temporary folder, for the fixture's life: the system's
// (XDG_DATA_DIRS), the user's (XDG_DATA_HOME) and a home. The environment is restored after.
class PresetFolders {
public:
    PresetFolders()
    {
        presetTestApp();
        const QString base = dir.path();
        for (const char* sub : {"system", "data", "home"})
            QDir(base).mkpath(sub);
        setVariable("XDG_DATA_DIRS", base + "/system");
        setVariable("XDG_DATA_HOME", base + "/data");
        setVariable("HOME", base + "/home");
    }
    ~PresetFolders()
    {
        for (const auto& [name, value] : saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    PresetFolders(const PresetFolders&) = delete;
    PresetFolders& operator=(const PresetFolders&) = delete;

    void setVariable(const char* name, const QString& value)
    {
        if (!saved.count(name))
            saved[name] = qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray();
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }

    // The factory preset root, with a trailing '/'.
    QString root() const { return dir.path() + "/system/Veskara/Zuna/Presets/"; }
    // The user's preset folder, with a trailing '/'.
    QString userRoot() const { return dir.path() + "/data/Veskara/Zuna/Presets/"; }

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
    std::map<const char*, QByteArray> saved;
};
