/*
 * Turns a logger key into a tagged console stream, or null when the product's settings give no tag
 * for it.
 */
#include "frame/info/BrightfoldLoggerRegistry.h"

#include "frame/info/QtApplicationSetup.h"

#include <QSettings>
#include <QString>

vesk::IDebugStream* CBrightfoldLoggerRegistry::createStream(vesk::LoggerKey key)
{
    // Opened on each call, so the lookup uses the scope set at that moment.
    const auto settings = veskPlugin::openProductSettings();
    const QString settingsKey = QStringLiteral("log/") + QString::fromLatin1(vesk::loggerKeyText(key).c_str());
    if (!settings->contains(settingsKey))
        return nullptr;
    const QString tag = settings->value(settingsKey).toString();
    if (tag.isEmpty())
        return nullptr;
    return new vesk::ConsoleOutputStream("[" + tag.toUtf8().toStdString() + "] ");
}
