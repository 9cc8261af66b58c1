#pragma once
// The host-side objects zuna-host hands to a plug-in, written the way Linux hosts behave:
// a component handler, byte streams (reads may come back short; a state may sit behind
// other data), the parameter changes and events of one block, and a Linux run loop whose
// timers the host fires on its UI thread. Plain C++ against the platform layer, no Qt; the
// tests use the same objects.

#include "platform/vst3/audioprocessor.h"
#include "platform/vst3/connection.h"
#include "platform/vst3/editcontroller.h"
#include "platform/vst3/refcount.h"
#include "platform/vst3/runloop.h"
#include "platform/vst3/unitinfo.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zunahost {

// FUnknown for the host objects: reference counted, deleted at the last release.
#define ZUNAHOST_REFCOUNT \
public: \
    Steinberg::uint32 addRef() override { return m_refs.retain(); } \
    Steinberg::uint32 release() override \
    { \
        const Steinberg::uint32 count = m_refs.drop(); \
        if (count == 0) \
            delete this; \
        return count; \
    } \
\
private: \
    Steinberg::RefCount m_refs;

// Records begin, perform and end edits and restarts, with the thread each came on.
class ComponentHandler : public Steinberg::Vst::IComponentHandler,
                         public Steinberg::Vst::IComponentHandler2,
                         public Steinberg::Vst::IUnitHandler {
    ZUNAHOST_REFCOUNT
public:
    enum class Kind { Begin, Perform, End, Restart, ProgramListChange };
    struct Call {
        Kind kind;
        Steinberg::uint32 id;
        double value;
        std::thread::id thread;
    };

    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::tresult beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult restartComponent(Steinberg::int32 flags) override;
    Steinberg::tresult setDirty(Steinberg::TBool) override { return Steinberg::kResultOk; }
    Steinberg::tresult requestOpenEditor(Steinberg::FIDString) override { return Steinberg::kResultFalse; }
    Steinberg::tresult startGroupEdit() override { return Steinberg::kResultOk; }
    Steinberg::tresult finishGroupEdit() override { return Steinberg::kResultOk; }
    Steinberg::tresult notifyUnitSelection(Steinberg::Vst::UnitID) override { return Steinberg::kResultOk; }
    Steinberg::tresult notifyProgramListChange(Steinberg::Vst::ProgramListID listId,
                                               Steinberg::int32 programIndex) override;

    std::vector<Call> calls;

protected:
    virtual ~ComponentHandler() = default;
};

// A byte stream over memory. Positions count from the start of the memory; maxRead cuts
// every read to at most that many bytes (0: no limit), as streams that hand out data in
// pieces do. A read past the end answers kResultOk with a short count.
class MemoryStream : public Steinberg::IBStream,
                     public Steinberg::ISizeableStream {
    ZUNAHOST_REFCOUNT
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<char> bytes) : data(std::move(bytes)) {}

    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::tresult read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    Steinberg::tresult write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult tell(Steinberg::int64* pos) override;
    Steinberg::tresult getStreamSize(Steinberg::int64& size) override;
    Steinberg::tresult setStreamSize(Steinberg::int64 size) override;

    std::vector<char> data;
    Steinberg::int64 position = 0;
    Steinberg::int32 maxRead = 0;

protected:
    virtual ~MemoryStream() = default;
};

class ParamValueQueue : public Steinberg::Vst::IParamValueQueue {
public:
    explicit ParamValueQueue(Steinberg::Vst::ParamID id) : m_id(id) {}
    virtual ~ParamValueQueue() = default;
    // Owned by its ParameterChanges: the counts do nothing.
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override { return 1; }
    Steinberg::uint32 release() override { return 1; }
    Steinberg::Vst::ParamID getParameterId() override { return m_id; }
    Steinberg::int32 getPointCount() override { return static_cast<Steinberg::int32>(m_points.size()); }
    Steinberg::tresult getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                Steinberg::Vst::ParamValue& value) override;
    // Points are kept in offset order; a point at an offset already present replaces it.
    Steinberg::tresult addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                Steinberg::int32& index) override;

