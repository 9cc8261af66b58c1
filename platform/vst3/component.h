/*
 * Declares the interface through which a host queries a component's buses, switches them and the
 * component on or off, and saves or restores its state. BusInfo and RoutingInfo are plain records
 * that the host and the plug-in exchange by reference, so their layout is fixed by assertions.
 */
#pragma once
// IComponent: the processing side's bus, activation and state interface, with its records.

#include "platform/vst3/bstream.h"
#include "platform/vst3/pluginbase.h"

#include <cstddef>

namespace Steinberg::Vst {

using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;

// kNumMediaTypes is the number of types, 2, and not a type itself.
enum MediaTypes : MediaType { kAudio = 0, kEvent = 1, kNumMediaTypes };
enum BusDirections : BusDirection { kInput = 0, kOutput = 1 };
enum BusTypes : BusType { kMain = 0, kAux = 1 };
enum IoModes : IoMode { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };

struct BusInfo {
    enum BusFlags : uint32 {
        kDefaultActive = 1 << 0, // hosts leave buses without it inactive
        kIsControlVoltage = 1 << 1,
    };

    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

// The name holds 128 units of two bytes, from byte 12 up to 268. No field needs more than 4-byte
// alignment, so there is no padding and the size is 272 + 4 = 276.
static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4, "BusInfo layout");
static_assert(offsetof(BusInfo, mediaType) == 0, "BusInfo::mediaType");
static_assert(offsetof(BusInfo, direction) == 4, "BusInfo::direction");
static_assert(offsetof(BusInfo, channelCount) == 8, "BusInfo::channelCount");
static_assert(offsetof(BusInfo, name) == 12, "BusInfo::name");
static_assert(offsetof(BusInfo, busType) == 268, "BusInfo::busType");
static_assert(offsetof(BusInfo, flags) == 272, "BusInfo::flags");

static_assert(sizeof(RoutingInfo) == 12 && alignof(RoutingInfo) == 4, "RoutingInfo layout");
static_assert(offsetof(RoutingInfo, mediaType) == 0, "RoutingInfo::mediaType");
static_assert(offsetof(RoutingInfo, busIndex) == 4, "RoutingInfo::busIndex");
static_assert(offsetof(RoutingInfo, channel) == 8, "RoutingInfo::channel");

class IComponent : public IPluginBase {
public:
    // As an array parameter, classId is a pointer to the caller's 16 bytes, which the method fills
    // in.
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    // Valid indexes run from 0 to getBusCount - 1 for the same type and direction.
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    // Writes from the stream's current position, and setState must read the same data back in the
    // same order.
    virtual tresult getState(IBStream* state) = 0;

    static constexpr const Uid& iid = iids::IComponent;

protected:
    ~IComponent() = default;
};

} // namespace Steinberg::Vst
