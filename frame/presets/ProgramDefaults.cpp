#include "frame/presets/ProgramDefaults.h"

#include "frame/presets/PresetBrowserBase.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>

namespace veskPresetBrowser {

namespace {

bool onMainThread(const QObject* browser)
{
    const QCoreApplication* application = QCoreApplication::instance();
    const QThread* main = application ? application->thread() : browser->thread();
    return QThread::currentThread() == main;
}

} // namespace

bool copyProgramText(const QString& text, char* buffer, uint32_t* length)
{
    if (!length)
        return false;
    if (text.isEmpty()) {
        *length = 0;
        return false;
    }
    // Without room for the terminating zero nothing can be copied.
    if (!buffer || *length == 0)
        return false;
    const QByteArray utf8 = text.toUtf8();
    const auto bytes = static_cast<uint32_t>(utf8.size());
    if (bytes < *length) {
        std::memcpy(buffer, utf8.constData(), bytes);
        buffer[bytes] = 0;
        *length = bytes;
    } else {
        // A character that does not fit whole is left out: half of its UTF-8 bytes would
        // reach the host as a broken character at the end of the name.
        uint32_t cut = *length - 1;
        while (cut > 0 && (static_cast<unsigned char>(utf8[static_cast<int>(cut)]) & 0xC0u) == 0x80u)
            --cut;
        std::memcpy(buffer, utf8.constData(), cut);
        buffer[cut] = 0;
    }
    return true;
}

bool ProgramChangeDefaultImpl::changeProgram(int32_t index)
{
    PresetBrowserBase* browser = presetBrowser();
    if (!browser)
        return false;
    if (onMainThread(browser))
        return browser->loadPatchByIndex(static_cast<unsigned int>(index));
    // Loading a preset is main-thread work, and that thread may not run an event loop to
    // take a queued call: it picks the index up at its next tick.
    m_pendingProgram.store(index, std::memory_order_release);
    return true;
}

bool ProgramChangeDefaultImpl::deliverPendingProgramChange()
{
    const int64_t index = m_pendingProgram.exchange(kNothingPending, std::memory_order_acq_rel);
    if (index == kNothingPending)
        return false;
    if (PresetBrowserBase* browser = presetBrowser())
        browser->loadPatchByIndex(static_cast<unsigned int>(static_cast<int32_t>(index)));
    return true;
}

int32_t ProgramChangeDefaultImpl::currentProgram()
{
    PresetBrowserBase* browser = presetBrowser();
    return browser ? browser->currentIndex() : 0;
}

int32_t ProgramListDefaultImpl::programCount()
{
    PresetBrowserBase* browser = presetBrowser();
    return browser ? browser->itemCount() : 0;
}

bool ProgramListDefaultImpl::programName(int32_t index, char* text, uint32_t* length)
{
    PresetBrowserBase* browser = presetBrowser();
    QString name;
    // Compared as unsigned: a negative index is past the end.
    if (browser && static_cast<uint32_t>(index) < static_cast<uint32_t>(browser->itemListSize()))
        name = browser->itemName(index);
    return copyProgramText(name, text, length);
}

bool ProgramListDefaultImpl::programPath(int32_t index, char* text, uint32_t* length)
{
    PresetBrowserBase* browser = presetBrowser();
    const QString path = browser ? browser->itemPath(static_cast<unsigned int>(index)) : QString();
    return copyProgramText(path, text, length);
}

void LoadDefaultPresetImpl::loadDefaultPreset()
{
    PresetBrowserBase* browser = presetBrowser();
    if (!browser || browser->itemListSize() <= 0)
        return;
    browser->loadPatchByIndex(static_cast<unsigned int>(browser->indexOfPreset(QStringLiteral("Default"))));
}

} // namespace veskPresetBrowser
