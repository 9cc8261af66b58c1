/*
 * Plays the host's side of the VST 3 interfaces in memory. Calls from the plug-in are recorded,
 * state goes through a byte stream, and parameter points and events are collected in vectors for a
 * process call. The run loop has no clock of its own: its time moves when advanceTo is given a new
 * one. Messages between component and controller pass through two proxies, which connectPair sets
 * up and disconnectPair has to take down, since each proxy holds a reference to its destination.
 */
#include "tools/zuna-host/HostObjects.h"

#include <algorithm>
#include <cstring>

namespace zunahost {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Tries the interfaces in the order listed and stops at the first match. FUnknown is left to the
// callers, because a class with several interfaces has several FUnknown bases and must pick one.
template <class... Interfaces, class Self>
tresult answer(Self* self, const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if ((answerInterface<Interfaces>(self, iid, obj) || ...))
        return kResultOk;
    return kNoInterface;
}

} // namespace

// ---------------------------------------------------------------------------------------
// ComponentHandler

tresult ComponentHandler::queryInterface(const TUID iid, void** obj)
{
    if (answer<IComponentHandler, IComponentHandler2, IUnitHandler>(this, iid, obj) == kResultOk)
        return kResultOk;
    // FUnknown goes through IComponentHandler each time, so identity queries give the same pointer
    // whichever interface they start from.
    return answerInterface<FUnknown, IComponentHandler>(this, iid, obj) ? kResultOk : kNoInterface;
}

tresult ComponentHandler::beginEdit(ParamID id)
{
    // The thread id is kept with each call so that a reader of the record can tell which thread
    // the plug-in edited from. Begin and end carry no value, hence the 0.0.
    calls.push_back({Kind::Begin, id, 0.0, std::this_thread::get_id()});
    return kResultOk;
}

tresult ComponentHandler::performEdit(ParamID id, ParamValue value)
{
    calls.push_back({Kind::Perform, id, value, std::this_thread::get_id()});
    return kResultOk;
}

tresult ComponentHandler::endEdit(ParamID id)
{
    calls.push_back({Kind::End, id, 0.0, std::this_thread::get_id()});
    return kResultOk;
}

tresult ComponentHandler::restartComponent(int32 flags)
{
    // The flags travel in the field that holds the parameter id for edits.
    calls.push_back({Kind::Restart, static_cast<uint32>(flags), 0.0, std::this_thread::get_id()});
    return kResultOk;
}

tresult ComponentHandler::notifyProgramListChange(ProgramListID listId, int32 programIndex)
{
    // The list id is stored unsigned, so -1 is recorded as 4294967295; the program index takes the
    // value's place.
    calls.push_back({Kind::ProgramListChange, static_cast<uint32>(listId), static_cast<double>(programIndex),
                     std::this_thread::get_id()});
    return kResultOk;
}

// ---------------------------------------------------------------------------------------
// MemoryStream

tresult MemoryStream::queryInterface(const TUID iid, void** obj)
{
    if (answer<IBStream, ISizeableStream>(this, iid, obj) == kResultOk)
        return kResultOk;
    return answerInterface<FUnknown, IBStream>(this, iid, obj) ? kResultOk : kNoInterface;
}

// A short read is still kResultOk: with 10 bytes stored and the position at 8, asking for 4 gives
// 2, and at the end 0. Callers must go by numBytesRead.
tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytesRead)
        *numBytesRead = 0;
    if (!buffer || numBytes < 0)
        return kInvalidArgument;
    const auto size = static_cast<int64>(data.size());
    // A seek may leave the position past the end, which makes size - position negative; the outer
    // max turns that into an empty read.
    int64 n = std::max<int64>(0, std::min<int64>(numBytes, size - position));
    // A positive maxRead caps each call, so a reader has to loop until it has all its bytes.
    if (maxRead > 0)
        n = std::min<int64>(n, maxRead);
    if (n > 0)
        std::memcpy(buffer, data.data() + position, static_cast<std::size_t>(n));
    position += n;
    if (numBytesRead)
        *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten)
        *numBytesWritten = 0;
    if (!buffer || numBytes < 0)
        return kInvalidArgument;
    // Writing overwrites in place and grows the data only when needed. After a seek past the end
    // the gap is filled with zeros: 4 bytes stored, position 6, 2 written gives 8 bytes with 4 and
    // 5 zero.
    const auto end = static_cast<std::size_t>(position) + static_cast<std::size_t>(numBytes);
    if (end > data.size())
        data.resize(end);
    std::memcpy(data.data() + position, buffer, static_cast<std::size_t>(numBytes));
    position += numBytes;
    if (numBytesWritten)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    int64 target = pos;
    if (mode == kIBSeekCur)
        target = position + pos;
    else if (mode == kIBSeekEnd)
        target = static_cast<int64>(data.size()) + pos;
    else if (mode != kIBSeekSet)
        return kInvalidArgument;
    // A refused seek leaves the position as it was. Targets past the end are accepted; with 10
    // bytes, -3 from the end lands on 7.
    if (target < 0)
        return kResultFalse;
    position = target;
    if (result)
        *result = position;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
    if (!pos)
        return kInvalidArgument;
    *pos = position;
    return kResultOk;
}

