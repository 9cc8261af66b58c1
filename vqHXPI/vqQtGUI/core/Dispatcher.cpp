/*
 * Binds widgets to module parameters, actions and notifications named by a target text, and
 * carries changes both ways. connect stores a ParameterConnection or a notification record. Module
 * announcements arrive in notify, which delivers them at once on the UI thread and otherwise puts
 * them in a ring that idle empties, so idle has to be called regularly. Edits by a widget reach
 * the slots without arguments, which emit them again with module and parameter index. The tables
 * belong to the UI thread; in notify, other threads touch only the ring and the overflow flag.
 */
#include "vqHXPI/vqQtGUI/core/Dispatcher.h"

#include "framework/ParameterType.h"
#include "framework/UiThread.h"
#include "vqHXPI/vqQtGUI/core/Action.h"
#include "vqHXPI/vqQtGUI/core/ParameterConnection.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// False for a null object. The signature must be in Qt's normalised form, such as
// "stateChanged()", because the meta-object compares text. Asking first avoids a failed connect on
// widgets that lack the signal.
bool hasSignal(QObject* object, const char* signature)
{
    return object && object->metaObject()->indexOfSignal(signature) >= 0;
}

// The code after the last ':': a run of digits is a decimal number (0 when it does not
// fit), a longer run of letters and digits, at most four, a big-endian character code.
// False when the text starts with neither.
bool readNotificationCode(const std::string& text, int32_t& code)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isAlnum = [&](char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    size_t digits = 0;
    while (digits < text.size() && isDigit(text[digits]))
        ++digits;
    size_t alnum = 0;
    while (alnum < text.size() && alnum < 4 && isAlnum(text[alnum]))
        ++alnum;
    // "1234" counts 4 digits and 4 characters and is read as the number 1234; "12ab" counts 2 and
    // 4 and is packed as characters. Anything after the run is ignored.
    if (digits > 0 && digits >= alnum) {
        // strtoll reports overflow through errno and leaves it alone on success, so an old error
        // has to be cleared first. "2147483648" fits a long long but exceeds INT32_MAX and gives 0
        // as well.
        errno = 0;
        const std::string number = text.substr(0, digits);
        const long long parsed = std::strtoll(number.c_str(), nullptr, 10);
        code = (errno != 0 || parsed > INT32_MAX) ? 0 : static_cast<int32_t>(parsed);
        return true;
    }
    if (alnum == 0)
        return false;
    // The first character lands in the top byte and a short code is filled up with zero bytes:
    // "ab" becomes 0x61620000. The accepted characters are all ASCII, so the result is never
    // negative.
    uint32_t packed = 0;
    for (size_t i = 0; i < 4; ++i)
        packed = (packed << 8) | (i < alnum ? static_cast<unsigned char>(text[i]) : 0u);
    code = static_cast<int32_t>(packed);
    return true;
}

} // namespace

Dispatcher::Dispatcher(vesk::INode* rootNode, QObject* parent) : QObject(parent), m_rootNode(rootNode)
{
    // end() stands for "no module cached"; deliverValue tests for it before it reads through the
    // iterator.
    m_lookupCache = m_connections.end();
    // The router may live on another thread; its slots then get these signals queued.
    qRegisterMetaType<veskPlugin::IDSPInterface*>();
}

Dispatcher::~Dispatcher()
{
    // The proxies leave the modules' chains first, so no notification starts after this;
    // the connections read their modules from the proxies, so those go last.
    for (const auto& proxy : m_proxies)
        proxy->detach();
    for (auto& entry : m_connections)
        for (auto& cell : entry.second)
            for (ParameterConnection* connection : cell.second)
                delete connection;
    m_connections.clear();
    m_lookupCache = m_connections.end();
    m_proxies.clear();

    for (auto& entry : m_notificationTable)
        for (NotificationRecord* record : entry.second)
            deleteRecord(record);
    m_notificationTable.clear();
    for (NotificationRecord* record : m_idleNotifications)
        deleteRecord(record);
    m_idleNotifications.clear();
    m_notificationFactory.reset();
}

// A record owns its notification, so both go together. The caller has to drop the pointer from the
// table or list that held it.
void Dispatcher::deleteRecord(NotificationRecord* record)
{
    delete record->notification;
    delete record;
}

