#pragma once
// Interfaces of the product's own that the processor and controller ask their host context
// for. Only the VST 2 adapter offers them (it is the host context of the VST 3 side there);
// a VST 3 host answers none, and every caller copes with that.

#include "frame/vst3/VstOwnInterfaceIds.h"
#include "platform/vst3/funknown.h"

#include <cstdint>

namespace Steinberg::Vst {

// What kind of VST 2 host the adapter runs in: 0 the sister hosts "Qor"/"Bastorn", 1 any
// other, 2 a host whose product name holds "cubase", 3 "WaveLab", 4 "QRX", 5 "Symbiosis".
class IVstHostType : public FUnknown {
public:
    virtual int32 getHostType() = 0;

    static constexpr const Uid& iid = veskVst::ownIids::IVstHostType;

protected:
    ~IVstHostType() = default;
};

class IVstHostVendorSpecific : public FUnknown {
public:
    virtual intptr_t hostVendorSpecific(int32 index, intptr_t value, void* pointer, float option) = 0;
    virtual const char* getHostVendor() = 0;
    virtual const char* getHostProduct() = 0;

    static constexpr const Uid& iid = veskVst::ownIids::IVstHostVendorSpecific;

protected:
    ~IVstHostVendorSpecific() = default;
};

class IVstSetCurrentProgram : public FUnknown {
public:
    virtual void setCurrentProgram(int32 index) = 0;

    static constexpr const Uid& iid = veskVst::ownIids::IVstSetCurrentProgram;

protected:
    ~IVstSetCurrentProgram() = default;
};

} // namespace Steinberg::Vst

// Vendor-specific initialisation of an instance (InterfaceId::VendorInit); no component of
// the product registers it.
class IVeskVstVendorSpecificInitialization {
public:
    virtual ~IVeskVstVendorSpecificInitialization() = default;
    virtual Steinberg::tresult initializeVendorSpecific(Steinberg::Vst::IVstHostVendorSpecific* host) = 0;
};