tresult MemoryStream::getStreamSize(int64& size)
{
    size = static_cast<int64>(data.size());
    return kResultOk;
}

tresult MemoryStream::setStreamSize(int64 size)
{
    if (size < 0)
        return kResultFalse;
    // The position is not moved: after a cut below it, reads return nothing and a write grows the
    // data again.
    data.resize(static_cast<std::size_t>(size));
    return kResultOk;
}

// ---------------------------------------------------------------------------------------
// Parameter changes and events

tresult ParamValueQueue::queryInterface(const TUID iid, void** obj)
{
    if (answer<IParamValueQueue>(this, iid, obj) == kResultOk)
        return kResultOk;
    return answerInterface<FUnknown, IParamValueQueue>(this, iid, obj) ? kResultOk : kNoInterface;
}

tresult ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_points.size())
        return kResultFalse;
    sampleOffset = m_points[static_cast<std::size_t>(index)].first;
    value = m_points[static_cast<std::size_t>(index)].second;
    return kResultOk;
}

tresult ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    // Keeps the points sorted by offset with one point per offset. With points at 0 and 64, adding
    // 32 inserts at index 1, and adding 32 again only replaces its value. An insertion shifts the
    // later points, so indexes handed out earlier may no longer fit.
    auto it = std::lower_bound(m_points.begin(), m_points.end(), sampleOffset,
                               [](const auto& point, int32 offset) { return point.first < offset; });
    if (it != m_points.end() && it->first == sampleOffset)
        it->second = value;
    else
        it = m_points.insert(it, {sampleOffset, value});
    index = static_cast<int32>(it - m_points.begin());
    return kResultOk;
}

tresult ParameterChanges::queryInterface(const TUID iid, void** obj)
{
    if (answer<IParameterChanges>(this, iid, obj) == kResultOk)
        return kResultOk;
    return answerInterface<FUnknown, IParameterChanges>(this, iid, obj) ? kResultOk : kNoInterface;
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_queues.size())
        return nullptr;
    return m_queues[static_cast<std::size_t>(index)].get();
}

// Keeps one queue per parameter: a known id returns its existing queue. The queues are held by
// unique_ptr, so pointers already handed out stay valid when the vector grows.
IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    for (std::size_t i = 0; i < m_queues.size(); ++i)
        if (m_queues[i]->getParameterId() == id) {
            index = static_cast<int32>(i);
            return m_queues[i].get();
        }
    m_queues.push_back(std::make_unique<ParamValueQueue>(id));
    index = static_cast<int32>(m_queues.size() - 1);
    return m_queues.back().get();
}

void ParameterChanges::add(ParamID id, int32 offset, double value)
{
    int32 index = 0;
    // Both calls write index, first the queue's and then the point's; neither is needed here.
    addParameterData(id, index)->addPoint(offset, value, index);
}

tresult EventList::queryInterface(const TUID iid, void** obj)
{
    if (answer<IEventList>(this, iid, obj) == kResultOk)
        return kResultOk;
    return answerInterface<FUnknown, IEventList>(this, iid, obj) ? kResultOk : kNoInterface;
}