// Takes ownership and deletes the factory set before. With null, "/user:" and "/idle:" targets
// create no notification and go on to the attribute lookup in connect.
void Dispatcher::setNotificationFactory(UserNotificationFactory* factory) { m_notificationFactory.reset(factory); }

// Idle notifications are not included; they live in a list of their own.
size_t Dispatcher::countedNotificationCount() const
{
    size_t n = 0;
    for (const auto& entry : m_notificationTable)
        n += entry.second.size();
    return n;
}

bool Dispatcher::connect(QObject* object, const std::string& target)
{
    // Without a target the proxy is only pointed at the module, never attached to it.
    vqDSPProxy proxy;
    int32_t index = -1;
    return connect(object, target, proxy, index);
}

// Tries a "|" list first, then a notification target, then an attribute path. True means that a
// notification or a parameter was bound. Only a parameter sets proxy and parameterIndex; after a
// notification they are as the caller passed them.
bool Dispatcher::connect(QObject* object, const std::string& targetText, vqDSPProxy& proxy, int32_t& parameterIndex)
{
    if (targetText.empty())
        return false;
    const size_t bar = targetText.find('|');
    // "a|b|c" tries a, then calls itself with "b|c", so each part is tried but only the result for
    // c is returned. Proxy and index are left with the last part that was a parameter.
    if (bar != std::string::npos) {
        connect(object, targetText.substr(0, bar), proxy, parameterIndex);
        return connect(object, targetText.substr(bar + 1), proxy, parameterIndex);
    }
    const std::string& target = targetText;

    if (target.find(':') != std::string::npos) {
        // In "x/user:12" the path "x" leads to the module and 12 is the code after the last colon.
        // "/user:" makes a counted notification, triggered when the module announces the code;
        // "/idle:" makes one that each idle() triggers.
        size_t marker = target.find("/user:");
        const bool counted = marker != std::string::npos;
        if (!counted)
            marker = target.find("/idle:");
        if (marker != std::string::npos) {
            vesk::INode* node = vesk::resolveNodePath(m_rootNode, target.substr(0, marker));
            auto* module = dynamic_cast<veskPlugin::IDSPInterface*>(node);
            vqDSP* dsp = dynamic_cast<vqDSP*>(node);
            if (module && dsp) {
                int32_t code = 0;
                // An unreadable code ends the attempt, whereas a node of another kind or a factory
                // that returns null falls through to the attribute lookup.
                if (!readNotificationCode(target.substr(target.rfind(':') + 1), code))
                    return false;
                Action* notification = m_notificationFactory
                                           ? m_notificationFactory->createNotification(object, target, module, code)
                                           : nullptr;
                if (notification) {
                    if (object) {
                        QObject::connect(object, SIGNAL(destroyed(QObject*)), this, SLOT(disconnectObject(QObject*)),
                                         Qt::UniqueConnection);
                        if (hasSignal(object, "stateChanged()"))
                            QObject::connect(object, SIGNAL(stateChanged()), this, SIGNAL(stateChanged()));
                    }
                    // Registration comes first because notify finds the record through the table.
                    // That call also triggers earlier counted records of the module with the same
                    // code; an idle record is not in that table and waits for idle().
                    registerNotification(object, module, code, notification, counted);
                    // Bound on the UI thread, a counted notification is delivered once now.
                    notify(dsp, KindState, code, 0.0f, nullptr, 0);
                    return true;
                }
            }
        }
    }

    vesk::INode::IAttribute* attribute = vesk::resolveAttributePath(m_rootNode, target);
    if (!attribute)
        return false;

    if (auto* parameter = dynamic_cast<vqDSP::vqParameter*>(attribute)) {
        veskPlugin::IDSPInterface* module = parameter->module;
        vqDSP* dsp = dynamic_cast<vqDSP*>(module);
        if (m_connections.find(module) == m_connections.end()) {
            m_connections.emplace(module, ParameterTable());
            m_lookupCache = m_connections.end();
        }
        // Also for a module that took the address of one released before.
        const vqDSPProxy* watch = observeModule(dsp);
        // A proxy already on this module is left alone, so a further target in the same module
        // does not detach it and attach it again.
        if (proxy.module() != dsp) {
            // The caller's proxy joins the module's chain only when it forwards somewhere:
            // the caller then owns what the audio thread may reach through it.
            proxy.detach();
            proxy.setModule(dsp);
            if (proxy.target())
                proxy.attach();
        }
        parameterIndex = parameter->index;

        auto* connection = new ParameterConnection(object, *parameter, watch);
        // The signature strings select the slots without arguments; signals of the same names with
        // arguments carry the edit outwards.
        QObject::connect(connection, SIGNAL(signalBeginValueChange()), this, SLOT(beginValueChange()));
        QObject::connect(connection, SIGNAL(signalEndValueChange()), this, SLOT(endValueChange()));
        QObject::connect(connection, SIGNAL(signalValueChange()), this, SLOT(valueChanged()));
        QObject::connect(connection, SIGNAL(signalDisplayValueRequested()), this, SLOT(displayValueRequested()));
        QObject::connect(connection, SIGNAL(stateChanged()), this, SIGNAL(stateChanged()));
        QObject::connect(connection, SIGNAL(signalContextMenuRequested(QPoint)), this,
                         SLOT(contextMenuRequested(QPoint)));
        if (object)
            QObject::connect(object, SIGNAL(destroyed(QObject*)), this, SLOT(disconnectObject(QObject*)),
                             Qt::UniqueConnection);
        // Looked up again: observeModule may not touch the map, but the insert above did.
        m_connections[module][parameter->index].push_back(connection);
        // Emitted after the connection is stored, so that an answer given at once through
        // setAutomationState already finds it.
        emit automationStateRequested(module, long(parameter->index));
        return true;
    }

    if (auto* action = dynamic_cast<Action*>(attribute)) {
        if (object) {
            // A path containing "Untriggering" marks a press-and-hold action: pressing triggers it
            // and releasing ends it. Other actions run on a click.
            if (target.find("Untriggering") != std::string::npos) {
                if (hasSignal(object, "pressed()"))
                    QObject::connect(object, SIGNAL(pressed()), action, SLOT(trigger()));
                if (hasSignal(object, "released()"))
                    QObject::connect(object, SIGNAL(released()), action, SLOT(untrigger()));
            } else if (hasSignal(object, "clicked()")) {
                QObject::connect(object, SIGNAL(clicked()), action, SLOT(trigger()));
            }
            if (hasSignal(object, "stateChanged()"))
                QObject::connect(object, SIGNAL(stateChanged()), this, SIGNAL(stateChanged()));
        }
        QObject::connect(action, SIGNAL(dspStateChanged()), this, SIGNAL(stateChanged()));
        // An action binding is made but reported as no parameter binding.
        return false;
    }
    return false;
}

