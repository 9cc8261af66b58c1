#pragma once
// The editor's binding hub. Each widget hands its "target" text to the dispatcher, which
// binds it to what the text names: a module parameter (through a ParameterConnection that
// carries values both ways), an Action (clicks, or presses and releases), or a numbered
// notification of a module. The dispatcher observes the modules it binds and turns their
// value changes into widget values, and turns widget gestures into the touch, edit and
// release signals that the editor frame hands to the router.
//
// Threads. Everything runs on the UI thread except numbered notifications, which may come
// from any thread. Off the UI thread they only count, in records found through one of two
// published copies of the notification table, and are delivered at the next idle. A reader
// announces itself on the copy it reads for the whole read; the writer only refills a copy
// nobody reads and frees records only after every reader of the old copy has left.

#include "frame/router/ObserverChain.h"
#include "frame/router/Router.h"
#include "framework/Node.h"
#include "framework/Observer.h"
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

// One bound notification.
struct NotificationRecord {
    std::atomic<int32_t> count{0}; // announcements received
    int32_t delivered = 0;         // count at the last delivery
    int32_t code = 0;
    Action* notification = nullptr; // owned
    veskPlugin::IDSPInterface* module = nullptr;
    QObject* object = nullptr;
};

class Dispatcher : public QObject, public vqObserver, public IRouterDispatcher {
    Q_OBJECT
public:
    using Cell = std::vector<ParameterConnection*>;
    // A module's bound parameters by index (the mute and solo codes included), ascending.
    using ParameterTable = boost::container::flat_map<int32_t, Cell>;
    using ConnectionMap = boost::container::flat_map<veskPlugin::IDSPInterface*, ParameterTable>;
    using NotificationTable = boost::container::flat_map<veskPlugin::IDSPInterface*, std::vector<NotificationRecord*>>;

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
    void observeModule(vqDSP* module);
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
    // Writer side of the double buffer. UI thread.
    void publishNotificationTable(NotificationTable fresh);
    void waitForReaders(int copy) const;
    ParameterConnection* sendingConnection() const;
    bool isBound(veskPlugin::IDSPInterface* module, int32_t index, ParameterConnection* connection) const;
    void deleteRecord(NotificationRecord* record);

    vesk::INode* m_rootNode;
    std::vector<std::unique_ptr<vqDSPProxy>> m_proxies;
    ConnectionMap m_connections;
    NotificationTable m_published[2]; // 0 = A, 1 = B
    std::atomic<int> m_currentTable{1};
    mutable std::atomic<int> m_readers[2];
    NotificationTable m_notificationTable;
    std::vector<NotificationRecord*> m_idleNotifications;
    std::unique_ptr<UserNotificationFactory> m_notificationFactory;
    bool m_notifyEnabled = true;
    ConnectionMap::iterator m_lookupCache;
};
