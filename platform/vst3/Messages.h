#pragma once
// Messages between a component and its controller: a message with an id and a list of
// named attributes, as hosts make them through IHostApplication::createInstance. Hosts use
// these to answer createInstance; a plug-in makes its own when its host makes none.

#include "platform/vst3/connection.h"
#include "platform/vst3/refcount.h"

#include <map>
#include <string>
#include <vector>

namespace Steinberg::Vst {

class AttributeList : public IAttributeList {
public:
    AttributeList() = default;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return m_refs.retain(); }
    uint32 release() override;

    tresult setInt(AttrID id, int64 value) override;
    tresult getInt(AttrID id, int64& value) override;
    tresult setFloat(AttrID id, double value) override;
    tresult getFloat(AttrID id, double& value) override;
    tresult setString(AttrID id, const TChar* string) override;
    // Copies at most sizeInBytes bytes, always terminated.
    tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) override;
    tresult setBinary(AttrID id, const void* data, uint32 size) override;
    // The data stays valid until the attribute is set again or the list goes.
    tresult getBinary(AttrID id, const void*& data, uint32& size) override;

protected:
    virtual ~AttributeList() = default;

private:
    struct Value {
        enum class Kind { Int, Float, String, Binary } kind = Kind::Int;
        int64 integer = 0;
        double real = 0.0;
        std::u16string text;
        std::vector<char> bytes;
    };
    const Value* find(AttrID id, Value::Kind kind) const;

    RefCount m_refs;
    std::map<std::string, Value> m_values;
};

class Message : public IMessage {
public:
    Message();

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return m_refs.retain(); }
    uint32 release() override;

    FIDString getMessageID() override { return m_id.c_str(); }
    void setMessageID(FIDString id) override { m_id = id ? id : ""; }
    IAttributeList* getAttributes() override { return m_attributes.get(); }

protected:
    virtual ~Message() = default;

private:
    RefCount m_refs;
    std::string m_id;
    IPtr<AttributeList> m_attributes;
};

// A new message with the id: the host's when its context makes one, else our own. Null only
// when id is null.
IPtr<IMessage> createMessage(FUnknown* hostContext, const char* id);

} // namespace Steinberg::Vst
