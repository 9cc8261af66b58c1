/*
 * Implements the containers that carry state and per-block input between the wrapper and the
 * plug-in: a seekable byte stream, queues of parameter points and an event list. The block
 * containers are arrays sized at construction, and clearing them resets a count, so refilling them
 * allocates nothing. A parameter point goes to the queue found or claimed by its id, which keeps
 * its points in offset order.
 */
#include "platform/vst2/HostObjects.h"

#include "platform/vst3/refcount.h"

#include <algorithm>
#include <cstring>

namespace vst2 {

namespace {

// Answers FUnknown and I for an object that is not reference counted.
template <class I, class Self>
tresult answerPlain(Self* self, const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (sameUid(iid, I::iid.data()) || sameUid(iid, FUnknown::iid.data())) {
        *obj = static_cast<I*>(self);
        return kResultOk;
    }
    return kNoInterface;
}

} // namespace

// ---------------------------------------------------------------------------------------
// MemoryStream

MemoryStream::MemoryStream(const void* data, int64 size)
    : m_view(static_cast<const char*>(data)), m_viewSize(data ? std::max<int64>(0, size) : 0)
{
    // A null pointer still gives a read-only stream, of size 0: a non-null m_view is what tells
    // write(), data() and size() that this is a view.
    if (!m_view)
        m_view = "";
}

tresult MemoryStream::queryInterface(const TUID iid, void** obj) { return answerPlain<IBStream>(this, iid, obj); }

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    int32 n = 0;
    // After a seek the position may lie past the end. Such a read delivers 0 bytes, like one
    // exactly at the end, and still returns kResultOk, so callers must look at the count.
    if (buffer && numBytes > 0 && m_position < size())
        n = static_cast<int32>(std::min<int64>(numBytes, size() - m_position));
    if (n > 0) {
        std::memcpy(buffer, data() + m_position, static_cast<std::size_t>(n));
        m_position += n;
    }
    if (numBytesRead)
        *numBytesRead = n;
    return numBytes < 0 ? kInvalidArgument : kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten)
        *numBytesWritten = 0;
    if (m_view || numBytes < 0 || (!buffer && numBytes > 0))
        return kResultFalse;
    // Writing past the end grows the vector, and resize() fills a gap left by a seek with zeros: 4
    // bytes written at position 10 of a 6-byte stream make it 14 bytes long, with bytes 6 to 9
    // zero.
    const auto end = static_cast<std::size_t>(m_position) + static_cast<std::size_t>(numBytes);
    if (end > m_bytes.size())
        m_bytes.resize(end);
    if (numBytes > 0)
        std::memcpy(m_bytes.data() + m_position, buffer, static_cast<std::size_t>(numBytes));
    m_position = static_cast<int64>(end);
    if (numBytesWritten)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    int64 target = 0;
    switch (mode) {
    case kIBSeekSet: target = pos; break;
    case kIBSeekCur: target = m_position + pos; break;
    case kIBSeekEnd: target = size() + pos; break;
    default: return kInvalidArgument;
    }
    // A negative target leaves the position alone. One beyond the size is accepted; the stream
    // grows only if something is written there.
    if (target < 0)
        return kResultFalse;
    m_position = target;
    if (result)
        *result = m_position;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
    if (!pos)
        return kInvalidArgument;
    *pos = m_position;
    return kResultOk;
}

void MemoryStream::clear()
{
    m_bytes.clear();
    m_position = 0;
}

// ---------------------------------------------------------------------------------------
// Parameter changes

tresult ParamValueQueue::queryInterface(const TUID iid, void** obj)
{
    return answerPlain<IParamValueQueue>(this, iid, obj);
}

tresult ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || index >= m_count)
        return kResultFalse;
    sampleOffset = m_points[index].offset;
    value = m_points[index].value;
    return kResultOk;
}

tresult ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    // A point at or before the last one's offset replaces it: the newest value wins there.
    if (m_count > 0 && m_points[m_count - 1].offset >= sampleOffset) {
        // The stored offset stays: after a point at 40, adding one at 32 changes the value at 40
        // and reports that point's index.
        m_points[m_count - 1].value = value;
        index = m_count - 1;
        return kResultOk;
    }
    if (m_count == kMaxPoints) {
        // When full, the last point moves to the new offset with the new value. What it held
        // before is lost, but the queue still ends on the newest value.
        m_points[m_count - 1] = Point{sampleOffset, value};
        index = m_count - 1;
        return kResultOk;
    }
    m_points[m_count] = Point{sampleOffset, value};
    index = m_count++;
    return kResultOk;
}

ParameterChanges::ParameterChanges(int32 maxQueues)
    : m_queues(new ParamValueQueue[static_cast<std::size_t>(std::max<int32>(1, maxQueues))]),
      m_capacity(std::max<int32>(1, maxQueues))
{
}

tresult ParameterChanges::queryInterface(const TUID iid, void** obj)
{
    return answerPlain<IParameterChanges>(this, iid, obj);
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index)
{
    return index >= 0 && index < m_count ? &m_queues[static_cast<std::size_t>(index)] : nullptr;
}

IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    for (int32 i = 0; i < m_count; ++i)
        if (m_queues[static_cast<std::size_t>(i)].getParameterId() == id) {
            index = i;
            return &m_queues[static_cast<std::size_t>(i)];
        }
    if (m_count == m_capacity)
        return nullptr;
    index = m_count++;
    // Queues are reused from block to block, so a claimed one may still hold old points until
    // reset() drops them.
    m_queues[static_cast<std::size_t>(index)].reset(id);
    return &m_queues[static_cast<std::size_t>(index)];
}

bool ParameterChanges::add(ParamID id, int32 offset, ParamValue value)
{
    int32 index = 0;
    IParamValueQueue* queue = addParameterData(id, index);
    // False comes from a missing queue: addPoint() merges points rather than failing.
    return queue && queue->addPoint(offset, value, index) == kResultOk;
}

// ---------------------------------------------------------------------------------------
// Events

EventList::EventList(int32 capacity)
    : m_events(new Event[static_cast<std::size_t>(std::max<int32>(1, capacity))]()),
      m_capacity(std::max<int32>(1, capacity))
{
}

tresult EventList::queryInterface(const TUID iid, void** obj) { return answerPlain<IEventList>(this, iid, obj); }

tresult EventList::getEvent(int32 index, Event& e)
{
    if (index < 0 || index >= m_count)
        return kResultFalse;
    e = m_events[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult EventList::addEvent(Event& e)
{
    if (m_count == m_capacity)
        return kOutOfMemory;
    // The event is copied, but a pointer inside it, such as the bytes of a data event, still
    // refers to the caller's memory, which must last until the list has been read.
    m_events[static_cast<std::size_t>(m_count++)] = e;
    return kResultOk;
}

} // namespace vst2
