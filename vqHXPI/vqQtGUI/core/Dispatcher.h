#pragma once
// The editor's binding hub. Each widget hands its "target" text to the dispatcher, which
// binds it to what the text names: a module parameter (through a ParameterConnection that
// carries values both ways), an Action (clicks, or presses and releases), or a numbered
// notification of a module. The dispatcher observes the modules it binds and turns their
// value changes into widget values, and turns widget gestures into the touch, edit and
// release signals that the editor frame hands to the router.
//
// Threads. The dispatcher joins each observed module's chain once, through a proxy that
// lives as long as the dispatcher; everything it builds and tears down afterwards (the
// connections, the notification records) stays on the UI thread. A notification arriving
// on any other thread (the audio thread: counted notifications, and the values the chain
// does not park, such as a part's mute and solo) only goes into one bounded lock-free ring,
// without allocating; the next idle drains the ring on the UI thread and delivers from
// there. Should the ring fill up before an idle, the idle resends every value and delivers
// every counted notification once instead, so nothing announced is lost.

#include "engine/core/base/MpscRing.h"
#include "framework/Node.h"
#include "framework/Observer.h"
#include "framework/ObserverChain.h"
#include "framework/RouterDispatcher.h"
#include "framework/vqDSP.h"

#include <boost/container/flat_map.hpp>

#include <QMetaType>
#include <QObject>
#include <QPoint>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class Action;
class ParameterConnection;

Q_DECLARE_METATYPE(veskPlugin::IDSPInterface*)

// Makes the objects that deliver numbered notifications; the editor installs one.
class UserNotificationFactory {
public:
    virtual ~UserNotificationFactory() = default;
    // The notification for object's target naming code of module, or null when this
    // factory has none for it. The dispatcher owns what it returns.
    virtual Action* createNotification(QObject* object, const std::string& target, veskPlugin::IDSPInterface* module,
                                       int32_t code) = 0;
};

// One bound notification. UI thread only.
struct NotificationRecord {
    int32_t count = 0;     // announcements received
    int32_t delivered = 0; // count at the last delivery
    int32_t code = 0;
    Action* notification = nullptr; // owned
    veskPlugin::IDSPInterface* module = nullptr;
    QObject* object = nullptr;
};

class Dispatcher : public QObject,
                   public vqObserver,
                   public IRouterDispatcher {
    Q_OBJECT
public:
    using Cell = std::vector<ParameterConnection*>;
    // A module's bound parameters by index (the mute and solo codes included), ascending.
    using ParameterTable = boost::container::flat_map<int32_t, Cell>;
    using ConnectionMap = boost::container::flat_map<veskPlugin::IDSPInterface*, ParameterTable>;
    using NotificationTable = boost::container::flat_map<veskPlugin::IDSPInterface*, std::vector<NotificationRecord*>>;
    // Notifications from other threads the ring holds until the next idle.
    static constexpr size_t kHandOverLength = 1024;

    explicit Dispatcher(vesk::INode* rootNode, QObject* parent = nullptr);
    ~Dispatcher() override;

    // Binds object to every '|'-separated target of the text; the result is that of the
    // last piece. For a parameter, proxy is pointed at its module and parameterIndex set.
    virtual bool connect(QObject* object, const std::string& target, vqDSPProxy& proxy, int32_t& parameterIndex);
    virtual bool connect(QObject* object, const std::string& target);
    // Every connection of the parameter shows the host's automation state.
    virtual void setAutomationState(veskPlugin::IDSPInterface* module, int32_t parameterIndex, int32_t state);
    // Every connection gets its parameter's current value again.
    virtual void resendValues();

    // vqObserver
    void notify(vqDSP* source, int32_t kind, int32_t index, float value, void* data, int32_t extra) override;

    // IRouterDispatcher
    void showAutomationState(veskPlugin::IDSPInterface* module, int32_t index, int32_t state) override
    {
        setAutomationState(module, index, state);
    }

    // One handle per connection of the widget, in map order.
    std::vector<vqDSP::vqParameter> parametersOf(QObject* widget) const;
    // Binds a counted notification without a target text; dropped with the object.
    void connectNotification(QObject* object, veskPlugin::IDSPInterface* module, int32_t code, Action* notification);
    void registerNotification(QObject* object, veskPlugin::IDSPInterface* module, int32_t code, Action* notification,
                              bool counted);
    // The proxy through which this dispatcher observes the module, made and attached on the
    // first call; null for a null module.
    const vqDSPProxy* observeModule(vqDSP* module);
    void updateConnection(ParameterConnection* connection, vqDSP* source, int32_t index, float value);

    // Takes ownership of the factory, deleting the previous one.
    void setNotificationFactory(UserNotificationFactory* factory);
    UserNotificationFactory* notificationFactory() const { return m_notificationFactory.get(); }
    vesk::INode* rootNode() const { return m_rootNode; }
    bool isNotifyEnabled() const { return m_notifyEnabled; }
    size_t countedNotificationCount() const;
    size_t idleNotificationCount() const { return m_idleNotifications.size(); }

signals:
    void beginValueChange(veskPlugin::IDSPInterface* dsp, long parameterIndex);
    void endValueChange(veskPlugin::IDSPInterface* dsp, long parameterIndex);
    void valueChanged(veskPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void contextMenuRequested(veskPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos);
    void displayValueRequested(veskPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void automationStateRequested(veskPlugin::IDSPInterface* dsp, long parameterIndex);
    void someValueChanged(veskPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void stateChanged();

public slots:
    void beginValueChange();
    void endValueChange();
    void valueChanged();
    void contextMenuRequested(QPoint pos);
    void displayValueRequested();
    // Drops every binding of obj; null drops all.
    void disconnectObject(QObject* obj);
    // Delivers the counted notifications announced since the last idle, once each, and
    // every idle notification.
    void idle() override;
    void disableNotify() override;
    void enableNotify() override;

private:
    struct HandOver {
        vqDSP* source = nullptr;
        int32_t kind = 0;
        int32_t index = 0;
        float value = 0.0f;
    };
    // The UI thread's side of notify.
    void deliverValue(vqDSP* source, int32_t index, float value);
    void deliverState(vqDSP* source, int32_t code);
    // Takes what other threads handed over; false when the ring had overflowed.
    bool takeHandOver();
    bool observes(vqDSP* module) const;
    ParameterConnection* sendingConnection() const;
    bool isBound(veskPlugin::IDSPInterface* module, int32_t index, ParameterConnection* connection) const;
    void deleteRecord(NotificationRecord* record);

    vesk::INode* m_rootNode;
    std::vector<std::unique_ptr<vqDSPProxy>> m_proxies;
    ConnectionMap m_connections;
    Vesk::Z6::MpscRing<HandOver, kHandOverLength> m_handOver;
    std::atomic<bool> m_overflowed{false};
    NotificationTable m_notificationTable;
    std::vector<NotificationRecord*> m_idleNotifications;
    std::unique_ptr<UserNotificationFactory> m_notificationFactory;
    bool m_notifyEnabled = true;
    ConnectionMap::iterator m_lookupCache;
};
