#pragma once
// IPluginBase: the initialise/terminate pair of components and controllers.

#include "platform/vst3/funknown.h"

namespace Steinberg {

class IPluginBase : public FUnknown {
public:
    // context is the host's IHostApplication. Any result but kResultOk makes the host
    // release the object without calling terminate.
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;

    static constexpr const Uid& iid = iids::IPluginBase;

protected:
    ~IPluginBase() = default;
};

} // namespace Steinberg