// Returns the one proxy this dispatcher keeps for a module, attaching a new one at first use. The
// list holds pointers, so the returned address stays valid while the list grows, which matters
// because the connections keep it.
const vqDSPProxy* Dispatcher::observeModule(vqDSP* module)
{
    if (!module)
        return nullptr;
    for (const auto& proxy : m_proxies)
        if (proxy->module() == module)
            return proxy.get();
    // Published to the audio thread by the chain's compare-and-swap, and kept until this
    // dispatcher goes: the one object of the editor a module's notification reaches.
    auto proxy = std::make_unique<vqDSPProxy>(module, this);
    proxy->attach();
    m_proxies.push_back(std::move(proxy));
    return m_proxies.back().get();
}

// Compares addresses and never reads through the argument, so it can be asked about a module that
// may be gone. Null is refused first, so it cannot match a proxy that has no module.
bool Dispatcher::observes(vqDSP* module) const
{
    if (!module)
        return false;
    for (const auto& proxy : m_proxies)
        if (proxy->module() == module)
            return true;
    return false;
}

// Does nothing when no widget is bound to the parameter; otherwise each connection of that
// parameter gets the state.
void Dispatcher::setAutomationState(veskPlugin::IDSPInterface* module, int32_t parameterIndex, int32_t state)
{
    auto entry = m_connections.find(module);
    if (entry == m_connections.end())
        return;
    auto cell = entry->second.find(parameterIndex);
    if (cell == entry->second.end())
        return;
    for (ParameterConnection* connection : cell->second)
        emit connection->setAutomationState(state);
}

void Dispatcher::resendValues()
{
    // The null source makes updateConnection read module, index and value from the connection
    // itself; the -1 arguments are overwritten there.
    for (auto& entry : m_connections)
        for (auto& cell : entry.second)
            for (ParameterConnection* connection : cell.second)
                updateConnection(connection, nullptr, -1, -1.0f);
}

