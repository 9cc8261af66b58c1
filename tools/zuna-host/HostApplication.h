#pragma once
// The host context zuna-host hands to the modules it loads. With a run loop set it answers
// IRunLoop too, as Linux hosts do on their context.

#include "tools/zuna-host/HostObjects.h"

#include "platform/vst3/hostapplication.h"
#include "platform/vst3/refcount.h"

namespace zunahost {

class HostApplication : public Steinberg::Vst::IHostApplication {
public:
    HostApplication() = default;
    virtual ~HostApplication() = default;

    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override { return m_refs.retain(); }
    Steinberg::uint32 release() override;

    // "zuna-host".
    Steinberg::tresult getName(Steinberg::Vst::String128 name) override;
    // Messages and attribute lists, as hosts make them for component and controller.
    Steinberg::tresult createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;
    int messagesMade() const { return m_messagesMade; }

    // The run loop the context answers for IRunLoop; null: none.
    void setRunLoop(RunLoop* runLoop) { m_runLoop = Steinberg::IPtr<RunLoop>(runLoop); }
    RunLoop* runLoop() const { return m_runLoop.get(); }

private:
    Steinberg::RefCount m_refs;
    Steinberg::IPtr<RunLoop> m_runLoop;
    int m_messagesMade = 0;
};

} // namespace zunahost