tresult EventList::getEvent(int32 index, Event& e)
{
    if (index < 0 || static_cast<std::size_t>(index) >= events.size())
        return kResultFalse;
    e = events[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult EventList::addEvent(Event& e)
{
    // Events stay in the order they were added; nothing sorts them by sampleOffset, so the caller
    // must add them in time order.
    events.push_back(e);
    return kResultOk;
}

Event noteEvent(bool on, int32 offset, int16 channel, int16 pitch, float velocity)
{
    // Note-on and note-off data share a union, so the type set here decides which member may be
    // read. A noteId of -1 means the note has no id, which leaves channel and pitch to match an
    // off to its on.
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = offset;
    if (on) {
        e.type = Event::kNoteOnEvent;
        e.noteOn.channel = channel;
        e.noteOn.pitch = pitch;
        e.noteOn.velocity = velocity;
        e.noteOn.length = 0;
        e.noteOn.noteId = -1;
    } else {
        e.type = Event::kNoteOffEvent;
        e.noteOff.channel = channel;
        e.noteOff.pitch = pitch;
        e.noteOff.velocity = velocity;
        e.noteOff.noteId = -1;
    }
    return e;
}

// ---------------------------------------------------------------------------------------
// RunLoop

tresult RunLoop::queryInterface(const TUID iid, void** obj)
{
    if (answer<Linux::IRunLoop>(this, iid, obj) == kResultOk)
        return kResultOk;
    return answerInterface<FUnknown, Linux::IRunLoop>(this, iid, obj) ? kResultOk : kNoInterface;
}

RunLoop::~RunLoop()
{
    // Drops the references taken at registration for whatever was never unregistered.
    for (Timer& t : m_timers)
        t.handler->release();
    for (Linux::IEventHandler* h : m_eventHandlers)
        h->release();
}

tresult RunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor)
{
    if (!handler)
        return kInvalidArgument;
    // Each registration takes its own reference. A handler registered twice is held twice and has
    // to be unregistered twice.
    handler->addRef();
    m_eventHandlers.push_back(handler);
    return kResultOk;
}

tresult RunLoop::unregisterEventHandler(Linux::IEventHandler* handler)
{
    const auto it = std::find(m_eventHandlers.begin(), m_eventHandlers.end(), handler);
    if (it == m_eventHandlers.end())
        return kResultFalse;
    (*it)->release();
    m_eventHandlers.erase(it);
    return kResultOk;
}

tresult RunLoop::registerTimer(Linux::ITimerHandler* handler, uint64 milliseconds)
{
    // An interval of 0 is refused because such a timer would stay due forever and advanceTo would
    // never return.
    if (!handler || milliseconds == 0)
        return kInvalidArgument;
    handler->addRef();
    // The first firing is one interval after the loop's own time: at 100, a 30 ms timer is due at
    // 130.
    m_timers.push_back({handler, milliseconds, m_now + static_cast<double>(milliseconds)});
    return kResultOk;
}

tresult RunLoop::unregisterTimer(Linux::ITimerHandler* handler)
{
    const auto it = std::find_if(m_timers.begin(), m_timers.end(),
                                 [handler](const Timer& t) { return t.handler == handler; });
    if (it == m_timers.end())
        return kResultFalse;
    // The handler is copied out because erase invalidates the iterator, and released last because
    // that may destroy it.
    Linux::ITimerHandler* h = it->handler;
    m_timers.erase(it);
    h->release();
    return kResultOk;
}

// Fires timers in order of due time, repeating those that fall due several times. From 0 to 60,
// with A every 20 and B every 30, the calls are A at 20, B at 30, A at 40, then B and A at 60, so
// 5 is returned. On a tie the later entry goes first, because the comparison is <=.
int RunLoop::advanceTo(double nowMs)
{
    int fired = 0;
    // A callback may register or unregister timers: look for the next due one afresh each
    // time.
    for (;;) {
        Linux::ITimerHandler* next = nullptr;
        double due = nowMs;
        for (const Timer& t : m_timers)
            if (t.dueMs <= due) {
                due = t.dueMs;
                next = t.handler;
            }
        if (!next)
            break;
        // The next due time is set before the callback, which may change m_timers. It counts from
        // the old due time rather than from nowMs, so a late call does not make the timer drift.
        for (Timer& t : m_timers)
            if (t.handler == next)
                t.dueMs += static_cast<double>(t.intervalMs);
        // During the callback the loop's time is the due time, so a timer registered there counts
        // from that moment.
        m_now = due;
        // Keeps the handler alive if it unregisters itself inside onTimer.
        next->addRef();
        next->onTimer();
        next->release();
        ++fired;
    }
    // A nowMs earlier than the current time does not turn the loop back.
    m_now = std::max(m_now, nowMs);
    return fired;
}

// Calls the registered timers once whether due or not, leaving their due times and the loop's time
// alone. It works on a referenced copy of the list, since callbacks may change m_timers; timers
// they add are not called.
int RunLoop::fireAll()
{
    std::vector<Linux::ITimerHandler*> handlers;
    for (const Timer& t : m_timers) {
        t.handler->addRef();
        handlers.push_back(t.handler);
    }
    for (Linux::ITimerHandler* h : handlers) {
        const bool still = std::any_of(m_timers.begin(), m_timers.end(),
                                       [h](const Timer& t) { return t.handler == h; });
        // An earlier callback may have unregistered this handler. It is then skipped, yet still
        // counts in the returned number.
        if (still)
            h->onTimer();
        h->release();
    }
    return static_cast<int>(handlers.size());
}

} // namespace zunahost