// With a source, the announced index and value are used; without one, the present value is read
// from the connection's module.
void Dispatcher::updateConnection(ParameterConnection* connection, vqDSP* source, int32_t index, float value)
{
    if (!source) {
        source = connection->module();
        if (!source)
            return; // the module is gone; nothing to read
        index = connection->parameterIndex();
        value = source->getParameter(index);
    }
    // A type with steps has the value converted to its step and back, so the widget shows a value
    // that belongs to a step. someValueChanged carries this adjusted value too.
    const vqParameterInfo* info = source->getParameterInfo(index);
    if (info && info->type && info->type->getStepCount() != 0)
        value = info->type->fromStep(info->type->toStep(value));
    emit connection->setValue(double(value));
    // Starts at 0, so no offset is sent unless the module marks it as valid.
    int32_t valid = 0;
    const float offset = source->getParameterOffset(index, &valid);
    if (valid)
        emit connection->setValueOffset(double(offset));
    emit someValueChanged(static_cast<veskPlugin::IDSPInterface*>(source), long(index), value);
}

// The entry point for announcements from any thread. Kinds other than parameter and state are
// ignored, and the last two arguments are not used.
void Dispatcher::notify(vqDSP* source, int32_t kind, int32_t index, float value, void*, int32_t)
{
    if (kind != KindParameter && kind != KindState)
        return;
    if (!vesk::isUiThread()) {
        // Nothing of the UI side is touched here: the record goes into the ring, or, with
        // the ring full, the next idle delivers everything anew.
        const bool taken = m_handOver.tryPush([&](HandOver& record) {
            record.source = source;
            record.kind = kind;
            record.index = index;
            record.value = value;
        });
        if (!taken)
            m_overflowed.store(true, std::memory_order_release);
        return;
    }
    if (kind == KindParameter)
        deliverValue(source, index, value);
    else
        deliverState(source, index);
}

// An announcement made while notification is switched off is dropped, not stored; enableNotify
// makes up for it by sending the present values again.
void Dispatcher::deliverValue(vqDSP* source, int32_t index, float value)
{
    if (!m_notifyEnabled)
        return;
    veskPlugin::IDSPInterface* key = source ? static_cast<veskPlugin::IDSPInterface*>(source) : nullptr;
    // A run of announcements from one module reuses the entry found last and skips the map search.
    // A module without bindings leaves the cache at end(), so it is searched for each time.
    if (m_lookupCache == m_connections.end() || m_lookupCache->first != key) {
        auto found = m_connections.lower_bound(key);
        m_lookupCache = (found != m_connections.end() && found->first == key) ? found : m_connections.end();
    }
    if (m_lookupCache == m_connections.end())
        return;
    auto cell = m_lookupCache->second.find(index);
    if (cell == m_lookupCache->second.end())
        return;
    // A widget may rebind while it is given its value: walk a snapshot and skip the
    // connections dropped meanwhile.
    const Cell connections = cell->second;
    for (ParameterConnection* connection : connections) {
        // With a single connection nothing has run since the snapshot that could have dropped it,
        // so the lookup is spared.
        if (connections.size() > 1 && !isBound(key, index, connection))
            continue;
        updateConnection(connection, source, index, value);
    }
}

// Triggers the counted notifications of this module that carry the code; idle notifications are
// not looked at.
void Dispatcher::deliverState(vqDSP* source, int32_t code)
{
    veskPlugin::IDSPInterface* key = source ? static_cast<veskPlugin::IDSPInterface*>(source) : nullptr;
    auto entry = m_notificationTable.lower_bound(key);
    if (entry == m_notificationTable.end() || entry->first != key)
        return;
    // Triggering may bind or drop notifications; work from a snapshot of the list and skip
    // records dropped meanwhile.
    const std::vector<NotificationRecord*> records = entry->second;
    for (NotificationRecord* record : records) {
        // The pointer is only compared until it is found in the live list. The code is read after
        // that, since a dropped record has been deleted.
        auto live = m_notificationTable.find(key);
        if (live == m_notificationTable.end()
            || std::find(live->second.begin(), live->second.end(), record) == live->second.end())
            continue;
        if (record->code != code)
            continue;
        // Both counters are level before the trigger, so idle() does not deliver this announcement
        // again. A record at count 5, delivered 3, goes to 6 and 6: the two pending announcements
        // are covered by this one trigger.
        record->delivered = ++record->count;
        record->notification->trigger();
    }
}

