#pragma once
// The product's VST 2 adapter: the generic wrapper over the VST 3 processor and controller,
// plus the three host interfaces the processor and controller ask their host context for
// (vendor-specific host calls, the current program, the kind of host), the sister hosts'
// capability and vendor-specific answers, program selection through the controller, and
// the controller's own answers to the editor test, post-initialisation and parameter
// properties.

#include "frame/vst3/VeskVstHostInterfaces.h"
#include "platform/vst2/Vst2Wrapper.h"
#include "platform/vst3/factory.h"

namespace Steinberg::Vst {

class VESKVst2Wrapper : public Vst2Wrapper,
                        public IVstHostVendorSpecific,
                        public IVstSetCurrentProgram,
                        public IVstHostType {
public:
    static constexpr int32 kKovAnswer = 0x31415927;
    static constexpr int32 kNameAnswer = 0x31415926;
    static constexpr int32 kProgramNameSize = 1024;

    // The adapter over the factory's processor class, initialised; null when the factory
    // gives no processor or the VST 3 side cannot be initialised. Releases nothing of the
    // caller's: the factory's reference is the caller's to release.
    static VESKVst2Wrapper* create(IPluginFactory* factory, const Uid& processorClass, int32 uniqueId,
                                   audioMasterCallback host);

    VESKVst2Wrapper(IAudioProcessor* processor, IEditController* controller, const Uid& processorClass,
                    audioMasterCallback host, int32 uniqueId);
    ~VESKVst2Wrapper() override;

    // The vendor version of a class version text "major.minor.sub.build"; parts that cannot
    // be read count as 1 (major) or 0.
    static int32 vendorVersionOf(const char* text);

    bool init() override;

    // FUnknown: the three own interfaces, everything else the wrapper's.
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return Vst2Wrapper::addRef(); }
    uint32 release() override { return Vst2Wrapper::release(); }

    int32 canDo(const char* text) override;
    intptr_t vendorSpecific(int32 code, intptr_t value, void* ptr, float opt) override;
    void setProgram(int32 program) override;
    bool getParameterProperties(int32 index, VstParameterProperties* properties) override;
    bool hasEditor() override;

    // IVstHostVendorSpecific
    intptr_t hostVendorSpecific(int32 index, intptr_t value, void* pointer, float option) override;
    const char* getHostVendor() override;
    const char* getHostProduct() override;
    // IVstSetCurrentProgram
    void setCurrentProgram(int32 index) override;
    // IVstHostType
    int32 getHostType() override;

    // The host type of a product string.
    static int32 classifyHost(const char* product);

private:
    char m_programName[kProgramNameSize] = {};
    char m_hostVendor[64] = {};
    char m_hostProduct[64] = {};
    int32 m_hostType = -1;
};

} // namespace Steinberg::Vst
