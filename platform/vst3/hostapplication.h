#pragma once
// IHostApplication: the context a host hands to factories and components.

#include "platform/vst3/funknown.h"

namespace Steinberg::Vst {

class IHostApplication : public FUnknown {
public:
    virtual tresult getName(String128 name) = 0;
    // Creates a host object (messages, attribute lists); cid and iid point at 16 raw bytes.
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;

    static constexpr const Uid& iid = iids::IHostApplication;

protected:
    ~IHostApplication() = default;
};

} // namespace Steinberg::Vst
