/*
 * Stores message attributes as a map from name to a tagged value, wraps one such list in a
 * message, and builds messages for the plug-in side. A setter replaces the whole entry under its
 * name, and a getter answers only when the stored kind is its own. createMessage asks the host for
 * an object first, falls back to the local Message, and then sets the id on whichever it got. Both
 * classes count their own references and delete themselves when the count reaches zero.
 */
#include "platform/vst3/Messages.h"

#include "platform/vst3/hostapplication.h"

#include <algorithm>
#include <cstring>

namespace Steinberg::Vst {

// ---------------------------------------------------------------------------------------
// AttributeList

tresult AttributeList::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (answerInterface<IAttributeList>(this, iid, obj) || answerInterface<FUnknown, IAttributeList>(this, iid, obj))
        return kResultOk;
    return kNoInterface;
}

uint32 AttributeList::release()
{
    // The count is kept in a local because m_refs no longer exists once delete has run.
    const uint32 count = m_refs.drop();
    if (count == 0)
        delete this;
    return count;
}

// A name stored under another kind counts as missing: after setFloat, getInt on the same name
// gives kResultFalse and leaves its output argument untouched.
const AttributeList::Value* AttributeList::find(AttrID id, Value::Kind kind) const
{
    if (!id)
        return nullptr;
    const auto it = m_values.find(id);
    return it != m_values.end() && it->second.kind == kind ? &it->second : nullptr;
}

tresult AttributeList::setInt(AttrID id, int64 value)
{
    if (!id)
        return kInvalidArgument;
    Value& v = m_values[id];
    // Resets every field first, so a name reused for another kind keeps no text or bytes from its
    // earlier value.
    v = Value();
    v.kind = Value::Kind::Int;
    v.integer = value;
    return kResultOk;
}

tresult AttributeList::getInt(AttrID id, int64& value)
{
    const Value* v = find(id, Value::Kind::Int);
    if (!v)
        return kResultFalse;
    value = v->integer;
    return kResultOk;
}

tresult AttributeList::setFloat(AttrID id, double value)
{
    if (!id)
        return kInvalidArgument;
    Value& v = m_values[id];
    v = Value();
    v.kind = Value::Kind::Float;
    v.real = value;
    return kResultOk;
}

tresult AttributeList::getFloat(AttrID id, double& value)
{
    const Value* v = find(id, Value::Kind::Float);
    if (!v)
        return kResultFalse;
    value = v->real;
    return kResultOk;
}

tresult AttributeList::setString(AttrID id, const TChar* string)
{
    if (!id || !string)
        return kInvalidArgument;
    Value& v = m_values[id];
    v = Value();
    v.kind = Value::Kind::String;
    v.text = reinterpret_cast<const char16_t*>(string);
    return kResultOk;
}

tresult AttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes)
{
    const Value* v = find(id, Value::Kind::String);
    const uint32 units = sizeInBytes / sizeof(TChar);
    // Zero units must be refused here, since units - 1 below would wrap around to a huge unsigned
    // number and the copy would overrun the buffer.
    if (!v || !string || units == 0)
        return kResultFalse;
    // One unit is held back for the terminator: 8 bytes give 4 units, so a text of 10 units is cut
    // to 3 and the zero goes into string[3].
    const std::size_t n = std::min<std::size_t>(v->text.size(), units - 1);
    std::memcpy(string, v->text.data(), n * sizeof(TChar));
    string[n] = 0;
    return kResultOk;
}

tresult AttributeList::setBinary(AttrID id, const void* data, uint32 size)
{
    // Null data is accepted with size 0 and stores an empty entry, which getBinary later reports
    // as present with size 0.
    if (!id || (!data && size > 0))
        return kInvalidArgument;
    Value& v = m_values[id];
    v = Value();
    v.kind = Value::Kind::Binary;
    v.bytes.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    return kResultOk;
}

tresult AttributeList::getBinary(AttrID id, const void*& data, uint32& size)
{
    const Value* v = find(id, Value::Kind::Binary);
    if (!v)
        return kResultFalse;
    // This points into the stored vector, not at a copy. For an empty entry the pointer may be
    // null, so callers must go by size.
    data = v->bytes.data();
    size = static_cast<uint32>(v->bytes.size());
    return kResultOk;
}

// ---------------------------------------------------------------------------------------
// Message

Message::Message() : m_attributes(IPtr<AttributeList>::adopt(new AttributeList)) {}

tresult Message::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (answerInterface<IMessage>(this, iid, obj) || answerInterface<FUnknown, IMessage>(this, iid, obj))
        return kResultOk;
    return kNoInterface;
}

uint32 Message::release()
{
    const uint32 count = m_refs.drop();
    if (count == 0)
        delete this;
    return count;
}

IPtr<IMessage> createMessage(FUnknown* hostContext, const char* id)
{
    if (!id)
        return IPtr<IMessage>();
    IPtr<IMessage> message;
    if (IPtr<IHostApplication> host = queryInterfaceOf<IHostApplication>(hostContext)) {
        // The IMessage id stands for both the class and the interface.
        Uid cid = IMessage::iid;
        Uid iid = IMessage::iid;
        void* object = nullptr;
        // The new object comes with a reference for the caller, which adopt takes over without
        // adding another.
        if (host->createInstance(cid.bytes, iid.bytes, &object) == kResultOk && object)
            message = IPtr<IMessage>::adopt(static_cast<IMessage*>(object));
    }
    // A host message that has no attribute list is replaced too, so callers can rely on
    // getAttributes of the result.
    if (!message || !message->getAttributes())
        message = IPtr<IMessage>::adopt(new Message);
    message->setMessageID(id);
    return message;
}

} // namespace Steinberg::Vst