private:
    Steinberg::Vst::ParamID m_id;
    std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>> m_points;
};

class ParameterChanges : public Steinberg::Vst::IParameterChanges {
    ZUNAHOST_REFCOUNT
public:
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::int32 getParameterCount() override { return static_cast<Steinberg::int32>(m_queues.size()); }
    Steinberg::Vst::IParamValueQueue* getParameterData(Steinberg::int32 index) override;
    // The queue of id, made when there is none yet.
    Steinberg::Vst::IParamValueQueue* addParameterData(const Steinberg::Vst::ParamID& id,
                                                       Steinberg::int32& index) override;
    void clear() { m_queues.clear(); }
    // Convenience: one point for id.
    void add(Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value);

protected:
    virtual ~ParameterChanges() = default;

private:
    std::vector<std::unique_ptr<ParamValueQueue>> m_queues;
};

class EventList : public Steinberg::Vst::IEventList {
    ZUNAHOST_REFCOUNT
public:
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::int32 getEventCount() override { return static_cast<Steinberg::int32>(events.size()); }
    Steinberg::tresult getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult addEvent(Steinberg::Vst::Event& e) override;

    std::vector<Steinberg::Vst::Event> events;

protected:
    virtual ~EventList() = default;
};

// What hosts put between a component and its controller: connecting the proxy of one side
// to the other side connects that side to the proxy, so that neither ever holds the other
// itself; messages pass through. Ardour does this for every split plug-in.
class ConnectionProxy : public Steinberg::Vst::IConnectionPoint {
    ZUNAHOST_REFCOUNT
public:
    explicit ConnectionProxy(Steinberg::Vst::IConnectionPoint* source) : m_source(source) {}

    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    // Remembers destination and connects the source to this proxy.
    Steinberg::tresult connect(Steinberg::Vst::IConnectionPoint* destination) override;
    Steinberg::tresult disconnect(Steinberg::Vst::IConnectionPoint* destination) override;
    Steinberg::tresult notify(Steinberg::Vst::IMessage* message) override;

    std::vector<std::string> passed; // ids of the messages passed on
    Steinberg::Vst::IConnectionPoint* destination() const { return m_destination.get(); }

protected:
    virtual ~ConnectionProxy() = default;

private:
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> m_source;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> m_destination;
};

// Connects a component and its controller both ways through two proxies, as hosts do; the
// pair of proxies stays with the caller until disconnectPair.
struct ConnectionPair {
    Steinberg::IPtr<ConnectionProxy> toController; // the component's peer
    Steinberg::IPtr<ConnectionProxy> toComponent;  // the controller's peer
};
ConnectionPair connectPair(Steinberg::FUnknown* component, Steinberg::FUnknown* controller);
void disconnectPair(ConnectionPair& pair);

// A note-on or note-off event for an event list.
Steinberg::Vst::Event noteEvent(bool on, Steinberg::int32 offset, Steinberg::int16 channel, Steinberg::int16 pitch,
                                float velocity);

// A Linux run loop: registered timers fire when the host says so (fireDue / fireAll).
class RunLoop : public Steinberg::Linux::IRunLoop {
    ZUNAHOST_REFCOUNT
public:
    struct Timer {
        Steinberg::Linux::ITimerHandler* handler; // one reference held
        Steinberg::uint64 intervalMs;
        double dueMs;
    };

    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::tresult registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                            Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult registerTimer(Steinberg::Linux::ITimerHandler* handler, Steinberg::uint64 milliseconds) override;
    Steinberg::tresult unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // Advances the loop's clock to nowMs and fires every timer that came due, as often as it
    // came due. Answers how many callbacks ran.
    int advanceTo(double nowMs);
    // Fires every timer once.
    int fireAll();
    std::size_t timerCount() const { return m_timers.size(); }
    double now() const { return m_now; }

protected:
    virtual ~RunLoop();

private:
    std::vector<Timer> m_timers;
    std::vector<Steinberg::Linux::IEventHandler*> m_eventHandlers;
    double m_now = 0.0;
};

} // namespace zunahost
