/*
 * Builds the action for a notification number and carries out what it does when triggered. A
 * trigger gets no value passed in: it casts the bound object to the widget type it needs, reads
 * the block from the module at that moment and hands the result to the widget. A missing widget or
 * an unusable block changes nothing, and trigger() still returns true.
 */
#include "editor/window/Notifications.h"

#include "editor/presets/PresetBrowser.h"
#include "framework/DSPInterfaces.h"
#include "vqHXPI/vqQtGUI/widgets/vqButton.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include <cstring>

// Eight bytes holding "Jazz" and four zeros give size 4; without a zero byte the whole block is
// taken.
QString DSPNotification::blockText() const
{
    if (!m_dsp)
        return QString();
    int32_t length = 0;
    const auto* bytes = static_cast<const char*>(m_dsp->getData(m_id, &length));
    if (!bytes || length <= 0)
        return QString();
    const void* zero = std::memchr(bytes, 0, static_cast<size_t>(length));
    const int size = zero ? static_cast<int>(static_cast<const char*>(zero) - bytes) : length;
    return QString::fromUtf8(bytes, size);
}

bool NotificationFactory::LedNotification::trigger()
{
    // m_object is a QPointer, so a destroyed widget reads as null here and the cast fails.
    auto* frame = qobject_cast<vqFrame*>(m_object.data());
    if (!frame || !m_dsp)
        return true;
    int32_t length = 0;
    const void* block = m_dsp->getData(m_id, &length);
    // The block is read as a float below, so a block of another size is left alone.
    if (!block || length != 4)
        return true;
    // The audio thread may store the value while it is read here: one atomic load.
    float value = 0.0f;
    __atomic_load(static_cast<const float*>(block), &value, __ATOMIC_RELAXED);
    if (!(value == value)) // NaN lights nothing
        value = 0.0f;
    // The fraction is cut off: 1.0 gives 255, 0.5 gives 127.
    const int intensity = static_cast<int>(value * 255.0f);
    RenderData& first = frame->layer(0);
    if (first.drawIntensity != intensity) {
        first.drawIntensity = intensity;
        frame->invalidate();
    }
    return true;
}

bool PresetBrowserNotificationFactory::PartNameNotification::trigger()
{
    auto* button = qobject_cast<vqPushButton*>(m_object.data());
    if (!button)
        return true;
    const QString text = blockText();
    for (RenderData* look : {&button->layer(0), &button->onLayer}) {
        if (look->text != text) {
            look->text = text;
            button->invalidate();
        }
    }
    return true;
}

bool PresetBrowserNotificationFactory::PathNotification::trigger()
{
    auto* browser = qobject_cast<PresetBrowser*>(m_object.data());
    if (!browser || !m_dsp)
        return true;
    int32_t length = 0;
    // A block without bytes keeps the current preset; one that starts with a zero byte passes and
    // sets an empty path.
    if (!m_dsp->getData(m_id, &length) || length <= 0)
        return true;
    browser->setCurrentPreset(m_part, blockText());
    return true;
}

Action* NotificationFactory::createNotification(QObject* object, const std::string&, veskPlugin::IDSPInterface* module,
                                                int32_t code)
{
    switch (code) {
    case InputMeter:
    case SpeedLed: return new LedNotification(module, code, object);
    case PartName: return new PartNameNotification(module, code, object);
    case Path: return new PathNotification(module, code, object, 0);
    // Callers must expect null: 3002, for instance, ends here.
    default: return nullptr;
    }
}