namespace zunahost {

using Steinberg::IPtr;
using Steinberg::tresult;
using Steinberg::Vst::IConnectionPoint;

tresult ConnectionProxy::queryInterface(const Steinberg::TUID iid, void** obj)
{
    if (!obj)
        return Steinberg::kInvalidArgument;
    *obj = nullptr;
    if (Steinberg::answerInterface<IConnectionPoint>(this, iid, obj)
        || Steinberg::answerInterface<Steinberg::FUnknown>(this, iid, obj))
        return Steinberg::kResultOk;
    return Steinberg::kNoInterface;
}

tresult ConnectionProxy::connect(IConnectionPoint* destination)
{
    if (!destination || !m_source)
        return Steinberg::kInvalidArgument;
    if (m_destination)
        return Steinberg::kResultFalse;
    // Set before the source is told, so that a message it sends from within connect already
    // reaches the destination. The source gets this proxy as its peer, which is what routes its
    // messages through notify.
    m_destination = IPtr<IConnectionPoint>(destination);
    const tresult result = m_source->connect(this);
    if (result != Steinberg::kResultOk)
        m_destination = nullptr;
    return result;
}

tresult ConnectionProxy::disconnect(IConnectionPoint* destination)
{
    // Only the current destination is accepted; with any other pointer the connection stays up.
    if (!m_destination || destination != m_destination.get())
        return Steinberg::kResultFalse;
    if (m_source)
        m_source->disconnect(this);
    m_destination = nullptr;
    return Steinberg::kResultOk;
}

tresult ConnectionProxy::notify(Steinberg::Vst::IMessage* message)
{
    if (!m_destination || !message)
        return Steinberg::kResultFalse;
    // The id is recorded before delivery, so messages sent through this proxy in response come
    // after it. A null id is recorded as an empty string, and refused messages are not recorded.
    passed.emplace_back(message->getMessageID() ? message->getMessageID() : "");
    return m_destination->notify(message);
}

ConnectionPair connectPair(Steinberg::FUnknown* component, Steinberg::FUnknown* controller)
{
    ConnectionPair pair;
    IPtr<IConnectionPoint> a = Steinberg::queryInterfaceOf<IConnectionPoint>(component);
    IPtr<IConnectionPoint> b = Steinberg::queryInterfaceOf<IConnectionPoint>(controller);
    // Both sides must offer IConnectionPoint; otherwise the pair stays empty, which disconnectPair
    // accepts.
    if (!a || !b)
        return pair;
    // Each proxy is built on its sender and connected to its receiver: toController has the
    // component as source and the controller as destination.
    pair.toController = IPtr<ConnectionProxy>::adopt(new ConnectionProxy(a.get()));
    pair.toComponent = IPtr<ConnectionProxy>::adopt(new ConnectionProxy(b.get()));
    pair.toController->connect(b.get());
    pair.toComponent->connect(a.get());
    return pair;
}

void disconnectPair(ConnectionPair& pair)
{
    // The destinations are held by the proxies; disconnecting names them.
    for (IPtr<ConnectionProxy>* proxy : {&pair.toController, &pair.toComponent})
        if (*proxy)
            (*proxy)->disconnect((*proxy)->destination());
    // Dropped only after both directions are disconnected. With the pointers null, a second call
    // does nothing.
    pair.toController = nullptr;
    pair.toComponent = nullptr;
}

} // namespace zunahost
