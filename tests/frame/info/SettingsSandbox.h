#pragma once
// Keeps every settings object of a test process inside a temporary folder, never in the
// user's configuration. Include from one source file of a test program.

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace testsettings {

class SettingsSandbox : public ::testing::Environment {
public:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, m_dir.path());
    }
    static QString folder() { return s_instance ? s_instance->m_dir.path() : QString(); }
    SettingsSandbox() { s_instance = this; }

private:
    QTemporaryDir m_dir;
    static inline SettingsSandbox* s_instance = nullptr;
};

inline ::testing::Environment* const sandbox = ::testing::AddGlobalTestEnvironment(new SettingsSandbox);

// Writes one value into the user settings of organisation/application.
inline void store(const QString& organisation, const QString& application, const QString& key, const QVariant& value)
{
    QSettings settings(QSettings::UserScope, organisation, application);
    settings.setValue(key, value);
    settings.sync();
}

inline void removeKey(const QString& organisation, const QString& application, const QString& key)
{
    QSettings settings(QSettings::UserScope, organisation, application);
    settings.remove(key);
    settings.sync();
}

} // namespace testsettings