// Parameter values are delivered while the ring is drained, but states are only counted for idle()
// to trigger. Returns false when an announcement was lost since the last call.
bool Dispatcher::takeHandOver()
{
    m_handOver.drain([this](HandOver& record) {
        // A module released since it announced is not read: only modules observed now.
        if (!observes(record.source))
            return;
        if (record.kind == KindParameter) {
            deliverValue(record.source, record.index, record.value);
            return;
        }
        auto entry = m_notificationTable.find(static_cast<veskPlugin::IDSPInterface*>(record.source));
        if (entry == m_notificationTable.end())
            return;
        // Repeated announcements merge: three of the same code take a record from count 2,
        // delivered 2, to count 5, and idle() triggers it once.
        for (NotificationRecord* counted : entry->second)
            if (counted->code == record.index)
                ++counted->count;
    });
    // The exchange clears the flag as it reads it. Read after the drain, it also catches an
    // overflow that happened during the drain.
    return !m_overflowed.exchange(false, std::memory_order_acq_rel);
}

// Order matters: the ring is emptied first, then the counted notifications that became due are
// triggered, then the idle ones. On any other thread it does nothing.
void Dispatcher::idle()
{
    if (!vesk::isUiThread())
        return;
    if (!takeHandOver()) {
        // Announcements were lost: every widget reads its value anew, and every counted
        // notification is delivered below (they show the module's present state).
        resendValues();
        for (auto& entry : m_notificationTable)
            for (NotificationRecord* record : entry.second)
                if (record->count == record->delivered)
                    ++record->count;
    }
    // Collected before anything is triggered, because a trigger may bind or drop notifications and
    // so change the table being walked.
    std::vector<NotificationRecord*> due;
    for (auto& entry : m_notificationTable)
        for (NotificationRecord* record : entry.second)
            if (record->count != record->delivered)
                due.push_back(record);
    for (NotificationRecord* record : due) {
        // A notification triggered earlier in this round may have dropped this one.
        auto live = m_notificationTable.find(record->module);
        if (live == m_notificationTable.end()
            || std::find(live->second.begin(), live->second.end(), record) == live->second.end())
            continue;
        // Read before the trigger, so a count raised while it runs leaves the record due at the
        // next idle.
        const int32_t count = record->count;
        record->notification->trigger();
        record->delivered = count;
    }
    // These have no announcement to wait for and are triggered each time, whatever their counters
    // say. The copy keeps the walk valid when a trigger changes the list.
    const std::vector<NotificationRecord*> idleRecords = m_idleNotifications;
    for (NotificationRecord* record : idleRecords) {
        if (std::find(m_idleNotifications.begin(), m_idleNotifications.end(), record) == m_idleNotifications.end())
            continue;
        record->notification->trigger();
        record->delivered = record->count;
    }
}

// Gives one entry per connection, so a widget bound twice to the same parameter lists it twice.
std::vector<vqDSP::vqParameter> Dispatcher::parametersOf(QObject* widget) const
{
    std::vector<vqDSP::vqParameter> out;
    for (const auto& entry : m_connections)
        for (const auto& cell : entry.second)
            for (ParameterConnection* connection : cell.second)
                if (connection->widget() == widget)
                    out.emplace_back(entry.first, cell.first);
    return out;
}

// Registers a ready-made notification, which the dispatcher then owns and deletes. It is counted,
// but unlike connect nothing is delivered on binding. With a null object, only
// disconnectObject(nullptr) or the destructor removes it.
void Dispatcher::connectNotification(QObject* object, veskPlugin::IDSPInterface* module, int32_t code,
                                     Action* notification)
{
    if (object)
        QObject::connect(object, SIGNAL(destroyed(QObject*)), this, SLOT(disconnectObject(QObject*)),
                         Qt::UniqueConnection);
    registerNotification(object, module, code, notification, true);
}

void Dispatcher::registerNotification(QObject* object, veskPlugin::IDSPInterface* module, int32_t code,
                                      Action* notification, bool counted)
{
    auto* record = new NotificationRecord;
    record->code = code;
    record->notification = notification;
    record->module = module;
    record->object = object;
    // A counted record needs the module observed, or its announcements would not reach notify. An
    // idle record is triggered without them.
    if (counted) {
        observeModule(dynamic_cast<vqDSP*>(module));
        m_notificationTable[module].push_back(record);
    } else {
        m_idleNotifications.push_back(record);
    }
}

