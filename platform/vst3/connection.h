#pragma once
// Messages between a component and its controller. Hosts connect the two through proxies of
// their own: the peer a connection point receives is never the other object itself.

#include "platform/vst3/funknown.h"

namespace Steinberg::Vst {

class IAttributeList : public FUnknown {
public:
    using AttrID = const char*;

    virtual tresult setInt(AttrID id, int64 value) = 0;
    virtual tresult getInt(AttrID id, int64& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 size) = 0;
    virtual tresult getBinary(AttrID id, const void*& data, uint32& size) = 0;

    static constexpr const Uid& iid = iids::IAttributeList;

protected:
    ~IAttributeList() = default;
};

class IMessage : public FUnknown {
public:
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;

    static constexpr const Uid& iid = iids::IMessage;

protected:
    ~IMessage() = default;
};

class IConnectionPoint : public FUnknown {
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;

    static constexpr const Uid& iid = iids::IConnectionPoint;

protected:
    ~IConnectionPoint() = default;
};

} // namespace Steinberg::Vst
