#include "tools/zuna-host/HostApplication.h"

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

tresult HostApplication::createInstance(TUID, TUID, void** obj)
{
    if (obj)
        *obj = nullptr;
    return kNotImplemented;
}

} // namespace zunahost
