/*
 * Carries automation and controller moves for a block: walk the queues by index, then the points
 * of each queue, and match queues to parameters through getParameterId.
 */
#pragma once
// Parameter changes of one block: one queue of (sample offset, value) points per parameter.

#include "platform/vst3/funknown.h"

namespace Steinberg::Vst {

using ParamID = uint32;
using ParamValue = double; // normalised to 0..1
constexpr ParamID kNoParamId = 0xFFFFFFFF;

class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    // index is an output here: it reports where the point was placed.
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;

    static constexpr const Uid& iid = iids::IParamValueQueue;

protected:
    ~IParamValueQueue() = default;
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // index is written by the call, unlike in getParameterData, and gives the position of the
    // returned queue.
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;

    static constexpr const Uid& iid = iids::IParameterChanges;

protected:
    ~IParameterChanges() = default;
};

} // namespace Steinberg::Vst