// Drops what is bound to one object, or everything when obj is null. For a destroyed object the
// pointer serves only for comparison, since its widget part is already gone by then.
void Dispatcher::disconnectObject(QObject* obj)
{
    for (auto& entry : m_connections) {
        for (auto& cell : entry.second) {
            Cell& list = cell.second;
            for (auto it = list.begin(); it != list.end();) {
                if (!obj || (*it)->widget() == obj) {
                    delete *it;
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    // Dropping a single object may leave empty lists but keeps the module entries, so the cached
    // iterator stays valid. Clearing the map does not, hence the reset.
    if (!obj) {
        m_connections.clear();
        m_lookupCache = m_connections.end();
    }

    // Records leave the table first and are deleted after the walk, so the table holds no deleted
    // record while a notification's destructor runs.
    std::vector<NotificationRecord*> removed;
    for (auto& entry : m_notificationTable) {
        auto& list = entry.second;
        for (auto it = list.begin(); it != list.end();) {
            if (!obj || (*it)->object == obj) {
                removed.push_back(*it);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!obj)
        m_notificationTable.clear();
    for (NotificationRecord* record : removed)
        deleteRecord(record);

    for (auto it = m_idleNotifications.begin(); it != m_idleNotifications.end();) {
        if (!obj || (*it)->object == obj) {
            deleteRecord(*it);
            it = m_idleNotifications.erase(it);
        } else {
            ++it;
        }
    }
}

// Searches for the pointer without reading through it, so it may be asked about a connection that
// has already been deleted.
bool Dispatcher::isBound(veskPlugin::IDSPInterface* module, int32_t index, ParameterConnection* connection) const
{
    auto entry = m_connections.find(module);
    if (entry == m_connections.end())
        return false;
    auto cell = entry->second.find(index);
    return cell != entry->second.end()
           && std::find(cell->second.begin(), cell->second.end(), connection) != cell->second.end();
}

// sender() is known only while a slot runs in answer to a signal. Called in any other way, this
// gives null and the slots below do nothing.
ParameterConnection* Dispatcher::sendingConnection() const { return qobject_cast<ParameterConnection*>(sender()); }

void Dispatcher::beginValueChange()
{
    if (ParameterConnection* c = sendingConnection())
        emit beginValueChange(c->moduleInterface(), long(c->parameterIndex()));
}

void Dispatcher::endValueChange()
{
    if (ParameterConnection* c = sendingConnection())
        emit endValueChange(c->moduleInterface(), long(c->parameterIndex()));
}

void Dispatcher::valueChanged()
{
    if (ParameterConnection* c = sendingConnection()) {
        vqDSP* dsp = c->module();
        // The signal carries no value, so the module is asked for the present one; 0 is sent when
        // it is gone.
        const float value = dsp ? dsp->getParameter(c->parameterIndex()) : 0.0f;
        // A click on a switch or a wheel notch changes the value outside any gesture of the
        // widget: the host still hears a whole edit, its begin and end around it, as it
        // takes edits only inside them.
        const bool alone = !c->inGesture();
        if (alone)
            emit beginValueChange(c->moduleInterface(), long(c->parameterIndex()));
        emit valueChanged(c->moduleInterface(), long(c->parameterIndex()), value);
        if (alone)
            emit endValueChange(c->moduleInterface(), long(c->parameterIndex()));
    }
}

void Dispatcher::contextMenuRequested(QPoint pos)
{
    if (ParameterConnection* c = sendingConnection())
        emit contextMenuRequested(c->moduleInterface(), long(c->parameterIndex()), pos);
}

// Passes on the parameter's present value, read as in valueChanged, for whoever shows it.
void Dispatcher::displayValueRequested()
{
    if (ParameterConnection* c = sendingConnection()) {
        vqDSP* dsp = c->module();
        const float value = dsp ? dsp->getParameter(c->parameterIndex()) : 0.0f;
        emit displayValueRequested(c->moduleInterface(), long(c->parameterIndex()), value);
    }
}

// Holds back announced parameter values only; deliverState does not look at the flag, so
// notifications still trigger.
void Dispatcher::disableNotify() { m_notifyEnabled = false; }

void Dispatcher::enableNotify()
{
    // Set before the resend, so that a change a widget causes while being refreshed is delivered
    // and not dropped.
    m_notifyEnabled = true;
    resendValues();
}
