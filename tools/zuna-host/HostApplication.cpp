/*
 * Gives a loaded module its host context: a name, factory-made messages and attribute lists, and
 * the run loop when one is set. The context is reference-counted and deletes itself when the last
 * reference goes, so whoever keeps a pointer must hold a reference too.
 */
#include "tools/zuna-host/HostApplication.h"

#include "platform/vst3/Messages.h"
#include "platform/vst3/strings.h"

namespace zunahost {

using namespace Steinberg;

tresult HostApplication::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (answerInterface<Vst::IHostApplication>(this, iid, obj) || answerInterface<FUnknown>(this, iid, obj))
        return kResultOk;
    // The run loop is an object of its own: a query on the pointer returned here reaches RunLoop's
    // interfaces, not this context's.
    if (m_runLoop && sameUid(iid, Linux::IRunLoop::iid.data()))
        return m_runLoop->queryInterface(iid, obj);
    return kNoInterface;
}

uint32 HostApplication::release()
{
    const uint32 count = m_refs.drop();
    if (count == 0)
        delete this;
    return count;
}

tresult HostApplication::getName(Vst::String128 name)
{
    if (!name)
        return kInvalidArgument;
    copyText16(name, 128, "zuna-host");
    return kResultOk;
}

tresult HostApplication::createInstance(TUID cid, TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    // Hosts name the object by its interface, as both class and interface.
    if (sameUid(cid, Vst::IMessage::iid.data()) && sameUid(iid, Vst::IMessage::iid.data())) {
        *obj = static_cast<Vst::IMessage*>(new Vst::Message());
        // Counts messages only; attribute lists leave it unchanged.
        ++m_messagesMade;
        return kResultOk;
    }
    if (sameUid(cid, Vst::IAttributeList::iid.data()) && sameUid(iid, Vst::IAttributeList::iid.data())) {
        *obj = static_cast<Vst::IAttributeList*>(new Vst::AttributeList());
        return kResultOk;
    }
    return kNoInterface;
}

} // namespace zunahost
