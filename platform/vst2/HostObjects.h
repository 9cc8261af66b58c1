#pragma once
// The host-side VST 3 objects the VST 2 wrapper hands to the processor and controller: a
// byte stream over memory, and the parameter changes and event list of one block. The
// block objects have a fixed capacity chosen at construction and never allocate
// afterwards, so the audio thread can fill them. None of them is reference counted: the
// wrapper owns them and they live as long as it does.

#include "platform/vst3/audioprocessor.h"
#include "platform/vst3/bstream.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace vst2 {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Read and write over a growing byte vector, or read only over bytes owned elsewhere.
class MemoryStream final : public IBStream {
public:
    MemoryStream() = default;
    // Reads from data (size bytes), which must outlive the stream; writes are refused.
    MemoryStream(const void* data, int64 size);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult seek(int64 pos, int32 mode, int64* result) override;
    tresult tell(int64* pos) override;

    const char* data() const { return m_view ? m_view : m_bytes.data(); }
    int64 size() const { return m_view ? m_viewSize : static_cast<int64>(m_bytes.size()); }
    void clear();

private:
    std::vector<char> m_bytes;
    const char* m_view = nullptr;
    int64 m_viewSize = 0;
    int64 m_position = 0;
};

class ParamValueQueue final : public IParamValueQueue {
public:
    static constexpr int32 kMaxPoints = 128;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    ParamID getParameterId() override { return m_id; }
    int32 getPointCount() override { return m_count; }
    tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    // Points keep offset order; a full queue keeps its last point with the newest value.
    tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

    void reset(ParamID id)
    {
        m_id = id;
        m_count = 0;
    }

private:
    struct Point {
        int32 offset;
        ParamValue value;
    };
    ParamID m_id = kNoParamId;
    int32 m_count = 0;
    Point m_points[kMaxPoints];
};

class ParameterChanges final : public IParameterChanges {
public:
    explicit ParameterChanges(int32 maxQueues);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getParameterCount() override { return m_count; }
    IParamValueQueue* getParameterData(int32 index) override;
    // The queue of id, made when there is none yet; null when every queue is taken.
    IParamValueQueue* addParameterData(const ParamID& id, int32& index) override;

    void clear() { m_count = 0; }
    // Adds one point to id's queue; false when there is no room.
    bool add(ParamID id, int32 offset, ParamValue value);

private:
    std::unique_ptr<ParamValueQueue[]> m_queues;
    int32 m_capacity;
    int32 m_count = 0;
};

class EventList final : public IEventList {
public:
    explicit EventList(int32 capacity);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getEventCount() override { return m_count; }
    tresult getEvent(int32 index, Event& e) override;
    // kOutOfMemory when the list is full.
    tresult addEvent(Event& e) override;

    void clear() { m_count = 0; }

private:
    std::unique_ptr<Event[]> m_events;
    int32 m_capacity;
    int32 m_count = 0;
};

} // namespace vst2
