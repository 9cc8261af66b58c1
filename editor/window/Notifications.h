#pragma once
// Numbered notifications of the organ's editor: small actions that the dispatcher binds to
// one data block of one module ("./patch/Convolver/user:29") and triggers when the module
// announces that block.
//
//   2, 29   LedNotification: the block is a float 0..1 that sets the draw intensity of the
//           bound frame's first render layer (the lit picture over the unlit one);
//   3000    PartNameNotification: the block is the preset's name, shown on both looks of
//           the bound push button;
//   3001    PathNotification: the block is the preset's path, which becomes the bound
//           preset browser's current preset.
// Every other number binds nothing. Triggers run on the UI thread and only compare and
// store, repainting when something changed.

#include "vqHXPI/vqQtGUI/core/Action.h"
#include "vqHXPI/vqQtGUI/core/Dispatcher.h"

#include <QPointer>
#include <QString>

#include <cstdint>

namespace veskPlugin {
class IDSPInterface;
}

class Notification : public Action {
    Q_OBJECT
public:
    Notification() = default;
public slots:
    bool trigger() override = 0;
};

class DSPNotification : public Notification {
    Q_OBJECT
public:
    DSPNotification(veskPlugin::IDSPInterface* dsp, int32_t id, QObject* object)
        : m_dsp(dsp), m_id(id), m_object(object)
    {
    }
    int32_t id() const { return m_id; }

protected:
    // The block's text up to its first zero byte, never past its end; empty without one.
    QString blockText() const;

    veskPlugin::IDSPInterface* m_dsp;
    int32_t m_id;
    QPointer<QObject> m_object;
};

class PresetBrowserNotificationFactory {
public:
    static constexpr int32_t PartName = 3000;
    static constexpr int32_t Path = 3001;

    class PartNameNotification : public DSPNotification {
    public:
        using DSPNotification::DSPNotification;
        bool trigger() override;
    };
    class PathNotification : public DSPNotification {
    public:
        PathNotification(veskPlugin::IDSPInterface* dsp, int32_t id, QObject* object, int part = 0)
            : DSPNotification(dsp, id, object), m_part(part)
        {
        }
        bool trigger() override;

    private:
        int m_part;
    };
};

class NotificationFactory : public PresetBrowserNotificationFactory,
                            public UserNotificationFactory {
public:
    static constexpr int32_t InputMeter = 2;
    static constexpr int32_t SpeedLed = 29;

    class LedNotification : public DSPNotification {
    public:
        using DSPNotification::DSPNotification;
        bool trigger() override;
    };

    Action* createNotification(QObject* object, const std::string& target, veskPlugin::IDSPInterface* module,
                               int32_t code) override;
};
